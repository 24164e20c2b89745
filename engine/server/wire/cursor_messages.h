// The requests and replies of remote cursors, each described once (see
// wire_fields.h): the remote cursor packs its requests and reads the
// replies with these types, and the server's handlers read the requests
// and pack the replies with the same types.
//
// Records, bookmarks and keys travel as raw items; their lengths depend on
// the open cursor, so the side that knows the cursor checks them
// (CheckItemSize) before it uses them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/wire_blocks.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// The largest number of records a block request may ask for, and of BLOB
// bytes one item may carry.
inline constexpr std::int32_t kMaxBlockRecords = 100000;
inline constexpr std::int32_t kMaxBlockBytes = 64 * 1024 * 1024;
// The most BLOB buffers a record change may send (a record's BLOB fields).
inline constexpr std::int32_t kMaxSentBlobs = 128;

// ---- item groups

// The cursor a request is about, alone.
struct TCursorRequest {
  std::int32_t Cursor = 0;
  bool operator==(const TCursorRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TCursorRequest::Cursor};
};

// The position prefix: the cursor, the client's bookmark of its current
// record and its BOF and EOF flags; the server puts its cursor back there.
struct TPositionPrefix {
  std::int32_t Cursor = 0;
  TWireBytes Bookmark;
  bool Bof = false;
  bool Eof = false;
  bool operator==(const TPositionPrefix&) const = default;
  static constexpr auto kFields =
      std::tuple{&TPositionPrefix::Cursor, &TPositionPrefix::Bookmark, &TPositionPrefix::Bof, &TPositionPrefix::Eof};
};

// A reply that is the cursor state alone.
struct TStateReply {
  TCursorInfo State;
  bool operator==(const TStateReply&) const = default;
  static constexpr auto kFields = std::tuple{&TStateReply::State};
};

// The state after a positioning, then the record the cursor stands on (a
// trailing item older clients ignore).
struct TPositionedReply {
  TCursorInfo State;
  TTrailing<TWireBytes> Record;
  bool operator==(const TPositionedReply&) const = default;
  static constexpr auto kFields = std::tuple{&TPositionedReply::State, &TPositionedReply::Record};
};

// One BLOB buffer sent with a changed record: the buffer's handle, the
// engine-allocated flag, its size and, above 0, an item with the bytes.
struct TSentBlob {
  std::int32_t Handle = 0;
  bool EngineAllocated = false;
  TWireBytes Data;
  bool operator==(const TSentBlob&) const = default;

  void WireEncode(TMessageWriter& writer) const {
    writer.PackInt32(Handle);
    writer.PackBoolean(EngineAllocated);
    writer.PackInt32(static_cast<std::int32_t>(Data.size()));
    if (!Data.empty()) writer.Pack(Data.data(), Data.size());
  }
  void WireDecode(TMessageReader& reader) {
    Handle = reader.UnpackInt32();
    EngineAllocated = reader.UnpackBoolean();
    const std::int32_t size = reader.UnpackInt32();
    if (size < 0 || size > kMaxBlockBytes) RaiseFramingError("BLOB size out of range");
    Data.clear();
    if (size == 0) return;
    UnpackMessage(reader, Data);
    CheckItemSize(Data, static_cast<std::size_t>(size), "BLOB size disagrees with its data");
  }
};
using TSentBlobs = TCounted<TSentBlob, kMaxSentBlobs>;

// ---- positioning and reading

// Set to a logical record number; with the physical flag the live record
// of that physical number becomes current for a change.
struct TSetToRecordNumberRequest {
  std::int32_t Cursor = 0;
  std::int32_t Number = 0;
  TTrailing<bool> Physical;
  bool operator==(const TSetToRecordNumberRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TSetToRecordNumberRequest::Cursor,
                                             &TSetToRecordNumberRequest::Number,
                                             &TSetToRecordNumberRequest::Physical};
};

// An index by name; physical order comes as a position item after the
// (empty) name.
struct TSetIndexNameRequest {
  TPositionPrefix Position;
  std::string Name;
  TTrailing<std::uint8_t> Physical;
  bool operator==(const TSetIndexNameRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TSetIndexNameRequest::Position, &TSetIndexNameRequest::Name, &TSetIndexNameRequest::Physical};
};

struct TGetCurrentRecordRequest {
  TPositionPrefix Position;
  TWireBytes Record;
  bool Lock = false;
  bool operator==(const TGetCurrentRecordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TGetCurrentRecordRequest::Position,
                                             &TGetCurrentRecordRequest::Record, &TGetCurrentRecordRequest::Lock};
};

// One record read: its result, the state after it and the record.
struct TRecordRead {
  std::uint16_t Result = 0;
  TCursorInfo State;
  TWireBytes Record;
  bool operator==(const TRecordRead&) const = default;
  static constexpr auto kFields = std::tuple{&TRecordRead::Result, &TRecordRead::State, &TRecordRead::Record};
};

// Up to Count records one by one (next or prior); the reply lists the
// reads, and the first result other than 0 ends it. A client that reads
// the fixed layout of record_stream.h adds its window, and the reply is in
// that layout.
struct TReadRecordsRequest {
  TPositionPrefix Position;
  std::int32_t Count = 0;
  TTrailing<std::int32_t> Window;
  bool operator==(const TReadRecordsRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TReadRecordsRequest::Position, &TReadRecordsRequest::Count, &TReadRecordsRequest::Window};
};
struct TReadRecordsReply {
  TToEnd<TRecordRead> Reads;
  bool operator==(const TReadRecordsReply&) const = default;
  static constexpr auto kFields = std::tuple{&TReadRecordsReply::Reads};
};

struct TSetToBookmarkRequest {
  std::int32_t Cursor = 0;
  TWireBytes Bookmark;
  bool Near = false;
  bool SuppressErrors = false;
  bool operator==(const TSetToBookmarkRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TSetToBookmarkRequest::Cursor, &TSetToBookmarkRequest::Bookmark,
                                             &TSetToBookmarkRequest::Near, &TSetToBookmarkRequest::SuppressErrors};
};
struct TSetToBookmarkReply {
  bool Found = false;
  TCursorInfo State;
  TTrailing<TWireBytes> Record;
  bool operator==(const TSetToBookmarkReply&) const = default;
  static constexpr auto kFields =
      std::tuple{&TSetToBookmarkReply::Found, &TSetToBookmarkReply::State, &TSetToBookmarkReply::Record};
};

struct TFindRequest {
  TPositionPrefix Position;
  TWireBytes Key;
  std::int32_t FieldCount = 0;
  bool SoftSeek = false;
  std::uint16_t PartialLength = 0;
  bool ReturnRecord = false;
  bool operator==(const TFindRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TFindRequest::Position,      &TFindRequest::Key,           &TFindRequest::FieldCount,
                 &TFindRequest::SoftSeek,      &TFindRequest::PartialLength, &TFindRequest::ReturnRecord};
};

// Locate: the field count, the 256-byte item of Word field numbers and the
// values as a record.
struct TLocateRequest {
  TPositionPrefix Position;
  std::uint16_t FieldCount = 0;
  TWireBytes FieldNumbers;
  TWireBytes Values;
  bool CaseInsensitive = false;
  std::uint16_t PartialLength = 0;
  bool ReturnRecord = false;
  bool operator==(const TLocateRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TLocateRequest::Position,        &TLocateRequest::FieldCount,    &TLocateRequest::FieldNumbers,
                 &TLocateRequest::Values,          &TLocateRequest::CaseInsensitive, &TLocateRequest::PartialLength,
                 &TLocateRequest::ReturnRecord};
};

// Find and Locate: found or not, the state, and when the record was asked
// for, the record found and the record the cursor stands on.
struct TSearchReply {
  bool Found = false;
  TCursorInfo State;
  TTrailing<TWireBytes> Record;
  TTrailing<TWireBytes> Positioned;
  bool operator==(const TSearchReply&) const = default;
  static constexpr auto kFields =
      std::tuple{&TSearchReply::Found, &TSearchReply::State, &TSearchReply::Record, &TSearchReply::Positioned};
};

// A range: each end a key and its field count (kOpenRangeEnd: no bound).
struct TSetRangeRequest {
  TPositionPrefix Position;
  TWireBytes BeginKey;
  std::int32_t BeginFields = 0;
  TWireBytes EndKey;
  std::int32_t EndFields = 0;
  bool operator==(const TSetRangeRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TSetRangeRequest::Position, &TSetRangeRequest::BeginKey,
                                             &TSetRangeRequest::BeginFields, &TSetRangeRequest::EndKey,
                                             &TSetRangeRequest::EndFields};
};

// A refresh; the force flag (a trailing item) asks for it also without
// another user's change.
struct TRefreshRequest {
  TPositionPrefix Position;
  TTrailing<bool> Force;
  bool operator==(const TRefreshRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TRefreshRequest::Position, &TRefreshRequest::Force};
};

// ---- single-record changes

struct TAppendRecordRequest {
  TPositionPrefix Position;
  TWireBytes Record;
  bool RefreshFilter = false;
  TSentBlobs Blobs;
  bool operator==(const TAppendRecordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TAppendRecordRequest::Position, &TAppendRecordRequest::Record,
                                             &TAppendRecordRequest::RefreshFilter, &TAppendRecordRequest::Blobs};
};

struct TModifyRecordRequest {
  TPositionPrefix Position;
  TWireBytes Record;
  bool Unlock = false;
  bool RefreshFilter = false;
  TSentBlobs Blobs;
  bool operator==(const TModifyRecordRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TModifyRecordRequest::Position, &TModifyRecordRequest::Record, &TModifyRecordRequest::Unlock,
                 &TModifyRecordRequest::RefreshFilter, &TModifyRecordRequest::Blobs};
};

struct TDeleteRecordRequest {
  TPositionPrefix Position;
  TWireBytes Record;
  bool RefreshFilter = false;
  bool operator==(const TDeleteRecordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TDeleteRecordRequest::Position, &TDeleteRecordRequest::Record,
                                             &TDeleteRecordRequest::RefreshFilter};
};

// ---- record blocks

// N records read in one request: next, prior, first and last carry the
// count alone, absolute an offset before it, bookmark an offset, the
// bookmark and the reset flag before it.
struct TReadBlockRequest {
  std::int32_t Cursor = 0;
  std::int32_t Count = 0;
  bool operator==(const TReadBlockRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TReadBlockRequest::Cursor, &TReadBlockRequest::Count};
};
struct TReadAbsoluteBlockRequest {
  std::int32_t Cursor = 0;
  std::int32_t Offset = 0;
  std::int32_t Count = 0;
  bool operator==(const TReadAbsoluteBlockRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TReadAbsoluteBlockRequest::Cursor, &TReadAbsoluteBlockRequest::Offset,
                                             &TReadAbsoluteBlockRequest::Count};
};
struct TReadBookmarkBlockRequest {
  std::int32_t Cursor = 0;
  std::int32_t Offset = 0;
  TWireBytes Bookmark;
  bool ResetPosition = false;
  std::int32_t Count = 0;
  bool operator==(const TReadBookmarkBlockRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TReadBookmarkBlockRequest::Cursor, &TReadBookmarkBlockRequest::Offset,
                 &TReadBookmarkBlockRequest::Bookmark, &TReadBookmarkBlockRequest::ResetPosition,
                 &TReadBookmarkBlockRequest::Count};
};
// The result, the state, the number of records read and the records and
// their bookmarks, each group one item.
struct TReadBlockReply {
  std::uint16_t Result = 0;
  TCursorInfo State;
  std::int32_t Count = 0;
  TWireBytes Records;
  TWireBytes Bookmarks;
  bool operator==(const TReadBlockReply&) const = default;
  static constexpr auto kFields = std::tuple{&TReadBlockReply::Result, &TReadBlockReply::State,
                                             &TReadBlockReply::Count, &TReadBlockReply::Records,
                                             &TReadBlockReply::Bookmarks};
};

// N records with their bookmarks (refresh and delete of a block).
struct TRecordBlockRequest {
  std::int32_t Cursor = 0;
  std::int32_t Count = 0;
  TWireBytes Records;
  TWireBytes Bookmarks;
  bool operator==(const TRecordBlockRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TRecordBlockRequest::Cursor, &TRecordBlockRequest::Count,
                                             &TRecordBlockRequest::Records, &TRecordBlockRequest::Bookmarks};
};
struct TRefreshBlockReply {
  TCursorInfo State;
  TWireBytes Records;
  TWireBytes Bookmarks;
  bool operator==(const TRefreshBlockReply&) const = default;
  static constexpr auto kFields =
      std::tuple{&TRefreshBlockReply::State, &TRefreshBlockReply::Records, &TRefreshBlockReply::Bookmarks};
};
struct TDeleteBlockReply {
  TCursorInfo State;
  std::int32_t Deleted = 0;
  TWireBytes Records;
  bool operator==(const TDeleteBlockReply&) const = default;
  static constexpr auto kFields =
      std::tuple{&TDeleteBlockReply::State, &TDeleteBlockReply::Deleted, &TDeleteBlockReply::Records};
};

// Add or update a block: the record, its bookmark and the parameter record,
// one item per logical field (a BLOB field's item is followed by one with
// its bytes); the handler matches the items to the fields.
struct TChangeBlockRequest {
  std::int32_t Cursor = 0;
  TWireBytes Record;
  TWireBytes Bookmark;
  TToEnd<TWireBytes> Parameters;
  bool operator==(const TChangeBlockRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TChangeBlockRequest::Cursor, &TChangeBlockRequest::Record,
                                             &TChangeBlockRequest::Bookmark, &TChangeBlockRequest::Parameters};
};
struct TChangeBlockReply {
  TCursorInfo State;
  std::int32_t Changed = 0;
  TWireBytes Record;
  TWireBytes Bookmark;
  bool operator==(const TChangeBlockReply&) const = default;
  static constexpr auto kFields = std::tuple{&TChangeBlockReply::State, &TChangeBlockReply::Changed,
                                             &TChangeBlockReply::Record, &TChangeBlockReply::Bookmark};
};

// ---- locks

struct TSemaphoreRequest {
  std::int32_t Cursor = 0;
  std::int32_t Semaphore = 0;
  bool operator==(const TSemaphoreRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TSemaphoreRequest::Cursor, &TSemaphoreRequest::Semaphore};
};

// Whether the semaphore was locked (or unlocked).
struct TSemaphoreReply {
  bool Done = false;
  bool operator==(const TSemaphoreReply&) const = default;
  static constexpr auto kFields = std::tuple{&TSemaphoreReply::Done};
};

// A record other than the current one, by physical number.
struct TLockRecordRequest {
  TPositionPrefix Position;
  std::int32_t RecordNumber = 0;
  bool operator==(const TLockRecordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TLockRecordRequest::Position, &TLockRecordRequest::RecordNumber};
};

struct TUnlockRecordRequest {
  TPositionPrefix Position;
  std::int32_t RecordNumber = 0;
  bool operator==(const TUnlockRecordRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TUnlockRecordRequest::Position, &TUnlockRecordRequest::RecordNumber};
};

// ---- clone of the current record

// A BLOB buffer's bytes: an Int32 size and, above 0, an item with the bytes.
struct TBlobBufferItem {
  TWireBytes Data;
  bool operator==(const TBlobBufferItem&) const = default;

  void WireEncode(TMessageWriter& writer) const {
    writer.PackInt32(static_cast<std::int32_t>(Data.size()));
    if (!Data.empty()) writer.Pack(Data.data(), Data.size());
  }
  void WireDecode(TMessageReader& reader) {
    const std::int32_t size = reader.UnpackInt32();
    if (size < 0 || size > kMaxBlockBytes) RaiseFramingError("BLOB size out of range");
    Data.clear();
    if (size == 0) return;
    UnpackMessage(reader, Data);
    CheckItemSize(Data, static_cast<std::size_t>(size), "BLOB size disagrees with its data");
  }
};

// The read's result, the state, the clone and the bytes of the new BLOB
// buffers it names, one per BLOB field it holds, in field order (the
// request: TPositionPrefix).
struct TCloneRecordReply {
  std::uint16_t Result = 0;
  TCursorInfo State;
  TWireBytes Record;
  TToEnd<TBlobBufferItem> Blobs;
  bool operator==(const TCloneRecordReply&) const = default;
  static constexpr auto kFields = std::tuple{&TCloneRecordReply::Result, &TCloneRecordReply::State,
                                             &TCloneRecordReply::Record, &TCloneRecordReply::Blobs};
};

}  // namespace vedrix
