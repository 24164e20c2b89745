/*
 * Continues a CRC-32C over a byte buffer, with SSE 4.2 instructions on x86-64 processors that have
 * them and with lookup tables otherwise. Both loops take eight bytes a step and finish the tail
 * bytewise. They work on the raw register; the public functions invert it on entry and exit, so a
 * returned value can be passed back in to continue over the next bytes.
 */
#include "engine/lib/crc32c.h"

#include <array>
#include <cstring>

namespace vedrix {

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli

using TTables = std::array<std::array<std::uint32_t, 256>, 8>;

TTables MakeTables() {
  TTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? kPolynomial : 0);
    tables[0][i] = crc;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (std::size_t t = 1; t < tables.size(); ++t) {
      // Entry [t][i] is the effect of byte i followed by t zero bytes, so eight lookups can stand
      // for eight successive byte steps.
      tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    }
  }
  return tables;
}

std::uint32_t SoftwareCrc(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  static const TTables tables = MakeTables();
  while (size >= 8) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    for (int b = 0; b < 4; ++b) {
      low |= std::uint32_t{data[b]} << (8 * b);
      high |= std::uint32_t{data[4 + b]} << (8 * b);
    }
    // Only the first four bytes meet the register, whose 32 bits are used up by then. The first
    // byte has seven more behind it, hence table 7; the last has none, hence table 0.
    low ^= crc;
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
          tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) crc = (crc >> 8) ^ tables[0][(crc ^ *data++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t HardwareCrc(const std::uint8_t* data,
                                                             std::size_t size, std::uint32_t crc) {
  std::uint64_t wide = crc;
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    wide = __builtin_ia32_crc32di(wide, word);
    data += 8;
    size -= 8;
  }
  // The 64-bit instruction leaves the upper half zero, so narrowing loses nothing.
  auto narrow = static_cast<std::uint32_t>(wide);
  while (size-- > 0) narrow = __builtin_ia32_crc32qi(narrow, *data++);
  return narrow;
}

bool HasCrcInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

std::uint32_t Crc32c(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  crc = ~crc;
#if defined(__x86_64__)
  if (HasCrcInstruction()) return ~HardwareCrc(data, size, crc);
#endif
  return ~SoftwareCrc(data, size, crc);
}

std::uint32_t Crc32cPortable(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  return ~SoftwareCrc(data, size, ~crc);
}

}  // namespace vedrix
