// Sorting the keys of an index build (see btree_key_sort.h).
#include "engine/btree/btree_key_sort.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vedrix {

// Gathers fixed-size keys and their record numbers in two parallel arrays and sorts them
// indirectly: Sort reorders only the positions in order_, so the key bytes stay where Add put
// them. Key and Record read through order_, so they need a Sort after the last Add, and
// RemoveAdded empties order_ so that a new Sort is needed. KeepFrom works on sorted keys and
// leaves them sorted.
TIndexKeySort::TIndexKeySort(const TKeyComparer& comparer, std::int32_t key_size)
    : comparer_(comparer), key_size_(key_size) {}

// The bound on the count is tested first and keeps the product within 64 bits. Each key is also
// charged its record number and its order_ position.
bool TIndexKeySort::Fits(std::int64_t count, std::int32_t key_size) {
  return count >= 0 && count < (std::int64_t{1} << 31) &&
         count * (key_size + static_cast<std::int64_t>(sizeof(TRecordNumber) + sizeof(std::uint32_t))) <=
             kIndexBuildMemoryBudget;
}

void TIndexKeySort::Reserve(std::size_t count) {
  keys_.reserve(count * static_cast<std::size_t>(key_size_));
  records_.reserve(count);
}

void TIndexKeySort::Add(const std::uint8_t* key, TRecordNumber record_number) {
  keys_.insert(keys_.end(), key, key + key_size_);
  records_.push_back(record_number);
}

void TIndexKeySort::Clear() {
  // Swapping with an empty vector releases the memory, where clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(keys_);
  std::vector<TRecordNumber>().swap(records_);
  std::vector<std::uint32_t>().swap(order_);
}

bool TIndexKeySort::RemoveAdded(const std::uint8_t* key, TRecordNumber record_number, std::size_t window) {
  const std::size_t size = static_cast<std::size_t>(key_size_);
  const std::size_t stop = records_.size() > window ? records_.size() - window : 0;
  // Runs from the newest key back: with 10 keys and a window of 3, positions 9, 8 and 7 are tried.
  for (std::size_t i = records_.size(); i-- > stop;) {
    if (records_[i] != record_number || std::memcmp(keys_.data() + i * size, key, size) != 0) continue;
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i * size),
                keys_.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
    order_.clear();
    return true;
  }
  return false;
}

// Copies into new arrays because the old ones are still read through order_; afterwards storage
// order and sorted order are the same.
void TIndexKeySort::KeepFrom(std::size_t first) {
  const std::size_t size = static_cast<std::size_t>(key_size_);
  std::vector<std::uint8_t> keys;
  std::vector<TRecordNumber> records;
  for (std::size_t i = first; i < order_.size(); ++i) {
    keys.insert(keys.end(), Key(i), Key(i) + size);
    records.push_back(Record(i));
  }
  keys_ = std::move(keys);
  records_ = std::move(records);
  order_.resize(records_.size());
  std::iota(order_.begin(), order_.end(), 0U);
}

void TIndexKeySort::Sort() {
  order_.resize(records_.size());
  std::iota(order_.begin(), order_.end(), 0U);
  const std::size_t size = static_cast<std::size_t>(key_size_);
  std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return comparer_.CompareKeys(keys_.data() + a * size, keys_.data() + b * size) < 0;
  });
}

std::int32_t TIndexKeySort::SortIntoGroups(const std::vector<std::int32_t>& slot_of, std::int32_t slot_count,
                                           std::vector<std::int32_t>& groups) {
  Sort();
  groups.assign(static_cast<std::size_t>(slot_count), 0);
  std::int32_t group = -1;
  for (std::size_t i = 0; i < Size(); ++i) {
    // Sorted keys A, A, B get groups 0, 0, 1 and the answer is 2. With no keys the answer is 0,
    // and slots no record maps to stay 0.
    if (i == 0 || !EqualsPrevious(i)) ++group;
    groups[static_cast<std::size_t>(slot_of[static_cast<std::size_t>(Record(i))])] = group;
  }
  return group + 1;
}

}  // namespace vedrix
