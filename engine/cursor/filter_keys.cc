// The filter key list: the sorted current-index keys of a small filter
// result, its upkeep after the cursor's own changes, and the re-binding of a
// filter's parameter constants.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/engine.h"
#include "engine/core/record_buffer.h"
#include "engine/btree/btree.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// The cursor's list

bool TLocalDataCursor::FilterKeysInUse() const {
  return FFiltersInEffect && tree_ != nullptr && !FFilterKeys.empty() && FFilterKeyIndexPos == FIndexPos;
}

void TLocalDataCursor::ClearFilterKeys() {
  FFilterKeys.clear();
  FFilterKeyIndexPos = -1;
  if (tree_ != nullptr) walk_.SetFilterKeys(nullptr);
}

std::vector<std::uint8_t> TLocalDataCursor::FilterKeyEntry(std::int32_t RecordNumber,
                                                           const std::uint8_t* RecordBuffer) const {
  const auto key_size = static_cast<std::size_t>(tree_->KeySize());
  std::vector<std::uint8_t> entry(key_size + 4, 0);
  GetKeyValues(RecordBuffer, entry.data());
  EncodeFixed32(entry.data() + key_size, static_cast<std::uint32_t>(RecordNumber));
  return entry;
}

void TLocalDataCursor::BuildFilterKeyList() {
  ClearFilterKeys();
  if (!FFiltersInEffect || FDataTable == nullptr || tree_ == nullptr || IsPhysicalNavigation() ||
      RangeInEffect()) {
    return;
  }
  const std::int64_t used = FDataTable->PhysicalRecordsUsed();
  if (used <= 0 || FFilterRecordCount <= 0) return;
  // At most the threshold's share of the records, the threshold itself included.
  if (std::int64_t{FFilterRecordCount} * 100 > std::int64_t{GetDataEngine().FilterIndexThreshhold} * used) return;
  FFilterKeyIndexPos = FIndexPos;
  std::vector<std::uint8_t> record(FRecordSize, 0);
  scanning_ = true;
  struct TScanGuard {
    bool& flag;
    ~TScanGuard() { flag = false; }
  } guard{scanning_};
  FFilterKeys.reserve(static_cast<std::size_t>(FFilterRecordCount));
  std::int32_t at = 0;
  while (FFilterBitmap.NextBitSet(at)) {
    if (!ReadRecordInto(at, TReadDirection::Forward, record.data()) ||
        GetRecordStatus(record.data()) == kRecordDeleted) {
      continue;
    }
    FFilterKeys.push_back(FilterKeyEntry(at, record.data()));
  }
  std::sort(FFilterKeys.begin(), FFilterKeys.end(), [this](const auto& a, const auto& b) {
    return tree_->CompareKeys(a.data(), b.data()) < 0;
  });
  if (FFilterKeys.empty()) FFilterKeyIndexPos = -1;
  walk_.SetFilterKeys(FilterKeysInUse() ? &FFilterKeys : nullptr);
}

bool TLocalDataCursor::EraseFilterKeyOf(std::int32_t RecordNumber) {
  const auto key_size = static_cast<std::size_t>(tree_->KeySize());
  // Entries carry their record numbers: a record's entry is found without
  // its old image.
  const auto it = std::find_if(FFilterKeys.begin(), FFilterKeys.end(), [&](const auto& entry) {
    return entry.size() >= key_size + 4 &&
           DecodeFixed32(entry.data() + key_size) == static_cast<std::uint32_t>(RecordNumber);
  });
  if (it == FFilterKeys.end()) return false;
  FFilterKeys.erase(it);
  return true;
}

void TLocalDataCursor::DeleteRecordFromFilterKeys(std::int32_t RecordNumber) {
  if (FFilterKeys.empty() || tree_ == nullptr) return;
  EraseFilterKeyOf(RecordNumber);
  if (FFilterKeys.empty()) ClearFilterKeys();
}

void TLocalDataCursor::UpdateRecordInFilterKeys(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) {
  if (FFilterKeys.empty() || tree_ == nullptr) return;
  if (FFilterKeyIndexPos != FIndexPos) {
    ClearFilterKeys();
    return;
  }
  EraseFilterKeyOf(RecordNumber);
  const bool passes = FFilterRecordCount > 0 && RecordNumber >= 1 &&
                      RecordNumber <= FFilterBitmap.BitCount() && FFilterBitmap.BitSet(RecordNumber);
  if (passes) {
    std::vector<std::uint8_t> entry = FilterKeyEntry(RecordNumber, RecordBuffer);
    const auto at = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), entry,
                                     [this](const auto& a, const auto& b) {
                                       return tree_->CompareKeys(a.data(), b.data()) < 0;
                                     });
    FFilterKeys.insert(at, std::move(entry));
  }
  if (FFilterKeys.empty()) ClearFilterKeys();
}

// ---------------------------------------------------------------------------
// Re-binding parameter constants

void TFilterExpression::ResetFilterExpression(const std::uint8_t* RecordBuffer, void* ClientData,
                                              pEvaluateFieldCallback FieldCallback,
                                              std::int32_t LocaleID) {
  std::vector<TExpToken*> pending{FFilterTokens.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->FTokenType == etCONST && node->FParamExpToken != nullptr) {
      EvaluateExpToken(node->FParamExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
      node->CopyValue(*node->FParamExpToken);
      continue;
    }
    pending.push_back(node->LeftExpToken());
    pending.push_back(node->RightExpToken());
    for (const auto& a : node->FArgumentExpTokens) pending.push_back(a.get());
  }
}

void TLocalDataCursor::ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                                   pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) {
  auto it = FindFilter(FilterHandle);
  if (FilterHandle == nullptr || it == FFilters.end()) RaiseError(VEDRIX_NOSUCHFILTER);
  TFilter& filter = **it;
  if (FDataTable == nullptr) return;
  TReadBracket bracket(*this);
  try {
    if (filter.Expression() != nullptr) {
      filter.Expression()->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
    }
    UpdateFilter(filter);
  } catch (...) {
    // No filter stays active with a partial result.
    filter.SetActive(false);
    filter.Bitmap().SetBitCount(0);
    UpdateFiltersInEffect();
    RefreshFilterResult();
    RepositionCurrentRecord();
    throw;
  }
  RefreshFilterResult();
  RepositionCurrentRecord();
}

}  // namespace vedrix
