// The requests of remote SQL statements that carry no version-dependent
// items, each described once (see wire_fields.h): create, prepare, free and
// keep a result. The replies of prepare and execute depend on the peer's
// version and are packed and read in the statement code.
//
// A request about a statement is its id (TStatementId) followed by the
// request's own items: the server checks the id is one of the session's
// before it reads on.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// The longest SQL text a prepare may carry.
inline constexpr std::int32_t kMaxSQLTextLength = 16 * 1024 * 1024;

// The SQL text: an Int32 length, then the text as one item of exactly that
// length.
struct TSQLText {
  std::string Text;
  bool operator==(const TSQLText&) const = default;

  void WireEncode(TMessageWriter& writer) const {
    writer.PackInt32(static_cast<std::int32_t>(Text.size()));
    writer.PackString(Text);
  }
  void WireDecode(TMessageReader& reader) {
    const std::int32_t length = reader.UnpackInt32();
    if (length < 0 || length > kMaxSQLTextLength) RaiseFramingError("SQL text length out of range");
    reader.UnpackString(Text);
    if (Text.size() != static_cast<std::size_t>(length)) RaiseFramingError("SQL text length disagrees with its item");
  }
};

// Where the text starts in the client's source (line and column, from 1);
// clients before 4.09 send none.
struct TSQLTextOffsets {
  std::int32_t Line = 1;
  std::int32_t Column = 1;
  bool operator==(const TSQLTextOffsets&) const = default;
  static constexpr auto kFields = std::tuple{&TSQLTextOffsets::Line, &TSQLTextOffsets::Column};
};

struct TCreateStatementRequest {
  std::int32_t Directory = 0;
  bool operator==(const TCreateStatementRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TCreateStatementRequest::Directory};
};
// The new statement's id; also the request that frees one.
struct TStatementId {
  std::int32_t Statement = 0;
  bool operator==(const TStatementId&) const = default;
  static constexpr auto kFields = std::tuple{&TStatementId::Statement};
};

struct TPrepareStatementRequest {
  TSQLText SQL;
  bool WantLiveResult = false;
  std::int32_t MaxRows = 0;
  TTrailing<TSQLTextOffsets> Offsets;
  bool operator==(const TPrepareStatementRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TPrepareStatementRequest::SQL, &TPrepareStatementRequest::WantLiveResult,
                 &TPrepareStatementRequest::MaxRows, &TPrepareStatementRequest::Offsets};
};

// Keep a statement's result as a table: the database ("" for the
// statement's own), the table name and whether progress is reported.
struct TSaveResultRequest {
  std::string Database;
  std::string Table;
  bool Progress = false;
  bool operator==(const TSaveResultRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TSaveResultRequest::Database, &TSaveResultRequest::Table, &TSaveResultRequest::Progress};
};

}  // namespace vedrix
