// TSelectExecution: the preparation and execution of one SELECT query (the
// root query, or an IN sub-query) over the cursors of its FROM tables.
//
// Preparation opens the source tables, resolves and types the result
// columns, decides between a live result (the driver table's own cursor,
// with its filters and a field mapping) and a canned one (a result table,
// created once at prepare in the session's private folder or as the INTO
// table), builds the join tree and splits the WHERE condition. Every
// execution drops and rebuilds the filters, empties the canned result table
// (no file is created or deleted per execution) and fills it again.
//
// Guarantees:
// - a result never holds more rows than MaxNumOfRows (when >= 0) or TOP;
//   with an ORDER BY that no index of the driver gives, they are the first
//   rows of the whole order, never of the first candidates read;
// - column names, types and numbers of the result are fixed at prepare;
// - join filters are built once per execution and only re-evaluated per
//   driving row.
//
// The work is split into operators, each with its own state: the result
// columns and table (TResultColumns), the join tree's shape and order
// (TJoinPlanner), the WHERE placement (TWherePlacement), the walk over the
// join tree (TJoinWalk), the rows of a canned result (TResultWriter), the
// grouping (TGrouping), the merge with UNION, INTERSECT and EXCEPT partners
// (TMergeOperator) and the plan text (TPlanWriter). This class holds the
// source cursors, orders the steps and answers the column callbacks.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/cursor/cursor_interface.h"
#include "engine/expr/evaluator.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execution_plan.h"
#include "engine/sql/join_planner.h"
#include "engine/sql/join_walk.h"
#include "engine/sql/kept_where_filters.h"
#include "engine/sql/plan_writer.h"
#include "engine/sql/result_columns.h"
#include "engine/sql/result_writer.h"
#include "engine/sql/merge_operator.h"
#include "engine/sql/where_placement.h"
#include "engine/sql/query_execution.h"

namespace vedrix {

// The most ORDER BY items a result index holds (its RecordID takes the
// 128th key field).
inline constexpr std::size_t kMaxOrderByItems = 127;
// The most result columns, hidden ones included.
inline constexpr std::size_t kMaxResultColumns = 1024;

// How rows go into a canned result table. Its one unique index ends with
// the RecordID, which the table assigns (or copies from the one driver
// table's unique RecordIDs): no key can repeat, so no key is looked up
// before an insert.
inline constexpr TCursorInterface::TAppendOptions kResultAppend{.SkipKeyChecks = true, .SkipAutoInc = true};

// Whether the join optimiser may make another table the driver: only for a
// SELECT; UPDATE and DELETE keep the changed table as the driver.
bool JoinsMayBeReRooted(std::uint8_t QueryType);

// The source tables a condition reads, and whether it holds an IN
// sub-query test.
struct TTableRefs {
  std::set<TSourceTable*> Tables;
  bool SubSelect = false;
};
TTableRefs TablesReferenced(const TExpToken& Node);

// How the cursor's filter optimises its condition.
TFilterPlan FilterPlanOf(const TFilter& Filter);

// The plan's header and footer of a query (execution_plan.cc).
void WritePlanHeader(TDataQuery& Query);
void WritePlanFooter(TDataQuery& Query, double ExecutionTime);

class TGrouping;

class TSelectExecution final : public TQueryExecutionState,
                               public TExpContextObject,
                               public TExpSubSelectQuery {
 public:
  explicit TSelectExecution(TDataQuery& Query);
  // Frees the result and source cursors, then closes the directories this
  // query opened.
  ~TSelectExecution() override;
  TSelectExecution(const TSelectExecution&) = delete;
  TSelectExecution& operator=(const TSelectExecution&) = delete;

  // The execution state of `Query`, created on first use.
  static TSelectExecution& Of(TDataQuery& Query);

  void Prepare();
  // False when the abort-progress callback stopped the row generation.
  bool Execute(TDataCursorBase*& ResultSet);

  // TExpSubSelectQuery (this query is an IN sub-query).
  void BuildSubSelectFilter(TExpToken& node) override;
  std::int64_t SubSelectRecordCount() override;

  // Verifier callback: binds a column node to its source table and field.
  static bool ResolveSourceColumn(void* ClientData, TExpToken* FieldToken);
  // Evaluator callback: the column's value in its table's current record.
  static bool ReadSourceColumn(void* ClientData, const std::uint8_t* RecordData,
                               TExpToken* FieldToken);

  TCursorInterface& Cursor(const TSourceTable& Table) const;
  TCursorInterface* ResultCursor() const;
  // The table's current record in this run (a canned result's walk puts
  // its rows there); nullptr for a live result, which reads none.
  std::uint8_t* SourceRecord(const TSourceTable& Table) {
    return Table.FSourceIndex < records_.size() ? records_[Table.FSourceIndex].data() : nullptr;
  }
  std::size_t SourceRecordSize(const TSourceTable& Table) const {
    return Table.FSourceIndex < records_.size() ? records_[Table.FSourceIndex].size() : 0;
  }
  // The rows of the canned result.
  TResultWriter& Rows() { return rows_; }

  // UPDATE and DELETE walk their candidate rows with this query's source
  // tables, WHERE and joins (update_delete_execution.cc).
  friend class TChangeRowWalk;

 private:
  // ---- source tables (source_navigation.cc) ----
  void OpenSourceTables();
  void OpenSourceTable(TSourceTable& Table);
  TSourceTable* FindSourceTableForColumn(const std::string& Alias, const std::string& ColumnName,
                                         std::uint16_t& FieldNum, bool AllowStar) const;
  TSourceTable* FindSourceTableByAlias(const std::string& Alias) const;
  // Gives each source table a current record of its table's record size.
  void InitSourceRecordBuffers();
  // Starts a run: every current record zero-filled, so nothing of an
  // earlier run's rows is read.
  void ClearSourceRecords();
  void RefreshSourceTables();

  // ---- WHERE and joins (where_optimizer.cc) ----
  void VerifyCondition(TExpToken* Tree, bool TransformBooleans);
  // ---- aggregates, GROUP BY and DISTINCT (grouping.cc) ----
  friend class TGrouping;
  friend class TWherePlacement;
  friend class TJoinWalk;
  friend class TResultWriter;
  friend class TPlanWriter;
  friend class TJoinPlanner;
  friend class TResultColumns;
  // The checks and flags of aggregates, GROUP BY, HAVING and DISTINCT once
  // the columns are verified: an aggregate-only select list makes a
  // single-row grouped result.
  void PrepareAggregates();
  void VerifyGroupBy();
  // Appends the hidden count and sum columns of AVG and STDDEV to the
  // result's fields (recording their numbers in CountNum and SumNum) and
  // defines the "GroupBy" or "Distinct" index in slot 1; answers the number
  // of secondary indexes.
  std::uint8_t AddAggregateBookkeeping(std::vector<TFieldDefinition>& Fields, TIndexSlots& Indexes);

  // ---- execution (select_execution.cc) ----
  // Starts a run: filters, joins, plan and current records as new.
  void ResetJoinsAndFilters();
  // Reads every candidate row (none unless ReadRows) and calls OnRow for
  // each that passes the scan conditions, until it answers false; reports
  // progress by driver record and 100 at the end. False when the
  // abort-progress callback stopped the scan.
  bool ScanCandidateRows(bool ReadRows, const std::function<bool()>& OnRow);

  TDataQuery& q_;
  std::vector<TDataDirectory*> opened_directories_;
  // The cursor of each source table, in the order of FSourceTables at open
  // time; a live result's driver cursor moves into FResultTable.
  std::map<const TSourceTable*, TCursorInterface*> cursors_;
  // The current record of each source table in this run, by the table's
  // FSourceIndex; empty for a live result.
  std::vector<std::vector<std::uint8_t>> records_;
  // Conditions tested on every candidate row (they span tables).
  TExpTokenPtr scan_expression_;
  // The trees are typed for the parameter types of `typed_for_` (set once
  // the first execution typed them).
  std::optional<std::string> typed_for_;
  // The placement of the WHERE conditions.
  TWherePlacement where_{q_, *this};
  // The filter of an IN sub-query's result for the current outer value.
  TFilter* sub_select_filter_ = nullptr;
  TExpTokenPtr sub_select_tokens_;
  // The result columns and the result table.
  TResultColumns columns_{q_, *this};
  // The shape and order of the join tree.
  TJoinPlanner planner_{q_, *this};
  // The walk over the join tree.
  TJoinWalk joins_{q_, *this};
  // The plan text of this execution.
  TPlanWriter plan_{q_, *this};
  // The rows of a canned result.
  TResultWriter rows_{q_, *this};
  // UNION, INTERSECT and EXCEPT with the merge partners.
  TMergeOperator merge_{q_, *this};
  // The row generation of a grouped or DISTINCT result.
  std::unique_ptr<TGrouping> grouping_;
};

}  // namespace vedrix
