// The table read lock held across a pass (TCursorReadPass) against a second
// real process that changes, inserts and deletes records: between two
// passes, and in the gap a long pass leaves between two stretches of rows.
// The reader sees each change at its next read after the gap, never inside
// a stretch (the writer cannot get in there), and never a torn record; a
// pass that ends within its time slice takes the lock once instead of once
// per read that misses the cache.
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "versioned_rows.h"
#include "engine/core/lock_file.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::TTableUser;
using namespace cursor_testing::versioned_rows;
using Record = std::vector<std::uint8_t>;

constexpr std::int32_t kRecords = 600;

class ReadPassProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  ReadPassProcessTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    CreateTable(engine_, dir_.Path(), "Rows", kRecords);
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
};

// What a scan read: Number -> Version, in the order read.
struct TScan {
  std::vector<std::int32_t> Numbers;
  std::map<std::int32_t, std::int32_t> Versions;
};

TEST_P(ReadPassProcessTest, AnotherProcessChangeIsSeenAtTheNextReadAfterAGapNeverInsideAStretch) {
  const bool strict = GetParam();
  // The writer: 'p' tries a change with hardly any waiting and answers
  // whether the write lock was refused; 's' and 'l' make their changes.
  test::TChildProcess writer(
      [&](test::TChildChannel& channel) { return RunWriter(engine_, dir_.Path(), "Rows", strict, channel); });
  ASSERT_EQ(writer.Receive(), 'r');

  TTableUser reader(engine_, dir_.Path(), "Rows", strict);
  TLocalDataCursor& cursor = *reader.cursor;
  // One pass over the table in index order; `after_row` runs after each
  // row's Step with the number of rows read so far.
  auto scan = [&](TCursorReadPass& pass, const std::function<void(std::int32_t)>& after_row) {
    TScan seen;
    ForEachWholeRow(cursor, [&](std::int32_t number, std::int32_t version) {
      EXPECT_TRUE(seen.Versions.emplace(number, version).second) << "record " << number << " twice";
      if (!seen.Numbers.empty()) {
        EXPECT_GT(number, seen.Numbers.back());
      }
      seen.Numbers.push_back(number);
      pass.Step();
      if (after_row) after_row(static_cast<std::int32_t>(seen.Numbers.size()));
    });
    return seen;
  };

  {
    TCursorReadPass pass({&cursor}, kRecords);
    const TScan first = scan(pass, {});
    ASSERT_EQ(first.Numbers.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(first.Versions.at(10), 0);
  }
  // Between two passes.
  writer.Send('s');
  ASSERT_EQ(writer.Receive(), 'd');
  {
    TCursorReadPass pass({&cursor}, kRecords);
    const TScan second = scan(pass, {});
    EXPECT_EQ(second.Numbers.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(second.Versions.at(10), 1);
    EXPECT_FALSE(second.Versions.contains(20));
    EXPECT_TRUE(second.Versions.contains(601));
  }

  // One long pass: the writer is refused inside the first stretch and
  // writes in the gap after it, which opens at the first look at the clock
  // once the stretch has outlasted its slice; the rest of the scan sees the
  // writer's changes.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxReadLockCount = 6; });
  TCursorReadPass pass({&cursor}, kRecords);
  ASSERT_EQ(pass.RowsPerCheck(), kRecords / 6);
  bool refused_inside = false;
  bool wrote_in_gap = false;
  const TScan long_scan = scan(pass, [&](std::int32_t rows) {
    if (rows == 50) {
      ASSERT_TRUE(pass.Holding());
      writer.Send('p');
      refused_inside = writer.Receive() == 'b';
      std::this_thread::sleep_for(TCursorReadPass::kHoldSlice + std::chrono::milliseconds(20));
    } else if (!pass.Holding() && !wrote_in_gap) {
      EXPECT_EQ(rows, pass.RowsPerCheck());
      writer.Send('l');
      ASSERT_EQ(writer.Receive(), 'd');
      wrote_in_gap = true;
    }
  });
  EXPECT_TRUE(refused_inside) << "a writer got in while the pass held the lock";
  ASSERT_TRUE(wrote_in_gap);
  EXPECT_EQ(long_scan.Versions.at(300), 0);
  EXPECT_TRUE(long_scan.Versions.contains(301));
  EXPECT_EQ(long_scan.Versions.at(400), 2) << "a change ahead of the scan is seen";
  EXPECT_FALSE(long_scan.Versions.contains(450));
  EXPECT_TRUE(long_scan.Versions.contains(602));
  EXPECT_EQ(long_scan.Numbers.size(), static_cast<std::size_t>(kRecords));
  writer.Send('q');
  EXPECT_EQ(writer.Wait(), 0);
}

// With a cache far smaller than the table, a scan outside a pass takes the
// table read lock for most of its reads; a pass that ends within its slice
// takes it once, however many rows and misses it has.
TEST_P(ReadPassProcessTest, AShortPassTakesTheLockOnceInsteadOfOncePerMiss) {
  const bool strict = GetParam();
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxDataBufferSize = 8192; });  // the smallest data cache: 40 or so records
  // The pass looks at the clock only after its last row: a slow machine
  // cannot open a gap.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxReadLockCount = 1; });
  TTableUser reader(engine_, dir_.Path(), "Rows", strict);
  TLocalDataCursor& cursor = *reader.cursor;
  TDataDirectoryLocks* locks = reader.directory->DirectoryLocks();
  ASSERT_NE(locks, nullptr);
  Record r(cursor.Layout().RecordSize(), 0);
  auto count_rows = [&](TCursorReadPass* pass) {
    std::int32_t rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      ++rows;
      if (pass != nullptr) pass->Step();
    }
    return rows;
  };
  cursor.DataTable()->Blocks().FreeBuffers();
  std::int64_t before = locks->LockCalls();
  ASSERT_EQ(count_rows(nullptr), kRecords);
  const std::int64_t without_pass = locks->LockCalls() - before;

  cursor.DataTable()->Blocks().FreeBuffers();
  before = locks->LockCalls();
  {
    TCursorReadPass pass({&cursor}, kRecords);
    ASSERT_EQ(count_rows(&pass), kRecords);
  }
  const std::int64_t with_pass = locks->LockCalls() - before;
  // Outside a pass: a lock per read that missed (strict: per read). Inside:
  // one.
  EXPECT_GT(without_pass, 10);
  EXPECT_EQ(with_pass, 1) << "without a pass: " << without_pass;
}

INSTANTIATE_TEST_SUITE_P(PlainAndStrict, ReadPassProcessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Strict") : std::string("Plain");
                         });

}  // namespace
}  // namespace vedrix
