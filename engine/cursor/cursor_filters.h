// TCursorFilters: the filter state of one cursor. It owns the filters (in
// evaluation order: filters that start from the earlier ones' results come
// last), the range bitmap, the combined result that navigation honours with
// its record count, and the sorted key list of a small result. What needs
// the table (reading records, building keys, the tree's key order) stays
// with the cursor, which hands the part what it found.
//
// Invariants (CheckInvariants):
// - While filters are in effect the combined result holds at least as many
//   set bits as its record count, and exactly as many when a filter is
//   active and no range is set.
// - Every bit of the combined result is set in every active filter's bitmap.
// - The key list is sorted in the key order it was built for, holds only
//   records whose bits are set, and one entry per record of the result.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/filter_state.h"
#include "engine/cursor/filtered_walk.h"
#include "engine/lib/data_bitmap.h"

namespace vedrix {

// Engine settings a filter pass works with, taken when an operation starts
// (so that a pass never reads the engine object in its middle).
struct TFilterPassSettings {
  // Read-lock holds a record-by-record pass spreads its reads over.
  std::int32_t MaxReadLockCount = 100;
  // Percent of the physical records up to which a result gets a key list.
  std::int32_t FilterIndexThreshold = 1;
};

class TCursorFilters {
 public:
  using TFilterList = std::vector<std::unique_ptr<TFilter>>;
  // The key list's entries: a key of KeySize bytes, then the record number
  // (4 bytes, little-endian).
  using TKeyList = TFilterKeyList;
  // -1, 0, 1 for two keys under the current index.
  using TKeyCompare = std::function<int(const std::uint8_t*, const std::uint8_t*)>;

  // ---- the filters ----
  const TFilterList& Filters() const { return filters_; }
  // Takes a filter of a caller into its place in the evaluation order;
  // answers its handle. (The cursor refuses more than kMaxCursorFilters.)
  TFilter* Add(std::unique_ptr<TFilter> Filter);
  // A filter of the cursor's own (Locate's temporary one): last, no limit.
  TFilter* AddOwn(std::unique_ptr<TFilter> Filter);
  // nullptr when Handle is none of these filters.
  TFilter* Find(const TFilter* Handle) const;
  // False when Handle is none of these filters.
  bool Remove(const TFilter* Handle);
  void RemoveAll() { filters_.clear(); }
  void SetAllActive(bool Value);
  bool AnyActive() const;
  bool AnyActiveCallback() const;
  // Every callback filter's client data becomes ClientData.
  void SetCallbackClientData(void* ClientData);

  // ---- the result ----
  // Filters are in effect in physical order and with any filter active.
  bool InEffect() const { return in_effect_; }
  void UpdateInEffect(bool PhysicalOrder) { in_effect_ = PhysicalOrder || AnyActive(); }
  // Whoever takes the result to change it may clear bits: the next
  // combine sets it whole again.
  TDataBitmap& Result() {
    result_whole_ = false;
    return result_;
  }
  // The result was changed through a reference taken earlier.
  void ResultChanged() { result_whole_ = false; }
  const TDataBitmap& Result() const { return result_; }
  TDataBitmap& RangeBitmap() { return range_; }
  std::int32_t RecordCount() const { return record_count_; }
  double ExecutionTime() const { return execution_time_; }
  void SetExecutionTime(double Seconds) { execution_time_ = Seconds; }
  // Combines the range (when RangeInEffect; its bitmap up to date) and the
  // active filters' bitmaps over Used physical records into the result and
  // counts it (TotalRecords: the table's live records, which cap a range's
  // count and are the count of physical order without filters).
  void Combine(std::int32_t Used, bool RangeInEffect, std::int32_t TotalRecords);
  // The record's bit in every active filter after the cursor changed it
  // (its new image in RecordBuffer), the bitmaps grown to Used.
  void UpdateRecord(std::int32_t RecordNumber, std::int32_t Used, std::int32_t RecordSize,
                    const std::uint8_t* RecordBuffer);
  // The record's bit in the range and every active filter after a delete;
  // WithResult clears it in the result too.
  void ClearRecord(std::int32_t RecordNumber, bool WithResult);
  // Whether the record's bit is set in every active filter.
  bool ActiveFiltersPass(std::int32_t RecordNumber) const;
  // Clears the filters and the result (the cursor closes).
  void Reset();
  // No filter in effect, count 0 (the cursor opens).
  void ResetResult();

  // ---- a record-by-record pass ----
  const TFilterPassSettings& PassSettings() const { return settings_; }
  void SetPassSettings(const TFilterPassSettings& Value) { settings_ = Value; }
  // While one runs, reads go straight ahead (the read-ahead hint).
  bool Scanning() const { return scanning_; }
  class TScan {
   public:
    explicit TScan(TCursorFilters& Owner) : owner_(Owner) { owner_.scanning_ = true; }
    ~TScan() { owner_.scanning_ = false; }
    TScan(const TScan&) = delete;
    TScan& operator=(const TScan&) = delete;

   private:
    TCursorFilters& owner_;
  };

  // ---- the key list ----
  const TKeyList& Keys() const { return keys_; }
  // The index position the list was built for (-1 without a list).
  std::int32_t KeysIndexPos() const { return keys_index_pos_; }
  // Whether a result of the record count among Used records is small
  // enough for a key list: at most ThresholdPercent of them.
  bool SmallEnoughForKeys(std::int64_t Used, std::int32_t ThresholdPercent) const;
  void ClearKeys();
  // Takes the entries (any order) as the list for IndexPos, sorted by Compare.
  void SetKeys(TKeyList Entries, std::int32_t IndexPos, const TKeyCompare& Compare);
  // Takes the entry of record RecordNumber out; false when it has none.
  bool EraseKeyOf(std::int32_t RecordNumber, std::size_t KeySize);
  // Puts Entry in its sorted place.
  void InsertKey(std::vector<std::uint8_t> Entry, const TKeyCompare& Compare);

  // The first broken invariant in words, empty when all hold. KeySize and
  // Compare describe the current index (Compare empty: no key list checks).
  std::string CheckInvariants(bool RangeInEffect, std::size_t KeySize,
                              const TKeyCompare& Compare) const;

 private:
  TFilterList filters_;
  bool in_effect_ = false;
  bool scanning_ = false;
  TDataBitmap result_;
  // Every bit of result_ is set (physical order without filters, as the
  // last combine left it): a combine after one record's change then needs
  // no pass over the whole bitmap.
  bool result_whole_ = false;
  TDataBitmap range_;
  std::int32_t record_count_ = 0;
  double execution_time_ = 0;
  TKeyList keys_;
  std::int32_t keys_index_pos_ = -1;
  TFilterPassSettings settings_;
};

}  // namespace vedrix
