// The in-process table of held byte ranges keeps a file's entry while the
// file is open: a lock/unlock pair on an open file allocates nothing, and
// the entry goes with the file's last handle. Counted with the benchmarks'
// allocation counter.
#include "platform/byte_range_table.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "bench/allocation_counter.h"
#include "platform/file_ops.h"
#include "platform_test_helper.h"

namespace vedrix {
namespace {

TEST(LockAllocationTest, LockUnlockPairsOnAnOpenFileAllocateNothing) {
  test::TScratchFolder folder;
  folder.WriteFile("locks.dat", "");
  const TOSHandle handle = OpenFileHandle(folder.File("locks.dat"), false, false, false, false);
  ASSERT_NE(handle, INVALID_OS_HANDLE);
  // Alone, and beside a range held by another handle of the file.
  const TOSHandle other = OpenFileHandle(folder.File("locks.dat"), false, false, false, false);
  for (bool beside_other : {false, true}) {
    SCOPED_TRACE(beside_other);
    if (beside_other) {
      ASSERT_NE(other, INVALID_OS_HANDLE);
      ASSERT_TRUE(LockFileRegion(other, 500, 10));
    }
    ASSERT_TRUE(LockFileRegion(handle, 100, 1));
    ASSERT_TRUE(UnlockFileRegion(handle, 100, 1));
    const std::uint64_t before = bench::AllocationCount();
    for (std::int64_t at = 0; at < 100; ++at) {
      ASSERT_TRUE(LockFileRegion(handle, at, 1));
      ASSERT_TRUE(UnlockFileRegion(handle, at, 1));
    }
    EXPECT_EQ(bench::AllocationCount() - before, 0u);
  }
  EXPECT_FALSE(LockFileRegion(handle, 505, 1)) << "the other handle's range still counts";
  EXPECT_TRUE(CloseFileHandle(other));
  EXPECT_TRUE(LockFileRegion(handle, 505, 1)) << "its range went with its handle";
  EXPECT_TRUE(CloseFileHandle(handle));
}

TEST(LockAllocationTest, EntryLastsFromFirstOpenToLastClose) {
  TByteRangeTable table;
  const TFileId file{1, 2};
  table.OpenFile(file);
  table.OpenFile(file);
  table.Add(file, 10, 5, 1);
  table.Add(file, 20, 5, 2);
  table.Remove(file, 10);
  EXPECT_EQ(table.FileCount(), 1u);
  EXPECT_TRUE(table.IsFree(file, 10, 5));
  EXPECT_FALSE(table.IsFree(file, 24, 3));
  table.Add(file, 12, 2, 1);  // takes the spare node
  EXPECT_TRUE(table.Holds(file, 12, 2, 1));
  EXPECT_FALSE(table.Holds(file, 10, 5, 1));
  table.CloseFile(file, 1);
  EXPECT_EQ(table.Count(file), 1u) << "only owner 1's ranges go";
  EXPECT_TRUE(table.Holds(file, 20, 5, 2));
  table.CloseFile(file, 2);
  EXPECT_EQ(table.Count(file), 0u);
  EXPECT_EQ(table.FileCount(), 0u);
  // Without an open the entry lasts as long as it holds ranges.
  table.Add(file, 1, 1, 3);
  EXPECT_EQ(table.FileCount(), 1u);
  table.Remove(file, 1);
  EXPECT_EQ(table.FileCount(), 0u);
}

}  // namespace
}  // namespace vedrix
