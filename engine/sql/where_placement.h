// TWherePlacement: where the single-table WHERE conditions of a query go in
// each execution (a filter of the table's cursor or a test per candidate
// row, in the pass that fits), an operator of the query's execution with
// state of its own: the per-row tests and the filter costs of this
// execution, and what a re-execution need not decide again.
//
// What a re-execution keeps: the trees are typed for the parameter types
// the execution found (the caller retypes them when those change). A query
// over one table places each WHERE condition by its shape and the table's
// indexes, never by the parameter values: the placement made at the first
// execution for these types is kept, and a later execution without a plan
// builds the condition's evaluation tree for the new values and applies it
// there; a filter stays on the cursor and only takes the new constants
// (TKeptWhereFilters). Joined queries weigh the filters' costs against each
// other, which depend on the values: they decide at every execution.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_interface.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execution_plan.h"
#include "engine/sql/kept_where_filters.h"

namespace vedrix {

class TSelectExecution;

class TWherePlacement {
 public:
  TWherePlacement(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TWherePlacement(const TWherePlacement&) = delete;
  TWherePlacement& operator=(const TWherePlacement&) = delete;

  // Starts an execution: drops this execution's filters from `Cursors`
  // (all of them while none are kept) and the per-row tests.
  void Reset(const std::map<const TSourceTable*, TCursorInterface*>& Cursors);
  // Whether the trees were typed again (placements are then decided anew),
  // and whether this execution may re-use placements.
  void Begin(bool Retyped, bool Reuse);
  // Places every WHERE condition that belongs to this pass (pass one: those
  // an index answers at least in part).
  void Apply(bool PassOne);
  // Whether the current candidate row passes `ScanExpression` (the terms
  // over several tables) and this execution's per-row tests.
  bool Accepts(TExpToken* ScanExpression);
  // Whether this execution tests anything per row.
  bool HasRowTests() const { return temp_scan_expression_ != nullptr; }

 private:
  void SplitWhere(const TExpToken& Node, std::vector<std::pair<const TExpToken*, TSourceTable*>>& Parts);
  void ApplyCondition(const TExpToken& Condition, TSourceTable& Table, bool PassOne);
  // Decides where the condition is applied (filter or per-row test) and
  // applies it; false when it is left to the other pass.
  bool Place(const TExpToken& Condition, TSourceTable& Table, bool PassOne, TConditionPlan& Placed);

  TDataQuery& q_;
  TSelectExecution& x_;
  // Conditions tested per row in this execution only.
  TExpTokenPtr temp_scan_expression_;
  std::int64_t total_where_cost_ = 0;
  bool where_cost_set_ = false;
  struct TKeptPlacement {
    bool PassOne = false;
    bool AsFilter = false;
  };
  std::map<const TExpToken*, TKeptPlacement> where_placements_;
  // Whether this execution re-uses the placements.
  bool reuse_placements_ = false;
  // The filters of such placements, kept on the cursor between executions,
  // and the WHERE filters added besides them in this execution (dropped
  // one by one at the next while filters are kept).
  TKeptWhereFilters kept_filters_;
  std::vector<std::pair<TCursorInterface*, TFilter*>> where_filters_;
};

}  // namespace vedrix
