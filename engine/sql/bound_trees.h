// The prepared copies of parsed expression trees. Preparation types its
// copy of a condition (the verifier writes the nodes' types and binds their
// columns), takes it apart and moves its terms into joins, while the parsed
// tree stays as the grammar left it.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include "engine/expr/token.h"

namespace vedrix {

class TDataQuery;
class TQueryStatement;

// A copy of `Tree` (nullptr for nullptr) that keeps every node's position
// (for the errors preparation raises on it) and function definition; the
// statement's parameters that were nodes of `Tree` are now the copy's, so
// that an execution binds its values there.
TExpTokenPtr BoundTreeCopy(const TExpToken* Tree, TQueryStatement& Statement);

// Gives the prepared query its bound copy of the parsed WHERE condition.
void BindWhereCondition(TDataQuery& Query);

}  // namespace vedrix
