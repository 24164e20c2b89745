/*
 * Gathers record keys for several trees, lets the caller decide which records keep them, then
 * builds the trees from those. Sort turns equal keys into shared group numbers, so KeyTaken and
 * Keep work on flags instead of comparing keys. It must run after the last Add and before these
 * calls, since it sizes their flags.
 */
#include "engine/cursor/kept_keys_build.h"

#include <stdexcept>

#include "engine/btree/btree_build.h"

namespace vedrix {

bool TKeptKeysBuild::Fits(const TTrees& Trees, std::int32_t RecordsUsed) {
  std::int32_t key_bytes = 0;
  for (const auto& tree : Trees) key_bytes += tree->KeySize();
  return TIndexKeySort::Fits(RecordsUsed, key_bytes);
}

TKeptKeysBuild::TKeptKeysBuild(const TTrees& Trees, std::int32_t RecordsUsed)
    : gathered_at_(static_cast<std::size_t>(RecordsUsed) + 1, -1) {
  sorts_.reserve(Trees.size());
  for (const auto& tree : Trees) sorts_.emplace_back(tree->Comparer(), tree->KeySize());
}

void TKeptKeysBuild::Add(std::int32_t RecordNumber, const std::vector<std::vector<std::uint8_t>>& Keys) {
  for (std::size_t pos = 0; pos < sorts_.size(); ++pos) sorts_[pos].Add(Keys[pos].data(), RecordNumber);
  // Records 4, 2 and 7 added in turn get places 0, 1 and 2.
  gathered_at_[static_cast<std::size_t>(RecordNumber)] = gathered_++;
}

void TKeptKeysBuild::Sort() {
  groups_.assign(sorts_.size(), {});
  taken_.assign(sorts_.size(), {});
  for (std::size_t pos = 0; pos < sorts_.size(); ++pos) {
    const std::int32_t runs = sorts_[pos].SortIntoGroups(gathered_at_, gathered_, groups_[pos]);
    taken_[pos].assign(static_cast<std::size_t>(runs), false);
  }
  kept_.assign(static_cast<std::size_t>(gathered_), false);
}

bool TKeptKeysBuild::Gathered(std::int32_t RecordNumber) const {
  return gathered_at_[static_cast<std::size_t>(RecordNumber)] >= 0;
}

bool TKeptKeysBuild::KeyTaken(std::int32_t RecordNumber, std::size_t Pos) const {
  // If records 2 and 7 share a key in this tree, they share a group, so Keep(2) makes this true
  // for 7. An ungathered record's -1 would become a huge index.
  return taken_[Pos][static_cast<std::size_t>(groups_[Pos][GatheredIndex(RecordNumber)])];
}

void TKeptKeysBuild::Keep(std::int32_t RecordNumber) {
  const std::size_t g = GatheredIndex(RecordNumber);
  for (std::size_t pos = 0; pos < sorts_.size(); ++pos) {
    taken_[pos][static_cast<std::size_t>(groups_[pos][g])] = true;
  }
  kept_[g] = true;
}

void TKeptKeysBuild::BuildTrees(TDataTable& Table) {
  for (std::size_t pos = 0; pos < sorts_.size(); ++pos) {
    const TIndexKeySort& sorted = sorts_[pos];
    TIndexTreeBuilder builder(Table, static_cast<std::uint8_t>(pos));
    for (std::size_t i = 0; i < sorted.Size(); ++i) {
      if (!kept_[GatheredIndex(sorted.Record(i))]) continue;
      // The keys come in sorted order, so a refused one is raised as a logic error, leaving later
      // trees unbuilt.
      if (!builder.Add(sorted.Key(i), sorted.Record(i))) throw std::logic_error("index build keys out of order");
    }
    builder.Finish();
  }
}

}  // namespace vedrix
