// The calendar and clock values that zazo's rules work on.
//
// A date is a proleptic Gregorian year/month/day; one that is not a valid
// calendar day (day or month 0, 30 February ...) is representable, so that
// the routines can answer it as the rules say. A time of day is a count of
// milliseconds since midnight (the day table stores times that way); a
// date-time is a local, time-zone-free instant of millisecond resolution.
#pragma once

#include <chrono>

namespace zazo {

using TDate = std::chrono::year_month_day;
using TTimeOfDay = std::chrono::milliseconds;
using TLocalDateTime = std::chrono::local_time<std::chrono::milliseconds>;

// The date-time of `time` on `date`.
inline TLocalDateTime MakeDateTime(TDate date, TTimeOfDay time) {
  return TLocalDateTime{std::chrono::local_days{date}.time_since_epoch()} + time;
}

}  // namespace zazo
