// Result columns of a SELECT: star expansion, typing, limits, result names
// and numbers; ORDER BY resolution and the search for a driver index that
// gives the order; the field mapping of a live result; and the result table
// of a canned one (fields, primary index, creation in the private folder or
// as the INTO table).
#include <algorithm>
#include <map>
#include <cstring>
#include <unordered_set>

#include "engine/core/data_session.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/table_definitions.h"
#include "engine/expr/builder.h"
#include "engine/expr/verifier.h"
#include "engine/lib/text/casing.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/path_utils.h"
#include "platform/string_utils.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/query_statement.h"
#include "engine/lib/scope_exit.h"
#include "engine/sql/grouping.h"
#include "engine/sql/result_columns.h"
#include "engine/sql/result_writer.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

namespace {

// The longest result column name.
constexpr std::size_t kMaxResultNameLength = 60;

// Cuts from the front and keeps the end: a 64-character text with a Count of 60 loses its first 4
// characters. A text that already fits comes back unchanged.
std::string LastChars(const std::string& Text, std::size_t Count) {
  return Text.size() <= Count ? Text : Text.substr(Text.size() - Count);
}

}  // namespace

// True for a bare column reference without an aggregate; a column with no tree is not plain. The
// answer decides whether ColumnDefinition copies the source column's definition or builds one from
// the computed type, and whether ORDER BY may use a driver index.
bool IsPlainColumn(const TResultField& Field) {
  return !Field.FIsExpression && Field.FCalculationType == rcNone && Field.FExpressionTokens != nullptr &&
         Field.FExpressionTokens->FTokenType == etFIELD;
}

// ---------------------------------------------------------------------------
// Columns

void TResultColumns::ExpandStars() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  // The new list is built aside and replaces FResultColumns after the loop, because the loop is
  // still iterating over the old one.
  std::vector<TResultField*> expanded;
  for (TResultField* field : q_.Prepared().FResultColumns) {
    // A "*" that belongs to an aggregate or an expression is not a column list, so it stays one
    // column and keeps its place.
    if (field->FFieldName != "*" || field->FCalculationType != rcNone || field->FIsExpression) {
      expanded.push_back(field);
      continue;
    }
    TExpToken* star = field->FExpressionTokens.get();
    // A star stands for several columns, so one result name given to it has no column to go to.
    if (!field->FAutoResultName) {
      v.GeneralError(star, "Invalid use of column correlation name " + field->FResultName);
    }
    std::vector<TSourceTable*> tables;
    // "Alias.*" takes the columns of that one table. A bare "*" takes those of the tables in
    // FTableOrder, sorted on a local copy into output order so that FTableOrder itself stays as it
    // is.
    if (!field->FAliasName.empty()) {
      std::uint16_t unused = 0;
      TSourceTable* table = x_.FindSourceTableForColumn(field->FAliasName, "*", unused, true);
      if (table == nullptr) v.ExpectedExpressionError(star, "column name");
      tables.push_back(table);
    } else {
      for (TSourceTable* t : q_.Prepared().FTableOrder) tables.push_back(t);
      std::stable_sort(tables.begin(), tables.end(), SourceTableOutputOrderLess);
    }
    for (TSourceTable* table : tables) {
      for (const TFieldDefinition* d : x_.Cursor(*table).StoredFieldDefinitions()) {
        if (d->Hidden) continue;
        auto column = std::make_unique<TResultField>(&q_);
        column->FSourceTable = table;
        column->FAliasName = table->AliasName();
        column->SetFieldName(d->FieldName);
        column->FFieldNum = d->FieldNum;
        column->FExpressionLiteral = d->FieldName;
        // The column gets a field node like one written by hand, so TypeResultField can resolve
        // and type it in the same way. It carries the star's line and column, so an error about it
        // points at the star in the text.
        auto node = std::make_unique<TExpToken>();
        node->FTokenType = etFIELD;
        node->FTokenOperator = eoFIELD;
        node->FFieldName = d->FieldName;
        node->FTokenLiteral = d->FieldName;
        node->FSourceAlias = table->AliasName();
        node->FLine = star->FLine;
        node->FColumn = star->FColumn;
        column->FExpressionTokens = std::move(node);
        // The plain pointer must be taken before the next line moves the ownership to
        // FDerivedResultFields; after the move `column` is null.
        expanded.push_back(column.get());
        q_.MutablePrepared().FDerivedResultFields.push_back(std::move(column));
      }
    }
  }
  q_.MutablePrepared().FResultColumns = std::move(expanded);
}

// Verifies the column's tree against the source tables and copies the type it finds into both the
// source and the result attributes. It then settles which source table the column counts as coming
// from.
void TResultColumns::TypeResultField(TResultField& Field) {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  TExpToken* tree = Field.FExpressionTokens.get();
  v.SetFieldCallback(&x_, TSelectExecution::ResolveSourceColumn);
  v.VerifyExpression(tree, false, true);
  Field.FDataType = Field.FResultDataType = tree->FDataType;
  Field.FSubType = Field.FResultSubType = tree->FSubType;
  // A string's size includes its terminator, so 513 stands for the longest string of 512
  // characters; anything longer is cut to that.
  std::int32_t size = std::min<std::int32_t>(tree->DataSize(), 513);
  Field.FDataDecimals = Field.FResultDataDecimals = tree->FDataDecimals;
  switch (tree->FDataType) {
    case dtBLOB:
      has_blob_fields_ = true;
      break;
    case dtSTRING:
      // A size of 0 or 1 leaves no room for a character, so the column gets the full width. This
      // also keeps the "size - 1" in ColumnDefinition above zero.
      if (size <= 1) size = 513;
      break;
    case dtBYTES:
    case dtVARBYTES:
      // Byte columns have no terminator and are refused rather than cut: 512 passes, 513 raises
      // the error, and an unknown size of 0 becomes 512.
      if (tree->DataSize() > 512) {
        v.GeneralError(tree, "Maximum field size (512) exceeded for column expression " +
                                 Field.FExpressionLiteral);
      }
      if (size == 0) size = 512;
      break;
    default:
      // A NULL constant that has none of the types handled above gives the result table no usable
      // column type.
      if (tree->FTokenType == etCONST && tree->FIsNull) v.GeneralError(tree, "Invalid column expression");
      break;
  }
  Field.FDataSize = Field.FResultDataSize = static_cast<std::uint16_t>(size);
  if (tree->FTokenType == etFIELD) {
    std::uint16_t number = 0;
    Field.FSourceTable = x_.FindSourceTableForColumn(tree->FSourceAlias, tree->FFieldName, number, false);
    Field.FFieldNum = tree->FFieldNumber;
    Field.FSourceAlias = tree->FSourceAlias;
  } else {
    Field.FSourceAlias = Field.FAliasName;
    // An expression is assigned to the table of the column token found in its tree. If there is
    // none, or its data source is not a source table (an aggregate call may link to a result
    // column, for which the cast gives null), the driver table stands in.
    TExpToken* column = FindFieldToken(tree);
    Field.FSourceTable = column != nullptr && column->FDataSource != nullptr
                             ? dynamic_cast<TSourceTable*>(column->FDataSource)
                             : q_.MasterSourceTable();
    if (Field.FSourceTable == nullptr) Field.FSourceTable = q_.MasterSourceTable();
  }
}

// With "Name" already used, a second "name" fails on the key NAME and becomes "name_1", a third
// "name_2". A 60-character base is cut to its last 58 characters before "_1" is added, so the
// numbered name still has 60.
std::string TResultColumns::MakeResultName(const TResultField& Field,
                                             std::unordered_set<std::string>& Used) const {
  std::string base;
  if (!Field.FAutoResultName) {
    base = LastChars(Field.FResultName, kMaxResultNameLength);
  } else {
    base = IsPlainColumn(Field) ? Field.FFieldName : AggregateResultName(Field);
  }
  // The first of base, base_1, base_2, ... that no earlier column has
  // (names compared without regard to case) and that is not a pseudo-field.
  std::string name = base;
  for (std::int32_t k = 1;; ++k) {
    std::string key = name;
    LocaleUpperCase(0, key);
    // The insert is test and reservation in one: it succeeds only for a key not yet present, and
    // the name is then taken for the columns that follow.
    if (Used.insert(key).second) return name;
    const std::string suffix = "_" + std::to_string(k);
    // The inner minimum keeps the unsigned subtraction from wrapping should the suffix ever be
    // longer than the limit.
    name = LastChars(base, kMaxResultNameLength - std::min(kMaxResultNameLength, suffix.size())) + suffix;
  }
}

void TResultColumns::BindResultFields() {
  // The list is rebuilt from the parsed columns, so running this again does not append a second
  // set. The parsed columns are only read.
  q_.MutablePrepared().FResultColumns.clear();
  // The prepared copy of each parsed column, by the parsed one: the parser
  // linked the aggregate calls of select-list expressions to their hidden
  // columns, and the bound trees link to the copies instead.
  std::map<const TExpContextObject*, TResultField*> copies;
  const auto bind = [&](const TResultField& Written) {
    auto column = std::make_unique<TResultField>(&q_);
    column->FFieldName = Written.FFieldName;
    column->FAliasName = Written.FAliasName;
    column->FResultName = Written.FResultName;
    column->FAutoResultName = Written.FAutoResultName;
    column->FIsExpression = Written.FIsExpression;
    column->FCalculationType = Written.FCalculationType;
    column->FCountAll = Written.FCountAll;
    column->FListSeparator = Written.FListSeparator;
    column->FIsHidden = Written.FIsHidden;
    column->FIsAggregateExpression = Written.FIsAggregateExpression;
    column->FExpressionLiteral = Written.FExpressionLiteral;
    // The tree is copied because typing and relinking write into its nodes; the parsed tree must
    // stay as the parser left it.
    column->FExpressionTokens = BoundTreeCopy(Written.FExpressionTokens.get(), q_);
    column->FResultExpressionLiteral = Written.FResultExpressionLiteral;
    column->FResultExpressionTokens = BoundTreeCopy(Written.FResultExpressionTokens.get(), q_);
    copies[&Written] = column.get();
    q_.MutablePrepared().FResultColumns.push_back(column.get());
    q_.MutablePrepared().FDerivedResultFields.push_back(std::move(column));
  };
  // Hidden columns are bound after the select list, so they get the highest result numbers: with
  // two written columns and one hidden one, the hidden column is number 3 and the written ones
  // keep 1 and 2.
  for (const auto& field : q_.Parsed().FResultFields) bind(*field);
  for (const auto& hidden : q_.Parsed().FHiddenResultFields) bind(*hidden);
  // Relinking needs a second pass, because a select-list expression can point to a hidden column
  // whose copy is made later than its own.
  for (TResultField* column : q_.Prepared().FResultColumns) {
    // Walks the tree with an explicit stack instead of recursion. Missing children are pushed as
    // null and skipped when popped.
    std::vector<TExpToken*> pending{column->FExpressionTokens.get()};
    while (!pending.empty()) {
      TExpToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      // Nodes whose data source is not a parsed result column, such as those without any, are not
      // in the map and keep their link.
      auto it = copies.find(node->FDataSource);
      if (it != copies.end()) node->FDataSource = it->second;
      pending.push_back(node->LeftExpToken());
      pending.push_back(node->RightExpToken());
      for (std::size_t i = 0; i < node->ArgumentCount(); ++i) pending.push_back(node->GetArgumentExpToken(i));
    }
  }
}

// The order of the steps matters: stars must be expanded before the columns are counted, typed and
// numbered, and the names must exist before ORDER BY can be resolved against them.
void TResultColumns::VerifyResultFields() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  BindResultFields();
  ExpandStars();
  // Counted after the expansion, so every column a star stands for and the hidden columns count
  // too. The error is placed at the first column beyond the limit.
  if (q_.Prepared().FResultColumns.size() > kMaxResultColumns) {
    v.GeneralError(q_.Prepared().FResultColumns[kMaxResultColumns]->FExpressionTokens.get(),
                   "Maximum number of columns (1024) exceeded");
  }
  for (auto& field : q_.Prepared().FResultColumns) TypeResultField(*field);
  // The two pseudo-field names are taken from the start, so a column called RecordID comes out as
  // RecordID_1.
  std::unordered_set<std::string> used{"RECORDID", "RECORDHASH"};
  for (std::size_t i = 0; i < q_.Prepared().FResultColumns.size(); ++i) {
    TResultField& field = *q_.Prepared().FResultColumns[i];
    // Result numbers start at 1 and follow the list order. ResolveClauseItem and FindOrderByIndex
    // rely on this when they use number - 1 as the index into FResultColumns.
    field.FResultNum = static_cast<std::uint16_t>(i + 1);
    field.FColumnName = MakeResultName(field, used);
  }
  if (q_.Parsed().FSubSelectType == stSubSelect && q_.Prepared().FResultColumns.size() > 1) {
    v.GeneralError(q_.Prepared().FResultColumns[1]->FExpressionTokens.get(),
                   "The number of columns in an IN sub-query cannot be more than 1");
  }
  // Comes last, when this query's own columns already have their types, names and numbers.
  if (!q_.Parsed().FMergeQueries.empty()) x_.merge_.VerifyPartners();
}

// ---------------------------------------------------------------------------
// ORDER BY

TResultField* TResultColumns::FindResultField(bool AllowAggregates, const std::string& Name,
                                                const std::string& Alias) const {
  for (const auto& f : q_.Prepared().FResultColumns) {
    // An aggregate column is found by its result name only, never by the
    // column it aggregates (unless aggregates are asked for).
    const bool by_source = AllowAggregates || f->FCalculationType == rcNone;
    // A qualified name is compared with the source alias and source column, never with the result
    // name. An unqualified one matches either: for "Price AS Cost" both Price and Cost find the
    // column, while for "SUM(Price) AS Total" without AllowAggregates only Total does. The first
    // match in list order wins.
    if (!Alias.empty()) {
      if (by_source && SameNames(f->FSourceAlias, Alias) && SameNames(f->FFieldName, Name)) return f;
    } else if ((by_source && IsPlainColumn(*f) && SameNames(f->FFieldName, Name)) || SameNames(f->FColumnName, Name)) {
      return f;
    }
  }
  return nullptr;
}

void TResultColumns::VerifyOrderBy() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  if (q_.Parsed().FOrderByFields.size() > kMaxOrderByItems) {
    // The result table's primary index holds the items and the RecordID in
    // at most 128 key fields.
    v.GeneralError(q_.Parsed().FOrderByFields[kMaxOrderByItems]->FExpressionTokens.get(),
                   "Maximum number of ORDER BY columns (127) exceeded");
  }
  // FOrderByColumns holds one result number per ORDER BY item, in the same order as
  // FOrderByFields; FindOrderByIndex and CreateResultTable read both lists with one index. Without
  // the clear, a repeated run would put old numbers in front.
  q_.MutablePrepared().FOrderByColumns.clear();
  if (q_.Parsed().FSubSelectType == stSubSelect && q_.Parsed().FAutoOrderedResult &&
      !q_.Prepared().FResultColumns.empty() &&
      q_.Prepared().FResultColumns.front()->FResultDataType == dtBLOB) {
    // The order an IN sub-query gets without asking is on its column; the
    // refusal names what the user wrote, the BLOB column, not that order.
    const TResultField& column = *q_.Prepared().FResultColumns.front();
    v.GeneralError(column.FExpressionTokens.get(), "Invalid IN sub-query BLOB column");
  }
  for (const auto& item : q_.Parsed().FOrderByFields) {
    q_.MutablePrepared().FOrderByColumns.push_back(
        ResolveClauseItem(item->FExpressionTokens.get(), item->FFieldName, item->FAliasName, item->FFieldNum,
                          "ORDER BY")
            .FResultNum);
  }
}

TResultField& TResultColumns::ResolveClauseItem(const TExpToken* Node, const std::string& FieldName,
                                                  const std::string& AliasName, std::uint16_t FieldNum,
                                                  const std::string& Clause) const {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  TResultField* column = nullptr;
  // An empty name means that the item was given by number. Zero is refused before the subtraction
  // below could wrap, and the highest number allowed is the count of result columns.
  if (FieldName.empty()) {
    if (FieldNum == 0 || FieldNum > q_.Prepared().FResultColumns.size()) v.ExpectedExpressionError(Node, "column number");
    column = q_.Prepared().FResultColumns[FieldNum - 1u];
    if (column->FResultDataType == dtBLOB) v.GeneralError(Node, "Invalid " + Clause + " BLOB column number");
  } else {
    column = FindResultField(false, FieldName, AliasName);
    // A group is never formed on one of the aggregates it computes.
    if (column == nullptr || (Clause == "GROUP BY" && column->FCalculationType != rcNone))
      v.ExpectedExpressionError(Node, "column name");
    if (column->FResultDataType == dtBLOB) v.GeneralError(Node, "Invalid " + Clause + " BLOB column name");
  }
  return *column;
}

// Builds the definition of an index that would give the ORDER BY and compares the driver's indexes
// with it. It needs the result numbers from VerifyOrderBy, and CanBeLive depends on its outcome.
void TResultColumns::FindOrderByIndex() {
  order_by_existing_index_ = false;
  order_by_index_pos_ = 0;
  order_by_contains_expressions_ = false;
  if (q_.Parsed().FOrderByFields.empty()) return;
  TSourceTable* driver = q_.MasterSourceTable();
  TIndexDefinition wanted;
  wanted.KeyCaseInsensitive = q_.Parsed().FOrderByCaseInsensitive;
  bool usable = true;
  std::uint8_t count = 0;
  for (std::size_t i = 0; i < q_.Parsed().FOrderByFields.size(); ++i) {
    const TOrderByField* item = q_.Parsed().FOrderByFields[i].get();
    const TResultField& column = *q_.Prepared().FResultColumns[q_.Prepared().FOrderByColumns[i] - 1u];
    // An expression has no source field number to put into the wanted key, so the search ends
    // here.
    if (!IsPlainColumn(column)) {
      order_by_contains_expressions_ = true;
      usable = false;
      break;
    }
    // Only the driver's own indexes can give the order of the rows read.
    if (column.FSourceTable != driver) usable = false;
    // A column of another table marks the order as unusable but does not end the loop, so a later
    // expression still sets order_by_contains_expressions_.
    wanted.KeyFields[count] = column.FFieldNum;
    wanted.KeyDescendingFields[count] = item->FDescending;
    ++count;
  }
  wanted.KeyFieldCount = count;
  // With UNION and the like the rows come from several queries, so an index of this driver cannot
  // order them together.
  if (!usable || !q_.Parsed().FMergeQueries.empty()) return;
  TCursorInterface& cursor = x_.Cursor(*driver);
  // False only for the order that an IN sub-query gets by itself; an ORDER BY the user wrote asks
  // for matching directions.
  const bool match_descending = !(q_.Parsed().FSubSelectType == stSubSelect && q_.Parsed().FAutoOrderedResult);
  const std::uint8_t indexes = cursor.IndexCount();
  // Position 0 is the primary index and the count leaves it out, hence "<=": an IndexCount of 2
  // tries positions 0, 1 and 2. The first match wins, so the primary index is preferred.
  for (std::uint8_t pos = 0; pos <= indexes; ++pos) {
    if (cursor.CompareIndexDefinitions(wanted, cursor.GetIndexDefinition(pos), true, match_descending)) {
      order_by_existing_index_ = true;
      order_by_index_pos_ = pos;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Live results

bool TResultColumns::CanBeLive() const {
  // Answers whether the driver's cursor can serve as the result directly. Must be asked after
  // FindOrderByIndex, and after ForgoOrderByIndex where that is used, because an ORDER BY passes
  // only with an existing index.
  if (!q_.Prepared().FWantLiveResult || !q_.Parsed().FResultTableName.empty()) return false;
  // In these cases a result row is not simply one row of one table, or rows must be dropped by a
  // test on the finished result.
  if (q_.Prepared().FResultDistinct || q_.Parsed().FJoinedResult || q_.Prepared().FTableOrder.size() > 1 || q_.Prepared().FResultGrouped ||
      q_.Parsed().FHavingExpressionTokens != nullptr) {
    return false;
  }
  if (!q_.Parsed().FOrderByFields.empty() && (!order_by_existing_index_ || order_by_contains_expressions_)) return false;
  for (const auto& f : q_.Prepared().FResultColumns) {
    if (f->FIsExpression && f->FResultDataType == dtBLOB) return false;
  }
  // FTopRows is -1 when the query has no TOP limit.
  if (q_.Parsed().FTopRows != -1 || !q_.Parsed().FMergeQueries.empty() || !q_.Parsed().FSubQueries.empty()) return false;
  // A merge partner's rows are read from a result table of its own.
  if (q_.Parsed().FMergeType != mtNone) return false;
  // A live result is the table itself: it cannot hold back rows, so a row
  // limit needs a result table.
  if (q_.Prepared().FMaxNumOfRows >= 0) return false;
  switch (q_.Parsed().FSubSelectType) {
    case stNone:
      return true;
    case stSubSelect:
      return std::none_of(q_.Prepared().FResultColumns.begin(), q_.Prepared().FResultColumns.end(),
                          [](const auto& f) { return f->FIsExpression; });
    case stInsertSelect: {
      // For INSERT ... SELECT the target is the parent query's driver. If the SELECT reads that
      // same table, a live result would be walking the table while rows are added to it, so the
      // rows are first copied to a result table.
      const TDataQuery* owner = q_.FParentQuery;
      const TSourceTable* target = owner != nullptr ? owner->MasterSourceTable() : nullptr;
      for (const auto& t : q_.Prepared().FTableOrder) {
        if (target != nullptr && SameNames(t->DirectoryName(), target->DirectoryName()) &&
            SameNames(t->TableName(), target->TableName())) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// A plain column starts as a full copy of the source definition, including its constraints and
// default, plus its origin; CreateResultTable clears what must not carry over. Other columns get
// only a type, subtype and length or decimals.
TFieldDefinition TResultColumns::ColumnDefinition(const TResultField& Field) const {
  TFieldDefinition d;
  if (IsPlainColumn(Field)) {
    TCursorInterface& source = x_.Cursor(*Field.FSourceTable);
    d = *source.Layout().GetPhysicalFieldDefinitionByNumber(Field.FFieldNum);
    d.FieldOrigin = LastChars(Field.FSourceTable->TableName() + "." + d.FieldName, kMaxOriginLength);
    d.OriginFieldNum = Field.FFieldNum;
    d.FieldDatabaseOrigin = source.DataDirectory().Directory();
    return d;
  }
  d.DataType = Field.FResultDataType;
  d.SubType = Field.FResultSubType;
  // The result size counts the terminator and the field length does not: a size of 21 gives a
  // length of 20. Byte columns take their size as it is.
  if (d.DataType == dtSTRING) d.Length = static_cast<std::uint16_t>(Field.FResultDataSize - 1);
  if (d.DataType == dtBYTES || d.DataType == dtVARBYTES) d.Length = Field.FResultDataSize;
  if (d.DataType == dtBCD) d.Decimals = Field.FResultDataDecimals;
  return d;
}

void TResultColumns::MapLiveResultFields() {
  TSourceTable& driver = *q_.MasterSourceTable();
  TCursorInterface& cursor = x_.Cursor(driver);
  std::vector<TFieldDefinition> definitions;
  for (const auto& f : q_.Prepared().FResultColumns) {
    TFieldDefinition d = ColumnDefinition(*f);
    if (!IsPlainColumn(*f)) {
      // The definition only points to the tree, which the result column keeps owning. The column
      // must therefore live as long as the cursor uses this mapping.
      d.ExpressionField = true;
      d.ExpressionTokens = f->FExpressionTokens.get();
    }
    // The cursor shows the column under its result number and name; for a plain column the origin
    // fields still name the source column.
    d.FieldNum = f->FResultNum;
    d.FieldName = f->FColumnName;
    definitions.push_back(d);
  }
  cursor.SetFieldMapping(definitions);
}

// ---------------------------------------------------------------------------
// Canned results

void TResultColumns::PrepareResultTable() {
  // Chooses the directory and name and makes the cursor, without creating a table yet;
  // CreateResultTable does that later. Without an INTO name the table goes to the session's
  // private directory under a generated name.
  TDataSession& session = *q_.DataSession();
  std::string name = NormalizePathDelimiters(q_.Parsed().FResultTableName);
  TDataDirectory* directory = nullptr;
  std::string table_name;
  if (name.empty()) {
    directory = session.OpenDataDirectory("", session.PrivateDirectory(), false, false, false);
    // Recorded before the next call, so the directory is already in the list if getting a name
    // raises an error.
    x_.opened_directories_.push_back(directory);
    table_name = BareTableName(directory->GetTempDataTableName());
  } else {
    // Splits at the last delimiter: folder "Work" and table "Sales" for a name made of the two.
    // When the delimiter is the first character the folder is empty, and outside a server the
    // delimiter itself is then opened as the root.
    const std::size_t slash = name.find_last_of(kPathDelimiter);
    if (slash != std::string::npos) {
      std::string folder = name.substr(0, slash);
      if (session.ActsAsServer()) {
        // A database the session's user may create tables in.
        directory = OpenServerDatabase(q_, folder);
      } else if (IsMemoryDirectory(folder)) {
        std::string path;
        session.DoGetPath(folder, path);
        directory = session.OpenDataDirectory(folder, path, false, false, false);
      } else {
        directory = session.OpenDataDirectory("", folder.empty() ? std::string(1, kPathDelimiter) : folder,
                                              false, false, false);
      }
    } else if (session.ActsAsServer()) {
      // The statement's own database, with the user's rights on it.
      directory = OpenServerDatabase(q_, q_.DataDirectory()->Name());
    } else {
      directory = session.OpenDataDirectory("", q_.DataDirectory()->Directory(), false, false, false);
    }
    x_.opened_directories_.push_back(directory);
    table_name = BareTableName(name);
    if (session.ActsAsServer()) {
      // SELECT ... INTO creates a table: the create right on the target,
      // whichever database it names.
      session.DoCheckRights(directory, drCreate);
      ConfineServerTable(session, *directory, table_name);
    }
  }
  auto cursor = NewDataCursor(*directory);
  cursor->SetTableName(table_name);
  // Messages about a generated table call it a query, since the user never chose that name.
  if (name.empty()) cursor->SetErrorTableName("query (" + table_name + ")");
  q_.FOutcome.FResultTable = std::move(cursor);
}

void TResultColumns::CreateResultTable() {
  TCursorInterface& result = *x_.ResultCursor();
  std::vector<TFieldDefinition> fields;
  // The result's BLOB block size is the largest among the statement's own setting and the source
  // tables of the plain columns.
  std::int32_t blob_block_size = q_.Parsed().FBlobBlockSize;
  for (const auto& f : q_.Prepared().FResultColumns) {
    TFieldDefinition d = ColumnDefinition(*f);
    if (IsPlainColumn(*f)) {
      blob_block_size = std::max(blob_block_size, x_.Cursor(*f->FSourceTable).BlobBlockSize());
      // A copied auto-increment column keeps the source's values.
      if (d.SubType == stAUTOINC) d.SubType = stNONE;
    }
    d.FieldNum = f->FResultNum;
    d.FieldName = LastChars(f->FColumnName, kMaxResultNameLength);
    // Constraints, defaults and case rules of the source column do not apply to a result: an outer
    // join, for example, can give NULL in a column that its table requires. The offsets and
    // positions belong to the source record and not to the new one.
    d.Description.clear();
    d.Required = false;
    d.CharCase = 0;
    d.Minimum.clear();
    d.Maximum.clear();
    d.Default.clear();
    d.Compression = 0;
    // The result table stores the computed value, so the field must not be evaluated again from a
    // tree.
    d.ExpressionField = false;
    d.ExpressionTokens = nullptr;
    d.Hidden = f->FIsHidden;
    d.Offset = 0;
    d.FieldPos = 0;
    fields.push_back(d);
  }
  // The mark follows the result columns so that their numbers do not shift: after 5 columns it is
  // field 6, named Sys__Intersect__Mark6. The merge step is told the number so that it can find
  // the field.
  if (x_.merge_.NeedsIntersectMark()) {
    TFieldDefinition mark;
    mark.FieldNum = static_cast<std::uint16_t>(fields.size() + 1);
    mark.FieldName = "Sys__Intersect__Mark" + std::to_string(mark.FieldNum);
    mark.DataType = dtBOOLEAN;
    mark.Hidden = true;
    x_.merge_.SetIntersectMarkField(mark.FieldNum);
    fields.push_back(mark);
  }

  TIndexSlots indexes{};
  TIndexDefinition& primary = indexes[0];
  std::uint8_t count = 0;
  // Starts true only with an ORDER BY and stays true while every item is descending: "A DESC, B
  // DESC" keeps it, "A DESC, B" does not.
  bool all_descending = !q_.Parsed().FOrderByFields.empty();
  if (!q_.Parsed().FOrderByFields.empty()) {
    for (std::size_t i = 0; i < q_.Parsed().FOrderByFields.size(); ++i) {
      const TOrderByField* item = q_.Parsed().FOrderByFields[i].get();
      primary.KeyFields[count] = q_.Prepared().FOrderByColumns[i];
      primary.KeyDescendingFields[count] = item->FDescending;
      all_descending = all_descending && item->FDescending;
      ++count;
    }
  } else if (!q_.Parsed().FGroupByFields.empty()) {
    // Grouped rows come in the order of their GROUP BY columns (the key
    // leaves room for the RecordID).
    for (std::uint16_t column : q_.Prepared().FGroupByColumns) {
      if (count + 1u >= kMaxKeyFields) break;
      primary.KeyFields[count++] = column;
    }
    all_descending = false;
  } else if (q_.Prepared().FTableOrder.size() == 1) {
    // The driver's primary-key columns that the result carries unchanged
    // keep the rows in the table's key order.
    TCursorInterface& driver = x_.Cursor(*q_.MasterSourceTable());
    const TIndexDefinition& key = driver.GetIndexDefinition(0);
    // Takes only an unbroken leading part of the key. With the key A, B, C and a result holding A
    // and C, only A is used, because C without B would not follow the table's order.
    for (std::uint8_t k = 0; k < key.KeyFieldCount && key.KeyFields[k] != kKeyFieldRecordID; ++k) {
      const auto it = std::find_if(q_.Prepared().FResultColumns.begin(), q_.Prepared().FResultColumns.end(), [&](const auto& f) {
        return IsPlainColumn(*f) && f->FFieldNum == key.KeyFields[k];
      });
      if (it == q_.Prepared().FResultColumns.end()) break;
      primary.KeyFields[count] = (*it)->FResultNum;
      primary.KeyDescendingFields[count] = key.KeyDescendingFields[k];
      ++count;
    }
    all_descending = false;
  }
  // The RecordID comes last, so it decides only between rows with equal keys. It also makes every
  // key distinct, which the unique index needs to accept duplicate result rows.
  primary.KeyFields[count] = kKeyFieldRecordID;
  primary.KeyDescendingFields[count] = all_descending;
  ++count;
  primary.KeyFieldCount = count;
  primary.KeyUnique = true;
  primary.KeyCompressionType = 3;
  primary.KeyCaseInsensitive = q_.Parsed().FOrderByCaseInsensitive;
  primary.KeyDescending = all_descending;

  // Must come before the page size is computed and the table is created, since both use the
  // fields, the indexes and the number of secondary indexes as they stand after this call.
  const std::uint8_t secondary = x_.AddAggregateBookkeeping(fields, indexes);

  TTableParams params;
  params.LocaleID = q_.LocaleID();
  params.UserMajorVersion = q_.Parsed().FUserMajorVersion;
  params.UserMinorVersion = q_.Parsed().FUserMinorVersion;
  params.Description = q_.Parsed().FDescription;
  params.Encrypted = q_.Parsed().FEncrypted;
  params.Password = q_.Parsed().FEncryptionPassword;
  params.BlobBlockSize = blob_block_size;
  params.IndexPageSize = GetMaxPageSize(fields, indexes, secondary);

  const bool temporary = q_.Parsed().FResultTableName.empty();
  result.SetExclusive(true);
  result.SetTemporary(temporary);
  result.SetResultSet(true);
  if (TLocalFilesCapability* local = result.LocalFilesCapability()) local->SetSuppressTriggers(true);
  TDataSession& session = *q_.DataSession();
  // The password is added only if the session does not have it yet, and the scope exit removes
  // only what was added here, even when CreateTable raises an error. A password the session
  // already held stays.
  const bool add_password = q_.Parsed().FEncrypted && !session.CheckForPassword(q_.Parsed().FEncryptionPassword);
  if (add_password) session.AddPassword(q_.Parsed().FEncryptionPassword);
  const TScopeExit remove_password([&] {
    if (add_password) session.DeletePassword(q_.Parsed().FEncryptionPassword);
  });
  // The exclusive, temporary, result-set and trigger settings above are made before this call,
  // which leaves the new table open for the rows.
  result.CreateTable(params, fields, secondary, indexes, TCreateTableOptions{.OpenAfterCreate = true});
}

}  // namespace vedrix
