// The three parts of a query, one per stage of a statement's life, kept as
// separate types so that each stage's output is one object:
//
// - TParsedQuery: what the grammar reads from the statement text (the kind,
//   the clauses and options, the model objects of query_model.h, the nested
//   queries). Written by the grammar only: TDataQuery hands later stages a
//   const view, and its owning pointers pass the constness on to the model
//   objects, so the compiler refuses a later write.
// - TPreparedQuery: what preparation decides from the parsed query and the
//   tables (result layout, live or canned result, the definitions handed
//   to the cursor of a definition statement), and the caller's wishes it
//   decides with (live result, row limit).
// - TQueryOutcome: what an execution leaves behind (the result cursor and
//   its directory, the rows affected, the time taken) and the execution
//   engine's own state.
//
// TDataQuery holds the three as its members in that order, so that an
// execution's state is freed before the preparation's decisions and those
// before the parsed model they refer to. The parsed part is read through
// Parsed(), the prepared part through Prepared(): both const, so that a
// run cannot write them; preparation writes through MutablePrepared().
//
// What each stage owns, for the parts that more than one stage used to
// write (the parsed part keeps what was written; the later stage writes
// its own member):
//
//   written by the grammar        decided by preparation (or execution)
//   ----------------------------  ---------------------------------------
//   FSourceTables, written order  FTableOrder: join order, driver first;
//                                 outer-join targets moved at preparation,
//                                 re-ordered by the join optimiser per
//                                 execution
//   FResultFields, FHidden-       FResultColumns: stars expanded, hidden
//   ResultFields                  aggregate columns behind, the @@IDENTITY
//                                 column; new ones in FDerivedResultFields
//   FUpdateFields, FUpdateValues  FTargetFields, FTargetValues: INSERT's
//                                 "*" expanded, INSERT ... SELECT's values
//   FLocaleID (LOCALE clause)     FTableLocaleID: the driver table's when
//                                 none is written; LocaleID() answers
//   table options of CREATE and   FTableParams: ALTER keeps the table's
//   ALTER TABLE (FEncrypted ...)  options where none is written
//   FSourceTables (their written  FSourceTables: a copy of each, with the
//   parts)                        plan and execution parts
//   ORDER BY and GROUP BY items,  FOrderByColumns, FGroupByColumns: the
//   the number written (FFieldNum) result column, by name or by number
//
// The model objects of query_model.h are split the same way, as parts
// they are made of: TSourceTable of TWrittenSourceTable (names, alias,
// EXCLUSIVE), TSourceTablePlan (join order, the joins it drives, its scan
// condition) and TSourceTableState (directory, cursor, current record, walk
// flags); TResultField of TWrittenResultField and TResultFieldPlan (source
// table and field, types, result number and name; the name written and
// the name in the result are now two members, FResultName and
// FColumnName); TUpdateField of TWrittenUpdateField and TUpdateFieldPlan
// (the bound field). TJoin is a preparation object as a whole. The plan
// and execution parts of the parsed query's own objects stay unused: the
// objects preparation decides for are its copies (the source tables of
// Prepared().FSourceTables, the columns, targets and values below).
//
// The WHERE and ON conditions are prepared in bound copies (bound_trees.h):
// FWhereCondition and each TJoin's condition own them, the statement's
// parameters of those trees are their nodes, and preparation types them,
// takes the WHERE copy apart (terms over several tables become join
// conditions, single-table terms of inner joins join it) and moves terms
// between them; the parsed trees stay as written.
//
// The select list is prepared the same way: FResultColumns holds
// preparation's own copies of the parsed columns (in FDerivedResultFields),
// each with a bound copy of its tree, the aggregate calls of an expression
// linked to the copies of their hidden columns; the parsed columns and
// their plan parts stay as the grammar left them.
//
// INSERT's and UPDATE's targets and values too: FTargetFields and
// FTargetValues are preparation's copies (FDerivedUpdateFields,
// FDerivedUpdateValues) with bound copies of the written trees.
// The grouping types its own copy of the HAVING tree. Nothing of the
// parsed query is written after parsing: no expression tree, no model
// object, no clause. A node of a bound copy that was bound to a written
// source table is bound to preparation's copy of the table.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <experimental/propagate_const>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/table_definitions.h"
#include "engine/expr/functions.h"
#include "engine/sql/directory_use.h"
#include "engine/sql/query_execution.h"
#include "engine/sql/query_model.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix {

class TDataQuery;

// An owning pointer of the parsed query that passes its constness on: a
// const parsed query gives const objects, so that a stage holding it as
// const cannot write what the grammar wrote.
template <class T>
using TParsedPtr = std::experimental::propagate_const<std::unique_ptr<T>>;

enum TSubSelectType : std::uint8_t { stNone, stInsertSelect, stSubSelect };

// The grammar's output. Later stages read it as const (TDataQuery::Parsed):
// the model objects are held through TParsedPtr, so a const parsed query
// gives const objects; the nested queries are queries of their own, each
// with its own const parsed part.
struct TParsedQuery {
  TParsedQuery();
  ~TParsedQuery();
  TParsedQuery(const TParsedQuery&) = delete;
  TParsedQuery& operator=(const TParsedQuery&) = delete;

  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;
  std::vector<std::unique_ptr<TDataQuery>> FMergeQueries;
  std::uint8_t FQueryType = skUnknown;
  bool FNoCaseIndex = false;
  bool FUniqueIndex = false;
  bool FUsingParentheses = false;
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
  std::vector<TParsedPtr<TOrderByField>> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  std::vector<TParsedPtr<TGroupByField>> FGroupByFields;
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
  std::vector<TParsedPtr<TSourceTable>> FSourceTables;
  std::vector<TParsedPtr<TJoinExpression>> FJoinExpressions;
  std::vector<TParsedPtr<TResultField>> FResultFields;
  // Hidden columns of the aggregate calls inside aggregate expressions
  // (their nodes' data source); preparation puts them behind the columns.
  std::vector<TParsedPtr<TResultField>> FHiddenResultFields;
  std::vector<TParsedPtr<TUpdateField>> FUpdateFields;
  std::vector<TParsedPtr<TUpdateValue>> FUpdateValues;
  std::vector<TParsedPtr<TCreateField>> FCreateFields;
  std::vector<TParsedPtr<TCreateIndex>> FCreateIndexes;
  TParsedPtr<TCreateIndex> FCreateTextIndex;
  TParsedPtr<TExpToken> FWhereExpressionTokens;
  TParsedPtr<TExpToken> FHavingExpressionTokens;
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
};

// Preparation's decisions, and the caller's wishes they are made with.
struct TPreparedQuery {
  // The caller's wishes, copied from the statement: a live result when one
  // is possible, and the most rows a result keeps (-1 for all).
  bool FWantLiveResult = false;
  std::int32_t FMaxNumOfRows = -1;

  bool FLiveResult = false;
  bool FInPlaceResult = false;
  // A SELECT's rows are grouped (GROUP BY, or aggregates alone: one row),
  // or its repeated rows are removed (DISTINCT without GROUP BY).
  bool FResultGrouped = false;
  bool FResultDistinct = false;
  // ALTER TABLE: the statement changes the table's structure (not only
  // options that need no rebuild).
  bool FStructureAltered = false;
  // CREATE TABLE, ALTER TABLE and CREATE INDEX: the field definitions (entry
  // n-1 describes field n) and the index slots (0 primary, 1..FIndexCount
  // secondary, 31 the full-text index) the cursor's operation is given.
  std::vector<TFieldDefinition> FFieldDefinitions;
  std::uint8_t FIndexCount = 0;
  TIndexSlots FIndexDefinitions{};
  // CREATE TABLE and ALTER TABLE: the table options the cursor's operation
  // is given; ALTER keeps the table's own for every option not written.
  TTableParams FTableParams;
  // A query that reads source tables and names no LOCALE: its driver
  // table's locale, which its comparisons and its result table use.
  std::optional<std::int32_t> FTableLocaleID;
  // Preparation's own source tables: a copy of each written one (the parsed
  // FSourceTables, in the same order) that carries the table's plan and
  // execution parts; the join order, the joins and the bound trees refer to
  // these, never to the written tables.
  std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
  // The tables of LASTAUTOINC('t') and IDENT_CURRENT('t'), added by the
  // verifier when it first meets the call (on the statement's root query).
  std::vector<std::unique_ptr<TSourceTable>> FExtraTables;
  // The source tables in join order, the driver first (FJoinOrder is the
  // position here, from 1): the written order when the tables are opened,
  // with outer-join targets moved behind the tables they are joined
  // through; the join optimiser re-orders it per execution. The tables are
  // those of FSourceTables below.
  std::vector<TSourceTable*> FTableOrder;
  // The bound copy of the parsed WHERE condition (bound_trees.h): typed by
  // preparation, its terms over several tables moved into the joins, the
  // statement's parameters of WHERE bound to its nodes.
  TExpTokenPtr FWhereCondition;
  // A SELECT's result columns in result order: the written columns with
  // every "*" replaced by the columns it stands for, then the hidden
  // aggregate columns; SELECT @@IDENTITY's one column. The columns that
  // are all preparation's (copies of the written columns, star expansions,
  // the identity column), owned by FDerivedResultFields.
  std::vector<TResultField*> FResultColumns;
  std::vector<std::unique_ptr<TResultField>> FDerivedResultFields;
  // INSERT and UPDATE: the target columns with INSERT's "*" replaced by the
  // table's visible columns, and the value of each: copies of the written
  // values, or for INSERT ... SELECT one column node per visible SELECT
  // column. All of them are preparation's, owned by the FDerived lists.
  std::vector<TUpdateField*> FTargetFields;
  std::vector<TUpdateValue*> FTargetValues;
  std::vector<std::unique_ptr<TUpdateField>> FDerivedUpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> FDerivedUpdateValues;
  // The result column (from 1) each ORDER BY and GROUP BY item names, by
  // number or by name, in the order of the parsed items.
  std::vector<std::uint16_t> FOrderByColumns;
  std::vector<std::uint16_t> FGroupByColumns;
};

// What the last execution left behind.
struct TQueryOutcome {
  bool FIsOpen = false;                   // a SELECT was executed
  double FExecutionTime = 0;
  std::int32_t FRowsAffected = 0;
  // The directory of the result or target table; declared before the
  // cursor, which is freed first.
  TDirectoryUse FResultDataDirectory;
  // The result cursor of a SELECT, or the target table's cursor object of a
  // definition statement; owned.
  std::unique_ptr<TDataCursorBase> FResultTable;
  // The execution engine's state of this query; declared last so that it
  // is freed before everything else the query owns.
  std::unique_ptr<TQueryExecutionState> FExecutionState;
};

}  // namespace vedrix
