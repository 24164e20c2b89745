// What the storage core and the expression language need of the SQL engine:
// the statement object that a database directory resets and rebinds, the
// query object of an IN (SELECT ...) sub-select, and the source table that
// supplies columns and the table of LASTAUTOINC and IDENT_CURRENT.
//
// Interfaces only: the SQL engine implements them. The expression layer sees
// the same objects through its own small interfaces (TExpressionParameterSink,
// TExpressionSubQueryHost, TExpressionSourceTableHost, TExpSubSelectQuery,
// TExpTableNameSource), which these classes extend.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/functions.h"
#include "engine/expr/token.h"

namespace vedrix {

// Kind of a query inside a statement; a sub-select of an IN list is 2.
enum TSubSelectType : std::uint8_t { stNoSubSelect = 0, stSubSelect = 2 };

// An SQL statement. The expression parser hands it the NULL constant node of
// every "?" parameter in order of appearance (AddConstantParameter) and asks
// it for sub-select queries (CreateSubQuery, ParseSubQuery).
// The database directory calls Reset (a local statement frees its query,
// constant parameters, expression parser, type checker and plan; a remote
// statement asks the server and ignores every failure) for every statement
// when it is reset or freed, and CheckCallbacks to give each installed hook
// (abort progress, progress, stepped progress, data lost, log) new client
// data.
class TQueryStatement : public TDataStatementBase,
                        public TExpContextObject,
                        public TExpressionParameterSink,
                        public TExpressionSubQueryHost {};

// One query of a statement; a sub-select is a query whose parent is the
// query that contains the IN list.
class TDataQuery : public TExpContextObject,
                   public TExpSubSelectQuery,
                   public TExpressionSourceTableHost {
 public:
  // Appends the query to this query's sub-query list.
  virtual void AddSubQuery(TDataQuery* NewSubQuery) = 0;
  // Nothing when the query is open; otherwise remembers CallingQuery as its
  // parent and parses one statement from the owner's expression parser,
  // starting at the current token, storing the source text in
  // FStatementText and leaving the token after the query current. Errors
  // are the parser's.
  virtual void ParseQuery(TDataQuery* CallingQuery) = 0;

  // Set by the expression parser on a new sub-select.
  bool FWantLiveResult = false;
  TSubSelectType FSubSelectType = stNoSubSelect;
  // The query's source text, read by the parser after ParseQuery.
  std::string FStatementText;
};

// A table a query reads from.
class TSourceTable : public TExpContextObject, public TExpTableNameSource {
 public:
  // Takes a table name, possibly with a directory and the data-file
  // extension, and keeps the bare table name and the directory name.
  virtual void SetTableName(const std::string& Value) = 0;
  std::string ExpTableName() const override { return FTableName; }

  // The source table's cursor (TEXTSEARCH, TEXTOCCURS, LASTAUTOINC,
  // IDENT_CURRENT); not owned.
  TDataCursorBase* FDataCursor = nullptr;
  // The bare table name.
  std::string FTableName;
};

}  // namespace vedrix
