// The recursive check of a B-tree: page types, key order within pages and
// along each level, separators, lower-key counts, sibling links and the
// key count.
#include <map>
#include <set>
#include <vector>

#include "engine/btree/btree_internal.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

namespace {

// What the check collects of one page for the level-wide checks.
struct TLevelEntry {
  TPageNumber Number = 0;
  TPageNumber Left = 0;
  TPageNumber Right = 0;
  std::vector<std::uint8_t> FirstKey;
  std::vector<std::uint8_t> LastKey;
};

}  // namespace

bool TIndexTree::VerifyTree(std::int32_t expected_count) {
  TakeDeferredKeys();
  if (RootPageNumber() == 0) return expected_count <= 0;
  return VerifyIndexPage(0, nullptr, expected_count);
}

bool TIndexTree::VerifyIndexPage(TPageNumber page_number, const std::uint8_t* parent_key,
                                 std::int32_t expected_count) {
  TakeDeferredKeys();
  const TPageNumber root = RootPageNumber();
  if (page_number == 0) page_number = root;
  if (page_number == 0) return false;
  // What a page's parent says of it: its first key and, with lower-key
  // counts, how many leaf keys lie under it.
  struct TExpected {
    std::vector<std::uint8_t> FirstKey;
    std::int32_t Count = -1;
  };
  std::vector<std::vector<TLevelEntry>> levels;
  std::set<TPageNumber> seen;
  std::map<TPageNumber, TExpected> expected;
  std::int32_t leaf_level = 0;
  std::int32_t total = 0;  // keys in the leaves
  const bool counts = !NoKeyStatistics();
  // Checks one page against itself and its parent's entry; the walk stops
  // at the first fault. A branch's own counts are checked against its
  // children when they are visited, so that every count is held against
  // the keys below it.
  const auto check = [&](const TPage& page, TPageNumber number, std::int32_t level) {
    if (!seen.insert(number).second || page.PageDataOverflowed()) return TDescend::Halt();
    const std::int32_t n = page.NumberOfKeys();
    for (std::int32_t i = 2; i <= n; ++i) {
      if (CompareKeys(page.GetKey(i - 1), page.GetKey(i)) >= 0) return TDescend::Halt();
    }
    const bool branch = IsBranchPage(page.PageType());
    if (const auto from_parent = expected.find(number); from_parent != expected.end()) {
      const TExpected& want = from_parent->second;
      if (!want.FirstKey.empty() && CompareKeys(page.GetKey(1), want.FirstKey.data()) != 0) return TDescend::Halt();
      if (want.Count >= 0 && (branch ? page.TotalLowerKeyCount() : n) != want.Count) return TDescend::Halt();
      expected.erase(from_parent);
    }
    if (static_cast<std::int32_t>(levels.size()) < level) levels.resize(static_cast<std::size_t>(level));
    TLevelEntry entry;
    entry.Number = number;
    entry.Left = page.LeftNumber();
    entry.Right = page.RightNumber();
    entry.FirstKey.assign(page.GetKey(1), page.GetKey(1) + key_size_);
    entry.LastKey.assign(page.GetKey(n), page.GetKey(n) + key_size_);
    levels[static_cast<std::size_t>(level - 1)].push_back(std::move(entry));
    if (!branch) {
      if (leaf_level == 0) leaf_level = level;
      if (leaf_level != level) return TDescend::Halt();
      total += n;
      return TDescend::None();
    }
    for (std::int32_t i = 1; i <= n; ++i) {
      TExpected& child = expected[page.GetRecordNumber(i)];
      child.FirstKey.assign(page.GetKey(i), page.GetKey(i) + key_size_);
      child.Count = counts ? page.GetLowerKeyCount(i) : -1;
    }
    return TDescend::IntoAll(page);
  };

  try {
    for (;;) {
      levels.clear();
      seen.clear();
      expected.clear();
      leaf_level = 0;
      total = 0;
      if (parent_key != nullptr) expected[page_number].FirstKey.assign(parent_key, parent_key + key_size_);
      const TWalkEnd end = WalkDown(page_number, check);
      if (end == TWalkEnd::kStartOver) continue;
      if (end == TWalkEnd::kStopped) return false;
      if (expected_count >= 0 && total != expected_count) return false;
      // Sibling links and key order along each level (whole tree only: a
      // subtree's pages have neighbours outside it).
      if (page_number != root) return true;
      for (const std::vector<TLevelEntry>& row : levels) {
        for (std::size_t i = 0; i < row.size(); ++i) {
          const TPageNumber left = i == 0 ? 0 : row[i - 1].Number;
          const TPageNumber right = i + 1 == row.size() ? 0 : row[i + 1].Number;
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
