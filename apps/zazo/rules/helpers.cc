// The seeded scrambler, rounding and minute differences.
#include "apps/zazo/rules/helpers.h"

#include <algorithm>
#include <cmath>

#include "platform/ansi_text.h"
#include "platform/random.h"

namespace zazo {

namespace {

constexpr int kFirstShifted = 32;  // " "
constexpr int kLastShifted = 122;  // "z"
// Draws run from 0 to 89, one less than the wrap needs at most, so a single addition or
// subtraction of 91 brings any shifted value back into 32..122.
constexpr int kShiftRange = 90;    // draws are below this
constexpr int kWrap = 91;          // size of 32..122

// Whole hours and minutes of the time of day of `t`.
int MinuteOfDay(TLocalDateTime t) {
  // Flooring rather than truncating keeps the time of day non-negative for dates before 1970.
  const auto midnight = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> clock(t - midnight);
  return static_cast<int>(clock.hours().count()) * 60 + static_cast<int>(clock.minutes().count());
}

}  // namespace

std::string ScrambleText(std::string_view text, std::uint32_t seed, bool decode) {
  vedrix::TRandomGenerator random(seed);
  std::string out(text);
  for (char& ch : out) {
    const int c = static_cast<unsigned char>(ch);
    // Shifted characters stay within 32..122, so decoding skips the same positions as encoding and
    // its draws stay in step.
    if (c < kFirstShifted || c > kLastShifted) continue;
    const int r = static_cast<int>(random.Random(kShiftRange));
    int shifted = decode ? c - r : c + r;
    // With a draw of 5, "z" (122) becomes 127 and wraps to 36; decoding takes 36 to 31 and back to
    // 122.
    if (!decode && shifted > kLastShifted) shifted -= kWrap;
    if (decode && shifted < kFirstShifted) shifted += kWrap;
    ch = static_cast<char>(shifted);
  }
  return out;
}

bool TextContains(std::string_view needle, std::string_view text, bool case_sensitive) {
  if (case_sensitive) return text.find(needle) != std::string_view::npos;
  const auto& lower = vedrix::AnsiLowerTable();
  // The cast keeps bytes above 127, such as umlauts, from becoming negative table indexes where
  // char is signed.
  const auto same = [&lower](char a, char b) {
    return lower[static_cast<unsigned char>(a)] == lower[static_cast<unsigned char>(b)];
  };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(), same) != text.end();
}

std::string JoinNonEmpty(std::string_view first, std::string_view separator,
                         std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  std::string out;
  out.reserve(first.size() + separator.size() + second.size());
  out.append(first).append(separator).append(second);
  return out;
}

double RoundDecimals(std::int8_t decimals, double value) {
  double factor = 1.0;
  for (int i = 0; i < decimals; ++i) factor *= 10.0;
  const double scaled = std::fabs(value) * factor;
  double whole = std::trunc(scaled);
  // The threshold below one half absorbs binary error: 1.005 scaled by 100 falls just under 100.5
  // and still gives 1.01.
  if (scaled - whole > 0.495) whole += 1.0;
  if (whole == 0.0) return 0.0;
  // The sign follows the value itself. (Testing value < -0.005 instead, as
  // one might to keep -0.004 from becoming -0, turns -0.005 into +0.01 and,
  // with three decimals, -0.0046 into +0.005.)
  return value < 0.0 ? -whole / factor : whole / factor;
}

// Times of day differ by at most 1439 minutes, so the narrowing cast cannot overflow.
std::int16_t MinutesBetween(TLocalDateTime a, TLocalDateTime b) {
  const int difference = MinuteOfDay(b) - MinuteOfDay(a);
  return static_cast<std::int16_t>(b > a ? difference : -difference);
}

// Both times land on the same date, so the result is never negative: 22:00 and 06:00 give 960.
std::int16_t MinutesBetween(TTimeOfDay a, TTimeOfDay b) {
  return MinutesBetween(TLocalDateTime{a}, TLocalDateTime{b});
}

}  // namespace zazo
