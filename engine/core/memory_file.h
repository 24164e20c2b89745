// TMemoryFile: a file held in process memory in 64 KB zero-filled blocks, for
// the tables of in-memory database directories. Sizes and positions are
// 64-bit; each handle has its own position. Contents stay while the file is
// registered, also after its last handle closes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/base_file.h"

namespace vedrix {

class TMemoryFile : public TBaseFile {
 public:
  // Size of one storage block.
  static constexpr std::int64_t kBlockSize = 65536;

  explicit TMemoryFile(std::string file_name);

  bool IsMemory() const override { return true; }
  std::int32_t CreateNew() override;
  std::int32_t Read(std::int32_t file_handle, void* buffer, std::int32_t num_bytes) override;
  std::int32_t Write(std::int32_t file_handle, const void* buffer,
                     std::int32_t num_bytes) override;

  // Grows the storage to cover `new_size` bytes (rounded up to whole blocks;
  // never shrinks); new_size <= 0 frees every block. Returns false when the
  // memory cannot be had.
  bool ResizeFileBuffer(std::int64_t new_size);

  // Bytes of storage allocated, a multiple of kBlockSize.
  std::int64_t FileBufferSize() const { return file_buffer_size_; }

 private:
  using TBlock = std::array<std::uint8_t, kBlockSize>;
  // Zero-fills [from, to) of the allocated storage.
  void ZeroRange(std::int64_t from, std::int64_t to);

  std::vector<std::unique_ptr<TBlock>> file_buffers_;
  std::int64_t file_buffer_size_ = 0;
};

}  // namespace vedrix
