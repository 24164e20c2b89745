/*
 * Implements a byte stream in memory: reads and writes share one position, which may lie past the
 * end, where a read gives nothing and a write first grows the data.
 */
#include "platform/db/db_stream.h"

#include <algorithm>
#include <cstring>

namespace vedrix {

std::vector<std::uint8_t> TStream::ReadAll() {
  std::int64_t remaining = Size() - Position();
  std::vector<std::uint8_t> result(static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0)));
  // Read may deliver fewer bytes than asked for; this cuts the unused tail.
  result.resize(Read(result.data(), result.size()));
  return result;
}

std::size_t TBytesStream::Read(void* buffer, std::size_t count) {
  // Also keeps the unsigned subtraction below from wrapping after a Seek past the end.
  if (position_ >= bytes_.size()) return 0;
  std::size_t n = std::min(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t TBytesStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // With 3 bytes and position 5, writing 2 gives size 7; bytes 3 and 4 become zero.
  if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(position_)
                                                         : Size();
  position_ = static_cast<std::size_t>(std::max<std::int64_t>(base + offset, 0));
  return static_cast<std::int64_t>(position_);
}

void TBytesStream::SetSize(std::int64_t size) {
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  // Shrinking pulls the position back to the new end.
  position_ = std::min(position_, bytes_.size());
}

}  // namespace vedrix
