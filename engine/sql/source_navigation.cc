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
#include "engine/lib/text/string_utils.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

constexpr std::uint16_t kEndOfTable = 8706;

}  // namespace

TLocalDataCursor& TSelectExecution::Cursor(const TSourceTable& Table) const {
  return *cursors_.at(&Table);
}

TLocalDataCursor* TSelectExecution::ResultCursor() const {
  return static_cast<TLocalDataCursor*>(q_.FResultTable.get());
}

// ---------------------------------------------------------------------------
// Opening

void TSelectExecution::OpenSourceTable(TSourceTable& Table) {
  TDataSession& session = *q_.DataSession();
  const std::string& name = Table.DirectoryName();
  TDataDirectory* directory = nullptr;
  if (IsMemoryDirectory(name)) {
    std::string path;
    session.DoGetPath(name, path);
    directory = session.OpenDataDirectory(name, path, q_.DataDirectory()->KeepTablesOpen(), false, false);
  } else {
    directory = session.OpenDataDirectory("", name, q_.DataDirectory()->KeepTablesOpen(), false, false);
  }
  opened_directories_.push_back(directory);
  Table.FDataDirectory = directory;
  auto cursor = std::make_unique<TLocalDataCursor>(*directory);
  cursor->SetTableName(Table.TableName());
  cursor->SetReadOnly(!q_.FWantLiveResult);
  cursor->SetExclusive(Table.FExclusive);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  cursors_[&Table] = cursor.get();
  Table.FDataCursor = std::move(cursor);
}

void TSelectExecution::OpenSourceTables() {
  for (std::size_t i = 0; i < q_.FSourceTables.size(); ++i) {
    TSourceTable& table = *q_.FSourceTables[i];
    table.FJoinOrder = static_cast<std::uint16_t>(i + 1);
    OpenSourceTable(table);
  }
  if (!q_.FLocaleIDSet && !q_.FSourceTables.empty()) {
    q_.FLocaleID = Cursor(*q_.MasterSourceTable()).LocaleID();
  }
}

void TSelectExecution::InitSourceRecordBuffers() {
  for (auto& t : q_.FSourceTables) t->FCurRecordBuffer.assign(Cursor(*t).RecordSize(), 0);
}

void TSelectExecution::RefreshSourceTables() {
  for (auto& t : q_.FSourceTables) Cursor(*t).Refresh();
  if (!q_.QueryStatement()->GeneratePlan()) return;
  q_.AddPlanLine("Tables Involved");
  q_.AddPlanLine("---------------");
  q_.AddPlanLine("");
  for (auto& t : q_.FSourceTables) {
    TLocalDataCursor& c = Cursor(*t);
    q_.AddPlanLine(t->TableName() + " (" + t->AliasName() + ") table opened " +
                   (c.Exclusive() ? "exclusive" : "shared") + ", has " +
                   std::to_string(c.TotalRecordCount()) + " rows");
  }
  q_.AddPlanLine("");
}

// ---------------------------------------------------------------------------
// Look-ups and column callbacks

TSourceTable* TSelectExecution::FindSourceTableByAlias(const std::string& Alias) const {
  if (Alias.empty()) return q_.MasterSourceTable();
  for (const auto& t : q_.FSourceTables) {
    if (SameNames(t->AliasName(), Alias)) return t.get();
  }
  return nullptr;
}

TSourceTable* TSelectExecution::FindSourceTableForColumn(const std::string& Alias,
                                                         const std::string& ColumnName,
                                                         std::uint16_t& FieldNum, bool AllowStar) const {
  FieldNum = 0;
  const bool star = ColumnName == "*" || (AllowStar && ColumnName.empty());
  for (const auto& t : q_.FSourceTables) {
    if (!Alias.empty() && !SameNames(t->AliasName(), Alias)) continue;
    if (star) return t.get();
    auto it = cursors_.find(t.get());
    if (it == cursors_.end()) continue;
    for (const TFieldDefinition* d : it->second->StoredFieldDefinitions()) {
      if (SameNames(d->FieldName, ColumnName)) {
        FieldNum = d->FieldNum;
        return t.get();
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
    if (query != nullptr && query != &self->q_ && query->FSubSelectType == stSubSelect) sub = &Of(*query);
  }
  if (sub != nullptr && sub != self) {
    if (sub->q_.FResultFields.empty()) return false;
    const TResultField& column = *sub->q_.FResultFields.front();
    FieldToken->FSourceObject = sub;
    FieldToken->FDataSource = nullptr;
    FieldToken->FFieldName = column.FResultName;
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
  if (table == nullptr || table->FDataQuery == nullptr || table->FDataQuery->FExecutionState == nullptr) {
    GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "Internal error: column " + FieldToken->FFieldName +
                                                           " has no source table"});
  }
  auto& owner = static_cast<TSelectExecution&>(*table->FDataQuery->FExecutionState);
  return GetFilterFieldValue(&owner.Cursor(*table), table->FCurRecordBuffer.data(), FieldToken);
}

// ---------------------------------------------------------------------------
// Navigation

void TSelectExecution::ReadNextMatching(TSourceTable& Table) {
  TLocalDataCursor& cursor = Cursor(Table);
  for (;;) {
    if (cursor.GetNextRecord(Table.FCurRecordBuffer.data()) == kEndOfTable) {
      Table.FEndOfTable = true;
      // An outer join shows the missing row as NULLs: the zero-filled buffer.
      std::fill(Table.FCurRecordBuffer.begin(), Table.FCurRecordBuffer.end(), 0);
      return;
    }
    if (TDataCursor::GetRecordStatus(Table.FCurRecordBuffer.data()) != 0) continue;
    if (Table.FJoinScanTokens != nullptr) {
      EvaluateExpToken(Table.FJoinScanTokens.get(), nullptr, this, ReadSourceColumn, q_.FLocaleID);
      if (!ExpTokenIsTrue(*Table.FJoinScanTokens)) continue;
    }
    return;
  }
}

bool TSelectExecution::FirstRecordRead(TSourceTable& Table, TJoinType) {
  TLocalDataCursor& cursor = Cursor(Table);
  cursor.SetToBegin();
  Table.FEndOfTable = false;
  for (ReadNextMatching(Table);; ReadNextMatching(Table)) {
    if (Table.FEndOfTable) {
      // The NULL row of an outer join's target stands for its whole part of
      // the tree: the tables joined through it show NULL rows too, rather
      // than rows that happen to match its NULLs.
      if (&Table != q_.MasterSourceTable()) ShowNullRows(Table);
      return false;
    }
    bool all = true;
    for (auto& join : Table.FJoins) {
      if (!InitializeJoin(*join)) all = false;
    }
    if (all) return true;
  }
}

void TSelectExecution::ShowNullRows(TSourceTable& Table) {
  for (auto& join : Table.FJoins) {
    TSourceTable& target = *join->FTargetTable;
    target.FEndOfTable = true;
    std::fill(target.FCurRecordBuffer.begin(), target.FCurRecordBuffer.end(), 0);
    ShowNullRows(target);
  }
}

bool TSelectExecution::NextRecordRead(TSourceTable& Table) {
  if (Table.FEndOfTable) return false;
  if (Table.FJoins.empty()) {
    ReadNextMatching(Table);
    return !Table.FEndOfTable;
  }
  if (PriorJoinReadNext(Table, static_cast<std::int32_t>(Table.FJoins.size()) - 1)) return true;
  for (;;) {
    ReadNextMatching(Table);
    if (Table.FEndOfTable) return false;
    bool all = true;
    for (auto& join : Table.FJoins) {
      if (!InitializeJoin(*join)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
}

bool TSelectExecution::PriorJoinReadNext(TSourceTable& Table, std::int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& join = *Table.FJoins[static_cast<std::size_t>(JoinPos)];
  if (NextRecordRead(*join.FTargetTable)) return true;
  if (!PriorJoinReadNext(Table, JoinPos - 1)) return false;
  return InitializeJoin(join);
}

bool TSelectExecution::InitializeJoin(TJoin& Join) {
  BuildJoinFilter(Join);
  const bool found = FirstRecordRead(*Join.FTargetTable, Join.FJoinType);
  return found || Join.FJoinType == jtLeftOuter;
}

TExpTokenPtr TSelectExecution::BuildNextJoinFilter(const TExpToken& Node, const TSourceTable& Target) {
  const TTableRefs refs = TablesReferenced(Node);
  const bool own = refs.Tables.count(const_cast<TSourceTable*>(&Target)) != 0;
  const bool other = refs.SubSelect || refs.Tables.size() > (own ? 1u : 0u);
  if (!own && other) {
    // A value of the driving rows: a constant that ResetFilter computes
    // again from the node it came from.
    TExpTokenPtr tree = CopyExpTokenTree(&Node);
    EvaluateExpToken(tree.get(), nullptr, this, ReadSourceColumn, q_.FLocaleID);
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
  if (target.FJoinScanTokens != nullptr && !Join.FScanTokensGenerated && q_.QueryStatement()->GeneratePlan()) {
    Join.FScanTokensGenerated = true;
    for (const std::string& line : {std::string("The expression:"), std::string(),
                                    ExpTokenToText(target.FJoinScanTokens.get()), std::string(),
                                    std::string("is UN-OPTIMIZED"), std::string()}) {
      q_.AddPlanLine(line);
    }
  }
  if (Join.FJoinTokens == nullptr) return;
  TLocalDataCursor& cursor = Cursor(target);
  auto it = join_filters_.find(&Join);
  if (it != join_filters_.end()) {
    cursor.ResetFilter(it->second, nullptr, this, ReadSourceColumn, q_.FLocaleID);
    return;
  }
  TExpTokenPtr tree = BuildNextJoinFilter(*Join.FJoinTokens, target);
  TAddFilterParams params;
  params.NextToken = tree.get();
  params.UseExisting = true;
  params.CalculateCosts = q_.FJoinOptimizeCosts;
  TFilter* filter = cursor.AddFilter(params);
  join_filters_[&Join] = filter;
  if (q_.QueryStatement()->GeneratePlan()) {
    const TExpToken* tokens = filter->Expression()->Tokens();
    if (ExpTokenHasTextSearch(tokens)) {
      q_.AddPlanLine(
          "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
          "I/O costs");
    }
    if (ExpTokenHasNot(tokens)) {
      q_.AddPlanLine(
          "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
          "the need for an additional record scan to remove deleted records");
    }
    q_.AddPlanLine("The expression:");
    q_.AddPlanLine(ExpTokenToText(Join.FJoinTokens.get()));
    std::string line = (filter->Expression()->Rewritten() ? "has been rewritten and is " : "is ") +
                       OptimizeLevelToText(filter->OptimizeLevel());
    if (q_.FJoinOptimizeCosts) {
      line += " and is estimated to cost " + std::to_string(tokens->FOptimizeCost) +
              " bytes per candidate row";
    }
    q_.AddPlanLine(line);
    q_.AddPlanLine("");
  }
  cursor.ActivateFilter(filter);
}

bool TSelectExecution::FirstCandidateRow() {
  return FirstRecordRead(*q_.MasterSourceTable(), jtNone);
}

bool TSelectExecution::NextCandidateRow() { return NextRecordRead(*q_.MasterSourceTable()); }

}  // namespace vedrix
