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
#include "engine/sql/statement_interface.h"

namespace vedrix {

class TQueryStatement final : public TSafeObject,
                              public TDataStatementBase,
                              public TExpContextObject,
                              public TExpressionParameterSink,
                              public TExpressionSubQueryHost,
                              public TStatementInterface {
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
                        std::int32_t SQLColumnOffset = 1) override;

  // Sets every parameter NULL, binds the given values, executes. `ResultSet`
  // is the result cursor of a SELECT (owned by the statement), else null;
  // `Plan` the plan text with CR LF line ends when `GeneratePlan`, else
  // empty. Refused (11950) while the statement is not prepared.
  void ExecuteStatement(TDataCursorBase*& ResultSet, const TStatementParameters& Parameters,
                        bool GeneratePlan, std::string& Plan);
  // TStatementInterface: the same, with the result as the cursor interface.
  TCursorInterface* ExecuteStatement(const TStatementParameters& Parameters, bool GeneratePlan,
                                     std::string& Plan) override;

  // Copies values into the first min(Count, ParametersCount) parameter
  // nodes; returns 0. A value outside the buffer or a BLOB handle without a
  // value raises 11950.
  std::uint16_t SetStatementParameters(const TStatementParameters& Parameters);

  // Keeps the result of the last execution as a table; nothing without a
  // prepared query.
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName) override;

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

  void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback) override;
  void SetProgressCallback(void* ClientData, pProgressCallback Callback) override;
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) override;
  void SetDataLostCallback(void* ClientData, pDataLostCallback Callback) override;
  void SetLogCallback(void* ClientData, pLogCallback Callback) override;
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
  // The settings of the parser and the verifier, one value for both.
  const TParseContext& ParseContext() const { return FParseContext; }
  // Changes the words at the end of every parse and type error.
  void SetParseErrorContext(const std::string& Context);
  // Makes `Object` the source object of the nodes parsed from now on;
  // answers the one it replaces.
  TExpContextObject* SetParseObjectContext(TExpContextObject* Object);
  TQueryExecution& Execution() const { return FExecution; }
  std::int32_t ParametersCount() const override { return FParametersCount; }
  // The "?" nodes in text order; owned by the query's trees.
  const std::vector<TExpToken*>& ConstantParameters() const { return FConstantParameters; }
  // When `From` is one of them, `To` (its prepared copy) takes its place.
  void MoveConstantParameter(const TExpToken& From, TExpToken& To);
  // What the typing of the statement's trees depends on in the bound
  // parameters: each one's type, subtype, size, decimals and whether it is
  // NULL, not its value. Two executions with equal signatures type every
  // tree alike.
  std::string ParameterTypeSignature() const;
  TDataDirectory* DataDirectory() const { return FDataDirectory; }
  TDataSession* DataSession() const { return FDataDirectory->DataSession(); }
  std::string ProperDataDirectoryName() const { return FDataDirectory->ProperDataDirectoryName(); }
  TDataQuery* DataQuery() const { return FDataQuery.get(); }
  TDataCursorBase* ResultTable() const;
  TCursorInterface* ResultCursor() const override;
  std::uint8_t StatementType() const override { return FStatementType; }
  double ExecutionTime() const override { return FExecutionTime; }
  bool WantLiveResult() const override { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) override { FWantLiveResult = Value; }
  std::int32_t MaxNumOfRows() const override { return FMaxNumOfRows; }
  // Also copied into the root query when one exists.
  void SetMaxNumOfRows(std::int32_t Value) override;
  bool IsLiveResult() const override { return FIsLiveResult; }
  bool InPlaceResult() const override { return FInplaceResult; }
  bool SelectAllColumns() const override { return FSelectAllColumns; }
  const std::string& TableName() const override { return FTableName; }
  std::int32_t RowsAffected() const override { return FRowsAffected; }
  bool IsRemote() const override { return FDataDirectory->IsRemote(); }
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
  // Gives the parser and the verifier the parse context.
  void ApplyParseContext();

  TDataDirectory* FDataDirectory;
  TQueryExecution& FExecution;
  std::unique_ptr<TExpressionParser> FExpressionParser;
  std::unique_ptr<TExpressionVerifier> FExpressionVerifier;
  TParseContext FParseContext;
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
