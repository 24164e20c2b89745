// Requests 790 to 830: SQL statements run for a remote client.
#include "engine/cursor/record_layout.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/statement_handlers.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/expr/pack.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/path_utils.h"
#include "engine/server/server/database_server.h"
#include "engine/server/wire/parameter_list.h"
#include "engine/server/server/server_configuration.h"
#include "engine/server/wire/open_messages.h"
#include "engine/server/wire/statement_messages.h"
#include "engine/server/wire/transaction_messages.h"
#include "engine/sql/file_confinement.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {
namespace {

// The kind under which the session keeps its statements.
constexpr std::uint8_t kStatementObject = static_cast<std::uint8_t>(THandleType::Statement);

// A statement of the session. The statement registers with its directory,
// and a directory that is freed frees the statements still on it, so the
// holder asks the handle table whether its statement still lives before it
// uses or frees it.
class TServerStatement final : public TSafeObject {
 public:
  explicit TServerStatement(TDataDirectory& directory)
      : TSafeObject(THandleType::Statement), statement_(new TQueryStatement(directory, execution_)),
        statement_handle_(statement_->Handle()) {}
  ~TServerStatement() override {
    if (Alive()) delete statement_;
  }

  bool Alive() const { return TSafeObject::Find<TQueryStatement>(statement_handle_) == statement_; }
  // The statement; 11308 when its directory has freed it.
  TQueryStatement& Statement() const {
    if (!Alive()) GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST);
    return *statement_;
  }

  // The session's id of the statement's result cursor, 0 for none.
  std::int32_t ResultCursorId = 0;

 private:
  TLocalQueryExecution execution_;
  TQueryStatement* statement_;
  THandle statement_handle_;
};

TServerStatement& StatementOf(THandlerContext& context, std::int32_t id) {
  return static_cast<TServerStatement&>(context.Objects().Object(kStatementObject, id));
}

template <typename T>
T ReadItems(THandlerContext& context) {
  return UnpackMessage<T>(context.Items(), context.ClientVersion());
}
template <typename T>
void PackReply(THandlerContext& context, const T& reply) {
  PackMessage(context.Reply(), reply, context.ClientVersion());
}

TServerStatement& ReadStatement(THandlerContext& context) {
  return StatementOf(context, ReadItems<TStatementId>(context).Statement);
}

// The result cursor of the last prepare leaves the session's cursor table
// before the statement drops or replaces it.
void ForgetResultCursor(THandlerContext& context, TServerStatement& holder) {
  if (holder.ResultCursorId == 0) return;
  context.Objects().ForgetResultCursor(holder.ResultCursorId);
  holder.ResultCursorId = 0;
}


// Installs the callbacks the client asked for, by statement kind; every
// other callback is cleared. The returned guard clears them all again.
auto WireCallbacks(TQueryStatement& statement, TConnection& connection, bool progress, bool data_lost, bool log) {
  statement.SetAbortProgressCallback(nullptr, nullptr);
  statement.SetProgressCallback(nullptr, nullptr);
  statement.SetSteppedProgressCallback(nullptr, nullptr);
  statement.SetDataLostCallback(nullptr, nullptr);
  statement.SetLogCallback(nullptr, nullptr);
  void* data = &connection;
  switch (statement.StatementType()) {
    case skSelect:
    case skInsert:
    case skUpdate:
    case skDelete:
      if (progress) statement.SetAbortProgressCallback(data, AbortProgressToClient);
      break;
    case skAlterTable:
    case skCreateIndex:
      if (progress) statement.SetProgressCallback(data, ProgressToClient);
      if (data_lost) statement.SetDataLostCallback(data, DataLostToClient);
      break;
    case skOptimizeTable:
    case skExportTable:
    case skImportTable:
      if (progress) statement.SetProgressCallback(data, ProgressToClient);
      break;
    case skVerifyTable:
    case skRepairTable:
    case skUpgradeTable:
      if (progress) statement.SetSteppedProgressCallback(data, SteppedProgressToClient);
      if (log) statement.SetLogCallback(data, LogToClient);
      break;
    default:
      break;
  }
  return TScopeExit([&statement] {
    statement.SetAbortProgressCallback(nullptr, nullptr);
    statement.SetProgressCallback(nullptr, nullptr);
    statement.SetSteppedProgressCallback(nullptr, nullptr);
    statement.SetDataLostCallback(nullptr, nullptr);
    statement.SetLogCallback(nullptr, nullptr);
  });
}

// ---- result sets ------------------------------------------------------------------------

// Gives the client a handle of one more open of `directory` (closed with
// request 70 or with the session).
std::int32_t AddDirectoryOpen(THandlerContext& context, TDataDirectory& directory) {
  TDataSession& session = context.Objects().EngineSession();
  TDataDirectory* opened =
      session.OpenDataDirectory(directory.Name(), directory.Directory(), directory.KeepTablesOpen(), true, true);
  return context.Objects().AddDirectory(*opened);
}

TCursorServices* ResultCursorOf(const TQueryStatement& statement) {
  return dynamic_cast<TCursorServices*>(statement.ResultTable());
}

// A live result in a database other than the in-memory one carries the
// user's rights on that database; every other result is the session's own.
void SetResultRights(THandlerContext& context, const TQueryStatement& statement, TCursorServices& result) {
  TDataDirectory& directory = result.DataDirectory();
  if (statement.IsLiveResult() && !IsMemoryDirectory(directory.Name())) {
    directory.ServerRights = static_cast<std::int32_t>(
        context.Objects().Server().Configuration().GetDatabaseRights(context.UserName(), directory.Name()));
  } else {
    directory.ServerRights = static_cast<std::int32_t>(TConfiguration::GetAdminRights());
  }
}

void PackResultSetFields(THandlerContext& context, TCursorServices& result) {
  const bool old_numbering = context.ClientVersion() <= kLastOldExpTokenTypeVersion;
  TResultColumns columns;
  columns.Items.resize(result.Layout().FieldCount());
  for (std::uint16_t field = 1; field <= result.Layout().FieldCount(); ++field) {
    const TFieldDefinition& definition = *result.Layout().GetFieldDefinition(field);
    TResultColumn& column = columns.Items[field - 1];
    column.Definition = definition;
    if (!definition.ExpressionField) continue;
    TExpToken* tree = definition.ExpressionTokens;
    if (old_numbering && tree != nullptr) EncodeExpTokenTypes(tree);
    const TScopeExit renumber([&] {
      if (old_numbering && tree != nullptr) DecodeExpTokenTypes(tree);
    });
    column.TreeSize = PackExpTokenTree(tree, column.Tree);
  }
  PackMessage(context.Reply(), columns);
}

// The reply part of a prepared SELECT that describes its result cursor.
void PackResultSet(THandlerContext& context, TServerStatement& holder, TQueryStatement& statement) {
  TCursorServices* result = ResultCursorOf(statement);
  if (result == nullptr) GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "no result set"});
  SetResultRights(context, statement, *result);
  holder.ResultCursorId = context.Objects().AddResultCursor(*result);
  TResultSetInfo info;
  info.CursorHandle = holder.ResultCursorId;
  info.TableName = result->TableName();
  info.Exclusive = result->Exclusive();
  info.Temporary = result->Temporary();
  info.ResultSet = result->ResultSet();
  info.SourceTable = result->SourceTable();
  TMessageWriter& reply = context.Reply();
  if (statement.IsLiveResult()) {
    TDataDirectory& directory = result->DataDirectory();
    TLiveResultDirectory live{directory.Name(), {}};
    if (context.ClientVersion() >= kResultDirectoryHandleVersion) {
      live.Handle.Value = AddDirectoryOpen(context, directory);
    }
    PackReply(context, live);
    PackResultSetInfo(reply, info);
    if (ServedTable(*result).ClientUseCount() == 1) PackTableInfo(context, *result);
    context.PackCursorInfo(*result);
    PackMessage(reply, TIndexPositionItem{result->IndexPos()});
    if (!statement.SelectAllColumns()) PackResultSetFields(context, *result);
  } else {
    PackResultSetInfo(reply, info);
    PackTableInfo(context, *result);
    context.PackCursorInfo(*result);
    PackMessage(reply, TIndexPositionItem{result->IndexPos()});
  }
}

// ---- the handlers -----------------------------------------------------------------------

void HandleCreateStatement(THandlerContext& context) {
  const auto request = ReadItems<TCreateStatementRequest>(context);
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  auto holder = std::make_unique<TServerStatement>(directory);
  PackReply(context, TStatementId{context.Objects().AddObject(kStatementObject, std::move(holder))});
}

void HandlePrepareStatement(THandlerContext& context) {
  TServerStatement& holder = ReadStatement(context);
  const auto request = ReadItems<TPrepareStatementRequest>(context);
  TQueryStatement& statement = holder.Statement();
  // Clients before 4.09 send no offsets.
  const TSQLTextOffsets offsets = request.Offsets.value_or(TSQLTextOffsets{});
  ForgetResultCursor(context, holder);
  statement.SetWantLiveResult(request.WantLiveResult);
  statement.SetMaxNumOfRows(request.MaxRows);
  statement.PrepareStatement(request.SQL.Text, offsets.Line, offsets.Column);

  PackReply(context, TPrepareStatementReply{statement.StatementType(),
                                       statement.IsLiveResult(),
                                       statement.InPlaceResult(),
                                       statement.SelectAllColumns(),
                                       {statement.ParametersCount()}});
  if (statement.StatementType() == skSelect) {
    PackResultSet(context, holder, statement);
  } else {
    PackReply(context, TStatementTableName{statement.TableName()});
  }
}

void HandleExecuteStatement(THandlerContext& context) {
  TServerStatement& holder = ReadStatement(context);
  TQueryStatement& statement = holder.Statement();
  const auto request = ReadItems<TExecuteStatementRequest>(context);
  // Older clients send no options: no plan, no callbacks.
  const TExecuteOptions& options = request.Options.Value;
  const auto unwire = WireCallbacks(statement, context.Connection(), options.Progress, options.DataLost, options.Log);
  TDataCursorBase* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, request.Parameters.StatementParameters(), options.GeneratePlan, plan);

  PackReply(context, TExecuteStatementReply{statement.ExecutionTime(), statement.RowsAffected()});
  if (options.GeneratePlan) PackReply(context, TExecutionPlan{{TSQLText{std::move(plan)}}});
  if (statement.StatementType() == skSelect) {
    TCursorServices* cursor = ResultCursorOf(statement);
    if (cursor == nullptr) GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "no result set"});
    SetResultRights(context, statement, *cursor);
    PackReply(context, TStateReply{CursorInfoOf(*cursor)});
  } else if (statement.StatementType() == skStartTransaction) {
    const TDataDirectory& directory = *statement.DataDirectory();
    TStartedTransaction started;
    if (directory.RestrictedTransaction()) {
      for (const TDataTable* table : directory.TransactionDataTables()) {
        started.Tables.Value.Items.push_back(table->TableName());
      }
    }
    PackReply(context, started);
  }
}

void HandleFreeStatement(THandlerContext& context) {
  const std::int32_t id = ReadItems<TStatementId>(context).Statement;
  ForgetResultCursor(context, StatementOf(context, id));
  context.Objects().FreeObject(kStatementObject, id);
}

// The folder a kept result goes to: the statement's own database when no
// name came, else a database the configuration gives the user (the
// in-memory database is the session's own).
TDataDirectory& TargetDirectory(THandlerContext& context, TQueryStatement& statement, const std::string& name) {
  TDataDirectory& own = *statement.DataDirectory();
  if (name.empty() || name == own.Name()) return own;
  TDataSession& session = *statement.DataSession();
  std::string path;
  session.DoGetPath(name, path);  // 11294 for a database the user may not use
  TDataDirectory* directory = session.OpenDataDirectory(name, path, false, true, true);
  std::int32_t rights = 0;
  session.DoGetRights(name, rights);
  directory->ServerRights = rights;
  context.Objects().AddDirectory(*directory);  // closed with the session
  return *directory;
}

void HandleSaveResult(THandlerContext& context) {
  TQueryStatement& statement = ReadStatement(context).Statement();
  const auto request = ReadItems<TSaveResultRequest>(context);
  const std::string& database_name = request.Database;
  const std::string& table_name = request.Table;
  const bool progress = request.Progress;
  RequireDatabaseRight(*statement.DataDirectory(), context.UserName(), TDatabaseRight::drCreate);
  TDataDirectory& target = TargetDirectory(context, statement, database_name);
  RequireDatabaseRight(target, context.UserName(), TDatabaseRight::drCreate);
  // The copy opens its target by folder; the session's in-memory database
  // has none on disk, so results are kept only in folders.
  if (target.InMemory()) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                               {.UserName = context.UserName(), .DatabaseName = target.Name(), .TableName = table_name});
  }
  // Only a plain table name, inside the target's folder.
  ConfineTableName(target, context.UserName(), table_name);
  if (table_name.find_first_of("/\\:") != std::string::npos) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                               {.UserName = context.UserName(), .DatabaseName = target.Name(), .TableName = table_name});
  }
  statement.SetProgressCallback(progress ? &context.Connection() : nullptr, progress ? ProgressToClient : nullptr);
  const TScopeExit unwire([&] { statement.SetProgressCallback(nullptr, nullptr); });
  statement.SaveResultToTable(target.Directory(), table_name);
}

}  // namespace

void RegisterStatementHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_CREATESTMT, HandleCreateStatement);
  handlers.Register(REQUEST_PREPARESTMT, HandlePrepareStatement);
  handlers.Register(REQUEST_EXECUTESTMT, HandleExecuteStatement);
  handlers.Register(REQUEST_FREESTMT, HandleFreeStatement);
  handlers.Register(REQUEST_SAVERESULT, HandleSaveResult);
}

}  // namespace vedrix
