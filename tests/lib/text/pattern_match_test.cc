// Tests of the SQL LIKE matcher and the wildcard matcher: literal and
// wildcard cases, escapes, backtracking, patterns that would take
// exponential time in a naive recursive matcher, and matching under a
// locale other than byte order.
#include "engine/lib/text/pattern_match.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/text/casing.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

// Checks the two matchers in three ways: tables of hand-worked cases, long inputs that only a
// bounded algorithm finishes, and random inputs compared with simple reference matchers written
// here. MatchLike takes a locale and treats characters as equal when that locale does;
// MatchWildcard takes flags for the wildcard set and for case. The references favour plainness
// over speed and are run on short texts only. Both matchers read an escape of 0 as no escape at
// all.
constexpr std::int32_t kGerman = 0x0407;  // 1031

// Keeps an engine alive for the length of each test; the tests themselves do not refer to it.
class PatternMatchTest : public ::testing::Test {
 protected:
  TDataEngineBase engine_;
};

// The texts are zero-terminated, so these tables cannot hold a zero byte inside a text; the test
// for that builds its strings with explicit lengths.
struct LikeCase {
  const char* text;
  const char* pattern;
  char escape;
  bool expected;
};

// The pattern must cover the whole text. "%_%_%_%" matches "abc" because each "_" takes one
// character and each "%" may take none, while a fourth "_" finds nothing left. For "aXcXc" the
// first "c" after "%" leaves "Xc" over, so the matcher must go back and let "%" reach the last
// "c".
TEST_F(PatternMatchTest, MatchLikeUnderByteOrder) {
  const LikeCase cases[] = {
      // Literal, "%" and "_".
      {"abc", "abc", 0, true},
      {"abc", "a%c", 0, true},
      {"abc", "a_c", 0, true},
      {"abc", "%", 0, true},
      {"abc", "%%", 0, true},
      {"abc", "abc%", 0, true},
      {"abc", "abc%%", 0, true},
      {"abc", "%abc", 0, true},
      {"abc", "%b%", 0, true},
      {"abc", "___", 0, true},
      {"abc", "ab", 0, false},
      {"abc", "_b_d", 0, false},
      {"abc", "a%d", 0, false},
      {"abc", "__", 0, false},
      {"abc", "____", 0, false},
      {"abc", "abcd", 0, false},
      {"abc", "%_%_%_%", 0, true},
      {"abc", "%_%_%_%_%", 0, false},
      // The empty text.
      {"", "%", 0, true},
      {"", "%%", 0, true},
      {"", "", 0, true},
      {"", "_", 0, false},
      {"", "a", 0, false},
      {"a", "", 0, false},
      // Backtracking past a false start.
      {"aXcXc", "a%c", 0, true},
      {"aXcXd", "a%c", 0, false},
      {"ab", "ab%c", 0, false},
      {"mississippi", "%iss%ppi", 0, true},
      {"mississippi", "m%ss%ss%", 0, true},
      {"mississippi", "m%ss%ss%ss%", 0, false},
      // Byte order is case-sensitive and accent-sensitive.
      {"ABC", "abc", 0, false},
      {"M\xfcller", "Muller", 0, false},
      {"M\xfcller", "M_ller", 0, true},
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(MatchLike(0, c.text, c.pattern, c.escape), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

// A backslash is doubled in these literals, so "a\\\\b" is the pattern a\\b and matches the text
// a\b. In "%!%%" the middle "%" is escaped and has to be present in the text, which is why "50%
// off" matches and "50 off" does not.
TEST_F(PatternMatchTest, MatchLikeEscapes) {
  const LikeCase cases[] = {
      {"a%b", "a\\%b", '\\', true},
      {"a_b", "a\\%b", '\\', false},
      {"a_b", "a\\_b", '\\', true},
      {"axb", "a\\_b", '\\', false},
      {"a\\b", "a\\\\b", '\\', true},
      {"100%", "%\\%", '\\', true},
      {"100", "%\\%", '\\', false},
      {"50% off", "%!%%", '!', true},
      {"50 off", "%!%%", '!', false},
      {"abc", "a!bc", '!', true},      // an escaped ordinary character is itself
      {"a!", "a!", '!', false},        // a trailing escape matches nothing
      {"a", "a!", '!', false},
      {"a%b", "a\\%b", 0, false},      // without an escape "\" is ordinary and "%" a wildcard
      {"a\\xb", "a\\%b", 0, true},
      {"a_b", "a!%b", '!', false},
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(MatchLike(0, c.text, c.pattern, c.escape), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "' ESCAPE '" << c.escape << "'";
  }
}

TEST_F(PatternMatchTest, MatchLikeStopsAtTheZeroByte) {
  // The explicit lengths carry the bytes after the zero into the strings. They are ignored on both
  // sides: the text counts as "abc" here, and the pattern of the next check as "a%".
  EXPECT_TRUE(MatchLike(0, std::string("abc\0def", 7), "abc", 0));
  EXPECT_TRUE(MatchLike(0, "abc", std::string("a%\0zzz", 6), 0));
  EXPECT_FALSE(MatchLike(0, std::string("ab\0c", 4), "abc", 0));
}

// Each of these takes exponential time in a matcher that tries every split
// of the text at every wildcard; here each completes after a number of steps
// bounded by text length times pattern length.
TEST_F(PatternMatchTest, PathologicalPatternsComplete) {
  const std::string as(100000, 'a');
  // The text holds no "b", so the match can fail only after the choices for each "%" are
  // exhausted. A matcher trying all splits would not return in useful time.
  EXPECT_FALSE(MatchLike(0, as, "%a%a%a%a%b", 0));
  EXPECT_TRUE(MatchLike(0, as + "b", "%a%a%a%a%b", 0));
  EXPECT_FALSE(MatchLike(0, as, "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", 0));
  EXPECT_FALSE(MatchLike(0, as, "%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%b", 0));
  // Each start matches a run of "a" and then fails at "b", the costly case for a wildcard followed
  // by a long literal.
  EXPECT_FALSE(MatchLike(0, as, "%aaaaaaaaaaaaaaaaaaaab%", 0));
  EXPECT_FALSE(MatchLike(kGerman, as, "%a%a%a%a%a%a%a%a%b", 0));

  EXPECT_FALSE(MatchWildcard(as, "*a*a*a*a*a*a*a*a*a*a*a*a*b", false, false, 0));
  // The final "B" matches "b" because the case flag is false, which shows that the long pattern
  // can also succeed.
  EXPECT_TRUE(MatchWildcard(as + "B", "*a*a*a*a*a*a*a*a*a*a*a*a*b", false, false, 0));
  EXPECT_FALSE(MatchWildcard(as, "%_%_%_%_%_%_%_%_%_%_%b", true, true, 0));
}

// Under German only the accent is ignored. This differs from an upper-cased comparison, so
// "MULLER" equals "MÜLLER" but "müller" does not equal "Muller".
TEST_F(PatternMatchTest, MatchLikeUnderGermanIgnoresAccentsButNotCase) {
  const LikeCase cases[] = {
      {"M\xfcller", "Muller", 0, true},      // ü and u differ only by accent
      {"M\xfcller", "%ller", 0, true},
      {"MULLER", "M\xdcLLER", 0, true},
      {"m\xfcller", "Muller", 0, false},     // case stays significant
      {"Mueller", "M\xfcller", 0, false},    // ue is two characters
      {"Ren\xe9", "Rene", 0, true},
      {"Ren\xe9", "Ren_", 0, true},
      {"a-b", "ab", 0, false},               // punctuation is significant
      {"a%b", "a\\%b", '\\', true},
      {"a_b", "a\\%b", '\\', false},
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(MatchLike(kGerman, c.text, c.pattern, c.escape), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "' under 1031";
  }
}

// Case-insensitive LIKE is upper-casing both sides under the locale first,
// as the evaluator does for UPPER(column) LIKE UPPER(pattern).
TEST_F(PatternMatchTest, CaseInsensitiveLikeThroughLocaleUpperCase) {
  struct Case {
    std::string text;
    std::string pattern;
    bool german;
    bool ansi;
  };
  // Upper-casing turns "ü" into "Ü" under both locales, but only German then treats "Ü" as "U";
  // hence "%ULL%" matches in one and not in the other. "ß" stays one character, so "_" can take it
  // and "SS" cannot.
  const Case cases[] = {
      {"m\xfcller", "%\xdcLL%", true, true},
      {"M\xfcller", "%ULL%", true, false},
      {"stra\xdf" "e", "STRASSE", false, false},  // ß keeps its length
      {"stra\xdf" "e", "STRA_E", true, true},
      {"\xe9t\xe9", "ETE", true, false},
  };
  for (const Case& c : cases) {
    for (std::int32_t locale : {std::int32_t{0}, kGerman}) {
      // Copies are needed because LocaleUpperCase changes its argument in place and the same row
      // is used again for the second locale.
      std::string text = c.text;
      std::string pattern = c.pattern;
      LocaleUpperCase(locale, text);
      LocaleUpperCase(locale, pattern);
      EXPECT_EQ(MatchLike(locale, text, pattern, 0), locale == 0 ? c.ansi : c.german)
          << "'" << c.text << "' LIKE '" << c.pattern << "' under " << locale;
    }
  }
}

TEST_F(PatternMatchTest, MatchLikeRejectsAnUnknownLocale) {
  try {
    // Text and pattern are identical, so the error can come only from the locale and shows that it
    // is checked even for a trivial match. FAIL is reached only if the call returns.
    MatchLike(0x7777, "abc", "abc", 0);
    FAIL() << "an unknown locale was accepted";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_CANNOTLOADLDDRV);
  }
}

// percent_form chooses the wildcards: "%" and "_" when true, otherwise "*" alone, with the others
// as ordinary characters.
struct WildcardCase {
  const char* name;
  const char* pattern;
  bool percent_form;
  bool case_sensitive;
  char escape;
  bool expected;
};

// An escape at the very end of the pattern stands for itself here, so "a!" matches "a!", whereas
// MatchLike lets it match nothing. An escaped character still follows the case flag, as "A_"
// against "a!_" shows.
TEST_F(PatternMatchTest, MatchWildcard) {
  const WildcardCase cases[] = {
      // Star form, as the server and the in-memory file search use it.
      {"TEST.DAT", "*.dat", false, false, 0, true},
      {"TEST.DAT", "*.dat", false, true, 0, false},
      {"TEST.DAT", "T*T", false, false, 0, true},
      {"TEST.DAT", "T*X", false, false, 0, false},
      {"TEST.DAT", "*", false, false, 0, true},
      {"", "*", false, false, 0, true},
      {"", "*X", false, false, 0, false},
      {"", "", false, false, 0, true},
      {"a", "", false, false, 0, false},
      {"admin", "ADM*", false, false, 0, true},
      {"192.168.0.17", "192.168.*", false, false, 0, true},
      {"192.169.0.17", "192.168.*", false, false, 0, false},
      {"abc", "a?c", false, false, 0, false},       // no single-character wildcard
      {"a?c", "a?c", false, false, 0, true},
      {"a_c", "a_c", false, false, 0, true},        // "_" and "%" are ordinary here
      {"abc", "a_c", false, false, 0, false},
      {"abc", "a%", false, false, 0, false},
      {"\xe4rger", "\xc4*", false, false, 0, true},  // Windows-1252 folding
      {"abcbd", "*b*d", false, false, 0, true},
      {"abcbe", "*b*d", false, false, 0, false},
      // Trailing wildcards also match the empty rest.
      {"abc", "abc*", false, false, 0, true},
      {"abc", "abc**", false, false, 0, true},
      {"abc", "a**", false, false, 0, true},
      {"", "**", false, false, 0, true},
      {"abc", "abc*x", false, false, 0, false},
      // Percent form.
      {"abc", "a_c", true, true, 0, true},
      {"abc", "a%", true, true, 0, true},
      {"abc", "%", true, true, 0, true},
      {"abc", "a*", true, true, 0, false},
      {"a*", "a*", true, true, 0, true},
      {"ab", "a__", true, true, 0, false},
      {"", "_", true, true, 0, false},
      // Escapes.
      {"a*c", "a\\*c", false, true, '\\', true},
      {"abc", "a\\*c", false, true, '\\', false},
      {"a%", "a!%", true, true, '!', true},
      {"ab", "a!%", true, true, '!', false},
      {"A_", "a!_", true, false, '!', true},
      {"a!", "a!", true, true, '!', true},  // a lone escape at the end is itself
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(MatchWildcard(c.name, c.pattern, c.percent_form, c.case_sensitive, c.escape),
              c.expected)
        << "'" << c.name << "' ~ '" << c.pattern << "' percent=" << c.percent_form
        << " case=" << c.case_sensitive << " escape='" << c.escape << "'";
  }
}

// Reference LIKE: the pattern read into tokens (a literal, "%", "_", or a
// trailing escape that matches nothing), then the classic table of "text
// prefix i matches pattern prefix j".
bool ReferenceLike(const std::string& text, const std::string& pattern, char escape,
                   std::int32_t locale = 0) {
  // The character in a token has a meaning only for kLiteral; the other kinds carry 0.
  enum Kind { kLiteral, kAny, kOne, kNever };
  std::vector<std::pair<Kind, char>> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (escape != 0 && c == escape) {
      if (i + 1 < pattern.size()) {
        // The increment consumes the escaped character, so an escaped "%" or "_" becomes a literal
        // and is not read again as a wildcard.
        tokens.push_back({kLiteral, pattern[++i]});
      } else {
        // No branch of the table below handles this kind, so its column stays false and the whole
        // pattern fails.
        tokens.push_back({kNever, 0});
      }
    } else if (c == '%') {
      tokens.push_back({kAny, 0});
    } else if (c == '_') {
      tokens.push_back({kOne, 0});
    } else {
      tokens.push_back({kLiteral, c});
    }
  }
  const std::size_t n = text.size();
  const std::size_t m = tokens.size();
  // The extra row and column stand for the empty text and the empty pattern.
  std::vector<std::vector<bool>> match(n + 1, std::vector<bool>(m + 1, false));
  match[0][0] = true;
  // An empty text matches only while all tokens so far are "%", so the row turns false at the
  // first other token and stays so.
  for (std::size_t j = 1; j <= m; ++j) match[0][j] = match[0][j - 1] && tokens[j - 1].first == kAny;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const auto [kind, c] = tokens[j - 1];
      if (kind == kAny) {
        // "%" takes either nothing, the entry to the left, or one more character, the entry above.
        // For "ab" and "a%", match[1][1] gives match[1][2], which in turn gives match[2][2].
        match[i][j] = match[i][j - 1] || match[i - 1][j];
      } else if (kind == kOne ||
                 (kind == kLiteral && CompareLocaleChars(locale, c, text[i - 1]) == 0)) {
        // One token takes exactly one character, so the answer is that of both prefixes shortened
        // by one. Literals are compared under the locale, which lets the same table serve German.
        match[i][j] = match[i - 1][j - 1];
      }
    }
  }
  return match[n][m];
}

// Reference wildcard match: the plain recursive definition, with a pattern
// of nothing but wildcards matching any rest of the name.
bool ReferenceWildcard(const std::string& name, const std::string& pattern, bool percent_form,
                       char escape) {
  const char wildcard = percent_form ? '%' : '*';
  // This comes before the check for an empty name so that "**" matches "". The empty pattern is
  // excluded because find_first_not_of returns npos for it too, and it would then match any name.
  if (!pattern.empty() && pattern.find_first_not_of(wildcard) == std::string::npos) return true;
  if (name.empty()) return pattern.empty();
  if (pattern.empty()) return false;
  // A lone escape at the end has no second character, so it falls through and is compared as an
  // ordinary one.
  if (escape != 0 && pattern[0] == escape && pattern.size() >= 2) {
    // Bytes are compared exactly, so this reference is valid only for case-sensitive matching.
    return pattern[1] == name[0] &&
           ReferenceWildcard(name.substr(1), pattern.substr(2), percent_form, escape);
  }
  // The wildcard either ends here or takes one character and stays in the pattern. Two calls per
  // step grow exponentially, which is bearable only for short names.
  if (pattern[0] == wildcard) {
    return ReferenceWildcard(name, pattern.substr(1), percent_form, escape) ||
           ReferenceWildcard(name.substr(1), pattern, percent_form, escape);
  }
  if ((percent_form && pattern[0] == '_') || pattern[0] == name[0]) {
    return ReferenceWildcard(name.substr(1), pattern.substr(1), percent_form, escape);
  }
  return false;
}

TEST_F(PatternMatchTest, MatchersAgreeWithReferencesOnRandomInputs) {
  std::mt19937 random(20261212);
  const std::string alphabet = "ab%_*\\";
  auto random_text = [&](std::size_t max_length) {
    // So small an alphabet, half of it wildcards, brings about matches, repeated wildcards and
    // escapes before wildcards often enough to be tested.
    std::string text;
    const std::size_t length = random() % (max_length + 1);
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(8);
    const std::string pattern = random_text(7);
    const char escape = round % 2 == 0 ? '\\' : '\0';
    ASSERT_EQ(MatchLike(0, text, pattern, escape), ReferenceLike(text, pattern, escape))
        << "'" << text << "' LIKE '" << pattern << "' escape " << int(escape);
    // Together with the escape, which changes every round, this goes through all four combinations
    // in four rounds: percent with and without escape, then star with and without.
    const bool percent_form = round % 4 < 2;
    // The case flag must be true, since the reference compares exact bytes.
    ASSERT_EQ(MatchWildcard(text, pattern, percent_form, true, escape),
              ReferenceWildcard(text, pattern, percent_form, escape))
        << "'" << text << "' ~ '" << pattern << "' percent " << percent_form << " escape "
        << int(escape);
  }
}

TEST_F(PatternMatchTest, GermanLikeAgreesWithCharacterComparisonOnRandomInputs) {
  std::mt19937 random(7);
  // The letters contain pairs that differ only by accent and pairs that differ only by case. The
  // literal is split because the "e" after \xdc would be read as a hexadecimal digit.
  const std::string alphabet = "uU\xfc\xdc" "eE\xe9%_!";
  auto random_text = [&](std::size_t max_length) {
    std::string text;
    const std::size_t length = random() % (max_length + 1);
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    return text;
  };
  for (int round = 0; round < 5000; ++round) {
    const std::string text = random_text(8);
    const std::string pattern = random_text(7);
    const char escape = round % 2 == 0 ? '!' : '\0';
    // The reference decides each character with CompareLocaleChars, so this shows that MatchLike
    // under German gives the same result as comparing character by character.
    ASSERT_EQ(MatchLike(kGerman, text, pattern, escape),
              ReferenceLike(text, pattern, escape, kGerman))
        << "'" << text << "' LIKE '" << pattern << "' escape " << int(escape);
  }
}

TEST_F(PatternMatchTest, CharacterSteppingAndComparison) {
  const char text[] = "ab";
  const char* p = text;
  NextCharPos(kGerman, p);
  EXPECT_EQ(p, text + 1);
  // The pointer is passed by reference and moves on to the zero byte at text + 2; the two calls
  // after it must not step past the end of the text.
  NextCharPos(0, p);
  NextCharPos(0, p);  // at the zero byte: stays
  NextCharPos(0, p);
  EXPECT_EQ(p, text + 2);

  EXPECT_EQ(CompareLocaleCharAt(0, "a", "b"), -1);
  // The bytes compare as unsigned: 0xFC is above "u" (0x75), although it would be negative in a
  // signed char.
  EXPECT_EQ(CompareLocaleCharAt(0, "\xfc", "u"), 1);
  EXPECT_EQ(CompareLocaleCharAt(kGerman, "\xfc", "u"), 0);
  // Only inequality is checked, so the order of upper and lower case under German is left open.
  EXPECT_NE(CompareLocaleCharAt(kGerman, "U", "u"), 0);
}

}  // namespace
}  // namespace vedrix
