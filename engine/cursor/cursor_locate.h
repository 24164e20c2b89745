// TCursorLocate: Locate's steps for the local cursor, compiled only by the
// cursor's own files. TLocalDataCursor::Locate picks the path: the search
// in an index whose key range of the sought values is exact
// (cursor_search.cc), the walk of the run of keys around the first field's
// text where the collation makes that range inexact (locate_collated.cc),
// or a temporary filter that tests every record (cursor_search.cc).
//
// A step object lives for one Locate, inside the read bracket the face
// holds. Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>

namespace vedrix {

class TLocalDataCursor;

class TCursorLocate {
 public:
  explicit TCursorLocate(TLocalDataCursor& Cursor) : c_(Cursor) {}

  // How an index answers a Locate: its key range is exact; the range is
  // inexact under the collation (a prefix or a case-insensitive text under
  // a locale other than 0) and the run of keys around the first field's
  // text holds every match; or only the scan finds them all.
  enum class TKeyRange { Exact, AroundFirstField, None };
  TKeyRange KeyRangeOf(std::uint8_t IndexPos, std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                       const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                       std::uint16_t LastPartialLength);
  bool ByIndex(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer, std::uint8_t* NewRecordBuffer,
               std::uint16_t PartialLength, bool IsSoftSeek, std::int32_t SearchFieldCount);
  // Walks the run of keys of index IndexPos and stops on the first record
  // the test accepts.
  bool AroundKeyRange(std::uint8_t IndexPos, std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                      const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                      std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer);
  bool ByFilter(std::uint16_t NumberOfFields, const std::uint16_t* Fields, std::uint8_t* NewRecordBuffer,
                std::uint16_t LastPartialLength, bool IsCaseInsensitive, const std::uint8_t* RecordBuffer);

 private:
  // Locate's test of a record: the fields hold the values of RecordBuffer
  // under Locate's options.
  std::function<bool(const std::uint8_t*)> Matcher(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                                                   const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                                                   std::uint16_t LastPartialLength);

  TLocalDataCursor& c_;
};

}  // namespace vedrix
