// Calendar arithmetic on day counts, the conversions between TDateTime,
// stored timestamps and (day, millisecond) pairs, and the rounding and
// min/max helpers. Integer arithmetic wherever the result is exact.
#include "platform/date_utils.h"

#include <time.h>

#include <cmath>
#include <stdexcept>

#include "platform/float_text.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

// A 400-year cycle is four centuries plus one leap day (4 x 36,524 + 1); a century is 25 four-year
// groups less one day (25 x 1,461 - 1).
constexpr std::int32_t kDaysPer400Years = 146097;
constexpr std::int32_t kDaysPer100Years = 36524;
constexpr std::int32_t kDaysPer4Years = 1461;

// Day count of 1 January of `year` for any year >= 1 (also 10000, which the
// ISO week of late December 9999 looks at).
std::int32_t FirstDayOfYear(std::int32_t year) {
  std::int32_t y = year - 1;
  // For 2000, y is 1999: 729,635 + 499 - 19 + 4 + 1 = 730,120.
  return y * 365 + y / 4 - y / 100 + y / 400 + 1;
}

// The month indexes the table directly, so callers must have checked that it is 1 to 12. The leap
// day counts only from March on.
std::int32_t DaysBeforeMonth(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kCumulative[12] = {0,   31,  59,  90,  120, 151,
                                                   181, 212, 243, 273, 304, 334};
  return kCumulative[month - 1] + ((month > 2 && IsLeapYear(year)) ? 1 : 0);
}

[[noreturn]] void InvalidDateTime(double value) {
  throw EConvertError("'" + FloatToGeneralText(value) + "' is not a valid date and time");
}

std::int32_t CheckedDate(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

// Exact difference in milliseconds; the day counts are at most 3,652,059
// apart, so the product stays far inside 64 bits.
std::int64_t DiffInMSecs(TDateTime a, TDateTime b) {
  TTimeStamp sa = DateTimeToTimeStamp(a);
  TTimeStamp sb = DateTimeToTimeStamp(b);
  // Widening the day difference before the multiplication matters: 25 days of milliseconds already
  // exceed 32 bits.
  return (static_cast<std::int64_t>(sa.Date) - sb.Date) * kMSecsPerDay +
         (static_cast<std::int64_t>(sa.Time) - sb.Time);
}

// Week one holds 4 January, so its Monday lies between 29 December and 4 January. If 1 January is
// a Friday, the first Monday is three days later and is kept; if it is a Thursday, the first
// Monday is four days later, so the week starts seven days before that, on 29 December.
std::int32_t ISOWeekOneStartDay(std::int32_t year) {
  std::int32_t jan1 = FirstDayOfYear(year);
  std::int32_t iso_weekday = (jan1 - 1) % 7 + 1;  // day 1 was a Monday
  std::int32_t first_monday = jan1 + (8 - iso_weekday) % 7;
  return first_monday - jan1 <= 3 ? first_monday : first_monday - 7;
}

}  // namespace

bool IsLeapYear(std::int32_t year) {
  return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDate(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t& date) {
  date = 0;
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  // Both FirstDayOfYear and day count from 1, hence the final - 1.
  date = FirstDayOfYear(year) + DaysBeforeMonth(year, month) + day - 1;
  return true;
}

// Peels off 400-year, 100-year, 4-year and single-year blocks from a zero-based day count, then
// walks the months. The two corrections for i == 4 handle the extra day that ends a long block.
bool DecodeDate(std::int32_t date, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
  year = month = day = 0;
  if (date < 1 || date > kMaxDate) return false;
  std::int32_t t = date - 1;
  std::int32_t y = 1 + (t / kDaysPer400Years) * 400;
  t %= kDaysPer400Years;
  std::int32_t i = t / kDaysPer100Years;
  t %= kDaysPer100Years;
  // With t = 146,096 the division gives 4 and leaves 0, which would name a fifth century. The day
  // belongs to the fourth, at offset 36,524.
  if (i == 4) {  // the last day of a 400-year cycle
    i = 3;
    t += kDaysPer100Years;
  }
  y += i * 100;
  y += (t / kDaysPer4Years) * 4;
  t %= kDaysPer4Years;
  i = t / 365;
  t %= 365;
  // Day offset 1,460 of a four-year group divides to 4 with 0 left; it is day offset 365 of the
  // group's fourth year.
  if (i == 4) {  // 31 December of a leap year
    i = 3;
    t += 365;
  }
  y += i;
  std::int32_t m = 1;
  // Here t is smaller than the length of year y, so the loop stops by December and DaysInMonth
  // never sees month 13.
  while (t >= DaysInMonth(y, m)) {
    t -= DaysInMonth(y, m);
    ++m;
  }
  year = y;
  month = m;
  day = t + 1;
  return true;
}

bool TryEncodeTime(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t msec,
                   std::int32_t& time) {
  time = 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999)
    return false;
  // The largest result, 23:59:59.999, is 86,399,999 and fits in 32 bits.
  time = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

void DecodeTime(std::int32_t time, std::int32_t& hour, std::int32_t& minute, std::int32_t& second,
                std::int32_t& msec) {
  std::int32_t t = time % kMSecsPerDay;
  // The C++ remainder keeps the sign of the dividend: -1 becomes 86,399,999, which is
  // 23:59:59.999.
  if (t < 0) t += kMSecsPerDay;
  msec = t % 1000;
  t /= 1000;
  second = t % 60;
  t /= 60;
  minute = t % 60;
  hour = t / 60;
}

double EncodeTimeStampValue(std::int32_t date, std::int32_t time) {
  // The cast makes the product a double; in int32 it would overflow from day 25 on.
  return static_cast<double>(date) * kMSecsPerDay + time;
}

// The range test is written as a negated conjunction so that NaN, for which every comparison is
// false, is rejected too. The stamp is cleared first, so every failure leaves zeros.
bool TrySplitTimeStampValue(double value, TTimeStamp& stamp) {
  stamp = {};
  // The largest valid value is below 3.2e14, far inside the exact integers
  // of a double.
  if (!(value >= 0 && value < static_cast<double>(kMaxDate + 1) * kMSecsPerDay)) return false;
  double floor_part = std::floor(value);
  double rest = value - floor_part;
  std::int64_t ms = static_cast<std::int64_t>(floor_part);
  if (rest > 0.5 || (rest == 0.5 && ms % 2 != 0)) ++ms;  // ties to even
  std::int64_t date = ms / kMSecsPerDay;
  // Values under one day give day 0, and rounding can carry the last half millisecond of kMaxDate
  // into the following day; both are refused here.
  if (date < 1 || date > kMaxDate) return false;
  stamp.Date = static_cast<std::int32_t>(date);
  stamp.Time = static_cast<std::int32_t>(ms % kMSecsPerDay);
  return true;
}

// Day and fraction are separated by truncation, not by floor, because the fraction of a negative
// value counts forward. -1.25 gives whole -1 and fraction 0.25, so day 693,593 and 21,600,000 ms,
// or 06:00.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp) {
  stamp = {};
  // Wider than years 1 to 9999 by a margin, so that the casts below are defined.
  if (!(std::fabs(value) < 4.0e6)) return false;
  double whole = std::trunc(value);
  long double fraction = std::fabs(static_cast<long double>(value) - whole);
  long double scaled = fraction * kMSecsPerDay;
  long double floor_part = std::floor(scaled);
  long double rest = scaled - floor_part;
  std::int64_t ms = static_cast<std::int64_t>(floor_part);
  if (rest > 0.5L || (rest == 0.5L && ms % 2 != 0)) ++ms;
  std::int64_t date = static_cast<std::int64_t>(whole) + kDateDelta;
  // Rounding can reach a full 86,400,000 ms; the carry keeps Time below one day. It must precede
  // the range check, since it can push the date past kMaxDate.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++date;
  }
  if (date < 1 || date > kMaxDate) return false;
  stamp.Date = static_cast<std::int32_t>(date);
  stamp.Time = static_cast<std::int32_t>(ms);
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp)) InvalidDateTime(value);
  return stamp;
}

// Reverses the split above: day 693,593 with 21,600,000 ms gives days = -1 and fraction 0.25, so
// the fraction is subtracted to make -1.25.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  double days = static_cast<double>(stamp.Date) - kDateDelta;
  double fraction = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Before 30 December 1899 the fraction counts forward from the named day.
  return days < 0 ? days - fraction : days + fraction;
}

// Date and time both come from a single clock reading, so they cannot fall on different sides of
// midnight.
TTimeStamp CurrentLocalTimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  TTimeStamp stamp;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, stamp.Date);
  // A leap second (tm_sec 60) is held at 59.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<std::int32_t>(now.tv_nsec / 1000000), stamp.Time);
  return stamp;
}

std::int64_t DiffInSeconds(TDateTime a, TDateTime b) { return DiffInMSecs(a, b) / 1000; }
std::int64_t DiffInMinutes(TDateTime a, TDateTime b) { return DiffInMSecs(a, b) / 60000; }
std::int64_t DiffInHours(TDateTime a, TDateTime b) { return DiffInMSecs(a, b) / 3600000; }
// Counts full 24-hour spans, not changes of calendar date: 23:00 to 01:00 the next day is 0 days.
std::int64_t DiffInDays(TDateTime a, TDateTime b) { return DiffInMSecs(a, b) / kMSecsPerDay; }
std::int64_t DiffInWeeks(TDateTime a, TDateTime b) {
  return DiffInMSecs(a, b) / (static_cast<std::int64_t>(kMSecsPerDay) * 7);
}

// Day 1 was a Monday, so day 1 gives 1, day 7 gives 7 and day 8 gives 1 again.
std::int32_t ISODayOfWeek(TDateTime date) { return (CheckedDate(date) - 1) % 7 + 1; }

std::int32_t DayOfYearNumber(TDateTime date) {
  std::int32_t day = CheckedDate(date);
  std::int32_t y, m, d;
  DecodeDate(day, y, m, d);
  return day - FirstDayOfYear(y) + 1;
}

TDateTime ISOWeekOneStart(std::int32_t year) {
  if (year < 1 || year > 9999) {
    throw EConvertError("'" + std::to_string(year) + "' is not a valid year");
  }
  // TTimeStamp declares Time before Date, so the 0 is midnight and the second value is the day
  // count.
  return TimeStampToDateTime({0, ISOWeekOneStartDay(year)});
}

// Finds the latest week-one Monday that is not after the date. Next year's is tried first, because
// the last days of December can belong to it: 31 December 2024 is a Tuesday and week one of 2025
// starts on 30 December, so the result is 1. Early January days can fall back to the year before.
std::int32_t ISOWeekNumber(TDateTime date) {
  std::int32_t day = CheckedDate(date);
  std::int32_t y, m, d;
  DecodeDate(day, y, m, d);
  std::int32_t start = ISOWeekOneStartDay(y + 1);
  if (day < start) {
    start = ISOWeekOneStartDay(y);
    // Week one of year 1 starts on day 1, so y - 1 >= 1 whenever it is needed.
    if (day < start) start = ISOWeekOneStartDay(y - 1);
  }
  std::int32_t days = day - start + 1;
  // Rounds up to whole weeks: days 1 to 7 give 1, day 8 gives 2.
  return (days + 6) / 7;
}

bool IsNthWeekdayOfMonth(std::uint8_t option, std::uint8_t weekday, TDateTime date) {
  if (option < kFirstWeekdayOfMonth || option > kLastWeekdayOfMonth) return false;
  std::int32_t day = CheckedDate(date);
  // This numbering starts at Sunday, unlike ISODayOfWeek: a Monday such as day 1 gives 2.
  if (day % 7 + 1 != weekday) return false;  // day 7 was a Sunday
  std::int32_t y, m, d;
  DecodeDate(day, y, m, d);
  // It is the last such weekday when one week later falls outside the month: the 24th of a 30-day
  // month qualifies, the 23rd does not.
  if (option == kLastWeekdayOfMonth) return d + 7 > DaysInMonth(y, m);
  // The 22nd to 28th give 4, which matches option 35.
  return (d - 1) / 7 + 1 == option - kFirstWeekdayOfMonth + 1;
}

namespace {
constexpr std::int64_t kMSecsPerYear = 31536000000LL;
constexpr std::int64_t kMSecsPerDay64 = kMSecsPerDay;
}  // namespace

// As an example for this group, 90,061,001 ms splits into 0 years, 1 day, 1 hour, 1 minute, 1
// second and 1 ms.
std::int64_t MSecsToYears(std::int64_t msecs) { return msecs / kMSecsPerYear; }
std::int64_t MSecsToDays(std::int64_t msecs) { return msecs % kMSecsPerYear / kMSecsPerDay64; }
std::int64_t MSecsToHours(std::int64_t msecs) { return msecs % kMSecsPerDay64 / 3600000; }
std::int64_t MSecsToMinutes(std::int64_t msecs) { return msecs % 3600000 / 60000; }
std::int64_t MSecsToSeconds(std::int64_t msecs) { return msecs % 60000 / 1000; }
std::int64_t MSecsRemainder(std::int64_t msecs) { return msecs % 1000; }

long double IntPart(long double x) { return std::trunc(x); }

long double PowerOf(std::uint8_t count, long double x) {
  if (count == 0) return 1.0L;
  if (count == 1 || x == 0) return x;
  long double result = x;
  for (std::uint8_t i = 1; i < count; ++i) result *= x;
  return result;
}

namespace {
// Doubles of this size and above have no fraction bits left.
constexpr double kNoFraction = 4503599627370496.0;  // 2^52
}  // namespace

double TruncateFloat(std::uint8_t decimals, double x) {
  if (x == 0) return 0;
  // Scaling cannot change these values usefully: infinities and NaN stay as they are, and from
  // 2^52 on a double is already whole.
  if (!std::isfinite(x) || std::fabs(x) >= kNoFraction) return x;
  std::uint8_t d = decimals < 20 ? decimals : 20;
  if (d == 0) return std::trunc(x);
  long double scale = PowerOf(d, 10.0L);
  // 1.239 to two decimals is scaled to about 123.9, cut to 123 and divided back to 1.23.
  return static_cast<double>(std::trunc(static_cast<long double>(x) * scale) / scale);
}

double RoundFloat(std::uint8_t decimals, double x) {
  if (x == 0) return 0;
  if (!std::isfinite(x) || std::fabs(x) >= kNoFraction) return x;
  std::uint8_t d = decimals < 20 ? decimals : 20;
  // The half carries the sign of x, so that cutting toward zero rounds away from it: 2.5 becomes
  // 3.0 and then 3, -2.5 becomes -3.
  long double half = x > 0 ? 0.5L : -0.5L;
  if (d == 0) return static_cast<double>(IntPart(static_cast<long double>(x) + half));
  long double step = PowerOf(d, 0.1L);
  return static_cast<double>(IntPart(static_cast<long double>(x) / step + half) * step);
}

namespace {
// The number of ten-thousandths in one step of the last kept decimal: 10,000 for 0 decimals, 100
// for 2, and 1 for 4 or more.
std::int64_t CurrencyUnit(std::uint8_t decimals) {
  std::int64_t unit = 1;
  for (int i = decimals < 4 ? decimals : 4; i < 4; ++i) unit *= 10;
  return unit;
}
}  // namespace

Currency TruncateCurr(std::uint8_t decimals, Currency c) {
  std::int64_t unit = CurrencyUnit(decimals);
  // The remainder has the sign of c, so both signs move toward zero: with two decimals 12,345
  // becomes 12,300 and -12,345 becomes -12,300.
  return c - c % unit;
}

Currency RoundCurr(std::uint8_t decimals, Currency c) {
  std::int64_t unit = CurrencyUnit(decimals);
  std::int64_t q = c / unit;
  std::int64_t r = c % unit;
  std::uint64_t twice = 2 * (r < 0 ? 0 - static_cast<std::uint64_t>(r) : static_cast<std::uint64_t>(r));
  // Ties move away from zero here, unlike in CurrPower: 12,350 with two decimals has q = 123 and r
  // = 50, and becomes 12,400. The sign is taken from c because q can be 0.
  if (twice >= static_cast<std::uint64_t>(unit)) q += (c < 0 ? -1 : 1);
  Currency result = 0;
  if (__builtin_mul_overflow(q, unit, &result)) throw std::overflow_error("Currency value out of range");
  return result;
}

Currency CurrIntPart(Currency c) { return c - c % kCurrencyScale; }

Currency CurrPower(std::uint8_t count, Currency base) {
  Currency result = kCurrencyScale;
  for (std::uint8_t i = 0; i < count; ++i) {
    // The product of two 64-bit values always fits in 128 bits, so only the rounded quotient needs
    // a range check.
    __int128 product = static_cast<__int128>(result) * base;
    __int128 q = product / kCurrencyScale;
    __int128 r = product % kCurrencyScale;
    if (r != 0) {
      __int128 twice = 2 * (r < 0 ? -r : r);
      if (twice > kCurrencyScale || (twice == kCurrencyScale && q % 2 != 0)) q += (r < 0 ? -1 : 1);
    }
    if (q > INT64_MAX || q < INT64_MIN) throw std::overflow_error("Currency value out of range");
    result = static_cast<Currency>(q);
  }
  return result;
}

}  // namespace vedrix
