// Preparation and execution of a SELECT: the order of the steps, the
// live/canned decision, the per-execution reset of filters and of the
// result table, the row generation with its row limits and the IN
// sub-query filter.
#include "engine/cursor/filter_expression.h"
#include "engine/sql/select_execution.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/core/data_session.h"
#include "engine/cursor/bulk_append.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/tree_text.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/grouping.h"
#include "engine/sql/query_statement.h"
#include "engine/lib/scope_exit.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

TSelectExecution::TSelectExecution(TDataQuery& Query) : q_(Query) {}

// Directories are closed in the reverse of the order they were opened in.
TSelectExecution::~TSelectExecution() {
  // Cursors first (a temporary result table is deleted with its cursor),
  // then the directories they were opened on.
  q_.FOutcome.FResultTable.reset();
  // After a live Prepare the driver's cursor has moved into FResultTable, so it went with the
  // reset above and the driver's own pointer is already null here.
  for (TSourceTable* t : q_.Prepared().FTableOrder) t->FDataCursor.reset();
  for (auto& t : q_.Prepared().FSourceTables) t->FDataCursor.reset();
  for (auto& t : q_.Prepared().FExtraTables) t->FDataCursor.reset();
  TDataSession* session = q_.DataSession();
  for (auto it = opened_directories_.rbegin(); it != opened_directories_.rend(); ++it) {
    session->CloseDataDirectory(*it, false);
  }
}

// The state is made on first use and kept in the query's outcome, so later calls return the same
// object with its filters and typing. The cast relies on FExecutionState holding nothing but a
// TSelectExecution for such a query.
TSelectExecution& TSelectExecution::Of(TDataQuery& Query) {
  std::unique_ptr<TQueryExecutionState>& state = Query.FOutcome.FExecutionState;
  if (state == nullptr) state = std::make_unique<TSelectExecution>(Query);
  return static_cast<TSelectExecution&>(*state);
}

// Ends in one of three ways: the identity column alone, a live result that hands over the driver's
// own cursor, or a canned table that Execute fills. The first two return early, so the join
// planning and grouping_ exist for the canned case only.
void TSelectExecution::Prepare() {
  if (q_.Parsed().FIdentityOnly) {
    // SELECT @@IDENTITY: one Integer column "Identity", filled per execution.
    auto identity = std::make_unique<TResultField>(&q_);
    identity->FColumnName = "Identity";
    identity->FResultNum = 1;
    identity->FResultDataType = dtINTEGER;
    identity->FResultDataSize = 4;
    identity->FIsExpression = true;
    // FResultColumns holds a plain pointer and FDerivedResultFields owns the field. Moving the
    // owner does not move the object, so the pointer stays valid as long as the owner is kept.
    q_.MutablePrepared().FResultColumns.push_back(identity.get());
    q_.MutablePrepared().FDerivedResultFields.push_back(std::move(identity));
    q_.MutablePrepared().FLiveResult = q_.MutablePrepared().FInPlaceResult = false;
    columns_.PrepareResultTable();
    columns_.CreateResultTable();
    return;
  }
  BindWhereCondition(q_);
  OpenSourceTables();
  columns_.VerifyResultFields();
  PrepareAggregates();
  if (!q_.Parsed().FOrderByFields.empty()) columns_.VerifyOrderBy();
  // Has to run before the live branch, which puts the cursor on OrderByIndexPos().
  columns_.FindOrderByIndex();
  if (columns_.CanBeLive()) {
    q_.MutablePrepared().FLiveResult = q_.MutablePrepared().FInPlaceResult = true;
    VerifyCondition(q_.Prepared().FWhereCondition.get(), true);
    TSourceTable& driver = *q_.MasterSourceTable();
    // The reference is to the cursor, not to its owner, so it still works after FDataCursor is
    // moved into FResultTable below.
    TCursorInterface& cursor = Cursor(driver);
    if (q_.Parsed().FSubSelectType == stNone) {
      // From here on the table is open as a result the client reads, and
      // its close counts it off as one: count it on as one now.
      cursor.MarkAsLiveResult();
    }
    columns_.MapLiveResultFields();
    q_.FOutcome.FResultTable = std::move(driver.FDataCursor);
    cursor.SetIndexPos(q_.Parsed().FSubSelectType == stSubSelect ? kPhysicalOrder : columns_.OrderByIndexPos());
    OpenExtraTables(q_);
    return;
  }
  q_.MutablePrepared().FLiveResult = q_.MutablePrepared().FInPlaceResult = false;
  InitSourceRecordBuffers();
  planner_.AddJoinClauseJoins();
  // With TOP, a driver index that gives the ORDER BY lets RowLimitReached end the scan early: for
  // TOP 10 without merge partners, the eleventh accepted row stops it. Under a temporary order
  // every candidate row has to be read.
  if (q_.Parsed().FTopRows == -1) {
    columns_.ForgoOrderByIndex();
  } else {
    columns_.FindOrderByIndex();
  }
  if (q_.Prepared().FWhereCondition != nullptr) {
    VerifyCondition(q_.Prepared().FWhereCondition.get(), true);
    planner_.ExtractJoinConditions();
  }
  for (auto& t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) {
      if (j->FJoinTokens != nullptr) VerifyCondition(j->FJoinTokens.get(), false);
    }
  }
  planner_.ReduceAllJoins();
  planner_.KeepPreparedTree();
  columns_.PrepareResultTable();
  columns_.CreateResultTable();
  OpenExtraTables(q_);
  // Execute tests this pointer to choose between the grouping and the plain row writer.
  if (q_.Prepared().FResultGrouped || q_.Prepared().FResultDistinct) grouping_ = std::make_unique<TGrouping>(*this);
}

void TSelectExecution::ResetJoinsAndFilters() {
  where_.Reset(cursors_);
  joins_.Reset();
  // Clearing the pointer makes the next BuildSubSelectFilter call add a new filter instead of
  // resetting the last execution's. It goes together with the tokens, since the filter was built
  // from that tree.
  sub_select_filter_ = nullptr;
  sub_select_tokens_.reset();
  plan_.Reset();
  ClearSourceRecords();
}

// False means the row generation was stopped: the merge is then skipped, but ResultSet is still
// set and open on the rows written so far.
bool TSelectExecution::Execute(TDataCursorBase*& ResultSet) {
  ResultSet = nullptr;
  TQueryStatement& statement = *q_.QueryStatement();
  const bool plan = statement.GeneratePlan();
  ResetJoinsAndFilters();
  planner_.BeginExecution();
  // The trees are typed again only when the parameters' types changed
  // since they were last typed; the placements go with the typing.
  std::string signature = statement.ParameterTypeSignature();
  const bool retyped = typed_for_ != signature;
  if (retyped) {
    if (statement.ParametersCount() > 0) {
      VerifyCondition(q_.Prepared().FWhereCondition.get(), false);
      VerifyCondition(scan_expression_.get(), false);
      for (auto& t : q_.Prepared().FTableOrder) {
        for (auto& j : t->FJoins) VerifyCondition(j->FJoinTokens.get(), false);
        VerifyCondition(t->FJoinScanTokens.get(), false);
      }
    }
    // Stored only after the checks above, so if one of them throws, the next execution types the
    // trees again.
    typed_for_ = std::move(signature);
  }
  where_.Begin(retyped, !plan && q_.Prepared().FTableOrder.size() == 1);
  RefreshSourceTables();
  bool completed = true;
  if (plan) plan_.WriteResultSetPlan();
  if (q_.Prepared().FLiveResult) {
    where_.Apply(false);
    ResultCursor()->SetToBegin();
  } else {
    TCursorInterface& result = *ResultCursor();
    // The canned table is created once by Prepare and reused, so the previous execution's filters
    // and rows must go before the new fill.
    result.DropFilter(nullptr);
    result.EmptyTable();
    // InsertTopRow finds the last kept row by stepping back from the end, so a fill under a
    // temporary order needs the result on its ordering index. Sub-queries and merge members are
    // left in physical order.
    result.SetIndexPos(q_.Parsed().FSubSelectType == stSubSelect || q_.Parsed().FMergeType != mtNone ? kPhysicalOrder : 0);
    where_.Apply(true);
    // Skipped when an existing index gives the order, because the row writer sets that index
    // position on the driver, which must still be the table the index belongs to.
    if (q_.Prepared().FTableOrder.size() > 1 && !columns_.OrderByExistingIndex()) planner_.OptimizeJoins();
    where_.Apply(false);
    if (plan) plan_.WriteScanAndJoinPlan();
    // Prepare opened no source tables for this form, so there is no driver to scan and it must
    // return before the row generation.
    if (q_.Parsed().FIdentityOnly) {
      rows_.WriteIdentityRow();
      result.ForceRefresh();
      result.SetToBegin();
      q_.FOutcome.FRowsAffected = result.RecordCount();
      ResultSet = q_.FOutcome.FResultTable.get();
      q_.FOutcome.FIsOpen = true;
      return true;
    }
    // Begin must come first: FillRow looks up column_trees_ by result column position, and Begin
    // fills that list.
    rows_.Begin();
    completed = grouping_ != nullptr ? grouping_->Execute() : rows_.Execute();
    if (completed) merge_.Execute();
    result.ForceRefresh();
    result.SetIndexPos(q_.Parsed().FSubSelectType == stSubSelect || q_.Parsed().FMergeType != mtNone ? kPhysicalOrder : 0);
    result.SetToBegin();
  }
  q_.FOutcome.FRowsAffected = ResultCursor()->RecordCount();
  ResultSet = q_.FOutcome.FResultTable.get();
  q_.FOutcome.FIsOpen = true;
  return completed;
}

// Calls OnRow for each joined row that passes the WHERE condition. OnRow returning false ends the
// scan but still counts as completed; only an abort from the progress callback gives false. With
// ReadRows false (a limit of 0) no row is read, yet 100 percent is still reported.
bool TSelectExecution::ScanCandidateRows(bool ReadRows, const std::function<bool()>& OnRow) {
  TQueryStatement& statement = *q_.QueryStatement();
  TCursorInterface& driver_cursor = Cursor(*q_.MasterSourceTable());
  // At least 1, so that an empty driver does not cause a division by zero below.
  const std::int32_t total = std::max(driver_cursor.RecordCount(), 1);
  // The source tables' read lock is held across the rows, not taken by
  // each read that misses a cache.
  std::vector<TCursorInterface*> sources;
  for (const auto& [table, cursor] : cursors_) sources.push_back(cursor);
  TCursorReadPass pass(std::move(sources), total);
  std::int32_t done = 1;
  std::int32_t last_reported = 0;
  std::int32_t last_physical = -1;
  // At least 1, since a step of 0 would report at every new driver record.
  const std::uint16_t step = std::max<std::uint16_t>(statement.ProgressPercent(), 1);
  bool aborted = false;
  if (ReadRows && joins_.FirstCandidateRow()) {
    do {
      const std::int32_t physical = driver_cursor.PhysicalRecordNumber();
      // One driver record can yield several joined rows; progress moves only when the driver
      // record changes.
      if (physical != last_physical) {
        last_physical = physical;
        // The current record is already counted, as done starts at 1. With 4 records and a step of
        // 25, the reports are 25, 50, 75 and 100, and the closing report is then skipped.
        const auto percent = static_cast<std::int32_t>(static_cast<double>(done) / total * 100.0);
        if (percent >= last_reported + step) {
          bool abort = false;
          statement.DoAbortProgress(static_cast<std::uint16_t>(std::min(percent, 100)), abort);
          last_reported = percent;
          if (abort) {
            aborted = true;
            break;
          }
        }
        ++done;
        pass.Step();
      }
      // In a do-while, continue jumps to the loop condition, so the next candidate row is still
      // fetched.
      if (!where_.Accepts(scan_expression_.get())) continue;
      if (!OnRow()) break;
    } while (joins_.NextCandidateRow());
  }
  if (!aborted && last_reported != 100) {
    // The rows are already done, so an abort request at this point has no effect.
    bool ignored = false;
    statement.DoAbortProgress(100, ignored);
  }
  return !aborted;
}

// ---------------------------------------------------------------------------
// IN sub-queries

void TSelectExecution::BuildSubSelectFilter(TExpToken& node) {
  TExpToken* outer = node.GetArgumentExpToken(0);
  if (outer == nullptr) q_.ExecuteError("Internal error: sub-select without a tested value");
  TDataQuery* owner = q_.FParentQuery;
  TSelectExecution& owner_state = Of(*owner);
  // The tested value belongs to the outer query, so it is evaluated against the owner's current
  // source records and locale, not this sub-query's.
  EvaluateExpToken(outer, nullptr, &owner_state, ReadSourceColumn, owner->LocaleID());
  TCursorInterface& result = *ResultCursor();
  // Later outer rows reuse the filter built for the first one and only renew its value.
  if (sub_select_filter_ != nullptr) {
    result.ResetFilter(sub_select_filter_, nullptr, &owner_state, ReadSourceColumn, owner->LocaleID());
    return;
  }
  // column = <outer value>, the value re-evaluated from the outer
  // expression at each ResetFilter.
  const TResultField& column = *q_.Prepared().FResultColumns.front();
  auto field = std::make_unique<TExpToken>();
  field->FTokenType = etFIELD;
  field->FTokenOperator = eoFIELD;
  field->FFieldName = column.FColumnName;
  if (q_.Prepared().FLiveResult) {
    // A live result is the source table itself, so the column keeps its field number there; in a
    // canned table the first result column is field 1.
    field->FFieldNumber = column.FFieldNum;
  } else {
    field->FFieldNumber = 1;
  }
  field->FDataType = column.FResultDataType;
  field->FSubType = column.FResultSubType;
  field->SetDataSize(column.FResultDataSize);
  field->FDataDecimals = column.FResultDataDecimals;
  auto constant = std::make_unique<TExpToken>();
  constant->FTokenType = etCONST;
  constant->FTokenOperator = eoCONST;
  constant->CopyValue(*outer);
  // A plain pointer into the outer query's tree, which therefore has to outlive this filter.
  constant->FParamExpToken = outer;
  auto equal = std::make_unique<TExpToken>();
  equal->FTokenType = etCOMPARE;
  equal->FTokenOperator = eoEQ;
  equal->FDataType = dtBOOLEAN;
  equal->SetDataSize(2);
  equal->SetLeftExpToken(std::move(field));
  equal->SetRightExpToken(std::move(constant));
  TAddFilterParams params;
  params.NextToken = equal.get();
  params.UseExisting = true;
  params.CalculateCosts = true;
  sub_select_filter_ = result.AddFilter(params);
  // The filter was given only a plain pointer to the tree; keeping ownership here stops the tree
  // from being freed on return.
  sub_select_tokens_ = std::move(equal);
  if (q_.QueryStatement()->GeneratePlan()) plan_.WriteSubSelectPlan(node, FilterPlanOf(*sub_select_filter_));
  result.ActivateFilter(sub_select_filter_);
}

// Counts on the same cursor that BuildSubSelectFilter filters, so that filter must be set for the
// current outer row first.
std::int64_t TSelectExecution::SubSelectRecordCount() { return ResultCursor()->RecordCount(); }

}  // namespace vedrix
