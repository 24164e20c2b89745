// TCursorRange: the range of a cursor's current index and the key searches
// in its tree. It owns the range's begin and end keys (complete keys of the
// index, a partial key's rest filled low at the begin and high at the end)
// and hands them to the tree, which walks only the keys between them. The
// searches (Find, Locate, CompareFind, the range keys) share the rules of a
// partial key here: how many bytes of it are compared and how its rest is
// filled. The searches of a cursor live here too (cursor_range_search.cc):
// they build the key of a record through the position's cursor, search the
// position's walk and land through the position's moves.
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

class TCursorPosition;

class TCursorRange {
 public:
  // A range on its own (tests of the keys): it has no searches.
  TCursorRange() = default;
  // The range of a cursor whose position is Position (it outlives the
  // range).
  explicit TCursorRange(TCursorPosition& Position) : position_(&Position) {}
  TCursorRange(const TCursorRange&) = delete;
  TCursorRange& operator=(const TCursorRange&) = delete;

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

  // ---- searches of the cursor's current index (a cursor's range only) ----
  // The key of Buffer, a key (KeyProvided) or a record, KeySize bytes.
  std::vector<std::uint8_t> KeyOf(bool KeyProvided, const std::uint8_t* Buffer) const;
  // Searches Key (see Search) and lands on the record the tree found (the
  // last one past the end); a full key of a unique index without
  // IsSoftSeek that misses leaves the cursor where it stood. True when a
  // key matches, and without IsSoftSeek only when the record landed on
  // passes the range and the filters and has that key.
  bool Find(std::vector<std::uint8_t>& Key, std::int32_t SearchFieldCount, bool IsSoftSeek,
            std::uint16_t PartialLength);
  // The full key of the record in Buffer (a non-unique index compares its
  // key fields only); false leaves the cursor where it stood.
  bool ExactFind(const std::uint8_t* Buffer);
  // Lands on the first key at or after the record's key (its first
  // SearchFieldCount fields when fewer than the key's); true when that key
  // matches.
  bool CompareFind(const std::uint8_t* Buffer, std::int32_t SearchFieldCount);
  // Takes the range of the current index: each end the key of its buffer
  // (a key with KeysProvided, else a record) filled for a partial key, the
  // open end without a buffer.
  void SetFrom(bool KeysProvided, const std::uint8_t* BeginBuffer, std::int32_t BeginFieldCount,
               const std::uint8_t* EndBuffer, std::int32_t EndFieldCount);

  // The first broken invariant in words, empty when all hold. Tree: the
  // current index's tree, nullptr in physical order.
  std::string CheckInvariants(const TIndexTree* Tree) const;

 private:
  std::vector<std::uint8_t> begin_;
  std::vector<std::uint8_t> end_;
  TCursorPosition* position_ = nullptr;

  std::vector<std::uint8_t> EndKeyOf(const std::uint8_t* Buffer, bool KeysProvided, std::int32_t FieldCount,
                                     bool High) const;
};

}  // namespace vedrix
