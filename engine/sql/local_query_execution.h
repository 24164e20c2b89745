// TLocalQueryExecution: the execution engine of a local statement (or of
// the server's statement acting for a remote client). It dispatches on the
// statement kind: SELECT queries (with their IN sub-queries) are prepared
// and executed over the cursors here; the transaction statements are run by
// the query itself. Kinds this engine does not execute yet are refused with
// engine error 11950.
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
