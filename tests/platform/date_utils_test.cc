// Calendar arithmetic against std::chrono as an independent calendar, the
// TDateTime and timestamp splits, differences, ISO weeks, the monthly
// weekday rule, millisecond splits, rounding and truncation, at the edges of
// the calendar and of the number types.
#include "platform/date_utils.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "tests/platform/calendar_values.h"

namespace vedrix {
namespace {

namespace chr = std::chrono;

using testing_dates::Day;

// Checks the calendar functions from both sides: computed expectations come from std::chrono, and
// tables of literal cases cover the limits. At turns calendar fields into a TDateTime by way of a
// time in milliseconds and a day number, and reports a test failure if the time fields are out of
// range. FromChrono maps chrono days onto the same day numbers, where 1 January of year 1 is day
// 1. The Try functions and DecodeDate are expected to return false and zero their outputs, while
// functions that return a value directly throw for dates they cannot handle.
TDateTime At(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
  std::int32_t time = 0;
  EXPECT_TRUE(TryEncodeTime(hh, mm, ss, ms, time));
  return TimeStampToDateTime({time, Day(y, m, d)});
}

// Engine day count of a chrono day.
std::int32_t FromChrono(chr::sys_days day) {
  // Chrono counts from 1 January 1970, so the engine's number for that day is the constant offset
  // between the two counts. It is 719163, which takes chrono's -719162 for the first day of year 1
  // to 1.
  static const std::int32_t epoch = Day(1970, 1, 1);
  return static_cast<std::int32_t>(day.time_since_epoch().count()) + epoch;
}

TEST(DateUtilsTest, EveryDayOfTheCalendarAgreesWithChrono) {
  const chr::sys_days first = chr::sys_days{chr::year{1} / chr::January / 1};
  ASSERT_EQ(FromChrono(first), 1);
  chr::sys_days day = first;
  // The day number and the chrono day advance together, so a single wrong month length would shift
  // every later date. ASSERT stops at the first mismatch instead of reporting millions of them.
  for (std::int32_t date = 1; date <= kMaxDate; ++date, day += chr::days{1}) {
    chr::year_month_day ymd{day};
    std::int32_t y, m, d;
    ASSERT_TRUE(DecodeDate(date, y, m, d)) << date;
    ASSERT_EQ(y, static_cast<int>(ymd.year())) << date;
    ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(ymd.month()))) << date;
    ASSERT_EQ(d, static_cast<int>(static_cast<unsigned>(ymd.day()))) << date;
    std::int32_t back = 0;
    ASSERT_TRUE(TryEncodeDate(y, m, d, back));
    ASSERT_EQ(back, date);
  }
  EXPECT_EQ(Day(9999, 12, 31), kMaxDate);
  // kDateDelta is the day number on which a TDateTime of 0 falls.
  EXPECT_EQ(Day(1899, 12, 30), kDateDelta);
}

TEST(DateUtilsTest, InvalidDatesAndTimesAreRefusedAtEveryEdge) {
  struct DateCase {
    std::int32_t y, m, d;
  } bad_dates[] = {{1900, 2, 29}, {2100, 2, 29}, {2023, 2, 29}, {2024, 4, 31}, {0, 1, 1},
                   {10000, 1, 1}, {2024, 0, 1},  {2024, 13, 1}, {2024, 1, 0},  {-1, 1, 1},
                   {INT32_MAX, 12, 31}, {INT32_MIN, 1, 1}, {2024, INT32_MAX, 1}, {2024, 1, INT32_MIN}};
  for (const DateCase& c : bad_dates) {
    // The output starts at 5, so the check for 0 proves that a refusal overwrites it.
    std::int32_t date = 5;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, date)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(date, 0);
  }
  for (std::int32_t date : {0, -1, kMaxDate + 1, INT32_MIN, INT32_MAX}) {
    std::int32_t y = 1, m = 1, d = 1;
    EXPECT_FALSE(DecodeDate(date, y, m, d)) << date;
    EXPECT_EQ(y + m + d, 0);
  }
  std::int32_t time = 5;
  for (auto [h, mi, s, ms] : {std::array{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                               {-1, 0, 0, 0}, {INT32_MAX, 0, 0, 0}, {0, 0, 0, INT32_MIN}}) {
    EXPECT_FALSE(TryEncodeTime(h, mi, s, ms, time));
    EXPECT_EQ(time, 0);
  }
  std::int32_t h, mi, s, ms;
  DecodeTime(-1, h, mi, s, ms);  // one millisecond before midnight
  // The four parts are packed into one decimal number, here 235959999, so that one comparison
  // covers them all. A negative time wraps back from midnight.
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 23 * 10000000 + 59 * 100000 + 59 * 1000 + 999);
  DecodeTime(INT32_MIN, h, mi, s, ms);
  // A plain remainder of a negative number is negative in C++, so the smallest value shows whether
  // the wrap brings the hour back into range.
  EXPECT_TRUE(h >= 0 && h < 24);
}

TEST(DateUtilsTest, TimestampValuesSplitWithTiesToEven) {
  // The value counts milliseconds, so adding 0.5 is half a millisecond. 8 * 3600000 is even: a tie
  // at +0.5 falls back to it, and one at +1.5 goes up to +2. The last millisecond of a day,
  // 86399999, is odd, so a tie there goes up into the next day.
  const double base = EncodeTimeStampValue(Day(2024, 3, 1), 8 * 3600000);
  struct Case {
    double value;
    bool ok;
    std::int32_t date, time;
  } cases[] = {
      {base, true, Day(2024, 3, 1), 8 * 3600000},
      {base + 0.5, true, Day(2024, 3, 1), 8 * 3600000},      // tie to even
      {base + 1.5, true, Day(2024, 3, 1), 8 * 3600000 + 2},  // tie to even
      {base + 0.52, true, Day(2024, 3, 1), 8 * 3600000 + 1},
      {EncodeTimeStampValue(Day(2024, 3, 1), kMSecsPerDay - 1) + 0.7, true, Day(2024, 3, 2), 0},
      {EncodeTimeStampValue(1, 0), true, 1, 0},
      {EncodeTimeStampValue(kMaxDate, kMSecsPerDay - 1), true, kMaxDate, kMSecsPerDay - 1},
      {EncodeTimeStampValue(kMaxDate, kMSecsPerDay - 1) + 0.5, false, 0, 0},  // rounds into year 10000
      {0, false, 0, 0},
      {-1, false, 0, 0},
      {1e300, false, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0, 0},
      {std::numeric_limits<double>::infinity(), false, 0, 0},
  };
  for (const Case& c : cases) {
    // The sevens would remain visible if a refused value left the stamp untouched.
    TTimeStamp stamp{7, 7};
    EXPECT_EQ(TrySplitTimeStampValue(c.value, stamp), c.ok) << c.value;
    EXPECT_EQ(stamp.Date, c.date) << c.value;
    EXPECT_EQ(stamp.Time, c.time) << c.value;
  }
}

TEST(DateUtilsTest, DateTimeDoublesFollowThePlatformConvention) {
  struct Case {
    // The whole part of a TDateTime counts days with its sign, but the fraction is always added as
    // time of day. So -1.25 is one day before the zero day plus a quarter of a day, 06:00, and not
    // 18:00 two days before. The accepted whole parts run from -693593, which is day 1, to
    // 2958465, which is kMaxDate.
    TDateTime value;
    bool ok;
    std::int32_t date, time;
  } cases[] = {
      {0.0, true, kDateDelta, 0},
      {0.5, true, kDateDelta, 12 * 3600000},
      {-1.25, true, kDateDelta - 1, 6 * 3600000},  // 29 December 1899, 06:00
      {1.0 - 1e-12, true, kDateDelta + 1, 0},      // rounds up to the next midnight
      {-693593.0, true, 1, 0},
      {2958465.999, true, kMaxDate, 86313600},
      {-693594.0, false, 0, 0},
      {2958466.0, false, 0, 0},
      {1e300, false, 0, 0},
      {-1e300, false, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0, 0},
  };
  for (const Case& c : cases) {
    TTimeStamp stamp{9, 9};
    EXPECT_EQ(TryDateTimeToTimeStamp(c.value, stamp), c.ok) << c.value;
    EXPECT_EQ(stamp.Date, c.date) << c.value;
    EXPECT_EQ(stamp.Time, c.time) << c.value;
    if (c.ok) {
      TTimeStamp again;
      // An accepted stamp must return unchanged after a trip through the double, which shows that
      // the conversion back loses no millisecond.
      ASSERT_TRUE(TryDateTimeToTimeStamp(TimeStampToDateTime(stamp), again));
      EXPECT_EQ(again.Date, stamp.Date);
      EXPECT_EQ(again.Time, stamp.Time);
    }
  }
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
}

TEST(DateUtilsTest, DifferencesTruncateTowardZeroOnExactMilliseconds) {
  // The gap is 23 hours and 59 minutes, and the unfinished hour is dropped.
  EXPECT_EQ(DiffInHours(At(2024, 1, 2, 10, 59), At(2024, 1, 1, 11, 0)), 23);
  const TDateTime t = At(2024, 6, 15, 13, 14, 15, 16);
  EXPECT_EQ(DiffInSeconds(t, t), 0);
  // Minus 90 seconds gives -1, where rounding down would give -2. Swapping the arguments therefore
  // changes only the sign.
  EXPECT_EQ(DiffInMinutes(At(2024, 1, 1, 0, 0, 0), At(2024, 1, 1, 0, 1, 30)), -1);
  EXPECT_EQ(DiffInMinutes(At(2024, 1, 1, 0, 1, 30), At(2024, 1, 1, 0, 0, 0)), 1);
  EXPECT_EQ(DiffInSeconds(At(2024, 1, 1, 0, 0, 1, 999), At(2024, 1, 1)), 1);
  EXPECT_EQ(DiffInDays(At(2025, 1, 1), At(2024, 1, 1)), 366);
  EXPECT_EQ(DiffInDays(At(2024, 1, 1, 23, 59), At(2024, 1, 1, 0, 0)), 0);
  // Six days and 24 hours are one week exactly; a float sum of 6/7 and 1/7
  // could fall just short of it.
  EXPECT_EQ(DiffInWeeks(At(2024, 1, 7, 12), At(2024, 1, 1, 12)), 0);
  EXPECT_EQ(DiffInWeeks(At(2024, 1, 8, 12), At(2024, 1, 1, 12)), 1);
  EXPECT_EQ(DiffInWeeks(At(2024, 1, 1, 12), At(2024, 1, 8, 12)), -1);
  // Across the whole calendar the count stays exact.
  EXPECT_EQ(DiffInSeconds(At(9999, 12, 31, 23, 59, 59), At(1, 1, 1)),
            static_cast<std::int64_t>(kMaxDate - 1) * 86400 + 86399);
  // A bad value is refused in either position: here as the first argument, below as the second.
  EXPECT_THROW(DiffInSeconds(std::numeric_limits<double>::quiet_NaN(), 0), EConvertError);
  EXPECT_THROW(DiffInHours(0, 1e18), EConvertError);
}

TEST(DateUtilsTest, IsoWeeksAgreeWithChronoOverFiftyYears) {
  const chr::sys_days from = chr::sys_days{chr::year{1990} / chr::January / 1};
  const chr::sys_days to = chr::sys_days{chr::year{2040} / chr::December / 31};
  for (chr::sys_days day = from; day <= to; day += chr::days{1}) {
    unsigned iso_weekday = chr::weekday{day}.iso_encoding();
    // An ISO week belongs to the year that holds its Thursday. For Friday 1 January 2021 the
    // weekday is 5, so the Thursday is 31 December 2020, 365 days after 1 January 2020. 365 / 7 +
    // 1 gives week 53 of 2020.
    chr::sys_days thursday = day + chr::days{4} - chr::days{iso_weekday};
    chr::year week_year = chr::year_month_day{thursday}.year();
    int week = static_cast<int>((thursday - chr::sys_days{week_year / chr::January / 1}).count() / 7 + 1);
    TDateTime dt = TimeStampToDateTime({0, FromChrono(day)});
    ASSERT_EQ(ISOWeekNumber(dt), week);
    ASSERT_EQ(ISODayOfWeek(dt), static_cast<int>(iso_weekday));
    ASSERT_EQ(DayOfYearNumber(dt),
              (day - chr::sys_days{chr::year_month_day{day}.year() / chr::January / 1}).count() + 1);
  }
}

TEST(DateUtilsTest, IsoWeekEdges) {
  EXPECT_EQ(ISOWeekNumber(At(2021, 1, 1)), 53);  // a Friday
  EXPECT_EQ(ISOWeekNumber(At(2021, 1, 4)), 1);
  // The Thursday of this week is 2 January 2025, so the day already counts to week one of the next
  // year.
  EXPECT_EQ(ISOWeekNumber(At(2024, 12, 31)), 1);  // a Tuesday
  EXPECT_EQ(ISODayOfWeek(At(2024, 3, 3)), 7);     // a Sunday
  EXPECT_EQ(ISOWeekOneStart(2021), At(2021, 1, 4));
  // 1 January 2020 is a Wednesday, so week one starts on the Monday before it, still in December
  // 2019.
  EXPECT_EQ(ISOWeekOneStart(2020), At(2019, 12, 30));
  // The first and last days of the calendar need the years beyond it.
  EXPECT_EQ(ISOWeekNumber(At(1, 1, 1)), 1);
  EXPECT_EQ(ISOWeekNumber(At(9999, 12, 31)), 52);  // a Friday; week one of 10000 starts 3 January
  EXPECT_EQ(DayOfYearNumber(At(2024, 12, 31)), 366);
  EXPECT_THROW(ISOWeekOneStart(0), EConvertError);
  EXPECT_THROW(ISOWeekOneStart(10000), EConvertError);
  EXPECT_THROW(ISOWeekNumber(1e10), EConvertError);
}

TEST(DateUtilsTest, NthWeekdayOfMonth) {
  // March 2024: Mondays 4, 11, 18, 25; Fridays 1, 8, 15, 22, 29.
  struct Case {
    // Options 32 to 35 select the first to the fourth occurrence and 36 the last. Weekdays count
    // from Sunday as 1, so 2 is Monday and 6 is Friday. Friday 22 March is the fourth but not the
    // last, because the 29th follows. Options 31 and 37 and weekdays 0 and 8 match no day and give
    // false rather than an error.
    std::uint8_t option, weekday;
    int day;
    bool expected;
  } cases[] = {
      {32, 2, 4, true},   {32, 2, 11, false}, {33, 2, 11, true},  {34, 2, 18, true},
      {35, 2, 25, true},  {36, 2, 25, true},  {36, 2, 18, false}, {32, 6, 1, true},
      {35, 6, 22, true},  {36, 6, 29, true},  {36, 6, 22, false}, {32, 3, 4, false},
      {31, 2, 4, false},  {37, 2, 25, false}, {32, 0, 4, false},  {32, 8, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNthWeekdayOfMonth(c.option, c.weekday, At(2024, 3, c.day)), c.expected)
        << int(c.option) << "/" << int(c.weekday) << "/" << c.day;
  }
  // February 2021 has exactly four Mondays; the fourth is also the last.
  EXPECT_TRUE(IsNthWeekdayOfMonth(35, 2, At(2021, 2, 22)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(36, 2, At(2021, 2, 22)));
}

TEST(DateUtilsTest, MillisecondSplits) {
  // A year here is a fixed 365 days, 31536000000 ms, without leap days. Each function returns what
  // is left after the larger units are taken out, so exactly one year has 0 days.
  EXPECT_EQ(MSecsToYears(31536000000LL), 1);
  EXPECT_EQ(MSecsToDays(31536000000LL), 0);
  const std::int64_t m = 31536000000LL * 3 + 86400000LL * 2 + 3600000LL * 5 + 60000LL * 7 + 1000LL * 11 + 13;
  EXPECT_EQ(MSecsToYears(m), 3);
  EXPECT_EQ(MSecsToDays(m), 2);
  EXPECT_EQ(MSecsToHours(m), 5);
  EXPECT_EQ(MSecsToMinutes(m), 7);
  EXPECT_EQ(MSecsToSeconds(m), 11);
  EXPECT_EQ(MSecsRemainder(m), 13);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(MSecsToYears(max), max / 31536000000LL);
  // The remainder is the last three digits of 9223372036854775807, which shows that the splits
  // hold up to the largest input.
  EXPECT_EQ(MSecsRemainder(max), 807);
}

TEST(DateUtilsTest, FloatRoundingAndTruncation) {
  struct Case {
    // Rounding takes ties away from zero, so 2.5 gives 3 and -2.5 gives -3. Truncation cuts toward
    // zero, so -2.59 with one decimal gives -2.5.
    std::uint8_t decimals;
    double x;
    double rounded;
    double truncated;
  } cases[] = {
      {0, 2.5, 3, 2},         {0, -2.5, -3, -2},     {1, -2.59, -2.6, -2.5},  {2, 1.2345, 1.23, 1.23},
      {2, 1.235, 1.24, 1.23}, {0, 0, 0, 0},          {3, -0.0005, -0.001, 0}, {0, -1.99, -2, -1},
      {2, 1e300, 1e300, 1e300},  // no decimals left to cut; no 64-bit overflow
      {2, 9.3e18, 9.3e18, 9.3e18},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(RoundFloat(c.decimals, c.x), c.rounded) << c.x;
    EXPECT_DOUBLE_EQ(TruncateFloat(c.decimals, c.x), c.truncated) << c.x;
  }
  // 25 decimals act as 20.
  for (double x : {1.0 / 3, -2.0 / 7, 123.456}) {
    EXPECT_EQ(RoundFloat(25, x), RoundFloat(20, x));
    EXPECT_EQ(TruncateFloat(25, x), TruncateFloat(20, x));
  }
  // NaN compares unequal even to itself, so the result has to be tested with isnan.
  EXPECT_TRUE(std::isnan(RoundFloat(2, std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(TruncateFloat(3, -std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
  // The exponent comes first: PowerOf(3, 2) is 2 to the power of 3, 8, and not 9.
  EXPECT_EQ(PowerOf(0, 5), 1);
  EXPECT_EQ(PowerOf(1, 5), 5);
  EXPECT_EQ(PowerOf(3, 2), 8);
  EXPECT_EQ(PowerOf(9, 0), 0);
  EXPECT_EQ(IntPart(-2.7L), -2);
}

TEST(DateUtilsTest, CurrencyRoundingAndTruncation) {
  struct Case {
    // Currency is an integer count of ten-thousandths, so 10050 stands for 1.005 and rounds to
    // 10100, which is 1.01. Adding 5808 to the minimum gives a number ending in 0000, the lowest
    // whole amount that fits, so neither function may change it.
    std::uint8_t decimals;
    Currency c;
    Currency rounded;
    Currency truncated;
  } cases[] = {
      {2, 10050, 10100, 10000},    // 1.005
      {2, -12390, -12400, -12300}, // -1.239
      {0, 25000, 30000, 20000},
      {0, -25000, -30000, -20000},
      {7, 12345, 12345, 12345},    // acts as 4
      {3, 12345, 12350, 12340},
      {0, std::numeric_limits<Currency>::min() + 5808, std::numeric_limits<Currency>::min() + 5808,
       std::numeric_limits<Currency>::min() + 5808},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundCurr(c.decimals, c.c), c.rounded) << c.c;
    EXPECT_EQ(TruncateCurr(c.decimals, c.c), c.truncated) << c.c;
  }
  EXPECT_EQ(TruncateCurr(0, std::numeric_limits<Currency>::min()),
            std::numeric_limits<Currency>::min() + 5808);
  // The maximum ends in 5807, over half a unit, so rounding would go up past the range; the
  // minimum ends in 5808 and would leave it downward.
  EXPECT_THROW(RoundCurr(0, std::numeric_limits<Currency>::max()), std::overflow_error);
  EXPECT_THROW(RoundCurr(0, std::numeric_limits<Currency>::min()), std::overflow_error);
  EXPECT_EQ(CurrIntPart(-19999), -10000);
  // The exponent comes first again, and it is a plain count, while base and result are scaled by
  // 10000. Hence 10000 here means 1.
  EXPECT_EQ(CurrPower(0, 123), 10000);
  EXPECT_EQ(CurrPower(2, 100000), 1000000);  // 10^2
  EXPECT_EQ(CurrPower(4, 1000), 1);          // 0.1^4
  EXPECT_EQ(CurrPower(5, 1000), 0);          // 0.00001 rounds to 0 (tie-free)
  EXPECT_EQ(CurrPower(2, 15), 0);            // 0.0015^2
  EXPECT_EQ(CurrPower(2, 7071), 5000);       // 0.7071^2 = 0.49999041
  EXPECT_THROW(CurrPower(20, 100000), std::overflow_error);
}

TEST(DateUtilsTest, MinMaxCompareAsTheirTypes) {
  EXPECT_EQ(MaxOfLargeInts(-1, 1), 1);
  // The pairs in this test change their order if compared in the wrong type. Cut to 32 bits, these
  // two would be 0 and -1, and the wrong one would be the minimum.
  EXPECT_EQ(MinOfLargeInts(std::numeric_limits<std::int64_t>::min(), 0x00000000FFFFFFFFLL),
            std::numeric_limits<std::int64_t>::min());
  // Read as a signed 16-bit number, 0xFFFF would be -1 and lose to 1; the next line tests the
  // opposite mistake.
  EXPECT_EQ(MaxOfWords(0xFFFF, 1), 0xFFFF);
  EXPECT_EQ(MaxOfSmallInts(-1, 1), 1);
  EXPECT_EQ(MinOfBytes(0xFF, 1), 1);
  EXPECT_EQ(MaxOfCurrencies(-5, -7), -5);
  EXPECT_EQ(MinOfFloats(-0.5L, 0.25L), -0.5L);
  EXPECT_EQ(MaxOfInts(INT32_MIN, INT32_MAX), INT32_MAX);
}

}  // namespace
}  // namespace vedrix
