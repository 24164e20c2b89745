// TTableOptimizer: emptying, optimising and copying a table, and the
// pieces the alter's full road shares with them (the new table beside the
// old one, the record copy into it, putting it in place). It works through
// the local cursor's public face; the two steps of an empty that the face
// keeps to itself come through TMaintenanceAccess (maintenance_access.h).
// The cursor's EmptyTable, OptimizeTable and CopyTable forward here.
// Long operations report through the cursor's progress callback in steps of
// the session's ProgressPercent (a last 100 always).
//
// Thread-compatible: lives for one operation of the cursor's session.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/core/data_table.h"
#include "engine/cursor/table_definitions.h"

namespace vedrix {

class TDataDirectory;
class TLocalDataCursor;

class TTableOptimizer {
 public:
  // REQUIRES: Cursor outlives this object.
  explicit TTableOptimizer(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // Removes every record of the open, exclusive, writable table: the data,
  // index and BLOB files keep only their headers and definitions (index
  // definitions stay, their trees are empty). The cursor stands before the
  // first record afterwards.
  void Empty();
  // Rebuilds the closed table (exclusive, writable cursor) as a fresh copy
  // whose records lie in the order of OptimizeIndexName (empty: primary;
  // unknown: 10022) and puts it in place of the table; the old files become
  // the backup copies, or are deleted with SuppressBackups once the new
  // table is in place. Answers the records written. A failure before the
  // new table is in place leaves the table as it was.
  std::int32_t Optimize(const std::string& OptimizeIndexName, bool SuppressBackups);
  // Writes what the open cursor shows (index order, range, filters,
  // computed fields as plain values, hidden fields left out) into the table
  // NewTableName of the database NewDataDirectoryName (empty: the cursor's
  // own; "Memory": the in-memory database; else a folder), replacing a table
  // of that name. CopyIndexes keeps every index whose key fields all exist
  // in the copy; without it the copy has the primary index on RecordID.
  void Copy(const std::string& NewDataDirectoryName, const std::string& NewTableName, bool CopyIndexes);

  // The open table's parameters as a create takes them: header values,
  // password and full-text word rules.
  TTableParams CurrentTableParams();
  // A new table Name in Directory (replacing one of that name), open on an
  // exclusive cursor in physical order that appends records with the
  // RecordIDs they bring and without triggers; errors name the cursor's
  // table.
  std::unique_ptr<TLocalDataCursor> CreateTargetTable(TDataDirectory& Directory, const std::string& Name,
                                                      const TTableParams& Params,
                                                      std::span<TFieldDefinition> Fields,
                                                      std::uint8_t IndexCount, TIndexSlots& Indexes);
  // Puts the closed table TempName of the cursor's directory in place of
  // the cursor's (closed) table (table_replace.h): the old files become the
  // backups, or are deleted once the new table is in place
  // (SuppressBackups).
  void ReplaceTableFiles(const std::string& TempName, bool SuppressBackups);
  // Maintenance renames of the cursor's closed table: it becomes its backup
  // copies (data, index and BLOB backup extensions) in its own directory,
  // replacing older ones; or it takes the place of ActualTableName in
  // ActualDataDirectory. 10031 on an open cursor.
  void BackupTable();
  void RestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName);

 private:
  struct TRecordCopy;
  // The record copy loop of optimise and copy: the records the cursor
  // shows, from its first, appended to Target. Answers the records written.
  std::int32_t CopyRecordsTo(TLocalDataCursor& Target, const TRecordCopy& Copy);

  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
