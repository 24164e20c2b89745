// Overlap checks and exact-range removal of held byte ranges, with per-file
// entries that last while the file is open.
#include "platform/byte_range_table.h"

namespace vedrix {

void TByteRangeTable::OpenFile(const TFileId& file) { ++files_[file].Opens; }

void TByteRangeTable::CloseFile(const TFileId& file, std::int32_t owner) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  std::erase_if(found->second.Ranges,
                [owner](const auto& entry) { return entry.second.Owner == owner; });
  if (found->second.Opens > 0) --found->second.Opens;
  DropIfUnused(found);
}

void TByteRangeTable::DropIfUnused(std::map<TFileId, TFileEntry>::iterator entry) {
  if (entry->second.Opens == 0 && entry->second.Ranges.empty()) files_.erase(entry);
}

bool TByteRangeTable::IsFree(const TFileId& file, std::int64_t Offset, std::int64_t Length) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return true;
  const TRanges& ranges = found->second.Ranges;
  const std::int64_t last = Offset + (Length - 1);
  // The ranges are disjoint, so only the last one starting at or before
  // `last` can overlap.
  auto it = ranges.upper_bound(last);
  if (it == ranges.begin()) return true;
  --it;
  const std::int64_t held_last = it->first + (it->second.Length - 1);
  return held_last < Offset;
}

void TByteRangeTable::Add(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                          std::int32_t owner) {
  TFileEntry& entry = files_[file];
  if (entry.Spare.empty()) {
    entry.Ranges.emplace(Offset, Range{Length, owner});
    return;
  }
  entry.Spare.key() = Offset;
  entry.Spare.mapped() = Range{Length, owner};
  entry.Ranges.insert(std::move(entry.Spare));
  entry.Spare = {};
}

bool TByteRangeTable::Holds(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                            std::int32_t owner) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return false;
  const auto it = found->second.Ranges.find(Offset);
  return it != found->second.Ranges.end() && it->second.Length == Length &&
         it->second.Owner == owner;
}

void TByteRangeTable::Remove(const TFileId& file, std::int64_t Offset) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  TRanges::node_type node = found->second.Ranges.extract(Offset);
  if (!node.empty() && found->second.Spare.empty()) found->second.Spare = std::move(node);
  DropIfUnused(found);
}

void TByteRangeTable::RemoveOwner(const TFileId& file, std::int32_t owner) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  std::erase_if(found->second.Ranges,
                [owner](const auto& entry) { return entry.second.Owner == owner; });
  DropIfUnused(found);
}

std::size_t TByteRangeTable::Count(const TFileId& file) const {
  const auto found = files_.find(file);
  return found == files_.end() ? 0 : found->second.Ranges.size();
}

}  // namespace vedrix
