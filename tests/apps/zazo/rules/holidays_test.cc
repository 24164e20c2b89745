// Easter, day of the year and the holiday codes of the federal states.
#include "apps/zazo/rules/holidays.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace zazo {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;

// Builds a TDate without checking it: month 0 or 29 February 2023 pass through as given, and the
// tests for invalid dates depend on that.
TDate D(int y, unsigned m, unsigned d) { return TDate{year{y}, month{m}, day{d}}; }

// Easter by the Meeus/Jones/Butcher algorithm, an independent formula that
// holds for every Gregorian year.
TDate MeeusEaster(int y) {
  // Integer division and remainders only, so the order of the steps matters. For 2024: a=10, b=20,
  // c=24, d=5, e=0, f=1, g=6, h=214%30=4, i=6, k=0, l=40%7=5, m=0.
  const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
  const int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  // One sum gives both parts: the quotient by 31 is the month, the remainder plus one the day. For
  // 2024 the sum is 4+5-0+114=123, so month 3 and day 30+1=31.
  const int mo = (h + l - 7 * m + 114) / 31, da = (h + l - 7 * m + 114) % 31 + 1;
  return D(y, static_cast<unsigned>(mo), static_cast<unsigned>(da));
}

TEST(EasterSundayTest, KnownYearsAndBothAprilCorrections) {
  const struct {
    int year;
    TDate easter;
  } cases[] = {
      {2019, D(2019, 4, 21)},
      {2024, D(2024, 3, 31)},
      {2025, D(2025, 4, 20)},
      {2008, D(2008, 3, 23)},
      // the computation reaches 26 April and becomes 19 April
      {1981, D(1981, 4, 19)},
      {2076, D(2076, 4, 19)},
      // it reaches 25 April with the full moon on day 28 and becomes 18 April
      {1954, D(1954, 4, 18)},
      {2049, D(2049, 4, 18)},
      // 25 April itself is a valid Easter when the correction does not apply
      {1943, D(1943, 4, 25)},
      {2038, D(2038, 4, 25)},
      // earliest possible date
      {1913, D(1913, 3, 23)},
      {2285, D(2285, 3, 22)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    // EasterSunday returns an optional. Comparing it with a plain date fails when it is empty, so
    // a missing result is not skipped.
    EXPECT_EQ(EasterSunday(c.year), c.easter);
  }
}

TEST(EasterSundayTest, AgreesWithAnIndependentFormulaForEveryGregorianYear) {
  // 1583 is the first full Gregorian year and 9999 the last one EasterSunday accepts. Earlier
  // years are left out because the comparison formula is Gregorian.
  for (int y = 1583; y <= 9999; ++y) {
    const std::optional<TDate> easter = EasterSunday(y);
    // Must come before the dereference below. ASSERT also ends the loop at the first bad year
    // instead of reporting thousands.
    ASSERT_TRUE(easter.has_value()) << y;
    ASSERT_EQ(*easter, MeeusEaster(y)) << y;
  }
}

// The accepted years are 1 to 9999, tested on both sides of each end. For year 1 just the presence
// of a date is checked, not which date it is.
TEST(EasterSundayTest, YearsThatCannotBeEncodedGiveNothing) {
  EXPECT_FALSE(EasterSunday(0).has_value());
  EXPECT_FALSE(EasterSunday(-5).has_value());
  EXPECT_FALSE(EasterSunday(10000).has_value());
  EXPECT_TRUE(EasterSunday(1).has_value());
}

// 1 March is 31+28+1=60 in 2023 and 61 in the leap year 2024. Counting starts at 1, so the 0
// returned for an impossible date cannot be mistaken for a real day.
TEST(DayOfYearTest, CountsFromFirstJanuary) {
  EXPECT_EQ(DayOfYear(D(2023, 1, 1)), 1);
  EXPECT_EQ(DayOfYear(D(2023, 3, 1)), 60);
  EXPECT_EQ(DayOfYear(D(2024, 3, 1)), 61);
  EXPECT_EQ(DayOfYear(D(2023, 12, 31)), 365);
  EXPECT_EQ(DayOfYear(D(2024, 12, 31)), 366);
  EXPECT_EQ(DayOfYear(D(2023, 2, 29)), 0);
  EXPECT_EQ(DayOfYear(D(2023, 0, 5)), 0);
  EXPECT_EQ(DayOfYear(D(2023, 5, 0)), 0);
}

// One year's public holidays written out by date, with the states each
// applies to (an empty set: every state).
struct TExpectedHoliday {
  TDate date;
  THolidayCode code;
  std::set<int> states;  // empty: all
  // Takes precedence over the states field, which stays empty in such entries.
  bool all_but_14 = false;
};

// The exception for state 14 is tested first. With the two lines swapped, the empty set of such an
// entry would match state 14 as well.
bool AppliesTo(const TExpectedHoliday& h, int state) {
  if (h.all_but_14) return state != 14;
  return h.states.empty() || h.states.count(state) > 0;
}

// Every day of the year for every state number from -2 to 17 gets exactly
// the codes listed, later entries winning where two fall on one day.
void ExpectYear(int y, const std::vector<TExpectedHoliday>& holidays) {
  // The numbers run past those in the state sets on purpose: 16 and 17 must still get the holidays
  // common to all states, and none of the regional ones.
  for (int state = -2; state <= 17; ++state) {
    // Stepping in sys_days carries the loop over month ends and 29 February. Both ends are
    // included, so a leap year gives 20 states x 366 days = 7320 checks.
    for (sys_days d = sys_days{D(y, 1, 1)}; d <= sys_days{D(y, 12, 31)};
         d += std::chrono::days{1}) {
      // Days that match no entry keep this value, so a holiday reported on an ordinary day fails
      // just as a missing one does.
      THolidayCode expected = NoHoliday;
      for (const TExpectedHoliday& h : holidays) {
        // No break here: a later match overwrites an earlier one, which makes the order of the
        // list part of the expectation.
        if (sys_days{h.date} == d && AppliesTo(h, state)) expected = h.code;
      }
      const TDate date{d};
      // ASSERT leaves ExpectYear at the first mismatch, but the calling test goes on with its next
      // statement.
      ASSERT_EQ(HolidayOfDate(state, date), expected)
          << "state " << state << " on " << int(date.year()) << "-" << unsigned(date.month()) << "-"
          << unsigned(date.day());
    }
  }
}

// Includes the negative numbers -2 and -1, which therefore have to be valid input for
// HolidayOfDate. State 9 is in this set and 8 is not, a difference used further down.
const std::set<int> kCorpusChristi = {-2, -1, 0, 1, 6, 9, 10, 11, 12, 15};
const std::set<int> kEpiphany = {0, 1, 13};
const std::set<int> kAssumption = {1, 11};
const std::set<int> kReformation = {3, 7, 12, 13, 15};
const std::set<int> kRepentance = {12};

// Easter sets the movable dates by fixed offsets from 31 March: -2 is 29 March, +39 is 9 May, +50
// is 20 May and +60 is 30 May. Codes 5 and 6 are not listed, so a date yielding either one fails.
TEST(HolidayOfDateTest, Year2024ForEveryState) {
  // Easter 31 March; Christmas on a Wednesday: Buß- und Bettag 20 November.
  ExpectYear(2024, {
                       {D(2024, 1, 1), 1, {}},
                       {D(2024, 5, 1), 2, {}},
                       {D(2024, 10, 3), 3, {}},
                       {D(2024, 11, 1), 4, {}, true},
                       {D(2024, 12, 25), 7, {}},
                       {D(2024, 12, 26), 8, {}},
                       {D(2024, 3, 29), 9, {}},
                       {D(2024, 3, 31), 10, {}},
                       {D(2024, 4, 1), 11, {}},
                       {D(2024, 5, 9), 12, {}},
                       {D(2024, 5, 19), 13, {}},
                       {D(2024, 5, 20), 14, {}},
                       {D(2024, 5, 30), 15, kCorpusChristi},  // Whit Monday + 10 days
                       {D(2024, 1, 6), 16, kEpiphany},
                       {D(2024, 8, 15), 17, kAssumption},
                       {D(2024, 10, 31), 18, kReformation},
                       {D(2024, 11, 20), 19, kRepentance},
                   });
}

// 1 May is listed twice, first with code 2 and then with 12. Swapping the two entries would make
// ExpectYear demand the wrong winner.
TEST(HolidayOfDateTest, Year2008AscensionOnFirstMay) {
  // Easter 23 March: Ascension falls on 1 May and wins over Maifeiertag;
  // Christmas on a Thursday: Buß- und Bettag 19 November.
  ExpectYear(2008, {
                       {D(2008, 1, 1), 1, {}},
                       {D(2008, 5, 1), 2, {}},
                       {D(2008, 10, 3), 3, {}},
                       {D(2008, 11, 1), 4, {}, true},
                       {D(2008, 12, 25), 7, {}},
                       {D(2008, 12, 26), 8, {}},
                       {D(2008, 3, 21), 9, {}},
                       {D(2008, 3, 23), 10, {}},
                       {D(2008, 3, 24), 11, {}},
                       {D(2008, 5, 1), 12, {}},
                       {D(2008, 5, 11), 13, {}},
                       {D(2008, 5, 12), 14, {}},
                       {D(2008, 5, 22), 15, kCorpusChristi},
                       {D(2008, 1, 6), 16, kEpiphany},
                       {D(2008, 8, 15), 17, kAssumption},
                       {D(2008, 10, 31), 18, kReformation},
                       {D(2008, 11, 19), 19, kRepentance},
                   });
  // States the collision once more for a single state, one that is in none of the regional sets.
  EXPECT_EQ(HolidayOfDate(4, D(2008, 5, 1)), 12);
}

// Buß- und Bettag lies 32 days before the fourth Sunday of Advent: 18 December less 32 days is 16
// November. Taking Christmas Day itself as that Sunday would give 23 November, a week too late.
TEST(HolidayOfDateTest, Year2022ChristmasOnASunday) {
  // Christmas on a Sunday: the fourth Sunday of Advent is 18 December and
  // Buß- und Bettag 16 November. Easter 17 April.
  ExpectYear(2022, {
                       {D(2022, 1, 1), 1, {}},
                       {D(2022, 5, 1), 2, {}},
                       {D(2022, 10, 3), 3, {}},
                       {D(2022, 11, 1), 4, {}, true},
                       {D(2022, 12, 25), 7, {}},
                       {D(2022, 12, 26), 8, {}},
                       {D(2022, 4, 15), 9, {}},
                       {D(2022, 4, 17), 10, {}},
                       {D(2022, 4, 18), 11, {}},
                       {D(2022, 5, 26), 12, {}},
                       {D(2022, 6, 5), 13, {}},
                       {D(2022, 6, 6), 14, {}},
                       {D(2022, 6, 16), 15, kCorpusChristi},
                       {D(2022, 1, 6), 16, kEpiphany},
                       {D(2022, 8, 15), 17, kAssumption},
                       {D(2022, 10, 31), 18, kReformation},
                       {D(2022, 11, 16), 19, kRepentance},
                   });
}

TEST(HolidayOfDateTest, BussUndBettagIsTheWednesdayBeforeTwentyThirdNovember) {
  // Independent form of the date: the last Wednesday before 23 November.
  for (int y = 1900; y <= 2099; ++y) {
    // The search goes back six days at most, so the result lies between 16 and 22 November. In
    // 2023 the 22nd is already a Wednesday and stays; in 2022 it is a Tuesday and the loop ends on
    // the 16th.
    sys_days expected = sys_days{D(y, 11, 22)};
    while (std::chrono::weekday{expected} != std::chrono::Wednesday)
      expected -= std::chrono::days{1};
    ASSERT_EQ(HolidayOfDate(12, TDate{expected}), 19) << y;
    // State 1 does not keep this day, and no other holiday falls in that week, so the answer must
    // be 0.
    ASSERT_EQ(HolidayOfDate(1, TDate{expected}), 0) << y;
  }
}

TEST(HolidayOfDateTest, EasterHolidaysFollowEasterEveryYear) {
  for (int y = 1900; y <= 2099; ++y) {
    // Taken from the comparison formula and not from EasterSunday, so an error there cannot cancel
    // itself out here.
    const sys_days easter{MeeusEaster(y)};
    const auto at = [&](int offset) { return TDate{easter + std::chrono::days{offset}}; };
    ASSERT_EQ(HolidayOfDate(9, at(-2)), 9) << y;
    ASSERT_EQ(HolidayOfDate(9, at(0)), 10) << y;
    ASSERT_EQ(HolidayOfDate(9, at(1)), 11) << y;
    // Ascension can fall on 1 May and then wins.
    ASSERT_EQ(HolidayOfDate(9, at(39)), 12) << y;
    ASSERT_EQ(HolidayOfDate(9, at(49)), 13) << y;
    ASSERT_EQ(HolidayOfDate(9, at(50)), 14) << y;
    // Day 60 is Whit Monday, day 50, plus ten. State 9 keeps it; state 8, on the next line, does
    // not.
    ASSERT_EQ(HolidayOfDate(9, at(60)), 15) << y;
    ASSERT_EQ(HolidayOfDate(8, at(60)), 0) << y;
  }
}

// HolidayOfDate answers for 1900 to 2099 alone. The 1899 dates would be fixed holidays in any
// later year, so the year limit must be what turns them to 0.
TEST(HolidayOfDateTest, DatesOutsideTheRangeOrInvalidGiveZero) {
  EXPECT_EQ(HolidayOfDate(1, D(1899, 1, 1)), 0);
  EXPECT_EQ(HolidayOfDate(1, D(1899, 12, 25)), 0);
  EXPECT_EQ(HolidayOfDate(1, D(1900, 1, 1)), 1);
  EXPECT_EQ(HolidayOfDate(1, D(2099, 12, 26)), 8);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 0, 1)), 0);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 1, 0)), 0);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 13, 1)), 0);
  EXPECT_EQ(HolidayOfDate(1, D(2023, 2, 29)), 0);
  EXPECT_EQ(HolidayOfDate(1, D(10000, 1, 1)), 0);
}

TEST(HolidayOfDateTest, CompanyRangesAndSpecialDaysComeLast) {
  TCompanyCalendar company;
  // Both ends belong to the range, as the checks for 23 and 31 December show. 22 December and 1
  // January lie just outside and keep their ordinary result.
  company.CompanyHolidays[1] = {D(2024, 12, 23), D(2024, 12, 31)};
  company.CompanyHolidays[2] = {TDate{}, D(2024, 8, 31)};  // unused: no start
  // Special days are compared as whole dates, year included, and need not be sorted. Two of these
  // hit a day that already has another code, to show that the special day is applied last.
  company.SpecialDays = {D(2024, 12, 24), D(2024, 10, 3), D(2023, 6, 1)};

  EXPECT_EQ(HolidayOfDate(1, D(2024, 12, 22), company), 0);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 12, 23), company), CompanyHolidayCode);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 12, 25), company), CompanyHolidayCode);  // was 7
  EXPECT_EQ(HolidayOfDate(1, D(2024, 12, 31), company), CompanyHolidayCode);
  EXPECT_EQ(HolidayOfDate(1, D(2025, 1, 1), company), 1);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 12, 24), company), SpecialDayCode);  // also in the range
  EXPECT_EQ(HolidayOfDate(1, D(2024, 10, 3), company), SpecialDayCode);   // was 3
  EXPECT_EQ(HolidayOfDate(1, D(2024, 6, 1), company), 0);                 // listed for another year
  // Both dates lie before the end of the range without a start. If a missing start meant an open
  // one, this day and 14 August would come out as company holidays.
  EXPECT_EQ(HolidayOfDate(1, D(2024, 8, 15), company), 17);
  EXPECT_EQ(HolidayOfDate(1, D(2024, 8, 14), company), 0);
}

// Codes without a name, here 0 and 20, give an empty text. The umlauts are spelled out as UTF-8
// bytes, so the check does not depend on how the source is encoded.
TEST(HolidayNamesTest, TextsAreExact) {
  EXPECT_EQ(HolidayCodeName(0), "");
  EXPECT_EQ(HolidayCodeName(1), "Neujahr");
  EXPECT_EQ(HolidayCodeName(3), "Tag der Dt. Einheit");
  EXPECT_EQ(HolidayCodeName(5), "Totensonntag");
  EXPECT_EQ(HolidayCodeName(7), "1. Weihnachtstag");
  EXPECT_EQ(HolidayCodeName(16), "Heilige 3 K\xC3\xB6nige");
  EXPECT_EQ(HolidayCodeName(17), "Mari\xC3\xA4 Himmelfahrt");
  EXPECT_EQ(HolidayCodeName(19), "Bu\xC3\x9F- und Bettag");
  EXPECT_EQ(HolidayCodeName(20), "");
  EXPECT_EQ(HolidayCodeName(CompanyHolidayCode), "Betriebsferien");
  EXPECT_EQ(HolidayCodeName(SpecialDayCode), "Sondertag");
  EXPECT_EQ(BLandNames[0], "Baden-W\xC3\xBCrttemberg");
  EXPECT_EQ(BLandNames[12], "Sachsen");
  EXPECT_EQ(BLandNames[14], "Schleswig-Holstein");
  EXPECT_EQ(BLandNames[15], "Th\xC3\xBCringen");
}

}  // namespace
}  // namespace zazo
