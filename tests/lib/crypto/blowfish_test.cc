// Blowfish: Eric Young's ECB and key-length vectors, the published CBC
// vector, and the engine's buffer rules (plain tail under 8 bytes, chain
// reset after every buffer, key = MD5 of the Windows-1252 password bytes).
#include "engine/lib/crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/crypto/md5.h"

namespace vedrix {
namespace {

// Reads two digits per byte, so a leftover odd digit at the end is dropped. std::stoi throws on a
// pair that starts with no hex digit, which fails the test instead of yielding a wrong byte.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Writes upper-case digits, high nibble first, so 0x4E becomes "4E". The tests compare this text
// directly, so expected strings must be upper case too.
std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// The context is 4 KB: keep it off the stack.
std::unique_ptr<TBlowfishContext> MakeContext(const std::vector<std::uint8_t>& key,
                                              const std::uint8_t* iv = nullptr) {
  // Ownership passes to the caller; each call gives a separate context, so no chain state is
  // shared between keys.
  auto context = std::make_unique<TBlowfishContext>();
  BlowfishInit(*context, key.data(), key.size(), iv);
  return context;
}

// Each row is checked in both directions: the plain block must give the listed cipher, and
// deciphering that result must give the plain block back. A new context per row keeps one key's
// schedule out of the next.
TEST(BlowfishTest, EcbVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // All keys here are 8 bytes long; other lengths are left to the key-length test below.
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const auto& c : cases) {
    auto context = MakeContext(FromHex(c.key));
    const auto plain = FromHex(c.plain);
    std::uint8_t out[8];
    // The block functions take no part in chaining, so one block can be compared with its row
    // without any IV.
    BlowfishEncryptBlock(*context, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << "key " << c.key;
    BlowfishDecryptBlock(*context, out, out);  // in place
    EXPECT_EQ(ToHex(out, 8), c.plain) << "key " << c.key;
  }
}

TEST(BlowfishTest, KeyScheduleTakesEveryKeyLength) {
  // The first n bytes of one key, n = 1..24, enciphering FEDCBA9876543210.
  const auto key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  // Entry n - 1 belongs to the key's first n bytes: for n = 8 that is "E87A244E2CC85E82". The key
  // has 24 bytes and the table 24 entries, so lengthening the key means adding entries, or the
  // loop would index past the table.
  const char* expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  const auto plain = FromHex("FEDCBA9876543210");
  for (std::size_t n = 1; n <= key.size(); ++n) {
    auto context = std::make_unique<TBlowfishContext>();
    // The whole key stays in memory and just the length changes. A schedule that read beyond n
    // would pick up real key bytes and give another cipher, so the test also pins where the key is
    // cut.
    BlowfishInit(*context, key.data(), n);
    std::uint8_t out[8];
    BlowfishEncryptBlock(*context, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), expected[n - 1]) << "key length " << n;
  }
}

// Runs the same 32 bytes block by block with an explicit IV and then as one buffer; both routes
// must give the same cipher.
TEST(BlowfishTest, CbcVectorStepwiseAndAsBuffer) {
  const auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const auto iv = FromHex("FEDCBA9876543210");
  std::uint8_t plain[32] = {};
  // The text has 28 characters, so 29 bytes include its terminating zero. The remaining 3 bytes
  // stay zero from the initialiser, which fills the message up to four whole blocks.
  std::memcpy(plain, "7654321 Now is the time for ", 29);
  const char* cipher = "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC";

  auto context = MakeContext(key, iv.data());
  std::uint8_t out[32];
  // The chain lives in the context between calls, so the blocks have to be passed in order with no
  // reset in between.
  for (int block = 0; block < 4; ++block)
    BlowfishEncryptCBC(*context, plain + 8 * block, out + 8 * block);
  EXPECT_EQ(ToHex(out, 32), cipher);
  EXPECT_EQ(ToHex(context->Chain, 8), ToHex(out + 24, 8));  // chain = last output

  // Deciphering has to start from the IV again. Without this reset the first block would be
  // combined with the last cipher block and come out wrong, while the later blocks would still be
  // right.
  BlowfishResetChain(*context);
  EXPECT_EQ(ToHex(context->Chain, 8), "FEDCBA9876543210");
  // Input and output are the same memory. The cipher block is needed as the chain for the next
  // block, so it must be kept before the plain text overwrites it.
  for (int block = 0; block < 4; ++block)
    BlowfishDecryptCBC(*context, out + 8 * block, out + 8 * block);
  EXPECT_EQ(std::memcmp(out, plain, 32), 0);

  std::uint8_t buffer[32];
  std::memcpy(buffer, plain, 32);
  // No BlowfishResetChain comes between the block-wise deciphering and this call, yet the cipher
  // must equal that of a run from the IV. A buffer call therefore may not carry on from a chain
  // left behind.
  BlowfishEncryptBuffer(*context, buffer, 32);
  EXPECT_EQ(ToHex(buffer, 32), cipher);
  BlowfishDecryptBuffer(*context, buffer, 32);
  EXPECT_EQ(std::memcmp(buffer, plain, 32), 0);
}

// 20 bytes are two whole blocks plus a tail of 4, so one buffer shows both the enciphered part and
// the part left alone.
TEST(BlowfishTest, BufferLeavesTheTailPlainAndResetsTheChain) {
  TMD5Digest key;
  MD5DigestString("secret", key);
  auto context = std::make_unique<TBlowfishContext>();
  BlowfishInit(*context, key.data(), key.size());

  std::uint8_t original[20];
  // The values run from 1 to 134 without wrapping, so all 20 bytes differ and a shifted or swapped
  // byte would show up.
  for (int i = 0; i < 20; ++i) original[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::uint8_t buffer[20];
  std::memcpy(buffer, original, 20);
  BlowfishEncryptBuffer(*context, buffer, 20);
  for (int block = 0; block < 2; ++block) {
    EXPECT_NE(std::memcmp(buffer + 8 * block, original + 8 * block, 8), 0) << "block " << block;
  }
  EXPECT_EQ(std::memcmp(buffer + 16, original + 16, 4), 0);
  EXPECT_EQ(std::memcmp(context->Chain, context->IV, 8), 0);

  // Every buffer starts from the IV: the same input enciphers the same way.
  std::uint8_t again[20];
  std::memcpy(again, original, 20);
  BlowfishEncryptBuffer(*context, again, 20);
  EXPECT_EQ(std::memcmp(again, buffer, 20), 0);

  // Deciphering must split the 20 bytes the same way, 16 and 4. If it touched the tail, bytes that
  // were never enciphered would be garbled.
  BlowfishDecryptBuffer(*context, buffer, 20);
  EXPECT_EQ(std::memcmp(buffer, original, 20), 0);
  EXPECT_EQ(std::memcmp(context->Chain, context->IV, 8), 0);

  // Under one block nothing changes.
  std::uint8_t shortBuffer[7] = {1, 2, 3, 4, 5, 6, 7};
  BlowfishEncryptBuffer(*context, shortBuffer, 7);
  const std::uint8_t expected[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(shortBuffer, expected, 7), 0);
}

TEST(BlowfishTest, CbcChainsEachBlockIntoTheNext) {
  // Two equal plain blocks encipher differently, and a changed first block
  // changes every block after it.
  auto context = MakeContext(FromHex("0123456789ABCDEF"));
  std::uint8_t buffer[24] = {};
  BlowfishEncryptBuffer(*context, buffer, 24);
  // All 24 plain bytes are zero, so without chaining the three cipher blocks would be identical.
  EXPECT_NE(std::memcmp(buffer, buffer + 8, 8), 0);
  EXPECT_NE(std::memcmp(buffer + 8, buffer + 16, 8), 0);

  // The initialiser sets the first byte to 1 and the rest to zero. Blocks 1 and 2 are thus the
  // same plain text in both buffers, and a difference there can come from the chain alone. This
  // relies on both calls starting from the same IV.
  std::uint8_t changed[24] = {1};
  BlowfishEncryptBuffer(*context, changed, 24);
  for (int block = 0; block < 3; ++block) {
    EXPECT_NE(std::memcmp(buffer + 8 * block, changed + 8 * block, 8), 0) << "block " << block;
  }
}

TEST(BlowfishTest, PasswordKeyIsTheDigestOfTheWindows1252Bytes) {
  // Reference output of an independent Blowfish-CBC over the key
  // MD5("Geheim\xFC\n!") with a zero IV, plain bytes 0..23.
  TMD5Digest key;
  // The escapes end where intended: a backslash follows \xFC, and '!' is no hex digit after \x0A.
  // The password is 9 bytes long.
  MD5DigestString("Geheim\xFC\x0A!", key);
  auto context = std::make_unique<TBlowfishContext>();
  BlowfishInit(*context, key.data(), key.size());
  std::uint8_t buffer[24];
  for (int i = 0; i < 24; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  BlowfishEncryptBuffer(*context, buffer, 24);
  // A fixed cipher text pins the key bytes, their order, the starting IV and the chaining
  // together, which a round trip could not do: an error made in both directions would cancel out.
  EXPECT_EQ(ToHex(buffer, 24), "7A167CB0C17FA80CA200C33EEC51E70FF61C9EB396CA474D");
}

TEST(BlowfishTest, RandomBuffersRoundTrip) {
  // The fixed seed makes key and data the same on every run, so a failure can be repeated.
  std::mt19937 random(11);
  std::vector<std::uint8_t> key(16);
  for (auto& b : key) b = static_cast<std::uint8_t>(random());
  auto context = MakeContext(key);
  // Covers no block at all (0 and 1), whole blocks, and tails of 1, 7 and 3 bytes; 4099 is 512
  // blocks and 3 bytes. One context serves all sizes, so state left by one buffer would upset the
  // next.
  for (std::size_t size : {0u, 1u, 8u, 9u, 15u, 16u, 4096u, 4099u}) {
    std::vector<std::uint8_t> plain(size);
    for (auto& b : plain) b = static_cast<std::uint8_t>(random());
    auto buffer = plain;
    BlowfishEncryptBuffer(*context, buffer.data(), buffer.size());
    // Below 8 bytes the buffer stays plain, so it equals the input even after the enciphering
    // call.
    if (size >= 8) {
      EXPECT_NE(buffer, plain) << size;
    }
    BlowfishDecryptBuffer(*context, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain) << size;
  }
}

TEST(BlowfishTest, EmptyKeyLeavesThePArrayUnkeyed) {
  // No key bytes to cycle through: the schedule skips the XOR, which is what
  // any all-zero key gives as well.
  auto empty = std::make_unique<TBlowfishContext>();
  BlowfishInit(*empty, nullptr, 0);
  // The braces make a vector with one zero byte, not an empty one.
  auto zero = MakeContext({0x00});
  auto zeros = MakeContext(std::vector<std::uint8_t>(16, 0));
  // Compares the complete contexts, so the tables, IV and chain must agree and not just the P
  // array.
  EXPECT_EQ(std::memcmp(empty.get(), zero.get(), sizeof(TBlowfishContext)), 0);
  EXPECT_EQ(std::memcmp(empty.get(), zeros.get(), sizeof(TBlowfishContext)), 0);

  std::uint8_t buffer[16] = {1, 2, 3};
  BlowfishEncryptBuffer(*empty, buffer, 16);
  BlowfishDecryptBuffer(*empty, buffer, 16);
  const std::uint8_t expected[16] = {1, 2, 3};
  EXPECT_EQ(std::memcmp(buffer, expected, 16), 0);
}

// The P array is 18 words of 4 bytes, which takes up 72 key bytes. Bytes 73 to 80 must therefore
// leave it unchanged.
TEST(BlowfishTest, KeyBytesPast72NeverReachTheSchedule) {
  std::vector<std::uint8_t> key(80);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 31 + 5);
  auto longKey = MakeContext(key);
  auto cut = MakeContext({key.begin(), key.begin() + kBlowfishMaxKeyLength});
  EXPECT_EQ(std::memcmp(longKey->PArray, cut->PArray, sizeof(cut->PArray)), 0);
  // Shows that byte 72 still counts. With 71 bytes the key starts over one position early, so the
  // last byte mixed in is key[0] = 5 instead of key[71] = 158.
  auto shorter = MakeContext({key.begin(), key.begin() + kBlowfishMaxKeyLength - 1});
  EXPECT_NE(std::memcmp(shorter->PArray, cut->PArray, sizeof(cut->PArray)), 0);
}

TEST(BlowfishTest, XorBlockCombinesBytewise) {
  const std::uint8_t source[5] = {0x00, 0xFF, 0x0F, 0xAA, 0x12};
  const std::uint8_t mask[5] = {0xFF, 0xFF, 0xF0, 0x55, 0x00};
  std::uint8_t out[5];
  // Five bytes are no multiple of a word, so the length must be honoured exactly. For example 0x0F
  // ^ 0xF0 = 0xFF and 0x12 ^ 0x00 = 0x12.
  XorBlock(source, mask, out, 5);
  EXPECT_EQ(ToHex(out, 5), "FF00FFFF12");
}

}  // namespace
}  // namespace vedrix
