// Windows-1252 code points, UTF-8 conversion (walked with ICU's code-unit
// macros, which need no ICU library) and the fixed case tables.
#include "platform/ansi_text.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace vedrix {

namespace {

// Code points of the bytes 0x80-0x9F; unassigned bytes keep their C1 value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Bytes 0x9B and 0x9D lie between the lower-case letters here but are not letters, so 0x9A, 0x9C
// and 0x9E are tested one by one.
constexpr bool IsAnsiLower(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || c == 0x9A ||
         c == 0x9C || c == 0x9E || c == 0xFF;
}
constexpr bool IsAnsiUpper(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x8A ||
         c == 0x8C || c == 0x8E || c == 0x9F;
}

constexpr TCaseTable MakeAnsiUpper() {
  TCaseTable t{};
  for (int c = 0; c < 256; ++c) {
    int u = c;
    // 0xFF has to be tested first: the general step of 0x20 would turn it into 0xDF, not its
    // partner 0x9F. The range 0x9A-0x9E can be loose because IsAnsiLower has already dropped 0x9B
    // and 0x9D. So 0x9A gives 0x8A, and 0xE4 gives 0xC4.
    if (IsAnsiLower(c)) u = (c == 0xFF) ? 0x9F : (c >= 0x9A && c <= 0x9E) ? c - 0x10 : c - 0x20;
    t[c] = static_cast<std::uint8_t>(u);
  }
  return t;
}
constexpr TCaseTable MakeAnsiLower() {
  TCaseTable t{};
  for (int c = 0; c < 256; ++c) {
    int l = c;
    // The mirror of MakeAnsiUpper, with 0x9F singled out because adding 0x20 would give 0xBF.
    if (IsAnsiUpper(c)) l = (c == 0x9F) ? 0xFF : (c >= 0x8A && c <= 0x8E) ? c + 0x10 : c + 0x20;
    t[c] = static_cast<std::uint8_t>(l);
  }
  return t;
}

constexpr TCaseTable kAnsiUpper = MakeAnsiUpper();
constexpr TCaseTable kAnsiLower = MakeAnsiLower();

void AppendUtf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  // The unsafe macro checks neither the buffer nor the code point. Callers pass results of
  // Cp1252ToUnicode, at most 0x2122, which take three bytes or fewer.
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

char32_t Cp1252ToUnicode(std::uint8_t Byte) {
  if (Byte >= 0x80 && Byte <= 0x9F) return kHighControls[Byte - 0x80];
  return Byte;
}

std::optional<std::uint8_t> UnicodeToCp1252(char32_t CodePoint) {
  // 0x80-0x9F must go through the table: U+0081 is found at index 1 and gives 0x81, while U+0080
  // is not in it and gives none.
  if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF)) {
    return static_cast<std::uint8_t>(CodePoint);
  }
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == CodePoint) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

const TCaseTable& AnsiUpperTable() { return kAnsiUpper; }
const TCaseTable& AnsiLowerTable() { return kAnsiLower; }

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Cp1252ToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

bool AppendAnsi(std::string& out, std::int32_t code_point) {
  std::optional<std::uint8_t> byte;
  // A negative value skips the lookup and leaves `byte` empty, so it takes the same replacement
  // path as an unmappable character.
  if (code_point >= 0) byte = UnicodeToCp1252(static_cast<char32_t>(code_point));
  out.push_back(byte ? static_cast<char>(*byte) : kAnsiReplacement);
  return byte.has_value();
}

// `text` must not view the contents of `out`, which is cleared before the first read.
bool Utf8ToAnsi(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool exact = true;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);  // c < 0 for a malformed sequence
    // The loop goes on after a failure, so `out` still receives the whole text.
    if (!AppendAnsi(out, c)) exact = false;
  }
  return exact;
}

char AnsiUpperChar(char c) { return static_cast<char>(kAnsiUpper[static_cast<unsigned char>(c)]); }

std::string AnsiUpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AnsiUpperChar(c);
  return upper;
}

// Orders by upper-cased byte value, not by dictionary rules: "a" (as 0x41) comes before "_"
// (0x5F), and the unsigned casts put 0xC4 after "Z".
int AnsiCompareText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AnsiUpperChar(a[i]));
    const auto cb = static_cast<unsigned char>(AnsiUpperChar(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With a common prefix the shorter text comes first: "AB" against "abc" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  // Case mapping never changes the length, so differing sizes settle the answer without a scan.
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

}  // namespace vedrix
