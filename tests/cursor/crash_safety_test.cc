// Nothing committed is lost or damaged when the writer dies or its disk
// fills up. A child process inserts, modifies and deletes records with keys
// in four indexes, a full-text index, a memo and a compressed BLOB, alone
// and in transactions, and notes each change it saw committed in a side
// file. It is killed at random moments and at chosen writes; after each
// kill the table opens,
// verifies clean, holds every change noted (the one in flight may be there
// whole, or not at all) and nothing else. With a file-size limit instead,
// every change that fails raises, the table keeps exactly the changes that
// succeeded, and writing resumes once the limit is lifted.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "engine/cursor/record_layout.h"
#include "long_tests.h"
#include "cursor_fixture.h"
#include "killing_writes.h"
#include "engine/lib/error_codes.h"
#include "platform/file_ops.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

constexpr std::uint16_t kName = 1;
constexpr std::uint16_t kNumber = 2;
constexpr std::uint16_t kCode = 3;
constexpr std::uint16_t kNotes = 4;
constexpr std::uint16_t kBody = 5;

bool LongRun() { return vedrix::test::LongTestsWanted(); }

// What one record holds, each part derived from the step that wrote it.
struct TRow {
  std::int32_t Number = 0;
  std::int32_t Written = 0;  // the step whose values the notes and body hold
};
using TModel = std::map<std::string, TRow>;

std::string NotesOf(std::int32_t step) {
  std::string notes;
  for (int i = 0; i < 1 + step % 7; ++i) notes += "note " + std::to_string(step) + " ";
  return notes;
}

std::vector<std::uint8_t> BodyOf(std::int32_t step) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((step * 97) % 700));
  std::uint32_t x = static_cast<std::uint32_t>(step) * 2654435761u + 3;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // Runs of equal bytes, so that compression has something to do.
    bytes[i] = static_cast<std::uint8_t>(i % 16 < 8 ? step : (x >> 20));
  }
  return bytes;
}

std::string CodeText(std::int32_t number) { return "C" + std::to_string(number % 97); }

// One change of a step.
struct TChange {
  enum TKind { kInsert, kModify, kDelete } Kind;
  std::string Name;
};

// The changes of step `step` on `model` (a transaction when more than
// one), chosen from the step number alone so that the parent can replay
// them.
std::vector<TChange> ChangesOf(std::int32_t step, const TModel& model) {
  std::mt19937 rng(static_cast<std::uint32_t>(step) * 7919u + 17u);
  const int count = rng() % 6 == 0 ? 3 : 1;
  std::vector<TChange> changes;
  TModel after = model;
  for (int i = 0; i < count; ++i) {
    int kind = static_cast<int>(rng() % 10);
    if (after.size() < 5) kind = 0;
    if (after.size() > 40 && kind < 4) kind = 8;
    if (kind < 4) {
      const std::string name = "k" + std::to_string(step) + "_" + std::to_string(i);
      changes.push_back({TChange::kInsert, name});
      after[name] = {};
    } else {
      auto it = after.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % after.size()));
      // Each record is changed at most once in a step.
      bool taken = false;
      for (const TChange& c : changes) taken = taken || c.Name == it->first;
      if (taken) continue;
      changes.push_back({kind < 7 ? TChange::kModify : TChange::kDelete, it->first});
      if (kind >= 7) after.erase(it->first);
    }
  }
  return changes;
}

void Apply(std::int32_t step, const std::vector<TChange>& changes, TModel& model) {
  for (const TChange& c : changes) {
    if (c.Kind == TChange::kDelete) {
      model.erase(c.Name);
    } else {
      model[c.Name] = {(step * 7 + static_cast<std::int32_t>(c.Name.size())) % 1000, step};
    }
  }
}

TModel ModelAfter(std::int32_t steps) {
  TModel model;
  for (std::int32_t step = 1; step <= steps; ++step) Apply(step, ChangesOf(step, model), model);
  return model;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  CrashSafetyTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    session_ = StartLocalDataSession(engine_);
    TDataDirectory* directory = Open();
    auto creator = std::make_unique<TLocalDataCursor>(*directory);
    creator->SetTableName("Items");
    creator->SetExclusive(true);
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Name", dtSTRING, 24), Field("Number", dtINTEGER), Field("Code", dtSTRING, 8),
                  Field("Notes", dtBLOB, 0, stMEMO), Field("Body", dtBLOB, 0, stGRAPHIC)});
    fields[4].Compression = 6;
    TIndexSlots slots{};
    slots[0] = Index("", {kName}, true);
    slots[1] = Index("ByNumber", {kNumber});
    slots[2] = Index("ByCodeDown", {kCode, kNumber});
    slots[2].KeyDescending = true;
    slots[3] = Index("ByCodeName", {kCode, kName}, true);
    // A full-text index over the name and the memo.
    slots[kTextIndexSlot].KeyFields[0] = kName;
    slots[kTextIndexSlot].KeyFields[1] = kNotes;
    TTableParams params;
    params.BlobBlockSize = 64;
    creator->CreateTable(params, fields, 3, slots);
    creator.reset();
    session_->CloseDataDirectory(directory, false);
  }

  TDataDirectory* Open() { return session_->OpenDataDirectory("db", dir_.Path(), false, false, false); }
  std::string LogPath() const { return dir_.File("committed.log"); }

  static std::unique_ptr<TLocalDataCursor> OpenItems(TDataDirectory& directory) {
    auto cursor = std::make_unique<TLocalDataCursor>(directory);
    cursor->SetTableName("Items");
    cursor->OpenCursor();
    return cursor;
  }

  static void SetBlob(TLocalDataCursor& cursor, Record& r, std::uint16_t field, const void* data,
                      std::size_t size) {
    cursor.OpenBlob(field, r.data(), 2);
    cursor.TruncateBlob(field, r.data(), 0);
    cursor.PutBlob(field, r.data(), 0, data, static_cast<std::int32_t>(size));
  }

  static std::vector<std::uint8_t> GetBlob(TLocalDataCursor& cursor, Record& r, std::uint16_t field) {
    const std::int32_t size = cursor.OpenBlob(field, r.data(), 1);
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
    if (size > 0) cursor.GetBlob(field, r.data(), 0, value.data(), size);
    cursor.FreeBlob(field, r.data());
    return value;
  }

  static void Fill(TLocalDataCursor& cursor, Record& r, std::int32_t step, const std::string& name) {
    const TRow row{(step * 7 + static_cast<std::int32_t>(name.size())) % 1000, step};
    cursor.Layout().PutField(kNumber, r.data(), &row.Number);
    cursor.Layout().PutField(kCode, r.data(), CodeText(row.Number).c_str());
    const std::string notes = NotesOf(step);
    SetBlob(cursor, r, kNotes, notes.data(), notes.size());
    const std::vector<std::uint8_t> body = BodyOf(step);
    SetBlob(cursor, r, kBody, body.data(), body.size());
  }

  static std::string NameOf(TLocalDataCursor& cursor, const Record& r) {
    char name[32] = {};
    bool blank = true;
    cursor.Layout().GetField(kName, r.data(), name, blank);
    return name;
  }

  // The physical number of the record named `name`, 0 when there is none.
  static std::int32_t Locate(TLocalDataCursor& cursor, const std::string& name) {
    Record r(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      if (NameOf(cursor, r) == name) return cursor.CurrentRecordNumber();
    }
    return 0;
  }

  // One step through the cursor; a transaction for several changes.
  static void RunStep(TDataDirectory& directory, TLocalDataCursor& cursor, std::int32_t step,
                      const std::vector<TChange>& changes) {
    const bool transaction = changes.size() > 1;
    if (transaction) directory.StartTransaction(false, nullptr);
    try {
      for (const TChange& c : changes) {
        Record r(cursor.Layout().RecordSize(), 0);
        if (c.Kind == TChange::kInsert) {
          cursor.InitRecord(r.data());
          cursor.Layout().PutField(kName, r.data(), c.Name.c_str());
          Fill(cursor, r, step, c.Name);
          cursor.AppendRecord(r.data());
          continue;
        }
        const std::int32_t number = Locate(cursor, c.Name);
        if (number == 0) std::_Exit(20);  // the table lost a committed record
        cursor.SetCurrentRecordForChange(number);
        cursor.BeginEdit(r.data(), true);
        if (c.Kind == TChange::kDelete) {
          cursor.DeleteRecord(r.data());
        } else {
          Fill(cursor, r, step, c.Name);
          cursor.ModifyRecord(r.data());
        }
      }
      if (transaction) directory.CommitTransaction(false, true, false);
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      if (transaction) directory.RollbackTransaction(false);
      throw;
    }
  }

  // The child: steps first+1, first+2, ... until killed (or `last`), each
  // noted in the log once committed.
  int Writer(std::int32_t first, std::int32_t last, TFileOperations* hook) {
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
    auto cursor = OpenItems(*directory);
    TModel model = ModelAfter(first);
    const int log = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log < 0) return 30;
    std::unique_ptr<TScopedFileOperations> scoped;
    if (hook != nullptr) scoped = std::make_unique<TScopedFileOperations>(*hook);
    for (std::int32_t step = first + 1; step <= last; ++step) {
      const std::vector<TChange> changes = ChangesOf(step, model);
      RunStep(*directory, *cursor, step, changes);
      Apply(step, changes, model);
      if (::write(log, &step, sizeof step) != sizeof step) return 31;
    }
    return 0;
  }

  // Notes `step` as committed (the table stands there when a run starts).
  void NoteInLog(std::int32_t step) const {
    const int log = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(log, 0);
    EXPECT_EQ(::write(log, &step, sizeof step), static_cast<ssize_t>(sizeof step));
    ::close(log);
  }

  // The last step the log notes (0 for none).
  std::int32_t LastLogged() const {
    const int log = ::open(LogPath().c_str(), O_RDONLY);
    if (log < 0) return 0;
    std::int32_t step = 0;
    const off_t size = ::lseek(log, 0, SEEK_END);
    if (size >= 4) (void)!::pread(log, &step, sizeof step, size - 4);
    ::close(log);
    return step;
  }

  // Reads the table back (every record's memo and BLOB checked against the
  // step named in its notes) and verifies it; the findings go to the
  // test's failures.
  std::map<std::string, TRow> ReadAndVerify(const std::string& when) {
    TDataDirectory* directory = Open();
    std::map<std::string, TRow> seen;
    bool whole = true;
    {
      auto cursor = OpenItems(*directory);
      Record r(cursor->Layout().RecordSize(), 0);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(r.data()) == 0) {
        const std::string name = NameOf(*cursor, r);
        std::int32_t number = 0;
        bool blank = true;
        cursor->Layout().GetField(kNumber, r.data(), &number, blank);
        const std::vector<std::uint8_t> notes = GetBlob(*cursor, r, kNotes);
        const std::vector<std::uint8_t> body = GetBlob(*cursor, r, kBody);
        const std::string text(notes.begin(), notes.end());
        const std::int32_t written = text.size() > 5 ? std::atoi(text.c_str() + 5) : -1;
        if (text != NotesOf(written) || body != BodyOf(written)) whole = false;
        seen[name] = {number, written};
      }
    }
    // Verify needs the table closed and exclusive.
    {
      TLocalDataCursor verifier(*directory);
      verifier.SetTableName("Items");
      verifier.SetExclusive(true);
      std::vector<std::string> findings;
      verifier.SetLogCallback(&findings, [](void* data, const std::string& line) {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
      });
      const bool clean = verifier.RepairTable(true, false, false, false, false, false);
      EXPECT_TRUE(clean) << when << ": " << (findings.empty() ? std::string() : findings.front());
    }
    session_->CloseDataDirectory(directory, false);
    EXPECT_TRUE(whole) << when << ": a record's memo or BLOB is not the one its step wrote";
    return seen;
  }

  static bool Same(const TModel& model, const std::map<std::string, TRow>& seen) {
    if (model.size() != seen.size()) return false;
    for (const auto& [name, row] : model) {
      auto it = seen.find(name);
      if (it == seen.end() || it->second.Number != row.Number || it->second.Written != row.Written) {
        return false;
      }
    }
    return true;
  }

  void ExpectTableIs(const TModel& model, const std::string& when) {
    const std::map<std::string, TRow> seen = ReadAndVerify(when);
    EXPECT_TRUE(Same(model, seen)) << when << ": the table holds " << seen.size()
                                   << " records, the changes that succeeded make " << model.size();
  }

  // Reads the table back and answers the step it stands at: `logged` or,
  // when the change in flight committed, logged + 1. -1 when it matches
  // neither; the findings go to the test's failures.
  std::int32_t CheckTable(std::int32_t logged) {
    const std::map<std::string, TRow> seen = ReadAndVerify("after step " + std::to_string(logged));
    if (Same(ModelAfter(logged), seen)) return logged;
    if (Same(ModelAfter(logged + 1), seen)) return logged + 1;
    ADD_FAILURE() << "the table after step " << logged << " holds " << seen.size()
                  << " records that match neither that step nor the next";
    return -1;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
};

TEST_F(CrashSafetyTest, AKilledWriterLeavesEveryCommittedChangeWholeAndNothingElse) {
  const int kills = LongRun() ? 400 : 30;
  std::mt19937 rng(12345);
  std::int32_t at = 0;  // the step the table stands at
  int killed = 0;
  for (int run = 0; run < kills && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " from step " + std::to_string(at));
    // Even runs die at a chosen write, odd ones at a random moment.
    const bool at_write = run % 2 == 0;
    const int nth = 1 + static_cast<int>(rng() % 400);
    const auto delay = std::chrono::microseconds(2000 + rng() % 60000);
    const std::int32_t from = at;
    NoteInLog(at);
    test::TChildProcess child([&, from, nth, at_write] {
      testing_files::TKillingWrites hook(nth);
      return Writer(from, from + 1000000, at_write ? &hook : nullptr);
    });
    if (!at_write) {
      std::this_thread::sleep_for(delay);
      child.Kill();
    }
    const int code = child.Wait();
    ASSERT_EQ(code, -1) << "the writer stopped by itself";
    ++killed;
    const std::int32_t logged = LastLogged();
    ASSERT_GE(logged, at);
    const std::int32_t now = CheckTable(logged);
    ASSERT_GE(now, 0);
    at = now;
  }
  EXPECT_EQ(killed, kills);
  EXPECT_GT(at, 0) << "no change ever committed";
}

// The writer under a file-size limit (a full disk): each run sets a limit
// a little above the table's size and runs steps until the first failure
// (even runs) or on through failures (odd runs), then lifts the limit and
// must write again. Every change either raises or is in the table whole.
TEST_F(CrashSafetyTest, AFullDiskFailsChangesWholeAndWritingResumesWhenSpaceReturns) {
  const int limits = LongRun() ? 100 : 12;
  std::mt19937 rng(777);
  std::vector<std::int32_t> committed;
  std::int32_t next_step = 1;
  for (int run = 0; run < limits && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool go_on = run % 2 == 1;
    const std::int64_t slack = 200 + static_cast<std::int64_t>(rng() % 6000);
    test::TPipe results;
    const std::int32_t first = next_step;
    test::TChildProcess child([&, first, go_on, slack] {
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
      auto cursor = OpenItems(*directory);
      TModel model;
      for (std::int32_t step : committed) Apply(step, ChangesOf(step, model), model);
      std::int64_t largest = 0;
      for (const char* ext : {".dat", ".idx", ".blb"}) {
        largest = std::max<std::int64_t>(largest, std::filesystem::file_size(dir_.File(std::string("Items") + ext)));
      }
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(largest + slack), RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 40;
      std::int32_t step = first;
      int failures = 0;
      for (int i = 0; i < 40; ++i, ++step) {
        const std::vector<TChange> changes = ChangesOf(step, model);
        const std::int32_t code = CodeOf([&] { RunStep(*directory, *cursor, step, changes); });
        if (code == 0) {
          Apply(step, changes, model);
          results.Send(step);
          continue;
        }
        if (code != VEDRIX_WRITEERR) return 41;
        ++failures;
        if (!go_on) break;
      }
      // Space returns: writing goes on.
      limit.rlim_cur = RLIM_INFINITY;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 42;
      for (int i = 0; i < 5; ++i) {
        ++step;
        const std::vector<TChange> changes = ChangesOf(step, model);
        if (CodeOf([&] { RunStep(*directory, *cursor, step, changes); }) != 0) return 43;
        Apply(step, changes, model);
        results.Send(step);
      }
      results.Send(-(step + 1));
      return failures > 0 ? 0 : 44;
    });
    const int code = child.Wait();
    // 44: the limit was never reached, which the later runs make up for.
    ASSERT_TRUE(code == 0 || code == 44) << "exit " << code;
    for (;;) {
      const std::int32_t value = results.Receive();
      ASSERT_NE(value, -1) << "the child's report ended early";
      if (value < 0) {
        next_step = -value;
        break;
      }
      committed.push_back(value);
    }
    TModel model;
    for (std::int32_t step : committed) Apply(step, ChangesOf(step, model), model);
    // The table holds exactly the changes that succeeded.
    ExpectTableIs(model, "after run " + std::to_string(run));
  }
}

}  // namespace
}  // namespace vedrix
