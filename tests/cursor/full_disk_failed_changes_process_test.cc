// A writer whose disk is full (every write refused, also in place) makes
// changes that fail with the write error part-way through their flushes:
// the rollback is refused too, and the journal stays beside the files,
// which hold part of each flush. A second process, which has room, commits
// changes to the same records between them; it reads nothing of the failed
// flushes (it rolls each one back before it reads), so its changes build on
// the committed table. Once the disk has room again the writer deletes a
// record found by its key, and every process sees the committed changes and
// nothing else; verify finds the table clean.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor/cursor_fixture.h"
#include "engine/core/table_undo_journal.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "full_disk_writes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using testing_files::TByteBudgetWrites;
using Record = std::vector<std::uint8_t>;

constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kName = 2;
constexpr std::uint16_t kNotes = 3;
constexpr std::uint16_t kGroup = 4;
constexpr std::int32_t kRecords = 40;

// What the table holds: id -> the version its values were written at.
using TModel = std::map<std::int32_t, std::int32_t>;

std::string NameOf(std::int32_t id, std::int32_t version) {
  return "item" + std::to_string(id) + "v" + std::to_string(version);
}
std::string NotesOf(std::int32_t id, std::int32_t version) {
  std::string notes;
  for (int i = 0; i < 4 + (id + version) % 5; ++i) {
    notes += "notes of record " + std::to_string(id) + " version " + std::to_string(version) + ";";
  }
  return notes;
}

class FullDiskFailedChangesTest : public ::testing::Test {
 protected:
  FullDiskFailedChangesTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    {
      auto creator = std::make_unique<TLocalDataCursor>(*directory);
      creator->SetTableName("Items");
      creator->SetExclusive(true);
      std::vector<TFieldDefinition> fields =
          Numbered({Field("Id", dtINTEGER), Field("Name", dtSTRING, 30), Field("Notes", dtBLOB, 0, stMEMO), Field("Group", dtINTEGER)});
      TIndexSlots slots{};
      slots[0] = Index("", {kId}, true);
      slots[1] = Index("ByName", {kName}, true);
      slots[2] = Index("ByGroup", {kGroup}, false);
      TTableParams params;
      params.BlobBlockSize = 64;
      creator->CreateTable(params, fields, 2, slots);
    }
    {
      auto cursor = OpenItems(*directory);
      for (std::int32_t id = 1; id <= kRecords; ++id) {
        Insert(*cursor, id, 0);
        model_[id] = 0;
      }
    }
    session->CloseDataDirectory(directory, false);
  }

  TDataDirectory* Open(TLocalDataSession& session) {
    return session.OpenDataDirectory("db", dir_.Path(), false, false, false);
  }

  static std::unique_ptr<TLocalDataCursor> OpenItems(TDataDirectory& directory) {
    auto cursor = std::make_unique<TLocalDataCursor>(directory);
    cursor->SetTableName("Items");
    cursor->OpenCursor();
    return cursor;
  }

  static void PutValues(TLocalDataCursor& cursor, Record& r, std::int32_t id, std::int32_t version) {
    cursor.Layout().PutField(kId, r.data(), &id);
    cursor.Layout().PutField(kName, r.data(), NameOf(id, version).c_str());
    const std::int32_t group = (id + version) % 4;
    cursor.Layout().PutField(kGroup, r.data(), &group);
    const std::string notes = NotesOf(id, version);
    cursor.OpenBlob(kNotes, r.data(), 2);
    cursor.TruncateBlob(kNotes, r.data(), 0);
    cursor.PutBlob(kNotes, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
  }

  static void Insert(TLocalDataCursor& cursor, std::int32_t id, std::int32_t version) {
    try {
      Record r(cursor.Layout().RecordSize(), 0);
      cursor.InitRecord(r.data());
      PutValues(cursor, r, id, version);
      cursor.AppendRecord(r.data());
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      throw;
    }
  }

  // Stands on record `id`, found by its key in the primary index; its
  // image goes to `r`. 8710 (not found) when it is not there.
  static void Find(TLocalDataCursor& cursor, std::int32_t id, Record& r) {
    cursor.SetIndexName("");
    Record values(cursor.Layout().RecordSize(), 0);
    cursor.InitRecord(values.data());
    cursor.Layout().PutField(kId, values.data(), &id);
    r.assign(cursor.Layout().RecordSize(), 0);
    if (!cursor.Find(false, values.data(), 0, false, 0, r.data())) throw EVEDRIXEngineError(VEDRIX_RECNOTFOUND);
  }

  static void Modify(TLocalDataCursor& cursor, std::int32_t id, std::int32_t version) {
    Record r;
    Find(cursor, id, r);
    try {
      cursor.BeginEdit(r.data(), true);
      PutValues(cursor, r, id, version);
      cursor.ModifyRecord(r.data());
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      throw;
    }
  }

  static void Delete(TLocalDataCursor& cursor, std::int32_t id) {
    Record r;
    Find(cursor, id, r);
    cursor.DeleteRecord(r.data());
  }

  // Runs `changes` in one transaction, rolled back when one fails.
  static void InTransaction(TDataDirectory& directory, const std::function<void()>& changes) {
    directory.StartTransaction(false, nullptr);
    try {
      changes();
      directory.CommitTransaction(false, true, false);
    } catch (...) {
      try {
        directory.RollbackTransaction(false);
      } catch (const EVEDRIXEngineError&) {
      }
      throw;
    }
  }

  // Every record through both indexes, compared with `model`: the
  // differences in words, empty when the table holds the model exactly.
  static std::string Differences(TLocalDataCursor& cursor, const TModel& model) {
    std::string text;
    for (const char* index : {"", "ByName"}) {
      cursor.SetIndexName(index);
      TModel seen;
      Record r(cursor.Layout().RecordSize(), 0);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(r.data()) == 0) {
        std::int32_t id = 0;
        bool blank = true;
        cursor.Layout().GetField(kId, r.data(), &id, blank);
        char name[40] = {};
        cursor.Layout().GetField(kName, r.data(), name, blank);
        const std::int32_t size = cursor.OpenBlob(kNotes, r.data(), 1);
        std::string notes(static_cast<std::size_t>(std::max(size, 0)), '\0');
        if (size > 0) cursor.GetBlob(kNotes, r.data(), 0, notes.data(), size);
        cursor.FreeBlob(kNotes, r.data());
        const auto expected = model.find(id);
        if (expected == model.end()) {
          text += std::string(" index '") + index + "': record " + std::to_string(id) + " not written;";
        } else if (name != NameOf(id, expected->second) || notes != NotesOf(id, expected->second)) {
          text += std::string(" index '") + index + "': record " + std::to_string(id) + " not as written;";
        }
        if (seen.contains(id)) text += std::string(" index '") + index + "': record " + std::to_string(id) + " twice;";
        seen[id] = 0;
      }
      for (const auto& [id, version] : model) {
        if (!seen.contains(id)) text += std::string(" index '") + index + "': record " + std::to_string(id) + " lost;";
      }
    }
    cursor.SetIndexName("");
    return text;
  }

  // Reads the table in a process of its own and verifies it: the
  // differences from the model (empty when none), and whether verify found
  // it clean; failures go to the test.
  void CheckElsewhere(const char* when) {
    test::TPipe checks;
    test::TChildProcess checker([&] {
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = Open(*session);
      std::string differences;
      checks.Send(CodeOf([&] { differences = Differences(*OpenItems(*directory), model_); }));
      SendText(checks, differences);
      TLocalDataCursor verifier(*directory);
      verifier.SetTableName("Items");
      verifier.SetExclusive(true);
      bool clean = false;
      checks.Send(CodeOf([&] { clean = verifier.RepairTable(true, false, false, false, false, false); }));
      checks.Send(clean ? 1 : 0);
      return 0;
    });
    EXPECT_EQ(checks.Receive(), 0) << when << ": a later process's read";
    EXPECT_EQ(ReceiveText(checks), "") << when << ": a later process's records";
    EXPECT_EQ(checks.Receive(), 0) << when << ": verify";
    EXPECT_EQ(checks.Receive(), 1) << when << ": verify found the table damaged";
    EXPECT_EQ(checker.Wait(), 0);
  }

  static void SendText(test::TPipe& pipe, const std::string& text) {
    pipe.Send(static_cast<std::int32_t>(text.size()));
    for (const char c : text) pipe.Send(c);
  }
  static std::string ReceiveText(test::TPipe& pipe) {
    std::string text(static_cast<std::size_t>(std::max(pipe.Receive(), 0)), '\0');
    for (char& c : text) c = static_cast<char>(pipe.Receive());
    return text;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TModel model_;
};

// The disk fills up while each of the writer's flushes writes: this many
// bytes of it land (its journal had its room before), the rest and the
// rollback are refused, so the journal stays with part of the flush in the
// files. The other process, which has room, finds it there.
constexpr std::int64_t kBudget = 1000;

TEST_F(FullDiskFailedChangesTest, ChangesFailedOnAFullDiskLeaveNothingForOthersOrForTheWritersNextChange) {
  // The writer's changes, each failing on the full disk, and what the other
  // process commits after each: the same records, changed its own way.
  struct TStep {
    std::function<void(TDataDirectory&, TLocalDataCursor&)> Writer;
    std::vector<std::int32_t> OtherModifies;
    std::vector<std::int32_t> OtherInserts;
  };
  const std::vector<TStep> steps = {
      {[](TDataDirectory&, TLocalDataCursor& c) { Insert(c, 1001, 2); }, {}, {1001}},
      {[](TDataDirectory&, TLocalDataCursor& c) { Modify(c, 26, 2); }, {26}, {2001}},
      {[](TDataDirectory&, TLocalDataCursor& c) { Modify(c, 7, 2); }, {7}, {2002}},
      {[](TDataDirectory& d, TLocalDataCursor& c) {
         InTransaction(d, [&] {
           Modify(c, 38, 2);
           Insert(c, 1002, 2);
         });
       },
       {38},
       {1002}},
      {[](TDataDirectory& d, TLocalDataCursor& c) {
         InTransaction(d, [&] {
           for (std::int32_t id = 1003; id <= 1005; ++id) Insert(c, id, 2);
         });
       },
       {},
       {1003, 2003}},
  };

  // What the table holds at the end: the other process's changes, and
  // record 26 deleted.
  for (const TStep& step : steps) {
    for (const std::int32_t id : step.OtherModifies) model_[id] = 1;
    for (const std::int32_t id : step.OtherInserts) model_[id] = 1;
  }
  model_.erase(26);

  test::TPipe results;
  test::TChildProcess other([&](test::TChildChannel& channel) {
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    auto cursor = OpenItems(*directory);
    for (const TStep& step : steps) {
      if (channel.Receive() != 'g') return 50;
      results.Send(CodeOf([&] {
        for (const std::int32_t id : step.OtherModifies) Modify(*cursor, id, 1);
        for (const std::int32_t id : step.OtherInserts) Insert(*cursor, id, 1);
      }));
    }
    return 0;
  });
  test::TChildProcess writer([&](test::TChildChannel& channel) {
    // Installed before the table opens, so that it knows the files' names.
    TByteBudgetWrites writes;
    TScopedFileOperations scoped(writes);
    writes.Spare(kUndoJournalExtension);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    auto cursor = OpenItems(*directory);
    for (const TStep& step : steps) {
      if (channel.Receive() != 'g') return 50;
      writes.Arm(kBudget);
      results.Send(CodeOf([&] { step.Writer(*directory, *cursor); }));
      results.Send(cursor->DataTable()->Blocks().FlushJournalLeft() ? 1 : 0);
    }
    if (channel.Receive() != 'g') return 50;
    // Room again.
    writes.Heal();
    results.Send(CodeOf([&] { Delete(*cursor, 26); }));
    if (channel.Receive() != 'g') return 50;
    std::string differences;
    results.Send(CodeOf([&] { differences = Differences(*cursor, model_); }));
    SendText(results, differences);
    return 0;
  });

  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i + 1));
    writer.Send('g');
    EXPECT_EQ(results.Receive(), VEDRIX_WRITEERR) << "the writer's change on the full disk";
    EXPECT_EQ(results.Receive(), 1) << "the writer's journal is left";
    other.Send('g');
    ASSERT_EQ(results.Receive(), 0) << "the other process's change";
  }
  EXPECT_EQ(other.Wait(), 0);
  writer.Send('g');
  EXPECT_EQ(results.Receive(), 0) << "the writer's delete of record 26 once the disk had room";
  writer.Send('g');
  EXPECT_EQ(results.Receive(), 0) << "the writer's read";
  EXPECT_EQ(ReceiveText(results), "") << "the writer's records";
  EXPECT_EQ(writer.Wait(), 0);
  CheckElsewhere("at the end");
}

// A reader that finds another user's failed flush beside the table rolls it
// back as it takes the read lock, and leaves its own caches and cursors as
// they are: every block it holds was read before that flush began, and the
// files hold those bytes again. Its cursors stay on their records, a search
// in the middle of it places its cursor on the record it found, and a
// delete through the other cursor then finds its record. The other user is
// another session of the same process (which gets room again first) or
// another process whose disk stays full.
class FullDiskOtherUsersFlushTest : public FullDiskFailedChangesTest {
 protected:
  // The reader's side, in its own session: `fail` makes the writer fail
  // (and returns when it did); the answers go to `results`.
  void Read(const std::function<void()>& fail, test::TPipe& results) {
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    auto searcher = OpenItems(*directory);
    auto stander = OpenItems(*directory);
    Record r;
    Find(*searcher, 26, r);
    Find(*stander, 7, r);
    const std::uint32_t rereads = searcher->DataTable()->Blocks().HeaderRereads();
    fail();
    // Its first read of the index by name (the first read to miss the
    // caches, in the middle of placing the cursor) finds the failed flush.
    results.Send(CodeOf([&] {
      searcher->SetIndexName("ByName");
      Record values(searcher->Layout().RecordSize(), 0);
      searcher->InitRecord(values.data());
      searcher->Layout().PutField(kName, values.data(), NameOf(30, 0).c_str());
      r.assign(searcher->Layout().RecordSize(), 0);
      if (!searcher->Find(false, values.data(), 0, false, 0, r.data())) throw EVEDRIXEngineError(VEDRIX_RECNOTFOUND);
    }));
    results.Send(searcher->PhysicalRecordNumber());
    results.Send(static_cast<std::int32_t>(searcher->DataTable()->Blocks().HeaderRereads() - rereads));
    results.Send(searcher->DataTable()->Blocks().FlushLeftUnfinished() ? 1 : 0);
    Record current(stander->Layout().RecordSize(), 0);
    results.Send(CodeOf([&] { stander->GetCurrentRecord(current.data(), false); }));
    std::int32_t id = 0;
    bool blank = true;
    stander->Layout().GetField(kId, current.data(), &id, blank);
    results.Send(id);
    results.Send(stander->PhysicalRecordNumber());
    results.Send(CodeOf([&] { stander->DeleteRecord(current.data()); }));
    std::string differences;
    results.Send(CodeOf([&] { differences = Differences(*searcher, model_); }));
    SendText(results, differences);
  }

  void Expect(test::TPipe& results) {
    EXPECT_EQ(results.Receive(), 0) << "the search beside the failed flush";
    EXPECT_EQ(results.Receive(), 30) << "the record the search stands on";
    EXPECT_EQ(results.Receive(), 0) << "the reader's headers read again (its caches dropped)";
    EXPECT_EQ(results.Receive(), 0) << "the failed flush is still in the files";
    EXPECT_EQ(results.Receive(), 0) << "the other cursor's record";
    EXPECT_EQ(results.Receive(), 7) << "the other cursor's record";
    EXPECT_EQ(results.Receive(), 7) << "the other cursor's place";
    EXPECT_EQ(results.Receive(), 0) << "the delete through the other cursor";
    EXPECT_EQ(results.Receive(), 0) << "the reader's read of every record";
    EXPECT_EQ(ReceiveText(results), "") << "the reader's records";
  }
};

TEST_F(FullDiskOtherUsersFlushTest, AReaderRollsBackAnotherSessionsFailedFlushWithoutMovingItsCursors) {
  model_.erase(7);
  test::TPipe results;
  test::TChildProcess process([&] {
    TByteBudgetWrites writes;
    TScopedFileOperations scoped(writes);
    writes.Spare(kUndoJournalExtension);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    auto writer = OpenItems(*directory);
    Read([&] {
      writes.Arm(kBudget);
      results.Send(CodeOf([&] { Modify(*writer, 26, 2); }));
      results.Send(writer->DataTable()->Blocks().FlushJournalLeft() ? 1 : 0);
      // Room again, before the reader reads.
      writes.Heal();
    }, results);
    return 0;
  });
  EXPECT_EQ(results.Receive(), VEDRIX_WRITEERR) << "the writer's change on the full disk";
  EXPECT_EQ(results.Receive(), 1) << "the writer's journal is left";
  Expect(results);
  EXPECT_EQ(process.Wait(), 0);
  CheckElsewhere("at the end");
}

TEST_F(FullDiskOtherUsersFlushTest, AReaderRollsBackAnotherProcesssFailedFlushWithoutMovingItsCursors) {
  model_.erase(7);
  test::TPipe results;
  test::TChildProcess writer([&](test::TChildChannel& channel) {
    TByteBudgetWrites writes;
    TScopedFileOperations scoped(writes);
    writes.Spare(kUndoJournalExtension);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    auto cursor = OpenItems(*directory);
    if (channel.Receive() != 'g') return 50;
    writes.Arm(kBudget);
    results.Send(CodeOf([&] { Modify(*cursor, 26, 2); }));
    results.Send(cursor->DataTable()->Blocks().FlushJournalLeft() ? 1 : 0);
    // Stays, its disk full, until the reader is done.
    channel.Receive();
    return 0;
  });
  test::TPipe done;
  test::TChildProcess reader([&] {
    Read([&] {
      writer.Send('g');
      done.Receive();
    }, results);
    return 0;
  });
  EXPECT_EQ(results.Receive(), VEDRIX_WRITEERR) << "the writer's change on the full disk";
  EXPECT_EQ(results.Receive(), 1) << "the writer's journal is left";
  done.Send(1);
  Expect(results);
  EXPECT_EQ(reader.Wait(), 0);
  writer.Send('g');
  EXPECT_EQ(writer.Wait(), 0);
  CheckElsewhere("at the end");
}

}  // namespace
}  // namespace vedrix
