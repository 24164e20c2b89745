// Walking every set bit of a 10M-bit TDataBitmap at 0.1% and 50% density
// with NextBitSet (word skipping) and PriorBitSet, against a naive loop that
// tests each position, and counting with TotalBitsSet against a naive count.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/lib/data_bitmap.h"

namespace vedrix {
namespace {

// Compares the bitmap's own iteration and counting with position-by-position tests over identical
// bits. A shared helper fills a bitmap the first time it is asked for and returns the same object
// afterwards, before any timed loop starts. Sums and counts go through DoNotOptimize so that the
// compiler cannot drop the work. Positions run from 1 to kBits.
constexpr std::int32_t kBits = 10'000'000;

// range(0) is the density in tenths of a percent.
const TDataBitmap& Bitmap(std::int64_t permille) {
  static TDataBitmap sparse, half;
  // Any argument other than 1 selects the second bitmap, and the first call fixes its density, so
  // a further density such as 10 needs a bitmap of its own.
  TDataBitmap& bitmap = permille == 1 ? sparse : half;
  if (bitmap.BitCount() == 0) {
    bitmap.SetBitCount(kBits);
    std::mt19937 random(3);
    std::bernoulli_distribution coin(permille / 1000.0);
    for (std::int32_t n = 1; n <= kBits; ++n) {
      if (coin(random)) bitmap.SetBit(n);
    }
  }
  return bitmap;
}

void BM_Bitmap_NextBitSet(benchmark::State& state) {
  const TDataBitmap& bitmap = Bitmap(state.range(0));
  for (auto _ : state) {
    std::int64_t sum = 0;
    // n is both cursor and result: with bits 3 and 7 set it goes 0, 3, 7, and starting at 0 keeps
    // bit 1 in the walk.
    for (std::int32_t n = 0; bitmap.NextBitSet(n);) sum += n;
    benchmark::DoNotOptimize(sum);
  }
  // Items are positions, not set bits, so rates compare directly with the naive loop at either
  // density.
  state.SetItemsProcessed(state.iterations() * kBits);
}
BENCHMARK(BM_Bitmap_NextBitSet)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Bitmap_PriorBitSet(benchmark::State& state) {
  const TDataBitmap& bitmap = Bitmap(state.range(0));
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Starts one past the last position so that bit kBits itself is included.
    for (std::int32_t n = bitmap.BitCount() + 1; bitmap.PriorBitSet(n);) sum += n;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}
BENCHMARK(BM_Bitmap_PriorBitSet)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Bitmap_NaiveLoop(benchmark::State& state) {
  const TDataBitmap& bitmap = Bitmap(state.range(0));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::int32_t n = 1; n <= kBits; ++n) {
      if (bitmap.BitSet(n)) sum += n;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}
BENCHMARK(BM_Bitmap_NaiveLoop)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Bitmap_TotalBitsSet(benchmark::State& state) {
  const TDataBitmap& bitmap = Bitmap(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bitmap.TotalBitsSet());
  state.SetItemsProcessed(state.iterations() * kBits);
}
BENCHMARK(BM_Bitmap_TotalBitsSet)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Bitmap_NaiveCount(benchmark::State& state) {
  const TDataBitmap& bitmap = Bitmap(state.range(0));
  for (auto _ : state) {
    std::int32_t count = 0;
    for (std::int32_t n = 1; n <= kBits; ++n) count += bitmap.BitSet(n);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kBits);
}
BENCHMARK(BM_Bitmap_NaiveCount)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
