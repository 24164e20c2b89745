// Tests of the legacy byte scrambler that older table headers and server
// configuration files were written with.
#include "engine/lib/crypto/legacy_scrambler.h"

#include <string>

#include <gtest/gtest.h>

namespace vedrix {
namespace {

std::string Scrambled(std::string data, std::uint8_t low, std::uint8_t high) {
  ScrambleBuffer(data.data(), static_cast<std::int32_t>(data.size()), low, high);
  return data;
}

TEST(LegacyScramblerTest, RollsBothKeyBytesPerByte) {
  // Byte i is XORed with (low + i) and (high - i), both modulo 256.
  EXPECT_EQ(Scrambled(std::string(4, '\0'), 0x10, 0x01),
            "\x11\x11\xed\xed");  // 0x10^0x01, 0x11^0x00, 0x12^0xFF, 0x13^0xFE
  EXPECT_EQ(Scrambled(std::string(3, '\0'), 0xFF, 0x00), "\xff\xff\xff");  // both keys wrap
  EXPECT_EQ(Scrambled("AB", 0, 0), "A\xbc");  // 'B' ^ 0x01 ^ 0xFF
}

TEST(LegacyScramblerTest, SecondCallRestoresTheBuffer) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 37));
  for (auto [low, high] : {std::pair<int, int>{0, 0}, {0x5A, 0xA5}, {255, 255}, {1, 254}}) {
    const std::string once = Scrambled(data, low, high);
    EXPECT_NE(once, data);
    EXPECT_EQ(Scrambled(once, low, high), data);
  }
}

TEST(LegacyScramblerTest, ScramblesLongBuffersWhole) {
  // Every byte takes part, also beyond 65,536 bytes.
  const std::string zeros(70000, '\0');
  const std::string once = Scrambled(zeros, 3, 200);
  std::string expected(70000, '\0');
  std::uint8_t low = 3, high = 200;
  for (char& c : expected) {
    c = static_cast<char>(low ^ high);
    ++low;
    --high;
  }
  EXPECT_EQ(once, expected);
  std::string untouched = "abc";
  ScrambleBuffer(untouched.data(), 0, 1, 2);
  ScrambleBuffer(untouched.data(), -5, 1, 2);
  EXPECT_EQ(untouched, "abc");
}

}  // namespace
}  // namespace vedrix
