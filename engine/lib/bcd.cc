// BCD record <-> currency. Both directions work on decimal digits, so no
// value passes through a float.
#include "engine/lib/bcd.h"

#include <cstring>
#include <string>

#include "engine/lib/float_text.h"
#include "platform/exceptions.h"

namespace vedrix {

// Currency counts ten-thousandths, so 1.2345 arrives as 12345. The record is cleared first and
// written only after the last test, so a false return leaves it all zero.
bool CurrToBCDValue(std::uint8_t decimals, Currency value, std::uint8_t* buffer) {
  std::memset(buffer, 0, kBcdSize);
  // The scale shares its byte with the sign and has six bits.
  if (decimals > 63) return false;
  // The value scaled to `decimals` places, as an unsigned magnitude with up
  // to 32 digits.
  bool negative = value < 0;
  // Negating as unsigned also works for the smallest 64-bit value, which has no positive
  // counterpart.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  if (decimals < 4) {
    std::int64_t divisor = 1;
    // One factor of ten per dropped place: for 2 decimals the divisor is 100, and 12345 splits
    // into 123 and 45, giving 1.23.
    for (int i = decimals; i < 4; ++i) divisor *= 10;
    std::int64_t signed_value = value;
    std::int64_t q = signed_value / divisor;
    std::int64_t r = signed_value % divisor;
    std::int64_t rounded = RoundQuotientHalfEven(q, r, divisor);
    // The sign is taken again after rounding, so a small negative amount that rounds to 0 does not
    // become a negative zero.
    negative = rounded < 0;
    magnitude = negative ? static_cast<std::uint64_t>(0 - static_cast<std::uint64_t>(rounded))
                         : static_cast<std::uint64_t>(rounded);
  }
  // Digits: the scaled magnitude followed by (decimals - 4) zeros when more
  // than four places are asked for.
  std::string digits;
  if (magnitude == 0) {
    digits = "0";
  } else {
    while (magnitude != 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
      magnitude /= 10;
    }
  }
  // 1.5 with 6 decimals: 15000 becomes 1500000.
  if (decimals > 4) digits.append(static_cast<std::size_t>(decimals - 4), '0');
  if (digits == "0") negative = false;
  if (digits.size() > static_cast<std::size_t>(kBcdWritePrecision)) return false;
  // Zeros on the left fill the record to its fixed precision, keeping the last digit in the last
  // place.
  digits.insert(0, static_cast<std::size_t>(kBcdWritePrecision) - digits.size(), '0');
  buffer[0] = static_cast<std::uint8_t>(kBcdWritePrecision);
  buffer[1] = static_cast<std::uint8_t>((negative ? 0x80 : 0x00) | decimals);
  for (int i = 0; i < kBcdWritePrecision; ++i) {
    std::uint8_t nibble = static_cast<std::uint8_t>(digits[static_cast<std::size_t>(i)] - '0');
    // Even positions go to the high half of a byte, odd ones to the low half. The OR relies on the
    // buffer having been cleared.
    buffer[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(nibble << 4) : nibble;
  }
  return true;
}

bool TryBCDToCurrValue(const std::uint8_t* buffer, Currency& value) {
  value = 0;
  const int precision = buffer[0];
  // A record without digits is a valid 0.
  if (precision == 0) return true;
  // 64 digits take 32 bytes after the two header bytes, so at most 34 bytes are read.
  if (precision > 64) return false;
  const bool negative = (buffer[1] & 0x80) != 0;
  const int places = buffer[1] & 0x3F;
  std::string text;
  text.reserve(static_cast<std::size_t>(precision) + 8);
  if (negative) text.push_back('-');
  for (int i = 0; i < precision; ++i) {
    std::uint8_t byte = buffer[2 + i / 2];
    int nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (nibble > 9) return false;
    text.push_back(static_cast<char>('0' + nibble));
  }
  // The digits stay whole and the exponent places the point: 123 with 2 places reads as 123E-2, or
  // 1.23.
  text += "E-";
  text += std::to_string(places);
  return TryTextToCurr(text, '.', value);
}

Currency BCDToCurrValue(const std::uint8_t* buffer) {
  Currency value = 0;
  if (!TryBCDToCurrValue(buffer, value)) throw EConvertError("Invalid BCD value");
  return value;
}

Currency LegacyBCDToCurr(std::int64_t value) {
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  // The last decimal digit is the number of places and the rest are the digits: 12342 gives
  // 1234E-2, or 12.34.
  const unsigned places = static_cast<unsigned>(magnitude % 10);
  const std::uint64_t digits = magnitude / 10;
  std::string text;
  if (value < 0) text.push_back('-');
  text += std::to_string(digits);
  text += "E-";
  text += std::to_string(places);
  Currency result = 0;
  if (!TryTextToCurr(text, '.', result)) {
    throw EConvertError("'" + std::to_string(value) + "' is not a valid floating point value");
  }
  return result;
}

}  // namespace vedrix
