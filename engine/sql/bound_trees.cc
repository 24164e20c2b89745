// Bound copies of parsed expression trees.
#include "engine/sql/bound_trees.h"

#include <utility>
#include <vector>

#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

TExpTokenPtr BoundTreeCopy(const TExpToken* Tree, TQueryStatement& Statement) {
  TExpTokenPtr copy = CopyExpTokenTree(Tree);
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{Tree, copy.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    if (from == nullptr || to == nullptr) continue;
    to->FLine = from->FLine;
    to->FColumn = from->FColumn;
    to->FFunctionDefinition = from->FFunctionDefinition;
    to->FParamExpToken = from->FParamExpToken;
    Statement.MoveConstantParameter(*from, *to);
    pending.emplace_back(from->LeftExpToken(), to->LeftExpToken());
    pending.emplace_back(from->RightExpToken(), to->RightExpToken());
    for (std::size_t i = 0; i < from->ArgumentCount(); ++i) {
      pending.emplace_back(from->GetArgumentExpToken(i), to->GetArgumentExpToken(i));
    }
  }
  return copy;
}

void BindWhereCondition(TDataQuery& Query) {
  Query.FPrepared.FWhereCondition =
      BoundTreeCopy(Query.FParsed.FWhereExpressionTokens.get(), *Query.QueryStatement());
}

}  // namespace vedrix
