// The cursor's walk of its index tree under the filters: the tree stops only
// on records of the filter bitmap, and a small filter result's key list (the
// sorted keys of every record that passes) answers searches and steps in
// place of the leaves.
//
// Navigation over the list gives the same records, flags and sequence
// numbers as navigation over the bitmap: each step finds the current key's
// place in the list by binary search and positions on the chosen entry by an
// exact descent, which also yields its sequence number.
//
// Thread-compatible, like the tree it walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/lib/data_bitmap.h"

namespace vedrix {

// Sorted by the index's key order; each entry holds at least KeySize bytes,
// the bytes after the key are the owner's.
using TFilterKeyList = std::vector<std::vector<std::uint8_t>>;

class TFilteredWalk {
 public:
  TFilteredWalk() = default;
  // Walks `tree` (may be null: nothing to walk) without filters.
  explicit TFilteredWalk(TIndexTree* tree) { Attach(tree); }

  // A new tree starts without filters. REQUIRES: the tree outlives its use.
  void Attach(TIndexTree* tree);
  TIndexTree& Tree() const { return *tree_; }

  // Record numbers whose bit is set pass; null: no filter in effect.
  void SetFilterBitmap(const TDataBitmap* bitmap) { bitmap_ = bitmap; }
  // While a non-empty list is set, FindKeyPosition, MoveToFirst, MoveToLast,
  // MoveBy and SetToSequenceNumber run over it instead of the leaves; null
  // or empty: none. Both must outlive their use here.
  void SetFilterKeys(const TFilterKeyList* keys) { keys_ = keys; }
  // The list entry the walk last stood on (0-based), -1 for none.
  std::int32_t FilterKeyPos() const { return key_pos_; }

  // The tree's operations of the same names under the filters. With a key
  // list a key in it is found (true), else with `nearest` the next key of
  // the list, or its last with EOF set.
  bool FindKeyPosition(const std::uint8_t* key, bool nearest, bool keep_crack = false);
  bool MoveToFirst();
  bool MoveToLast();
  bool MoveBy(std::int32_t step);
  // With a key list the first entry at or after sequence number `target`
  // (the last one with EOF set past the list); else as the tree.
  bool SetToSequenceNumber(std::int32_t target);
  // The records the next steps read after the current entry of the leaf,
  // those of the filter bitmap only (nothing over a key list): the tree's
  // ListRecordsAhead.
  void RecordsAhead(std::int32_t limit, TReadDirection direction, std::vector<std::int32_t>& numbers) const;

 private:
  TEntryTest Accept() const;
  bool UsesKeys() const { return keys_ != nullptr && !keys_->empty(); }
  // The first list entry not below `key` (the list's size when none).
  std::size_t LowerBound(const std::uint8_t* key) const;
  // Positions on list entry `entry` through the tree; false (no position)
  // when the tree does not hold that key.
  bool StandOnKey(std::size_t entry);
  bool FindInKeys(const std::uint8_t* key, bool nearest);
  bool MoveByKeys(std::int32_t step);
  bool SetToSequenceInKeys(std::int32_t target);
  void KeepCrackInKeys(bool old_bof, bool old_eof);

  TIndexTree* tree_ = nullptr;
  const TDataBitmap* bitmap_ = nullptr;
  const TFilterKeyList* keys_ = nullptr;
  std::int32_t key_pos_ = -1;
};

}  // namespace vedrix
