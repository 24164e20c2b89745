// Which tables an expression refers to: the correlation names of the source
// tables whose columns it reads, as one text of names joined by ";", and
// whether it mixes tables other than as the two sides of a column-to-column
// comparison (the test that decides where a join or WHERE condition can be
// applied). Also the test for a comparison between columns of two different
// tables below AND, OR and NOT.
//
// Walks are iterative: trees of any depth (long OR chains) are fine.
#pragma once

#include <functional>
#include <string>

#include "engine/expr/token.h"

namespace vedrix {

class TDataQuery;
class TSourceTable;

// Binds a column node to its source table; nullptr when it cannot be bound.
using TColumnBinder = std::function<const TSourceTable*(const TExpToken& Column)>;

// The binding that needs no table: the node's DataSource when it is a source
// table, else the table of its qualifier among the query's written source
// tables, else the query's only written source table. Unqualified columns of a query with
// several tables need the execution engine's binder, which knows their
// columns.
const TSourceTable* BindColumnByQualifier(const TDataQuery& Query, const TExpToken& Column);

struct TExpressionAliases {
  std::string Aliases;       // correlation names joined by ";"
  bool MixesTables = false;
};

// The alias set of `Node`: a bound column gives its table's alias, constants
// and sub-select columns nothing; one-operand nodes pass their operand's
// set; two-operand nodes merge their children's sets, and a comparison of
// two column expressions never sets the flag; LIKE, IN, BETWEEN and
// functions merge their arguments; a sub-select test always mixes tables.
TExpressionAliases GetExpressionAliases(const TDataQuery& Query, const TExpToken* Node,
                                        const TColumnBinder& Binder);

// Merges two alias sets. One empty: the other. Two single names: the name
// when equal (ignoring case), else both with `MixesTables` set. Otherwise
// equal sets give the first, a set containing the other gives the larger,
// anything else gives the union with `MixesTables` set.
std::string MergeAliasLists(const std::string& A, const std::string& B, bool& MixesTables);

// Through NOT, AND and OR: true when a comparison (= <> > < >= <=) between two
// column expressions refers to different tables on its two sides.
bool HasCrossTableComparison(const TDataQuery& Query, const TExpToken* Node,
                             const TColumnBinder& Binder);

}  // namespace vedrix
