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
    // A root that is a leaf gets this heading, and so does a page with an unknown type, so the
    // dump goes on for it.
    default:
      return "Root/External Page # ";
  }
}

}  // namespace

std::string TIndexTree::DumpIndex() {
  TakeDeferredKeys();
  std::string text;
  // Root first, then each child's subtree in entry order; a fault ends the
  // text there.
  const auto dump = [&](const TPage& page, TPageNumber number, std::int32_t) {
    const std::int32_t n = page.NumberOfKeys();
    text += kCrLf;
    text += kCrLf;
    text += PageHeading(page.PageType());
    text += std::to_string(number);
    text += kCrLf + kRule + kCrLf;
    text += "Key Count: " + std::to_string(n) + kCrLf;
    text += "Total Page Size: " + std::to_string(page.CompressedSize()) + kCrLf;
    text += kRule + kCrLf;
    for (std::int32_t i = 1; i <= n; ++i) {
      const std::uint8_t* key = page.GetKey(i);
      std::int32_t length = 0;
      while (length < key_size_ && key[length] != 0) ++length;
      text.append(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length));
      text += kCrLf;
      text += kCrLf;
      // The same field is a record number in a leaf and the number of the child page in a branch.
      text += "Row/Page Pointer: " + std::to_string(page.GetRecordNumber(i)) + kCrLf + kCrLf;
    }
    return TDescend::IntoAll(page);
  };
  try {
    for (;;) {
      // An interrupted walk begins again at the root, so the text gathered so far would otherwise
      // appear twice.
      text.clear();
      if (WalkDown(0, dump) != TWalkEnd::kStartOver) break;
    }
  } catch (const EVEDRIXEngineError&) {
  }
  return text;
}

// When the result is false, `visit` has possibly seen part of the pages already. Callers must
// throw away what they gathered before they call again, as both statistics methods do.
bool TIndexTree::VisitAllPages(const std::function<void(const TPage&)>& visit) {
  return WalkDown(0, [&](const TPage& page, TPageNumber, std::int32_t) {
           visit(page);
           return TDescend::IntoAll(page);
         }) != TWalkEnd::kStartOver;
}

TIndexSpaceStats TIndexTree::GetIndexSpaceStats() {
  TIndexSpaceStats stats;
  while (!VisitAllPages([&](const TPage& page) {
    const std::int32_t n = page.NumberOfKeys();
    if (IsBranchPage(page.PageType())) {
      ++stats.InternalCount;
      // An entry takes 8 bytes beside its key in a branch and 4 in an uncompressed leaf. Ten keys
      // of 20 bytes thus use 280 bytes in a branch and 240 in a leaf.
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

// Works like GetIndexSpaceStats but adds up what each page has left. With a page buffer of 1000
// bytes, a branch of ten 20-byte keys adds 1000 - 280 = 720. KeyCount is not filled in here and
// keeps its initial value.
TIndexSpaceStats TIndexTree::GetIndexFreeSpaceStats() {
  TIndexSpaceStats stats;
  const std::int32_t room = table_.Headers().IndexPageBufferSize();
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
