// Compression through the engine object's entry points (TDataEngine::Compress
// and Decompress, no hook installed: the built-in routines behind the hook
// dispatch and error mapping), the built-in CompressBuffer and
// DecompressBuffer themselves, and zlib's own one-call compress2/uncompress,
// all on the same data (text-like table content; 4 KB BLOB, 64 KB and 1 MB
// pieces) at level 6 in one run. Compare bytes_per_second of a group.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "engine/core/engine.h"
#include "engine/lib/crypto/compression.h"

namespace vedrix {
namespace {

std::vector<std::uint8_t> TextBytes(std::size_t size) {
  static const char kWords[] =
      "Meyer;Mueller;Schmidt;1234.50;Schulz;Wagner;2026-12-12;Becker;Hoffmann\n";
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (x >> 28) == 0
                   ? static_cast<std::uint8_t>(x >> 16)
                   : static_cast<std::uint8_t>(kWords[(i + (x >> 29)) % (sizeof(kWords) - 1)]);
  }
  return bytes;
}

void BM_Compress_Ours(benchmark::State& state) {
  const auto data = TextBytes(state.range(0));
  for (auto _ : state) {
    auto packed = CompressBuffer(data.data(), data.size(), 6);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Compress_Ours)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_Compress_Engine(benchmark::State& state) {
  TDataEngine engine;
  const auto data = TextBytes(state.range(0));
  for (auto _ : state) {
    auto packed = engine.Compress(data.data(), data.size(), 6);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Compress_Engine)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_Compress_Zlib(benchmark::State& state) {
  const auto data = TextBytes(state.range(0));
  for (auto _ : state) {
    // The caller of compress2 must allocate and trim as well.
    uLongf size = compressBound(data.size());
    std::vector<std::uint8_t> packed(size);
    compress2(packed.data(), &size, data.data(), data.size(), 6);
    packed.resize(size);
    packed.shrink_to_fit();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Compress_Zlib)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// The size is known, as a copy's reader knows each piece's.
void BM_Decompress_Ours(benchmark::State& state) {
  const auto data = TextBytes(state.range(0));
  const auto packed = CompressBuffer(data.data(), data.size(), 6);
  for (auto _ : state) {
    auto plain = DecompressBuffer(packed.data(), packed.size(), data.size(), data.size());
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Decompress_Ours)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// The expected size is the cap, as the BLOB and copy readers pass it.
void BM_Decompress_Engine(benchmark::State& state) {
  TDataEngine engine;
  const auto data = TextBytes(state.range(0));
  const auto packed = CompressBuffer(data.data(), data.size(), 6);
  for (auto _ : state) {
    auto plain = engine.Decompress(packed.data(), packed.size(), data.size());
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Decompress_Engine)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// zlib's uncompress with the exact size known in advance: the best case.
void BM_Decompress_Zlib(benchmark::State& state) {
  const auto data = TextBytes(state.range(0));
  const auto packed = CompressBuffer(data.data(), data.size(), 6);
  for (auto _ : state) {
    std::vector<std::uint8_t> plain(data.size());
    uLongf size = plain.size();
    uncompress(plain.data(), &size, packed.data(), packed.size());
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Decompress_Zlib)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
