// The filter state of a cursor: the filter list, the combination of the
// range and the filters into the result, and the key list of a small result.
#include "engine/cursor/cursor_filters.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/lib/fixed_codec.h"

namespace vedrix {

namespace {

// Combines a range bitmap and the bitmaps of the active filters into one result with a record
// count, and keeps a sorted key list for a small result. Bits are numbered by record, from 1.
// Adding or removing a filter, or updating a record's filter bits, leaves the result as it was
// until Combine rebuilds it, and Combine does nothing unless UpdateInEffect has put filters in
// effect. The key list is judged by the count, so it is built after Combine.
void ClearBitIfPresent(TDataBitmap& bitmap, std::int32_t position) {
  if (position >= 1 && position <= bitmap.BitCount()) bitmap.ClearBit(position);
}

}  // namespace

// ---------------------------------------------------------------------------
// The filters

TFilter* TCursorFilters::Add(std::unique_ptr<TFilter> Filter) {
  // Taken before the move. The handle stays valid when the list grows or is reordered, since only
  // the owning pointers move.
  TFilter* handle = Filter.get();
  if (Filter->UseExistingBitmaps()) {
    filters_.push_back(std::move(Filter));
  } else {
    // Filters that start from the earlier ones' results come last.
    auto at = std::find_if(filters_.begin(), filters_.end(),
                           [](const auto& f) { return f->UseExistingBitmaps(); });
    // Goes before the first filter that uses existing bitmaps: with A plain and B using them,
    // adding plain C gives A, C, B.
    filters_.insert(at, std::move(Filter));
  }
  return handle;
}

TFilter* TCursorFilters::AddOwn(std::unique_ptr<TFilter> Filter) {
  filters_.push_back(std::move(Filter));
  return filters_.back().get();
}

TFilter* TCursorFilters::Find(const TFilter* Handle) const {
  if (Handle == nullptr) return nullptr;
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [Handle](const auto& f) { return f.get() == Handle; });
  return it == filters_.end() ? nullptr : it->get();
}

// Destroys the filter, so Handle dangles afterwards. The result, its count and in_effect_ still
// reflect the removed filter until UpdateInEffect and Combine run.
bool TCursorFilters::Remove(const TFilter* Handle) {
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [Handle](const auto& f) { return f.get() == Handle; });
  if (Handle == nullptr || it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

void TCursorFilters::SetAllActive(bool Value) {
  for (auto& f : filters_) f->SetActive(Value);
}

bool TCursorFilters::AnyActive() const {
  return std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->IsActive(); });
}

bool TCursorFilters::AnyActiveCallback() const {
  return std::any_of(filters_.begin(), filters_.end(),
                     [](const auto& f) { return f->IsActive() && f->IsCallbackFilter(); });
}

void TCursorFilters::SetCallbackClientData(void* ClientData) {
  for (auto& f : filters_) {
    if (f->IsCallbackFilter()) f->SetClientData(ClientData);
  }
}

// ---------------------------------------------------------------------------
// The result

void TCursorFilters::Combine(std::int32_t Used, bool RangeInEffect, std::int32_t TotalRecords) {
  if (!in_effect_) return;
  // No physical records: the result is emptied and the count is 0, whatever the filters say.
  if (Used <= 0) {
    result_.SetBitCount(0);
    result_whole_ = false;
    record_count_ = 0;
    return;
  }
  // Bits added by growing are clear.
  if (result_.BitCount() < Used) result_whole_ = false;
  result_.SetBitCount(Used);
  if (RangeInEffect) {
    result_whole_ = false;
    result_.Assign(range_);
    // Sized again after the range is taken over, so that the result covers Used records whatever
    // the range bitmap's length.
    result_.SetBitCount(Used);
    for (const auto& f : filters_) {
      if (f->IsActive()) result_.AndBits(f->Bitmap());
    }
    // Capped by the live records: 12 bits set with 10 live records count as 10. CheckInvariants
    // therefore accepts a count below the bits when a range is set.
    record_count_ = std::min(result_.TotalBitsSet(), TotalRecords);
    return;
  }
  if (AnyActive()) {
    // Starts from all bits set and lets each active filter take bits away, so a record stays only
    // when every one of them accepts it.
    result_.SetBits();
    for (const auto& f : filters_) {
      if (f->IsActive()) result_.AndBits(f->Bitmap());
    }
    result_whole_ = false;
    record_count_ = result_.TotalBitsSet();
  } else {
    // Physical order: every record, deleted ones passed over when met.
    if (!result_whole_) result_.SetBits();
    result_whole_ = true;
    // The count can be lower than the bits set: 100 physical records with 90 live ones give 100
    // bits and a count of 90.
    record_count_ = TotalRecords;
  }
}

// Inactive filters are passed over, so their bitmaps do not follow the change. The result is not
// touched either; Combine has to run afterwards.
void TCursorFilters::UpdateRecord(std::int32_t RecordNumber, std::int32_t Used,
                                  std::int32_t RecordSize, const std::uint8_t* RecordBuffer) {
  for (auto& f : filters_) {
    if (!f->IsActive()) continue;
    TDataBitmap& bitmap = f->Bitmap();
    bitmap.SetBitCount(Used);
    // The bit is already set while Evaluate runs and is cleared again only on a rejection.
    bitmap.SetBit(RecordNumber);
    if (!f->Evaluate(RecordSize, RecordBuffer, RecordNumber)) bitmap.ClearBit(RecordNumber);
  }
}

// A bitmap may be shorter than RecordNumber; its bit is then left alone instead of the bitmap
// growing. The record count is not lowered here.
void TCursorFilters::ClearRecord(std::int32_t RecordNumber, bool WithResult) {
  ClearBitIfPresent(range_, RecordNumber);
  for (auto& f : filters_) {
    if (f->IsActive()) ClearBitIfPresent(f->Bitmap(), RecordNumber);
  }
  if (WithResult) {
    ClearBitIfPresent(result_, RecordNumber);
    result_whole_ = false;
  }
}

bool TCursorFilters::ActiveFiltersPass(std::int32_t RecordNumber) const {
  return std::all_of(filters_.begin(), filters_.end(), [RecordNumber](const auto& f) {
    return !f->IsActive() || f->VerifyRecord(RecordNumber);
  });
}

void TCursorFilters::Reset() {
  filters_.clear();
  in_effect_ = false;
  result_.SetBitCount(0);
  result_whole_ = false;
  range_.SetBitCount(0);
  record_count_ = 0;
  // The key list lists the result: it goes with it.
  keys_.clear();
}

// Keeps the filters and the bitmaps' bits, unlike Reset; with result_whole_ false the next Combine
// does not rely on the old bits.
void TCursorFilters::ResetResult() {
  in_effect_ = false;
  result_whole_ = false;
  record_count_ = 0;
  keys_.clear();
}

// ---------------------------------------------------------------------------
// The key list

bool TCursorFilters::SmallEnoughForKeys(std::int64_t Used, std::int32_t ThresholdPercent) const {
  if (Used <= 0 || record_count_ <= 0) return false;
  // At most the threshold's share of the records, the threshold itself included.
  return std::int64_t{record_count_} * 100 <= std::int64_t{ThresholdPercent} * Used;
}

void TCursorFilters::ClearKeys() {
  keys_.clear();
  keys_index_pos_ = -1;
}

void TCursorFilters::SetKeys(TKeyList Entries, std::int32_t IndexPos, const TKeyCompare& Compare) {
  keys_ = std::move(Entries);
  // InsertKey searches by halves in this order, so it needs a Compare that orders keys the same
  // way.
  std::sort(keys_.begin(), keys_.end(),
            [&Compare](const auto& a, const auto& b) { return Compare(a.data(), b.data()) < 0; });
  keys_index_pos_ = keys_.empty() ? -1 : IndexPos;
}

bool TCursorFilters::EraseKeyOf(std::int32_t RecordNumber, std::size_t KeySize) {
  // Entries carry their record numbers: a record's entry is found without
  // its old image.
  const auto it = std::find_if(keys_.begin(), keys_.end(), [&](const auto& entry) {
    // The size is tested first, so that the four number bytes are never read past the end of a
    // short entry.
    return entry.size() >= KeySize + 4 &&
           DecodeFixed32(entry.data() + KeySize) == static_cast<std::uint32_t>(RecordNumber);
  });
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return true;
}

void TCursorFilters::InsertKey(std::vector<std::uint8_t> Entry, const TKeyCompare& Compare) {
  // An entry whose key equals others goes in front of them.
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), Entry, [&Compare](const auto& a, const auto& b) {
    return Compare(a.data(), b.data()) < 0;
  });
  keys_.insert(at, std::move(Entry));
}

// ---------------------------------------------------------------------------
// Invariants

std::string TCursorFilters::CheckInvariants(bool RangeInEffect, std::size_t KeySize,
                                            const TKeyCompare& Compare) const {
  // With no filters in effect the bitmaps and the count are not examined; only a leftover key list
  // is an error.
  if (!in_effect_) {
    if (!keys_.empty()) return "key list without filters in effect";
    return {};
  }
  const std::int32_t bits = result_.TotalBitsSet();
  if (record_count_ < 0 || record_count_ > bits) {
    return "record count " + std::to_string(record_count_) + " above the " + std::to_string(bits) +
           " bits of the result";
  }
  if (AnyActive() && !RangeInEffect && record_count_ != bits) {
    return "record count " + std::to_string(record_count_) + " differs from the " +
           std::to_string(bits) + " bits of the result";
  }
  for (const auto& f : filters_) {
    if (!f->IsActive()) continue;
    std::int32_t at = 0;
    while (result_.NextBitSet(at)) {
      // A bit beyond the end of a filter's bitmap counts as rejected, so a bitmap that was not
      // grown along with the result is found here.
      if (at > f->Bitmap().BitCount() || !f->Bitmap().BitSet(at)) {
        return "record " + std::to_string(at) + " in the result but rejected by an active filter";
      }
    }
  }
  if (keys_.empty() || !Compare) return {};
  // The list must cover the whole result, so an entry not erased or not inserted after a record
  // change shows up as a differing size.
  if (static_cast<std::int64_t>(keys_.size()) != record_count_) {
    return "key list of " + std::to_string(keys_.size()) + " entries for " +
           std::to_string(record_count_) + " records";
  }
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const auto& entry = keys_[i];
    if (entry.size() != KeySize + 4) return "key list entry of the wrong size";
    const auto number = static_cast<std::int32_t>(DecodeFixed32(entry.data() + KeySize));
    if (number < 1 || number > result_.BitCount() || !result_.BitSet(number)) {
      return "key list holds record " + std::to_string(number) + " outside the result";
    }
    // The size test alone would miss a record listed twice in place of another.
    if (!seen.insert(static_cast<std::uint32_t>(number)).second) {
      return "key list holds record " + std::to_string(number) + " twice";
    }
    // Equal neighbours are allowed, since different records may share a key.
    if (i > 0 && Compare(keys_[i - 1].data(), entry.data()) > 0) {
      return "key list out of order at entry " + std::to_string(i);
    }
  }
  return {};
}

}  // namespace vedrix
