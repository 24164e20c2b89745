// CastExpTokenValue (see cast.h). Every copy is bounded by both value
// buffers, so a size that exceeds the work area or a buffer never reads or
// writes past it.
#include "engine/expr/cast.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/field_conversion.h"
#include "platform/canonical_text.h"

namespace vedrix {

namespace {

std::size_t ClampSize(std::int32_t size, const TExpToken& node) {
  return static_cast<std::size_t>(std::clamp(size, 0, node.ValueBufferSize()));
}

// A NULL result leaves nothing of an earlier value in the buffer.
void ZeroValue(TExpToken& node) {
  std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueBufferSize()));
}

// Normalises a boolean target when the cast ends, also by an exception.
class BooleanNormaliser {
 public:
  explicit BooleanNormaliser(TExpToken& target) : target_(target) {}
  ~BooleanNormaliser() {
    if (target_.FDataType != dtBOOLEAN) return;
    std::uint8_t* v = target_.Value();
    EncodeFixed16(v, NormalizeBoolean(DecodeFixed16(v)));
  }
  BooleanNormaliser(const BooleanNormaliser&) = delete;
  BooleanNormaliser& operator=(const BooleanNormaliser&) = delete;

 private:
  TExpToken& target_;
};

}  // namespace

void CastExpTokenValue(TExpToken& target, const TExpToken& source) {
  BooleanNormaliser normalise(target);
  if (source.FIsNull) {
    target.FIsNull = true;
    if (target.FDataType == dtBLOB) target.SetDataSize(1);
    ZeroValue(target);
    return;
  }
  if (source.FDataType == dtBLOB || target.FDataType == dtBLOB) {
    if (target.FDataType == dtSTRING) {
      std::size_t target_size = ClampSize(target.DataSize(), target);
      std::size_t n = std::min(ClampSize(source.DataSize(), source), target_size);
      std::memset(target.Value(), 0, target_size);
      std::memcpy(target.Value(), source.Value(), n);
      if (target_size > 0) target.Value()[target_size - 1] = 0;
    } else {
      target.SetDataSize(source.DataSize());
      std::memcpy(target.Value(), source.Value(), ClampSize(source.DataSize(), source));
    }
    return;
  }
  std::array<std::uint8_t, kConvertBufferSize> work{};
  std::size_t n = std::min(ClampSize(source.DataSize(), source), work.size());
  std::memcpy(work.data(), source.Value(), n);
  // A text longer than the work area keeps a terminating zero.
  if (source.FDataType == dtSTRING) work[work.size() - 1] = 0;
  bool converted = ConvertFieldValue(source.FDataType, static_cast<std::uint32_t>(n), source.FDataDecimals,
                                     target.FDataType,
                                     static_cast<std::uint32_t>(std::clamp<std::int32_t>(
                                         target.DataSize(), 0, static_cast<std::int32_t>(work.size()))),
                                     target.FDataDecimals, work);
  if (!converted) {
    ZeroValue(target);
    target.FIsNull = true;
    return;
  }
  std::size_t target_size = ClampSize(target.DataSize(), target);
  std::size_t copied = std::min(target_size, work.size());
  std::memcpy(target.Value(), work.data(), copied);
  std::memset(target.Value() + copied, 0, target_size - copied);
  if (target.FDataType == dtSTRING && target_size > 0) target.Value()[target_size - 1] = 0;
}

}  // namespace vedrix
