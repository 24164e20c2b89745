// The shared table object: its files, opening and closing with use counts,
// creating, deleting, renaming and emptying the table files, the index
// backup of maintenance, the header operations and the table password.
#include "engine/core/data_table.h"

#include <algorithm>

#include <utility>
#include <vector>

#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

namespace {

bool IsMissingFileError(TEngineErrorCode code) {
  return code == VEDRIX_OSENOENT || code == VEDRIX_READERR;
}

// The bare table name of a name that may carry a folder and the data-file
// extension.
std::string BareTableName(const std::string& name, const std::string& extension) {
  std::string result = name;
  const std::size_t cut = result.find_last_of("/\\");
  if (cut != std::string::npos) result.erase(0, cut + 1);
  if (result.size() > extension.size() &&
      AnsiSameText(result.substr(result.size() - extension.size()), extension)) {
    result.erase(result.size() - extension.size());
  }
  return result;
}

}  // namespace

TDataTable::TDataTable(TDataTableDirectory& Owner, std::string TableName,
                       std::string ErrorTableName, bool Exclusive, bool Temporary, bool ReadOnly)
    : owner_(Owner),
      settings_(Owner.EngineSettings()),
      table_name_(std::move(TableName)),
      error_table_name_(std::move(ErrorTableName)),
      exclusive_(Exclusive),
      read_only_(ReadOnly),
      directory_read_only_(ReadOnly),
      temporary_(Temporary),
      data_password_(Owner.TableSession()) {
}

TDataTable::~TDataTable() {
  // The files are shared with the rest of the process: every lock this
  // object holds goes back before they close.
  try {
    if (in_transaction_) RollbackTransaction();
  } catch (const std::exception&) {
  }
  try {
    use_count_ = 0;
    CloseTableFinally(true);
  } catch (const std::exception&) {
  }
}

std::string TDataTable::ProperTableName() const {
  return error_table_name_.empty() ? table_name_ : error_table_name_;
}

std::string TDataTable::BareName() const { return BareTableName(table_name_, settings_->DataExtension); }

std::string TDataTable::ProperDataDirectoryName() const {
  return owner_.ProperDataDirectoryName();
}

// Forced flush is for tables other processes can read: a temporary table
// (a statement's private result, grouping or merge table) is never synced,
// and a crash discards it anyway.
bool TDataTable::ForceFlush() const { return !temporary_ && owner_.SessionForceBufferFlush(); }

bool TDataTable::StrictChangeDetection() const { return owner_.SessionStrictChangeDetection(); }

void TDataTable::RaiseTableError(std::int32_t Code) const {
  GetEngineBase().RaiseError(static_cast<TEngineErrorCode>(Code),
                             {.DatabaseName = ProperDataDirectoryName(),
                              .TableName = ProperTableName()});
}

std::string TDataTable::TableFileName(const std::string& Folder, const std::string& Name,
                                      const std::string& Extension) const {
  return Folder + Name + Extension;
}

// ---------------------------------------------------------------------------
// Open, close, create

void TDataTable::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
  const TEngineSettings& engine = *settings_;
  const std::string folder = owner_.TableFolder();
  const bool in_memory = owner_.TablesInMemory();
  const std::string name = BareTableName(table_name_, engine.DataExtension);
  struct TFileParams {
    TBufferedFile* File;
    const std::string& Extension;
    const std::string& TempExtension;
  };
  const TFileParams files[] = {
      {data_file_.get(), engine.DataExtension, engine.DataTempExtension},
      {index_file_.get(), engine.IndexExtension, engine.IndexTempExtension},
      {blob_file_.get(), engine.BlobExtension, engine.BlobTempExtension},
  };
  for (const TFileParams& p : files) {
    p.File->SetFileName(TableFileName(folder, name, temporary_ ? p.TempExtension : p.Extension));
    p.File->SetExclusive(exclusive_);
    p.File->SetReadOnly(read_only_);
    p.File->SetInMemory(in_memory);
    p.File->SetTemporary(UseTemporaryFlag && temporary_);
  }
  index_file_->SetBufferAll(IsResultSet && !in_memory);
}

void TDataTable::RecreateIndexFile() {
  index_file_->CloseFile();
  index_file_->CreateFile();
  index_file_->WriteHeader(true);
  index_file_->WriteIndexDefinitions(true);
  index_file_->CloseFile();
  index_file_->OpenFile();
}

void TDataTable::RecreateBlobFile() {
  blob_file_->CloseFile();
  blob_file_->CreateFile();
  blob_file_->WriteHeader(true);
  blob_file_->CloseFile();
  blob_file_->OpenFile();
}

void TDataTable::OpenTable(bool SystemOpen, bool DoHeaderChecks, bool RecreateDamagedFiles) {
  if (!SystemOpen) IncUseCount();
  if (is_open_) return;
  try {
    settings_ = owner_.EngineSettings();
    is_open_ = true;
    missing_index_ = false;
    missing_blob_ = false;
    read_only_ = directory_read_only_;
    AssignTableParams(true, false);
    TDataDirectoryLocks* locks = owner_.DirectoryLocks();
    // A flush that did not finish goes back before any header is read: its
    // header write may have been cut short.
    blocks_.RecoverBeforeOpen([&]() -> TDataTableLocks* {
      return exclusive_ || locks == nullptr ? nullptr
                                            : locks->AddDataTable(BareTableName(table_name_, settings_->DataExtension));
    });
    data_file_->OpenFile();
    try {
      index_file_->OpenFile();
    } catch (const EVEDRIXEngineError& e) {
      // A missing index file is made anew by every open; one whose header
      // cannot be read (cut short by a copy or a full disk) by a repair's,
      // which then builds the indexes as for a missing one. An unusable
      // page size is damage of the data header, not of the index file: a
      // new index file could not be opened either, so the open fails
      // before any file is touched.
      if (!index_file_->PageSizeUsable()) throw;
      if (!IsMissingFileError(e.ErrorCode()) &&
          !(RecreateDamagedFiles && e.ErrorCode() == VEDRIX_HEADERCORRUPT)) {
        throw;
      }
      missing_index_ = true;
      RecreateIndexFile();
    }
    // A repair opens the BLOB file of a table whose definitions hold BLOB
    // fields even when the header's BLOB field count says none: its header
    // repair corrects the count, and the record pass then finds the BLOBs
    // instead of dropping every BLOB value as pointing into no file.
    const auto defines_blob_fields = [&] {
      const auto fields = data_file_->FieldDefinitions();
      return std::any_of(fields.begin(), fields.end(),
                         [](const TFieldDefinition* f) { return f->DataType == dtBLOB; });
    };
    if (HasBlobFields() || (RecreateDamagedFiles && defines_blob_fields())) {
      try {
        blob_file_->OpenFile();
      } catch (const EVEDRIXEngineError& e) {
        if (!IsMissingFileError(e.ErrorCode())) throw;
        // Without its BLOB file no record can be read whole: the open names
        // the missing file; a repair starts over with an empty one.
        if (!RecreateDamagedFiles) {
          GetEngineBase().RaiseError(VEDRIX_OSENOENT,
                                     {.DatabaseName = ProperDataDirectoryName(),
                                      .TableName = BareTableName(table_name_, settings_->DataExtension) +
                                                   (temporary_ ? settings_->BlobTempExtension
                                                               : settings_->BlobExtension)});
        }
        missing_blob_ = true;
        RecreateBlobFile();
      }
    }

    read_only_ = data_file_->ReadOnly() || index_file_->ReadOnly() ||
                 (blob_file_->IsOpen() && blob_file_->ReadOnly());
    marked_read_only_ = data_file_->MarkedReadOnly() || index_file_->MarkedReadOnly() ||
                        (blob_file_->IsOpen() && blob_file_->MarkedReadOnly());
    if (marked_read_only_) read_only_ = true;

    locks_.SetDataTableLocks((exclusive_ || marked_read_only_ || locks == nullptr)
                                 ? nullptr
                                 : locks->AddDataTable(BareTableName(table_name_, settings_->DataExtension)));
    TDataTableLocks* const entry = locks_.DataTableLocks();
    blocks_.RecoverUnfinishedFlush(true);
    backups_.RecoverUnfinishedBuild();
    const bool read_locked = entry != nullptr && entry->ReadLock();
    try {
      headers_.ReadHeaders();
      if (DoHeaderChecks) headers_.CheckHeaders();
    } catch (...) {
      if (read_locked) entry->ReadUnlock();
      throw;
    }
    if (read_locked) entry->ReadUnlock();
  } catch (...) {
    const bool recreated_index = missing_index_;
    if (!SystemOpen) DecUseCount();
    CloseTableFinally(true);
    // The index file this open recreated holds nothing yet, not even a
    // primary slot: left behind it would make every later open fail its
    // header check, so it goes again and the next open recreates it.
    if (recreated_index) {
      try {
        index_file_->DeleteFile();
      } catch (const EVEDRIXEngineError&) {
      }
    }
    throw;
  }
}

void TDataTable::CloseFiles() {
  DiscardDeferredIndexWork();
  blocks_.ReleaseUndoJournal();
  index_file_->CloseFile();
  blob_file_->CloseFile();
  data_file_->CloseFile();
}

void TDataTable::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
  if (!is_open_) return;
  if (!SystemOpen) DecUseCount();
  if (in_transaction_ || use_count_ > 0) return;
  // A failed rollback is reported like a failed flush below.
  RollbackTransaction();
  if (exclusive_ && !read_only_) {
    if (FreeIfTemporary && temporary_) {
      blocks_.FreeBuffers(TFreeBuffersOptions{.AdjustBuffers = true});
    } else {
      blocks_.FlushBuffers(TFlushOptions{.AdjustBuffers = true});
    }
  }
  locks_.ReleaseAll();
  if (owner_.KeepsTablesOpen() && !SystemOpen && !exclusive_) return;
  CloseFiles();
  locks_.SetDataTableLocks(nullptr);
  missing_index_ = false;
  written_to_ = false;
  is_open_ = false;
}

void TDataTable::CloseTableFinally(bool FreeIfTemporary) {
  if (!is_open_) return;
  if (data_file_->IsOpen()) {
    try {
      if (exclusive_ && !read_only_ && !(FreeIfTemporary && temporary_)) {
        blocks_.FlushBuffers(TFlushOptions{.AdjustBuffers = true});
      }
    } catch (const std::exception&) {
    }
  }
  try {
    locks_.ReleaseAll();
  } catch (const std::exception&) {
  }
  CloseFiles();
  locks_.SetDataTableLocks(nullptr);
  missing_index_ = false;
  written_to_ = false;
  is_open_ = false;
}

void TDataTable::CreateTable(const TDataTableDescription& Description, bool UseTemporaryFlag,
                             bool IsResultSet) {
  IncUseCount();
  settings_ = owner_.EngineSettings();
  is_open_ = true;
  read_only_ = false;
  marked_read_only_ = false;
  locks_.SetDataTableLocks(nullptr);
  AssignTableParams(UseTemporaryFlag, IsResultSet);
  TBufferedFile* created[3] = {nullptr, nullptr, nullptr};
  try {
    data_file_->CreateFile();
    created[0] = data_file_.get();
    TMD5Digest digest{};
    if (Description.Encrypted) {
      owner_.AddSessionPassword(Description.Password);
      digest = GetDigestForPassword(Description.Password);
      data_file_->SetTablePassword(&data_password_);
    }
    data_file_->AssignFieldDefinitions(Description.FieldDefinitions);
    data_file_->UpdateHeader(Description.LocaleID, Description.UserMajorVersion,
                             Description.UserMinorVersion, Description.Encrypted, digest,
                             Description.Description, Description.IndexPageSize,
                             Description.BlobBlockSize, Description.LastAutoIncID);
    data_file_->WriteHeader(true);
    data_file_->MarkFieldsDirty();
    data_file_->WriteFieldDefinitions();
    data_file_->InitializeBuffers();

    index_file_->CreateFile();
    created[1] = index_file_.get();
    if (Description.PrimaryIndex) {
      index_file_->AddPrimaryIndex(*Description.PrimaryIndex);
    } else {
      index_file_->SetIndexDefinition(0, TIndexDefinition::AutoPrimary());
    }
    for (const TIndexDefinition& index : Description.SecondaryIndexes) {
      index_file_->AddSecondaryIndex(index);
    }
    index_file_->SetIndexDefinition(
        kTextIndexSlot, Description.TextIndex ? *Description.TextIndex : EmptyTextIndex());
    index_file_->WriteHeader(true);
    index_file_->WriteIndexDefinitions(true);
    index_file_->InitializeBuffers();

    if (HasBlobFields()) {
      blob_file_->CreateFile();
      created[2] = blob_file_.get();
      blob_file_->WriteHeader(true);
      blob_file_->InitializeBuffers();
    }
  } catch (...) {
    // Only what this create made goes again.
    for (TBufferedFile* file : created) {
      if (file == nullptr) continue;
      file->CloseFile();
      try {
        file->DeleteFile();
      } catch (const EVEDRIXEngineError&) {
      }
    }
    CloseFiles();
    is_open_ = false;
    DecUseCount();
    throw;
  }
}

void TDataTable::DeleteTable() {
  AssignTableParams(true, false);
  data_file_->DeleteFile();
  // A table opened with a missing index may have none to delete.
  if (index_file_->Exists()) index_file_->DeleteFile();
  if (blob_file_->Exists()) blob_file_->DeleteFile();
  // The flush journal goes with the files it belongs to.
  if (!owner_.TablesInMemory()) blocks_.DeleteUndoJournal();
}

void TDataTable::RenameTable(TDataTableDirectory* NewDataDirectory,
                             const std::string& NewTableName, bool BackupExtensions) {
  const TEngineSettings& engine = *settings_;
  TDataTableDirectory& target = NewDataDirectory != nullptr ? *NewDataDirectory : owner_;
  const std::string folder = target.TableFolder();
  const std::string name = BareTableName(NewTableName, settings_->DataExtension);
  AssignTableParams(true, false);
  struct TRename {
    TBufferedFile* File;
    const std::string& Extension;
    const std::string& BackupExtension;
  };
  const TRename renames[] = {
      {data_file_.get(), engine.DataExtension, engine.DataBackupExtension},
      {index_file_.get(), engine.IndexExtension, engine.IndexBackupExtension},
      {blob_file_.get(), engine.BlobExtension, engine.BlobBackupExtension},
  };
  // A rename that fails part-way moves the files already renamed back, so
  // the table is never left split across two names.
  std::vector<std::pair<TBufferedFile*, std::string>> done;
  try {
    for (const TRename& r : renames) {
      const std::string new_name =
          TableFileName(folder, name, BackupExtensions ? r.BackupExtension : r.Extension);
      if (BackupExtensions) {
        TEngineFile old_backup;
        old_backup.SetFileName(new_name);
        old_backup.SetInMemory(target.TablesInMemory());
        if (old_backup.Exists()) old_backup.DeleteFile();
      }
      if (!r.File->Exists()) continue;
      const std::string old_name = r.File->FileName();
      r.File->RenameFile(new_name);
      done.emplace_back(r.File, old_name);
    }
  } catch (...) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        it->first->RenameFile(it->second);
      } catch (const EVEDRIXEngineError&) {
      }
    }
    throw;
  }
  locks_.SetDataTableLocks(nullptr);
  if (!BackupExtensions && &target == &owner_) table_name_ = name;
}

void TDataTable::EmptyTable(bool InPlace) {
  DiscardDeferredIndexWork();
  data_file_->ClearHeader(InPlace);
  data_file_->FreeBuffers();
  data_file_->AdjustBuffers();
  if (index_file_->IsOpen()) {
    index_file_->ClearHeader(InPlace);
    index_file_->FreeBuffers();
    index_file_->AdjustBuffers();
  }
  if (HasBlobFields() && blob_file_->IsOpen()) {
    blob_file_->ClearHeader(InPlace);
    blob_file_->FreeBuffers();
    blob_file_->AdjustBuffers();
  }
}

void TDataTable::EmptyIndex() {
  DiscardDeferredIndexWork();
  index_file_->ClearHeader();
  index_file_->FreeBuffers();
}

// ---------------------------------------------------------------------------
// Passwords

TDataPassword& TDataTable::VerifyDigest(const TMD5Digest& StoredDigest) {
  for (;;) {
    if (TDataPassword* found = owner_.FindPasswordForDigest(StoredDigest)) {
      data_password_.Copy(*found);
      return data_password_;
    }
    if (!owner_.AskForPassword()) RaiseTableError(VEDRIX_NOTSUFFTABLERIGHTS);
  }
}

TMD5Digest TDataTable::GetDigestForPassword(const std::string& Value) {
  for (;;) {
    if (TDataPassword* found = owner_.FindPasswordByText(Value)) {
      data_password_.Copy(*found);
      return data_password_.EncipheredDigest();
    }
    if (!owner_.AskForPassword()) RaiseTableError(VEDRIX_NOTSUFFTABLERIGHTS);
  }
}

TDataPassword* TDataTable::CheckForDigest(const TMD5Digest& Value) {
  return owner_.FindPasswordForDigest(Value);
}

TDataPassword* TDataTable::GetDataPassword(const std::string& Value) {
  return owner_.FindPasswordByText(Value);
}

bool TDataTable::AskForPassword() { return owner_.AskForPassword(); }

void TDataTable::Encrypt(void* Buffer, std::size_t BufferSize) const {
  if (data_password_.HasCipher()) data_password_.Encrypt(Buffer, BufferSize);
}

void TDataTable::Decrypt(void* Buffer, std::size_t BufferSize) const {
  if (data_password_.HasCipher()) data_password_.Decrypt(Buffer, BufferSize);
}

}  // namespace vedrix
