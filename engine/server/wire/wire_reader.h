// Reading a received message: the one checked reader of every request and
// reply. BeginUnpack checks the frame (signature, total size, block size,
// padding, compression byte) against the bytes that actually arrived,
// deciphers, inflates within the receiver's limit, and then every item read
// checks its Int32 length against what is left of the block and against
// the destination it fills. Any failure raises the framing error (15002)
// and leaves nothing half-read behind.
//
// Thread-compatible: one connection's thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/server/wire/byte_budget.h"
#include "engine/server/wire/wire_cipher.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

struct TUnpackOptions {
  // The signatures this receiver accepts. REQUIRES: not null.
  const TSignatureCheck* Signatures = nullptr;
  // Set when the connection is past its first exchange and encrypted.
  TWireCipher* Cipher = nullptr;
  // The largest message, and the largest inflated block, accepted.
  std::size_t Limit = kDefaultMessageLimit;
  // Budgets the message and its inflated block are held against while the
  // reader keeps them (none by default). A message that does not fit
  // raises kRequestMemoryError before its block is inflated.
  TBudgetDraws Budgets{};
};

class TMessageReader {
 public:
  TMessageReader() = default;
  TMessageReader(const TMessageReader&) = delete;
  TMessageReader& operator=(const TMessageReader&) = delete;

  // Takes a whole received message (exactly its total size as framed) and
  // prepares it for reading: position at the first item.
  void BeginUnpack(std::vector<std::uint8_t>&& message, const TUnpackOptions& options);
  // The same on a copy of `message`.
  void BeginUnpack(std::span<const std::uint8_t> message, const TUnpackOptions& options);
  // The same without a copy: `message` and the reader's previous buffer
  // change places, so both keep their storage for the next message.
  void BeginUnpackSwapping(std::vector<std::uint8_t>& message, const TUnpackOptions& options);

  // Hands out the buffer that holds the block: the items read in place so
  // far (UnpackRaw) stay valid inside it. The reader holds no message
  // afterwards.
  std::vector<std::uint8_t> ReleaseBuffer();
  // The message as received (enciphered bytes deciphered).
  std::span<const std::uint8_t> MessageBytes() const { return message_; }

  // The header as the block is read: after inflation the block size is the
  // inflated size and the total size 27 + that.
  const TMessageHeader& Header() const { return header_; }
  std::uint16_t Code() const { return header_.Code; }
  // The sender's preferred compression level carried by the message.
  std::uint8_t PreferredLevel() const { return preferred_level_; }

  // Copies the next item into `destination` (at most `capacity` bytes) and
  // returns its length. An item longer than `capacity` is refused.
  std::int32_t Unpack(void* destination, std::size_t capacity);
  // The next item as a string; returns its length.
  std::int32_t UnpackString(std::string& text);
  // Passes over the next item; returns its length.
  std::int32_t SkipUnpack();
  // The next item's bytes in place, valid until the next BeginUnpack.
  std::span<const std::uint8_t> UnpackRaw();
  // Fixed-width items; an item of another length is refused.
  bool UnpackBoolean();
  std::uint8_t UnpackByte();
  std::uint16_t UnpackWord();
  std::int32_t UnpackInt32();
  std::int64_t UnpackInt64();
  double UnpackDouble();
  std::int64_t UnpackCurrency() { return UnpackInt64(); }

  // Bytes the reader's buffers take now (received message and inflated
  // block).
  std::size_t BufferBytes() const { return message_.capacity() + inflated_.capacity(); }

  // Bytes of the block not read yet.
  std::size_t RemainingReplySize() const { return block_.size() - position_; }
  // Those bytes themselves (valid until the next BeginUnpack).
  std::span<const std::uint8_t> Unread() const { return block_.subspan(position_); }

 private:
  // Checks, deciphers and inflates message_.
  void Prepare(const TUnpackOptions& options);
  // The next item's bytes; advances past it.
  std::span<const std::uint8_t> NextItem();
  std::span<const std::uint8_t> NextItemOfSize(std::size_t size);

  std::vector<std::uint8_t> message_;
  std::vector<std::uint8_t> inflated_;
  // What message_ and inflated_ hold in the budgets of the options.
  TBudgetHold hold_;
  std::span<const std::uint8_t> block_;
  std::size_t position_ = 0;
  TMessageHeader header_;
  std::uint8_t preferred_level_ = 0;
};

}  // namespace vedrix
