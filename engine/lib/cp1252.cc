// Windows-1252 <-> Unicode conversion with replacement over the platform's
// byte mapping; UTF-8 and UTF-16 are walked with ICU's code-unit macros.

#include "engine/lib/cp1252.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace vedrix {

namespace {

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

// The platform's conversion: every Windows-1252 byte has a UTF-8 form.
std::string Cp1252ToUtf8(std::string_view Text) { return AnsiToUtf8(Text); }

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
