// Ranges locked over held ones and unlocked except parts of them, and the
// check whether a range is free: one handle's several ranges become one
// kernel lock and split again without any held byte ever being free for
// another process; other holders' ranges are never taken in.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/file_ops.h"
#include "platform/os_error.h"
#include "platform_test_helper.h"

namespace vedrix {
namespace {

using test::TChildChannel;
using test::TChildProcess;
using test::TScratchFolder;

class FileLockRunsTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.WriteFile("table.dat", "0123456789"); }
  TOSHandle OpenShared() { return OpenFileHandle(folder_.File("table.dat"), false, false, false, false); }
  TScratchFolder folder_;
};

TEST_F(FileLockRunsTest, ARunTakesInExactlyTheHeldRangesItNames) {
  const TOSHandle h = OpenShared();
  const TOSHandle other = OpenShared();
  ASSERT_TRUE(LockFileRegion(h, 12, 1));
  ASSERT_TRUE(LockFileRegion(h, 15, 2));
  ASSERT_TRUE(LockFileRegion(other, 30, 1));
  const std::vector<TFileRegion> both{{12, 1}, {15, 2}};
  struct Case {
    const char* what;
    std::int64_t offset, length;
    std::vector<TFileRegion> held;
  };
  const Case refused[] = {
      {"a held range left unnamed", 10, 10, {{12, 1}}},
      {"a named range that is not held", 10, 10, {{12, 1}, {14, 1}, {15, 2}}},
      {"a named range not exactly as held", 10, 10, {{12, 1}, {15, 1}}},
      {"a named range outside", 13, 10, {{12, 1}, {15, 2}}},
      {"another holder's range inside", 10, 25, {{12, 1}, {15, 2}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(LockFileRegionOver(h, c.offset, c.length, c.held));
    EXPECT_EQ(GetLastOSError(), OS_LOCK_VIOLATION);
  }
  // Nothing changed: the single ranges are still the held ones.
  EXPECT_FALSE(FileRegionLockable(other, 12, 1));
  EXPECT_TRUE(FileRegionLockable(other, 13, 2));
  ASSERT_TRUE(LockFileRegionOver(h, 10, 10, both));
  EXPECT_FALSE(FileRegionLockable(other, 13, 1));
  EXPECT_FALSE(UnlockFileRegion(h, 12, 1)) << "a range taken into the run is not held any more";
  // Widening takes in the run itself.
  const std::vector<TFileRegion> run{{10, 10}};
  ASSERT_TRUE(LockFileRegionOver(h, 5, 15, run));
  EXPECT_FALSE(LockFileRegion(other, 6, 1));

  // Unlocking except parts: bad parts are refused and change nothing.
  const std::vector<TFileRegion> outside{{18, 5}};
  EXPECT_FALSE(UnlockFileRegionExcept(h, 5, 15, outside));
  const std::vector<TFileRegion> unordered{{12, 2}, {7, 1}};
  EXPECT_FALSE(UnlockFileRegionExcept(h, 5, 15, unordered));
  EXPECT_FALSE(FileRegionLockable(other, 6, 1));
  const std::vector<TFileRegion> kept{{7, 1}, {12, 2}};
  ASSERT_TRUE(UnlockFileRegionExcept(h, 5, 15, kept));
  for (const std::int64_t free : {5, 6, 8, 11, 14, 19}) EXPECT_TRUE(FileRegionLockable(other, free, 1)) << free;
  EXPECT_FALSE(FileRegionLockable(other, 7, 1));
  EXPECT_FALSE(FileRegionLockable(other, 13, 1));
  // The kept parts are ranges of their own, unlocked one by one.
  EXPECT_TRUE(UnlockFileRegion(h, 7, 1));
  EXPECT_TRUE(UnlockFileRegion(h, 12, 2));
  EXPECT_TRUE(FileRegionLockable(other, 0, 30));
  EXPECT_TRUE(CloseFileHandle(h));
  EXPECT_TRUE(CloseFileHandle(other));
}

TEST_F(FileLockRunsTest, AnotherProcessSeesEveryHeldByteWhileRangesMergeAndSplit) {
  const std::string name = folder_.File("table.dat");
  // The child answers for bytes 100..104: 'L' when locked, 'f' when free,
  // once by the check that takes nothing and once by a real lock try.
  TChildProcess child([&](TChildChannel& channel) {
    const TOSHandle h = OpenFileHandle(name, false, false, false, false);
    if (h == INVALID_OS_HANDLE) return 10;
    while (channel.Receive() == 'g') {
      for (std::int64_t b = 100; b <= 104; ++b) {
        const bool lockable = FileRegionLockable(h, b, 1);
        const bool granted = LockFileRegion(h, b, 1);
        if (granted) UnlockFileRegion(h, b, 1);
        if (lockable != granted) return 11;
        channel.Send(granted ? 'f' : 'L');
      }
    }
    CloseFileHandle(h);
    return 0;
  });
  auto seen = [&] {
    child.Send('g');
    std::string bytes;
    for (int i = 0; i < 5; ++i) bytes += child.Receive();
    return bytes;
  };
  const TOSHandle h = OpenShared();
  ASSERT_TRUE(LockFileRegion(h, 100, 1));
  ASSERT_TRUE(LockFileRegion(h, 102, 1));
  ASSERT_TRUE(LockFileRegion(h, 104, 1));
  EXPECT_EQ(seen(), "LfLfL");
  const std::vector<TFileRegion> held{{100, 1}, {102, 1}, {104, 1}};
  ASSERT_TRUE(LockFileRegionOver(h, 100, 5, held));
  EXPECT_EQ(seen(), "LLLLL");
  const std::vector<TFileRegion> kept{{102, 1}};
  ASSERT_TRUE(UnlockFileRegionExcept(h, 100, 5, kept));
  EXPECT_EQ(seen(), "ffLff");
  ASSERT_TRUE(UnlockFileRegion(h, 102, 1));
  EXPECT_EQ(seen(), "fffff");
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  CloseFileHandle(h);
}

}  // namespace
}  // namespace vedrix
