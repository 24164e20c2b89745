// Pieces shared by the engine's text parsers and formatters (canonical
// formats in canonical_text.cc, caller-formatted texts in formatted_text.cc):
// the EConvertError messages, ASCII-only upper-casing, the 12-hour clock
// and zero-padded numbers. None of them reads a locale.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vedrix::text_format_parts {

// Message formats for RaiseConvertError; "%s" is the whole input.
inline constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
inline constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
inline constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr std::string_view kInvalidBoolean = "'%s' is not a valid boolean";
inline constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr std::string_view kInvalidInteger = "'%s' is not a valid integer value";

// a-z to A-Z; every other byte stays as it is.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline std::string AsciiUpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// The hour of the day of a 12-hour reading: 12 AM is midnight and 12 PM
// noon; the other hours move by 12 after noon.
inline std::int32_t HourOfDay(std::int32_t hour, bool pm) {
  if (hour == 12) return pm ? 12 : 0;
  return pm ? hour + 12 : hour;
}

// Appends `value` in decimal, with leading zeros up to `width` digits.
inline void AppendPadded(std::string& out, std::int32_t value, int width) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  int len = static_cast<int>(r.ptr - buf);
  if (len < width) out.append(static_cast<std::size_t>(width - len), '0');
  out.append(buf, r.ptr);
}

}  // namespace vedrix::text_format_parts
