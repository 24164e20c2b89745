// UPDATE ... SET ... [FROM/JOIN ...] [WHERE ...] and DELETE ... [WHERE ...].
//
// The target is the query's first source table; the others serve the WHERE
// condition, the joins and (UPDATE) the values. The candidate rows come from
// the same machinery as a SELECT's (WHERE as cursor filters, nested-loop
// joins with the target kept as the driver), but the statement never changes
// a record while it walks them: the walk first fixes the set of target
// records (physical record numbers, each once; for a joined UPDATE also the
// joined tables' rows its values read), then the records are changed one by
// one. A change of a key the walk's index or filter uses therefore never
// visits a record twice or skips one.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/cursor/cursor_capabilities.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/text/collation.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/change_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/lib/scope_exit.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

// Thread-compatible: one thread at a time (the statement's).
class TChangeRowWalk {
 public:
  explicit TChangeRowWalk(TDataQuery& Query) : q_(Query), s_(TSelectExecution::Of(Query)) {}

  void Prepare();
  bool Execute();

 private:
  bool IsUpdate() const { return q_.Parsed().FQueryType == skUpdate; }
  bool Joined() const { return q_.Prepared().FTableOrder.size() > 1; }
  TSourceTable& Target() const { return *q_.MasterSourceTable(); }
  void VerifyConditions(bool TransformBooleans);
  // Every source cursor on the target table ignores (On) or notices again
  // the changes of other cursors of this session.
  void SetTargetChangeDetection(bool Off);
  void CollectTargets();
  void ChangeRecord(std::size_t Index, std::vector<std::uint8_t>& Row);

  TDataQuery& q_;
  TSelectExecution& s_;
  // The target records in walk order and, for a joined UPDATE, the record
  // buffers of the other source tables at that row (one slice per target).
  std::vector<std::int32_t> targets_;
  std::vector<std::uint8_t> joined_rows_;
  std::size_t joined_row_size_ = 0;
};

void TChangeRowWalk::VerifyConditions(bool TransformBooleans) {
  s_.VerifyCondition(q_.Prepared().FWhereCondition.get(), TransformBooleans);
  s_.VerifyCondition(s_.scan_expression_.get(), false);
  for (auto& t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) s_.VerifyCondition(j->FJoinTokens.get(), false);
  }
}

void TChangeRowWalk::Prepare() {
  BindWhereCondition(q_);
  s_.OpenSourceTables();
  // The target is changed: its cursor is opened for writing.
  TCursorInterface& target = s_.Cursor(Target());
  if (target.ReadOnly()) {
    target.CloseCursor(false);
    target.SetReadOnly(false);
    target.OpenCursor();
  }
  s_.InitSourceRecordBuffers();
  s_.planner_.AddJoinClauseJoins();
  if (q_.DataSession()->ActsAsServer()) q_.CheckRights(Target().FDataDirectory);
  if (IsUpdate()) {
    VerifyUpdateFields(q_, Target());
    VerifyUpdateValues(q_, true, &s_, TSelectExecution::ResolveSourceColumn);
  }
  if (q_.Prepared().FWhereCondition != nullptr) {
    s_.VerifyCondition(q_.Prepared().FWhereCondition.get(), true);
    s_.planner_.ExtractJoinConditions();
  }
  for (auto& t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) s_.VerifyCondition(j->FJoinTokens.get(), false);
  }
}

void TChangeRowWalk::SetTargetChangeDetection(bool Off) {
  const TSourceTable& target = Target();
  for (auto& t : q_.Prepared().FTableOrder) {
    if (t->FDataDirectory == target.FDataDirectory && SameNames(t->TableName(), target.TableName())) {
      s_.Cursor(*t).SetNoCursorChangeDetection(Off);
    }
  }
}

void TChangeRowWalk::CollectTargets() {
  targets_.clear();
  joined_rows_.clear();
  joined_row_size_ = 0;
  const bool keep_joined = IsUpdate() && Joined();
  if (keep_joined) {
    for (auto& t : q_.Prepared().FTableOrder) {
      if (t != &Target()) joined_row_size_ += s_.SourceRecordSize(*t);
    }
  }
  TCursorInterface& driver = s_.Cursor(Target());
  // The source tables' read lock is held across the walk, not taken by
  // each read that misses a cache (as in a SELECT's scan).
  std::vector<TCursorInterface*> sources;
  for (const auto& [table, cursor] : s_.cursors_) sources.push_back(cursor);
  TCursorReadPass pass(std::move(sources), std::max(driver.RecordCount(), 1));
  std::unordered_set<std::int32_t> seen;
  if (!s_.joins_.FirstCandidateRow()) return;
  do {
    pass.Step();
    if (!s_.where_.Accepts(s_.scan_expression_.get())) continue;
    const std::int32_t record = driver.PhysicalRecordNumber();
    // A joined target row is changed once, with the first row it joins.
    if (!seen.insert(record).second) continue;
    targets_.push_back(record);
    if (!keep_joined) continue;
    for (auto& t : q_.Prepared().FTableOrder) {
      if (t == &Target()) continue;
      const std::uint8_t* record = s_.SourceRecord(*t);
      joined_rows_.insert(joined_rows_.end(), record, record + s_.SourceRecordSize(*t));
    }
  } while (s_.joins_.NextCandidateRow());
}

void TChangeRowWalk::ChangeRecord(std::size_t Index, std::vector<std::uint8_t>& Row) {
  TSourceTable& table = Target();
  TCursorInterface& target = s_.Cursor(table);
  target.SetCurrentRecordForChange(targets_[Index]);
  // The stored record is the old image the values read.
  std::uint8_t* old = s_.SourceRecord(table);
  target.BeginEdit(old, true);
  if (!IsUpdate()) {
    target.DeleteRecord(old);
    return;
  }
  if (joined_row_size_ > 0) {
    const std::uint8_t* from = joined_rows_.data() + Index * joined_row_size_;
    for (auto& t : q_.Prepared().FTableOrder) {
      if (t == &table) continue;
      std::memcpy(s_.SourceRecord(*t), from, s_.SourceRecordSize(*t));
      from += s_.SourceRecordSize(*t);
    }
  }
  std::memcpy(Row.data(), old, Row.size());
  try {
    for (std::size_t i = 0; i < q_.Prepared().FTargetFields.size(); ++i) {
      TExpToken* value = q_.Prepared().FTargetValues[i]->FExpressionTokens.get();
      EvaluateExpToken(value, nullptr, &s_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
      PutValue(q_, target, Row.data(), *q_.Prepared().FTargetFields[i], *q_.Prepared().FTargetValues[i]);
    }
    target.ModifyRecord(Row.data());
  } catch (...) {
    target.CancelAllBlobs(Row.data());
    target.CancelRecord();
    throw;
  }
  target.CancelAllBlobs(Row.data());
}

bool TChangeRowWalk::Execute() {
  TQueryStatement& statement = *q_.QueryStatement();
  const bool plan = statement.GeneratePlan();
  s_.ResetJoinsAndFilters();
  if (statement.ParametersCount() > 0) {
    if (IsUpdate()) VerifyUpdateValues(q_, true, &s_, TSelectExecution::ResolveSourceColumn);
    VerifyConditions(false);
  }
  s_.RefreshSourceTables();
  s_.where_.Apply(true);
  if (Joined()) s_.planner_.OptimizeJoins();
  s_.where_.Apply(false);
  if (plan) s_.plan_.WriteScanAndJoinPlan();

  TSourceTable& table = Target();
  TCursorInterface& target = s_.Cursor(table);
  TChangeTransaction transaction(q_, target);
  // The statement's own transaction keeps other writers out until it ends:
  // one whole-table lock then stands for the record locks of all its rows
  // (a kernel lock per row, each kept to the end, costs more the more are
  // held). While another user holds a record lock the rows are locked one
  // by one, as an edit would.
  if (transaction.Own()) target.TryLockTableForTransaction();
  SetTargetChangeDetection(true);
  const TScopeExit end_detection([this] { SetTargetChangeDetection(false); });

  CollectTargets();
  // The walk is over: the target's filters would only follow every change.
  target.DropFilter(nullptr);
  target.SetIndexPos(kPhysicalOrder);

  // The writer reads the coming targets along with each one it does not
  // find cached, nearby ones in one read, instead of one read per record.
  TLocalFilesCapability* local = target.LocalFilesCapability();
  if (local != nullptr) local->ExpectChangesOf(targets_);
  const TScopeExit end_expected([local] {
    if (local != nullptr) local->ExpectChangesOf({});
  });
  std::vector<std::uint8_t> row(target.Layout().RecordSize());
  TChangeProgress progress(statement, static_cast<std::int64_t>(targets_.size()));
  bool aborted = false;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (progress.Abort(static_cast<std::int64_t>(i) + 1)) {
      aborted = true;
      break;
    }
    ChangeRecord(i, row);
    transaction.RowChanged();
  }
  transaction.End(aborted, progress);
  return !aborted;
}

void PrepareUpdateDeleteQuery(TDataQuery& Query) { TChangeRowWalk(Query).Prepare(); }

bool ExecuteUpdateDeleteQuery(TDataQuery& Query) {
  Query.FOutcome.FRowsAffected = 0;
  return TChangeRowWalk(Query).Execute();
}

}  // namespace vedrix
