// The filter key list: the sorted current-index keys of a small filter
// result, its upkeep after the cursor's own changes, and the re-binding of a
// filter's parameter constants.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/record_buffer.h"
#include "engine/btree/btree.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// The cursor's list

namespace {

// The most records between two of a result that a read of the first still
// reads ahead over.
constexpr std::int32_t kCloseResultGap = 8;

}  // namespace

bool TLocalDataCursor::FilterKeysInUse() const {
  return filters_.InEffect() && position_.Tree() != nullptr && !filters_.Keys().empty() &&
         filters_.KeysIndexPos() == FIndexPos;
}

void TLocalDataCursor::ClearFilterKeys() {
  filters_.ClearKeys();
  if (position_.Tree() != nullptr) position_.Walk().SetFilterKeys(nullptr);
}

std::vector<std::uint8_t> TLocalDataCursor::FilterKeyEntry(std::int32_t RecordNumber,
                                                           const std::uint8_t* RecordBuffer) const {
  const auto key_size = static_cast<std::size_t>(position_.Tree()->KeySize());
  std::vector<std::uint8_t> entry(key_size + 4, 0);
  GetKeyValues(RecordBuffer, entry.data());
  EncodeFixed32(entry.data() + key_size, static_cast<std::uint32_t>(RecordNumber));
  return entry;
}

TCursorFilters::TKeyCompare TLocalDataCursor::FilterKeyCompare() const {
  if (position_.Tree() == nullptr) return {};
  const TIndexTree* tree = position_.Tree();
  return [tree](const std::uint8_t* a, const std::uint8_t* b) { return tree->CompareKeys(a, b); };
}

void TLocalDataCursor::BuildFilterKeyList() {
  ClearFilterKeys();
  if (!filters_.InEffect() || FDataTable == nullptr || position_.Tree() == nullptr || IsPhysicalNavigation() ||
      RangeInEffect()) {
    return;
  }
  if (!filters_.SmallEnoughForKeys(FDataTable->PhysicalRecordsUsed(), filters_.PassSettings().FilterIndexThreshold)) return;
  std::vector<std::uint8_t> record(layout_.RecordSize(), 0);
  TCursorFilters::TKeyList entries;
  {
    TCursorFilters::TScan scan(filters_);
    entries.reserve(static_cast<std::size_t>(filters_.RecordCount()));
    std::int32_t at = 0;
    while (filters_.Result().NextBitSet(at)) {
      // Reads run ahead only where the result's records lie close together:
      // the records of a sparse result (a word search's) are read one by
      // one, instead of each pulling a run of records it does not hold
      // through the cache and pushing the others out.
      std::int32_t next = at;
      const bool close = filters_.Result().NextBitSet(next) && next - at <= kCloseResultGap;
      if (!ReadRecordInto(at, close ? TReadDirection::Forward : TReadDirection::None, record.data()) ||
          TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) {
        continue;
      }
      entries.push_back(FilterKeyEntry(at, record.data()));
    }
  }
  filters_.SetKeys(std::move(entries), FIndexPos, FilterKeyCompare());
  position_.Walk().SetFilterKeys(FilterKeysInUse() ? &filters_.Keys() : nullptr);
}

void TLocalDataCursor::DeleteRecordFromFilterKeys(std::int32_t RecordNumber) {
  if (filters_.Keys().empty() || position_.Tree() == nullptr) return;
  filters_.EraseKeyOf(RecordNumber, static_cast<std::size_t>(position_.Tree()->KeySize()));
  if (filters_.Keys().empty()) ClearFilterKeys();
}

// After the cursor's own insert or change of record RecordNumber (its new
// image in RecordBuffer): the record's entry follows its key and whether
// it still passes. Nothing while the list is empty.
void TLocalDataCursor::UpdateRecordInFilterKeys(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) {
  if (filters_.Keys().empty() || position_.Tree() == nullptr) return;
  if (filters_.KeysIndexPos() != FIndexPos) {
    ClearFilterKeys();
    return;
  }
  filters_.EraseKeyOf(RecordNumber, static_cast<std::size_t>(position_.Tree()->KeySize()));
  const TDataBitmap& result = filters_.Result();
  const bool passes = filters_.RecordCount() > 0 && RecordNumber >= 1 &&
                      RecordNumber <= result.BitCount() && result.BitSet(RecordNumber);
  if (passes) filters_.InsertKey(FilterKeyEntry(RecordNumber, RecordBuffer), FilterKeyCompare());
  if (filters_.Keys().empty()) ClearFilterKeys();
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

// Re-evaluates every constant of the filter's tree that carries a
// parameter expression (ParamExpToken) for RecordBuffer, through
// FieldCallback with ClientData and LocaleID, and evaluates the filter
// again with those values (correlated sub-selects re-bind the outer
// row). 10050 for a handle not of this cursor. An evaluation that fails
// leaves the filter inactive and raises.
void TLocalDataCursor::ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                                   pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  TFilter* found = filters_.Find(FilterHandle);
  if (found == nullptr) RaiseError(VEDRIX_NOSUCHFILTER);
  TFilter& filter = *found;
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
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
      position_.RepositionCurrentRecord();
      throw;
    }
    RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

}  // namespace vedrix
