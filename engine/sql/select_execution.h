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
#include "engine/sql/kept_where_filters.h"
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
  // The number of rows the result keeps: MaxNumOfRows and TOP, -1 for all.
  std::int32_t ResultRowLimit() const;
  // Whether anything reads the hashes stored in the result's rows.
  bool ResultHashRead() const;

  // UPDATE and DELETE walk their candidate rows with this query's source
  // tables, WHERE and joins (update_delete_execution.cc).
  friend class TChangeRowWalk;
  bool OrderByExistingIndex() const { return order_by_existing_index_; }
  std::uint8_t OrderByIndexPos() const { return order_by_index_pos_; }

 private:
  // ---- source tables (source_navigation.cc) ----
  void OpenSourceTables();
  void OpenSourceTable(TSourceTable& Table);
  TSourceTable* FindSourceTableForColumn(const std::string& Alias, const std::string& ColumnName,
                                         std::uint16_t& FieldNum, bool AllowStar) const;
  TSourceTable* FindSourceTableByAlias(const std::string& Alias) const;
  void InitSourceRecordBuffers();
  void RefreshSourceTables();
  // Reads the table's next live record that passes its scan
  // condition into its current-record buffer; sets the end flags.
  void ReadNextMatching(TSourceTable& Table);
  // Which joins of a table a walk takes: all, those written before the
  // outer join that reaches the table (they decide whether it has a row at
  // all), or those written after it (they join to whatever row it shows).
  enum class TJoinWalk { All, Own, Later };
  TJoin* ParentJoin(const TSourceTable& Table) const;
  // Whether `Join` comes from a clause written after the left outer join
  // whose target `Table` is.
  bool JoinsAfterOuterJoin(const TSourceTable& Table, const TJoin& Join) const;
  bool JoinIncluded(const TSourceTable& Table, const TJoin& Join, TJoinWalk Walk) const;
  // Whether the joins after the one at `JoinPos` read anything of the part
  // of the tree joined through it (cached per execution).
  bool LaterJoinsRead(const TSourceTable& Table, std::size_t JoinPos);
  // Positions the table's joins from `JoinPos` on their first combination,
  // moving earlier ones on where a later join finds no row for them.
  bool JoinsFrom(TSourceTable& Table, std::size_t JoinPos, TJoinWalk Walk);
  // Moves the table's joins on to their next combination.
  bool AdvanceJoins(TSourceTable& Table, TJoinWalk Walk);
  // Whether the table's join scan condition reads tables joined through
  // it (cached per execution): it is then tested once they have their
  // rows, on each combination, rather than on the table's record alone.
  bool ScanReadsJoinedTables(const TSourceTable& Table);
  bool JoinedScanAccepts(TSourceTable& Table);
  // JoinsFrom and AdvanceJoins, keeping only the combinations that pass
  // such a condition.
  bool FirstAcceptedJoins(TSourceTable& Table, TJoinWalk Walk);
  bool NextAcceptedJoins(TSourceTable& Table, TJoinWalk Walk);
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
  TExpTokenPtr BuildNextJoinFilter(const TExpToken& Node, const TSourceTable& Target);
  bool FirstCandidateRow();
  bool NextCandidateRow();

  // ---- result columns and table (result_table.cc) ----
  void VerifyResultFields();
  void ExpandStars();
  void TypeResultField(TResultField& Field);
  // The column's result name, unique among `Used` (upper-cased names), which
  // receives it.
  std::string MakeResultName(const TResultField& Field, std::unordered_set<std::string>& Used) const;
  void VerifyOrderBy();
  // The result column an ORDER BY or GROUP BY item (`Clause`) names by
  // number or by name; refuses a number out of range, an unknown name and a
  // BLOB column (11949 at `Node`).
  TResultField& ResolveClauseItem(TExpToken* Node, const std::string& FieldName, const std::string& AliasName,
                                  std::uint16_t FieldNum, const std::string& Clause) const;
  TResultField* FindResultField(bool AllowAggregates, const std::string& Name,
                                const std::string& Alias) const;
  void FindOrderByIndex();
  bool CanBeLive() const;
  // A result column's field definition: the source column's with its
  // origin, or the expression's type.
  TFieldDefinition ColumnDefinition(const TResultField& Field) const;
  void MapLiveResultFields();
  void PrepareResultTable();
  void CreateResultTable();
  void FillResultRow(std::uint8_t* Row);
  // Gives the result row a copy of the source record's BLOB.
  void CopyBlob(TSourceTable& Table, std::uint16_t FieldNum, std::int32_t ResultNum, std::uint8_t* Row);
  void InsertTopRow(std::uint8_t* Row, std::int32_t Limit);

  // ---- WHERE and joins (where_optimizer.cc) ----
  void VerifyCondition(TExpToken* Tree, bool TransformBooleans);
  void AddJoinClauseJoins();
  // Turns every right outer join into a left outer join from its target.
  void ResolveRightOuterJoins();
  void HoistJoinsAfterOuterJoins();
  void ExtractJoinConditions();
  bool IsOuterJoinTarget(const TSourceTable& Table) const;
  // Whether `Table` is reached from `Ancestor` through the join tree.
  bool JoinedThrough(const TSourceTable& Ancestor, const TSourceTable& Table) const;

  // ---- join condition reduction (join_reduction.cc) ----
  // Splits every join's condition: single-table terms of inner joins go to
  // WHERE, terms that mix tables become scan conditions of the target.
  void ReduceAllJoins();
  void ReduceJoinExpression(TJoin& Join);
  // Returns true when it took the node out of `Slot`.
  bool ReduceJoinNode(TJoin& Join, TExpTokenPtr& Slot, bool HasParent, bool InsideOr, bool Optimisable);

  // ---- join re-ordering (join_optimizer.cc) ----
  struct TJoinTreeSnapshot {
    std::vector<TSourceTable*> Order;
    std::vector<std::pair<TSourceTable*, std::vector<TJoin*>>> Joins;
  };
  TJoinTreeSnapshot SnapshotJoinTree() const;
  void RestoreJoinTree(const TJoinTreeSnapshot& Snapshot);
  // Re-roots the join tree at `Table` and renumbers the join orders.
  void MakeDriverTable(TSourceTable& Table);
  bool JoinOrderValid() const;
  TOptimizeLevel GetJoinsOptimizeLevel();
  TSourceTable* SmallerDriverExists();
  std::string GetJoinDescription() const;
  void OptimizeJoins();
  // Tries other driver tables; keeps the first that is not worse.
  TJoinOrderOutcome ReorderJoins();

  // ---- plan sections (execution_plan.cc), each written from what was
  // decided ----
  void WriteTablesPlan();
  void WriteResultSetPlan();
  void WriteWherePlanHeader();
  // One WHERE term's block; the section header comes with the first.
  void WriteConditionPlan(const TConditionPlan& Placed);
  // The declared join order, before the optimiser runs.
  void WriteJoinOrderingPlan();
  void WriteJoinOrderOutcomePlan(TJoinOrderOutcome Outcome);
  void WriteScanAndJoinPlan();
  void WriteJoinScanPlan(const TSourceTable& Target);
  void WriteJoinFilterPlan(const TJoinFilterPlan& Built);
  void WriteSubSelectPlan(const TExpToken& Node, const TFilterPlan& Built);

  // ---- aggregates, GROUP BY and DISTINCT (grouping.cc) ----
  friend class TGrouping;
  friend class TWherePlacement;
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
  void ResetJoinsAndFilters();
  // Reads every candidate row (none unless ReadRows) and calls OnRow for
  // each that passes the scan conditions, until it answers false; reports
  // progress by driver record and 100 at the end. False when the
  // abort-progress callback stopped the scan.
  bool ScanCandidateRows(bool ReadRows, const std::function<bool()>& OnRow);
  bool ExecuteSelectRows();
  // The one row of SELECT @@IDENTITY: the session's last auto-increment value.
  void ExecuteIdentitySelect();
  bool RowLimitReached(std::int32_t Produced) const;
  // Closes the BLOB copies of a result row that was not stored.
  void ReleaseRowBlobs(std::uint8_t* Row);
  // The limit while this query's own rows are generated: none when merge
  // partners follow (the merged result is trimmed instead).
  std::int32_t GenerationRowLimit() const;
  bool TemporaryOrder() const;

  TDataQuery& q_;
  std::vector<TDataDirectory*> opened_directories_;
  // The cursor of each source table, in the order of FSourceTables at open
  // time; a live result's driver cursor moves into FResultTable.
  std::map<const TSourceTable*, TCursorInterface*> cursors_;
  bool order_by_existing_index_ = false;
  std::uint8_t order_by_index_pos_ = 0;
  bool order_by_contains_expressions_ = false;
  bool has_blob_fields_ = false;
  bool has_blob_expressions_ = false;
  std::vector<std::uint8_t> blob_copy_;
  // Conditions tested on every candidate row (they span tables).
  TExpTokenPtr scan_expression_;
  // The trees are typed for the parameter types of `typed_for_` (set once
  // the first execution typed them).
  std::optional<std::string> typed_for_;
  // The placement of the WHERE conditions.
  TWherePlacement where_{q_, *this};
  // Evaluation copies of the expression columns, rebuilt per execution.
  std::vector<TExpTokenPtr> column_trees_;
  // Join filters on the target cursors, by join.
  std::map<const TJoin*, TFilter*> join_filters_;
  // The filter of an IN sub-query's result for the current outer value.
  TFilter* sub_select_filter_ = nullptr;
  TExpTokenPtr sub_select_tokens_;
  // LaterJoinsRead's answers, by join, for the current join tree.
  std::map<const TJoin*, bool> later_joins_read_;
  // ScanReadsJoinedTables's answers, by table.
  std::map<const TSourceTable*, bool> scan_reads_joined_;
  // Driver tables already tried by the join optimiser in this execution.
  std::vector<TSourceTable*> last_smallest_;
  // The "WHERE Clause Execution" header is in this execution's plan.
  bool where_header_written_ = false;
  // The joins whose scan condition is described in this execution's plan.
  std::set<const TJoin*> scan_plan_written_;
  // UNION, INTERSECT and EXCEPT with the merge partners.
  TMergeOperator merge_{q_, *this};
  // The row generation of a grouped or DISTINCT result.
  std::unique_ptr<TGrouping> grouping_;
};

}  // namespace vedrix
