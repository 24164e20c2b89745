// TQueryStatement: the engine's handle of one SQL statement on a database
// directory (local half). It owns the expression parser and type checker
// over the statement text, the root query, the list of "?" parameter nodes
// in text order and the plan lines; it prepares the statement (parse, then
// the execution engine's checks), binds parameter values from field
// definitions and a record buffer, executes, and hands over the result
// cursor, the rows affected, the execution time and the plan text.
//
// Guarantees:
// - every prepare starts from a new root query: preparing again frees the
//   previous query (and its result cursor) and parses the new text alone;
// - a failed prepare leaves the statement unprepared: execute refuses it
//   until a prepare succeeds;
// - every execution starts with every parameter NULL; only the values bound
//   for that execution are set;
// - parameter values are read only inside the given buffer; BLOB and memo
//   values arrive as length and handle, never as a pointer.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_file.h"
#include "engine/expr/functions.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"
#include "engine/lib/safe_object.h"
#include "engine/sql/data_query.h"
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

class TQueryStatement final : public TSafeObject,
                              public TDataStatementBase,
                              public TExpContextObject,
                              public TExpressionParameterSink,
                              public TExpressionSubQueryHost {
 public:
  static constexpr THandleType kHandleType = THandleType::Statement;

  // Registers with the directory. `Execution` must outlive the statement.
  TQueryStatement(TDataDirectory& Owner, TQueryExecution& Execution);
  ~TQueryStatement() override;

  // Parses `SQLText` (its first statement) and prepares it. The offsets are
  // the line and column of the text's first character within a longer
  // script, so that error positions refer to the script. Parse errors are
  // 11949 "SQL parsing error - <message> at line <l>, column <c>".
  void PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset = 1,
                        std::int32_t SQLColumnOffset = 1);

  // Sets every parameter NULL, binds the given values, executes. `ResultSet`
  // is the result cursor of a SELECT (owned by the statement), else null;
  // `Plan` the plan text with CR LF line ends when `GeneratePlan`, else
  // empty. Refused (11950) while the statement is not prepared.
  void ExecuteStatement(TDataCursorBase*& ResultSet, const TStatementParameters& Parameters,
                        bool GeneratePlan, std::string& Plan);

  // Copies values into the first min(Count, ParametersCount) parameter
  // nodes; returns 0. A value outside the buffer or a BLOB handle without a
  // value raises 11950.
  std::uint16_t SetStatementParameters(const TStatementParameters& Parameters);

  // Keeps the result of the last execution as a table; nothing without a
  // prepared query.
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName);

  // Raises 11950 "SQL execution error - <ErrorMessage>" with the
  // directory's name as database name.
  [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

  // TDataStatementBase: frees the query, parameters, parser, checker and plan.
  void Reset() override;
  // Every installed callback gets the new client data.
  void CheckCallbacks(void* NewClientData) override;

  // TExpressionParameterSink and TExpressionSubQueryHost (used by the parser).
  void AddConstantParameter(TExpToken* Parameter) override;
  TExpContextObject* CreateSubQuery(TExpContextObject* CallingQuery) override;
  std::string ParseSubQuery(TExpContextObject* SubQuery, TExpContextObject* CallingQuery,
                            TExpressionParser& Parser) override;

  void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback);
  void SetProgressCallback(void* ClientData, pProgressCallback Callback);
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pDataLostCallback Callback);
  void SetLogCallback(void* ClientData, pLogCallback Callback);
  // Call the installed callback, or do nothing.
  void DoAbortProgress(std::uint16_t PercentDone, bool& Abort);
  void DoProgress(std::uint16_t PercentDone);
  void DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone);
  void DoDataLost(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                  bool& StopAsking);
  void DoLog(const std::string& LogMessage);

  // Adds one plan entry: the message wrapped at 80 columns after CR, LF,
  // blank, comma or minus sign, with CR LF between the pieces.
  void AddPlanLine(const std::string& Message);

  // ---- properties -----------------------------------------------------------
  TExpressionParser* ExpressionParser() const { return FExpressionParser.get(); }
  TExpressionVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
  TQueryExecution& Execution() const { return FExecution; }
  std::int32_t ParametersCount() const { return FParametersCount; }
  // The "?" nodes in text order; owned by the query's trees.
  const std::vector<TExpToken*>& ConstantParameters() const { return FConstantParameters; }
  TDataDirectory* DataDirectory() const { return FDataDirectory; }
  TDataSession* DataSession() const { return FDataDirectory->DataSession(); }
  std::string ProperDataDirectoryName() const { return FDataDirectory->ProperDataDirectoryName(); }
  TDataQuery* DataQuery() const { return FDataQuery.get(); }
  TDataCursorBase* ResultTable() const;
  std::uint8_t StatementType() const { return FStatementType; }
  double ExecutionTime() const { return FExecutionTime; }
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  std::int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
  // Also copied into the root query when one exists.
  void SetMaxNumOfRows(std::int32_t Value);
  bool IsLiveResult() const { return FIsLiveResult; }
  bool InPlaceResult() const { return FInplaceResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  const std::string& TableName() const { return FTableName; }
  std::int32_t RowsAffected() const { return FRowsAffected; }
  bool IsRemote() const { return FDataDirectory->IsRemote(); }
  // 0 unless the statement is a SELECT; then the result's locale.
  std::int32_t LocaleID() const;
  std::int32_t RemoteID() const { return 0; }
  std::uint16_t ProgressPercent() const { return FDataDirectory->ProgressPercent(); }
  bool GeneratePlan() const { return FGeneratePlan; }
  const std::vector<std::string>& Plan() const { return FPlan; }
  bool Prepared() const { return FPrepared; }

 private:
  // Frees the query, parameters, parser, checker and plan and creates new
  // ones for the next prepare.
  void CreateParts();
  void FreeParts();

  TDataDirectory* FDataDirectory;
  TQueryExecution& FExecution;
  std::unique_ptr<TExpressionParser> FExpressionParser;
  std::unique_ptr<TExpressionVerifier> FExpressionVerifier;
  std::unique_ptr<TDataQuery> FDataQuery;
  std::int32_t FParametersCount = 0;
  std::vector<TExpToken*> FConstantParameters;
  void* FAbortProgressClientData = nullptr;
  pAbortProgressCallback FAbortProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pProgressCallback FProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pSteppedProgressCallback FSteppedProgressCallback = nullptr;
  pDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;
  void* FLogClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  std::uint8_t FStatementType = skUnknown;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  std::int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  std::string FTableName;
  std::int32_t FRowsAffected = 0;
  bool FGeneratePlan = false;
  std::vector<std::string> FPlan;
  bool FPrepared = false;
};

}  // namespace vedrix
