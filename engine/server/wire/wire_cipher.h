// The per-message cipher of an encrypted session: Blowfish-CBC keyed with
// the MD5 digest of the encryption password, over bytes 20 to the end of a
// message, a zero initial vector and a fresh chain for every message, the
// last part block (always the final 4 bytes, as total sizes are multiples of
// 8) left plain. This is the protocol's format and not strong cryptography:
// the key is an unsalted MD5 digest, the vector is fixed and nothing checks
// the integrity of a message.
//
// Thread-compatible: one connection's thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/lib/crypto/blowfish.h"

namespace vedrix {

// Default encryption password of client and server.
inline constexpr std::string_view kDefaultEncryptionPassword = "brindlequay";

class TWireCipher {
 public:
  explicit TWireCipher(std::string_view password = kDefaultEncryptionPassword);
  TWireCipher(const TWireCipher&) = delete;
  TWireCipher& operator=(const TWireCipher&) = delete;

  // Enciphers or deciphers bytes 20 to `total_size` - 1 of `message` in
  // place. REQUIRES: `total_size` >= 20.
  void EncipherMessage(std::uint8_t* message, std::size_t total_size);
  void DecipherMessage(std::uint8_t* message, std::size_t total_size);

  // Whole-buffer CBC with the same key (used for configuration bodies).
  void EncipherBuffer(std::uint8_t* data, std::size_t size);
  void DecipherBuffer(std::uint8_t* data, std::size_t size);

 private:
  TBlowfishContext context_;
};

}  // namespace vedrix
