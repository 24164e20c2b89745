// Zero-filling resize of heap buffers.
#include "platform/buffers.h"

#include <algorithm>
#include <cstring>

namespace vedrix {

void ResizeBuffer(std::int64_t NewSize, std::unique_ptr<std::uint8_t[]>& buffer, std::int64_t& size,
                  bool shrink) {
  if (NewSize <= 0) {
    if (size > 0 || buffer) {
      buffer.reset();
      size = 0;
    }
    return;
  }
  if (NewSize == size || (NewSize < size && !shrink)) return;
  // value-initialised: every byte starts at zero
  auto resized = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(NewSize));
  // Growing 4 bytes to 8 copies 4 and leaves the last 4 zero; shrinking 8 to 4 copies only the
  // first 4.
  if (buffer && size > 0) {
    std::memcpy(resized.get(), buffer.get(), static_cast<std::size_t>(std::min(size, NewSize)));
  }
  // The old block is freed only here, so an allocation that throws leaves buffer and size as they
  // were.
  buffer = std::move(resized);
  size = NewSize;
}

}  // namespace vedrix
