// TStatementInterface: an SQL statement as the layers above the SQL engine
// see it. The local statement (TQueryStatement, query_statement.h) runs the
// statement in this process; the statement of a remote session runs it on
// the database server and hands back a cursor on the server's result.
// NewDataStatement creates the statement that fits a directory, as
// NewDataCursor does for cursors.
//
// The result of an executed SELECT is a cursor owned by the statement: it
// stays valid until the statement is prepared again or freed.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/data_directory.h"
#include "engine/core/data_file.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/sql/query_execution.h"

namespace vedrix {

// Hooks of long operations; the engine ignores what they might return.
using pAbortProgressCallback = void (*)(void* ClientData, std::uint16_t PercentDone, bool& Abort);
using pProgressCallback = void (*)(void* ClientData, std::uint16_t PercentDone);
using pSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step,
                                          std::uint16_t PercentDone);
using pDataLostCallback = void (*)(void* ClientData, std::uint8_t Cause,
                                   const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);
using pLogCallback = void (*)(void* ClientData, const std::string& LogMessage);

// The parameter values of one execution. `Params[i]` describes parameter i
// (data type, subtype, size, decimals and Offset); its value lies at Offset
// in `Buffer`: a flag byte (1 = has a value, anything else NULL), then the
// value. A BLOB or memo value is an Int32 length and an Int32 handle, the
// 1-based index into `BlobValues` of its bytes.
struct TStatementParameters {
  std::uint16_t Count = 0;
  std::span<const TFieldDefinition> Params;
  std::span<const std::uint8_t> Buffer;
  std::span<const std::string_view> BlobValues;
};

class TStatementInterface {
 public:
  virtual ~TStatementInterface() = default;

  // Parses and prepares the first statement of `SQLText`. The offsets are
  // the line and column of the text's first character within a longer
  // script, so that error positions refer to the script.
  virtual void PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset = 1,
                                std::int32_t SQLColumnOffset = 1) = 0;
  // Binds the values (every parameter not given is NULL) and executes.
  // Returns the result cursor of a SELECT (owned by the statement), else
  // null; `Plan` receives the plan text when `GeneratePlan`.
  virtual TCursorInterface* ExecuteStatement(const TStatementParameters& Parameters, bool GeneratePlan,
                                             std::string& Plan) = 0;
  // Keeps the result of the last execution as table `NewTableName` of the
  // database `NewDataDirectoryName` (the statement's own when empty).
  virtual void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName) = 0;

  virtual void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback) = 0;
  virtual void SetProgressCallback(void* ClientData, pProgressCallback Callback) = 0;
  virtual void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) = 0;
  virtual void SetDataLostCallback(void* ClientData, pDataLostCallback Callback) = 0;
  virtual void SetLogCallback(void* ClientData, pLogCallback Callback) = 0;

  // ---- what the last prepare and execution found
  virtual std::uint8_t StatementType() const = 0;
  virtual std::int32_t ParametersCount() const = 0;
  virtual std::int32_t RowsAffected() const = 0;
  virtual double ExecutionTime() const = 0;
  virtual bool IsLiveResult() const = 0;
  virtual bool InPlaceResult() const = 0;
  virtual bool SelectAllColumns() const = 0;
  // The target of a change or definition statement.
  virtual const std::string& TableName() const = 0;
  // The result cursor of the prepared SELECT, else null.
  virtual TCursorInterface* ResultCursor() const = 0;
  virtual bool IsRemote() const = 0;

  // ---- settings the next prepare takes
  virtual bool WantLiveResult() const = 0;
  virtual void SetWantLiveResult(bool Value) = 0;
  virtual std::int32_t MaxNumOfRows() const = 0;
  virtual void SetMaxNumOfRows(std::int32_t Value) = 0;
};

// Implemented by a directory whose statements are not the local kind (the
// directory of a remote session): NewDataStatement asks it for one.
class TStatementFactory {
 public:
  virtual ~TStatementFactory() = default;
  virtual std::unique_ptr<TStatementInterface> NewStatement() = 0;
};

// A new statement on Directory: the directory's own kind when it is a
// TStatementFactory, else a local statement run by `Execution` (which must
// outlive it).
std::unique_ptr<TStatementInterface> NewDataStatement(TDataDirectory& Directory, TQueryExecution& Execution);

}  // namespace vedrix
