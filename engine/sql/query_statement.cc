// TQueryStatement, local half: prepare, parameter binding, execute, result
// handover, plan lines and the callback forwarders.
#include "engine/sql/query_statement.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_parser.h"

namespace vedrix {

namespace {

// Width at which a plan message is wrapped.
constexpr std::size_t kPlanLineWidth = 80;

// The break character stays at the end of the line it closes, because AddPlanLine cuts behind it.
// CR and LF do not reach this test from there: the line has already been cut at them.
bool IsPlanBreak(char c) { return c == '\r' || c == '\n' || c == ' ' || c == ',' || c == '-'; }

// Reads four bytes, lowest first, so neither the alignment of p nor the host's byte order matters:
// 01 02 00 00 gives 1 + 2 * 256 = 513. The bytes are joined as unsigned, so that a high top byte
// is not shifted into a sign bit; FF FF FF FF comes out as -1.
std::int32_t LoadInt32(const std::uint8_t* p) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory& Owner, TQueryExecution& Execution)
    : TSafeObject(kHandleType), FDataDirectory(&Owner), FExecution(Execution) {
  // The parts exist before the directory learns of the statement, so a failure here leaves nothing
  // registered.
  CreateParts();
  FDataDirectory->AddQueryStatement(this);
}

TQueryStatement::~TQueryStatement() {
  // Leaves the directory's list first, so that the directory does not list a statement whose query
  // is already freed.
  FDataDirectory->RemoveQueryStatement(this);
  FreeParts();
}

// Builds an empty root query with its parser and verifier. The query has to come first: the parse
// context below holds plain pointers to it, which is why the context is refilled with each new
// query.
void TQueryStatement::CreateParts() {
  FreeParts();
  FDataQuery = std::make_unique<TDataQuery>(this);
  // A new query starts with its own default of -1, so the limit set on the statement has to be
  // handed over again.
  FDataQuery->MutablePrepared().FMaxNumOfRows = FMaxNumOfRows;
  FExpressionParser = std::make_unique<TExpressionParser>(this);
  FExpressionVerifier = std::make_unique<TExpressionVerifier>(this);
  // The application's declared functions are part of the dialect.
  FParseContext = TParseContext{.ErrorCode = VEDRIX_SQLPARSE,
                                .ErrorDBName = ProperDataDirectoryName(),
                                .ErrorTableName = {},
                                .ErrorContext = kSqlStatementContext,
                                .FunctionDefinitions = GetCustomFunctionHost(),
                                .ObjectContext = FDataQuery.get(),
                                .ParameterSink = this,
                                .SubQueryHost = this,
                                .SourceTableHost = FDataQuery.get()};
  ApplyParseContext();
}

// Parser and verifier are configured from the same FParseContext. Every change to that member has
// to be followed by this call, or the two go on with their earlier settings.
void TQueryStatement::ApplyParseContext() {
  FExpressionParser->Configure(FParseContext);
  FExpressionVerifier->Configure(FParseContext);
}

void TQueryStatement::SetParseErrorContext(const std::string& Context) {
  FParseContext.ErrorContext = Context;
  ApplyParseContext();
}

// Returns the object that was set before, so that the caller can put it back; ParseSubQuery relies
// on this for nested sub-selects.
TExpContextObject* TQueryStatement::SetParseObjectContext(TExpContextObject* Object) {
  TExpContextObject* before = FParseContext.ObjectContext;
  FParseContext.ObjectContext = Object;
  ApplyParseContext();
  return before;
}

void TQueryStatement::FreeParts() {
  // The parameter nodes belong to the query's trees: forget them first.
  FConstantParameters.clear();
  FParametersCount = 0;
  FDataQuery.reset();
  FExpressionVerifier.reset();
  FExpressionParser.reset();
  FPlan.clear();
  // ExecuteStatement and SaveResultToTable test this flag, so neither runs until a later prepare
  // has succeeded.
  FPrepared = false;
}

// No query exists from here until the next prepare: ResultTable gives null, and SetMaxNumOfRows
// only stores its value for later.
void TQueryStatement::Reset() { FreeParts(); }

// Parses the text into the root query, hands it the caller's wishes, lets FExecution prepare it
// and then copies the decisions into the statement's own members. On failure the exception goes on
// to the caller and the statement counts as unprepared.
void TQueryStatement::PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset,
                                       std::int32_t SQLColumnOffset) {
  // Every prepare parses into a new root query, so nothing of an earlier
  // text (its tables, clauses or parameters) survives into this one.
  CreateParts();
  FStatementType = skUnknown;
  FTableName.clear();
  FIsLiveResult = FInplaceResult = FSelectAllColumns = false;
  FRowsAffected = 0;
  FExecutionTime = 0;

  TExpressionParser& parser = *FExpressionParser;

  try {
    parser.SetExpression(SQLText, SQLLineOffset, SQLColumnOffset);
    parser.NextToken();
    TSqlParser(*FDataQuery).ParseQuery(nullptr);

    TDataQuery& query = *FDataQuery;
    FStatementType = query.Parsed().FQueryType;
    if (FStatementType == skSelect) {
      // The wishes have to be in place before PrepareQuery, which decides with them.
      query.MutablePrepared().FWantLiveResult = FWantLiveResult;
      query.MutablePrepared().FMaxNumOfRows = FMaxNumOfRows;
    } else {
      // The caller's wishes concern a SELECT's result. With a limit of 10 set, an UPDATE is still
      // prepared with -1, that is, for all rows.
      query.MutablePrepared().FWantLiveResult = true;
      query.MutablePrepared().FMaxNumOfRows = -1;
    }
    FExecution.PrepareQuery(query);

    FIsLiveResult = query.Prepared().FLiveResult;
    FInplaceResult = query.Prepared().FInPlaceResult;
    FSelectAllColumns = query.Parsed().FSelectAllColumns;
    FParametersCount = static_cast<std::int32_t>(FConstantParameters.size());
    // The range tests depend on the order of the kinds in statement_kinds.h: a kind inserted
    // between the two ends is treated like its neighbours here. The name taken is that of the
    // first table as written, not of the first in join order.
    if (FStatementType >= skInsert && FStatementType <= skDelete) {
      if (!query.Parsed().FSourceTables.empty()) FTableName = query.Parsed().FSourceTables.front()->TableName();
    } else if (FStatementType >= skCreateTable && FStatementType <= skDropIndex) {
      FTableName = BareTableName(query.Parsed().FResultTableName);
    }
  } catch (...) {
    // The nodes handed over by the parser may be gone with a partial tree.
    FConstantParameters.clear();
    FParametersCount = 0;
    FPrepared = false;
    throw;
  }
  // Set last, so that the flag vouches for both parsing and preparation.
  FPrepared = true;
}

// The order of the calls is the numbering of the parameters: the node added first receives
// Params[0]. The list only points to the nodes; the query's trees own them.
void TQueryStatement::AddConstantParameter(TExpToken* Parameter) {
  FConstantParameters.push_back(Parameter);
}

// Swaps the address in place, so the parameter keeps its number: with nodes a, b, c, moving b to
// its copy d gives a, d, c, and the second value is now written to d. Without this, values would
// go to the parsed node while execution reads the bound copy. A node that is not in the list
// changes nothing.
void TQueryStatement::MoveConstantParameter(const TExpToken& From, TExpToken& To) {
  for (TExpToken*& node : FConstantParameters) {
    if (node == &From) node = &To;
  }
}

// A null context, or one that is not a query, makes the sub-select a child of the root query.
TExpContextObject* TQueryStatement::CreateSubQuery(TExpContextObject* CallingQuery) {
  auto* calling = dynamic_cast<TDataQuery*>(CallingQuery);
  if (calling == nullptr) calling = FDataQuery.get();
  return &TSqlParser::NewSubSelect(*calling);
}

// Parses one sub-select with the shared parser and returns its statement text. SubQuery has to be
// a query object such as CreateSubQuery returns, since the cast result is used directly.
std::string TQueryStatement::ParseSubQuery(TExpContextObject* SubQuery,
                                           TExpContextObject* CallingQuery, TExpressionParser&) {
  auto* sub_query = dynamic_cast<TDataQuery*>(SubQuery);
  auto* calling = dynamic_cast<TDataQuery*>(CallingQuery);
  // The sub-select's nodes, and the sub-selects nested in it, belong to it
  // while it is parsed: the parse context says so, so that the parser keeps
  // it whenever the grammar configures the parser anew (each query sets its
  // error context on the way).
  TExpContextObject* before = SetParseObjectContext(sub_query);
  // Runs on an exception too. As each nesting level restores what it found, the context unwinds
  // level by level back to the root query.
  const TScopeExit restore_context([this, before] { SetParseObjectContext(before); });
  // A sub-select always has a calling query (the root when none is named),
  // so that the SELECT grammar treats it as nested.
  TSqlParser(*sub_query).ParseQuery(calling != nullptr ? calling : FDataQuery.get());
  return sub_query->Parsed().FStatementText;
}

// Writes the caller's values into the parameter nodes. In the buffer each parameter has a flag
// byte at its Offset, followed by its value: DataSize bytes, or for a BLOB a 4-byte length and a
// 4-byte handle into BlobValues, counted from 1. Problems are reported through ExecuteError; the
// return value is 0 in every case.
std::uint16_t TQueryStatement::SetStatementParameters(const TStatementParameters& Parameters) {
  // The smallest of the three counts wins: three values for two nodes bind two. Nodes left over
  // stay NULL, as ExecuteStatement set them.
  const std::size_t count = std::min<std::size_t>(
      {Parameters.Count, Parameters.Params.size(), FConstantParameters.size()});
  const std::span<const std::uint8_t> buffer = Parameters.Buffer;
  for (std::size_t i = 0; i < count; ++i) {
    TExpToken& node = *FConstantParameters[i];
    const TFieldDefinition& p = Parameters.Params[i];
    const bool is_blob = p.DataType == dtBLOB;
    const std::size_t value_size = is_blob ? 8 : p.DataSize;
    // Checked before the first read, for NULL parameters too. A 4-byte value at offset 10 needs 10
    // + 1 + 4 = 15 bytes of buffer.
    if (static_cast<std::size_t>(p.Offset) + 1 + value_size > buffer.size())
      ExecuteError("The value of parameter " + std::to_string(i + 1) +
                   " lies outside the parameter buffer");
    const std::uint8_t* flag = buffer.data() + p.Offset;
    const std::uint8_t* value = flag + 1;
    node.FDataType = p.DataType;
    node.FSubType = p.SubType;
    // Only a flag of exactly 1 means that a value is present; 0 and any other number mean NULL.
    node.FIsNull = *flag != 1;
    if (!is_blob) {
      node.SetDataSize(p.DataSize);
      node.FDataDecimals = p.DataDecimals;
      // The node's buffer can be larger than the value, so it is cleared whole; otherwise bytes of
      // an earlier, longer value could remain behind the new one.
      std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueBufferSize()));
      std::memcpy(node.Value(), value, p.DataSize);
      continue;
    }
    const std::int32_t length = LoadInt32(value);
    const std::int32_t handle = LoadInt32(value + 4);
    std::string_view bytes;
    if (!node.FIsNull) {
      // The order of the tests matters: the sign of length is checked before its cast to an
      // unsigned size, and the range of handle before handle - 1 is used as an index. A length
      // below the blob's size is accepted and binds only that many leading bytes.
      if (length < 0 || handle < 1 || static_cast<std::size_t>(handle) > Parameters.BlobValues.size() ||
          static_cast<std::size_t>(length) > Parameters.BlobValues[handle - 1].size())
        ExecuteError("The value of parameter " + std::to_string(i + 1) + " is not available");
      bytes = Parameters.BlobValues[handle - 1].substr(0, static_cast<std::size_t>(length));
    }
    // A memo keeps a terminating zero after its text.
    const std::int32_t size = static_cast<std::int32_t>(bytes.size()) + (p.SubType == stMEMO ? 1 : 0);
    node.SetDataSize(size);
    node.FDataDecimals = 0;
    // This also writes a memo's terminating zero: "abc" gets a size of 4, and the copy below fills
    // only the first 3 bytes. A NULL memo has size 1 and holds just the zero.
    std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueBufferSize()));
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(node.Value(), bytes.data(), bytes.size());
  }
  return 0;
}

// Eight bytes per parameter: type, subtype, decimals and NULL flag, one byte each, then the 4-byte
// data size in the host's byte order. The values are left out, so two bindings that differ only in
// same-sized values give the same string. It describes the nodes as they are now, so it has to be
// taken after binding.
std::string TQueryStatement::ParameterTypeSignature() const {
  std::string signature;
  signature.reserve(FConstantParameters.size() * 8);
  for (const TExpToken* node : FConstantParameters) {
    const std::int32_t size = node->DataSize();
    signature += static_cast<char>(node->FDataType);
    signature += static_cast<char>(node->FSubType);
    signature += static_cast<char>(node->FDataDecimals);
    signature += static_cast<char>(node->FIsNull ? 1 : 0);
    signature.append(reinterpret_cast<const char*>(&size), sizeof size);
  }
  return signature;
}

void TQueryStatement::ExecuteStatement(TDataCursorBase*& ResultSet,
                                       const TStatementParameters& Parameters, bool GeneratePlan,
                                       std::string& Plan) {
  // The outputs are cleared before anything can fail, so a caller that catches the error finds no
  // cursor and no plan of an earlier run.
  ResultSet = nullptr;
  Plan.clear();
  // A run that fails leaves no count or time of the run before it.
  FRowsAffected = 0;
  FExecutionTime = 0;
  if (!FPrepared) ExecuteError("The statement has not been prepared");
  FGeneratePlan = GeneratePlan;
  // AddPlanLine appends to this list, so it has to be emptied before the query runs.
  FPlan.clear();
  // Every execution starts from NULL parameters: a value bound for an
  // earlier execution never carries over.
  for (TExpToken* node : FConstantParameters) {
    node->FIsNull = true;
    std::memset(node->Value(), 0, static_cast<std::size_t>(node->ValueBufferSize()));
  }
  if (Parameters.Count > 0) SetStatementParameters(Parameters);
  FDataQuery->ExecuteQuery(ResultSet);
  FExecutionTime = FDataQuery->FOutcome.FExecutionTime;
  FRowsAffected = FDataQuery->FOutcome.FRowsAffected;
  if (GeneratePlan) {
    // The separator goes between entries only: two entries a and b give a, CR LF, b, with no break
    // at the end.
    for (std::size_t i = 0; i < FPlan.size(); ++i) {
      if (i > 0) Plan += "\r\n";
      Plan += FPlan[i];
    }
  }
}

// Gives null when the execution delivered no cursor, or one that does not offer TCursorInterface.
TCursorInterface* TQueryStatement::ExecuteStatement(const TStatementParameters& Parameters, bool GeneratePlan,
                                                   std::string& Plan) {
  TDataCursorBase* result = nullptr;
  ExecuteStatement(result, Parameters, GeneratePlan, Plan);
  return dynamic_cast<TCursorInterface*>(result);
}

void TQueryStatement::SaveResultToTable(const std::string& NewDataDirectoryName,
                                        const std::string& NewTableName) {
  // Without a prepared query this returns silently, whereas ExecuteStatement raises an error.
  if (FDataQuery == nullptr || !FPrepared) return;
  FExecution.SaveResultToTable(*FDataQuery, NewDataDirectoryName, NewTableName);
}

// Callers count on this not returning: SetStatementParameters would otherwise go on to copy from
// the range it has just rejected.
void TQueryStatement::ExecuteError(const std::string& ErrorMessage) const {
  GetEngineBase().RaiseError(VEDRIX_SQLEXEC,
                             {.DatabaseName = ProperDataDirectoryName(), .Message = ErrorMessage});
}

// The query's outcome keeps ownership. The pointer is void once the next prepare or Reset frees
// the query.
TDataCursorBase* TQueryStatement::ResultTable() const {
  return FDataQuery != nullptr ? FDataQuery->FOutcome.FResultTable.get() : nullptr;
}

TCursorInterface* TQueryStatement::ResultCursor() const {
  // The kind is tested because the outcome of a definition statement can hold its target table's
  // cursor, which is not a result.
  return FStatementType == skSelect ? dynamic_cast<TCursorInterface*>(ResultTable()) : nullptr;
}

// Kept for later prepares and also passed to the current query, so a new limit does not need
// another prepare to reach it.
void TQueryStatement::SetMaxNumOfRows(std::int32_t Value) {
  FMaxNumOfRows = Value;
  if (FDataQuery != nullptr) FDataQuery->MutablePrepared().FMaxNumOfRows = Value;
}

std::int32_t TQueryStatement::LocaleID() const {
  if (FStatementType != skSelect || FDataQuery == nullptr) return 0;
  return FDataQuery->LocaleID();
}

// Replaces the client data only where a callback is set; the others keep what their setter stored.
void TQueryStatement::CheckCallbacks(void* NewClientData) {
  if (FAbortProgressCallback != nullptr) FAbortProgressClientData = NewClientData;
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
}

void TQueryStatement::SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback) {
  FAbortProgressClientData = ClientData;
  FAbortProgressCallback = Callback;
}
void TQueryStatement::SetProgressCallback(void* ClientData, pProgressCallback Callback) {
  FProgressClientData = ClientData;
  FProgressCallback = Callback;
}
void TQueryStatement::SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}
void TQueryStatement::SetDataLostCallback(void* ClientData, pDataLostCallback Callback) {
  FDataLostClientData = ClientData;
  FDataLostCallback = Callback;
}
void TQueryStatement::SetLogCallback(void* ClientData, pLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

// Without a callback Abort keeps the value the caller gave it, so the caller has to initialise it.
// The same holds for Continue and StopAsking in DoDataLost.
void TQueryStatement::DoAbortProgress(std::uint16_t PercentDone, bool& Abort) {
  if (FAbortProgressCallback != nullptr) FAbortProgressCallback(FAbortProgressClientData, PercentDone, Abort);
}
void TQueryStatement::DoProgress(std::uint16_t PercentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, PercentDone);
}
void TQueryStatement::DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone) {
  if (FSteppedProgressCallback != nullptr)
    FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
}
void TQueryStatement::DoDataLost(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                 bool& StopAsking) {
  if (FDataLostCallback != nullptr)
    FDataLostCallback(FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
}
void TQueryStatement::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

void TQueryStatement::AddPlanLine(const std::string& Message) {
  // Line breaks already in the message end a line (the column starts over);
  // a longer line breaks after its last blank, comma or minus sign within
  // the width that is not inside quoted text, else at the width.
  std::string entry;
  std::string_view rest(Message);
  while (!rest.empty()) {
    // Without a line break find_first_of gives npos, which min turns into the rest of the message.
    const std::size_t eol = std::min(rest.find_first_of("\r\n"), rest.size());
    std::string_view line = rest.substr(0, eol);
    while (line.size() > kPlanLineWidth) {
      // Stays at the full width if the loop finds no place to break, so each pass removes at least
      // one character and the loop ends.
      std::size_t cut = kPlanLineWidth;
      char quote = 0;
      for (std::size_t i = 0; i < kPlanLineWidth; ++i) {
        const char c = line[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else if (IsPlanBreak(c)) {
          // Later breaks overwrite earlier ones, so the last within the width wins. With the last
          // blank at index 72 the cut is 73: the blank ends this line and the next begins with the
          // character behind it.
          cut = i + 1;
        }
      }
      entry.append(line.substr(0, cut));
      entry += "\r\n";
      line.remove_prefix(cut);
    }
    entry.append(line);
    rest.remove_prefix(eol);
    // Keep the message's own line break as it is (CR LF, CR or LF).
    std::size_t breaks = 0;
    // Takes one line break at most, with CR LF counting as one. Two in a row are handled by two
    // passes, the second with an empty line, so blank lines in the message survive.
    if (breaks < rest.size() && rest[breaks] == '\r') ++breaks;
    if (breaks < rest.size() && rest[breaks] == '\n') ++breaks;
    entry.append(rest.substr(0, breaks));
    rest.remove_prefix(breaks);
  }
  // One message makes one entry, however many lines it was wrapped into. An empty message still
  // adds an empty entry, which shows as a blank line in the plan.
  FPlan.push_back(std::move(entry));
}

}  // namespace vedrix
