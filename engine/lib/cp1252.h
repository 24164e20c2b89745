// Windows-1252 <-> Unicode helpers. The engine keeps its 8-bit text as
// Windows-1252 bytes; text becomes UTF-8 only at the operating-system
// boundary and UTF-16 only at the Qt boundary.
//
// Every byte maps to one Unicode code point: 0x00-0x7F and 0xA0-0xFF to the
// same value, 0x80-0x9F to the Windows-1252 punctuation and letters (euro
// sign, curly quotes, S/Z with caron, OE ligatures, Y with diaeresis ...).
// The five bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 control of the same value, so that every byte
// string survives a round trip through Unicode unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vedrix {

// The code point of one Windows-1252 byte.
char32_t Cp1252ToUnicode(std::uint8_t Byte);

// The Windows-1252 byte of a code point; none when Windows-1252 has no
// character for it. The C1 controls U+0081, U+008D, U+008F, U+0090 and
// U+009D give the byte of the same value (the inverse of Cp1252ToUnicode).
std::optional<std::uint8_t> UnicodeToCp1252(char32_t CodePoint);

// The replacement byte for characters that Windows-1252 cannot hold.
inline constexpr char kCp1252Replacement = '?';

std::string Cp1252ToUtf8(std::string_view Text);
std::u16string Cp1252ToUtf16(std::string_view Text);

// Converts UTF-8 to Windows-1252. A character without a Windows-1252 byte
// and every malformed UTF-8 sequence become kCp1252Replacement; the result
// is true when nothing was replaced.
bool Utf8ToCp1252(std::string_view Text, std::string& Result);
std::string Utf8ToCp1252(std::string_view Text);

// Converts UTF-16 to Windows-1252 with the same replacement rule (an
// unpaired surrogate counts as malformed).
bool Utf16ToCp1252(std::u16string_view Text, std::string& Result);
std::string Utf16ToCp1252(std::u16string_view Text);

}  // namespace vedrix
