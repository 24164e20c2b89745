// Message building and finishing.
#include "engine/server/wire/wire_writer.h"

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
  if (block_size > kMaximumMessageSize - kMessageHeaderSize - kMessageAlignment) {
    GetEngineBase().RaiseError(VEDRIX_COMPRESS, {.Message = "message too large"});
  }
}

}  // namespace

TMessageWriter::TMessageWriter(const TMD5Digest& signature) : signature_(signature) { BeginPack(); }

void TMessageWriter::BeginPack() { buffer_.assign(kMessageHeaderSize, 0); }

void TMessageWriter::Pack(const void* data, std::size_t size) {
  CheckMessageFits(BlockSize() + 4 + size);
  // One growth per item: the length and the bytes written in place.
  const std::size_t at = buffer_.size();
  buffer_.resize(at + 4 + size);
  EncodeInt32(buffer_.data() + at, static_cast<std::int32_t>(size));
  if (size != 0) std::memcpy(buffer_.data() + at + 4, data, size);
}

std::size_t TMessageWriter::PackReserved(std::size_t size) {
  CheckMessageFits(BlockSize() + 4 + size);
  const std::size_t at = buffer_.size();
  buffer_.resize(at + 4 + size);
  EncodeInt32(buffer_.data() + at, static_cast<std::int32_t>(size));
  return at + 4;
}

void TMessageWriter::CutLastItem(std::size_t offset, std::size_t size) {
  if (offset < 4 || offset + size > buffer_.size()) return;
  EncodeInt32(buffer_.data() + offset - 4, static_cast<std::int32_t>(size));
  buffer_.resize(offset + size);
}

void TMessageWriter::PackBoolean(bool value) { PackByte(value ? 1 : 0); }

void TMessageWriter::PackWord(std::uint16_t value) {
  std::uint8_t bytes[2];
  EncodeFixed16(bytes, value);
  Pack(bytes, sizeof bytes);
}

void TMessageWriter::PackInt32(std::int32_t value) {
  std::uint8_t bytes[4];
  EncodeInt32(bytes, value);
  Pack(bytes, sizeof bytes);
}

void TMessageWriter::PackInt64(std::int64_t value) {
  std::uint8_t bytes[8];
  EncodeInt64(bytes, value);
  Pack(bytes, sizeof bytes);
}

void TMessageWriter::PackDouble(double value) {
  std::uint8_t bytes[8];
  EncodeDouble(bytes, value);
  Pack(bytes, sizeof bytes);
}

std::span<const std::uint8_t> TMessageWriter::EndPack(std::uint16_t code, const TPackOptions& options) {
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
    CheckMessageFits(compressed.size());
    block_size = compressed.size();
    buffer_.resize(kMessageHeaderSize + block_size);
    std::memcpy(buffer_.data() + kMessageHeaderSize, compressed.data(), block_size);
  }
  const std::size_t total = FramedSize(block_size);
  buffer_.resize(total, 0);  // padding
  last_header_ = TMessageHeader{.Signature = signature_,
                                .TotalSize = static_cast<std::int32_t>(total),
                                .Compression = EncodeCompressionByte(used, options.PreferredLevel),
                                .Code = code,
                                .BlockSize = static_cast<std::int32_t>(block_size)};
  last_header_.EncodeTo(buffer_.data());
  if (options.Cipher != nullptr) options.Cipher->EncipherMessage(buffer_.data(), total);
  return {buffer_.data(), total};
}

}  // namespace vedrix
