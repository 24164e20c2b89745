// TJoinWalk: the candidate rows of a SELECT (and of UPDATE and DELETE over
// joined tables), one combination of source rows at a time, by a nested-loop
// walk over the join tree. An operator of the query's execution with state
// of its own: the join filters on the target cursors (built once per
// execution and only re-evaluated per driving row), where the walk stands
// in each table, the answers about which joins read which tables for the
// current tree, and which scan conditions this execution's plan already
// describes. Nothing of it is kept in the query's model.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/sql/data_query.h"

namespace vedrix {

class TSelectExecution;
class TFilter;

// The join whose target `Table` is, nullptr for the driver table.
TJoin* ParentJoin(const TDataQuery& Query, const TSourceTable& Table);

class TJoinWalk {
 public:
  TJoinWalk(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TJoinWalk(const TJoinWalk&) = delete;
  TJoinWalk& operator=(const TJoinWalk&) = delete;

  // Starts an execution: the join filters (dropped from the cursors with the
  // rest of their filters) are built anew, no table's walk stands anywhere,
  // the plan describes the scan conditions again.
  void Reset();
  // Positions every source table on the first (next) row combination;
  // false when there is none.
  bool FirstCandidateRow();
  bool NextCandidateRow();
  // The join filter's condition for the current driving row: the join
  // condition with every value of another table (or of an IN sub-query)
  // turned into a constant that ResetFilter computes again from its node.
  TExpTokenPtr BuildNextJoinFilter(const TExpToken& Node, const TSourceTable& Target) const;

 private:
  // Where the walk stands in one table.
  struct TWalkPosition {
    bool EndOfTable = false;
    bool NullRow = false;  // the table shows an outer join's NULL row
  };
  // The table's position in this execution, created at its first use.
  TWalkPosition& Position(const TSourceTable& Table);

  // Which joins of a table a walk takes: all, those written before the
  // outer join that reaches the table (they decide whether it has a row at
  // all), or those written after it (they join to whatever row it shows).
  enum class TJoinPart { All, Own, Later };

  // Reads the table's next live record that passes its scan
  // condition into its current-record buffer; sets the end flags.
  void ReadNextMatching(TSourceTable& Table);
  // Whether `Join` comes from a clause written after the left outer join
  // whose target `Table` is.
  bool JoinsAfterOuterJoin(const TSourceTable& Table, const TJoin& Join) const;
  bool JoinIncluded(const TSourceTable& Table, const TJoin& Join, TJoinPart Walk) const;
  // Whether the joins after the one at `JoinPos` read anything of the part
  // of the tree joined through it (cached per execution).
  bool LaterJoinsRead(const TSourceTable& Table, std::size_t JoinPos);
  // Positions the table's joins from `JoinPos` on their first combination,
  // moving earlier ones on where a later join finds no row for them.
  bool JoinsFrom(TSourceTable& Table, std::size_t JoinPos, TJoinPart Walk);
  // Moves the table's joins on to their next combination.
  bool AdvanceJoins(TSourceTable& Table, TJoinPart Walk);
  // Whether the table's join scan condition reads tables joined through
  // it (cached per execution): it is then tested once they have their
  // rows, on each combination, rather than on the table's record alone.
  bool ScanReadsJoinedTables(const TSourceTable& Table);
  bool JoinedScanAccepts(TSourceTable& Table);
  // JoinsFrom and AdvanceJoins, keeping only the combinations that pass
  // such a condition.
  bool FirstAcceptedJoins(TSourceTable& Table, TJoinPart Walk);
  bool NextAcceptedJoins(TSourceTable& Table, TJoinPart Walk);
  // Positions the table and everything joined through it on its first row
  // combination; the target of a left outer join without a matching row
  // shows its NULL row.
  bool FirstRecordRead(TSourceTable& Table);
  bool NextRecordRead(TSourceTable& Table);
  // The table and every table joined through it show their zero-filled
  // (NULL) records.
  void ShowNullRows(TSourceTable& Table);
  void ShowNullRowsFrom(TJoin& Join);
  // Builds or re-evaluates the join's filter for the current driving row
  // and positions its target on its first row combination.
  bool InitializeJoin(TJoin& Join);
  void BuildJoinFilter(TJoin& Join);

  TDataQuery& q_;
  TSelectExecution& x_;
  // The positions, by table (a handful of entries: a linear search).
  std::vector<std::pair<const TSourceTable*, TWalkPosition>> positions_;
  // Join filters on the target cursors, by join.
  std::map<const TJoin*, TFilter*> join_filters_;
  // LaterJoinsRead's answers, by join, for the current join tree.
  std::map<const TJoin*, bool> later_joins_read_;
  // ScanReadsJoinedTables's answers, by table.
  std::map<const TSourceTable*, bool> scan_reads_joined_;
  // The joins whose scan condition is described in this execution's plan.
  std::set<const TJoin*> scan_plan_written_;
};

}  // namespace vedrix
