// Dispatch of prepare and execute by statement kind.
#include "engine/sql/local_query_execution.h"

#include <chrono>

#include "engine/cursor/cursor_interface.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/change_execution.h"
#include "engine/sql/data_query.h"
#include "engine/sql/definition_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {

namespace {

// A statement kind the query runs itself (transactions) or that
// no grammar makes never reaches the local execution; refused plainly if it did.
[[noreturn]] void RefuseKind(const TDataQuery& Query) {
  Query.ExecuteError(StatementTypeName(Query.Parsed().FQueryType) + " cannot be run as a local query");
}

// CREATE, ALTER, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE,
// DROP and RENAME TABLE, CREATE and DROP INDEX.
bool IsDefinition(const TDataQuery& Query) {
  return Query.Parsed().FQueryType >= skCreateTable && Query.Parsed().FQueryType <= skDropIndex;
}

// INSERT ... VALUES (INSERT ... SELECT carries its SELECT as a sub-query).
bool IsInsertValues(const TDataQuery& Query) {
  return Query.Parsed().FQueryType == skInsert && Query.Parsed().FSubQueries.empty();
}

}  // namespace

void TLocalQueryExecution::PrepareQuery(TDataQuery& Query) {
  // An IN sub-select and a merge partner read their table's own rows where
  // they can. INSERT ... SELECT appends the rows of a result table of their
  // own, never reading the live rows of a table it may be changing.
  for (auto& sub : Query.Parsed().FSubQueries)
    sub->MutablePrepared().FWantLiveResult = sub->Parsed().FSubSelectType != stInsertSelect;
  for (auto& partner : Query.Parsed().FMergeQueries) partner->MutablePrepared().FWantLiveResult = true;
  for (auto& sub : Query.Parsed().FSubQueries) PrepareQuery(*sub);
  for (auto& partner : Query.Parsed().FMergeQueries) PrepareQuery(*partner);
  // Preparation writes its own copies of the written tables.
  CopyWrittenTables(Query);
  switch (Query.Parsed().FQueryType) {
    case skSelect:
      TSelectExecution::Of(Query).Prepare();
      break;
    case skInsert:
      if (IsInsertValues(Query)) {
        PrepareInsertValuesQuery(Query);
      } else {
        PrepareInsertSelectQuery(Query);
      }
      break;
    case skUpdate:
    case skDelete:
      PrepareUpdateDeleteQuery(Query);
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      break;
    default:
      if (IsDefinition(Query)) {
        PrepareDefinitionQuery(Query);
      } else {
        RefuseKind(Query);
      }
  }
}

bool TLocalQueryExecution::ExecuteQuery(TDataQuery& Query, TDataCursorBase*& ResultSet) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  ResultSet = nullptr;
  const bool plan = Query.QueryStatement()->GeneratePlan();
  if (plan) WritePlanHeader(Query);
  for (auto& sub : Query.Parsed().FSubQueries) {
    TDataCursorBase* ignored = nullptr;
    if (!ExecuteQuery(*sub, ignored)) return false;
  }
  for (auto& partner : Query.Parsed().FMergeQueries) {
    TDataCursorBase* ignored = nullptr;
    if (!ExecuteQuery(*partner, ignored)) return false;
  }
  bool completed = true;
  if (Query.Parsed().FQueryType == skSelect) {
    completed = TSelectExecution::Of(Query).Execute(ResultSet);
  } else if (IsDefinition(Query)) {
    ExecuteDefinitionQuery(Query, Query.FOutcome);
  } else if (IsInsertValues(Query)) {
    ExecuteInsertValuesQuery(Query);
  } else if (Query.Parsed().FQueryType == skInsert) {
    completed = ExecuteInsertSelectQuery(Query);
  } else if (Query.Parsed().FQueryType == skUpdate || Query.Parsed().FQueryType == skDelete) {
    completed = ExecuteUpdateDeleteQuery(Query);
  } else {
    RefuseKind(Query);
  }
  if (plan) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    WritePlanFooter(Query, static_cast<double>(elapsed.count()) / 1000.0);
  }
  return completed;
}

void TLocalQueryExecution::SaveResultToTable(TDataQuery& Query, const std::string& NewDataDirectoryName,
                                             const std::string& NewTableName) {
  // The result table, or for an in-place result the source table's cursor
  // with its filters: either way the cursor the caller reads.
  auto* result = static_cast<TCursorInterface*>(Query.FOutcome.FResultTable.get());
  if (result == nullptr) return;
  // The copy reports its progress through the statement while it runs.
  result->SetProgressCallback(&Query, [](void* ClientData, std::uint16_t PercentDone) {
    static_cast<TDataQuery*>(ClientData)->QueryStatement()->DoProgress(PercentDone);
  });
  struct TUnroute {
    TCursorInterface& Cursor;
    ~TUnroute() { Cursor.SetProgressCallback(nullptr, nullptr); }
  } unroute{*result};
  // Without a directory name the table goes beside the statement's tables,
  // never into the private folder that holds a result table.
  std::string directory = NewDataDirectoryName;
  if (directory.empty()) {
    const TDataDirectory& own = *Query.DataDirectory();
    directory = own.Directory().empty() ? own.Name() : own.Directory();
  }
  result->CopyTable(directory, NewTableName, true, false);
}

}  // namespace vedrix
