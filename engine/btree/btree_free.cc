// Freeing the pages of a whole tree when its index is deleted.
#include <set>
#include <vector>

#include "engine/btree/btree_internal.h"

namespace vedrix {

void TIndexTree::FreeAllPages() {
  const std::int32_t root = RootPageNumber();
  if (root == 0) return;
  TChange change(*this);
  std::set<std::int32_t> seen;
  // Depth-first so that each branch goes after its children; a page met
  // twice is a damaged tree, which would otherwise put a page on the free
  // chain twice.
  struct TFrame {
    std::int32_t Number;
    std::vector<std::int32_t> Children;
    std::size_t Next = 0;
  };
  std::vector<TFrame> stack;
  auto enter = [&](std::int32_t number) {
    if (!seen.insert(number).second || static_cast<std::int32_t>(stack.size()) >= kMaxIndexLevels) {
      RaiseCorrupt();
    }
    const TPage& page = change.Peek(number);
    TFrame frame{number, {}, 0};
    if (IsBranchPage(page.PageType())) {
      for (std::int32_t i = 1; i <= page.NumberOfKeys(); ++i) frame.Children.push_back(page.GetRecordNumber(i));
    }
    stack.push_back(std::move(frame));
  };
  enter(root);
  while (!stack.empty()) {
    TFrame& top = stack.back();
    if (top.Next < top.Children.size()) {
      enter(top.Children[top.Next++]);
      continue;
    }
    const std::int32_t number = top.Number;
    stack.pop_back();
    change.Free(change.Fetch(number));
  }
  change.SetRoot(0);
  change.Commit();
}

}  // namespace vedrix
