// The keys of an index build gathered in memory and put in index order for
// TIndexTreeBuilder: keys of one size stored one after the other with their
// record numbers, sorted by the index's comparison, equal keys kept in the
// order they were added (so the first of a run of equal keys is the one an
// insert of the keys in that order would have kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/key_compare.h"

namespace vedrix {

// The key bytes a build gathers in memory; a larger build inserts its keys
// one by one instead.
inline constexpr std::int64_t kIndexBuildMemoryBudget = std::int64_t{256} << 20;

class TIndexKeySort {
 public:
  // REQUIRES: `comparer` outlives the sort.
  TIndexKeySort(const TKeyComparer& comparer, std::int32_t key_size);

  // Whether `count` keys of `key_size` bytes fit the memory budget.
  static bool Fits(std::int64_t count, std::int32_t key_size);

  void Reserve(std::size_t count);
  void Add(const std::uint8_t* key, TRecordNumber record_number);
  // Drops every key (and gives their memory back).
  void Clear();
  // Drops the key added last with this key and record number, looking at
  // the last `window` keys added at most (any sort is undone); false when
  // there is none.
  bool RemoveAdded(const std::uint8_t* key, TRecordNumber record_number, std::size_t window = SIZE_MAX);
  // Keeps only the sorted keys from `first` on, in their order.
  void KeepFrom(std::size_t first);
  // The bytes the keys take.
  std::int64_t Bytes() const {
    const std::size_t per_record = sizeof(TRecordNumber) + sizeof(std::uint32_t);
    return static_cast<std::int64_t>(keys_.size() + records_.size() * per_record);
  }
  // Puts the keys in index order; Key and Record below then answer by that
  // order.
  void Sort();

  std::size_t Size() const { return records_.size(); }
  const std::uint8_t* Key(std::size_t i) const {
    return keys_.data() + static_cast<std::size_t>(order_[i]) * static_cast<std::size_t>(key_size_);
  }
  TRecordNumber Record(std::size_t i) const { return records_[order_[i]]; }
  // Whether sorted key `i` (> 0) equals the one before it.
  bool EqualsPrevious(std::size_t i) const { return comparer_.CompareKeys(Key(i - 1), Key(i)) == 0; }

  // Sorts, then numbers the runs of equal keys from 0 in index order:
  // groups[slot] becomes the run of the key of the record whose slot is
  // slot_of[record number] (slots 0 .. slot_count - 1). Answers the number
  // of runs.
  std::int32_t SortIntoGroups(const std::vector<std::int32_t>& slot_of, std::int32_t slot_count,
                              std::vector<std::int32_t>& groups);

 private:
  const TKeyComparer& comparer_;
  std::int32_t key_size_;
  std::vector<std::uint8_t> keys_;
  std::vector<TRecordNumber> records_;
  std::vector<std::uint32_t> order_;
};

}  // namespace vedrix
