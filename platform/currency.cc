// Exact conversions between floats, integers and currency values.
#include "platform/currency.h"

#include <cmath>
#include <limits>

namespace vedrix {

// Flooring makes the fraction non-negative for either sign, so one comparison serves both. A
// scaled -1.5 has floor -2 and fraction 0.5; -2 is even, so the result is -2.
bool TryFloatToCurr(long double value, Currency& result) {
  result = 0;
  if (!std::isfinite(value)) return false;
  long double scaled = value * static_cast<long double>(kCurrencyScale);
  long double floor_part = std::floor(scaled);
  long double fraction = scaled - floor_part;
  long double rounded = floor_part;
  if (fraction > 0.5L) {
    rounded = floor_part + 1.0L;
  } else if (fraction == 0.5L) {
    // Ties go to the even neighbour.
    rounded = (std::fmod(floor_part, 2.0L) == 0.0L) ? floor_part : floor_part + 1.0L;
  }
  // 2^63 is exactly representable; the range is [-2^63, 2^63).
  constexpr long double kTwo63 = 9223372036854775808.0L;
  // This must come before the cast, which is undefined for a value that does not fit 64 bits.
  if (rounded < -kTwo63 || rounded >= kTwo63) return false;
  result = static_cast<Currency>(rounded);
  return true;
}

bool TryIntToCurr(std::int64_t n, Currency& result) {
  if (__builtin_mul_overflow(n, kCurrencyScale, &result)) {
    // The builtin stores the wrapped product even on overflow, so it is cleared here.
    result = 0;
    return false;
  }
  return true;
}

std::int64_t RoundQuotientHalfEven(std::int64_t quotient, std::int64_t remainder,
                                   std::int64_t divisor) {
  if (remainder == 0) return quotient;
  // |remainder| < divisor <= 2^63 - 1, so doubling in unsigned arithmetic is exact.
  std::uint64_t twice = 2 * (remainder < 0 ? 0 - static_cast<std::uint64_t>(remainder)
                                           : static_cast<std::uint64_t>(remainder));
  std::uint64_t d = static_cast<std::uint64_t>(divisor);
  // 25 / 10 arrives as quotient 2, remainder 5: a tie, and 2 is even, so it stays. 35 / 10 gives 3
  // and moves to 4.
  bool away = twice > d || (twice == d && (quotient % 2 != 0));
  if (!away) return quotient;
  // The direction comes from the remainder because a quotient of 0 has no sign: -7 / 10 arrives as
  // 0 and -7 and becomes -1.
  return remainder < 0 ? quotient - 1 : quotient + 1;
}

}  // namespace vedrix
