// The cursor's filter state as a part of its own: the order of the filters,
// the combination of range and filters into the result and its count, the
// key list's upkeep, and the invariant check, which must notice each kind of
// damage to that state; then the check over a cursor whose filtered records
// change under it.
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/cursor_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/core/engine.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/fixed_codec.h"
#include "filter_fixture.h"

namespace vedrix::filter_testing {
namespace {

// Accepts any record it is given. Where a test writes the bitmaps itself, this only fills the
// constructor's place; in the cursor test it leaves the expression filter to decide alone.
bool KeepAll(void*, std::int32_t, const std::uint8_t*, std::int32_t) { return true; }

// One-byte keys compared as unsigned numbers.
int CompareByte(const std::uint8_t* a, const std::uint8_t* b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; }

// Builds one key list entry by hand: the key byte, then the record number in the four bytes behind
// it, so the number starts at offset 1. KeyEntry(9, 1) is key 9 of record 1.
std::vector<std::uint8_t> KeyEntry(std::uint8_t key, std::int32_t record) {
  std::vector<std::uint8_t> entry(5, 0);
  entry[0] = key;
  EncodeFixed32(entry.data() + 1, static_cast<std::uint32_t>(record));
  return entry;
}

// Gives the bitmap exactly the listed bits, numbered from 1 to count. The size comes first so that
// the bits have a place, and clearing drops whatever an earlier use left set.
void SetBits(TDataBitmap& bitmap, std::int32_t count, std::initializer_list<std::int32_t> bits) {
  bitmap.SetBitCount(count);
  bitmap.ClearBits();
  for (std::int32_t b : bits) bitmap.SetBit(b);
}

TEST(CursorFiltersTest, FiltersStartingFromEarlierResultsStayLast) {
  TCursorFilters filters;
  TFilter* a = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, false));
  TFilter* later = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, true));
  // Added after the filter that starts from earlier results, yet it must be placed before it: such
  // a filter can build only on results that are already there.
  TFilter* b = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, false));
  TFilter* own = filters.AddOwn(std::make_unique<TFilter>(
      [](const std::uint8_t*, std::int32_t) { return true; }, false));
  std::vector<const TFilter*> order;
  for (const auto& f : filters.Filters()) order.push_back(f.get());
  EXPECT_EQ(order, (std::vector<const TFilter*>{a, b, later, own}));

  EXPECT_EQ(filters.Find(b), b);
  // From here on b serves just as an address to look for. A second Remove and a null pointer both
  // answer false.
  EXPECT_TRUE(filters.Remove(b));
  EXPECT_EQ(filters.Find(b), nullptr);
  EXPECT_FALSE(filters.Remove(b));
  EXPECT_FALSE(filters.Remove(nullptr));
  EXPECT_EQ(filters.Find(nullptr), nullptr);

  EXPECT_FALSE(filters.AnyActive());
  // With no filter active, an index order leaves the state out of effect, while physical order
  // puts it in effect on its own.
  filters.UpdateInEffect(false);
  EXPECT_FALSE(filters.InEffect());
  filters.UpdateInEffect(true);  // physical order
  EXPECT_TRUE(filters.InEffect());
  later->SetActive(true);
  // The same call as the first one now answers differently, because an active filter is enough in
  // any order.
  filters.UpdateInEffect(false);
  EXPECT_TRUE(filters.InEffect());
  EXPECT_TRUE(filters.AnyActiveCallback());
  int client = 0;
  filters.SetCallbackClientData(&client);
  // The client data reaches a callback filter added with Add, but not the cursor's own filter from
  // AddOwn, which keeps null.
  EXPECT_EQ(a->ClientData(), &client);
  EXPECT_EQ(own->ClientData(), nullptr);
}

TEST(CursorFiltersTest, CombineAndsRangeAndActiveFiltersAndCounts) {
  TCursorFilters filters;
  TFilter* a = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, false));
  TFilter* b = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, false));
  // Has no bits at all and stays inactive: if Combine took it in by mistake, the result would be
  // empty.
  TFilter* idle = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, false));
  SetBits(a->Bitmap(), 10, {1, 2, 3, 5, 8});
  SetBits(b->Bitmap(), 10, {2, 3, 4, 8, 9});
  SetBits(idle->Bitmap(), 10, {});
  a->SetActive(true);
  b->SetActive(true);
  filters.UpdateInEffect(false);

  // The arguments are the number of physical records, whether the range takes part, and the number
  // of live records. {1, 2, 3, 5, 8} and {2, 3, 4, 8, 9} share 2, 3 and 8, and the 9 live records
  // do not limit that count of 3.
  filters.Combine(10, false, 9);
  EXPECT_EQ(filters.RecordCount(), 3);  // 2, 3, 8
  for (std::int32_t n : {2, 3, 8}) EXPECT_TRUE(filters.Result().BitSet(n)) << n;
  EXPECT_EQ(filters.CheckInvariants(false, 0, {}), "");

  // With a range: its bits too, the count capped by the live records.
  SetBits(filters.RangeBitmap(), 10, {3, 4, 8});
  // The range leaves 3 and 8 of the three records, so two bits are set, but the count may not
  // exceed the single live record.
  filters.Combine(10, true, 1);
  EXPECT_EQ(filters.Result().TotalBitsSet(), 2);
  EXPECT_EQ(filters.RecordCount(), 1);
  EXPECT_EQ(filters.CheckInvariants(true, 0, {}), "");

  // Physical order without an active filter counts the live records.
  a->SetActive(false);
  b->SetActive(false);
  filters.UpdateInEffect(true);
  // All 10 bits are set since nothing restricts the result, yet the count is 7: in physical order
  // the bits of deleted records may stay set, so the count has to come from the live records and
  // not from the bitmap.
  filters.Combine(10, false, 7);
  EXPECT_EQ(filters.RecordCount(), 7);
  EXPECT_EQ(filters.Result().TotalBitsSet(), 10);
  EXPECT_EQ(filters.CheckInvariants(false, 0, {}), "");

  filters.Combine(0, false, 0);
  EXPECT_EQ(filters.RecordCount(), 0);
  EXPECT_EQ(filters.Result().BitCount(), 0);

  filters.Reset();
  EXPECT_TRUE(filters.Filters().empty());
  EXPECT_FALSE(filters.InEffect());
}

TEST(CursorFiltersTest, RecordUpdatesFollowTheFilterAndClearOnDelete) {
  TCursorFilters filters;
  // Counts the calls of the filter function, to show that an update asks it once and not several
  // times.
  std::int32_t asked = 0;
  TFilter* odd = filters.AddOwn(std::make_unique<TFilter>(
      [&asked](const std::uint8_t* record, std::int32_t) {
        ++asked;
        return record[0] % 2 == 1;
      },
      false));
  odd->SetActive(true);
  filters.UpdateInEffect(false);
  std::uint8_t record[1] = {3};
  // The arguments begin with the record number and the number of physical records. The filter's
  // bitmap has no size yet, so the update must enlarge it to 12 before it can set bit 12 for the
  // odd value 3.
  filters.UpdateRecord(12, 12, 1, record);  // grows the bitmap
  EXPECT_EQ(odd->Bitmap().BitCount(), 12);
  EXPECT_TRUE(odd->Bitmap().BitSet(12));
  record[0] = 4;
  // The same record with the even value 4: the update has to clear a bit set earlier, not just set
  // new ones.
  filters.UpdateRecord(12, 12, 1, record);
  EXPECT_FALSE(odd->Bitmap().BitSet(12));
  EXPECT_EQ(asked, 2);
  record[0] = 5;
  filters.UpdateRecord(7, 12, 1, record);
  EXPECT_TRUE(filters.ActiveFiltersPass(7));
  SetBits(filters.RangeBitmap(), 12, {7});
  // The range holds record 7 alone, so filter, range and result all have its bit before the delete
  // below, and each of the three must lose it.
  filters.Combine(12, true, 12);
  EXPECT_TRUE(filters.Result().BitSet(7));
  filters.ClearRecord(7, true);
  EXPECT_FALSE(filters.ActiveFiltersPass(7));
  EXPECT_FALSE(filters.RangeBitmap().BitSet(7));
  EXPECT_FALSE(filters.Result().BitSet(7));
  filters.ClearRecord(99, true);  // beyond every bitmap: nothing
}

TEST(CursorFiltersTest, KeyListKeepsItsOrderThroughChanges) {
  TCursorFilters filters;
  EXPECT_FALSE(filters.SmallEnoughForKeys(100, 100));  // nothing counted yet
  // The entries arrive unsorted as 9, 2, 5 and SetKeys sorts them with the comparison. The 4 is
  // the index position the list belongs to, which KeysIndexPos gives back.
  filters.SetKeys({KeyEntry(9, 1), KeyEntry(2, 2), KeyEntry(5, 3)}, 4, CompareByte);
  EXPECT_EQ(filters.KeysIndexPos(), 4);
  auto keys = [&] {
    std::vector<int> out;
    for (const auto& e : filters.Keys()) out.push_back(e[0]);
    return out;
  };
  EXPECT_EQ(keys(), (std::vector<int>{2, 5, 9}));
  // Key 6 belongs between 5 and 9, so an insert that merely appended would break the order.
  filters.InsertKey(KeyEntry(6, 4), CompareByte);
  // The first argument is a record number, not a key: record 1 owns key 9, so the list shrinks
  // from 2, 5, 6, 9 to 2, 5, 6.
  EXPECT_TRUE(filters.EraseKeyOf(1, 1));
  EXPECT_FALSE(filters.EraseKeyOf(1, 1));
  EXPECT_EQ(keys(), (std::vector<int>{2, 5, 6}));
  // An empty list belongs to no index, so the position becomes -1 although 4 was passed.
  filters.SetKeys({}, 4, CompareByte);
  EXPECT_EQ(filters.KeysIndexPos(), -1);
}

// A consistent state of one active filter over records 1..6 (2, 4 and 5
// pass) with a key list, damaged in one way per case.
TEST(CursorFiltersTest, InvariantCheckNoticesEachKindOfDamage) {
  // Break gets both the whole state and its one filter, since some damage sits in the result or
  // key list and some in the filter's own bitmap.
  struct Case {
    const char* Damage;
    std::function<void(TCursorFilters&, TFilter&)> Break;
    const char* Expected;  // part of the message
  };
  // The undamaged state has result bits 2, 4 and 5 with a count of 3, and keys 1, 3 and 7 for
  // records 4, 5 and 2. An extra bit makes four bits for a count of 3, a lost bit leaves two.
  const Case cases[] = {
      {"an extra bit in the result", [](TCursorFilters& f, TFilter&) { f.Result().SetBit(6); },
       "differs from"},
      {"a lost bit in the result", [](TCursorFilters& f, TFilter&) { f.Result().ClearBit(4); },
       "above the"},
      {"a filter rejecting a record of the result",
       [](TCursorFilters&, TFilter& filter) { filter.Bitmap().ClearBit(2); }, "rejected by an active filter"},
      {"an unsorted key list",
       [](TCursorFilters& f, TFilter&) {
         // Sorted in the reverse of the index's order.
         f.SetKeys({KeyEntry(1, 2), KeyEntry(3, 4), KeyEntry(2, 5)}, 1,
                   [](const std::uint8_t* a, const std::uint8_t* b) { return -CompareByte(a, b); });
       },
       "out of order"},
      {"a key of a record outside the result",
       [](TCursorFilters& f, TFilter&) {
         // One entry goes before another comes in, so the list keeps three entries and its order.
         // Only the record number 3, which is not in the result, is then wrong.
         f.EraseKeyOf(5, 1);
         f.InsertKey(KeyEntry(4, 3), CompareByte);
       },
       "outside the result"},
      {"a record twice in the key list",
       [](TCursorFilters& f, TFilter&) {
         // The number of entries stays at three here too; record 2 now has both key 4 and key 7,
         // and record 5 has none.
         f.EraseKeyOf(5, 1);
         f.InsertKey(KeyEntry(4, 2), CompareByte);
       },
       "twice"},
      {"a key list short of an entry", [](TCursorFilters& f, TFilter&) { f.EraseKeyOf(4, 1); },
       "entries for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Damage);
    TCursorFilters filters;
    TFilter* filter = filters.Add(std::make_unique<TFilter>(nullptr, KeepAll, false));
    SetBits(filter->Bitmap(), 6, {2, 4, 5});
    filter->SetActive(true);
    filters.UpdateInEffect(false);
    // Runs after the bits are set and the filter is active, because it works out the result and
    // count that the key list and the check below rely on.
    filters.Combine(6, false, 6);
    filters.SetKeys({KeyEntry(7, 2), KeyEntry(1, 4), KeyEntry(3, 5)}, 1, CompareByte);
    // The state must be sound before the damage, or a message found afterwards would prove nothing
    // about the case.
    ASSERT_EQ(filters.CheckInvariants(false, 1, CompareByte), "");
    c.Break(filters, *filter);
    const std::string found = filters.CheckInvariants(false, 1, CompareByte);
    EXPECT_NE(found.find(c.Expected), std::string::npos) << found;
  }
}

class CursorFilterStateTest : public FilterTest {
 protected:
  // Puts the threshold back after the test. The base class, and with it the engine, is still alive
  // while this body runs.
  ~CursorFilterStateTest() override {
    engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = saved_threshold_; });
  }
  // Read while the fixture is being constructed, before a test body can change the setting.
  const std::uint8_t saved_threshold_ = engine_.Settings()->FilterIndexThreshhold;
};

// The cursor's own inserts, changes and deletes under a small filter result
// with its key list, under a range, and in physical order: the state stays
// consistent after every step.
TEST_F(CursorFilterStateTest, StateStaysConsistentThroughTheCursorsChanges) {
  VEDRIX_LOCAL_ONLY("checks the local cursor's own filter state and key list");
  // Set high enough that the small filter result gets a key list; the loop below confirms that for
  // index 1.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = 100; });
  std::mt19937 rng(5);
  CreateFilterTable("State", 0);
  InsertRandomRows(rng, 120);
  TAddFilterParams params;
  params.FilterExpr = "I >= 0 AND I < 6";
  TFilter* expression = cursor_->AddFilter(params);
  cursor_->ActivateFilter(expression);
  TFilter* callback = cursor_->AddFilter(nullptr, KeepAll, true);
  cursor_->ActivateFilter(callback);
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  // Begins with the order whose key list is checked, and goes from physical order back to an index
  // at the end, so the state is rebuilt in both directions.
  for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{0}, kPhysicalOrder, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(index));
    cursor_->SetIndexPos(index);
    EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckFilterInvariants(), "");
    if (index == 1) {
      EXPECT_TRUE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
    }
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(step);
      FillRandomRow(rng, next_id_++);
      // Values 0 to 5 pass the filter while 6 and 7 do not, so appends both enter the result and
      // stay out of it.
      std::int32_t i = static_cast<std::int32_t>(rng() % 8);
      cursor_->Layout().PutField(kI, record_.data(), &i);
      cursor_->AppendRecord(record_.data());
      ASSERT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckFilterInvariants(), "");
      cursor_->SetToBegin();
      if (cursor_->GetNextRecord(buffer.data()) != 0) continue;
      if (step % 2 == 0) {
        // Drawn from 0 to 11: up to 5 the record stays in the result, from 6 on the change takes
        // it out, and its bit and key entry must go with it.
        i = static_cast<std::int32_t>(rng() % 12);
        cursor_->Layout().PutField(kI, buffer.data(), &i);
        cursor_->ModifyRecord(buffer.data());
      } else {
        cursor_->DeleteRecord(buffer.data());
      }
      ASSERT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckFilterInvariants(), "");
    }
  }
  std::vector<std::uint8_t> low(cursor_->Layout().RecordSize(), 0), high(cursor_->Layout().RecordSize(), 0);
  std::int32_t a = 1, b = 4;
  cursor_->SetIndexPos(1);
  cursor_->ClearRecord(low.data());
  cursor_->Layout().PutField(kI, low.data(), &a);
  cursor_->ClearRecord(high.data());
  cursor_->Layout().PutField(kI, high.data(), &b);
  // Both filters are still active, so the result now combines them with the range's bitmap.
  cursor_->SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckFilterInvariants(), "");
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
  cursor_->DeleteRecord(buffer.data());
  EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckFilterInvariants(), "");
  // The filters go while the range stays set, so the check now covers a state resting on the range
  // alone.
  cursor_->DropFilter(nullptr);
  EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckFilterInvariants(), "");
}

}  // namespace
}  // namespace vedrix::filter_testing
