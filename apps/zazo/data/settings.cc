/*
 * Turns colour settings from text into 32-bit values and back, and gives folder names a uniform
 * end. Reading tries the name table first and then a number; writing searches the same table by
 * value and falls back to hexadecimal, which the number reader accepts, so each value survives a
 * round trip. The functions share only that constant table and report unreadable text through an
 * empty optional, not an exception.
 */
#include "apps/zazo/data/settings.h"

#include <charconv>
#include <cstdio>


namespace zazo {

namespace {

struct TColorName {
  std::string_view Name;
  TColor Value;
};

// Combined with a system colour's index: clBtnFace is kSystem | 15, that is 0xFF00000F. The high
// byte keeps index 0 (clScrollBar) apart from clBlack.
constexpr TColor kSystem = 0xFF000000;

// The colour names the platform knows, in its own order.
constexpr std::array<TColorName, 52> kColorNames = {{
    {"clBlack", 0x000000},       {"clMaroon", 0x000080},     {"clGreen", 0x008000},
    {"clOlive", 0x008080},       {"clNavy", 0x800000},       {"clPurple", 0x800080},
    {"clTeal", 0x808000},        {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},         {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},        {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},       {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},       {"clMedGray", 0xA4A0A0},    {"clActiveBorder", kSystem | 10},
    {"clActiveCaption", kSystem | 2},          {"clAppWorkSpace", kSystem | 12},
    {"clBackground", kSystem | 1},             {"clBtnFace", kSystem | 15},
    {"clBtnHighlight", kSystem | 20},          {"clBtnShadow", kSystem | 16},
    {"clBtnText", kSystem | 18},               {"clCaptionText", kSystem | 9},
    {"clDefault", 0x20000000},                 {"clGradientActiveCaption", kSystem | 27},
    {"clGradientInactiveCaption", kSystem | 28}, {"clGrayText", kSystem | 17},
    {"clHighlight", kSystem | 13},             {"clHighlightText", kSystem | 14},
    {"clHotLight", kSystem | 26},              {"clInactiveBorder", kSystem | 11},
    {"clInactiveCaption", kSystem | 3},        {"clInactiveCaptionText", kSystem | 19},
    {"clInfoBk", kSystem | 24},                {"clInfoText", kSystem | 23},
    {"clMenu", kSystem | 4},                   {"clMenuBar", kSystem | 30},
    {"clMenuHighlight", kSystem | 29},         {"clMenuText", kSystem | 7},
    {"clNone", 0x1FFFFFFF},                    {"clScrollBar", kSystem | 0},
    {"cl3DDkShadow", kSystem | 21},            {"cl3DLight", kSystem | 22},
    {"clWindow", kSystem | 5},                 {"clWindowFrame", kSystem | 6},
    {"clWindowText", kSystem | 8},
}};

// Folds only A to Z, so the result doesn't depend on the locale and bytes above 127 must match
// exactly.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An integer as the platform's text-to-integer conversion reads it; the
// 32 bits of its value.
std::optional<std::uint32_t> IntegerBits(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  // The sign comes before the base prefix, so "-$10" is read too. A second sign fails below,
  // because from_chars takes none for an unsigned type.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // A lone "$", "0x" or sign ends here.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check refuses trailing characters, even a space: "12 " gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Decimal numbers are 32-bit signed; hexadecimal ones fill all 32 bits.
  if (base == 10 ? value > (negative ? 0x80000000ull : 0x7FFFFFFFull) : value > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  // Negation wraps modulo 2^32, which yields the two's complement bits: "-1" becomes 0xFFFFFFFF
  // and "-2147483648" becomes 0x80000000.
  return negative ? static_cast<std::uint32_t>(0u - bits) : bits;
}

}  // namespace

std::optional<TColor> ColorFromText(std::string_view text) {
  for (const TColorName& entry : kColorNames) {
    if (SameAscii(entry.Name, text)) return entry.Value;
  }
  // Empty text matches no name and is no number, so it gives nothing.
  return IntegerBits(text);
}

std::string ColorToText(TColor color) {
  for (const TColorName& entry : kColorNames) {
    if (entry.Value == color) return std::string(entry.Name);
  }
  char text[16];
  // Zeros pad to eight digits: 0x123456 becomes "$00123456", nine characters and the terminator.
  std::snprintf(text, sizeof text, "$%.8X", static_cast<unsigned>(color));
  return text;
}

std::string WithDelimiter(std::string_view folder) {
  std::string result(folder);
  if (result.empty()) return result;
  // Only the last character is looked at; backslashes further inside stay, so "a\b\" becomes
  // "a\b/".
  if (result.back() == '\\') result.back() = '/';
  if (result.back() != '/') result += '/';
  return result;
}

}  // namespace zazo
