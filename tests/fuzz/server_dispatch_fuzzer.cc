// Fuzz target of the server's dispatcher: every input is a run of requests
// sent over one connection to a live server in this process
// (dispatch_fuzz_rig.h); a round after which a good client no longer gets
// its answer aborts, and so does any sanitizer report.
//
// Under clang the target is a libFuzzer program (run it with a corpus
// folder; configure the test build with -DVEDRIX_FUZZ=ON so that the libraries carry
// coverage hooks too); under another compiler it is a plain driver that
// replays the files and folders it is given, then runs random rounds from
// the seeds 1 .. VEDRIX_FUZZ_ROUNDS (with no arguments, 300 rounds).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dispatch_fuzz_rig.h"
#include "replay_driver.h"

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
  return vedrix::fuzz_testing::ReplayOrRunRounds(argc, argv, 300, RunOne, [](std::mt19937& random) {
    return vedrix::fuzz_testing::RandomBytes(random, 200);
  });
}
#endif
