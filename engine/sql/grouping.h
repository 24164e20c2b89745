// TGrouping: the row generation of a SELECT with aggregates, GROUP BY and
// HAVING, or with DISTINCT, over the candidate rows of its TSelectExecution.
//
// Grouped rows: every candidate row is built as a result row; the values of
// its GROUP BY columns (canonical bytes) find its group, into which the
// row's aggregate values are folded (COUNT, SUM, RUNSUM, AVG and STDDEV in
// 64-bit integer, Double or currency sums, MIN and MAX by value, LIST as
// text). A group keeps the first row's other columns. When every candidate
// is read the groups are finished (AVG by integer division for integer,
// date and time results, STDDEV, LIST, aggregate expressions), written to
// the result table, running sums walked in the result's order, groups that
// fail HAVING deleted, and the rows beyond TOP and MaxNumOfRows deleted
// from the end of the result's order. An aggregate-only SELECT is one group
// that always yields its row: COUNT 0 and the other aggregates NULL
// without input.
//
// DISTINCT: a row is kept when no earlier row has its result-row hash.
//
// Row limits never shorten the input of an aggregate or of DISTINCT: they
// apply to the finished result rows.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/token.h"

namespace vedrix {

class TSelectExecution;
class TDataQuery;
class TResultField;

// The most GROUP BY items: the result's group index holds at most 128 key
// fields.
inline constexpr std::size_t kMaxGroupByItems = 128;

// The automatic result name of a column that is not a plain column: "Sum Of
// x", "Count Of *", "Average Of Expr", ..., "Expression".
std::string AggregateResultName(const TResultField& Field);

class TGrouping {
 public:
  // Prepares the grouping of a query whose columns are verified and whose
  // result table exists: resolves GROUP BY and HAVING (prepare errors,
  // 11949).
  explicit TGrouping(TSelectExecution& Owner);
  ~TGrouping();
  TGrouping(const TGrouping&) = delete;
  TGrouping& operator=(const TGrouping&) = delete;

  // Fills the (emptied) result table; false when the abort-progress
  // callback stopped the scan.
  bool Execute();

 private:
  struct TAccumulator;
  struct TGroup;
  bool ExecuteGrouped();
  bool ExecuteDistinct();
  void StartGroup(TGroup& Group, const std::uint8_t* Row);
  void Fold(TGroup& Group);
  void FinishGroup(TGroup& Group);
  void WriteAggregate(const TResultField& Field, TAccumulator& Acc, std::uint8_t* Row);
  // The single row of a simple function, appended; false when the query
  // must read its candidate rows.
  bool ReadSimpleFunction(std::vector<TGroup>& Groups);
  void WalkRunningSums();
  void ApplyHaving();
  void TrimToRowLimit();
  TExpTokenPtr ResultColumnTree(const TExpToken& Tree, bool Having);

  TSelectExecution& x_;
  TDataQuery& q_;
  // Aggregate columns (hidden ones included), by position in ResultFields.
  std::vector<std::size_t> aggregates_;
  // Aggregate expression columns and their trees over the result row.
  std::vector<std::pair<std::size_t, TExpTokenPtr>> expressions_;
  TExpTokenPtr having_;
  // Per execution: the evaluation trees of the aggregate calls.
  std::vector<TExpTokenPtr> call_trees_;
  bool has_run_sums_ = false;
  bool simple_count_ = false;      // COUNT(*) alone over one table
  std::int16_t simple_index_ = -1;  // MIN or MAX alone: the index it reads

};

}  // namespace vedrix
