// Little-endian fixed-width fields and length-prefixed short strings of the
// table file formats. Every on-disk integer, double and short string of the
// data, index and BLOB files goes through these helpers, so a record is
// always written field by field at its own offsets and never as a C++ struct.
//
// REQUIRES for every call: the destination or source holds at least the bytes
// the field takes (the callers check their buffer sizes once per record).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vedrix {

inline void EncodeFixed16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* dst, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void EncodeFixed64(std::uint8_t* dst, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t DecodeFixed16(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

// The decoders spell out every byte: compilers turn this form (not a loop)
// into a single load on little-endian hosts, and the expression evaluator
// decodes values per record.
inline std::uint32_t DecodeFixed32(const std::uint8_t* src) {
  return static_cast<std::uint32_t>(src[0]) | (static_cast<std::uint32_t>(src[1]) << 8) |
         (static_cast<std::uint32_t>(src[2]) << 16) | (static_cast<std::uint32_t>(src[3]) << 24);
}

inline std::uint64_t DecodeFixed64(const std::uint8_t* src) {
  return static_cast<std::uint64_t>(src[0]) | (static_cast<std::uint64_t>(src[1]) << 8) |
         (static_cast<std::uint64_t>(src[2]) << 16) | (static_cast<std::uint64_t>(src[3]) << 24) |
         (static_cast<std::uint64_t>(src[4]) << 32) | (static_cast<std::uint64_t>(src[5]) << 40) |
         (static_cast<std::uint64_t>(src[6]) << 48) | (static_cast<std::uint64_t>(src[7]) << 56);
}

inline void EncodeInt32(std::uint8_t* dst, std::int32_t value) {
  EncodeFixed32(dst, static_cast<std::uint32_t>(value));
}

inline std::int32_t DecodeInt32(const std::uint8_t* src) {
  return static_cast<std::int32_t>(DecodeFixed32(src));
}

// Signed 16- and 64-bit integers (two's complement), little-endian.
inline void EncodeInt16(std::uint8_t* dst, std::int16_t value) {
  EncodeFixed16(dst, static_cast<std::uint16_t>(value));
}

inline std::int16_t DecodeInt16(const std::uint8_t* src) {
  return static_cast<std::int16_t>(DecodeFixed16(src));
}

inline void EncodeInt64(std::uint8_t* dst, std::int64_t value) {
  EncodeFixed64(dst, static_cast<std::uint64_t>(value));
}

inline std::int64_t DecodeInt64(const std::uint8_t* src) {
  return static_cast<std::int64_t>(DecodeFixed64(src));
}

// IEEE-754 double, little-endian.
inline void EncodeDouble(std::uint8_t* dst, double value) {
  EncodeFixed64(dst, std::bit_cast<std::uint64_t>(value));
}

inline double DecodeDouble(const std::uint8_t* src) {
  return std::bit_cast<double>(DecodeFixed64(src));
}

// A short string in a slot of `slot_size` bytes: one length byte, then the
// characters, the rest of the slot zero. Text longer than the slot's
// capacity (slot_size - 1, at most 255) is cut.
inline void EncodeShortString(std::uint8_t* dst, std::size_t slot_size, std::string_view text) {
  std::memset(dst, 0, slot_size);
  const std::size_t capacity = std::min<std::size_t>(slot_size - 1, 255);
  const std::size_t length = std::min(text.size(), capacity);
  dst[0] = static_cast<std::uint8_t>(length);
  if (length > 0) std::memcpy(dst + 1, text.data(), length);
}

// The text of a short string. A length byte above the slot's capacity reads
// as the characters that fit the slot.
inline std::string DecodeShortString(const std::uint8_t* src, std::size_t slot_size) {
  const std::size_t length = std::min<std::size_t>(src[0], slot_size - 1);
  return std::string(reinterpret_cast<const char*>(src + 1), length);
}

// Appends little-endian fields to a growing byte vector (streams and files
// written front to back).
class TByteAppender {
 public:
  explicit TByteAppender(std::vector<std::uint8_t>& out) : out_(out) {}
  void Bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  void Byte(std::uint8_t value) { out_.push_back(value); }
  void Fixed16(std::uint16_t value) { Put(value, EncodeFixed16); }
  void Int32(std::int32_t value) { Put(value, EncodeInt32); }
  void Fixed64(std::uint64_t value) { Put(value, EncodeFixed64); }
  void Double(double value) { Put(value, EncodeDouble); }

 private:
  template <typename T>
  void Put(T value, void (*encode)(std::uint8_t*, T)) {
    std::uint8_t b[sizeof(T)];
    encode(b, value);
    Bytes(b, sizeof(T));
  }

  std::vector<std::uint8_t>& out_;
};

// Reads a byte range front to back (streams and packed trees) and never
// past its end: Take answers nullptr and stays where it is when fewer bytes
// are left than asked for.
class TByteReader {
 public:
  TByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Has(std::size_t n) const { return size_ - pos_ >= n; }
  std::size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  std::size_t Position() const { return pos_; }
  std::size_t Size() const { return size_; }
  // The next n bytes, or nullptr when fewer are left.
  const std::uint8_t* Take(std::size_t n) {
    if (!Has(n)) return nullptr;
    const std::uint8_t* at = data_ + pos_;
    pos_ += n;
    return at;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace vedrix
