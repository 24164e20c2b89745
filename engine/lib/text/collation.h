// String and character comparison under a table's locale.
//
// Locale 0 ("ANSI Standard") orders texts by unsigned byte value; its
// case-insensitive form upper-cases both texts with the fixed Windows-1252
// table first (casing.h). Every other locale of the locale table (locales.h)
// compares through one ICU collator per locale and comparison kind, built
// once and shared by all threads:
//   case-sensitive:   accents ignored, case and punctuation significant;
//   case-insensitive: accents and case ignored, punctuation significant.
// Results never depend on the process's C or C++ locale.
//
// Single characters compare through a 256-entry rank table per locale and
// kind, built once under a lock from the collator; they never call ICU, so
// pattern matchers can compare characters in a tight loop.
//
// An ID outside the locale table raises 15878 (VEDRIX_CANNOTLOADLDDRV).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vedrix {

// The 256 byte values of a locale in collation order: positions 0-31 hold
// their own codes, positions 32-255 the characters 32-255 sorted by
// CompareLocaleChars (case-sensitive). Characters that sort alike keep code
// order among themselves. Under locale 0 the map is the identity.
using TLocaleCharMap = std::array<std::uint8_t, 256>;

// Collation rank of each byte value under one locale and comparison kind:
// CompareLocaleChars(a, b) is the sign of Ranks[a] - Ranks[b]; characters
// that sort alike share one rank. Byte 0 (the empty text) ranks lowest.
using TLocaleCharRanks = std::array<std::uint16_t, 256>;

// Compares two texts under LocaleID: -1, 0 or 1. A text ends at its first
// zero byte (or at the end of the view). MaxLength > 0 compares at most
// MaxLength characters of each text; 0 compares the whole texts. Under
// locale 0 a text sorts before its extensions ("abc" < "abcd").
int CompareLocaleStrings(std::int32_t LocaleID, std::string_view Left, std::string_view Right,
                         bool CaseInsensitive, std::int32_t MaxLength = 0);

// Prefix ranges under a locale other than 0. Both collators of a locale
// compare the primary weights (accents and case ignored) of whole texts
// first, so every text whose primary weights begin with those of a prefix
// lies in one run of any index order of the locale, ending before the first
// text whose primary sort key is above LocalePrimaryPrefixBound (prefix).
// Texts equal to the prefix under either collator, and texts whose first
// characters equal it, lie in that run. Sort keys compare as byte strings.
// Under locale 0 both give empty strings.
std::string LocalePrimarySortKey(std::int32_t LocaleID, std::string_view Text);
std::string LocalePrimaryPrefixBound(std::int32_t LocaleID, std::string_view Prefix);

// The same for zero-terminated texts. REQUIRES: each pointer is valid up to
// its terminating zero or up to MaxLength bytes (MaxLength > 0), whichever
// comes first; nothing past either is read.
int CompareLocaleStrings(std::int32_t LocaleID, const char* Left, const char* Right,
                         bool CaseInsensitive, std::int32_t MaxLength = 0);

// Compares two single characters under LocaleID: -1, 0 or 1. Case-sensitive
// unless CaseInsensitive; under locale 0 by byte value (case-insensitive: of
// the upper-cased bytes). Never calls ICU after the locale's first use.
int CompareLocaleChars(std::int32_t LocaleID, char Left, char Right, bool CaseInsensitive = false);

// The same operation under its second name.
inline int CompareCharsByLocale(std::int32_t LocaleID, char Left, char Right,
                                bool CaseInsensitive = false) {
  return CompareLocaleChars(LocaleID, Left, Right, CaseInsensitive);
}

// The rank table of LocaleID for the comparison kind, built on first use.
// The reference stays valid for the life of the process.
const TLocaleCharRanks& GetLocaleCharRanks(std::int32_t LocaleID, bool CaseInsensitive);

// The character map of LocaleID, built on first use. The reference stays
// valid for the life of the process.
const TLocaleCharMap& GetCollationCharMap(std::int32_t LocaleID);

// Case-insensitive comparison of names (tables, files, fields, indexes,
// functions): both upper-cased with the fixed Windows-1252 table, then
// compared by byte value; -1, 0 or 1. Independent of any locale setting.
int CompareNames(std::string_view Left, std::string_view Right);

// True when Left and Right are equal names under CompareNames.
inline bool SameNames(std::string_view Left, std::string_view Right) {
  return CompareNames(Left, Right) == 0;
}

}  // namespace vedrix
