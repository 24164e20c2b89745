// Join condition reduction: each part of a join's ON condition goes where it
// is cheapest to test. Comparisons between columns of the two joined tables
// stay in the join condition, whose filter the target's cursor answers from
// its indexes; a single-table term of an inner join becomes a WHERE
// condition (a filter applied once, before the join is walked); a term that
// mixes tables in other ways (an expression over columns of several tables,
// an OR across tables, an IN sub-query) becomes a scan condition of the
// target, tested on each of its candidate records against the current rows
// of every table, so that it always sees the row it is about.
//
// A left outer join keeps its single-table terms inside the join (moving
// them to WHERE would drop the driving rows that have no match) unless the
// whole condition is such a term and the join filter cannot use an index.
#include <algorithm>
#include <set>

#include "engine/expr/builder.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/join_planner.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

bool IsComparison(const TExpToken& Node) {
  return Node.FTokenOperator >= eoEQ && Node.FTokenOperator <= eoLE && Node.LeftExpToken() != nullptr &&
         Node.RightExpToken() != nullptr;
}

bool IsAndOr(const TExpToken& Node) {
  return (Node.FTokenOperator == eoAND || Node.FTokenOperator == eoOR) && Node.LeftExpToken() != nullptr &&
         Node.RightExpToken() != nullptr;
}

bool IsNot(const TExpToken& Node) {
  return Node.FTokenOperator == eoNOT && Node.LeftExpToken() != nullptr && Node.RightExpToken() == nullptr;
}

bool RefersToColumns(const TExpToken& Node) { return !TablesReferenced(Node).Tables.empty(); }

// The tables an expression reads and whether it mixes them: reads several
// tables other than as the two sides of a column-to-column comparison.
struct TAliasSet {
  std::set<TSourceTable*> Tables;
  bool Mixes = false;
};

TAliasSet MergeAliasSets(TAliasSet A, const TAliasSet& B, bool NeverMixes) {
  A.Mixes = A.Mixes || B.Mixes;
  if (A.Tables.empty() || B.Tables.empty() || A.Tables == B.Tables) {
    A.Tables.insert(B.Tables.begin(), B.Tables.end());
    return A;
  }
  const bool a_in_b = std::includes(B.Tables.begin(), B.Tables.end(), A.Tables.begin(), A.Tables.end());
  const bool b_in_a = std::includes(A.Tables.begin(), A.Tables.end(), B.Tables.begin(), B.Tables.end());
  if (!a_in_b && !b_in_a && !NeverMixes) A.Mixes = true;
  A.Tables.insert(B.Tables.begin(), B.Tables.end());
  return A;
}

TAliasSet GetExpressionAliases(const TExpToken& Node) {
  TAliasSet set;
  if (Node.FTokenType == etFIELD) {
    if (auto* t = dynamic_cast<TSourceTable*>(Node.FDataSource)) set.Tables.insert(t);
    return set;
  }
  const bool column_comparison =
      IsComparison(Node) && RefersToColumns(*Node.LeftExpToken()) && RefersToColumns(*Node.RightExpToken());
  for (const TExpToken* child : {Node.LeftExpToken(), Node.RightExpToken()}) {
    if (child != nullptr) set = MergeAliasSets(std::move(set), GetExpressionAliases(*child), column_comparison);
  }
  for (const auto& a : Node.FArgumentExpTokens) {
    if (a != nullptr) set = MergeAliasSets(std::move(set), GetExpressionAliases(*a), false);
  }
  if (Node.FTokenOperator == eoSUBIN || Node.FTokenOperator == eoNOTSUBIN) set.Mixes = true;
  return set;
}

// Through NOT, AND and OR: some comparison between columns of two
// different tables.
bool HasCrossTableComparison(const TExpToken& Node) {
  if (IsNot(Node)) return HasCrossTableComparison(*Node.LeftExpToken());
  if (IsAndOr(Node)) {
    return HasCrossTableComparison(*Node.LeftExpToken()) || HasCrossTableComparison(*Node.RightExpToken());
  }
  if (!IsComparison(Node)) return false;
  const TTableRefs left = TablesReferenced(*Node.LeftExpToken());
  const TTableRefs right = TablesReferenced(*Node.RightExpToken());
  if (left.Tables.empty() || right.Tables.empty()) return false;
  return left.Tables != right.Tables || left.Tables.size() > 1;
}

// Whether a condition splits at its AND nodes into parts that each read at
// most one table (what the WHERE filters take).
bool SplitsIntoSingleTables(const TExpToken& Node) {
  const TTableRefs refs = TablesReferenced(Node);
  if (refs.SubSelect) return false;
  if (refs.Tables.size() <= 1) return true;
  return Node.FTokenOperator == eoAND && Node.LeftExpToken() != nullptr && Node.RightExpToken() != nullptr &&
         SplitsIntoSingleTables(*Node.LeftExpToken()) && SplitsIntoSingleTables(*Node.RightExpToken());
}

}  // namespace

bool TJoinPlanner::ReduceJoinNode(TJoin& Join, TExpTokenPtr& Slot, bool HasParent, bool InsideOr,
                                      bool Optimisable) {
  TExpToken& node = *Slot;
  const TAliasSet aliases = GetExpressionAliases(node);
  auto take = [&](bool to_where) {
    TExpTokenPtr taken = std::move(Slot);
    taken->FUpperExpToken = nullptr;
    if (to_where && SplitsIntoSingleTables(*taken)) {
      AppendAndCondition(q_.MutablePrepared().FWhereCondition, std::move(taken));
    } else {
      Join.FTargetTable->AddJoinScanTokens(std::move(taken));
    }
    return true;
  };
  // An inner join inside the part of the tree that an outer join may fill
  // with NULLs keeps its terms: as WHERE conditions they would reject the
  // NULL row.
  const bool free_inner = Join.FJoinType == jtInner && !IsOuterJoinTarget(*Join.FTargetTable);
  // A term that reads one table (or the two sides of a plain comparison).
  auto single_table = [&]() {
    if (Join.FJoinType == jtInner) return InsideOr || !free_inner ? false : take(true);
    if (Join.FJoinType == jtLeftOuter) {
      return InsideOr || HasParent || Optimisable ? false : take(false);
    }
    return false;
  };

  if (IsNot(node)) {
    if (aliases.Mixes) return take(false);
    return single_table();
  }
  if (IsComparison(node)) {
    const bool left_columns = RefersToColumns(*node.LeftExpToken());
    const bool right_columns = RefersToColumns(*node.RightExpToken());
    if (left_columns && right_columns) return aliases.Mixes ? take(false) : false;
    if (!left_columns && !right_columns) return false;
    if (!left_columns) ReverseCompareToken(node);
    if (aliases.Mixes) return take(false);
    return single_table();
  }
  if (IsAndOr(node)) {
    if (node.FTokenOperator == eoOR && aliases.Mixes) return take(false);
    if (!HasCrossTableComparison(node)) {
      if (Join.FJoinType == jtInner) return InsideOr || !free_inner ? false : take(true);
      if (Join.FJoinType == jtLeftOuter) return InsideOr || Optimisable ? false : take(false);
      return false;
    }
    const bool inside_or = InsideOr || node.FTokenOperator == eoOR;
    const bool left_taken = ReduceJoinNode(Join, node.FLeftExpToken, true, inside_or, Optimisable);
    const bool right_taken = ReduceJoinNode(Join, node.FRightExpToken, true, inside_or, Optimisable);
    if (left_taken && right_taken) {
      Slot.reset();
      return true;
    }
    if (left_taken || right_taken) {
      TExpTokenPtr rest = std::move(left_taken ? node.FRightExpToken : node.FLeftExpToken);
      rest->FUpperExpToken = node.FUpperExpToken;
      Slot = std::move(rest);
    }
    return false;
  }
  if (node.ArgumentCount() > 0 || node.FTokenType == etFUNC || node.FTokenOperator == eoSUBIN ||
      node.FTokenOperator == eoNOTSUBIN) {
    if (aliases.Mixes) return take(false);
    if (aliases.Tables.empty()) return false;
    return single_table();
  }
  return false;
}

void TJoinPlanner::ReduceJoinExpression(TJoin& Join) {
  if (Join.FJoinTokens == nullptr) return;
  TExpTokenPtr filter = x_.joins_.BuildNextJoinFilter(*Join.FJoinTokens, *Join.FTargetTable);
  const bool optimisable = x_.Cursor(*Join.FTargetTable).GetExpressionOptimizeLevel(filter.get(), false) != olNone;
  ReduceJoinNode(Join, Join.FJoinTokens, false, false, optimisable);
}

namespace {

void CollectJoinedThrough(const TSourceTable& Table, std::set<TSourceTable*>& Tables) {
  for (const auto& j : Table.FJoins) {
    Tables.insert(j->FTargetTable);
    CollectJoinedThrough(*j->FTargetTable, Tables);
  }
}

void SplitAndTerms(TExpTokenPtr Tree, std::vector<TExpTokenPtr>& Terms) {
  if (Tree == nullptr) return;
  if (Tree->FTokenOperator == eoAND && Tree->LeftExpToken() != nullptr && Tree->RightExpToken() != nullptr) {
    SplitAndTerms(std::move(Tree->FLeftExpToken), Terms);
    SplitAndTerms(std::move(Tree->FRightExpToken), Terms);
    return;
  }
  Tree->FUpperExpToken = nullptr;
  Terms.push_back(std::move(Tree));
}

}  // namespace

void TJoinPlanner::ReduceAllJoins() {
  for (auto& t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) {
      // A join turned round for a RIGHT OUTER JOIN may read tables that are
      // now joined through its target: those terms are tested once the
      // target's part of the tree has its rows.
      if (j->FJoinTokens == nullptr) continue;
      std::set<TSourceTable*> below;
      CollectJoinedThrough(*j->FTargetTable, below);
      std::vector<TExpTokenPtr> terms;
      SplitAndTerms(std::move(j->FJoinTokens), terms);
      for (auto& term : terms) {
        const TTableRefs refs = TablesReferenced(*term);
        const bool reads_below = std::any_of(refs.Tables.begin(), refs.Tables.end(),
                                             [&](TSourceTable* r) { return below.count(r) != 0; });
        if (reads_below) {
          j->FTargetTable->AddJoinScanTokens(std::move(term));
        } else {
          AppendAndCondition(j->FJoinTokens, std::move(term));
        }
      }
    }
  }
  for (auto& t : q_.Prepared().FTableOrder) {
    for (auto& j : t->FJoins) ReduceJoinExpression(*j);
  }
}

}  // namespace vedrix
