// Currency: a signed 64-bit count of ten-thousandths (the value x 10,000),
// the form in which BCD values and money reach the engine's arithmetic, and
// the exact conversions between it and floats.
#pragma once

#include <cstdint>

namespace vedrix {

using Currency = std::int64_t;

inline constexpr Currency kCurrencyScale = 10000;  // four decimals

// value x 10,000 rounded to the nearest integer, ties to even, computed in
// extended precision. Returns false (and 0) for NaN, infinities and values
// outside the currency range.
bool TryFloatToCurr(long double value, Currency& result);

// The currency value as a float (value / 10,000).
inline double CurrToFloat(Currency value) {
  return static_cast<double>(static_cast<long double>(value) / kCurrencyScale);
}

// The integer n x 10,000, or false when it leaves the currency range.
bool TryIntToCurr(std::int64_t n, Currency& result);

// Rounds `quotient` (an integer result of dividing by `divisor`, with
// `remainder` left over, both carrying the dividend's sign) to the nearest
// integer, ties to even. REQUIRES: divisor > 0, |remainder| < divisor.
std::int64_t RoundQuotientHalfEven(std::int64_t quotient, std::int64_t remainder,
                                   std::int64_t divisor);

}  // namespace vedrix
