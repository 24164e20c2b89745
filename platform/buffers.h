// Heap buffers that grow zero-filled: the resize rules the record and value
// buffers of the engine rely on.
#pragma once

#include <cstdint>
#include <memory>

namespace vedrix {

// Resizes `buffer`, whose current size is `size`:
// - NewSize > size: grows to NewSize, keeping the old bytes and zero-filling
//   the new ones (an empty buffer is allocated zero-filled);
// - 0 < NewSize < size: shrinks to NewSize, keeping the first bytes, only
//   when `shrink`; otherwise nothing changes;
// - NewSize <= 0: frees the buffer (buffer becomes null).
// `size` takes the new size whenever the buffer changed.
void ResizeBuffer(std::int64_t NewSize, std::unique_ptr<std::uint8_t[]>& buffer, std::int64_t& size,
                  bool shrink);

// Value when it is a multiple of Multiple (> 0), else the next multiple
// above it.
inline std::int64_t RoundUpToMultiple(std::int64_t Value, std::int64_t Multiple) {
  const std::int64_t rest = Value % Multiple;
  if (rest == 0) return Value;
  return rest > 0 ? Value + (Multiple - rest) : Value - rest;
}

}  // namespace vedrix
