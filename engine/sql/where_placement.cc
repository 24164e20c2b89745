// Placement of a SELECT's (or UPDATE's and DELETE's) single-table WHERE
// conditions per execution: each becomes a filter of its table's cursor
// (answered from indexes where the cursor can) or a test per candidate row,
// in the pass that fits its optimisation level; the placements of a
// single-table query are kept for the executions that follow.
#include "engine/cursor/filter_state.h"
#include "engine/sql/where_placement.h"

#include "engine/cursor/filter_expression.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

bool IsAndNode(const TExpToken& Node) {
  return Node.FTokenOperator == eoAND && Node.LeftExpToken() != nullptr && Node.RightExpToken() != nullptr;
}

}  // namespace

void TWherePlacement::Reset(const std::map<const TSourceTable*, TCursorInterface*>& Cursors) {
  where_cost_set_ = false;
  total_where_cost_ = 0;
  if (kept_filters_.Empty()) {
    for (auto& [table, cursor] : Cursors) {
      if (cursor->IsOpen()) cursor->DropFilter(nullptr);
    }
  } else {
    // Only WHERE filters are on the cursor of a query that keeps some.
    for (auto& [cursor, filter] : where_filters_) {
      if (cursor->IsOpen()) cursor->DropFilter(filter);
    }
  }
  where_filters_.clear();
  temp_scan_expression_.reset();
}

void TWherePlacement::Begin(bool Retyped, bool Reuse) {
  if (Retyped) {
    where_placements_.clear();
    kept_filters_.Clear();
  }
  reuse_placements_ = Reuse;
  if (!reuse_placements_) kept_filters_.Clear();
}

void TWherePlacement::SplitWhere(const TExpToken& Node,
                                  std::vector<std::pair<const TExpToken*, TSourceTable*>>& Parts) {
  TTableRefs refs = TablesReferenced(Node);
  if (refs.Tables.size() > 1 && IsAndNode(Node)) {
    SplitWhere(*Node.LeftExpToken(), Parts);
    SplitWhere(*Node.RightExpToken(), Parts);
    return;
  }
  if (refs.Tables.size() > 1) q_.ExecuteError("Internal error: table filter error");
  Parts.emplace_back(&Node, refs.Tables.empty() ? q_.MasterSourceTable() : *refs.Tables.begin());
}

void TWherePlacement::Apply(bool PassOne) {
  if (q_.Prepared().FWhereCondition == nullptr) return;
  std::vector<std::pair<const TExpToken*, TSourceTable*>> parts;
  SplitWhere(*q_.Prepared().FWhereCondition, parts);
  for (auto& [condition, table] : parts) ApplyCondition(*condition, *table, PassOne);
}

void TWherePlacement::ApplyCondition(const TExpToken& Condition, TSourceTable& Table, bool PassOne) {
  TConditionPlan placed;
  placed.Condition = &Condition;
  placed.Table = &Table;
  if (Place(Condition, Table, PassOne, placed) && q_.QueryStatement()->GeneratePlan()) {
    x_.plan_.WriteConditionPlan(placed);
  }
}

bool TWherePlacement::Place(const TExpToken& Condition, TSourceTable& Table, bool PassOne,
                            TConditionPlan& Placed) {
  // A placement kept from an earlier execution (see where_placements_).
  const auto kept = reuse_placements_ ? where_placements_.find(&Condition) : where_placements_.end();
  if (kept != where_placements_.end() && kept->second.PassOne != PassOne) return false;
  TCursorInterface& cursor = x_.Cursor(Table);
  TExpTokenPtr eval = BuildEvaluationTree(&Condition, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID(), false, false);
  // A canned result's filter of a kept placement stays on the cursor and
  // only takes this execution's constants (see TKeptWhereFilters).
  const bool keep =
      kept != where_placements_.end() && kept->second.AsFilter && !q_.Prepared().FLiveResult && eval != nullptr;
  if (keep && kept_filters_.Rebind(Condition, *eval, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID())) {
    Placed.Placement = TConditionPlan::TPlacement::TableFilter;
    return true;
  }
  auto per_row = [&](TOptimizeLevel level) {
    Placed.Placement = x_.planner_.IsOuterJoinTarget(Table) && q_.Prepared().FTableOrder.size() > 1
                           ? TConditionPlan::TPlacement::PerOuterJoinRow
                           : TConditionPlan::TPlacement::PerTableRow;
    Placed.Level = level;
    AppendAndCondition(temp_scan_expression_, std::move(eval));
    return true;
  };
  auto as_filter = [&](bool check_cost) {
    TAddFilterParams params;
    params.NextToken = eval.get();
    // The costs serve the plan and the weighing of a joined query's
    // filters; a kept placement needs neither.
    params.CalculateCosts = kept == where_placements_.end();
    TExpTokenPtr bounds = keep ? TKeptWhereFilters::BindConstants(*eval) : nullptr;
    TFilter* filter = cursor.AddFilter(params);
    const TExpToken* tokens = filter->Expression()->Tokens();
    if (check_cost && where_cost_set_ && tokens->FOptimizeCost > total_where_cost_) {
      cursor.DropFilter(filter);
      return per_row(olNone);
    }
    if (!keep || !kept_filters_.Keep(Condition, cursor, *filter, std::move(bounds))) {
      where_filters_.emplace_back(&cursor, filter);
    }
    total_where_cost_ += tokens->FOptimizeCost;
    where_cost_set_ = true;
    Placed.Placement = TConditionPlan::TPlacement::TableFilter;
    Placed.Filter = FilterPlanOf(*filter);
    cursor.ActivateFilter(filter);
    return true;
  };

  if (kept != where_placements_.end()) return kept->second.AsFilter ? as_filter(false) : per_row(olNone);
  // Decided here; a query over one table keeps the decision for the
  // executions that follow with the same parameter types.
  auto decided = [&](bool placed) {
    if (placed && q_.Prepared().FTableOrder.size() == 1) {
      where_placements_[&Condition] = TKeptPlacement{PassOne, Placed.Placement == TConditionPlan::TPlacement::TableFilter};
    }
    return placed;
  };
  if (TablesReferenced(Condition).SubSelect) return decided(!PassOne && per_row(olNone));
  if (q_.Prepared().FLiveResult) return decided(as_filter(false));
  const TOptimizeLevel level = cursor.GetExpressionOptimizeLevel(eval.get(), false);
  const bool joined = q_.Prepared().FTableOrder.size() > 1;
  if (PassOne) {
    if (level == olNone) return false;
    return decided(joined && x_.planner_.IsOuterJoinTarget(Table) ? per_row(level) : as_filter(false));
  }
  if (level != olNone) return false;
  return decided(!joined || x_.planner_.IsOuterJoinTarget(Table) ? per_row(level) : as_filter(true));
}

bool TWherePlacement::Accepts(TExpToken* ScanExpression) {
  for (TExpToken* tree : {ScanExpression, temp_scan_expression_.get()}) {
    if (tree == nullptr) continue;
    EvaluateExpToken(tree, nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
    if (!ExpTokenIsTrue(*tree)) return false;
  }
  return true;
}

}  // namespace vedrix
