// A change that fails on a full disk leaves nothing behind that the
// writer's next commit could undo or skip. A child process sets its file
// size limit (a full disk) below the sizes the table's index and BLOB files
// already have and above the data file's, makes one single change (an
// insert, a modify or a delete) that fails with the write error, lifts the
// limit (space returns) and goes on in the same process: a restricted
// transaction, a full transaction, SQL INSERT, UPDATE and DELETE, or single
// changes. Every change committed after the failure is kept: the writer
// reads it back at once, and so does a fresh process, whose verify finds
// the table clean; the failed change is in the table nowhere.
//
// And while the limit holds, a transaction that rewrites a record's memo
// fails on its commit with the write error, and every later change of the
// same record fails with the same error (a full disk), never with a damaged
// table's, until space returns and the change succeeds.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor/cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/statement_interface.h"
#include "platform/file_ops.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kName = 2;
constexpr std::uint16_t kNum = 3;
constexpr std::uint16_t kNotes = 4;
constexpr std::int32_t kRecords = 60;
// The room the data file has below the limit: enough for the records the
// failed change appends, far less than the index and BLOB files hold.
constexpr std::int64_t kDataRoom = 2048;

// What the table holds: record id -> the version its values were written at.
using TModel = std::map<std::int32_t, std::int32_t>;

std::string NameOf(std::int32_t id) { return "item" + std::to_string(id); }
std::int32_t NumOf(std::int32_t id, std::int32_t version) { return version * 10000 + id; }
std::string NotesOf(std::int32_t id, std::int32_t version) {
  std::string notes;
  for (int i = 0; i < 12 + (id + version) % 9; ++i) {
    notes += "notes of " + std::to_string(id) + " at " + std::to_string(version) + ";";
  }
  return notes;
}

// What `seen` holds other than `expected`, as text; empty when the same.
std::string Differences(const TModel& expected, const TModel& seen) {
  std::string text;
  for (const auto& [id, version] : expected) {
    const auto it = seen.find(id);
    if (it == seen.end()) {
      text += " record " + std::to_string(id) + " missing;";
    } else if (it->second != version) {
      text += " record " + std::to_string(id) + " at version " + std::to_string(it->second) + ", not " +
              std::to_string(version) + ";";
    }
  }
  for (const auto& [id, version] : seen) {
    if (!expected.contains(id)) text += " record " + std::to_string(id) + " not expected;";
  }
  return text;
}

// How the one change under the limit fails.
enum class TFailed { Insert, Modify, Delete };
// What the writer does once space has returned.
enum class TThen { RestrictedTransaction, FullTransaction, Sql, SingleChanges };

const char* Text(TFailed kind) {
  switch (kind) {
    case TFailed::Insert: return "a failed insert";
    case TFailed::Modify: return "a failed modify";
    case TFailed::Delete: return "a failed delete";
  }
  return "";
}

const char* Text(TThen kind) {
  switch (kind) {
    case TThen::RestrictedTransaction: return "a restricted transaction";
    case TThen::FullTransaction: return "a full transaction";
    case TThen::Sql: return "SQL INSERT, UPDATE and DELETE";
    case TThen::SingleChanges: return "single changes";
  }
  return "";
}

class FullDiskResumeTest : public ::testing::Test {
 protected:
  FullDiskResumeTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    {
      auto creator = std::make_unique<TLocalDataCursor>(*directory);
      creator->SetTableName("Items");
      creator->SetExclusive(true);
      std::vector<TFieldDefinition> fields = Numbered(
          {Field("Id", dtINTEGER), Field("Name", dtSTRING, 30), Field("Num", dtINTEGER), Field("Notes", dtBLOB, 0, stMEMO)});
      TIndexSlots slots{};
      slots[0] = Index("", {kId}, true);
      slots[1] = Index("ByName", {kName}, true);
      slots[2] = Index("ByNum", {kNum});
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

  static void Fill(TLocalDataCursor& cursor, Record& r, std::int32_t id, std::int32_t version) {
    const std::int32_t num = NumOf(id, version);
    cursor.Layout().PutField(kNum, r.data(), &num);
    const std::string notes = NotesOf(id, version);
    cursor.OpenBlob(kNotes, r.data(), 2);
    cursor.TruncateBlob(kNotes, r.data(), 0);
    cursor.PutBlob(kNotes, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
  }

  // The physical number of the record with `id`, 0 when there is none.
  static std::int32_t Locate(TLocalDataCursor& cursor, std::int32_t id) {
    Record r(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      std::int32_t value = 0;
      bool blank = true;
      cursor.Layout().GetField(kId, r.data(), &value, blank);
      if (value == id) return cursor.CurrentRecordNumber();
    }
    return 0;
  }

  // One change through the cursor; a failed one leaves the cursor's edit
  // and its BLOB buffers behind, as an application's cancel does.
  static void Change(TLocalDataCursor& cursor, std::int32_t id, std::int32_t version, bool remove) {
    try {
      Record r(cursor.Layout().RecordSize(), 0);
      const std::int32_t number = Locate(cursor, id);
      if (number == 0) throw std::runtime_error("record " + std::to_string(id) + " is missing");
      cursor.SetCurrentRecordForChange(number);
      cursor.BeginEdit(r.data(), true);
      if (remove) {
        cursor.DeleteRecord(r.data());
      } else {
        Fill(cursor, r, id, version);
        cursor.ModifyRecord(r.data());
      }
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      throw;
    }
  }

  static void Insert(TLocalDataCursor& cursor, std::int32_t id, std::int32_t version) {
    try {
      Record r(cursor.Layout().RecordSize(), 0);
      cursor.InitRecord(r.data());
      cursor.Layout().PutField(kId, r.data(), &id);
      cursor.Layout().PutField(kName, r.data(), NameOf(id).c_str());
      Fill(cursor, r, id, version);
      cursor.AppendRecord(r.data());
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      throw;
    }
  }

  static void Modify(TLocalDataCursor& cursor, std::int32_t id, std::int32_t version) {
    Change(cursor, id, version, false);
  }
  static void Delete(TLocalDataCursor& cursor, std::int32_t id) { Change(cursor, id, 0, true); }

  static void Sql(TDataDirectory& directory, const std::string& text) {
    TLocalQueryExecution execution;
    auto statement = NewDataStatement(directory, execution);
    statement->PrepareStatement(text);
    std::string plan;
    statement->ExecuteStatement(TStatementParameters{}, false, plan);
  }

  // Every record of the table with its version (-1: its values match no
  // version), as `cursor` reads them.
  static TModel Read(TLocalDataCursor& cursor) {
    TModel seen;
    Record r(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      std::int32_t id = 0;
      std::int32_t num = 0;
      bool blank = true;
      cursor.Layout().GetField(kId, r.data(), &id, blank);
      cursor.Layout().GetField(kNum, r.data(), &num, blank);
      char name[40] = {};
      cursor.Layout().GetField(kName, r.data(), name, blank);
      const std::int32_t size = cursor.OpenBlob(kNotes, r.data(), 1);
      std::string notes(static_cast<std::size_t>(size), '\0');
      if (size > 0) cursor.GetBlob(kNotes, r.data(), 0, notes.data(), size);
      cursor.FreeBlob(kNotes, r.data());
      const std::int32_t version = num / 10000;
      const bool whole = num % 10000 == id && name == NameOf(id) && notes == NotesOf(id, version);
      seen[id] = whole ? version : -1;
    }
    return seen;
  }

  // Reads the table in a process of its own, which then verifies it;
  // verify's first finding goes to the test's failures.
  TModel ReadFresh() {
    test::TPipe results;
    test::TChildProcess reader([&] {
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = Open(*session);
      TModel seen;
      {
        auto cursor = OpenItems(*directory);
        seen = Read(*cursor);
      }
      TLocalDataCursor verifier(*directory);
      verifier.SetTableName("Items");
      verifier.SetExclusive(true);
      const bool clean = verifier.RepairTable(true, false, false, false, false, false);
      results.Send(clean ? 1 : 0);
      results.Send(static_cast<std::int32_t>(seen.size()));
      for (const auto& [id, version] : seen) {
        results.Send(id);
        results.Send(version);
      }
      return 0;
    });
    const int exit = reader.Wait();
    if (exit != 0) {
      ADD_FAILURE() << "the reader's exit " << exit;
      return {};
    }
    EXPECT_EQ(results.Receive(), 1) << "verify found the table damaged";
    TModel seen;
    const std::int32_t count = results.Receive();
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t id = results.Receive();
      seen[id] = results.Receive();
    }
    return seen;
  }

  // The limit that makes writes to the index and BLOB files fail and leaves
  // the data file a little room; 0 when the table's files do not allow one.
  std::int64_t LimitBelowIndexAndBlobFiles() const {
    const auto size = [this](const char* ext) {
      return static_cast<std::int64_t>(std::filesystem::file_size(dir_.File(std::string("Items") + ext)));
    };
    const std::int64_t limit = size(".dat") + kDataRoom;
    return size(".idx") > 2 * limit && size(".blb") > 2 * limit ? limit : 0;
  }

  static bool SetFileSizeLimit(std::int64_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit value{limit > 0 ? static_cast<rlim_t>(limit) : RLIM_INFINITY, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &value) == 0;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TModel model_;
};

// The changes after the failure: four inserts, a modify and, outside the
// transactions, a delete; each round of a test changes records of its own.
constexpr std::int32_t kInsertedFirst = 2001;
constexpr std::int32_t kModified = 1;
constexpr std::int32_t kFailing = 20;
constexpr std::int32_t kDeleted = 40;
constexpr std::int32_t kVersionAfter = 5;

TEST_F(FullDiskResumeTest, ChangesCommittedAfterAFailedChangeAreKeptOnceSpaceReturns) {
  for (const TFailed failed : {TFailed::Insert, TFailed::Modify, TFailed::Delete}) {
    for (const TThen then :
         {TThen::RestrictedTransaction, TThen::FullTransaction, TThen::Sql, TThen::SingleChanges}) {
      SCOPED_TRACE(std::string(Text(failed)) + ", then " + Text(then));
      const std::int64_t limit = LimitBelowIndexAndBlobFiles();
      ASSERT_GT(limit, 0) << "the index and BLOB files are too small for the test";
      // Each round changes records of its own.
      const std::int32_t round = static_cast<std::int32_t>(failed) * 4 + static_cast<std::int32_t>(then);
      const std::int32_t first = kInsertedFirst + round * 10;
      const std::int32_t modified = kModified + round;
      const std::int32_t deleted = kDeleted + round;
      const std::int32_t failing = kFailing + round;
      test::TPipe codes;
      test::TChildProcess writer([&] {
        TLocalDataSession* session = StartLocalDataSession(engine_);
        TDataDirectory* directory = Open(*session);
        auto cursor = OpenItems(*directory);
        if (!SetFileSizeLimit(limit)) return 40;
        const std::int32_t code = CodeOf([&] {
          switch (failed) {
            case TFailed::Insert: Insert(*cursor, 1000 + round, 1); break;
            case TFailed::Modify: Modify(*cursor, failing, 1); break;
            case TFailed::Delete: Delete(*cursor, failing); break;
          }
        });
        codes.Send(code);
        if (code != VEDRIX_WRITEERR) return 41;
        // Space returns.
        if (!SetFileSizeLimit(0)) return 42;
        const std::int32_t done = CodeOf([&] {
          switch (then) {
            case TThen::RestrictedTransaction:
            case TThen::FullTransaction: {
              const std::vector<std::string> tables{"Items"};
              directory->StartTransaction(false, then == TThen::RestrictedTransaction ? &tables : nullptr);
              for (std::int32_t id = first; id < first + 4; ++id) Insert(*cursor, id, kVersionAfter);
              Modify(*cursor, modified, kVersionAfter);
              directory->CommitTransaction(false, true, false);
              break;
            }
            case TThen::Sql:
              for (std::int32_t id = first; id < first + 4; ++id) {
                Sql(*directory, "INSERT INTO Items (Id, Name, Num, Notes) VALUES (" + std::to_string(id) + ", '" +
                                    NameOf(id) + "', " + std::to_string(NumOf(id, kVersionAfter)) + ", '" +
                                    NotesOf(id, kVersionAfter) + "')");
              }
              Sql(*directory, "UPDATE Items SET Num = " + std::to_string(NumOf(modified, kVersionAfter)) +
                                  ", Notes = '" + NotesOf(modified, kVersionAfter) +
                                  "' WHERE Id = " + std::to_string(modified));
              Sql(*directory, "DELETE FROM Items WHERE Id = " + std::to_string(deleted));
              break;
            case TThen::SingleChanges:
              for (std::int32_t id = first; id < first + 4; ++id) Insert(*cursor, id, kVersionAfter);
              Modify(*cursor, modified, kVersionAfter);
              Delete(*cursor, deleted);
              break;
          }
        });
        codes.Send(done);
        if (done != 0) return 43;
        // The writer reads its changes back, through its cursor and a new one.
        const TModel own = Read(*cursor);
        const TModel fresh = Read(*OpenItems(*directory));
        codes.Send(own == fresh ? 1 : 0);
        codes.Send(static_cast<std::int32_t>(own.size()));
        for (const auto& [id, version] : own) {
          codes.Send(id);
          codes.Send(version);
        }
        return 0;
      });
      // What the writer sent depends on how far it came.
      const int exit = writer.Wait();
      ASSERT_TRUE(exit == 0 || exit == 41 || exit == 43) << "the writer's exit " << exit;
      EXPECT_EQ(codes.Receive(), VEDRIX_WRITEERR) << "the change under the limit";
      ASSERT_NE(exit, 41);
      const std::int32_t after = codes.Receive();
      ASSERT_EQ(exit, 0) << "the changes after the limit was lifted raised " << after;
      for (std::int32_t id = first; id < first + 4; ++id) model_[id] = kVersionAfter;
      model_[modified] = kVersionAfter;
      if (then == TThen::Sql || then == TThen::SingleChanges) model_.erase(deleted);
      EXPECT_EQ(codes.Receive(), 1) << "the writer's two cursors read different tables";
      TModel own;
      const std::int32_t count = codes.Receive();
      for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t id = codes.Receive();
        own[id] = codes.Receive();
      }
      EXPECT_EQ(Differences(model_, own), "") << "the writer reads other records than it committed";
      EXPECT_EQ(Differences(model_, ReadFresh()), "") << "a fresh process reads other records than were committed";
      if (HasFailure()) return;
    }
  }
}

// The disk fills during a modify's flush and stays full through its
// rollback (every write fails from the n-th on), so that the files keep part
// of the failed flush until space returns; the writer's next transaction,
// restricted or full, puts them back before it reads, and its commit is kept.
TEST_F(FullDiskResumeTest, AFailedFlushWhoseRollbackFailedTooIsUndoneBeforeTheNextTransaction) {
  constexpr std::int32_t kFailedRecord = 40;
  std::int32_t round = 0;
  bool failed = true;
  // Each round lets one more write through; by this many the modify's writes
  // all fit, whatever the table's layout.
  constexpr int kLastRound = 200;
  for (int nth = 2; failed; ++nth) {
    ASSERT_LE(nth, kLastRound) << "the modify still failed with every write let through";
    for (const bool restricted : {true, false}) {
      SCOPED_TRACE("writes fail from the " + std::to_string(nth) + "th on, then a " +
                   (restricted ? "restricted" : "full") + " transaction");
      ++round;
      const std::int32_t first = 3001 + round * 10;
      const std::int32_t modified = 1 + round % 30;
      test::TPipe codes;
      test::TChildProcess writer([&] {
        TLocalDataSession* session = StartLocalDataSession(engine_);
        TDataDirectory* directory = Open(*session);
        auto cursor = OpenItems(*directory);
        testing_files::TFailingWrites failing;
        TScopedFileOperations scoped(failing);
        failing.FailFrom(nth);
        codes.Send(CodeOf([&] { Modify(*cursor, kFailedRecord, 100 + round); }));
        // While the disk stays full, the record's next change and a read of
        // it fail as on a full disk.
        codes.Send(CodeOf([&] { Modify(*cursor, kFailedRecord, 200 + round); }));
        codes.Send(CodeOf([&] { Read(*cursor); }));
        failing.Heal();
        const std::vector<std::string> tables{"Items"};
        codes.Send(CodeOf([&] {
          directory->StartTransaction(false, restricted ? &tables : nullptr);
          for (std::int32_t id = first; id < first + 4; ++id) Insert(*cursor, id, kVersionAfter);
          Modify(*cursor, modified, kVersionAfter);
          directory->CommitTransaction(false, true, false);
        }));
        return 0;
      });
      ASSERT_EQ(writer.Wait(), 0);
      // Once the modify needs fewer writes than fail, it succeeds.
      const std::int32_t code = codes.Receive();
      const std::int32_t again = codes.Receive();
      const std::int32_t read = codes.Receive();
      EXPECT_TRUE(again == 0 || again == VEDRIX_WRITEERR) << "the next modify raised " << again;
      EXPECT_TRUE(read == 0 || read == VEDRIX_WRITEERR) << "the read raised " << read;
      if (code == 0) {
        failed = false;
        model_[kFailedRecord] = 100 + round;
      } else {
        EXPECT_EQ(code, VEDRIX_WRITEERR) << "the modify whose writes fail";
      }
      EXPECT_EQ(codes.Receive(), 0) << "the transaction after the failure";
      for (std::int32_t id = first; id < first + 4; ++id) model_[id] = kVersionAfter;
      model_[modified] = kVersionAfter;
      EXPECT_EQ(Differences(model_, ReadFresh()), "");
      if (HasFailure()) return;
    }
  }
}

// Under the limit a transaction rewrites a record's memo and fails on its
// commit; every later change of that record, single or in a transaction,
// fails with the write error too (the disk is full, the table is sound)
// until the limit is lifted, and then succeeds and is kept.
TEST_F(FullDiskResumeTest, ChangesOfARecordAFailedCommitRewroteReportTheFullDisk) {
  const std::int64_t limit = LimitBelowIndexAndBlobFiles();
  ASSERT_GT(limit, 0) << "the index and BLOB files are too small for the test";
  constexpr std::int32_t kRecord = 25;
  constexpr int kTries = 6;
  test::TPipe codes;
  test::TChildProcess writer([&] {
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open(*session);
    auto cursor = OpenItems(*directory);
    if (!SetFileSizeLimit(limit)) return 40;
    const std::vector<std::string> tables{"Items"};
    // The transaction: a new memo for the record, and an insert.
    const auto transaction = [&](std::int32_t version, bool restricted) {
      return CodeOf([&] {
        directory->StartTransaction(false, restricted ? &tables : nullptr);
        try {
          Modify(*cursor, kRecord, version);
          Insert(*cursor, 4000 + version, version);
          directory->CommitTransaction(false, true, false);
        } catch (...) {
          directory->RollbackTransaction(false);
          throw;
        }
      });
    };
    for (int i = 0; i < kTries; ++i) {
      codes.Send(transaction(10 + i, i % 2 == 0));
      codes.Send(CodeOf([&] { Modify(*cursor, kRecord, 20 + i); }));
    }
    if (!SetFileSizeLimit(0)) return 42;
    codes.Send(transaction(kVersionAfter, true));
    return 0;
  });
  ASSERT_EQ(writer.Wait(), 0);
  for (int i = 0; i < kTries; ++i) {
    EXPECT_EQ(codes.Receive(), VEDRIX_WRITEERR) << "transaction " << i << " under the limit";
    EXPECT_EQ(codes.Receive(), VEDRIX_WRITEERR) << "single modify " << i << " under the limit";
  }
  EXPECT_EQ(codes.Receive(), 0) << "the transaction once the limit was lifted";
  model_[kRecord] = kVersionAfter;
  model_[4000 + kVersionAfter] = kVersionAfter;
  EXPECT_EQ(Differences(model_, ReadFresh()), "");
}

}  // namespace
}  // namespace vedrix
