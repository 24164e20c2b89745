// End-to-end evaluation: NULL rules, integer, float and BCD arithmetic, date
// and time arithmetic, short-circuit and early stop, LIKE/IN/BETWEEN,
// custom function parameter records, and a tree that survives packing.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/pack.h"
#include "tests/expr/harness.h"

namespace vedrix::testing {
namespace {

// Each entry gives a column's type, subtype and size in bytes, and the two BCD columns add a scale
// of 4 decimals. Several types come in pairs, such as A and B or M and N, so a row can give one
// operand a value and leave the other NULL.
ColumnTable Columns() {
  return {
      {"A", {dtINTEGER, stNONE, 4}},      {"B", {dtINTEGER, stNONE, 4}},
      {"C", {dtINTEGER, stNONE, 4}},      {"I2", {dtSMALLINT, stNONE, 2}},
      {"J2", {dtSMALLINT, stNONE, 2}},    {"W", {dtWORD, stNONE, 2}},
      {"L", {dtLARGEINT, stNONE, 8}},     {"F", {dtFLOAT, stNONE, 8}},
      {"G", {dtFLOAT, stNONE, 8}},        {"M", {dtBCD, stNONE, 34, 4}},
      {"N", {dtBCD, stNONE, 34, 4}},      {"S", {dtSTRING, stNONE, 21}},
      {"T", {dtSTRING, stNONE, 21}},      {"D", {dtDATE, stNONE, 4}},
      {"E", {dtDATE, stNONE, 4}},         {"TM", {dtTIME, stNONE, 4}},
      {"TM2", {dtTIME, stNONE, 4}},       {"TS", {dtTIMESTAMP, stNONE, 8}},
      {"TS2", {dtTIMESTAMP, stNONE, 8}},  {"BO", {dtBOOLEAN, stNONE, 2}},
      {"Memo", {dtBLOB, stMEMO, 8}},
  };
}

// One table row: the expression, the columns that hold a value, and the result as text. A column
// missing from the record is NULL, so an empty record makes the whole row NULL.
struct Case {
  const char* text;
  Record record;
  const char* expected;
};

class ExprEvalTest : public ::testing::Test {
 protected:
  // Declared ahead of the harness because members are constructed in order and destroyed in
  // reverse, so the engine exists for the harness's whole life.
  TDataEngineBase engine_;
  ExprHarness h_{Columns()};

  // Uses EXPECT rather than ASSERT, so one wrong row does not hide the ones after it. The
  // expression text is added to the failure because the rows have no names.
  void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(h_.Run(c.text, c.record), c.expected) << c.text;
    }
  }
};

// A comparison here yields TRUE or FALSE, not NULL. Two NULLs are equal, so >= and <= hold for
// them as well; a NULL differs from any number, and ordering a number against it gives FALSE in
// both directions. Strings differ: NULL sorts as the empty string, so NULL < 'a' is TRUE.
TEST_F(ExprEvalTest, ComparisonsFollowTheNullTable) {
  // The mixed rows use values that a narrowing conversion would get wrong. W = 65535 and I2 = -1
  // share the same 16 bits but must not compare equal, and 1 << 40 has zero in its low 32 bits, so
  // cutting it to 32 bits would put it below 2147483647. Money counts ten-thousandths: 30000
  // equals the integer 3, and 10001 is 1.0001, just above 1.0.
  RunTable({
      {"A = B", {}, "TRUE"},
      {"A <> B", {}, "FALSE"},
      {"A = B", {{"A", 5}}, "FALSE"},
      {"A <> B", {{"A", 5}}, "TRUE"},
      {"A >= B", {}, "TRUE"},
      {"A <= B", {}, "TRUE"},
      {"A > B", {}, "FALSE"},
      {"A < B", {}, "FALSE"},
      {"A > B", {{"A", 5}}, "FALSE"},
      {"A <= B", {{"A", 5}}, "FALSE"},
      {"A = NULL", {}, "TRUE"},
      {"A <> NULL", {{"A", 1}}, "TRUE"},
      // Strings under the ordering operators: NULL is the empty string.
      {"S = 'a'", {}, "FALSE"},
      {"S <> 'a'", {}, "TRUE"},
      {"S < 'a'", {}, "TRUE"},
      {"S > 'a'", {}, "FALSE"},
      {"T > S", {{"T", std::string("a")}}, "TRUE"},
      {"S >= T", {}, "TRUE"},
      {"S > NULL", {{"S", std::string("a")}}, "TRUE"},
      {"NULL < S", {{"S", std::string("a")}}, "TRUE"},
      {"NULL >= S", {}, "TRUE"},
      {"S = T", {}, "TRUE"},
      // Mixed numeric classes compare mathematically.
      {"A = F", {{"A", 3}, {"F", 3.0}}, "TRUE"},
      {"A < F", {{"A", 3}, {"F", 3.5}}, "TRUE"},
      {"M = A", {{"M", Money{30000}}, {"A", 3}}, "TRUE"},
      {"M > F", {{"M", Money{10001}}, {"F", 1.0}}, "TRUE"},
      {"L > A", {{"L", std::int64_t{1} << 40}, {"A", 2147483647}}, "TRUE"},
      {"W > I2", {{"W", 65535}, {"I2", -1}}, "TRUE"},
      {"D = TS", {{"D", Day(2024, 3, 1)}, {"TS", Stamp(2024, 3, 1)}}, "TRUE"},
      {"D < TS", {{"D", Day(2024, 3, 1)}, {"TS", Stamp(2024, 3, 1, 0, 0, 0, 1)}}, "TRUE"},
  });
}

// A NULL boolean acts as FALSE on either side, so NOT of it is TRUE. A stored 7 shows that any
// nonzero value, not just 1, has to count as true.
TEST_F(ExprEvalTest, BooleanOperatorsReadNullAsFalse) {
  RunTable({
      {"NOT BO", {}, "TRUE"},
      {"BO AND A = 1", {{"A", 1}}, "FALSE"},
      {"BO OR A = 1", {{"A", 1}}, "TRUE"},
      {"BO OR A = 1", {}, "FALSE"},
      {"BO AND A = 1", {{"BO", 7}, {"A", 1}}, "TRUE"},
  });
}

// Integer overflow wraps instead of raising: 2147483647 + 1 gives -2147483648, and 65536 * 65536
// is 2^32, whose low 32 bits are 0. Two SMALLINTs are added in a wider type, so 32767 + 1 is
// 32768. Dividing integers gives a fraction, 7 / 2 = 3.5, and a zero divisor gives NULL for both /
// and MOD.
TEST_F(ExprEvalTest, ArithmeticNullsWrapsAndDivision) {
  // The smallest integer MOD -1 needs its own handling, since the C++ % operator is undefined for
  // that pair; the answer is 0. MOD takes the sign of the dividend, so -7 MOD 3 is -1. For text, +
  // joins: a NULL beside a value counts as empty, and only two NULLs give NULL.
  RunTable({
      {"A + 1", {}, "NULL"},
      {"A * B", {{"A", 2}}, "NULL"},
      {"A + B", {{"A", 2147483647}, {"B", 1}}, "-2147483648"},
      {"A * B", {{"A", 65536}, {"B", 65536}}, "0"},
      {"I2 + J2", {{"I2", 32767}, {"J2", 1}}, "32768"},
      {"L + A", {{"L", std::int64_t{9223372036854775807}}, {"A", 1}}, "-9223372036854775808"},
      {"A / B", {{"A", 7}, {"B", 2}}, "3.5"},
      {"A / B", {{"A", 7}, {"B", 0}}, "NULL"},
      {"F / G", {{"F", 7.0}, {"G", 0.0}}, "NULL"},
      {"A MOD B", {{"A", 7}, {"B", 0}}, "NULL"},
      {"A MOD B", {{"A", -7}, {"B", 3}}, "-1"},
      {"A MOD B", {{"A", -2147483647 - 1}, {"B", -1}}, "0"},
      {"L MOD A", {{"L", std::int64_t{-9223372036854775807} - 1}, {"A", -1}}, "0"},
      {"A - F", {{"A", 1}, {"F", 0.25}}, "0.75"},
      {"S + T", {{"S", std::string("abc")}}, "abc"},
      {"S + T", {{"S", std::string("ab")}, {"T", std::string("cd")}}, "abcd"},
      {"S + T", {}, "NULL"},
      // Beside an untyped NULL the sum is still the text, and compares as one.
      {"S + NULL", {{"S", std::string("abc")}}, "abc"},
      {"S + NULL = 'abc'", {{"S", std::string("abc")}}, "TRUE"},
      {"NULL + S > 'abb'", {{"S", std::string("abc")}}, "TRUE"},
      {"'abc' + NULL = S", {{"S", std::string("abc")}}, "TRUE"},
      {"S + NULL", {}, "NULL"},
      {"Memo + S", {{"Memo", std::string("long ")}, {"S", std::string("text")}}, "long text"},
  });
}

TEST_F(ExprEvalTest, NullArithmeticZeroFillsItsBuffer) {
  h_.Prepare("A + B");
  // Leaves a nonzero 3 in the result buffer, so the check below can tell a cleared buffer from one
  // that was simply not written.
  h_.Eval({{"A", 1}, {"B", 2}});
  EXPECT_EQ(h_.Eval({{"A", 1}}), "NULL");
  const TExpToken* root = h_.tree();
  // Checks the entire value buffer, not just the bytes of the data type. A stale byte from the
  // previous row would show up here with its index.
  for (std::int32_t i = 0; i < root->ValueBufferSize(); ++i) ASSERT_EQ(root->Value()[i], 0) << i;
  h_.Prepare("A / B");
  // Stores 0.25 first, for the same reason: the NULL from the zero divisor must then overwrite all
  // 8 bytes of the double.
  h_.Eval({{"A", 1}, {"B", 4}});
  EXPECT_EQ(h_.Eval({{"A", 1}, {"B", 0}}), "NULL");
  for (int i = 0; i < 8; ++i) ASSERT_EQ(h_.tree()->Value()[i], 0) << i;
}

// Money holds ten-thousandths, so 10005 is 1.0005 and three times that is 3.0015. Results are
// rounded to four decimals, 2 / 3 giving 0.6667, and an exact half goes to the even neighbour: 1 *
// 5000 / 10000 is 0.5 and becomes 0, while 3 * 5000 / 10000 is 1.5 and becomes 2, printed as
// 0.0002. With a FLOAT operand the result is FLOAT, which is why 1.75 and 3 print without padding.
TEST_F(ExprEvalTest, BcdArithmeticIsExactCurrency) {
  RunTable({
      {"M * 3", {{"M", Money{10005}}}, "3.0015"},
      {"1 / M", {{"M", Money{30000}}}, "0.3333"},
      {"2 / M", {{"M", Money{30000}}}, "0.6667"},
      {"M / 3", {{"M", Money{10000}}}, "0.3333"},
      {"M + 1", {{"M", Money{5}}}, "1.0005"},
      {"1 - M", {{"M", Money{5}}}, "0.9995"},
      {"M * N", {{"M", Money{15000}}, {"N", Money{15000}}}, "2.2500"},
      // 0.00005 x 0.5 = 0.000025: rounds to even (0.0000); 0.00015 x 0.5 = 0.000075 -> 0.0001.
      {"M * N", {{"M", Money{1}}, {"N", Money{5000}}}, "0.0000"},
      {"M * N", {{"M", Money{3}}, {"N", Money{5000}}}, "0.0002"},
      {"M / N", {{"M", Money{10000}}, {"N", Money{30000}}}, "0.3333"},
      {"M / N", {{"M", Money{10000}}, {"N", Money{0}}}, "NULL"},
      {"M - N", {{"M", Money{10000}}}, "NULL"},
      {"M + F", {{"M", Money{15000}}, {"F", 0.25}}, "1.75"},
      {"M * F", {{"M", Money{15000}}, {"F", 2.0}}, "3"},
      {"-M", {{"M", Money{12345}}}, "-1.2345"},
  });
}

TEST_F(ExprEvalTest, FloatOverflowRaisesInsteadOfStoringInfinity) {
  h_.Prepare("F * G");
  // The true product is 1e600, far beyond the largest double of about 1.8e308, so plain
  // multiplication would yield infinity.
  auto error = CatchEngineError([&] { h_.Eval({{"F", 1e300}, {"G", 1e300}}); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, VEDRIX_SQLEXEC);
  EXPECT_NE(error->message.find("overflow"), std::string::npos) << error->message;
  // The tree stays usable.
  EXPECT_EQ(h_.Eval({{"F", 2.0}, {"G", 3.0}}), "6");

  h_.Prepare("M * N");
  // This amount still fits in 64 bits, but 20000 stands for 2.0000, and doubling it gives 1.8e19,
  // above the limit of about 9.22e18. BCD overflow must raise the same error code as the float
  // case.
  Money big{std::int64_t{9000000000000000000}};
  error = CatchEngineError([&] { h_.Eval({{"M", big}, {"N", Money{20000}}}); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, VEDRIX_SQLEXEC);
}

// DATE counts in days, TIME and TIMESTAMP in milliseconds, and a plain number added to them is in
// that unit. So D + 1 moves a day, across the leap day where there is one, while TS + 1 moves a
// millisecond and carries 23:59:59.999 into the next date.
TEST_F(ExprEvalTest, DateAndTimeArithmetic) {
  // In D + L only the low 32 bits of the LARGEINT count: 2^32 + 1 moves the date by one day. A
  // date beside a timestamp stands for its midnight, so 2 March 01:00 minus 1 March is 25 hours,
  // or 90000000 ms.
  RunTable({
      {"D - E", {{"D", Day(2024, 3, 1)}, {"E", Day(2024, 2, 1)}}, "29"},
      {"D + 1", {{"D", Day(2024, 2, 29)}}, "2024-03-01"},
      {"1 + D", {{"D", Day(2023, 12, 31)}}, "2024-01-01"},
      {"D - 1", {{"D", Day(2024, 3, 1)}}, "2024-02-29"},
      {"D + L", {{"D", Day(2024, 3, 1)}, {"L", (std::int64_t{1} << 32) + 1}}, "2024-03-02"},
      {"TM + 1000", {{"TM", MSecs(10, 0, 59)}}, "10:01:00.000"},
      {"TM - TM2", {{"TM", MSecs(10, 0, 0)}, {"TM2", MSecs(9, 0, 0)}}, "3600000"},
      {"TM - 1", {{"TM", MSecs(0, 0, 1)}}, "00:00:00.999"},
      {"TS + 1", {{"TS", Stamp(2024, 3, 1, 23, 59, 59, 999)}}, "2024-03-02 00:00:00.000"},
      {"TS - 1000", {{"TS", Stamp(2024, 3, 1, 0, 0, 1)}}, "2024-03-01 00:00:00.000"},
      {"TS - TS2", {{"TS", Stamp(2024, 3, 1, 0, 0, 1)}, {"TS2", Stamp(2024, 3, 1)}}, "1000"},
      {"TS - D", {{"TS", Stamp(2024, 3, 2, 1, 0, 0)}, {"D", Day(2024, 3, 1)}}, "90000000"},
      {"D - E", {{"D", Day(2024, 3, 1)}}, "NULL"},
  });
}

TEST_F(ExprEvalTest, TimestampMinusTimeIsAFloatCount) {
  // The type checker types timestamp - time as FLOAT: a count of milliseconds.
  h_.Prepare("TS - TM");
  // Fetches the result token instead of its text, because the data type is part of what is tested.
  // Taking one hour from 01:00 leaves midnight, so the expected count is the raw value of that
  // day's stamp.
  const TExpToken& r = h_.EvaluateNode({{"TS", Stamp(2024, 3, 1, 1, 0, 0)}, {"TM", MSecs(1, 0, 0)}});
  ASSERT_EQ(r.FDataType, dtFLOAT);
  EXPECT_EQ(ValueText(r), std::to_string(static_cast<long long>(Stamp(2024, 3, 1))));
}

// Equality follows the NULL table, so a NULL operand is found in a list that holds a NULL, be it a
// literal or a NULL column. LIKE with a NULL on either side is FALSE and NOT LIKE is its opposite.
// BETWEEN acts as two comparisons: 5 <= NULL fails, NULL between NULL and NULL holds, and for
// strings a NULL lower bound is the empty string.
TEST_F(ExprEvalTest, ExtendedPredicatesAndTheirNullRules) {
  // The rows with L hold 2^32 + 3, whose low 32 bits are 3. A = 3 must not match it, so IN (L) is
  // FALSE, and IN (L, 3) is TRUE only through the constant.
  RunTable({
      {"A IN (1, 2, NULL)", {}, "TRUE"},
      {"A NOT IN (1, 2)", {}, "TRUE"},
      {"A IN (1, 2)", {{"A", 2}}, "TRUE"},
      {"A NOT IN (1, 2)", {{"A", 2}}, "FALSE"},
      {"A IN (B, 5)", {{"A", 5}}, "TRUE"},
      {"A IN (B, 5)", {}, "TRUE"},
      {"A NOT IN (B, -7)", {{"A", -7}, {"B", 1}}, "FALSE"},
      {"A IN (-1, 2147483647)", {{"A", 2147483647}}, "TRUE"},
      {"A IN (-1, 2147483647)", {{"A", -2}}, "FALSE"},
      {"A IN (L, 3)", {{"A", 3}, {"L", std::int64_t{1} << 32 | 3}}, "TRUE"},
      {"A IN (L)", {{"A", 3}, {"L", std::int64_t{1} << 32 | 3}}, "FALSE"},
      {"S LIKE 'a%'", {}, "FALSE"},
      {"S NOT LIKE 'a%'", {}, "TRUE"},
      {"S LIKE '%b_'", {{"S", std::string("abc")}}, "TRUE"},
      {"S LIKE T", {{"S", std::string("abc")}, {"T", std::string("a%")}}, "TRUE"},
      {"S LIKE T", {{"S", std::string("abc")}}, "FALSE"},
      {"A BETWEEN 1 AND NULL", {{"A", 5}}, "FALSE"},
      {"A NOT BETWEEN 1 AND NULL", {{"A", 5}}, "TRUE"},
      {"A BETWEEN NULL AND NULL", {}, "TRUE"},
      {"A BETWEEN 1 AND 5", {{"A", 5}}, "TRUE"},
      {"A BETWEEN 1 AND 5", {{"A", 6}}, "FALSE"},
      {"S BETWEEN NULL AND 'b'", {{"S", std::string("a")}}, "TRUE"},
  });
}

TEST_F(ExprEvalTest, ShortCircuitAndEarlyStopSkipColumnReads) {
  // The result cannot show whether an operand was skipped, as it would be the same either way.
  // Each row therefore also states how often B and C may be fetched.
  struct Probe {
    const char* text;
    Record record;
    const char* expected;
    int reads_b;
    int reads_c;
  };
  // List elements are tried in written order. In A IN (B, C, 3) with A = 3, both NULL columns are
  // read before the constant matches, whereas with A = B = 4 the search ends at B and C stays
  // unread.
  const std::vector<Probe> probes = {
      {"A = 1 AND B = 2", {{"A", 0}}, "FALSE", 0, 0},
      {"A = 1 AND B = 2", {{"A", 1}, {"B", 2}}, "TRUE", 1, 0},
      {"A = 1 OR B = 2", {{"A", 1}}, "TRUE", 0, 0},
      {"A = 1 OR B = 2", {{"A", 0}, {"B", 2}}, "TRUE", 1, 0},
      {"A = 1 AND B = 2 AND C = 3", {{"A", 0}}, "FALSE", 0, 0},
      {"A = 1 OR B = 2 OR C = 3", {{"A", 0}, {"B", 2}}, "TRUE", 1, 0},
      {"A IN (1, B, C)", {{"A", 1}}, "TRUE", 0, 0},
      {"A IN (B, C, 3)", {{"A", 4}, {"B", 4}}, "TRUE", 1, 0},
      {"A IN (B, C, 3)", {{"A", 3}}, "TRUE", 1, 1},
  };
  for (const Probe& p : probes) {
    h_.Prepare(p.text);
    // Resetting between preparing and evaluating limits the counts below to this single
    // evaluation.
    h_.ResetReads();
    EXPECT_EQ(h_.Eval(p.record), p.expected) << p.text;
    // The operand A is fetched once, even when it is compared with several list elements.
    EXPECT_EQ(h_.reads("A"), 1) << p.text;
    EXPECT_EQ(h_.reads("B"), p.reads_b) << p.text;
    EXPECT_EQ(h_.reads("C"), p.reads_c) << p.text;
  }
}

TEST_F(ExprEvalTest, LongOrChainEvaluatesWithoutDeepRecursion) {
  // Builds 10000 terms, from A = 0 to A = 9999. Evaluation that used a stack frame per OR could go
  // very deep on such a chain.
  std::string text = "A = 0";
  for (int i = 1; i < 10000; ++i) text += " OR A = " + std::to_string(i);
  h_.Prepare(text);
  // 9999 matches only the last term, so the whole chain has to be walked; 10000 walks it and
  // matches nothing, and 0 matches at the first term.
  EXPECT_EQ(h_.Eval({{"A", 9999}}), "TRUE");
  EXPECT_EQ(h_.Eval({{"A", 10000}}), "FALSE");
  EXPECT_EQ(h_.Eval({{"A", 0}}), "TRUE");
}

// Runs `work` on a thread of its own with a stack of `bytes`.
void RunOnStack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  // ASSERT returns from the enclosing function, which is why this helper returns void. A failure
  // here ends only the helper, and the calling test carries on.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer that pthread_create
  // needs. The work to run travels through the void pointer argument instead.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // pthread_create takes a non-const pointer, so the const is cast away here and put back inside
  // the thread function. The work object itself is not modified.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  // Joining before returning is essential: the thread uses the caller's function object and
  // whatever it captured by reference, and both could be gone if this returned early.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// The depth bound is sized for optimised builds on the default 8 MiB stack;
// a sanitizer build makes each frame several times larger (GCC's most of
// all), so there the deep trees run on a stack sized for it.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDeepTreeStack = std::size_t{64} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test sits in a nested #if because a preprocessor without that macro could not
// parse it on the same line as defined(). This value is 64 MiB.
constexpr std::size_t kDeepTreeStack = std::size_t{64} << 20;
#else
constexpr std::size_t kDeepTreeStack = std::size_t{8} << 20;
#endif
#else
constexpr std::size_t kDeepTreeStack = std::size_t{8} << 20;
#endif

// A tree that did not come from parsed text (a packed tree from a peer) may
// nest deeper than any parse: building and evaluating it stop with an error.
TEST_F(ExprEvalTest, DeeplyNestedTreeRaisesInsteadOfExhaustingTheStack) {
  // Builds the tree from the inside out with a loop: a boolean column at the bottom, then one NOT
  // node around it per pass. Each parent takes ownership of the tree made so far, and the column
  // carries no value in the record, so it reads as FALSE.
  auto nest = [](int depth) {
    auto node = std::make_unique<TExpToken>();
    node->FTokenType = etFIELD;
    node->FFieldName = "BO";
    node->FDataType = dtBOOLEAN;
    for (int i = 0; i < depth; ++i) {
      auto parent = std::make_unique<TExpToken>();
      parent->FTokenType = etUNARY;
      parent->FTokenOperator = eoNOT;
      parent->FDataType = dtBOOLEAN;
      parent->SetLeftExpToken(std::move(node));
      node = std::move(parent);
    }
    return node;
  };
  // The trees are created inside the work function, so building, evaluating and destroying them
  // all happen on the enlarged stack.
  RunOnStack(kDeepTreeStack, [&] {
    TExpTokenPtr shallow = nest(1001);
    EXPECT_EQ(ValueText(h_.EvaluateTree(*shallow, {})), "TRUE");  // odd count of NOTs over NULL
    // Ten levels past the limit is enough to trip it while keeping the tree small enough to build
    // and free.
    TExpTokenPtr deep = nest(kMaxEvaluationDepth + 10);
    auto error = CatchEngineError([&] { h_.EvaluateTree(*deep, {}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, VEDRIX_SQLEXEC);
    // The same tree goes straight to the builder, which has to refuse it with the same error code
    // as the evaluator.
    error = CatchEngineError([&] { BuildEvaluationTree(deep.get(), nullptr, nullptr, 0, false, true); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, VEDRIX_SQLEXEC);
  });
}

TEST_F(ExprEvalTest, ColumnWithoutCallbackRaisesIllegalColumn) {
  h_.Prepare("A + 1");
  // Evaluates without any callbacks, so there is nothing to supply column A. This reports the
  // parse error code, unlike the overflow and depth failures, which report VEDRIX_SQLEXEC.
  auto error = CatchEngineError([&] { EvaluateExpToken(h_.tree(), nullptr, nullptr, nullptr, 0); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, VEDRIX_SQLPARSE);
  EXPECT_NE(error->message.find("Internal error: Column \"A\" specified illegally"), std::string::npos)
      << error->message;
}

TEST_F(ExprEvalTest, TreeEvaluatesTheSameAfterPackAndUnpack) {
  // Built as a case-insensitive, partial-match filter, the last four texts
  // are rewritten by the builder (prefix comparisons, the always-true form,
  // constants kept in their own type): their partial lengths, case flags and
  // shortened constants must survive packing too.
  const char* texts[] = {"A + B * 2 > 10 AND S LIKE 'a%c'", "A IN (1, 2, 3) OR D - E > 5",
                         "UPPER(S) = 'ABC' OR M * 3 > A",  "S = 'Ab*' OR S = 'XBC'",
                         "S LIKE 'ab%' OR S NOT LIKE '50!%%' ESCAPE '!'",
                         "S LIKE '%' AND A < 3.5",          "A = 3000000000 OR T <> 'x*'"};
  // The records mix upper and lower case, prefix matches, a literal percent sign and missing
  // columns. The last one is empty, so every column is NULL.
  const std::vector<Record> records = {
      {{"A", 5}, {"B", 3}, {"S", std::string("abc")}, {"M", Money{10005}}},
      {{"A", 2}, {"D", Day(2024, 3, 1)}, {"E", Day(2024, 2, 1)}},
      {{"A", 9}, {"S", std::string("xbc")}, {"M", Money{40000}}},
      {{"A", 3}, {"S", std::string("ABX")}, {"T", std::string("Xyz")}},
      {{"S", std::string("50%off")}, {"T", std::string("y")}},
      {},
  };
  // Both flags have to be set before Prepare, since they decide how the builder rewrites the
  // texts.
  h_.case_insensitive = true;
  h_.no_partial_match = false;
  for (const char* text : texts) {
    h_.Prepare(text);
    std::vector<std::uint8_t> packed;
    ASSERT_GT(PackExpTokenTree(h_.tree(), packed), 0);
    TExpTokenPtr copy;
    UnpackExpTokenTree(packed.data(), packed.size(), copy);
    // Compares structure before results, and stops the test on a difference, because equal results
    // for these few records would not prove that the whole tree survived.
    ASSERT_TRUE(SameExpTokenTree(h_.tree(), copy.get())) << text;
    for (const Record& r : records) {
      // The original's result is kept as a string before the unpacked copy is evaluated on the
      // same record.
      std::string direct = h_.Eval(r);
      EXPECT_EQ(ValueText(h_.EvaluateTree(*copy, r)), direct) << text;
    }
  }
}

}  // namespace
}  // namespace vedrix::testing

