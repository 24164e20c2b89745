// MD5: the RFC 1321 test suite, incremental updates in arbitrary pieces,
// digests of Windows-1252 bytes and the digest's text form.
#include "engine/lib/crypto/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vedrix {
namespace {

// Takes a view with its own length, so a std::string can be digested whole, while a plain literal
// ends at its first zero byte.
std::string HexOf(std::string_view text) {
  TMD5Digest digest;
  MD5DigestString(text, digest);
  return MD5DigestToHex(digest);
}

TEST(MD5Test, MatchesTheRfc1321Suite) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexOf(c.text), c.hex) << '"' << c.text << '"';
}

TEST(MD5Test, PaddingBoundariesAndLongInput) {
  // 55, 56 and 64 bytes put the length into the same, the next and a fresh
  // block; a million bytes runs the count through many blocks.
  EXPECT_EQ(HexOf(std::string(55, 'a')), "EF1772B6DFF9A122358552954AD0DF65");
  // Padding needs one marker byte and 8 length bytes. 55 + 9 = 64 just fits one block; 56 + 9 = 65
  // does not, so a second block is needed.
  EXPECT_EQ(HexOf(std::string(56, 'a')), "3B0C8AC703F828B04C6C197006D17218");
  EXPECT_EQ(HexOf(std::string(64, 'a')), "014842D480B571495A4A0363793F7367");
  // Exactly 15,625 blocks of 64 bytes, so the padding gets a block of its own.
  EXPECT_EQ(HexOf(std::string(1000000, 'a')), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(MD5Test, UpdatesInAnyPiecesGiveTheOneShotDigest) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(5000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  TMD5Digest whole;
  MD5DigestBuffer(data.data(), data.size(), whole);

  for (int run = 0; run < 50; ++run) {
    // Each run needs a new, initialised context because MD5Final wipes the one it is given.
    TMD5Context context;
    MD5Init(context);
    std::size_t at = 0;
    while (at < data.size()) {
      // Pieces are 0 to 149 bytes: empty updates must change nothing, short ones collect in the
      // context, and longer ones cross one or more 64-byte blocks. The minimum stops the last
      // piece at the end of the data.
      const std::size_t piece = std::min<std::size_t>(random() % 150, data.size() - at);
      MD5Update(context, data.data() + at, piece);
      at += piece;
    }
    TMD5Digest pieces;
    MD5Final(pieces, context);
    ASSERT_TRUE(MD5DigestsEqual(whole, pieces)) << "run " << run;
  }
}

TEST(MD5Test, FinalWipesTheContext) {
  TMD5Context context;
  MD5Init(context);
  // 15 bytes do not fill a block, so the text is still held in the context when MD5Final runs.
  MD5Update(context, "secret password", 15);
  TMD5Digest digest;
  MD5Final(digest, context);
  const TMD5Context zero{};
  // Compares the whole structure, so leftover input, state or count would each fail the test.
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0);
}

TEST(MD5Test, DigestsWindows1252BytesAsTheyStand) {
  // A password may hold line feeds and bytes >= 0x80; they are digested raw,
  // never as UTF-8.
  EXPECT_EQ(HexOf("Geheim\xFC\x0A!"), "D421F7371354C789575ECD3C493827A0");
  // \xC3\xBC is the UTF-8 form of the byte \xFC. Converting the password first would give another
  // digest and so another key.
  EXPECT_NE(HexOf("Geheim\xFC\x0A!"), HexOf("Geheim\xC3\xBC\x0A!"));
}

TEST(MD5Test, DigestsCompareByAllSixteenBytes) {
  TMD5Digest left;
  MD5DigestString("abc", left);
  // One bit is flipped in each byte in turn, so a comparison that stops early or skips a byte is
  // caught.
  for (std::size_t i = 0; i < kMD5DigestSize; ++i) {
    TMD5Digest right = left;
    right[i] ^= 0x01;
    EXPECT_FALSE(MD5DigestsEqual(left, right)) << "byte " << i;
  }
  // The copy is a separate object, so equality must come from the contents and not the address.
  EXPECT_TRUE(MD5DigestsEqual(left, TMD5Digest(left)));
}

TEST(MD5Test, EncodeAndDecodeAreLittleEndian) {
  const std::uint32_t words[2] = {0x67452301, 0x10325476};
  std::uint8_t bytes[8];
  // The last argument counts bytes, not words: 8 covers both words. The lowest byte comes first,
  // so 0x67452301 is stored as 01 23 45 67.
  MD5Encode(bytes, words, 8);
  const std::uint8_t expected[8] = {0x01, 0x23, 0x45, 0x67, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  std::uint32_t back[2];
  MD5Decode(back, bytes, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

}  // namespace
}  // namespace vedrix
