// Blowfish (64-bit blocks, 16 rounds, the published P-array and S-boxes
// from the hexadecimal digits of pi) and its cipher-block-chaining mode.
// This is the engine's built-in cipher behind TDataEngine's cipher hooks.
// Blocks are read and written as two big-endian 32-bit halves, so results
// are byte-exact to the published test vectors.
//
// A context carries its chaining value: one context must not be used by two
// threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vedrix {

inline constexpr std::size_t kBlowfishBlockSize = 8;
inline constexpr std::size_t kBlowfishRounds = 16;
// Longest key that still reaches every P word (18 words x 4 bytes).
inline constexpr std::size_t kBlowfishMaxKeyLength = 72;

// The full cipher state, 4,184 bytes: initialisation vector, chaining value,
// the four S-boxes and the P-array.
struct TBlowfishContext {
  std::uint8_t IV[kBlowfishBlockSize];
  std::uint8_t Chain[kBlowfishBlockSize];
  std::uint32_t SBox[4][256];
  std::uint32_t PArray[kBlowfishRounds + 2];
};
static_assert(sizeof(TBlowfishContext) == 4184);

// Sets up `context` for `key` (`keyLength` bytes; only the first 72 bytes
// reach the key schedule). `iv` is 8 bytes, or null for eight zero bytes;
// the chaining value starts at the IV. An empty key leaves the standard
// P-array unkeyed before the expansion.
void BlowfishInit(TBlowfishContext& context, const void* key, std::size_t keyLength,
                  const std::uint8_t* iv = nullptr);

// One 8-byte block; `in` and `out` may be the same buffer.
void BlowfishEncryptBlock(const TBlowfishContext& context, const std::uint8_t* in,
                          std::uint8_t* out);
void BlowfishDecryptBlock(const TBlowfishContext& context, const std::uint8_t* in,
                          std::uint8_t* out);

// CBC steps on one block (in place allowed): encrypt sets out to
// E(in XOR chain) and chain to out; decrypt sets out to D(in) XOR chain and
// chain to the original in.
void BlowfishEncryptCBC(TBlowfishContext& context, const std::uint8_t* in, std::uint8_t* out);
void BlowfishDecryptCBC(TBlowfishContext& context, const std::uint8_t* in, std::uint8_t* out);

// Chaining value back to the initialisation vector.
void BlowfishResetChain(TBlowfishContext& context);

// Whole-buffer CBC in place, as the engine enciphers a record, page, block or
// message: the whole 8-byte blocks are chained in order, the last size mod 8
// bytes stay plain (a buffer under 8 bytes is left unchanged), and the chain
// is reset afterwards, so every buffer is an independent stream from the IV
// and its length never changes.
void BlowfishEncryptBuffer(TBlowfishContext& context, void* buffer, std::size_t size);
void BlowfishDecryptBuffer(TBlowfishContext& context, void* buffer, std::size_t size);

// destination[i] = source[i] XOR mask[i] for `count` bytes.
void XorBlock(const std::uint8_t* source, const std::uint8_t* mask, std::uint8_t* destination,
              std::size_t count);

}  // namespace vedrix
