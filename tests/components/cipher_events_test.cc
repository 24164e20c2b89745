/*
 * Replaces the engine's cipher with test handlers and checks that encryption runs through them.
 * The handlers count their calls in the fixture, so one test can show that an encrypted table used
 * them, and the other that the counts stop once the defaults are restored. Both look at raw bytes:
 * a table file, or a 16-byte buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/components/session.h"
#include "engine_table_util.h"

namespace vedrix {
namespace {

using testing_components::EngineTableTest;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A toy cipher: the state is the key's bytes; a block is XORed with them.
class CipherEventsTest : public EngineTableTest {
 protected:
  void InstallToyCipher() {
    Instance().SetOnCryptoInit([this](TVEDRIXEngineInstance& sender, const void* key, std::int32_t key_len,
                                      TCipherState& out) {
      EXPECT_EQ(&sender, &Instance());
      ++inits_;
      out = TCipherState(8);
      auto* state = static_cast<std::uint8_t*>(out.Data());
      const auto* k = static_cast<const std::uint8_t*>(key);
      // The key repeats to fill 8 bytes: "key" gives k, e, y, k, e, y, k, e. The high bit is set
      // in each, so XOR changes every ASCII byte.
      for (int i = 0; i < 8; ++i) state[i] = key_len > 0 ? static_cast<std::uint8_t>(k[i % key_len] | 0x80) : 0x80;
    });
    auto xor_block = [this](TVEDRIXEngineInstance&, TCipherState& data, std::uint8_t* block) {
      ++blocks_;
      const auto* state = static_cast<const std::uint8_t*>(data.Data());
      for (int i = 0; i < 8; ++i) block[i] ^= state[i];
    };
    // XOR undoes itself, so one handler serves both directions.
    Instance().SetOnEncryptBlock(xor_block);
    Instance().SetOnDecryptBlock(xor_block);
    Instance().SetOnCryptoReset([this](TVEDRIXEngineInstance&, TCipherState&) { ++resets_; });
  }
  int inits_ = 0;
  int blocks_ = 0;
  int resets_ = 0;
};

TEST_F(CipherEventsTest, AnEncryptedTableGoesThroughTheHandlersAndReadsBack) {
  InstallToyCipher();
  Globals().Session().AddPassword("pw");
  db_->Execute("CREATE TABLE secret (id INTEGER, word VARCHAR(30), PRIMARY KEY (id) ENCRYPTED WITH 'pw')");
  db_->Execute("INSERT INTO secret (id, word) VALUES (1, 'plaintextmarker')");
  EXPECT_GT(inits_, 0);
  EXPECT_GT(blocks_, 0);
  EXPECT_GT(resets_, 0);
  EXPECT_EQ(Rows("secret"), (std::vector<std::string>{"1|plaintextmarker"}));
  // Read from disk, past the decrypt handler that Rows went through.
  EXPECT_EQ(FileBytes(dir_.File("secret.dat")).find("plaintextmarker"), std::string::npos);
}

TEST_F(CipherEventsTest, ClearedHandlersGiveTheBuiltInCipherBack) {
  const std::string plain = "sixteen byte txt";
  auto encrypt = [&] {
    TCipherState state = Core().CryptoInit("key", 3);
    std::string buffer = plain;
    Core().Encrypt(state, buffer.data(), buffer.size());
    return buffer;
  };
  const std::string builtin = encrypt();
  InstallToyCipher();
  const std::string toy = encrypt();
  EXPECT_NE(toy, builtin);
  // 16 bytes make two 8-byte blocks; the built-in run came before the install and added none.
  EXPECT_EQ(blocks_, 2);
  EXPECT_EQ(resets_, 1);
  Instance().ResetDefaults();
  EXPECT_EQ(encrypt(), builtin);
  // Still 2, so this run did not reach the toy handlers.
  EXPECT_EQ(blocks_, 2);
}

}  // namespace
}  // namespace vedrix
