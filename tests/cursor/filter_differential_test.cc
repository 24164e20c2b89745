// Random tables and random filters: the records an expression filter keeps
// (index ranges where the optimiser allows them, record-by-record
// evaluation elsewhere) equal those of evaluating the filter on every
// record, at activation and after random inserts, changes and deletes made
// through the filtering cursor. VEDRIX_LONG_TESTS=1 runs many more rounds.
#include <cstdlib>
#include <random>
#include <sstream>

#include "filter_fixture.h"

namespace vedrix::filter_testing {
namespace {

bool LongRun() {
  const char* v = std::getenv("VEDRIX_LONG_TESTS");
  return v != nullptr && std::string(v) == "1";
}

class FilterGenerator {
 public:
  explicit FilterGenerator(std::mt19937& rng) : rng_(rng) {}

  std::string Condition(int depth) {
    const int pick = static_cast<int>(rng_() % (depth > 2 ? 10 : 14));
    switch (pick) {
      case 0: return "I " + Op() + " " + IntConstant();
      case 1: return "W " + Op() + " " + SmallConstant();
      case 2: return "S " + Op() + " " + Text();
      case 3: return "I BETWEEN " + IntConstant() + " AND " + IntConstant();
      case 4: return std::string(rng_() % 2 ? "W NOT BETWEEN " : "W BETWEEN ") + SmallConstant() + " AND " + SmallConstant();
      case 5: return std::string(rng_() % 2 ? "I NOT IN (" : "I IN (") + IntConstant() + ", " + IntConstant() + ")";
      case 6: return "S " + std::string(rng_() % 2 ? "=" : "<>") + " '" + Prefix() + "*'";
      case 7: return "S LIKE '" + Prefix() + "%'";
      case 8: {
        static const char* const kNullForms[] = {"S IS NULL", "I IS NOT NULL", "W IS NULL", "U IS NOT NULL"};
        return kNullForms[rng_() % 4];
      }
      case 9: {
        static const char* const kOther[] = {"I = TRUE", "I = FALSE", "I <> TRUE", "B", "NOT B",
                                             "I + W > 3", "F < 2.5", "U = " , "I = 3.9",
                                             "I < 3000000000", "I > -3000000000", "I = 3000000000", "TEXTSEARCH('Ab' IN S) = FALSE",
                                             "TEXTSEARCH('Ab' IN S) <> TRUE", "TEXTSEARCH('Ab' IN S)",
                                             "W >= 40000", "1 = 1", "1 = 2", "S > NULL", "I > NULL", "I >= NULL"};
        std::string s = kOther[rng_() % (sizeof(kOther) / sizeof(kOther[0]))];
        if (s == "U = ") s += Text();
        return s;
      }
      case 10: case 11: return "(" + Condition(depth + 1) + (rng_() % 2 ? " AND " : " OR ") + Condition(depth + 1) + ")";
      case 12: return "NOT (" + Condition(depth + 1) + ")";
      default: return "(" + Condition(depth + 1) + " AND " + Condition(depth + 1) + " AND " + Condition(depth + 1) + ")";
    }
  }

 private:
  std::string Op() {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    return kOps[rng_() % 6];
  }
  std::string IntConstant() {
    if (rng_() % 15 == 0) return "NULL";
    return std::to_string(static_cast<int>(rng_() % 45) - 22);
  }
  std::string SmallConstant() {
    if (rng_() % 15 == 0) return "NULL";
    return std::to_string(static_cast<int>(rng_() % 25) - 12);
  }
  std::string Text() {
    if (rng_() % 15 == 0) return "NULL";
    if (rng_() % 15 == 0) return "''";
    const auto& texts = SampleTexts();
    std::string t = texts[rng_() % texts.size()];
    if (rng_() % 4 == 0) t = t.substr(0, 1 + rng_() % t.size());
    return "'" + t + "'";
  }
  std::string Prefix() {
    static const char* const kPrefixes[] = {"A", "Ab", "ab", "M", "M\xFC", "Z", "B"};
    return kPrefixes[rng_() % 7];
  }
  std::mt19937& rng_;
};

class FilterDifferentialTest : public FilterTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(FilterDifferentialTest, IndexPathEqualsEvaluatingEveryRecord) {
  const bool long_run = LongRun();
  const std::int32_t locale = GetParam();
  std::mt19937 rng(1234 + locale);
  CreateFilterTable("Rand", locale);
  InsertRandomRows(rng, long_run ? 2000 : 200);
  // A few deleted records in the file.
  {
    std::vector<std::uint8_t> buffer(cursor_->RecordSize(), 0);
    cursor_->SetToBegin();
    for (int n = 0; n < 40 && cursor_->GetNextRecord(buffer.data()) == 0; ++n) {
      if (n % 3 == 0) cursor_->DeleteRecord(buffer.data());
    }
  }
  FilterGenerator generator(rng);
  int accepted = 0;
  int index_answered = 0;
  const int filters = long_run ? 200 : 30;
  for (int round = 0; round < filters; ++round) {
    const std::string text = generator.Condition(0);
    SCOPED_TRACE("filter: " + text);
    if (std::getenv("FILTER_TRACE")) fprintf(stderr, "%d %s\n", round, text.c_str());
    TAddFilterParams params;
    params.FilterExpr = text;
    params.CalculateCosts = round % 2 == 0;
    std::vector<std::int32_t> expected;
    std::string refusal;
    if (cursor_testing::CodeOf([&] { expected = ReferenceIds(text); }, &refusal) != 0) {
      if (std::getenv("FILTER_TRACE")) fprintf(stderr, "  refused: %s\n", refusal.c_str());
      // A text the type checker refuses is refused by AddFilter too.
      ASSERT_EQ(cursor_testing::CodeOf([&] { cursor_->AddFilter(params); }), VEDRIX_INVALIDFILTER);
      continue;
    }
    TFilter* filter = cursor_->AddFilter(params);
    if (filter->OptimizeLevel() != olNone) ++index_answered;
    ++accepted;
    if (std::getenv("FILTER_TRACE")) fprintf(stderr, "  level %d\n", filter->OptimizeLevel());
    cursor_->ActivateFilter(filter);
    ASSERT_EQ(VisibleIds(), expected);
    ASSERT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));

    // Own changes keep the bitmaps current record by record.
    if (round % 4 == 0) {
      std::vector<std::uint8_t> buffer(cursor_->RecordSize(), 0);
      for (int change = 0; change < (long_run ? 20 : 8); ++change) {
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
          FillRandomRow(rng, next_id_++);
          cursor_->AppendRecord(record_.data());
          continue;
        }
        const std::vector<std::int32_t> visible = VisibleIds();
        if (visible.empty()) continue;
        cursor_->SetToBegin();
        const std::size_t steps = 1 + rng() % visible.size();
        for (std::size_t s = 0; s < steps; ++s) ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        if (kind == 1) {
          FillRandomRow(rng, IdOf(buffer.data()));
          std::vector<std::uint8_t> changed(buffer);
          for (std::uint16_t f = kI; f <= kB; ++f) {
            std::vector<std::uint8_t> value(64, 0);
            bool blank = true;
            cursor_->GetField(f, record_.data(), value.data(), blank);
            cursor_->PutField(f, changed.data(), blank ? nullptr : value.data());
          }
          cursor_->ModifyRecord(changed.data());
        } else {
          cursor_->DeleteRecord(buffer.data());
        }
      }
      const std::vector<std::int32_t> kept = VisibleIds();
      cursor_->DropFilter(filter);
      ASSERT_EQ(kept, ReferenceIds(text)) << "after own changes";
      continue;
    }
    cursor_->DropFilter(filter);
  }
  // The suite means something only while most filters use the index path.
  EXPECT_GT(index_answered, accepted / 2);
}

INSTANTIATE_TEST_SUITE_P(Locales, FilterDifferentialTest, ::testing::Values(0, 1031));

}  // namespace
}  // namespace vedrix::filter_testing
