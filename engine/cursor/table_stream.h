// The binary table stream's format constants, and what the load of a
// change stream reports back for each change it applied (cached updates
// take the applied changes out of their cache with it). For the cursor's
// own source files only.
//
// Layout (little-endian, packed):
//   16 bytes  MD5 digest of the engine signature
//    8 bytes  engine version of the writer, Int64 (the version x 10,000)
//    2 bytes  field count, UInt16, at most 1024
//   per field: DataType (1), DataSize (2; 1 before version 40200),
//              DataDecimals (1), name length (1, at most 60), the name
//   records to the end of the stream, each:
//     modes 1 and 2: record number Int32, RecordID Int32, RecordHash (16,
//                    from version 41800 on), status (1)
//     per field: has-value (1); with a value a BLOB field's Int32 length
//                and its bytes, any other field DataSize bytes
//
// A load matches the stream's fields to the cursor's by name and converts
// values where type or size differ. Everything read from a stream is
// bounded before use: a stream that is damaged or cut short raises 11312
// and is never read beyond its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/local_data_cursor.h"

namespace vedrix {

inline constexpr std::int64_t kStreamEngineVersion = 43100;
// Streams written before this version keep DataSize in one byte.
inline constexpr std::int64_t kStreamWideSizeVersion = 40200;
// Streams from this version on carry the record hash.
inline constexpr std::int64_t kStreamHashVersion = 41800;
inline constexpr std::uint16_t kMaxStreamFields = 1024;
inline constexpr std::uint8_t kMaxStreamFieldName = 60;

// Stream modes.
inline constexpr std::uint8_t kStreamValues = 0;
inline constexpr std::uint8_t kStreamRecords = 1;
inline constexpr std::uint8_t kStreamChanges = 2;

// The operation types and answers of the cache-error callback are in
// cursor_cached_updates.h.
// Attempts at one change, the first included, before a retry answer fails
// it with its last error.
inline constexpr std::int32_t kMaxCacheRetries = 100;

struct TStreamApplied {
  std::size_t Ordinal = 0;          // the record's place in the stream, from 0
  std::uint8_t OperationType = 0;   // kCacheInsert, kCacheUpdate, kCacheDelete
  // The destination's record after an insert or update (its number in the
  // record-number slot, its RecordID and hash); nullptr after a delete.
  const std::uint8_t* Record = nullptr;
};
using TStreamAppliedObserver = std::function<void(const TStreamApplied&)>;

// The stream's steps over one local cursor (table_stream.cc): the whole
// save and the whole load behind SaveToStream and LoadFromStream, with
// what cached updates need of them. Holds nothing of its own.
class TTableStream {
 public:
  explicit TTableStream(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // SaveToStream; in mode 2 Numbers receives the physical number of each
  // record written, in stream order, and Starts (when given) where each
  // record begins in the stream. With CarryReadFields a result set writes
  // after its columns the table fields its computed columns read that no
  // column shows (TCachedUpdates::CarriedFieldNumbers), under their own
  // names: the fill of its cache of cached updates.
  void Save(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, std::vector<std::int32_t>* Numbers,
            std::vector<std::size_t>* Starts = nullptr, bool CarryReadFields = false);
  // LoadFromStream; Applied hears of every mode-2 change that succeeded.
  // With SkipUnknownFields (a cache's fill) a stream field the cursor does
  // not show goes into the cache table's field of that name that no column
  // shows, when there is one (the fields a result's fill carries), and is
  // otherwise read past (a cache has no hidden fields) instead of refused
  // with 9985.
  void Load(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize, std::uint8_t Mode,
            const TStreamAppliedObserver& Applied, bool SkipUnknownFields = false);
  // The names of the stream's fields in order; none for a stream whose
  // header is cut short or damaged.
  static std::vector<std::string> FieldNames(const std::vector<std::uint8_t>& Stream);

 private:
  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
