// Backup, backup information and restore of a local database directory.
// See directory_backup.h for the file layout and the guarantees.
#include "engine/core/directory_backup.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/file_registry.h"
#include "engine/lib/fixed_codec.h"
#include "engine/core/lock_file.h"
#include "platform/date_utils.h"
#include "platform/formatted_text.h"
#include "engine/lib/text/index_key.h"
#include "engine/lib/text/path_utils.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"
#include "engine/lib/engine_base.h"

namespace vedrix {

std::string BackupStepText(const TEngineSettings& Settings, const std::string& FileName) {
  const TEngineSettings& engine = Settings;
  std::string name = FileName;
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  struct TKind {
    const std::string* Extension;
    const char* Suffix;
  };
  const TKind kinds[] = {{&engine.DataExtension, " (data)"},
                         {&engine.IndexExtension, " (indexes)"},
                         {&engine.BlobExtension, " (BLOBs)"}};
  for (const TKind& kind : kinds) {
    const std::string& ext = *kind.Extension;
    if (name.size() > ext.size() &&
        CompareTrimmedNames(name.substr(name.size() - ext.size()), ext) == 0) {
      return name.substr(0, name.size() - ext.size()) + kind.Suffix;
    }
  }
  return std::string();
}

namespace {

// The current local date and time as the platform shows it to the user.
std::string NowText() {
  TTimeStamp now = CurrentLocalTimeStamp();
  auto settings = GetFormatSettings();
  return FormatDateTimeText(settings->ShortDateFormat + " " + settings->LongTimeFormat, now.Date,
                            now.Time, *settings);
}

TDateTime NowDateTime() { return TimeStampToDateTime(CurrentLocalTimeStamp()); }

std::string ErrorText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string ReducedTableName(const std::string& Name, const std::string& DataExtension) {
  std::string table = TableNameFromFileName(Name, DataExtension);
  if (table.size() > kMaxNameLength) table.resize(kMaxNameLength);
  return table;
}

// Progress of one file copy, reported under a fixed step text.
struct TCopyProgress {
  TDataDirectory* Directory;
  std::string StepText;
};

bool CopyProgress(void* ClientData, const std::string& /*FileName*/, std::uint16_t Percent) {
  auto* progress = static_cast<TCopyProgress*>(ClientData);
  if (!progress->StepText.empty()) {
    progress->Directory->DoSteppedProgress(progress->StepText, Percent);
  }
  return true;
}

// Raises the corruption error of a backup file.
[[noreturn]] void RaiseDamaged(const std::string& BackupName) {
  GetEngineBase().RaiseError(VEDRIX_READERR, {.TableName = BackupName});
}

// Writes of the backup file's framing into the writer that also takes the
// copied files, so that the framing travels with the pieces it precedes.
class TBackupOut {
 public:
  explicit TBackupOut(TCopyTarget& Target) : target_(Target) {}

  void WriteBytes(const void* Bytes, std::int32_t Count) { target_.Write(Bytes, Count); }
  void WriteInt32(std::int32_t Value) {
    std::uint8_t b[4];
    EncodeInt32(b, Value);
    target_.Write(b, 4);
  }
  void WriteInt64(std::int64_t Value) {
    std::uint8_t b[8];
    EncodeFixed64(b, static_cast<std::uint64_t>(Value));
    target_.Write(b, 8);
  }
  void WriteDouble(double Value) {
    std::uint8_t b[8];
    EncodeDouble(b, Value);
    target_.Write(b, 8);
  }
  // A length byte, then at most 255 characters.
  void WriteString(const std::string& Value) {
    const std::uint8_t length = static_cast<std::uint8_t>(std::min<std::size_t>(Value.size(), 255));
    target_.Write(&length, 1);
    target_.Write(Value.data(), length);
  }

 private:
  TCopyTarget& target_;
};

// Reads of the backup file's framing.
class TBackupStream {
 public:
  explicit TBackupStream(TEngineFile& File) : file_(File) {}

  std::int32_t ReadInt32() {
    std::uint8_t b[4];
    file_.Read(b, 4, false);
    return DecodeInt32(b);
  }
  std::int64_t ReadInt64() {
    std::uint8_t b[8];
    file_.Read(b, 8, false);
    return static_cast<std::int64_t>(DecodeFixed64(b));
  }
  double ReadDouble() {
    std::uint8_t b[8];
    file_.Read(b, 8, false);
    return DecodeDouble(b);
  }
  std::string ReadString() {
    std::string text;
    file_.ReadString(text, false);
    return text;
  }

 private:
  TEngineFile& file_;
};

struct TBackupHead {
  TDateTime DateTime = 0;
  std::string Description;
  std::vector<std::string> TableNames;
};

// Reads and checks the head of an open backup file.
TBackupHead ReadBackupHead(const TEngineSettings& Settings, TEngineFile& File,
                           const std::string& BackupName) {
  TBackupStream in(File);
  TMD5Digest digest{};
  File.Read(digest.data(), static_cast<std::int32_t>(digest.size()), false);
  if (!Settings.IsAcceptedSignatureDigest(digest)) {
    GetEngineBase().RaiseError(VEDRIX_BADSIGNATURE, {.TableName = BackupName});
  }
  TBackupHead head;
  in.ReadInt64();  // the writer's version: every version reads alike
  head.DateTime = in.ReadDouble();
  head.Description = in.ReadString();
  std::int32_t count = in.ReadInt32();
  // Each name takes at least its length byte.
  if (count < 0 || count > File.GetSize() - File.GetPos()) RaiseDamaged(BackupName);
  head.TableNames.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) head.TableNames.push_back(in.ReadString());
  return head;
}

// Reads a stored file name and size and checks them: a plain name with
// the extension of its kind, and a size that is not negative.
void ReadStoredFile(TBackupStream& In, const std::string& BackupName,
                    const std::string& Extension, std::string& Name, std::int64_t* BlobCount,
                    std::int64_t& Size) {
  Name = In.ReadString();
  if (BlobCount != nullptr) *BlobCount = In.ReadInt32();
  Size = In.ReadInt64();
  bool plain = !Name.empty() && !HasDirectoryPart(Name) && Name != "." && Name != "..";
  bool kind = Name.size() > Extension.size() &&
              CompareTrimmedNames(Name.substr(Name.size() - Extension.size()), Extension) == 0;
  if (!plain || !kind || Size < 0 || (BlobCount != nullptr && *BlobCount < 0)) {
    RaiseDamaged(BackupName);
  }
}

// The files of one table being restored: where each goes and where it was
// written first.
struct TRestoredFile {
  std::string FinalName;
  std::string TempName;
  bool Written = false;   // the temporary file holds the restored contents
  bool MovedAside = false;
  bool Placed = false;
};

bool FileExists(const std::string& Name, bool InMemory) {
  return GetFileRegistry().FileExists(Name, InMemory, false);
}

// Deletes a file when it exists; failures are left for the caller's
// following step to report.
void RemoveIfExists(const std::string& Name, bool InMemory) {
  if (FileExists(Name, InMemory)) GetFileRegistry().DeleteFile(Name, InMemory);
}

void RenameOrRaise(const std::string& From, const std::string& To, bool InMemory) {
  std::int32_t result = GetFileRegistry().RenameFile(From, InMemory, To);
  if (result < 0) GetEngineBase().RaiseError(-result, {.TableName = From});
}

// Moves the written files of one table into place: every old file is moved
// aside first, then every new one takes its name; the old ones are deleted
// only after all moves succeeded. A failed move puts the old files back.
void PlaceRestoredFiles(std::vector<TRestoredFile>& Files, bool InMemory) {
  try {
    for (TRestoredFile& file : Files) {
      if (!FileExists(file.FinalName, InMemory)) continue;
      std::string aside = file.FinalName + kRestoreAsideSuffix;
      RemoveIfExists(aside, InMemory);
      RenameOrRaise(file.FinalName, aside, InMemory);
      file.MovedAside = true;
    }
    for (TRestoredFile& file : Files) {
      RenameOrRaise(file.TempName, file.FinalName, InMemory);
      file.Placed = true;
    }
  } catch (...) {
    for (TRestoredFile& file : Files) {
      if (file.Placed) {
        GetFileRegistry().DeleteFile(file.FinalName, InMemory);
        file.Placed = false;
      }
      if (file.MovedAside) {
        GetFileRegistry().RenameFile(file.FinalName + kRestoreAsideSuffix, InMemory,
                                                  file.FinalName);
        file.MovedAside = false;
      }
    }
    throw;
  }
  for (TRestoredFile& file : Files) {
    if (file.MovedAside) {
      GetFileRegistry().DeleteFile(file.FinalName + kRestoreAsideSuffix, InMemory);
    }
  }
}

}  // namespace

// ---- Backup ---------------------------------------------------------------------

bool TLocalDataDirectory::Backup(const std::string& BackupName,
                                 const std::string& BackupDescription, std::uint8_t Compression,
                                 const std::vector<std::string>& BackupTables,
                                 bool /*SendProgress*/, bool /*SendLog*/) {
  const std::string& name = Name();
  auto fail = [&](const std::exception_ptr& failure) {
    DoLog("Error during backup of database " + name + " - " + ErrorText(failure));
    return false;
  };
  try {
    CheckTransaction();
  } catch (...) {
    return fail(std::current_exception());
  }
  DoLog("Backup of database " + name + " started at " + NowText());

  bool trans_locked = false;
  TEngineFile backup;
  bool created = false;
  try {
    locks_->TransLockDataDirectory();
    trans_locked = true;
    if (Compression > 9) Compression = 9;
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    backup.CreateFile();
    created = true;
    DoLog("Backup file " + BackupName + " created");

    // Everything goes out in 64 KB pieces at 64 KB boundaries of the file.
    TAlignedPieceWriter writer(
        [&backup](const std::uint8_t* bytes, std::int32_t count) { backup.Write(bytes, count); },
        0);
    TBackupOut out(writer);
    const TMD5Digest& digest = settings_->SignatureDigest;
    out.WriteBytes(digest.data(), static_cast<std::int32_t>(digest.size()));
    out.WriteInt64(kBackupEngineVersion);
    out.WriteDouble(NowDateTime());
    out.WriteString(BackupDescription);
    std::vector<std::string> tables;
    for (const std::string& table : BackupTables) tables.push_back(ReducedTableName(table, settings_->DataExtension));
    out.WriteInt32(static_cast<std::int32_t>(tables.size()));
    for (const std::string& table : tables) out.WriteString(table);

    for (const std::string& table_name : tables) {
      DoLog("Starting backup of table " + table_name);
      // A plain client open, its headers checked.
      TDataTable* table = OpenDataTable(table_name, {}, TOpenTableOptions{});
      try {
        // Each file is copied as it lies on disk, with its size on disk: the
        // file objects, not the table's sizes, which count only what the
        // headers commit.
        struct TPart {
          TEngineFile* File;
          const char* LogText;
        };
        std::vector<TPart> parts = {{&table->DataFile(), " (data) "},
                                    {&table->IndexFile(), " (index) "}};
        if (table->HasBlobFields()) parts.push_back({&table->BlobFile(), " (BLOBs) "});
        for (std::size_t i = 0; i < parts.size(); ++i) {
          TEngineFile& file = *parts[i].File;
          // The name as the folder stores it, whatever case the request used.
          std::string file_name =
              file.InMemory() ? file.FileName() : ResolveFileName(file.FileName());
          std::size_t cut = file_name.find_last_of("/\\");
          if (cut != std::string::npos) file_name.erase(0, cut + 1);
          std::int64_t size = file.GetSize();
          out.WriteString(file_name);
          if (i == 0) out.WriteInt32(table->Headers().BlobFieldCount());
          out.WriteInt64(size);
          DoLog("Backing up table " + table_name + parts[i].LogText + std::to_string(size) +
                " bytes");
          TCopyProgress progress{this, BackupStepText(*settings_, file.FileName())};
          file.CopyTo(writer, Compression, &progress, &CopyProgress, ProgressPercent());
        }
        DoLog("Backup of table " + table_name + " completed");
      } catch (...) {
        try {
          CloseDataTable(table, TCloseTableOptions{});
        } catch (...) {
        }
        throw;
      }
      CloseDataTable(table, TCloseTableOptions{});
    }
    writer.Flush();
    backup.Flush();
    backup.CloseFile();
    locks_->TransUnlockDataDirectory();
    trans_locked = false;
    DoLog("Backup of database " + name + " completed at " + NowText());
    return true;
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    backup.CloseFile();
    if (created) GetFileRegistry().DeleteFile(BackupName, false);
    if (trans_locked) {
      try {
        locks_->TransUnlockDataDirectory();
      } catch (...) {
      }
    }
    return fail(failure);
  }
}

// ---- BackupInfo -----------------------------------------------------------------

bool TLocalDataDirectory::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                     TDateTime& BackupDateTime,
                                     std::vector<std::string>& BackupTables) {
  BackupTables.clear();
  TEngineFile backup;
  try {
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    backup.SetReadOnly(true);
    backup.OpenFile();
    TBackupHead head = ReadBackupHead(*settings_, backup, BackupName);
    backup.CloseFile();
    BackupDescription = head.Description;
    BackupDateTime = head.DateTime;
    BackupTables = std::move(head.TableNames);
    return true;
  } catch (...) {
    backup.CloseFile();
    return false;
  }
}

// ---- Restore --------------------------------------------------------------------

bool TLocalDataDirectory::Restore(const std::string& BackupName,
                                  const std::vector<std::string>& BackupTables,
                                  bool /*SendProgress*/, bool /*SendLog*/) {
  const std::string& name = Name();
  auto fail = [&](const std::exception_ptr& failure) {
    DoLog("Error during restore of database " + name + " - " + ErrorText(failure));
    return false;
  };
  try {
    CheckTransaction();
  } catch (...) {
    return fail(std::current_exception());
  }
  DoLog("Restore of database " + name + " started at " + NowText());

  std::vector<std::string> chosen;
  for (const std::string& table : BackupTables) chosen.push_back(ReducedTableName(table, settings_->DataExtension));
  auto is_chosen = [&chosen](const std::string& table) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const std::string& c) {
      return CompareTrimmedNames(c, table) == 0;
    });
  };

  const bool in_memory = InMemory();
  const TEngineSettings& engine = *settings_;
  bool trans_locked = false;
  bool write_locked = false;
  TEngineFile backup;
  TEngineFile target;
  std::vector<TRestoredFile> files;
  try {
    locks_->TransLockDataDirectory();
    trans_locked = true;
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    backup.SetReadOnly(true);
    backup.OpenFile();
    DoLog("Backup file " + BackupName + " read");
    locks_->TransWriteLockDataDirectory();
    write_locked = true;

    TBackupHead head = ReadBackupHead(*settings_, backup, BackupName);
    TBackupStream in(backup);
    for (std::size_t entry = 0; entry < head.TableNames.size(); ++entry) {
      std::string data_name;
      std::int64_t blob_count = 0;
      std::int64_t data_size = 0;
      ReadStoredFile(in, BackupName, engine.DataExtension, data_name, &blob_count, data_size);
      const std::string table_name = ReducedTableName(data_name, engine.DataExtension);
      struct TPart {
        std::string Name;
        std::int64_t Size;
        const char* LogText;
      };
      std::vector<TPart> parts;
      parts.push_back({data_name, data_size, " (data) "});
      if (!is_chosen(table_name)) {
        backup.SkipFrom(backup, data_size);
        std::string file_name;
        std::int64_t size = 0;
        ReadStoredFile(in, BackupName, engine.IndexExtension, file_name, nullptr, size);
        backup.SkipFrom(backup, size);
        if (blob_count > 0) {
          ReadStoredFile(in, BackupName, engine.BlobExtension, file_name, nullptr, size);
          backup.SkipFrom(backup, size);
        }
        continue;
      }
      DoLog("Starting restore of table " + table_name);
      files.clear();
      for (int part = 0; part < (blob_count > 0 ? 3 : 2); ++part) {
        if (part > 0) {
          std::string file_name;
          std::int64_t size = 0;
          ReadStoredFile(in, BackupName,
                         part == 1 ? engine.IndexExtension : engine.BlobExtension, file_name,
                         nullptr, size);
          parts.push_back({file_name, size, part == 1 ? " (indexes) " : " (BLOBs) "});
        }
        const TPart& stored = parts.back();
        TRestoredFile file;
        // directory_ ends with "/" or is empty; an existing file of that
        // name in another case is replaced under its own name.
        file.FinalName = directory_ + stored.Name;
        if (!in_memory) file.FinalName = ResolveFileName(file.FinalName);
        file.TempName = file.FinalName + kRestoreTempSuffix;
        files.push_back(file);
        target.SetFileName(files.back().TempName);
        target.SetInMemory(in_memory);
        target.SetExclusive(true);
        target.CreateFile();
        files.back().Written = true;
        DoLog("Restoring table " + table_name + stored.LogText + std::to_string(stored.Size) +
              " bytes");
        TCopyProgress progress{this, BackupStepText(*settings_, stored.Name)};
        target.CopyFrom(backup, stored.Size, &progress, &CopyProgress, ProgressPercent());
        if (target.GetSize() != stored.Size) RaiseDamaged(BackupName);
        target.Flush();
        target.CloseFile();
      }
      // An idle table object this directory only keeps open holds the old
      // files and caches their blocks: it goes before the files are
      // replaced. A table in use stays, and its files refuse the move.
      std::size_t kept_pos = 0;
      if (FindDataTablePos(table_name, kept_pos)) {
        TDataTable* kept = data_table_list_[kept_pos].get();
        if (kept->UseCount() == 0 && !kept->InTransaction()) {
          kept->CloseTable(false, true);
          FreeDataTableAt(kept_pos);
        }
      }
      PlaceRestoredFiles(files, in_memory);
      files.clear();
      DoLog("Restore of table " + table_name + " completed");
    }
    locks_->TransWriteUnlockDataDirectory();
    write_locked = false;
    backup.CloseFile();
    locks_->TransUnlockDataDirectory();
    trans_locked = false;
    DoLog("Restore of database " + name + " completed at " + NowText());
    return true;
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    target.CloseFile();
    for (const TRestoredFile& file : files) {
      if (file.Written) GetFileRegistry().DeleteFile(file.TempName, in_memory);
    }
    backup.CloseFile();
    if (write_locked) {
      try {
        locks_->TransWriteUnlockDataDirectory();
      } catch (...) {
      }
    }
    if (trans_locked) {
      try {
        locks_->TransUnlockDataDirectory();
      } catch (...) {
      }
    }
    return fail(failure);
  }
}

}  // namespace vedrix
