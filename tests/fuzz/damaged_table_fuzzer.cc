// Fuzz target for damaged tables: every input is a list of byte mutations
// of the data, index or BLOB file of a small table (damaged_table_rig.h);
// a round that breaks a rule aborts, and so does any sanitizer report.
//
// Under clang the target is a libFuzzer program (run it with a corpus
// folder; configure the test build with -DVEDRIX_FUZZ=ON so that the libraries carry
// coverage hooks too); under another compiler it is a plain driver that
// replays the files and folders it is given, then runs random rounds from
// the seeds 1 .. VEDRIX_FUZZ_ROUNDS (with no arguments, 1000 rounds).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "damaged_table_rig.h"
#include "replay_driver.h"

namespace {

vedrix::fuzz_testing::TDamagedTableRig& Rig() {
  static vedrix::fuzz_testing::TDamagedTableRig rig;
  return rig;
}

void RunOne(const std::uint8_t* data, std::size_t size, const std::string& label = {}) {
  const std::string failure = Rig().Round(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "damaged table round %s failed: %s\n", label.c_str(), failure.c_str());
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
  return vedrix::fuzz_testing::ReplayOrRunRounds(argc, argv, 1000, RunOne, [](std::mt19937& random) {
    return vedrix::fuzz_testing::TDamagedTableRig::RandomMutations(random);
  });
}
#endif
