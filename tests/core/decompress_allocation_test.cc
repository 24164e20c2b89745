// Inflating a buffer whose size the caller knows (a 64 KB piece of a
// compressed copy, a test's 1 MB buffer) allocates its output once at that
// size, instead of growing it 64 KB at a time and copying what was already
// inflated at every step. Counted with the benchmarks' allocation counter.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bench/allocation_counter.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/crypto/compression.h"

namespace vedrix {
namespace {

std::vector<std::uint8_t> TextBytes(std::size_t size) {
  static const char kWords[] = "Meyer;Mueller;Schmidt;1234.50;Schulz;Wagner;2026-12-12\n";
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(kWords[(i + (x >> 29)) % (sizeof(kWords) - 1)]);
  }
  return bytes;
}

TEST(DecompressAllocationTest, KnownSizeAllocatesTheOutputOnce) {
  TDataEngine engine;
  for (std::size_t size : {std::size_t{65536}, std::size_t{1} << 20, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const auto input = TextBytes(size);
    const auto packed = CompressBuffer(input.data(), input.size(), 6);
    // The first call sets up the thread's inflate workspace.
    ASSERT_EQ(engine.Decompress(packed.data(), packed.size(), size), input);

    const std::uint64_t before = bench::AllocationCount();
    const auto plain = engine.Decompress(packed.data(), packed.size(), size);
    EXPECT_EQ(bench::AllocationCount() - before, 1u);
    EXPECT_EQ(plain, input);
  }
}

TEST(DecompressAllocationTest, UnknownSizeStillGrowsToTheWholeOutput) {
  TDataEngine engine;
  const auto input = TextBytes(1 << 20);
  const auto packed = CompressBuffer(input.data(), input.size(), 6);
  EXPECT_EQ(engine.Decompress(packed.data(), packed.size()), input);
  // An expected size that is too small is still only a cap.
  EXPECT_THROW(engine.Decompress(packed.data(), packed.size(), input.size() - 1),
               EVEDRIXEngineError);
  // One that is too large costs a larger start, never a wrong result.
  const auto plain = DecompressBuffer(packed.data(), packed.size(), 4u << 20, 4u << 20);
  EXPECT_EQ(plain, input);
  EXPECT_EQ(plain.capacity(), input.size());
}

}  // namespace
}  // namespace vedrix
