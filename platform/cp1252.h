// Windows-1252 <-> Unicode helpers. The engine keeps its 8-bit text as
// Windows-1252 bytes; text becomes UTF-8 only at the operating-system
// boundary and UTF-16 only at the Qt boundary.
//
// The byte <-> code point mapping (Cp1252ToUnicode, UnicodeToCp1252) is the
// platform's, declared in platform/ansi_text.h: every byte survives a round
// trip through Unicode unchanged. The conversions here never fail: what
// Windows-1252 cannot hold becomes a replacement byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ansi_text.h"

namespace vedrix {

// The replacement byte for characters that Windows-1252 cannot hold.
inline constexpr char kCp1252Replacement = kAnsiReplacement;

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
