// The plain program a fuzz target becomes without libFuzzer: it replays the
// input files and the files of the folders it is given, then runs random
// rounds from the seeds 1 .. VEDRIX_FUZZ_ROUNDS (with no arguments and no
// VEDRIX_FUZZ_ROUNDS, the target's default number of rounds).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vedrix::fuzz_testing {

// The files named by `argument`: the file itself, or a folder's regular
// files in name order (so a replay is the same on every machine).
inline std::vector<std::filesystem::path> ReplayFiles(const std::filesystem::path& argument) {
  if (!std::filesystem::is_directory(argument)) return {argument};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argument)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A random input of 1 .. max_size bytes.
inline std::vector<std::uint8_t> RandomBytes(std::mt19937& random, std::size_t max_size) {
  std::vector<std::uint8_t> input(1 + random() % max_size);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  return input;
}

// `run_one(data, size, label)` runs one round; `random_input(generator)`
// makes the input of a seeded round.
template <class RunOne, class RandomInput>
int ReplayOrRunRounds(int argc, char** argv, long default_rounds, RunOne run_one, RandomInput random_input) {
  long replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& file : ReplayFiles(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
      }
      const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      run_one(input.data(), input.size(), file.string());
      ++replayed;
    }
  }
  const char* rounds_text = std::getenv("VEDRIX_FUZZ_ROUNDS");
  const long rounds = rounds_text != nullptr ? std::atol(rounds_text) : argc > 1 ? 0 : default_rounds;
  for (long seed = 1; seed <= rounds; ++seed) {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const std::vector<std::uint8_t> input = random_input(random);
    run_one(input.data(), input.size(), "seed " + std::to_string(seed));
  }
  std::printf("%ld inputs replayed, %ld random rounds run\n", replayed, std::max(rounds, 0L));
  return 0;
}

}  // namespace vedrix::fuzz_testing
