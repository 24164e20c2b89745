// Per-message Blowfish-CBC.
#include "engine/server/wire/wire_cipher.h"

#include "engine/lib/crypto/md5.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

// Keys one Blowfish context with the password's MD5 digest and runs it in place, over a message
// past its plain prefix or over a whole buffer; both ends need the same password.
TWireCipher::TWireCipher(std::string_view password) {
  TMD5Digest key;
  MD5DigestString(password, key);
  BlowfishInit(context_, key.data(), key.size(), nullptr);
}

void TWireCipher::EncipherMessage(std::uint8_t* message, std::size_t total_size) {
  // For a 32-byte message this covers 12 bytes: one 8-byte block and the plain 4-byte tail.
  BlowfishEncryptBuffer(context_, message + kEncipheredFrom, total_size - kEncipheredFrom);
}

void TWireCipher::DecipherMessage(std::uint8_t* message, std::size_t total_size) {
  BlowfishDecryptBuffer(context_, message + kEncipheredFrom, total_size - kEncipheredFrom);
}

void TWireCipher::EncipherBuffer(std::uint8_t* data, std::size_t size) {
  BlowfishEncryptBuffer(context_, data, size);
}

void TWireCipher::DecipherBuffer(std::uint8_t* data, std::size_t size) {
  BlowfishDecryptBuffer(context_, data, size);
}

}  // namespace vedrix
