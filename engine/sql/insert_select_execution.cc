// INSERT ... SELECT: the SELECT (the query's first sub-query) is executed
// into a result table of its own before the rows are appended, so the
// statement reads a fixed copy of its rows even when the SELECT reads the
// target. Each result row becomes one appended record: its visible result
// columns are the values, in order, put into the target columns by the
// value-into-column rule, inside the statement's own transaction with its
// interval commits.
#include <algorithm>
#include <vector>

#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/evaluator.h"
#include "engine/sql/change_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

namespace {

TDataQuery& SelectOf(TDataQuery& Query) { return *Query.Parsed().FSubQueries.front(); }

// One value per visible result column of the SELECT: a column node that
// reads that column of the current result row.
void AddInsertSelectValues(TDataQuery& Query) {
  Query.MutablePrepared().FTargetValues.clear();
  for (const auto& column : SelectOf(Query).Prepared().FResultColumns) {
    if (column->FIsHidden) continue;
    auto node = std::make_unique<TExpToken>();
    node->FTokenType = etFIELD;
    node->FTokenOperator = eoFIELD;
    node->FTokenLiteral = column->FColumnName;
    node->FFieldName = column->FColumnName;
    node->FFieldNumber = column->FResultNum;
    node->FDataType = column->FResultDataType;
    node->FSubType = column->FResultSubType;
    node->SetDataSize(column->FResultDataSize);
    node->FDataDecimals = column->FResultDataDecimals;
    if (column->FExpressionTokens != nullptr) {
      node->FLine = column->FExpressionTokens->FLine;
      node->FColumn = column->FExpressionTokens->FColumn;
    }
    auto value = std::make_unique<TUpdateValue>(&Query);
    value->FExpressionLiteral = column->FColumnName;
    value->FExpressionTokens = std::move(node);
    Query.MutablePrepared().FTargetValues.push_back(value.get());
    Query.MutablePrepared().FDerivedUpdateValues.push_back(std::move(value));
  }
}

}  // namespace

void PrepareInsertSelectQuery(TDataQuery& Query) {
  TSourceTable& target = *Query.MasterSourceTable();
  target.FJoinOrder = 1;
  OpenSourceTable(target, true);
  if (Query.DataSession()->ActsAsServer()) Query.CheckRights(target.FDataDirectory);
  AddInsertSelectValues(Query);
  VerifyUpdateFields(Query, target);
  VerifyUpdateValues(Query, true, nullptr, nullptr);
}

bool ExecuteInsertSelectQuery(TDataQuery& Query) {
  Query.FOutcome.FRowsAffected = 0;
  TQueryStatement& statement = *Query.QueryStatement();
  TSourceTable& table = *Query.MasterSourceTable();
  TCursorInterface& target = SourceCursor(table);
  TCursorInterface& result = *TSelectExecution::Of(SelectOf(Query)).ResultCursor();
  // The record this run builds for each row.
  std::vector<std::uint8_t> record(target.Layout().RecordSize());
  std::vector<std::uint8_t> row(result.Layout().RecordSize());
  TChangeTransaction transaction(Query, target);
  TChangeProgress progress(statement, result.RecordCount());
  std::int32_t row_number = 0;
  bool aborted = false;
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    if (progress.Abort(++row_number)) {
      aborted = true;
      break;
    }
    AppendValues(Query, target, record.data(), {.RecordData = row.data(), .ClientData = &result, .Reader = GetFilterFieldValue});
    transaction.RowChanged();
  }
  transaction.End(aborted, progress);
  return !aborted;
}

}  // namespace vedrix
