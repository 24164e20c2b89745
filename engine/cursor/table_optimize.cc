// Emptying, optimising and copying a table.
//
// Optimise and copy share one record loop: the source cursor walks the
// records it shows and appends each, with its RecordID and RecordHash, to a
// target cursor on a new table; unless the copy checks unique keys, the
// records go in without keys and the indexes are built from the sorted
// keys after the loop. Optimise builds its new table under a
// temporary name in the table's own folder and only then puts it in place
// of the old one (table_replace.h): the old files move aside, the new table
// takes the name, and only then do the old files become the backups or, with
// SuppressBackups, go - so that a failure or a killed process anywhere leaves
// one whole table under the name.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/table_replace.h"
#include "engine/cursor/table_optimize.h"
#include "engine/cursor/index_bulk_build.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/maintenance_access.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

// What the record loop copies: pairs of a source field (the cursor's
// logical definition) and the target's stored field that takes its value.
struct TTableOptimizer::TRecordCopy {
  struct TFieldPair {
    std::uint16_t SourcePos;
    const TFieldDefinition* Source;
    std::uint16_t TargetPos;
    const TFieldDefinition* Target;
  };
  std::vector<TFieldPair> Fields;
  // Unique checks on every append: the source's keys need not be unique
  // under the target's indexes.
  bool CheckKeys = false;
  // Skip records whose status is deleted (a copy of a cached view).
  bool SkipDeleted = false;
};

namespace {

// A directory opened for a copy, closed again in every case.
class TOpenedDirectory {
 public:
  TOpenedDirectory(TDataSession& Session, TDataDirectory* Directory)
      : session_(Session), directory_(Directory) {}
  ~TOpenedDirectory() {
    if (directory_ != nullptr) session_.CloseDataDirectory(directory_, false);
  }
  TOpenedDirectory(const TOpenedDirectory&) = delete;
  TOpenedDirectory& operator=(const TOpenedDirectory&) = delete;

 private:
  TDataSession& session_;
  TDataDirectory* directory_;
};

// The record read lock of a copy's source, released in every case.
class TSourceReadLock {
 public:
  explicit TSourceReadLock(TLocalDataCursor& Cursor) : cursor_(Cursor) { cursor_.ReadLockTable(); }
  ~TSourceReadLock() {
    try {
      cursor_.ReadUnlockTable();
    } catch (const std::exception&) {
    }
  }
  TSourceReadLock(const TSourceReadLock&) = delete;
  TSourceReadLock& operator=(const TSourceReadLock&) = delete;

 private:
  TLocalDataCursor& cursor_;
};

// The database name without blanks and trailing folder separators.
std::string TrimDatabaseName(const std::string& Name) {
  std::string name = TrimControl(Name);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

bool IsPseudoField(std::uint16_t Number) {
  return Number == kKeyFieldRecordID || Number == kKeyFieldRecordHash;
}

}  // namespace

std::string UnusedTableName(TDataDirectory& Directory) {
  // The directory's temporary name gives the prefix (thread ID digits);
  // the counter behind it moves on until no file or object has the name.
  std::string prefix = Directory.GetTempDataTableName();
  const std::string& extension = Directory.Settings().DataExtension;
  prefix.resize(prefix.size() - std::min(prefix.size(), extension.size()));
  for (std::uint32_t n = 0;; ++n) {
    std::string name = prefix + "_" + std::to_string(n);
    if (!Directory.DataTableExists(name, false, false) &&
        !Directory.DataTableExists(name, false, true)) {
      return name;
    }
  }
}

TTableParams TTableOptimizer::CurrentTableParams() {
  TTableParams params;
  TDataHeader header;
  params.Password = cursor_.GetDataHeader(header);
  params.LocaleID = header.LocaleID;
  params.UserMajorVersion = header.UserMajorVersion;
  params.UserMinorVersion = header.UserMinorVersion;
  params.Encrypted = header.Encrypted;
  params.Description = header.Description;
  params.IndexPageSize = header.IndexPageSize;
  params.BlobBlockSize = header.BlobBlockSize;
  params.LastAutoIncID = header.LastAutoIncID;
  params.TextStopWords = cursor_.TextStopWords().Texts();
  params.TextSpaceChars = cursor_.TextSpaceChars();
  params.TextIncludeChars = cursor_.TextIncludeChars();
  return params;
}

// ---------------------------------------------------------------------------
// Empty

void TTableOptimizer::Empty() {
  TLocalDataCursor& c = cursor_;
  c.CheckTransaction();
  c.CheckExclusive();
  c.CheckNotReadOnly();
  if (c.DataTable() == nullptr) TMaintenanceAccess::RaiseError(c, VEDRIX_NEEDEXCLACCESS);
  c.FreeAllBlobs(true);
  TDataTable& table = *c.DataTable();
  if (TMaintenanceAccess::IsPrivateTable(c) && !table.HasBlobFields()) {
    // Nothing else reads a private table's files: it is emptied in place,
    // in memory, without cutting the files back or writing a header, and
    // its full-text word rules stay where they are in the index file. (A
    // table with BLOBs is cut back: a record slot taken again must not find
    // the BLOB chains of the record that held it before.)
    table.EmptyTable(true);
    c.SynchLastUpdateStamps();
    TMaintenanceAccess::RebuildTreeKeepingRange(c);
    c.ForceRefresh();
    c.SetToBegin();
    return;
  }
  // The full-text word rules live in the index file: they are kept aside
  // and written again into the emptied file.
  const std::vector<std::string> stop_words = c.TextStopWords().Texts();
  const TCharSet space_chars = c.TextSpaceChars();
  const TCharSet include_chars = c.TextIncludeChars();
  table.EmptyTable();
  TMaintenanceAccess::SetTextIndexParams(c, &stop_words, space_chars, include_chars);
  TMaintenanceAccess::WriteTextIndexParams(c);
  // The files were cut back at once: their headers follow now, so that no
  // header on disk counts records or blocks the file no longer has.
  table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true,
                                   .ForceIndexHeader = true,
                                   .ForceBlobHeader = table.HasBlobFields()});
  c.SynchLastUpdateStamps();
  TMaintenanceAccess::RebuildTreeKeepingRange(c);
  c.ForceRefresh();
  c.SetToBegin();
}

// ---------------------------------------------------------------------------
// The record loop

std::unique_ptr<TLocalDataCursor> TTableOptimizer::CreateTargetTable(
    TDataDirectory& Directory, const std::string& Name, const TTableParams& Params,
    std::span<TFieldDefinition> Fields, std::uint8_t IndexCount, TIndexSlots& Indexes) {
  std::unique_ptr<TLocalDataCursor> target(new TLocalDataCursor(Directory));
  target->SetTableName(Name);
  target->SetErrorTableName(cursor_.ProperTableName());
  target->SetExclusive(true);
  target->CreateTable(Params, Fields, IndexCount, Indexes,
                      TCreateTableOptions{.ReplaceExisting = true, .OpenAfterCreate = true});
  // Records keep their RecordIDs, and no trigger fires for them.
  target->LocalFilesCapability()->SetSuppressRecordIDs(true);
  target->LocalFilesCapability()->SetSuppressTriggers(true);
  target->SetIndexPos(kPhysicalOrder);
  return target;
}

std::int32_t TTableOptimizer::CopyRecordsTo(TLocalDataCursor& Target, const TRecordCopy& Copy) {
  TLocalDataCursor& c = cursor_;
  TMaintenanceProgress progress(c, c.RecordCount());
  std::vector<std::uint8_t> source(c.Layout().RecordSize(), 0);
  std::vector<std::uint8_t> target(Target.Layout().RecordSize(), 0);
  std::vector<std::uint8_t> blob;
  std::int32_t counter = 1;
  std::int32_t written = 0;
  const bool rehash = c.ResultSet();
  // Without unique checks the records go in without their keys, and the
  // indexes are built afterwards from the sorted keys; the unique checks of
  // a copy need the keys in the trees as each record goes in.
  std::unique_ptr<TIndexBulkBuild> bulk;
  if (!Copy.CheckKeys) bulk = std::make_unique<TIndexBulkBuild>(Target);
  c.SetToBegin();
  while (c.GetNextRecord(source.data()) == 0) {
    if (!(Copy.SkipDeleted && TRecordLayout::GetRecordStatus(source.data()) == kRecordDeleted)) {
      if (c.Layout().HasExpressionFields()) c.Layout().CalculateExpressionFields(source.data());
      Target.InitRecord(target.data());
      try {
        for (const TRecordCopy::TFieldPair& pair : Copy.Fields) {
          const TFieldDefinition& from = *pair.Source;
          const TFieldDefinition& to = *pair.Target;
          if (source[from.Offset] == 0) {
            // A null value stays null, whatever default the target has.
            std::memset(target.data() + to.Offset, 0, static_cast<std::size_t>(to.DataSize) + 1);
          } else if (from.DataType == dtBLOB) {
            const std::int32_t size = c.OpenBlob(pair.SourcePos, source.data(), 1);
            blob.resize(static_cast<std::size_t>(std::max(size, 0)));
            if (size > 0) c.GetBlob(pair.SourcePos, source.data(), 0, blob.data(), size);
            Target.OpenBlob(pair.TargetPos, target.data(), 2);
            if (size > 0) Target.PutBlob(pair.TargetPos, target.data(), 0, blob.data(), size);
          } else {
            // Any other value goes over as it is stored.
            std::memcpy(target.data() + to.Offset, source.data() + from.Offset,
                        static_cast<std::size_t>(to.DataSize) + 1);
          }
        }
        std::memcpy(target.data() + kRecordIDOffset, source.data() + kRecordIDOffset, 4);
        // A table's record keeps its hash. A statement's result holds none
        // of its own (a canned result stores no hash, a live one its
        // table's over other columns): the copy hashes what it stores.
        if (!rehash) {
          std::memcpy(target.data() + kRecordHashOffset, source.data() + kRecordHashOffset, kMD5DigestSize);
        }
        Target.AppendRecord(target.data(), TLocalDataCursor::TAppendOptions{.SetRecordHash = rehash,
                                                          .SkipKeyChecks = !Copy.CheckKeys,
                                                          .SkipAutoInc = true,
                                                          .SkipIndexKeys = bulk != nullptr});
        if (bulk != nullptr) bulk->Add(target.data(), TRecordLayout::GetRecordNo(target.data()));
      } catch (...) {
        c.FreeAllBlobs(true);
        Target.FreeAllBlobs(true);
        throw;
      }
      c.FreeAllBlobs(true);
      ++written;
    }
    progress.Report(counter);
    ++counter;
  }
  if (bulk != nullptr) bulk->Finish();
  progress.Finish();
  TDataTable& table = *Target.DataTable();
  table.Headers().SetLastAutoIncID(c.DataTable()->Headers().GetLastAutoIncID());
  table.Headers().SetLastRecordID(std::max(table.Headers().GetLastRecordID(), c.DataTable()->Headers().GetLastRecordID()));
  return written;
}

// ---------------------------------------------------------------------------
// Optimise

std::int32_t TTableOptimizer::Optimize(const std::string& OptimizeIndexName, bool SuppressBackups) {
  TLocalDataCursor& c = cursor_;
  c.CheckTransaction();
  c.CheckNotOpen();
  c.CheckExclusive();
  c.CheckNotReadOnly();

  std::string temp_name;
  std::int32_t written = 0;
  {
    const TCloseCursorOnExit close_source(c);
    c.OpenCursor();
    TDataTable& table = *c.DataTable();
    std::uint8_t position = 0;
    const std::string wanted = TrimControl(OptimizeIndexName);
    if (!wanted.empty()) {
      position = kPhysicalOrder;
      for (std::uint8_t slot = 1; slot <= table.Headers().IndexCount(); ++slot) {
        if (SameNames(table.Headers().GetIndexDefinition(slot).IndexName, wanted)) position = slot;
      }
      if (position == kPhysicalOrder) TMaintenanceAccess::RaiseError(c, VEDRIX_INVALIDINDEXNAME, {.IndexName = wanted});
    }
    c.SetIndexPos(position);

    const TTableParams params = CurrentTableParams();

    std::vector<TFieldDefinition> fields;
    for (const TFieldDefinition* field : c.StoredFieldDefinitions()) fields.push_back(*field);
    const std::uint8_t index_count = table.Headers().IndexCount();
    TIndexSlots indexes{};
    for (std::uint8_t slot = 0; slot <= index_count; ++slot) {
      indexes[slot] = table.Headers().GetIndexDefinition(slot);
    }
    indexes[kTextIndexSlot] = table.Headers().GetIndexDefinition(kTextIndexSlot);

    // The new table is built beside the old one, under a name no table has.
    temp_name = UnusedTableName(c.DataDirectory());
    std::unique_ptr<TLocalDataCursor> target =
        CreateTargetTable(c.DataDirectory(), temp_name, params, fields, index_count, indexes);
    try {
      TRecordCopy copy;
      for (std::uint16_t pos = 1; pos <= c.Layout().FieldCount(); ++pos) {
        copy.Fields.push_back({pos, c.Layout().GetFieldDefinitionByPos(pos), pos,
                               target->Layout().GetFieldDefinitionByPos(pos)});
      }
      written = CopyRecordsTo(*target, copy);
      target->CloseCursor(false);
    } catch (...) {
      // The half-built table goes again; the old one was not touched.
      try {
        target->CloseCursor(true);
        target->DeleteTable();
      } catch (const std::exception&) {
      }
      throw;
    }
  }
  ReplaceTableFiles(temp_name, SuppressBackups);
  return written;
}

void TTableOptimizer::ReplaceTableFiles(const std::string& TempName, bool SuppressBackups) {
  TDataDirectory& directory = cursor_.DataDirectory();
  ReplaceTable(directory, cursor_.TableName(), TempName, UnusedTableName(directory), !SuppressBackups);
}

void TTableOptimizer::BackupTable() {
  cursor_.CheckNotOpen();
  TDataDirectory& directory = cursor_.DataDirectory();
  directory.RenameDataTable(cursor_.TableName(), directory, cursor_.TableName(), true);
}

void TTableOptimizer::RestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName) {
  cursor_.CheckNotOpen();
  cursor_.DataDirectory().RenameDataTable(cursor_.TableName(), ActualDataDirectory, ActualTableName, false);
}

// ---------------------------------------------------------------------------
// Copy

void TTableOptimizer::Copy(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                           bool CopyIndexes) {
  TLocalDataCursor& c = cursor_;
  c.CheckTransaction();
  if (c.DataTable() == nullptr) TMaintenanceAccess::RaiseError(c, VEDRIX_NEEDEXCLACCESS);
  TDataTable& table = *c.DataTable();
  TSourceReadLock read_lock(c);

  TDataDirectory* directory = &c.DataDirectory();
  TDataDirectory* opened = nullptr;
  const std::string name = TrimDatabaseName(NewDataDirectoryName);
  if (!name.empty()) {
    const bool memory = SameNames(name, kMemoryDirectoryName);
    opened = c.DataSession().OpenDataDirectory(memory ? std::string(kMemoryDirectoryName) : name,
                                             memory ? std::string() : name, false, false, false);
    directory = opened;
  }
  TOpenedDirectory close_directory(c.DataSession(), opened);

  std::vector<TFieldDefinition> fields;
  std::vector<std::uint16_t> source_positions;
  for (std::uint16_t pos = 1; pos <= c.Layout().FieldCount(); ++pos) {
    const TFieldDefinition& field = *c.Layout().GetFieldDefinitionByPos(pos);
    if (field.Hidden) continue;
    TFieldDefinition copy = field;
    copy.ExpressionField = false;
    copy.ExpressionTokens = nullptr;
    copy.FieldNum = static_cast<std::uint16_t>(fields.size() + 1);
    fields.push_back(copy);
    source_positions.push_back(pos);
  }
  // Index key fields name the stored fields by number; a kept index must
  // name only fields the copy has, in the copy's numbering.
  auto copy_number = [&](std::uint16_t number) -> std::uint16_t {
    if (IsPseudoField(number)) return number;
    for (std::size_t i = 0; i < source_positions.size(); ++i) {
      const TFieldDefinition& field = *c.Layout().GetFieldDefinitionByPos(source_positions[i]);
      if (!field.ExpressionField && field.FieldNum == number) {
        return static_cast<std::uint16_t>(i + 1);
      }
    }
    return 0;
  };
  TIndexSlots indexes{};
  std::uint8_t kept = 0;
  bool primary_kept = false;
  if (CopyIndexes) {
    for (std::uint8_t slot = 0; slot <= table.Headers().IndexCount(); ++slot) {
      TIndexDefinition index = table.Headers().GetIndexDefinition(slot);
      bool usable = true;
      for (std::size_t k = 0; k < kMaxKeyFields && index.KeyFields[k] != 0; ++k) {
        index.KeyFields[k] = copy_number(index.KeyFields[k]);
        if (index.KeyFields[k] == 0) usable = false;
      }
      if (!usable) continue;
      if (slot == 0) primary_kept = true;
      indexes[kept++] = index;
    }
    TIndexDefinition text = table.Headers().GetIndexDefinition(kTextIndexSlot);
    bool text_usable = true;
    for (std::size_t k = 0; k < kMaxKeyFields && text.KeyFields[k] != 0; ++k) {
      text.KeyFields[k] = copy_number(text.KeyFields[k]);
      if (text.KeyFields[k] == 0) text_usable = false;
    }
    if (text_usable) indexes[kTextIndexSlot] = text;
  }
  const std::uint8_t index_count = kept > 0 ? static_cast<std::uint8_t>(kept - 1) : 0;

  const TTableParams params = CurrentTableParams();

  std::unique_ptr<TLocalDataCursor> target =
      CreateTargetTable(*directory, NewTableName, params, fields, index_count, indexes);

  TRecordCopy copy;
  // Without the source's primary index nothing guarantees that the records
  // keep the target's unique keys: each append checks them, so that a
  // collision fails the copy instead of entering a unique index twice.
  copy.CheckKeys = !primary_kept;
  copy.SkipDeleted = true;
  for (std::size_t i = 0; i < source_positions.size(); ++i) {
    const auto target_pos = static_cast<std::uint16_t>(i + 1);
    copy.Fields.push_back({source_positions[i], c.Layout().GetFieldDefinitionByPos(source_positions[i]),
                           target_pos, target->Layout().GetFieldDefinitionByPos(target_pos)});
  }
  CopyRecordsTo(*target, copy);
  target->CloseCursor(false);
}

// ---------------------------------------------------------------------------
// The cursor's operations

// Removes every record of the open table; the definitions stay.
void TLocalDataCursor::EmptyTable() {
  VEDRIX_CHECK_PARTS(kCheckChange);
  TTableOptimizer(*this).Empty();
}

// Rebuilds the closed table as a fresh copy in the order of
// OptimizeIndexName and puts it in place; answers the records written.
std::int32_t TLocalDataCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                             bool /*SendProgress*/) {
  return TTableOptimizer(*this).Optimize(OptimizeIndexName, SuppressBackups);
}

void TLocalDataCursor::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                 bool CopyIndexes, bool /*SendProgress*/) {
  TTableOptimizer(*this).Copy(NewDataDirectoryName, NewTableName, CopyIndexes);
}

// The bulk index build of a local cursor's table (index_bulk_build.cc works
// on what TIndexBuildSource names, without the cursor's class).
TIndexBulkBuild::TIndexBulkBuild(TLocalDataCursor& Cursor, std::int64_t MemoryBudget)
    : TIndexBulkBuild(TIndexBuildSource{*Cursor.DataTable(), &Cursor,
                                        [&Cursor](std::uint8_t IndexPos, const std::uint8_t* RecordBuffer) {
                                          return Cursor.BuildKey(IndexPos, RecordBuffer);
                                        },
                                        Cursor},
                      MemoryBudget) {}

}  // namespace vedrix
