// The checked message reader.
#include "engine/server/wire/wire_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <zlib.h>

#include "engine/lib/crypto/compression.h"
#include "engine/lib/fixed_codec.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

// The size of the zlib stream at `data` inflated, found without keeping the
// output: a block is measured (and checked against `max`) before anything
// is allocated for it. Bytes after the end of the stream are ignored, as
// the inflation proper ignores them.
std::size_t InflatedSize(std::span<const std::uint8_t> data, std::size_t max) {
  // Zero-filled, so zlib falls back to its default allocators and starts with no input; the loop
  // below hands it the first bytes.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) RaiseFramingError("Decompression error: cannot start");
  // Declared only once inflateInit has succeeded, so that every way out of the loop, the raised
  // errors included, frees zlib's state.
  struct TEnd {
    z_stream& s;
    ~TEnd() { inflateEnd(&s); }
  } end{stream};
  // On the stack: measuring allocates nothing a hostile block could claim.
  std::array<std::uint8_t, 16384> scratch;
  std::size_t size = 0;
  std::size_t remaining = data.size();
  const std::uint8_t* next = data.data();
  for (;;) {
    if (stream.avail_in == 0 && remaining > 0) {
      // avail_in is a 32-bit count on the usual platforms while the block's size is a size_t, so
      // the input goes in by pieces of at most 2^30 bytes.
      const auto chunk = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = chunk;
      next += chunk;
      remaining -= chunk;
    }
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    // Each round overwrites the scratch buffer; only the number of bytes it received is kept.
    size += scratch.size() - stream.avail_out;
    // Checked after each round, so the work done past the limit is at most one scratch buffer:
    // with `max` 100, a block that inflates to a gigabyte is refused after its first 16,384 bytes.
    if (size > max) RaiseFramingError("Decompression error: data error");
    if (result == Z_STREAM_END) return size;
    // Z_OK means zlib made progress, and the loop goes on. A stream that breaks off early, or an
    // empty block, ends here with Z_BUF_ERROR once there is no input left, so the loop cannot
    // spin.
    if (result != Z_OK) {
      RaiseFramingError(result == Z_BUF_ERROR ? "Decompression error: buffer error" : "Decompression error: data error");
    }
  }
}

}  // namespace

void TMessageReader::BeginUnpack(std::span<const std::uint8_t> message, const TUnpackOptions& options) {
  // The copy reuses the buffer of the previous message.
  message_.assign(message.begin(), message.end());
  Prepare(options);
}

void TMessageReader::BeginUnpackSwapping(std::vector<std::uint8_t>& message, const TUnpackOptions& options) {
  // The swap comes before the checks: when Prepare raises, the caller's vector already holds the
  // reader's previous buffer, not its message.
  message_.swap(message);
  Prepare(options);
}

std::vector<std::uint8_t> TMessageReader::ReleaseBuffer() {
  // inflated_ has bytes only when the current block was inflated, otherwise the block lies in
  // message_. Moving a vector keeps its storage where it is, which is why spans from UnpackRaw
  // survive the hand-over.
  std::vector<std::uint8_t> buffer = inflated_.empty() ? std::move(message_) : std::move(inflated_);
  message_.clear();
  inflated_.clear();
  block_ = {};
  position_ = 0;
  return buffer;
}

void TMessageReader::BeginUnpack(std::vector<std::uint8_t>&& message, const TUnpackOptions& options) {
  message_ = std::move(message);
  Prepare(options);
}

// The order of the steps matters: the budgets and the frame prefix come first, then deciphering,
// then the header fields, and inflation last, since each step relies on what the one before it
// established.
void TMessageReader::Prepare(const TUnpackOptions& options) {
  block_ = {};
  position_ = 0;
  // An inflated block left from the previous message would make ReleaseBuffer return the wrong
  // buffer after an uncompressed one.
  inflated_.clear();
  hold_ = TBudgetHold(options.Budgets);
  if (!hold_.HoldAtLeast(message_.size())) RaiseRequestMemoryError();
  // Can run before deciphering because EndPack enciphers only from byte 20, behind the signature
  // and the total size.
  const std::int32_t total = CheckFramePrefix(message_, *options.Signatures, options.Limit);
  if (message_.size() != static_cast<std::size_t>(total)) {
    RaiseFramingError(message_.size() < static_cast<std::size_t>(total) ? "message ends before its total size"
                                                                         : "message longer than its total size");
  }
  // Works in place, and has to precede DecodeFrom: the compression byte, the code and the block
  // size lie in the enciphered part.
  if (options.Cipher != nullptr) options.Cipher->DecipherMessage(message_.data(), message_.size());
  header_ = TMessageHeader::DecodeFrom(message_.data());
  if (header_.BlockSize < 0 || static_cast<std::size_t>(header_.BlockSize) > message_.size() - kMessageHeaderSize) {
    RaiseFramingError("block size beyond the message");
  }
  // Padding carries no meaning: a sender may pad beyond the next multiple
  // of 8, up to the limit the prefix check enforced.
  if (FramedSize(static_cast<std::size_t>(header_.BlockSize)) > message_.size()) {
    // The block itself is all there, but the message ends before the padding that has to follow
    // it.
    RaiseFramingError("block size beyond the message");
  }
  if (header_.Compression > 99) RaiseFramingError("invalid compression byte");
  preferred_level_ = PreferredLevelOf(header_.Compression);
  block_ = {message_.data() + kMessageHeaderSize, static_cast<std::size_t>(header_.BlockSize)};
  if (UsedLevelOf(header_.Compression) != 0) {
    // The comparison keeps the unsigned subtraction from wrapping: a limit of 1,000 leaves 973
    // bytes for the block, a limit of 20 leaves none.
    const std::size_t max_block = options.Limit > kMessageHeaderSize ? options.Limit - kMessageHeaderSize : 0;
    // The inflated size is not sent: it is measured first, so that the
    // budgets see it before it is allocated and the block is inflated into
    // a buffer of exactly that size.
    const std::size_t size = InflatedSize(block_, max_block);
    // The amount is the total for both buffers, not an addition: a message of 1,000 bytes that
    // inflates to 5,000 asks for 6,000 here.
    if (!hold_.HoldAtLeast(message_.size() + size)) {
      block_ = {};
      RaiseRequestMemoryError();
    }
    try {
      // The measured size serves as both size arguments. A failure is turned into the framing
      // error, so callers meet the same error as for a bad frame.
      inflated_ = DecompressBuffer(block_.data(), block_.size(), size, size);
    } catch (const Exception& e) {
      block_ = {};
      RaiseFramingError(e.what());
    }
    // From here on items are read from inflated_; message_ still holds the compressed form that
    // MessageBytes returns.
    block_ = inflated_;
    header_.BlockSize = static_cast<std::int32_t>(inflated_.size());
    header_.TotalSize = static_cast<std::int32_t>(kMessageHeaderSize + inflated_.size());
  } else {
    // The padding is left out: a block of 10 bytes gives 37 here, although the message that
    // arrived is longer.
    header_.TotalSize = header_.BlockSize + static_cast<std::int32_t>(kMessageHeaderSize);
  }
}

std::span<const std::uint8_t> TMessageReader::NextItem() {
  if (RemainingReplySize() < 4) RaiseFramingError("item length beyond the message");
  const std::int32_t length = DecodeInt32(block_.data() + position_);
  // The 4 length bytes are taken from what remains rather than added to the length, so nothing can
  // overflow. With 10 bytes left, a length of 6 passes and 7 is refused.
  if (length < 0 || static_cast<std::size_t>(length) > RemainingReplySize() - 4) {
    RaiseFramingError("item beyond the message");
  }
  const std::span<const std::uint8_t> item = block_.subspan(position_ + 4, static_cast<std::size_t>(length));
  // Moves only after both checks, so a refused item leaves the position at its length. An empty
  // item still advances by 4.
  position_ += 4 + static_cast<std::size_t>(length);
  return item;
}

std::span<const std::uint8_t> TMessageReader::NextItemOfSize(std::size_t size) {
  // NextItem has already moved past the item when its size is compared, so the old position is
  // kept to go back to; the same item can then be read again another way.
  const std::size_t start = position_;
  const auto item = NextItem();
  if (item.size() != size) {
    position_ = start;
    RaiseFramingError("item of the wrong size");
  }
  return item;
}

std::int32_t TMessageReader::Unpack(void* destination, std::size_t capacity) {
  const std::size_t start = position_;
  const auto item = NextItem();
  if (item.size() > capacity) {
    position_ = start;
    RaiseFramingError("item longer than its destination");
  }
  // An empty item touches nothing, so `destination` may be null when `capacity` is 0.
  if (!item.empty()) std::memcpy(destination, item.data(), item.size());
  return static_cast<std::int32_t>(item.size());
}

std::int32_t TMessageReader::UnpackString(std::string& text) {
  const auto item = NextItem();
  // Taken by length, so zero bytes inside the item stay in the string.
  text.assign(reinterpret_cast<const char*>(item.data()), item.size());
  return static_cast<std::int32_t>(item.size());
}

std::int32_t TMessageReader::SkipUnpack() { return static_cast<std::int32_t>(NextItem().size()); }

std::span<const std::uint8_t> TMessageReader::UnpackRaw() { return NextItem(); }

// Any nonzero byte counts as true, not just the 1 that PackBoolean writes.
bool TMessageReader::UnpackBoolean() { return NextItemOfSize(1)[0] != 0; }

std::uint8_t TMessageReader::UnpackByte() { return NextItemOfSize(1)[0]; }

std::uint16_t TMessageReader::UnpackWord() { return DecodeFixed16(NextItemOfSize(2).data()); }

std::int32_t TMessageReader::UnpackInt32() { return DecodeInt32(NextItemOfSize(4).data()); }

std::int64_t TMessageReader::UnpackInt64() { return DecodeInt64(NextItemOfSize(8).data()); }

double TMessageReader::UnpackDouble() { return DecodeDouble(NextItemOfSize(8).data()); }

}  // namespace vedrix
