// TTableBackups: the copies a table's maintenance keeps aside - the index
// file, the data and BLOB files - and putting them back; and the undo of an
// index build that changes the files in place. A part of TDataTable,
// reached as `table.Backups()`.
#pragma once

#include <cstdint>
#include <string>

namespace vedrix {

class TDataTable;
class TDataTableDirectory;

// Thread-compatible, as its table.
class TTableBackups {
 public:
  explicit TTableBackups(TDataTable& Table) : table_(Table) {}
  TTableBackups(const TTableBackups&) = delete;
  TTableBackups& operator=(const TTableBackups&) = delete;

  // Copies the index file (after a flush) to TempDataDirectory's folder as
  // table name + IndexBackupExtension.
  void InternalBackupIndex(TDataTableDirectory& TempDataDirectory);
  void InternalRestoreIndex(TDataTableDirectory& TempDataDirectory, bool RemoveOnly,
                            bool RemoveBackup);
  // The same for the records: the data file (and the BLOB file of a table
  // with BLOB fields), after a flush, copied to TempDataDirectory's folder
  // as table name + DataBackupExtension (BlobBackupExtension). The restore
  // drops the unwritten blocks of both files and copies the backups back
  // (unless RemoveOnly); the backups are removed once that succeeded.
  void InternalBackupRecords(TDataTableDirectory& TempDataDirectory);
  // `RemoveBackups` false keeps the backups after a restore.
  void InternalRestoreRecords(TDataTableDirectory& TempDataDirectory, bool RemoveOnly,
                              bool RemoveBackups = true);
  // An index build that changes the files in place keeps the backups above
  // beside the table and notes its phase in a marker there, so that the
  // next opener of a table whose builder died puts the files back from the
  // backups. Nothing is noted for backups in another folder or of a table
  // in memory.
  enum class TBuildPhase : std::uint8_t {
    BackingUp = 'B',       // the index backup is being made; nothing changed yet
    IndexSaved = 'I',      // the index backup is whole; the index file changes
    CopyingRecords = 'C',  // the data and BLOB backups are being made
    AllSaved = 'R',        // every backup is whole; records change too
    Done = 'D',            // kept or put back: the backups only go away
  };
  void NoteBuildPhase(TDataTableDirectory& BackupDirectory, TBuildPhase Phase);
  // Removes the marker (after the backups went).
  void EndBuildUndo(TDataTableDirectory& BackupDirectory);
  // At open: undoes a build whose builder died, removes its backups and
  // the marker. True when files were put back.
  bool RecoverUnfinishedBuild();

 private:
  // Folder of `Directory` + table name + IndexBackupExtension.
  std::string IndexBackupName(TDataTableDirectory& Directory) const;
  std::string BuildMarkerName() const;
  // Table name + Extension in the table's own folder (the build's backups).
  std::string OwnBackupName(const std::string& Extension) const;
  bool BuildUndoApplies(TDataTableDirectory& BackupDirectory) const;

  TDataTable& table_;
  bool build_records_backed_up_ = false;
};

}  // namespace vedrix
