// The B-tree of one index of an open table: search and positioning, key
// insert and delete, and the checks and statistics of the tree.
//
// Every index slot holds a B+ tree of pages in the index file. A one-page
// tree is a root leaf (type 3); otherwise a root branch (type 0) over
// branches (1) and leaves (2), all leaves on one level. Each level is a
// doubly linked list in key order. A branch entry's key is the first key of
// its child and, unless the index has NoKeyStatistics, its lower-key count is
// the number of leaf keys under the child, so that sequence numbers (the
// 1-based place of a key among all keys) come from one descent.
//
// Guarantees:
// - The position stands on a private copy of its leaf; nothing here keeps a
//   reference into the block cache beyond one page visit.
// - A read that finds the table changed by another process (the block
//   cache's change detection through the data cursor) starts over from the
//   root; the operations below never answer from a half-read tree.
// - AddIndexKey, RemoveIndexKey, DeleteIndexKey and UpdateIndexKey work on
//   private copies of every page they touch and hand them to the cache only
//   when the whole change succeeded. A change that raises (table full 9479,
//   an I/O error, a damaged page) leaves the cache, the index header and so
//   the index file as they were.
// - Indexes with NoKeyStatistics have no lower-key counts: sequence numbers,
//   range counts and positioning by number walk the leaves instead (correct,
//   but linear in the number of leaves).
//
// Thread-compatible: one thread at a time (the session's). Changes run under
// the caller's table write lock or transaction; reads of a shared table take
// the read lock through the data cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/buffer_pin.h"
#include "engine/core/cursor_services.h"
#include "engine/core/data_table.h"
#include "engine/core/index_page.h"
#include "engine/btree/key_compare.h"
#include "engine/lib/data_bitmap.h"

namespace vedrix {

class TIndexKeySort;

// A page of the index file (1-based; 0: none) and a record of the data file
// (1-based), as the tree's interface names them.
using TPageNumber = std::int32_t;
using TRecordNumber = std::int32_t;

// The deepest tree the descent stack holds.
inline constexpr std::int32_t kMaxIndexLevels = 64;

// Space used (or free) in the pages of one tree.
// Which entries a walk may stop on, by their record numbers: a plain
// function with its context, so that a step costs no allocation. An empty
// test lets every entry pass. The context must outlive the walk.
class TEntryTest {
 public:
  using TTest = bool (*)(const void* context, TRecordNumber record_number);
  TEntryTest() = default;
  TEntryTest(const void* context, TTest test) : context_(context), test_(test) {}
  bool Empty() const { return test_ == nullptr; }
  bool operator()(TRecordNumber record_number) const {
    return test_ == nullptr || test_(context_, record_number);
  }

 private:
  const void* context_ = nullptr;
  TTest test_ = nullptr;
};

struct TIndexSpaceStats {
  std::int32_t InternalCount = 0;  // branch pages
  std::int32_t InternalSpace = 0;
  std::int32_t ExternalCount = 0;  // leaf pages
  std::int32_t ExternalSpace = 0;
  std::int32_t KeyCount = 0;       // keys in the leaves (used-space walk only)
};

class TIndexTree {
 public:
  // The tree of definition slot `index_pos` of `table` (open). Reads of
  // pages not in the cache go through `data_cursor` (may be null: no read
  // lock is taken and no change is detected). REQUIRES: table and cursor
  // outlive the tree.
  TIndexTree(TDataTable& table, std::uint8_t index_pos, TBufferCursor* data_cursor = nullptr);
  ~TIndexTree();
  TIndexTree(const TIndexTree&) = delete;
  TIndexTree& operator=(const TIndexTree&) = delete;

  std::uint8_t IndexPos() const { return index_pos_; }
  std::int32_t KeySize() const { return key_size_; }
  bool KeyUnique() const { return definition_.KeyUnique; }
  bool NoKeyStatistics() const { return definition_.NoKeyStatistics; }
  const TKeyComparer& Comparer() const { return comparer_; }
  // The index's key comparison (see key_compare.h); length 0 = KeySize.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length = 0) const {
    return comparer_.CompareKeys(a, b, length);
  }
  void FillKeyLow(std::uint8_t* key, std::int32_t compare_length) const {
    comparer_.FillKeyLow(key, compare_length);
  }
  void FillKeyHigh(std::uint8_t* key, std::int32_t compare_length) const {
    comparer_.FillKeyHigh(key, compare_length);
  }

  // Whether the tree holds no key (its slot has no root page and no keys
  // wait for it).
  bool IsEmpty() const;

  // ---- position ---------------------------------------------------------------
  // No position: both flags set, sequence number 0.
  bool HasPosition() const { return sequence_number_ > 0; }
  bool BOF() const { return bof_; }
  bool EOF_() const { return eof_; }
  void SetBOF(bool value) { bof_ = value; }
  void SetEOF(bool value) { eof_ = value; }
  std::int32_t SequenceNumber() const { return sequence_number_; }
  // The logical record number: SequenceNumber - BeginSequenceNumber + 1.
  std::int32_t RecordNumber() const;
  // The key and record number of the current entry; nullptr / 0 without a
  // position. The pointer is valid until the position changes.
  const std::uint8_t* GetCurrentKey() const;
  TRecordNumber CurrentRecordNumber() const;
  void ClearPosition();

  // ---- search and positioning ---------------------------------------------------
  // The walks below stop only on entries that pass `accept` (every entry
  // when it is empty).
  //
  // Positions on `key` (KeySize bytes). True on an exact hit that lies in
  // the range and passes. With `nearest` a miss ends on the first key after
  // `key` in the range that passes, else on the last one before it with EOF
  // set, else nowhere; without it a miss leaves the position alone. A key
  // below (above) the range moves to its first (last) key. With
  // `keep_crack` a BOF or EOF crack the cursor stood in is kept where the
  // new place allows.
  bool FindKeyPosition(const std::uint8_t* key, bool nearest, bool keep_crack = false,
                       const TEntryTest& accept = {});
  // Exact search over `length` bytes (0: KeySize) ignoring the range (every
  // entry passes); on a hit the position moves there (sequence number included).
  bool FindExactKey(const std::uint8_t* key, std::int32_t length = 0);
  // Whether `key` is in the index over `length` bytes (0: KeySize).
  bool IndexKeyExists(const std::uint8_t* key, std::int32_t length = 0);
  // Whether the whole key is in the index with this record number, and the
  // separators on its path equal the first keys of their children.
  bool KeyPointsToRecord(const std::uint8_t* key, TRecordNumber record_number);

  // First / last key of the range (of the index without one) that passes;
  // false (no position) when there is none.
  bool MoveToFirst(const TEntryTest& accept = {});
  bool MoveToLast(const TEntryTest& accept = {});
  // `step` steps forward (> 0) or back (< 0) within the range over entries
  // that pass. At an end the position stays and EOF (BOF) is set; false then.
  bool MoveBy(std::int32_t step, const TEntryTest& accept = {});
  // Positions on logical record number `target` (1-based within the
  // range); false when it lies outside.
  bool SetToSequenceNumber(std::int32_t target);

  // ---- range ------------------------------------------------------------------------
  // KeySize bytes each; zero beyond.
  void SetBeginKey(const std::uint8_t* key);
  void SetEndKey(const std::uint8_t* key);
  void ActivateRange();
  void ClearRange();
  bool RangeInEffect() const { return range_in_effect_; }
  // The range's keys as set (KeySize bytes each; zeros without a range).
  std::span<const std::uint8_t> BeginKey() const {
    return {begin_buffer_.data(), static_cast<std::size_t>(key_size_)};
  }
  std::span<const std::uint8_t> EndKey() const {
    return {end_buffer_.data(), static_cast<std::size_t>(key_size_)};
  }
  // Sets Begin/EndSequenceNumber: the sequence numbers of the first and the
  // last key in the range (both 0 when none); 1 and the key count without a
  // range.
  void CalculateRangeSequenceNumbers();
  std::int32_t BeginSequenceNumber() const { return begin_sequence_number_; }
  std::int32_t EndSequenceNumber() const { return end_sequence_number_; }
  // EndSequenceNumber - BeginSequenceNumber + 1, 0 when either is 0.
  std::int32_t RangeRecordCount() const;
  // Keys in the whole index.
  std::int32_t TotalKeyCount();

  // Sets the bit of every record whose key lies in [begin_key, end_key]
  // (KeySize bytes each) in `bitmap`, which must hold those record numbers.
  void SetBitsUpToKey(const std::uint8_t* begin_key, const std::uint8_t* end_key, TDataBitmap& bitmap);
  // From the current entry, how many entries of its leaf (at most `limit`,
  // the current one included) have record numbers that follow each other
  // by one, forward (Forward) or backward (otherwise): the read-ahead count.
  std::int32_t CountConsecutiveRecords(std::int32_t limit, TReadDirection direction) const;
  // The record numbers of the entries after the current one in its leaf
  // (before it, backward), in walking order, while their keys lie in the
  // range; at most `limit`, `numbers` emptied first: the records the next
  // steps read, for the data cache to read ahead.
  void ListRecordsAhead(std::int32_t limit, TReadDirection direction, std::vector<std::int32_t>& numbers) const;

  // ---- checks -------------------------------------------------------------------------
  // Checks the tree under `page_number` (the root when 0): page types,
  // strictly increasing keys within pages and along each level, separators
  // equal to their children's first keys, lower-key counts equal to the
  // children's totals, sibling links, leaves on one level, page fill; the
  // tree must hold exactly `expected_count` keys (-1: any). False at the
  // first fault, also for a page that cannot be read.
  bool VerifyIndexPage(TPageNumber page_number, const std::uint8_t* parent_key,
                       std::int32_t expected_count);
  // The same for the whole tree; an empty tree verifies with count 0.
  bool VerifyTree(std::int32_t expected_count);

  // ---- changes ---------------------------------------------------------------------------
  // Inserts `key` with its record number. An equal key already in the tree
  // raises 9729 (key violation) and changes nothing.
  void AddIndexKey(const std::uint8_t* key, TRecordNumber record_number);
  // Deletes `key`; a key not in the tree raises 8965 and changes nothing.
  void RemoveIndexKey(const std::uint8_t* key);
  // Replaces a record's key (old must exist, else 8965); one change.
  void UpdateIndexKey(const std::uint8_t* old_key, const std::uint8_t* new_key, TRecordNumber record_number);
  // Inserts the keys of `keys` (sorted) from entry `added` on, several
  // neighbouring keys as one change each, so that the pages they share are
  // copied once. `added` follows the keys in the tree, also when a change
  // raises (an equal key: 9729; the keys of that change are not added).
  void AddIndexKeysInOrder(const TIndexKeySort& keys, std::size_t& added);
  // Deletes the keys of `keys` (sorted, each in the tree) from entry
  // `removed` on, the same way; a key not in the tree raises 8965.
  void RemoveIndexKeysInOrder(const TIndexKeySort& keys, std::size_t& removed);
  // 9729 naming this index.
  [[noreturn]] void RaiseKeyViolation() const;
  // Puts every page of the tree on the free chain, children before their
  // parent, and leaves the slot without a root; one change like the others
  // (a damaged tree raises 8965 and changes nothing).
  void FreeAllPages();

  // ---- dump and statistics ---------------------------------------------------------------------
  // Text of every page, root first, children in entry order; empty for an
  // empty index. Errors while dumping end the text where they occur.
  std::string DumpIndex();
  TIndexSpaceStats GetIndexSpaceStats();
  TIndexSpaceStats GetIndexFreeSpaceStats();

  // Pages read from the cache by this tree (descents, steps and walks).
  std::int64_t PageVisits() const { return page_visits_; }

  // Internal to the B-tree's source files (btree_internal.h).
  class TChange;
  struct TLeafPos;

 private:

  // The two halves of a change, applied to `change` without committing it.
  void AddKeyIn(TChange& change, const std::uint8_t* key, TRecordNumber record_number);
  void RemoveKeyIn(TChange& change, const std::uint8_t* key);

  // Writes the keys held back for this slot (TDeferredIndexKeys) into the
  // tree: every public operation that reads or changes the tree first.
  void TakeDeferredKeys();

  // ---- page access (btree_pages.cc) ----
  TIndexFile& IndexFile() const { return table_.IndexFile(); }
  TPageNumber RootPageNumber() const { return table_.Headers().GetRootPageNumber(index_pos_); }
  std::unique_ptr<TPage> NewPage() const;
  // Copies page `number` into `into`; false when the read found the table
  // changed (start over).
  bool ReadPage(TPageNumber number, TPage& into);
  // Pins page `number` for one visit (no copy); false as ReadPage.
  bool PinPage(TPageNumber number, TPagePin& pin);
  [[noreturn]] void RaiseCorrupt() const;
  // A page of a read failed its checks. Returns (the caches dropped) when
  // the tree has a data cursor and the table was changed by another process
  // meanwhile: the caller's read starts over from the root. Otherwise the
  // damage is real: raises 8965. REQUIRES: no page pinned.
  void StartOverOrRaiseCorrupt();
  // The same for the reads that report a restart in `retry`: sets it and
  // answers false.
  bool StartOver(bool& retry);
  // A page met on a descent holds keys and is of a root type exactly when
  // it is the root.
  static bool PageFits(const TPage& page, bool is_root);
  // Calls `visit` with every page of the tree once, parents before their
  // children; false when the table changed on the way (start over).
  bool VisitAllPages(const std::function<void(const TPage&)>& visit);

  // ---- descent (btree_internal.h) ----
  // Where a descent goes from the page it visits; see WalkDown.
  struct TDescend;
  enum class TWalkEnd { kDone, kStopped, kStartOver };
  // The one way down the tree: reads (pins) the pages from `start` (the
  // root when 0) downward and calls `visit(page, number, level)` on each,
  // which answers which children of a branch to enter next.
  template <class TVisitor>
  TWalkEnd WalkDown(TPageNumber start, TVisitor&& visit);

  // ---- search (btree_search.cc) ----
  enum class TLeafSearch { kNearest, kLastNotAbove };
  // Descends to the leaf for `key` and fills `pos`; the sequence number is
  // the chosen entry's (0 without `sequence`: a tree without lower-key
  // counts finds it only by walking the leaves to its left). False when the
  // read must start over; an empty tree gives true with pos.Page empty.
  bool Descend(const std::uint8_t* key, std::int32_t length, TLeafSearch leaf_search, TLeafPos& pos,
               bool& equal, bool sequence = true);
  bool Step(TLeafPos& pos, bool forward, bool& retry);
  bool InRange(const std::uint8_t* key) const;
  // Steps until an entry passes `accept`.
  bool StepPassing(TLeafPos& pos, bool forward, bool& retry, const TEntryTest& accept);
  // After a search with KeepCrack: puts the BOF/EOF crack the cursor stood
  // on before back where it was, when the new position allows it.
  void KeepCrack(bool old_bof, bool old_eof, const TEntryTest& accept);
  // MoveToFirst (last false) and MoveToLast.
  bool MoveToEnd(bool last, const TEntryTest& accept);
  bool FirstLast(bool last, TLeafPos& pos, bool& retry);
  bool LeafSequence(TPageNumber leaf_number, std::int32_t& sequence, bool& retry);
  bool PositionOnSequence(std::int32_t absolute, TLeafPos& pos, bool& retry);
  bool CountAllKeys(std::int32_t& count);
  void TakePosition(TLeafPos& pos);

  TDataTable& table_;
  std::uint8_t index_pos_;
  TBufferCursor* data_cursor_;
  TIndexDefinition definition_;
  std::int32_t key_size_;
  TKeyComparer comparer_;

  // Position: a private copy of the current leaf.
  std::unique_ptr<TPage> current_page_;
  std::int32_t cur_key_counter_ = 0;
  std::int32_t sequence_number_ = 0;
  bool bof_ = true;
  bool eof_ = true;
  bool position_stale_ = false;  // a change of this tree ran since it was taken

  std::vector<std::uint8_t> begin_buffer_;
  std::vector<std::uint8_t> end_buffer_;
  bool range_in_effect_ = false;
  std::int32_t begin_sequence_number_ = 1;
  std::int32_t end_sequence_number_ = 0;
  std::int64_t page_visits_ = 0;
  // Page objects of finished changes, for the copies of the next ones.
  std::vector<std::unique_ptr<TPage>> spare_pages_;
};

}  // namespace vedrix
