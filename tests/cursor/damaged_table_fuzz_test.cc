// Damaged tables from fixed seeds: bytes of the data, index or BLOB file
// mutated, then read, verify, repair and verify again (the rules are in
// damaged_table_rig.h). A few hundred rounds here; VEDRIX_LONG_TESTS=1 runs
// many more. The fuzz target in tests/fuzz runs the same rounds from a
// fuzzer's inputs.
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "damaged_table_rig.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using fuzz_testing::TDamagedTableRig;

TEST(DamagedTableFuzz, EveryDamageIsFoundAndRepairedWithEngineErrorsOnly) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int rounds = long_run ? 20000 : 300;
  TDamagedTableRig rig;
  int failures = 0;
  for (int round = 0; round < rounds && failures < 5; ++round) {
    std::mt19937 random(static_cast<std::uint32_t>(round) * 7919u + 17u);
    const std::vector<std::uint8_t> input = TDamagedTableRig::RandomMutations(random);
    const std::string failure = rig.Round(input.data(), input.size());
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "round " << round << ": " << failure;
    }
  }
}

}  // namespace
}  // namespace vedrix
