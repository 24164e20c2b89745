// Fuzz target of the configuration reader: the input is read once as a
// whole file (version, enciphered and compressed body) and once as a plain
// body of the current version, the path that random bytes reach rarely
// through the cipher. Every input must load or be refused with
// EConfigurationFileError. A libFuzzer program under clang, a replay driver
// otherwise (tests/fuzz/replay_driver.h).
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "engine/server/server/configuration_file.h"
#include "tests/fuzz/replay_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vedrix::TWireCipher cipher;
  const std::span<const std::uint8_t> input(data, size);
  try {
    vedrix::DecodeConfigurationFile(input, cipher);
  } catch (const vedrix::EConfigurationFileError&) {
  }
  try {
    vedrix::DecodeConfigurationBody(input, vedrix::kConfigurationVersion);
  } catch (const vedrix::EConfigurationFileError&) {
  }
  return 0;
}

#ifndef VEDRIX_LIBFUZZER
int main(int argc, char** argv) {
  return vedrix::fuzz_testing::ReplayOrRunRounds(
      argc, argv, 10000,
      [](const std::uint8_t* data, std::size_t size, const std::string&) { LLVMFuzzerTestOneInput(data, size); },
      [](std::mt19937& random) { return vedrix::fuzz_testing::RandomBytes(random, 1024); });
}
#endif
