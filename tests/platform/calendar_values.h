// Day counts and times of day for test expectations, built with the
// engine's own encoders; a value that does not exist fails the test that
// asked for it.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/date_utils.h"

namespace vedrix::testing_dates {

// The day count of y-m-d.
inline std::int32_t Day(int y, int m, int d) {
  std::int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, date)) << y << "-" << m << "-" << d;
  return date;
}

// Milliseconds since midnight of h:m:s.ms.
inline std::int32_t Ms(int h, int m, int s = 0, int ms = 0) {
  std::int32_t time = 0;
  EXPECT_TRUE(TryEncodeTime(h, m, s, ms, time)) << h << ":" << m << ":" << s << "." << ms;
  return time;
}

}  // namespace vedrix::testing_dates
