// The source tables of a SELECT: opening their cursors, finding tables and
// columns by name and reading column values of the current candidate row
// (the walk over the join tree is TJoinWalk, join_walk.cc).
#include <algorithm>
#include <cstring>
#include <set>
#include <typeinfo>

#include "engine/core/data_session.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/filter_state.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/tree_text.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/path_utils.h"
#include "platform/string_utils.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

// Looks the table up by its address in the map that OpenSourceTable fills; at() throws for a table
// whose cursor has not been opened, so calls belong after the opening.
TCursorInterface& TSelectExecution::Cursor(const TSourceTable& Table) const {
  return *cursors_.at(&Table);
}

// The pointer is borrowed from FResultTable, and the cast keeps null as null, so the caller gets
// null while no result table is held.
TCursorInterface* TSelectExecution::ResultCursor() const {
  return static_cast<TCursorInterface*>(q_.FOutcome.FResultTable.get());
}

// ---------------------------------------------------------------------------
// Opening

void TSelectExecution::OpenSourceTable(TSourceTable& Table) {
  TDataSession& session = *q_.DataSession();
  const std::string& name = Table.DirectoryName();
  TDataDirectory* directory = nullptr;
  if (session.ActsAsServer()) {
    // A database the session's user may read, never a folder.
    directory = OpenServerDatabase(q_, name);
  } else if (IsMemoryDirectory(name)) {
    // A memory directory is opened under its name with the path the session supplies; in the other
    // branch the name itself serves as the path and the name argument stays empty.
    std::string path;
    session.DoGetPath(name, path);
    directory = session.OpenDataDirectory(name, path, q_.DataDirectory()->KeepTablesOpen(), false, false);
  } else {
    directory = session.OpenDataDirectory("", name, q_.DataDirectory()->KeepTablesOpen(), false, false);
  }
  // Recorded before the rights check and the opening of the cursor, so the directory is already on
  // the list if one of those steps throws.
  opened_directories_.push_back(directory);
  if (session.ActsAsServer()) {
    session.DoCheckRights(directory, drRead);
    ConfineServerTable(session, *directory, Table.TableName());
  }
  Table.FDataDirectory = directory;
  auto cursor = NewDataCursor(*directory);
  cursor->SetTableName(Table.TableName());
  // The source cursor is writable only when a live result is wanted; this and the other settings
  // are made before OpenCursor.
  cursor->SetReadOnly(!q_.Prepared().FWantLiveResult);
  cursor->SetExclusive(Table.FExclusive);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  // The raw pointer has to be taken before the move on the next line, after which the local cursor
  // is null. The table owns the cursor and the map only borrows it. Neither is set when OpenCursor
  // throws.
  cursors_[&Table] = cursor.get();
  Table.FDataCursor = std::move(cursor);
}

// Rebuilds the table order from the parsed order of the source tables, then opens each table in
// that order. FTableOrder borrows its pointers from FSourceTables, which must keep the tables
// alive.
void TSelectExecution::OpenSourceTables() {
  q_.MutablePrepared().FTableOrder.clear();
  for (const auto& t : q_.Prepared().FSourceTables) q_.MutablePrepared().FTableOrder.push_back(t.get());
  for (std::size_t i = 0; i < q_.Prepared().FTableOrder.size(); ++i) {
    TSourceTable& table = *q_.Prepared().FTableOrder[i];
    // Join order counts from 1, so the first table gets 1 and the third gets 3.
    table.FJoinOrder = static_cast<std::uint16_t>(i + 1);
    OpenSourceTable(table);
  }
  // Without a LOCALE clause the locale comes from the master table. This needs that table's
  // cursor, hence its place after the loop.
  if (!q_.Parsed().FLocaleIDSet && !q_.Prepared().FTableOrder.empty()) {
    q_.MutablePrepared().FTableLocaleID = Cursor(*q_.MasterSourceTable()).LocaleID();
  }
}

// Needs open cursors, because each buffer takes its size from the cursor's record layout.
void TSelectExecution::InitSourceRecordBuffers() {
  records_.resize(q_.Prepared().FSourceTables.size());
  for (const TSourceTable* t : q_.Prepared().FTableOrder) {
    // Indexed by FSourceIndex and not by position in FTableOrder, so a changed join order still
    // leaves each table with its own buffer.
    records_[t->FSourceIndex].assign(Cursor(*t).Layout().RecordSize(), 0);
  }
}

// Zeroes the bytes without resizing, so pointers into the buffers stay valid.
void TSelectExecution::ClearSourceRecords() {
  for (auto& record : records_) std::fill(record.begin(), record.end(), 0);
}

void TSelectExecution::RefreshSourceTables() {
  for (auto& t : q_.Prepared().FTableOrder) Cursor(*t).Refresh();
  if (q_.QueryStatement()->GeneratePlan()) plan_.WriteTablesPlan();
}

// ---------------------------------------------------------------------------
// Look-ups and column callbacks

TSourceTable* TSelectExecution::FindSourceTableByAlias(const std::string& Alias) const {
  // An empty alias stands for the master source table; an unknown alias gives null.
  if (Alias.empty()) return q_.MasterSourceTable();
  for (const auto& t : q_.Prepared().FTableOrder) {
    if (SameNames(t->AliasName(), Alias)) return t;
  }
  return nullptr;
}

// Walks the tables in join order and returns the first match, so an unqualified name found in two
// tables goes to the earlier one. FieldNum stays 0 unless a real column was matched.
TSourceTable* TSelectExecution::FindSourceTableForColumn(const std::string& Alias,
                                                         const std::string& ColumnName,
                                                         std::uint16_t& FieldNum, bool AllowStar) const {
  FieldNum = 0;
  const bool star = ColumnName == "*" || (AllowStar && ColumnName.empty());
  for (const auto& t : q_.Prepared().FTableOrder) {
    if (!Alias.empty() && !SameNames(t->AliasName(), Alias)) continue;
    // A star needs no column look-up: the first table that passes the alias test is returned, even
    // without an open cursor, and FieldNum remains 0.
    if (star) return t;
    auto it = cursors_.find(t);
    if (it == cursors_.end()) continue;
    for (const TFieldDefinition* d : it->second->StoredFieldDefinitions()) {
      if (SameNames(d->FieldName, ColumnName)) {
        FieldNum = d->FieldNum;
        return t;
      }
    }
  }
  return nullptr;
}

// Binds a column token either to the single result column of an IN sub-query or to a column of one
// of this query's tables. ClientData must be the TSelectExecution itself, since the cast from
// void* is unchecked.
bool TSelectExecution::ResolveSourceColumn(void* ClientData, TExpToken* FieldToken) {
  auto* self = static_cast<TSelectExecution*>(ClientData);
  // The column side of an IN sub-query: the sub-query's one result column.
  TSelectExecution* sub = dynamic_cast<TSelectExecution*>(FieldToken->FSourceObject);
  // The token may still carry the sub-query as a TDataQuery. Once resolved it carries the
  // execution object instead, so a second pass succeeds with the first cast.
  if (sub == nullptr) {
    auto* query = dynamic_cast<TDataQuery*>(FieldToken->FSourceObject);
    if (query != nullptr && query != &self->q_ && query->Parsed().FSubSelectType == stSubSelect) sub = &Of(*query);
  }
  if (sub != nullptr && sub != self) {
    if (sub->q_.Prepared().FResultColumns.empty()) return false;
    const TResultField& column = *sub->q_.Prepared().FResultColumns.front();
    FieldToken->FSourceObject = sub;
    FieldToken->FDataSource = nullptr;
    FieldToken->FFieldName = column.FColumnName;
    FieldToken->FFieldNumber = column.FResultNum;
    FieldToken->FDataType = column.FResultDataType;
    FieldToken->FSubType = column.FResultSubType;
    FieldToken->SetDataSize(column.FResultDataSize);
    FieldToken->FDataDecimals = column.FResultDataDecimals;
    return true;
  }
  std::uint16_t number = 0;
  TSourceTable* table =
      self->FindSourceTableForColumn(FieldToken->FSourceAlias, FieldToken->FFieldName, number, false);
  // Number 0 with a table found means the name was a star, which is not a column that can be read.
  if (table == nullptr || number == 0) return false;
  const TFieldDefinition* d = self->Cursor(*table).Layout().GetPhysicalFieldDefinitionByNumber(number);
  FieldToken->FDataSource = table;
  FieldToken->FFieldNumber = number;
  // An unqualified token receives the alias of the table it was bound to, so a later look-up by
  // alias is limited to tables with that alias.
  FieldToken->FSourceAlias = table->AliasName();
  FieldToken->FDataType = d->DataType;
  FieldToken->FSubType = d->SubType;
  FieldToken->SetDataSize(d->DataSize);
  FieldToken->FDataDecimals = d->DataDecimals;
  return true;
}

bool TSelectExecution::ReadSourceColumn(void*, const std::uint8_t*, TExpToken* FieldToken) {
  // The column's own query holds its table's cursor, so an IN sub-query's
  // outer value reads the owner's row through the same callback.
  // Called for every column of every row: the exact type is one compare,
  // the full cast only the fallback.
  TExpContextObject* source = FieldToken->FDataSource;
  TSourceTable* table = nullptr;
  if (source != nullptr) {
    table = typeid(*source) == typeid(TSourceTable) ? static_cast<TSourceTable*>(source)
                                                      : dynamic_cast<TSourceTable*>(source);
  }
  // The code below dereferences the whole chain from table to query to execution state, so it
  // relies on RaiseError not returning.
  if (table == nullptr || table->FDataQuery == nullptr || table->FDataQuery->FOutcome.FExecutionState == nullptr) {
    GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "Internal error: column " + FieldToken->FFieldName +
                                                           " has no source table"});
  }
  // The cast is unchecked: the query that owns the table must be run by a TSelectExecution. Cursor
  // and record are both taken from that owner, so they belong to the same row.
  auto& owner = static_cast<TSelectExecution&>(*table->FDataQuery->FOutcome.FExecutionState);
  return GetFilterFieldValue(&owner.Cursor(*table), owner.SourceRecord(*table), FieldToken);
}

}  // namespace vedrix
