// The executors of the table-level statements: each sets up the target
// cursor, honours IF [NOT] EXISTS, routes the cursor's reports to the
// statement and runs one cursor operation.
#include "engine/sql/definition_execution.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/path_utils.h"
#include "engine/sql/file_confinement.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/table_structure.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

namespace {

// Data-lost cause of a record whose key repeats one of a unique index.
constexpr std::uint8_t kKeyViolationLoss = 1;

// The cursor's reports reach the statement that runs the query.
TQueryStatement& StatementOf(void* ClientData) { return *static_cast<TQueryStatement*>(ClientData); }

void ForwardProgress(void* ClientData, std::uint16_t PercentDone) {
  StatementOf(ClientData).DoProgress(PercentDone);
}
void ForwardSteppedProgress(void* ClientData, const std::string& Step, std::uint16_t PercentDone) {
  StatementOf(ClientData).DoSteppedProgress(Step, PercentDone);
}
void ForwardDataLost(void* ClientData, std::uint8_t Cause, const std::string& ContextInfo,
                     bool& Continue, bool& StopAsking) {
  StatementOf(ClientData).DoDataLost(Cause, ContextInfo, Continue, StopAsking);
}
void ForwardLog(void* ClientData, const std::string& LogMessage) {
  StatementOf(ClientData).DoLog(LogMessage);
}

// Which of the cursor's reports go to the statement.
struct TReports {
  bool Progress = false;
  bool SteppedProgress = false;
  bool DataLost = false;
  bool Log = false;
};

void RouteReports(const TDataQuery& Query, TCursorInterface& Cursor, const TReports& Reports) {
  TQueryStatement* statement = Query.QueryStatement();
  if (Reports.Progress) Cursor.SetProgressCallback(statement, ForwardProgress);
  if (Reports.SteppedProgress) Cursor.SetSteppedProgressCallback(statement, ForwardSteppedProgress);
  if (Reports.DataLost) Cursor.SetDataLostCallback(statement, ForwardDataLost);
  if (Reports.Log) Cursor.SetLogCallback(statement, ForwardLog);
}

// Opens the target cursor for one executor and closes it on every way out.
class TOpenedTarget {
 public:
  TOpenedTarget(TCursorInterface& Cursor, bool Exclusive) : cursor_(Cursor) {
    cursor_.SetExclusive(Exclusive);
    cursor_.OpenCursor();
  }
  ~TOpenedTarget() {
    try {
      cursor_.CloseCursor(false);
    } catch (...) {
      // The operation's own error (if any) is the one to report.
    }
  }
  TOpenedTarget(const TOpenedTarget&) = delete;
  TOpenedTarget& operator=(const TOpenedTarget&) = delete;

 private:
  TCursorInterface& cursor_;
};

// Opens the target table exclusively for the engine itself while a
// preparation reads its structure.
class TSystemOpen {
 public:
  explicit TSystemOpen(TCursorInterface& Cursor) : cursor_(Cursor) {
    cursor_.SetSystemOpen(true);
    cursor_.SetResultSet(false);
    cursor_.SetTemporary(false);
    try {
      opened_.emplace(cursor_, true);
    } catch (...) {
      cursor_.SetSystemOpen(false);
      throw;
    }
  }
  ~TSystemOpen() {
    opened_.reset();
    cursor_.SetSystemOpen(false);
  }
  TSystemOpen(const TSystemOpen&) = delete;
  TSystemOpen& operator=(const TSystemOpen&) = delete;

 private:
  TCursorInterface& cursor_;
  std::optional<TOpenedTarget> opened_;
};

// The structure a run hands the cursor: a copy of what preparation decided,
// since the cursor's operations complete the definitions they are given.
struct TRunStructure {
  explicit TRunStructure(const TPreparedQuery& Prepared)
      : Fields(Prepared.FFieldDefinitions), Indexes(Prepared.FIndexDefinitions) {}
  std::vector<TFieldDefinition> Fields;
  TIndexSlots Indexes;
};

bool TargetExists(TCursorInterface& Cursor) {
  return Cursor.DataDirectory().DataTableExists(Cursor.TableName(), false, false);
}

void ExecuteCreateTable(const TDataQuery& Query, TCursorInterface& Cursor) {
  const TPreparedQuery& prepared = Query.Prepared();
  TRunStructure structure(prepared);
  Cursor.CreateTable(prepared.FTableParams, structure.Fields, prepared.FIndexCount, structure.Indexes);
}

// While it lives, a record whose key repeats another one in a unique index
// that the statement builds (any index when `Indexes` is empty) stops the
// cursor's restructuring, which then leaves the table as it was; the
// statement fails instead of the record being dropped. Other losses are the
// statement's data-lost callback's to decide.
class TKeyViolationWatch {
 public:
  TKeyViolationWatch(const TDataQuery& Query, TCursorInterface& Cursor, std::vector<std::string> Indexes)
      : query_(Query), cursor_(Cursor), indexes_(std::move(Indexes)) {
    cursor_.SetDataLostCallback(this, OnDataLost);
  }
  ~TKeyViolationWatch() { cursor_.SetDataLostCallback(nullptr, nullptr); }
  TKeyViolationWatch(const TKeyViolationWatch&) = delete;
  TKeyViolationWatch& operator=(const TKeyViolationWatch&) = delete;

  void RaiseIfStopped() const {
    if (!stopped_) return;
    GetEngineBase().RaiseError(VEDRIX_KEYVIOL, {.DatabaseName = cursor_.ProperDataDirectoryName(),
                                                .TableName = cursor_.ProperTableName(),
                                                .IndexName = index_});
  }

 private:
  static void OnDataLost(void* ClientData, std::uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                         bool& StopAsking) {
    auto& w = *static_cast<TKeyViolationWatch*>(ClientData);
    const bool watched =
        w.indexes_.empty() || std::any_of(w.indexes_.begin(), w.indexes_.end(),
                                          [&](const std::string& name) { return SameNames(name, ContextInfo); });
    if (Cause == kKeyViolationLoss && watched) {
      w.stopped_ = true;
      w.index_ = ContextInfo;
      Continue = false;
      return;
    }
    ForwardDataLost(w.query_.QueryStatement(), Cause, ContextInfo, Continue, StopAsking);
  }

  const TDataQuery& query_;
  TCursorInterface& cursor_;
  std::vector<std::string> indexes_;
  bool stopped_ = false;
  std::string index_;
};

void ExecuteCreateIndex(const TDataQuery& Query, TCursorInterface& Cursor) {
  const TIndexDefinition& definition = Query.Prepared().FIndexDefinitions[0];
  if (Query.Parsed().FOnlyIfNotExists) {
    TOpenedTarget shared(Cursor, false);
    if (Cursor.IndexExists(definition.IndexName)) return;
  }
  TOpenedTarget opened(Cursor, true);
  RouteReports(Query, Cursor, {.Progress = true});
  TKeyViolationWatch watch(Query, Cursor, {});
  Cursor.AddSecondaryIndex(definition);
  watch.RaiseIfStopped();
}

void ExecuteAlterTable(const TDataQuery& Query, TCursorInterface& Cursor) {
  const TPreparedQuery& prepared = Query.Prepared();
  if (!prepared.FStructureAltered) return;
  RouteReports(Query, Cursor, {.Progress = true});
  // The unique indexes that the statement's columns ask for are built like
  // those of CREATE UNIQUE INDEX: a repeated key refuses the statement.
  std::vector<std::string> added;
  for (const auto& index : Query.Parsed().FCreateIndexes) {
    if (index->FUnique && !index->FPrimaryKey) added.push_back(index->FIndexName);
  }
  TRunStructure structure(prepared);
  if (added.empty()) {
    RouteReports(Query, Cursor, {.DataLost = true});
    Cursor.AlterTable(prepared.FTableParams, structure.Fields, prepared.FIndexCount, structure.Indexes,
                      {.SuppressBackups = Query.Parsed().FNoBackups});
    return;
  }
  TKeyViolationWatch watch(Query, Cursor, std::move(added));
  Cursor.AlterTable(prepared.FTableParams, structure.Fields, prepared.FIndexCount, structure.Indexes,
                    {.SuppressBackups = Query.Parsed().FNoBackups});
  watch.RaiseIfStopped();
}

void ExecuteDropIndex(const TDataQuery& Query, TCursorInterface& Cursor) {
  TOpenedTarget opened(Cursor, true);
  const bool primary = SameNames(Query.Parsed().FResultIndexName, "PRIMARY");
  const std::string name = primary ? std::string() : Query.Parsed().FResultIndexName;
  if (Query.Parsed().FOnlyIfExists) {
    const bool exists = primary ? !Cursor.AutoPrimaryIndex() : Cursor.IndexExists(name);
    if (!exists) return;
  }
  Cursor.DeleteIndex(name);
}

void ExecuteRenameTable(const TDataQuery& Query, TCursorInterface& Cursor) {
  const std::string new_name = NormalizePathDelimiters(Query.Parsed().FNewResultTableName);
  // The table stays in its folder; a new name with another folder would be
  // silently cut to its file name.
  if (HasDirectoryPart(new_name))
    Query.ExecuteError("RENAME TABLE cannot move the table " + Cursor.TableName() + " to another folder");
  Cursor.RenameTable(BareTableName(new_name));
}

// The file of EXPORT or IMPORT: as given, or for a client of the database
// server only a file inside the database's folder; any other is refused as
// every file name a client hands the server is (not authorized).
std::string TransferFileName(const TDataQuery& Query, TCursorInterface& Cursor) {
  if (!Cursor.DataSession().ActsAsServer()) return Query.Parsed().FResultFile;
  TConfinedFile file = ConfineFileToFolder(Cursor.DataDirectory().Directory(), Query.Parsed().FResultFile, true);
  if (file.Path.empty()) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH, {.UserName = Cursor.DataSession().ClientUserName(),
                                                      .DatabaseName = Cursor.DataDirectory().Name(),
                                                      .TableName = Query.Parsed().FResultFile});
  }
  return file.Path;
}

// The definitions of the columns exchanged: those of the COLUMNS list in
// its order (an unknown name is the cursor's field error), else all.
std::vector<TFieldDefinition> BuildTransferFieldList(const TDataQuery& Query, TCursorInterface& Cursor) {
  std::vector<TFieldDefinition> fields;
  if (Query.Parsed().FFields != nullptr) {
    for (const std::string& name : *Query.Parsed().FFields) fields.push_back(*Cursor.Layout().GetFieldDefinitionByName(name));
  } else {
    for (std::int32_t pos = 1; pos <= Cursor.Layout().FieldCount(); ++pos)
      fields.push_back(*Cursor.Layout().GetFieldDefinitionByPos(pos));
  }
  return fields;
}

void ExecuteTransfer(const TDataQuery& Query, TCursorInterface& Cursor, TQueryOutcome& Outcome) {
  const std::string file_name = TransferFileName(Query, Cursor);
  TOpenedTarget opened(Cursor, Query.Parsed().FResultExclusive);
  const std::vector<TFieldDefinition> fields = BuildTransferFieldList(Query, Cursor);
  std::vector<const TFieldDefinition*> list;
  for (const TFieldDefinition& field : fields) list.push_back(&field);
  RouteReports(Query, Cursor, {.Progress = true});
  const auto count = static_cast<std::uint16_t>(list.size());
  if (Query.Parsed().FQueryType == skExportTable) {
    Outcome.FRowsAffected = Cursor.ExportTable(file_name, Query.Parsed().FDelimiter, count, list.data(),
                                             Query.Parsed().FDateFormat, Query.Parsed().FTimeFormat,
                                             Query.Parsed().FDecSeparator, Query.Parsed().FHeaders, false);
  } else {
    Outcome.FRowsAffected = Cursor.ImportTable(file_name, Query.Parsed().FDelimiter, count, list.data(),
                                             Query.Parsed().FDateFormat, Query.Parsed().FTimeFormat,
                                             Query.Parsed().FDecSeparator, Query.Parsed().FHeaders, false);
  }
}

}  // namespace

void PrepareDefinitionQuery(TDataQuery& Query) {
  switch (Query.Parsed().FQueryType) {
    case skCreateTable:
      BuildCreateTableStructure(Query.Parsed(), Query.MutablePrepared(), *Query.QueryStatement()->ExpressionVerifier());
      PrepareTargetTable(Query);
      break;
    case skCreateIndex: {
      PrepareTargetTable(Query);
      TSystemOpen open(TargetCursor(Query));
      BuildCreateIndexStructure(Query.Parsed(), Query.MutablePrepared(), *Query.QueryStatement()->ExpressionVerifier(), TargetCursor(Query));
      break;
    }
    case skAlterTable: {
      PrepareTargetTable(Query);
      if (Query.Parsed().FOnlyIfExists && !TargetExists(TargetCursor(Query))) break;
      TSystemOpen open(TargetCursor(Query));
      BuildAlterTableStructure(Query.Parsed(), Query.MutablePrepared(), *Query.QueryStatement()->ExpressionVerifier(), TargetCursor(Query));
      break;
    }
    default:
      PrepareTargetTable(Query);
      break;
  }
}

void ExecuteDefinitionQuery(const TDataQuery& Query, TQueryOutcome& Outcome) {
  Outcome.FRowsAffected = 0;
  TCursorInterface& cursor = TargetCursor(Outcome);
  const std::uint8_t kind = Query.Parsed().FQueryType;
  cursor.SetExclusive(kind == skExportTable || kind == skImportTable ? Query.Parsed().FResultExclusive : true);
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  if (kind == skCreateTable) {
    if (Query.Parsed().FOnlyIfNotExists && TargetExists(cursor)) return;
  } else if (Query.Parsed().FOnlyIfExists && !TargetExists(cursor)) {
    return;
  }
  switch (kind) {
    case skCreateTable: ExecuteCreateTable(Query, cursor); break;
    case skCreateIndex: ExecuteCreateIndex(Query, cursor); break;
    case skDropTable: cursor.DeleteTable(); break;
    case skRenameTable: ExecuteRenameTable(Query, cursor); break;
    case skExportTable:
    case skImportTable: ExecuteTransfer(Query, cursor, Outcome); break;
    case skDropIndex: ExecuteDropIndex(Query, cursor); break;
    case skEmptyTable: {
      TOpenedTarget opened(cursor, true);
      Outcome.FRowsAffected = cursor.RecordCount();
      cursor.EmptyTable();
      break;
    }
    case skOptimizeTable:
      RouteReports(Query, cursor, {.Progress = true});
      Outcome.FRowsAffected = cursor.OptimizeTable(Query.Parsed().FResultIndexName, Query.Parsed().FNoBackups, false);
      break;
    case skVerifyTable:
    case skRepairTable: {
      RouteReports(Query, cursor, {.SteppedProgress = true, .Log = true});
      const bool verify_only = kind == skVerifyTable;
      cursor.RepairTable(verify_only, false, false, false, !verify_only && Query.Parsed().FForceIndexRebuild,
                         false);
      break;
    }
    case skUpgradeTable:
      RouteReports(Query, cursor, {.Progress = true, .SteppedProgress = true, .Log = true});
      cursor.UpgradeTable(false, false);
      break;
    case skAlterTable: ExecuteAlterTable(Query, cursor); break;
    default: break;
  }
}

}  // namespace vedrix
