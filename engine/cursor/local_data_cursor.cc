// The local cursor: open and close, change detection, flushing, table
// creation, deletion and renaming, and the data header of any table
// version.
#include "engine/cursor/local_data_cursor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/engine_services.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/index_management.h"
#include "engine/core/table_version.h"
#include "engine/core/text_index_defaults.h"
#include "engine/core/engine_file.h"
#include "engine/cursor/old_table_format.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"

namespace vedrix {

TLocalDataCursor::TLocalDataCursor(TDataDirectory& Owner) : TDataCursor(Owner) {}

std::unique_ptr<TCursorServices> NewLocalCursorServices(TDataDirectory& Directory) {
  return std::make_unique<TLocalDataCursor>(Directory);
}

TDataTable& ServedTable(TCursorServices& Cursor) {
  auto& local = static_cast<TLocalDataCursor&>(Cursor);
  if (local.DataTable() == nullptr) {
    GetEngineBase().RaiseError(VEDRIX_NOCURRREC, {.DatabaseName = local.ProperDataDirectoryName(),
                                                  .TableName = local.ProperTableName()});
  }
  return *local.DataTable();
}

std::unique_ptr<TCursorInterface> NewDataCursor(TDataDirectory& Directory) {
  if (auto* factory = dynamic_cast<TCursorFactory*>(&Directory)) return factory->NewCursor();
  return std::make_unique<TLocalDataCursor>(Directory);
}

TLocalDataCursor::~TLocalDataCursor() {
  try {
    CloseCursor(true);
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Open and close

void TLocalDataCursor::OpenCursor(bool /*NoRemoteCall*/, bool InitializeOnly) {
  VEDRIX_CHECK_PARTS(kCheckAll);
  if (FIsOpen) return;
  FreeFieldDefinitions();
  FIndexPos = kNoIndexChosen;
  FIndex = TCursorIndexDescription{};
  if (!InitializeOnly) {
    SetDataTable(FDataDirectory->OpenDataTable(
        FTableName, FErrorTableName,
        TOpenTableOptions{.IsExclusive = FExclusive,
                          .IsTemporary = FTemporary,
                          .IsResultSet = FResultSet,
                          .IsSourceTable = FSourceTable,
                          .IsSystemOpen = FSystemOpen,
                          .DoHeaderChecks = !(FRepairing || FAlteringStructure),
                          .RecreateDamagedFiles = FRepairing && FRepairRecreatesBlobFile}));
  }
  FIsOpen = true;
  requested_read_only_ = FReadOnly;
  try {
    InitializeOpen();
  } catch (...) {
    const bool drop_recreated_index = index_rebuild_failed_;
    CloseCursor(true);
    if (drop_recreated_index) DropRecreatedIndexFile();
    throw;
  }
}

void TLocalDataCursor::DropRecreatedIndexFile() {
  // Still in use elsewhere in this process: that user has the file open.
  if (FDataDirectory->FindDataTable(FTableName) != nullptr) return;
  const TEngineSettings& engine = FDataDirectory->Settings();
  TEngineFile file;
  file.SetFileName(FDataDirectory->TableFolder() + FTableName +
                   (FTemporary ? engine.IndexTempExtension : engine.IndexExtension));
  file.SetInMemory(FDataDirectory->InMemory());
  try {
    // Refused (11013) while another process holds the file open.
    if (file.Exists()) file.DeleteFile();
  } catch (const EVEDRIXEngineError&) {
  }
}

void TLocalDataCursor::InitializeOpen() {
  index_rebuilt_ = false;
  index_rebuild_failed_ = false;
  if (FDataTable->ReadOnly()) FReadOnly = true;
  FMarkedReadOnly = FDataTable->MarkedReadOnly();
  if (FMarkedReadOnly) FReadOnly = true;
  layout_.SetLocaleID(FDataTable->Headers().LocaleID());
  FCharMap = &DataSession().Services().LocaleList().GetLocaleCharMap(layout_.LocaleID());
  layout_.SetRecordSize(static_cast<std::uint16_t>(FDataTable->Headers().RecordSize()));
  SynchLastUpdateStamps();
  LoadFieldDefinitions();
  FBOF = false;
  FEOF = false;
  if (FDataTable->MissingIndex()) RebuildMissingIndex();
  // A repairing cursor has no current index.
  if (FRepairing) return;
  InternalSetIndexPos(FSourceTable ? kPhysicalOrder : 0);
  OpenReadPath();
}

void TLocalDataCursor::CloseCursor(bool FreeIfTemporary) {
  VEDRIX_CHECK_PARTS(kCheckAll);
  cached_.Close();
  if (!FIsOpen) return;
  if (text_.RulesDirty() && FDataTable != nullptr && !FReadOnly) {
    // Word rules set on this cursor are stored when it closes.
    try {
      const bool unlock = BeginChange();
      TScopeCleanup end([this, unlock] { EndChange(unlock); });
      TFullText(*this).WriteRules();
      FlushBuffers(TCursorFlushOptions{.ForceFlush = true, .ForceIndexHeader = true});
      end.Run();
    } catch (const std::exception& e) {
      const std::string notice = "The full-text word rules of the table '" + ProperTableName() +
                                 "' could not be stored: " + e.what();
      DataSession().Services().Log(notice);
      DoLog(notice);
    }
  }
  text_.Reset();
  blobs_.Clear();
  // An edit begun and never ended must not name a record of the next open.
  writer_.ClearEditImage();
  writer_.DropTrees();
  CloseReadPath();
  FBOF = false;
  FEOF = false;
  FIndexPos = kNoIndexChosen;
  FIndex = TCursorIndexDescription{};
  // A pass still open gives its holds back: the table object may serve
  // other cursors after this one.
  while (FReadPassLocks + FReadPassHolds > 0) EndReadPass();
  if (FDataTable != nullptr) {
    TDataTable* table = FDataTable;
    SetDataTable(nullptr);
    FIsOpen = false;
    FDataDirectory->CloseDataTable(table, TCloseTableOptions{.FreeIfTemporary = FreeIfTemporary,
                                                             .IsResultSet = FResultSet,
                                                             .IsSourceTable = FSourceTable,
                                                             .IsSystemOpen = FSystemOpen});
  }
  FCharMap = nullptr;
  layout_.Reset();
  FSteppedProgress = {};
  FLog = {};
  FProgress = {};
  FDataLost = {};
  FLastDataUpdateStamp = FLastIndexUpdateStamp = FLastBlobUpdateStamp = 0;
  last_header_rereads_ = 0;
  // A read-only table made the cursor read-only only while it was open.
  FReadOnly = requested_read_only_;
  FMarkedReadOnly = false;
  FIsOpen = false;
}

void TLocalDataCursor::RebuildMissingIndex() {
  TDataTable& table = *FDataTable;
  // Reported first, so that the loss is known even when the rebuild fails.
  const std::string notice = "The index file of the table '" + ProperTableName() +
                             "' in '" + ProperDataDirectoryName() +
                             "' was missing and has been recreated with its primary index only;"
                             " its secondary and full-text indexes are lost and must be rebuilt";
  DataSession().Services().Log(notice);
  DoLog(notice);
  // The recreated file knows nothing of the old indexes: only the default
  // definitions can be set up again. Until they are written the new file
  // has no valid primary slot; an open that fails here deletes it again, so
  // that the next open rebuilds it.
  index_rebuild_failed_ = true;
  table.Locks().WriteLockTable();
  try {
    table.Headers().SetIndexDefinition(0, TIndexDefinition::AutoPrimary());
    table.Headers().SetIndexDefinition(kTextIndexSlot, EmptyTextIndex());
    table.IndexFile().MarkIndexesDirty();
    // A repair builds the keys itself once it has checked the data header
    // and the records: built here, from a header the repair has not yet
    // seen, they could fail on damage it mends and leave the table with
    // its old index file gone.
    if (!FRepairing) TIndexManagement(*this).RebuildPrimaryKeys();
    table.Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
  } catch (...) {
    table.Locks().WriteUnlockTable();
    throw;
  }
  table.Locks().WriteUnlockTable();
  index_rebuild_failed_ = false;
  SynchLastUpdateStamps();
  index_rebuilt_ = true;
}

// ---------------------------------------------------------------------------
// Change detection

void TLocalDataCursor::SynchLastUpdateStamps() {
  if (FDataTable == nullptr) return;
  FLastDataUpdateStamp = FDataTable->Headers().LastDataUpdateStamp();
  FLastIndexUpdateStamp = FDataTable->Headers().LastIndexUpdateStamp();
  FLastBlobUpdateStamp = FDataTable->Headers().LastBlobUpdateStamp();
  last_header_rereads_ = FDataTable->Blocks().HeaderRereads();
}

bool TLocalDataCursor::PerformChangeDetection() const {
  if (FExclusive || FDataTable == nullptr || FDataTable->MarkedReadOnly()) return false;
  return FDataTable->Headers().LastDataUpdateStamp() != FLastDataUpdateStamp ||
         FDataTable->Headers().LastIndexUpdateStamp() != FLastIndexUpdateStamp ||
         FDataTable->Headers().LastBlobUpdateStamp() != FLastBlobUpdateStamp ||
         FDataTable->Blocks().HeaderRereads() != last_header_rereads_;
}

bool TLocalDataCursor::RefreshIfChanged() {
  if (FNoCursorChangeDetection || !PerformChangeDetection()) return false;
  SynchLastUpdateStamps();
  // Range, filters and position follow the other user's change.
  if (position_.Tree() != nullptr || IsPhysicalNavigation()) {
    TFilterRefresh(*this).RefreshRangeAndFilters();
    position_.RepositionCurrentRecord();
  }
  return true;
}

// The first step of every read: the table read lock with strict change
// detection, else RefreshIfChanged. End every read with EndRead.
// Answers whether the cursor found the table changed.
bool TLocalDataCursor::BeginRead() {
  if (FDataTable == nullptr) return false;
  // A failed flush of the table that could not be rolled back goes back
  // now, before the read takes any position (the refresh below then finds
  // the cursor's record again); the reads inside never roll one back.
  if (FReadBracketHolds == 0 && FReadPassHolds == 0 && FReadPassLocks == 0 &&
      FDataTable->Locks().ReadLockHolds() == 0) {
    FDataTable->Locks().RecoverFailedFlush();
  }
  // A start that fails gives back what it took, so that no EndRead follows.
  if (DataSession().StrictChangeDetection()) {
    const bool changed = FDataTable->Locks().ReadLockTable();
    try {
      // The lock may also have found changes that an earlier read had
      // already taken into the table; the stamps say what is new to this
      // cursor.
      const bool refreshed = RefreshIfChanged();
      ++FReadBracketHolds;
      return refreshed || changed;
    } catch (...) {
      FDataTable->Locks().ReadUnlockTable();
      throw;
    }
  }
  try {
    return RefreshIfChanged();
  } catch (...) {
    FDataTable->Locks().EndTableRead();
    throw;
  }
}

void TLocalDataCursor::EndRead() {
  if (FDataTable == nullptr) return;
  // A bracket gives back only what its start took: the hold of a strict
  // read, else the lock the reads took on their way (kept while any hold,
  // such as the caller's ReadLockTable, is open).
  if (FReadBracketHolds > 0) {
    --FReadBracketHolds;
    FDataTable->Locks().ReadUnlockTable();
  } else if (FReadPassHolds == 0) {
    FDataTable->Locks().EndTableRead();
  }
}

// Keeps the table read lock across the reads of a pass (such as one
// statement's scan) until EndReadPass: while it is held no other process
// can write, so the reads take it, and read the headers, once. With
// strict change detection the lock is taken here (running the table's
// change detection; the next read notices a change as at the start of any
// read); otherwise the first read that misses the cache takes it, as any
// read does, and a pass whose reads all hit takes no lock at all. Nothing
// on an exclusive cursor, a table marked read-only or without a table.
// Each BeginReadPass needs its EndReadPass; TCursorReadPass
// (cursor_read_pass.h) pairs them.
void TLocalDataCursor::BeginReadPass() {
  if (FDataTable == nullptr || FExclusive || FDataTable->MarkedReadOnly()) return;
  // The read steps inside the pass keep the settings taken here.
  if (FReadPassHolds + FReadPassLocks == 0) filters_.SetPassSettings(EnginePassSettings());
  // A pass is a start too: a failed flush goes back before its reads.
  if (FReadPassHolds + FReadPassLocks == 0 && FDataTable->Locks().ReadLockHolds() == 0) {
    FDataTable->Locks().RecoverFailedFlush();
  }
  if (DataSession().StrictChangeDetection()) {
    // A change found here dropped the table's caches and moved its stamps:
    // the next read's start compares them and refreshes the cursor.
    FDataTable->Locks().ReadLockTable();
    ++FReadPassLocks;
  } else {
    ++FReadPassHolds;
  }
}

void TLocalDataCursor::EndReadPass() {
  if (FReadPassLocks > 0) {
    --FReadPassLocks;
    if (FDataTable != nullptr) FDataTable->Locks().ReadUnlockTable();
  } else if (FReadPassHolds > 0) {
    --FReadPassHolds;
    // The lock the pass's reads took goes back unless a hold keeps it.
    if (FReadPassHolds == 0 && FDataTable != nullptr) FDataTable->Locks().EndTableRead();
  }
}

bool TLocalDataCursor::Refresh() {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (FDataTable == nullptr) return false;
  // The check and the reads of the refresh it causes share one hold of the
  // table read lock, given back at the end: reads outside a hold take the
  // lock on their way and would keep it.
  FDataTable->Locks().ReadLockTable();
  bool refreshed = false;
  try {
    refreshed = RefreshIfChanged();
  } catch (...) {
    FDataTable->Locks().ReadUnlockTable();
    throw;
  }
  FDataTable->Locks().ReadUnlockTable();
  return refreshed;
}

// Writes the table's changed buffers and the headers asked for; an
// exclusive cursor without ForceFlush only renews the stamps of those
// headers. Then synchronises the cursor's stamps.
void TLocalDataCursor::FlushBuffers(const TCursorFlushOptions& Options) {
  if (FDataTable == nullptr) return;
  if (!FExclusive || Options.ForceFlush) {
    FDataTable->Blocks().FlushBuffers(TFlushOptions{.AdjustBuffers = Options.AdjustBuffers,
                                           .ForceDataHeader = Options.ForceDataHeader,
                                           .ForceIndexHeader = Options.ForceIndexHeader,
                                           .ForceBlobHeader = Options.ForceBlobHeader});
  } else {
    FDataTable->Blocks().UpdateHeaderStamps(THeaderSet{.Data = Options.ForceDataHeader,
                                              .Index = Options.ForceIndexHeader,
                                              .Blob = Options.ForceBlobHeader});
  }
  SynchLastUpdateStamps();
}

// ---------------------------------------------------------------------------
// Table definitions

// Creates the table named by TableName (closed, exclusive, writable
// cursor). Page and block sizes are rounded up to multiples of 8, then the
// structure is checked (TTableDefinitionChecker); the normalised
// definitions are stored back into Fields and Indexes.
void TLocalDataCursor::CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                   std::uint8_t IndexCount, TIndexSlots& Indexes,
                                   const TCreateTableOptions& Options) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  // The cursor would otherwise lose the table it holds.
  CheckNotOpen();
  TTableParams params = Params;
  params.IndexPageSize = RoundUpTo8(params.IndexPageSize);
  params.BlobBlockSize = RoundUpTo8(params.BlobBlockSize);
  TTableDefinitionChecker(ProperTableName(), ProperDataDirectoryName())
      .ValidateTableParams(params, Fields, IndexCount, Indexes);
  if (!Options.ReplaceExisting && FDataDirectory->DataTableExists(FTableName, false, FTemporary)) {
    RaiseError(VEDRIX_TABLEEXISTS);
  }

  TDataTableDescription description;
  static_cast<TTableParams&>(description) = params;
  description.Password = params.Encrypted ? TrimControl(params.Password) : std::string();
  description.FieldDefinitions.assign(Fields.begin(), Fields.end());
  const bool auto_primary =
      Indexes[0].KeyFields[0] == kKeyFieldRecordID && Indexes[0].KeyFields[1] == 0;
  if (!auto_primary) description.PrimaryIndex = Indexes[0];
  for (std::uint8_t slot = 1; slot <= IndexCount; ++slot) {
    description.SecondaryIndexes.push_back(Indexes[slot]);
  }
  description.TextIndex = Indexes[kTextIndexSlot];

  SetDataTable(FDataDirectory->CreateDataTable(FTableName, FErrorTableName, FTemporary,
                                               FResultSet, description));
  FIsOpen = true;
  requested_read_only_ = FReadOnly;
  try {
    // Word rules that differ from the defaults are stored with the index
    // file; without stored rules a table uses the defaults.
    if (params.TextStopWords || params.TextSpaceChars.any() || params.TextIncludeChars.any()) {
      TLocaleStringList defaults;
      TCharSet space;
      TCharSet include;
      DefaultTextIndexParams(defaults, space, include);
      TFullText full_text(*this);
      full_text.SetRules(params.TextStopWords ? &*params.TextStopWords : &defaults.Texts(),
                         params.TextSpaceChars.any() ? params.TextSpaceChars : space,
                         params.TextIncludeChars.any() ? params.TextIncludeChars : include);
      full_text.WriteRules();
      FDataTable->Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
    }
    if (Options.OpenAfterCreate) {
      InitializeOpen();
    } else {
      CloseCursor(false);
    }
  } catch (...) {
    CloseCursor(true);
    throw;
  }
}

// Deletes the closed table's files; its password must be known.
void TLocalDataCursor::DeleteTable() {
  CheckTransaction();
  CheckNotOpen();
  TDataHeader header;
  GetDataHeader(header);
  FDataDirectory->DeleteDataTable(FTableName);
}

// Renames the closed table within its directory; its password must be
// known.
void TLocalDataCursor::RenameTable(const std::string& NewTableName) {
  CheckTransaction();
  CheckNotOpen();
  TDataHeader header;
  GetDataHeader(header);
  FDataDirectory->RenameDataTable(FTableName, *FDataDirectory, NewTableName, false);
}

std::string TLocalDataCursor::FindTablePassword(const TMD5Digest& Digest) {
  for (;;) {
    if (TDataPassword* password = FDataDirectory->FindPasswordForDigest(Digest)) {
      return password->Password();
    }
    if (!FDataDirectory->AskForPassword()) RaiseError(VEDRIX_NOTSUFFTABLERIGHTS);
  }
}

std::string TLocalDataCursor::GetDataHeader(TDataHeader& Header) {
  if (FIsOpen && FDataTable != nullptr) {
    FDataTable->Headers().GetDataHeader(Header);
    if (!Header.Encrypted) return {};
    TDataPassword* password = FDataDirectory->FindPasswordForDigest(Header.Digest);
    return password != nullptr ? password->Password() : std::string();
  }
  return ReadClosedDataHeader(Header);
}

std::string TLocalDataCursor::ReadClosedDataHeader(TDataHeader& Header) {
  const TEngineSettings& engine = FDataDirectory->Settings();
  TEngineFile file;
  file.SetFileName(FDataDirectory->TableFolder() + FTableName +
                   (FTemporary ? engine.DataTempExtension : engine.DataExtension));
  file.SetInMemory(FDataDirectory->InMemory());
  file.SetReadOnly(FDataDirectory->ReadOnly());
  file.OpenFile();
  std::uint8_t bytes[kDataHeaderSize] = {};
  std::int32_t read = 0;
  {
    TFileSectionGuard section(file);
    file.Seek(0, 0);
    read = file.Read(bytes, kDataHeaderSize, true);
  }
  file.CloseFile();

  const std::uint8_t version = read > 8 ? bytes[8] : 0xFF;
  if (!ValidTableVersion(version)) RaiseError(VEDRIX_BADSIGNATURE);
  if (version == kTableVersion) {
    if (read < kDataHeaderSize) RaiseError(VEDRIX_BADSIGNATURE);
    Header.DecodeFrom(bytes);
    if (!engine.IsAcceptedSignatureDigest(Header.FileSignature)) RaiseError(VEDRIX_BADSIGNATURE);
    if (!Header.Encrypted) return {};
    return FindTablePassword(Header.Digest);
  }
  if (read < kOldDataHeaderSize) RaiseError(VEDRIX_BADSIGNATURE);
  DecodeOldDataHeader(engine, bytes, Header);
  // The older versions scrambled the password and the description with key
  // bytes this engine does not have: such a header cannot be read here.
  if (Header.Encrypted) {
    RaiseError(VEDRIX_OLDVERSION,
               {.Message = "an enciphered table of an older version cannot be read"});
  }
  return {};
}

}  // namespace vedrix
