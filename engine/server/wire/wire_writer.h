// Building a message: items appended after the 27 reserved header bytes,
// then EndPack compresses the block when the level rule asks for it, writes
// the header and the padding and enciphers from byte 20 when the session
// is encrypted. Requests and replies are built the same way; only the
// meaning of the code differs (request code or result code).
//
// Thread-compatible: one connection's thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/server/wire/wire_cipher.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

struct TPackOptions {
  // The sender's preferred compression level (0..9).
  std::uint8_t PreferredLevel = 0;
  // The peer's engine version, which decides the compression rule.
  TEngineVersion PeerVersion = kWireEngineVersion;
  // Set when the connection is past its first exchange and encrypted.
  TWireCipher* Cipher = nullptr;
};

class TMessageWriter {
 public:
  // `signature` is the digest of the engine signature text that heads every
  // message this writer finishes.
  explicit TMessageWriter(const TMD5Digest& signature);
  TMessageWriter(const TMessageWriter&) = delete;
  TMessageWriter& operator=(const TMessageWriter&) = delete;

  // Starts a message: no items, 27 reserved header bytes.
  void BeginPack();
  // Appends one item: the Int32 length and `size` bytes (`data` may be null
  // when `size` is 0). Raises 15001 when the message would outgrow the
  // Int32 sizes of its frame.
  void Pack(const void* data, std::size_t size);
  void PackString(std::string_view text) { Pack(text.data(), text.size()); }
  void PackBoolean(bool value);
  void PackByte(std::uint8_t value) { Pack(&value, 1); }
  void PackWord(std::uint16_t value);
  void PackInt32(std::int32_t value);
  void PackInt64(std::int64_t value);
  void PackDouble(double value);
  // A Currency: the value times 10,000 as an Int64 (4.31 is 43100).
  void PackCurrency(std::int64_t scaled) { PackInt64(scaled); }

  // Appends an item of `size` bytes to be written in place (large values
  // such as BLOB bytes go into the message without a copy of their own);
  // returns the offset of its bytes, which ReservedBytes turns into a
  // pointer (valid until the next item is packed).
  std::size_t PackReserved(std::size_t size);
  std::uint8_t* ReservedBytes(std::size_t offset) { return buffer_.data() + offset; }
  // Cuts the last item, reserved at `offset`, to its first `size` bytes.
  void CutLastItem(std::size_t offset, std::size_t size);

  // Bytes of the block packed so far.
  std::size_t BlockSize() const { return buffer_.size() - kMessageHeaderSize; }

  // Finishes the message with `code` (request or result code). The returned
  // bytes (the whole message, total-size long) stay valid until the next
  // BeginPack.
  std::span<const std::uint8_t> EndPack(std::uint16_t code, const TPackOptions& options);
  // After EndPack: the finished message and `other` change places (the
  // writer's next BeginPack reuses the storage it gets).
  void SwapMessage(std::vector<std::uint8_t>& other) { buffer_.swap(other); }
  // The header of the last finished message, before encipherment.
  const TMessageHeader& LastHeader() const { return last_header_; }

 private:
  TMD5Digest signature_;
  std::vector<std::uint8_t> buffer_;
  TMessageHeader last_header_;
};

}  // namespace vedrix
