// Bound copies of parsed expression trees.
#include "engine/sql/bound_trees.h"

#include <utility>
#include <vector>

#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

void CopyWrittenTables(TDataQuery& Query) {
  std::vector<std::unique_ptr<TSourceTable>>& copies = Query.MutablePrepared().FSourceTables;
  // A second call keeps the copies already made, since bound nodes point to them.
  if (!copies.empty()) return;
  for (const auto& written : Query.Parsed().FSourceTables) {
    auto copy = std::make_unique<TSourceTable>(&Query);
    // Assigns only the written part of the table; what preparation adds to the copy stays as the
    // constructor set it.
    static_cast<TWrittenSourceTable&>(*copy) = static_cast<const TWrittenSourceTable&>(*written);
    // Copies keep the order of the written tables, from index 0. PreparedTable relies on this to
    // pair the two lists.
    copy->FSourceIndex = static_cast<std::uint16_t>(copies.size());
    copies.push_back(std::move(copy));
  }
}

TSourceTable* PreparedTable(const TDataQuery& Query, const TExpContextObject* Written) {
  if (Written == nullptr) return nullptr;
  const auto& tables = Query.Parsed().FSourceTables;
  // Bounded by both lists, so the answer is nullptr while no copies have been made.
  for (std::size_t i = 0; i < tables.size() && i < Query.Prepared().FSourceTables.size(); ++i) {
    if (tables[i].get() == Written) return Query.Prepared().FSourceTables[i].get();
  }
  return nullptr;
}

TExpTokenPtr BoundTreeCopy(const TExpToken* Tree, TDataQuery& Query) {
  TQueryStatement& Statement = *Query.QueryStatement();
  TExpTokenPtr copy = CopyExpTokenTree(Tree);
  // Walks the tree and its copy in step, as pairs on an explicit stack, so a deep expression needs
  // no deep recursion.
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{Tree, copy.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    // Missing children are pushed as null pairs and dropped here.
    if (from == nullptr || to == nullptr) continue;
    to->FLine = from->FLine;
    to->FColumn = from->FColumn;
    to->FFunctionDefinition = from->FFunctionDefinition;
    to->FParamExpToken = from->FParamExpToken;
    Statement.MoveConstantParameter(*from, *to);
    // A data source that is not one of the written tables is left as CopyExpTokenTree set it.
    if (TSourceTable* table = PreparedTable(Query, from->FDataSource)) to->FDataSource = table;
    pending.emplace_back(from->LeftExpToken(), to->LeftExpToken());
    pending.emplace_back(from->RightExpToken(), to->RightExpToken());
    for (std::size_t i = 0; i < from->ArgumentCount(); ++i) {
      pending.emplace_back(from->GetArgumentExpToken(i), to->GetArgumentExpToken(i));
    }
  }
  return copy;
}

void BindWhereCondition(TDataQuery& Query) {
  Query.MutablePrepared().FWhereCondition =
      BoundTreeCopy(Query.Parsed().FWhereExpressionTokens.get(), Query);
}

}  // namespace vedrix
