// The sorted key list of small filter results: when it is built (at most
// FilterIndexThreshhold percent of the records, the threshold included),
// navigation over it against navigation over the filter bitmap, its upkeep
// after the cursor's own changes against re-evaluation, and the re-binding
// of a filter's parameter constants (ResetFilter).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/engine.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "filter_fixture.h"
#include "long_tests.h"

namespace vedrix::filter_testing {
namespace {

// Checks that a cursor shows the same records through its filter key list as through the filter
// bitmap. The fixture writes what navigation returns into a text; the tests switch the list off
// and on with FilterIndexThreshhold, refresh the cursor and compare the texts. One test pins down
// when a list exists, a parameterised pair compares random tables as they stand and after random
// changes, and the last rebinds a filter constant to a field of an outer row. The threshold is an
// engine setting, so each test sets it before depending on it, and the fixture puts the old value
// back.
class FilterKeysTest : public FilterTest {
 protected:
  ~FilterKeysTest() override {
    // engine_ comes from the base class, which is destroyed after this body, so the setting can
    // still be changed here. A failed ASSERT that ends a test early does not skip this.
    engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = saved_threshold_; });
  }

  // Records Id 1..count with I = Id.
  void InsertCountingRows(std::int32_t count) {
    // The Ids start at 1 and next_id_ is not advanced, so mixing this with InsertRandomRows on one
    // table would repeat primary keys.
    for (std::int32_t id = 1; id <= count; ++id) {
      cursor_->ClearRecord(record_.data());
      cursor_->Layout().PutField(kId, record_.data(), &id);
      cursor_->Layout().PutField(kI, record_.data(), &id);
      cursor_->AppendRecord(record_.data());
    }
  }

  // Everything navigation shows of the current filter: both walks, the
  // logical numbers on the way, positioning by every number, and soft
  // searches on the I index for values around every record's.
  std::string Trace() {
    std::ostringstream out;
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    out << "count " << cursor_->RecordCount() << "\nforward";
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(buffer.data()) == 0) {
      // The Id is paired with the logical number, so the right record at a wrong position also
      // makes the texts differ.
      out << ' ' << IdOf(buffer.data()) << '#' << cursor_->RecordNumber();
    }
    out << "\nbackward";
    cursor_->SetToEnd();
    while (cursor_->GetPriorRecord(buffer.data()) == 0) {
      out << ' ' << IdOf(buffer.data()) << '#' << cursor_->RecordNumber();
    }
    out << "\nnumbers";
    // With a total of 100 the numbers run from 0 to 102, which takes in one before the first
    // record and two past the last.
    const std::int32_t last = cursor_->TotalRecordCount() + 2;
    for (std::int32_t n = 0; n <= last; ++n) {
      const bool hit = cursor_->SetToRecordNumber(n);
      const std::uint16_t code = cursor_->GetCurrentRecord(buffer.data());
      // The buffer is not cleared between calls, so after a failed read the Id is taken from
      // whatever the buffer then holds. Traces are therefore comparable only when they make the
      // same calls in the same order.
      out << ' ' << n << (hit ? "=" : "~") << code << ':' << IdOf(buffer.data());
      // Stepping on from the position shows whether SetToRecordNumber left the cursor where it
      // claims: 0, 3, 6 step forward, 1, 4, 7 step back, and 2, 5, 8 go straight on to the next
      // number.
      if (n % 3 == 0) {
        const std::uint16_t next = cursor_->GetNextRecord(buffer.data());
        out << ">" << next << ':' << IdOf(buffer.data());
      } else if (n % 3 == 1) {
        const std::uint16_t prior = cursor_->GetPriorRecord(buffer.data());
        out << "<" << prior << ':' << IdOf(buffer.data());
      }
    }
    // A refresh keeps the cursor in the crack before the first (after the
    // last) record. Last, as it rebuilds the filter state.
    out << "\ncracks";
    cursor_->SetToBegin();
    cursor_->ForceRefresh();
    // C++17, which the fixture's inline variables need, evaluates the operands of << from left to
    // right, so the read is done before IdOf looks at the buffer.
    out << ' ' << cursor_->GetNextRecord(buffer.data()) << ':' << IdOf(buffer.data());
    cursor_->SetToEnd();
    cursor_->ForceRefresh();
    out << ' ' << cursor_->GetPriorRecord(buffer.data()) << ':' << IdOf(buffer.data());
    return out.str();
  }

  std::string SearchTrace() {
    std::ostringstream out;
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    std::vector<std::uint8_t> probe(cursor_->Layout().RecordSize(), 0);
    for (std::int32_t v = -22; v <= 22; v += 3) {
      cursor_->ClearRecord(probe.data());
      cursor_->Layout().PutField(kI, probe.data(), &v);
      const bool found = cursor_->Find(false, probe.data(), 1, true, 0, buffer.data());
      out << ' ' << v << (found ? "=" : "~") << IdOf(buffer.data()) << (cursor_->Eof() ? "E" : "");
      out << '/' << cursor_->GetNextRecord(buffer.data()) << ':' << IdOf(buffer.data());
    }
    return out.str();
  }

  // The trace without and with the key list; true when the list was in use.
  bool TraceBothWays(std::string& bitmap, std::string& list, bool searches) {
    // At threshold 0 no list is built, so this trace is the reference. The refresh makes the
    // cursor decide again under the new setting.
    engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = 0; });
    cursor_->ForceRefresh();
    EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
    bitmap = Trace() + (searches ? SearchTrace() : "");
    // At 100 percent any result that is not empty qualifies for a list. The setting stays at 100
    // on return, and the upkeep test relies on this: its next change then meets a list in use.
    engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = 100; });
    cursor_->ForceRefresh();
    const bool used = TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse();
    list = Trace() + (searches ? SearchTrace() : "");
    return used;
  }

  // Initialised after the base class and before the test body runs, so it holds the value from
  // before the test's own changes.
  const std::uint8_t saved_threshold_ = engine_.Settings()->FilterIndexThreshhold;
};

TEST_F(FilterKeysTest, ListAppearsAtMostAtTheThresholdShare) {
  VEDRIX_LOCAL_ONLY("switches the local cursor's key list on and off");
  CreateFilterTable("Count", 0);
  InsertCountingRows(100);
  struct Case {
    std::uint8_t Threshold;
    const char* Filter;
    std::int32_t Kept;
    bool List;
  };
  const Case cases[] = {
      {1, "I = 50", 1, true},       // 1 of 100 at 1 %: exactly at the threshold
      {1, "I <= 2", 2, false},      // one record above it
      {2, "I <= 2", 2, true},
      {2, "I <= 3", 3, false},
      {1, "I = 500", 0, false},     // nothing kept: no list
      {100, "I > 0", 100, true},
      {0, "I = 50", 1, false},      // threshold 0: never
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Filter) + " at " + std::to_string(c.Threshold));
    // The threshold is set before the filter is activated, because no refresh follows that would
    // apply a later change.
    engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = c.Threshold; });
    TAddFilterParams params;
    params.FilterExpr = c.Filter;
    TFilter* filter = cursor_->AddFilter(params);
    cursor_->ActivateFilter(filter);
    EXPECT_EQ(cursor_->RecordCount(), c.Kept);
    EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse(), c.List);
    EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).FilterKeyCount(), c.List ? c.Kept : 0);
    cursor_->DropFilter(filter);
    EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
  }
  // Also at one deleted record among the physical ones (the share counts
  // the physical records): 1 of 100 physical.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = 1; });
  TAddFilterParams params;
  params.FilterExpr = "I <= 2";
  TFilter* filter = cursor_->AddFilter(params);
  cursor_->ActivateFilter(filter);
  EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
  cursor_->DeleteRecord(buffer.data());
  // One record of 100 physical ones is exactly 1 percent, so the list must appear. Counted against
  // the 99 remaining records the share would be just over 1 percent and there would be none.
  cursor_->ForceRefresh();
  EXPECT_EQ(cursor_->RecordCount(), 1);
  EXPECT_TRUE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
  // No list with a range or in physical order.
  cursor_->SetIndexPos(kPhysicalOrder);
  EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
  cursor_->SetIndexPos(1);
  EXPECT_TRUE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
  std::vector<std::uint8_t> low(cursor_->Layout().RecordSize(), 0), high(cursor_->Layout().RecordSize(), 0);
  std::int32_t a = 1, b = 50;
  cursor_->ClearRecord(low.data());
  cursor_->Layout().PutField(kI, low.data(), &a);
  cursor_->ClearRecord(high.data());
  cursor_->Layout().PutField(kI, high.data(), &b);
  cursor_->SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
  cursor_->ResetRange();
  EXPECT_TRUE(TLocalCursorTestAccess(Local(*cursor_)).FilterKeysInUse());
}

class FilterKeysDifferentialTest : public FilterKeysTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(FilterKeysDifferentialTest, NavigationOverTheListEqualsNavigationOverTheBitmap) {
  VEDRIX_LOCAL_ONLY("switches the local cursor's key list on and off");
  const std::int32_t locale = GetParam();
  std::mt19937 rng(77 + locale);
  CreateFilterTable("Nav", locale);
  InsertRandomRows(rng, 300);
  {
    // Deleted records among the physical ones.
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    for (int n = 0; n < 30 && cursor_->GetNextRecord(buffer.data()) == 0; ++n) {
      // This takes n = 0, 3 and so on up to 27, ten records, which leaves 290 live ones among 300
      // physical.
      if (n % 3 == 0) cursor_->DeleteRecord(buffer.data());
    }
  }
  // The filters run on every index below, so the list must follow the order of the walked index,
  // whatever field the filter tests. Most keep a small share: W lies between -10 and 10, so "W >
  // 8" keeps only 9 and 10.
  const char* filters[] = {
      "I = 3", "I BETWEEN -2 AND 1", "I IN (1, 5, -7)", "W > 8", "W <= -9", "S = 'Abc'",
      "U = 'abc'", "S > 'M'", "U < 'B'", "I IS NULL", "I = 3 OR W = 2", "NOT (I >= -18)",
      "F > 20.0", "I = 4 AND F IS NULL", "S LIKE 'A%'"};
  int lists_used = 0;
  for (std::uint8_t index : {0, 1, 2, 3, 4}) {
    cursor_->SetIndexPos(index);
    for (const char* text : filters) {
      SCOPED_TRACE(std::string(text) + " on index " + std::to_string(index));
      TAddFilterParams params;
      params.FilterExpr = text;
      TFilter* filter = cursor_->AddFilter(params);
      cursor_->ActivateFilter(filter);
      std::string bitmap, list;
      const bool used = TraceBothWays(bitmap, list, index == 1);
      // An empty result has no list even at 100 percent, so a list is demanded only when something
      // is kept.
      if (cursor_->RecordCount() > 0) {
        EXPECT_TRUE(used);
      }
      lists_used += used ? 1 : 0;
      EXPECT_EQ(list, bitmap);
      cursor_->DropFilter(filter);
    }
  }
  // Five indexes with 15 filters give 75 combinations. Without this bound the test could pass with
  // mostly empty results, comparing the bitmap with itself.
  EXPECT_GT(lists_used, 40);
}

TEST_P(FilterKeysDifferentialTest, UpkeepAfterOwnChangesEqualsReevaluation) {
  VEDRIX_LOCAL_ONLY("compares the local cursor's kept key list with a rebuilt one");
  const bool long_run = vedrix::test::LongTestsWanted();
  const std::int32_t locale = GetParam();
  std::mt19937 rng(4242 + locale);
  CreateFilterTable("Keep", locale);
  InsertRandomRows(rng, 200);
  const char* filters[] = {"I BETWEEN -3 AND 3", "S >= 'M'", "U = 'abc' OR W = 0", "I > 15 AND F IS NOT NULL"};
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  for (std::uint8_t index : {1, 3, 4, 2}) {
    cursor_->SetIndexPos(index);
    for (const char* text : filters) {
      SCOPED_TRACE(std::string(text) + " on index " + std::to_string(index));
      // Set before the filter is activated, so that the first change already works on a kept list.
      engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = 100; });
      TAddFilterParams params;
      params.FilterExpr = text;
      TFilter* filter = cursor_->AddFilter(params);
      cursor_->ActivateFilter(filter);
      for (int change = 0; change < (long_run ? 60 : 12); ++change) {
        const int kind = static_cast<int>(rng() % 3);
        // An empty result has no record to change or delete, and the modulo by RecordCount below
        // would divide by zero, so a row is appended instead.
        if (kind == 0 || cursor_->RecordCount() == 0) {
          FillRandomRow(rng, next_id_++);
          cursor_->AppendRecord(record_.data());
        } else {
          cursor_->SetToBegin();
          // One to RecordCount steps, so every visible record can be picked and the walk cannot
          // run off the end.
          const std::size_t steps = 1 + rng() % static_cast<std::size_t>(cursor_->RecordCount());
          for (std::size_t s = 0; s < steps; ++s) ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
          if (kind == 1) {
            FillRandomRow(rng, IdOf(buffer.data()));
            std::vector<std::uint8_t> changed(buffer);
            // The loop starts at kI, so the record keeps its Id while the other fields take new
            // random values. It may thus leave the filter's result or move to another place in the
            // index.
            for (std::uint16_t f = kI; f <= kB; ++f) {
              std::vector<std::uint8_t> value(64, 0);
              bool blank = true;
              cursor_->Layout().GetField(f, record_.data(), value.data(), blank);
              // A NULL field is handed over as nullptr, so a change can also take a value away.
              cursor_->Layout().PutField(f, changed.data(), blank ? nullptr : value.data());
            }
            cursor_->ModifyRecord(changed.data());
          } else {
            cursor_->DeleteRecord(buffer.data());
          }
        }
        // The kept list against one built from a fresh evaluation.
        const std::int32_t kept_entries = TLocalCursorTestAccess(Local(*cursor_)).FilterKeyCount();
        const std::string kept = Trace();
        std::string bitmap, rebuilt;
        TraceBothWays(bitmap, rebuilt, false);
        // If this fails while the next check would hold, the upkeep is at fault; if the rebuilt
        // list differs, the fault lies in building or walking it.
        ASSERT_EQ(kept, bitmap) << "change " << change;
        ASSERT_EQ(rebuilt, bitmap) << "change " << change;
        // Zero means that no list was kept, for instance because the result was empty before the
        // change. The traces alone decide then.
        if (kept_entries > 0) {
          ASSERT_EQ(kept_entries, TLocalCursorTestAccess(Local(*cursor_)).FilterKeyCount()) << "change " << change;
        }
      }
      cursor_->DropFilter(filter);
    }
  }
}

// The value is both the table's LocaleID and part of the seed, so the two runs also differ in
// their rows: seeds 77 and 1108 for navigation, 4242 and 5273 for upkeep.
INSTANTIATE_TEST_SUITE_P(Locales, FilterKeysDifferentialTest, ::testing::Values(0, 1031));

TEST_F(FilterKeysTest, ResetFilterRebindsParameterConstants) {
  CreateFilterTable("Reset", 0);
  std::mt19937 rng(9);
  InsertRandomRows(rng, 150);
  const auto expected_7 = ReferenceIds("I = 7");
  const auto expected_null = ReferenceIds("I IS NULL");
  const auto expected_0 = ReferenceIds("I = 0");
  // If these were empty, a filter that shows nothing after the reset would pass unnoticed.
  ASSERT_FALSE(expected_7.empty());
  ASSERT_FALSE(expected_null.empty());

  // "I = 0" whose constant is bound to the I column of an outer row.
  auto tree = MakeReference("I = 0");
  TExpToken* constant = tree->Tree->RightExpToken();
  ASSERT_NE(constant, nullptr);
  ASSERT_EQ(constant->FTokenType, etCONST);
  TExpToken outer_column;
  outer_column.FTokenType = etFIELD;
  outer_column.FTokenOperator = eoFIELD;
  outer_column.FFieldName = "I";
  outer_column.FFieldNumber = kI;
  outer_column.FDataType = dtINTEGER;
  outer_column.SetDataSize(4);
  // The constant keeps its own value 0 until ResetFilter supplies a row, hence the first
  // comparison with expected_0. The pointer refers to a local that outlives every reset below.
  constant->FParamExpToken = &outer_column;

  cursor_->SetIndexPos(1);
  engine_.ChangeSettings([&](TEngineSettings& s) { s.FilterIndexThreshhold = 100; });
  TAddFilterParams params;
  params.NextToken = tree->Tree.get();
  TFilter* filter = cursor_->AddFilter(params);
  EXPECT_EQ(filter->OptimizeLevel(), olFull);
  cursor_->ActivateFilter(filter);
  // The Ids are compared in order, and the expected lists were read before the switch to index 1.
  cursor_->SetIndexPos(0);
  EXPECT_EQ(VisibleIds(), expected_0);

  std::vector<std::uint8_t> outer(cursor_->Layout().RecordSize(), 0);
  // The outer row's fields are read through a local cursor of the table.
  TLocalDataCursor& reader = LocalTwin(*cursor_);
  struct Case {
    bool Null;
    std::int32_t Value;
    const std::vector<std::int32_t>* Expected;
  };
  const Case cases[] = {{false, 7, &expected_7}, {true, 0, &expected_null}, {false, 0, &expected_0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Null ? "NULL" : std::to_string(c.Value));
    cursor_->ClearRecord(outer.data());
    if (!c.Null) cursor_->Layout().PutField(kI, outer.data(), &c.Value);
    cursor_->ResetFilter(filter, outer.data(), static_cast<TCursorInterface*>(&reader), GetFilterFieldValue, 0);
    EXPECT_EQ(VisibleIds(), *c.Expected);
    EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(c.Expected->size()));
    EXPECT_EQ(filter->OptimizeLevel(), olFull);
    // This test also runs against a remote cursor, where the local key list cannot be inspected.
    if (!Remote()) {
      EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).FilterKeyCount(),
                static_cast<std::int32_t>(c.Expected->size()));
    }
  }
  // The caller's tree is left as it was.
  EXPECT_EQ(constant->FIsNull, false);
  // Starts at -1, so that a 0 can only have come from the constant.
  std::int32_t original = -1;
  std::memcpy(&original, constant->Value(), sizeof original);
  EXPECT_EQ(original, 0);

  TFilter* other = nullptr;
  EXPECT_EQ(cursor_testing::CodeOf([&] {
              cursor_->ResetFilter(other, outer.data(), static_cast<TCursorInterface*>(&reader), GetFilterFieldValue, 0);
            }),
            VEDRIX_NOSUCHFILTER);
  // After the drop the same variable must be refused just like the null filter above.
  cursor_->DropFilter(filter);
  EXPECT_EQ(cursor_testing::CodeOf([&] {
              cursor_->ResetFilter(filter, outer.data(), static_cast<TCursorInterface*>(&reader), GetFilterFieldValue, 0);
            }),
            VEDRIX_NOSUCHFILTER);
}

}  // namespace
}  // namespace vedrix::filter_testing
