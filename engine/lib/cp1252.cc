// Windows-1252 <-> Unicode conversion over a fixed 32-entry table for the
// bytes 0x80-0x9F; UTF-8 and UTF-16 are walked with ICU's code-unit macros.

#include "engine/lib/cp1252.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>

namespace vedrix {

namespace {

// Code points of the bytes 0x80-0x9F; unassigned bytes keep their C1 value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

void AppendUtf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

void AppendCp1252(std::string& out, UChar32 c, bool& exact) {
  std::optional<std::uint8_t> byte;
  if (c >= 0) byte = UnicodeToCp1252(static_cast<char32_t>(c));
  if (byte) {
    out.push_back(static_cast<char>(*byte));
  } else {
    out.push_back(kCp1252Replacement);
    exact = false;
  }
}

}  // namespace

char32_t Cp1252ToUnicode(std::uint8_t Byte) {
  if (Byte >= 0x80 && Byte <= 0x9F) return kHighControls[Byte - 0x80];
  return Byte;
}

std::optional<std::uint8_t> UnicodeToCp1252(char32_t CodePoint) {
  if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF)) {
    return static_cast<std::uint8_t>(CodePoint);
  }
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == CodePoint) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

std::string Cp1252ToUtf8(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char ch : Text) AppendUtf8(out, Cp1252ToUnicode(static_cast<std::uint8_t>(ch)));
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view Text) {
  std::u16string out;
  out.reserve(Text.size());
  // Every Windows-1252 code point lies in the basic multilingual plane.
  for (char ch : Text) out.push_back(static_cast<char16_t>(Cp1252ToUnicode(static_cast<std::uint8_t>(ch))));
  return out;
}

bool Utf8ToCp1252(std::string_view Text, std::string& Result) {
  Result.clear();
  Result.reserve(Text.size());
  bool exact = true;
  const auto* s = reinterpret_cast<const std::uint8_t*>(Text.data());
  const auto length = static_cast<std::int32_t>(Text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);  // c < 0 for a malformed sequence
    AppendCp1252(Result, c, exact);
  }
  return exact;
}

std::string Utf8ToCp1252(std::string_view Text) {
  std::string out;
  Utf8ToCp1252(Text, out);
  return out;
}

bool Utf16ToCp1252(std::u16string_view Text, std::string& Result) {
  Result.clear();
  Result.reserve(Text.size());
  bool exact = true;
  const char16_t* s = Text.data();
  const auto length = static_cast<std::int32_t>(Text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT(s, i, length, c);
    if (U_IS_SURROGATE(c)) c = -1;  // unpaired surrogate
    AppendCp1252(Result, c, exact);
  }
  return exact;
}

std::string Utf16ToCp1252(std::u16string_view Text) {
  std::string out;
  Utf16ToCp1252(Text, out);
  return out;
}

}  // namespace vedrix
