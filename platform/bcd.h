// The 34-byte BCD record of BCD fields and its conversion to and from
// currency.
//
// Layout: byte 0 the precision (number of digits, 0 to 64); byte 1 the sign
// in bit 7 (set = negative) and the number of decimal places in bits 0-5;
// bytes 2-33 the digits as packed nibbles, high nibble first, most
// significant digit first. The value is the first `precision` digits read as
// an integer, divided by 10^places. A record whose precision byte is 0 is 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/currency.h"

namespace vedrix {

inline constexpr std::size_t kBcdSize = 34;  // precision, sign/places, 32 bytes of digits
inline constexpr int kBcdWritePrecision = 32;  // digits written by CurrToBCDValue

// Writes `value` to the 34 bytes at `buffer` with precision 32 and `decimals`
// places (0 to 63), rounding to fewer than four decimals with ties to even.
// Returns false, leaving 34 zero bytes, when the digits do not fit into 32
// or when the rounded value lies outside the currency range.
bool CurrToBCDValue(std::uint8_t decimals, Currency value, std::uint8_t* buffer);

// The currency value of the 34-byte record at `buffer`, rounded to four
// decimals with ties to even. Returns false (and 0) for a damaged record (a
// precision above 64 or a nibble above 9) and for a value outside the
// currency range.
bool TryBCDToCurrValue(const std::uint8_t* buffer, Currency& value);

// TryBCDToCurrValue that raises EConvertError "Invalid BCD value" on failure.
Currency BCDToCurrValue(const std::uint8_t* buffer);

// A value of the older table format's BCD fields: a 64-bit integer whose
// last decimal digit is the number of decimal places and whose other digits
// are the value's digits (521 is 5.2, 52 is 0.05, -521 is -5.2). Raises
// EConvertError when the result leaves the currency range.
Currency LegacyBCDToCurr(std::int64_t value);

}  // namespace vedrix
