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
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// TFilter

TFilter::TFilter(void* ClientData, TFilterFunction Callback, bool UseExisting)
    : FClientData(ClientData), FCallbackFunction(Callback), FUseExistingBitmaps(UseExisting) {}

// Leaves FCallbackFunction and FClientData null, so Predicate must hold a callable: Evaluate picks
// its route by whether predicate_ is set, not by FIsCallbackFilter.
TFilter::TFilter(std::function<bool(const std::uint8_t*, std::int32_t)> Predicate, bool UseExisting)
    : predicate_(std::move(Predicate)), FIsCallbackFilter(false), FUseExistingBitmaps(UseExisting) {}

bool TFilter::Evaluate(std::int32_t RecordSize, const std::uint8_t* RecordBuffer,
                       std::int32_t RecordNumber) const {
  // The predicate goes first because a filter built from one has a null callback. It is not given
  // RecordSize.
  if (predicate_) return predicate_(RecordBuffer, RecordNumber);
  return FCallbackFunction(FClientData, RecordSize, RecordBuffer, RecordNumber);
}

// ---------------------------------------------------------------------------
// Filters of the cursor

TFilter* TLocalDataCursor::AddFilter(void* ClientData, TFilterFunction FilterCallBack,
                                     bool UseExisting) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  // Tested before the add, so the 64th filter is still taken (63 held) and the 65th raises.
  if (filters_.Filters().size() >= kMaxCursorFilters) RaiseError(VEDRIX_INTERNALLIMIT);
  if (FilterCallBack == nullptr) {
    RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  }
  // The list takes ownership, and the raw pointer returned is the handle that the other calls look
  // up. The filter starts inactive with an empty bitmap, so neither the combined result nor the
  // position needs a refresh here.
  return filters_.Add(std::make_unique<TFilter>(ClientData, FilterCallBack, UseExisting));
}

void TLocalDataCursor::CheckCallbacks(void* NewClientData) {
  TDataCursor::CheckCallbacks(NewClientData);
  // Each TFilter keeps its own copy of the client data pointer and passes it to its callback, so a
  // new pointer has to reach the filters as well as the base cursor.
  filters_.SetCallbackClientData(NewClientData);
}

// A null handle activates every filter. The steps build on each other: flags, range numbers,
// evaluation into the bitmaps, combination, and only then the position.
void TLocalDataCursor::ActivateFilter(TFilter* FilterHandle) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  TFilter* one = nullptr;
  if (FilterHandle != nullptr) {
    one = filters_.Find(FilterHandle);
    if (one == nullptr) {
      TFilterRefresh(*this).UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    one->SetActive(true);
  } else {
    filters_.SetAllActive(true);
  }
  TFilterRefresh(*this).UpdateFiltersInEffect();
  // Without a table there are no records to evaluate; the active flags set above stay.
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
    const auto start = std::chrono::steady_clock::now();
    try {
      if (one != nullptr) {
        // Only the newly activated filter is evaluated. Filters that were already active keep
        // their bitmaps, and RefreshFilterResult below combines them with the new one.
        TFilterRefresh(*this).UpdateFilter(*one);
      } else {
        TFilterRefresh(*this).UpdateAllFilters();
      }
    } catch (...) {
      // A filter whose evaluation failed is not left active with a partial
      // result: what was being activated is deactivated again.
      for (const auto& f : filters_.Filters()) {
        // With a null handle this also switches off filters that were active before the call. Of
        // three filters, a failure while activating the second alone leaves the first and third as
        // they were; a failure while activating all turns off all three.
        if (one == nullptr || f.get() == one) {
          f->SetActive(false);
          f->Bitmap().SetBitCount(0);
        }
      }
      // The flags have changed again, so the in-effect state and the combined result are rebuilt
      // without the failed filters before the exception goes on to the caller.
      TFilterRefresh refresh(*this);
      refresh.UpdateFiltersInEffect();
      refresh.RefreshFilterResult();
      throw;
    }
    // In seconds, and for the evaluation alone: range numbering before it and combination after it
    // are not counted. A failed activation never gets here, so the earlier time stays.
    filters_.SetExecutionTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    TFilterRefresh(*this).RefreshFilterResult();
    // Comes last because the current record may not pass the new result, which has to be in place
    // before a position can be chosen by it.
    position_.RepositionCurrentRecord();
  });
}

// Evaluates nothing: the filters that stay active already have their bitmaps, so combining those
// again is enough. A null handle deactivates every filter.
void TLocalDataCursor::DeactivateFilter(TFilter* FilterHandle) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (FilterHandle != nullptr) {
    TFilter* filter = filters_.Find(FilterHandle);
    if (filter == nullptr) {
      TFilterRefresh(*this).UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
    filter->SetActive(false);
  } else {
    filters_.SetAllActive(false);
  }
  TFilterRefresh(*this).UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
    TFilterRefresh(*this).RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

void TLocalDataCursor::DropFilter(TFilter* FilterHandle) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (FilterHandle != nullptr) {
    // The list owned the filter, so the handle is not touched after this and the caller must not
    // use it again.
    if (!filters_.Remove(FilterHandle)) {
      TFilterRefresh(*this).UpdateFiltersInEffect();
      RaiseError(VEDRIX_NOSUCHFILTER);
    }
  } else {
    filters_.RemoveAll();
  }
  TFilterRefresh(*this).UpdateFiltersInEffect();
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
    TFilterRefresh(*this).RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

// ---------------------------------------------------------------------------
// Bitmaps

// In physical order without filters the bitmap keeps the bits of deleted
// records until they are met; counting moves clear them first.
void TLocalDataCursor::CleanPhysicalBitmap() {
  if (!IsPhysicalNavigation()) return;
  if (filters_.AnyActive()) return;
  // More set bits than records means some bits belong to deleted ones: 100 bits against 97 records
  // leaves 3 to clear. When the counts agree, the pass over the records is saved.
  if (filters_.Result().TotalBitsSet() > filters_.RecordCount()) {
    TFilterRefresh(*this).ClearDeletedRecords(filters_.Result());
    // The bits were cleared directly in the result bitmap, so its owner has to be told.
    filters_.ResultChanged();
  }
}

// After the cursor's own insert or change of a record (RecordBuffer its
// new image) and after its delete: the range's sequence numbers and, with
// filters in effect, the record's bits follow, one record at a time.
void TLocalDataCursor::RefreshRangeAndFilterUpdate(std::int32_t RecordNumber,
                                                   const std::uint8_t* RecordBuffer) {
  if (FDataTable == nullptr) return;
  // Done even without filters, since a change of keys can shift the range's sequence numbers.
  if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
  if (!filters_.InEffect()) return;
  TFilterRefresh refresh(*this);
  // The order matters: the record's bits in the single filters first, then the combination that
  // reads them, then the tree that walks by the combination. The key list follows by one entry
  // instead of being rebuilt.
  refresh.UpdateRecordInFilters(RecordNumber, RecordBuffer);
  refresh.CombineFilterBitmaps();
  refresh.ApplyFilterBitmapToTree();
  refresh.UpdateRecordInFilterKeys(RecordNumber, RecordBuffer);
}

void TLocalDataCursor::RefreshRangeAndFilterDelete(std::int32_t RecordNumber) {
  if (FDataTable == nullptr) return;
  if (position_.Tree() != nullptr) position_.Tree()->CalculateRangeSequenceNumbers();
  if (!filters_.InEffect()) return;
  TFilterRefresh refresh(*this);
  // Works from the record number alone, as there is no new image to evaluate; otherwise the same
  // order as after an update.
  refresh.DeleteRecordFromFilters(RecordNumber);
  refresh.CombineFilterBitmaps();
  refresh.ApplyFilterBitmapToTree();
  refresh.DeleteRecordFromFilterKeys(RecordNumber);
}

// Not a pure test: on the way it corrects the filter bits, the key list and the range bitmap from
// the record image it is given.
bool TLocalDataCursor::RecordPassesRangeAndFilters(std::int32_t RecordNumber,
                                                   const std::uint8_t* RecordBuffer) {
  if (FDataTable == nullptr || FDataTable->Headers().PhysicalRecordsUsed() == 0) return false;
  if (TRecordLayout::GetRecordStatus(RecordBuffer) == kRecordDeleted) {
    if (filters_.InEffect()) {
      // A deleted record met here loses its bit and its key list entry, so that later moves do not
      // stop on it again.
      filters_.ClearRecord(RecordNumber, true);
      TFilterRefresh(*this).DeleteRecordFromFilterKeys(RecordNumber);
    }
    return false;
  }
  if (IsPhysicalNavigation()) return true;
  if (RangeInEffect() && range_.HasKeys()) {
    // The range is tested against the key of the image at hand rather than the stored range bit,
    // which may date from an earlier image.
    std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
    GetKeyValues(RecordBuffer, key.data());
    const bool inside = range_.Contains(*position_.Tree(), key.data());
    TDataBitmap& range = filters_.RangeBitmap();
    // Bits are numbered from 1. With a BitCount of 100, record 101 gets no bit written, yet the
    // key comparison still decides whether it passes.
    if (RecordNumber >= 1 && RecordNumber <= range.BitCount()) {
      if (inside) {
        range.SetBit(RecordNumber);
      } else {
        range.ClearBit(RecordNumber);
      }
    }
    if (!inside) return false;
  }
  // Filters are answered from their bitmaps by record number; no callback runs here, so the bits
  // must be up to date.
  return !filters_.InEffect() || filters_.ActiveFiltersPass(RecordNumber);
}

}  // namespace vedrix
