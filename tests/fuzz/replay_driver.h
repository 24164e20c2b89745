// The plain program a fuzz target becomes without libFuzzer: it replays the
// input files it is given, or with no arguments runs random rounds from the
// seeds 1 .. VEDRIX_FUZZ_ROUNDS.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vedrix::fuzz_testing {

// `run_one(data, size, label)` runs one round; `random_input(generator)`
// makes the input of a seeded round.
template <class RunOne, class RandomInput>
int ReplayOrRunRounds(int argc, char** argv, long default_rounds, RunOne run_one, RandomInput random_input) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      run_one(input.data(), input.size(), argv[i]);
    }
    return 0;
  }
  const char* rounds_text = std::getenv("VEDRIX_FUZZ_ROUNDS");
  const long rounds = rounds_text != nullptr ? std::atol(rounds_text) : default_rounds;
  for (long seed = 1; seed <= rounds; ++seed) {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const std::vector<std::uint8_t> input = random_input(random);
    run_one(input.data(), input.size(), "seed " + std::to_string(seed));
  }
  return 0;
}

}  // namespace vedrix::fuzz_testing
