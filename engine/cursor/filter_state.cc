// The filter state of the local cursor: callback filters evaluated record
// by record into bitmaps, the range bitmap, their combination, and the
// check of one record against range and filters.
#include "engine/cursor/filter_state.h"

#include <algorithm>
#include <chrono>

#include "engine/core/engine.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

void ClearBitIfPresent(TDataBitmap& bitmap, std::int32_t position) {
  if (position >= 1 && position <= bitmap.BitCount()) bitmap.ClearBit(position);
}

}  // namespace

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

std::vector<std::unique_ptr<TFilter>>::iterator TLocalDataCursor::FindFilter(TFilter* FilterHandle) {
  return std::find_if(FFilters.begin(), FFilters.end(),
                      [FilterHandle](const auto& f) { return f.get() == FilterHandle; });
}

TFilter* TLocalDataCursor::AddFilter(void* ClientData, TFilterFunction FilterCallBack,
                                     bool UseExisting) {
  if (FFilters.size() >= kMaxCursorFilters) RaiseError(VEDRIX_INTERNALLIMIT);
  if (FilterCallBack == nullptr) {
    RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  }
  auto filter = std::make_unique<TFilter>(ClientData, FilterCallBack, UseExisting);
  TFilter* handle = filter.get();
  if (UseExisting) {
    FFilters.push_back(std::move(filter));
  } else {
    // Filters that start from the earlier ones' results come last.
    auto at = std::find_if(FFilters.begin(), FFilters.end(),
                           [](const auto& f) { return f->UseExistingBitmaps(); });
    FFilters.insert(at, std::move(filter));
  }
  return handle;
}

void TLocalDataCursor::CheckCallbacks(void* NewClientData) {
  TDataCursor::CheckCallbacks(NewClientData);
  for (auto& f : FFilters) {
    if (f->IsCallbackFilter()) f->SetClientData(NewClientData);
  }
}

void TLocalDataCursor::ActivateFilter(TFilter* FilterHandle) {
  TFilter* one = nullptr;
  if (FilterHandle != nullptr) {
    auto it = FindFilter(FilterHandle);
    if (it == FFilters.end()) {
      UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    one = it->get();
    one->SetActive(true);
  } else {
    for (auto& f : FFilters) f->SetActive(true);
  }
  UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  TReadBracket bracket(*this);
  if (tree_ != nullptr) tree_->CalculateRangeSequenceNumbers();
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
    for (auto& f : FFilters) {
      if (one == nullptr || f.get() == one) {
        f->SetActive(false);
        f->Bitmap().SetBitCount(0);
      }
    }
    UpdateFiltersInEffect();
    RefreshFilterResult();
    throw;
  }
  FFilterExecutionTime =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RefreshFilterResult();
  RepositionCurrentRecord();
}

void TLocalDataCursor::RefreshFilterResult() {
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  BuildFilterKeyList();
}

void TLocalDataCursor::DeactivateFilter(TFilter* FilterHandle) {
  if (FilterHandle != nullptr) {
    auto it = FindFilter(FilterHandle);
    if (it == FFilters.end()) {
      UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    (*it)->SetActive(false);
  } else {
    for (auto& f : FFilters) f->SetActive(false);
  }
  UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  TReadBracket bracket(*this);
  if (tree_ != nullptr) tree_->CalculateRangeSequenceNumbers();
  RefreshFilterResult();
  RepositionCurrentRecord();
}

void TLocalDataCursor::DropFilter(TFilter* FilterHandle) {
  if (FilterHandle != nullptr) {
    auto it = FindFilter(FilterHandle);
    if (it == FFilters.end()) {
      UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    FFilters.erase(it);
  } else {
    FFilters.clear();
  }
  UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  TReadBracket bracket(*this);
  if (tree_ != nullptr) tree_->CalculateRangeSequenceNumbers();
  RefreshFilterResult();
  RepositionCurrentRecord();
}

// ---------------------------------------------------------------------------
// Bitmaps

void TLocalDataCursor::UpdateFiltersInEffect() {
  FFiltersInEffect = IsPhysicalNavigation() ||
                     std::any_of(FFilters.begin(), FFilters.end(),
                                 [](const auto& f) { return f->IsActive(); });
}

void TLocalDataCursor::ApplyFilterBitmapToTree() {
  if (tree_ == nullptr) return;
  walk_.SetFilterBitmap(FFiltersInEffect ? &FFilterBitmap : nullptr);
  walk_.SetFilterKeys(FilterKeysInUse() ? &FFilterKeys : nullptr);
}

void TLocalDataCursor::UpdateRangeBitmap() {
  if (!RangeInEffect() || FBeginBuffer.empty() || FEndBuffer.empty()) return;
  FRangeBitmap.ClearBits();
  FRangeBitmap.SetBitCount(FDataTable->PhysicalRecordsUsed());
  tree_->SetBitsUpToKey(FBeginBuffer.data(), FEndBuffer.data(), FRangeBitmap);
}

void TLocalDataCursor::UpdateFilter(TFilter& Filter) {
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  if (!Filter.IsActive() || used <= 0) return;
  FFilterBitmap.SetBitCount(used);
  TDataBitmap& bitmap = Filter.Bitmap();
  bool upper_and = false;
  if (RangeInEffect()) {
    UpdateRangeBitmap();
    bitmap.Assign(FRangeBitmap);
    upper_and = true;
  } else {
    bitmap.SetBitCount(used);
    bitmap.SetBits();
  }
  if (Filter.UseExistingBitmaps() && Filter.OptimizeLevel() != olFull) {
    // Only what the active filters before this one kept is evaluated.
    bitmap.SetBitCount(used);
    bitmap.SetBits();
    for (const auto& f : FFilters) {
      if (f.get() == &Filter) break;
      if (f->IsActive()) bitmap.AndBits(f->Bitmap());
    }
    if (RangeInEffect()) bitmap.AndBits(FRangeBitmap);
    upper_and = true;
  }
  if (Filter.Expression() != nullptr) {
    EvaluateFilterExpression(Filter, bitmap, upper_and);
  } else {
    ScanRecordsIntoBitmap(bitmap, Filter, upper_and);
  }
}

void TLocalDataCursor::UpdateAllFilters() {
  if (!FFiltersInEffect || FDataTable == nullptr) return;
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  if (used <= 0) return;
  FFilterBitmap.SetBitCount(used);
  UpdateRangeBitmap();
  for (auto& f : FFilters) {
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
  const std::int32_t max_locks = std::max<std::int32_t>(1, GetDataEngine().MaxReadLockCount);
  const std::int32_t unlock_every = std::max(1, Bitmap.TotalBitsSet() / max_locks);
  std::vector<std::uint8_t> record(FRecordSize, 0);
  scanning_ = true;
  struct TScanGuard {
    bool& flag;
    ~TScanGuard() { flag = false; }
  } guard{scanning_};
  std::int32_t visited = 0;
  std::int32_t at = 0;
  while (Bitmap.NextBitSet(at)) {
    if (!ReadRecordInto(at, TReadDirection::Forward, record.data()) ||
        GetRecordStatus(record.data()) == kRecordDeleted) {
      Bitmap.ClearBit(at);
    } else if (Filter != nullptr) {
      try {
        if (!Filter->Evaluate(FRecordSize, record.data(), at)) Bitmap.ClearBit(at);
      } catch (const EVEDRIXEngineError& e) {
        // A record another user deleted or changed meanwhile drops out.
        if (e.ErrorCode() != VEDRIX_KEYORRECDELETED) throw;
        Bitmap.ClearBit(at);
      }
    }
    // Long passes let writers of other processes in now and then.
    if (++visited % unlock_every == 0 && !DataSession().StrictChangeDetection()) EndRead();
  }
}

void TLocalDataCursor::CleanPhysicalBitmap() {
  if (!IsPhysicalNavigation()) return;
  if (std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->IsActive(); })) return;
  if (FFilterBitmap.TotalBitsSet() > FFilterRecordCount) ClearDeletedRecords(FFilterBitmap);
}

void TLocalDataCursor::CombineFilterBitmaps() {
  if (!FFiltersInEffect || FDataTable == nullptr) return;
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  if (used <= 0) {
    FFilterBitmap.SetBitCount(0);
    FFilterRecordCount = 0;
    return;
  }
  FFilterBitmap.SetBitCount(used);
  const bool any_active = std::any_of(FFilters.begin(), FFilters.end(),
                                      [](const auto& f) { return f->IsActive(); });
  if (RangeInEffect()) {
    if (FRangeBitmap.BitCount() != used) UpdateRangeBitmap();
    FFilterBitmap.Assign(FRangeBitmap);
    FFilterBitmap.SetBitCount(used);
    for (const auto& f : FFilters) {
      if (f->IsActive()) FFilterBitmap.AndBits(f->Bitmap());
    }
    FFilterRecordCount = std::min(FFilterBitmap.TotalBitsSet(), TotalRecordCount());
    return;
  }
  FFilterBitmap.SetBits();
  if (any_active) {
    for (const auto& f : FFilters) {
      if (f->IsActive()) FFilterBitmap.AndBits(f->Bitmap());
    }
    FFilterRecordCount = FFilterBitmap.TotalBitsSet();
  } else {
    // Physical order: every record, deleted ones passed over when met.
    FFilterRecordCount = TotalRecordCount();
  }
}

void TLocalDataCursor::RefreshRangeAndFilters() {
  if (FDataTable == nullptr) return;
  if (tree_ != nullptr) tree_->CalculateRangeSequenceNumbers();
  UpdateAllFilters();
  RefreshFilterResult();
}

void TLocalDataCursor::UpdateRecordInFilters(std::int32_t RecordNumber,
                                             const std::uint8_t* RecordBuffer) {
  if (!FFiltersInEffect || RecordNumber < 1) return;
  const std::int32_t used = std::max(FDataTable->PhysicalRecordsUsed(), RecordNumber);
  FFilterBitmap.SetBitCount(used);
  if (RangeInEffect() && !FBeginBuffer.empty()) {
    FRangeBitmap.SetBitCount(used);
    std::vector<std::uint8_t> key(static_cast<std::size_t>(tree_->KeySize()), 0);
    GetKeyValues(RecordBuffer, key.data());
    if (tree_->CompareKeys(key.data(), FBeginBuffer.data()) >= 0 &&
        tree_->CompareKeys(key.data(), FEndBuffer.data()) <= 0) {
      FRangeBitmap.SetBit(RecordNumber);
    } else {
      FRangeBitmap.ClearBit(RecordNumber);
    }
  }
  for (auto& f : FFilters) {
    if (!f->IsActive()) continue;
    TDataBitmap& bitmap = f->Bitmap();
    bitmap.SetBitCount(used);
    bitmap.SetBit(RecordNumber);
    if (!f->Evaluate(FRecordSize, RecordBuffer, RecordNumber)) bitmap.ClearBit(RecordNumber);
  }
}

void TLocalDataCursor::DeleteRecordFromFilters(std::int32_t RecordNumber) {
  if (!FFiltersInEffect) return;
  ClearBitIfPresent(FRangeBitmap, RecordNumber);
  for (auto& f : FFilters) {
    if (f->IsActive()) ClearBitIfPresent(f->Bitmap(), RecordNumber);
  }
}

void TLocalDataCursor::RefreshRangeAndFilterUpdate(std::int32_t RecordNumber,
                                                   const std::uint8_t* RecordBuffer) {
  if (FDataTable == nullptr) return;
  if (tree_ != nullptr) tree_->CalculateRangeSequenceNumbers();
  if (!FFiltersInEffect) return;
  UpdateRecordInFilters(RecordNumber, RecordBuffer);
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  UpdateRecordInFilterKeys(RecordNumber, RecordBuffer);
}

void TLocalDataCursor::RefreshRangeAndFilterDelete(std::int32_t RecordNumber) {
  if (FDataTable == nullptr) return;
  if (tree_ != nullptr) tree_->CalculateRangeSequenceNumbers();
  if (!FFiltersInEffect) return;
  DeleteRecordFromFilters(RecordNumber);
  CombineFilterBitmaps();
  ApplyFilterBitmapToTree();
  DeleteRecordFromFilterKeys(RecordNumber);
}

bool TLocalDataCursor::RecordPassesRangeAndFilters(std::int32_t RecordNumber,
                                                   const std::uint8_t* RecordBuffer) {
  if (FDataTable == nullptr || FDataTable->PhysicalRecordsUsed() == 0) return false;
  if (GetRecordStatus(RecordBuffer) == kRecordDeleted) {
    if (FFiltersInEffect) {
      ClearBitIfPresent(FRangeBitmap, RecordNumber);
      for (auto& f : FFilters) {
        if (f->IsActive()) ClearBitIfPresent(f->Bitmap(), RecordNumber);
      }
      ClearBitIfPresent(FFilterBitmap, RecordNumber);
      DeleteRecordFromFilterKeys(RecordNumber);
    }
    return false;
  }
  if (IsPhysicalNavigation()) return true;
  if (RangeInEffect() && !FBeginBuffer.empty()) {
    std::vector<std::uint8_t> key(static_cast<std::size_t>(tree_->KeySize()), 0);
    GetKeyValues(RecordBuffer, key.data());
    const bool inside = tree_->CompareKeys(key.data(), FBeginBuffer.data()) >= 0 &&
                        tree_->CompareKeys(key.data(), FEndBuffer.data()) <= 0;
    if (RecordNumber >= 1 && RecordNumber <= FRangeBitmap.BitCount()) {
      if (inside) {
        FRangeBitmap.SetBit(RecordNumber);
      } else {
        FRangeBitmap.ClearBit(RecordNumber);
      }
    }
    if (!inside) return false;
  }
  if (FFiltersInEffect) {
    for (const auto& f : FFilters) {
      if (f->IsActive() && !f->VerifyRecord(RecordNumber)) return false;
    }
  }
  return true;
}

}  // namespace vedrix
