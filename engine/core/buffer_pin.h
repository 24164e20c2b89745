// TBufferPin: the one way to hold a pinned block of a block cache.
//
// A block fetched with TBufferedFile::GetBuffer (or the table's GetPage,
// GetRecord, GetBlock) is pinned: the cache neither reuses nor drops it, and
// a refresh from disk leaves it alone. The pin handle owns exactly one such
// pin and gives it back (PutBuffer) when it is destroyed, reset or moved
// over, so an exception between fetch and release cannot leak a pin.
//
//   TRecordPin record;
//   if (!data_file.GetBuffer(cursor, 0, number, {}, record)) return Retry();
//   record->SetStatus(kRecordLive);   // typed access, no cast at the caller
//   // released here, also when SetStatus raises
//
// The typed handles (TRecordPin, TPagePin, TBlockPin) do the cast from the
// cache's TBuffer; debug builds check that the block is of that kind.
//
// Lifetimes: the pointer a handle gives (get(), ->, *) is valid until the
// handle releases its pin (destruction, Release, Reset, assignment) or
// Detach hands the pin to the caller. A pinned buffer itself stays valid
// while pinned, except across the file's FreeBuffers or CloseFile, which
// drop every buffer: release all pins first.
//
// Thread-compatible: one thread at a time (the session's), like the cache.
#pragma once

#include <cassert>
#include <utility>

#include "engine/core/block_cache.h"

namespace vedrix {

class TRecord;
class TPage;
class TBlock;

template <class TKind>
class TBufferPin {
 public:
  TBufferPin() noexcept = default;
  // Takes over one pin of `buffer` (nullptr: an empty handle). REQUIRES:
  // the buffer is of kind TKind and pinned by the caller.
  explicit TBufferPin(TBuffer* buffer) noexcept : buffer_(Cast(buffer)) {}
  ~TBufferPin() { Release(); }

  TBufferPin(const TBufferPin&) = delete;
  TBufferPin& operator=(const TBufferPin&) = delete;
  TBufferPin(TBufferPin&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
  TBufferPin& operator=(TBufferPin&& other) noexcept {
    if (this != &other) {
      Release();
      buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
  }

  // Gives the pin back to the cache (a dirty buffer joins the write
  // queue); the handle is empty afterwards. Nothing when empty.
  void Release() noexcept {
    if (buffer_ == nullptr) return;
    TBuffer* buffer = std::exchange(buffer_, nullptr);
    buffer->BufferedFile().PutBuffer(buffer);
  }
  // Releases the pin held and takes over one of `buffer`.
  void Reset(TBuffer* buffer = nullptr) noexcept {
    Release();
    buffer_ = Cast(buffer);
  }
  // Hands the pin to the caller, who must give it back with PutBuffer.
  [[nodiscard]] TKind* Detach() noexcept { return std::exchange(buffer_, nullptr); }

  TKind* get() const noexcept { return buffer_; }
  TKind* operator->() const noexcept {
    assert(buffer_ != nullptr);
    return buffer_;
  }
  TKind& operator*() const noexcept {
    assert(buffer_ != nullptr);
    return *buffer_;
  }
  explicit operator bool() const noexcept { return buffer_ != nullptr; }

 private:
  static TKind* Cast(TBuffer* buffer) noexcept {
    assert(buffer == nullptr || dynamic_cast<TKind*>(buffer) != nullptr);
    return static_cast<TKind*>(buffer);
  }

  TKind* buffer_ = nullptr;
};

template <class TKind>
bool TBufferedFile::GetBuffer(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                              std::int32_t buffer_num, TReadRequest read,
                              TBufferPin<TKind>& pin) {
  pin.Release();
  TBuffer* buffer = nullptr;
  const bool result = GetBuffer(data_cursor, definition_pos, buffer_num, read, buffer);
  pin.Reset(buffer);
  return result;
}

using TBufferPinAny = TBufferPin<TBuffer>;
using TRecordPin = TBufferPin<TRecord>;
using TPagePin = TBufferPin<TPage>;
using TBlockPin = TBufferPin<TBlock>;

}  // namespace vedrix
