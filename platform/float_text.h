// Numbers as 8-bit text with an explicit decimal separator: the general
// float form, the general and fixed currency forms, and their parsers.
// Nothing here reads the C locale or the process format settings; callers
// pass the separator (the canonical engine text uses ".").
//
// General float form: at most 15 significant digits, no trailing zeros, no
// thousands separators; plain notation for decimal exponents -5 < e < 15,
// otherwise one digit, the separator and further digits when there are any,
// then "E", "-" for negative exponents and the exponent without leading zeros
// ("1.5E20", "1E-7"). Negative zero is written "0"; NaN and infinities as
// "NAN", "INF" and "-INF" (the parsers refuse them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/currency.h"

namespace vedrix {

std::string FloatToGeneralText(double value, char decimal_separator = '.');

// Parses blanks, an optional sign, digits with at most one
// `decimal_separator` (".5" and "5." are accepted), an optional exponent
// ("E" or "e", optional sign, digits) and blanks. Refuses anything else,
// NaN and infinities, and values too large for a double; values too small
// for one become zero. The 15-digit text of the largest double
// ("1.79769313486232E308", which lies just above it) reads as the largest
// double, so every written value reads back. Returns false and 0 on failure.
bool TryTextToFloat(std::string_view text, char decimal_separator, double& value);

// At most four decimals, no trailing zeros: 12.5, -0.0001, 3.
std::string CurrToGeneralText(Currency value, char decimal_separator = '.');

// Exactly `decimals` decimals (0 to 63), rounded half away from zero when
// fewer than four: CurrToFixedText(15000, 2, ',') is "1,50".
std::string CurrToFixedText(Currency value, int decimals, char decimal_separator = '.');

// The grammar of TryTextToFloat, converted exactly: the decimal value is
// rounded to four decimals, ties to even. Fails outside the currency range.
bool TryTextToCurr(std::string_view text, char decimal_separator, Currency& value);

// Decimal integers: blanks before an optional sign and digits; nothing may
// follow. Fail outside the type's range.
bool TryTextToInt32(std::string_view text, std::int32_t& value);
bool TryTextToInt64(std::string_view text, std::int64_t& value);

}  // namespace vedrix
