// TIndexManagement: the steps of adding, deleting and selecting the indexes
// of a local cursor's open table, and the reports on one index slot. The
// index definitions live in the table's index file and the current index in
// the cursor; these steps change both and leave the cursor as every index
// change does: no range, the index of the position asked for loaded afresh,
// the filters evaluated again, before the first record. A TIndexManagement
// holds nothing of its own and lives for one call of the cursor
// (index_management.cc, index_stats.cc).
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vedrix {

class TDataDirectory;
struct TIndexBuildOptions;
struct TIndexDefinition;
class TLocalDataCursor;
class TTextIndex;

class TIndexManagement {
 public:
  explicit TIndexManagement(TLocalDataCursor& Cursor);

  // Both adds: the definition sized and checked, then defined and built
  // under the index file's backup.
  void AddIndex(TIndexDefinition Definition, bool Primary, const TIndexBuildOptions& Options);
  void DeleteIndex(const std::string& DeleteIndexName);
  void DeleteAllIndexes();
  // Frees the pages of slot CurIndexPos and removes its definition.
  void DeleteIndexByPos(std::uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // The position that a search of slots 0..IndexCount finds for Name
  // (Trimmed: both names trimmed); 10022 naming Name when none matches.
  std::uint8_t FindIndexPos(const std::string& Name, bool Trimmed);
  // Every live record's key in the (empty) primary index of a recreated
  // index file.
  void RebuildPrimaryKeys();
  // Reloads the description of the current index after a slot changed.
  void ReloadIndexSlot(std::uint8_t CurIndexPos);
  // The open table's index file copied to the index backup name in
  // TempDataDirectory, and copied back from it (with RemoveOnly only the
  // backup removed; RemoveBackup: the backup goes after the copy). 10253 on
  // a closed cursor.
  void BackupIndexFile(TDataDirectory& TempDataDirectory);
  void RestoreIndexFile(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup);

  // ---- reports on one slot, under the table read lock ----
  std::string DumpIndex(std::int32_t IndexPosToDump);
  // Pages and bytes used in the tree of a slot (KeyCount: keys in its
  // leaves), and pages and bytes free in it.
  void GetIndexSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount, std::int32_t& InternalSpace,
                          std::int32_t& ExternalCount, std::int32_t& ExternalSpace, std::int32_t& KeyCount);
  void GetIndexFreeSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount,
                              std::int32_t& InternalSpace, std::int32_t& ExternalCount,
                              std::int32_t& ExternalSpace);

 private:
  class TIndexFileBackup;
  // The definition with KeySize and KeyFieldCount computed and checked
  // (10026 naming ErrorName).
  TIndexDefinition SizedIndexDefinition(TIndexDefinition Definition, const std::string& ErrorName,
                                        bool Primary) const;
  // Runs Change, then (also when it raises) ResetAfterIndexChange(ResetTo).
  void ChangeIndexes(std::uint8_t ResetTo, const std::function<void()>& Change);
  bool BuildIndexKeys(std::uint8_t Position, const std::string& IndexName, const TIndexBuildOptions& Options,
                      TIndexFileBackup& Backup);
  void DropRecordOfBuild(std::int32_t RecordNumber, std::uint8_t BuiltPos, TTextIndex& TextIndex);
  // After an add or a delete: no range, index Position loaded afresh,
  // filters evaluated again, the cursor before the first record.
  void ResetAfterIndexChange(std::uint8_t Position);
  // Runs `report` with the tree of slot IndexPos under the table read lock;
  // 10022 for a position that holds no index definition.
  template <typename Report>
  auto ReportOnIndex(std::int32_t IndexPos, Report report);

  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
