// The nested-loop walk over a SELECT's join tree: the candidate rows, one
// combination of source rows at a time. Each join puts a filter on its
// target's cursor, built once per execution from the join condition with
// every column of another table turned into a constant; for each new driving
// row only those constants are evaluated again (ResetFilter), so the target's
// cursor answers from its indexes where it can.
#include "engine/cursor/filter_state.h"
#include "engine/sql/join_walk.h"

#include <algorithm>
#include <set>

#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/tree_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

constexpr std::uint16_t kEndOfTable = 8706;

}  // namespace

void TJoinWalk::ReadNextMatching(TSourceTable& Table) {
  TCursorInterface& cursor = x_.Cursor(Table);
  std::uint8_t* record = x_.SourceRecord(Table);
  for (;;) {
    if (cursor.GetNextRecord(record) == kEndOfTable) {
      Position(Table).EndOfTable = true;
      // An outer join shows the missing row as NULLs: the zero-filled buffer.
      std::fill_n(record, x_.SourceRecordSize(Table), 0);
      return;
    }
    if (TRecordLayout::GetRecordStatus(record) != 0) continue;
    if (Table.FJoinScanTokens != nullptr && !ScanReadsJoinedTables(Table)) {
      EvaluateExpToken(Table.FJoinScanTokens.get(), nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
      if (!ExpTokenIsTrue(*Table.FJoinScanTokens)) continue;
    }
    return;
  }
}

TJoin* ParentJoin(const TDataQuery& Query, const TSourceTable& Table) {
  for (const auto& t : Query.Prepared().FTableOrder) {
    for (const auto& j : t->FJoins) {
      if (j->FTargetTable == &Table) return j.get();
    }
  }
  return nullptr;
}

bool TJoinWalk::JoinsAfterOuterJoin(const TSourceTable& Table, const TJoin& Join) const {
  const TJoin* parent = ParentJoin(q_, Table);
  return parent != nullptr && parent->FJoinType == jtLeftOuter && Join.FClauseOrder > parent->FClauseOrder;
}

bool TJoinWalk::JoinIncluded(const TSourceTable& Table, const TJoin& Join, TJoinPart Walk) const {
  if (Walk == TJoinPart::All) return true;
  return JoinsAfterOuterJoin(Table, Join) == (Walk == TJoinPart::Later);
}

namespace {

void CollectSubtree(const TSourceTable& Table, std::set<const TSourceTable*>& Tables) {
  Tables.insert(&Table);
  for (const auto& j : Table.FJoins) CollectSubtree(*j->FTargetTable, Tables);
}

bool ReadsAny(const TExpToken* Tokens, const std::set<const TSourceTable*>& Tables) {
  if (Tokens == nullptr) return false;
  for (TSourceTable* t : TablesReferenced(*Tokens).Tables) {
    if (Tables.count(t) != 0) return true;
  }
  return false;
}

// Whether a join, or anything joined through its target, reads one of the
// tables.
bool SubtreeReads(const TJoin& Join, const std::set<const TSourceTable*>& Tables) {
  if (ReadsAny(Join.FJoinTokens.get(), Tables) || ReadsAny(Join.FTargetTable->FJoinScanTokens.get(), Tables)) {
    return true;
  }
  for (const auto& j : Join.FTargetTable->FJoins) {
    if (SubtreeReads(*j, Tables)) return true;
  }
  return false;
}

}  // namespace

bool TJoinWalk::LaterJoinsRead(const TSourceTable& Table, std::size_t JoinPos) {
  const TJoin* join = Table.FJoins[JoinPos].get();
  auto cached = later_joins_read_.find(join);
  if (cached != later_joins_read_.end()) return cached->second;
  std::set<const TSourceTable*> subtree;
  CollectSubtree(*join->FTargetTable, subtree);
  bool reads = false;
  for (std::size_t k = JoinPos + 1; k < Table.FJoins.size() && !reads; ++k) {
    reads = SubtreeReads(*Table.FJoins[k], subtree);
  }
  later_joins_read_[join] = reads;
  return reads;
}

bool TJoinWalk::JoinsFrom(TSourceTable& Table, std::size_t JoinPos, TJoinPart Walk) {
  while (JoinPos < Table.FJoins.size() && !JoinIncluded(Table, *Table.FJoins[JoinPos], Walk)) ++JoinPos;
  if (JoinPos == Table.FJoins.size()) return true;
  TJoin& join = *Table.FJoins[JoinPos];
  if (!InitializeJoin(join)) return false;
  for (;;) {
    if (JoinsFrom(Table, JoinPos + 1, Walk)) return true;
    // The later joins failed for this row of the join's target: its next
    // row can help only when they read it.
    if (!LaterJoinsRead(Table, JoinPos) || !NextRecordRead(*join.FTargetTable)) return false;
  }
}

bool TJoinWalk::AdvanceJoins(TSourceTable& Table, TJoinPart Walk) {
  for (std::size_t k = Table.FJoins.size(); k-- > 0;) {
    TJoin& join = *Table.FJoins[k];
    if (!JoinIncluded(Table, join, Walk)) continue;
    while (NextRecordRead(*join.FTargetTable)) {
      if (JoinsFrom(Table, k + 1, Walk)) return true;
      if (!LaterJoinsRead(Table, k)) break;
    }
  }
  return false;
}

bool TJoinWalk::ScanReadsJoinedTables(const TSourceTable& Table) {
  if (Table.FJoinScanTokens == nullptr) return false;
  auto cached = scan_reads_joined_.find(&Table);
  if (cached != scan_reads_joined_.end()) return cached->second;
  std::set<const TSourceTable*> below;
  CollectSubtree(Table, below);
  below.erase(&Table);
  const bool reads = ReadsAny(Table.FJoinScanTokens.get(), below);
  scan_reads_joined_[&Table] = reads;
  return reads;
}

bool TJoinWalk::JoinedScanAccepts(TSourceTable& Table) {
  if (!ScanReadsJoinedTables(Table)) return true;
  EvaluateExpToken(Table.FJoinScanTokens.get(), nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
  return ExpTokenIsTrue(*Table.FJoinScanTokens);
}

bool TJoinWalk::FirstAcceptedJoins(TSourceTable& Table, TJoinPart Walk) {
  if (!JoinsFrom(Table, 0, Walk)) return false;
  while (!JoinedScanAccepts(Table)) {
    if (!AdvanceJoins(Table, Walk)) return false;
  }
  return true;
}

bool TJoinWalk::NextAcceptedJoins(TSourceTable& Table, TJoinPart Walk) {
  do {
    if (!AdvanceJoins(Table, Walk)) return false;
  } while (!JoinedScanAccepts(Table));
  return true;
}

bool TJoinWalk::FirstRecordRead(TSourceTable& Table) {
  TCursorInterface& cursor = x_.Cursor(Table);
  cursor.SetToBegin();
  Position(Table).EndOfTable = false;
  Position(Table).NullRow = false;
  // Whether some row passed the table's own condition and the joins that
  // belong to it (those written before its outer join).
  bool matched = false;
  const bool has_later = std::any_of(Table.FJoins.begin(), Table.FJoins.end(),
                                     [&](const auto& j) { return JoinsAfterOuterJoin(Table, *j); });
  for (ReadNextMatching(Table); !Position(Table).EndOfTable; ReadNextMatching(Table)) {
    if (FirstAcceptedJoins(Table, TJoinPart::All)) return true;
    if (has_later && !matched) matched = FirstAcceptedJoins(Table, TJoinPart::Own);
  }
  const TJoin* parent = ParentJoin(q_, Table);
  if (parent == nullptr || parent->FJoinType != jtLeftOuter || matched) {
    // The NULL row of a missing target stands for its whole part of the
    // tree: the tables joined through it show NULL rows too, rather than
    // rows that happen to match its NULLs.
    ShowNullRows(Table);
    return false;
  }
  // An outer join without a matching row: the table shows its NULL row
  // (the zero-filled buffer), the joins written before the outer join show
  // NULL rows as well, and the joins written after it are made against the
  // NULL row as against any other.
  Position(Table).NullRow = true;
  for (auto& join : Table.FJoins) {
    if (!JoinsAfterOuterJoin(Table, *join)) ShowNullRowsFrom(*join);
  }
  if (JoinsFrom(Table, 0, TJoinPart::Later)) return true;
  Position(Table).NullRow = false;
  ShowNullRows(Table);
  return false;
}

void TJoinWalk::ShowNullRows(TSourceTable& Table) {
  Position(Table).EndOfTable = true;
  std::fill_n(x_.SourceRecord(Table), x_.SourceRecordSize(Table), 0);
  for (auto& join : Table.FJoins) ShowNullRowsFrom(*join);
}

void TJoinWalk::ShowNullRowsFrom(TJoin& Join) {
  TSourceTable& target = *Join.FTargetTable;
  Position(target).NullRow = false;
  ShowNullRows(target);
}

bool TJoinWalk::NextRecordRead(TSourceTable& Table) {
  if (Position(Table).NullRow) {
    if (AdvanceJoins(Table, TJoinPart::Later)) return true;
    Position(Table).NullRow = false;
    ShowNullRows(Table);
    return false;
  }
  if (Position(Table).EndOfTable) return false;
  if (NextAcceptedJoins(Table, TJoinPart::All)) return true;
  for (;;) {
    ReadNextMatching(Table);
    if (Position(Table).EndOfTable) return false;
    if (FirstAcceptedJoins(Table, TJoinPart::All)) return true;
  }
}

bool TJoinWalk::InitializeJoin(TJoin& Join) {
  BuildJoinFilter(Join);
  return FirstRecordRead(*Join.FTargetTable);
}

TExpTokenPtr TJoinWalk::BuildNextJoinFilter(const TExpToken& Node, const TSourceTable& Target) const {
  const TTableRefs refs = TablesReferenced(Node);
  const bool own = refs.Tables.count(const_cast<TSourceTable*>(&Target)) != 0;
  const bool other = refs.SubSelect || refs.Tables.size() > (own ? 1u : 0u);
  if (!own && other) {
    // A value of the driving rows: a constant that ResetFilter computes
    // again from the node it came from.
    TExpTokenPtr tree = CopyExpTokenTree(&Node);
    EvaluateExpToken(tree.get(), nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
    auto constant = std::make_unique<TExpToken>();
    constant->FTokenType = etCONST;
    constant->FTokenOperator = eoCONST;
    constant->CopyValue(*tree);
    constant->FParamExpToken = const_cast<TExpToken*>(&Node);
    return constant;
  }
  if (!other) return CopyExpTokenTree(&Node);
  auto copy = std::make_unique<TExpToken>();
  copy->Copy(Node);
  if (Node.LeftExpToken() != nullptr) copy->SetLeftExpToken(BuildNextJoinFilter(*Node.LeftExpToken(), Target));
  if (Node.RightExpToken() != nullptr) copy->SetRightExpToken(BuildNextJoinFilter(*Node.RightExpToken(), Target));
  for (const auto& a : Node.FArgumentExpTokens) {
    copy->AddArgumentExpToken(a != nullptr ? BuildNextJoinFilter(*a, Target) : nullptr);
  }
  // The target's column goes to the left, where index ranges are found.
  if (copy->FTokenOperator >= eoEQ && copy->FTokenOperator <= eoLE && copy->LeftExpToken() != nullptr && copy->RightExpToken() != nullptr &&
      copy->LeftExpToken()->FTokenType == etCONST && copy->RightExpToken()->FTokenType != etCONST) {
    ReverseCompareToken(*copy);
  }
  return copy;
}

void TJoinWalk::BuildJoinFilter(TJoin& Join) {
  TSourceTable& target = *Join.FTargetTable;
  const bool plan = q_.QueryStatement()->GeneratePlan();
  // The join's scan condition is described once per execution.
  if (target.FJoinScanTokens != nullptr && plan && scan_plan_written_.insert(&Join).second) {
    x_.plan_.WriteJoinScanPlan(target);
  }
  if (Join.FJoinTokens == nullptr) return;
  TCursorInterface& cursor = x_.Cursor(target);
  auto it = join_filters_.find(&Join);
  if (it != join_filters_.end()) {
    cursor.ResetFilter(it->second, nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
    return;
  }
  TExpTokenPtr tree = BuildNextJoinFilter(*Join.FJoinTokens, target);
  TAddFilterParams params;
  params.NextToken = tree.get();
  params.UseExisting = true;
  params.CalculateCosts = q_.Parsed().FJoinOptimizeCosts;
  TFilter* filter = cursor.AddFilter(params);
  join_filters_[&Join] = filter;
  if (plan) {
    const TExpToken* tokens = filter->Expression()->Tokens();
    x_.plan_.WriteJoinFilterPlan(TJoinFilterPlan{.Join = &Join,
                                        .Filter = FilterPlanOf(*filter),
                                        .HasTextSearch = ExpTokenHasTextSearch(tokens),
                                        .HasNot = ExpTokenHasNot(tokens)});
  }
  cursor.ActivateFilter(filter);
}

TJoinWalk::TWalkPosition& TJoinWalk::Position(const TSourceTable& Table) {
  for (auto& [table, position] : positions_) {
    if (table == &Table) return position;
  }
  return positions_.emplace_back(&Table, TWalkPosition{}).second;
}

void TJoinWalk::Reset() {
  positions_.clear();
  join_filters_.clear();
  scan_plan_written_.clear();
}

bool TJoinWalk::FirstCandidateRow() {
  later_joins_read_.clear();
  scan_reads_joined_.clear();
  return FirstRecordRead(*q_.MasterSourceTable());
}

bool TJoinWalk::NextCandidateRow() { return NextRecordRead(*q_.MasterSourceTable()); }

}  // namespace vedrix
