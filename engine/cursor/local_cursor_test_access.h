// TLocalCursorTestAccess: what tests reach of a local cursor beyond its
// public face: the parts themselves (to plant damage the self-checks must
// notice), their invariant checks, and the steps and statistics that only
// tests look at. Production code never includes this header.
//
// Thread-compatible: as the cursor.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_optimize.h"
#include "engine/cursor/table_repair_internal.h"

namespace vedrix {

class TLocalCursorTestAccess {
 public:
  explicit TLocalCursorTestAccess(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // ---- the parts
  TCursorPosition& Position() { return cursor_.position_; }
  TCursorRange& Range() { return cursor_.range_; }
  TCursorFilters& Filters() { return cursor_.filters_; }
  TCursorBlobs& Blobs() { return cursor_.blobs_; }
  TRecordWriter& RecordWriterForTest() { return cursor_.writer_; }
  TCursorTextIndex& TextIndex() { return cursor_.text_; }
  // The cache part holds handles only: a test forgets the directory's.
  void ForgetCacheDirectoryHandle() { cursor_.cached_.directory_handle_ = kNoHandle; }

  // ---- the parts' invariants (the first broken one; empty when all hold)
  std::string CheckPositionInvariants() const { return TCursorChecks::Part(cursor_, kCheckPosition, true); }
  std::string CheckRangeInvariants() const { return TCursorChecks::Part(cursor_, kCheckRange, true); }
  std::string CheckFilterInvariants() const { return TCursorChecks::Part(cursor_, kCheckFilters, true); }
  std::string CheckBlobInvariants() const { return TCursorChecks::Part(cursor_, kCheckBlobs, true); }
  std::string CheckRecordWriterInvariants() const { return TCursorChecks::Part(cursor_, kCheckWriter, true); }
  std::string CheckTextIndexInvariants() const { return TCursorChecks::Part(cursor_, kCheckText, true); }
  std::string CheckCachedUpdatesInvariants() const { return TCursorChecks::Part(cursor_, kCheckCache, true); }
  // TCursorPart bits (cursor_checks.h), the part's name before what broke.
  std::string CheckPartInvariants(std::uint32_t Parts) const { return TCursorChecks::Parts(cursor_, Parts); }

  // ---- change detection and the read bracket
  bool PerformChangeDetection() const { return cursor_.PerformChangeDetection(); }
  bool RefreshIfChanged() { return cursor_.RefreshIfChanged(); }
  bool BeginRead() { return cursor_.BeginRead(); }
  void EndRead() { cursor_.EndRead(); }

  // ---- files and headers
  void InternalBackupTable() { TTableOptimizer(cursor_).BackupTable(); }
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName) {
    TTableOptimizer(cursor_).RestoreTable(ActualDataDirectory, ActualTableName);
  }
  void InternalBackupIndex(TDataDirectory& TempDataDirectory) {
    TIndexManagement(cursor_).BackupIndexFile(TempDataDirectory);
  }
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup) {
    TIndexManagement(cursor_).RestoreIndexFile(TempDataDirectory, RemoveOnly, RemoveBackup);
  }
  // Copies of the open table's index and BLOB headers; a closed cursor
  // leaves Header as it is.
  void GetIndexHeader(TIndexHeader& Header) const {
    if (cursor_.FIsOpen && cursor_.FDataTable != nullptr) cursor_.FDataTable->Headers().GetIndexHeader(Header);
  }
  void GetBlobHeader(TBlobHeader& Header) const {
    if (cursor_.FIsOpen && cursor_.FDataTable != nullptr) cursor_.FDataTable->Headers().GetBlobHeader(Header);
  }
  bool IndexRebuiltAtOpen() const { return cursor_.index_rebuilt_; }

  // ---- position, search, range and filters
  std::int32_t BeginSequenceNumber() const { return cursor_.position_.BeginSequenceNumber(); }
  std::int32_t EndSequenceNumber() const { return cursor_.position_.EndSequenceNumber(); }
  const std::uint8_t* CurrentRecordBuffer() const { return cursor_.position_.Record().data(); }
  // The range part's CompareFind inside one read bracket; false without a
  // buffer or an index.
  bool CompareFind(const std::uint8_t* Buffer, std::int32_t SearchFieldCount) {
    if (Buffer == nullptr || cursor_.position_.Tree() == nullptr) return false;
    return cursor_.InReadBracket([&]() -> bool { return cursor_.range_.CompareFind(Buffer, SearchFieldCount); });
  }
  void ClearBookmark(std::uint8_t* BookmarkBuffer) const {
    std::memset(BookmarkBuffer, 0, static_cast<std::size_t>(cursor_.BookmarkSize()));
  }
  void RefreshRangeAndFilterUpdate(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) {
    cursor_.RefreshRangeAndFilterUpdate(RecordNumber, RecordBuffer);
  }
  void RefreshRangeAndFilterDelete(std::int32_t RecordNumber) { cursor_.RefreshRangeAndFilterDelete(RecordNumber); }
  bool FilterKeysInUse() const { return TFilterRefresh::FilterKeysInUse(cursor_); }
  std::int32_t FilterKeyCount() const { return static_cast<std::int32_t>(cursor_.filters_.Keys().size()); }
  std::int32_t GetReadAheadRecordCount(std::int32_t Limit, TReadDirection Direction) {
    return cursor_.position_.ReadAheadCount(Limit, Direction);
  }
  std::int64_t TotalReadAheads() const { return cursor_.position_.ReadAheadCounts(); }

  // ---- indexes
  std::string DumpIndex(std::int32_t IndexPosToDump) { return TIndexManagement(cursor_).DumpIndex(IndexPosToDump); }
  void GetIndexSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount, std::int32_t& InternalSpace,
                          std::int32_t& ExternalCount, std::int32_t& ExternalSpace, std::int32_t& KeyCount) {
    TIndexManagement(cursor_).GetIndexSpaceStats(IndexPosToCheck, InternalCount, InternalSpace, ExternalCount, ExternalSpace,
                               KeyCount);
  }
  void GetIndexFreeSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount,
                              std::int32_t& InternalSpace, std::int32_t& ExternalCount,
                              std::int32_t& ExternalSpace) {
    TIndexManagement(cursor_).GetIndexFreeSpaceStats(IndexPosToCheck, InternalCount, InternalSpace, ExternalCount, ExternalSpace);
  }
  std::int32_t DroppedByLastBuild() const { return cursor_.dropped_by_last_build_; }

  // ---- BLOBs and cached updates
  std::int32_t OpenBlobCount() const { return static_cast<std::int32_t>(cursor_.blobs_.Count()); }
  std::int64_t GetBlobSpaceUsed() { return TTableRepair(cursor_).BlobSpaceUsed(); }
  bool CachedUpdates() const { return cursor_.cached_.MarksChanges(); }
  TLocalDataCursor* CacheDataCursor() const { return cursor_.cached_.Cursor(); }

  // ---- full-text word rules
  void ReadTextIndexParams() { TFullText(cursor_).ReadRules(); }
  void SetTextIndexParams(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                          const TCharSet& IncludeChars) {
    TFullText(cursor_).SetRules(StopWords, SpaceChars, IncludeChars);
  }
  void WriteTextIndexParams() { TFullText(cursor_).WriteRules(); }
  bool IsTextStopWord(std::string_view Word) { return TFullText(cursor_).IsStopWord(Word); }
  // TEXTSEARCH and TEXTOCCURS on one value of a field (its number is not
  // needed: the name picks the text filter).
  bool TextSearch(std::uint16_t /*FieldNum*/, const std::string& FieldName, std::string_view SearchWords,
                  std::string_view Value) {
    return TFullText(cursor_).Search(FieldName, SearchWords, Value);
  }
  std::int32_t TextOccurs(std::uint16_t /*FieldNum*/, const std::string& FieldName, std::string_view SearchWords,
                          std::string_view Value) {
    return TFullText(cursor_).Occurs(FieldName, SearchWords, Value);
  }
  bool VerifyRecordTextWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber) {
    return TFullText(cursor_).VerifyRecordWords(RecordBuffer, RecordNumber);
  }

 private:
  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
