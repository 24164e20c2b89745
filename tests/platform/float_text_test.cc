// General float and currency text: exact forms, the parser grammar, exact
// currency rounding (ties to even) and the float round trip, in the C and
// the German process locale.
#include "platform/float_text.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/process_locale_pass.h"

namespace vedrix {
namespace {

// Checks the conversions between doubles, Currency values, integers and their texts, for the most
// part with tables of literal inputs that one loop per test walks. A Currency is an integer count
// of ten-thousandths, so 125000 stands for 12.5. The parsers return whether they succeeded and
// hand the value back through a reference; the tables pin both, and a refused text has to leave 0
// there. The round-trip tests feed the formatter's output back into the parser, so a change to one
// side usually needs the other checked too.
class FloatTextTest : public ProcessLocalePass {};
VEDRIX_RUN_IN_BOTH_LOCALES(FloatTextTest);

// Plain notation covers 0.0001 up to just below 1E15; the rows on either side, 0.00001 and 1E15,
// switch to an exponent written without plus sign or padding. The choice depends on the rounded
// number: 999999999999999.9 is below 1E15 but is written as 1E15. Negative zero loses its sign.
TEST_P(FloatTextTest, GeneralFormUsesFifteenDigitsAndOneExponentForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {0.1 + 0.2, "0.3"},
      {-2.5, "-2.5"},
      {100, "100"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits carries into the exponent
      {0.1234567890123456, "0.123456789012346"},
      {-0.0, "0"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToGeneralText(c.value), c.text) << c.text;
  }
  // The separator argument replaces the point only; the exponent form stays the same.
  EXPECT_EQ(FloatToGeneralText(-1.25, ','), "-1,25");
  EXPECT_EQ(FloatToGeneralText(2.5e-9, ','), "2,5E-9");
}

// A number needs a digit on at least one side of the separator, and an "e" needs at least one
// digit after it. Blanks may surround the number, but a tab may not. Too small and too large
// differ: "1e-400" is accepted as 0, while "1e400" is refused.
TEST_P(FloatTextTest, ParserAcceptsThePlatformGrammarOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},     {".5", true, 0.5},        {"5.", true, 5},
      {"+5", true, 5},        {" -5 ", true, -5},       {"1e5", true, 1e5},
      {"1E+05", true, 1e5},   {"2.5e-3", true, 2.5e-3}, {"0", true, 0},
      {"1e-400", true, 0},    {"1.5E20", true, 1.5e20}, {"-0.000", true, 0},
      {"", false, 0},         {" ", false, 0},          {".", false, 0},
      {"e5", false, 0},       {"1e", false, 0},         {"1e+", false, 0},
      {"1.5.2", false, 0},    {"1 5", false, 0},        {"--1", false, 0},
      {"0x10", false, 0},     {"inf", false, 0},        {"nan", false, 0},
      {"INF", false, 0},      {"1e400", false, 0},      {"1,5", false, 0},
      {"1.5x", false, 0},     {"1_000", false, 0},      {"1\t", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a parser that leaves its output untouched on failure is caught.
    double value = 99;
    EXPECT_EQ(TryTextToFloat(c.text, '.', value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
  double value = 0;
  EXPECT_TRUE(TryTextToFloat("1,5", ',', value));
  EXPECT_EQ(value, 1.5);
  // Choosing a comma excludes the point; the two are not alternatives.
  EXPECT_FALSE(TryTextToFloat("1.5", ',', value));
}

TEST_P(FloatTextTest, TextRoundTripsAndShortDecimalsComeBackExactly) {
  // The fixed seed repeats the same bit patterns on each run, so a failing value can be
  // reproduced.
  std::mt19937_64 rng(20261212);
  // Any finite double: writing, reading and writing again gives the same text,
  // and the value read is within the 15-digit rounding.
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Random bits reach the whole exponent range, denormals included. About one pattern in 2048 is
    // an infinity or a NaN, some ten of the 20000, and these have no text that the parser accepts.
    if (!std::isfinite(x)) continue;
    for (char sep : {'.', ','}) {
      std::string text = FloatToGeneralText(x, sep);
      double y = 0;
      ASSERT_TRUE(TryTextToFloat(text, sep, y)) << text;
      ASSERT_EQ(FloatToGeneralText(y, sep), text);
      // Rounding to 15 digits moves a value by at most 5e-15 of its size, the worst case being a
      // leading digit of 1, so 1e-14 leaves a factor of two.
      ASSERT_LE(std::fabs(y - x), std::fabs(x) * 1e-14) << text;
    }
  }
  // A decimal of at most 15 significant digits is read and written back as
  // the same number.
  std::uniform_int_distribution<std::int64_t> mantissa(1, 999999999999999);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // The doubles are compared, not the texts, because the spelling may change on the way:
    // "1500e3" is written back as "1500000".
    std::string text = std::to_string(mantissa(rng)) + "e" + std::to_string(exponent(rng));
    double x = 0;
    ASSERT_TRUE(TryTextToFloat(text, '.', x)) << text;
    double y = 0;
    ASSERT_TRUE(TryTextToFloat(FloatToGeneralText(x), '.', y));
    ASSERT_EQ(x, y) << text << " -> " << FloatToGeneralText(x);
  }
}

// The largest doubles round up to 15 digits past the double range
// ("1.79769313486232E308"); their text must still read back, as the largest
// double, so that a stored value survives a trip through text.
TEST_P(FloatTextTest, TextOfTheLargestDoublesReadsBack) {
  const double max = std::numeric_limits<double>::max();
  // The neighbour is about 1.7976931348623155E308 and the maximum about 1.7976931348623157E308;
  // both round to 1.79769313486232E308, so the text cannot tell them apart.
  const double below_max = std::nextafter(max, 0.0);
  const double min = std::numeric_limits<double>::denorm_min();
  struct Case {
    double value;
    double read_back;
  } cases[] = {
      {max, max},
      {-max, -max},
      {below_max, max},  // written as the same 15 digits
      {1.79769313486231e308, 1.79769313486231e308},
      {min, min},
      {-min, -min},
  };
  for (const Case& c : cases) {
    const std::string text = FloatToGeneralText(c.value);
    double y = 0;
    ASSERT_TRUE(TryTextToFloat(text, '.', y)) << text;
    EXPECT_EQ(y, c.read_back) << text;
    // A second trip must change nothing: below_max moves up to max once and then stays there.
    EXPECT_EQ(FloatToGeneralText(y), text);
  }
  // Beyond the 15-digit text of the largest double is still too large.
  double y = 0;
  // The first text has one digit more than the accepted form and lies just above it, so the
  // tolerance must end exactly at the 15-digit text.
  for (const char* text : {"1.797693134862321E308", "1.8E308", "-1.79769313486233E308", "1E309"}) {
    EXPECT_FALSE(TryTextToFloat(text, '.', y)) << text;
  }
}

// The smallest value has no positive counterpart in 64 bits, so code that negates first and
// formats afterwards would overflow on the last row.
TEST_P(FloatTextTest, CurrencyTextIsExact) {
  struct Case {
    Currency value;
    const char* text;
  } cases[] = {
      {125000, "12.5"},
      {-1, "-0.0001"},
      {30000, "3"},
      {0, "0"},
      {std::numeric_limits<Currency>::max(), "922337203685477.5807"},
      {std::numeric_limits<Currency>::min(), "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrToGeneralText(c.value), c.text);
    Currency back = 0;
    EXPECT_TRUE(TryTextToCurr(c.text, '.', back)) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
  }
  EXPECT_EQ(CurrToGeneralText(-15000, ','), "-1,5");
}

// Ties are judged on the decimal digits, since a double cannot hold 0.00015 exactly. In
// ten-thousandths, 0.00015 is 1.5 and goes to 2, and 0.00025 is 2.5 and also goes to 2. The range
// is judged after rounding and with the sign: digits that round to 9223372036854775808 fit only as
// a negative value.
TEST_P(FloatTextTest, CurrencyParserRoundsToFourDecimalsTiesToEven) {
  struct Case {
    const char* text;
    bool ok;
    Currency value;
  } cases[] = {
      {"0.00005", true, 0},           // tie, 0 is even
      {"0.00015", true, 2},           // tie, up to even
      {"0.00025", true, 2},           // tie, down to even
      {"0.000250000001", true, 3},    // just above the tie
      {"-0.00015", true, -2},
      {"-0.00025", true, -2},
      {"1.23456", true, 12346},
      {"1E3", true, 10000000},
      {"1e-30", true, 0},
      {"0.000049999999999999999999", true, 0},
      {"922337203685477.5807", true, std::numeric_limits<Currency>::max()},
      {"-922337203685477.5808", true, std::numeric_limits<Currency>::min()},
      {"-922337203685477.58075", true, std::numeric_limits<Currency>::min()},
      {"922337203685477.5808", false, 0},
      {"922337203685477.58075", false, 0},   // rounds to 5808, out of range
      {"1E15", false, 0},
      {"1E99999999999", false, 0},
      {"12,5", false, 0},
      {"", false, 0},
      {"abc", false, 0},
  };
  for (const Case& c : cases) {
    Currency value = 77;
    EXPECT_EQ(TryTextToCurr(c.text, '.', value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Unlike the parser, this rounds halves outwards: 12350 at two decimals is 123.5 hundredths and
// becomes 1.24, and -12350 becomes -1.24. A result of zero carries no minus, and places beyond the
// fourth are filled with zeros.
TEST_P(FloatTextTest, FixedCurrencyTextRoundsHalfAwayFromZero) {
  struct Case {
    Currency value;
    int decimals;
    char sep;
    const char* text;
  } cases[] = {
      {15000, 2, ',', "1,50"},   {12345, 2, '.', "1.23"},    {12350, 2, '.', "1.24"},
      {-12350, 2, '.', "-1.24"}, {-1, 2, '.', "0.00"},       {10000, 6, '.', "1.000000"},
      {5, 0, '.', "0"},          {5000, 0, '.', "1"},        {-5000, 0, '.', "-1"},
      {12345, 4, '.', "1.2345"}, {std::numeric_limits<Currency>::min(), 4, '.', "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrToFixedText(c.value, c.decimals, c.sep), c.text) << c.value << "/" << c.decimals;
  }
}

// Each width judges its own range, so 2147483648 fails for 32 bits and passes for 64. A blank is
// accepted before the number but not after it.
TEST_P(FloatTextTest, IntegerTextsAreDecimalWithLeadingBlanksOnly) {
  struct Case {
    const char* text;
    bool ok32;
    std::int32_t v32;
    bool ok64;
    std::int64_t v64;
  } cases[] = {
      {"42", true, 42, true, 42},
      {"  42", true, 42, true, 42},
      {"+7", true, 7, true, 7},
      {"-2147483648", true, INT32_MIN, true, INT32_MIN},
      {"2147483648", false, 0, true, 2147483648LL},
      {"9223372036854775807", false, 0, true, INT64_MAX},
      {"-9223372036854775808", false, 0, true, INT64_MIN},
      {"9223372036854775808", false, 0, false, 0},
      {"99999999999999999999", false, 0, false, 0},
      {"42 ", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"0x10", false, 0, false, 0},
      {"$10", false, 0, false, 0},
      {"1.0", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    // Starting at 5, a value no row expects, shows that a refused text really stores 0.
    std::int32_t v32 = 5;
    std::int64_t v64 = 5;
    EXPECT_EQ(TryTextToInt32(c.text, v32), c.ok32) << c.text;
    EXPECT_EQ(v32, c.v32) << c.text;
    EXPECT_EQ(TryTextToInt64(c.text, v64), c.ok64) << c.text;
    EXPECT_EQ(v64, c.v64) << c.text;
  }
}

}  // namespace
}  // namespace vedrix
