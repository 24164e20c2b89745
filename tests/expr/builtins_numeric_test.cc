// Numeric functions end to end: ABS, ROUND and TRUNCATE for every numeric
// type, the guarded functions whose domain faults give NULL, the others whose
// floating-point faults raise, CEILING, FLOOR, SIGN, MOD, PI and RAND.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "tests/expr/builtins_fixture.h"

namespace vedrix {
namespace {

using builtins_testing::Case;
using builtins_testing::ExprBuiltinsTest;
using builtins_testing::FakeCursor;
using builtins_testing::Render;
using testing::CatchEngineError;

// ---- Numeric functions --------------------------------------------------------------

TEST_F(ExprBuiltinsTest, AbsKeepsTheArgumentsTypeAndWidth) {
  // The expected text holds the type name and then the value, so a result that changes type or
  // width fails even when the number is right. S and MinInt have no positive counterpart: 32768 is
  // one above the largest SMALLINT, and 2147483648 is one above the largest INTEGER.
  ExpectCases({
      {"ABS(S)", "SMALLINT:-32768"},  // the most negative value stays
      {"ABS(S5)", "SMALLINT:5"},
      {"ABS(-7)", "INTEGER:7"},
      {"ABS(MinInt)", "INTEGER:-2147483648"},
      {"ABS(L)", "LARGEINT:5000000000"},
      {"ABS(W)", "WORD:65535"},
      {"ABS(F)", "FLOAT:2.5"},
      {"ABS(NegB)", "BCD:1.0050"},
      {"ABS(B2)", "BCD:1.23"},
      {"ABS(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, RoundAndTruncateForFloatBcdAndIntegers) {
  // Halves move away from zero: 2.5 gives 3, -2.5 gives -3, and NegB at two decimals goes from
  // -1.0050 to -1.0100. A BCD result keeps its argument's scale, and the dropped digits become
  // zeros. A NULL count of decimals acts as 0, while a NULL value gives NULL. Integers come back
  // unchanged in their own type.
  ExpectCases({
      {"ROUND(2.5)", "FLOAT:3"},
      {"ROUND(-2.5)", "FLOAT:-3"},
      {"ROUND(2.4999)", "FLOAT:2"},
      {"ROUND(1.26 TO 1)", "FLOAT:1.3"},
      {"ROUND(PI TO 4)", "FLOAT:3.1416"},
      {"ROUND(0.0 TO 3)", "FLOAT:0"},
      {"ROUND(2.5 TO NullInt)", "FLOAT:3"},
      // Decimals below 0 round and cut to tens, hundreds, ...
      {"ROUND(1234.5 TO (-2))", "FLOAT:1200"},
      {"ROUND(1250.0 TO (-2))", "FLOAT:1300"},
      {"ROUND(-1250.0 TO (-2))", "FLOAT:-1300"},
      {"TRUNCATE(1299.9 TO (-2))", "FLOAT:1200"},
      {"TRUNCATE(-1299.9 TO (-2))", "FLOAT:-1200"},
      {"ROUND(5.0 TO (-400))", "FLOAT:0"},
      {"ROUND(1.5E300 TO (-2))", "FLOAT:1.5E300"},
      {"ROUND(CAST(1250 AS NUMERIC(10,2)) TO (-2))", "BCD:1300.00"},
      {"ROUND(CAST(-1249.99 AS NUMERIC(10,2)) TO (-2))", "BCD:-1200.00"},
      {"TRUNCATE(CAST(-1299 AS NUMERIC(10,2)) TO (-2))", "BCD:-1200.00"},
      {"TRUNCATE(B9 TO (-1))", "BCD:0.0000"},
      {"ROUND(B9 TO (-30))", "BCD:0.0000"},
      {"ROUND(1.5E300)", "FLOAT:1.5E300"},
      {"TRUNCATE(-1.99)", "FLOAT:-1"},
      {"TRUNC(2.789 TO 2)", "FLOAT:2.78"},
      {"TRUNCATE(-2.789, 1)", "FLOAT:-2.7"},
      {"TRUNCATE(1.5E300)", "FLOAT:1.5E300"},
      {"TRUNCATE(0.5 TO 25)", "FLOAT:0.5"},
      {"ROUND(B TO 2)", "BCD:1.0100"},  // 1.0050 with 4 decimals
      {"ROUND(NegB TO 2)", "BCD:-1.0100"},
      {"ROUND(B9 TO 9)", "BCD:1.9999"},
      {"ROUND(B9)", "BCD:2.0000"},
      {"TRUNCATE(B9 TO 2)", "BCD:1.9900"},
      {"TRUNCATE(NegB)", "BCD:-1.0000"},
      {"ROUND(5)", "INTEGER:5"},
      {"TRUNCATE(S5 TO 2)", "SMALLINT:-5"},
      {"ROUND(L)", "LARGEINT:-5000000000"},
      {"ROUND(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, DomainFaultsOfTheGuardedFunctionsGiveNull) {
  // The passing cases sit on the edge of the domain, such as ACOS(1), so a guard that is too
  // strict fails here as well. EXP(710) is about 2.2E308, above the largest double of about
  // 1.8E308. Floats are rendered with 15 significant digits and no trailing zeros, which is why
  // half of PI ends in 949.
  ExpectCases({
      {"COT(0)", "NULL"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"LOG10(0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"ASIN(-2)", "NULL"},
      {"EXP(1000)", "NULL"},
      {"EXP(710)", "NULL"},  // finite in extended precision, too large for a double
      {"EXP(0)", "FLOAT:1"},
      {"LOG10(1000)", "FLOAT:3"},
      {"LOG(1)", "FLOAT:0"},
      {"ACOS(1)", "FLOAT:0"},
      {"ASIN(1)", "FLOAT:1.5707963267949"},
      {"COT(1)", "FLOAT:0.642092615934331"},
      {"ACOS(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, UnguardedFloatFunctions) {
  // A NULL in either argument gives NULL. SQRT(B) shows that a BCD argument is converted first and
  // the result is a FLOAT.
  ExpectCases({
      {"SQRT(16)", "FLOAT:4"},
      {"SQRT(B)", "FLOAT:1.00249688278817"},
      {"POWER(2 TO 10)", "FLOAT:1024"},
      {"POWER(2, -1)", "FLOAT:0.5"},
      {"ATAN2(1, 1)", "FLOAT:0.785398163397448"},
      {"ATAN2(1, -1)", "FLOAT:2.35619449019234"},  // second quadrant: y first
      {"ATAN(1)", "FLOAT:0.785398163397448"},
      {"DEGREES(PI)", "FLOAT:180"},
      {"RADIANS(180)", "FLOAT:3.14159265358979"},
      {"SIN(0)", "FLOAT:0"},
      {"COS(0)", "FLOAT:1"},
      {"TAN(0)", "FLOAT:0"},
      {"POWER(NullInt TO 2)", "NULL"},
      {"ATAN2(1, NullInt)", "NULL"},
      {"SQRT(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, FloatingPointFaultsOfTheOtherFunctionsRaise) {
  // These faults are of three kinds: no real result (root of -1, -8 to the power 0.5), a pole (0
  // to the power -1), and a result too large for its type. CEIL(9.3E18) belongs to the last kind,
  // because LARGEINT ends near 9.22E18.
  for (const char* text : {"SQRT(-1)", "POWER(10 TO 400)", "POWER(0 TO -1)", "POWER(-8 TO 0.5)",
                           "CEILING(1E30)", "FLOOR(-1E30)", "CEIL(9.3E18)", "DEGREES(1.7E308)"}) {
    EXPECT_EQ(ErrorOf(text), VEDRIX_SQLEXEC) << text;
  }
}

TEST_F(ExprBuiltinsTest, CeilingFloorSignModAndPi) {
  // MOD takes the sign of the dividend: -7 is -2 * 3 - 1, hence -1, and L is -5000000000, which
  // leaves -2 after -714285714 * 7. A zero divisor gives NULL instead of raising. SIGN answers an
  // INTEGER whatever the type of its argument.
  ExpectCases({
      {"CEILING(2.1)", "LARGEINT:3"},
      {"CEIL(-2.1)", "LARGEINT:-2"},
      {"FLOOR(-2.1)", "LARGEINT:-3"},
      {"FLOOR(3000000000.5)", "LARGEINT:3000000000"},  // wider than 32 bits
      {"CEILING(-3000000000.5)", "LARGEINT:-3000000000"},
      {"CEILING(B)", "LARGEINT:2"},
      {"FLOOR(NegB)", "LARGEINT:-2"},
      {"CEILING(7)", "LARGEINT:7"},
      {"FLOOR(NullInt)", "NULL"},
      {"SIGN(-3)", "INTEGER:-1"},
      {"SIGN(0)", "INTEGER:0"},
      {"SIGN(2.5)", "INTEGER:1"},
      {"SIGN(Tiny)", "INTEGER:-1"},
      {"SIGN(L)", "INTEGER:-1"},
      {"SIGN(NullInt)", "NULL"},
      {"MOD(7, 3)", "INTEGER:1"},
      {"MOD(-7, 3)", "INTEGER:-1"},
      {"MOD(7, 0)", "NULL"},
      {"MOD(NullInt, 3)", "NULL"},
      {"MOD(L, 7)", "LARGEINT:-2"},
      {"PI", "FLOAT:3.14159265358979"},
  });
  TExpTokenPtr pi = Prepare("PI()");
  TEvalContext ctx = Context();
  EvaluateExpToken(*pi, ctx);
  // Fifteen digits cannot tell neighbouring doubles apart, so the eight bytes of the value are
  // compared as an integer.
  std::uint64_t bits = 0;
  std::memcpy(&bits, pi->Value(), 8);
  EXPECT_EQ(bits, 0x400921FB54442D18u);
}

TEST_F(ExprBuiltinsTest, RandGivesFractionsOrWholeNumbersBelowTheRange) {
  TEvalContext ctx = Context();
  std::set<double> whole;
  for (const char* text : {"RAND(RANGE 10)", "RAND(10)"}) {
    TExpTokenPtr tree = Prepare(text);
    // Both spellings add to one set, 2000 draws in all, so an even generator hits each whole
    // number about 200 times.
    for (int i = 0; i < 1000; ++i) {
      EvaluateExpToken(*tree, ctx);
      double v = 0;
      std::memcpy(&v, tree->Value(), 8);
      ASSERT_TRUE(v >= 0 && v < 10 && v == std::floor(v)) << text << " gave " << v;
      whole.insert(v);
    }
  }
  // Every draw was checked to be whole and in 0 to 9, so ten distinct values mean that both ends
  // of the range are reached.
  EXPECT_EQ(whole.size(), 10u);
  // Without a range, or with a NULL one, the result is a fraction from 0 up to but not including
  // 1.
  for (const char* text : {"RAND", "RAND()", "RAND(NullInt)"}) {
    TExpTokenPtr tree = Prepare(text);
    std::set<double> seen;
    for (int i = 0; i < 100; ++i) {
      EvaluateExpToken(*tree, ctx);
      double v = 0;
      std::memcpy(&v, tree->Value(), 8);
      ASSERT_TRUE(v >= 0 && v < 1) << text << " gave " << v;
      seen.insert(v);
    }
    // Up to nine repeats among the 100 draws are tolerated, but a generator that is stuck fails.
    EXPECT_GT(seen.size(), 90u) << text;
  }
  // A range of zero or less gives 0, not NULL and not an error.
  EXPECT_EQ(Eval("RAND(0)"), "FLOAT:0");
  EXPECT_EQ(Eval("RAND(-5)"), "FLOAT:0");
}

TEST_F(ExprBuiltinsTest, RandDrawsFromTheContextsGenerator) {
  // The context holds only a pointer to this generator, so it has to outlive the evaluations
  // below.
  struct Fixed : TExpRandomSource {
    double Next() override { return 0.999; }
  } fixed;
  TEvalContext ctx = Context();
  ctx.Random = &fixed;
  // A range scales the draw and cuts it: 0.999 * 10 is 9.99, hence 9. RAND(1) gives 0 by the same
  // rule, so a range of 1 is not the fraction form.
  for (const Case& c : {Case{"RAND", "FLOAT:0.999"}, Case{"RAND(RANGE 10)", "FLOAT:9"}, Case{"RAND(1)", "FLOAT:0"}}) {
    TExpTokenPtr tree = Prepare(c.text);
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vedrix
