// B-tree key insert: descent with the lower-key counts raised on the way,
// page splits (N - N div 2 / N div 2; compressed leaves balanced by size),
// separator propagation and a new root.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/btree/btree_internal.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

using btree_detail::KeyCopy;
using btree_detail::SearchLastNotAbove;
using btree_detail::SetEntries;
using btree_detail::TakeEntries;
using btree_detail::UpdateParentSeparator;

namespace {

// Moves entries between the halves of a split compressed leaf until both
// fit their pages.
void BalanceBySize(TPage& page, TPage& new_page, std::int32_t room) {
  // Halving by count can leave one half too large, since packed entries differ in length. The
  // page's last entry goes to the front of the new page, which keeps the key order across the two;
  // at least one entry stays behind.
  while (page.CompressedSize() > room && page.NumberOfKeys() > 1) {
    std::int32_t last = page.NumberOfKeys();
    std::int32_t front = 0;
    new_page.InsertKey(page.GetKey(last), front);
    new_page.SetRecordNumber(front, page.GetRecordNumber(last));
    new_page.UpdateCompressedSize(front, true, false);
    // The size is lowered while the entry is still on the page and raised only once it has been
    // inserted, so each update sees the entry it accounts for.
    page.UpdateCompressedSize(last, false, false);
    page.DeleteKey(last);
  }
  // The opposite case: the new page's first entries go to the end of the page. The loop stops as
  // soon as the page itself exceeds the room.
  while (new_page.CompressedSize() > room && page.CompressedSize() <= room && new_page.NumberOfKeys() > 1) {
    std::int32_t end = page.NumberOfKeys();
    page.InsertKey(new_page.GetKey(1), end);
    page.SetRecordNumber(end, new_page.GetRecordNumber(1));
    page.UpdateCompressedSize(end, true, false);
    std::int32_t first = 1;
    new_page.UpdateCompressedSize(first, false, false);
    new_page.DeleteKey(first);
  }
}

// Puts one entry into the page at the change's current level and carries splits upwards, one level
// per recursion.
struct TInserter {
  TIndexTree& tree;
  TIndexTree::TChange& change;
  std::int32_t room;  // the entry bytes of a page

  void SplitPage(TPage& page, TPage& new_page) {
    const std::int32_t n = page.NumberOfKeys();
    // With 5 entries, 2 move and 3 stay.
    const std::int32_t moved = n / 2;
    const std::int32_t kept = n - moved;
    const bool branch = IsBranchPage(page.PageType());
    // Both halves are copied out before either page is rewritten, because the page is source and
    // target at once.
    const std::vector<std::uint8_t> upper = TakeEntries(page, kept + 1, moved);
    const std::vector<std::uint8_t> lower = TakeEntries(page, 1, kept);
    // A split root becomes an ordinary page here; the caller must read the old type beforehand to
    // know that a new root is due.
    page.SetPageType(branch ? kPageBranch : kPageLeaf);
    new_page.SetPageType(branch ? kPageBranch : kPageLeaf);
    SetEntries(page, lower.data(), kept);
    SetEntries(new_page, upper.data(), moved);
    // The new page goes right of the page.
    if (page.RightNumber() != 0) {
      TPage& right = change.Fetch(page.RightNumber());
      right.SetLeftNumber(new_page.Number());
    }
    // The new page takes over the old right link before that link is overwritten below.
    new_page.SetRightNumber(page.RightNumber());
    new_page.SetLeftNumber(page.Number());
    page.SetRightNumber(new_page.Number());
    page.SetIsDirty(true);
    new_page.SetIsDirty(true);
    if (IsCompressedLeaf(page.KeyFormat(), page.PageType())) BalanceBySize(page, new_page, room);
    if (page.PageDataOverflowed() || new_page.PageDataOverflowed()) change.RaiseCorrupt();
  }

  void InsertKeyIntoPage(TPage& page, const std::uint8_t* key, std::int32_t lower_count, std::int32_t number) {
    // The counter names the entry to insert behind (0: in front); InsertKey moves it on to the new
    // entry's own place.
    std::int32_t position = change.KeyCounter();
    page.InsertKey(key, position);
    change.KeyCounter() = position;
    page.SetRecordNumber(position, number);
    page.SetLowerKeyCount(position, lower_count);
    page.UpdateCompressedSize(position, true, false);
    UpdateParentSeparator(change, page.GetKey(position));
    // The page may exceed its room for a moment: the entry goes in first, then the overfull page
    // is split.
    if (!page.PageDataOverflowed()) return;

    TPage& new_page = change.Allocate();
    const std::uint8_t old_type = page.PageType();
    SplitPage(page, new_page);
    if (old_type == kPageRootBranch || old_type == kPageRootLeaf) {
      if (change.Level != 1) change.RaiseTableFull();
      TPage& root = change.Allocate();
      root.SetPageType(kPageRootBranch);
      // Each insert leaves k on the entry just made, so the halves land at 1 and 2.
      std::int32_t k = 0;
      root.InsertKey(KeyCopy(page, 1).data(), k);
      root.SetRecordNumber(k, page.Number());
      root.SetLowerKeyCount(k, page.TotalLowerKeyCount());
      root.InsertKey(KeyCopy(new_page, 1).data(), k);
      root.SetRecordNumber(k, new_page.Number());
      root.SetLowerKeyCount(k, new_page.TotalLowerKeyCount());
      root.CalculateCompressedSize();
      change.SetRoot(root.Number());
      change.KeyCounter() = 2;
      return;
    }
    if (change.ParentPage() == 0) change.RaiseCorrupt();
    TPage& parent = change.Fetch(change.ParentPage());
    const std::int32_t saved_level = change.Level;
    change.LevelUp();
    // The descent already counted the new key in this entry, which still covers both halves. Of 10
    // keys split evenly, it drops from 10 to 5 and the new entry brings the other 5, so the levels
    // above keep their totals.
    parent.SetLowerKeyCount(change.KeyCounter(), page.TotalLowerKeyCount());
    // The parent's counter still stands on the split page's entry, so the new page's entry follows
    // directly behind it. The parent may overflow and split in turn.
    InsertKeyIntoPage(parent, KeyCopy(new_page, 1).data(), new_page.TotalLowerKeyCount(), new_page.Number());
    change.Level = saved_level;
  }
};

}  // namespace


void TIndexTree::AddIndexKey(const std::uint8_t* key, std::int32_t record_number) {
  // This comes before the change is opened, as writing held keys runs changes of its own on this
  // tree.
  TakeDeferredKeys();
  TChange change(*this);
  AddKeyIn(change, key, record_number);
  change.Commit();
}

void TIndexTree::AddIndexKeysInOrder(const TIndexKeySort& keys, std::size_t& added) {
  // A change pins every page it touches until it commits: a few keys and
  // a few pages each keep it well inside the cache.
  constexpr std::size_t kKeysPerChange = 64;
  constexpr std::size_t kPagesPerChange = 12;
  while (added < keys.Size()) {
    TChange change(*this);
    std::size_t n = 0;
    // At least one key goes in per change, so the loop always advances. With few pages touched,
    // 150 keys take changes of 64, 64 and 22.
    do {
      AddKeyIn(change, keys.Key(added + n), keys.Record(added + n));
      ++n;
    } while (added + n < keys.Size() && n < kKeysPerChange && change.PageCount() < kPagesPerChange);
    change.Commit();
    // Raised only after the commit: if a later change raises, the caller knows which keys are in
    // the tree and keeps the rest.
    added += n;
  }
}

void TIndexTree::AddKeyIn(TChange& change, const std::uint8_t* key, std::int32_t record_number) {
  // A change may carry several keys, so each descent starts again from the current root, which an
  // earlier key may have replaced.
  change.ResetStack();
  TInserter inserter{*this, change, table_.Headers().IndexPageBufferSize()};
  if (change.Root() == 0) {
    TPage& page = change.Allocate();
    page.SetPageType(kPageRootLeaf);
    std::int32_t k = 0;
    page.InsertKey(key, k);
    page.SetRecordNumber(k, record_number);
    page.UpdateCompressedSize(k, true, false);
    change.SetRoot(page.Number());
    return;
  }
  std::int32_t number = change.Root();
  for (;;) {
    const TPage& seen = change.Peek(number);
    const bool root = change.Level == 1;
    const std::uint8_t type = seen.PageType();
    // A root type must appear at level 1 and nowhere else, and no page of a tree is empty.
    if (seen.NumberOfKeys() == 0 || (root != (type == kPageRootBranch || type == kPageRootLeaf))) RaiseCorrupt();
    if (IsBranchPage(type)) {
      bool equal = false;
      const std::int32_t k = SearchLastNotAbove(comparer_, seen, key, 0, equal);
      change.KeyCounter() = k;
      // Counts rise before the leaf shows whether the key is a duplicate; a violation then leaves
      // the change uncommitted.
      change.AddLowerKeyCount(number, k, 1);
      const std::int32_t child = seen.GetRecordNumber(k);
      change.LevelDown();
      change.ParentPage() = number;
      number = child;
      continue;
    }
    TPage& page = change.Fetch(number);
    // The insert place: after the last entry below the key (0: in front).
    bool equal = false;
    std::int32_t k = SearchLastNotAbove(comparer_, page, key, 0, equal);
    if (equal) RaiseKeyViolation();
    // For a key below all entries the search still answers an entry. In a leaf of 20 and 30, key
    // 10 gets k = 1, but 20 is above it, so k becomes 0; key 25 keeps k = 1 and lands second.
    if (comparer_.CompareKeys(page.GetKey(k), key) > 0) k = 0;
    change.KeyCounter() = k;
    inserter.InsertKeyIntoPage(page, key, 0, record_number);
    break;
  }
}

}  // namespace vedrix
