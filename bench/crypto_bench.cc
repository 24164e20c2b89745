// MD5 and Blowfish-CBC throughput of the engine's own routines, side by side
// with OpenSSL's on the same buffers: 64 bytes (a short record), 4 KB (an
// index page or BLOB block) and 1 MB (a backup piece). Compare the
// bytes_per_second of a pair (Ours / OpenSSL) for the ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/lib/crypto/blowfish.h"
#include "engine/lib/crypto/md5.h"

#ifdef VEDRIX_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace vedrix {
namespace {

std::vector<std::uint8_t> Buffer(std::size_t size) {
  std::mt19937 random(1);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

const std::uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                               0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

void BM_MD5_Ours(benchmark::State& state) {
  const auto data = Buffer(state.range(0));
  TMD5Digest digest;
  for (auto _ : state) {
    MD5DigestBuffer(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_MD5_Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);

// The whole-buffer loop that TDataEngine::Encrypt uses with the built-in
// cipher.
void BM_BlowfishCBC_Ours(benchmark::State& state) {
  auto data = Buffer(state.range(0));
  auto context = std::make_unique<TBlowfishContext>();
  BlowfishInit(*context, kKey, sizeof(kKey));
  for (auto _ : state) {
    BlowfishEncryptBuffer(*context, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_BlowfishCBC_Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);

// One CBC step per block, as a per-block cipher hook drives it.
void BM_BlowfishCBC_OursPerBlock(benchmark::State& state) {
  auto data = Buffer(state.range(0));
  auto context = std::make_unique<TBlowfishContext>();
  BlowfishInit(*context, kKey, sizeof(kKey));
  for (auto _ : state) {
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
      BlowfishEncryptCBC(*context, &data[i], &data[i]);
    BlowfishResetChain(*context);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_BlowfishCBC_OursPerBlock)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_BlowfishInit_Ours(benchmark::State& state) {
  auto context = std::make_unique<TBlowfishContext>();
  for (auto _ : state) {
    BlowfishInit(*context, kKey, sizeof(kKey));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlowfishInit_Ours);

#ifdef VEDRIX_HAVE_OPENSSL
void BM_MD5_OpenSSL(benchmark::State& state) {
  const auto data = Buffer(state.range(0));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const EVP_MD* md5 = EVP_md5();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(context, md5, nullptr);
    EVP_DigestUpdate(context, data.data(), data.size());
    EVP_DigestFinal_ex(context, digest, &size);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_MD5_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Blowfish lives in OpenSSL 3's legacy provider.
bool LoadLegacyProvider() {
  static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                             OSSL_PROVIDER_load(nullptr, "default") != nullptr;
  return loaded;
}

void BM_BlowfishCBC_OpenSSL(benchmark::State& state) {
  if (!LoadLegacyProvider()) {
    state.SkipWithError("OpenSSL legacy provider not available");
    return;
  }
  auto data = Buffer(state.range(0));
  const unsigned char iv[8] = {};
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(context, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(context, sizeof(kKey));
  EVP_CIPHER_CTX_set_padding(context, 0);
  EVP_EncryptInit_ex2(context, nullptr, kKey, iv, nullptr);
  int outLength = 0;
  // Same work as ours: the same bytes must come out.
  {
    auto theirs = data;
    auto ours = data;
    EVP_EncryptUpdate(context, theirs.data(), &outLength, theirs.data(),
                      static_cast<int>(theirs.size()));
    auto reference = std::make_unique<TBlowfishContext>();
    BlowfishInit(*reference, kKey, sizeof(kKey));
    BlowfishEncryptBuffer(*reference, ours.data(), ours.size());
    if (theirs != ours) {
      state.SkipWithError("OpenSSL and engine Blowfish-CBC disagree");
      return;
    }
  }
  for (auto _ : state) {
    // Each buffer starts a new chain from the IV, as the engine's does.
    EVP_EncryptInit_ex2(context, nullptr, nullptr, iv, nullptr);
    EVP_EncryptUpdate(context, data.data(), &outLength, data.data(), static_cast<int>(data.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_BlowfishCBC_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
#else
// Built without OpenSSL: the reference rows still appear, each saying why
// it has no figures, so that no pair loses its other half without a word.
void BM_OpenSSLMissing(benchmark::State& state) {
  state.SkipWithError(
      "not built: OpenSSL (libssl-dev) was not found when the build was configured");
}
BENCHMARK(BM_OpenSSLMissing)->Name("BM_MD5_OpenSSL")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSSLMissing)->Name("BM_BlowfishCBC_OpenSSL")->Arg(64)->Arg(4096)->Arg(1 << 20);
#endif

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
