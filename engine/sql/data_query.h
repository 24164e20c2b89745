// TDataQuery: one query of an SQL statement as the parser fills it - the
// statement kind, the clauses and options, and the model objects of
// query_model.h - together with the hooks through which preparation and
// execution (the execution engine, reached through TQueryExecution) read and
// extend it.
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
#include "engine/sql/statement_kinds.h"

namespace vedrix {

class TQueryStatement;
class TDataSession;
class TExpressionVerifier;

enum TSubSelectType : std::uint8_t { stNone, stInsertSelect, stSubSelect };

class TDataQuery : public TExpContextObject, public TExpressionSourceTableHost {
 public:
  explicit TDataQuery(TQueryStatement* Owner);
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
  TSourceTable* MasterSourceTable() const {
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  }
  std::uint8_t QueryType() const { return FQueryType; }

  // ---- filled by the parser -----------------------------------------------
  TQueryStatement* FQueryStatement;
  TDataQuery* FParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;
  std::vector<std::unique_ptr<TDataQuery>> FMergeQueries;
  bool FIsOpen = false;                   // a SELECT was executed
  std::uint8_t FQueryType = skUnknown;
  bool FNoCaseIndex = false;
  bool FUniqueIndex = false;
  bool FUsingParentheses = false;
  bool FWantLiveResult = false;
  std::int32_t FMaxNumOfRows = -1;
  bool FDistinctResult = false;
  bool FHasExpressions = false;
  bool FHasAggregateCalcs = false;
  bool FJoinedResult = false;
  bool FNoJoinOptimizations = false;
  bool FJoinOptimizeCosts = false;
  bool FHasWhereExpression = false;
  bool FHasHavingExpression = false;
  bool FOrderedResult = false;
  bool FAutoOrderedResult = false;
  std::vector<std::unique_ptr<TOrderByField>> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  std::vector<std::unique_ptr<TGroupByField>> FGroupByFields;
  bool FHavingResult = false;
  TSubSelectType FSubSelectType = stNone;
  TMergeType FMergeType = mtNone;
  std::string FResultTableName;           // INTO table; target of definition statements
  std::string FNewResultTableName;        // RENAME TABLE ... TO
  bool FResultExclusive = false;
  std::string FResultIndexName;
  std::string FResultFile;
  char FDelimiter = '\0';
  bool FHeaders = false;
  std::unique_ptr<std::vector<std::string>> FFields;  // COLUMNS (...), created on first use
  std::string FDateFormat = "yyyy-mm-dd";
  std::string FTimeFormat = "hh:mm:ss.zzz ampm";
  char FDecSeparator = '.';
  bool FForceIndexRebuild = false;
  std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
  std::vector<std::unique_ptr<TJoinExpression>> FJoinExpressions;
  std::vector<std::unique_ptr<TResultField>> FResultFields;
  std::vector<std::unique_ptr<TUpdateField>> FUpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> FUpdateValues;
  std::vector<std::unique_ptr<TCreateField>> FCreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> FCreateIndexes;
  std::unique_ptr<TCreateIndex> FCreateTextIndex;
  TExpTokenPtr FWhereExpressionTokens;
  TExpTokenPtr FHavingExpressionTokens;
  bool FEncrypted = false;
  std::string FEncryptionPassword;
  std::int32_t FLocaleID = 0;
  std::int32_t FIndexPageSize = 4096;
  std::int32_t FBlobBlockSize = 512;
  std::string FDescription;
  std::uint16_t FUserMajorVersion = 1;
  std::uint16_t FUserMinorVersion = 0;
  std::int32_t FLastAutoInc = -1;
  bool FNoBackups = false;
  std::int32_t FCommitInterval = 0;
  bool FCommitFlush = false;
  bool FEncryptedSet = false;
  bool FLocaleIDSet = false;
  bool FIndexPageSizeSet = false;
  bool FBlobBlockSizeSet = false;
  bool FDescriptionSet = false;
  bool FUserMajorVersionSet = false;
  bool FUserMinorVersionSet = false;
  bool FCommitIntervalSet = false;
  std::int32_t FTopRows = -1;
  std::int32_t FRangeStart = -1;          // no statement sets them
  std::int32_t FRangeEnd = -1;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
  std::vector<std::string> FStopWords;
  bool FStopWordsSet = false;
  TCharSet FSpaceChars;
  TCharSet FIncludeChars;
  bool FSpaceCharsSet = false;
  bool FIncludeCharsSet = false;
  bool FSelectAllColumns = false;
  std::unique_ptr<std::vector<std::string>> FTransactionTables;  // START TRANSACTION WITH
  std::string FStatementText;
  bool FIdentityOnly = false;
  bool FStructureAltered = false;

  // ---- set by preparation and execution -----------------------------------
  // Hidden columns of the aggregate calls inside aggregate expressions; the
  // preparation appends them to the result columns.
  std::vector<std::unique_ptr<TResultField>> FHiddenResultFields;
  // LASTAUTOINC() and IDENT_CURRENT() tables.
  std::vector<std::unique_ptr<TSourceTable>> FExtraTables;
  double FExecutionTime = 0;
  std::int32_t FRowsAffected = 0;
  bool FLiveResult = false;
  bool FInPlaceResult = false;
  // CREATE TABLE, ALTER TABLE and CREATE INDEX: the field definitions (entry
  // n-1 describes field n) and the index slots (0 primary, 1..FIndexCount
  // secondary, 31 the full-text index) the cursor's operation is given.
  std::vector<TFieldDefinition> FFieldDefinitions;
  std::uint8_t FIndexCount = 0;
  TIndexSlots FIndexDefinitions{};
  // The directory of the result or target table; declared before the
  // cursor, which is freed first.
  TDirectoryUse FResultDataDirectory;
  // The result cursor of a SELECT, or the target table's cursor object of a
  // definition statement; owned.
  std::unique_ptr<TDataCursorBase> FResultTable;
  // The execution engine's state of this query; declared last so that it
  // is freed before everything else the query owns.
  std::unique_ptr<TQueryExecutionState> FExecutionState;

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
