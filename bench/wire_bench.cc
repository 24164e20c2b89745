// Framing overhead of client/server messages: one message of 64 B, 4 KB and
// 1 MB built and read back (pack the block as one item, finish, receive,
// read the item) plain, compressed (preferred level 6, so the 64-byte block
// goes at level 1) and enciphered, against the bare calls on the same
// bytes: two copies for plain, zlib's compress2 and uncompress for
// compressed, Blowfish-CBC enciphering and deciphering for enciphered.
// Compare bytes_per_second of the Wire and Bare rows of one mode and size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "engine/lib/crypto/blowfish.h"
#include "engine/lib/crypto/md5.h"
#include "engine/lib/engine_base.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {
namespace {

enum Mode { kPlain, kCompressed, kEnciphered };

std::vector<std::uint8_t> TextBytes(std::size_t size) {
  static const char kWords[] = "Meyer;Mueller;Schmidt;1234.50;Schulz;Wagner;2026-12-12;Becker;Hoffmann\n";
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (x >> 28) == 0 ? static_cast<std::uint8_t>(x >> 16)
                              : static_cast<std::uint8_t>(kWords[(i + (x >> 29)) % (sizeof(kWords) - 1)]);
  }
  return bytes;
}

void BM_Wire(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const auto data = TextBytes(static_cast<std::size_t>(state.range(1)));
  TDataEngineBase engine;
  const TSignatureCheck signatures;
  TWireCipher cipher;
  TMessageWriter writer(signatures.Own());
  TMessageReader reader;
  const TPackOptions pack{.PreferredLevel = static_cast<std::uint8_t>(mode == kCompressed ? 6 : 0),
                          .Cipher = mode == kEnciphered ? &cipher : nullptr};
  const TUnpackOptions unpack{.Signatures = &signatures, .Cipher = pack.Cipher};
  for (auto _ : state) {
    writer.BeginPack();
    writer.Pack(data.data(), data.size());
    const auto message = writer.EndPack(270, pack);
    // The reader copies the message as a receive would.
    reader.BeginUnpack(message, unpack);
    const auto item = reader.UnpackRaw();
    benchmark::DoNotOptimize(item.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Bare(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const auto data = TextBytes(static_cast<std::size_t>(state.range(1)));
  const int level = data.size() <= 1024 ? 1 : 6;
  TBlowfishContext context;
  TMD5Digest key;
  MD5DigestString("brindlequay", key);
  BlowfishInit(context, key.data(), key.size(), nullptr);
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> received;
  for (auto _ : state) {
    switch (mode) {
      case kPlain:
        sent.assign(data.begin(), data.end());
        received.assign(sent.begin(), sent.end());
        break;
      case kCompressed: {
        uLongf size = compressBound(data.size());
        sent.resize(size);
        compress2(sent.data(), &size, data.data(), data.size(), level);
        sent.resize(size);
        // Into a buffer of the known size: the ideal, as a message does not
        // carry its inflated size.
        uLongf out = data.size();
        received.resize(out);
        uncompress(received.data(), &out, sent.data(), sent.size());
        break;
      }
      case kEnciphered:
        sent.assign(data.begin(), data.end());
        BlowfishEncryptBuffer(context, sent.data(), sent.size());
        received.assign(sent.begin(), sent.end());
        BlowfishDecryptBuffer(context, received.data(), received.size());
        break;
    }
    benchmark::DoNotOptimize(received.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"mode", "bytes"});
  for (int mode : {kPlain, kCompressed, kEnciphered}) {
    for (int size : {64, 4096, 1 << 20}) bench->Args({mode, size});
  }
}

BENCHMARK(BM_Wire)->Apply(Sizes);
BENCHMARK(BM_Bare)->Apply(Sizes);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
