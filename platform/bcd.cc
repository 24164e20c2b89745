// BCD record <-> currency. Both directions work on decimal digits, so no
// value passes through a float, and neither allocates: the evaluator and the
// key encoder call them per record.
#include "platform/bcd.h"

#include <cstring>
#include <limits>
#include <string>

#include "platform/float_text.h"
#include "platform/exceptions.h"

namespace vedrix {

bool CurrToBCDValue(std::uint8_t decimals, Currency value, std::uint8_t* buffer) {
  std::memset(buffer, 0, kBcdSize);
  if (decimals > 63) return false;
  std::int64_t scaled = value;
  if (decimals < 4) {
    std::int64_t divisor = 1;
    for (int i = decimals; i < 4; ++i) divisor *= 10;
    scaled = RoundQuotientHalfEven(value / divisor, value % divisor, divisor);
    // Rounding may carry a value next to either end of the currency range
    // past it (922337203685477.5807 with no decimals is 922337203685478):
    // such a record could never be read back.
    std::int64_t unused;
    if (__builtin_mul_overflow(scaled, divisor, &unused)) return false;
  }
  bool negative = scaled < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  // The digits of the magnitude, then (decimals - 4) zeros.
  char digits[kBcdWritePrecision + 64];
  int count = 0;
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int zeros = decimals > 4 ? decimals - 4 : 0;
  if (n + zeros > kBcdWritePrecision) return false;
  if (n == 1 && reversed[0] == 0) negative = false;
  for (int i = 0; i < kBcdWritePrecision - n - zeros; ++i) digits[count++] = 0;
  while (n > 0) digits[count++] = reversed[--n];
  for (int i = 0; i < zeros; ++i) digits[count++] = 0;
  buffer[0] = static_cast<std::uint8_t>(kBcdWritePrecision);
  buffer[1] = static_cast<std::uint8_t>((negative ? 0x80 : 0x00) | decimals);
  for (int i = 0; i < kBcdWritePrecision; ++i) {
    auto nibble = static_cast<std::uint8_t>(digits[i]);
    buffer[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(nibble << 4) : nibble;
  }
  return true;
}

bool TryBCDToCurrValue(const std::uint8_t* buffer, Currency& value) {
  value = 0;
  const int precision = buffer[0];
  if (precision == 0) return true;
  if (precision > 64) return false;
  const bool negative = (buffer[1] & 0x80) != 0;
  const int places = buffer[1] & 0x3F;
  // Digits beyond the fourth decimal place decide the rounding only.
  const int kept = places > 4 ? precision - (places - 4) : precision;
  if (kept < 0) {
    // Every digit lies past the fifth decimal place: the value rounds to 0.
    for (int i = 0; i < precision; ++i) {
      std::uint8_t byte = buffer[2 + i / 2];
      if (((i % 2 == 0) ? (byte >> 4) : (byte & 0x0F)) > 9) return false;
    }
    return true;
  }
  // Any magnitude that does not fit 64 bits is outside the currency range.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t magnitude = 0;
  bool too_large = false;
  int first_dropped = -1;
  bool rest_nonzero = false;
  // Leading zero bytes add nothing (records carry up to 32 digits, most of
  // them leading zeros).
  int start = 0;
  while (start + 2 <= kept && buffer[2 + start / 2] == 0) start += 2;
  for (int i = start; i < precision; ++i) {
    std::uint8_t byte = buffer[2 + i / 2];
    int nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (nibble > 9) return false;
    if (i < kept) {
      constexpr std::uint64_t kTenth = kMax / 10;  // 1844674407370955161, last digit 5
      if (magnitude > kTenth || (magnitude == kTenth && nibble > 5)) {
        too_large = true;
      } else {
        magnitude = magnitude * 10 + static_cast<unsigned>(nibble);
      }
    } else if (first_dropped < 0) {
      first_dropped = nibble;
    } else if (nibble != 0) {
      rest_nonzero = true;
    }
  }
  if (too_large) return false;
  if (first_dropped > 5 || (first_dropped == 5 && (rest_nonzero || (magnitude % 2) != 0))) {
    if (magnitude == kMax) return false;
    magnitude += 1;
  }
  for (int i = places; i < 4; ++i) {
    if (magnitude > kMax / 10) return false;
    magnitude *= 10;
  }
  const std::uint64_t max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max_positive + 1) return false;
    value = static_cast<Currency>(0 - static_cast<std::uint64_t>(magnitude));
  } else {
    if (magnitude > max_positive) return false;
    value = static_cast<Currency>(magnitude);
  }
  return true;
}

Currency BCDToCurrValue(const std::uint8_t* buffer) {
  Currency value = 0;
  if (!TryBCDToCurrValue(buffer, value)) throw EConvertError("Invalid BCD value");
  return value;
}

Currency LegacyBCDToCurr(std::int64_t value) {
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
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
