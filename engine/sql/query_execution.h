// TQueryExecution: what the statement object needs of the execution engine,
// which checks a parsed query against its tables and runs it through the
// cursors. The statement is given one when it is created; the front end
// itself never opens a table.
#pragma once

#include <string>

#include "engine/core/data_directory.h"

namespace vedrix {

class TDataQuery;

// What an execution engine keeps per prepared query (open tables, result
// table, filters). The query owns it and frees it first when it is freed
// itself, so the state may still reach the query's other members.
class TQueryExecutionState {
 public:
  virtual ~TQueryExecutionState() = default;
};

class TQueryExecution {
 public:
  virtual ~TQueryExecution() = default;

  // Checks what the grammar does not (tables, columns, types, the limits of
  // result tables, grouping rules, column counts of merge partners) and sets
  // up the result, the live/in-place flags and the locale of a SELECT.
  // Prepare-time errors are 11949 with position.
  virtual void PrepareQuery(TDataQuery& Query) = 0;

  // Executes a prepared query of kinds 1-17 with its sub-queries and merge
  // partners, writing plan lines when the statement asks for a plan, and
  // sets the query's rows affected. `ResultSet` receives the result cursor
  // of a SELECT (owned by the query), null for other kinds. False only when
  // a progress callback stopped the row generation. Execution-time errors
  // are 11950.
  virtual bool ExecuteQuery(TDataQuery& Query, TDataCursorBase*& ResultSet) = 0;

  // Copies the query's result (or the source table of an in-place result)
  // with its indexes into a new table, reporting progress through the
  // statement's progress callback.
  virtual void SaveResultToTable(TDataQuery& Query, const std::string& NewDataDirectoryName,
                                 const std::string& NewTableName) = 0;
};

}  // namespace vedrix
