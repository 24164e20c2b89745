// Join re-ordering: the table with the fewest rows (after the WHERE filters
// that the indexes answer) among the inner-join targets becomes the driver
// when the join conditions stay at least as optimisable and every join
// condition still reads only tables joined before its target. The join tree
// is re-rooted along the path to the new driver, each join on the path
// turning round; an attempt that is not kept puts the tree back as it was.
//
// The statements that change a table (UPDATE, DELETE) keep that table as
// the driver: the set of changed records is read from it.
//
// The re-rooting is the one step of a run that changes the prepared query
// (its table order and the joins' direction): the planner keeps the tree
// preparation left and puts it back when the next run starts.
#include <algorithm>
#include <map>

#include "engine/expr/builder.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/tree_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/join_planner.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {

bool JoinsMayBeReRooted(std::uint8_t QueryType) { return QueryType == skSelect; }

namespace {

// Whether `Now` is at least as optimised as `Before` (full needs full,
// partial needs partial or full).
bool NotWorse(TOptimizeLevel Now, TOptimizeLevel Before) {
  if (Before == olFull) return Now == olFull;
  if (Before == olPartial) return Now != olNone;
  return true;
}

// Swaps the two sides of every comparison (through AND, OR and NOT), so
// that a join condition reads from its new driving side.
void FlipJoinTokens(TExpToken* Node) {
  if (Node == nullptr) return;
  if (Node->FTokenOperator == eoAND || Node->FTokenOperator == eoOR || Node->FTokenOperator == eoNOT) {
    FlipJoinTokens(Node->LeftExpToken());
    FlipJoinTokens(Node->RightExpToken());
    return;
  }
  if (Node->FTokenOperator >= eoEQ && Node->FTokenOperator <= eoLE && Node->LeftExpToken() != nullptr &&
      Node->RightExpToken() != nullptr) {
    ReverseCompareToken(*Node);
  }
}

void PreOrder(TSourceTable& Table, std::vector<TSourceTable*>& Order) {
  Order.push_back(&Table);
  for (auto& j : Table.FJoins) PreOrder(*j->FTargetTable, Order);
}

}  // namespace

TJoinPlanner::TJoinTreeSnapshot TJoinPlanner::SnapshotJoinTree() const {
  TJoinTreeSnapshot snapshot;
  for (const auto& t : q_.Prepared().FTableOrder) {
    snapshot.Order.push_back(t);
    std::vector<TJoin*> joins;
    for (const auto& j : t->FJoins) joins.push_back(j.get());
    snapshot.Joins.emplace_back(t, joins);
  }
  return snapshot;
}

void TJoinPlanner::RestoreJoinTree(const TJoinTreeSnapshot& Snapshot) {
  std::map<TJoin*, std::unique_ptr<TJoin>> joins;
  for (TSourceTable* t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) joins[j.get()] = std::move(j);
    t->FJoins.clear();
  }
  q_.MutablePrepared().FTableOrder = Snapshot.Order;
  for (const auto& [owner, list] : Snapshot.Joins) {
    for (TJoin* j : list) {
      // A join turned round by the attempt gets its old direction back.
      if (j->FSourceTable != owner) {
        std::swap(j->FSourceTable, j->FTargetTable);
        FlipJoinTokens(j->FJoinTokens.get());
      }
      owner->FJoins.push_back(std::move(joins[j]));
    }
  }
  for (std::size_t i = 0; i < q_.Prepared().FTableOrder.size(); ++i) {
    q_.Prepared().FTableOrder[i]->FJoinOrder = static_cast<std::uint16_t>(i + 1);
  }
}

void TJoinPlanner::MakeDriverTable(TSourceTable& Table) {
  // The path from the root to the table, by each table's parent join.
  std::map<TSourceTable*, std::pair<TSourceTable*, TJoin*>> parent;
  for (auto& t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) parent[j->FTargetTable] = {t, j.get()};
  }
  TSourceTable* child = &Table;
  while (parent.count(child) != 0) {
    auto [owner, join] = parent[child];
    auto it = std::find_if(owner->FJoins.begin(), owner->FJoins.end(),
                           [join = join](const auto& j) { return j.get() == join; });
    if (it == owner->FJoins.end()) q_.ExecuteError("Internal error: join optimization error");
    std::unique_ptr<TJoin> turned = std::move(*it);
    owner->FJoins.erase(it);
    turned->FSourceTable = child;
    turned->FTargetTable = owner;
    FlipJoinTokens(turned->FJoinTokens.get());
    // Seen from the other side, a right outer join keeps every row of its
    // new driver: a left outer join. A left outer join turned round only
    // reaches rows that had a match (the unmatched ones carry NULLs that the
    // condition on the path to the new driver rejects): an inner join.
    if (turned->FJoinType == jtRightOuter) {
      turned->FJoinType = jtLeftOuter;
    } else if (turned->FJoinType == jtLeftOuter) {
      turned->FJoinType = jtInner;
    }
    // First among the child's joins: the old root's side is read first, as
    // it was before.
    child->FJoins.insert(child->FJoins.begin(), std::move(turned));
    child = owner;
  }
  std::vector<TSourceTable*> order;
  PreOrder(Table, order);
  q_.MutablePrepared().FTableOrder = std::move(order);
  for (std::size_t i = 0; i < q_.Prepared().FTableOrder.size(); ++i) {
    q_.Prepared().FTableOrder[i]->FJoinOrder = static_cast<std::uint16_t>(i + 1);
  }
}

bool TJoinPlanner::JoinOrderValid() const {
  for (const auto& t : q_.Prepared().FTableOrder) {
    for (const auto& j : t->FJoins) {
      if (j->FJoinTokens == nullptr) continue;
      for (TSourceTable* used : TablesReferenced(*j->FJoinTokens).Tables) {
        if (used->FJoinOrder > j->FTargetTable->FJoinOrder) return false;
      }
    }
  }
  return true;
}

TOptimizeLevel TJoinPlanner::GetJoinsOptimizeLevel() const {
  TOptimizeLevel level = olFull;
  for (const auto& t : q_.Prepared().FTableOrder) {
    for (const auto& j : t->FJoins) {
      if (j->FJoinTokens == nullptr) continue;
      TExpTokenPtr tree = x_.joins_.BuildNextJoinFilter(*j->FJoinTokens, *j->FTargetTable);
      const TOptimizeLevel join_level = x_.Cursor(*j->FTargetTable).GetExpressionOptimizeLevel(tree.get(), false);
      level = TCursorInterface::EvaluateAndOptimizeLevels(level, join_level);
    }
  }
  return level;
}

TSourceTable* TJoinPlanner::SmallerDriverExists() {
  if (q_.Parsed().FNoJoinOptimizations || !JoinsMayBeReRooted(q_.Parsed().FQueryType)) return nullptr;
  for (const auto& t : q_.Prepared().FTableOrder) {
    if (t->FJoinScanTokens != nullptr) return nullptr;
  }
  TSourceTable* best = nullptr;
  std::int32_t best_count = 0;
  for (const auto& t : q_.Prepared().FTableOrder) {
    for (const auto& j : t->FJoins) {
      TSourceTable* candidate = j->FTargetTable;
      if (j->FJoinType != jtInner || IsOuterJoinTarget(*t)) continue;
      if (std::find(last_smallest_.begin(), last_smallest_.end(), candidate) != last_smallest_.end()) continue;
      const std::int32_t count = x_.Cursor(*candidate).RecordCount();
      if (best == nullptr || count < best_count) {
        best = candidate;
        best_count = count;
      }
    }
  }
  if (best == nullptr || best_count >= x_.Cursor(*q_.MasterSourceTable()).RecordCount()) return nullptr;
  return best;
}

std::string TJoinPlanner::GetJoinDescription() const {
  const TSourceTable& driver = *q_.MasterSourceTable();
  std::string text = "The driver table is the " + driver.TableName() + " table (" + driver.AliasName() + ")";
  for (const auto& t : q_.Prepared().FTableOrder) {
    for (const auto& j : t->FJoins) {
      const TSourceTable& target = *j->FTargetTable;
      text += "\r\n\r\nThe " + t->TableName() + " table (" + t->AliasName() + ") is joined to the " +
              target.TableName() + " table (" + target.AliasName() + ") with ";
      const bool scan = target.FJoinScanTokens != nullptr;
      if (j->FJoinTokens == nullptr && !scan) {
        text += "a " + JoinTypeToText(jtNone);
        continue;
      }
      text += "the " + JoinTypeToText(j->FJoinType) + " expression:\r\n\r\n";
      if (j->FJoinTokens != nullptr) text += ExpTokenToText(j->FJoinTokens.get());
      if (j->FJoinTokens != nullptr && scan) text += " AND ";
      if (scan) text += ExpTokenToText(target.FJoinScanTokens.get());
    }
  }
  return text;
}

void TJoinPlanner::KeepPreparedTree() {
  prepared_tree_ = SnapshotJoinTree();
  reordered_ = false;
}

void TJoinPlanner::BeginExecution() {
  if (!reordered_ || !prepared_tree_) return;
  RestoreJoinTree(*prepared_tree_);
  reordered_ = false;
}

void TJoinPlanner::OptimizeJoins() {
  const bool plan = q_.QueryStatement()->GeneratePlan();
  // The declared order is described before the optimiser changes it.
  if (plan) x_.plan_.WriteJoinOrderingPlan(GetJoinDescription());
  const TJoinOrderOutcome outcome = ReorderJoins();
  if (outcome == TJoinOrderOutcome::Reordered) reordered_ = true;
  if (plan) x_.plan_.WriteJoinOrderOutcomePlan(outcome, GetJoinDescription());
}

TJoinOrderOutcome TJoinPlanner::ReorderJoins() {
  const TOptimizeLevel before = GetJoinsOptimizeLevel();
  last_smallest_.clear();
  for (std::size_t attempt = 0; attempt < q_.Prepared().FTableOrder.size(); ++attempt) {
    TSourceTable* candidate = SmallerDriverExists();
    if (candidate == nullptr) break;
    const TJoinTreeSnapshot snapshot = SnapshotJoinTree();
    MakeDriverTable(*candidate);
    last_smallest_.push_back(candidate);
    if (NotWorse(GetJoinsOptimizeLevel(), before) && JoinOrderValid()) return TJoinOrderOutcome::Reordered;
    RestoreJoinTree(snapshot);
  }
  return q_.Parsed().FNoJoinOptimizations ? TJoinOrderOutcome::NotAttempted : TJoinOrderOutcome::AlreadyOptimal;
}

}  // namespace vedrix
