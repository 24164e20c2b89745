// The recursive check of a B-tree: page types, key order within pages and
// along each level, separators, lower-key counts, sibling links and the
// key count.
#include <set>
#include <vector>

#include "engine/btree/btree_internal.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

namespace {

// What the check collects of one page for the level-wide checks.
struct TLevelEntry {
  std::int32_t Number = 0;
  std::int32_t Left = 0;
  std::int32_t Right = 0;
  std::vector<std::uint8_t> FirstKey;
  std::vector<std::uint8_t> LastKey;
};

}  // namespace

bool TIndexTree::VerifyTree(std::int32_t expected_count) {
  if (RootPageNumber() == 0) return expected_count <= 0;
  return VerifyIndexPage(0, nullptr, expected_count);
}

bool TIndexTree::VerifyIndexPage(std::int32_t page_number, const std::uint8_t* parent_key,
                                 std::int32_t expected_count) {
  const std::int32_t root = RootPageNumber();
  if (page_number == 0) page_number = root;
  if (page_number == 0) return false;
  std::vector<std::vector<TLevelEntry>> levels;
  std::set<std::int32_t> seen;
  std::int32_t leaf_level = 0;
  // Recursion over one subtree; answers its key count or -1 on a fault.
  struct TWalker {
    TIndexTree& tree;
    std::vector<std::vector<TLevelEntry>>& levels;
    std::set<std::int32_t>& seen;
    std::int32_t& leaf_level;
    std::int32_t root;
    bool retry = false;

    std::int32_t Walk(std::int32_t number, const std::uint8_t* parent_key, std::int32_t level) {
      if (level > kMaxIndexLevels || !seen.insert(number).second) return -1;
      auto page = tree.NewPage();
      if (!tree.ReadPage(number, *page)) {
        retry = true;
        return -1;
      }
      const std::int32_t n = page->NumberOfKeys();
      const std::uint8_t type = page->PageType();
      const bool is_root = number == root;
      if (n == 0 || type > kPageRootLeaf) return -1;
      if (is_root != (type == kPageRootBranch || type == kPageRootLeaf)) return -1;
      if (page->PageDataOverflowed()) return -1;
      for (std::int32_t i = 2; i <= n; ++i) {
        if (tree.CompareKeys(page->GetKey(i - 1), page->GetKey(i)) >= 0) return -1;
      }
      if (parent_key != nullptr && tree.CompareKeys(page->GetKey(1), parent_key) != 0) return -1;
      if (static_cast<std::int32_t>(levels.size()) < level) levels.resize(static_cast<std::size_t>(level));
      TLevelEntry entry;
      entry.Number = number;
      entry.Left = page->LeftNumber();
      entry.Right = page->RightNumber();
      entry.FirstKey.assign(page->GetKey(1), page->GetKey(1) + tree.KeySize());
      entry.LastKey.assign(page->GetKey(n), page->GetKey(n) + tree.KeySize());
      levels[static_cast<std::size_t>(level - 1)].push_back(std::move(entry));
      if (!IsBranchPage(type)) {
        if (leaf_level == 0) leaf_level = level;
        return leaf_level == level ? n : -1;
      }
      std::int32_t total = 0;
      for (std::int32_t i = 1; i <= n; ++i) {
        const std::vector<std::uint8_t> key(page->GetKey(i), page->GetKey(i) + tree.KeySize());
        const std::int32_t count = Walk(page->GetRecordNumber(i), key.data(), level + 1);
        if (count < 0) return -1;
        if (!tree.NoKeyStatistics() && page->GetLowerKeyCount(i) != count) return -1;
        total += count;
      }
      return total;
    }
  };

  try {
    for (;;) {
      levels.clear();
      seen.clear();
      leaf_level = 0;
      TWalker walker{*this, levels, seen, leaf_level, root};
      const std::int32_t total = walker.Walk(page_number, parent_key, 1);
      if (walker.retry) continue;
      if (total < 0) return false;
      if (expected_count >= 0 && total != expected_count) return false;
      // Sibling links and key order along each level (whole tree only: a
      // subtree's pages have neighbours outside it).
      if (page_number != root) return true;
      for (const std::vector<TLevelEntry>& row : levels) {
        for (std::size_t i = 0; i < row.size(); ++i) {
          const std::int32_t left = i == 0 ? 0 : row[i - 1].Number;
          const std::int32_t right = i + 1 == row.size() ? 0 : row[i + 1].Number;
          if (row[i].Left != left || row[i].Right != right) return false;
          if (i > 0 && CompareKeys(row[i - 1].LastKey.data(), row[i].FirstKey.data()) >= 0) return false;
        }
      }
      return true;
    }
  } catch (const EVEDRIXEngineError&) {
    // A page that cannot be read is a fault of the tree.
    return false;
  }
}

}  // namespace vedrix
