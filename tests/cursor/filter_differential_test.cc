// Random tables and random filters: the records an expression filter keeps
// (index ranges where the optimiser allows them, record-by-record
// evaluation elsewhere) equal those of evaluating the filter on every
// record, at activation and after random inserts, changes and deletes made
// through the filtering cursor. VEDRIX_LONG_TESTS=1 runs many more rounds.
#include <cstdlib>
#include <random>
#include <sstream>

#include "engine/cursor/record_layout.h"
#include "filter_fixture.h"
#include "long_tests.h"

namespace vedrix::filter_testing {
namespace {

// Scales only the random test: 2000 rows instead of 200, 200 filters instead of 30, and 20 changes
// instead of 8 in a round that makes them. The edge constant test does the same work either way.
bool LongRun() {
  return vedrix::test::LongTestsWanted();
}

// Builds filter texts by recursive random choice. It draws from the caller's generator, which also
// feeds the random rows, so one extra draw anywhere shifts the filters and rows that come after
// it.
class FilterGenerator {
 public:
  explicit FilterGenerator(std::mt19937& rng) : rng_(rng) {}

  // Picks 0 to 12 are single conditions, 13 to 16 call Condition again. From depth 3 on only the
  // single ones can be drawn, which ends the recursion: a text has at most three nested levels
  // and, with three terms at each, at most 27 conditions.
  std::string Condition(int depth) {
    const int pick = static_cast<int>(rng_() % (depth > 2 ? 13 : 17));
    switch (pick) {
      case 0: return "I " + Op() + " " + IntConstant();
      case 1: return "W " + Op() + " " + SmallConstant();
      case 2: return "S " + Op() + " " + Text();
      // The two bounds are drawn independently, so they may come out reversed, equal or NULL. Such
      // ranges are wanted here, since the index path has to agree with the evaluation on them as
      // well.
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
        // The table size is taken from the array, so entries can be added freely. The entry ending
        // in an equals sign is only a beginning and is completed on the next line, which finds it
        // by its exact spelling.
        std::string s = kOther[rng_() % (sizeof(kOther) / sizeof(kOther[0]))];
        if (s == "U = ") s += Text();
        return s;
      }
      case 10: {
        // Integer fields against fractions and constants beyond their range.
        const std::string field = rng_() % 2 ? "I" : "W";
        // One time in five this gives a BETWEEN, one time in six of the remainder an IN, and so in
        // two thirds of all cases a plain comparison.
        if (rng_() % 5 == 0) return field + " BETWEEN " + Fraction() + " AND " + Fraction();
        if (rng_() % 6 == 0) return field + " IN (" + Fraction() + ", " + Fraction() + ")";
        return field + " " + Op() + " " + Fraction();
      }
      case 11: {
        // Float zeros of either sign (one key) and neighbours.
        static const char* const kFloats[] = {"0", "-0.0", "0.0", "-0", "0.25", "-0.25", "24.75", "-25",
                                              "1e300", "-1e-300", "NULL", "CAST(0 AS FLOAT)"};
        const std::size_t n = sizeof(kFloats) / sizeof(kFloats[0]);
        if (rng_() % 6 == 0) return std::string("F BETWEEN ") + kFloats[rng_() % n] + " AND " + kFloats[rng_() % n];
        return "F " + Op() + " " + kFloats[rng_() % n];
      }
      case 12: {
        // Case-insensitive forms on the case-insensitive index.
        const std::string a = Text();
        const std::string b = Text();
        // Of the seven equally likely draws six wrap the field in UPPER or LOWER. The default
        // compares U itself, where only the filter's CaseInsensitive setting makes the comparison
        // ignore case.
        switch (rng_() % 7) {
          case 0: return "UPPER(U) " + Op() + " UPPER(" + a + ")";
          case 1: return "LOWER(U) " + Op() + " LOWER(" + a + ")";
          case 2: return "UPPER(U) LIKE UPPER('" + Prefix() + "%')";
          case 3: return "UPPER(U) IN (UPPER(" + a + "), UPPER(" + b + "))";
          case 4: return "LOWER(U) IN (LOWER(" + a + "), LOWER(" + b + "))";
          case 5: return "UPPER(U) BETWEEN UPPER(" + a + ") AND UPPER(" + b + ")";
          default: return "U " + std::string(rng_() % 2 ? "=" : "<>") + " " + (rng_() % 3 ? a : "'" + Prefix() + "*'");
        }
      }
      // Two picks lead here, so a pair joined by AND or OR is twice as likely as a NOT or a triple
      // AND. The outer parentheses keep the drawn grouping once the text stands inside a larger
      // one.
      case 13: case 14: return "(" + Condition(depth + 1) + (rng_() % 2 ? " AND " : " OR ") + Condition(depth + 1) + ")";
      case 15: return "NOT (" + Condition(depth + 1) + ")";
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
    // The cast has to come before the subtraction, because the generator returns an unsigned
    // number. A remainder of 5 gives 5 - 22 = -17; unsigned arithmetic would wrap to a huge
    // positive constant. The range is -22 to 22.
    return std::to_string(static_cast<int>(rng_() % 45) - 22);
  }
  std::string SmallConstant() {
    if (rng_() % 15 == 0) return "NULL";
    return std::to_string(static_cast<int>(rng_() % 25) - 12);
  }
  // Returns a complete operand: a quoted text or the bare word NULL. Callers must not add quotes
  // of their own.
  std::string Text() {
    if (rng_() % 15 == 0) return "NULL";
    if (rng_() % 15 == 0) return "''";
    const auto& texts = SampleTexts();
    std::string t = texts[rng_() % texts.size()];
    // Keeps between one character and the whole text: for a text of three characters the length is
    // 1 + 0, 1 or 2. The sample texts must not be empty, since the remainder by a size of 0 is
    // undefined.
    if (rng_() % 4 == 0) t = t.substr(0, 1 + rng_() % t.size());
    return "'" + t + "'";
  }
  // Whole numbers and NULL are mixed in on purpose. Some values sit at the limits of the field
  // types: 2147483646.5 lies between the two largest 32-bit integers, while 32767.5 is just above
  // every 16-bit W but well inside the range of I.
  std::string Fraction() {
    static const char* const kFractions[] = {"3.9", "-3.9", "0.5", "-0.5", "4.0", "-0.0", "19.999", "-20.001",
                                             "2147483646.5", "-2147483647.5", "3000000000", "3000000000.5",
                                             "-3000000000.5", "40000.5", "-40000.5", "32767.5", "1e300", "NULL"};
    return kFractions[rng_() % (sizeof(kFractions) / sizeof(kFractions[0]))];
  }
  std::string Prefix() {
    static const char* const kPrefixes[] = {"A", "Ab", "ab", "M", "M\xFC", "Z", "B"};
    // The 7 has to match the number of prefixes, as it is not derived from the array.
    return kPrefixes[rng_() % 7];
  }
  std::mt19937& rng_;
};

class FilterDifferentialTest : public FilterTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(FilterDifferentialTest, IndexPathEqualsEvaluatingEveryRecord) {
  const bool long_run = LongRun();
  const std::int32_t locale = GetParam();
  // The seed is fixed for each locale, 1234 or 2265, so a failing round comes up again when the
  // same build is run again.
  std::mt19937 rng(1234 + locale);
  CreateFilterTable("Rand", locale);
  InsertRandomRows(rng, long_run ? 2000 : 200);
  // A few deleted records in the file.
  {
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    for (int n = 0; n < 40 && cursor_->GetNextRecord(buffer.data()) == 0; ++n) {
      // Deletes the records at n = 0, 3, 6 and so on to 39, which is 14 of the first 40 the cursor
      // reaches.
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
    // Costs alternate with every round and case-insensitivity follows a cycle of three, so any six
    // consecutive rounds cover all four combinations. The rounds that change records have even
    // numbers and therefore always run with costs calculated.
    params.CalculateCosts = round % 2 == 0;
    // Every third filter compares texts without regard to case.
    params.CaseInsensitive = round % 3 == 1;
    SCOPED_TRACE(params.CaseInsensitive ? "case-insensitive" : "case-sensitive");
    std::vector<std::int32_t> expected;
    std::string refusal;
    // Any error raised here counts as a refusal, and AddFilter must then fail too. The generator
    // should therefore not produce texts that pass the type checker but raise during evaluation,
    // such as an overflowing product.
    if (cursor_testing::CodeOf([&] { expected = ReferenceIds(text, params.CaseInsensitive); }, &refusal) != 0) {
      if (std::getenv("FILTER_TRACE")) fprintf(stderr, "  refused: %s\n", refusal.c_str());
      // A text the type checker refuses is refused by AddFilter too.
      ASSERT_EQ(cursor_testing::CodeOf([&] { cursor_->AddFilter(params); }), VEDRIX_INVALIDFILTER);
      continue;
    }
    TFilter* filter = cursor_->AddFilter(params);
    // A partial level counts as well, unlike in the edge constant test below, which counts only
    // olFull.
    if (filter->OptimizeLevel() != olNone) ++index_answered;
    ++accepted;
    if (std::getenv("FILTER_TRACE")) fprintf(stderr, "  level %d\n", filter->OptimizeLevel());
    cursor_->ActivateFilter(filter);
    ASSERT_EQ(VisibleIds(), expected);
    ASSERT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));

    // Own changes keep the bitmaps current record by record.
    if (round % 4 == 0) {
      std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
      for (int change = 0; change < (long_run ? 20 : 8); ++change) {
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
          FillRandomRow(rng, next_id_++);
          cursor_->AppendRecord(record_.data());
          continue;
        }
        const std::vector<std::int32_t> visible = VisibleIds();
        // With nothing visible there is no record to change or delete, and the remainder by the
        // size below would divide by zero. A filter that keeps nothing therefore sees only inserts
        // until one of them matches.
        if (visible.empty()) continue;
        cursor_->SetToBegin();
        // Chooses a random visible record by walking to it. With 5 records visible and a draw of 7
        // the remainder is 2, so three steps leave the third record in the buffer.
        const std::size_t steps = 1 + rng() % visible.size();
        for (std::size_t s = 0; s < steps; ++s) ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        if (kind == 1) {
          FillRandomRow(rng, IdOf(buffer.data()));
          // Starts from a copy of the record just read and replaces only the fields from kI to kB,
          // so the id and everything else in the buffer stay as they were read. The loop relies on
          // these field numbers being consecutive, and on 64 bytes being enough for the value of
          // each field.
          std::vector<std::uint8_t> changed(buffer);
          for (std::uint16_t f = kI; f <= kB; ++f) {
            std::vector<std::uint8_t> value(64, 0);
            bool blank = true;
            cursor_->Layout().GetField(f, record_.data(), value.data(), blank);
            cursor_->Layout().PutField(f, changed.data(), blank ? nullptr : value.data());
          }
          cursor_->ModifyRecord(changed.data());
        } else {
          cursor_->DeleteRecord(buffer.data());
        }
      }
      // The visible ids must be read while the filter is still active. The reference is then
      // computed afresh, because the list in expected describes the table before the changes.
      const std::vector<std::int32_t> kept = VisibleIds();
      cursor_->DropFilter(filter);
      ASSERT_EQ(kept, ReferenceIds(text, params.CaseInsensitive)) << "after own changes";
      // The filter is already dropped here. Falling through to the drop below would name it a
      // second time, which raises VEDRIX_NOSUCHFILTER.
      continue;
    }
    // Each round drops its filter so that the next one is tested alone, and so that a long run
    // stays under the limit of 64 filters on a cursor.
    cursor_->DropFilter(filter);
  }
  // The suite means something only while most filters use the index path.
  EXPECT_GT(index_answered, accepted / 2);
}

// Every operator against the edge constants of the conditions that need a
// rewritten key range: integer fields against fractions and against values
// beyond their range, float zeros of either sign, NULLs, and texts compared
// without regard to case (the whole filter case-insensitive, or UPPER and
// LOWER of the field), each filter against its scan.
TEST_P(FilterDifferentialTest, EdgeConstantsAgreeWithTheScan) {
  const std::int32_t locale = GetParam();
  std::mt19937 rng(99 + locale);
  CreateFilterTable("Edges", locale);
  InsertRandomRows(rng, 160);
  {
    // Rows at the very edges of I and W, and deleted records.
    const std::int32_t big[] = {2147483647, -2147483647 - 1, 3, 4, -4};
    const std::int16_t small[] = {32767, -32768, 2, 3, -3};
    for (int n = 0; n < 5; ++n) {
      // Clears what the previous row left in the shared record buffer, as only three fields are
      // set below.
      cursor_->ClearRecord(record_.data());
      const std::int32_t id = next_id_++;
      cursor_->Layout().PutField(kId, record_.data(), &id);
      cursor_->Layout().PutField(kI, record_.data(), &big[n]);
      cursor_->Layout().PutField(kW, record_.data(), &small[n]);
      cursor_->AppendRecord(record_.data());
    }
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    for (int n = 0; n < 20 && cursor_->GetNextRecord(buffer.data()) == 0; ++n) {
      if (n % 4 == 0) cursor_->DeleteRecord(buffer.data());
    }
  }
  std::vector<std::string> conditions;
  const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
  for (const char* field : {"I", "W"}) {
    for (const char* c : {"3.9", "-3.9", "2.5", "-2.5", "0.5", "-0.5", "4.0", "-0.0", "2147483646.5",
                          "2147483647.5", "-2147483648.5", "3000000000", "-3000000000.5", "32767.5",
                          "-32768.5", "40000.5", "1e300", "-1e300", "NULL"}) {
      // For example I > 3.9 must keep the same rows as I >= 4, and I < 3.9 those of I <= 3. I =
      // 3.9 keeps nothing, while I <> 3.9 keeps every row, NULLs included.
      for (const char* op : ops) conditions.push_back(std::string(field) + " " + op + " " + c);
    }
    conditions.push_back(std::string(field) + " BETWEEN 2.5 AND 3.5");
    // No whole number lies between these bounds. Rounded inwards they become 4 and 3, a reversed
    // range that has to keep nothing.
    conditions.push_back(std::string(field) + " BETWEEN 3.2 AND 3.8");
    conditions.push_back(std::string(field) + " NOT BETWEEN -3.5 AND 3.5");
    conditions.push_back(std::string(field) + " IN (3.9, 3, -0.5)");
    conditions.push_back(std::string(field) + " NOT IN (3.9, 3)");
  }
  for (const char* c : {"0", "-0.0", "0.0", "CAST(0 AS FLOAT)", "-0.25", "0.25", "-1e-300", "NULL"}) {
    for (const char* op : ops) conditions.push_back(std::string("F ") + op + " " + c);
  }
  conditions.push_back("F BETWEEN -0.0 AND 0");
  conditions.push_back("F IN (-0.0, 0.25)");
  // A hex escape takes in every hex digit that follows it. A text with a letter from a to f
  // directly after the escape needs its literal split in two.
  for (const char* t : {"'abc'", "'ABC'", "'m\xFCller'", "'\xC4RGER'", "'a'", "''", "NULL"}) {
    const std::string text = t;
    for (const char* op : ops) {
      conditions.push_back("UPPER(U) " + std::string(op) + " UPPER(" + text + ")");
      conditions.push_back("LOWER(U) " + std::string(op) + " LOWER(" + text + ")");
      conditions.push_back("U " + std::string(op) + " " + text);
    }
    conditions.push_back("UPPER(U) IN (UPPER(" + text + "), UPPER('b'))");
    conditions.push_back("LOWER(U) NOT IN (LOWER(" + text + "), LOWER('b'))");
  }
  for (const char* p : {"'ab*'", "'M\xFC*'", "'A*'"}) {
    conditions.push_back(std::string("U = ") + p);
    conditions.push_back(std::string("U <> ") + p);
  }
  conditions.push_back("UPPER(U) LIKE UPPER('ab%')");
  conditions.push_back("UPPER(U) NOT LIKE UPPER('m%')");

  int index_answered = 0;
  for (const std::string& text : conditions) {
    for (const bool case_insensitive : {false, true}) {
      SCOPED_TRACE(text + (case_insensitive ? " (case-insensitive)" : ""));
      std::vector<std::int32_t> expected;
      if (cursor_testing::CodeOf([&] { expected = ReferenceIds(text, case_insensitive); }) != 0) {
        continue;  // refused by the type checker, as AddFilter refuses it
      }
      TAddFilterParams params;
      params.FilterExpr = text;
      params.CaseInsensitive = case_insensitive;
      // Each text runs twice, once case-sensitive without costs and once case-insensitive with
      // them.
      params.CalculateCosts = case_insensitive;
      TFilter* filter = cursor_->AddFilter(params);
      // The 436 conditions give 872 runs at most, so the check after the loop asks for more than
      // half of them at olFull.
      if (filter->OptimizeLevel() == olFull) ++index_answered;
      cursor_->ActivateFilter(filter);
      ASSERT_EQ(VisibleIds(), expected);
      ASSERT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));
      cursor_->DropFilter(filter);
    }
  }
  // Most of these are answered from the index.
  EXPECT_GT(index_answered, static_cast<int>(conditions.size()));
}

// Locale 1031 is German. Some forms answered from the index under locale 0, such as LOWER(U) =
// LOWER('ABC'), are scanned there, so the index counts in both tests must hold with fewer
// conditions on the index.
INSTANTIATE_TEST_SUITE_P(Locales, FilterDifferentialTest, ::testing::Values(0, 1031));

}  // namespace
}  // namespace vedrix::filter_testing
