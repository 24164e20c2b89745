// Table locks between real processes and between two sessions of one
// process: record and whole-table locks exclude each other, record locks
// kept until a transaction ends, writers kept out (and waiting) while a
// transaction holds the table, commits seen through the data-file stamp,
// rollbacks that leave the files alone.
#include "engine/core/data_table.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/error_codes.h"
#include "child_process.h"
#include "table_directory_fixture.h"

namespace vedrix {
namespace {

using table_files_testing::RaisedCode;
using table_files_testing::ReadAll;
using table_testing::AppendRecord;
using table_testing::TableTestBase;
using table_testing::TTestDirectory;
using test::TChildProcess;
using test::TPipe;

// The kernel's byte-range locks on `path` below the share-lock byte, of
// every holder (/proc/locks): what each new lock on the file has to walk.
// /proc/locks is read in pieces, and other processes (other tests) take
// and drop locks between them, so one reading may skip or repeat a line;
// the count most readings agree on is the answer (the higher on a tie, so
// that a lock left behind is not voted away).
int KernelRangeLocksOn(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  // Matched by inode alone: on an overlay file system the lock names the
  // device of the layer below, not the one stat() gives.
  const std::string inode = std::to_string(info.st_ino);
  const auto count_once = [&]() {
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);) {
      // "1: OFDLCK ADVISORY WRITE -1 fe:00:1234 100 200"; a waiting lock's
      // line ("1: -> OFDLCK ...") is not held.
      std::istringstream fields(line);
      std::string id, kind, mode, type, pid, file, start;
      fields >> id >> kind >> mode >> type >> pid >> file >> start;
      if (kind == "->" || file.substr(file.rfind(':') + 1) != inode) continue;
      if (std::stoll(start) < (std::int64_t{1} << 62)) ++count;
    }
    return count;
  };
  std::map<int, int> seen;
  for (int reading = 0; reading < 9; ++reading) ++seen[count_once()];
  int answer = -1, votes = 0;
  for (const auto& [count, times] : seen) {
    if (times >= votes) {
      answer = count;
      votes = times;
    }
  }
  return answer;
}

class TableLocksTest : public TableTestBase {
 protected:
  void SetUp() override {
    TTestDirectory creator(Folder(), false);
    CreateTable(creator, "t", 8);
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.ReadLockRetries = s.WriteLockRetries = s.TransLockRetries = 4;
      s.ReadLockWaitTime = s.WriteLockWaitTime = s.TransLockWaitTime = 1;
    });
  }
  // A shared table object of its own session.
  struct TSession {
    explicit TSession(const std::string& folder) : directory(folder), table(directory, "t") {
      table.OpenTable(false, true);
    }
    TTestDirectory directory;
    TDataTable table;
  };
};

TEST_F(TableLocksTest, OneObjectRefusesDoubleLocksAndUnknownUnlocks) {
  TSession s(Folder());
  TDataTable& t = s.table;
  t.Locks().LockRecord(5);
  // The table read lock taken around the attempt is the caller's to give back.
  EXPECT_TRUE(t.DataTableLocks()->Holds(lsReadLocked));
  t.Locks().EndTableRead();
  EXPECT_TRUE(t.Locks().RecordIsLocked(5));
  EXPECT_FALSE(t.Locks().RecordIsLocked(0));
  EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(5); }), VEDRIX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(0); }), VEDRIX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(200000001); }), VEDRIX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { t.Locks().UnlockRecord(6); }), VEDRIX_UNLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { t.Locks().LockTable(); }), VEDRIX_LOCKED);
  t.Locks().UnlockRecord(5);
  EXPECT_EQ(RaisedCode([&] { t.Locks().UnlockRecord(5); }), VEDRIX_UNLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { t.Locks().UnlockTable(); }), VEDRIX_UNLOCKFAILED);

  t.Locks().LockTable();
  EXPECT_TRUE(t.Locks().TableIsLocked());
  EXPECT_EQ(RaisedCode([&] { t.Locks().LockTable(); }), VEDRIX_LOCKED);
  // Under the whole-table lock a record needs no lock of its own.
  const std::int64_t calls = t.Locks().DataLockCalls();
  EXPECT_FALSE(t.Locks().LockRecord(3));
  t.Locks().UnlockRecord(3);
  EXPECT_EQ(t.Locks().DataLockCalls(), calls);
  EXPECT_FALSE(t.Locks().RecordIsLocked(3));
  t.Locks().UnlockTable();

  struct Case {
    std::int32_t semaphore;
    bool locks;
  };
  for (const Case c : {Case{0, false}, Case{1025, false}, Case{1024, true}, Case{1, true}}) {
    EXPECT_EQ(t.Locks().LockSemaphore(c.semaphore), c.locks) << c.semaphore;
  }
  EXPECT_FALSE(t.Locks().UnlockSemaphore(2));
  EXPECT_TRUE(t.Locks().UnlockSemaphore(1024));
  t.Locks().UnlockAllSemaphores();
  EXPECT_TRUE(t.Locks().LockSemaphore(1));
  EXPECT_TRUE(t.Locks().UnlockSemaphore(1));

  // A record kept for the transaction still keeps the whole table out.
  t.StartTransaction();
  t.Locks().LockRecord(4);
  // Inside its transaction the table is current without a read lock.
  EXPECT_FALSE(t.DataTableLocks()->Holds(lsReadLocked));
  t.Locks().UnlockRecord(4);
  EXPECT_FALSE(t.Locks().RecordIsLocked(4));
  EXPECT_TRUE(t.Locks().CheckForTransactionRecordLock(4));
  EXPECT_EQ(RaisedCode([&] { t.Locks().LockTable(); }), VEDRIX_LOCKED);
  t.CommitTransaction(false, true);
  EXPECT_FALSE(t.Locks().CheckForTransactionRecordLock(4));
  t.Locks().LockTable();
  t.Locks().UnlockTable();
}

TEST_F(TableLocksTest, StrictChangeDetectionLocksRecordsWithoutAReadLock) {
  TSession s(Folder());
  s.directory.strict_change_detection = true;
  const std::int64_t before = s.directory.DirectoryLocks()->LockCalls();
  EXPECT_FALSE(s.table.Locks().LockRecord(2));
  EXPECT_EQ(s.directory.DirectoryLocks()->LockCalls(), before);
  EXPECT_EQ(s.table.DataTableLocks()->LockStates(), 0);
  s.table.Locks().UnlockRecord(2);
}

// A table object opened before a fork shares its open file description,
// and with it its byte-range locks, with the child. Whatever the child
// tries through that object (a lock, a release of the parent's lock, a
// read from the file) is engine error 11014, and the parent's record lock
// still keeps out a process with a table object of its own.
TEST_F(TableLocksTest, ATableObjectOpenedBeforeAForkIsRefusedInTheChild) {
  TPipe locked;
  // Forked before anything is open: its own open file.
  TChildProcess checker([&] {
    if (locked.Receive() != 1) return 10;
    TSession other(Folder());
    return RaisedCode([&] { other.table.Locks().LockRecord(5); }) == VEDRIX_RECLOCKFAILED ? 0 : 11;
  });
  TSession mine(Folder());
  mine.table.Locks().LockRecord(5);
  mine.table.Locks().ReadUnlockTable();
  TChildProcess forked([&] {
    TDataTable& t = mine.table;
    if (RaisedCode([&] { t.Locks().LockRecord(6); }) != VEDRIX_OSEBADF) return 20;
    if (RaisedCode([&] { t.Locks().UnlockRecord(5); }) == 0) return 21;
    if (RaisedCode([&] { t.Locks().LockTable(); }) != VEDRIX_OSEBADF) return 22;
    TRecordPin pin;
    if (RaisedCode([&] { t.Blocks().GetRecord(nullptr, 3, TReadRequest{}, pin); }) != VEDRIX_OSEBADF) return 23;
    return 0;
  });
  EXPECT_EQ(forked.Wait(), 0);
  locked.Send(1);
  EXPECT_EQ(checker.Wait(), 0) << "the parent's record lock was lost or shared";
  // The parent's object goes on as before.
  EXPECT_TRUE(mine.table.Locks().RecordIsLocked(5));
  mine.table.Locks().UnlockRecord(5);
  TRecordPin pin;
  EXPECT_TRUE(mine.table.Blocks().GetRecord(nullptr, 3, TReadRequest{}, pin));
}

// The exclusions once between two processes and once between two sessions
// of one process. The other side runs `hold`, then on a signal `release`;
// this side checks while it holds and after it released.
class TableExclusionTest : public TableLocksTest, public ::testing::WithParamInterface<bool> {
 protected:
  void Run(const std::function<void(TDataTable&)>& hold,
           const std::function<void(TDataTable&)>& release,
           const std::function<void(TDataTable&)>& while_held,
           const std::function<void(TDataTable&)>& after) {
    if (GetParam()) {
      // Forked before this process opens anything: an inherited open file
      // would share its locks with the child.
      TPipe held, go, released;
      TChildProcess child([&] {
        TSession other(Folder());
        hold(other.table);
        held.Send(1);
        go.Receive();
        release(other.table);
        released.Send(1);
        go.Receive();
        return 0;
      });
      ASSERT_EQ(held.Receive(), 1);
      TSession mine(Folder());
      while_held(mine.table);
      go.Send(1);
      ASSERT_EQ(released.Receive(), 1);
      after(mine.table);
      go.Send(1);
      EXPECT_EQ(child.Wait(), 0);
    } else {
      TSession other(Folder());
      hold(other.table);
      TSession mine(Folder());
      while_held(mine.table);
      release(other.table);
      after(mine.table);
    }
  }
};

TEST_P(TableExclusionTest, RecordLockFailsAfterRetriesPlusOneAttempts) {
  Run([](TDataTable& t) { t.Locks().LockRecord(5); }, [](TDataTable& t) { t.Locks().UnlockRecord(5); },
      [](TDataTable& t) {
        const std::int64_t before = t.Locks().DataLockCalls();
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(5); }), VEDRIX_RECLOCKFAILED);
        EXPECT_EQ(t.Locks().DataLockCalls() - before, 3 + 1);  // the session's 3 retries
        EXPECT_FALSE(t.Locks().RecordIsLocked(5));
        // The table read lock around the attempts was given back.
        EXPECT_EQ(t.DataTableLocks()->LockStates(), 0);
        t.Locks().LockRecord(6);
        t.Locks().UnlockRecord(6);
        // A record lock of another holder keeps the whole table out.
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockTable(); }), VEDRIX_LOCKED);
        EXPECT_FALSE(t.Locks().TableIsLocked());
      },
      [](TDataTable& t) {
        t.Locks().LockRecord(5);
        t.Locks().UnlockRecord(5);
        t.Locks().LockTable();
        t.Locks().UnlockTable();
      });
}

TEST_P(TableExclusionTest, WholeTableLockKeepsRecordLocksOut) {
  Run([](TDataTable& t) { t.Locks().LockTable(); }, [](TDataTable& t) { t.Locks().UnlockTable(); },
      [](TDataTable& t) {
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(1); }), VEDRIX_RECLOCKFAILED);
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockTable(); }), VEDRIX_LOCKED);
      },
      [](TDataTable& t) {
        t.Locks().LockRecord(1);
        t.Locks().UnlockRecord(1);
      });
}

TEST_P(TableExclusionTest, SemaphoresExcludeOtherHolders) {
  Run([](TDataTable& t) { ASSERT_TRUE(t.Locks().LockSemaphore(1024)); },
      [](TDataTable& t) { ASSERT_TRUE(t.Locks().UnlockSemaphore(1024)); },
      [](TDataTable& t) {
        EXPECT_FALSE(t.Locks().LockSemaphore(1024));
        EXPECT_TRUE(t.Locks().LockSemaphore(1023));
        EXPECT_TRUE(t.Locks().UnlockSemaphore(1023));
      },
      [](TDataTable& t) { EXPECT_TRUE(t.Locks().LockSemaphore(1024)); });
}

TEST_P(TableExclusionTest, UnlockedRecordStaysLockedUntilTheTransactionEnds) {
  Run(
      [](TDataTable& t) {
        t.StartTransaction();
        t.Locks().LockRecord(2);
        t.Locks().UnlockRecord(2);
      },
      [](TDataTable& t) { t.CommitTransaction(false, true); },
      [](TDataTable& t) { EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(2); }), VEDRIX_RECLOCKFAILED); },
      [](TDataTable& t) {
        t.Locks().LockRecord(2);
        t.Locks().UnlockRecord(2);
      });
}

TEST_P(TableExclusionTest, TransactionKeepsWritersOut) {
  Run(
      [](TDataTable& t) {
        t.StartTransaction();
        t.Locks().WriteLockTable();
        AppendRecord(t, 9);
        t.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
        t.Locks().WriteUnlockTable();
      },
      [](TDataTable& t) { t.CommitTransaction(false, true); },
      [](TDataTable& t) {
        EXPECT_EQ(RaisedCode([&] { t.Locks().WriteLockTable(); }), VEDRIX_WRITELOCK);
        EXPECT_EQ(t.DataTableLocks()->LockStates(), 0);
        // Readers are not kept out, and see nothing of the transaction.
        t.Locks().ReadLockTable();
        EXPECT_EQ(t.Headers().RecordCount(), 8);
        t.Locks().ReadUnlockTable();
      },
      [](TDataTable& t) {
        // The commit moved the stamp: the writer's lock refreshes the table.
        EXPECT_TRUE(t.Locks().WriteLockTable());
        EXPECT_EQ(t.Headers().RecordCount(), 9);
        t.Locks().WriteUnlockTable();
      });
}

// A transaction that locks many records holds them under one kernel lock,
// so that one more lock costs the same however many are held; every held
// record is still refused to another user, also one unlocked inside the
// transaction. At the end only a record a cursor still holds stays locked.
TEST_P(TableExclusionTest, ManyRecordLocksOfATransactionShareOneKernelLock) {
  const std::string data_file = Folder() + "t.dat";
  auto held = [] {
    std::vector<std::int32_t> records;
    for (std::int32_t n = 5; n <= 1995; n += 10) records.push_back(n);
    return records;
  };
  Run(
      [&](TDataTable& t) {
        t.StartTransaction();
        for (const std::int32_t n : held()) {
          t.Locks().LockRecord(n);
          if (n != 995) t.Locks().UnlockRecord(n);  // 995 stays with its cursor
        }
      },
      [](TDataTable& t) { t.CommitTransaction(false, true); },
      [&](TDataTable& t) {
        // The holder's 200 records: one kernel lock (of any holder) on the file.
        EXPECT_EQ(KernelRangeLocksOn(data_file), 1);
        for (const std::int32_t n : held()) {
          EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(n); }), VEDRIX_RECLOCKFAILED) << n;
        }
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockTable(); }), VEDRIX_LOCKED);
        EXPECT_EQ(t.DataTableLocks()->LockStates(), 0);
      },
      [&](TDataTable& t) {
        // The kept record alone is still held; its neighbours and every
        // other record of the run are free.
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(995); }), VEDRIX_RECLOCKFAILED);
        for (const std::int32_t n : {994, 996, 5, 6, 1000, 1995}) {
          EXPECT_EQ(RaisedCode([&] {
                      t.Locks().LockRecord(n);
                      t.Locks().UnlockRecord(n);
                    }),
                    0)
              << n;
        }
        EXPECT_EQ(KernelRangeLocksOn(data_file), 1);
      });
}

// Where another user holds a record inside the stretch a run would cover,
// the transaction's records are locked one by one, and none of them, nor
// the other user's record, is lost on the way.
TEST_P(TableExclusionTest, ARecordOfAnotherUserInTheWayKeepsTheLocksSingle) {
  Run(
      [](TDataTable& t) {
        t.Locks().LockRecord(300);
        t.Locks().ReadUnlockTable();  // the read lock a record lock leaves its caller
      },
      [](TDataTable& t) { t.Locks().UnlockRecord(300); },
      [](TDataTable& t) {
        t.StartTransaction();
        for (std::int32_t n = 5; n <= 995; n += 10) t.Locks().LockRecord(n);
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(300); }), VEDRIX_RECLOCKFAILED);
        for (std::int32_t n = 5; n <= 995; n += 10) t.Locks().UnlockRecord(n);
        t.CommitTransaction(false, true);
        for (const std::int32_t n : {5, 295, 305, 995}) {
          t.Locks().LockRecord(n);
          t.Locks().UnlockRecord(n);
        }
        EXPECT_EQ(RaisedCode([&] { t.Locks().LockRecord(300); }), VEDRIX_RECLOCKFAILED);
      },
      [](TDataTable& t) {
        t.Locks().LockRecord(300);
        t.Locks().UnlockRecord(300);
      });
}

// A rollback gives the run back like a commit does.
TEST_F(TableLocksTest, RollbackGivesTheRunOfRecordLocksBack) {
  TSession mine(Folder());
  TSession other(Folder());
  mine.table.StartTransaction();
  for (std::int32_t n = 3; n <= 603; n += 6) mine.table.Locks().LockRecord(n);
  for (std::int32_t n = 3; n <= 603; n += 6) mine.table.Locks().UnlockRecord(n);
  EXPECT_EQ(RaisedCode([&] { other.table.Locks().LockRecord(303); }), VEDRIX_RECLOCKFAILED);
  mine.table.RollbackTransaction();
  other.table.Locks().LockTable();
  other.table.Locks().UnlockTable();
  EXPECT_EQ(KernelRangeLocksOn(Folder() + "t.dat"), 0);
}

// The lock state stays consistent through a transaction whose records go
// under a run, unlocks inside it, a record kept by its cursor, the commit,
// a whole-table lock and semaphores.
TEST_F(TableLocksTest, LockStateKeepsItsRulesThroughARun) {
  TSession s(Folder());
  TTableLocks& locks = s.table.Locks();
  EXPECT_EQ(locks.CheckInvariants(), "");
  s.table.StartTransaction();
  for (std::int32_t n = 7; n <= 707; n += 7) {
    locks.LockRecord(n);
    ASSERT_EQ(locks.CheckInvariants(), "") << n;
    if (n % 2 == 0) locks.UnlockRecord(n);
    ASSERT_EQ(locks.CheckInvariants(), "") << n;
  }
  // Below the run, before its first record: the run widens.
  locks.LockRecord(3);
  EXPECT_EQ(locks.CheckInvariants(), "");
  s.table.CommitTransaction(false, true);
  EXPECT_EQ(locks.CheckInvariants(), "");
  for (std::int32_t n = 7; n <= 707; n += 14) locks.UnlockRecord(n);
  locks.UnlockRecord(3);
  EXPECT_EQ(locks.CheckInvariants(), "");
  locks.LockTable();
  EXPECT_TRUE(locks.LockSemaphore(2));
  EXPECT_EQ(locks.CheckInvariants(), "");
  locks.UnlockTable();
  EXPECT_TRUE(locks.UnlockSemaphore(2));
  EXPECT_EQ(locks.CheckInvariants(), "");
}

}  // namespace

// Breaks the lock state on purpose, so that the tests see the check catch it.
class TTableLocksTestAccess {
 public:
  static void MarkRecord(TTableLocks& Locks, std::int32_t N, bool ForTransaction) {
    TDataBitmap& map = ForTransaction ? Locks.transaction_record_locks_ : Locks.record_locks_;
    map.SetBit(N);
  }
  static void SetTableLock(TTableLocks& Locks) { Locks.table_lock_ = true; }
  static void SetRun(TTableLocks& Locks, std::int32_t First, std::int32_t Last) {
    Locks.run_first_ = First;
    Locks.run_last_ = Last;
  }
  static void CountSingle(TTableLocks& Locks) { ++Locks.single_record_locks_; }
};

namespace {

TEST_F(TableLocksTest, TheLockCheckFindsEachBrokenRule) {
  struct TCase {
    const char* broken;
    std::function<void(TTableLocks&)> breakIt;
  };
  const std::vector<TCase> cases = {
      {"whole-table lock beside record locks",
       [](TTableLocks& l) {
         TTableLocksTestAccess::MarkRecord(l, 4, false);
         TTableLocksTestAccess::CountSingle(l);
         TTableLocksTestAccess::SetTableLock(l);
       }},
      {"locked and kept for the transaction at once",
       [](TTableLocks& l) {
         TTableLocksTestAccess::MarkRecord(l, 4, false);
         TTableLocksTestAccess::MarkRecord(l, 4, true);
         TTableLocksTestAccess::CountSingle(l);
       }},
      {"is not a stretch of records", [](TTableLocks& l) { TTableLocksTestAccess::SetRun(l, 9, 3); }},
      {"is not a stretch of records", [](TTableLocks& l) { TTableLocksTestAccess::SetRun(l, 0, 3); }},
      {"single record locks counted", [](TTableLocks& l) { TTableLocksTestAccess::MarkRecord(l, 4, true); }},
      {"single record locks counted", [](TTableLocks& l) { TTableLocksTestAccess::CountSingle(l); }},
  };
  for (const TCase& c : cases) {
    // A table object that never opened holds no lock to give back.
    TTestDirectory directory(Folder());
    TDataTable table(directory, "t");
    c.breakIt(table.Locks());
    EXPECT_NE(table.Locks().CheckInvariants().find(c.broken), std::string::npos)
        << c.broken << ": " << table.Locks().CheckInvariants();
    // The record marked above covers no kernel lock: clear the state again
    // before the table object goes.
    TTableLocksTestAccess::SetRun(table.Locks(), 0, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ProcessesAndSessions, TableExclusionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoProcesses" : "OneProcess"; });

TEST_F(TableLocksTest, FullTransactionHoldsTablesThroughTheDirectoryRanges) {
  {
    TTestDirectory creator(Folder(), false);
    CreateTable(creator, "u", 1);
  }
  TSession a(Folder());
  TSession b(Folder());
  a.directory.restricted = false;
  TDataDirectoryLocks& locks = *a.directory.DirectoryLocks();
  locks.TransLockDataDirectory();
  a.table.StartTransaction();
  // A table opened while the transaction runs joins it the same way.
  TDataTable late(a.directory, "u");
  late.OpenTable(false, true);
  late.StartTransaction();
  EXPECT_TRUE(late.DataTableLocks()->Holds(lsTransLocked));
  const std::int64_t own_locks = locks.LockCalls();
  a.table.Locks().WriteLockTable();
  AppendRecord(a.table, 9);
  a.table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
  a.table.Locks().WriteUnlockTable();
  EXPECT_EQ(locks.LockCalls() - own_locks, 1);  // the write range only

  EXPECT_EQ(RaisedCode([&] { b.table.Locks().WriteLockTable(); }), VEDRIX_WRITELOCK);
  b.table.Locks().ReadLockTable();
  EXPECT_EQ(b.table.Headers().RecordCount(), 8);
  b.table.Locks().ReadUnlockTable();

  locks.TransWriteLockDataDirectory();
  EXPECT_EQ(RaisedCode([&] { b.table.Locks().ReadLockTable(); }), VEDRIX_READLOCK);
  late.CommitTransaction(false, true);
  a.table.CommitTransaction(false, true);
  locks.TransWriteUnlockDataDirectory();
  locks.TransUnlockDataDirectory();
  EXPECT_EQ(a.table.DataTableLocks()->LockStates(), 0);
  EXPECT_TRUE(b.table.Locks().WriteLockTable());
  EXPECT_EQ(b.table.Headers().RecordCount(), 9);
  b.table.Locks().WriteUnlockTable();
}

// Lets another process go on (a message on `go`, then waiting for its
// answer on `done`) once this process has been refused a byte-range lock
// `refusals` times: the refusals prove this process waits in its retry loop.
class TGoAfterRefusals : public TFileOperationsWrapper {
 public:
  TGoAfterRefusals(TPipe& go, TPipe& done, int refusals)
      : TFileOperationsWrapper(PosixFileOperations()), go_(go), done_(done), refusals_(refusals) {}
  bool LockFileRegion(TOSHandle handle, std::int64_t offset, std::int64_t length) override {
    const bool locked = inner_.LockFileRegion(handle, offset, length);
    if (!locked && ++refused == refusals_) {
      go_.Send(1);
      answered = done_.Receive() == 1;
    }
    return locked;
  }
  int refused = 0;
  bool answered = false;

 private:
  TPipe& go_;
  TPipe& done_;
  int refusals_;
};

TEST_F(TableLocksTest, WriterWaitsForAnotherProcessesTransaction) {
  engine_.ChangeSettings([&](TEngineSettings& s) { s.WriteLockRetries = 5000; });
  TPipe held, go, committed;
  TChildProcess child([&] {
    TSession other(Folder());
    other.table.StartTransaction();
    other.table.Locks().WriteLockTable();
    AppendRecord(other.table, 9);
    other.table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
    other.table.Locks().WriteUnlockTable();
    held.Send(1);
    // Commits only once the parent has been kept out a few times.
    if (go.Receive() != 1) return 10;
    other.table.CommitTransaction(false, true);
    committed.Send(1);
    return 0;
  });
  ASSERT_EQ(held.Receive(), 1);
  TSession mine(Folder());
  const std::int64_t before = mine.directory.DirectoryLocks()->LockCalls();
  TGoAfterRefusals wrapper(go, committed, 3);
  {
    TScopedFileOperations installed(wrapper);
    EXPECT_TRUE(mine.table.Locks().WriteLockTable());
  }
  // It was refused while the transaction ran and got the lock after the
  // commit, without giving up in between.
  EXPECT_TRUE(wrapper.answered);
  EXPECT_EQ(wrapper.refused, 3);
  EXPECT_GT(mine.directory.DirectoryLocks()->LockCalls() - before, 2);
  EXPECT_EQ(mine.table.Headers().RecordCount(), 9);
  mine.table.Locks().WriteUnlockTable();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, CommitIsSeenThroughTheDataStamp) {
  TPipe opened, written;
  TChildProcess child([&] {
    if (opened.Receive() != 1) return 10;
    TSession writer(Folder());
    writer.table.Locks().WriteLockTable();
    AppendRecord(writer.table, 9);
    writer.table.Blocks().FlushBuffers();
    writer.table.Locks().WriteUnlockTable();
    written.Send(1);
    return 0;
  });
  TSession reader(Folder());
  EXPECT_FALSE(reader.table.Blocks().PerformChangeDetection());
  const std::int32_t stamp = reader.table.Headers().LastDataUpdateStamp();
  opened.Send(1);
  ASSERT_EQ(written.Receive(), 1);
  EXPECT_EQ(reader.table.Headers().RecordCount(), 8);
  EXPECT_TRUE(reader.table.Locks().ReadLockTable());
  EXPECT_GT(reader.table.Headers().LastDataUpdateStamp(), stamp);
  EXPECT_EQ(reader.table.Headers().RecordCount(), 9);
  reader.table.Locks().ReadUnlockTable();
  // Nothing new since: the next read lock finds the table current.
  EXPECT_FALSE(reader.table.Locks().ReadLockTable());
  reader.table.Locks().ReadUnlockTable();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, RollbackInAnotherProcessLeavesTheFilesAlone) {
  const std::vector<std::uint8_t> data = ReadAll(Path("t.dat"));
  const std::vector<std::uint8_t> index = ReadAll(Path("t.idx"));
  struct Case {
    const char* what;
    bool exclusive;
    bool small_cache;
  };
  for (const Case c : {Case{"shared", false, false}, Case{"shared beyond its cache", false, true},
                       Case{"exclusive beyond its cache", true, true}}) {
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.MaxDataBufferCount = c.small_cache ? 4 : 8192;
      s.MaxDataBufferSize = c.small_cache ? 4096 : 32768;
    });
    TPipe in_transaction, go;
    TChildProcess child([&] {
      TTestDirectory directory(Folder());
      TDataTable table(directory, "t", {}, c.exclusive);
      table.OpenTable(false, true);
      table.StartTransaction();
      table.Locks().WriteLockTable();
      for (std::int32_t n = 9; n <= 300; ++n) {
        AppendRecord(table, n);
        table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
      }
      table.Locks().WriteUnlockTable();
      in_transaction.Send(table.Headers().RecordCount());
      go.Receive();
      table.RollbackTransaction();
      in_transaction.Send(table.Headers().RecordCount());
      return 0;
    });
    EXPECT_EQ(in_transaction.Receive(), 300) << c.what;
    EXPECT_EQ(ReadAll(Path("t.dat")), data) << c.what;
    go.Send(1);
    EXPECT_EQ(in_transaction.Receive(), 8) << c.what;
    EXPECT_EQ(child.Wait(), 0) << c.what;
    EXPECT_EQ(ReadAll(Path("t.dat")), data) << c.what;
    EXPECT_EQ(ReadAll(Path("t.idx")), index) << c.what;
  }
  TSession after(Folder());
  EXPECT_EQ(after.table.Headers().RecordCount(), 8);
}

TEST_F(TableLocksTest, ReadUnlockGivesBackTheReadLockARecordLockTook) {
  // Without strict change detection a record lock takes the table read
  // lock for its change check and leaves it for the caller, whose
  // ReadUnlockTable gives it back: another process then writes while the
  // record stays locked. Also inside a hold of the caller's own.
  for (const bool own_hold : {false, true}) {
    TSession holder(Folder());
    if (own_hold) holder.table.Locks().ReadLockTable();
    holder.table.Locks().LockRecord(3);
    EXPECT_TRUE(holder.table.DataTableLocks()->Holds(lsReadLocked)) << own_hold;
    holder.table.Locks().ReadUnlockTable();
    EXPECT_FALSE(holder.table.DataTableLocks()->Holds(lsReadLocked)) << own_hold;
    TChildProcess writer([&] {
      TSession other(Folder());
      if (RaisedCode([&] { other.table.Locks().WriteLockTable(); }) != 0) return 1;
      other.table.Locks().WriteUnlockTable();
      if (RaisedCode([&] { other.table.Locks().LockRecord(3); }) != VEDRIX_RECLOCKFAILED) return 2;
      return 0;
    });
    EXPECT_EQ(writer.Wait(), 0) << own_hold;
    EXPECT_TRUE(holder.table.Locks().CheckForRecordLock(3));
    holder.table.Locks().UnlockRecord(3);
  }
}

}  // namespace
}  // namespace vedrix
