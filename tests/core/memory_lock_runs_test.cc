// The in-memory files' lock list with ranges locked over held ones and
// unlocked except parts: the same rules as the disk files' locks.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/memory_file.h"

namespace vedrix {
namespace {

// Drives the lock list of an in-memory file through one run lock: three ranges are held, LockOver
// replaces two of them with a single wider range, and UnlockExcept shrinks that range to a kept
// part. Each step relies on the locks left by the one before, and the refused calls must change
// nothing for the later ones to succeed.
TEST(MemoryLockRunsTest, ARunTakesInTheNamedRangesAndSplitsBackIntoTheKeptOnes) {
  TMemoryFile file("m/runs.dat");
  ASSERT_TRUE(file.Lock(12, 1));
  ASSERT_TRUE(file.Lock(15, 2));
  ASSERT_TRUE(file.Lock(30, 1));
  const std::vector<TFileRegion> one{{12, 1}};
  const std::vector<TFileRegion> both{{12, 1}, {15, 2}};
  const std::vector<TFileRegion> wrong_length{{12, 1}, {15, 1}};
  EXPECT_FALSE(file.LockOver(10, 10, one)) << "a held range left unnamed";
  EXPECT_FALSE(file.LockOver(10, 10, wrong_length)) << "a range not as held";
  EXPECT_FALSE(file.LockOver(10, 25, both)) << "a range not named inside";
  EXPECT_FALSE(file.LockOver(13, 10, both)) << "a named range outside";
  EXPECT_FALSE(file.Lockable(12, 1));
  EXPECT_TRUE(file.Lockable(13, 2));
  ASSERT_TRUE(file.LockOver(10, 10, both));
  EXPECT_FALSE(file.Lockable(13, 1));
  EXPECT_FALSE(file.Lock(13, 1));
  EXPECT_FALSE(file.Unlock(12, 1)) << "taken into the run";
  EXPECT_TRUE(file.Lockable(20, 5));

  const std::vector<TFileRegion> outside{{18, 5}};
  EXPECT_FALSE(file.UnlockExcept(10, 10, outside));
  // The run is held as 10 to 19, so 11 with length 9 ends at the same place but does not match it.
  EXPECT_FALSE(file.UnlockExcept(11, 9, one)) << "not a held range";
  const std::vector<TFileRegion> kept{{12, 2}};
  ASSERT_TRUE(file.UnlockExcept(10, 10, kept));
  EXPECT_TRUE(file.Lockable(10, 2));
  EXPECT_TRUE(file.Lockable(14, 6));
  EXPECT_FALSE(file.Lockable(13, 1));
  EXPECT_TRUE(file.Unlock(12, 2));
  // Covers 0 to 29 and stops just short of the range at 30, which was never part of the run.
  EXPECT_TRUE(file.Lockable(0, 30));
  EXPECT_FALSE(file.Lockable(30, 1));
}

}  // namespace
}  // namespace vedrix
