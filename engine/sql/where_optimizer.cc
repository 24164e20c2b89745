// WHERE and JOIN conditions of a SELECT: the join tree (a cartesian join
// from each FROM table to the next, typed joins from the JOIN clauses), the
// extraction of cross-table WHERE terms into the joins, and the split of
// what remains into single-table conditions that become cursor filters
// (answered from indexes where the cursor can) or are tested per candidate
// row. An IN sub-query test is always tested per candidate row: its outer
// value comes from the candidate row, not from one cursor's record.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/tree_text.h"
#include "engine/expr/verifier.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/join_planner.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {

TTableRefs TablesReferenced(const TExpToken& Node) {
  TTableRefs refs;
  std::vector<const TExpToken*> pending{&Node};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (n->FTokenOperator == eoSUBIN || n->FTokenOperator == eoNOTSUBIN) refs.SubSelect = true;
    if (n->FTokenType == etFIELD) {
      if (auto* t = dynamic_cast<TSourceTable*>(n->FDataSource)) refs.Tables.insert(t);
      continue;
    }
    pending.push_back(n->LeftExpToken());
    pending.push_back(n->RightExpToken());
    for (const auto& a : n->FArgumentExpTokens) pending.push_back(a.get());
  }
  return refs;
}

namespace {

bool IsAndNode(const TExpToken& Node) {
  return Node.FTokenOperator == eoAND && Node.LeftExpToken() != nullptr && Node.RightExpToken() != nullptr;
}

// The top-level AND terms of a tree, taken out of it.
void TakeAndTerms(TExpTokenPtr Tree, std::vector<TExpTokenPtr>& Terms) {
  if (Tree == nullptr) return;
  if (IsAndNode(*Tree)) {
    TakeAndTerms(std::move(Tree->FLeftExpToken), Terms);
    TakeAndTerms(std::move(Tree->FRightExpToken), Terms);
    return;
  }
  Tree->FUpperExpToken = nullptr;
  Terms.push_back(std::move(Tree));
}

}  // namespace

void TSelectExecution::VerifyCondition(TExpToken* Tree, bool TransformBooleans) {
  if (Tree == nullptr) return;
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  v.SetFieldCallback(this, ResolveSourceColumn);
  v.VerifyExpression(Tree, TransformBooleans, true);
  if (Tree->FDataType != dtBOOLEAN) v.CheckBooleanTypes(Tree, false);
}

bool TJoinPlanner::IsOuterJoinTarget(const TSourceTable& Table) const {
  for (const auto& t : q_.Prepared().FTableOrder) {
    for (const auto& j : t->FJoins) {
      if (j->FTargetTable != &Table) continue;
      if (j->FJoinType == jtLeftOuter) return true;
      if (j->FJoinType == jtInner || j->FJoinType == jtNone) return IsOuterJoinTarget(*t);
    }
  }
  return false;
}

bool TJoinPlanner::JoinedThrough(const TSourceTable& Ancestor, const TSourceTable& Table) const {
  for (const TSourceTable* t = &Table;;) {
    const TJoin* parent = ParentJoin(q_, *t);
    if (parent == nullptr) return false;
    t = parent->FSourceTable;
    if (t == &Ancestor) return true;
  }
}

void TJoinPlanner::AddJoinClauseJoins() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  for (std::size_t i = 0; i < q_.Prepared().FTableOrder.size(); ++i) {
    q_.Prepared().FTableOrder[i]->FJoinOrder = static_cast<std::uint16_t>(i + 1);
  }
  for (std::size_t i = 0; i + 1 < q_.Prepared().FTableOrder.size(); ++i) {
    q_.Prepared().FTableOrder[i]->AddJoin(jtNone, nullptr, q_.Prepared().FTableOrder[i + 1]);
  }
  for (const auto& je : q_.Parsed().FJoinExpressions) {
    // The join owns the bound copy of the ON condition.
    TExpTokenPtr on = BoundTreeCopy(je->FJoinTokens.get(), q_);
    x_.VerifyCondition(on.get(), true);
    TSourceTable* target = PreparedTable(q_, je->FTargetTable);
    TTableRefs refs = TablesReferenced(*on);
    TSourceTable* joining = nullptr;
    for (TSourceTable* t : refs.Tables) {
      if (t != target && (joining == nullptr || t->FJoinOrder > joining->FJoinOrder)) joining = t;
    }
    if (joining == nullptr) {
      v.GeneralError(on.get(), "JOIN clause expression for table " + target->AliasName() + " is invalid");
    }
    if (joining->FJoinOrder >= target->FJoinOrder) {
      v.GeneralError(on.get(),
                     "Table correlation name " + joining->AliasName() + " in JOIN clause expression is invalid");
    }
    joining->AddJoin(je->FJoinType, std::move(on), target);
  }
  // Each table is the target of one join: a cartesian join loses to a
  // typed one, two typed joins to one table are refused.
  for (auto& t : q_.Prepared().FTableOrder) {
    for (std::size_t k = t->FJoins.size(); k-- > 0;) {
      TJoin& join = *t->FJoins[k];
      bool other_typed = false;
      for (auto& u : q_.Prepared().FTableOrder) {
        for (auto& j : u->FJoins) {
          if (j.get() != &join && j->FTargetTable == join.FTargetTable && j->FJoinType != jtNone) {
            other_typed = true;
          }
        }
      }
      if (!other_typed) continue;
      if (join.FJoinType != jtNone) {
        q_.ExecuteError("Table correlation name " + join.FTargetTable->AliasName() +
                        " is the target of multiple join conditions in the WHERE or JOIN clause");
      }
      t->FJoins.erase(t->FJoins.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  ResolveRightOuterJoins();
}

void TJoinPlanner::ResolveRightOuterJoins() {
  // A right outer join is the left outer join from its target: the target
  // becomes the driver of the tree, every join on the way turning round.
  for (;;) {
    TSourceTable* target = nullptr;
    for (const auto& t : q_.Prepared().FTableOrder) {
      for (const auto& j : t->FJoins) {
        if (j->FJoinType == jtRightOuter && target == nullptr) target = j->FTargetTable;
      }
    }
    if (target == nullptr) {
      HoistJoinsAfterOuterJoins();
      return;
    }
    if (!JoinsMayBeReRooted(q_.Parsed().FQueryType)) {
      // Found while the statement is prepared: a parse error at the changed
      // table's name.
      const TSourceTable& changed = *q_.MasterSourceTable();
      q_.QueryStatement()->ExpressionVerifier()->GeneralError(
          changed.FLine, changed.FColumn, changed.TableName() + " table cannot be the target of a RIGHT OUTER JOIN");
    }
    MakeDriverTable(*target);
  }
}

void TJoinPlanner::HoistJoinsAfterOuterJoins() {
  // Turned round, a RIGHT OUTER JOIN can leave a join written after an
  // outer join below that outer join's target, under a table of its NULL
  // part: there it would show NULLs with that part instead of being made
  // against the NULL row. It moves up to the outer join's target (last
  // among its joins, so that what it reads has its row), where the walk
  // makes it against whatever row the target shows.
  bool moved = false;
  for (bool again = true; again;) {
    again = false;
    for (auto& t : q_.Prepared().FTableOrder) {
      for (std::size_t k = 0; k < t->FJoins.size() && !again; ++k) {
        const TJoin& join = *t->FJoins[k];
        TSourceTable* to = nullptr;
        for (TSourceTable* a = t;;) {
          const TJoin* parent = ParentJoin(q_, *a);
          if (parent == nullptr) break;
          if (parent->FJoinType == jtLeftOuter && join.FClauseOrder > parent->FClauseOrder) to = a;
          a = parent->FSourceTable;
        }
        if (to == nullptr || to == t) continue;
        std::unique_ptr<TJoin> taken = std::move(t->FJoins[k]);
        t->FJoins.erase(t->FJoins.begin() + static_cast<std::ptrdiff_t>(k));
        taken->FSourceTable = to;
        to->FJoins.push_back(std::move(taken));
        again = moved = true;
      }
      if (again) break;
    }
  }
  if (!moved) return;
  // Join orders follow the tree again: each table after the ones it is
  // joined through.
  std::vector<TSourceTable*> order;
  std::function<void(TSourceTable&)> visit = [&](TSourceTable& table) {
    order.push_back(&table);
    for (auto& j : table.FJoins) visit(*j->FTargetTable);
  };
  visit(*q_.MasterSourceTable());
  q_.MutablePrepared().FTableOrder = std::move(order);
  for (std::size_t i = 0; i < q_.Prepared().FTableOrder.size(); ++i) {
    q_.Prepared().FTableOrder[i]->FJoinOrder = static_cast<std::uint16_t>(i + 1);
  }
}

void TJoinPlanner::ExtractJoinConditions() {
  if (q_.Prepared().FWhereCondition == nullptr || q_.Prepared().FTableOrder.size() < 2) return;
  std::vector<TExpTokenPtr> terms;
  TakeAndTerms(std::move(q_.MutablePrepared().FWhereCondition), terms);
  for (auto& term : terms) {
    TTableRefs refs = TablesReferenced(*term);
    if (refs.Tables.size() < 2) {
      AppendAndCondition(q_.MutablePrepared().FWhereCondition, std::move(term));
      continue;
    }
    if (refs.SubSelect) {
      // An IN sub-query over several tables' columns: tested on each
      // candidate row, where every table's row is current.
      AppendAndCondition(x_.scan_expression_, std::move(term));
      continue;
    }
    TSourceTable* last = *std::max_element(refs.Tables.begin(), refs.Tables.end(),
                                           [](auto* a, auto* b) { return a->FJoinOrder < b->FJoinOrder; });
    TSourceTable* parent = nullptr;
    std::size_t position = 0;
    for (auto& t : q_.Prepared().FTableOrder) {
      for (std::size_t k = 0; k < t->FJoins.size(); ++k) {
        if (t->FJoins[k]->FTargetTable == last) {
          parent = t;
          position = k;
        }
      }
    }
    // The latest other table the term reads: a cartesian join to `last`
    // moves under it, so that the term is tested where its rows are current.
    TSourceTable* before = nullptr;
    bool outer = false;
    for (TSourceTable* t : refs.Tables) {
      if (t == last) continue;
      outer = outer || IsOuterJoinTarget(*t);
      if (before == nullptr || t->FJoinOrder > before->FJoinOrder) before = t;
    }
    TJoin* join = parent != nullptr ? parent->FJoins[position].get() : nullptr;
    // (Only where no outer join is in the way: a table joined through an
    // outer join's target belongs to that target's NULL row.)
    if (join != nullptr && !outer && join->FJoinType == jtNone && parent != before &&
        !IsOuterJoinTarget(*parent)) {
      std::unique_ptr<TJoin> moved = std::move(parent->FJoins[position]);
      parent->FJoins.erase(parent->FJoins.begin() + static_cast<std::ptrdiff_t>(position));
      moved->FSourceTable = before;
      before->FJoins.push_back(std::move(moved));
      join = before->FJoins.back().get();
    }
    // As a join condition of `last` the term is tested once per row of the
    // tables `last` is joined through; a term that also reads a table joined
    // beside it is tested on each complete row combination instead.
    bool through_ancestors = join != nullptr;
    for (TSourceTable* t : refs.Tables) {
      if (t != last && through_ancestors) through_ancestors = JoinedThrough(*t, *last);
    }
    if (join != nullptr && through_ancestors && !outer && !IsOuterJoinTarget(*last) &&
        (join->FJoinType == jtNone || join->FJoinType == jtInner)) {
      // For inner and cartesian joins a WHERE term is a join condition of the
      // last table it reads: its filter then sees the earlier tables' rows.
      join->AddJoinTokens(std::move(term), jtInner);
    } else {
      AppendAndCondition(x_.scan_expression_, std::move(term));
    }
  }
}

}  // namespace vedrix
