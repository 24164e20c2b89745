// The engine's cipher and compression hooks with their built-in fall-backs:
// Blowfish CBC over a 4,184-byte state, and zlib with a cap on the inflated
// size. Every compression failure becomes engine error 15001, every
// decompression failure 15002.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/engine.h"
#include "engine/lib/crypto/blowfish.h"
#include "engine/lib/crypto/compression.h"
#include "engine/lib/error_codes.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

// The Blowfish context inside a built-in state.
TBlowfishContext& BuiltinContext(TCipherState& Data) {
  // Both tests guard the cast below: the mark tells who made the state, the size that a whole
  // context fits. A state filled by an init hook carries no mark from CryptoInit, so a host that
  // replaces the init has to replace the block and reset routines too.
  if (!Data.IsBuiltin() || Data.Size() < sizeof(TBlowfishContext)) {
    throw EDatabaseError("The cipher state was not made by the built-in cipher");
  }
  // The block was allocated as integers and CryptoInit built the context in it with placement new;
  // std::launder yields a pointer to that object.
  return *std::launder(static_cast<TBlowfishContext*>(Data.Data()));
}

}  // namespace

// Rounds up to whole 8-byte words: 10 bytes take (10 + 7) / 8 = 2 words, while size_ stays 10. For
// 0 bytes nothing is allocated and Data() is null.
TCipherState::TCipherState(std::size_t Bytes)
    : words_(Bytes == 0 ? nullptr
                        : std::make_unique<std::uint64_t[]>((Bytes + sizeof(std::uint64_t) - 1) /
                                                            sizeof(std::uint64_t))),
      size_(Bytes) {}

// ---- cipher ----------------------------------------------------------------

TCipherState TDataEngine::CryptoInit(const void* Key, std::int32_t KeyLen) {
  TCipherState state;
  if (crypto_init_hook_.Procedure != nullptr) {
    crypto_init_hook_.Procedure(crypto_init_hook_.ClientData, Key, KeyLen, state);
    return state;
  }
  state = TCipherState(sizeof(TBlowfishContext));
  auto* context = new (state.Data()) TBlowfishContext{};
  // A negative KeyLen counts as 0; cast straight to std::size_t, -1 would become a huge length.
  BlowfishInit(*context, Key, static_cast<std::size_t>(std::max<std::int32_t>(KeyLen, 0)));
  state.MarkBuiltin();
  return state;
}

// CBC mixes each block with the cipher block before it, which the context carries along. Blocks
// must therefore come in order, and a CryptoReset must separate one buffer from the next.
void TDataEngine::EncryptBlock(TCipherState& Data, std::uint8_t* BlockBuffer) {
  if (encrypt_block_hook_.Procedure != nullptr) {
    encrypt_block_hook_.Procedure(encrypt_block_hook_.ClientData, Data, BlockBuffer);
    return;
  }
  BlowfishEncryptCBC(BuiltinContext(Data), BlockBuffer, BlockBuffer);
}

void TDataEngine::DecryptBlock(TCipherState& Data, std::uint8_t* BlockBuffer) {
  if (decrypt_block_hook_.Procedure != nullptr) {
    decrypt_block_hook_.Procedure(decrypt_block_hook_.ClientData, Data, BlockBuffer);
    return;
  }
  BlowfishDecryptCBC(BuiltinContext(Data), BlockBuffer, BlockBuffer);
}

void TDataEngine::CryptoReset(TCipherState& Data) {
  if (crypto_reset_hook_.Procedure != nullptr) {
    crypto_reset_hook_.Procedure(crypto_reset_hook_.ClientData, Data);
    return;
  }
  BlowfishResetChain(BuiltinContext(Data));
}

void TDataEngine::Encrypt(TCipherState& Data, void* Buffer, std::size_t BufferSize) {
  // The short path resets the chain itself, so it is taken only when neither routine is replaced.
  // With just a reset hook installed, the loop below runs the built-in block cipher and then that
  // hook.
  if (encrypt_block_hook_.Procedure == nullptr && crypto_reset_hook_.Procedure == nullptr) {
    // Built-in cipher throughout: the whole buffer in one call, chain reset
    // included.
    BlowfishEncryptBuffer(BuiltinContext(Data), Buffer, BufferSize);
    return;
  }
  auto* bytes = static_cast<std::uint8_t*>(Buffer);
  try {
    // Whole blocks only: of 20 bytes the loop transforms the blocks at 0 and 8 and leaves the last
    // 4 bytes as they are.
    for (std::size_t offset = 0; offset + kBlowfishBlockSize <= BufferSize;
         offset += kBlowfishBlockSize) {
      EncryptBlock(Data, bytes + offset);
    }
  } catch (...) {
    // A failed buffer must not pass its chain on to the next one, so the reset runs before the
    // exception travels on.
    CryptoReset(Data);
    throw;
  }
  CryptoReset(Data);
}

void TDataEngine::Decrypt(TCipherState& Data, void* Buffer, std::size_t BufferSize) {
  // The encrypt hook plays no part in this choice; with that one alone installed, deciphering
  // still takes the built-in path.
  if (decrypt_block_hook_.Procedure == nullptr && crypto_reset_hook_.Procedure == nullptr) {
    // Built-in cipher throughout: the whole buffer in one call, chain reset
    // included.
    BlowfishDecryptBuffer(BuiltinContext(Data), Buffer, BufferSize);
    return;
  }
  auto* bytes = static_cast<std::uint8_t*>(Buffer);
  try {
    for (std::size_t offset = 0; offset + kBlowfishBlockSize <= BufferSize;
         offset += kBlowfishBlockSize) {
      DecryptBlock(Data, bytes + offset);
    }
  } catch (...) {
    CryptoReset(Data);
    throw;
  }
  CryptoReset(Data);
}

void TDataEngine::SetCryptoInitCallback(void* ClientData, TCryptoInitCallback Callback) {
  // A null Callback also drops the client data and brings the built-in routine back. The other
  // setters of this kind below do the same.
  crypto_init_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::SetEncryptBlockCallback(void* ClientData, TCipherBlockCallback Callback) {
  encrypt_block_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::SetDecryptBlockCallback(void* ClientData, TCipherBlockCallback Callback) {
  decrypt_block_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::SetCryptoResetCallback(void* ClientData, TCryptoResetCallback Callback) {
  crypto_reset_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

// ---- compression -----------------------------------------------------------

std::vector<std::uint8_t> TDataEngine::Compress(const void* InBuffer, std::size_t InBytes,
                                                std::int32_t Level) {
  std::vector<std::uint8_t> out;
  try {
    if (compress_hook_.Procedure != nullptr) {
      compress_hook_.Procedure(compress_hook_.ClientData, InBuffer, InBytes, Level, out);
    } else {
      out = CompressBuffer(InBuffer, InBytes, Level);
    }
  } catch (...) {
    // Whatever was thrown, even a failed allocation, the caller sees one engine error.
    RaiseError(VEDRIX_COMPRESS);
  }
  return out;
}

std::vector<std::uint8_t> TDataEngine::Decompress(const void* InBuffer, std::size_t InBytes,
                                                  std::size_t MaxOutBytes) {
  std::vector<std::uint8_t> out;
  try {
    if (decompress_hook_.Procedure != nullptr) {
      decompress_hook_.Procedure(decompress_hook_.ClientData, InBuffer, InBytes, out);
    } else {
      // A cap other than the default is the size the caller expects.
      const std::size_t expected = MaxOutBytes != kDefaultMaxDecompressBytes ? MaxOutBytes : 0;
      // A MaxOutBytes of 4096 goes in both as cap and as expected size; the default cap gives an
      // expected size of 0.
      out = DecompressBuffer(InBuffer, InBytes, MaxOutBytes, expected);
    }
  } catch (...) {
    RaiseError(VEDRIX_UNCOMPRESS);
  }
  // A hook is held to the same cap as the built-in routine.
  if (out.size() > MaxOutBytes) {
    // Exactly MaxOutBytes still passes: with a cap of 4096, a hook's 4097 bytes are refused.
    out = {};
    RaiseError(VEDRIX_UNCOMPRESS);
  }
  return out;
}

void TDataEngine::SetCompressCallback(void* ClientData, TCompressCallback Callback) {
  compress_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

void TDataEngine::SetDecompressCallback(void* ClientData, TDecompressCallback Callback) {
  decompress_hook_ = {Callback != nullptr ? ClientData : nullptr, Callback};
}

}  // namespace vedrix
