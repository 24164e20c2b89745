// Message building and finishing.
#include "engine/server/wire/wire_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/lib/crypto/compression.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

// A finished message must keep its total size in an Int32.
constexpr std::size_t kMaximumMessageSize =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / kMessageAlignment *
    kMessageAlignment;

void CheckMessageFits(std::size_t block_size) {
  // Leaves room for the header and for a full alignment step of padding, so that the total EndPack
  // computes for a block that passes still fits its Int32 field.
  if (block_size > kMaximumMessageSize - kMessageHeaderSize - kMessageAlignment) {
    GetEngineBase().RaiseError(VEDRIX_COMPRESS, {.Message = "message too large"});
  }
}

}  // namespace

TMessageWriter::TMessageWriter(const TMD5Digest& signature) : signature_(signature) { BeginPack(); }

void TMessageWriter::BeginPack() {
  // Only ever enlarges: a larger buffer from an earlier message stays as room for this one, while
  // storage received through SwapMessage may be too small for the header.
  if (buffer_.size() < kMessageHeaderSize) buffer_.resize(kMessageHeaderSize);
  std::memset(buffer_.data(), 0, kMessageHeaderSize);
  size_ = kMessageHeaderSize;
}

void TMessageWriter::Grow(std::size_t size) {
  CheckMessageFits(BlockSize() + size);
  const std::size_t limit = kMaximumMessageSize;
  // Doubles the buffer, but gives at least what is asked for and at least 256 bytes. A buffer of
  // 256 with 250 in use that needs 1,000 more becomes 1,250, not 512.
  std::size_t room = std::max(buffer_.size() * 2, std::max<std::size_t>(size_ + size, 256));
  buffer_.resize(std::min(room, limit));
}

std::size_t TMessageWriter::PackReserved(std::size_t size) {
  std::uint8_t* at = Append(4 + size);
  EncodeInt32(at, static_cast<std::int32_t>(size));
  // An offset instead of a pointer, because growing the buffer for a later item can move its
  // bytes.
  return static_cast<std::size_t>(at - buffer_.data()) + 4;
}

void TMessageWriter::CutLastItem(std::size_t offset, std::size_t size) {
  // Offsets or sizes outside the message change nothing. `offset` has to be that of the last item,
  // as everything behind the cut is dropped from the message.
  if (offset < 4 || offset + size > size_) return;
  EncodeInt32(buffer_.data() + offset - 4, static_cast<std::int32_t>(size));
  size_ = offset + size;
}

std::span<const std::uint8_t> TMessageWriter::EndPack(std::uint16_t code, const TPackOptions& options) {
  // Gives up the spare room, so that the resize that pads the message appends zeros and not
  // leftovers.
  buffer_.resize(size_);
  const std::size_t plain_size = BlockSize();
  const std::uint8_t used = ChooseUsedLevel(options.PreferredLevel, options.PeerVersion, plain_size);
  std::size_t block_size = plain_size;
  if (used != 0) {
    std::vector<std::uint8_t> compressed;
    try {
      compressed = CompressBuffer(buffer_.data() + kMessageHeaderSize, plain_size, used);
    } catch (const Exception& e) {
      GetEngineBase().RaiseError(VEDRIX_COMPRESS, {.Message = e.what()});
    }
    // Compression can make a block larger, so the limit is checked again on the result.
    CheckMessageFits(compressed.size());
    block_size = compressed.size();
    buffer_.resize(kMessageHeaderSize + block_size);
    std::memcpy(buffer_.data() + kMessageHeaderSize, compressed.data(), block_size);
  }
  const std::size_t total = FramedSize(block_size);
  buffer_.resize(total, 0);  // padding
  size_ = total;
  // The block size leaves the padding out and the total size includes it, which is how the reader
  // tells the two apart.
  last_header_ = TMessageHeader{.Signature = signature_,
                                .TotalSize = static_cast<std::int32_t>(total),
                                .Compression = EncodeCompressionByte(used, options.PreferredLevel),
                                .Code = code,
                                .BlockSize = static_cast<std::int32_t>(block_size)};
  last_header_.EncodeTo(buffer_.data());
  // Comes last, so that header, block and padding are final; last_header_ keeps the plain values.
  if (options.Cipher != nullptr) options.Cipher->EncipherMessage(buffer_.data(), total);
  return {buffer_.data(), total};
}

}  // namespace vedrix
