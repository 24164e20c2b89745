// Overlap checks and exact-range removal of held byte ranges, with per-file
// entries that last while the file is open.
#include "platform/byte_range_table.h"

#include <iterator>

namespace vedrix {

// The first open creates the entry through operator[], with a count of 0 that becomes 1.
void TByteRangeTable::OpenFile(const TFileId& file) { ++files_[file].Opens; }

void TByteRangeTable::CloseFile(const TFileId& file, std::int32_t owner) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  std::erase_if(found->second.Ranges,
                [owner](const auto& entry) { return entry.second.Owner == owner; });
  // An entry created by Add alone has a count of 0. Without this test it would go negative, and
  // DropIfUnused, which compares with 0, would keep the entry forever.
  if (found->second.Opens > 0) --found->second.Opens;
  DropIfUnused(found);
}

// Erasing invalidates the iterator, so callers do this as their last step. The spare node goes
// with the entry.
void TByteRangeTable::DropIfUnused(std::map<TFileId, TFileEntry>::iterator entry) {
  if (entry->second.Opens == 0 && entry->second.Ranges.empty()) files_.erase(entry);
}

bool TByteRangeTable::IsFree(const TFileId& file, std::int64_t Offset, std::int64_t Length) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return true;
  const TRanges& ranges = found->second.Ranges;
  // The last byte is inclusive: offset 100 with length 10 ends at 109, so a range starting at 110
  // is no overlap.
  const std::int64_t last = Offset + (Length - 1);
  // The ranges are disjoint, so only the last one starting at or before
  // `last` can overlap.
  auto it = ranges.upper_bound(last);
  // Here every held range starts after the last byte asked for, or none is held at all.
  if (it == ranges.begin()) return true;
  --it;
  const std::int64_t held_last = it->first + (it->second.Length - 1);
  return held_last < Offset;
}

void TByteRangeTable::Add(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                          std::int32_t owner) {
  TFileEntry& entry = files_[file];
  // Without a spare node the map allocates one; otherwise the node left by Remove is refilled and
  // put back.
  if (entry.Spare.empty()) {
    entry.Ranges.emplace(Offset, Range{Length, owner});
    return;
  }
  // The key may be changed only because the node is outside the map; inside, it would break the
  // order.
  entry.Spare.key() = Offset;
  entry.Spare.mapped() = Range{Length, owner};
  entry.Ranges.insert(std::move(entry.Spare));
  entry.Spare = {};
}

// The lookup is by start offset alone, then length and owner must match too. With 100..109 held,
// asking for 100..104 is refused.
bool TByteRangeTable::Holds(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                            std::int32_t owner) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return false;
  const auto it = found->second.Ranges.find(Offset);
  return it != found->second.Ranges.end() && it->second.Length == Length &&
         it->second.Owner == owner;
}

// Neither length nor owner is checked here; the caller has to establish both with Holds first.
void TByteRangeTable::Remove(const TFileId& file, std::int64_t Offset) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  TRanges::node_type node = found->second.Ranges.extract(Offset);
  // At most one node is kept. If a spare already exists, this one is freed when it goes out of
  // scope.
  if (!node.empty() && found->second.Spare.empty()) found->second.Spare = std::move(node);
  DropIfUnused(found);
}

bool TByteRangeTable::IsFreeOver(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                                 std::int32_t owner, std::span<const TFileRegion> Held) const {
  const std::int64_t last = Offset + (Length - 1);
  const auto found = files_.find(file);
  // Nothing is held on this file, so any range listed in Held cannot match.
  if (found == files_.end()) return Held.empty();
  const TRanges& ranges = found->second.Ranges;
  // The first range that can overlap: the one starting at or before Offset
  // when it reaches into the range, else the first starting after it.
  auto it = ranges.upper_bound(Offset);
  // upper_bound skips a range starting exactly at Offset, so the step back finds that one as well
  // as one reaching in from below.
  if (it != ranges.begin()) {
    auto before = std::prev(it);
    if (before->first + (before->second.Length - 1) >= Offset) it = before;
  }
  std::size_t next_held = 0;
  for (; it != ranges.end() && it->first <= last; ++it) {
    // Every overlapping range must be the next one of Held, exactly.
    if (next_held == Held.size() || Held[next_held].Offset != it->first ||
        Held[next_held].Length != it->second.Length || it->second.Owner != owner ||
        it->first < Offset || it->first + (it->second.Length - 1) > last) {
      return false;
    }
    ++next_held;
  }
  // A rest in Held means that some listed range is not held inside the request.
  return next_held == Held.size();
}

void TByteRangeTable::Merge(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                            std::int32_t owner, std::span<const TFileRegion> Held) {
  TFileEntry& entry = files_[file];
  // The old ranges must go first: emplace leaves an existing key alone, so a first region starting
  // at Offset would keep its old length and the merged range would be lost.
  for (const TFileRegion& region : Held) entry.Ranges.erase(region.Offset);
  entry.Ranges.emplace(Offset, Range{Length, owner});
}

void TByteRangeTable::Split(const TFileId& file, std::int64_t Offset, std::int32_t owner,
                            std::span<const TFileRegion> Kept) {
  const auto found = files_.find(file);
  if (found == files_.end()) return;
  // Erased before the inserts because a kept piece may start at the same Offset. With Kept empty
  // this is a plain removal.
  found->second.Ranges.erase(Offset);
  for (const TFileRegion& region : Kept) {
    found->second.Ranges.emplace(region.Offset, Range{region.Length, owner});
  }
  DropIfUnused(found);
}

// Unlike CloseFile this leaves the open count alone, so the entry of an open file survives without
// ranges.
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
