// Pattern matching of the engine: the SQL LIKE matcher used by filters and
// queries, and the wildcard matcher used for user names, address masks and
// in-memory file searches.
//
// Both matchers run without recursion and keep one restart point (the last
// wildcard met), so the time is bounded by the product of the text and
// pattern lengths and never grows exponentially with the number of
// wildcards.
#pragma once

#include <cstdint>
#include <string_view>

namespace vedrix {

// True when Text matches the SQL LIKE Pattern: "%" matches any run of
// characters (also none), "_" exactly one character, and a character after
// Escape (when Escape is not zero) matches only itself. Other characters
// compare case-sensitively under LocaleID (by byte value under locale 0; a
// non-zero locale ignores accents, so "e" matches "é"). Case-insensitive
// matching is the caller's: it upper-cases text and pattern first. Text and
// Pattern end at their first zero byte or at the end of the view. A pattern
// ending in a lone Escape matches nothing.
// Raises 15878 for a LocaleID outside the locale table.
bool MatchLike(std::int32_t LocaleID, std::string_view Text, std::string_view Pattern,
               char Escape);

// True when Name matches a wildcard Pattern. In the star form (PercentForm
// false) "*" matches any run of characters and there is no single-character
// wildcard; in the percent form "%" matches any run and "_" one character.
// A character after Escape (when Escape is not zero) matches only itself.
// Other characters compare by byte, or, unless CaseSensitive, after
// Windows-1252 upper-casing. Trailing wildcards also match the empty rest of
// a name ("abc" matches "abc**").
bool MatchWildcard(std::string_view Name, std::string_view Pattern, bool PercentForm,
                   bool CaseSensitive, char Escape);

// Advances P by one character, never past the terminating zero byte. Every
// locale of the engine uses the single-byte Windows-1252 code page, so a
// character is always one byte.
void NextCharPos(std::int32_t LocaleID, const char*& P);

// CompareLocaleChars (case-sensitive) of the characters at Left and Right:
// -1, 0 or 1. With single-byte characters there are no trail bytes to weigh.
int CompareLocaleCharAt(std::int32_t LocaleID, const char* Left, const char* Right);

}  // namespace vedrix
