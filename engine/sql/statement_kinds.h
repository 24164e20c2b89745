// The kinds of SQL statement the parser recognises, their names, the
// database right a query needs before it touches a table on a server, and the
// language features the expression parser admits at each place of a
// statement (where "?" parameters, aggregates, sub-selects ... may stand).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/expr/parser.h"

namespace vedrix {

// Statement kind codes. 21 and 22 have no SQL form (backup and restore are
// no statements) but keep their codes, names and rights.
enum TStatementKind : std::uint8_t {
  skUnknown = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skEmptyTable = 7,
  skOptimizeTable = 8,
  skExportTable = 9,
  skImportTable = 10,
  skVerifyTable = 11,
  skRepairTable = 12,
  skUpgradeTable = 13,
  skDropTable = 14,
  skRenameTable = 15,
  skCreateIndex = 16,
  skDropIndex = 17,
  skStartTransaction = 18,
  skRollback = 19,
  skCommit = 20,
  skBackup = 21,
  skRestore = 22,
};

// Rights of a user on a database of the server; the numbers are the right
// numbers the session's rights check takes.
enum TDatabaseRight : std::uint8_t {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10,
};

// "SELECT", "CREATE TABLE", ... ; "UNKNOWN" for any other code.
std::string StatementTypeName(std::uint8_t kind);
// The right a statement of that kind needs; none for the transaction
// statements and unknown codes.
std::optional<TDatabaseRight> StatementTypeRight(std::uint8_t kind);

// Expression features admitted at each place of a statement.
namespace sql_places {
// An item of the select list: aggregates, "*", extended predicates, table.column.
inline constexpr TParseOptions kSelectItem{pmAllowAggregates, pmAllowAllFields,
                                           pmAllowExtPredicates, pmAllowTableQualifier};
// WHERE of SELECT, UPDATE and DELETE.
inline constexpr TParseOptions kWhere{pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects,
                                      pmAllowTableQualifier};
// JOIN ... ON.
inline constexpr TParseOptions kJoinOn{pmAllowExtPredicates, pmAllowParameters,
                                       pmAllowTableQualifier};
// HAVING.
inline constexpr TParseOptions kHaving{pmAllowAggregates, pmAllowExtPredicates,
                                       pmAllowTableQualifier};
// A value of INSERT ... VALUES.
inline constexpr TParseOptions kInsertValue{pmAllowExtPredicates, pmAllowParameters};
// A value of UPDATE ... SET.
inline constexpr TParseOptions kUpdateValue{pmAllowExtPredicates, pmAllowParameters,
                                            pmAllowTableQualifier};
// Result names, GROUP BY and ORDER BY items, SET and INSERT target columns:
// single primaries that may carry a table qualifier.
inline constexpr TParseOptions kQualifiedPrimary{pmAllowTableQualifier};
// Column and index definitions, DELIMITER, DECIMAL, STOP WORDS, SPACE and
// INCLUDE CHARS: no feature at all.
inline constexpr TParseOptions kPlain{};
}  // namespace sql_places

}  // namespace vedrix
