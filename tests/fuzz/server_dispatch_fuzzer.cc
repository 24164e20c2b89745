// Fuzz target of the server's dispatcher: every input is a run of requests
// sent over one connection to a live server in this process
// (dispatch_fuzz_rig.h); a round after which a good client no longer gets
// its answer aborts, and so does any sanitizer report.
//
// Built with -DVEDRIX_FUZZ=ON. Under clang the target is a libFuzzer
// program (run it with a corpus folder); under another compiler it is a
// plain driver that replays the files it is given, or with no arguments
// runs random rounds from the seeds 1 .. VEDRIX_FUZZ_ROUNDS (default 300).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dispatch_fuzz_rig.h"

namespace {

vedrix::fuzz_testing::TDispatchFuzzRig& Rig() {
  static vedrix::fuzz_testing::TDispatchFuzzRig rig;
  return rig;
}

void RunOne(const std::uint8_t* data, std::size_t size, const std::string& label = {}) {
  const std::string failure = Rig().Round(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "dispatch round %s failed: %s\n", label.c_str(), failure.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RunOne(data, size);
  return 0;
}

#ifndef VEDRIX_LIBFUZZER
int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      RunOne(input.data(), input.size(), argv[i]);
    }
    return 0;
  }
  const char* rounds_text = std::getenv("VEDRIX_FUZZ_ROUNDS");
  const long rounds = rounds_text != nullptr ? std::atol(rounds_text) : 300;
  for (long seed = 1; seed <= rounds; ++seed) {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    std::vector<std::uint8_t> input(1 + random() % 200);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
    RunOne(input.data(), input.size(), "seed " + std::to_string(seed));
  }
  return 0;
}
#endif
