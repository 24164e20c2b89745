// In-memory file storage: block arithmetic for reads and writes that cross
// 64 KB block ends, growth on demand, truncation.
#include "engine/core/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/lib/error_codes.h"

namespace vedrix {

// Keeps a file's bytes in a list of separately allocated 64 KB blocks, so growth adds blocks
// without moving existing data. Reads and writes take the section lock, start at the handle's own
// position and copy piece by piece, splitting at block ends. The logical length, file_size_, may
// be less than the allocated storage, so storage must be grown before bytes are copied and the
// length raised only afterwards.
TMemoryFile::TMemoryFile(std::string file_name) : TBaseFile(std::move(file_name)) {}

std::int32_t TMemoryFile::CreateNew() {
  std::lock_guard guard(file_section_);
  ResizeFileBuffer(0);
  return TBaseFile::CreateNew();
}

bool TMemoryFile::ResizeFileBuffer(std::int64_t new_size) {
  if (new_size <= 0) {
    file_buffers_.clear();
    file_buffer_size_ = 0;
    return true;
  }
  std::int64_t blocks = (new_size + kBlockSize - 1) / kBlockSize;
  try {
    while (static_cast<std::int64_t>(file_buffers_.size()) < blocks) {
      file_buffers_.push_back(std::make_unique<TBlock>());  // value-initialised: zeros
      // Counted only after the block is in the list, so a failed allocation leaves the size
      // matching the blocks held; blocks already added stay.
      file_buffer_size_ += kBlockSize;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TMemoryFile::ZeroRange(std::int64_t from, std::int64_t to) {
  // Keeps the loop inside allocated blocks. Zeroing 65,530 to 65,546 then takes 6 bytes in block 0
  // and 10 in block 1.
  to = std::min(to, file_buffer_size_);
  while (from < to) {
    std::int64_t offset = from % kBlockSize;
    std::int64_t n = std::min(kBlockSize - offset, to - from);
    std::memset(file_buffers_[static_cast<std::size_t>(from / kBlockSize)]->data() + offset, 0,
                static_cast<std::size_t>(n));
    from += n;
  }
}

std::int32_t TMemoryFile::Read(std::int32_t file_handle, void* buffer, std::int32_t num_bytes) {
  std::lock_guard guard(file_section_);
  THandleEntry* entry = FindHandle(file_handle);
  if (entry == nullptr || num_bytes <= 0) return 0;
  std::int64_t position = entry->Position;
  if (position < 0 || position >= file_size_) return 0;
  // A read stops at the end of the file: 100 bytes asked at position 950 of 1,000 give 50, and the
  // next read gives 0.
  std::int64_t count = std::min<std::int64_t>(num_bytes, file_size_ - position);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t at = position + done;
    std::int64_t offset = at % kBlockSize;
    std::int64_t n = std::min(kBlockSize - offset, count - done);
    std::memcpy(out + done, file_buffers_[static_cast<std::size_t>(at / kBlockSize)]->data() + offset,
                static_cast<std::size_t>(n));
    done += n;
  }
  entry->Position = position + count;
  return static_cast<std::int32_t>(count);
}

std::int32_t TMemoryFile::Write(std::int32_t file_handle, const void* buffer,
                                std::int32_t num_bytes) {
  std::lock_guard guard(file_section_);
  THandleEntry* entry = FindHandle(file_handle);
  if (entry == nullptr) return -VEDRIX_OSEBADF;
  if (entry->ReadOnly) return -VEDRIX_OSEACCES;
  if (num_bytes < 0) return -VEDRIX_OSUNKNOWN;
  std::int64_t position = entry->Position;
  if (num_bytes == 0) {
    // End of file at the position. Bytes cut off are zeroed so that a later
    // growth shows zeros there, as a disk file does.
    if (position == 0) {
      ResizeFileBuffer(0);
    } else {
      if (position < file_size_) ZeroRange(position, file_size_);
      if (!ResizeFileBuffer(position)) return -VEDRIX_OSENOMEM;
    }
    file_size_ = position;
    return 0;
  }
  std::int64_t end;
  if (__builtin_add_overflow(position, static_cast<std::int64_t>(num_bytes), &end)) {
    return -VEDRIX_OSENOMEM;
  }
  // Growing first means that a failed allocation leaves contents, length and position unchanged. A
  // gap between the old end and the position reads as zeros, since new blocks start zeroed and
  // truncation clears what it cuts off.
  if (end > file_size_ && !ResizeFileBuffer(end)) return -VEDRIX_OSENOMEM;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < num_bytes) {
    std::int64_t at = position + done;
    std::int64_t offset = at % kBlockSize;
    std::int64_t n = std::min<std::int64_t>(kBlockSize - offset, num_bytes - done);
    std::memcpy(file_buffers_[static_cast<std::size_t>(at / kBlockSize)]->data() + offset, in + done,
                static_cast<std::size_t>(n));
    done += n;
  }
  // Overwriting bytes inside the file must not shorten it.
  file_size_ = std::max(file_size_, end);
  entry->Position = end;
  return num_bytes;
}

}  // namespace vedrix
