// TDataQuery: one query of an SQL statement, made of the parts its stages
// produce (query_stages.h): the parsed query the grammar fills, the
// preparation's decisions and the last execution's outcome; with the
// grammar and the hooks through which preparation and execution (the
// execution engine, reached through TQueryExecution) reach the statement.
//
// A statement has one root query; every IN (SELECT ...) sub-select, the
// SELECT of INSERT ... SELECT and every UNION, INTERSECT or EXCEPT partner is
// a further TDataQuery owned by the query that contains it. The grammar
// methods read from the statement's expression parser; their files are
// select_grammar.cc, change_grammar.cc and definition_grammar.cc.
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

  // Parses one query from the statement's parser, starting at its current
  // token: the kind (or, after "(", a SELECT), then the kind's grammar. A
  // root query also reads the statement end. Nothing happens while the query
  // is open. Errors are parse errors (11949) with position and context.
  void ParseQuery(TDataQuery* CallingQuery);

  void AddSubQuery(std::unique_ptr<TDataQuery> NewSubQuery);
  void AddMergeQuery(std::unique_ptr<TDataQuery> NewMergeQuery);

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
    if (!FPrepared.FTableOrder.empty()) return FPrepared.FTableOrder.front();
    return FPrepared.FSourceTables.empty() ? nullptr : FPrepared.FSourceTables.front().get();
  }
  std::uint8_t QueryType() const { return parsed_.FQueryType; }
  // The locale the query evaluates and compares with: the one written, else
  // the driver table's once preparation has opened it.
  std::int32_t LocaleID() const { return FPrepared.FTableLocaleID.value_or(parsed_.FLocaleID); }

  // The query's owner and, for a nested query, the query that contains it.
  TQueryStatement* FQueryStatement;
  TDataQuery* FParentQuery = nullptr;

  // What the grammar read: written by the grammar methods only, read by
  // every later stage through this const view.
  const TParsedQuery& Parsed() const { return parsed_; }


 private:
  // Declared before the later stages' records so that it is freed last.
  TParsedQuery parsed_;

 public:
  // Preparation's and execution's records (query_stages.h), in this order
  // so that the outcome (with the execution's state) is freed first.
  TPreparedQuery FPrepared;
  TQueryOutcome FOutcome;

 private:
  TExpressionParser& Parser() const;
  TExpressionVerifier& Verifier() const;
  // Sets the parser's and verifier's error context.
  void SetErrorContext(const std::string& Context) const;
  // Recognises the kind; leaves the token after the kind's words.
  void ParseStatementKind();
  // Runs the kind's grammar.
  void ParseKind();
  // Parses `Query` (a merge partner or the SELECT of INSERT ... SELECT) with
  // this query as caller and the parser's object context set to it meanwhile.
  void ParseNestedQuery(TDataQuery& Query);

  // select_grammar.cc
  void ParseSelect();
  void ParseResultField(TResultField& Item);
  void ParseIntoClause();
  // One table entry of FROM with its joins.
  void ParseFromEntry(std::uint16_t& OutputOrder,
                      std::initializer_list<const char*> AliasStopWords);
  void ParseJoins(std::uint16_t& OutputOrder, std::int32_t& OpenParentheses);
  std::int32_t SkipOpenParentheses();
  // A new source table at the current token, with the table reference read.
  TSourceTable& NewSourceTable(std::uint16_t OutputOrder);
  // Optional correlation name: AS name, or a bare name unless it is one of
  // `StopWords`.
  void ParseCorrelationName(TSourceTable& Table, std::initializer_list<const char*> StopWords);
  void CheckDuplicateAlias(const TSourceTable& Table) const;
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void AddAutomaticOrderBy();
  void ParseSelectOptions();
  void ParseTop();
  void ParseLocale();
  void ParseEncryption();
  void ParseNoJoinOptimize();
  void ParseJoinOptimizeCosts();
  void ParseMergeQueries();
  // Column-or-integer rules of GROUP BY and ORDER BY items.
  // Aggregate set-up of a select-list item whose tree is one aggregate call
  // (`Call`), and of the calls inside an aggregate expression.
  void SetCalculationType(TResultField& Field, TExpToken& Call, const std::string& Text);
  void CollectAggregates(TExpToken& Tree);
  TExpTokenPtr ParseColumnOrPosition(std::string& FieldName, std::string& AliasName,
                                     std::uint16_t& FieldNum, std::string& Literal);

  // change_grammar.cc
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseUpdateField(TUpdateField& Field);
  void ParseUpdateValue(TUpdateValue& Value, TParseOptions Options);
  void ParseCommitClause();
  void ParseInsertOptions();
  void ParseUpdateOptions();
  void ParseDeleteOptions();

  // definition_grammar.cc
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseCreateIndex();
  void ParseDropIndex();
  void ParseSimpleTableStatement();
  void ParseRepairTable();
  void ParseOptimizeTable();
  void ParseRenameTable();
  void ParseExportImportTable();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
  void ParseIfExists();
  void ParseIfNotExists();
  void ParseColumnDefinition(TCreateField& Field, bool TypeRequired);
  // Column options; PRIMARY KEY and UNIQUE add index definitions whose
  // add/redefine flags are those given.
  void ParseColumnOptions(TCreateField& Field, bool AddIndex, bool RedefineIndex);
  std::string ParseColumnLimit(const char* What);
  void ParseIndexAttributes(TCreateIndex& Index);
  void ParseIndexColumns(TCreateIndex& Index);
  void ParseIndexField(TCreateIndexField& Field);
  void ParseIndexCompression(TCreateIndex& Index);
  void ParseNoKeyStats(TCreateIndex& Index);
  TCreateIndex& NewCreateIndex();
  // A primary-key clause into `Index` (its position is already set).
  void ParsePrimaryKeyClause(TCreateIndex& Index);
  // Keeps the primary key first among the index definitions; refuses a
  // second one.
  void PlacePrimaryKey(TCreateIndex& Index);
  void ParseTextIndex();
  // Parses an additive expression of constants and evaluates it to a text.
  std::string ParseEvaluatedText();
  // The text of a constant expression, evaluated once.
  std::string EvaluateConstantText(TExpToken& Tree);
  void ParseTableOptions(bool WithNoBackup);
  void ParseUserVersion();
  char ParseDelimiterChar();
};

}  // namespace vedrix
