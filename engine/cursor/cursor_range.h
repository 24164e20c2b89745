// TCursorRange: the range of a cursor's current index and the key searches
// in its tree. It owns the range's begin and end keys (complete keys of the
// index, a partial key's rest filled low at the begin and high at the end)
// and hands them to the tree, which walks only the keys between them. The
// searches (Find, Locate, CompareFind, the range keys) share the rules of a
// partial key here: how many bytes of it are compared and how its rest is
// filled. Building a key from a record needs the table and stays with the
// cursor, which passes the keys in.
//
// Invariants (CheckInvariants), given the current index's tree:
// - the part holds keys exactly while the tree has a range (no tree: no
//   keys);
// - both keys are KeySize bytes long and equal the keys the tree walks by.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/cursor/filtered_walk.h"

namespace vedrix {

class TCursorRange {
 public:
  // ---- the range ----
  bool HasKeys() const { return !begin_.empty(); }
  const std::vector<std::uint8_t>& BeginKey() const { return begin_; }
  const std::vector<std::uint8_t>& EndKey() const { return end_; }
  // Takes Begin and End (KeySize bytes each) as the range of Tree.
  void Set(TIndexTree& Tree, std::vector<std::uint8_t> Begin, std::vector<std::uint8_t> End);
  // No range; Tree (when there is one) walks the whole index again.
  void Clear(TIndexTree* Tree);
  // Whether Key lies between the range's keys in Tree's order; true without
  // a range.
  bool Contains(const TIndexTree& Tree, const std::uint8_t* Key) const;

  // ---- partial keys ----
  // The bytes of a key compared for its first FieldCount fields, plus the
  // flag byte and PartialLength bytes of the next field when PartialLength
  // is above 0; at most the key size.
  static std::int32_t PartialCompareLength(const TIndexTree& Tree, std::int32_t FieldCount,
                                           std::uint16_t PartialLength);
  // One search for Key in Walk's tree: a full key of a unique index as it
  // is (IsSoftSeek: else the nearest), any other (fewer fields, a non-unique
  // index, a PartialLength) filled low after its compared bytes and searched
  // for the nearest. CompareLength receives the bytes compared (0 for a full
  // key). True when the walk landed on a key that matches.
  static bool Search(TFilteredWalk& Walk, std::vector<std::uint8_t>& Key, std::int32_t SearchFieldCount,
                     bool IsSoftSeek, std::uint16_t PartialLength, std::int32_t& CompareLength);
  // One end of a range from a complete key: a key of FieldCount fields
  // (between 1 and the key's fields) or any key of a non-unique index is
  // filled low (begin) or high (End true) after its compared bytes.
  static void FillRangeKey(const TIndexTree& Tree, std::vector<std::uint8_t>& Key, std::int32_t FieldCount,
                           bool High);
  // The key of an open end: the lowest (begin) or highest (High) key.
  static std::vector<std::uint8_t> OpenEndKey(const TIndexTree& Tree, bool High);

  // The first broken invariant in words, empty when all hold. Tree: the
  // current index's tree, nullptr in physical order.
  std::string CheckInvariants(const TIndexTree* Tree) const;

 private:
  std::vector<std::uint8_t> begin_;
  std::vector<std::uint8_t> end_;
};

}  // namespace vedrix
