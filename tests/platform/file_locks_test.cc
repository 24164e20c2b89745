// Byte-range locks: exclusion between processes, between handles of one
// process and on one handle; exact-range unlock; survival across the close
// of unrelated descriptors; ranges beyond the end of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/os_error.h"
#include "platform_test_helper.h"

namespace vedrix {
namespace {

using test::TChildChannel;
using test::TChildProcess;
using test::TScratchFolder;

class FileLocksTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.WriteFile("table.dat", "0123456789"); }

  TOSHandle OpenShared(bool read_only = false) {
    return OpenFileHandle(folder_.File("table.dat"), read_only, false, false, false);
  }

  TScratchFolder folder_;
};

// Child answers: 'y' when the lock was granted, 'n' when refused.
char TryLockInChild(const std::string& name, std::int64_t offset, std::int64_t length) {
  const TOSHandle h = OpenFileHandle(name, false, false, false, false);
  if (h == INVALID_OS_HANDLE) return 'e';
  const bool granted = LockFileRegion(h, offset, length);
  CloseFileHandle(h);
  return granted ? 'y' : 'n';
}

TEST_F(FileLocksTest, OverlappingRangeIsRefusedToAnotherHandleAndToTheSameHandle) {
  const TOSHandle first = OpenShared();
  const TOSHandle second = OpenShared();
  ASSERT_NE(first, INVALID_OS_HANDLE);
  ASSERT_NE(second, INVALID_OS_HANDLE);

  ASSERT_TRUE(LockFileRegion(first, 10, 10));  // bytes 10..19
  struct Case {
    TOSHandle handle;
    std::int64_t offset, length;
    bool granted;
  };
  const Case cases[] = {
      {second, 15, 10, false},  // overlaps the tail
      {second, 5, 6, false},    // overlaps the first byte
      {second, 0, 100, false},  // covers it
      {first, 10, 10, false},   // the same range again, same handle
      {first, 12, 1, false},    // inside it, same handle
      {second, 20, 10, true},   // adjacent above
      {first, 0, 10, true},     // adjacent below, same handle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    EXPECT_EQ(LockFileRegion(c.handle, c.offset, c.length), c.granted);
    if (!c.granted) {
      EXPECT_EQ(GetLastOSError(), OS_LOCK_VIOLATION);
    }
  }
  EXPECT_TRUE(CloseFileHandle(first));
  EXPECT_TRUE(CloseFileHandle(second));
}

TEST_F(FileLocksTest, OverlappingRangeIsRefusedBetweenProcessesBothWays) {
  const std::string name = folder_.File("table.dat");
  // The child starts before the parent locks anything, so only the kernel
  // can tell it about the parent's locks.
  TChildProcess child([&](TChildChannel& channel) {
    const TOSHandle h = OpenFileHandle(name, false, false, false, false);
    if (h == INVALID_OS_HANDLE) return 10;
    channel.Receive();  // parent holds 100..103
    channel.Send(LockFileRegion(h, 102, 1) ? 'y' : 'n');
    channel.Send(LockFileRegion(h, 104, 1) ? 'y' : 'n');
    channel.Send(LockFileRegion(h, 200, 10) ? 'y' : 'n');
    channel.Receive();  // parent tried 205, keep holding until told
    CloseFileHandle(h);
    return 0;
  });
  const TOSHandle h = OpenShared();
  ASSERT_TRUE(LockFileRegion(h, 100, 4));
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'n') << "child got a byte the parent holds";
  EXPECT_EQ(child.Receive(), 'y') << "child was refused a free byte";
  EXPECT_EQ(child.Receive(), 'y');
  EXPECT_FALSE(LockFileRegion(h, 205, 1)) << "parent got a byte the child holds";
  EXPECT_EQ(GetLastOSError(), OS_LOCK_VIOLATION);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  // the child's locks went with its process
  EXPECT_TRUE(LockFileRegion(h, 205, 1));
  CloseFileHandle(h);
}

TEST_F(FileLocksTest, LocksSurviveTheCloseOfUnrelatedDescriptors) {
  const std::string name = folder_.File("table.dat");
  TChildProcess child([&](TChildChannel& channel) {
    channel.Receive();
    return TryLockInChild(name, 5, 1) == 'n' ? 0 : 1;
  });
  const TOSHandle holder = OpenShared();
  ASSERT_TRUE(LockFileRegion(holder, 0, 10));
  // Another handle of the engine and a plain descriptor of the same file,
  // both closed: with per-process record locks either close would drop the
  // holder's lock.
  const TOSHandle other = OpenShared();
  ASSERT_NE(other, INVALID_OS_HANDLE);
  EXPECT_TRUE(CloseFileHandle(other));
  const int raw = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  ::close(raw);

  child.Send('g');
  EXPECT_EQ(child.Wait(), 0) << "the lock was lost when an unrelated descriptor closed";
  CloseFileHandle(holder);
}

TEST_F(FileLocksTest, UnlockNeedsExactlyALockedRangeOfTheSameHandle) {
  const TOSHandle owner = OpenShared();
  const TOSHandle other = OpenShared();
  ASSERT_TRUE(LockFileRegion(owner, 100, 10));
  struct Case {
    TOSHandle handle;
    std::int64_t offset, length;
  };
  const Case refused[] = {
      {owner, 100, 5},   // a part
      {owner, 105, 5},   // the tail
      {owner, 100, 11},  // longer
      {owner, 99, 10},   // shifted
      {other, 100, 10},  // another handle
      {owner, 300, 1},   // never locked
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    EXPECT_FALSE(UnlockFileRegion(c.handle, c.offset, c.length));
    EXPECT_EQ(GetLastOSError(), OS_NOT_LOCKED);
  }
  // the failed unlocks left the whole range locked
  EXPECT_FALSE(LockFileRegion(other, 109, 1));
  EXPECT_FALSE(LockFileRegion(other, 100, 1));

  EXPECT_TRUE(UnlockFileRegion(owner, 100, 10));
  EXPECT_FALSE(UnlockFileRegion(owner, 100, 10)) << "unlocked twice";
  EXPECT_TRUE(LockFileRegion(other, 100, 10));
  CloseFileHandle(owner);
  CloseFileHandle(other);
}

TEST_F(FileLocksTest, UnlockReleasesTheRangeForOtherProcesses) {
  const std::string name = folder_.File("table.dat");
  TChildProcess child([&](TChildChannel& channel) {
    channel.Receive();
    return TryLockInChild(name, 50, 1) == 'y' ? 0 : 1;
  });
  const TOSHandle h = OpenShared();
  ASSERT_TRUE(LockFileRegion(h, 40, 20));
  ASSERT_TRUE(UnlockFileRegion(h, 40, 20));
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
  CloseFileHandle(h);
}

TEST_F(FileLocksTest, CloseReleasesTheHandlesLocks) {
  const TOSHandle first = OpenShared();
  const TOSHandle second = OpenShared();
  ASSERT_TRUE(LockFileRegion(first, 0, 4));
  ASSERT_TRUE(LockFileRegion(first, 8, 4));
  ASSERT_TRUE(CloseFileHandle(first));
  EXPECT_TRUE(LockFileRegion(second, 0, 12));
  CloseFileHandle(second);
}

TEST_F(FileLocksTest, RangesBeyondTheEndOfTheFileAndAtTheTopOfTheOffsetSpace) {
  const std::string name = folder_.File("table.dat");
  constexpr std::int64_t kTop = INT64_MAX;  // 2^63 - 1, the highest lock byte
  TChildProcess child([&](TChildChannel& channel) {
    channel.Receive();
    const bool small_refused = TryLockInChild(name, 4294967295LL, 1) == 'n';
    const bool top_refused = TryLockInChild(name, kTop, 1) == 'n';
    return small_refused && top_refused ? 0 : 1;
  });
  const TOSHandle h = OpenShared();
  EXPECT_TRUE(LockFileRegion(h, 4294901760LL, 65536));  // up to 2^32 - 1, far past 10 bytes
  EXPECT_TRUE(LockFileRegion(h, kTop - 65534, 65535));  // ends at 2^63 - 1
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
  CloseFileHandle(h);
}

TEST_F(FileLocksTest, InvalidRangesAreRefusedBeforeTheKernelSeesThem) {
  const TOSHandle h = OpenShared();
  struct Case {
    std::int64_t offset, length;
  };
  const Case cases[] = {
      {0, 0},                       // empty (the kernel would lock to the end)
      {10, -1},                     // negative length
      {-1, 2},                      // negative offset
      {INT64_MAX, 2},               // beyond 2^63 - 1
      {SHARE_LOCK_OFFSET, 1},       // the reserved share byte
      {SHARE_LOCK_OFFSET - 5, 10},  // a range over it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    EXPECT_FALSE(LockFileRegion(h, c.offset, c.length));
    EXPECT_EQ(GetLastOSError(), EINVAL);
    EXPECT_FALSE(UnlockFileRegion(h, c.offset, c.length));
  }
  // the handle's share lock is untouched: an exclusive open still fails
  EXPECT_EQ(OpenFileHandle(folder_.File("table.dat"), false, true, false, false),
            INVALID_OS_HANDLE);
  CloseFileHandle(h);
  EXPECT_FALSE(LockFileRegion(h, 0, 1)) << "closed handle";
  EXPECT_EQ(GetLastOSError(), EBADF);
}

TEST_F(FileLocksTest, ReadOnlyHandleLocksAndExcludesWriters) {
  const std::string name = folder_.File("table.dat");
  TChildProcess child([&](TChildChannel& channel) {
    channel.Receive();
    return TryLockInChild(name, 3, 1) == 'n' ? 0 : 1;
  });
  const TOSHandle reader = OpenShared(/*read_only=*/true);
  const TOSHandle other_reader = OpenShared(/*read_only=*/true);
  ASSERT_NE(reader, INVALID_OS_HANDLE);
  EXPECT_TRUE(LockFileRegion(reader, 0, 5));
  // inside the process the lock stays exclusive, also between readers
  EXPECT_FALSE(LockFileRegion(other_reader, 3, 1));
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0) << "a writer in another process got a byte a reader holds";
  CloseFileHandle(reader);
  CloseFileHandle(other_reader);
}

TEST_F(FileLocksTest, ThreadsOnSeparateHandlesNeverHoldOneByteTogether) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> granted{0};
  // Two threads share one handle, as the sessions of one process share the
  // file object; the others have a read-write and a read-only handle.
  const TOSHandle common = OpenShared();
  const TOSHandle own[kThreads] = {common, common, OpenShared(), OpenShared(true)};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!LockFileRegion(own[t], 7, 3)) continue;
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++granted;
        holders.fetch_sub(1);
        if (!UnlockFileRegion(own[t], 7, 3)) overlaps.fetch_add(1000);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) CloseFileHandle(own[t]);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(granted.load(), 0);
}

}  // namespace
}  // namespace vedrix
