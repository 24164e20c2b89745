// TStream: the byte stream through which BLOB fields are read and written,
// and TBytesStream, a stream over a byte vector it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vedrix {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// Thread-compatible: one thread at a time.
class TStream {
 public:
  virtual ~TStream() = default;
  // Copies up to `count` bytes from the position on and advances; answers the
  // number copied (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes `count` bytes at the position and advances; answers `count`.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position (clamped at 0) and answers it.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() const = 0;
  // Cuts or extends (with zeros) the stream to `size` bytes.
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  // The bytes from the position to the end.
  std::vector<std::uint8_t> ReadAll();
};

class TBytesStream : public TStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  void SetSize(std::int64_t size) override;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace vedrix
