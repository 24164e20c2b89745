// Navigation of the cursor over a table of a few thousand records:
// index and physical order against references computed from the rows,
// BOF/EOF cracks and the reading results, logical record numbers, record
// blocks and read-ahead counts.
#include <gtest/gtest.h>

#include "engine/core/data_file.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/data_bitmap.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "navigation_fixture.h"

namespace vedrix {
namespace {

using navigation_testing::NavigationTest;
using navigation_testing::TRow;
using namespace navigation_testing;
using cursor_testing::CodeOf;

// Other numbers here depend on this size: positions such as 777, 1234 and 2995 must exist, and the
// block read from 2995 expects exactly six records up to 3000.
constexpr std::int32_t kRows = 3000;

class CursorNavigationTest : public NavigationTest {
 protected:
  // Opens a table of these rows for each test. The expected orders are computed from rows_, so a
  // test that deletes records does it through DeleteRow, which keeps those rows in step.
  void SetUp() override { Open("Rows", 0, MakeRows(kRows)); }
};

TEST_F(CursorNavigationTest, EveryIndexAndPhysicalOrderWalkAsTheReferenceBothWays) {
  for (std::uint8_t pos : {std::uint8_t{0}, kByName, kByScore, kByCityName, kPhysicalOrder}) {
    SCOPED_TRACE(static_cast<int>(pos));
    cursor_->SetIndexPos(pos);
    EXPECT_EQ(cursor_->RecordCount(), kRows);
    const std::vector<std::int32_t> expected = Order(rows_, pos);
    EXPECT_EQ(Walk(*cursor_), expected);
    // The backward walk is compared with the same list as the forward one, so Walk returns the ids
    // in forward order whichever way it went.
    EXPECT_EQ(Walk(*cursor_, true), expected);
  }
}

TEST_F(CursorNavigationTest, CracksAndResultsAtBothEnds) {
  // Filled with a value other than zero, so that the comparison after the failed read shows the
  // buffer was really cleared and not just left alone.
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0xAB);
  const std::vector<std::int32_t> order = Order(rows_, 0);
  cursor_->SetToBegin();
  EXPECT_TRUE(cursor_->Bof());
  EXPECT_FALSE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetCurrentRecord(buffer.data()), VEDRIX_BOF);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
  // The crack stands on the first record.
  EXPECT_EQ(CurrentId(*cursor_), order.front());
  // A step back from the front crack stays there and gives the same result again.
  EXPECT_EQ(cursor_->GetPriorRecord(buffer.data()), VEDRIX_BOF);
  EXPECT_TRUE(cursor_->Bof());
  // Leaving the crack reads the first record, not the second, although the crack already stands on
  // the first.
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(IdOf(*cursor_, buffer.data()), order.front());
  EXPECT_EQ(cursor_->RecordNumber(), 1);
  // Stepping back from record 1 finds nothing before it and puts the cursor in the crack again.
  EXPECT_EQ(cursor_->GetPriorRecord(buffer.data()), VEDRIX_BOF);
  EXPECT_TRUE(cursor_->Bof());

  cursor_->SetToEnd();
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_FALSE(cursor_->Bof());
  EXPECT_EQ(CurrentId(*cursor_), order.back());
  EXPECT_EQ(cursor_->GetNextRecord(buffer.data()), VEDRIX_EOF);
  EXPECT_EQ(cursor_->GetCurrentRecord(buffer.data()), VEDRIX_EOF);
  // The mirror of the front end: the first step back from the end crack reads the last record
  // itself.
  ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(IdOf(*cursor_, buffer.data()), order.back());
  EXPECT_EQ(cursor_->RecordNumber(), kRows);
  // The step back left the crack, so the same call that gave the end result above now reads a
  // record.
  EXPECT_EQ(cursor_->GetCurrentRecord(buffer.data()), 0);
}

TEST_F(CursorNavigationTest, EmptyTableHasBothFlagsAndNoCurrentRecord) {
  CreateRowsTable("Empty");
  // The unique_ptr deletes this cursor at the end of the test, ahead of the directory that would
  // otherwise own it.
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Empty"));
  cursor->OpenCursor();
  for (std::uint8_t pos : {std::uint8_t{0}, kByScore, kPhysicalOrder}) {
    cursor->SetIndexPos(pos);
    // Filled anew for each order, so the zeros checked below come from this round's read.
    std::vector<std::uint8_t> buffer(cursor->Layout().RecordSize(), 0xAB);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->Bof() && cursor->Eof());
    EXPECT_EQ(cursor->RecordCount(), 0);
    EXPECT_EQ(cursor->RecordNumber(), 0);
    // Three reads of nothing give three different results: the end going forward, no current
    // record on the spot, and the beginning going back.
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), VEDRIX_EOF);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), VEDRIX_NOCURRREC);
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), VEDRIX_BOF);
    EXPECT_FALSE(cursor->SetToRecordNumber(1));
  }
}

TEST_F(CursorNavigationTest, RecordNumbersPositionInEveryOrder) {
  for (std::uint8_t pos : {std::uint8_t{0}, kByScore, kPhysicalOrder}) {
    SCOPED_TRACE(static_cast<int>(pos));
    cursor_->SetIndexPos(pos);
    const std::vector<std::int32_t> order = Order(rows_, pos);
    // Both ends, their neighbours and a number well inside. Record numbers start at 1 while the
    // reference starts at 0, so number 777 is compared with entry 776.
    for (std::int32_t n : {1, 2, 777, kRows - 1, kRows}) {
      ASSERT_TRUE(cursor_->SetToRecordNumber(n));
      EXPECT_EQ(CurrentId(*cursor_), order[static_cast<std::size_t>(n - 1)]);
      // In physical order only the position is compared, not the number read back.
      if (pos != kPhysicalOrder) {
        EXPECT_EQ(cursor_->RecordNumber(), n);
      }
    }
    EXPECT_FALSE(cursor_->SetToRecordNumber(0));
    EXPECT_FALSE(cursor_->SetToRecordNumber(kRows + 1));
  }
}

// A number below 1 stands before the first record, one beyond the count
// after the last, in every order and within a range; either way the answer
// is false and the next step reads the end record.
TEST_F(CursorNavigationTest, RecordNumbersBeyondEitherEndStandInTheCrack) {
  struct TOrder {
    const char* name;
    std::uint8_t pos;
    bool range;
  };
  // The three plain orders take all rows; the last entry repeats the primary index with a range,
  // where the ends are those of the range and not of the table.
  const TOrder orders[] = {{"primary", 0, false},
                           {"descending secondary", kByScore, false},
                           {"physical", kPhysicalOrder, false},
                           {"range on the primary index", 0, true}};
  for (const TOrder& o : orders) {
    SCOPED_TRACE(o.name);
    cursor_->SetIndexPos(o.pos);
    std::vector<TRow> in_range;
    for (const TRow& r : rows_) {
      // The reference includes both bounds, 1000 and 30000. The comparison of the counts below
      // would show a cursor that treats them differently.
      if (!o.range || (r.Id >= 1000 && r.Id <= 30000)) in_range.push_back(r);
    }
    if (o.range) {
      // Only Id matters in these two rows, because SetRange is told to use one key field for each
      // bound; the rest is filler.
      TRow low{1000, "", 0, "", 0, 0, false};
      TRow high{30000, "", 0, "", 0, 0, false};
      // The two record buffers are temporaries that live until this statement ends.
      cursor_->SetRange(false, RecordOf(*cursor_, low).data(), 1, RecordOf(*cursor_, high).data(), 1);
    }
    const std::vector<std::int32_t> order = Order(in_range, o.pos);
    const auto count = static_cast<std::int32_t>(order.size());
    ASSERT_EQ(cursor_->RecordCount(), count);
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    // The nearest value beyond each end, one further away, and the limits of the type, where
    // arithmetic on the number could overflow.
    for (std::int32_t value : {0, -5, INT32_MIN, count + 1, count + 1000, INT32_MAX}) {
      SCOPED_TRACE(value);
      const bool below = value < 1;
      // Returns to the middle first, so that the flags checked below come from the call under test
      // and not from the previous value.
      ASSERT_TRUE(cursor_->SetToRecordNumber(count / 2));
      EXPECT_FALSE(cursor_->SetToRecordNumber(value));
      EXPECT_EQ(cursor_->Bof(), below);
      EXPECT_EQ(cursor_->Eof(), !below);
      // In the crack the current record is the one next to it: the first for numbers below 1, the
      // last for numbers beyond the count.
      EXPECT_EQ(CurrentId(*cursor_), below ? order.front() : order.back());
      if (below) {
        ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(IdOf(*cursor_, buffer.data()), order.front());
      } else {
        ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(IdOf(*cursor_, buffer.data()), order.back());
      }
    }
    // Takes the range off again, so that the cursor leaves the loop over the whole table.
    if (o.range) cursor_->ResetRange();
  }
}

TEST_F(CursorNavigationTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  cursor_->SetIndexPos(kByScore);
  // A position well inside the order, so both flags are clear beforehand and must still be clear
  // after each switch.
  ASSERT_TRUE(cursor_->SetToRecordNumber(1234));
  const std::int32_t id = CurrentId(*cursor_);
  for (std::uint8_t pos : {kByName, kPhysicalOrder, std::uint8_t{0}, kByCityName}) {
    cursor_->SetIndexPos(pos);
    EXPECT_EQ(CurrentId(*cursor_), id);
    EXPECT_FALSE(cursor_->Bof() || cursor_->Eof());
  }
  // A position the table has no index for must raise an error and not fall back to another order.
  EXPECT_EQ(CodeOf([&] { cursor_->SetIndexPos(9); }), VEDRIX_INVALIDINDEXNAME);
}

TEST_F(CursorNavigationTest, PhysicalOrderPassesOverDeletedRecords) {
  // Two neighbours at the start, one row inside and the last one, so the walks meet a gap of more
  // than one record as well as gaps at both ends.
  DeleteRow(*cursor_, rows_[0]);
  DeleteRow(*cursor_, rows_[1]);
  DeleteRow(*cursor_, rows_[1500]);
  DeleteRow(*cursor_, rows_[kRows - 1]);
  cursor_->ForceRefresh();
  for (std::uint8_t pos : {kPhysicalOrder, std::uint8_t{0}, kByName}) {
    SCOPED_TRACE(static_cast<int>(pos));
    cursor_->SetIndexPos(pos);
    EXPECT_EQ(cursor_->RecordCount(), kRows - 4);
    EXPECT_EQ(Walk(*cursor_), Order(rows_, pos));
    EXPECT_EQ(Walk(*cursor_, true), Order(rows_, pos));
  }
}

TEST_F(CursorNavigationTest, RecordBlocksReadForwardBackwardAndByBookmark) {
  VEDRIX_LOCAL_ONLY("record blocks are the local cursor's members (a remote cursor reads ahead instead)");
  TCursorServices& local = Local(*cursor_);
  cursor_->SetIndexPos(kByName);
  const std::vector<std::int32_t> order = Order(rows_, kByName);
  const std::int32_t record_size = cursor_->Layout().RecordSize();
  const std::int32_t bookmark_size = cursor_->BookmarkSize();
  std::vector<std::uint8_t> records(10 * record_size), bookmarks(10 * bookmark_size);
  auto id_at = [&](std::int32_t slot) { return IdOf(*cursor_, records.data() + slot * record_size); };

  // The count goes both ways: the call takes the number wanted and returns the number read. It is
  // therefore set again before each block.
  std::int32_t n = 10;
  EXPECT_EQ(local.ReadFirstRecordBlock(n, records.data(), bookmarks.data()), 0);
  ASSERT_EQ(n, 10);
  for (std::int32_t i = 0; i < 10; ++i) EXPECT_EQ(id_at(i), order[static_cast<std::size_t>(i)]);
  n = 10;
  // Continues behind the first block, whose ten records were entries 0 to 9, so this one begins
  // with entry 10.
  EXPECT_EQ(local.ReadNextRecordBlock(n, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(id_at(0), order[10]);

  // Only 3 records before the fourth: they fill the first slots, ascending.
  ASSERT_TRUE(cursor_->SetToRecordNumber(4));
  n = 10;
  EXPECT_EQ(local.ReadPriorRecordBlock(n, records.data(), bookmarks.data()), VEDRIX_BOF);
  ASSERT_EQ(n, 3);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(id_at(i), order[static_cast<std::size_t>(i)]);

  n = 10;
  // The block is full and ends with the last record, so slot 9 holds it: the slots are in
  // ascending order although the read started from the end.
  EXPECT_EQ(local.ReadLastRecordBlock(n, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(id_at(9), order.back());
  n = 10;
  // From number 2995 to 3000 there are six records. The read returns these six together with the
  // end result, so a caller must use the count even when the result is not 0.
  EXPECT_EQ(local.ReadAbsoluteRecordBlock(2995, n, records.data(), bookmarks.data()), VEDRIX_EOF);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(id_at(0), order[2994]);
  n = 4;
  EXPECT_EQ(local.ReadAbsoluteRecordBlock(1, n, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(id_at(0), order[0]);

  // By bookmark: offset 1 starts after the bookmarked record.
  ASSERT_TRUE(cursor_->SetToRecordNumber(100));
  std::vector<std::uint8_t> mark(bookmark_size);
  cursor_->GetBookmark(mark.data());
  ASSERT_TRUE(cursor_->SetToRecordNumber(5));
  n = 5;
  // The cursor stands on record 5, but the read starts from the bookmark of record 100. Offset 1
  // gives record 101, which is entry 100 of the reference, and the true argument leaves the cursor
  // on the bookmarked record.
  EXPECT_EQ(local.ReadBookmarkRecordBlock(1, mark.data(), true, n, records.data(), bookmarks.data()), 0);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(id_at(0), order[100]);
  EXPECT_EQ(CurrentId(*cursor_), order[99]);  // reset to the bookmark

  // Built by hand to match no record; the read then returns the end result and a count of 0.
  std::vector<std::uint8_t> missing(bookmark_size, 0);
  missing[0] = 1;
  std::memcpy(missing.data() + 1, "Zzz", 3);
  n = 5;
  EXPECT_EQ(local.ReadBookmarkRecordBlock(1, missing.data(), false, n, records.data(), bookmarks.data()),
            VEDRIX_EOF);
  EXPECT_EQ(n, 0);
}

TEST_F(CursorNavigationTest, RefreshRecordBlockMarksRecordsGoneSinceTheRead) {
  VEDRIX_LOCAL_ONLY("record blocks are the local cursor's members (a remote cursor reads ahead instead)");
  TCursorServices& local = Local(*cursor_);
  std::vector<std::uint8_t> records(3 * cursor_->Layout().RecordSize()), bookmarks(3 * cursor_->BookmarkSize());
  std::int32_t n = 3;
  ASSERT_EQ(local.ReadFirstRecordBlock(n, records.data(), bookmarks.data()), 0);
  const std::vector<std::int32_t> order = Order(rows_, 0);
  // Returns a reference into rows_ because DeleteRow works on the row itself. The id must be one
  // that exists, since the search result is used without a check.
  auto row_of = [&](std::int32_t id) -> TRow& {
    return *std::find_if(rows_.begin(), rows_.end(), [id](const TRow& r) { return r.Id == id; });
  };
  DeleteRow(*cursor_, row_of(order[1]));
  // Works on the buffers filled above, so both must be passed unchanged from the read.
  local.RefreshRecordBlock(3, records.data(), bookmarks.data());
  const std::int32_t size = cursor_->Layout().RecordSize();
  EXPECT_EQ(records[0], 0);
  EXPECT_EQ(IdOf(*cursor_, records.data()), order[0]);
  // The first byte of a slot tells its state: 0 for a record still there, 1 for one that is gone.
  // For a gone record the error code follows in the next four bytes.
  EXPECT_EQ(records[size], 1);
  EXPECT_EQ(DecodeInt32(records.data() + size + 1), VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(records[2 * size], 0);
  EXPECT_EQ(IdOf(*cursor_, records.data() + 2 * size), order[2]);
}

TEST_F(CursorNavigationTest, ReadAheadCountsFollowConsecutiveRecords) {
  VEDRIX_LOCAL_ONLY("the read-ahead counts are the local cursor's own cache statistics");
  TLocalDataCursor& local = Local(*cursor_);
  // Physical order: every record passes, so the count reaches the limit.
  cursor_->SetIndexPos(kPhysicalOrder);
  ASSERT_TRUE(cursor_->SetToRecordNumber(10));
  EXPECT_EQ(TLocalCursorTestAccess(local).GetReadAheadRecordCount(16, TReadDirection::Forward), 16);
  // Only records 1 to 9 lie before record 10, so the start of the table ends the count before the
  // limit of 16 does.
  EXPECT_EQ(TLocalCursorTestAccess(local).GetReadAheadRecordCount(16, TReadDirection::Backward), 9);
  // The primary index on Id does not follow the record numbers.
  cursor_->SetIndexPos(0);
  ASSERT_TRUE(cursor_->SetToRecordNumber(10));
  EXPECT_EQ(TLocalCursorTestAccess(local).GetReadAheadRecordCount(16, TReadDirection::None), 1);
  // The three calls above are the least this total can hold.
  EXPECT_GE(TLocalCursorTestAccess(local).TotalReadAheads(), 3);
}

// A forward walk in physical order over a cold data cache reads the file
// in runs of the cache's read-ahead size, the last run included: every
// record is read once, and no record at the end of a run takes a read of
// its own.
TEST_F(CursorNavigationTest, PhysicalWalksReadWholeRunsToTheEnd) {
  VEDRIX_LOCAL_ONLY("the reads are the local table's own cache statistics");
  cursor_->SetIndexPos(kPhysicalOrder);
  TDataTable& table = *Local(*cursor_).DataTable();
  const std::int32_t run = table.DataFile().ReadAheadBuffers();
  ASSERT_GT(run, 1);
  // The remainder must differ from 1 for the test to mean anything. With a run of 7, for example,
  // 3000 leaves 4 records for the last run, and a separate read for any of them would show in the
  // count.
  ASSERT_NE(kRows % run, 1);  // else the last run is one record either way
  const std::int64_t record_bytes = table.DataFile().IOBlockSize();
  // Empties the cache before the counters are read, so that the walk has to fetch every record
  // from the file.
  table.Blocks().FreeBuffers();
  // The counters keep growing over the table's life, so the checks below compare differences.
  const std::int32_t reads = table.DataFile().Reads();
  const std::int64_t bytes = table.DataFile().TotalReads();
  EXPECT_EQ(Walk(*cursor_).size(), static_cast<std::size_t>(kRows));
  // The number of runs, rounded up: with a run of 7 it would be 3006 / 7, that is 429 reads, 428
  // full ones and a last one of 4 records.
  EXPECT_EQ(table.DataFile().Reads() - reads, (kRows + run - 1) / run);
  EXPECT_EQ(table.DataFile().TotalReads() - bytes, kRows * record_bytes);
}

// The steps of a read pass keep the engine settings its stretch began
// with; a change reaches the steps after the pass, and each step outside
// a pass takes the settings in force.
TEST_F(CursorNavigationTest, AChangedPassSettingReachesTheStepsAfterTheReadPass) {
  VEDRIX_LOCAL_ONLY("the pass settings are the local cursor's filter state");
  TLocalCursorTestAccess access(Local(*cursor_));
  const std::int32_t saved = engine_.Settings()->MaxReadLockCount;
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  // Reads one record and returns the lock count limit that the cursor worked with for that step,
  // which may differ from the engine's current setting.
  auto step = [&] {
    EXPECT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
    return access.Filters().PassSettings().MaxReadLockCount;
  };
  cursor_->SetToBegin();
  EXPECT_EQ(step(), saved);
  {
    TCursorReadPass pass({cursor_.get()}, kRows);
    // Changed while the pass is open, so the next two steps must still show the old value; the
    // first step after the pass's scope ends shows the new one.
    engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxReadLockCount = saved + 7; });
    EXPECT_EQ(step(), saved);
    EXPECT_EQ(step(), saved);
  }
  EXPECT_EQ(step(), saved + 7);
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxReadLockCount = 3; });
  EXPECT_EQ(step(), 3);
  {
    // A new pass takes the settings in force when it begins, and not those of the earlier pass.
    TCursorReadPass pass({cursor_.get()}, kRows);
    EXPECT_EQ(step(), 3);
  }
  // The engine gets its first value back, and the last step confirms that it arrives without a
  // pass.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxReadLockCount = saved; });
  EXPECT_EQ(step(), saved);
}

// The count of records ahead in physical order, bit by bit as the rule
// reads: set bits after (before) the record, a gap longer than a quarter of
// the limit ends it, at most the limit, at least 1.
std::int32_t RecordsAheadByTheRule(const TDataBitmap& passing, std::int32_t from, std::int32_t limit,
                                   bool forward) {
  std::int32_t count = 0;
  std::int32_t at = from;
  while (count < limit) {
    std::int32_t next = at + (forward ? 1 : -1);
    while (next >= 1 && next <= passing.BitCount() && !passing.BitSet(next)) next += forward ? 1 : -1;
    // The search ran past the first or last record without finding a set bit, so nothing more can
    // be counted.
    if (next < 1 || next > passing.BitCount()) break;
    // The distance less one is the number of unset records between. With limit 16 the gap may be
    // 4: from record 10, record 15 still counts and record 16 does not. With limits below 4 the
    // quarter is 0, so any gap ends the count.
    if ((forward ? next - at : at - next) - 1 > limit / 4) break;
    ++count;
    at = next;
  }
  // With nothing ahead the answer is still 1 and not 0.
  return std::max(1, count);
}

TEST_F(CursorNavigationTest, PhysicalReadAheadCountsRunsAndGapsAsTheRuleSays) {
  VEDRIX_LOCAL_ONLY("the read-ahead counts are the local cursor's own cache statistics");
  TLocalDataCursor& local = Local(*cursor_);
  TLocalCursorTestAccess access(local);
  cursor_->SetIndexPos(kPhysicalOrder);
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  // No filter (every record), dense and sparse results, and runs broken by
  // gaps of every length.
  for (const char* filter : {"", "Score < 60", "Score < 3", "Score > 20 AND Score < 90", "Score <> 50"}) {
    SCOPED_TRACE(filter);
    // Removes the filter of the previous round, which would otherwise narrow this round's result
    // as well.
    cursor_->DropFilter(nullptr);
    if (*filter != 0) {
      TAddFilterParams params;
      params.FilterExpr = filter;
      cursor_->ActivateFilter(cursor_->AddFilter(params));
    }
    cursor_->SetToBegin();
    std::int32_t step = 0, checked = 0;
    while (cursor_->GetNextRecord(buffer.data()) == 0) {
      // Compares at steps 1, 8, 15 and so on, since each compared record costs ten calls and as
      // many runs of the slow reference.
      if (++step % 7 != 1) continue;
      const std::int32_t at = cursor_->PhysicalRecordNumber();
      const TDataBitmap& passing = access.Filters().Result();
      // A quarter of these limits is 0, 0, 4, 25 and 64, so they cover both the rule that allows
      // no gap and ones that pass over long gaps.
      for (const std::int32_t limit : {1, 3, 16, 100, 256}) {
        for (const bool forward : {true, false}) {
          const TReadDirection direction = forward ? TReadDirection::Forward : TReadDirection::Backward;
          ASSERT_EQ(access.GetReadAheadRecordCount(limit, direction),
                    RecordsAheadByTheRule(passing, at, limit, forward))
              << "record " << at << " limit " << limit << (forward ? " forward" : " backward");
        }
      }
      ++checked;
    }
    // Guards against a loop that ends early and so compares nothing: eleven comparisons take at
    // least 71 records read.
    EXPECT_GT(checked, 10);
  }
  cursor_->DropFilter(nullptr);
}

}  // namespace
}  // namespace vedrix
