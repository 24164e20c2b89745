// The dispatcher's fuzz rounds from random and mutated inputs (the fuzz
// target in tests/fuzz runs the same rounds from a fuzzer's inputs). Set
// VEDRIX_LONG_TESTS=1 for many more rounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "dispatch_fuzz_rig.h"
#include "long_tests.h"

namespace vedrix::test {
namespace {

std::vector<std::uint8_t> Record(std::uint8_t kind, std::uint16_t code, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> record = {kind, static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8),
                                      static_cast<std::uint8_t>(bytes.size())};
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

TEST(DispatchFuzz, RandomRequestsNeverStopTheServer) {
  fuzz_testing::TDispatchFuzzRig rig;
  const int rounds = vedrix::test::LongTestsWanted() ? 3000 : 150;
  // Codes the dispatcher serves, with random items.
  const std::uint16_t codes[] = {0, 1, 10, 20, 30, 40, 41, 80, 90, 100, 840, 900, 901, 990, 1090, 1100,
                                 1240, 1250, 780, 1251, 60, 65535};
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(random() & 1)};
    const int records = 1 + static_cast<int>(random() % 6);
    for (int r = 0; r < records; ++r) {
      std::vector<std::uint8_t> bytes(random() % 40);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      const std::uint8_t kind = random() % 8 == 0 ? 1 : 0;
      const auto record = Record(kind, codes[random() % std::size(codes)], bytes);
      input.insert(input.end(), record.begin(), record.end());
    }
    const std::string failure = rig.Round(input.data(), input.size());
    ASSERT_TRUE(failure.empty()) << "round " << round << ": " << failure;
  }
}

}  // namespace
}  // namespace vedrix::test
