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
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "engine/lib/fixed_codec.h"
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
  void Pack(const void* data, std::size_t size) {
    std::uint8_t* at = Append(4 + size);
    EncodeInt32(at, static_cast<std::int32_t>(size));
    if (size != 0) std::memcpy(at + 4, data, size);
  }
  void PackString(std::string_view text) { Pack(text.data(), text.size()); }
  void PackBoolean(bool value) { PackByte(value ? 1 : 0); }
  void PackByte(std::uint8_t value) {
    std::uint8_t* at = Append(5);
    EncodeInt32(at, 1);
    at[4] = value;
  }
  void PackWord(std::uint16_t value) {
    std::uint8_t* at = Append(6);
    EncodeInt32(at, 2);
    EncodeFixed16(at + 4, value);
  }
  void PackInt32(std::int32_t value) {
    std::uint8_t* at = Append(8);
    EncodeInt32(at, 4);
    EncodeInt32(at + 4, value);
  }
  void PackInt64(std::int64_t value) {
    std::uint8_t* at = Append(12);
    EncodeInt32(at, 8);
    EncodeInt64(at + 4, value);
  }
  void PackDouble(double value) {
    std::uint8_t* at = Append(12);
    EncodeInt32(at, 8);
    EncodeDouble(at + 4, value);
  }
  // A Currency: the value times 10,000 as an Int64 (4.31 is 43100).
  void PackCurrency(std::int64_t scaled) { PackInt64(scaled); }

  // Appends an item of `size` bytes to be written in place (large values
  // such as BLOB bytes go into the message without a copy of their own);
  // returns the offset of its bytes, which ReservedBytes turns into a
  // pointer (valid until the next item is packed).
  std::size_t PackReserved(std::size_t size);
  std::uint8_t* ReservedBytes(std::size_t offset) { return buffer_.data() + offset; }
  // Bytes the writer's buffer takes now.
  std::size_t BufferBytes() const { return buffer_.capacity(); }
  // Cuts the last item, reserved at `offset`, to its first `size` bytes.
  void CutLastItem(std::size_t offset, std::size_t size);

  // Bytes of the block packed so far.
  std::size_t BlockSize() const { return size_ - kMessageHeaderSize; }

  // Finishes the message with `code` (request or result code). The returned
  // bytes (the whole message, total-size long) stay valid until the next
  // BeginPack.
  std::span<const std::uint8_t> EndPack(std::uint16_t code, const TPackOptions& options);
  // After EndPack: the finished message and `other` change places (the
  // writer's next BeginPack reuses the storage it gets).
  void SwapMessage(std::vector<std::uint8_t>& other) {
    buffer_.swap(other);
    size_ = buffer_.size();
  }
  // The header of the last finished message, before encipherment.
  const TMessageHeader& LastHeader() const { return last_header_; }

 private:
  // `size` more bytes at the end of the message, to be written by the
  // caller. Raises 15001 when the message would outgrow the Int32 sizes of
  // its frame.
  std::uint8_t* Append(std::size_t size) {
    if (buffer_.size() - size_ < size) Grow(size);
    std::uint8_t* at = buffer_.data() + size_;
    size_ += size;
    return at;
  }
  void Grow(std::size_t size);

  TMD5Digest signature_;
  // Bytes up to size_ are the message; the rest is room already made for
  // the items to come (grown in doubling steps, so an item costs no
  // growth of its own).
  std::vector<std::uint8_t> buffer_;
  std::size_t size_ = 0;
  TMessageHeader last_header_;
};

}  // namespace vedrix
