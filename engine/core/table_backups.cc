// The table's backups for maintenance: the index file, the data and BLOB
// files, copied aside and put back; and the undo of an index build that
// changes the files in place (see table_backups.h, NoteBuildPhase): a small
// marker beside the table says which backups of the build are whole, so
// that the next opener of a table whose builder died puts the files back
// from them and removes them.
//
// The marker is "VXBUILD\n" followed by the phase byte and a byte that is
// '1' once the data and BLOB backups belong to the build. Each change of it
// is one write of those ten bytes at the start of the file: a process
// killed at any moment leaves the old bytes or the new ones. A marker
// without them was being created, before any backup was whole.
#include "engine/core/table_backups.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "platform/file_names.h"

namespace vedrix {

namespace {

std::string BackupFileName(const std::string& Folder, const std::string& Name,
                           const std::string& Extension) {
  return Folder + Name + Extension;
}

}  // namespace

std::string TTableBackups::OwnBackupName(const std::string& Extension) const {
  return BackupFileName(table_.DataDirectory().TableFolder(), table_.BareName(), Extension);
}

std::string TTableBackups::IndexBackupName(TDataTableDirectory& Directory) const {
  return BackupFileName(Directory.TableFolder(), table_.BareName(),
                       table_.EngineSettings().IndexBackupExtension);
}

namespace {

// Copies File to BackupName; a copy that fails part-way is removed.
void CopyToBackup(TBufferedFile& File, const std::string& BackupName, bool InMemory) {
  try {
    File.CopyToFile(BackupName, 0, nullptr, nullptr, 0);
  } catch (...) {
    try {
      TEngineFile partial;
      partial.SetFileName(BackupName);
      partial.SetInMemory(InMemory);
      if (partial.Exists()) partial.DeleteFile();
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace

void TTableBackups::InternalBackupIndex(TDataTableDirectory& TempDataDirectory) {
  table_.Blocks().FlushBuffers();
  CopyToBackup(table_.IndexFile(), IndexBackupName(TempDataDirectory), TempDataDirectory.TablesInMemory());
}

void TTableBackups::InternalRestoreIndex(TDataTableDirectory& TempDataDirectory, bool RemoveOnly,
                                      bool RemoveBackup) {
  const std::string backup_name = IndexBackupName(TempDataDirectory);
  if (!RemoveOnly) {
    table_.IndexFile().FreeBuffers();
    table_.IndexFile().CopyFromFile(backup_name, nullptr, nullptr, 0);
    // The cache and the slots now describe the restored file.
    table_.IndexFile().ReadHeader();
    table_.IndexFile().ReadIndexDefinitions();
    table_.IndexFile().InitializeBuffers();
  }
  TEngineFile backup;
  backup.SetFileName(backup_name);
  backup.SetInMemory(TempDataDirectory.TablesInMemory());
  if (RemoveBackup) {
    if (backup.Exists()) backup.DeleteFile();
    return;
  }
  if (&TempDataDirectory == &table_.DataDirectory() || !backup.Exists()) return;
  // Keep the backup next to the table.
  backup.SetExclusive(true);
  backup.OpenFile();
  try {
    TEngineFile old_backup;
    old_backup.SetFileName(IndexBackupName(table_.DataDirectory()));
    old_backup.SetInMemory(table_.DataDirectory().TablesInMemory());
    if (old_backup.Exists()) old_backup.DeleteFile();
    backup.CopyToFile(IndexBackupName(table_.DataDirectory()), 0, nullptr, nullptr, 0);
  } catch (...) {
    backup.CloseFile();
    throw;
  }
  backup.CloseFile();
  backup.DeleteFile();
}

void TTableBackups::InternalBackupRecords(TDataTableDirectory& TempDataDirectory) {
  table_.Blocks().FlushBuffers();
  const TEngineSettings& engine = table_.EngineSettings();
  const std::string folder = TempDataDirectory.TableFolder();
  const std::string name = table_.BareName();
  const bool in_memory = TempDataDirectory.TablesInMemory();
  CopyToBackup(table_.DataFile(), BackupFileName(folder, name, engine.DataBackupExtension), in_memory);
  if (!table_.HasBlobFields()) return;
  try {
    CopyToBackup(table_.BlobFile(), BackupFileName(folder, name, engine.BlobBackupExtension), in_memory);
  } catch (...) {
    try {
      InternalRestoreRecords(TempDataDirectory, true);
    } catch (const std::exception&) {
    }
    throw;
  }
}

void TTableBackups::InternalRestoreRecords(TDataTableDirectory& TempDataDirectory, bool RemoveOnly,
                                        bool RemoveBackups) {
  const TEngineSettings& engine = table_.EngineSettings();
  const std::string folder = TempDataDirectory.TableFolder();
  const std::string name = table_.BareName();
  struct TRestore {
    TBufferedFile* file;
    std::string backup_name;
  };
  std::vector<TRestore> restores{{&table_.DataFile(), BackupFileName(folder, name, engine.DataBackupExtension)}};
  if (table_.HasBlobFields()) {
    restores.push_back({&table_.BlobFile(), BackupFileName(folder, name, engine.BlobBackupExtension)});
  }
  if (!RemoveOnly) {
    for (const TRestore& r : restores) {
      r.file->FreeBuffers();
      r.file->CopyFromFile(r.backup_name, nullptr, nullptr, 0);
      r.file->ReadHeader();
    }
  }
  if (!RemoveBackups) return;
  for (const TRestore& r : restores) {
    TEngineFile backup;
    backup.SetFileName(r.backup_name);
    backup.SetInMemory(TempDataDirectory.TablesInMemory());
    if (backup.Exists()) backup.DeleteFile();
  }
}

namespace {

constexpr char kBuildMark[8] = {'V', 'X', 'B', 'U', 'I', 'L', 'D', '\n'};
constexpr std::int32_t kBuildMarkerSize = 10;

void DeleteIfThere(const std::string& Name) {
  TEngineFile file;
  file.SetFileName(Name);
  if (file.Exists()) file.DeleteFile();
}

}  // namespace

std::string TTableBackups::BuildMarkerName() const {
  // Beside the data file, spelt as it is on disk (see UndoJournal).
  const std::string& journal = table_.Blocks().UndoJournal().FileName();
  return journal.substr(0, journal.size() - std::strlen(kUndoJournalExtension)) + kBuildMarkerExtension;
}

bool TTableBackups::BuildUndoApplies(TDataTableDirectory& BackupDirectory) const {
  return &BackupDirectory == &table_.DataDirectory() && !table_.DataDirectory().TablesInMemory() && !table_.Temporary();
}

void TTableBackups::NoteBuildPhase(TDataTableDirectory& BackupDirectory, TBuildPhase Phase) {
  if (!BuildUndoApplies(BackupDirectory)) return;
  if (Phase == TBuildPhase::CopyingRecords) build_records_backed_up_ = true;
  std::uint8_t marker[kBuildMarkerSize];
  std::memcpy(marker, kBuildMark, sizeof kBuildMark);
  marker[8] = static_cast<std::uint8_t>(Phase);
  marker[9] = build_records_backed_up_ ? '1' : '0';
  TEngineFile file;
  file.SetFileName(BuildMarkerName());
  if (file.Exists()) {
    file.OpenFile();
  } else {
    file.CreateFile();
  }
  file.WriteAt(0, marker, kBuildMarkerSize);
  if (table_.ForceFlush()) file.Flush();
  file.CloseFile();
}

void TTableBackups::EndBuildUndo(TDataTableDirectory& BackupDirectory) {
  if (!BuildUndoApplies(BackupDirectory)) return;
  build_records_backed_up_ = false;
  DeleteIfThere(BuildMarkerName());
}

bool TTableBackups::RecoverUnfinishedBuild() {
  if (table_.DataDirectory().TablesInMemory() || table_.Temporary() || table_.ReadOnly()) return false;
  TEngineFile file;
  file.SetFileName(BuildMarkerName());
  if (!file.Exists()) return false;
  // The builder had the table exclusively; another opener may be here at
  // the same moment, and the write lock lets one of them do the work.
  const bool lock = table_.DataTableLocks() != nullptr && !table_.DataTableLocks()->Holds(lsWriteLocked);
  if (lock) table_.DataTableLocks()->WriteLock(false);
  bool restored = false;
  try {
    if (file.Exists()) {
      std::uint8_t marker[kBuildMarkerSize] = {};
      file.OpenFile();
      const std::int32_t read = file.ReadAt(0, marker, kBuildMarkerSize, true);
      file.CloseFile();
      const bool whole = read == kBuildMarkerSize && std::memcmp(marker, kBuildMark, sizeof kBuildMark) == 0;
      const auto phase = whole ? static_cast<TBuildPhase>(marker[8]) : TBuildPhase::BackingUp;
      const bool records_ours = whole && marker[9] == '1';
      const TEngineSettings& engine = table_.EngineSettings();
      const std::string index_backup = IndexBackupName(table_.DataDirectory());
      const std::string data_backup = OwnBackupName(engine.DataBackupExtension);
      const std::string blob_backup = OwnBackupName(engine.BlobBackupExtension);
      const bool index_saved = phase == TBuildPhase::IndexSaved ||
                               phase == TBuildPhase::CopyingRecords || phase == TBuildPhase::AllSaved;
      if (index_saved) {
        // The whole files as they were before the build, the backups kept
        // until the marker says that nothing is left to put back.
        if (phase == TBuildPhase::AllSaved) InternalRestoreRecords(table_.DataDirectory(), false, false);
        InternalRestoreIndex(table_.DataDirectory(), false, false);
        if (table_.ForceFlush()) {
          table_.DataFile().Flush();
          table_.IndexFile().Flush();
          if (table_.HasBlobFields() && table_.BlobFile().IsOpen()) table_.BlobFile().Flush();
        }
        table_.Blocks().FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
        // Restored: what remains is the removal of the backups.
        build_records_backed_up_ = records_ours;
        NoteBuildPhase(table_.DataDirectory(), TBuildPhase::Done);
        restored = true;
      }
      DeleteIfThere(index_backup);
      if (records_ours) {
        DeleteIfThere(data_backup);
        DeleteIfThere(blob_backup);
      }
      build_records_backed_up_ = false;
      DeleteIfThere(BuildMarkerName());
    }
  } catch (...) {
    if (lock) table_.DataTableLocks()->WriteUnlock(false);
    throw;
  }
  if (lock) table_.DataTableLocks()->WriteUnlock(false);
  return restored;
}

}  // namespace vedrix
