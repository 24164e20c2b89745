// Expression filters through the cursor: refused texts, the filter limit,
// callback and expression filters together, a failed evaluation, constants
// outside a column's range, truth values against numbers, and the
// optimiser's levels, counts and rewrite.
#include <cmath>
#include <random>

#include "engine/cursor/record_layout.h"
#include "filter_fixture.h"

namespace vedrix::filter_testing {
namespace {

using cursor_testing::CodeOf;

class FilterExpressionTest : public FilterTest {
 protected:
  void SetUp() override {
    CreateFilterTable("Items", 0);
    std::mt19937 rng(77);
    InsertRandomRows(rng, 300);
  }

  TFilter* Add(const std::string& text, bool costs = false) {
    TAddFilterParams params;
    params.FilterExpr = text;
    params.CalculateCosts = costs;
    return cursor_->AddFilter(params);
  }

  // Ids of the records whose I satisfies `keep` (NULL passed as nullopt).
  std::vector<std::int32_t> IdsWhereI(const std::function<bool(const std::int32_t*)>& keep) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(buffer.data()) == 0) {
      std::int32_t i = 0;
      bool blank = true;
      cursor_->Layout().GetField(kI, buffer.data(), &i, blank);
      if (keep(blank ? nullptr : &i)) ids.push_back(IdOf(buffer.data()));
    }
    return ids;
  }
};

TEST_F(FilterExpressionTest, RefusedTextsRaiseTheFilterError) {
  struct TCase {
    const char* text;
    const char* message_part;
  };
  const TCase cases[] = {
      {"I = 5 garbage", "Expected end of expression"},
      {"I = 5 5", "Expected end of expression"},
      {"I + 1", "filter expression must be a boolean expression"},
      {"Nope = 1", ""},
      {"I = ", ""},
  };
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Add(c.text); }, &message), VEDRIX_INVALIDFILTER) << c.text;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << c.text << ": " << message;
  }
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor_->AddFilter(TAddFilterParams{}); }, &message), VEDRIX_INVALIDFILTER);
  EXPECT_NE(message.find("invalid filter specified"), std::string::npos);
}

bool KeepAll(void*, std::int32_t, const std::uint8_t*, std::int32_t) { return true; }

TEST_F(FilterExpressionTest, SixtyFourFiltersAndTheSixtyFifthRefused) {
  const std::vector<std::int32_t> expected = ReferenceIds("I >= -26");
  for (int n = 0; n < 63; ++n) Add("I >= " + std::to_string(-30 + n % 5));
  TFilter* callback = cursor_->AddFilter(nullptr, KeepAll);
  EXPECT_EQ(CodeOf([&] { Add("I = 1"); }), VEDRIX_INTERNALLIMIT);
  EXPECT_EQ(CodeOf([&] { cursor_->AddFilter(nullptr, KeepAll); }), VEDRIX_INTERNALLIMIT);
  cursor_->ActivateFilter(nullptr);
  EXPECT_EQ(VisibleIds(), expected);
  cursor_->DropFilter(callback);
  EXPECT_EQ(CodeOf([&] { cursor_->DropFilter(callback); }), VEDRIX_NOSUCHFILTER);
}

struct TOddIds {
  static bool Keep(void*, std::int32_t, const std::uint8_t* record, std::int32_t) {
    std::int32_t id = 0;
    std::memcpy(&id, record + kOffset, 4);
    return id % 2 == 1;
  }
  static inline std::int32_t kOffset = 0;
};

TEST_F(FilterExpressionTest, CallbackAndExpressionFiltersCombine) {
  TOddIds::kOffset = cursor_->Layout().GetPhysicalFieldDefinitionByNumber(kId)->Offset + 1;
  std::vector<std::int32_t> expected;
  for (std::int32_t id : ReferenceIds("I < 0")) {
    if (id % 2 == 1) expected.push_back(id);
  }
  TFilter* odd = cursor_->AddFilter(nullptr, TOddIds::Keep);
  TFilter* low = Add("I < 0");
  cursor_->ActivateFilter(odd);
  cursor_->ActivateFilter(low);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(VisibleIds(), expected);
  EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));
}

TEST_F(FilterExpressionTest, AFailedEvaluationLeavesNoFilterActive) {
  TFilter* good = Add("I > 0");
  cursor_->ActivateFilter(good);
  const std::vector<std::int32_t> before = VisibleIds();
  // Overflows for every F of 2 or more: the evaluation raises.
  TFilter* bad = Add("F * 1.0e308 > 1");
  EXPECT_NE(CodeOf([&] { cursor_->ActivateFilter(bad); }), 0);
  EXPECT_EQ(VisibleIds(), before);
  EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(before.size()));
  // Deactivating and reactivating the good filter alone gives the same.
  cursor_->DeactivateFilter(good);
  cursor_->ActivateFilter(good);
  EXPECT_EQ(VisibleIds(), before);
}

TEST_F(FilterExpressionTest, ConstantsOutsideTheColumnRangeAreNeverCutIntoIt) {
  // Rows with the largest and smallest INTEGER exist in the table.
  const auto all_ids = IdsWhereI([](const std::int32_t* i) { return i != nullptr; });
  struct TCase {
    const char* text;
    std::function<bool(const std::int32_t*)> keep;
  };
  const TCase cases[] = {
      {"I < 3000000000", [](const std::int32_t* i) { return i != nullptr; }},
      {"I <= 3000000000", [](const std::int32_t* i) { return i != nullptr; }},
      {"I = 3000000000", [](const std::int32_t*) { return false; }},
      {"I >= 3000000000", [](const std::int32_t*) { return false; }},
      {"I <> 3000000000", [](const std::int32_t*) { return true; }},
      {"I > -3000000000", [](const std::int32_t* i) { return i != nullptr; }},
      {"I < -3000000000", [](const std::int32_t*) { return false; }},
      {"I = TRUE", [](const std::int32_t* i) { return i != nullptr && *i != 0; }},
      {"I = FALSE", [](const std::int32_t* i) { return i != nullptr && *i == 0; }},
      {"I <> TRUE", [](const std::int32_t* i) { return i == nullptr || *i == 0; }},
      {"I > NULL", [](const std::int32_t*) { return false; }},
      {"I = NULL", [](const std::int32_t* i) { return i == nullptr; }},
      {"I <> 5", [](const std::int32_t* i) { return i == nullptr || *i != 5; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::int32_t> expected = IdsWhereI(c.keep);
    TFilter* f = Add(c.text);
    EXPECT_EQ(f->OptimizeLevel(), olFull);
    cursor_->ActivateFilter(f);
    EXPECT_EQ(VisibleIds(), expected);
    cursor_->DropFilter(f);
  }
  EXPECT_FALSE(all_ids.empty());
}

TEST_F(FilterExpressionTest, LevelsFollowTheAndOrNotRules) {
  struct TCase {
    const char* text;
    TOptimizeLevel level;
  };
  const TCase cases[] = {
      {"I = 5", olFull},          {"B", olNone},               {"1 = 1", olFull},
      {"I = 5 AND B", olPartial}, {"I = 5 OR B", olNone},      {"NOT (I = 5)", olPartial},
      {"I = 5 OR W = 2", olFull}, {"I = 5 AND W = 2", olFull}, {"(I = 5 AND B) OR W = 1", olPartial},
      {"U = 'abc'", olNone},      {"S LIKE 'A%'", olFull},     {"S <> 'Ab*'", olPartial},
      {"TEXTSEARCH('Ab' IN S) = FALSE", olNone},
      {"I IN (1, 2)", olFull},    {"W BETWEEN 1 AND 3", olFull}, {"I + W > 3", olNone},
  };
  for (const TCase& c : cases) {
    TFilter* f = Add(c.text);
    EXPECT_EQ(f->OptimizeLevel(), c.level) << c.text;
    cursor_->DropFilter(f);
  }
  EXPECT_EQ(cursor_->FilterOptimizeLevel(), olNone);
  Add("I = 5");
  Add("W = 1");
  EXPECT_EQ(cursor_->FilterOptimizeLevel(), olFull);
  Add("B");
  EXPECT_EQ(cursor_->FilterOptimizeLevel(), olPartial);
}

// Conditions whose exact key range needs a rewrite are answered from the
// index and rated so: integer fields against fractions, float zeros of
// either sign, texts compared without regard to case on the
// case-insensitive index. Where no exact range exists the filter scans and
// its level says so. Every filter keeps what the record-by-record
// evaluation keeps.
TEST_F(FilterExpressionTest, ExactKeyRangesAreRatedFullAndAgreeWithTheScan) {
  struct TCase {
    const char* text;
    bool case_insensitive;
    TOptimizeLevel level;
  };
  const TCase cases[] = {
      {"I > 3.9", false, olFull},          {"I >= 3.9", false, olFull},
      {"I < 3.9", false, olFull},          {"I <= -3.9", false, olFull},
      {"I = 3.9", false, olFull},          {"I <> 3.9", false, olFull},
      {"W > -2.5", false, olFull},         {"W < 2.5", false, olFull},
      {"I < 3000000000.5", false, olFull}, {"W BETWEEN -2.5 AND 2.5", false, olFull},
      {"I IN (3.9, 4)", false, olFull},    {"F = 0", false, olFull},
      {"F = -0.0", false, olFull},         {"F > -0.0", false, olFull},
      {"F <= 0", false, olFull},           {"F <> 0", false, olFull},
      {"U = 'abc'", true, olFull},         {"U <> 'ABC'", true, olFull},
      {"U = 'ab*'", true, olFull},         {"UPPER(U) = UPPER('abc')", false, olFull},
      {"UPPER(U) >= UPPER('m')", false, olFull}, {"LOWER(U) = LOWER('ABC')", false, olFull},
      {"UPPER(U) LIKE UPPER('a%')", false, olFull},
      // No exact key range: scanned.
      {"U = 'abc'", false, olNone},        {"S = 'abc'", true, olNone},
      {"LOWER(U) < LOWER('M')", false, olNone}, {"UPPER(U) = 'abc'", false, olNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.case_insensitive ? " (case-insensitive)" : ""));
    const std::vector<std::int32_t> expected = ReferenceIds(c.text, c.case_insensitive);
    TAddFilterParams params;
    params.FilterExpr = c.text;
    params.CaseInsensitive = c.case_insensitive;
    params.CalculateCosts = true;
    TFilter* f = cursor_->AddFilter(params);
    EXPECT_EQ(f->OptimizeLevel(), c.level);
    // The key count of the range is the number of records it gives (BETWEEN
    // estimates by its smaller bound instead). The counts stay in the tree
    // where the filter runs: the server's in the remote run.
    if (!Remote() && c.level == olFull && std::string(c.text).find("BETWEEN") == std::string::npos) {
      EXPECT_EQ(f->Expression()->Tokens()->FOptimizeCount, static_cast<std::int32_t>(expected.size()));
    }
    cursor_->ActivateFilter(f);
    EXPECT_EQ(VisibleIds(), expected);
    EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));
    cursor_->DropFilter(f);
  }
  // The fractions as plain arithmetic on the stored values.
  const auto above = IdsWhereI([](const std::int32_t* i) { return i != nullptr && *i >= 4; });
  const auto below = IdsWhereI([](const std::int32_t* i) { return i != nullptr && *i <= 3; });
  ASSERT_FALSE(above.empty());
  ASSERT_FALSE(below.empty());
  EXPECT_EQ(ReferenceIds("I > 3.9"), above);
  EXPECT_EQ(ReferenceIds("I < 3.9"), below);
  EXPECT_TRUE(ReferenceIds("I = 3.9").empty());
  EXPECT_EQ(ReferenceIds("I <> 3.9").size(), static_cast<std::size_t>(cursor_->TotalRecordCount()));
  // Both zeros are stored and both are kept by F = 0.
  int zeros = 0;
  int negative_zeros = 0;
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  cursor_->SetToBegin();
  while (cursor_->GetNextRecord(buffer.data()) == 0) {
    double f = 1;
    bool blank = true;
    cursor_->Layout().GetField(kF, buffer.data(), &f, blank);
    if (blank || f != 0.0) continue;
    ++zeros;
    if (std::signbit(f)) ++negative_zeros;
  }
  EXPECT_GT(negative_zeros, 0);
  EXPECT_GT(zeros, negative_zeros);
  EXPECT_EQ(ReferenceIds("F = -0.0").size(), static_cast<std::size_t>(zeros));
}

// Under a collating locale a comparison that ignores case equates texts
// that upper-case differently (a sharp s and "SS"), which the upper-cased
// keys tell apart: it is scanned. UPPER of the field against an upper-cased
// text compares the key's own text and is answered from the index.
TEST_F(FilterExpressionTest, CaseInsensitiveComparisonsUnderACollatingLocale) {
  CreateFilterTable("German", 1031);
  const char* const texts[] = {("Stra\xDF" "e"), "STRASSE", "strasse", "Strasse", "Stra", "abc", "ABC"};
  std::int32_t id = 1;
  for (const char* t : texts) {
    cursor_->ClearRecord(record_.data());
    cursor_->Layout().PutField(kId, record_.data(), &id);
    cursor_->Layout().PutField(kU, record_.data(), t);
    cursor_->AppendRecord(record_.data());
    ++id;
  }
  struct TCase {
    const char* text;
    bool case_insensitive;
    TOptimizeLevel level;
    std::size_t kept;
  };
  const TCase cases[] = {
      {"U = 'STRASSE'", true, olNone, 4},
      {"U = 'abc'", true, olNone, 2},
      {"UPPER(U) = UPPER('strasse')", false, olFull, 3},
      {"UPPER(U) > UPPER('stra')", false, olFull, 4},
      {"LOWER(U) = LOWER('ABC')", false, olNone, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::int32_t> expected = ReferenceIds(c.text, c.case_insensitive);
    EXPECT_EQ(expected.size(), c.kept);
    TAddFilterParams params;
    params.FilterExpr = c.text;
    params.CaseInsensitive = c.case_insensitive;
    TFilter* f = cursor_->AddFilter(params);
    EXPECT_EQ(f->OptimizeLevel(), c.level);
    cursor_->ActivateFilter(f);
    EXPECT_EQ(VisibleIds(), expected);
    cursor_->DropFilter(f);
  }
}

TEST_F(FilterExpressionTest, CostsCountKeysAndTheCheapestTermMovesLeft) {
  VEDRIX_LOCAL_ONLY("reads the optimiser's rewritten tree and its costs, kept where the filter runs");
  TFilter* f = Add("B AND I = 5", true);
  const TExpToken* root = f->Expression()->Tokens();
  EXPECT_TRUE(f->Expression()->Rewritten());
  ASSERT_EQ(root->LeftExpToken()->FTokenType, etBINARY);
  EXPECT_EQ(root->LeftExpToken()->LeftExpToken()->FFieldName, "I");
  // The index condition's count is its number of records.
  const auto fives = IdsWhereI([](const std::int32_t* i) { return i != nullptr && *i == 5; });
  EXPECT_EQ(root->LeftExpToken()->FOptimizeCount, static_cast<std::int32_t>(fives.size()));
  EXPECT_EQ(root->FOptimizeCount, static_cast<std::int32_t>(fives.size()));
  // The same text on the same table gives the same figures.
  TFilter* again = Add("B AND I = 5", true);
  EXPECT_EQ(again->Expression()->Tokens()->FOptimizeCost, root->FOptimizeCost);
  EXPECT_EQ(again->OptimizeLevel(), f->OptimizeLevel());
  // And evaluation gives the reference records.
  cursor_->ActivateFilter(f);
  const std::vector<std::int32_t> kept = VisibleIds();
  cursor_->DeactivateFilter(f);
  EXPECT_EQ(kept, ReferenceIds("B AND I = 5"));
}

TEST_F(FilterExpressionTest, UseExistingFiltersComeLastAndSeeOnlyEarlierResults) {
  TAddFilterParams later;
  later.FilterExpr = "F < 0";
  later.UseExisting = true;
  TFilter* scan = cursor_->AddFilter(later);
  TFilter* index = Add("I > 3");
  cursor_->ActivateFilter(nullptr);
  const std::vector<std::int32_t> kept = VisibleIds();
  cursor_->DropFilter(scan);
  cursor_->DropFilter(index);
  EXPECT_EQ(kept, ReferenceIds("I > 3 AND F < 0"));
}

}  // namespace
}  // namespace vedrix::filter_testing
