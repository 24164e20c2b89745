// The index requests of a remote cursor, each described once (see
// wire_fields.h): add a primary or secondary index, delete one index, and
// delete all of them. Each replies with the cursor state.
//
// The index change a client takes without reopening its cursor. A server
// that can describe the change says so at connect with the feature bit
// kFeatureIndexChange (record_stream.h). A client that sees it ends each
// of these requests with a Boolean true (a trailing item); the server's
// reply then carries, after the cursor state, the index the cursor stands
// on (Byte), the table's data header (one item of its encoded length) and
// the index slots (TIndexSlotList: the Byte index count, slots 0..count,
// slot 31). The client takes them as the cursor's new description and
// keeps its filters; the range is gone, as it is after the change on a
// local cursor. Older clients send no Boolean and get the state alone; a
// client of an older server (no feature bit) reopens its cursor to learn
// the new structure.
//
// A failed index request. A server that says at connect (feature bit
// kFeatureIndexFailure) that it can tell whether a failed index request
// changed its cursor gets from a client that sees the bit a second Boolean
// true after the first (ReportFailure). The error reply to such a request
// then carries, after the error items, TIndexFailure: whether the server's
// cursor (its index, its range, the table's index slots) changed before the
// failure. A refusal (rights, guards, a definition the table cannot take)
// changes nothing, and the client keeps its range and record; a change
// that failed part-way dropped the server cursor's range, and the client
// drops its own. Older clients send no second Boolean and read the error
// items alone.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/cursor_messages.h"
#include "engine/server/wire/table_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Peers from 4.25 on send (and read) the data-lost flag of a new index.
inline constexpr TEngineVersion kIndexDataLostVersion = 42500;

struct TAddIndexRequest {
  TPositionPrefix Position;
  TIndexDefinitionItem Definition;
  bool Progress = false;
  TSince<bool, kIndexDataLostVersion> DataLost;
  TTrailing<bool> Describe;
  TTrailing<bool> ReportFailure;  // only behind Describe
  bool operator==(const TAddIndexRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TAddIndexRequest::Position, &TAddIndexRequest::Definition, &TAddIndexRequest::Progress,
                 &TAddIndexRequest::DataLost, &TAddIndexRequest::Describe, &TAddIndexRequest::ReportFailure};
};

struct TDeleteIndexRequest {
  TPositionPrefix Position;
  std::string Name;
  TTrailing<bool> Describe;
  TTrailing<bool> ReportFailure;  // only behind Describe
  bool operator==(const TDeleteIndexRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TDeleteIndexRequest::Position, &TDeleteIndexRequest::Name,
                                             &TDeleteIndexRequest::Describe, &TDeleteIndexRequest::ReportFailure};
};

struct TDeleteAllIndexesRequest {
  TPositionPrefix Position;
  TTrailing<bool> Describe;
  TTrailing<bool> ReportFailure;  // only behind Describe
  bool operator==(const TDeleteAllIndexesRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TDeleteAllIndexesRequest::Position,
                                             &TDeleteAllIndexesRequest::Describe,
                                             &TDeleteAllIndexesRequest::ReportFailure};
};

// The cursor's index and the table's header and index slots after a change.
// An index count that reaches the full-text slot, or a position past the
// count (other than physical order), is refused as a framing error.
struct TIndexChange {
  std::uint8_t Position = 0;
  TEncodedItem<TDataHeader> Header;
  TIndexSlotList Indexes;
  bool operator==(const TIndexChange&) const = default;
  void WireEncode(TMessageWriter& writer) const {
    writer.PackByte(Position);
    Header.WireEncode(writer);
    Indexes.WireEncode(writer);
  }
  void WireDecode(TMessageReader& reader) {
    Position = reader.UnpackByte();
    Header.WireDecode(reader);
    Indexes.WireDecode(reader);
    if (Indexes.Count > kMaxIndexCount) RaiseFramingError("index count");
    if (Position != kPhysicalOrder && Position > Indexes.Count) RaiseFramingError("index position");
  }
};

struct TIndexChangeReply {
  TCursorInfo State;
  TTrailing<TIndexChange> Change;
  bool operator==(const TIndexChangeReply&) const = default;
  static constexpr auto kFields = std::tuple{&TIndexChangeReply::State, &TIndexChangeReply::Change};
};

// What follows the error items of a failed index request that asked for it.
struct TIndexFailure {
  bool Changed = false;
  bool operator==(const TIndexFailure&) const = default;
  static constexpr auto kFields = std::tuple{&TIndexFailure::Changed};
};

}  // namespace vedrix
