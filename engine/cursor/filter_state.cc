// The filter state of the local cursor: callback filters evaluated record
// by record into bitmaps, the range bitmap, their combination, and the
// check of one record against range and filters.
#include "engine/cursor/filter_state.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// TFilter

TFilter::TFilter(void* ClientData, TFilterFunction Callback, bool UseExisting)
    : FClientData(ClientData), FCallbackFunction(Callback), FUseExistingBitmaps(UseExisting) {}

TFilter::TFilter(std::function<bool(const std::uint8_t*, std::int32_t)> Predicate, bool UseExisting)
    : predicate_(std::move(Predicate)), FIsCallbackFilter(false), FUseExistingBitmaps(UseExisting) {}

bool TFilter::Evaluate(std::int32_t RecordSize, const std::uint8_t* RecordBuffer,
                       std::int32_t RecordNumber) const {
  if (predicate_) return predicate_(RecordBuffer, RecordNumber);
  return FCallbackFunction(FClientData, RecordSize, RecordBuffer, RecordNumber);
}

// ---------------------------------------------------------------------------
// Filters of the cursor

TFilter* TLocalDataCursor::AddFilter(void* ClientData, TFilterFunction FilterCallBack,
                                     bool UseExisting) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (filters_.Filters().size() >= kMaxCursorFilters) RaiseError(VEDRIX_INTERNALLIMIT);
  if (FilterCallBack == nullptr) {
    RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  }
  return filters_.Add(std::make_unique<TFilter>(ClientData, FilterCallBack, UseExisting));
}

void TLocalDataCursor::CheckCallbacks(void* NewClientData) {
  TDataCursor::CheckCallbacks(NewClientData);
  filters_.SetCallbackClientData(NewClientData);
}

void TLocalDataCursor::ActivateFilter(TFilter* FilterHandle) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  TFilter* one = nullptr;
  if (FilterHandle != nullptr) {
    one = filters_.Find(FilterHandle);
    if (one == nullptr) {
      UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    one->SetActive(true);
  } else {
    filters_.SetAllActive(true);
  }
  UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
    const auto start = std::chrono::steady_clock::now();
    try {
      if (one != nullptr) {
        UpdateFilter(*one);
      } else {
        UpdateAllFilters();
      }
    } catch (...) {
      // A filter whose evaluation failed is not left active with a partial
      // result: what was being activated is deactivated again.
      for (const auto& f : filters_.Filters()) {
        if (one == nullptr || f.get() == one) {
          f->SetActive(false);
          f->Bitmap().SetBitCount(0);
        }
      }
      UpdateFiltersInEffect();
      RefreshFilterResult();
      throw;
    }
    filters_.SetExecutionTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

void TLocalDataCursor::RefreshFilterResult() {
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  BuildFilterKeyList();
}

void TLocalDataCursor::DeactivateFilter(TFilter* FilterHandle) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (FilterHandle != nullptr) {
    TFilter* filter = filters_.Find(FilterHandle);
    if (filter == nullptr) {
      UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    filter->SetActive(false);
  } else {
    filters_.SetAllActive(false);
  }
  UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
    RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

void TLocalDataCursor::DropFilter(TFilter* FilterHandle) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (FilterHandle != nullptr) {
    if (!filters_.Remove(FilterHandle)) {
      UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
  } else {
    filters_.RemoveAll();
  }
  UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
    RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

// ---------------------------------------------------------------------------
// Bitmaps

void TLocalDataCursor::UpdateFiltersInEffect() {
  filters_.UpdateInEffect(IsPhysicalNavigation());
}

void TLocalDataCursor::ApplyFilterBitmapToTree() {
  if (position_.Tree() == nullptr) return;
  position_.Walk().SetFilterBitmap(filters_.InEffect() ? &filters_.Result() : nullptr);
  position_.Walk().SetFilterKeys(FilterKeysInUse() ? &filters_.Keys() : nullptr);
}

void TLocalDataCursor::UpdateRangeBitmap() {
  if (!RangeInEffect() || !range_.HasKeys()) return;
  TDataBitmap& range = filters_.RangeBitmap();
  range.ClearBits();
  range.SetBitCount(FDataTable->PhysicalRecordsUsed());
  position_.Tree()->SetBitsUpToKey(range_.BeginKey().data(), range_.EndKey().data(), range);
}

void TLocalDataCursor::UpdateFilter(TFilter& Filter) {
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  if (!Filter.IsActive() || used <= 0) return;
  filters_.Result().SetBitCount(used);
  TDataBitmap& bitmap = Filter.Bitmap();
  bool upper_and = false;
  if (RangeInEffect()) {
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
    if (RangeInEffect()) bitmap.AndBits(filters_.RangeBitmap());
    upper_and = true;
  }
  if (Filter.Expression() != nullptr) {
    EvaluateFilterExpression(Filter, bitmap, upper_and);
  } else {
    ScanRecordsIntoBitmap(bitmap, Filter, upper_and);
  }
}

void TLocalDataCursor::UpdateAllFilters() {
  if (!filters_.InEffect() || FDataTable == nullptr) return;
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  if (used <= 0) return;
  filters_.Result().SetBitCount(used);
  UpdateRangeBitmap();
  for (const auto& f : filters_.Filters()) {
    if (f->IsActive()) UpdateFilter(*f);
  }
}

void TLocalDataCursor::ScanRecordsIntoBitmap(TDataBitmap& Bitmap, const TFilter& Filter,
                                             bool UpperAnd) {
  if (Bitmap.BitCount() == 0) return;
  if (!UpperAnd) Bitmap.SetBits();
  KeepRecordsInBitmap(Bitmap, &Filter);
}

void TLocalDataCursor::ClearDeletedRecords(TDataBitmap& Bitmap) { KeepRecordsInBitmap(Bitmap, nullptr); }

void TLocalDataCursor::KeepRecordsInBitmap(TDataBitmap& Bitmap, const TFilter* Filter) {
  // The pass holds the table read lock from its first read; after every
  // max(1, records div MaxReadLockCount) records it looks at the clock, and
  // once it has held the lock for a statement pass's slice it lets writers
  // of other processes in (as TCursorReadPass does).
  const std::int32_t max_locks = std::max<std::int32_t>(1, filters_.PassSettings().MaxReadLockCount);
  const std::int32_t check_every = std::max(1, Bitmap.TotalBitsSet() / max_locks);
  const bool strict = DataSession().StrictChangeDetection();
  auto held_since = TCursorReadPass::TClock::now();
  auto let_writers_in = [&] {
    const auto now = TCursorReadPass::TClock::now();
    if (now - held_since < TCursorReadPass::kHoldSlice) return;
    if (strict) {
      // The bracket's hold is given back and taken again: a writer that
      // waited gets in between, and the new hold finds its change. (A pass
      // outside a bracket of its own, under a change's write lock, keeps
      // what it holds.)
      if (FReadBracketHolds == 0) return;
      FDataTable->Locks().ReadUnlockTable();
      FDataTable->Locks().ReadLockTable();
    } else {
      // The lock the reads took goes back; the next read takes it again.
      EndRead();
    }
    held_since = TCursorReadPass::TClock::now();
  };
  std::vector<std::uint8_t> record(layout_.RecordSize(), 0);
  TCursorFilters::TScan scan(filters_);
  std::int32_t visited = 0;
  std::int32_t at = 0;
  while (Bitmap.NextBitSet(at)) {
    if (!ReadRecordInto(at, TReadDirection::Forward, record.data()) ||
        TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) {
      Bitmap.ClearBit(at);
    } else if (Filter != nullptr) {
      try {
        if (!Filter->Evaluate(layout_.RecordSize(), record.data(), at)) Bitmap.ClearBit(at);
      } catch (const EVEDRIXEngineError& e) {
        // A record another user deleted or changed meanwhile drops out.
        if (e.ErrorCode() != VEDRIX_KEYORRECDELETED) throw;
        Bitmap.ClearBit(at);
      }
    }
    if (++visited % check_every == 0) let_writers_in();
  }
}

void TLocalDataCursor::CleanPhysicalBitmap() {
  if (!IsPhysicalNavigation()) return;
  if (filters_.AnyActive()) return;
  if (filters_.Result().TotalBitsSet() > filters_.RecordCount()) {
    ClearDeletedRecords(filters_.Result());
    filters_.ResultChanged();
  }
}

void TLocalDataCursor::CombineFilterBitmaps() {
  if (!filters_.InEffect() || FDataTable == nullptr) return;
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  const bool range = RangeInEffect();
  if (range && used > 0 && filters_.RangeBitmap().BitCount() != used) UpdateRangeBitmap();
  filters_.Combine(used, range, TotalRecordCount());
}

void TLocalDataCursor::RefreshRangeAndFilters() {
  if (FDataTable == nullptr) return;
  if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
  UpdateAllFilters();
  RefreshFilterResult();
}

void TLocalDataCursor::UpdateRecordInFilters(std::int32_t RecordNumber,
                                             const std::uint8_t* RecordBuffer) {
  if (!filters_.InEffect() || RecordNumber < 1) return;
  const std::int32_t used = std::max(FDataTable->PhysicalRecordsUsed(), RecordNumber);
  if (std::as_const(filters_).Result().BitCount() != used) filters_.Result().SetBitCount(used);
  if (RangeInEffect() && range_.HasKeys()) {
    TDataBitmap& range = filters_.RangeBitmap();
    range.SetBitCount(used);
    std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
    GetKeyValues(RecordBuffer, key.data());
    if (range_.Contains(*position_.Tree(), key.data())) {
      range.SetBit(RecordNumber);
    } else {
      range.ClearBit(RecordNumber);
    }
  }
  filters_.UpdateRecord(RecordNumber, used, layout_.RecordSize(), RecordBuffer);
}

void TLocalDataCursor::DeleteRecordFromFilters(std::int32_t RecordNumber) {
  if (!filters_.InEffect()) return;
  filters_.ClearRecord(RecordNumber, false);
}

// After the cursor's own insert or change of a record (RecordBuffer its
// new image) and after its delete: the range's sequence numbers and, with
// filters in effect, the record's bits follow, one record at a time.
void TLocalDataCursor::RefreshRangeAndFilterUpdate(std::int32_t RecordNumber,
                                                   const std::uint8_t* RecordBuffer) {
  if (FDataTable == nullptr) return;
  if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
  if (!filters_.InEffect()) return;
  UpdateRecordInFilters(RecordNumber, RecordBuffer);
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  UpdateRecordInFilterKeys(RecordNumber, RecordBuffer);
}

void TLocalDataCursor::RefreshRangeAndFilterDelete(std::int32_t RecordNumber) {
  if (FDataTable == nullptr) return;
  if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
  if (!filters_.InEffect()) return;
  DeleteRecordFromFilters(RecordNumber);
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  DeleteRecordFromFilterKeys(RecordNumber);
}

bool TLocalDataCursor::RecordPassesRangeAndFilters(std::int32_t RecordNumber,
                                                   const std::uint8_t* RecordBuffer) {
  if (FDataTable == nullptr || FDataTable->PhysicalRecordsUsed() == 0) return false;
  if (TRecordLayout::GetRecordStatus(RecordBuffer) == kRecordDeleted) {
    if (filters_.InEffect()) {
      filters_.ClearRecord(RecordNumber, true);
      DeleteRecordFromFilterKeys(RecordNumber);
    }
    return false;
  }
  if (IsPhysicalNavigation()) return true;
  if (RangeInEffect() && range_.HasKeys()) {
    std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
    GetKeyValues(RecordBuffer, key.data());
    const bool inside = range_.Contains(*position_.Tree(), key.data());
    TDataBitmap& range = filters_.RangeBitmap();
    if (RecordNumber >= 1 && RecordNumber <= range.BitCount()) {
      if (inside) {
        range.SetBit(RecordNumber);
      } else {
        range.ClearBit(RecordNumber);
      }
    }
    if (!inside) return false;
  }
  return !filters_.InEffect() || filters_.ActiveFiltersPass(RecordNumber);
}

}  // namespace vedrix
