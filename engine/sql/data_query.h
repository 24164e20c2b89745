// TDataQuery: one query of an SQL statement, made of the parts its stages
// produce (query_stages.h): the parsed query the grammar fills, the
// preparation's decisions and the last execution's outcome; with the hooks
// through which preparation and execution (the execution engine, reached
// through TQueryExecution) reach the statement.
//
// A statement has one root query; every IN (SELECT ...) sub-select, the
// SELECT of INSERT ... SELECT and every UNION, INTERSECT or EXCEPT partner is
// a further TDataQuery owned by the query that contains it. The grammar
// (TSqlParser, sql_parser.h) fills the parsed part from the statement's
// expression parser.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/table_definitions.h"
#include "engine/expr/functions.h"
#include "engine/expr/parser.h"
#include "platform/string_utils.h"
#include "engine/sql/directory_use.h"
#include "engine/sql/query_execution.h"
#include "engine/sql/query_model.h"
#include "engine/sql/query_stages.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {

class TQueryStatement;
class TDataSession;
class TExpressionVerifier;

class TDataQuery : public TExpContextObject, public TExpressionSourceTableHost {
 public:
  // A query of `Owner`; an IN (SELECT ...) sub-query is made with
  // stSubSelect, before it is parsed.
  explicit TDataQuery(TQueryStatement* Owner, TSubSelectType SubSelectType = stNone);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // Runs the executed part of the query: the transaction statements here,
  // every other kind through the statement's execution engine. Sets
  // FExecutionTime; `ResultSet` is the result cursor of a SELECT, else null.
  // False only when a progress callback stopped the row generation.
  bool ExecuteQuery(TDataCursorBase*& ResultSet);

  // Raises 11950 "SQL execution error - <message>" with the statement's
  // database name.
  [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;
  // Checks the right the query's kind needs on `DataDirectory` through the
  // session's rights check; nothing for kinds that need none.
  void CheckRights(TDataDirectory* DataDirectory) const;
  // Adds a line to the statement's plan.
  void AddPlanLine(const std::string& Message);

  // TExpressionSourceTableHost: LASTAUTOINC('t') and IDENT_CURRENT('t').
  TExpContextObject* AddExtraSourceTable(const std::string& TableName) override;

  TQueryStatement* QueryStatement() const { return FQueryStatement; }
  TDataSession* DataSession() const;
  TDataDirectory* DataDirectory() const;
  // The driver table: the first in the join order once preparation has
  // decided it, else preparation's copy of the first written table; nullptr
  // before preparation.
  TSourceTable* MasterSourceTable() const {
    if (!Prepared().FTableOrder.empty()) return Prepared().FTableOrder.front();
    return Prepared().FSourceTables.empty() ? nullptr : Prepared().FSourceTables.front().get();
  }
  std::uint8_t QueryType() const { return parsed_.FQueryType; }
  // The locale the query evaluates and compares with: the one written, else
  // the driver table's once preparation has opened it.
  std::int32_t LocaleID() const { return Prepared().FTableLocaleID.value_or(parsed_.FLocaleID); }

  // The query's owner and, for a nested query, the query that contains it.
  TQueryStatement* FQueryStatement;
  TDataQuery* FParentQuery = nullptr;

  // What the grammar read: written by the grammar methods only, read by
  // every later stage through this const view.
  const TParsedQuery& Parsed() const { return parsed_; }
  // What preparation decided: read by execution through this const view.
  const TPreparedQuery& Prepared() const { return prepared_; }
  // The writer of preparation's decisions (and of the caller's wishes it
  // decides with); never used by a run.
  TPreparedQuery& MutablePrepared() { return prepared_; }

 private:
  // The grammar (sql_parser.h) is the only writer of the parsed part.
  friend class TSqlParser;
  // Declared before the later stages' records so that it is freed last.
  TParsedQuery parsed_;
  TPreparedQuery prepared_;

 public:
  // The last execution's record (query_stages.h), freed first (with the
  // execution's state).
  TQueryOutcome FOutcome;
};

}  // namespace vedrix
