// Bottom-up build of an index tree from ascending keys (see btree_build.h).
#include "engine/btree/btree_build.h"

#include <cstring>
#include <stdexcept>

#include "engine/core/index_file.h"
#include "engine/core/index_page.h"

namespace vedrix {

// The slot must have no root page yet: the tree is built beside the header and hooked in by
// Finish, so an existing root raises a logic_error here.
TIndexTreeBuilder::TIndexTreeBuilder(TDataTable& table, std::uint8_t index_pos)
    : table_(table), index_pos_(index_pos), comparer_(table, index_pos), room_(table.Headers().IndexPageBufferSize()) {
  if (table.Headers().GetRootPageNumber(index_pos) != 0) throw std::logic_error("index build into a tree that holds keys");
  // Created only to read the slot's key format, which the size calculations below need.
  const std::unique_ptr<TPage> scratch = table.Blocks().CreatePage(index_pos);
  format_ = scratch->KeyFormat();
  if (format_.KeySize == 0) table.IndexFile().RaiseBuffersCorrupt();
  leaf_capacity_ = MaximumKeys(kPageLeaf);
  // A branch that held a single child would make each level as long as the one below it, and the
  // levels would never narrow to a root.
  if (leaf_capacity_ < 1 || MaximumKeys(kPageBranch) < 2) table.IndexFile().RaiseBuffersCorrupt();
}

TIndexTreeBuilder::~TIndexTreeBuilder() = default;

// Counts entries at their full, unpacked size, so a compressed leaf is filled by its packed size
// in Add instead of by this number.
std::int32_t TIndexTreeBuilder::MaximumKeys(std::uint8_t type) const {
  const bool statistics = IsBranchPage(type) && !format_.NoKeyStatistics;
  return room_ / (format_.KeySize + (statistics ? kBranchEntryOverhead : kLeafEntryOverhead));
}

// Collects entries for the current leaf and writes it out when the next one no longer fits.
// Returns false, with nothing added, for a key equal to or below the previous one.
bool TIndexTreeBuilder::Add(const std::uint8_t* key, TRecordNumber record_number) {
  if (finished_) throw std::logic_error("key added to a finished index build");
  const std::size_t key_size = format_.KeySize;
  const std::uint8_t* previous = nullptr;
  if (leaf_.Size() > 0) {
    previous = leaf_.Keys.data() + leaf_.Keys.size() - key_size;
  } else if (leaves_.Size() > 0) {
    previous = last_leaf_->GetKey(last_leaf_->NumberOfKeys());
  }
  if (previous != nullptr && comparer_.CompareKeys(previous, key) >= 0) return false;

  if (IsCompressedLeaf(format_, kPageLeaf)) {
    // The entry's packed size against the one before it on the same page.
    const std::uint8_t* before = leaf_.Size() > 0 ? leaf_.Keys.data() + leaf_.Keys.size() - key_size : nullptr;
    std::uint8_t lead = CalcLeadCount(format_, before, key);
    std::int32_t packed = PackedEntrySize(format_, kPageLeaf, lead, CalcTrailCount(format_, key, lead));
    // An empty leaf is never written, since WriteLeaf takes the first staged key as the separator.
    if (leaf_.Size() > 0 && leaf_packed_ + packed > room_) {
      WriteLeaf();
      // The entry now opens a new page and has no predecessor to share leading bytes with, so its
      // packed size is worked out again before it is added to the new page's sum.
      lead = CalcLeadCount(format_, nullptr, key);
      packed = PackedEntrySize(format_, kPageLeaf, lead, CalcTrailCount(format_, key, lead));
    }
    leaf_packed_ += packed;
  } else if (leaf_.Size() >= leaf_capacity_) {
    WriteLeaf();
  }
  leaf_.Keys.insert(leaf_.Keys.end(), key, key + key_size);
  leaf_.Numbers.push_back(record_number);
  ++key_count_;
  return true;
}

// Records the leaf's first key, page number and key count as the entry its parent branch will
// hold. The page stays pinned in last_leaf_ so that the next leaf can be linked to it.
void TIndexTreeBuilder::WriteLeaf() {
  const TPageNumber number = WritePage(kPageLeaf, leaf_, 0, leaf_.Size(), last_leaf_);
  leaves_.Keys.insert(leaves_.Keys.end(), leaf_.Keys.begin(), leaf_.Keys.begin() + format_.KeySize);
  leaves_.Numbers.push_back(number);
  leaves_.Counts.push_back(leaf_.Size());
  leaf_.Clear();
  leaf_packed_ = 0;
}

// Writes `count` staged entries from index `first` into a new page and leaves that page pinned in
// `previous`. An empty `previous` starts a new level.
TPageNumber TIndexTreeBuilder::WritePage(std::uint8_t type, const TStaged& staged, std::int32_t first,
                                         std::int32_t count, TPagePin& previous) {
  TPagePin pin;
  if (!table_.Blocks().AllocatePage(nullptr, index_pos_, pin)) table_.IndexFile().RaiseBuffersCorrupt();
  TPage& page = *pin;
  const std::size_t key_size = format_.KeySize;
  page.SetPageType(type);
  page.SetNumberOfKeys(static_cast<std::uint16_t>(count));
  const bool counts = IsBranchPage(type) && !format_.NoKeyStatistics;
  for (std::int32_t i = 1; i <= count; ++i) {
    // Page entries count from 1, staged ones from 0: with first = 5, entry 1 comes from index 5.
    const auto at = static_cast<std::size_t>(first + i - 1);
    std::memcpy(page.GetKey(i), staged.Keys.data() + at * key_size, key_size);
    page.SetRecordNumber(i, staged.Numbers[at]);
    if (counts) page.SetLowerKeyCount(i, staged.Counts[at]);
  }
  for (std::int32_t i = 1; i <= count; ++i) {
    page.SetLeadCount(i, page.CalcLeadCount(i));
    page.SetTrailCount(i, page.CalcTrailCount(i));
  }
  page.CalculateCompressedSize();
  if (page.PageDataOverflowed()) table_.IndexFile().RaiseBuffersCorrupt();
  if (previous) {
    // The left neighbour was complete before this page had a number, so its right link is set now
    // and it is marked dirty again.
    previous->SetRightNumber(page.Number());
    previous->SetIsDirty(true);
    page.SetLeftNumber(previous->Number());
  }
  page.SetIsDirty(true);
  const TPageNumber number = page.Number();
  previous = std::move(pin);
  return number;
}

// Returns one entry for each page written, in the form this method takes as children, so its
// result feeds the next level up.
TIndexTreeBuilder::TStaged TIndexTreeBuilder::WriteBranchLevel(const TStaged& children) {
  const std::int32_t n = children.Size();
  const std::int32_t capacity = MaximumKeys(kPageBranch);
  const std::int32_t pages = (n + capacity - 1) / capacity;
  TStaged level;
  TPagePin previous;
  if (pages == 1) {
    // A root has no parent, so only its page number is returned.
    level.Numbers.push_back(WritePage(kPageRootBranch, children, 0, n, previous));
    return level;
  }
  // Even shares: every page of the level holds at least half of what fits.
  std::int32_t first = 0;
  for (std::int32_t p = 0; p < pages; ++p) {
    // For example, 9 children at 4 to a page need 3 pages and are shared 3, 3, 3 instead of 4, 4,
    // 1; with 11 children the first two pages take the remainder: 4, 4, 3.
    const std::int32_t count = n / pages + (p < n % pages ? 1 : 0);
    // The sum of leaf keys under this page, which becomes its lower-key count in the parent.
    std::int32_t total = 0;
    for (std::int32_t i = first; i < first + count; ++i) total += children.Counts[static_cast<std::size_t>(i)];
    const TPageNumber number = WritePage(kPageBranch, children, first, count, previous);
    const auto key = children.Keys.begin() + static_cast<std::ptrdiff_t>(first) * format_.KeySize;
    level.Keys.insert(level.Keys.end(), key, key + format_.KeySize);
    level.Numbers.push_back(number);
    level.Counts.push_back(total);
    first += count;
  }
  return level;
}

// Sets the root page number as the last step, so the slot shows no root until all levels are
// written. Without any key it stays rootless, which is how an empty tree is stored.
void TIndexTreeBuilder::Finish() {
  if (finished_) return;
  finished_ = true;
  if (leaf_.Size() > 0) WriteLeaf();
  if (leaves_.Size() == 0) return;
  if (leaves_.Size() == 1) {
    // Leaves are written as ordinary ones because more may follow; a sole leaf becomes the root by
    // changing its type while it is still pinned.
    last_leaf_->SetPageType(kPageRootLeaf);
    last_leaf_->SetIsDirty(true);
    const TPageNumber root = last_leaf_->Number();
    last_leaf_.Release();
    table_.Headers().SetRootPageNumber(index_pos_, root);
    return;
  }
  last_leaf_.Release();
  TStaged level = WriteBranchLevel(leaves_);
  std::int32_t depth = 2;
  // With 100 children to a branch, 1000 leaves give 10 branches and then one root, a depth of 3.
  while (level.Size() > 1) {
    if (++depth > kMaxIndexLevels) table_.IndexFile().RaiseBuffersCorrupt();
    level = WriteBranchLevel(level);
  }
  table_.Headers().SetRootPageNumber(index_pos_, level.Numbers.front());
}

}  // namespace vedrix
