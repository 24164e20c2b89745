// TJoinPlanner: the shape and order of a SELECT's join tree (also of UPDATE
// and DELETE over joined tables), an operator of the query's execution.
// At preparation it adds the JOIN clauses' joins, turns right outer joins
// round, takes the cross-table WHERE terms into the joins
// (where_optimizer.cc) and splits every join condition (join_reduction.cc);
// at each execution it may re-order the joins (join_optimizer.cc). Its own
// state: the tree preparation decided, which every execution starts from,
// and the driver tables the optimiser already tried in this execution.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/data_query.h"
#include "engine/sql/execution_plan.h"

namespace vedrix {

class TSelectExecution;

class TJoinPlanner {
 public:
  TJoinPlanner(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TJoinPlanner(const TJoinPlanner&) = delete;
  TJoinPlanner& operator=(const TJoinPlanner&) = delete;

  // The joins of the JOIN clauses (and the cartesian joins between FROM
  // tables), their ON conditions typed.
  void AddJoinClauseJoins();
  // Moves the WHERE terms that compare tables into the joins; what is left
  // over and spans tables becomes the scan expression.
  void ExtractJoinConditions();
  // Splits every join's condition: single-table terms of inner joins go to
  // WHERE, terms that mix tables become scan conditions of the target.
  void ReduceAllJoins();
  // Keeps the join tree as preparation leaves it: every execution starts
  // from it.
  void KeepPreparedTree();
  // Starts an execution: puts back the tree preparation decided when the
  // optimiser of an earlier execution re-ordered it.
  void BeginExecution();
  // Re-orders the joins where the optimiser finds a better driver; writes
  // the "Join Ordering" plan sections.
  void OptimizeJoins();
  bool IsOuterJoinTarget(const TSourceTable& Table) const;

 private:
  // Turns every right outer join into a left outer join from its target.
  void ResolveRightOuterJoins();
  void HoistJoinsAfterOuterJoins();
  // Whether `Table` is reached from `Ancestor` through the join tree.
  bool JoinedThrough(const TSourceTable& Ancestor, const TSourceTable& Table) const;

  void ReduceJoinExpression(TJoin& Join);
  // Returns true when it took the node out of `Slot`.
  bool ReduceJoinNode(TJoin& Join, TExpTokenPtr& Slot, bool HasParent, bool InsideOr, bool Optimisable);

  struct TJoinTreeSnapshot {
    std::vector<TSourceTable*> Order;
    std::vector<std::pair<TSourceTable*, std::vector<TJoin*>>> Joins;
  };
  TJoinTreeSnapshot SnapshotJoinTree() const;
  void RestoreJoinTree(const TJoinTreeSnapshot& Snapshot);
  // Re-roots the join tree at `Table` and renumbers the join orders.
  void MakeDriverTable(TSourceTable& Table);
  bool JoinOrderValid() const;
  // The weakest optimisation level among the joins' filters in the
  // current order; computed afresh, nothing of it is kept on the joins.
  TOptimizeLevel GetJoinsOptimizeLevel() const;
  TSourceTable* SmallerDriverExists();
  std::string GetJoinDescription() const;
  // Tries other driver tables; keeps the first that is not worse.
  TJoinOrderOutcome ReorderJoins();

  TDataQuery& q_;
  TSelectExecution& x_;
  // Driver tables already tried by the join optimiser in this execution.
  std::vector<TSourceTable*> last_smallest_;
  // The tree preparation decided, and whether an execution re-ordered it.
  std::optional<TJoinTreeSnapshot> prepared_tree_;
  bool reordered_ = false;
};

}  // namespace vedrix
