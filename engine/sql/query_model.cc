// The model objects of a parsed query: table names, joins, result names and
// the sorted correlation-name list.
#include "engine/sql/query_model.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/expr/builder.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/path_utils.h"
#include "engine/sql/data_query.h"
#include "engine/sql/table_targets.h"

namespace vedrix {

// Carries the behaviour of the query model. SetTableName splits a written name into directory,
// bare name and default alias, and an existing cursor freezes these. AddJoin gathers conditions
// into the joins a table drives, and BumpJoinOrders numbers the tables reached through them. Text
// search calls are passed to the table's cursor. The alias list stays sorted because Add inserts
// where Find's halving search points.
std::string BareTableName(const std::string& Name) {
  std::string bare = NormalizePathDelimiters(Name);
  std::size_t slash = bare.find_last_of(kPathDelimiter);
  if (slash != std::string::npos) bare.erase(0, slash + 1);
  const std::string& extension = GetDataEngine().Settings()->DataExtension;
  // The strict test keeps a name that is nothing but the extension from becoming empty. With
  // ".dat", "Orders.DAT" gives "Orders" and ".dat" stays as it is.
  if (bare.size() > extension.size() &&
      SameNames(std::string_view(bare).substr(bare.size() - extension.size()), extension)) {
    bare.resize(bare.size() - extension.size());
  }
  return bare;
}

// TargetTable must not be null and must already have its FOutputOrder, which is copied here and
// not read again.
TJoin::TJoin(TSourceTable* Owner, TSourceTable* TargetTable, TExpTokenPtr JoinTokens,
             TJoinType JoinType)
    : FSourceTable(Owner), FJoinType(JoinType), FTargetTable(TargetTable),
      FJoinTokens(std::move(JoinTokens)), FClauseOrder(TargetTable->FOutputOrder) {}

void TJoin::AddJoinTokens(TExpTokenPtr Tokens, TJoinType JoinType) {
  AppendAndCondition(FJoinTokens, std::move(Tokens));
  // The new type replaces the old one. AddJoin gets here when the types agree or the old one is
  // jtNone, so a join with a real type keeps it on that path.
  FJoinType = JoinType;
}

void TSourceTable::SetTableName(const std::string& Value) {
  if (FDataCursor != nullptr) return;
  const std::string value = NormalizePathDelimiters(Value);
  // A value equal to the stored bare name changes nothing, so directory and alias stay too. The
  // emptiness test lets a first, empty name through to have its directory set.
  if (value == FTableName && !FTableName.empty()) return;
  FTableName = BareTableName(value);
  TDataDirectory* statement_directory = FDataQuery->DataDirectory();
  if (HasDirectoryPart(value)) {
    std::string folder = value.substr(0, value.find_last_of(kPathDelimiter) + 1);
    // Without a path delimiter, find_last_of gives npos, npos + 1 wraps to 0 and the folder comes
    // out empty. The directory part is then the text up to and including the drive delimiter.
    if (folder.empty()) folder = value.substr(0, value.find(kDriveDelimiter) + 1);
    FDirectoryName = IsMemoryDirectory(folder) ? std::string(kMemoryDirectoryName)
                                               : RemoveTrailingBackslashes(folder);
  } else if (statement_directory->InMemory()) {
    FDirectoryName = std::string(kMemoryDirectoryName);
  } else if (statement_directory->DataSession()->ActsAsServer()) {
    // A server names databases, never folders.
    FDirectoryName = statement_directory->Name();
  } else {
    FDirectoryName = RemoveTrailingBackslashes(statement_directory->Directory());
  }
  // Fills an empty alias once: a later change of table name leaves the alias as it was.
  if (FAliasName.empty()) FAliasName = FTableName;
}

void TSourceTable::SetAliasName(const std::string& Value) {
  if (FDataCursor != nullptr) return;
  FAliasName = Value;
}

void TSourceTable::AddJoin(TJoinType JoinType, TExpTokenPtr Condition, TSourceTable* Target) {
  for (auto& join : FJoins) {
    // A jtNone join to the target is taken over and gets the new type, so no second join to the
    // same table is added. The first match in list order wins.
    if (join->FTargetTable == Target && (join->FJoinType == JoinType || join->FJoinType == jtNone)) {
      join->AddJoinTokens(std::move(Condition), JoinType);
      return;
    }
  }
  FJoins.push_back(std::make_unique<TJoin>(this, Target, std::move(Condition), JoinType));
}

// The type must match exactly; a jtNone join is not found under another type. The join stays owned
// by FJoins, and the pointer survives growth of that vector.
TJoin* TSourceTable::GetJoin(TJoinType JoinType, const TSourceTable* Target) const {
  for (const auto& join : FJoins) {
    if (join->FTargetTable == Target && join->FJoinType == JoinType) return join.get();
  }
  return nullptr;
}

bool TSourceTable::IsJoinedTo(TJoinType JoinType, const TSourceTable* Target) const {
  return GetJoin(JoinType, Target) != nullptr;
}

void TSourceTable::AddJoinScanTokens(TExpTokenPtr Condition) {
  AppendAndCondition(FJoinScanTokens, std::move(Condition));
}

namespace {

// The cast gives null both for an unopened cursor and for one without these functions, so callers
// need a single check.
TExpTableFunctionSource* CursorFunctions(const std::unique_ptr<TDataCursorBase>& Cursor) {
  return dynamic_cast<TExpTableFunctionSource*>(Cursor.get());
}

}  // namespace

bool TSourceTable::ExpTextSearch(std::uint16_t field_number, const std::string& field_name,
                                 std::string_view words, std::string_view value) {
  TExpTableFunctionSource* cursor = CursorFunctions(FDataCursor);
  return cursor != nullptr && cursor->ExpTextSearch(field_number, field_name, words, value);
}

std::uint16_t TSourceTable::ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                                          std::string_view words, std::string_view value) {
  TExpTableFunctionSource* cursor = CursorFunctions(FDataCursor);
  return cursor == nullptr ? 0 : cursor->ExpTextOccurs(field_number, field_name, words, value);
}

std::int32_t TSourceTable::ExpLastAutoIncID() {
  TExpTableFunctionSource* cursor = CursorFunctions(FDataCursor);
  return cursor == nullptr ? 0 : cursor->ExpLastAutoIncID();
}

void TSourceTable::BumpJoinOrders() {
  // Iterative, with a visited set: a join graph that loops back must not
  // recurse for ever.
  std::vector<TSourceTable*> stack{this};
  std::vector<const TSourceTable*> visited;
  while (!stack.empty()) {
    TSourceTable* table = stack.back();
    stack.pop_back();
    if (std::find(visited.begin(), visited.end(), table) != visited.end()) continue;
    visited.push_back(table);
    for (const auto& join : table->FJoins) {
      // Tables behind a jtNone join keep their numbers unless another path reaches them.
      if (join->FJoinType == jtNone || join->FTargetTable == nullptr) continue;
      // The number must be written before the target is popped, since its own targets count from
      // it. Starting from 1, a chain of two joins gives 2 and 3, while two tables joined directly
      // to the start both get 2.
      join->FTargetTable->FJoinOrder = static_cast<std::uint16_t>(table->FJoinOrder + 1);
      stack.push_back(join->FTargetTable);
    }
  }
}

void TResultField::SetFieldName(const std::string& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  // "*" leaves the result name empty, so a real name set later can still fill it. Once filled, it
  // no longer follows the field name.
  if (FResultName.empty() && Value != "*") FResultName = Value;
}

void TSourceAliasStringList::Add(const std::string& Name) {
  std::size_t index = 0;
  // Find has to come first in the condition, because it sets `index` even when duplicates are
  // accepted. When they are not, the first spelling stays: "ORDERS" after "Orders" is dropped.
  if (Find(Name, index) && !FDuplicates) return;
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(index), Name);
}

// Uses the comparison that Find relies on; equal names keep their relative order.
void TSourceAliasStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; });
}

// Lower-bound search, right only on sorted entries. Looking for D in A, C, E: mid 1 is C, so low
// becomes 2; mid 2 is E, so high becomes 2. The result is false with Index 2, where D belongs.
bool TSourceAliasStringList::Find(const std::string& Name, std::size_t& Index) const {
  std::size_t low = 0, high = FItems.size();
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (CompareNames(FItems[mid], Name) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  Index = low;
  return low < FItems.size() && CompareNames(FItems[low], Name) == 0;
}

std::string TSourceAliasStringList::Text() const {
  std::string text;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += ';';
    text += FItems[i];
  }
  return text;
}

bool SourceTableOutputOrderLess(const TSourceTable* A, const TSourceTable* B) {
  return A->FOutputOrder < B->FOutputOrder;
}

// Tables at the same depth can hold equal numbers, and then neither is less; a sort that must keep
// their order has to be stable.
bool SourceTableJoinOrderLess(const TSourceTable* A, const TSourceTable* B) {
  return A->FJoinOrder < B->FJoinOrder;
}

}  // namespace vedrix
