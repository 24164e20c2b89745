// The SQL grammar: a recursive-descent parse of one statement into the
// parsed part of its queries (TParsedQuery, query_stages.h), reading the
// tokens of the statement's expression parser.
//
// TSqlParser parses one query: it recognises the statement's kind, hands
// the rest to the grammar of that kind and reads the clauses more than one
// kind shares (table references with correlation names and joins, WHERE,
// LOCALE, ENCRYPTED, the join-optimiser options, constant texts). The
// grammars of the kinds derive from it: TSelectGrammar (select_grammar.cc),
// TChangeGrammar (INSERT, UPDATE, DELETE: change_grammar.cc) and
// TDefinitionGrammar (definition, maintenance and transaction statements:
// definition_grammar.cc). A nested query (sub-select, merge partner, the
// SELECT of INSERT ... SELECT) is parsed by a parser of its own.
//
// The grammar is the only writer of a query's parsed part; every later
// stage reads it through TDataQuery::Parsed(). Errors are the parser's
// (11949 with position and the statement's context).
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/expr/parser.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_model.h"
#include "engine/sql/query_stages.h"

namespace vedrix {

class TExpressionVerifier;
class TQueryStatement;

class TSqlParser {
 public:
  // A parser of `Query`'s text: the statement's parser at its current token.
  explicit TSqlParser(TDataQuery& Query);
  TSqlParser(const TSqlParser&) = delete;
  TSqlParser& operator=(const TSqlParser&) = delete;

  // Parses the query starting at the parser's current token: the kind (or,
  // after "(", a SELECT), then the kind's grammar. A root query also reads
  // the statement end. Nothing happens while the query is open.
  void ParseQuery(TDataQuery* CallingQuery);

  // A new IN (SELECT ...) sub-query of `Calling`, owned by it, not parsed yet.
  static TDataQuery& NewSubSelect(TDataQuery& Calling);

 protected:
  TExpressionParser& Parser() const;
  TExpressionVerifier& Verifier() const;
  // The parsed part of another query of the statement, for its parser.
  static TParsedQuery& ParsedOf(TDataQuery& Query) { return Query.parsed_; }

  // Parses `Query` (a merge partner or the SELECT of INSERT ... SELECT) with
  // this query as caller and the parser's object context set to it meanwhile.
  void ParseNestedQuery(TDataQuery& Query);

  // ---- table references ----
  std::int32_t SkipOpenParentheses();
  // A new source table at the current token, with the table reference read.
  TSourceTable& NewSourceTable(std::uint16_t OutputOrder);
  // Optional correlation name: AS name, or a bare name unless it is one of
  // `StopWords`.
  void ParseCorrelationName(TSourceTable& Table, std::initializer_list<const char*> StopWords);
  void CheckDuplicateAlias(const TSourceTable& Table) const;
  void ParseJoins(std::uint16_t& OutputOrder, std::int32_t& OpenParentheses);

  // ---- clauses and options of more than one kind ----
  void ParseWhere();
  void ParseLocale();
  void ParseEncryption();
  void ParseNoJoinOptimize();
  void ParseJoinOptimizeCosts();
  // The text of a constant expression, evaluated once.
  std::string EvaluateConstantText(TExpToken& Tree);

  TDataQuery& query_;
  TParsedQuery& parsed_;
  TQueryStatement& statement_;

 private:
  // Sets the parser's and verifier's error context.
  void SetErrorContext(const std::string& Context) const;
  // Recognises the kind; leaves the token after the kind's words.
  void ParseStatementKind();
  // Runs the kind's grammar.
  void ParseKind();
};

// SELECT (also the SELECT of INSERT ... SELECT, sub-selects and merge
// partners).
class TSelectGrammar final : public TSqlParser {
 public:
  using TSqlParser::TSqlParser;
  void ParseSelect();

 private:
  void ParseResultField(TResultField& Item);
  void ParseIntoClause();
  // One table entry of FROM with its joins.
  void ParseFromEntry(std::uint16_t& OutputOrder, std::initializer_list<const char*> AliasStopWords);
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void AddAutomaticOrderBy();
  void ParseSelectOptions();
  void ParseTop();
  void ParseMergeQueries();
  // Aggregate set-up of a select-list item whose tree is one aggregate call
  // (`Call`), and of the calls inside an aggregate expression.
  void SetCalculationType(TResultField& Field, TExpToken& Call, const std::string& Text);
  void CollectAggregates(TExpToken& Tree);
  // Column-or-integer rules of GROUP BY and ORDER BY items.
  TExpTokenPtr ParseColumnOrPosition(std::string& FieldName, std::string& AliasName,
                                     std::uint16_t& FieldNum, std::string& Literal);
};

// INSERT, UPDATE and DELETE.
class TChangeGrammar final : public TSqlParser {
 public:
  using TSqlParser::TSqlParser;
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();

 private:
  void ParseUpdateField(TUpdateField& Field);
  void ParseUpdateValue(TUpdateValue& Value, TParseOptions Options);
  void ParseCommitClause();
  void ParseInsertOptions();
  void ParseUpdateOptions();
  void ParseDeleteOptions();
};

// The data-definition, maintenance and transaction statements.
class TDefinitionGrammar final : public TSqlParser {
 public:
  using TSqlParser::TSqlParser;
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseCreateIndex();
  void ParseDropIndex();
  // DROP, EMPTY, VERIFY and UPGRADE TABLE.
  void ParseSimpleTableStatement();
  void ParseRepairTable();
  void ParseOptimizeTable();
  void ParseRenameTable();
  void ParseExportImportTable();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();

 private:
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
  void ParseTableOptions(bool WithNoBackup);
  void ParseUserVersion();
  char ParseDelimiterChar();
};

}  // namespace vedrix
