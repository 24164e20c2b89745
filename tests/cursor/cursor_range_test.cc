// The range of a cursor's current index as a part of its own: the invariant
// check must notice keys that no longer agree with the tree's range, and
// must hold through every operation that sets, drops or carries a range on
// a real cursor (index switches, closing and opening, other users'
// changes).
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/cursor_range.h"

#include <gtest/gtest.h>

#include <functional>

#include "navigation_fixture.h"

namespace vedrix::navigation_testing {
namespace {

class CursorRangeTest : public NavigationTest {
 protected:
  void SetUp() override { Open("Rows", 0, MakeRows(300)); }

  // The key of `row` under index `slot`.
  std::vector<std::uint8_t> KeyOf(std::uint8_t slot, const TRow& row) {
    TLocalDataCursor& local = Local(*cursor_);
    TIndexTree tree(*local.DataTable(), slot);
    std::vector<std::uint8_t> key(static_cast<std::size_t>(tree.KeySize()), 0);
    local.GetIndexKeyValues(slot, RecordOf(local, row).data(), key.data());
    return key;
  }

  // The range part's own check, where the cursor is the local one (the
  // remote run checks what a caller sees: the flag and the counts).
  void ExpectRangeInvariants() {
    if (!Remote()) {
      EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckRangeInvariants(), "");
    }
  }
};

TEST_F(CursorRangeTest, InvariantCheckNoticesEachKindOfDamage) {
  VEDRIX_LOCAL_ONLY("damages the local cursor's range part and its index tree directly");
  struct Case {
    const char* Damage;
    std::function<void(TCursorRange&, TIndexTree&)> Break;
    const char* Expected;  // part of the message
  };
  const std::vector<std::uint8_t> other_key = KeyOf(kByCityName, rows_[7]);
  const Case cases[] = {
      {"the tree lost its range", [](TCursorRange&, TIndexTree& t) { t.ClearRange(); }, "walks the whole index"},
      {"the tree walks another begin key",
       [&](TCursorRange&, TIndexTree& t) { t.SetBeginKey(other_key.data()); }, "begin key"},
      {"the tree walks another end key",
       [&](TCursorRange&, TIndexTree& t) { t.SetEndKey(other_key.data()); }, "end key"},
      {"a range on the tree the part has no keys for",
       [](TCursorRange& r, TIndexTree& t) {
         r.Clear(nullptr);
         t.ActivateRange();
       },
       "holds no keys"},
      {"keys longer than the index's",
       [](TCursorRange& r, TIndexTree& t) {
         std::vector<std::uint8_t> begin(r.BeginKey()), end(r.EndKey());
         begin.push_back(0);
         end.push_back(0);
         r.Set(t, begin, end);
       },
       "bytes for keys of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Damage);
    TIndexTree tree(*Local(*cursor_).DataTable(), kByCityName);
    TCursorRange range;
    EXPECT_EQ(range.CheckInvariants(&tree), "");
    std::vector<std::uint8_t> begin = KeyOf(kByCityName, rows_[3]);
    std::vector<std::uint8_t> end = begin;
    TCursorRange::FillRangeKey(tree, begin, 1, false);
    TCursorRange::FillRangeKey(tree, end, 1, true);
    range.Set(tree, begin, end);
    ASSERT_EQ(range.CheckInvariants(&tree), "");
    c.Break(range, tree);
    const std::string found = range.CheckInvariants(&tree);
    EXPECT_NE(found.find(c.Expected), std::string::npos) << found;
  }
  // Keys kept after the tree went (physical order) are stale.
  TIndexTree tree(*Local(*cursor_).DataTable(), kByName);
  TCursorRange range;
  range.Set(tree, TCursorRange::OpenEndKey(tree, false), TCursorRange::OpenEndKey(tree, true));
  EXPECT_NE(range.CheckInvariants(nullptr).find("without an index"), std::string::npos);
}

// The partial key of a range covers every key with its leading fields: the
// begin key sorts at or before each of them, the end key at or after.
TEST_F(CursorRangeTest, PartialRangeKeysEncloseEveryKeyWithTheirLeadingFields) {
  VEDRIX_LOCAL_ONLY("reads the keys of the index tree");
  TIndexTree tree(*Local(*cursor_).DataTable(), kByCityName);
  const TRow& probe = rows_[11];
  std::vector<std::uint8_t> begin = KeyOf(kByCityName, probe);
  std::vector<std::uint8_t> end = begin;
  TCursorRange::FillRangeKey(tree, begin, 1, false);
  TCursorRange::FillRangeKey(tree, end, 1, true);
  TCursorRange range;
  range.Set(tree, begin, end);
  std::int32_t inside = 0;
  for (const TRow& row : rows_) {
    const std::vector<std::uint8_t> key = KeyOf(kByCityName, row);
    EXPECT_EQ(range.Contains(tree, key.data()), row.City == probe.City) << row.City << " " << row.Name;
    if (row.City == probe.City) ++inside;
  }
  ASSERT_GT(inside, 1);
  ASSERT_LT(inside, static_cast<std::int32_t>(rows_.size()));
  // A full key of a unique index stays as it is; the same count of fields
  // of a non-unique one is filled over the RecordID that ends its keys.
  TIndexTree primary(*Local(*cursor_).DataTable(), 0);
  std::vector<std::uint8_t> full = KeyOf(0, probe);
  const std::vector<std::uint8_t> kept = full;
  TCursorRange::FillRangeKey(primary, full, 0, true);
  EXPECT_EQ(full, kept);
  std::vector<std::uint8_t> city_name = KeyOf(kByCityName, probe);
  const std::vector<std::uint8_t> exact = city_name;
  TCursorRange::FillRangeKey(tree, city_name, 2, true);
  EXPECT_NE(city_name, exact);
  EXPECT_EQ(tree.CompareKeys(city_name.data(), exact.data(), tree.KeySize() - 4), 0);
  EXPECT_GT(tree.CompareKeys(city_name.data(), exact.data()), 0);
  EXPECT_TRUE(TCursorRange().Contains(tree, exact.data())) << "no range contains every key";
}

// Every way a range is set, dropped or carried keeps the part's keys and the
// tree's range in step; a range never survives the index it was set on.
TEST_F(CursorRangeTest, RangeStaysInStepWithTheTreeThroughEveryOperation) {
  std::unique_ptr<TCursorInterface> other(NewCursor("Rows"));
  other->OpenCursor();
  const TRow probe = rows_[20];
  const std::int32_t total = cursor_->TotalRecordCount();
  const auto set_city_range = [&] {
    cursor_->SetIndexPos(kByCityName);
    const std::vector<std::uint8_t> record = RecordOf(*cursor_, probe);
    cursor_->SetRange(false, record.data(), 1, record.data(), 1);
    ExpectRangeInvariants();
    ASSERT_TRUE(cursor_->RangeInEffect());
    ASSERT_LT(cursor_->RecordCount(), total);
  };
  const struct {
    const char* What;
    std::function<void()> Step;
    bool RangeAfter;
  } steps[] = {
      {"a reset", [&] { cursor_->ResetRange(); }, false},
      {"a switch to another index", [&] { cursor_->SetIndexPos(kByScore); }, false},
      {"a switch to physical order", [&] { cursor_->SetIndexPos(kPhysicalOrder); }, false},
      {"selecting the same index again (no switch)", [&] { cursor_->SetIndexPos(kByCityName); }, true},
      {"closing and opening",
       [&] {
         cursor_->CloseCursor(false);
         ExpectRangeInvariants();
         cursor_->OpenCursor();
       },
       false},
      {"a forced refresh", [&] { cursor_->ForceRefresh(); }, true},
      {"another user's delete",
       [&] {
         DeleteRow(*other, rows_[21]);
         cursor_->Refresh();
         cursor_->SetToBegin();
       },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.What);
    set_city_range();
    step.Step();
    ExpectRangeInvariants();
    EXPECT_EQ(cursor_->RangeInEffect(), step.RangeAfter);
    if (!step.RangeAfter) {
      cursor_->SetIndexPos(kByCityName);
      EXPECT_EQ(cursor_->RecordCount(), cursor_->TotalRecordCount()) << "no range came back";
    }
  }
}

}  // namespace
}  // namespace vedrix::navigation_testing
