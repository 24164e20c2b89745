// The cipher state and the hook procedures through which a host replaces the
// engine's built-in cipher (Blowfish CBC) and compression (zlib). TDataEngine
// (engine.h) stores the hooks and falls back to the built-in routines while
// none is installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace vedrix {

// An opaque, zero-filled block of cipher state with its size, as CryptoInit
// hands it out. The owner (a table password, a backup run, a remote
// session's wire buffer) keeps it for as long as it enciphers with it. The
// block is aligned for any integer type. Move-only.
class TCipherState {
 public:
  TCipherState() = default;
  // A zero-filled block of `Bytes` bytes.
  explicit TCipherState(std::size_t Bytes);
  TCipherState(TCipherState&&) noexcept = default;
  TCipherState& operator=(TCipherState&&) noexcept = default;
  TCipherState(const TCipherState&) = delete;
  TCipherState& operator=(const TCipherState&) = delete;

  void* Data() { return words_.get(); }
  const void* Data() const { return words_.get(); }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // True only for a state that the built-in cipher made; the built-in block
  // routines refuse any other state instead of reading past its end.
  bool IsBuiltin() const { return builtin_; }
  void MarkBuiltin() { builtin_ = true; }

 private:
  std::unique_ptr<std::uint64_t[]> words_;
  std::size_t size_ = 0;
  bool builtin_ = false;
};

// Makes the state for a key: OutData = TCipherState(size), then fill it.
using TCryptoInitCallback = void (*)(void* ClientData, const void* Key, std::int32_t KeyLen,
                                     TCipherState& OutData);
// Transforms the 8 bytes at BlockBuffer in place with the state.
using TCipherBlockCallback = void (*)(void* ClientData, TCipherState& Data,
                                      std::uint8_t* BlockBuffer);
// Runs after every enciphered or deciphered buffer, also after a failure.
using TCryptoResetCallback = void (*)(void* ClientData, TCipherState& Data);

// Fill OutBuffer with the compressed or inflated bytes; raise on failure.
using TCompressCallback = void (*)(void* ClientData, const void* InBuffer, std::size_t InBytes,
                                   std::int32_t Level, std::vector<std::uint8_t>& OutBuffer);
using TDecompressCallback = void (*)(void* ClientData, const void* InBuffer, std::size_t InBytes,
                                     std::vector<std::uint8_t>& OutBuffer);

// The cap on inflated output where the caller knows no expected size: the
// largest buffer a 32-bit size field can describe.
inline constexpr std::size_t kDefaultMaxDecompressBytes =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

}  // namespace vedrix
