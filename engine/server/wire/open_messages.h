// The open of a table cursor and the parts of a prepared query's reply that
// describe its result cursor, each described once (see wire_fields.h): the
// open request, the table's description that comes with a client's first
// open of a table, the index the cursor stands on, and the columns of a
// live result.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Clients and servers from 4.16 on send the table's password with its
// description.
inline constexpr TEngineVersion kTablePasswordVersion = 41600;
// The size of the BLOB header item of a table description.
inline constexpr std::size_t kTableInfoBlobHeaderSize = 512;

// The cursor a create request made (the request: TDirectoryRequest).
struct TCreateCursorReply {
  std::int32_t Cursor = 0;
  bool operator==(const TCreateCursorReply&) const = default;
  static constexpr auto kFields = std::tuple{&TCreateCursorReply::Cursor};
};

struct TOpenCursorRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool operator==(const TOpenCursorRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TOpenCursorRequest::Cursor, &TOpenCursorRequest::Table,
                                             &TOpenCursorRequest::Exclusive, &TOpenCursorRequest::ReadOnly};
};

// A table's description: its flags for this client, the data header, the
// password (for peers from 4.16 on), as many field definitions as the
// header counts, the index header, the definitions of slots 0 up to its
// index count and of the full-text slot, and the BLOB header (zero for a
// table without BLOB fields; the client does not use it). A field count
// of 0 or above kMaxFieldCount, or an index count that reaches the
// full-text slot, is refused as a framing error.
struct TTableInfoItems {
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  TDataHeader Header{};
  std::string Password;
  std::vector<TFieldDefinition> Fields;
  TIndexHeader IndexHeader{};
  std::vector<TIndexDefinition> Indexes;
  TIndexDefinition TextIndex{};
  TWireBytes BlobHeader = TWireBytes(kTableInfoBlobHeaderSize, 0);

  bool operator==(const TTableInfoItems& other) const;
  void WireEncode(TMessageWriter& writer, TEngineVersion peer) const;
  void WireDecode(TMessageReader& reader, TEngineVersion peer);
};

// The data header of a table of the cursor's database, and the table's
// password when the session knows it.
struct TDataHeaderRequest {
  std::int32_t Cursor = 0;
  std::string Table;
  bool operator==(const TDataHeaderRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TDataHeaderRequest::Cursor, &TDataHeaderRequest::Table};
};
struct TDataHeaderReply {
  TDataHeader Header{};
  std::string Password;
  bool operator==(const TDataHeaderReply& other) const;
  void WireEncode(TMessageWriter& writer) const;
  void WireDecode(TMessageReader& reader);
};

// The bytes of a table's files together.
struct TTableSizeReply {
  std::int64_t Size = 0;
  bool operator==(const TTableSizeReply&) const = default;
  static constexpr auto kFields = std::tuple{&TTableSizeReply::Size};
};

// What a flush of the cursor's table writes, in the order of the options.
struct TFlushBuffersRequest {
  std::int32_t Cursor = 0;
  bool ForceFlush = false;
  bool AdjustBuffers = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  bool operator==(const TFlushBuffersRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TFlushBuffersRequest::Cursor,          &TFlushBuffersRequest::ForceFlush,
                 &TFlushBuffersRequest::AdjustBuffers,   &TFlushBuffersRequest::ForceDataHeader,
                 &TFlushBuffersRequest::ForceIndexHeader, &TFlushBuffersRequest::ForceBlobHeader};
};

// The index a cursor stands on after an open (kPhysicalOrder for none).
struct TIndexPositionItem {
  std::uint8_t Position = 0;
  bool operator==(const TIndexPositionItem&) const = default;
  static constexpr auto kFields = std::tuple{&TIndexPositionItem::Position};
};

// A column of a live result: its definition and, for an expression column,
// the packed expression tree after its size.
struct TResultColumn {
  TFieldDefinition Definition{};
  std::int32_t TreeSize = 0;
  TWireBytes Tree;
};

// The columns of a live result that selects some of its table's: a Word
// count (1..kMaxFieldCount) and the columns. A tree whose size item does
// not match its bytes is refused as a framing error.
struct TResultColumns {
  std::vector<TResultColumn> Items;
  bool operator==(const TResultColumns& other) const;
  void WireEncode(TMessageWriter& writer) const;
  void WireDecode(TMessageReader& reader);
};

}  // namespace vedrix
