// The undo of an index build that changes files in place (see data_table.h,
// NoteBuildPhase): a small marker beside the table says which backups of
// the build are whole, so that the next opener of a table whose builder
// died puts the files back from them and removes them.
//
// The marker is "VXBUILD\n" followed by the phase byte and a byte that is
// '1' once the data and BLOB backups belong to the build. Each change of it
// is one write of those ten bytes at the start of the file: a process
// killed at any moment leaves the old bytes or the new ones. A marker
// without them was being created, before any backup was whole.
#include <cstring>

#include "engine/core/data_table.h"
#include "platform/file_names.h"

namespace vedrix {

namespace {

constexpr char kBuildMark[8] = {'V', 'X', 'B', 'U', 'I', 'L', 'D', '\n'};
constexpr std::int32_t kBuildMarkerSize = 10;

void DeleteIfThere(const std::string& Name) {
  TEngineFile file;
  file.SetFileName(Name);
  if (file.Exists()) file.DeleteFile();
}

}  // namespace

std::string TDataTable::BuildMarkerName() const {
  // Beside the data file, spelt as it is on disk (see UndoJournal).
  const std::string& journal = const_cast<TDataTable*>(this)->UndoJournal().FileName();
  return journal.substr(0, journal.size() - std::strlen(kUndoJournalExtension)) + kBuildMarkerExtension;
}

bool TDataTable::BuildUndoApplies(TDataTableDirectory& BackupDirectory) const {
  return &BackupDirectory == &owner_ && !owner_.TablesInMemory() && !temporary_;
}

void TDataTable::NoteBuildPhase(TDataTableDirectory& BackupDirectory, TBuildPhase Phase) {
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
  if (ForceFlush()) file.Flush();
  file.CloseFile();
}

void TDataTable::EndBuildUndo(TDataTableDirectory& BackupDirectory) {
  if (!BuildUndoApplies(BackupDirectory)) return;
  build_records_backed_up_ = false;
  DeleteIfThere(BuildMarkerName());
}

bool TDataTable::RecoverUnfinishedBuild() {
  if (owner_.TablesInMemory() || temporary_ || read_only_) return false;
  TEngineFile file;
  file.SetFileName(BuildMarkerName());
  if (!file.Exists()) return false;
  // The builder had the table exclusively; another opener may be here at
  // the same moment, and the write lock lets one of them do the work.
  const bool lock = DataTableLocks() != nullptr && !DataTableLocks()->Holds(lsWriteLocked);
  if (lock) DataTableLocks()->WriteLock(false);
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
      const TEngineSettings& engine = *settings_;
      const std::string index_backup = IndexBackupName(owner_);
      const std::string data_backup = OwnBackupName(engine.DataBackupExtension);
      const std::string blob_backup = OwnBackupName(engine.BlobBackupExtension);
      const bool index_saved = phase == TBuildPhase::IndexSaved ||
                               phase == TBuildPhase::CopyingRecords || phase == TBuildPhase::AllSaved;
      if (index_saved) {
        // The whole files as they were before the build, the backups kept
        // until the marker says that nothing is left to put back.
        if (phase == TBuildPhase::AllSaved) InternalRestoreRecords(owner_, false, false);
        InternalRestoreIndex(owner_, false, false);
        if (ForceFlush()) {
          data_file_->Flush();
          index_file_->Flush();
          if (HasBlobFields() && blob_file_->IsOpen()) blob_file_->Flush();
        }
        FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
        // Restored: what remains is the removal of the backups.
        build_records_backed_up_ = records_ours;
        NoteBuildPhase(owner_, TBuildPhase::Done);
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
    if (lock) DataTableLocks()->WriteUnlock(false);
    throw;
  }
  if (lock) DataTableLocks()->WriteUnlock(false);
  return restored;
}

}  // namespace vedrix
