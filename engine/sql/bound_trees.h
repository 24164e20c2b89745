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
class TSourceTable;

// Gives the prepared query its own copies of the written source tables
// (Prepared().FSourceTables), once, before anything of the query is prepared.
void CopyWrittenTables(TDataQuery& Query);

// Preparation's copy of `Written` when it is one of the query's written
// source tables, else nullptr.
TSourceTable* PreparedTable(const TDataQuery& Query, const TExpContextObject* Written);

// A copy of `Tree` (nullptr for nullptr) that keeps every node's position
// (for the errors preparation raises on it) and function definition; the
// statement's parameters that were nodes of `Tree` are now the copy's, so
// that an execution binds its values there; a node bound to a written
// source table of `Query` is bound to preparation's copy of it.
TExpTokenPtr BoundTreeCopy(const TExpToken* Tree, TDataQuery& Query);

// Gives the prepared query its bound copy of the parsed WHERE condition.
void BindWhereCondition(TDataQuery& Query);

}  // namespace vedrix
