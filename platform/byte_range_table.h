// The in-process table of byte ranges held per file. It gives the sessions
// of one process, and the handles themselves, the exclusion that separate
// processes get from the kernel: a range is refused when it overlaps any
// range held on the same file, whoever holds it; a range is released only by
// its holder naming exactly its offset and length.
//
// A file's entry lives from its first OpenFile to its last CloseFile, and
// keeps the node of the last range removed for the next one added, so that
// a lock/unlock pair on an open file allocates nothing.
//
// Used by the POSIX file operations; not thread-safe on its own (the caller
// serialises every call together with the matching kernel lock call).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <span>

#include "platform/file_ops.h"

namespace vedrix {

// Identity of a file independent of the name it was opened by.
struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  auto operator<=>(const TFileId&) const = default;
};

class TByteRangeTable {
 public:
  // Counts one more open handle of `file`, keeping its entry.
  void OpenFile(const TFileId& file);
  // Forgets every range `owner` holds on `file` and counts its handle
  // closed; the entry goes with the last one.
  void CloseFile(const TFileId& file, std::int32_t owner);

  // True when [Offset, Offset + Length) overlaps no range held on `file`.
  // REQUIRES: Length > 0 and Offset + Length does not overflow.
  bool IsFree(const TFileId& file, std::int64_t Offset, std::int64_t Length) const;

  // Records the range for `owner`. REQUIRES: IsFree(file, Offset, Length).
  void Add(const TFileId& file, std::int64_t Offset, std::int64_t Length, std::int32_t owner);

  // True when `owner` holds exactly this range on `file`.
  bool Holds(const TFileId& file, std::int64_t Offset, std::int64_t Length,
             std::int32_t owner) const;

  // Forgets the range. REQUIRES: Holds(file, Offset, Length, owner).
  void Remove(const TFileId& file, std::int64_t Offset);

  // True when every range held on `file` that overlaps [Offset, Offset +
  // Length) is one of `Held` (ascending), held by `owner` and inside it, and
  // every range of `Held` is such a range.
  bool IsFreeOver(const TFileId& file, std::int64_t Offset, std::int64_t Length,
                  std::int32_t owner, std::span<const TFileRegion> Held) const;
  // Replaces `Held` by the one range. REQUIRES: IsFreeOver(...).
  void Merge(const TFileId& file, std::int64_t Offset, std::int64_t Length, std::int32_t owner,
             std::span<const TFileRegion> Held);
  // Replaces the range at Offset, held by `owner`, by `Kept` (inside it,
  // disjoint). REQUIRES: the range is held.
  void Split(const TFileId& file, std::int64_t Offset, std::int32_t owner,
             std::span<const TFileRegion> Kept);

  // Forgets every range `owner` holds on `file`.
  void RemoveOwner(const TFileId& file, std::int32_t owner);

  // Number of ranges held on `file`.
  std::size_t Count(const TFileId& file) const;
  // Number of files with an entry (open, or holding ranges).
  std::size_t FileCount() const { return files_.size(); }

 private:
  struct Range {
    std::int64_t Length;
    std::int32_t Owner;
  };
  using TRanges = std::map<std::int64_t, Range>;
  struct TFileEntry {
    TRanges Ranges;          // the held ranges by start offset; they never overlap
    TRanges::node_type Spare;  // a removed range's node, reused by the next Add
    std::int32_t Opens = 0;  // open handles of the file
  };
  // Drops the entry when the file is neither open nor holds a range.
  void DropIfUnused(std::map<TFileId, TFileEntry>::iterator entry);

  std::map<TFileId, TFileEntry> files_;
};

}  // namespace vedrix
