// The pseudo-random generator of the original platform. Stored files (the
// scrambled texts of the programs) depend on its exact sequence, so the
// recurrence must never change:
//   state := state * 134775813 + 1  (mod 2^32)
//   a draw below N is the high 32 bits of the 64-bit product state * N,
// taken after the state was advanced.
#pragma once

#include <cstdint>

namespace vedrix {

class TRandomGenerator {
 public:
  explicit TRandomGenerator(std::uint32_t seed = 0) : seed_(seed) {}

  std::uint32_t Seed() const { return seed_; }
  void SetSeed(std::uint32_t seed) { seed_ = seed; }

  // Advances the state and returns a number in [0, range); 0 when range is
  // 0.
  std::uint32_t Random(std::uint32_t range) {
    seed_ = seed_ * 134775813u + 1u;
    return static_cast<std::uint32_t>((std::uint64_t{seed_} * range) >> 32);
  }

 private:
  std::uint32_t seed_;
};

}  // namespace vedrix
