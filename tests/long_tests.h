// Whether the opt-in long runs are wanted: the random, soak and kill tests
// run their short version in every test run and their long version only
// when the environment variable VEDRIX_LONG_TESTS is "1".
#pragma once

#include <cstdlib>
#include <string_view>

namespace vedrix::test {

inline bool LongTestsWanted() {
  const char* value = std::getenv("VEDRIX_LONG_TESTS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace vedrix::test
