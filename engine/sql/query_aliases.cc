// Alias sets of expressions.
#include "engine/sql/query_aliases.h"

#include <unordered_map>
#include <vector>

#include "engine/expr/builder.h"
#include "engine/lib/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_model.h"

namespace vedrix {

namespace {

// Works out which source tables an expression reads and whether it mixes them.
// GetExpressionAliases walks the tree bottom-up, turns columns into table names through the Binder
// and joins the children's sets with MergeAliasLists. Sets travel as text; SplitAliases turns them
// into sorted lists when containment has to be tested. HasCrossTableComparison goes down through
// NOT, AND and OR and asks GetExpressionAliases for each side of a comparison it meets. Nothing is
// kept between calls, and the stacks are local vectors.
bool IsComparison(const TExpToken& node) {
  if (node.FTokenType != etBINARY && node.FTokenType != etCOMPARE) return false;
  // A range test on the enum: an operator inserted between eoEQ and eoLE would count as a
  // comparison here.
  return node.FTokenOperator >= eoEQ && node.FTokenOperator <= eoLE;
}

bool IsSubSelectTest(const TExpToken& node) {
  return node.FTokenOperator == eoSUBIN || node.FTokenOperator == eoNOTSUBIN ||
         node.FTokenOperator == eoSUBEXISTS || node.FTokenOperator == eoNOTSUBEXISTS;
}

// Empty pieces are skipped and Add sorts and drops repeats, so "T;C;t" gives C, T.
TSourceAliasStringList SplitAliases(const std::string& text) {
  TSourceAliasStringList list;
  std::size_t start = 0;
  // The last piece sets end to size(), so start becomes size() + 1 and the loop ends. For "A;B"
  // start runs 0, 2, 4 against a size of 3.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) list.Add(text.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// True when every entry of `small` is in `large`.
bool Contains(const TSourceAliasStringList& large, const TSourceAliasStringList& small) {
  // An empty `small` is contained in any list, as the loop has nothing to reject.
  for (std::size_t i = 0; i < small.Count(); ++i) {
    std::size_t index = 0;
    if (!large.Find(small[i], index)) return false;
  }
  return true;
}

template <class Visit>
void ForEachChild(const TExpToken& node, Visit visit) {
  if (node.LeftExpToken() != nullptr) visit(node.LeftExpToken());
  if (node.RightExpToken() != nullptr) visit(node.RightExpToken());
  for (std::size_t i = 0; i < node.ArgumentCount(); ++i) {
    if (const TExpToken* a = node.GetArgumentExpToken(i)) visit(a);
  }
}

}  // namespace

const TSourceTable* BindColumnByQualifier(const TDataQuery& Query, const TExpToken& Column) {
  if (auto* table = dynamic_cast<const TSourceTable*>(Column.FDataSource)) return table;
  // A qualifier that matches no table yields nullptr; it does not fall through to the single-table
  // rule below.
  if (!Column.FSourceAlias.empty()) {
    for (const auto& table : Query.Parsed().FSourceTables) {
      if (SameNames(table->AliasName(), Column.FSourceAlias)) return table.get();
    }
    return nullptr;
  }
  return Query.Parsed().FSourceTables.size() == 1 ? Query.Parsed().FSourceTables.front().get() : nullptr;
}

// `MixesTables` is set here but not cleared, so a caller can pass one flag through several merges
// and must start it at false.
std::string MergeAliasLists(const std::string& A, const std::string& B, bool& MixesTables) {
  if (A.empty()) return B;
  if (B.empty()) return A;
  // Two single names need no splitting. The list still sorts them: "T" and "C" give "C;T".
  if (A.find(';') == std::string::npos && B.find(';') == std::string::npos) {
    if (SameNames(A, B)) return A;
    MixesTables = true;
    TSourceAliasStringList both;
    both.Add(A);
    both.Add(B);
    return both.Text();
  }
  TSourceAliasStringList a = SplitAliases(A);
  TSourceAliasStringList b = SplitAliases(B);
  const bool a_has_b = Contains(a, b);
  const bool b_has_a = Contains(b, a);
  if (a_has_b && b_has_a) return a.Text();
  if (a_has_b) return a.Text();
  if (b_has_a) return b.Text();
  // Neither set contains the other: "A;B" with "B;C" lands here and gives "A;B;C", the repeated B
  // being dropped by Add. "A" with "A;B" has returned above without the flag.
  MixesTables = true;
  for (std::size_t i = 0; i < b.Count(); ++i) a.Add(b[i]);
  return a.Text();
}

TExpressionAliases GetExpressionAliases(const TDataQuery& Query, const TExpToken* Node,
                                        const TColumnBinder& Binder) {
  if (Node == nullptr) return {};
  // Post-order walk: a node's result is built once its children's are known.
  std::unordered_map<const TExpToken*, TExpressionAliases> results;
  // The bool tells whether the node's children have already been pushed.
  std::vector<std::pair<const TExpToken*, bool>> stack{{Node, false}};
  while (!stack.empty()) {
    auto [node, expanded] = stack.back();
    stack.pop_back();
    if (!expanded) {
      // The node goes back below its children, so they are popped and finished before it comes up
      // again.
      stack.push_back({node, true});
      ForEachChild(*node, [&stack](const TExpToken* c) { stack.push_back({c, false}); });
      continue;
    }
    TExpressionAliases result;
    // Moves a child's result out of the map, which keeps the map small, and passes the child's
    // flag up to this node. A null child is not found and counts as an empty set.
    auto take = [&results, &result](const TExpToken* child) {
      auto found = results.find(child);
      if (found == results.end()) return TExpressionAliases{};
      TExpressionAliases r = std::move(found->second);
      results.erase(found);
      if (r.MixesTables) result.MixesTables = true;
      return r;
    };
    switch (node->FTokenType) {
      case etFIELD: {
        // The column of a sub-select belongs to the sub-query, not to a
        // table of this query.
        auto* owner = dynamic_cast<const TDataQuery*>(node->FSourceObject);
        // Leaving the switch here keeps the set empty, and the Binder is not asked.
        if (owner != nullptr && owner != &Query && owner->Parsed().FSubSelectType == stSubSelect) break;
        if (const TSourceTable* table = Binder(*node)) result.Aliases = table->AliasName();
        break;
      }
      case etUNARY:
        result.Aliases = take(node->LeftExpToken()).Aliases;
        break;
      case etBINARY:
      case etCOMPARE: {
        std::string left = take(node->LeftExpToken()).Aliases;
        std::string right = take(node->RightExpToken()).Aliases;
        bool mixes = false;
        result.Aliases = MergeAliasLists(left, right, mixes);
        // A.x = B.y gives "A;B" with the flag clear, while A.x + B.y sets it. In (A.x + B.y) = C.z
        // the flag stays set, because `take` brought it up from the left side.
        const bool column_comparison = IsComparison(*node) && ExpTokenHasField(node->LeftExpToken()) &&
                                       ExpTokenHasField(node->RightExpToken());
        if (mixes && !column_comparison) result.MixesTables = true;
        break;
      }
      case etEXTBINARY:
      case etFUNC:
      case etTUPLE: {
        bool mixes = false;
        for (std::size_t i = 0; i < node->ArgumentCount(); ++i) {
          if (const TExpToken* a = node->GetArgumentExpToken(i))
            result.Aliases = MergeAliasLists(result.Aliases, take(a).Aliases, mixes);
        }
        // A sub-select test sets the flag even when its arguments name one table or none.
        if (mixes || IsSubSelectTest(*node)) result.MixesTables = true;
        break;
      }
      default:
        break;
    }
    results[node] = std::move(result);
  }
  // The root was pushed first and finishes last, so its entry is present.
  return results[Node];
}

bool HasCrossTableComparison(const TDataQuery& Query, const TExpToken* Node,
                             const TColumnBinder& Binder) {
  std::vector<const TExpToken*> stack;
  if (Node != nullptr) stack.push_back(Node);
  while (!stack.empty()) {
    const TExpToken* node = stack.back();
    stack.pop_back();
    // Other node types are not entered: a comparison inside a function argument is not looked for.
    if (node->FTokenType == etUNARY && node->FTokenOperator == eoNOT) {
      if (node->LeftExpToken() != nullptr) stack.push_back(node->LeftExpToken());
    } else if (node->FTokenType == etBINARY &&
               (node->FTokenOperator == eoAND || node->FTokenOperator == eoOR)) {
      if (node->LeftExpToken() != nullptr) stack.push_back(node->LeftExpToken());
      if (node->RightExpToken() != nullptr) stack.push_back(node->RightExpToken());
    } else if (IsComparison(*node) && ExpTokenHasField(node->LeftExpToken()) &&
               ExpTokenHasField(node->RightExpToken())) {
      std::string left = GetExpressionAliases(Query, node->LeftExpToken(), Binder).Aliases;
      std::string right = GetExpressionAliases(Query, node->RightExpToken(), Binder).Aliases;
      bool mixes = false;
      // A side with no bound table, such as a sub-select's column, cannot make the comparison
      // cross-table.
      if (!left.empty() && !right.empty()) {
        MergeAliasLists(left, right, mixes);
        // The flag alone is not enough: "A" against "A;B" merges without setting it, yet the sides
        // differ. Splitting and joining again puts both texts in sorted order, so the comparison
        // does not depend on how each was built.
        if (mixes || !SameNames(SplitAliases(left).Text(), SplitAliases(right).Text())) return true;
      }
    }
  }
  return false;
}

}  // namespace vedrix
