/*
 * Turns doubles and currency amounts into display text. For a masked number the mask is split into
 * sections, one is chosen by sign, its placeholders are counted and the value is rounded to that
 * many decimals; only then is zero recognised, which can switch to the third section. The trimmed
 * digits go into the section's literal text as one block. Currency amounts stay in integer
 * arithmetic and fill a short pattern instead of a mask. No state is kept between calls.
 */
#include "platform/db/number_format.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vedrix {
namespace {

// Groups the integer digits in threes.
std::string GroupThousands(const std::string& digits, char separator) {
  std::string result;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // A separator goes where a multiple of three digits remains: "1234567" gets one before the 2
    // and one before the 5.
    if (i > 0 && (n - i) % 3 == 0) result.push_back(separator);
    result.push_back(digits[static_cast<std::size_t>(i)]);
  }
  return result;
}

// The sections are views into `format`, which must outlive them. There is at least one, empty for
// an empty format. A ";" inside quotes does not split.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

struct SectionShape {
  int min_int = 0;      // "0" before the decimal point
  int min_frac = 0;     // "0" after it
  int max_frac = 0;     // "0" and "#" after it
  bool thousands = false;
  bool has_digits = false;
};

// "#,##0.00" gives min_int 1, min_frac 2, max_frac 2 and thousands true. A "#" before the point
// raises no count, because integer digits are not limited by the mask.
SectionShape Analyse(std::string_view section) {
  SectionShape shape;
  bool after_point = false;
  char quote = 0;
  for (char c : section) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'': quote = c; break;
      case '0':
        shape.has_digits = true;
        if (after_point) { ++shape.min_frac; ++shape.max_frac; } else { ++shape.min_int; }
        break;
      case '#':
        shape.has_digits = true;
        if (after_point) ++shape.max_frac;
        break;
      case '.': after_point = true; break;
      case ',': if (!after_point) shape.thousands = true; break;
      default: break;
    }
  }
  return shape;
}

// The digits of |value| rounded to `decimals`, as integer and fraction part.
void Digits(double value, int decimals, std::string& int_part, std::string& frac_part) {
  double magnitude = std::fabs(value);
  double scale = std::pow(10.0, decimals);
  // Rounded here because "%.*f" commonly takes exact ties to the even digit: 2.5 without decimals
  // would print as "2", but becomes 3 first.
  double rounded = std::round(magnitude * scale) / scale;  // half away from zero
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded);
  std::string text(buffer);
  std::size_t point = text.find('.');
  int_part = text.substr(0, point);
  frac_part = point == std::string::npos ? std::string() : text.substr(point + 1);
}

}  // namespace

std::string FormatFloatText(std::string_view format, double value, const TFormatSettings& settings) {
  std::vector<std::string_view> sections = SplitSections(format);
  std::string_view section = sections[0];
  bool write_sign = value < 0;
  // An empty second section falls back to the first one with a "-". With "0.00;(0.00)", -5 gives
  // "(5.00)".
  if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    write_sign = false;
  }
  SectionShape shape = Analyse(section);
  std::string int_part, frac_part;
  Digits(value, shape.max_frac, int_part, frac_part);
  // Tested on the rounded digits, not on `value`: -0.001 under "0.00" counts as zero and loses its
  // sign.
  bool is_zero = int_part.find_first_not_of('0') == std::string::npos &&
                 frac_part.find_first_not_of('0') == std::string::npos;
  if (is_zero) {
    write_sign = false;
    if (sections.size() > 2 && !sections[2].empty()) {
      section = sections[2];
      shape = Analyse(section);
      // The zero section may ask for a different number of decimals, so the digits are made again.
      // With "0.00;;none" a zero shows as "none".
      Digits(0.0, shape.max_frac, int_part, frac_part);
    }
  }
  // Trailing optional decimals go; leading zeros beyond the "0" count go.
  while (static_cast<int>(frac_part.size()) > shape.min_frac && !frac_part.empty() && frac_part.back() == '0') {
    // With "0.0#", 3.5 arrives as "50" and is cut to "5"; min_frac stops the cut there.
    frac_part.pop_back();
  }
  // A lone "0" is stripped too and comes back only through min_int: 0.5 gives ".5" under "#.##"
  // and "0.5" under "0.##".
  std::size_t first = int_part.find_first_not_of('0');
  int_part = first == std::string::npos ? std::string() : int_part.substr(first);
  while (static_cast<int>(int_part.size()) < shape.min_int) int_part.insert(int_part.begin(), '0');
  std::string number = shape.thousands ? GroupThousands(int_part, settings.ThousandSeparator) : int_part;
  if (!frac_part.empty()) number += settings.DecimalSeparator + frac_part;

  std::string result;
  if (write_sign) result.push_back('-');
  bool number_written = false;
  char quote = 0;
  for (char c : section) {
    if (quote != 0) {
      if (c == quote) quote = 0; else result.push_back(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      // The first placeholder receives the whole number and the later ones write nothing, so
      // literal text between placeholders ends up behind the number.
      if (!number_written) {
        result += number;
        number_written = true;
      }
    } else {
      result.push_back(c);
    }
  }
  // An empty section has no placeholder to mark the place, so the number is added here. A section
  // holding only literal text shows no number.
  if (!shape.has_digits && !number_written && section.empty()) result += number;
  return result;
}

std::string FormatCurrencyText(std::int64_t value, const TFormatSettings& settings) {
  // Patterns with "$" for the symbol and "1" for the amount.
  static constexpr std::array<const char*, 4> kPositive = {"$1", "1$", "$ 1", "1 $"};
  // The settings value is the index into the table, so the order of the entries matters: 8 selects
  // "-1 $".
  static constexpr std::array<const char*, 16> kNegative = {
      "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
      "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  bool negative = value < 0;
  // Negated as unsigned, since the smallest int64 has no positive counterpart in the signed type.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  int decimals = settings.CurrencyDecimals;
  // Round half away from zero from four decimals to `decimals`.
  std::uint64_t units = magnitude;
  std::string frac;
  if (decimals < 4) {
    std::uint64_t div = 1;
    for (int i = decimals; i < 4; ++i) div *= 10;
    // With two decimals, 123455 (12.3455) has div 100 and gives 1235 units, which split below into
    // 12 and "35".
    units = (magnitude + div / 2) / div;
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // Adding `scale` keeps leading zeros: 5 becomes "105" and, without its first character, "05".
    // With no decimals nothing remains.
    std::string f = std::to_string(units % scale + scale).substr(1);
    frac = decimals > 0 ? f : std::string();
    units /= scale;
  } else {
    // Four decimals are exact, so nothing is rounded and further places are filled with zeros:
    // 12.3456 with six decimals has the fraction "345600".
    frac = std::to_string(magnitude % 10000 + 10000).substr(1) + std::string(static_cast<std::size_t>(decimals - 4), '0');
    units = magnitude / 10000;
  }
  std::string amount = GroupThousands(std::to_string(units), settings.ThousandSeparator);
  if (!frac.empty()) amount += settings.DecimalSeparator + frac;
  // The remainder keeps the index inside the table; a CurrencyFormat of 5 selects entry 1.
  const char* pattern = negative ? kNegative[settings.NegCurrFormat % kNegative.size()]
                                 : kPositive[settings.CurrencyFormat % kPositive.size()];
  std::string result;
  // Only the pattern is scanned, so a "$" or "1" within the currency symbol or the amount is not
  // replaced again.
  for (const char* p = pattern; *p != 0; ++p) {
    if (*p == '$') result += settings.CurrencyString;
    else if (*p == '1') result += amount;
    else result.push_back(*p);
  }
  return result;
}

}  // namespace vedrix
