// General float and currency text, written and read without the C locale:
// floats through std::to_chars / std::from_chars, currency exactly on its
// decimal digits.
#include "platform/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace vedrix {
namespace {

// Serves both as the rounding width and as the first decimal exponent that switches
// FloatToGeneralText to E notation, so plain text never has more integer digits than were kept.
constexpr int kGeneralDigits = 15;
// ParseDecimal stops accumulating once the exponent reaches this, so a long run of exponent digits
// cannot overflow: "1E99999999999" ends at 999999.
constexpr std::int64_t kExponentCap = 100000;  // far beyond any double or currency

// A decimal number split into its parts: value = digits x 10^exponent.
struct DecimalText {
  bool negative = false;
  std::string digits;        // significant digits, no leading zeros; empty for zero
  std::int64_t exponent = 0;
};

// Compares bytes directly, so the locale plays no part and bytes above 0x7F are simply not digits.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the grammar shared by the float and currency parsers.
bool ParseDecimal(std::string_view text, char separator, DecimalText& out) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  std::int64_t fraction_digits = 0;
  bool any_digit = false;
  bool seen_separator = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      any_digit = true;
      // Leading zeros are dropped, but those behind the point still count: "0.05" gives digits "5"
      // and exponent -2.
      if (digits.empty() && c == '0') {
        if (seen_separator) ++fraction_digits;  // leading zeros after the point scale only
        continue;
      }
      digits.push_back(c);
      if (seen_separator) ++fraction_digits;
    } else if (c == separator && !seen_separator) {
      seen_separator = true;
    } else {
      break;
    }
  }
  // Tests for digits seen rather than digits stored, because "0" is valid yet stores none, while
  // "." or a lone sign is refused.
  if (!any_digit) return false;
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i >= n || !IsDigit(text[i])) return false;
    // The loop consumes every exponent digit even after the cap stops the sum, otherwise the
    // leftover digits would fail the end-of-text check.
    for (; i < n && IsDigit(text[i]); ++i) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  // Also catches a second separator, which ended the digit loop above.
  if (i != n) return false;
  // Trailing zeros of the digits move into the exponent.
  std::size_t trailing = 0;
  while (trailing < digits.size() && digits[digits.size() - 1 - trailing] == '0') ++trailing;
  digits.resize(digits.size() - trailing);
  out.digits = std::move(digits);
  out.exponent = out.digits.empty() ? 0 : exponent - fraction_digits + static_cast<std::int64_t>(trailing);
  return true;
}

// The largest doubles written with 15 significant digits round up past the
// double range, to kMaxDoubleDigits x 10^308. True when significant digits
// `digits` (no leading or trailing zeros) with leading-digit exponent
// `magnitude` are at most that text, so that it reads back as the largest
// double instead of overflowing.
constexpr std::string_view kMaxDoubleDigits = "179769313486232";
constexpr std::int64_t kMaxDoubleMagnitude = 308;

// Called by TryTextToFloat once from_chars has reported overflow. At magnitude 308 the digits "18"
// exceed "17976..." at the second place and are refused, while the 15-digit text itself compares
// equal and is accepted.
bool IsRoundedMaxDouble(std::string_view digits, std::int64_t magnitude) {
  if (magnitude != kMaxDoubleMagnitude) return false;
  // Compare as fractions 0.digits: shorter texts are padded with zeros.
  for (std::size_t i = 0; i < std::max(digits.size(), kMaxDoubleDigits.size()); ++i) {
    const char a = i < digits.size() ? digits[i] : '0';
    const char b = i < kMaxDoubleDigits.size() ? kMaxDoubleDigits[i] : '0';
    if (a != b) return a < b;
  }
  return true;
}

void AppendUnsigned(std::string& s, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
  // writes no terminator; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

}  // namespace

// Lets to_chars round to 15 digits, then lays out the digits around the point itself. The exponent
// is read after rounding, so a carry is already in it: 999999999999999.9 becomes
// 1.00000000000000e+15 and is written "1E15".
std::string FloatToGeneralText(double value, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 too, so it gets no minus sign.
  if (value == 0) return "0";
  // Scientific form with 15 significant digits: "d.ddddddddddddddde+XX".
  char buf[64];
  // The precision counts digits after the point, hence one less than the significant digits.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                         kGeneralDigits - 1);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e_pos; ++i) {
    if (IsDigit(sci[i])) digits.push_back(sci[i]);
  }
  int exponent = 0;
  // Steps over a '+', which from_chars does not accept, but leaves a '-' for it to read.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (value < 0) out.push_back('-');
  if (exponent < -4 || exponent >= kGeneralDigits) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(decimal_separator);
      out.append(digits, 1);
    }
    out.push_back('E');
    if (exponent < 0) out.push_back('-');
    AppendUnsigned(out, static_cast<std::uint64_t>(std::abs(exponent)));
  } else if (exponent >= 0) {
    // For 1234.5 the digits are "12345" and the exponent is 3, so four digits go before the
    // separator. For 1500 the digits are "15", and two zeros fill up the integer part.
    std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_digits) {
      out.append(digits);
      out.append(int_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, int_digits);
      out.push_back(decimal_separator);
      out.append(digits, int_digits);
    }
  } else {
    out.push_back('0');
    out.push_back(decimal_separator);
    // 0.00012 has exponent -4, so three zeros precede the digits "12".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  }
  return out;
}

bool TryTextToFloat(std::string_view text, char decimal_separator, double& value) {
  value = 0;
  DecimalText d;
  if (!ParseDecimal(text, decimal_separator, d)) return false;
  if (d.digits.empty()) {
    value = d.negative ? -0.0 : 0.0;
    return true;
  }
  // "<digits>e<exponent>" for from_chars; short numbers stay on the stack.
  char stack_buffer[64];
  std::string heap_buffer;
  char* normal = stack_buffer;
  // The 24 spare bytes hold the 'e', a sign and any 64-bit exponent. Up to 40 digits fit the stack
  // buffer.
  const std::size_t needed = d.digits.size() + 24;
  if (needed > sizeof stack_buffer) {
    heap_buffer.resize(needed);
    normal = heap_buffer.data();
  }
  std::memcpy(normal, d.digits.data(), d.digits.size());
  char* end = normal + d.digits.size();
  *end++ = 'e';
  end = std::to_chars(end, normal + needed, d.exponent).ptr;
  double parsed = 0;
  auto r = std::from_chars(normal, end, parsed, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // The decimal exponent of the leading digit tells underflow from overflow.
    std::int64_t magnitude = d.exponent + static_cast<std::int64_t>(d.digits.size()) - 1;
    if (magnitude >= 0) {
      if (!IsRoundedMaxDouble(d.digits, magnitude)) return false;
      parsed = std::numeric_limits<double>::max();
    } else {
      parsed = 0;
    }
  } else if (r.ec != std::errc() || r.ptr != end ||
             !std::isfinite(parsed)) {
    return false;
  }
  value = d.negative ? -parsed : parsed;
  return true;
}

std::string CurrToGeneralText(Currency value, char decimal_separator) {
  // Negating in unsigned arithmetic keeps the lowest value valid, whose magnitude 2^63 has no
  // signed counterpart.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string out;
  if (value < 0) out.push_back('-');
  AppendUnsigned(out, magnitude / kCurrencyScale);
  std::uint64_t fraction = magnitude % kCurrencyScale;
  // The nonzero fraction also guarantees that the trimming loop below stops at a digit. 125000
  // leaves 5000, which is trimmed to "5" and gives 12.5.
  if (fraction != 0) {
    char frac[4];
    for (int i = 3; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    int len = 4;
    while (frac[len - 1] == '0') --len;
    out.push_back(decimal_separator);
    out.append(frac, static_cast<std::size_t>(len));
  }
  return out;
}

// Rounds the magnitude to whole units of the last shown decimal before splitting it, so a carry
// reaches the integer part: 19999 with 2 decimals becomes 200 units, "2.00".
std::string CurrToFixedText(Currency value, int decimals, char decimal_separator) {
  if (decimals < 0) decimals = 0;
  if (decimals > 63) decimals = 63;
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::uint64_t units = 0;      // the value in 10^-shown units
  int shown = decimals < 4 ? decimals : 4;
  std::uint64_t unit = 1;
  for (int i = shown; i < 4; ++i) unit *= 10;
  units = magnitude / unit;
  // With 2 decimals the unit is 100, so 12350 leaves 50 and rounds up to 124. With four or more
  // the unit is 1 and nothing is left to round.
  if (2 * (magnitude % unit) >= unit) ++units;  // half away from zero
  std::uint64_t scale = 1;
  for (int i = 0; i < shown; ++i) scale *= 10;
  std::string out;
  // The sign depends on the rounded result: -40 with 2 decimals is "0.00", while -50 is "-0.01".
  if (value < 0 && units != 0) out.push_back('-');
  AppendUnsigned(out, units / scale);
  if (decimals > 0) {
    out.push_back(decimal_separator);
    std::string frac;
    std::uint64_t f = units % scale;
    for (int i = 0; i < shown; ++i) {
      frac.insert(frac.begin(), static_cast<char>('0' + f % 10));
      f /= 10;
    }
    out.append(frac);
    // Decimals beyond the four a currency holds are filled with zeros.
    out.append(static_cast<std::size_t>(decimals - shown), '0');
  }
  return out;
}

// Works on the decimal digits in 10^-4 units and never passes through a double. The magnitude may
// reach 2^63 in both branches; the sign at the end decides whether that is in range.
bool TryTextToCurr(std::string_view text, char decimal_separator, Currency& value) {
  value = 0;
  DecimalText d;
  if (!ParseDecimal(text, decimal_separator, d)) return false;
  if (d.digits.empty()) return true;
  const std::int64_t len = static_cast<std::int64_t>(d.digits.size());
  const std::int64_t k = d.exponent + 4;  // power of ten of the last digit in 10^-4 units
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(1) << 63;
  if (k >= 0) {
    // 2^63 has 19 digits, so anything longer is out of range. The bound also keeps the 128-bit sum
    // and the scaling loop small, whatever the exponent.
    if (len + k > 19) return false;
    unsigned __int128 acc = 0;
    for (char c : d.digits) acc = acc * 10 + static_cast<unsigned>(c - '0');
    for (std::int64_t i = 0; i < k; ++i) acc *= 10;
    if (acc > kLimit) return false;
    magnitude = static_cast<std::uint64_t>(acc);
  } else {
    // k is negative here, so keep is below len and digits[keep] exists whenever keep >= 0. A
    // negative keep means the value is under a tenth of a unit, and it stays 0.
    const std::int64_t keep = len + k;  // digits before the rounding position
    if (keep > 19) return false;
    unsigned __int128 acc = 0;
    for (std::int64_t i = 0; i < keep; ++i) acc = acc * 10 + static_cast<unsigned>(d.digits[static_cast<std::size_t>(i)] - '0');
    if (keep >= 0) {
      // The dropped digits decide: above half rounds up, exactly half to even.
      char first = d.digits[static_cast<std::size_t>(keep)];
      bool rest_zero = keep + 1 == len;  // trailing zeros were stripped
      // "1.00005" is 10000 and an exact half, so it stays even; "1.00015" is 10001 and a half and
      // rounds to 10002; "1.000051" is above half and rounds up.
      bool up = first > '5' || (first == '5' && (!rest_zero || (acc % 2) != 0));
      if (up) ++acc;
    }
    if (acc > kLimit) return false;
    magnitude = static_cast<std::uint64_t>(acc);
  }
  if (d.negative) {
    value = static_cast<Currency>(0 - magnitude);
  } else {
    // 2^63 fits only as a negative value.
    if (magnitude == kLimit) return false;
    value = static_cast<Currency>(magnitude);
  }
  return true;
}

bool TryTextToInt64(std::string_view text, std::int64_t& value) {
  value = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= n) return false;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(1) << 63;
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
    // Tests before multiplying, so the sum never passes 2^63: after 922337203685477580 a final 8
    // is accepted and a 9 refused.
    if (magnitude > (kLimit - static_cast<unsigned>(text[i] - '0')) / 10) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // Only the negative range reaches 2^63.
  if (!negative && magnitude == kLimit) return false;
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool TryTextToInt32(std::string_view text, std::int32_t& value) {
  value = 0;
  std::int64_t wide = 0;
  // Parses in 64 bits and narrows only after the range check, so `value` keeps its 0 when the
  // number does not fit.
  if (!TryTextToInt64(text, wide)) return false;
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(wide);
  return true;
}

}  // namespace vedrix
