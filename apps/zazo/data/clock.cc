/*
 * Reads the machine's local date and converts between dates and day numbers counted from one
 * shared zero day, so whole numbers survive the trip both ways.
 */
#include "apps/zazo/data/clock.h"

#include <time.h>

#include <cmath>

namespace zazo {

namespace {
constexpr std::chrono::sys_days kDateZero{std::chrono::year{1899} / std::chrono::December / 30};
}

TDate TSystemClock::Today() const {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return TDate{std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
               std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

double DateNumber(TDate date) {
  return static_cast<double>((std::chrono::sys_days{date} - kDateZero).count());
}

TDate DateOfNumber(double value) {
  // Rounding goes down, not toward zero: -0.5 becomes -1, which is 29 December 1899.
  return TDate{kDateZero + std::chrono::days{static_cast<long>(std::floor(value))}};
}

}  // namespace zazo
