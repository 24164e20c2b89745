// Pieces the B-tree's source files share: the leaf position, the in-page
// searches and the change set through which inserts and deletes reach the
// cache. Not for use outside the B-tree library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/buffer_pin.h"
#include "engine/btree/btree.h"

namespace vedrix {

// Page copies a tree keeps for reuse (its changes' copies and the leaf
// copies of its positions): a page of the same size copies into one
// without a new allocation.
inline constexpr std::size_t kSparePages = 16;

// A place on the leaf level: a private copy of the leaf, its page number,
// the 1-based entry and that entry's sequence number.
struct TIndexTree::TLeafPos {
  std::unique_ptr<TPage> Page;
  TPageNumber Number = 0;
  std::int32_t KeyCounter = 0;
  std::int32_t Sequence = 0;

  bool Valid() const { return Page && KeyCounter >= 1 && KeyCounter <= Page->NumberOfKeys(); }
  const std::uint8_t* Key() const { return Page->GetKey(KeyCounter); }
  TRecordNumber Record() const { return Page->GetRecordNumber(KeyCounter); }
};

// What a descent visitor answers for the page it saw: enter the children
// of entries First..Last of a branch (in that order, each subtree whole
// before the next), enter none, or stop the whole walk.
struct TIndexTree::TDescend {
  std::int32_t First = 1;
  std::int32_t Last = 0;
  bool Stop = false;

  static TDescend Into(std::int32_t entry) { return {entry, entry, false}; }
  static TDescend IntoAll(const TPage& page) { return {1, page.NumberOfKeys(), false}; }
  static TDescend None() { return {}; }
  static TDescend Halt() { return {1, 0, true}; }
};

// Search, positioning, counts, statistics, the check and the freeing of a
// tree all read it through this walk: every page is pinned for one visit
// (a visitor that keeps anything of it copies it), must lie in the file and
// fit its place (see PageFits), and the walk goes no deeper than
// kMaxIndexLevels. A descent to one leaf keeps no list of pages to come; a
// walk over several children keeps the ones still to enter.
//
// kStartOver: a page did not fit and the table was changed by another
// process meanwhile (caches dropped); the caller reads again from the root.
// A page that does not fit in an unchanged table raises 8965. kStopped: the
// visitor halted. No page is pinned when the walk returns.
template <class TVisitor>
TIndexTree::TWalkEnd TIndexTree::WalkDown(TPageNumber start, TVisitor&& visit) {
  struct TPending {
    TPageNumber Number;
    std::int32_t Level;
  };
  std::vector<TPending> pending;  // children still to enter, the next one last
  TakeDeferredKeys();
  const TPageNumber root = RootPageNumber();
  TPageNumber number = start == 0 ? root : start;
  if (number == 0) return TWalkEnd::kDone;
  std::int32_t level = 1;
  TPagePin pin;
  for (;;) {
    if (level > kMaxIndexLevels) {
      pin.Release();
      StartOverOrRaiseCorrupt();
      return TWalkEnd::kStartOver;
    }
    if (!PinPage(number, pin)) return TWalkEnd::kStartOver;
    if (!PageFits(*pin, number == root)) {
      pin.Release();
      StartOverOrRaiseCorrupt();
      return TWalkEnd::kStartOver;
    }
    const TDescend next = visit(static_cast<const TPage&>(*pin), number, level);
    if (next.Stop) return TWalkEnd::kStopped;
    if (next.First <= next.Last && IsBranchPage(pin->PageType())) {
      for (std::int32_t k = next.Last; k > next.First; --k) pending.push_back({pin->GetRecordNumber(k), level + 1});
      number = pin->GetRecordNumber(next.First);
      ++level;
      continue;
    }
    if (pending.empty()) return TWalkEnd::kDone;
    number = pending.back().Number;
    level = pending.back().Level;
    pending.pop_back();
  }
}

namespace btree_detail {

// Entry `i` with the largest key not above `key` (over `length` bytes); 1
// when every key is above it. `equal`: that entry equals the key.
std::int32_t SearchLastNotAbove(const TKeyComparer& comparer, const TPage& page, const std::uint8_t* key,
                                std::int32_t length, bool& equal);
// Entry with the smallest key not below `key`; the last entry when every
// key is below it.
std::int32_t SearchFirstNotBelow(const TKeyComparer& comparer, const TPage& page, const std::uint8_t* key,
                                 std::int32_t length, bool& equal);

// A copy of the key of entry `key_counter` (KeySize bytes), which stays
// valid when the page changes.
std::vector<std::uint8_t> KeyCopy(const TPage& page, std::int32_t key_counter);

// Moves whole expanded entries: the entries [first, first + count) of `from`
// are returned as bytes.
std::vector<std::uint8_t> TakeEntries(const TPage& from, std::int32_t first, std::int32_t count);
// Replaces every entry of `page` by `entries` (a multiple of EntrySize) and
// recomputes the compression counts and size.
void SetEntries(TPage& page, const std::uint8_t* entries, std::int32_t count);

// Keeps every separator equal to the first key of its child: while the
// entry at the level's key counter is the first of its page, the parent's
// entry for the page takes `key`. The level is restored afterwards.
void UpdateParentSeparator(TIndexTree::TChange& change, const std::uint8_t* key);

}  // namespace btree_detail

// The pages and header values one insert or delete changes, held as private
// copies until Commit hands them to the cache in one step. Every page it
// touches stays pinned until then, so that Commit cannot fail for want of
// a read. Without Commit the destructor drops the copies and takes back the
// pages appended to the file: cache and index header are as before.
class TIndexTree::TChange {
 public:
  explicit TChange(TIndexTree& tree);
  ~TChange();
  TChange(const TChange&) = delete;
  TChange& operator=(const TChange&) = delete;

  // The private copy of page `number` (the same object on every call).
  TPage& Fetch(TPageNumber number);
  // Page `number` to read: its copy once fetched, else the pinned cache
  // page. Valid until the change ends.
  const TPage& Peek(TPageNumber number);
  // Adds `delta` to the lower-key count of entry `key_counter` of branch
  // page `number` without copying the page: applied to the copy when the
  // page is fetched later in this change, else to the cached page by Commit.
  void AddLowerKeyCount(std::int32_t number, std::int32_t key_counter, std::int32_t delta);
  // A page off the free chain (last freed first) or appended to the file,
  // initialised for the index.
  TPage& Allocate();
  // Puts the page on the free chain: no keys, no left link, right link to
  // the previous head.
  void Free(TPage& page);
  std::int32_t Root() const { return root_; }
  // Pages the change holds (copied or only read).
  std::size_t PageCount() const { return pages_.size(); }
  void SetRoot(std::int32_t value) { root_ = value; }
  void Commit();
  [[noreturn]] void RaiseCorrupt() const { tree_.RaiseCorrupt(); }
  // 9479: the table is full.
  [[noreturn]] void RaiseTableFull() const;

  // Descent stack: level 1 is the root.
  std::int32_t Level = 1;
  std::int32_t& KeyCounter() { return key_counters_[static_cast<std::size_t>(Level)]; }
  std::int32_t& ParentPage() { return parent_pages_[static_cast<std::size_t>(Level)]; }
  void LevelDown();
  // Level 1, both stacks cleared.
  void ResetStack() {
    Level = 1;
    key_counters_.fill(0);
    parent_pages_.fill(0);
  }
  void LevelUp() {
    if (Level > 1) --Level;
  }

 private:
  struct TWork {
    std::int32_t Number = 0;
    TPagePin Pinned;
    std::unique_ptr<TPage> Copy;  // null while the page is only read
    std::vector<std::pair<std::int32_t, std::int32_t>> PendingCounts;  // entry, delta
  };
  TWork& Pin(std::int32_t number);
  TPage& CopyOf(TWork& work);
  void ReleasePins();
  // The lower-key count of entry `key_counter` and the total of a page as
  // Commit would leave them, in 64 bits: a damaged tree's counts with the
  // pending changes may leave 32.
  static std::int64_t LowerKeyCountAfter(const TWork& work, std::int32_t key_counter);
  static std::int64_t TotalAfter(const TWork& work);
  // Checks the pages the change is about to write and raises 8965 before
  // anything is written when one of them breaks the tree's order: keys
  // strictly ascending within a page and across sibling links, the page
  // within its room, sibling links returned by the touched neighbour, and
  // a touched parent's separator and lower-key count agreeing with a
  // touched child. Only pages of this change are looked at.
  void CheckPagesToWrite();

  TIndexTree& tree_;
  std::vector<TWork> pages_;
  std::int32_t root_;
  std::int32_t free_head_ = 0;  // the header's NextFreePage, 0 = empty chain
  std::int32_t saved_next_ending_ = 0;
  bool saved_header_dirty_ = false;
  bool appended_ = false;
  bool committed_ = false;
  std::array<std::int32_t, kMaxIndexLevels + 2> key_counters_{};
  std::array<std::int32_t, kMaxIndexLevels + 2> parent_pages_{};
};

}  // namespace vedrix
