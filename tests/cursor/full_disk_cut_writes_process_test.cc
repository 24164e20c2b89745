// A full disk that refuses even writes in place (a copy-on-write or
// snapshotting file system, thin provisioning, a quota filled by another
// program): a file layer in the writer's process lets a budget of bytes
// through and then fails every write with ENOSPC, cutting the write that
// crosses the budget. The budget is swept across one insert's flush: every
// cut inside the data header's write (its last write) and cuts at, inside
// and around every other write. Each cut is followed by one aftermath:
//
// - a second process opens the table beside the writer while the disk is
//   still full, then the writer goes on once there is room;
// - the writer is killed;
// - the writer goes on once there is room.
//
// Every time the table holds every committed record whole and nothing else
// (no record that nobody wrote), for the writer and for every other
// process, and verify finds it clean without a repair.
//
// The whole sweep (some 1600 cuts, each in processes of its own) runs with
// the long tests (VEDRIX_LONG_TESTS=1); every other run makes a share of
// it that a seed picks anew each time, a few cuts of every write and more
// of the header's, and names the seed with any failure.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor/cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "full_disk_writes.h"
#include "long_tests.h"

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
constexpr std::int32_t kRecords = 40;
// The insert whose flush the budget cuts, and the one after room returned.
constexpr std::int32_t kCutInsert = 41;
constexpr std::int32_t kLaterInsert = 100;

std::string NameOf(std::int32_t id) { return "item" + std::to_string(id); }
std::string NotesOf(std::int32_t id) {
  std::string notes;
  for (int i = 0; i < 6 + id % 7; ++i) notes += "notes of record " + std::to_string(id) + ";";
  return notes;
}

// What happens after the cut.
enum class TAftermath { OpenerThenWriterGoesOn, WriterKilled, WriterGoesOn };

const char* Text(TAftermath kind) {
  switch (kind) {
    case TAftermath::OpenerThenWriterGoesOn: return "a second process opens, then the writer goes on";
    case TAftermath::WriterKilled: return "the writer is killed";
    case TAftermath::WriterGoesOn: return "the writer goes on";
  }
  return "";
}

// The ids of the records a cursor reads; a record whose values are not
// those its id was written with counts as -id (0 stays 0: a blank record).
using TSeen = std::multiset<std::int32_t>;

class FullDiskCutWritesTest : public ::testing::Test {
 protected:
  FullDiskCutWritesTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    {
      auto creator = std::make_unique<TLocalDataCursor>(*directory);
      creator->SetTableName("Items");
      creator->SetExclusive(true);
      std::vector<TFieldDefinition> fields =
          Numbered({Field("Id", dtINTEGER), Field("Name", dtSTRING, 30), Field("Notes", dtBLOB, 0, stMEMO)});
      TIndexSlots slots{};
      slots[0] = Index("", {kId}, true);
      slots[1] = Index("ByName", {kName}, true);
      TTableParams params;
      params.BlobBlockSize = 64;
      creator->CreateTable(params, fields, 1, slots);
    }
    {
      auto cursor = OpenItems(*directory);
      for (std::int32_t id = 1; id <= kRecords; ++id) Insert(*cursor, id);
    }
    session->CloseDataDirectory(directory, false);
    std::filesystem::create_directory(pristine_.Path() + "/t");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::copy(entry.path(), pristine_.Path() + "/t/" + entry.path().filename().string());
    }
  }

  // Puts the table's folder back as it was after its creation.
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(pristine_.Path() + "/t")) {
      std::filesystem::copy(entry.path(), dir_.Path() + "/" + entry.path().filename().string());
    }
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

  static void Insert(TLocalDataCursor& cursor, std::int32_t id) {
    try {
      Record r(cursor.Layout().RecordSize(), 0);
      cursor.InitRecord(r.data());
      cursor.Layout().PutField(kId, r.data(), &id);
      cursor.Layout().PutField(kName, r.data(), NameOf(id).c_str());
      const std::string notes = NotesOf(id);
      cursor.OpenBlob(kNotes, r.data(), 2);
      cursor.TruncateBlob(kNotes, r.data(), 0);
      cursor.PutBlob(kNotes, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
      cursor.AppendRecord(r.data());
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      throw;
    }
  }

  // Every record through the primary index and through the name index.
  static TSeen Read(TLocalDataCursor& cursor) {
    TSeen seen;
    for (const char* index : {"", "ByName"}) {
      cursor.SetIndexName(index);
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
        seen.insert(name == NameOf(id) && notes == NotesOf(id) ? id : -id);
      }
    }
    cursor.SetIndexName("");
    return seen;
  }

  // The records `ids` through both indexes.
  static TSeen Expected(const std::vector<std::int32_t>& ids) {
    TSeen seen;
    for (const std::int32_t id : ids) {
      seen.insert(id);
      seen.insert(id);
    }
    return seen;
  }

  // What `seen` holds other than `expected` (both through two indexes), as
  // text; empty when the same.
  static std::string Differences(const TSeen& expected, const TSeen& seen) {
    std::string text;
    for (const std::int32_t id : std::set<std::int32_t>(expected.begin(), expected.end())) {
      if (seen.count(id) != expected.count(id)) {
        text += " record " + std::to_string(id) + " seen " + std::to_string(seen.count(id)) + " times;";
      }
    }
    for (const std::int32_t id : std::set<std::int32_t>(seen.begin(), seen.end())) {
      if (!expected.contains(id)) {
        text += " record " + std::to_string(id) + (id <= 0 ? " (blank or damaged)" : "") + " not written;";
      }
    }
    return text;
  }

  static void SendSeen(test::TPipe& pipe, const TSeen& seen) {
    pipe.Send(static_cast<std::int32_t>(seen.size()));
    for (const std::int32_t id : seen) pipe.Send(id);
  }
  static TSeen ReceiveSeen(test::TPipe& pipe) {
    TSeen seen;
    const std::int32_t count = pipe.Receive();
    for (std::int32_t i = 0; i < count; ++i) seen.insert(pipe.Receive());
    return seen;
  }

  // Opens the table in a process of its own beside any writer and reads it;
  // with `verify` (no other user) verifies it afterwards. Sends the open's
  // error code, the records and verify's answer.
  void ReadElsewhere(test::TPipe& results, bool verify) {
    test::TChildProcess reader([&] {
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = Open(*session);
      TSeen seen;
      const std::int32_t code = CodeOf([&] { seen = Read(*OpenItems(*directory)); });
      results.Send(code);
      SendSeen(results, seen);
      std::int32_t clean = 0;
      if (verify && code == 0) {
        TLocalDataCursor verifier(*directory);
        verifier.SetTableName("Items");
        verifier.SetExclusive(true);
        // Its error code (negative) when verify itself fails.
        const std::int32_t failed =
            CodeOf([&] { clean = verifier.RepairTable(true, false, false, false, false, false) ? 1 : 0; });
        if (failed != 0) clean = -failed;
      }
      results.Send(clean);
      return 0;
    });
    EXPECT_EQ(reader.Wait(), 0) << "the reader's exit";
  }

  // The writes of the insert's flush, in order.
  std::vector<TByteBudgetWrites::TWrite> MeasureFlush() {
    Restore();
    test::TPipe results;
    test::TChildProcess writer([&] {
      // Installed before the table opens, so that it knows the files' names.
      TByteBudgetWrites writes;
      TScopedFileOperations scoped(writes);
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = Open(*session);
      auto cursor = OpenItems(*directory);
      writes.Arm(-1);
      Insert(*cursor, kCutInsert);
      writes.Heal();
      results.Send(static_cast<std::int32_t>(writes.Writes().size()));
      for (const auto& write : writes.Writes()) {
        results.Send(static_cast<std::int32_t>(write.Start));
        results.Send(write.Size);
        results.Send(static_cast<std::int32_t>(write.Offset));
        results.Send(write.File.ends_with(".dat") ? 1 : 0);
      }
      return 0;
    });
    EXPECT_EQ(writer.Wait(), 0);
    std::vector<TByteBudgetWrites::TWrite> writes(static_cast<std::size_t>(results.Receive()));
    for (auto& write : writes) {
      write.Start = results.Receive();
      write.Size = results.Receive();
      write.Offset = results.Receive();
      write.File = results.Receive() == 1 ? "data" : "other";
    }
    return writes;
  }

  // One cut at `budget` and its aftermath; failures go to the test.
  void Run(std::int64_t budget, TAftermath aftermath) {
    Restore();
    test::TPipe codes;
    test::TChildProcess writer([&](test::TChildChannel& channel) {
      // Installed before the table opens, so that it knows the files' names.
      TByteBudgetWrites writes;
      TScopedFileOperations scoped(writes);
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = Open(*session);
      auto cursor = OpenItems(*directory);
      writes.Arm(budget);
      codes.Send(CodeOf([&] { Insert(*cursor, kCutInsert); }));
      if (aftermath == TAftermath::WriterKilled) ::kill(::getpid(), SIGKILL);
      if (aftermath == TAftermath::OpenerThenWriterGoesOn) {
        // The parent's reader opens the table now.
        channel.Send('c');
        if (channel.Receive() != 'g') return 50;
      }
      // Room again.
      writes.Heal();
      codes.Send(CodeOf([&] { Insert(*cursor, kLaterInsert); }));
      TSeen seen;
      codes.Send(CodeOf([&] { seen = Read(*cursor); }));
      SendSeen(codes, seen);
      return 0;
    });
    const std::int32_t cut = codes.Receive();
    EXPECT_TRUE(cut == 0 || cut == VEDRIX_WRITEERR) << "the insert under the budget raised " << cut;
    std::vector<std::int32_t> committed;
    for (std::int32_t id = 1; id <= kRecords; ++id) committed.push_back(id);
    if (cut == 0) committed.push_back(kCutInsert);
    if (aftermath == TAftermath::OpenerThenWriterGoesOn) {
      EXPECT_EQ(writer.Receive(), 'c');
      test::TPipe results;
      ReadElsewhere(results, false);
      EXPECT_EQ(results.Receive(), 0) << "the second process's open and read";
      EXPECT_EQ(Differences(Expected(committed), ReceiveSeen(results)), "") << "the second process's records";
      results.Receive();  // no verify beside the writer
      writer.Send('g');
    }
    if (aftermath != TAftermath::WriterKilled) {
      EXPECT_EQ(codes.Receive(), 0) << "the writer's insert once there was room";
      committed.push_back(kLaterInsert);
      EXPECT_EQ(codes.Receive(), 0) << "the writer's read";
      EXPECT_EQ(Differences(Expected(committed), ReceiveSeen(codes)), "") << "the writer's records";
      EXPECT_EQ(writer.Wait(), 0) << "the writer's exit";
    } else {
      EXPECT_EQ(writer.Wait(), -1) << "the writer's exit";
    }
    test::TPipe results;
    ReadElsewhere(results, true);
    EXPECT_EQ(results.Receive(), 0) << "a later process's open and read";
    EXPECT_EQ(Differences(Expected(committed), ReceiveSeen(results)), "") << "a later process's records";
    EXPECT_EQ(results.Receive(), 1) << "verify found the table damaged";
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  testing_files::TScratchDir pristine_;
};

TEST_F(FullDiskCutWritesTest, EveryCutOfAFlushLeavesTheCommittedRecordsAndNothingElse) {
  const std::vector<TByteBudgetWrites::TWrite> writes = MeasureFlush();
  ASSERT_GE(writes.size(), 3u);
  // The flush ends with the data header's write (in one or more writes).
  std::size_t first_header_write = writes.size();
  while (first_header_write > 0 && writes[first_header_write - 1].File == "data" &&
         writes[first_header_write - 1].Offset < 512) {
    --first_header_write;
  }
  ASSERT_LT(first_header_write, writes.size()) << "the flush's last write is not the data header's";
  const std::int64_t header_start = writes[first_header_write].Start;
  const std::int64_t end = writes.back().Start + writes.back().Size;
  ASSERT_EQ(end - header_start, 512) << "the data header's writes";
  // The sweep, one group of budgets per write before the header's: before,
  // just inside, halfway through and at the end of the write; and one group
  // for the header: every cut inside its writes, and both ends.
  std::vector<std::set<std::int64_t>> groups;
  for (std::size_t i = 0; i < first_header_write; ++i) {
    const TByteBudgetWrites::TWrite& write = writes[i];
    groups.push_back({});
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{1}, std::int64_t{write.Size / 2},
                                  std::int64_t{write.Size - 1}}) {
      groups.back().insert(write.Start + at);
    }
  }
  groups.push_back({});
  for (std::int64_t at = header_start; at <= end; ++at) groups.back().insert(at);
  constexpr TAftermath kAftermaths[] = {TAftermath::OpenerThenWriterGoesOn, TAftermath::WriterKilled,
                                        TAftermath::WriterGoesOn};
  // The long run makes every cut with every aftermath. A short run makes a
  // share of them that a new seed picks each time, so that the runs
  // together cover the sweep: a few cuts of each write and some more of
  // the header's, each with an aftermath of its own.
  // VEDRIX_FULL_DISK_SEED repeats the share of a failed run.
  const bool long_run = test::LongTestsWanted();
  const char* given_seed = std::getenv("VEDRIX_FULL_DISK_SEED");
  const std::uint32_t seed = given_seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(given_seed, nullptr, 10))
                                                   : std::random_device{}();
  std::mt19937 random(seed);
  struct TCut {
    std::int64_t Budget;
    TAftermath Aftermath;
  };
  std::vector<TCut> cuts;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<TCut> group;
    for (const std::int64_t budget : groups[g]) {
      for (const TAftermath aftermath : kAftermaths) group.push_back({budget, aftermath});
    }
    const std::size_t share = long_run ? group.size() : g + 1 < groups.size() ? 2 : 12;
    std::sample(group.begin(), group.end(), std::back_inserter(cuts), share, random);
  }
  SCOPED_TRACE(long_run ? std::string("every cut") : "the cuts of seed " + std::to_string(seed));
  for (const TCut& cut : cuts) {
    SCOPED_TRACE("budget " + std::to_string(cut.Budget) + " of " + std::to_string(end) + " bytes, " +
                 Text(cut.Aftermath));
    Run(cut.Budget, cut.Aftermath);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vedrix
