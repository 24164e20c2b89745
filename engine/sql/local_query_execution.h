// TLocalQueryExecution: the execution engine of a local statement (or of
// the server's statement acting for a remote client). It prepares and
// executes a query's IN sub-queries, its INSERT ... SELECT query and its
// merge partners first, then dispatches the query itself on its kind:
// SELECT (live or canned result), INSERT ... VALUES and INSERT ... SELECT,
// UPDATE and DELETE, and the data-definition and maintenance statements
// (CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY,
// REPAIR and UPGRADE TABLE, CREATE and DROP INDEX). START TRANSACTION,
// ROLLBACK and COMMIT are run by the query itself and only prepared here.
// A kind no statement text produces (the backup and restore codes) is
// refused with engine error 11950. It also keeps a result as a table
// (SaveResultToTable).
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <string>

#include "engine/sql/query_execution.h"

namespace vedrix {

class TLocalQueryExecution final : public TQueryExecution {
 public:
  // Prepares the sub-queries first, then the query itself.
  void PrepareQuery(TDataQuery& Query) override;
  // Executes the sub-queries first (every time), then the query.
  bool ExecuteQuery(TDataQuery& Query, TDataCursorBase*& ResultSet) override;
  void SaveResultToTable(TDataQuery& Query, const std::string& NewDataDirectoryName,
                         const std::string& NewTableName) override;
};

}  // namespace vedrix
