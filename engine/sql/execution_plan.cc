// The execution plan text, written from what was decided: the query's
// header and footer, "Tables Involved", "Result Set Generation", the WHERE
// condition blocks, "Join Ordering", "Scan Expression Execution", "Join
// Execution", the join and sub-query filter blocks. The deciding code hands
// each block its record (execution_plan.h) once the decision is made.
#include <string>

#include "engine/cursor/filter_state.h"
#include "engine/expr/builder.h"
#include "engine/cursor/filter_expression.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/tree_text.h"
#include "platform/canonical_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan_writer.h"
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

// Opens the plan of one query. The choice between outer and nested framing rests on FParentQuery,
// the same test WritePlanFooter makes, so the two must stay in step or a section would open with
// one rule and close with another.
void WritePlanHeader(TDataQuery& Query) {
  if (Query.FParentQuery == nullptr) {
    Query.AddPlanLine(kEquals);
    Query.AddPlanLine("SQL statement (Executed with 4.31 Build 3)");
    Query.AddPlanLine(kEquals);
  } else {
    Query.AddPlanLine(kDashes);
    // A partner of a UNION, INTERSECT or EXCEPT has a parent as well, so the merge type is looked
    // at before the query is called a sub-query.
    Query.AddPlanLine(Query.Parsed().FMergeType != mtNone ? MergeTypeToText(Query.Parsed().FMergeType) + " query" : "Sub-query");
    Query.AddPlanLine(kDashes);
  }
  Query.AddPlanLine("");
  // Trailing line breaks of the statement would push the text apart, so they are trimmed. TrimEnd
  // compares bytes as unsigned: an accented letter at the end, such as byte 233, would be negative
  // as a signed char and be cut off as if it were a control character.
  Query.AddPlanLine(TrimEnd(Query.Parsed().FStatementText));
  Query.AddPlanLine("");
}

// Closes what WritePlanHeader opened. A nested query ends with a plain rule and returns early; the
// row count and the time are reported for the outermost statement alone, so FRowsAffected must be
// final when this runs.
void WritePlanFooter(TDataQuery& Query, double ExecutionTime) {
  if (Query.FParentQuery != nullptr) {
    Query.AddPlanLine(kDashes);
    Query.AddPlanLine("");
    return;
  }
  Query.AddPlanLine(kEquals);
  Query.AddPlanLine(">>>>> " + std::to_string(Query.FOutcome.FRowsAffected) + " rows affected in " +
                    FloatToCanonical(ExecutionTime) + " seconds");
  Query.AddPlanLine(kEquals);
}

// Copies the figures out of a built filter into a plain record, so the text can be written later
// without the filter. The level comes from the filter itself, while count and cost sit on the root
// token of its expression, which must exist because it is dereferenced unchecked.
TFilterPlan FilterPlanOf(const TFilter& Filter) {
  const TExpToken* tokens = Filter.Expression()->Tokens();
  return TFilterPlan{.Level = Filter.OptimizeLevel(),
                     .Rewritten = Filter.Expression()->Rewritten(),
                     .Count = tokens->FOptimizeCount,
                     .Cost = tokens->FOptimizeCost};
}

// Lists the tables in the order held by FTableOrder. Each cursor is asked for its open mode and
// row count, so the cursors must be open by now.
void TPlanWriter::WriteTablesPlan() {
  q_.AddPlanLine("Tables Involved");
  q_.AddPlanLine("---------------");
  q_.AddPlanLine("");
  for (auto& t : q_.Prepared().FTableOrder) {
    TCursorInterface& c = x_.Cursor(*t);
    q_.AddPlanLine(t->TableName() + " (" + t->AliasName() + ") table opened " +
                   (c.Exclusive() ? "exclusive" : "shared") + ", has " +
                   std::to_string(c.TotalRecordCount()) + " rows");
  }
  q_.AddPlanLine("");
}

// Describes the result in fixed order: live or canned, the kind of rows, their ordering, then
// merging. It only reads what preparation and the column decisions have settled, so it must run
// after them.
void TPlanWriter::WriteResultSetPlan() {
  auto line = [this](const std::string& Text) { q_.AddPlanLine(Text); };
  line("Result Set Generation");
  line("---------------------");
  line("");
  line(q_.Prepared().FLiveResult ? "Result set will be live" : "Result set will be canned");
  line("");
  // Grouped without GROUP BY fields means an aggregate-only SELECT, such as a lone COUNT(*), which
  // yields exactly one row; with fields there may be many.
  const bool grouped_rows = q_.Prepared().FResultGrouped && !q_.Parsed().FGroupByFields.empty();
  if (q_.Prepared().FResultGrouped && !grouped_rows) {
    line("Result set will consist of one grouped row");
    line("");
  } else if (grouped_rows) {
    line("Result set will consist of one or more grouped rows");
    line("");
    line("Result set will be grouped by the following column(s) using a temporary index:");
    line("");
    // Column numbers count from 1 while FResultColumns is indexed from 0: column 3 is entry 2.
    for (std::uint16_t column : q_.Prepared().FGroupByColumns) line(q_.Prepared().FResultColumns[column - 1u]->FColumnName);
    line("");
    if (q_.Parsed().FHavingExpressionTokens != nullptr) {
      line("The expression:");
      line("");
      line(ExpTokenToText(q_.Parsed().FHavingExpressionTokens.get()));
      line("");
      line("will be applied to each grouped row in the result set after the result set is generated");
      line("");
    }
  } else if (q_.Prepared().FResultDistinct) {
    line("Result set will consist of one or more distinct rows");
    line("");
    line("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    line("");
  } else {
    line("Result set will consist of one or more rows");
    line("");
  }
  const TSourceTable& driver = *q_.MasterSourceTable();
  // A live result shows the table through one of its own indexes, so it takes this branch even
  // when no ORDER BY was given. Position 0 is the primary index; any other position is looked up
  // by name on the driver's cursor.
  if (q_.Prepared().FLiveResult || x_.columns_.OrderByExistingIndex()) {
    if (x_.columns_.OrderByIndexPos() == 0) {
      line("Result set will be ordered by the primary index for the table " + driver.TableName());
    } else {
      line("Result set will be ordered by the secondary index " +
           x_.Cursor(driver).GetIndexDefinition(x_.columns_.OrderByIndexPos()).IndexName + " for the table " +
           driver.TableName());
    }
    line("");
  } else if (!q_.Parsed().FOrderByFields.empty()) {
    line(std::string("Result set will be ordered by the following column(s) using a ") +
         (q_.Parsed().FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
    line("");
    for (std::size_t i = 0; i < q_.Parsed().FOrderByFields.size(); ++i) {
      // FOrderByColumns and FOrderByFields run in parallel: entry i of the first gives the result
      // column, counted from 1, and entry i of the second its direction.
      line(q_.Prepared().FResultColumns[q_.Prepared().FOrderByColumns[i] - 1u]->FColumnName + " " +
           (q_.Parsed().FOrderByFields[i]->FDescending ? "DESC" : "ASC"));
    }
    line("");
  } else if (grouped_rows) {
    line("Result set will be ordered by the temporary index created for the grouping");
    line("");
  }
  if (!q_.Parsed().FMergeQueries.empty()) {
    line("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
         "and any distinct merging will use a temporary index");
    line("");
  }
}

// Writes the section title and the general notes. Both notes are decided on the whole WHERE
// condition rather than on a single term, so each appears at most once however many terms follow.
void TPlanWriter::WriteWherePlanHeader() {
  if (q_.Prepared().FWhereCondition == nullptr) return;
  q_.AddPlanLine("WHERE Clause Execution");
  q_.AddPlanLine("----------------------");
  q_.AddPlanLine("");
  if (ExpTokenHasTextSearch(q_.Prepared().FWhereCondition.get())) {
    q_.AddPlanLine(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
        "costs");
    q_.AddPlanLine("");
  }
  if (ExpTokenHasNot(q_.Prepared().FWhereCondition.get())) {
    q_.AddPlanLine(
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
        "need for an additional record scan to remove deleted records");
    q_.AddPlanLine("");
  }
}

// Called once for each placed term. The flag makes the first call write the section header, so the
// caller need not know which term comes first.
void TPlanWriter::WriteConditionPlan(const TConditionPlan& Placed) {
  if (!where_header_written_) WriteWherePlanHeader();
  where_header_written_ = true;
  const TSourceTable& table = *Placed.Table;
  const std::string table_text = table.TableName() + " table (" + table.AliasName() + ")";
  std::string tail;
  switch (Placed.Placement) {
    // The only placement for which the Filter record is filled, hence the only one that can quote
    // a count and a cost.
    case TConditionPlan::TPlacement::TableFilter: {
      const TFilterPlan& filter = Placed.Filter;
      tail = std::string(filter.Rewritten ? "has been rewritten and is " : "is ") +
             OptimizeLevelToText(filter.Level) + ", covers " + std::to_string(filter.Count) +
             " rows or index keys, costs " + std::to_string(filter.Cost) + " bytes, and will be applied to the " +
             table_text + " before any joins";
      break;
    }
    // No cursor filter exists here, so the level is taken from the term's own Level; Filter.Level
    // would still hold its default.
    case TConditionPlan::TPlacement::PerTableRow:
      tail = "is " + OptimizeLevelToText(Placed.Level) + " and will be applied to each candidate row in the " +
             table_text + " as the result set is generated";
      break;
    // Filtering the target of an outer join beforehand would turn a removed match into a row
    // padded with NULLs, so the term has to wait for the joined row.
    case TConditionPlan::TPlacement::PerOuterJoinRow:
      tail = "will be applied to each candidate row in the result set as the result set is generated due to the " +
             table_text + " being the target of an OUTER join";
      break;
  }
  q_.AddPlanLine("The expression:");
  q_.AddPlanLine("");
  q_.AddPlanLine(ExpTokenToText(Placed.Condition));
  q_.AddPlanLine("");
  q_.AddPlanLine(tail);
  q_.AddPlanLine("");
}

// Shows the declared order before the optimiser runs; WriteJoinOrderOutcomePlan reports afterwards
// what became of it.
void TPlanWriter::WriteJoinOrderingPlan(const std::string& JoinDescription) {
  q_.AddPlanLine("Join Ordering");
  q_.AddPlanLine("-------------");
  q_.AddPlanLine("");
  q_.AddPlanLine(JoinDescription);
  q_.AddPlanLine("");
  if (!q_.Parsed().FNoJoinOptimizations) {
    q_.AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
    q_.AddPlanLine(
        "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the "
        "joins in their declared order");
    q_.AddPlanLine("");
  }
}

// Only a changed order is described again. In the other two cases the description already printed
// by WriteJoinOrderingPlan still holds.
void TPlanWriter::WriteJoinOrderOutcomePlan(TJoinOrderOutcome Outcome, const std::string& JoinDescription) {
  switch (Outcome) {
    case TJoinOrderOutcome::Reordered:
      q_.AddPlanLine("Optimized Join Ordering");
      q_.AddPlanLine("-----------------------");
      q_.AddPlanLine("");
      q_.AddPlanLine(JoinDescription);
      break;
    case TJoinOrderOutcome::NotAttempted:
      q_.AddPlanLine(
          "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
      break;
    case TJoinOrderOutcome::AlreadyOptimal:
      q_.AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
      break;
  }
  q_.AddPlanLine("");
}

// For a join condition that is tested row by row. The level is a fixed text because no filter was
// built that could supply one.
void TPlanWriter::WriteJoinScanPlan(const TSourceTable& Target) {
  q_.AddPlanLine("The expression:");
  q_.AddPlanLine("");
  q_.AddPlanLine(ExpTokenToText(Target.FJoinScanTokens.get()));
  q_.AddPlanLine("");
  q_.AddPlanLine("is UN-OPTIMIZED");
  q_.AddPlanLine("");
}

// Unlike the WHERE notes, these are decided per join, from flags the deciding code stored in the
// record, and so may appear once for each join.
void TPlanWriter::WriteJoinFilterPlan(const TJoinFilterPlan& Built) {
  if (Built.HasTextSearch) {
    q_.AddPlanLine(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
        "I/O costs");
  }
  if (Built.HasNot) {
    q_.AddPlanLine(
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
        "the need for an additional record scan to remove deleted records");
  }
  q_.AddPlanLine("The expression:");
  q_.AddPlanLine(ExpTokenToText(Built.Join->FJoinTokens.get()));
  std::string line =
      (Built.Filter.Rewritten ? "has been rewritten and is " : "is ") + OptimizeLevelToText(Built.Filter.Level);
  // The estimate is quoted only when JOINOPTIMIZECOSTS made costs part of the decision; otherwise
  // the line stops at the level.
  if (q_.Parsed().FJoinOptimizeCosts) {
    line += " and is estimated to cost " + std::to_string(Built.Filter.Cost) + " bytes per candidate row";
  }
  q_.AddPlanLine(line);
  q_.AddPlanLine("");
}

// The cost is printed here regardless of JOINOPTIMIZECOSTS, as that clause is only consulted for
// joins.
void TPlanWriter::WriteSubSelectPlan(const TExpToken& Node, const TFilterPlan& Built) {
  q_.AddPlanLine("Sub-Query Execution");
  q_.AddPlanLine("-------------------");
  q_.AddPlanLine("");
  q_.AddPlanLine("The expression:");
  q_.AddPlanLine("");
  q_.AddPlanLine(ExpTokenToText(&Node));
  q_.AddPlanLine("");
  q_.AddPlanLine(std::string(Built.Rewritten ? "has been rewritten and is " : "is ") +
                 OptimizeLevelToText(Built.Level) + " and is estimated to cost " + std::to_string(Built.Cost) +
                 " bytes per candidate row");
  q_.AddPlanLine("");
}

// Covers what is left for row generation: the condition still to be tested on candidate rows, if
// there is one, and how the joins weigh costs.
void TPlanWriter::WriteScanAndJoinPlan() {
  if (x_.scan_expression_ != nullptr) {
    q_.AddPlanLine("Scan Expression Execution");
    q_.AddPlanLine("-------------------------");
    q_.AddPlanLine("");
    q_.AddPlanLine("The expression:");
    q_.AddPlanLine("");
    q_.AddPlanLine(ExpTokenToText(x_.scan_expression_.get()));
    q_.AddPlanLine("");
    q_.AddPlanLine(
        "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
        "generated");
    q_.AddPlanLine("");
  }
  // With a single table there is nothing to join, so the join section is left out altogether.
  if (q_.Prepared().FTableOrder.size() < 2) return;
  q_.AddPlanLine("Join Execution");
  q_.AddPlanLine("--------------");
  q_.AddPlanLine("");
  if (q_.Parsed().FJoinOptimizeCosts) {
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
