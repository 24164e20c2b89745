// The cursor's reports on one index slot: the text dump of the tree and the
// used and free space of its pages, each under the table read lock.
#include <string>

#include "engine/btree/btree.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

// Holds the cursor's table read lock for one report.
class TReportReadLock {
 public:
  explicit TReportReadLock(TLocalDataCursor& cursor) : cursor_(cursor) { cursor_.ReadLockTable(); }
  ~TReportReadLock() {
    try {
      cursor_.ReadUnlockTable();
    } catch (const std::exception&) {
    }
  }
  TReportReadLock(const TReportReadLock&) = delete;
  TReportReadLock& operator=(const TReportReadLock&) = delete;

 private:
  TLocalDataCursor& cursor_;
};

}  // namespace

template <typename Report>
auto TIndexManagement::ReportOnIndex(std::int32_t IndexPos, Report report) {
  // Slots past the secondary indexes hold no definition (the full-text
  // slot always has one).
  if (cursor_.FDataTable == nullptr || IndexPos < 0 ||
      (IndexPos > cursor_.FDataTable->Headers().IndexCount() && IndexPos != kTextIndexSlot)) {
    cursor_.RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(IndexPos)});
  }
  TReportReadLock lock(cursor_);
  TIndexTree tree(*cursor_.FDataTable, static_cast<std::uint8_t>(IndexPos), &cursor_);
  return report(tree);
}

// The text of every page of the index of slot IndexPosToDump, root first
// and children in entry order; empty for an index without pages. Taken
// under the table read lock; errors end the text where they occur.
std::string TIndexManagement::DumpIndex(std::int32_t IndexPosToDump) {
  return ReportOnIndex(IndexPosToDump, [](TIndexTree& tree) { return tree.DumpIndex(); });
}

void TIndexManagement::GetIndexSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount,
                                          std::int32_t& InternalSpace, std::int32_t& ExternalCount,
                                          std::int32_t& ExternalSpace, std::int32_t& KeyCount) {
  const TIndexSpaceStats stats =
      ReportOnIndex(IndexPosToCheck, [](TIndexTree& tree) { return tree.GetIndexSpaceStats(); });
  InternalCount = stats.InternalCount;
  InternalSpace = stats.InternalSpace;
  ExternalCount = stats.ExternalCount;
  ExternalSpace = stats.ExternalSpace;
  KeyCount = stats.KeyCount;
}

void TIndexManagement::GetIndexFreeSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount,
                                              std::int32_t& InternalSpace, std::int32_t& ExternalCount,
                                              std::int32_t& ExternalSpace) {
  const TIndexSpaceStats stats =
      ReportOnIndex(IndexPosToCheck, [](TIndexTree& tree) { return tree.GetIndexFreeSpaceStats(); });
  InternalCount = stats.InternalCount;
  InternalSpace = stats.InternalSpace;
  ExternalCount = stats.ExternalCount;
  ExternalSpace = stats.ExternalSpace;
}

}  // namespace vedrix
