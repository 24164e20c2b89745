// The fixed sections of the execution plan text: the query's header and
// footer, "Result Set Generation", the "WHERE Clause Execution" header,
// "Scan Expression Execution" and "Join Execution". The condition blocks,
// the join ordering and the join and sub-query filter blocks are written
// where those steps run.
#include <string>

#include "engine/expr/builder.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/tree_text.h"
#include "platform/canonical_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

const std::string kEquals(80, '=');
const std::string kDashes(80, '-');

// The text without trailing blanks and control characters.
std::string TrimEnd(std::string Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.pop_back();
  return Text;
}

}  // namespace

void WritePlanHeader(TDataQuery& Query) {
  if (Query.FParentQuery == nullptr) {
    Query.AddPlanLine(kEquals);
    Query.AddPlanLine("SQL statement (Executed with 4.31 Build 3)");
    Query.AddPlanLine(kEquals);
  } else {
    Query.AddPlanLine(kDashes);
    Query.AddPlanLine(Query.FMergeType != mtNone ? MergeTypeToText(Query.FMergeType) + " query" : "Sub-query");
    Query.AddPlanLine(kDashes);
  }
  Query.AddPlanLine("");
  Query.AddPlanLine(TrimEnd(Query.FStatementText));
  Query.AddPlanLine("");
}

void WritePlanFooter(TDataQuery& Query, double ExecutionTime) {
  if (Query.FParentQuery != nullptr) {
    Query.AddPlanLine(kDashes);
    Query.AddPlanLine("");
    return;
  }
  Query.AddPlanLine(kEquals);
  Query.AddPlanLine(">>>>> " + std::to_string(Query.FRowsAffected) + " rows affected in " +
                    FloatToCanonical(ExecutionTime) + " seconds");
  Query.AddPlanLine(kEquals);
}

void TSelectExecution::WriteResultSetPlan() {
  auto line = [this](const std::string& Text) { q_.AddPlanLine(Text); };
  line("Result Set Generation");
  line("---------------------");
  line("");
  line(q_.FLiveResult ? "Result set will be live" : "Result set will be canned");
  line("");
  const bool grouped_rows = q_.FResultGrouped && !q_.FGroupByFields.empty();
  if (q_.FResultGrouped && !grouped_rows) {
    line("Result set will consist of one grouped row");
    line("");
  } else if (grouped_rows) {
    line("Result set will consist of one or more grouped rows");
    line("");
    line("Result set will be grouped by the following column(s) using a temporary index:");
    line("");
    for (const auto& item : q_.FGroupByFields) line(q_.FResultFields[item->FFieldNum - 1u]->FResultName);
    line("");
    if (q_.FHavingExpressionTokens != nullptr) {
      line("The expression:");
      line("");
      line(ExpTokenToText(q_.FHavingExpressionTokens.get()));
      line("");
      line("will be applied to each grouped row in the result set after the result set is generated");
      line("");
    }
  } else if (q_.FResultDistinct) {
    line("Result set will consist of one or more distinct rows");
    line("");
    line("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    line("");
  } else {
    line("Result set will consist of one or more rows");
    line("");
  }
  const TSourceTable& driver = *q_.MasterSourceTable();
  if (q_.FLiveResult || order_by_existing_index_) {
    if (order_by_index_pos_ == 0) {
      line("Result set will be ordered by the primary index for the table " + driver.TableName());
    } else {
      line("Result set will be ordered by the secondary index " +
           Cursor(driver).GetIndexDefinition(order_by_index_pos_).IndexName + " for the table " +
           driver.TableName());
    }
    line("");
  } else if (!q_.FOrderByFields.empty()) {
    line(std::string("Result set will be ordered by the following column(s) using a ") +
         (q_.FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
    line("");
    for (const auto& item : q_.FOrderByFields) {
      line(q_.FResultFields[item->FFieldNum - 1u]->FResultName + " " + (item->FDescending ? "DESC" : "ASC"));
    }
    line("");
  } else if (grouped_rows) {
    line("Result set will be ordered by the temporary index created for the grouping");
    line("");
  }
  if (!q_.FMergeQueries.empty()) {
    line("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
         "and any distinct merging will use a temporary index");
    line("");
  }
}

void TSelectExecution::WriteWherePlanHeader() {
  if (q_.FWhereExpressionTokens == nullptr) return;
  q_.AddPlanLine("WHERE Clause Execution");
  q_.AddPlanLine("----------------------");
  q_.AddPlanLine("");
  if (ExpTokenHasTextSearch(q_.FWhereExpressionTokens.get())) {
    q_.AddPlanLine(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
        "costs");
    q_.AddPlanLine("");
  }
  if (ExpTokenHasNot(q_.FWhereExpressionTokens.get())) {
    q_.AddPlanLine(
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
        "need for an additional record scan to remove deleted records");
    q_.AddPlanLine("");
  }
}

void TSelectExecution::WriteScanAndJoinPlan() {
  if (scan_expression_ != nullptr) {
    q_.AddPlanLine("Scan Expression Execution");
    q_.AddPlanLine("-------------------------");
    q_.AddPlanLine("");
    q_.AddPlanLine("The expression:");
    q_.AddPlanLine("");
    q_.AddPlanLine(ExpTokenToText(scan_expression_.get()));
    q_.AddPlanLine("");
    q_.AddPlanLine(
        "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
        "generated");
    q_.AddPlanLine("");
  }
  if (q_.FSourceTables.size() < 2) return;
  q_.AddPlanLine("Join Execution");
  q_.AddPlanLine("--------------");
  q_.AddPlanLine("");
  if (q_.FJoinOptimizeCosts) {
    q_.AddPlanLine("Costs ARE being taken into account when executing this join");
    q_.AddPlanLine(
        "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
        "considering costs when optimizing this join");
  } else {
    q_.AddPlanLine("Costs ARE NOT being taken into account when executing this join");
    q_.AddPlanLine(
        "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider "
        "costs when optimizing this join");
  }
  q_.AddPlanLine("");
}

}  // namespace vedrix
