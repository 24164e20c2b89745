// Overlap checks and exact-range removal of held byte ranges.
#include "platform/byte_range_table.h"

namespace vedrix {

bool TByteRangeTable::IsFree(const TFileId& file, std::int64_t Offset, std::int64_t Length) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return true;
  const auto& ranges = found->second;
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
  files_[file].emplace(Offset, Range{Length, owner});
}

bool TByteRangeTable::Holds(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                            std::int32_t owner) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return false;
  const auto it = found->second.find(Offset);
  return it != found->second.end() && it->second.Length == Length && it->second.Owner == owner;
}

void TByteRangeTable::Remove(const TFileId& file, std::int64_t Offset) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  found->second.erase(Offset);
  if (found->second.empty()) files_.erase(found);
}

void TByteRangeTable::RemoveOwner(const TFileId& file, std::int32_t owner) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  std::erase_if(found->second, [owner](const auto& entry) { return entry.second.Owner == owner; });
  if (found->second.empty()) files_.erase(found);
}

std::size_t TByteRangeTable::Count(const TFileId& file) const {
  const auto found = files_.find(file);
  return found == files_.end() ? 0 : found->second.size();
}

}  // namespace vedrix
