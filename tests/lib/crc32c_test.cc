// CRC-32C: the published check values, and the instruction and table forms
// agree on every length and alignment (the tails of one to seven bytes).
#include "engine/lib/crc32c.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vedrix {
namespace {

std::uint32_t Of(const std::string& text) {
  return Crc32c(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Crc32cTest, KnownValues) {
  EXPECT_EQ(Of(""), 0u);
  EXPECT_EQ(Of("123456789"), 0xE3069283u);
  EXPECT_EQ(Of(std::string(32, '\0')), 0x8A9136AAu);
  EXPECT_EQ(Of(std::string(32, '\xFF')), 0x62A8AB43u);
}

TEST(Crc32cTest, BothFormsAgreeAndContinue) {
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; start + size <= bytes.size(); size += 13) {
      const std::uint32_t whole = Crc32c(bytes.data() + start, size);
      EXPECT_EQ(Crc32cPortable(bytes.data() + start, size), whole) << start << " " << size;
      const std::size_t half = size / 2;
      EXPECT_EQ(Crc32c(bytes.data() + start + half, size - half, Crc32c(bytes.data() + start, half)),
                whole);
    }
  }
}

}  // namespace
}  // namespace vedrix
