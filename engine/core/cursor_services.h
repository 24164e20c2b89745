// What the storage core needs of a cursor, gathered in one place. The core
// never names the cursor class: it talks to a cursor only through the roles
// below, which the cursor layer implements.
//
// - TBufferCursor: the cursor side of a block-cache request (the table read
//   lock for a read from disk, and how far to read ahead).
// - TLocalReplySource: a remote cursor's saved reply, from which the data
//   file takes the variable table info without a new request.
// - TDataCursorBase: what a database directory does with the cursors opened
//   on it (reset them, hand their hooks new client data).
//
// The repair log of a header verify or repair (THeaderRepairLog, declared
// with the data header check) is not one of these roles: the caller passes
// it explicitly to RepairHeader/RepairHeaders.
#pragma once

#include <cstdint>
#include <vector>

namespace vedrix {

class THeaderRepairLog;

// Which way a read goes, and so which neighbours a cache miss reads ahead.
// The values are the direction bytes of the file format's callers.
enum class TReadDirection : std::uint8_t {
  None = 0,      // no read-ahead
  Forward = 1,   // the blocks after the one asked for
  Backward = 2,  // the blocks before it
};

// A direction byte as the older calls pass it: 0 none, 1 forward, anything
// else backward.
constexpr TReadDirection ToReadDirection(std::uint8_t direction) {
  return direction == 0   ? TReadDirection::None
         : direction == 1 ? TReadDirection::Forward
                          : TReadDirection::Backward;
}

// The cursor side of a cache request.
// Thread-compatible: one thread at a time (the session's).
class TBufferCursor {
 public:
  virtual ~TBufferCursor() = default;
  // Takes the table read lock for a read from disk (nothing when the cursor
  // is exclusive or read-only). False when the table's change detection
  // found another process's change: the caller starts its operation over.
  virtual bool TryReadLockTable() = 0;
  // How many blocks the cursor expects to read next in `direction`
  // (records that follow, or the BLOB blocks it asked for).
  virtual std::int32_t ReadAheadHint(TReadDirection direction) = 0;
  // The records the cursor will read after the one asked for when they do
  // not follow it on disk (the records of the next keys in index order),
  // in the order it will read them, at most `limit`; `numbers` is emptied
  // first. None unless the cursor knows.
  virtual void RecordsAhead(TReadDirection /*direction*/, std::int32_t /*limit*/,
                            std::vector<std::int32_t>& numbers) {
    numbers.clear();
  }
};

// The saved reply of a remote cursor's read-ahead request, from which the
// cursor serves its next reads without a new request. Each call takes the
// next item into `buffer` (at most `buffer_size` bytes) and answers its
// length.
class TLocalReplySource {
 public:
  virtual ~TLocalReplySource() = default;
  virtual std::int32_t LocalUnpack(void* buffer, std::int32_t buffer_size) = 0;
};

// What a directory needs of a cursor opened on it (the cursor layer derives
// its cursor from this). Also the owner the core records for an open BLOB.
class TDataCursorBase {
 public:
  virtual ~TDataCursorBase() = default;
  // Returns the cursor to its closed state without touching the table.
  virtual void Reset() = 0;
  // Gives the cursor's installed hooks the new client data.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

}  // namespace vedrix
