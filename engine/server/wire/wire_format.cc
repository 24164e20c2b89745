// Header codec, compression byte and the first frame check.
#include "engine/server/wire/wire_format.h"

#include <algorithm>
#include <string>

#include "engine/lib/engine_base.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

// Codes the message header, joins and splits the compression byte, and checks the start of a
// frame. EncodeTo and DecodeFrom share the offset constants, which keeps both directions on one
// layout. A receiver builds a TSignatureCheck once and passes it to CheckFramePrefix, where every
// refusal leaves through RaiseFramingError and so never returns a size.
void TMessageHeader::EncodeTo(std::uint8_t* dst) const {
  std::copy(Signature.begin(), Signature.end(), dst + kSignatureOffset);
  EncodeInt32(dst + kTotalSizeOffset, TotalSize);
  dst[kCompressionOffset] = Compression;
  EncodeFixed16(dst + kCodeOffset, Code);
  EncodeInt32(dst + kBlockSizeOffset, BlockSize);
}

TMessageHeader TMessageHeader::DecodeFrom(const std::uint8_t* src) {
  TMessageHeader header;
  std::copy(src + kSignatureOffset, src + kSignatureOffset + kMD5DigestSize, header.Signature.begin());
  header.TotalSize = DecodeInt32(src + kTotalSizeOffset);
  header.Compression = src[kCompressionOffset];
  header.Code = DecodeFixed16(src + kCodeOffset);
  header.BlockSize = DecodeInt32(src + kBlockSizeOffset);
  return header;
}

// Both digests are computed here, so that Accepts only compares bytes for each message.
TSignatureCheck::TSignatureCheck(std::string_view engine_signature) {
  MD5DigestString(engine_signature, own_);
  MD5DigestString(kDefaultEngineSignature, default_);
}

// `digest` must point at a full digest's worth of readable bytes, as no length is passed.
bool TSignatureCheck::Accepts(const std::uint8_t* digest) const {
  return std::equal(own_.begin(), own_.end(), digest) ||
         std::equal(default_.begin(), default_.end(), digest);
}

std::uint8_t ChooseUsedLevel(std::uint8_t preferred, TEngineVersion peer_version,
                             std::size_t block_size) {
  // Level 0 stays plain at any size. With level 6 and a current peer, 16 bytes give 0, 17 give 1
  // and 1025 give 6.
  if (preferred == 0 || peer_version < kAdaptiveCompressionVersion) return preferred;
  if (block_size <= 16) return 0;
  if (block_size <= 1024) return 1;
  return preferred;
}

std::uint8_t EncodeCompressionByte(std::uint8_t used, std::uint8_t preferred) {
  // Used 1 with preferred 6 gives 61, which splits back by remainder and quotient; a byte below 10
  // means both levels are equal.
  return used == preferred ? used : static_cast<std::uint8_t>(used + 10 * preferred);
}

std::uint8_t UsedLevelOf(std::uint8_t compression_byte) {
  return compression_byte < 10 ? compression_byte : compression_byte % 10;
}

std::uint8_t PreferredLevelOf(std::uint8_t compression_byte) {
  return compression_byte < 10 ? compression_byte : compression_byte / 10;
}

std::size_t FramedSize(std::size_t block_size) {
  const std::size_t size = kMessageHeaderSize + block_size;
  // Rounds up by integer division: an empty block gives 27, then 34 / 8 = 4, so 32 bytes.
  return (size + kMessageAlignment - 1) / kMessageAlignment * kMessageAlignment;
}

void RaiseFramingError(std::string_view what) {
  GetEngineBase().RaiseError(kWireFramingError, {.Message = std::string(what)});
}

std::int32_t CheckFramePrefix(std::span<const std::uint8_t> prefix, const TSignatureCheck& signatures,
                              std::size_t limit) {
  // Must come first, since the signature and size reads below need all 20 bytes.
  if (prefix.size() < kCompressionOffset) RaiseFramingError("message ends inside its frame");
  if (!signatures.Accepts(prefix.data() + kSignatureOffset)) RaiseFramingError("wrong message signature");
  const std::int32_t total = DecodeInt32(prefix.data() + kTotalSizeOffset);
  if (total < static_cast<std::int32_t>(kMinimumMessageSize)) RaiseFramingError("message size below the minimum");
  if (total % static_cast<std::int32_t>(kMessageAlignment) != 0) {
    RaiseFramingError("message size not a multiple of 8");
  }
  // Negative totals were refused above, so the cast to unsigned keeps the value.
  if (static_cast<std::size_t>(total) > limit) RaiseFramingError("message size above the limit");
  return total;
}

}  // namespace vedrix
