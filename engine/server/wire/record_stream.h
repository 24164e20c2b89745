// Record blocks in one fixed layout, and their stream.
//
// A server that reads them says so at connect: the connect reply ends with
// an Int32 of feature bits (after the build number), and bit
// kFeatureRecordStream stands for everything below. Older clients never
// read that item; older servers never send it, and a client then reads and
// asks as before.
//
// A next or prior read (requests 250, 260) from such a client carries one
// more Int32 after the record count: the window, how many further blocks
// the server may send after this reply before it hears from the client
// again (0: this reply only). The reply then holds:
//   Byte   1 while further replies of this read follow, 0 on the last one;
//   and, unless the reply only ends the stream (nothing follows the Byte):
//   Int32  the number of entries;
//   raw    the entries back to back, each kRecordEntryHeadSize bytes (the
//          read's result and the cursor state after it, see
//          TRecordEntryHead), the bookmark (the cursor's bookmark size) and
//          the record (its record size).
// Reads stop at the first result other than 0, as in the itemised reply.
// While the window is open the server reads the next block from where the
// last one ended and sends it as the next reply of the same request. The
// client widens the window with a grant (request 251, an Int32 of blocks)
// and ends the stream with a grant of 0: the server then sends a reply of
// the Byte 0 alone (unless its last reply has already gone) and reads the
// grant as the end of the request; a grant that arrives after the last
// reply is dropped without an answer. A failure while the server reads a
// further block ends the stream the same way; the client's next read asks
// anew and gets the error then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "engine/lib/fixed_codec.h"
#include "engine/server/wire/wire_blocks.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Feature bits of the connect reply.
inline constexpr std::int32_t kFeatureRecordStream = 1;
// The replies of the index requests describe the change (index_messages.h).
inline constexpr std::int32_t kFeatureIndexChange = 2;
// The error replies of the index requests say whether the server's cursor
// changed before the failure (index_messages.h).
inline constexpr std::int32_t kFeatureIndexFailure = 4;

// The most blocks one grant or window may name.
inline constexpr std::int32_t kMaxStreamWindow = 100000;

// A grant: the blocks the server may send further (0 ends the stream).
struct TGrantBlocksRequest {
  std::int32_t Blocks = 0;
  bool operator==(const TGrantBlocksRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TGrantBlocksRequest::Blocks};
};

// The fixed part of an entry: the read's result and the cursor state after
// it, the fields of TCursorInfo without the bookmark.
inline constexpr std::size_t kRecordEntryHeadSize = 36;

struct TRecordEntryHead {
  std::uint16_t Result = 0;
  std::int32_t RecordNumber = 0;
  std::int32_t PhysicalRecordNumber = 0;
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordsUsed = 0;
  std::int32_t LastAutoIncValue = 0;
  double LastUpdated = 0;
  std::int32_t TotalRecordCount = 0;
  bool Bof = false;
  bool Eof = false;

  void EncodeTo(std::uint8_t* at) const {
    EncodeFixed16(at, Result);
    EncodeInt32(at + 2, RecordNumber);
    EncodeInt32(at + 6, PhysicalRecordNumber);
    EncodeInt32(at + 10, RecordCount);
    EncodeInt32(at + 14, PhysicalRecordsUsed);
    EncodeInt32(at + 18, LastAutoIncValue);
    EncodeDouble(at + 22, LastUpdated);
    EncodeInt32(at + 30, TotalRecordCount);
    at[34] = Bof ? 1 : 0;
    at[35] = Eof ? 1 : 0;
  }
  // The state into `info` (its bookmark untouched); returns the result.
  static std::uint16_t DecodeInto(const std::uint8_t* at, TCursorInfo& info) {
    info.RecordNumber = DecodeInt32(at + 2);
    info.PhysicalRecordNumber = DecodeInt32(at + 6);
    info.RecordCount = DecodeInt32(at + 10);
    info.PhysicalRecordsUsed = DecodeInt32(at + 14);
    info.LastAutoIncValue = DecodeInt32(at + 18);
    info.LastUpdated = DecodeDouble(at + 22);
    info.TotalRecordCount = DecodeInt32(at + 30);
    info.Bof = at[34] != 0;
    info.Eof = at[35] != 0;
    return DecodeFixed16(at);
  }
};

// Where an entry's parts lie for a cursor's bookmark and record sizes.
struct TRecordEntryLayout {
  std::size_t BookmarkSize = 0;
  std::size_t RecordSize = 0;
  std::size_t Size() const { return kRecordEntryHeadSize + BookmarkSize + RecordSize; }
  std::size_t BookmarkOffset() const { return kRecordEntryHeadSize; }
  std::size_t RecordOffset() const { return kRecordEntryHeadSize + BookmarkSize; }
};

}  // namespace vedrix
