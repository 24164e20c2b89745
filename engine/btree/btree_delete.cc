// B-tree key delete: descent with the lower-key counts lowered on the way,
// empty leaves unlinked and freed, under-filled branches merged with or
// refilled from a neighbour under the same parent, root collapse.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/btree/btree_internal.h"
#include "engine/btree/btree_key_sort.h"

namespace vedrix {

using btree_detail::KeyCopy;
using btree_detail::SearchLastNotAbove;
using btree_detail::SetEntries;
using btree_detail::TakeEntries;
using btree_detail::UpdateParentSeparator;

namespace {

std::vector<std::uint8_t> Joined(const TPage& left, const TPage& right) {
  std::vector<std::uint8_t> all = TakeEntries(left, 1, left.NumberOfKeys());
  const std::vector<std::uint8_t> more = TakeEntries(right, 1, right.NumberOfKeys());
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

struct TDeleter {
  TIndexTree::TChange& change;

  // Takes the page out of its level's list.
  void Unlink(TPage& page) {
    if (page.RightNumber() != 0) change.Fetch(page.RightNumber()).SetLeftNumber(page.LeftNumber());
    if (page.LeftNumber() != 0) change.Fetch(page.LeftNumber()).SetRightNumber(page.RightNumber());
    page.SetLeftNumber(0);
    page.SetRightNumber(0);
  }

  // Removes the parent's entry for the page just freed (the parent level's
  // key counter names it).
  void DeleteFromParent() {
    TPage& parent = change.Fetch(change.ParentPage());
    const std::int32_t saved_level = change.Level;
    change.LevelUp();
    DeleteKeyFromPage(parent);
    change.Level = saved_level;
  }

  void DeleteKeyFromPage(TPage& page) {
    std::int32_t position = change.KeyCounter();
    page.UpdateCompressedSize(position, false, false);
    page.DeleteKey(position);
    change.KeyCounter() = position;
    const std::int32_t n = page.NumberOfKeys();
    if (n > 0) UpdateParentSeparator(change, KeyCopy(page, position).data());

    const std::uint8_t type = page.PageType();
    if (!IsBranchPage(type)) {
      if (n > 0) return;
      if (change.ParentPage() != 0) {
        Unlink(page);
        change.Free(page);
        DeleteFromParent();
      } else {
        change.Free(page);
        change.SetRoot(0);
      }
      return;
    }

    if (change.ParentPage() == 0) {
      // The root branch: one child left becomes the root; none, the index
      // is empty.
      if (n == 0) {
        change.Free(page);
        change.SetRoot(0);
      } else if (n == 1) {
        TPage& child = change.Fetch(page.GetRecordNumber(1));
        child.SetPageType(IsBranchPage(child.PageType()) ? kPageRootBranch : kPageRootLeaf);
        child.SetLeftNumber(0);
        child.SetRightNumber(0);
        child.SetIsDirty(true);
        change.SetRoot(child.Number());
        page.SetLeftNumber(0);
        page.SetRightNumber(0);
        change.Free(page);
      }
      return;
    }
    const std::int32_t maximum = page.MaximumKeys();
    if (n >= maximum / 2 && n > 0) return;

    TPage& parent = change.Fetch(change.ParentPage());
    const std::int32_t saved_level = change.Level;
    change.LevelUp();
    const std::int32_t c = change.KeyCounter();
    const std::int32_t parent_count = parent.NumberOfKeys();
    if (c < 1 || c > parent_count || parent.GetRecordNumber(c) != page.Number()) change.RaiseCorrupt();
    if (c > 1) {
      TPage& left = change.Fetch(parent.GetRecordNumber(c - 1));
      if (page.LeftNumber() != left.Number()) change.RaiseCorrupt();
      const std::int32_t total = left.NumberOfKeys() + n;
      if (total < maximum) {
        // Merge into the left page.
        const std::vector<std::uint8_t> all = Joined(left, page);
        SetEntries(left, all.data(), total);
        Unlink(page);
        change.Free(page);
        parent.SetLowerKeyCount(c - 1, left.TotalLowerKeyCount());
        DeleteKeyFromPage(parent);
      } else {
        const std::vector<std::uint8_t> all = Joined(left, page);
        const std::int32_t keep = total - total / 2;
        const std::size_t entry = static_cast<std::size_t>(page.KeyFormat().EntrySize());
        SetEntries(left, all.data(), keep);
        SetEntries(page, all.data() + entry * static_cast<std::size_t>(keep), total - keep);
        parent.UpdateKey(KeyCopy(page, 1).data(), c);
        parent.SetLowerKeyCount(c, page.TotalLowerKeyCount());
        parent.SetLowerKeyCount(c - 1, left.TotalLowerKeyCount());
      }
    } else if (parent_count > 1) {
      TPage& right = change.Fetch(parent.GetRecordNumber(c + 1));
      if (page.RightNumber() != right.Number()) change.RaiseCorrupt();
      const std::int32_t total = right.NumberOfKeys() + n;
      const std::vector<std::uint8_t> all = Joined(page, right);
      if (total < maximum) {
        // Merge into the right page.
        SetEntries(right, all.data(), total);
        Unlink(page);
        change.Free(page);
        if (total > 0) parent.UpdateKey(KeyCopy(right, 1).data(), c + 1);
        parent.SetLowerKeyCount(c + 1, right.TotalLowerKeyCount());
        DeleteKeyFromPage(parent);
      } else {
        const std::int32_t keep = total / 2;
        const std::size_t entry = static_cast<std::size_t>(page.KeyFormat().EntrySize());
        SetEntries(page, all.data(), keep);
        SetEntries(right, all.data() + entry * static_cast<std::size_t>(keep), total - keep);
        parent.SetLowerKeyCount(c, page.TotalLowerKeyCount());
        parent.UpdateKey(KeyCopy(right, 1).data(), c + 1);
        parent.SetLowerKeyCount(c + 1, right.TotalLowerKeyCount());
        if (n == 0) {
          // An emptied page (a branch of three keys at most drops to none
          // before it is refilled) now begins with the right page's first
          // key: its separator, the parent's first, changes up the tree.
          const std::vector<std::uint8_t> first = KeyCopy(page, 1);
          parent.UpdateKey(first.data(), c);
          UpdateParentSeparator(change, first.data());
        }
      }
    } else if (n == 0) {
      // The parent's only child and empty: no neighbour under the same
      // parent to merge with, so it goes like an empty leaf.
      Unlink(page);
      change.Free(page);
      DeleteKeyFromPage(parent);
    }
    change.Level = saved_level;
  }
};

}  // namespace

void TIndexTree::RemoveIndexKey(const std::uint8_t* key) {
  TakeDeferredKeys();
  TChange change(*this);
  RemoveKeyIn(change, key);
  change.Commit();
}

void TIndexTree::RemoveIndexKeysInOrder(const TIndexKeySort& keys, std::size_t& removed) {
  // As AddIndexKeysInOrder: a few keys and pages per change.
  constexpr std::size_t kKeysPerChange = 64;
  constexpr std::size_t kPagesPerChange = 12;
  while (removed < keys.Size()) {
    TChange change(*this);
    std::size_t n = 0;
    do {
      RemoveKeyIn(change, keys.Key(removed + n));
      ++n;
    } while (removed + n < keys.Size() && n < kKeysPerChange && change.PageCount() < kPagesPerChange);
    change.Commit();
    removed += n;
  }
}

void TIndexTree::RemoveKeyIn(TChange& change, const std::uint8_t* key) {
  change.ResetStack();
  std::int32_t number = change.Root();
  if (number == 0) RaiseCorrupt();
  for (;;) {
    const TPage& seen = change.Peek(number);
    const bool root = change.Level == 1;
    const std::uint8_t type = seen.PageType();
    if (seen.NumberOfKeys() == 0 || (root != (type == kPageRootBranch || type == kPageRootLeaf))) RaiseCorrupt();
    bool equal = false;
    const std::int32_t k = SearchLastNotAbove(comparer_, seen, key, 0, equal);
    change.KeyCounter() = k;
    if (IsBranchPage(type)) {
      change.AddLowerKeyCount(number, k, -1);
      const std::int32_t child = seen.GetRecordNumber(k);
      change.LevelDown();
      change.ParentPage() = number;
      number = child;
      continue;
    }
    // Only a key that is there is deleted.
    if (!equal) RaiseCorrupt();
    TDeleter{change}.DeleteKeyFromPage(change.Fetch(number));
    break;
  }
}

void TIndexTree::UpdateIndexKey(const std::uint8_t* old_key, const std::uint8_t* new_key,
                                std::int32_t record_number) {
  TakeDeferredKeys();
  // One change: when the insert fails the delete never happened either.
  TChange change(*this);
  RemoveKeyIn(change, old_key);
  AddKeyIn(change, new_key, record_number);
  change.Commit();
}

}  // namespace vedrix
