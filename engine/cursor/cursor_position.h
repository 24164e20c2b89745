// TCursorPosition: where a cursor stands. It owns the tree of the current
// index (none in physical order) with the walk over it under the filters,
// the number of the current record and the cursor's copy of it, the
// record's sequence number in the index, and whether the last repositioning
// found the record gone and landed on the one after its place. The flags of
// the cracks before the first and after the last record stay with the
// cursor; navigation decides, this part keeps what it decided consistent.
//
// Invariants (CheckInvariants), while the cursor stands on a record:
// - the copy holds the record of that number (by the number stored in it,
//   where there is one);
// - in index order, a tree with a position stands on the same record at the
//   same sequence number;
// - in physical order there is no sequence number.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/cursor/filtered_walk.h"

namespace vedrix {

class TCursorPosition {
 public:
  // ---- the tree ----
  TIndexTree* Tree() const { return tree_.get(); }
  TFilteredWalk& Walk() { return walk_; }
  // The tree of a new current index (nullptr: physical order); the walk
  // follows it, without filters until they are set again.
  void SetTree(std::unique_ptr<TIndexTree> Tree);

  // ---- the current record ----
  TRecordNumber Number() const { return number_; }
  void SetNumber(TRecordNumber Value) { number_ = Value; }
  // The cursor's copy of the current record (its record size; zeros
  // without one).
  std::vector<std::uint8_t>& Record() { return record_; }
  const std::vector<std::uint8_t>& Record() const { return record_; }
  std::int32_t Sequence() const { return sequence_; }
  void SetSequence(std::int32_t Value) { sequence_ = Value; }
  // The next forward read takes the record stood on (it came after a record
  // that was gone).
  bool LandedAfter() const { return landed_after_; }
  void SetLandedAfter(bool Value) { landed_after_ = Value; }

  // No record: number and sequence 0, the tree without a position.
  void Clear();
  // Takes the record and sequence number of the tree's position; false (and
  // nothing taken) when the tree has none.
  bool TakeFromTree();
  // The cursor opens: a zeroed copy of RecordSize bytes, no record.
  void Open(std::size_t RecordSize);
  // The cursor closes: no tree, no copy, no record.
  void Close();

  // The first broken invariant in words, empty when all hold. Bof and Eof
  // are the cursor's flags; Physical tells physical order. With
  // CopyNumbered the copy's record-number slot must name the current record
  // (or hold 0); that holds only where the caller knows every record
  // carries its own number: a deleted record's slot holds the free chain's
  // link, and a cache's records or those a stream loaded keeping their
  // numbers carry another table's.
  std::string CheckInvariants(bool Bof, bool Eof, bool Physical, bool CopyNumbered = true) const;

 private:
  std::unique_ptr<TIndexTree> tree_;
  // Walks tree_ under the filters.
  TFilteredWalk walk_;
  std::vector<std::uint8_t> record_;
  TRecordNumber number_ = 0;
  std::int32_t sequence_ = 0;
  bool landed_after_ = false;
};

}  // namespace vedrix
