// The source tables of a SELECT: opening their cursors, finding tables and
// columns by name, reading column values of the current candidate row, and
// the nested-loop navigation over the join tree. Each join puts a filter on
// its target's cursor, built once per execution from the join condition with
// every column of another table turned into a constant; for each new driving
// row only those constants are evaluated again (ResetFilter), so the target's
// cursor answers from its indexes where it can.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/core/data_session.h"
#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/sql_text.h"
#include "engine/expr/tree_text.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/path_utils.h"
#include "platform/string_utils.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

namespace {

constexpr std::uint16_t kEndOfTable = 8706;

}  // namespace

TCursorInterface& TSelectExecution::Cursor(const TSourceTable& Table) const {
  return *cursors_.at(&Table);
}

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
    std::string path;
    session.DoGetPath(name, path);
    directory = session.OpenDataDirectory(name, path, q_.DataDirectory()->KeepTablesOpen(), false, false);
  } else {
    directory = session.OpenDataDirectory("", name, q_.DataDirectory()->KeepTablesOpen(), false, false);
  }
  opened_directories_.push_back(directory);
  if (session.ActsAsServer()) {
    session.DoCheckRights(directory, drRead);
    ConfineServerTable(session, *directory, Table.TableName());
  }
  Table.FDataDirectory = directory;
  auto cursor = NewDataCursor(*directory);
  cursor->SetTableName(Table.TableName());
  cursor->SetReadOnly(!q_.FPrepared.FWantLiveResult);
  cursor->SetExclusive(Table.FExclusive);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  cursors_[&Table] = cursor.get();
  Table.FDataCursor = std::move(cursor);
}

void TSelectExecution::OpenSourceTables() {
  q_.FPrepared.FTableOrder.clear();
  for (const auto& t : q_.FParsed.FSourceTables) q_.FPrepared.FTableOrder.push_back(t.get());
  for (std::size_t i = 0; i < q_.FPrepared.FTableOrder.size(); ++i) {
    TSourceTable& table = *q_.FPrepared.FTableOrder[i];
    table.FJoinOrder = static_cast<std::uint16_t>(i + 1);
    OpenSourceTable(table);
  }
  if (!q_.FParsed.FLocaleIDSet && !q_.FPrepared.FTableOrder.empty()) {
    q_.FPrepared.FTableLocaleID = Cursor(*q_.MasterSourceTable()).LocaleID();
  }
}

void TSelectExecution::InitSourceRecordBuffers() {
  for (auto& t : q_.FPrepared.FTableOrder) t->FCurRecordBuffer.assign(Cursor(*t).RecordSize(), 0);
}

void TSelectExecution::RefreshSourceTables() {
  for (auto& t : q_.FPrepared.FTableOrder) Cursor(*t).Refresh();
  if (q_.QueryStatement()->GeneratePlan()) WriteTablesPlan();
}

// ---------------------------------------------------------------------------
// Look-ups and column callbacks

TSourceTable* TSelectExecution::FindSourceTableByAlias(const std::string& Alias) const {
  if (Alias.empty()) return q_.MasterSourceTable();
  for (const auto& t : q_.FPrepared.FTableOrder) {
    if (SameNames(t->AliasName(), Alias)) return t;
  }
  return nullptr;
}

TSourceTable* TSelectExecution::FindSourceTableForColumn(const std::string& Alias,
                                                         const std::string& ColumnName,
                                                         std::uint16_t& FieldNum, bool AllowStar) const {
  FieldNum = 0;
  const bool star = ColumnName == "*" || (AllowStar && ColumnName.empty());
  for (const auto& t : q_.FPrepared.FTableOrder) {
    if (!Alias.empty() && !SameNames(t->AliasName(), Alias)) continue;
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

bool TSelectExecution::ResolveSourceColumn(void* ClientData, TExpToken* FieldToken) {
  auto* self = static_cast<TSelectExecution*>(ClientData);
  // The column side of an IN sub-query: the sub-query's one result column.
  TSelectExecution* sub = dynamic_cast<TSelectExecution*>(FieldToken->FSourceObject);
  if (sub == nullptr) {
    auto* query = dynamic_cast<TDataQuery*>(FieldToken->FSourceObject);
    if (query != nullptr && query != &self->q_ && query->FParsed.FSubSelectType == stSubSelect) sub = &Of(*query);
  }
  if (sub != nullptr && sub != self) {
    if (sub->q_.FPrepared.FResultColumns.empty()) return false;
    const TResultField& column = *sub->q_.FPrepared.FResultColumns.front();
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
  if (table == nullptr || number == 0) return false;
  const TFieldDefinition* d = self->Cursor(*table).GetPhysicalFieldDefinitionByNumber(number);
  FieldToken->FDataSource = table;
  FieldToken->FFieldNumber = number;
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
  auto* table = dynamic_cast<TSourceTable*>(FieldToken->FDataSource);
  if (table == nullptr || table->FDataQuery == nullptr || table->FDataQuery->FOutcome.FExecutionState == nullptr) {
    GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "Internal error: column " + FieldToken->FFieldName +
                                                           " has no source table"});
  }
  auto& owner = static_cast<TSelectExecution&>(*table->FDataQuery->FOutcome.FExecutionState);
  return GetFilterFieldValue(&owner.Cursor(*table), table->FCurRecordBuffer.data(), FieldToken);
}

// ---------------------------------------------------------------------------
// Navigation

void TSelectExecution::ReadNextMatching(TSourceTable& Table) {
  TCursorInterface& cursor = Cursor(Table);
  for (;;) {
    if (cursor.GetNextRecord(Table.FCurRecordBuffer.data()) == kEndOfTable) {
      Table.FEndOfTable = true;
      // An outer join shows the missing row as NULLs: the zero-filled buffer.
      std::fill(Table.FCurRecordBuffer.begin(), Table.FCurRecordBuffer.end(), 0);
      return;
    }
    if (TDataCursor::GetRecordStatus(Table.FCurRecordBuffer.data()) != 0) continue;
    if (Table.FJoinScanTokens != nullptr && !ScanReadsJoinedTables(Table)) {
      EvaluateExpToken(Table.FJoinScanTokens.get(), nullptr, this, ReadSourceColumn, q_.LocaleID());
      if (!ExpTokenIsTrue(*Table.FJoinScanTokens)) continue;
    }
    return;
  }
}

TJoin* TSelectExecution::ParentJoin(const TSourceTable& Table) const {
  for (const auto& t : q_.FPrepared.FTableOrder) {
    for (const auto& j : t->FJoins) {
      if (j->FTargetTable == &Table) return j.get();
    }
  }
  return nullptr;
}

bool TSelectExecution::JoinsAfterOuterJoin(const TSourceTable& Table, const TJoin& Join) const {
  const TJoin* parent = ParentJoin(Table);
  return parent != nullptr && parent->FJoinType == jtLeftOuter && Join.FClauseOrder > parent->FClauseOrder;
}

bool TSelectExecution::JoinIncluded(const TSourceTable& Table, const TJoin& Join, TJoinWalk Walk) const {
  if (Walk == TJoinWalk::All) return true;
  return JoinsAfterOuterJoin(Table, Join) == (Walk == TJoinWalk::Later);
}

namespace {

void CollectSubtree(const TSourceTable& Table, std::set<const TSourceTable*>& Tables) {
  Tables.insert(&Table);
  for (const auto& j : Table.FJoins) CollectSubtree(*j->FTargetTable, Tables);
}

bool ReadsAny(const TExpToken* Tokens, const std::set<const TSourceTable*>& Tables) {
  if (Tokens == nullptr) return false;
  for (TSourceTable* t : TablesReferenced(*Tokens).Tables) {
    if (Tables.count(t) != 0) return true;
  }
  return false;
}

// Whether a join, or anything joined through its target, reads one of the
// tables.
bool SubtreeReads(const TJoin& Join, const std::set<const TSourceTable*>& Tables) {
  if (ReadsAny(Join.FJoinTokens.get(), Tables) || ReadsAny(Join.FTargetTable->FJoinScanTokens.get(), Tables)) {
    return true;
  }
  for (const auto& j : Join.FTargetTable->FJoins) {
    if (SubtreeReads(*j, Tables)) return true;
  }
  return false;
}

}  // namespace

bool TSelectExecution::LaterJoinsRead(const TSourceTable& Table, std::size_t JoinPos) {
  const TJoin* join = Table.FJoins[JoinPos].get();
  auto cached = later_joins_read_.find(join);
  if (cached != later_joins_read_.end()) return cached->second;
  std::set<const TSourceTable*> subtree;
  CollectSubtree(*join->FTargetTable, subtree);
  bool reads = false;
  for (std::size_t k = JoinPos + 1; k < Table.FJoins.size() && !reads; ++k) {
    reads = SubtreeReads(*Table.FJoins[k], subtree);
  }
  later_joins_read_[join] = reads;
  return reads;
}

bool TSelectExecution::JoinsFrom(TSourceTable& Table, std::size_t JoinPos, TJoinWalk Walk) {
  while (JoinPos < Table.FJoins.size() && !JoinIncluded(Table, *Table.FJoins[JoinPos], Walk)) ++JoinPos;
  if (JoinPos == Table.FJoins.size()) return true;
  TJoin& join = *Table.FJoins[JoinPos];
  if (!InitializeJoin(join)) return false;
  for (;;) {
    if (JoinsFrom(Table, JoinPos + 1, Walk)) return true;
    // The later joins failed for this row of the join's target: its next
    // row can help only when they read it.
    if (!LaterJoinsRead(Table, JoinPos) || !NextRecordRead(*join.FTargetTable)) return false;
  }
}

bool TSelectExecution::AdvanceJoins(TSourceTable& Table, TJoinWalk Walk) {
  for (std::size_t k = Table.FJoins.size(); k-- > 0;) {
    TJoin& join = *Table.FJoins[k];
    if (!JoinIncluded(Table, join, Walk)) continue;
    while (NextRecordRead(*join.FTargetTable)) {
      if (JoinsFrom(Table, k + 1, Walk)) return true;
      if (!LaterJoinsRead(Table, k)) break;
    }
  }
  return false;
}

bool TSelectExecution::ScanReadsJoinedTables(const TSourceTable& Table) {
  if (Table.FJoinScanTokens == nullptr) return false;
  auto cached = scan_reads_joined_.find(&Table);
  if (cached != scan_reads_joined_.end()) return cached->second;
  std::set<const TSourceTable*> below;
  CollectSubtree(Table, below);
  below.erase(&Table);
  const bool reads = ReadsAny(Table.FJoinScanTokens.get(), below);
  scan_reads_joined_[&Table] = reads;
  return reads;
}

bool TSelectExecution::JoinedScanAccepts(TSourceTable& Table) {
  if (!ScanReadsJoinedTables(Table)) return true;
  EvaluateExpToken(Table.FJoinScanTokens.get(), nullptr, this, ReadSourceColumn, q_.LocaleID());
  return ExpTokenIsTrue(*Table.FJoinScanTokens);
}

bool TSelectExecution::FirstAcceptedJoins(TSourceTable& Table, TJoinWalk Walk) {
  if (!JoinsFrom(Table, 0, Walk)) return false;
  while (!JoinedScanAccepts(Table)) {
    if (!AdvanceJoins(Table, Walk)) return false;
  }
  return true;
}

bool TSelectExecution::NextAcceptedJoins(TSourceTable& Table, TJoinWalk Walk) {
  do {
    if (!AdvanceJoins(Table, Walk)) return false;
  } while (!JoinedScanAccepts(Table));
  return true;
}

bool TSelectExecution::FirstRecordRead(TSourceTable& Table) {
  TCursorInterface& cursor = Cursor(Table);
  cursor.SetToBegin();
  Table.FEndOfTable = false;
  Table.FNullRow = false;
  // Whether some row passed the table's own condition and the joins that
  // belong to it (those written before its outer join).
  bool matched = false;
  const bool has_later = std::any_of(Table.FJoins.begin(), Table.FJoins.end(),
                                     [&](const auto& j) { return JoinsAfterOuterJoin(Table, *j); });
  for (ReadNextMatching(Table); !Table.FEndOfTable; ReadNextMatching(Table)) {
    if (FirstAcceptedJoins(Table, TJoinWalk::All)) return true;
    if (has_later && !matched) matched = FirstAcceptedJoins(Table, TJoinWalk::Own);
  }
  const TJoin* parent = ParentJoin(Table);
  if (parent == nullptr || parent->FJoinType != jtLeftOuter || matched) {
    // The NULL row of a missing target stands for its whole part of the
    // tree: the tables joined through it show NULL rows too, rather than
    // rows that happen to match its NULLs.
    ShowNullRows(Table);
    return false;
  }
  // An outer join without a matching row: the table shows its NULL row
  // (the zero-filled buffer), the joins written before the outer join show
  // NULL rows as well, and the joins written after it are made against the
  // NULL row as against any other.
  Table.FNullRow = true;
  for (auto& join : Table.FJoins) {
    if (!JoinsAfterOuterJoin(Table, *join)) ShowNullRowsFrom(*join);
  }
  if (JoinsFrom(Table, 0, TJoinWalk::Later)) return true;
  Table.FNullRow = false;
  ShowNullRows(Table);
  return false;
}

void TSelectExecution::ShowNullRows(TSourceTable& Table) {
  Table.FEndOfTable = true;
  std::fill(Table.FCurRecordBuffer.begin(), Table.FCurRecordBuffer.end(), 0);
  for (auto& join : Table.FJoins) ShowNullRowsFrom(*join);
}

void TSelectExecution::ShowNullRowsFrom(TJoin& Join) {
  TSourceTable& target = *Join.FTargetTable;
  target.FNullRow = false;
  ShowNullRows(target);
}

bool TSelectExecution::NextRecordRead(TSourceTable& Table) {
  if (Table.FNullRow) {
    if (AdvanceJoins(Table, TJoinWalk::Later)) return true;
    Table.FNullRow = false;
    ShowNullRows(Table);
    return false;
  }
  if (Table.FEndOfTable) return false;
  if (NextAcceptedJoins(Table, TJoinWalk::All)) return true;
  for (;;) {
    ReadNextMatching(Table);
    if (Table.FEndOfTable) return false;
    if (FirstAcceptedJoins(Table, TJoinWalk::All)) return true;
  }
}

bool TSelectExecution::InitializeJoin(TJoin& Join) {
  BuildJoinFilter(Join);
  return FirstRecordRead(*Join.FTargetTable);
}

TExpTokenPtr TSelectExecution::BuildNextJoinFilter(const TExpToken& Node, const TSourceTable& Target) {
  const TTableRefs refs = TablesReferenced(Node);
  const bool own = refs.Tables.count(const_cast<TSourceTable*>(&Target)) != 0;
  const bool other = refs.SubSelect || refs.Tables.size() > (own ? 1u : 0u);
  if (!own && other) {
    // A value of the driving rows: a constant that ResetFilter computes
    // again from the node it came from.
    TExpTokenPtr tree = CopyExpTokenTree(&Node);
    EvaluateExpToken(tree.get(), nullptr, this, ReadSourceColumn, q_.LocaleID());
    auto constant = std::make_unique<TExpToken>();
    constant->FTokenType = etCONST;
    constant->FTokenOperator = eoCONST;
    constant->CopyValue(*tree);
    constant->FParamExpToken = const_cast<TExpToken*>(&Node);
    return constant;
  }
  if (!other) return CopyExpTokenTree(&Node);
  auto copy = std::make_unique<TExpToken>();
  copy->Copy(Node);
  if (Node.LeftExpToken() != nullptr) copy->SetLeftExpToken(BuildNextJoinFilter(*Node.LeftExpToken(), Target));
  if (Node.RightExpToken() != nullptr) copy->SetRightExpToken(BuildNextJoinFilter(*Node.RightExpToken(), Target));
  for (const auto& a : Node.FArgumentExpTokens) {
    copy->AddArgumentExpToken(a != nullptr ? BuildNextJoinFilter(*a, Target) : nullptr);
  }
  // The target's column goes to the left, where index ranges are found.
  if (copy->FTokenOperator >= eoEQ && copy->FTokenOperator <= eoLE && copy->LeftExpToken() != nullptr && copy->RightExpToken() != nullptr &&
      copy->LeftExpToken()->FTokenType == etCONST && copy->RightExpToken()->FTokenType != etCONST) {
    ReverseCompareToken(*copy);
  }
  return copy;
}

void TSelectExecution::BuildJoinFilter(TJoin& Join) {
  TSourceTable& target = *Join.FTargetTable;
  const bool plan = q_.QueryStatement()->GeneratePlan();
  // The join's scan condition is described once per execution.
  if (target.FJoinScanTokens != nullptr && plan && scan_plan_written_.insert(&Join).second) {
    WriteJoinScanPlan(target);
  }
  if (Join.FJoinTokens == nullptr) return;
  TCursorInterface& cursor = Cursor(target);
  auto it = join_filters_.find(&Join);
  if (it != join_filters_.end()) {
    cursor.ResetFilter(it->second, nullptr, this, ReadSourceColumn, q_.LocaleID());
    return;
  }
  TExpTokenPtr tree = BuildNextJoinFilter(*Join.FJoinTokens, target);
  TAddFilterParams params;
  params.NextToken = tree.get();
  params.UseExisting = true;
  params.CalculateCosts = q_.FParsed.FJoinOptimizeCosts;
  TFilter* filter = cursor.AddFilter(params);
  join_filters_[&Join] = filter;
  if (plan) {
    const TExpToken* tokens = filter->Expression()->Tokens();
    WriteJoinFilterPlan(TJoinFilterPlan{.Join = &Join,
                                        .Filter = FilterPlanOf(*filter),
                                        .HasTextSearch = ExpTokenHasTextSearch(tokens),
                                        .HasNot = ExpTokenHasNot(tokens)});
  }
  cursor.ActivateFilter(filter);
}

bool TSelectExecution::FirstCandidateRow() {
  later_joins_read_.clear();
  scan_reads_joined_.clear();
  return FirstRecordRead(*q_.MasterSourceTable());
}

bool TSelectExecution::NextCandidateRow() { return NextRecordRead(*q_.MasterSourceTable()); }

}  // namespace vedrix
