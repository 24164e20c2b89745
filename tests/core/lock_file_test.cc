// Lock file tests: the file's bytes, the append-only table list across
// processes, damaged and empty files, the table limit, and the lock ranges
// between real processes and between two users of one process.
#include "engine/core/lock_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/lib/error_codes.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"
#include "child_process.h"
#include "table_files_fixture.h"

namespace vedrix {
namespace {

using table_files_testing::Get32;
using table_files_testing::RaisedCode;
using table_files_testing::ReadAll;
using table_files_testing::WriteAll;
using test::TChildProcess;
using test::TPipe;

std::vector<std::uint8_t> Image(std::int32_t count, const std::vector<std::string>& names) {
  std::vector<std::uint8_t> b(8);
  for (const auto& n : names) {
    b.push_back(static_cast<std::uint8_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  table_files_testing::Put32(b, 0, static_cast<std::uint32_t>(count));
  table_files_testing::Put32(b, 4, static_cast<std::uint32_t>(b.size() - 4));
  return b;
}

class LockFileTest : public ::testing::Test {
 protected:
  LockFileTest() { engine_.Initialize("vedrix.lck"); }
  std::string Folder() const { return dir_.Path() + "/"; }
  std::string LockPath() const { return dir_.File("vedrix.lck"); }
  void Touch(const std::string& name) { WriteAll(dir_.File(name), {0}); }
  std::unique_ptr<TDataDirectoryLocks> OpenLocks() {
    auto locks = std::make_unique<TDataDirectoryLocks>(engine_.Settings(), Folder(), false, dir_.Path());
    locks->Open();
    return locks;
  }
  // Fast failures for the exclusion tests.
  void ShortRetries(std::uint16_t retries) {
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.ReadLockRetries = s.WriteLockRetries = s.TransLockRetries = retries;
      s.ReadLockWaitTime = s.WriteLockWaitTime = s.TransLockWaitTime = 1;
    });
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
};

TEST_F(LockFileTest, NewDirectoryListsItsTablesInTheFileLayout) {
  Touch("a.dat");
  Touch("b.dat");
  Touch("notes.txt");
  auto locks = OpenLocks();
  EXPECT_FALSE(locks->ReadOnly());
  EXPECT_EQ(ReadAll(LockPath()), (std::vector<std::uint8_t>{1, 0, 0, 0, 8, 0, 0, 0, 1, 'a', 1, 'b'}));
  ASSERT_EQ(locks->Count(), 2u);
  EXPECT_EQ(locks->Entry(0)->TableID(), 1);
  EXPECT_EQ(locks->Entry(1)->TableName(), "b");
  EXPECT_EQ(locks->FindDataTable("B"), 1);
  EXPECT_EQ(locks->FindDataTable("c"), -1);

  // An open of a known table (any case) changes nothing; a new one is
  // appended with the next number and a raised count.
  EXPECT_EQ(locks->AddDataTable("A")->TableID(), 1);
  EXPECT_EQ(Get32(ReadAll(LockPath()), 0), 1u);
  EXPECT_EQ(locks->AddDataTable("Orders")->TableID(), 3);
  EXPECT_EQ(ReadAll(LockPath()), Image(2, {"a", "b", "Orders"}));
}

TEST_F(LockFileTest, ExistingFileIsReadNotRecreatedAndIDsStayPut) {
  WriteAll(LockPath(), Image(7, {"x", "y"}));
  Touch("a.dat");  // not listed: a table gets its number when first opened
  auto first = OpenLocks();
  auto second = OpenLocks();
  EXPECT_EQ(first->Count(), 2u);
  EXPECT_EQ(first->UpdateCount(), 7);
  // A table added through one user is found by the other after its re-read.
  EXPECT_EQ(first->AddDataTable("a")->TableID(), 3);
  EXPECT_EQ(second->AddDataTable("A")->TableID(), 3);
  EXPECT_EQ(second->AddDataTable("z")->TableID(), 4);
  EXPECT_EQ(first->AddDataTable("z")->TableID(), 4);
  EXPECT_EQ(ReadAll(LockPath()), Image(9, {"x", "y", "a", "z"}));
}

TEST_F(LockFileTest, ZeroByteFileIsANewEmptyList) {
  WriteAll(LockPath(), {});
  Touch("a.dat");
  auto locks = OpenLocks();
  EXPECT_FALSE(locks->ReadOnly());
  EXPECT_EQ(locks->Count(), 0u);
  EXPECT_EQ(locks->AddDataTable("a")->TableID(), 1);
  EXPECT_EQ(ReadAll(LockPath()), Image(1, {"a"}));
}

TEST_F(LockFileTest, UpdateCountWrapsToOne) {
  WriteAll(LockPath(), Image(INT32_MAX, {"a"}));
  auto locks = OpenLocks();
  locks->AddDataTable("b");
  EXPECT_EQ(ReadAll(LockPath()), Image(1, {"a", "b"}));
}

TEST_F(LockFileTest, DamagedListIsNeverWalked) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> long_list = Image(5, {"a", "b"});
  table_files_testing::Put32(long_list, 4, 4000);  // beyond the file
  std::vector<std::uint8_t> short_list = Image(5, {"a"});
  table_files_testing::Put32(short_list, 4, 3);    // below its own size field
  std::vector<std::uint8_t> overrun = Image(5, {"abc"});
  overrun[8] = 9;                                 // name runs past the list
  std::vector<std::uint8_t> too_many = Image(5, std::vector<std::string>(4097, "t"));
  const Case cases[] = {
      {"list size beyond the file", long_list},
      {"list size below 4", short_list},
      {"entry past the list", overrun},
      {"more than 4096 entries", too_many},
      {"file shorter than its fixed part", {5, 0, 0, 0, 8}},
  };
  // Each damage found on a re-read raises the read error and leaves the
  // known list as it was.
  for (const Case& c : cases) {
    WriteAll(LockPath(), Image(1, {"a"}));
    auto locks = OpenLocks();
    ASSERT_EQ(locks->Count(), 1u);
    WriteAll(LockPath(), c.bytes);
    EXPECT_EQ(RaisedCode([&] { locks->AddDataTable("new"); }), VEDRIX_READERR) << c.what;
    EXPECT_EQ(locks->Count(), 1u) << c.what;
  }
  // Found at open, the damage makes the directory read-only instead.
  WriteAll(LockPath(), long_list);
  auto locks = OpenLocks();
  EXPECT_TRUE(locks->ReadOnly());
  EXPECT_EQ(locks->Count(), 0u);
}

// The next write stores only its first half and reports the short count,
// as a disk that fills up in the middle of a write does.
class THalfWrite : public TFileOperationsWrapper {
 public:
  THalfWrite() : TFileOperationsWrapper(PosixFileOperations()) {}
  std::int32_t WriteFileHandle(TOSHandle handle, const void* buffer, std::int32_t count) override {
    if (!armed || count < 2) return inner_.WriteFileHandle(handle, buffer, count);
    armed = false;
    return inner_.WriteFileHandle(handle, buffer, count / 2);
  }
  std::int32_t WriteFileHandleAt(TOSHandle handle, std::int64_t offset, const void* buffer,
                                 std::int32_t count) override {
    if (!armed || count < 2) return inner_.WriteFileHandleAt(handle, offset, buffer, count);
    armed = false;
    return inner_.WriteFileHandleAt(handle, offset, buffer, count / 2);
  }
  bool armed = false;
};

TEST_F(LockFileTest, WriteCutShortLeavesTheListReadable) {
  WriteAll(LockPath(), Image(1, {"a"}));
  auto locks = OpenLocks();
  THalfWrite half;
  {
    TScopedFileOperations scoped(half);
    half.armed = true;
    EXPECT_EQ(RaisedCode([&] { locks->AddDataTable("longername"); }), VEDRIX_WRITEERR);
  }
  EXPECT_FALSE(half.armed);
  EXPECT_EQ(locks->Count(), 1u);
  // Neither this user nor a new one finds a damaged list: the table that
  // failed is added again with the number it would have had.
  auto other = OpenLocks();
  EXPECT_FALSE(other->ReadOnly());
  EXPECT_EQ(other->Count(), 1u);
  EXPECT_EQ(other->AddDataTable("b")->TableID(), 2);
  EXPECT_EQ(locks->AddDataTable("longername")->TableID(), 3);
  const std::vector<std::uint8_t> want = Image(3, {"a", "b", "longername"});
  EXPECT_EQ(ReadAll(LockPath()), want);
}

TEST_F(LockFileTest, AWriteOfTheListSyncsOnceAndAKnownTableWritesNothing) {
  auto locks = OpenLocks();
  testing_files::TCountingFlushes counter;
  TScopedFileOperations scoped(counter);
  locks->AddDataTable("a");
  EXPECT_EQ(counter.flushes, 1) << "the write of a new entry";
  const std::vector<std::uint8_t> written = ReadAll(LockPath());
  counter.flushes = 0;
  locks->AddDataTable("A");
  auto other = OpenLocks();
  other->AddDataTable("a");
  EXPECT_EQ(counter.flushes, 0) << "a table the list holds needs no write";
  EXPECT_EQ(ReadAll(LockPath()), written);
}

TEST_F(LockFileTest, TheTable4097Fails) {
  std::vector<std::string> names;
  for (int i = 1; i <= 4096; ++i) names.push_back("t" + std::to_string(i));
  WriteAll(LockPath(), Image(3, names));
  auto locks = OpenLocks();
  ASSERT_EQ(locks->Count(), 4096u);
  EXPECT_EQ(locks->AddDataTable("T4096")->TableID(), 4096);
  EXPECT_EQ(RaisedCode([&] { locks->AddDataTable("one_more"); }), VEDRIX_DATABASEFULL);
  EXPECT_EQ(Get32(ReadAll(LockPath()), 0), 3u);
  EXPECT_EQ(locks->Count(), 4096u);
}

TEST_F(LockFileTest, ReadOnlyMarkedFileMakesEveryLockSucceedWithoutEffect) {
  WriteAll(LockPath(), Image(1, {"a"}));
  chmod(LockPath().c_str(), 0444);
  auto locks = OpenLocks();
  EXPECT_TRUE(locks->ReadOnly());
  TDataTableLocks* entry = locks->AddDataTable("b");
  EXPECT_TRUE(entry->ReadLock());
  entry->ReadUnlock();
  EXPECT_TRUE(entry->WriteLock(true));
  entry->WriteUnlock(true);
  locks->TransLockDataDirectory();
  locks->TransUnlockDataDirectory();
  EXPECT_EQ(locks->LockCalls(), 0);
  EXPECT_EQ(ReadAll(LockPath()), Image(1, {"a"}));
}

// Counts the looks at the lock file: existence checks and opens.
class TCountingLockFileLooks : public TFileOperationsWrapper {
 public:
  TCountingLockFileLooks() : TFileOperationsWrapper(PosixFileOperations()) {}
  TOSHandle OpenFileHandle(const std::string& name, bool read_only, bool exclusive, bool hidden,
                           bool temporary) override {
    if (IsLockFile(name)) ++opens;
    return inner_.OpenFileHandle(name, read_only, exclusive, hidden, temporary);
  }
  bool CheckFileExists(const std::string& name) override {
    if (IsLockFile(name)) ++looks;
    return inner_.CheckFileExists(name);
  }
  static bool IsLockFile(const std::string& name) {
    return name.size() >= 10 && name.compare(name.size() - 10, 10, "vedrix.lck") == 0;
  }
  int opens = 0;
  int looks = 0;
};

TEST_F(LockFileTest, FolderThatTakesNoLockFileIsReadOnlyWithoutOpenRetries) {
  // Nothing could be created, so there is nothing to open again and again
  // (each retry would look for the file and sleep).
  TCountingLockFileLooks counter;
  {
    TScopedFileOperations scoped(counter);
    TDataDirectoryLocks locks(engine_.Settings(), dir_.File("no/such/folder/"), false, "gone");
    locks.Open();
    EXPECT_TRUE(locks.ReadOnly());
  }
  EXPECT_LT(counter.looks + counter.opens, kLockFileOpenAttempts);
  // An existing lock file that cannot be read is tried the full number of
  // times before the directory is taken as read-only.
  WriteAll(LockPath(), {5, 0, 0});
  counter.opens = counter.looks = 0;
  {
    TScopedFileOperations scoped(counter);
    auto locks = OpenLocks();
    EXPECT_TRUE(locks->ReadOnly());
  }
  EXPECT_EQ(counter.opens, kLockFileOpenAttempts);
}

TEST_F(LockFileTest, ConcurrentCreatorsAndAddersAgreeOnTableIDs) {
  Touch("a.dat");
  Touch("b.dat");
  constexpr int kChildren = 4;
  TPipe ids;
  std::vector<std::unique_ptr<TChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<TChildProcess>([&, i] {
      TDataDirectoryLocks locks(engine_.Settings(), Folder(), false, dir_.Path());
      locks.Open();
      if (locks.ReadOnly()) return 10;
      // Each child adds one table of its own and one that all add.
      const std::int32_t own = locks.AddDataTable("own" + std::to_string(i))->TableID();
      const std::int32_t shared = locks.AddDataTable("shared")->TableID();
      ids.Send(i * 1000000 + own * 1000 + shared);
      return locks.FindDataTable("a") == 0 && locks.FindDataTable("b") == 1 ? 0 : 11;
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  auto final_view = OpenLocks();
  ASSERT_EQ(final_view->Count(), 2u + kChildren + 1);
  std::set<std::int32_t> shared_ids;
  for (int n = 0; n < kChildren; ++n) {
    const std::int32_t v = ids.Receive();
    ASSERT_GE(v, 0);
    const int child = v / 1000000;
    const std::int32_t own = (v / 1000) % 1000;
    shared_ids.insert(v % 1000);
    EXPECT_EQ(final_view->FindDataTable("own" + std::to_string(child)) + 1, own);
  }
  ASSERT_EQ(shared_ids.size(), 1u);
  EXPECT_EQ(final_view->FindDataTable("shared") + 1, *shared_ids.begin());
}

// Lets a child that holds the lock file unshared go at the first open of
// the lock file it refuses, as a process that renames a new lock file into
// place lets go of it a moment later.
class TReleaseHolderAtFirstRefusal : public TFileOperationsWrapper {
 public:
  explicit TReleaseHolderAtFirstRefusal(TChildProcess& holder)
      : TFileOperationsWrapper(PosixFileOperations()), holder_(&holder) {}
  TOSHandle OpenFileHandle(const std::string& name, bool read_only, bool exclusive, bool hidden,
                           bool temporary) override {
    const TOSHandle handle = inner_.OpenFileHandle(name, read_only, exclusive, hidden, temporary);
    if (handle == INVALID_OS_HANDLE && holder_ != nullptr &&
        TCountingLockFileLooks::IsLockFile(name)) {
      refused_error = GetLastOSError();
      holder_->Send('g');
      released = holder_->Receive() == 'r';
      holder_ = nullptr;
      SetLastOSError(refused_error);
    }
    return handle;
  }
  int refused_error = 0;
  bool released = false;

 private:
  TChildProcess* holder_;
};

TEST_F(LockFileTest, LockFileHeldUnsharedForAMomentIsOpenedForWritingOnALaterAttempt) {
  WriteAll(LockPath(), Image(1, {"a"}));
  TChildProcess holder([&](test::TChildChannel& channel) {
    const TOSHandle handle = PosixFileOperations().OpenFileHandle(LockPath(), false, true,
                                                                  false, false);
    if (handle == INVALID_OS_HANDLE) return 1;
    channel.Send('h');
    if (channel.Receive() != 'g') return 2;
    PosixFileOperations().CloseFileHandle(handle);
    channel.Send('r');
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'h');
  TReleaseHolderAtFirstRefusal release(holder);
  std::unique_ptr<TDataDirectoryLocks> locks;
  {
    TScopedFileOperations scoped(release);
    locks = OpenLocks();
  }
  EXPECT_EQ(release.refused_error, OS_SHARING_VIOLATION);
  EXPECT_TRUE(release.released);
  EXPECT_EQ(holder.Wait(), 0);
  // The refused open was not turned into one for reading only: the
  // directory is writable and its list takes a new table.
  EXPECT_FALSE(locks->ReadOnly());
  EXPECT_EQ(locks->AddDataTable("b")->TableID(), 2);
  EXPECT_EQ(ReadAll(LockPath()), Image(2, {"a", "b"}));
}

// The exclusions of the table locks, once between two processes and once
// between two users of one process; `other` runs `hold` on its own lock
// file object and keeps the lock until told to go.
class TableLockExclusionTest : public LockFileTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WriteAll(LockPath(), Image(1, {"t", "u"}));
    ShortRetries(4);
  }
  // Runs `hold` in the other user, then `check` here while it holds.
  void WhileOtherHolds(const std::function<void(TDataTableLocks&)>& hold,
                       const std::function<void(TDataTableLocks&, TDataDirectoryLocks&)>& check) {
    if (GetParam()) {
      // Forked before this process opens the file: an inherited open file
      // would share the child's locks.
      TPipe held, go;
      TChildProcess child([&] {
        auto theirs = OpenLocks();
        hold(*theirs->AddDataTable("t"));
        held.Send(1);
        go.Receive();
        return 0;
      });
      ASSERT_EQ(held.Receive(), 1);
      auto mine = OpenLocks();
      check(*mine->AddDataTable("t"), *mine);
      go.Send(1);
      EXPECT_EQ(child.Wait(), 0);
    } else {
      auto theirs = OpenLocks();
      hold(*theirs->AddDataTable("t"));
      auto mine = OpenLocks();
      check(*mine->AddDataTable("t"), *mine);
    }
  }
};

TEST_P(TableLockExclusionTest, ReadersWithDifferentSlotsCoexist) {
  WhileOtherHolds([](TDataTableLocks& t) { t.ReadLock(); },
                  [](TDataTableLocks& t, TDataDirectoryLocks&) {
                    EXPECT_TRUE(t.ReadLock());
                    EXPECT_GE(t.ReadLockSlot(), 1);
                    t.ReadUnlock();
                    EXPECT_EQ(t.LockStates(), 0);
                  });
}

TEST_P(TableLockExclusionTest, WriterFailsAfterRetriesPlusOneAttemptsWhileAReaderHolds) {
  WhileOtherHolds([](TDataTableLocks& t) { t.ReadLock(); },
                  [](TDataTableLocks& t, TDataDirectoryLocks& locks) {
                    const std::int64_t before = locks.LockCalls();
                    EXPECT_EQ(RaisedCode([&] { t.WriteLock(true); }), VEDRIX_WRITELOCK);
                    // One attempt at the free transaction byte, five at the range.
                    EXPECT_EQ(locks.LockCalls() - before, 1 + 5);
                    // The transaction byte taken for it was given back.
                    EXPECT_EQ(t.LockStates(), 0);
                    EXPECT_TRUE(t.TransLock());
                    t.TransUnlock();
                    // Another table is free.
                    TDataTableLocks* u = locks.AddDataTable("u");
                    EXPECT_TRUE(u->WriteLock(true));
                    u->WriteUnlock(true);
                  });
}

TEST_P(TableLockExclusionTest, WriterExcludesReadersAndTransactionBytes) {
  WhileOtherHolds([](TDataTableLocks& t) { t.WriteLock(true); },
                  [](TDataTableLocks& t, TDataDirectoryLocks& locks) {
                    EXPECT_EQ(RaisedCode([&] { t.ReadLock(); }), VEDRIX_READLOCK);
                    EXPECT_EQ(RaisedCode([&] { t.TransLock(); }), VEDRIX_TRANSLOCK);
                    // Held transaction byte: the writer's error, not the transaction's.
                    EXPECT_EQ(RaisedCode([&] { t.WriteLock(true); }), VEDRIX_WRITELOCK);
                    EXPECT_EQ(RaisedCode([&] { locks.TransLockDataDirectory(); }),
                              VEDRIX_TRANSLOCK);
                    EXPECT_EQ(RaisedCode([&] { locks.TransWriteLockDataDirectory(); }),
                              VEDRIX_TRANSLOCK);
                    EXPECT_EQ(t.LockStates(), 0);
                  });
}

TEST_P(TableLockExclusionTest, DirectoryTransactionHoldsEveryTableTransactionByte) {
  WhileOtherHolds(
      [](TDataTableLocks& t) { t.DataDirectoryLocks().TransLockDataDirectory(); },
      [](TDataTableLocks& t, TDataDirectoryLocks& locks) {
        EXPECT_EQ(RaisedCode([&] { t.TransLock(); }), VEDRIX_TRANSLOCK);
        EXPECT_EQ(RaisedCode([&] { locks.AddDataTable("u")->WriteLock(true); }),
                  VEDRIX_WRITELOCK);
        // Without its transaction byte a writer still gets in; readers too.
        EXPECT_FALSE(t.WriteLock(false));
        t.WriteUnlock(false);
        EXPECT_TRUE(t.ReadLock());
        t.ReadUnlock();
      });
}

INSTANTIATE_TEST_SUITE_P(ProcessesAndSessions, TableLockExclusionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoProcesses" : "OneProcess"; });

TEST_F(LockFileTest, StatesMakeRepeatedLocksNoOps) {
  WriteAll(LockPath(), Image(1, {"t"}));
  auto locks = OpenLocks();
  TDataTableLocks* t = locks->AddDataTable("t");
  EXPECT_TRUE(t->WriteLock(true));
  // Write-locked: a read lock and a second write lock take nothing.
  EXPECT_FALSE(t->ReadLock());
  EXPECT_FALSE(t->WriteLock(true));
  EXPECT_EQ(t->LockStates(), lsWriteLocked | lsTransLocked);
  t->WriteUnlock(false);
  EXPECT_EQ(t->LockStates(), lsTransLocked);
  // Holding its transaction byte, a writer takes the range only.
  EXPECT_FALSE(t->WriteLock(true));
  t->WriteUnlock(true);
  EXPECT_EQ(t->LockStates(), 0);
  // Directory-wide ranges mark every entry, and the entries then lock nothing.
  locks->TransLockDataDirectory();
  locks->TransWriteLockDataDirectory();
  EXPECT_EQ(t->LockStates(), lsWriteLocked | lsTransLocked);
  const std::int64_t calls = locks->LockCalls();
  EXPECT_FALSE(t->TransLock());
  EXPECT_FALSE(t->WriteLock(true));
  EXPECT_FALSE(t->ReadLock());
  EXPECT_EQ(locks->LockCalls(), calls);
  // ... and give nothing back: the ranges are the directory's until it
  // releases them (a table closed meanwhile must not try to).
  const std::int64_t unlocks = locks->UnlockCalls();
  t->WriteUnlock(true);
  t->TransUnlock();
  EXPECT_EQ(locks->UnlockCalls(), unlocks);
  EXPECT_EQ(t->LockStates(), lsWriteLocked | lsTransLocked);
  locks->TransWriteUnlockDataDirectory();
  locks->TransUnlockDataDirectory();
  EXPECT_EQ(t->LockStates(), 0);
}

TEST_F(LockFileTest, LocksHeldWhenTheObjectGoesAreGivenBack) {
  WriteAll(LockPath(), Image(1, {"t"}));
  ShortRetries(2);
  auto other = OpenLocks();
  {
    auto locks = OpenLocks();
    locks->AddDataTable("t")->WriteLock(true);
  }
  {
    auto locks = OpenLocks();
    locks->TransLockDataDirectory();
  }
  // The process still has the file open through `other`.
  TDataTableLocks* t = other->AddDataTable("t");
  EXPECT_TRUE(t->WriteLock(true));
  t->WriteUnlock(true);
  other->TransLockDataDirectory();
  other->TransUnlockDataDirectory();
}

TEST_F(LockFileTest, InMemoryDirectoryKeepsItsLockFileInMemory) {
  // The locks take the retry settings they are made with.
  ShortRetries(2);
  TDataDirectoryLocks locks(engine_.Settings(), "Memory/", true, "Memory");
  locks.Open();
  EXPECT_FALSE(locks.ReadOnly());
  EXPECT_EQ(locks.AddDataTable("m")->TableID(), 1);
  TDataDirectoryLocks second(engine_.Settings(), "Memory/", true, "Memory");
  second.Open();
  ASSERT_EQ(second.Count(), 1u);
  TDataTableLocks* m = second.AddDataTable("M");
  EXPECT_EQ(m->TableID(), 1);
  EXPECT_TRUE(locks.AddDataTable("m")->WriteLock(true));
  EXPECT_EQ(RaisedCode([&] { m->ReadLock(); }), VEDRIX_READLOCK);
  EXPECT_FALSE(CheckFileExists(LockPath()));
}

TEST_F(LockFileTest, LockLayoutOffsets) {
  WriteAll(LockPath(), Image(1, {"t1", "t2"}));
  auto locks = OpenLocks();
  TDataTableLocks* t2 = locks->AddDataTable("t2");
  EXPECT_EQ(t2->ReadLockBase(), 4294897664LL - 2 * 65535);
  EXPECT_EQ(t2->WriteLockOffset(), 4294897664LL - 2 * 65535);
  EXPECT_EQ(t2->TransLockOffset(), 4294901760LL - 2);
}

}  // namespace
}  // namespace vedrix
