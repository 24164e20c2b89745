// Freeing the pages of a whole tree when its index is deleted.
#include <set>
#include <vector>

#include "engine/btree/btree_internal.h"

namespace vedrix {

void TIndexTree::FreeAllPages() {
  TakeDeferredKeys();
  if (RootPageNumber() == 0) return;
  // Every page of the tree with its level, parents before their children. A
  // page met twice is a damaged tree, which would otherwise put a page on
  // the free chain twice.
  struct TVisited {
    TPageNumber Number;
    std::int32_t Level;
  };
  std::vector<TVisited> pages;
  std::set<TPageNumber> seen;
  for (;;) {
    pages.clear();
    seen.clear();
    const TWalkEnd end = WalkDown(0, [&](const TPage& page, TPageNumber number, std::int32_t level) {
      if (!seen.insert(number).second) RaiseCorrupt();
      pages.push_back({number, level});
      return TDescend::IntoAll(page);
    });
    if (end != TWalkEnd::kStartOver) break;
  }
  // Each branch goes after its children: a page is freed once the walk has
  // left its subtree (the next page is not deeper), children in entry order.
  TChange change(*this);
  std::vector<TVisited> open;
  const auto free_down_to = [&](std::int32_t level) {
    while (!open.empty() && open.back().Level >= level) {
      change.Free(change.Fetch(open.back().Number));
      open.pop_back();
    }
  };
  for (const TVisited& page : pages) {
    free_down_to(page.Level);
    open.push_back(page);
  }
  free_down_to(1);
  change.SetRoot(0);
  change.Commit();
}

}  // namespace vedrix
