// Windows-1252 <-> Unicode conversion with replacement over the platform's
// byte mapping; UTF-16 is walked with ICU's code-unit macros.

#include "platform/cp1252.h"

#include <unicode/utf16.h>

namespace vedrix {

// The platform's conversion: every Windows-1252 byte has a UTF-8 form.
std::string Cp1252ToUtf8(std::string_view Text) { return AnsiToUtf8(Text); }

std::u16string Cp1252ToUtf16(std::string_view Text) {
  std::u16string out;
  out.reserve(Text.size());
  // Every Windows-1252 code point lies in the basic multilingual plane.
  for (char ch : Text) out.push_back(static_cast<char16_t>(Cp1252ToUnicode(static_cast<std::uint8_t>(ch))));
  return out;
}

// The platform's conversion, which replaces as this one does.
bool Utf8ToCp1252(std::string_view Text, std::string& Result) { return Utf8ToAnsi(Text, Result); }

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
    if (!AppendAnsi(Result, c)) exact = false;
  }
  return exact;
}

std::string Utf16ToCp1252(std::u16string_view Text) {
  std::string out;
  Utf16ToCp1252(Text, out);
  return out;
}

}  // namespace vedrix
