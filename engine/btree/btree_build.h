// Building a whole index tree from keys that arrive in ascending order,
// bottom-up: the leaves are filled one after the other and written once,
// then each branch level over the level below it, up to the root. The
// pages are those the inserts of TIndexTree make (the same types, entries,
// compression, lower-key counts and sibling links), so every reader, the
// check of the tree and later inserts and deletes take them as they are.
//
// Leaves are filled as full as a page takes them (by packed size on a
// compressed leaf); the entries of a branch level are spread evenly over as
// few pages as hold them, so that no branch is left with a lone entry.
//
// Unlike the changes of TIndexTree a build is not one step of its own: the
// pages go into the cache as they are filled, and a build that raises
// leaves pages allocated and the slot without its root. Its caller holds a
// backup of the index file (or discards the file) for that case.
//
// Thread-compatible: the session's thread, under the caller's exclusive
// use of the table.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/data_table.h"

namespace vedrix {

class TIndexTreeBuilder {
 public:
  // The tree of slot `index_pos` of `table` (open, written exclusively).
  // REQUIRES: the slot has no root yet; the table outlives the builder.
  TIndexTreeBuilder(TDataTable& table, std::uint8_t index_pos);
  ~TIndexTreeBuilder();
  TIndexTreeBuilder(const TIndexTreeBuilder&) = delete;
  TIndexTreeBuilder& operator=(const TIndexTreeBuilder&) = delete;

  // Appends `key` (KeySize bytes) with its record number. False, and
  // nothing added, when the key is not above the one added before it under
  // the index's comparison (out of order or equal).
  [[nodiscard]] bool Add(const std::uint8_t* key, TRecordNumber record_number);
  // Writes the last leaf and the branch levels and gives the slot its root
  // (none when no key was added). Nothing may be added afterwards.
  void Finish();

  std::int32_t KeyCount() const { return key_count_; }
  const TKeyComparer& Comparer() const { return comparer_; }

 private:
  // Entries of one page to come: their keys one after the other, the
  // record or child numbers and the lower-key counts.
  struct TStaged {
    std::vector<std::uint8_t> Keys;
    std::vector<std::int32_t> Numbers;
    std::vector<std::int32_t> Counts;
    std::int32_t Size() const { return static_cast<std::int32_t>(Numbers.size()); }
    void Clear() {
      Keys.clear();
      Numbers.clear();
      Counts.clear();
    }
  };

  void WriteLeaf();
  // Takes a page off the free chain or appends one, fills it with entries
  // [first, first + count) of `staged` and links it behind the page still
  // pinned in `previous` (which it then replaces there).
  TPageNumber WritePage(std::uint8_t type, const TStaged& staged, std::int32_t first, std::int32_t count,
                        TPagePin& previous);
  // One branch level over `children`; answers the entries of the level.
  TStaged WriteBranchLevel(const TStaged& children);
  std::int32_t MaximumKeys(std::uint8_t type) const;

  TDataTable& table_;
  std::uint8_t index_pos_;
  TKeyComparer comparer_;
  TPageKeyFormat format_;
  std::int32_t room_;          // entry bytes of a page
  std::int32_t leaf_capacity_;  // uncompressed leaves

  TStaged leaf_;                 // the leaf being filled
  std::int32_t leaf_packed_ = 0;  // its packed size (compressed leaves)
  TStaged leaves_;               // one parent entry per written leaf
  TPagePin last_leaf_;           // the last written leaf, until the next one links to it
  std::int32_t key_count_ = 0;
  bool finished_ = false;
};

}  // namespace vedrix
