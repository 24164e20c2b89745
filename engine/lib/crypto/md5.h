// MD5 message digest (RFC 1321). The engine uses it for the signature that
// heads every table file, stream, backup and wire message, for the key and
// the stored check of table passwords, and for the hash of every record.
// Results are byte-exact to RFC 1321; the digest is the 16 bytes A, B, C, D
// written little-endian, exactly as stored on disk and sent on the wire.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vedrix {

inline constexpr std::size_t kMD5DigestSize = 16;
inline constexpr std::size_t kMD5BlockSize = 64;

// The 16-byte digest, first byte first.
using TMD5Digest = std::array<std::uint8_t, kMD5DigestSize>;

// The running MD5 state: four state words, the message length in bits (low
// word first) and the pending partial input block. 88 bytes. MD5Final
// zero-fills it.
struct TMD5Context {
  std::uint32_t State[4];
  std::uint32_t Count[2];
  std::uint8_t Buffer[kMD5BlockSize];
};
static_assert(sizeof(TMD5Context) == 88);

void MD5Init(TMD5Context& context);
// Adds `count` bytes at `data` (may be null when count is 0).
void MD5Update(TMD5Context& context, const void* data, std::size_t count);
// Pads, writes the digest and wipes the context.
void MD5Final(TMD5Digest& digest, TMD5Context& context);
// Runs the compression function over one 64-byte block.
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[kMD5BlockSize]);
// Words <-> little-endian bytes. `length` is a byte count, a multiple of 4.
void MD5Encode(std::uint8_t* output, const std::uint32_t* input, std::size_t length);
void MD5Decode(std::uint32_t* output, const std::uint8_t* input, std::size_t length);

void MD5DigestBuffer(const void* data, std::size_t length, TMD5Digest& digest);
// Digest of the text's bytes as they stand (Windows-1252), no terminator.
void MD5DigestString(std::string_view text, TMD5Digest& digest);
bool MD5DigestsEqual(const TMD5Digest& left, const TMD5Digest& right);
// 32 upper-case hexadecimal digits, first byte first.
std::string MD5DigestToHex(const TMD5Digest& digest);

}  // namespace vedrix
