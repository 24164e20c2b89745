// Navigation of the tree over the filter key list.
//
// Navigation over the list gives the same records, flags and sequence
// numbers as navigation over the filter bitmap: each step finds the
// current key's place in the list by binary search and positions on the
// chosen entry by an exact descent, which also yields its sequence number.
#include <algorithm>

#include "engine/btree/btree_internal.h"

namespace vedrix {

bool TIndexTree::StandOnFilterKey(std::size_t entry) {
  const auto& keys = *filter_keys_;
  if (entry >= keys.size() || !FindExactKey(keys[entry].data())) {
    // The list names a key the tree does not hold.
    ClearPosition();
    filter_key_pos_ = -1;
    return false;
  }
  filter_key_pos_ = static_cast<std::int32_t>(entry);
  bof_ = eof_ = false;
  return true;
}

bool TIndexTree::MoveToFilterKeyEnd(bool last) {
  return StandOnFilterKey(last ? filter_keys_->size() - 1 : 0);
}

bool TIndexTree::MoveByFilterKeys(std::int32_t step) {
  const auto& keys = *filter_keys_;
  const std::uint8_t* current = GetCurrentKey();
  const auto at = std::lower_bound(keys.begin(), keys.end(), current, [this](const auto& entry, const std::uint8_t* k) {
    return comparer_.CompareKeys(entry.data(), k) < 0;
  });
  const std::int64_t place = at - keys.begin();
  const bool exact = at != keys.end() && comparer_.CompareKeys(at->data(), current) == 0;
  // From a key that is not in the list, the entry at its place already is
  // one step forward.
  std::int64_t target = place + step;
  if (!exact && step > 0) --target;
  const std::int64_t last = static_cast<std::int64_t>(keys.size()) - 1;
  if (target > last || target < 0) {
    // Fewer entries than steps: the end entry, with the end's flag.
    if (!StandOnFilterKey(static_cast<std::size_t>(target > last ? last : 0))) return false;
    (step > 0 ? eof_ : bof_) = true;
    return false;
  }
  return StandOnFilterKey(static_cast<std::size_t>(target));
}

bool TIndexTree::SetToSequenceInFilterKeys(std::int32_t target) {
  if (target < 1 || target > TotalKeyCount()) return false;
  const auto& keys = *filter_keys_;
  // Binary search by the entries' sequence numbers (ascending with the list).
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(keys.size()) - 1;
  while (low <= high) {
    const std::int64_t middle = (low + high) / 2;
    if (!StandOnFilterKey(static_cast<std::size_t>(middle))) return false;
    if (sequence_number_ == target) return true;
    if (sequence_number_ < target) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // No entry has that number: the first one after it, as a walk over the
  // bitmap would reach; past the last entry the last one with EOF set.
  if (low < static_cast<std::int64_t>(keys.size())) return StandOnFilterKey(static_cast<std::size_t>(low));
  if (!StandOnFilterKey(keys.size() - 1)) return false;
  eof_ = true;
  return true;
}

}  // namespace vedrix
