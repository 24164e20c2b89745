#include "engine/cursor/filtered_walk.h"

#include <algorithm>

namespace vedrix {

namespace {

bool BitmapPasses(const void* bitmap, std::int32_t record_number) {
  return static_cast<const TDataBitmap*>(bitmap)->BitSet(record_number);
}

}  // namespace

void TFilteredWalk::Attach(TIndexTree* tree) {
  tree_ = tree;
  bitmap_ = nullptr;
  keys_ = nullptr;
  key_pos_ = -1;
}

TEntryTest TFilteredWalk::Accept() const {
  return bitmap_ == nullptr ? TEntryTest{} : TEntryTest{bitmap_, &BitmapPasses};
}

bool TFilteredWalk::FindKeyPosition(const std::uint8_t* key, bool nearest, bool keep_crack) {
  if (!UsesKeys() || tree_->IsEmpty()) {
    return tree_->FindKeyPosition(key, nearest, keep_crack, Accept());
  }
  const bool old_bof = tree_->BOF();
  const bool old_eof = tree_->EOF_();
  const bool result = FindInKeys(key, nearest);
  if (keep_crack) KeepCrackInKeys(old_bof, old_eof);
  return result;
}

bool TFilteredWalk::MoveToFirst() {
  if (UsesKeys()) return StandOnKey(0);
  return tree_->MoveToFirst(Accept());
}

bool TFilteredWalk::MoveToLast() {
  if (UsesKeys()) return StandOnKey(keys_->size() - 1);
  return tree_->MoveToLast(Accept());
}

void TFilteredWalk::RecordsAhead(std::int32_t limit, TReadDirection direction,
                                 std::vector<std::int32_t>& numbers) const {
  numbers.clear();
  if (tree_ == nullptr || UsesKeys()) return;
  tree_->ListRecordsAhead(limit, direction, numbers);
  if (bitmap_ != nullptr) std::erase_if(numbers, [this](std::int32_t n) { return !bitmap_->BitSet(n); });
}

bool TFilteredWalk::MoveBy(std::int32_t step) {
  if (!tree_->HasPosition()) return false;
  if (UsesKeys()) return MoveByKeys(step);
  return tree_->MoveBy(step, Accept());
}

bool TFilteredWalk::SetToSequenceNumber(std::int32_t target) {
  if (UsesKeys()) return SetToSequenceInKeys(target);
  return tree_->SetToSequenceNumber(target);
}

// ---------------------------------------------------------------------------
// Over the key list

std::size_t TFilteredWalk::LowerBound(const std::uint8_t* key) const {
  const auto at = std::lower_bound(keys_->begin(), keys_->end(), key, [this](const auto& entry, const std::uint8_t* k) {
    return tree_->CompareKeys(entry.data(), k) < 0;
  });
  return static_cast<std::size_t>(at - keys_->begin());
}

bool TFilteredWalk::StandOnKey(std::size_t entry) {
  if (entry >= keys_->size() || !tree_->FindExactKey((*keys_)[entry].data())) {
    // The list names a key the tree does not hold.
    tree_->ClearPosition();
    key_pos_ = -1;
    return false;
  }
  key_pos_ = static_cast<std::int32_t>(entry);
  tree_->SetBOF(false);
  tree_->SetEOF(false);
  return true;
}

bool TFilteredWalk::FindInKeys(const std::uint8_t* key, bool nearest) {
  const TFilterKeyList& keys = *keys_;
  const std::size_t at = LowerBound(key);
  const bool found = at < keys.size() && tree_->CompareKeys(keys[at].data(), key) == 0;
  if (!found && !nearest) return false;
  const bool past_end = at == keys.size();
  const std::size_t entry = past_end ? keys.size() - 1 : at;
  key_pos_ = static_cast<std::int32_t>(entry);
  if (!tree_->FindExactKey(keys[entry].data())) {
    // The list names a key the tree does not hold.
    tree_->ClearPosition();
    return found;
  }
  tree_->SetBOF(false);
  tree_->SetEOF(past_end);
  return found;
}

void TFilteredWalk::KeepCrackInKeys(bool old_bof, bool old_eof) {
  if (!tree_->HasPosition()) return;
  // A step away and back lands on the crack again when one lies that way.
  if (old_bof) {
    if (MoveByKeys(-1)) MoveByKeys(1);
  } else {
    tree_->SetBOF(false);
  }
  if (old_eof) {
    if (MoveByKeys(1)) MoveByKeys(-1);
  } else {
    tree_->SetEOF(false);
  }
}

bool TFilteredWalk::MoveByKeys(std::int32_t step) {
  if (!tree_->HasPosition()) return false;
  const TFilterKeyList& keys = *keys_;
  const std::uint8_t* current = tree_->GetCurrentKey();
  const std::size_t at = LowerBound(current);
  const std::int64_t place = static_cast<std::int64_t>(at);
  const bool exact = at < keys.size() && tree_->CompareKeys(keys[at].data(), current) == 0;
  // From a key that is not in the list, the entry at its place already is
  // one step forward.
  std::int64_t target = place + step;
  if (!exact && step > 0) --target;
  const std::int64_t last = static_cast<std::int64_t>(keys.size()) - 1;
  if (target > last || target < 0) {
    // Fewer entries than steps: the end entry, with the end's flag.
    if (!StandOnKey(static_cast<std::size_t>(target > last ? last : 0))) return false;
    if (step > 0) {
      tree_->SetEOF(true);
    } else {
      tree_->SetBOF(true);
    }
    return false;
  }
  return StandOnKey(static_cast<std::size_t>(target));
}

bool TFilteredWalk::SetToSequenceInKeys(std::int32_t target) {
  if (target < 1 || target > tree_->TotalKeyCount()) return false;
  const TFilterKeyList& keys = *keys_;
  // Binary search by the entries' sequence numbers (ascending with the list).
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(keys.size()) - 1;
  while (low <= high) {
    const std::int64_t middle = (low + high) / 2;
    if (!StandOnKey(static_cast<std::size_t>(middle))) return false;
    if (tree_->SequenceNumber() == target) return true;
    if (tree_->SequenceNumber() < target) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // No entry has that number: the first one after it, as a walk over the
  // bitmap would reach; past the last entry the last one with EOF set.
  if (low < static_cast<std::int64_t>(keys.size())) return StandOnKey(static_cast<std::size_t>(low));
  if (!StandOnKey(keys.size() - 1)) return false;
  tree_->SetEOF(true);
  return true;
}

}  // namespace vedrix
