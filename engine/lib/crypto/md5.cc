// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen steps,
// length padding in bits. The steps are unrolled; input words are loaded
// little-endian whatever the host order.
#include "engine/lib/crypto/md5.h"

#include <bit>
#include <cstring>

namespace vedrix {
namespace {

// The memcpy allows p any alignment, which matters because MD5Update transforms blocks straight
// from the caller's data.
inline std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  }
}

// The four auxiliary functions, in forms that need fewer operations than the
// textbook ones but give the same bits.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Picks y's bit where x has a 1 and z's bit where it has a 0: for a 1 bit, z ^ (y ^ z) leaves y.
  return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // The same selection with z as the selector: x where z is 1, y where it is 0.
  return y ^ (z & (x ^ y));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step: a takes in the round function of the other three, a message word and a constant, is
// rotated left by s, then has b added; sums wrap modulo 2^32. The four values are never moved.
// Each call names them shifted by one place instead (a b c d, then d a b c), so the order of the
// calls matters and the names line up again after four steps.
#define VEDRIX_MD5_STEP(f, a, b, c, d, x, s, ac)          \
  a += f(b, c, d) + (x) + static_cast<std::uint32_t>(ac); \
  a = std::rotl(a, s) + b;

// The other 63 bytes are zero. MD5Final asks for at most 64 bytes (index 56: 120 - 56), so one
// block is enough.
const std::uint8_t kPadding[kMD5BlockSize] = {0x80};

}  // namespace

// Here i counts words and j bytes. Whole words are written, so a length of 6 would store 8 bytes.
void MD5Encode(std::uint8_t* output, const std::uint32_t* input, std::size_t length) {
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
    output[j] = static_cast<std::uint8_t>(input[i]);
    output[j + 1] = static_cast<std::uint8_t>(input[i] >> 8);
    output[j + 2] = static_cast<std::uint8_t>(input[i] >> 16);
    output[j + 3] = static_cast<std::uint8_t>(input[i] >> 24);
  }
}

// The inverse of MD5Encode: a length of 8 fills two words, and the input needs no alignment.
void MD5Decode(std::uint32_t* output, const std::uint8_t* input, std::size_t length) {
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) output[i] = LoadLittleEndian32(input + j);
}

void MD5Transform(std::uint32_t state[4], const std::uint8_t block[kMD5BlockSize]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian32(block + 4 * i);
  // The rounds work on copies, because the old state is added to their result at the end.
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round one takes the words in order. The later rounds start at words 1, 5 and 0 and advance by
  // 5, 3 and 7 modulo 16, so each round uses every word once.
  VEDRIX_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
  VEDRIX_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
  VEDRIX_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
  VEDRIX_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
  VEDRIX_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
  VEDRIX_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
  VEDRIX_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
  VEDRIX_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
  VEDRIX_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
  VEDRIX_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
  VEDRIX_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
  VEDRIX_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
  VEDRIX_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
  VEDRIX_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
  VEDRIX_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
  VEDRIX_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

  VEDRIX_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
  VEDRIX_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
  VEDRIX_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
  VEDRIX_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
  VEDRIX_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
  VEDRIX_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
  VEDRIX_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
  VEDRIX_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
  VEDRIX_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
  VEDRIX_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
  VEDRIX_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
  VEDRIX_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
  VEDRIX_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
  VEDRIX_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
  VEDRIX_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
  VEDRIX_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

  VEDRIX_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
  VEDRIX_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
  VEDRIX_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
  VEDRIX_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
  VEDRIX_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
  VEDRIX_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
  VEDRIX_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
  VEDRIX_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
  VEDRIX_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
  VEDRIX_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
  VEDRIX_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
  VEDRIX_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
  VEDRIX_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
  VEDRIX_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
  VEDRIX_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
  VEDRIX_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

  VEDRIX_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
  VEDRIX_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
  VEDRIX_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
  VEDRIX_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
  VEDRIX_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
  VEDRIX_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
  VEDRIX_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
  VEDRIX_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
  VEDRIX_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
  VEDRIX_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
  VEDRIX_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
  VEDRIX_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
  VEDRIX_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
  VEDRIX_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
  VEDRIX_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
  VEDRIX_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef VEDRIX_MD5_STEP

// Needed before the first MD5Update, and again to reuse a context after MD5Final, since the zeros
// left there are not the starting state.
void MD5Init(TMD5Context& context) {
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
  context.Count[0] = 0;
  context.Count[1] = 0;
  std::memset(context.Buffer, 0, sizeof(context.Buffer));
}

// Transforms each block as soon as it is complete and keeps the tail of under 64 bytes in Buffer,
// so the digest does not depend on how the message is split between calls.
void MD5Update(TMD5Context& context, const void* data, std::size_t count) {
  // Keeps a null pointer with a zero count away from the memcpy below.
  if (count == 0) return;
  const auto* input = static_cast<const std::uint8_t*>(data);
  // Bits to bytes, modulo 64: after 70 bytes Count[0] is 560, which gives index 6. It must be read
  // before the count is advanced.
  std::size_t index = (context.Count[0] >> 3) & 0x3F;

  // The bit count is a 64-bit number kept as two words, low first.
  const std::uint64_t bits =
      ((std::uint64_t{context.Count[1]} << 32) | context.Count[0]) + (std::uint64_t{count} << 3);
  context.Count[0] = static_cast<std::uint32_t>(bits);
  context.Count[1] = static_cast<std::uint32_t>(bits >> 32);

  const std::size_t part = kMD5BlockSize - index;
  std::size_t i = 0;
  if (count >= part) {
    // With nothing pending, i stays 0 and the blocks are read directly from the input without a
    // copy.
    if (index != 0) {
      std::memcpy(&context.Buffer[index], input, part);
      MD5Transform(context.State, context.Buffer);
      i = part;
    }
    for (; i + kMD5BlockSize <= count; i += kMD5BlockSize) MD5Transform(context.State, input + i);
    // The pending bytes have been transformed, so the new tail starts at the front of Buffer.
    index = 0;
  }
  // This always fits: either under 64 bytes remain for an empty buffer, or the whole input is
  // shorter than the free part. With index 6 and 100 bytes, 58 complete the block and 42 are
  // stored here.
  std::memcpy(&context.Buffer[index], input + i, count - i);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  std::uint8_t bits[8];
  // The length is taken before padding, because the MD5Update calls below count the padding too.
  MD5Encode(bits, context.Count, 8);
  const std::size_t index = (context.Count[0] >> 3) & 0x3F;
  // Fills up to byte 56 of a block, leaving eight for the length. The 0x80 byte is required, so
  // from index 56 on the padding runs into the next block: index 10 gives 46 bytes, index 60 also
  // gives 60 (60 + 60 = 64 + 56).
  const std::size_t padLength = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, kPadding, padLength);
  // These eight bytes complete the block, so MD5Update transforms it at once and State is final
  // for the encoding that follows.
  MD5Update(context, bits, 8);
  MD5Encode(digest.data(), context.State, kMD5DigestSize);
  // volatile writes, so that wiping the state cannot be optimised away.
  volatile std::uint8_t* wipe = reinterpret_cast<volatile std::uint8_t*>(&context);
  // Comes last because the digest is read from State.
  for (std::size_t i = 0; i < sizeof(context); ++i) wipe[i] = 0;
}

// A null pointer with length 0 is accepted and gives the digest of the empty message.
void MD5DigestBuffer(const void* data, std::size_t length, TMD5Digest& digest) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, data, length);
  MD5Final(digest, context);
}

// The length comes from the view, so zero bytes inside the text are hashed as well.
void MD5DigestString(std::string_view text, TMD5Digest& digest) {
  MD5DigestBuffer(text.data(), text.size(), digest);
}

bool MD5DigestsEqual(const TMD5Digest& left, const TMD5Digest& right) { return left == right; }

std::string MD5DigestToHex(const TMD5Digest& digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(2 * kMD5DigestSize, '0');
  for (std::size_t i = 0; i < kMD5DigestSize; ++i) {
    // High half first: a byte 0x3A at index 1 puts '3' at position 2 and 'A' at position 3.
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace vedrix
