// The text dump of an index's pages and the used and free space of its
// pages.
#include <functional>
#include <string>

#include "engine/btree/btree_internal.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

namespace {

constexpr char kCrLf[] = "\r\n";
const std::string kRule(30, '=');

const char* PageHeading(std::uint8_t type) {
  switch (type) {
    case kPageRootBranch:
      return "Root Page # ";
    case kPageBranch:
      return "Internal Page # ";
    case kPageLeaf:
      return "External Page # ";
    default:
      return "Root/External Page # ";
  }
}

}  // namespace

std::string TIndexTree::DumpIndex() {
  std::string text;
  const std::int32_t root = RootPageNumber();
  if (root == 0) return text;
  // Depth-first, children in entry order; a fault ends the text there.
  struct TDumper {
    TIndexTree& tree;
    std::string& text;
    void Dump(std::int32_t number, std::int32_t level) {
      if (level > kMaxIndexLevels) return;
      auto page = tree.NewPage();
      while (!tree.ReadPage(number, *page)) {
      }
      const std::int32_t n = page->NumberOfKeys();
      text += kCrLf;
      text += kCrLf;
      text += PageHeading(page->PageType());
      text += std::to_string(number);
      text += kCrLf + kRule + kCrLf;
      text += "Key Count: " + std::to_string(n) + kCrLf;
      text += "Total Page Size: " + std::to_string(page->CompressedSize()) + kCrLf;
      text += kRule + kCrLf;
      for (std::int32_t i = 1; i <= n; ++i) {
        const std::uint8_t* key = page->GetKey(i);
        std::int32_t length = 0;
        while (length < tree.KeySize() && key[length] != 0) ++length;
        text.append(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length));
        text += kCrLf;
        text += kCrLf;
        text += "Row/Page Pointer: " + std::to_string(page->GetRecordNumber(i)) + kCrLf + kCrLf;
      }
      if (!IsBranchPage(page->PageType())) return;
      for (std::int32_t i = 1; i <= n; ++i) Dump(page->GetRecordNumber(i), level + 1);
    }
  };
  try {
    TDumper{*this, text}.Dump(root, 1);
  } catch (const EVEDRIXEngineError&) {
  }
  return text;
}

bool TIndexTree::VisitAllPages(const std::function<void(const TPage&)>& visit) {
  const std::int32_t root = RootPageNumber();
  if (root == 0) return true;
  std::function<bool(std::int32_t, std::int32_t)> walk = [&](std::int32_t number, std::int32_t level) {
    if (level > kMaxIndexLevels) RaiseCorrupt();
    auto page = NewPage();
    if (!ReadPage(number, *page)) return false;
    visit(*page);
    if (!IsBranchPage(page->PageType())) return true;
    for (std::int32_t i = 1; i <= page->NumberOfKeys(); ++i) {
      if (!walk(page->GetRecordNumber(i), level + 1)) return false;
    }
    return true;
  };
  return walk(root, 1);
}

TIndexSpaceStats TIndexTree::GetIndexSpaceStats() {
  TIndexSpaceStats stats;
  while (!VisitAllPages([&](const TPage& page) {
    const std::int32_t n = page.NumberOfKeys();
    if (IsBranchPage(page.PageType())) {
      ++stats.InternalCount;
      stats.InternalSpace += n * (key_size_ + 8);
    } else {
      ++stats.ExternalCount;
      stats.KeyCount += n;
      stats.ExternalSpace += definition_.KeyCompressionType != kCompressNone ? page.CompressedSize()
                                                                             : n * (key_size_ + 4);
    }
  })) {
    stats = TIndexSpaceStats{};  // the table changed: count again
  }
  return stats;
}

TIndexSpaceStats TIndexTree::GetIndexFreeSpaceStats() {
  TIndexSpaceStats stats;
  const std::int32_t room = table_.IndexPageBufferSize();
  while (!VisitAllPages([&](const TPage& page) {
    const std::int32_t n = page.NumberOfKeys();
    if (IsBranchPage(page.PageType())) {
      ++stats.InternalCount;
      stats.InternalSpace += room - n * (key_size_ + 8);
    } else {
      ++stats.ExternalCount;
      // The packed size counts only once a compressed leaf holds more keys
      // than fit uncompressed.
      const bool compressed = definition_.KeyCompressionType != kCompressNone && n > page.MaximumKeys();
      stats.ExternalSpace += compressed ? room - page.CompressedSize() : room - n * (key_size_ + 4);
    }
  })) {
    stats = TIndexSpaceStats{};
  }
  return stats;
}

}  // namespace vedrix
