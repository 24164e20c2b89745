// The seeded scrambler, rounding of hours, minute differences and the small
// text routines.
#include "apps/zazo/rules/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zazo {
namespace {

using namespace std::chrono_literals;

// Expected forms worked out by hand from the generator's recurrence
// (state := state x 134775813 + 1, draw = high word of state x 90).
TEST(ScrambleTextTest, EncodesToTheStoredForms) {
  const struct {
    std::string plain;
    std::uint32_t seed;
    std::string scrambled;
  } cases[] = {
      {"Hallo Welt", 0, "Hc^#,\\ss2?"},
      {"SELECT * FROM Y00001;", 4711, "Bz:x'F0\\)m!^At#&wf@D+"},
      {"a{b~c\r\nd", 123456789, "6{*~+\r\ng"},
      {"Zazo-Master", 0xDEADBEEFu, " pTG%</`oGi"},
      {"", 99, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(ScrambleText(c.plain, c.seed, false), c.scrambled);
    EXPECT_EQ(ScrambleText(c.scrambled, c.seed, true), c.plain);
  }
}

TEST(ScrambleTextTest, KeepsCharactersOutsideTheRangeAndDrawsNothingForThem) {
  // "{", "|", "}", "~", DEL, control characters and every byte of a
  // non-ASCII character (UTF-8 or Windows-1252) stay as they are and leave
  // the sequence of draws for the characters after them unchanged.
  const std::string plain = "ab";
  const std::string with_others =
      "a{|}~\x7F\r\n\t\xC3\xA4\xE4\x80"
      "b";
  const std::string encoded = ScrambleText(plain, 42, false);
  const std::string encoded_with_others = ScrambleText(with_others, 42, false);
  EXPECT_EQ(encoded_with_others,
            encoded.substr(0, 1) + "{|}~\x7F\r\n\t\xC3\xA4\xE4\x80" + encoded.substr(1));
  EXPECT_EQ(ScrambleText(encoded_with_others, 42, true), with_others);
}

TEST(ScrambleTextTest, MapsPrintableTextIntoTheRangeAndBack) {
  std::string all;
  for (int c = 32; c <= 122; ++c) all.push_back(static_cast<char>(c));
  for (const std::uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    const std::string line = all + all + all;
    const std::string encoded = ScrambleText(line, seed, false);
    ASSERT_EQ(encoded.size(), line.size());
    for (const char ch : encoded) {
      ASSERT_GE(static_cast<unsigned char>(ch), 32);
      ASSERT_LE(static_cast<unsigned char>(ch), 122);
    }
    EXPECT_NE(encoded, line);
    EXPECT_EQ(ScrambleText(encoded, seed, true), line);
    EXPECT_NE(ScrambleText(encoded, seed + 1, true), line);
  }
}

TEST(RoundDecimalsTest, RoundsAboveTheBoundaryAndKeepsTheSign) {
  const struct {
    int decimals;
    double value;
    double expected;
  } cases[] = {
      {2, 2.345, 2.35},
      {2, 2.3449, 2.34},
      {2, 2.3451, 2.35},
      // x.xx4951 is above the boundary and rounds up, x.xx4949 below it.
      // x.xx495 itself sits on it, and its binary value decides: 1.23495 x
      // 100 lands just above 123.495 and rounds up, 8.00495 x 100 just below
      // 800.495 and is cut off.
      {2, 1.234951, 1.24},
      {2, 1.234949, 1.23},
      {2, 1.23495, 1.24},
      {2, 8.004951, 8.01},
      {2, 8.00495, 8.0},
      {2, -1.23495, -1.24},
      {2, -1.234949, -1.23},
      {0, 0.496, 1},
      {0, 0.495, 0},
      {0, 1.4951, 2},
      {0, -0.6, -1},
      // small negatives: the sign follows the value whenever the result is
      // not zero (-0.005 must not become +0.01)
      {2, -0.005, -0.01},
      {2, -0.0051, -0.01},
      {2, -0.00495, -0.01},
      {3, -0.0046, -0.005},
      {2, 7.75, 7.75},
      {2, -12.0, -12.0},
      {-1, 2.5, 3},  // no decimals below 1
      {1, 0.05, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
    EXPECT_DOUBLE_EQ(RoundDecimals(static_cast<std::int8_t>(c.decimals), c.value), c.expected);
  }
}

TEST(RoundDecimalsTest, NeverGivesNegativeZero) {
  for (const auto& [decimals, value] : {std::pair{2, -0.004}, {0, -0.4}, {2, -0.0}, {3, -0.0004}}) {
    const double rounded = RoundDecimals(static_cast<std::int8_t>(decimals), value);
    EXPECT_EQ(rounded, 0.0) << value;
    EXPECT_FALSE(std::signbit(rounded)) << value;
  }
}

TEST(MinutesBetweenTest, TimesOfDayWithTheSignRule) {
  const auto at = [](int y, unsigned m, unsigned d, std::chrono::milliseconds time) {
    return MakeDateTime(TDate{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}},
                        time);
  };
  const struct {
    TLocalDateTime a, b;
    int expected;
  } cases[] = {
      {at(2024, 3, 1, 8h + 15min), at(2024, 3, 1, 17h + 45min), 570},
      {at(2024, 3, 1, 17h + 45min), at(2024, 3, 1, 8h + 15min), 570},
      // the dates do not enter the difference
      {at(2020, 1, 1, 8h + 15min), at(2024, 3, 9, 17h + 45min), 570},
      // b later as a date-time but earlier as a time of day: negative
      {at(2024, 3, 1, 23h), at(2024, 3, 2, 1h), -1320},
      {at(2024, 3, 2, 1h), at(2024, 3, 1, 23h), -1320},
      // seconds and milliseconds are ignored
      {at(2024, 3, 1, 8h + 59s + 999ms), at(2024, 3, 1, 9h), 60},
      {at(2024, 3, 1, 8h), at(2024, 3, 1, 8h + 59s), 0},
      {at(2024, 3, 1, 0h), at(2024, 3, 1, 23h + 59min), 1439},
      {at(1899, 12, 30, 6h), at(1899, 12, 30, 7h), 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MinutesBetween(c.a, c.b), c.expected);
  }
  EXPECT_EQ(MinutesBetween(TTimeOfDay{9h}, TTimeOfDay{10h + 30min}), 90);
  EXPECT_EQ(MinutesBetween(TTimeOfDay{10h + 30min}, TTimeOfDay{9h}), 90);
  EXPECT_EQ(MinutesBetween(TTimeOfDay{0}, TTimeOfDay{0}), 0);
}

TEST(TextRoutinesTest, ContainsAndJoin) {
  EXPECT_TRUE(TextContains("krank", "Krankheit", false));
  EXPECT_FALSE(TextContains("krank", "Krankheit", true));
  EXPECT_TRUE(TextContains("\xC4nderung", "Letzte \xE4nderung", false));  // Windows-1252 umlaut
  EXPECT_TRUE(TextContains("", "abc", true));
  EXPECT_FALSE(TextContains("abcd", "abc", false));

  EXPECT_EQ(JoinNonEmpty("a", ", ", "b"), "a, b");
  EXPECT_EQ(JoinNonEmpty("", ", ", "b"), "b");
  EXPECT_EQ(JoinNonEmpty("a", ", ", ""), "a");
  EXPECT_EQ(JoinNonEmpty("", ", ", ""), "");
}

}  // namespace
}  // namespace zazo
