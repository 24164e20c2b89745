// Item groups that many replies share: the error items of a failed request,
// the cursor state that ends most cursor replies, the result-set info of a
// statement's result cursor and the list of a record's BLOB buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "engine/lib/engine_error.h"
#include "engine/server/wire/wire_fields.h"
#include "engine/server/wire/wire_format.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {

// Error items: eight strings (user, database, table, field, index, message,
// procedure, event), then line and column for peers of 4.09 or later. Every
// member has a default initialiser, so a designated initialiser may name only
// the items that apply.
struct TErrorPosition {
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  bool operator==(const TErrorPosition&) const = default;
  static constexpr auto kFields = std::tuple{&TErrorPosition::Line, &TErrorPosition::Column};
};
struct TErrorItems {
  std::string UserName{};
  std::string DatabaseName{};
  std::string TableName{};
  std::string FieldName{};
  std::string IndexName{};
  std::string Message{};
  std::string ProcedureName{};
  std::string EventName{};
  TSince<TErrorPosition, kErrorLineColumnVersion> Position{};
  bool operator==(const TErrorItems&) const = default;
  static constexpr auto kFields =
      std::tuple{&TErrorItems::UserName,  &TErrorItems::DatabaseName, &TErrorItems::TableName,
                 &TErrorItems::FieldName, &TErrorItems::IndexName,    &TErrorItems::Message,
                 &TErrorItems::ProcedureName, &TErrorItems::EventName, &TErrorItems::Position};
};
TErrorItems ErrorItemsOf(const TErrorContext& context);
// The error items of any exception (see PackExceptionItems).
TErrorItems ErrorItemsOf(const std::exception& error);
TErrorContext ErrorContextOf(const TErrorItems& items);
void PackErrorItems(TMessageWriter& writer, const TErrorContext& context, TEngineVersion peer_version);
TErrorContext UnpackErrorItems(TMessageReader& reader, TEngineVersion sender_version);
// The error items of any exception and the result code its reply carries:
// an engine error keeps its code and names; anything else travels as 11279
// with only its message.
TEngineErrorCode PackExceptionItems(TMessageWriter& writer, const std::exception& error,
                                    TEngineVersion peer_version);

// The cursor state.
struct TCursorInfo {
  std::int32_t RecordNumber = 0;
  std::int32_t PhysicalRecordNumber = 0;
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordsUsed = 0;
  std::int32_t LastAutoIncValue = 0;
  double LastUpdated = 0;  // TDateTime
  std::int32_t TotalRecordCount = 0;
  std::vector<std::uint8_t> Bookmark;
  bool Bof = false;
  bool Eof = false;

  bool operator==(const TCursorInfo&) const = default;
  static constexpr auto kFields =
      std::tuple{&TCursorInfo::RecordNumber,     &TCursorInfo::PhysicalRecordNumber, &TCursorInfo::RecordCount,
                 &TCursorInfo::PhysicalRecordsUsed, &TCursorInfo::LastAutoIncValue, &TCursorInfo::LastUpdated,
                 &TCursorInfo::TotalRecordCount, &TCursorInfo::Bookmark,           &TCursorInfo::Bof,
                 &TCursorInfo::Eof};
};
void PackCursorInfo(TMessageWriter& writer, const TCursorInfo& info);
// `bookmark_size` is the reading cursor's bookmark size; a longer bookmark
// item is refused.
TCursorInfo UnpackCursorInfo(TMessageReader& reader, std::size_t bookmark_size);
// The same into `info`, reusing its bookmark's storage.
void UnpackCursorInfo(TMessageReader& reader, std::size_t bookmark_size, TCursorInfo& info);

// The result-set info of a statement's result cursor.
struct TResultSetInfo {
  std::int32_t CursorHandle = 0;
  std::string TableName;
  bool Exclusive = false;
  bool Temporary = false;
  bool ResultSet = false;
  bool SourceTable = false;

  bool operator==(const TResultSetInfo&) const = default;
  static constexpr auto kFields =
      std::tuple{&TResultSetInfo::CursorHandle, &TResultSetInfo::TableName, &TResultSetInfo::Exclusive,
                 &TResultSetInfo::Temporary,    &TResultSetInfo::ResultSet, &TResultSetInfo::SourceTable};
};
void PackResultSetInfo(TMessageWriter& writer, const TResultSetInfo& info);
TResultSetInfo UnpackResultSetInfo(TMessageReader& reader);

// BLOB buffers after a record: per open buffer an Int32 size and, when the
// size is above 0, one item with the bytes. The reader knows how many
// buffers the cursor has open; a size that disagrees with its data item, or
// that is negative or above `max_blob_size`, is refused.
void PackBlobBuffers(TMessageWriter& writer, const std::vector<std::vector<std::uint8_t>>& blobs);
std::vector<std::vector<std::uint8_t>> UnpackBlobBuffers(TMessageReader& reader, std::size_t count,
                                                         std::size_t max_blob_size);

}  // namespace vedrix
