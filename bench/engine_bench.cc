// The engine object's cipher and compression entry points against the raw
// routines they fall back to, on the same buffers in one run: the cost of
// going through TDataEngine (hook dispatch, state checks, error mapping).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/core/engine.h"
#include "engine/lib/crypto/blowfish.h"
#include "engine/lib/crypto/compression.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {
namespace {

// Runs four benchmarks in two pairs, encryption and decompression, plus a fifth that times one
// error being thrown and caught. Both halves of a pair build the same input from the same helpers,
// so the gap between their byte rates is the engine's share. Engine, key setup and packed data are
// made before the timed loop and stay out of the figures.
constexpr std::size_t kBufferSize = 65536;

// The bytes stay in 0 to 96 and repeat every 97 positions, starting 0, 31, 62, 93, 27 (124 % 97),
// so each call with the same size gives the same data.
std::vector<std::uint8_t> Sample(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 31) % 97);
  return data;
}

// An MD5 digest is 16 bytes long, which is the key length both cipher benchmarks pass on.
TMD5Digest Key() {
  TMD5Digest key;
  MD5DigestString("benchmark password", key);
  return key;
}

void BM_EngineEncrypt(benchmark::State& state) {
  TDataEngine engine;
  const TMD5Digest key = Key();
  TCipherState cipher = engine.CryptoInit(key.data(), 16);
  std::vector<std::uint8_t> buffer = Sample(kBufferSize);
  for (auto _ : state) {
    // Encryption is in place, so from the second iteration on the input is the previous output;
    // the length stays 65536, and so does the work.
    engine.Encrypt(cipher, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_EngineEncrypt);

void BM_RawBlowfishEncryptBuffer(benchmark::State& state) {
  const TMD5Digest key = Key();
  TBlowfishContext context{};
  BlowfishInit(context, key.data(), 16);
  std::vector<std::uint8_t> buffer = Sample(kBufferSize);
  for (auto _ : state) {
    BlowfishEncryptBuffer(context, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_RawBlowfishEncryptBuffer);

void BM_EngineDecompress(benchmark::State& state) {
  TDataEngine engine;
  const std::vector<std::uint8_t> data = Sample(kBufferSize);
  const std::vector<std::uint8_t> packed = CompressBuffer(data.data(), data.size(), 6);
  for (auto _ : state) {
    std::vector<std::uint8_t> out = engine.Decompress(packed.data(), packed.size());
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the unpacked bytes, not the smaller or larger packed input, as the raw benchmark does
  // too.
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_EngineDecompress);

void BM_RawDecompressBuffer(benchmark::State& state) {
  const std::vector<std::uint8_t> data = Sample(kBufferSize);
  const std::vector<std::uint8_t> packed = CompressBuffer(data.data(), data.size(), 6);
  for (auto _ : state) {
    // The raw routine takes its output limit as an argument, while the engine call above passes
    // none.
    std::vector<std::uint8_t> out =
        DecompressBuffer(packed.data(), packed.size(), kDefaultMaxDecompressBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_RawDecompressBuffer);

void BM_RaiseAndCatchEngineError(benchmark::State& state) {
  TDataEngine engine;
  for (auto _ : state) {
    try {
      // The loop continues only because the handler catches this type; any other exception would
      // leave the benchmark.
      engine.RaiseError(VEDRIX_KEYVIOL, {.TableName = "customer", .IndexName = "ByName"});
    } catch (const EVEDRIXEngineError& e) {
      benchmark::DoNotOptimize(e.ErrorCode());
    }
  }
}
BENCHMARK(BM_RaiseAndCatchEngineError);

}  // namespace
}  // namespace vedrix
BENCHMARK_MAIN();
