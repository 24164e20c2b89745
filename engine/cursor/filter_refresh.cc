// The steps between the local cursor's table and its filter state: filters
// evaluated into bitmaps, the range bitmap, their combination handed to the
// tree, the key list of a small result, and the upkeep of one record's bits
// and entry after the cursor's own changes.
#include "engine/cursor/filter_refresh.h"

#include <algorithm>
#include <utility>

#include "engine/btree/btree.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/cursor/filter_evaluation.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

namespace {

// The most records between two of a result that a read of the first still
// reads ahead over.
constexpr std::int32_t kCloseResultGap = 8;

}  // namespace

TFilterRefresh::TFilterRefresh(TLocalDataCursor& Cursor)
    : cursor_(Cursor), filters_(Cursor.filters_), position_(Cursor.position_), range_(Cursor.range_) {}

// ---------------------------------------------------------------------------
// Bitmaps

void TFilterRefresh::RefreshFilterResult() {
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  BuildFilterKeyList();
}

void TFilterRefresh::UpdateFiltersInEffect() {
  filters_.UpdateInEffect(cursor_.IsPhysicalNavigation());
}

void TFilterRefresh::ApplyFilterBitmapToTree() {
  if (position_.Tree() == nullptr) return;
  position_.Walk().SetFilterBitmap(filters_.InEffect() ? &filters_.Result() : nullptr);
  position_.Walk().SetFilterKeys(FilterKeysInUse(cursor_) ? &filters_.Keys() : nullptr);
}

void TFilterRefresh::UpdateRangeBitmap() {
  if (!cursor_.RangeInEffect() || !range_.HasKeys()) return;
  TDataBitmap& range = filters_.RangeBitmap();
  range.ClearBits();
  range.SetBitCount(cursor_.FDataTable->Headers().PhysicalRecordsUsed());
  position_.Tree()->SetBitsUpToKey(range_.BeginKey().data(), range_.EndKey().data(), range);
}

void TFilterRefresh::UpdateFilter(TFilter& Filter) {
  const std::int32_t used = cursor_.FDataTable->Headers().PhysicalRecordsUsed();
  if (!Filter.IsActive() || used <= 0) return;
  filters_.Result().SetBitCount(used);
  TDataBitmap& bitmap = Filter.Bitmap();
  bool upper_and = false;
  if (cursor_.RangeInEffect()) {
    UpdateRangeBitmap();
    bitmap.Assign(filters_.RangeBitmap());
    upper_and = true;
  } else {
    bitmap.SetBitCount(used);
    bitmap.SetBits();
  }
  if (Filter.UseExistingBitmaps() && Filter.OptimizeLevel() != olFull) {
    // Only what the active filters before this one kept is evaluated.
    bitmap.SetBitCount(used);
    bitmap.SetBits();
    for (const auto& f : filters_.Filters()) {
      if (f.get() == &Filter) break;
      if (f->IsActive()) bitmap.AndBits(f->Bitmap());
    }
    if (cursor_.RangeInEffect()) bitmap.AndBits(filters_.RangeBitmap());
    upper_and = true;
  }
  if (Filter.Expression() != nullptr) {
    EvaluateFilterExpression(Filter, bitmap, upper_and);
  } else {
    ScanRecordsIntoBitmap(bitmap, Filter, upper_and);
  }
}

void TFilterRefresh::UpdateAllFilters() {
  if (!filters_.InEffect() || cursor_.FDataTable == nullptr) return;
  const std::int32_t used = cursor_.FDataTable->Headers().PhysicalRecordsUsed();
  if (used <= 0) return;
  filters_.Result().SetBitCount(used);
  UpdateRangeBitmap();
  for (const auto& f : filters_.Filters()) {
    if (f->IsActive()) UpdateFilter(*f);
  }
}

void TFilterRefresh::ScanRecordsIntoBitmap(TDataBitmap& Bitmap, const TFilter& Filter,
                                             bool UpperAnd) {
  if (Bitmap.BitCount() == 0) return;
  if (!UpperAnd) Bitmap.SetBits();
  KeepRecordsInBitmap(Bitmap, &Filter);
}

void TFilterRefresh::ClearDeletedRecords(TDataBitmap& Bitmap) { KeepRecordsInBitmap(Bitmap, nullptr); }

void TFilterRefresh::KeepRecordsInBitmap(TDataBitmap& Bitmap, const TFilter* Filter) {
  // The pass holds the table read lock from its first read; after every
  // max(1, records div MaxReadLockCount) records it looks at the clock, and
  // once it has held the lock for a statement pass's slice it lets writers
  // of other processes in (as TCursorReadPass does).
  const std::int32_t max_locks = std::max<std::int32_t>(1, filters_.PassSettings().MaxReadLockCount);
  const std::int32_t check_every = std::max(1, Bitmap.TotalBitsSet() / max_locks);
  const bool strict = cursor_.DataSession().StrictChangeDetection();
  auto held_since = TCursorReadPass::TClock::now();
  auto let_writers_in = [&] {
    const auto now = TCursorReadPass::TClock::now();
    if (now - held_since < TCursorReadPass::kHoldSlice) return;
    if (strict) {
      // The bracket's hold is given back and taken again: a writer that
      // waited gets in between, and the new hold finds its change. (A pass
      // outside a bracket of its own, under a change's write lock, keeps
      // what it holds.)
      if (cursor_.FReadBracketHolds == 0) return;
      cursor_.FDataTable->Locks().ReadUnlockTable();
      cursor_.FDataTable->Locks().ReadLockTable();
    } else {
      // The lock the reads took goes back; the next read takes it again.
      cursor_.EndRead();
    }
    held_since = TCursorReadPass::TClock::now();
  };
  std::vector<std::uint8_t> record(cursor_.layout_.RecordSize(), 0);
  TCursorFilters::TScan scan(filters_);
  std::int32_t visited = 0;
  std::int32_t at = 0;
  while (Bitmap.NextBitSet(at)) {
    if (!cursor_.ReadRecordInto(at, TReadDirection::Forward, record.data()) ||
        TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) {
      Bitmap.ClearBit(at);
    } else if (Filter != nullptr) {
      try {
        if (!Filter->Evaluate(cursor_.layout_.RecordSize(), record.data(), at)) Bitmap.ClearBit(at);
      } catch (const EVEDRIXEngineError& e) {
        // A record another user deleted or changed meanwhile drops out.
        if (e.ErrorCode() != VEDRIX_KEYORRECDELETED) throw;
        Bitmap.ClearBit(at);
      }
    }
    if (++visited % check_every == 0) let_writers_in();
  }
}

void TFilterRefresh::CombineFilterBitmaps() {
  if (!filters_.InEffect() || cursor_.FDataTable == nullptr) return;
  const std::int32_t used = cursor_.FDataTable->Headers().PhysicalRecordsUsed();
  const bool range = cursor_.RangeInEffect();
  if (range && used > 0 && filters_.RangeBitmap().BitCount() != used) UpdateRangeBitmap();
  filters_.Combine(used, range, cursor_.TotalRecordCount());
}

void TFilterRefresh::RefreshRangeAndFilters() {
  if (cursor_.FDataTable == nullptr) return;
  if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
  UpdateAllFilters();
  RefreshFilterResult();
}

void TFilterRefresh::UpdateRecordInFilters(std::int32_t RecordNumber,
                                             const std::uint8_t* RecordBuffer) {
  if (!filters_.InEffect() || RecordNumber < 1) return;
  const std::int32_t used = std::max(cursor_.FDataTable->Headers().PhysicalRecordsUsed(), RecordNumber);
  if (std::as_const(filters_).Result().BitCount() != used) filters_.Result().SetBitCount(used);
  if (cursor_.RangeInEffect() && range_.HasKeys()) {
    TDataBitmap& range = filters_.RangeBitmap();
    range.SetBitCount(used);
    std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
    cursor_.GetKeyValues(RecordBuffer, key.data());
    if (range_.Contains(*position_.Tree(), key.data())) {
      range.SetBit(RecordNumber);
    } else {
      range.ClearBit(RecordNumber);
    }
  }
  filters_.UpdateRecord(RecordNumber, used, cursor_.layout_.RecordSize(), RecordBuffer);
}

void TFilterRefresh::DeleteRecordFromFilters(std::int32_t RecordNumber) {
  if (!filters_.InEffect()) return;
  filters_.ClearRecord(RecordNumber, false);
}

// ---------------------------------------------------------------------------
// The key list


void TFilterRefresh::ClearFilterKeys() {
  filters_.ClearKeys();
  if (position_.Tree() != nullptr) position_.Walk().SetFilterKeys(nullptr);
}

std::vector<std::uint8_t> TFilterRefresh::FilterKeyEntry(std::int32_t RecordNumber,
                                                           const std::uint8_t* RecordBuffer) const {
  const auto key_size = static_cast<std::size_t>(position_.Tree()->KeySize());
  std::vector<std::uint8_t> entry(key_size + 4, 0);
  cursor_.GetKeyValues(RecordBuffer, entry.data());
  EncodeFixed32(entry.data() + key_size, static_cast<std::uint32_t>(RecordNumber));
  return entry;
}

TCursorFilters::TKeyCompare TFilterRefresh::FilterKeyCompare(const TLocalDataCursor& Cursor) {
  const TIndexTree* tree = Cursor.position_.Tree();
  if (tree == nullptr) return {};
  return [tree](const std::uint8_t* a, const std::uint8_t* b) { return tree->CompareKeys(a, b); };
}

void TFilterRefresh::BuildFilterKeyList() {
  ClearFilterKeys();
  if (!filters_.InEffect() || cursor_.FDataTable == nullptr || position_.Tree() == nullptr || cursor_.IsPhysicalNavigation() ||
      cursor_.RangeInEffect()) {
    return;
  }
  if (!filters_.SmallEnoughForKeys(cursor_.FDataTable->Headers().PhysicalRecordsUsed(), filters_.PassSettings().FilterIndexThreshold)) return;
  std::vector<std::uint8_t> record(cursor_.layout_.RecordSize(), 0);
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
      if (!cursor_.ReadRecordInto(at, close ? TReadDirection::Forward : TReadDirection::None, record.data()) ||
          TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) {
        continue;
      }
      entries.push_back(FilterKeyEntry(at, record.data()));
    }
  }
  filters_.SetKeys(std::move(entries), cursor_.FIndexPos, FilterKeyCompare(cursor_));
  position_.Walk().SetFilterKeys(FilterKeysInUse(cursor_) ? &filters_.Keys() : nullptr);
}

void TFilterRefresh::DeleteRecordFromFilterKeys(std::int32_t RecordNumber) {
  if (filters_.Keys().empty() || position_.Tree() == nullptr) return;
  filters_.EraseKeyOf(RecordNumber, static_cast<std::size_t>(position_.Tree()->KeySize()));
  if (filters_.Keys().empty()) ClearFilterKeys();
}

// After the cursor's own insert or change of record RecordNumber (its new
// image in RecordBuffer): the record's entry follows its key and whether
// it still passes. Nothing while the list is empty.
void TFilterRefresh::UpdateRecordInFilterKeys(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) {
  if (filters_.Keys().empty() || position_.Tree() == nullptr) return;
  if (filters_.KeysIndexPos() != cursor_.FIndexPos) {
    ClearFilterKeys();
    return;
  }
  filters_.EraseKeyOf(RecordNumber, static_cast<std::size_t>(position_.Tree()->KeySize()));
  const TDataBitmap& result = filters_.Result();
  const bool passes = filters_.RecordCount() > 0 && RecordNumber >= 1 &&
                      RecordNumber <= result.BitCount() && result.BitSet(RecordNumber);
  if (passes) filters_.InsertKey(FilterKeyEntry(RecordNumber, RecordBuffer), FilterKeyCompare(cursor_));
  if (filters_.Keys().empty()) ClearFilterKeys();
}

void TFilterRefresh::EvaluateFilterExpression(TFilter& Filter, TDataBitmap& Bitmap, bool UpperAnd) {
  TFilterEvaluation evaluation(cursor_);
  TExpToken* root = Filter.Expression()->Tokens();
  // Ratings follow the table: key counts change with the records.
  if (Filter.Expression()->CalculateCosts()) {
    Filter.SetOptimizeLevel(evaluation.GetExpressionOptimizeLevel(*root, true, 0));
  }
  evaluation.EvaluateIntoBitmap(Bitmap, *root, UpperAnd ? eoAND : eoNOTDEFINED);
}

bool TFilterRefresh::FilterKeysInUse(const TLocalDataCursor& Cursor) {
  return Cursor.filters_.InEffect() && Cursor.position_.Tree() != nullptr && !Cursor.filters_.Keys().empty() &&
         Cursor.filters_.KeysIndexPos() == Cursor.FIndexPos;
}

}  // namespace vedrix
