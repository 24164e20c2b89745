// Calendar and clock arithmetic on the engine's stored forms and on the
// platform's date-time doubles, ROUND/TRUNCATE for floats and currency, and
// the min/max family.
//
// Stored forms: a date is an int32 day count with 1 January of year 1 as day
// 1 (the proleptic Gregorian calendar, years 1 to 9999); a time is an int32
// count of milliseconds since midnight; a timestamp is a double holding
// day count x 86,400,000 + milliseconds. A TDateTime is the platform's
// date-time double: days since 30 December 1899, the time of day as the
// fraction (for negative values the fraction counts forward from the day
// named by the integral part: -1.25 is 29 December 1899 06:00).
//
// Every routine is defined on every input: values outside years 1 to 9999,
// NaN and infinities are reported, never undefined behaviour.
#pragma once

#include <cstdint>

#include "platform/currency.h"

namespace vedrix {

using TDateTime = double;

inline constexpr std::int32_t kMSecsPerDay = 86400000;
inline constexpr std::int32_t kDateDelta = 693594;  // day count of 30 December 1899
inline constexpr std::int32_t kMaxDate = 3652059;   // day count of 31 December 9999

// ---- Calendar on day counts -------------------------------------------------

bool IsLeapYear(std::int32_t year);
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month);  // 0 for a month outside 1-12

// The day count of a valid date of years 1 to 9999; false (and 0) otherwise.
bool TryEncodeDate(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t& date);

// Year, month and day of a day count from 1 to kMaxDate; false (all three 0)
// for any other count.
bool DecodeDate(std::int32_t date, std::int32_t& year, std::int32_t& month, std::int32_t& day);

// Milliseconds since midnight of hour 0-23, minute and second 0-59 and
// millisecond 0-999; false (and 0) otherwise.
bool TryEncodeTime(std::int32_t hour, std::int32_t minute, std::int32_t second,
                   std::int32_t msec, std::int32_t& time);

// Splits a time of day; `time` is taken modulo one day (a negative count
// counts back from midnight).
void DecodeTime(std::int32_t time, std::int32_t& hour, std::int32_t& minute, std::int32_t& second,
                std::int32_t& msec);

// ---- Stored timestamps and TDateTime ---------------------------------------

// One instant split into day count and milliseconds of the day.
struct TTimeStamp {
  std::int32_t Time = 0;  // milliseconds since midnight, 0 to 86,399,999
  std::int32_t Date = 0;  // day count, 1 January of year 1 = 1
};

// date x 86,400,000 + time.
double EncodeTimeStampValue(std::int32_t date, std::int32_t time);

// Splits a stored timestamp: the millisecond count rounded to an integer
// (ties to even), divided by 86,400,000. False (and zeros) for NaN,
// infinities and values whose day is not within years 1 to 9999.
bool TrySplitTimeStampValue(double value, TTimeStamp& stamp);

// The TDateTime's day and milliseconds (the fraction rounded to the nearest
// millisecond, ties to even; a fraction that rounds up to a whole day moves to
// the next day). False (and zeros) when the day is not within years 1 to 9999.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp);

// TryDateTimeToTimeStamp raising EConvertError "'%s' is not a valid date and
// time" (the value in general float text) on failure.
TTimeStamp DateTimeToTimeStamp(TDateTime value);

TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// The local date and time now (the process time zone, never the C locale).
TTimeStamp CurrentLocalTimeStamp();

// ---- Differences between date-times -----------------------------------------
// (A - B) in the unit, truncated toward zero, computed exactly on whole
// milliseconds. Raise EConvertError when A or B is not within years 1 to 9999.

std::int64_t DiffInSeconds(TDateTime a, TDateTime b);
std::int64_t DiffInMinutes(TDateTime a, TDateTime b);
std::int64_t DiffInHours(TDateTime a, TDateTime b);
std::int64_t DiffInDays(TDateTime a, TDateTime b);
std::int64_t DiffInWeeks(TDateTime a, TDateTime b);

// ---- Calendar routines on TDateTime -----------------------------------------
// Raise EConvertError when the date is not within years 1 to 9999.

// Monday 1 to Sunday 7.
std::int32_t ISODayOfWeek(TDateTime date);
// 1 for 1 January.
std::int32_t DayOfYearNumber(TDateTime date);
// The Monday of the week that holds 4 January of `year` (years 1 to 9999;
// EConvertError otherwise).
TDateTime ISOWeekOneStart(std::int32_t year);
// ISO 8601 week number, 1 to 53.
std::int32_t ISOWeekNumber(TDateTime date);

// Rules of the monthly schedule: 32 first, 33 second, 34 third, 35 fourth,
// 36 last occurrence of `weekday` (1 Sunday to 7 Saturday) in the month of
// `date`. True when `date` is that day; false for any other option.
inline constexpr std::uint8_t kFirstWeekdayOfMonth = 32;
inline constexpr std::uint8_t kLastWeekdayOfMonth = 36;
bool IsNthWeekdayOfMonth(std::uint8_t option, std::uint8_t weekday, TDateTime date);

// ---- Splitting a millisecond count --------------------------------------------
// M is meant to be non-negative; each routine removes the larger units first
// (a year is 365 days).

std::int64_t MSecsToYears(std::int64_t msecs);
std::int64_t MSecsToDays(std::int64_t msecs);
std::int64_t MSecsToHours(std::int64_t msecs);
std::int64_t MSecsToMinutes(std::int64_t msecs);
std::int64_t MSecsToSeconds(std::int64_t msecs);
std::int64_t MSecsRemainder(std::int64_t msecs);

// ---- ROUND and TRUNCATE --------------------------------------------------------

// X truncated toward zero to min(decimals, 20) decimals, computed in extended
// precision. Values too large to carry decimals come back unchanged.
double TruncateFloat(std::uint8_t decimals, double x);
// X rounded half away from zero to min(decimals, 20) decimals: the integral
// part of X / 0.1^d + 0.5 (X - 0.5 for negative X), times 0.1^d.
double RoundFloat(std::uint8_t decimals, double x);
// C truncated toward zero to min(decimals, 4) decimals.
Currency TruncateCurr(std::uint8_t decimals, Currency c);
// C rounded half away from zero to min(decimals, 4) decimals. Throws
// std::overflow_error when the result leaves the currency range.
Currency RoundCurr(std::uint8_t decimals, Currency c);

long double IntPart(long double x);
// 1 for count 0; x for count 1 or x = 0; else x multiplied count times.
long double PowerOf(std::uint8_t count, long double x);
// C truncated toward zero to whole units.
Currency CurrIntPart(Currency c);
// Currency 1 for count 0; else base multiplied count times, each product
// rounded to four decimals with ties to even. Throws std::overflow_error
// when a product leaves the currency range.
Currency CurrPower(std::uint8_t count, Currency base);

// ---- Min/max family ----------------------------------------------------------------

inline std::int32_t MaxOfInts(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
inline std::int32_t MinOfInts(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
inline std::int64_t MaxOfLargeInts(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
inline std::int64_t MinOfLargeInts(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
inline std::int16_t MaxOfSmallInts(std::int16_t a, std::int16_t b) { return a > b ? a : b; }
inline std::int16_t MinOfSmallInts(std::int16_t a, std::int16_t b) { return a < b ? a : b; }
inline std::uint16_t MaxOfWords(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
inline std::uint16_t MinOfWords(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }
inline std::uint8_t MaxOfBytes(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }
inline std::uint8_t MinOfBytes(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
inline Currency MaxOfCurrencies(Currency a, Currency b) { return a > b ? a : b; }
inline Currency MinOfCurrencies(Currency a, Currency b) { return a < b ? a : b; }
inline long double MaxOfFloats(long double a, long double b) { return a > b ? a : b; }
inline long double MinOfFloats(long double a, long double b) { return a < b ? a : b; }

}  // namespace vedrix
