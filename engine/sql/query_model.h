// The model objects a parsed query is made of: the tables it reads or
// changes (TSourceTable) with their joins (TJoin) and the JOIN ... ON
// conditions as written (TJoinExpression), the select-list columns
// (TResultField), INSERT and UPDATE targets and values (TUpdateField,
// TUpdateValue), the column and index definitions of CREATE and ALTER
// (TCreateField, TCreateIndex, TCreateIndexField), ORDER BY and GROUP BY
// items, and the sorted list of correlation names used when conditions are
// split by table.
//
// Every object belongs to one TDataQuery and owns the expression trees it
// holds. Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/expr/builtins.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/token.h"
#include "engine/sql/directory_use.h"

namespace vedrix {

class TDataQuery;
class TSourceTable;

// A table name without its folder and without the data-file extension
// (either delimiter, extension in any case).
std::string BareTableName(const std::string& Name);

// One join from a driving table (its owner) to a target table: a
// preparation object, built from the parsed TJoinExpression list (and from
// WHERE terms over two tables); the join optimiser turns joins round when
// it re-roots the tree.
class TJoin {
 public:
  TJoin(TSourceTable* Owner, TSourceTable* TargetTable, TExpTokenPtr JoinTokens, TJoinType JoinType);
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  // ANDs `Tokens` into the condition (taking it over) and sets the type.
  void AddJoinTokens(TExpTokenPtr Tokens, TJoinType JoinType);

  TSourceTable* FSourceTable;             // driving table (owner)
  TJoinType FJoinType;
  TSourceTable* FTargetTable;             // joined table, not owned
  TExpTokenPtr FJoinTokens;               // join condition
  // Where the join was written: the output order of the table its clause
  // (or FROM entry) added. It stays with the join when the join turns round.
  std::uint16_t FClauseOrder;
};

// A JOIN ... ON condition as parsed, before the optimiser turns it into joins.
class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* Owner, TSourceTable* TargetTable, TExpTokenPtr JoinTokens,
                  TJoinType JoinType)
      : FDataQuery(Owner), FJoinType(JoinType), FTargetTable(TargetTable),
        FJoinTokens(std::move(JoinTokens)) {}
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* FDataQuery;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;   // the table named after JOIN, not owned
  TExpTokenPtr FJoinTokens;     // the ON condition
};

// A source table's parts, one per stage (see query_stages.h).
//
// The table as the grammar reads it.
struct TWrittenSourceTable {
  std::uint16_t FOutputOrder = 0;                  // 1, 2, ... in the order written
  std::string FDirectoryName;
  std::string FTableName;
  std::string FAliasName;
  bool FExclusive = false;
  std::int32_t FLine = 0;                          // position of the table name
  std::int32_t FColumn = 0;
};

// Its place in the join tree, decided by preparation; the join optimiser
// re-roots the tree per execution.
struct TSourceTablePlan {
  std::uint16_t FJoinOrder = 0;                    // position in the query's FTableOrder
  // Position in the prepared query's FSourceTables, from 0: where a run
  // keeps the table's current record.
  std::uint16_t FSourceIndex = 0;
  std::vector<std::unique_ptr<TJoin>> FJoins;      // joins this table drives
  // The conditions checked on each candidate record (they read tables
  // joined before it).
  TExpTokenPtr FJoinScanTokens;
};

// An execution's hold on it: the directory and cursor (opened by
// preparation). The current record and where a run's walk stands in the
// table are the run's own (select_execution.h, join_walk.h).
struct TSourceTableState {
  TDataDirectory* FDataDirectory = nullptr;        // set when the cursor is opened
  // The use of FDataDirectory the open took, closed after the cursor.
  TDirectoryUse FDirectoryUse;
  std::unique_ptr<TDataCursorBase> FDataCursor;    // the table's cursor, once opened
};

// One table named in FROM, JOIN, INSERT INTO, UPDATE or DELETE FROM. Opening
// its cursor and walking its rows belong to the execution engine.
// A source table is the data source of its column nodes; it answers
// TEXTSEARCH, TEXTOCCURS and LASTAUTOINC over them through its cursor
// (FALSE and 0 before the cursor is opened or when it cannot answer).
// Its execution state is freed first, then its plan, then what was written.
class TSourceTable : public TExpContextObject,
                     public TExpTableFunctionSource,
                     public TWrittenSourceTable,
                     public TSourceTablePlan,
                     public TSourceTableState {
 public:
  explicit TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  const std::string& TableName() const { return FTableName; }
  const std::string& DirectoryName() const { return FDirectoryName; }
  const std::string& AliasName() const { return FAliasName; }
  // Ignored while the table's cursor exists. Takes "name", "name.dat",
  // "folder/name.dat" or "db\name": the bare table name without the data-file
  // extension, and the directory: the folder part (without trailing
  // delimiters; "Memory" for the in-memory database), else the statement
  // directory's folder ("Memory" for the in-memory one). An empty alias
  // becomes the table name.
  void SetTableName(const std::string& Value);
  // Ignored while the table's cursor exists.
  void SetAliasName(const std::string& Value);

  // Adds a join to `Target`, or ANDs the condition into an existing join to
  // it whose type is the same or jtNone.
  void AddJoin(TJoinType JoinType, TExpTokenPtr Condition, TSourceTable* Target);
  bool IsJoinedTo(TJoinType JoinType, const TSourceTable* Target) const;
  TJoin* GetJoin(TJoinType JoinType, const TSourceTable* Target) const;
  // ANDs the condition into the conditions checked on each candidate record.
  void AddJoinScanTokens(TExpTokenPtr Condition);
  // For every join with a type other than jtNone: the target's JoinOrder is
  // this table's + 1, recursively.
  void BumpJoinOrders();

  bool ExpTextSearch(std::uint16_t field_number, const std::string& field_name,
                     std::string_view words, std::string_view value) override;
  std::uint16_t ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                              std::string_view words, std::string_view value) override;
  std::int32_t ExpLastAutoIncID() override;

  TDataQuery* FDataQuery;
};

// A select-list column's parts, one per stage (see query_stages.h).
//
// The column as the grammar reads it.
struct TWrittenResultField {
  std::string FFieldName;                 // column of a plain column, or "*"
  std::string FAliasName;                 // table qualifier as written
  // The AS name, else the column's name ("" for "*" and expressions).
  std::string FResultName;
  bool FAutoResultName = true;            // no AS name: the name is generated
  bool FIsExpression = false;             // not a plain column
  TResultCalculation FCalculationType = rcNone;
  bool FCountAll = false;                 // COUNT(*)
  std::string FListSeparator;
  bool FIsHidden = false;
  bool FIsAggregateExpression = false;
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;
  std::string FResultExpressionLiteral;
  TExpTokenPtr FResultExpressionTokens;   // the result-name node
};

// What preparation decides for it: the table and field it reads, its type,
// its place and name in the result.
struct TResultFieldPlan {
  TSourceTable* FSourceTable = nullptr;   // table of a plain column
  std::uint16_t FFieldNum = 0;
  // The qualifier of a plain column as the verifier resolved it; of other
  // columns, the one written.
  std::string FSourceAlias;
  TEngineDataType FDataType = dtUNKNOWN;
  TEngineSubType FSubType = stNONE;
  std::uint16_t FDataSize = 0;
  std::uint8_t FDataDecimals = 0;
  // The name in the result: unique among the columns, at most 60 characters.
  std::string FColumnName;
  std::uint16_t FResultNum = 0;
  TEngineDataType FResultDataType = dtUNKNOWN;
  TEngineSubType FResultSubType = stNONE;
  std::uint16_t FResultDataSize = 0;
  std::uint8_t FResultDataDecimals = 0;
  // Result field numbers of the hidden count and sum columns of AVG and
  // STDDEV, 0 without.
  std::uint16_t FCountNum = 0;
  std::uint16_t FSumNum = 0;
};

// One select-list column.
class TResultField : public TExpContextObject, public TWrittenResultField, public TResultFieldPlan {
 public:
  explicit TResultField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  // Stores a changed name; while no result name is set and the name is not
  // "*", the result name follows it.
  void SetFieldName(const std::string& Value);

  TDataQuery* FDataQuery;
};

// An INSERT or UPDATE target's parts, one per stage: as written, and the
// table field preparation binds it to.
struct TWrittenUpdateField {
  std::string FFieldName;                 // "*" for all columns of INSERT
  std::string FAliasName;
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;
};

struct TUpdateFieldPlan {
  TSourceTable* FSourceTable = nullptr;
  std::uint16_t FFieldNum = 0;
  TEngineDataType FDataType = dtUNKNOWN;
  TEngineSubType FSubType = stNONE;
  std::uint16_t FDataSize = 0;
  std::uint8_t FDataDecimals = 0;
};

// An INSERT column or an UPDATE SET target.
class TUpdateField : public TWrittenUpdateField, public TUpdateFieldPlan {
 public:
  explicit TUpdateField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* FDataQuery;
};

// A value of INSERT VALUES or UPDATE SET.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* Owner) : FDataQuery(Owner) {}
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* FDataQuery;
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;
};

// A column definition of CREATE TABLE or ALTER TABLE.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FNewFieldName;              // new name of a REDEFINE
  std::uint16_t FFieldNum = 0;
  TEngineDataType FDataType = dtUNKNOWN;
  TEngineSubType FSubType = stNONE;
  std::uint16_t FLength = 0;              // strings: size - 1; bytes: size
  std::uint8_t FDecimals = 0;
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;
  bool FRequiredSet = false;
  std::uint8_t FCharCase = 0;             // 0 no change, 1 lower, 2 upper
  bool FCharCaseSet = false;
  std::uint8_t FCompression = 0;
  bool FCompressionSet = false;
  std::string FMinimumValue;
  bool FMinimumValueSet = false;
  std::string FMaximumValue;
  bool FMaximumValueSet = false;
  std::string FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false;
  bool FRedefineField = false;
  bool FDropField = false;
  std::uint16_t FAtPos = 0;               // AT position, 0 for none
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;         // the column name node, typed
  std::string FNewExpressionLiteral;
  TExpTokenPtr FNewExpressionTokens;      // new name and type of a REDEFINE
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
};

// One column of an index definition.
class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateIndexField(const TCreateIndexField&) = delete;
  TCreateIndexField& operator=(const TCreateIndexField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;
};

// An index definition (also the full-text index).
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  TDataQuery* FDataQuery;
  std::string FIndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> FFieldsList;
  bool FUnique = false;
  bool FCaseInsensitive = false;
  std::uint8_t FCompressionLevel = 0;     // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool FNoKeyStats = false;
  bool FAddIndex = false;
  bool FRedefineIndex = false;
  bool FDropIndex = false;
  bool FTextIndex = false;
  // The definition is the table's primary key (a PRIMARY KEY clause or
  // column option), as opposed to a UNIQUE column option's secondary index.
  bool FPrimaryKey = false;
  std::int32_t FLine = 0;
  std::int32_t FColumn = 0;
};

// An ORDER BY item.
class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  std::uint16_t FFieldNum = 0;            // result column number of an integer item
  bool FDescending = false;
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;
};

// A GROUP BY item.
class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TGroupByField(const TGroupByField&) = delete;
  TGroupByField& operator=(const TGroupByField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  std::uint16_t FFieldNum = 0;            // result column number of an integer item
  std::string FExpressionLiteral;
  TExpTokenPtr FExpressionTokens;
};

// A list of correlation names kept sorted by the case-insensitive name
// comparison and searched by halving with the same comparison.
class TSourceAliasStringList {
 public:
  // Inserts at the sorted position (a name already present is added again
  // only when duplicates are accepted).
  void Add(const std::string& Name);
  // Sorts the entries.
  void Sort();
  // True when found, with `Index` at the first equal entry; else false with
  // `Index` at the insertion point.
  bool Find(const std::string& Name, std::size_t& Index) const;
  std::size_t Count() const { return FItems.size(); }
  const std::string& operator[](std::size_t Index) const { return FItems[Index]; }
  // The entries joined by ";".
  std::string Text() const;

  bool FDuplicates = false;

 private:
  std::vector<std::string> FItems;
};

// Table sort orders: by the order written, and by the optimiser's join order.
bool SourceTableOutputOrderLess(const TSourceTable* A, const TSourceTable* B);
bool SourceTableJoinOrderLess(const TSourceTable* A, const TSourceTable* B);

}  // namespace vedrix
