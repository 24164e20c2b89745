// Small text, number and time routines that both programs share: the seeded
// text scrambler, rounding of hours and the minutes between two times.
//
// Plain functions without state; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "apps/zazo/rules/date_time.h"

namespace zazo {

// Shifts every character from 32 (" ") to 122 ("z") by a pseudo-random
// amount below 90 drawn from the platform's generator seeded with `seed`,
// wrapping within 32..122; every other character is copied and draws
// nothing. Decode undoes what encoding with the same seed did. Stored files
// depend on the exact sequence, so this never changes.
//
// Works on the bytes of `text`: every character it shifts is ASCII, and the
// bytes of other characters lie outside 32..122 in UTF-8 and in Windows-1252,
// so the result is the same as over the text's characters in either form.
std::string ScrambleText(std::string_view text, std::uint32_t seed, bool decode);

// True when `needle` occurs in `text`. Without `case_sensitive` both are
// compared without regard to case (Windows-1252 case folding; both texts are
// Windows-1252).
bool TextContains(std::string_view needle, std::string_view text, bool case_sensitive);

// first + separator + second; an empty first gives second, an empty second
// gives first.
std::string JoinNonEmpty(std::string_view first, std::string_view separator,
                         std::string_view second);

// `value` rounded to `decimals` places (none when decimals <= 0): the part of
// the scaled magnitude above 0.495 rounds away from zero, the rest is cut
// off. The result keeps the sign of `value` and is never -0: 2.345 gives 2.35,
// 2.3449 gives 2.34, -0.0051 gives -0.01 and -0.004 gives 0.
double RoundDecimals(std::int8_t decimals, double value);

// The minutes between the times of day of `a` and `b`, seconds and
// milliseconds ignored: when b is later than a (whole date-times compared),
// time(b) - time(a), else time(a) - time(b). On one date this is the
// distance of the two times; when b lies on a later date at an earlier time
// the result is negative (23:00 and 01:00 of the next day give -1320).
std::int16_t MinutesBetween(TLocalDateTime a, TLocalDateTime b);

// The same for two times of one day: their distance in whole minutes.
std::int16_t MinutesBetween(TTimeOfDay a, TTimeOfDay b);

}  // namespace zazo
