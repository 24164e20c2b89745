// Rebuilding every index of a table from its records where a record may
// lose its keys: the alter of the indexes and the repair rebuild all trees
// from scratch, and a record whose key equals one an earlier record kept
// in some index is dropped (or kept without keys) instead of inserted.
//
// The keys of the records are gathered per index and sorted first, so that
// each tree is built bottom-up at the end instead of key by key. Between
// the two the caller goes through the gathered records in the order the
// inserts would have taken, asks for each whether one of its keys is taken
// already and keeps it or not.
//
// Thread-compatible: the cursor's thread, under exclusive use of its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_key_sort.h"

namespace vedrix {

class TDataTable;

class TKeptKeysBuild {
 public:
  using TTrees = std::vector<std::unique_ptr<TIndexTree>>;

  // Whether the keys of `RecordsUsed` records under `Trees` fit the sort's
  // memory; otherwise the caller inserts key by key.
  static bool Fits(const TTrees& Trees, std::int32_t RecordsUsed);

  // REQUIRES: Trees (slots 0 .. IndexCount, in slot order) outlive this
  // object; record numbers run from 1 to RecordsUsed.
  TKeptKeysBuild(const TTrees& Trees, std::int32_t RecordsUsed);
  TKeptKeysBuild(const TKeptKeysBuild&) = delete;
  TKeptKeysBuild& operator=(const TKeptKeysBuild&) = delete;

  // The keys of record RecordNumber, one per tree in slot order. Records are
  // added in the order they are decided in afterwards, each once.
  void Add(std::int32_t RecordNumber, const std::vector<std::vector<std::uint8_t>>& Keys);
  // Sorts what was gathered. Nothing may be added afterwards.
  void Sort();

  // Whether the keys of RecordNumber were gathered (false for a deleted
  // record and one whose keys could not be built).
  bool Gathered(std::int32_t RecordNumber) const;
  // REQUIRES: Sort ran and Gathered(RecordNumber). Whether a kept record
  // holds the key RecordNumber has in the tree at Pos.
  bool KeyTaken(std::int32_t RecordNumber, std::size_t Pos) const;
  // REQUIRES: as KeyTaken. RecordNumber keeps its keys in every tree.
  void Keep(std::int32_t RecordNumber);

  // Builds each tree bottom-up from the keys of the kept records.
  void BuildTrees(TDataTable& Table);

 private:
  std::size_t GatheredIndex(std::int32_t RecordNumber) const {
    return static_cast<std::size_t>(gathered_at_[static_cast<std::size_t>(RecordNumber)]);
  }

  std::vector<TIndexKeySort> sorts_;  // one per tree
  // By record number: its place in the order of gathering, -1 when not
  // gathered.
  std::vector<std::int32_t> gathered_at_;
  std::int32_t gathered_ = 0;
  // groups_[pos][g]: the group of equal keys gathered record g has in tree
  // pos; taken_[pos][group]: a kept record holds that key.
  std::vector<std::vector<std::int32_t>> groups_;
  std::vector<std::vector<bool>> taken_;
  std::vector<bool> kept_;  // by gathered record
};

}  // namespace vedrix
