// The client/server message frame: the 27-byte header that opens every
// request and reply, the compression byte, the engine version and the
// signature check, and the first check a receiver makes on the 20 plain
// bytes of a frame before it allocates anything for the rest.
//
// Every failure to frame or read a message raises engine error 15002 (the
// framing error) with a message that says what was wrong; the transport
// turns it into a dropped connection or an error reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/lib/crypto/md5.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// Header layout: signature (16), total size (Int32), compression byte, code
// (Word), block size (Int32); packed, little-endian.
inline constexpr std::size_t kMessageHeaderSize = 27;
inline constexpr std::size_t kSignatureOffset = 0;
inline constexpr std::size_t kTotalSizeOffset = 16;
inline constexpr std::size_t kCompressionOffset = 20;
inline constexpr std::size_t kCodeOffset = 21;
inline constexpr std::size_t kBlockSizeOffset = 23;
// Signature and total size travel plain so that a receiver can frame a
// message before it deciphers it; the cipher starts here.
inline constexpr std::size_t kEncipheredFrom = kCompressionOffset;
// Total sizes are multiples of 8; the smallest message (an empty block) is 32.
inline constexpr std::size_t kMessageAlignment = 8;
inline constexpr std::size_t kMinimumMessageSize = 32;
// Default bound on a message (and on an inflated block) that a receiver
// accepts; the server may set its own.
inline constexpr std::size_t kDefaultMessageLimit = 64u << 20;

// Engine versions are Currency values: the version times 10,000.
using TEngineVersion = std::int64_t;
inline constexpr TEngineVersion kWireEngineVersion = 43100;  // 4.31
// The peer's version from which blocks use the adaptive compression level.
inline constexpr TEngineVersion kAdaptiveCompressionVersion = 41100;
inline constexpr TEngineVersion kErrorLineColumnVersion = 40900;

// The field count of a range end (request 370) that has no bound: a
// client sends it for a missing buffer, with an all-zero key. Older
// clients send 0 there, which a server reads as before.
inline constexpr std::int32_t kOpenRangeEnd = -1;

// The engine signature text every engine accepts besides its own.
// The random bytes a session's client must show to bind the session again
// after its connection ended; handed to the client at login.
inline constexpr std::size_t kReconnectSecretSize = 16;
using TReconnectSecret = std::array<std::uint8_t, kReconnectSecretSize>;

inline constexpr std::string_view kDefaultEngineSignature = "VEDRIX_SIG";

// The engine error every framing or item failure raises.
inline constexpr TEngineErrorCode kWireFramingError = VEDRIX_UNCOMPRESS;

// The 27 header bytes, decoded. For a request `Code` is the request code and
// `BlockSize` the parameter size; for a reply they are the result code and
// the result size.
struct TMessageHeader {
  TMD5Digest Signature{};
  std::int32_t TotalSize = 0;
  std::uint8_t Compression = 0;
  std::uint16_t Code = 0;
  std::int32_t BlockSize = 0;

  // Writes the 27 bytes at `dst`.
  void EncodeTo(std::uint8_t* dst) const;
  // Reads the 27 bytes at `src`; checks nothing.
  static TMessageHeader DecodeFrom(const std::uint8_t* src);
};

// The signatures a receiver accepts: the digest of its own engine signature
// text and the digest of "VEDRIX_SIG".
class TSignatureCheck {
 public:
  explicit TSignatureCheck(std::string_view engine_signature = kDefaultEngineSignature);
  const TMD5Digest& Own() const { return own_; }
  bool Accepts(const std::uint8_t* digest) const;

 private:
  TMD5Digest own_{};
  TMD5Digest default_{};
};

// Compression byte rules. `preferred` is the sender's level L (0..9).
// Towards a peer of 4.11 or later a block of at most 16 bytes goes plain, one
// of at most 1,024 bytes at level 1 and a larger one at L; towards older
// peers every block goes at L.
std::uint8_t ChooseUsedLevel(std::uint8_t preferred, TEngineVersion peer_version,
                             std::size_t block_size);
// U when U equals L, else U + 10 x L.
std::uint8_t EncodeCompressionByte(std::uint8_t used, std::uint8_t preferred);
// The used and the preferred level carried by a compression byte. REQUIRES:
// the byte is at most 99 (CheckFrame refuses larger ones).
std::uint8_t UsedLevelOf(std::uint8_t compression_byte);
std::uint8_t PreferredLevelOf(std::uint8_t compression_byte);

// 27 + block size rounded up to a multiple of 8.
std::size_t FramedSize(std::size_t block_size);

// The first check of a frame off the socket: the 20 plain bytes (signature
// and total size). Returns the total size after checking that the
// signature is accepted and that the size is a multiple of 8, at least 32
// and at most `limit`; raises the framing error otherwise. A receiver calls
// it before it sizes its buffer, so a hostile size allocates nothing.
std::int32_t CheckFramePrefix(std::span<const std::uint8_t> prefix, const TSignatureCheck& signatures,
                              std::size_t limit);

// Raises the framing error with `what` as its message.
[[noreturn]] void RaiseFramingError(std::string_view what);

}  // namespace vedrix
