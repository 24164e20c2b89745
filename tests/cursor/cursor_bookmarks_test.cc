// Bookmarks, locks and callback filters of the local cursor, and change
// detection against a second real process.
#include <gtest/gtest.h>

#include "child_process.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/data_session.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "navigation_fixture.h"

namespace vedrix {
namespace {

using namespace navigation_testing;
using cursor_testing::CodeOf;
using test::TChildProcess;

// Drives one cursor over a table of 2000 rows and compares what it reads with an expected order
// worked out in memory. The row list inherited from the navigation fixture serves as the model:
// Order() turns it into the ids an index should give, and the cursor's counts, positions and walks
// are held against that. Record numbers start at 1 while the expected lists start at 0, so record
// 321 is compared with element 320. Where a second process changes the table, the test repeats the
// change in the model by hand before it compares again.
constexpr std::int32_t kRows = 2000;

class CursorBookmarksTest : public NavigationTest {
 protected:
  // Tests that choose no index themselves count on index position 0 from here, as where they
  // compare with Order(rows_, 0).
  void SetUp() override { Open("Rows", 0, MakeRows(kRows)); }

  // Hands out the model row itself, so a test can set its Deleted or Score to match a change made
  // elsewhere. The id must be present, because the search result is dereferenced unchecked, and
  // the reference must not be kept across a push_back to rows_.
  TRow& RowOf(std::int32_t id) {
    return *std::find_if(rows_.begin(), rows_.end(), [id](const TRow& r) { return r.Id == id; });
  }
};

// Takes one mark in the middle and one at the end, so the expected comparison results are known
// for any index: the middle mark sorts before the end mark, and a mark equals itself.
TEST_F(CursorBookmarksTest, BookmarksReturnToTheirRecordInEveryOrder) {
  for (std::uint8_t pos : {std::uint8_t{0}, kByName, kByScore, kPhysicalOrder}) {
    SCOPED_TRACE(static_cast<int>(pos));
    cursor_->SetIndexPos(pos);
    const std::vector<std::int32_t> order = Order(rows_, pos);
    ASSERT_TRUE(cursor_->SetToRecordNumber(321));
    // The bookmark size depends on the active index, so the buffers are sized after SetIndexPos in
    // every pass.
    std::vector<std::uint8_t> mark(cursor_->BookmarkSize()), other(cursor_->BookmarkSize());
    cursor_->GetBookmark(mark.data());
    cursor_->SetToEnd();
    cursor_->GetBookmark(other.data());
    EXPECT_EQ(cursor_->CompareBookmarks(mark.data(), other.data()), -1);
    EXPECT_EQ(cursor_->CompareBookmarks(other.data(), mark.data()), 1);
    // The cursor stands at the end by now, so landing on order[320] proves that the bookmark moved
    // it.
    EXPECT_TRUE(cursor_->SetToBookmark(mark.data(), false));
    EXPECT_EQ(CurrentId(*cursor_), order[320]);
    EXPECT_EQ(cursor_->CompareBookmarks(mark.data(), mark.data()), 0);
    if (!Remote()) {  // a member of the local cursor alone
      TLocalCursorTestAccess(Local(*cursor_)).ClearBookmark(other.data());
      EXPECT_EQ(other, std::vector<std::uint8_t>(other.size(), 0));
    }
  }
  // Physical bookmarks are record numbers.
  std::uint8_t seven[4], twelve[4];
  // The loop leaves the cursor in physical order, where a bookmark is four bytes. Marks encoded by
  // hand therefore compare like any the cursor produced, 7 before 12.
  EncodeInt32(seven, 7);
  EncodeInt32(twelve, 12);
  EXPECT_EQ(cursor_->BookmarkSize(), 4);
  EXPECT_EQ(cursor_->CompareBookmarks(seven, twelve), -1);
}

// Pins down the two ways to use a bookmark whose record is gone. Both leave the cursor on the
// following record; the flag decides whether that counts as found.
TEST_F(CursorBookmarksTest, BookmarkOfADeletedRecordFindsTheNextOne) {
  for (std::uint8_t pos : {kByScore, kPhysicalOrder}) {
    SCOPED_TRACE(static_cast<int>(pos));
    cursor_->SetIndexPos(pos);
    // Rebuilt in every pass, because the pass before has already removed a row from the table.
    std::vector<std::int32_t> order = Order(rows_, pos);
    ASSERT_TRUE(cursor_->SetToRecordNumber(500));
    std::vector<std::uint8_t> mark(cursor_->BookmarkSize());
    cursor_->GetBookmark(mark.data());
    // Record 500 is order[499], the one just bookmarked, so order[500] is its successor in the
    // list taken before the delete.
    DeleteRow(*cursor_, RowOf(order[499]));
    cursor_->SetToBegin();
    // With the flag false an exact match is required, so the result is false although the cursor
    // has moved to the successor.
    EXPECT_FALSE(cursor_->SetToBookmark(mark.data(), false));
    EXPECT_EQ(CurrentId(*cursor_), order[500]);
    // Moves away again, so the second lookup can't pass just by staying where the first one left
    // the cursor.
    cursor_->SetToBegin();
    EXPECT_TRUE(cursor_->SetToBookmark(mark.data(), true));
    EXPECT_EQ(CurrentId(*cursor_), order[500]);
  }
}

TEST_F(CursorBookmarksTest, VerifyBookmarkPositionMovesOnlyAnUnsynchronisedCursor) {
  VEDRIX_LOCAL_ONLY("the server-synchronised flag is the local cursor's own (the server side of a remote one)");
  TCursorServices& local = Local(*cursor_);
  const std::vector<std::int32_t> order = Order(rows_, 0);
  ASSERT_TRUE(cursor_->SetToRecordNumber(50));
  std::vector<std::uint8_t> mark(cursor_->BookmarkSize());
  cursor_->GetBookmark(mark.data());
  ASSERT_TRUE(cursor_->SetToRecordNumber(60));
  local.VerifyBookmarkPosition(mark.data(), false, false);
  EXPECT_EQ(CurrentId(*cursor_), order[59]);  // synchronised: nothing happens
  // Clearing the flag makes the same call reposition: from record 60 back to the marked record 50,
  // which is order[49]. The call also sets the flag again.
  local.SetServerSynched(false);
  local.VerifyBookmarkPosition(mark.data(), false, false);
  EXPECT_EQ(CurrentId(*cursor_), order[49]);
  EXPECT_TRUE(local.ServerSynched());
}

// Checks first that a record lock keeps out a second session of the same engine, then that the
// same calls succeed without effect on an exclusive cursor.
TEST_F(CursorBookmarksTest, RecordLocksExcludeAnotherSessionAndNothingOnExclusive) {
  ASSERT_TRUE(cursor_->SetToRecordNumber(10));
  cursor_->LockRecord(0);
  EXPECT_TRUE(cursor_->RecordIsLocked());

  TLocalDataSession* other_session = StartLocalDataSession(engine_);
  TDataDirectory* other_directory =
      other_session->OpenDataDirectory("db2", dir_.Path(), false, false, false);
  std::unique_ptr<TLocalDataCursor> other(new TLocalDataCursor(*other_directory));
  other->SetTableName("Rows");
  other->OpenCursor();
  ASSERT_TRUE(other->SetToRecordNumber(10));
  // The refusal is expected as an error code other than 0. The same call must succeed once the
  // first cursor has unlocked.
  EXPECT_NE(CodeOf([&] { other->LockRecord(0); }), 0);
  cursor_->UnlockRecord(0);
  EXPECT_FALSE(cursor_->RecordIsLocked());
  EXPECT_EQ(CodeOf([&] { other->LockRecord(0); }), 0);
  other->UnlockRecord(0);
  // The second cursor has to be gone before the exclusive open below, since it too holds the table
  // open.
  other.reset();

  // An exclusive cursor takes no locks at all. The local twin that wrote
  // the rows beside the server closes too: it holds the table open.
  cursor_.reset();
  twins_.clear();
  std::unique_ptr<TCursorInterface> exclusive(NewCursor("Rows", true));
  exclusive->OpenCursor();
  ASSERT_TRUE(exclusive->SetToRecordNumber(3));
  EXPECT_EQ(CodeOf([&] {
              exclusive->LockRecord(0);
              exclusive->LockTable();
              // The table's write lock is the local cursor's own member.
              if (auto* local = dynamic_cast<TLocalDataCursor*>(exclusive.get())) {
                local->WriteLockTable();
                local->WriteUnlockTable();
              }
              exclusive->UnlockTable();
            }),
            0);
  // Read straight after a LockRecord with no matching unlock, so false shows that the lock was not
  // recorded at all.
  EXPECT_FALSE(exclusive->RecordIsLocked());
  EXPECT_FALSE(exclusive->TableIsLocked());
  EXPECT_TRUE(exclusive->LockSemaphore(5));
}

// Reading with a lock compares the record hash in the caller's buffer with the stored one. A
// caller holding an outdated image gets an error instead of a lock.
TEST_F(CursorBookmarksTest, GetCurrentRecordWithLockChecksTheCallersImage) {
  ASSERT_TRUE(cursor_->SetToRecordNumber(10));
  std::vector<std::uint8_t> image(cursor_->Layout().RecordSize());
  ASSERT_EQ(cursor_->GetCurrentRecord(image.data(), true), 0);
  EXPECT_TRUE(cursor_->RecordIsLocked());
  cursor_->UnlockRecord(0);
  // An image whose hash no longer matches the stored record.
  image[kRecordHashOffset] ^= 0xFF;
  EXPECT_EQ(CodeOf([&] { cursor_->GetCurrentRecord(image.data(), true); }), VEDRIX_KEYORRECDELETED);
  // The failed call must leave no lock behind, as the caller has no reason to unlock after an
  // error.
  EXPECT_FALSE(cursor_->RecordIsLocked());
}

// ---------------------------------------------------------------------------
// Callback filters

struct TFilterProbe {
  // Needed to decode the Id, as the callback receives a bare record buffer.
  TCursorInterface* cursor = nullptr;
  std::int32_t modulus = 3;
  // Counts the evaluations, which lets tests tell a full pass over the table from an update of
  // single records.
  std::int32_t calls = 0;
};

// The client data pointer is the probe itself, so a probe must outlive the use of its filter.
bool IdDivisible(void* data, std::int32_t, const std::uint8_t* record, std::int32_t) {
  auto& probe = *static_cast<TFilterProbe*>(data);
  ++probe.calls;
  return NavigationTest::IdOf(*probe.cursor, record) % probe.modulus == 0;
}

// Runs one filter in physical and index order, stacks a second on its result, then takes both away
// and checks that a dropped filter is refused by error code.
TEST_F(CursorBookmarksTest, CallbackFiltersInPhysicalAndIndexOrder) {
  DeleteRow(*cursor_, rows_[3]);
  TFilterProbe three{cursor_.get(), 3};
  TFilter* filter = cursor_->AddFilter(&three, IdDivisible);
  cursor_->ActivateFilter(filter);
  std::vector<TRow> kept;
  for (const TRow& r : rows_) {
    if (r.Id % 3 == 0) kept.push_back(r);
  }
  for (std::uint8_t pos : {kPhysicalOrder, std::uint8_t{0}, kByCityName}) {
    SCOPED_TRACE(static_cast<int>(pos));
    cursor_->SetIndexPos(pos);
    const std::vector<std::int32_t> expected = Order(kept, pos);
    EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Walk(*cursor_), expected);
    EXPECT_EQ(Walk(*cursor_, true), expected);
  }
  cursor_->SetIndexPos(kPhysicalOrder);
  ASSERT_TRUE(cursor_->SetToRecordNumber(7));
  // Record numbers count just the records that pass the filter, so number 7 is the seventh kept
  // row, element 6.
  EXPECT_EQ(CurrentId(*cursor_), Order(kept, kPhysicalOrder)[6]);

  // A second filter that starts from the first one's result asks only
  // about the records the first kept.
  TFilterProbe two{cursor_.get(), 2};
  TFilter* second = cursor_->AddFilter(&two, IdDivisible, true);
  cursor_->ActivateFilter(second);
  EXPECT_EQ(two.calls, static_cast<std::int32_t>(kept.size()));
  std::vector<TRow> both;
  for (const TRow& r : kept) {
    if (r.Id % 2 == 0) both.push_back(r);
  }
  // Both filters hold at once, leaving ids divisible by 6: id 12 stays, while id 9 passes the
  // first filter and fails the second.
  EXPECT_EQ(Walk(*cursor_), Order(both, kPhysicalOrder));

  // Deactivating evaluates nothing again.
  const std::int32_t calls = three.calls + two.calls;
  // A null filter means all of them. The count returns to 1999, the 2000 rows less the one deleted
  // at the start.
  cursor_->DeactivateFilter(nullptr);
  EXPECT_EQ(three.calls + two.calls, calls);
  EXPECT_EQ(cursor_->RecordCount(), kRows - 1);
  cursor_->SetIndexPos(0);
  EXPECT_FALSE(cursor_->FiltersInEffect());
  EXPECT_EQ(cursor_->RecordCount(), kRows - 1);
  cursor_->DropFilter(filter);
  EXPECT_EQ(CodeOf([&] { cursor_->DropFilter(filter); }), VEDRIX_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { cursor_->ActivateFilter(filter); }), VEDRIX_NOSUCHFILTER);
}

// Reports inserts and a delete one by one, and uses the callback count to prove that the filter is
// not evaluated again over the whole table.
TEST_F(CursorBookmarksTest, OwnChangesUpdateTheFiltersRecordByRecord) {
  VEDRIX_LOCAL_ONLY("reports changes to the local cursor's filter bookkeeping directly");
  TLocalDataCursor& local = Local(*cursor_);
  TFilterProbe three{cursor_.get(), 3};
  TFilter* filter = cursor_->AddFilter(&three, IdDivisible);
  cursor_->ActivateFilter(filter);
  const std::int32_t before = cursor_->RecordCount();
  const std::int32_t calls = three.calls;
  // The cursor's own session appends two records and reports them.
  std::vector<TRow> added = {TRow{300000, "Neu", 1, "Bonn", 0, 0, false},
                             TRow{300001, "Alt", 2, "Bonn", 0, 0, false}};
  InsertRows(*cursor_, added);
  cursor_->RequireLocalFiles("SynchLastUpdateStamps").SynchLastUpdateStamps();
  for (const TRow& row : added) {
    // The record number comes from the row that InsertRows was given, so the same vector has to be
    // used for the insert and the report.
    TLocalCursorTestAccess(local).RefreshRangeAndFilterUpdate(row.RecordNumber, RecordOf(*cursor_, row).data());
  }
  // One evaluation per inserted record; a rebuild would add about 2000.
  EXPECT_EQ(three.calls, calls + 2);
  EXPECT_EQ(cursor_->RecordCount(), before + 1);  // 300000 is divisible by 3
  cursor_->SetToEnd();
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize());
  // 300001 was inserted last but leaves remainder 1, so stepping back from the end must skip it
  // and reach 300000.
  ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(IdOf(*cursor_, buffer.data()), 300000);
  DeleteRow(*cursor_, added[0]);
  cursor_->RequireLocalFiles("SynchLastUpdateStamps").SynchLastUpdateStamps();
  TLocalCursorTestAccess(local).RefreshRangeAndFilterDelete(added[0].RecordNumber);
  EXPECT_EQ(cursor_->RecordCount(), before);
  // Unchanged by the delete: taking a record out of the filter needs no callback.
  EXPECT_EQ(three.calls, calls + 2);
}

TEST_F(CursorBookmarksTest, FilterLimitsAndInvalidFilters) {
  TFilterProbe probe{cursor_.get(), 2};
  EXPECT_EQ(CodeOf([&] { cursor_->AddFilter(&probe, nullptr); }), VEDRIX_INVALIDFILTER);
  // Fills the cursor up to its limit, so that the next AddFilter is the first one too many.
  for (std::size_t i = 0; i < kMaxCursorFilters; ++i) cursor_->AddFilter(&probe, IdDivisible);
  EXPECT_EQ(CodeOf([&] { cursor_->AddFilter(&probe, IdDivisible); }), VEDRIX_INTERNALLIMIT);
  // Null drops all filters, which makes room for the one added next.
  cursor_->DropFilter(nullptr);
  TFilter* filter = cursor_->AddFilter(&probe, IdDivisible);
  // New client data reaches the callback filters.
  TFilterProbe other{cursor_.get(), 2};
  // Must come before the activation, which is when the callbacks run. The old probe then stays at
  // 0 and the new one sees all 2000 records.
  cursor_->CheckCallbacks(&other);
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(other.calls, kRows);
  EXPECT_EQ(cursor_->RecordCount(),
            std::count_if(rows_.begin(), rows_.end(), [](const TRow& r) { return r.Id % 2 == 0; }));
}

// ---------------------------------------------------------------------------
// Another process changes the table

class CursorChangeDetectionTest : public CursorBookmarksTest,
                                  public ::testing::WithParamInterface<bool> {
 protected:
  // Runs `change` on a cursor of a session of its own in a child process.
  void InOtherProcess(const std::function<void(TLocalDataCursor&, std::vector<TRow>&)>& change) {
    // The child works on its own copy of the memory, so its changes reach this process through the
    // table files alone. Callers repeat them in rows_ afterwards. A failed expectation in the
    // child would go unnoticed here, hence the exit code 1.
    TChildProcess child([&] {
      TLocalDataSession* session = StartLocalDataSession(engine_);
      TDataDirectory* directory = session->OpenDataDirectory("other", dir_.Path(), false, false, false);
      auto* cursor = new TLocalDataCursor(*directory);
      cursor->SetTableName("Rows");
      cursor->OpenCursor();
      std::vector<TRow> rows = rows_;
      change(*cursor, rows);
      cursor->CloseCursor(false);
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    ASSERT_EQ(child.Wait(), 0);
  }

  // Strict change detection notices at the next read; otherwise a refresh
  // is what looks at the table file.
  void Notice() {
    if (!GetParam()) cursor_->Refresh();
  }
};

// Follows one cursor through three foreign changes in a row. Each step starts from the position
// the step before left, so their order matters.
TEST_P(CursorChangeDetectionTest, CursorRepositionsAfterDeleteKeyChangeAndInsert) {
  VEDRIX_LOCAL_ONLY("forks a process that opens the folder locally, and sets the local session's detection mode");
  session_->SetStrictChangeDetection(GetParam());
  cursor_->SetIndexPos(kByScore);
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize());
  ASSERT_TRUE(cursor_->SetToRecordNumber(700));
  std::vector<std::int32_t> order = Order(rows_, kByScore);
  const std::int32_t current = order[699];

  // Delete of the current record: the next record is the one after it.
  InOtherProcess([&](TLocalDataCursor& other, std::vector<TRow>& rows) {
    DeleteRow(other, *std::find_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.Id == current; }));
  });
  RowOf(current).Deleted = true;
  Notice();
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
  // The list still dates from before the delete, so order[700] is the row behind the deleted
  // order[699].
  EXPECT_EQ(IdOf(*cursor_, buffer.data()), order[700]);
  EXPECT_EQ(cursor_->RecordCount(), kRows - 1);

  // Key change of the current record: the cursor follows it.
  const std::int32_t moved = order[700];
  InOtherProcess([&](TLocalDataCursor& other, std::vector<TRow>& rows) {
    ChangeScore(other, *std::find_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.Id == moved; }), 100);
  });
  RowOf(moved).Score = 100;
  Notice();
  order = Order(rows_, kByScore);
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(IdOf(*cursor_, buffer.data()), moved);
  const auto place = std::find(order.begin(), order.end(), moved) - order.begin();
  // place counts from 0 and RecordNumber from 1: a row at element 0 must report 1.
  EXPECT_EQ(cursor_->RecordNumber(), place + 1);
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(IdOf(*cursor_, buffer.data()), order[static_cast<std::size_t>(place + 1)]);

  // An insert right behind the current record.
  TRow added{777777, "Neu", RowOf(IdOf(*cursor_, buffer.data())).Score, "Bonn", 0, 0, false};
  InOtherProcess([&](TLocalDataCursor& other, std::vector<TRow>& rows) {
    rows.push_back(added);
    // Starts at the last element, so just the new row is inserted and not the 2000 copied ones.
    InsertRows(other, rows, rows.size() - 1);
  });
  // The child filled in its own copy, so the numbers are set here by hand. The new record is
  // number 2001 although 1999 are left, because the deleted record's place is not reused.
  added.RecordID = kRows + 1;
  added.RecordNumber = kRows + 1;
  rows_.push_back(added);
  Notice();
  order = Order(rows_, kByScore);
  EXPECT_EQ(Walk(*cursor_), order);
  // One delete and one insert cancel out, which brings the count back to 2000.
  EXPECT_EQ(cursor_->RecordCount(), kRows);
}

// Bool() yields false and true, so the test runs once with an explicit Refresh and once with
// strict detection.
INSTANTIATE_TEST_SUITE_P(StrictAndStamps, CursorChangeDetectionTest, ::testing::Bool());

}  // namespace
}  // namespace vedrix
