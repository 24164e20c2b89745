// The requests of remote SQL statements and their replies, each described
// once (see wire_fields.h): create, prepare, execute, free and keep a
// result.
//
// A request about a statement is its id (TStatementId) followed by the
// request's own items: the server checks the id is one of the session's
// before it reads on.
//
// The replies of prepare and execute are a head and the parts the
// statement's kind asks for, in this order:
//   prepare: TPrepareStatementReply; for a statement other than a SELECT
//            TStatementTableName; for a SELECT with a live result
//            TLiveResultDirectory; for a SELECT TResultSetInfo and what the
//            result cursor reads (its table, state and fields);
//   execute: TExecuteStatementReply; TExecutionPlan when the plan was
//            asked; TStartedTransaction after a START TRANSACTION; the
//            result's state (TStateReply) after a SELECT.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/parameter_list.h"
#include "engine/server/wire/transaction_messages.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Peers after 4.03 get a prepared statement's parameter count; from 4.11
// on execution options go with the request and the plan with the reply;
// from 4.24 on a live result's directory comes with a handle of its own.
inline constexpr TEngineVersion kParameterCountVersion = 40301;
inline constexpr TEngineVersion kExecuteOptionsVersion = 41100;
inline constexpr TEngineVersion kResultDirectoryHandleVersion = 42400;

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

struct TPrepareStatementReply {
  std::uint8_t StatementType = 0;
  bool LiveResult = false;
  bool InPlaceResult = false;
  bool SelectAllColumns = false;
  TSince<std::int32_t, kParameterCountVersion> ParametersCount;
  bool operator==(const TPrepareStatementReply&) const = default;
  static constexpr auto kFields =
      std::tuple{&TPrepareStatementReply::StatementType, &TPrepareStatementReply::LiveResult,
                 &TPrepareStatementReply::InPlaceResult, &TPrepareStatementReply::SelectAllColumns,
                 &TPrepareStatementReply::ParametersCount};
};
// The table a statement other than a SELECT works on.
struct TStatementTableName {
  std::string Table;
  bool operator==(const TStatementTableName&) const = default;
  static constexpr auto kFields = std::tuple{&TStatementTableName::Table};
};
// The database of a live result, and the handle of one more open of it
// (closed with request 70 or with the session).
struct TLiveResultDirectory {
  std::string Name;
  TSince<std::int32_t, kResultDirectoryHandleVersion> Handle;
  bool operator==(const TLiveResultDirectory&) const = default;
  static constexpr auto kFields = std::tuple{&TLiveResultDirectory::Name, &TLiveResultDirectory::Handle};
};

// What the client asks for with an execution: the plan, and the callbacks
// it answers.
struct TExecuteOptions {
  bool GeneratePlan = false;
  bool Progress = false;
  bool DataLost = false;
  bool Log = false;
  bool operator==(const TExecuteOptions&) const = default;
  static constexpr auto kFields = std::tuple{&TExecuteOptions::GeneratePlan, &TExecuteOptions::Progress,
                                             &TExecuteOptions::DataLost, &TExecuteOptions::Log};
};
struct TExecuteStatementRequest {
  TParameterList Parameters;
  TSince<TExecuteOptions, kExecuteOptionsVersion> Options;
  bool operator==(const TExecuteStatementRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TExecuteStatementRequest::Parameters, &TExecuteStatementRequest::Options};
};

struct TExecuteStatementReply {
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;
  bool operator==(const TExecuteStatementReply&) const = default;
  static constexpr auto kFields =
      std::tuple{&TExecuteStatementReply::ExecutionTime, &TExecuteStatementReply::RowsAffected};
};
// The plan travels as an SQL text does.
struct TExecutionPlan {
  TSince<TSQLText, kExecuteOptionsVersion> Plan;
  bool operator==(const TExecutionPlan&) const = default;
  static constexpr auto kFields = std::tuple{&TExecutionPlan::Plan};
};
// The tables a START TRANSACTION restricted its transaction to, so that the
// client's directory takes the same state.
struct TStartedTransaction {
  TTransactionTables Tables;
  bool operator==(const TStartedTransaction&) const = default;
  static constexpr auto kFields = std::tuple{&TStartedTransaction::Tables};
};

}  // namespace vedrix
