// Pattern matching of the engine (see pattern_match.h).
//
// Both matchers walk text and pattern once and remember one restart point:
// the position of the last wildcard met and the text position at that
// moment. On a mismatch the wildcard takes one more character of the text
// and matching resumes after it. Because a later wildcard can absorb
// whatever an earlier one could, forgetting the earlier restart points loses
// no match.
#include "engine/lib/text/pattern_match.h"

#include "engine/lib/text/casing.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

namespace {

// The view up to its first zero byte.
std::string_view UpToZero(std::string_view Text) {
  const std::size_t zero = Text.find('\0');
  return zero == std::string_view::npos ? Text : Text.substr(0, zero);
}

// Character equality under one locale, case-sensitive: bytes under locale 0,
// the locale's rank table otherwise (fetched once per match).
class TCharEquality {
 public:
  explicit TCharEquality(std::int32_t LocaleID)
      : ranks_(LocaleID == 0 ? nullptr : &GetLocaleCharRanks(LocaleID, false)) {}

  bool operator()(char Left, char Right) const {
    if (ranks_ == nullptr) return Left == Right;
    return (*ranks_)[static_cast<unsigned char>(Left)] == (*ranks_)[static_cast<unsigned char>(Right)];
  }

 private:
  const TLocaleCharRanks* ranks_;
};

}  // namespace

bool MatchLike(std::int32_t LocaleID, std::string_view Text, std::string_view Pattern,
               char Escape) {
  const TCharEquality equal(LocaleID);
  const std::string_view text = UpToZero(Text);
  const std::string_view pattern = UpToZero(Pattern);
  const std::size_t n = text.size();
  const std::size_t m = pattern.size();
  // The rest of the pattern from p on is nothing but "%" when p lies past
  // its last other character.
  const std::size_t last_other = pattern.find_last_not_of('%');

  // After a "%" the text can only go on where its character equals the plain
  // character that follows the "%" in the pattern (if one does): the
  // positions before that would fail at once and hand the text back to the
  // "%" one character further on. Returns the first candidate position.
  auto next_candidate = [&](std::size_t from, std::size_t after_percent) {
    if (after_percent >= m) return from;
    const char c = pattern[after_percent];
    if (c == '%' || c == '_' || (Escape != '\0' && c == Escape)) return from;
    while (from < n && !equal(text[from], c)) ++from;
    return from;
  };

  std::size_t t = 0;
  std::size_t p = 0;
  bool restart_saved = false;
  std::size_t restart_p = 0;
  std::size_t restart_t = 0;
  while (true) {
    if (p < m && (last_other == std::string_view::npos || p > last_other)) return true;
    if (t == n && p == m) return true;

    bool matched = false;
    if (t < n && p < m) {
      if (Escape != '\0' && pattern[p] == Escape) {
        // The escaped character matches only itself; a trailing escape nothing.
        if (p + 1 < m && equal(text[t], pattern[p + 1])) {
          t += 1;
          p += 2;
          matched = true;
        }
      } else if (pattern[p] == '%') {
        restart_saved = true;
        restart_p = p;
        p += 1;
        t = next_candidate(t, p);
        restart_t = t;
        continue;
      } else if (pattern[p] == '_' || equal(text[t], pattern[p])) {
        t += 1;
        p += 1;
        matched = true;
      }
    }
    if (matched) continue;

    // Mismatch: let the last "%" take one more character of the text and go
    // on after the "%".
    if (!restart_saved || restart_t == n) return false;
    p = restart_p + 1;
    restart_t = next_candidate(restart_t + 1, p);
    t = restart_t;
  }
}

bool MatchWildcard(std::string_view Name, std::string_view Pattern, bool PercentForm,
                   bool CaseSensitive, char Escape) {
  const char wildcard = PercentForm ? '%' : '*';
  const TCaseTable* upper = CaseSensitive ? nullptr : &GetLocaleUpperTable(0);
  auto equal = [upper](char Left, char Right) {
    if (upper == nullptr) return Left == Right;
    return (*upper)[static_cast<unsigned char>(Left)] == (*upper)[static_cast<unsigned char>(Right)];
  };
  const std::size_t n = Name.size();
  const std::size_t m = Pattern.size();
  const std::size_t last_other = Pattern.find_last_not_of(wildcard);
  // Only wildcards left in the pattern. When the escape character is the
  // wildcard itself, a pair of them is a literal, so only a single one counts.
  auto only_wildcards_from = [&](std::size_t p) {
    if (p >= m) return false;
    if (Escape == wildcard) return p + 1 == m && Pattern[p] == wildcard;
    return last_other == std::string_view::npos || p > last_other;
  };

  std::size_t t = 0;
  std::size_t p = 0;
  bool restart_saved = false;
  std::size_t restart_p = 0;
  std::size_t restart_t = 0;
  while (true) {
    if (only_wildcards_from(p)) return true;
    if (t == n) return p == m;

    bool matched = false;
    if (p < m) {
      if (Escape != '\0' && Pattern[p] == Escape && m - p >= 2) {
        if (equal(Name[t], Pattern[p + 1])) {
          t += 1;
          p += 2;
          matched = true;
        }
      } else if (Pattern[p] == wildcard) {
        restart_saved = true;
        restart_p = p;
        restart_t = t;
        p += 1;
        continue;
      } else if ((PercentForm && Pattern[p] == '_') || equal(Name[t], Pattern[p])) {
        t += 1;
        p += 1;
        matched = true;
      }
    }
    if (matched) continue;

    if (!restart_saved) return false;
    p = restart_p + 1;
    restart_t += 1;
    t = restart_t;
  }
}

void NextCharPos([[maybe_unused]] std::int32_t LocaleID, const char*& P) {
  if (*P != '\0') ++P;
}

int CompareLocaleCharAt(std::int32_t LocaleID, const char* Left, const char* Right) {
  return CompareLocaleChars(LocaleID, *Left, *Right, false);
}

}  // namespace vedrix
