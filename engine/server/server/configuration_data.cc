// Name order and pattern rights of the configuration.
#include "engine/server/server/configuration_data.h"

#include <algorithm>

#include "engine/lib/text/pattern_match.h"
#include "platform/ansi_text.h"

namespace vedrix {

// Orders names by their upper-cased bytes, so "Bob" and "BOB" are one map key, and gives the
// rights lookup below the order in which it tries its patterns.
bool TNameLess::operator()(std::string_view left, std::string_view right) const {
  const TCaseTable& upper = AnsiUpperTable();
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [&upper](char a, char b) {
    return upper[static_cast<std::uint8_t>(a)] < upper[static_cast<std::uint8_t>(b)];
  });
}

bool NameMatchesPattern(std::string_view name, std::string_view pattern) {
  return MatchWildcard(name, pattern, /*PercentForm=*/false, /*CaseSensitive=*/false, /*Escape=*/0);
}

std::uint32_t AuthorizeByPattern(const TPatternRights& patterns, std::string_view user_name) {
  // The first match ends the search: "*" sorts before letters, so its rights are taken even where
  // "BOB" also matches.
  for (const auto& [pattern, rights] : patterns) {
    if (NameMatchesPattern(user_name, pattern)) return rights;
  }
  return 0;
}

}  // namespace vedrix
