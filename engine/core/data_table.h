// TDataTable: what every cursor of one directory shares about one table -
// its data, index and BLOB files with their block caches, its entry in the
// directory's lock file, the record, whole-table and semaphore locks this
// process holds, its transaction state and its password. The directory
// creates one object per table name and hands it to every cursor.
//
// This object is the local table: it always works on the files. A remote
// session's table will be an implementation of its own behind the same
// operations, never branches in here.
//
// data_table.cc: the object, open/close with use counts, create, delete,
// rename, empty, index backup for maintenance, headers and passwords.
// data_table_caches.cc: transactions, flushing, change detection.
// The locks are a part of their own, TTableLocks (table_locks.h), reached
// as Locks(); data_table_types.h holds the types around the object.
//
// Guarantees:
// - A missing or unreadable index file does not stop an open: the table
//   opens with MissingIndex set and a new, empty index file.
// - A failed create deletes only the files this create made; a failed open
//   closes what it opened.
// - Flushing writes data, index, BLOB in that order; whenever the index or
//   BLOB header is written the data header is written too, so the data
//   file's update stamp moves with every change of the table (the stamp is
//   all that change detection compares). The operating system's buffers are
//   forced to disk only when asked or with the session's ForceBufferFlush.
// - Inside a transaction nothing reaches the files until the commit; a
//   rollback leaves the files and the record count as they were, also for an
//   exclusive table whose transaction outgrew its cache (the cache grows
//   instead of writing).
// - Record and whole-table locks exclude each other within the process and
//   across processes; unlocked inside a transaction they stay held until the
//   transaction ends. A transaction's many record locks share one kernel
//   lock over the stretch of records they span (so the cost of one more
//   lock does not grow with the locks held); another process still finds
//   every held record locked. A rollback gives the transaction's locks back even
//   when reading the files back fails, and then reports the failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_table_types.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/data_file.h"
#include "engine/core/engine_settings.h"
#include "engine/core/index_file.h"
#include "engine/core/index_page.h"
#include "engine/core/lock_file.h"
#include "engine/core/record_buffer.h"
#include "engine/core/table_password.h"
#include "engine/core/table_locks.h"
#include "engine/core/table_undo_journal.h"
#include "engine/lib/data_bitmap.h"
#include "platform/string_utils.h"

namespace vedrix {

// Thread-compatible: one thread at a time (the session's); other users of
// the files are kept apart by the byte-range locks.
class TDataTable : public TDataTableFiles {
 public:
  // A closed table object. The lock-file entry, the files and the caches
  // come with OpenTable or CreateTable.
  TDataTable(TDataTableDirectory& Owner, std::string TableName, std::string ErrorTableName = {},
             bool Exclusive = false, bool Temporary = false, bool ReadOnly = false);
  // Closes the table (non-system, FreeIfTemporary).
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- use counts and state ------------------------------------------------
  void Reset() {}
  void IncUseCount() { ++use_count_; }
  void DecUseCount() {
    if (use_count_ > 0) --use_count_;
  }
  void IncClientUseCount() { ++client_use_count_; }
  void DecClientUseCount() {
    if (client_use_count_ > 0) --client_use_count_;
  }
  std::uint16_t UseCount() const { return use_count_; }
  std::uint16_t ClientUseCount() const { return client_use_count_; }

  TDataTableDirectory& DataDirectory() const { return owner_; }
  const std::string& ErrorTableName() const { return error_table_name_; }
  void SetErrorTableName(std::string Value) { error_table_name_ = std::move(Value); }
  // ErrorTableName when set, else TableName.
  std::string ProperTableName() const;
  bool IsOpen() const { return is_open_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }
  bool MarkedReadOnly() const { return marked_read_only_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  bool MissingIndex() const { return missing_index_; }
  // The BLOB file was missing and this open made an empty one.
  bool MissingBlobFile() const { return missing_blob_; }
  // The lock-file entry; nullptr for exclusive or marked read-only tables.
  TDataTableLocks* DataTableLocks() const { return locks_.DataTableLocks(); }

  // ---- parts ---------------------------------------------------------------
  TTableLocks& Locks() { return locks_; }
  const TTableLocks& Locks() const { return locks_; }

  // The file objects, for the core's own whole-file work (backup, copy,
  // header checks) and for tests. A cursor does not use them: it goes
  // through this object's operations (see "blocks" below).
  TDataFile& DataFile() { return *data_file_; }
  TIndexFile& IndexFile() { return *index_file_; }
  TBlobFile& BlobFile() { return *blob_file_; }
  TDataPassword& DataPassword() { return data_password_; }

  // ---- TBufferedFileTable / TDataTableFiles --------------------------------
  std::string TableName() const override { return table_name_; }
  std::string ProperDataDirectoryName() const override;
  bool InTransaction() const override { return in_transaction_; }
  bool WrittenTo() const override { return written_to_; }
  void MarkWrittenTo() override { written_to_ = true; }
  bool ForceFlush() const override;
  bool StrictChangeDetection() const override;
  TDataPassword& VerifyDigest(const TMD5Digest& StoredDigest) override;
  // The settings the table's files opened with; they stay while the files
  // stay open, whatever the engine's settings change to meanwhile.
  const TEngineSettings& EngineSettings() const override { return *settings_; }
  TEngineSettingsPtr CurrentEngineSettings() const override { return owner_.EngineSettings(); }

  // ---- open, close, create (data_table.cc) ---------------------------------
  // File names, exclusive, read-only and in-memory flags of the three files
  // (temporary flag only with UseTemporaryFlag); a result set keeps every
  // index page in memory unless the files are in memory.
  void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
  // A missing BLOB file fails the open (11010 naming the file) unless
  // RecreateDamagedFiles (a repair's open): then an empty one is made and
  // MissingBlobFile() says so; such an open also makes a new index file for
  // one whose header cannot be read, as for a missing one (MissingIndex).
  void OpenTable(bool SystemOpen, bool DoHeaderChecks, bool RecreateDamagedFiles = false);
  void CloseTable(bool FreeIfTemporary, bool SystemOpen);
  void CreateTable(const TDataTableDescription& Description, bool UseTemporaryFlag = true,
                   bool IsResultSet = false);
  void DeleteTable();
  // NewDataDirectory nullptr: the table's own directory.
  void RenameTable(TDataTableDirectory* NewDataDirectory, const std::string& NewTableName,
                   bool BackupExtensions);
  // Cuts the three files back to their headers and drops their caches.
  // `InPlace` (a private table only: nothing else reads its files) keeps
  // the files' lengths and writes nothing; the counters in memory alone say
  // the table is empty.
  void EmptyTable(bool InPlace = false);
  void EmptyIndex();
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
  // backups (table_build_undo.cc). Nothing is noted for backups in another
  // folder or of a table in memory.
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

  // ---- headers --------------------------------------------------------------
  void ReadHeaders();
  void CheckHeaders();
  // Every finding is one line to `Log` (may be null).
  void RepairHeaders(THeaderRepairLog* Log, bool VerifyOnly, bool& DataValid,
                     bool& IndexValid, bool& BlobValid);
  void ClearHeaders();
  void ClearIndexHeader();
  void UpdateDataHeader(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                        std::uint16_t NewUserMinorVersion, bool NewEncrypted,
                        const std::string& NewPassword, const std::string& NewDescription,
                        std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
                        std::int32_t NewLastAutoIncID);

  // ---- passwords ----------------------------------------------------------------
  // The enciphered digest of the session password with this text (asking
  // the password hook while none fits); 10498 when none is given.
  TMD5Digest GetDigestForPassword(const std::string& Value);
  TDataPassword* CheckForDigest(const TMD5Digest& Value);
  TDataPassword* GetDataPassword(const std::string& Value);
  bool AskForPassword();
  std::string Password() const { return data_password_.Password(); }
  void Encrypt(void* Buffer, std::size_t BufferSize) const;
  void Decrypt(void* Buffer, std::size_t BufferSize) const;

  // ---- forwarding accessors -------------------------------------------------
  std::int32_t RecordCount() const { return data_file_->RecordCount(); }
  void SetRecordCount(std::int32_t Value) { data_file_->SetRecordCount(Value); }
  void IncRecordCount() { data_file_->IncRecordCount(); }
  void DecRecordCount() { data_file_->DecRecordCount(); }
  std::uint16_t FieldCount() const { return data_file_->FieldCount(); }
  std::uint16_t BlobFieldCount() const { return data_file_->BlobFieldCount(); }
  bool HasBlobFields() const { return data_file_->BlobFieldCount() > 0; }
  std::uint8_t IndexCount() const { return index_file_->IndexCount(); }
  bool AutoPrimaryIndex() const { return index_file_->AutoPrimaryIndex(); }
  std::int32_t RecordSize() const { return data_file_->RecordLength(); }
  std::int32_t BlobBlockSize() const { return data_file_->BlobBlockSize(); }
  std::int32_t IndexPageSize() const { return data_file_->IndexPageSize(); }
  std::int32_t LocaleID() const { return data_file_->LocaleID(); }
  bool Encrypted() const { return data_file_->Encrypted(); }
  std::int32_t LastDataUpdateStamp() const { return data_file_->LastUpdateStamp(); }
  std::int32_t LastIndexUpdateStamp() const { return index_file_->LastUpdateStamp(); }
  // 0 without BLOB fields.
  std::int32_t LastBlobUpdateStamp() const;
  std::int32_t PhysicalRecordsUsed() const { return data_file_->IOBlocksUsed(); }
  std::int32_t PhysicalPagesUsed() const { return index_file_->IOBlocksUsed(); }
  std::int32_t PhysicalBlocksUsed() const;
  std::int64_t DataFileSize() const { return data_file_->FileSize(); }
  std::int64_t IndexFileSize() const { return index_file_->FileSize(); }
  std::int64_t BlobFileSize() const;  // 0 without BLOB fields
  std::uint16_t UserMajorVersion() const { return data_file_->UserMajorVersion(); }
  std::uint16_t UserMinorVersion() const { return data_file_->UserMinorVersion(); }
  std::uint8_t VersionNum() const { return data_file_->VersionNum(); }
  const std::string& Description() const { return data_file_->Description(); }
  double LastUpdated() const { return data_file_->LastUpdated(); }
  std::int32_t RecordBufferSize() const { return data_file_->BufferSize(); }
  std::int32_t IndexPageBufferSize() const { return index_file_->BufferSize(); }
  std::int32_t BlobBlockBufferSize() const { return blob_file_->BufferSize(); }
  std::int32_t DataCacheHits() const { return data_file_->CacheHits(); }
  std::int32_t DataCacheMisses() const { return data_file_->CacheMisses(); }
  std::int32_t DataReads() const { return data_file_->Reads(); }
  std::int32_t DataWrites() const { return data_file_->Writes(); }
  std::int32_t IndexCacheHits() const { return index_file_->CacheHits(); }
  std::int32_t IndexCacheMisses() const { return index_file_->CacheMisses(); }
  std::int32_t IndexReads() const { return index_file_->Reads(); }
  std::int32_t IndexWrites() const { return index_file_->Writes(); }
  std::int32_t BlobCacheHits() const { return blob_file_->CacheHits(); }
  std::int32_t BlobCacheMisses() const { return blob_file_->CacheMisses(); }
  std::int32_t BlobReads() const { return blob_file_->Reads(); }
  std::int32_t BlobWrites() const { return blob_file_->Writes(); }

  // ---- forwarding operations ------------------------------------------------
  TFieldDefinition* GetFieldDefinitionByPos(std::int32_t FieldIndex) {
    return data_file_->GetFieldDefinitionByPos(FieldIndex);
  }
  void UpdateFieldDefinitionByPos(std::int32_t FieldIndex, const TFieldDefinition& Buffer) {
    data_file_->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
  }
  TFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t FieldNum) {
    return data_file_->GetFieldDefinitionByNumber(FieldNum);
  }
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField) {
    return data_file_->GetFieldDefinitionByName(NameOfField);
  }
  std::uint16_t GetFieldNumber(const std::string& NameOfField) {
    return data_file_->GetFieldNumber(NameOfField);
  }
  void SetIndexCount(std::uint8_t Value) {
    ApplyDeferredIndexWork();
    index_file_->SetIndexCount(Value);
  }
  TIndexDefinition& GetIndexDefinition(std::uint8_t CurIndexPos) {
    return index_file_->GetIndexDefinition(CurIndexPos);
  }
  void SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
    ApplyDeferredIndexWork();
    index_file_->SetIndexDefinition(CurIndexPos, Buffer);
  }
  void UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
    ApplyDeferredIndexWork();
    index_file_->UpdateIndexDefinition(CurIndexPos, Buffer);
  }
  bool IndexExists(const std::string& NewName) const { return index_file_->IndexExists(NewName); }
  void AddPrimaryIndex(const TIndexDefinition& Definition) { index_file_->AddPrimaryIndex(Definition); }
  void AddSecondaryIndex(const TIndexDefinition& Definition) {
    index_file_->AddSecondaryIndex(Definition);
  }
  void DeleteIndex(std::uint8_t CurIndexPos, bool AdjustIndexDefinitions) {
    index_file_->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  }
  std::int32_t GetRootPageNumber(std::uint8_t IndexPos) const {
    return index_file_->GetRootPageNumber(IndexPos);
  }
  void SetRootPageNumber(std::uint8_t IndexPos, std::int32_t Value) {
    index_file_->SetRootPageNumber(IndexPos, Value);
  }
  std::int32_t GetDataRootPageNumber(std::uint8_t IndexPos) const {
    return index_file_->GetDataRootPageNumber(IndexPos);
  }
  void SetDataRootPageNumber(std::uint8_t IndexPos, std::int32_t Value) {
    index_file_->SetDataRootPageNumber(IndexPos, Value);
  }
  std::int32_t GetNextFreePageNumber() const { return index_file_->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(std::int32_t Value) { index_file_->SetNextFreePageNumber(Value); }
  std::int32_t GetLastRecordID() const { return data_file_->LastRecordID(); }
  void SetLastRecordID(std::int32_t Value) { data_file_->SetLastRecordID(Value); }
  std::int32_t GetNextRecordID() { return data_file_->NextRecordID(); }
  std::int32_t GetLastAutoIncID() const { return data_file_->LastAutoIncID(); }
  void SetLastAutoIncID(std::int32_t Value) { data_file_->SetLastAutoIncID(Value); }
  std::int32_t GetLastBlobSignature() const { return data_file_->LastBlobSignature(); }
  void SetLastBlobSignature(std::int32_t Value) { data_file_->SetLastBlobSignature(Value); }
  std::int32_t GetNextBlobSignature() { return data_file_->NextBlobSignature(); }
  std::int32_t GetNextFreeRecordNumber() const { return data_file_->GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(std::int32_t Value) { data_file_->SetNextFreeRecordNumber(Value); }
  TBlockNumber GetNextFreeBlockNumber() const { return blob_file_->GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(TBlockNumber Value) { blob_file_->SetNextFreeBlockNumber(Value); }
  void GetDataHeader(TDataHeader& Header) const { data_file_->GetHeader(Header); }
  // The data header's counters back to a GetDataHeader copy (TDataFile::
  // RestoreCounters).
  void RestoreDataCounters(const TDataHeader& Saved) { data_file_->RestoreCounters(Saved); }
  void GetIndexHeader(TIndexHeader& Header) const { index_file_->GetHeader(Header); }
  // Header stays untouched for a table without BLOB fields.
  void GetBlobHeader(TBlobHeader& Header) const {
    if (HasBlobFields()) blob_file_->GetHeader(Header);
  }

  // ---- index keys held back (see TDeferredIndexWork) -----------------------------
  TDeferredIndexWork* DeferredIndexWork() const { return deferred_index_work_.get(); }
  void SetDeferredIndexWork(std::unique_ptr<TDeferredIndexWork> Work) { deferred_index_work_ = std::move(Work); }
  void ApplyDeferredIndexWork() {
    if (deferred_index_work_ != nullptr) deferred_index_work_->Apply(-1);
  }
  void DiscardDeferredIndexWork() { deferred_index_work_.reset(); }

  // ---- transactions -------------------------------------------------------------
  void StartTransaction();
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  void RollbackTransaction();

  // ---- caches ---------------------------------------------------------------
  // Writes the dirty blocks of data, index and BLOB file in that order and
  // the headers that changed (or that Options force); inside a transaction
  // it only moves the forced headers' stamps.
  // Outside a transaction every write of a flush is covered by the table's
  // undo journal: a flush that fails part-way puts the files back as they
  // were, drops the caches and raises; FlushRollbacks counts those.
  void FlushBuffers(const TFlushOptions& Options = {});
  std::uint32_t FlushRollbacks() const { return flush_rollbacks_; }
  // Rolls back a flush that a dead writer (or a failed rollback) left
  // unfinished, under the table write lock unless the table is exclusive;
  // the caches are then read afresh. True when something was rolled back.
  // `AtOpen` also cuts the left-overs of committed journals when no writer
  // holds the table.
  bool RecoverUnfinishedFlush(bool AtOpen = false);
  // Moves the update stamps of the named headers without writing them.
  void UpdateHeaderStamps(const THeaderSet& Headers);
  // Drops every cached block of the three files without writing.
  void FreeBuffers(const TFreeBuffersOptions& Options = {});
  // The older forms with the flags in a row; use the options.
  [[deprecated]] void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                   bool ForceBlobHeader, bool ForceOSFlush) {
    FlushBuffers(TFlushOptions{.AdjustBuffers = AdjustBuffers,
                               .ForceDataHeader = ForceDataHeader,
                               .ForceIndexHeader = ForceIndexHeader,
                               .ForceBlobHeader = ForceBlobHeader,
                               .ForceOSFlush = ForceOSFlush});
  }
  [[deprecated]] void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader,
                                         bool UpdateBlobHeader) {
    UpdateHeaderStamps(
        THeaderSet{.Data = UpdateDataHeader, .Index = UpdateIndexHeader, .Blob = UpdateBlobHeader});
  }
  [[deprecated]] void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    FreeBuffers(TFreeBuffersOptions{
        .AdjustBuffers = AdjustBuffers, .ReadHeaders = ReadHeaders, .ReadIndexes = ReadIndexes});
  }
  void FlushOSBuffers();
  bool PerformChangeDetection();
  // A failed flush's rollback failed too: its journal waits for the next
  // writer.
  bool FlushJournalLeft() const { return journal_left_; }
  // Raises Code naming this table and its directory.
  [[noreturn]] void RaiseTableError(std::int32_t Code) const;

  // ---- blocks ------------------------------------------------------------------
  // The cursor reaches the table's blocks and free chains only through the
  // operations of this object (these and the forwarding ones above), never
  // through DataFile(), IndexFile() or BlobFile().
  //
  // Get pins the block in the handle, which releases it (buffer_pin.h). The
  // result is the cache's: false when taking the table read lock found
  // another process's change, and the caller starts its step over. A pinned
  // block stays valid until its handle releases it; FreeBuffers (also by a
  // rollback or a change detection) and closing the table drop every
  // buffer, so no pin may be held across them.
  bool GetPage(TBufferCursor* DataCursor, std::uint8_t DefinitionPos, std::int32_t PageNum,
               TPagePin& PageToGet);
  bool GetRecord(TBufferCursor* DataCursor, std::int32_t RecordNum, TReadRequest Read,
                 TRecordPin& RecordToGet);
  bool GetBlock(TBufferCursor* DataCursor, TBlockNumber BlockNum, TReadRequest Read,
                TBlockPin& BlockToGet);
  // The older forms: the caller releases with PutPage, PutRecord, PutBlock;
  // `Direction` 1 forward, other non-zero backward.
  bool GetPage(TBufferCursor* DataCursor, std::uint8_t DefinitionPos, std::int32_t PageNum,
               TPage*& PageToGet);
  void PutPage(TPage* PageToRelease) { index_file_->PutBuffer(PageToRelease); }
  bool GetRecord(TBufferCursor* DataCursor, std::int32_t RecordNum, bool ReadAhead,
                 std::uint8_t Direction, TRecord*& RecordToGet);
  void PutRecord(TRecord* RecordToRelease) { data_file_->PutBuffer(RecordToRelease); }
  bool GetBlock(TBufferCursor* DataCursor, std::int32_t BlockNum, bool ReadAhead,
                std::uint8_t Direction, TBlock*& BlockToGet);
  void PutBlock(TBlock* BlockToRelease) { blob_file_->PutBuffer(BlockToRelease); }

  // Free chains (the file's AllocateRecord/FreeRecord, AllocatePage/
  // FreePage, AllocateBlock/FreeBlock: the last freed is reused first, a
  // damaged chain raises the file's corruption code).
  bool AllocateRecord(TBufferCursor* DataCursor, TRecordPin& Record) {
    return data_file_->AllocateRecord(DataCursor, Record);
  }
  void FreeRecordToChain(TRecord& Record) { data_file_->FreeRecord(Record); }
  bool AllocatePage(TBufferCursor* DataCursor, std::uint8_t IndexPos, TPagePin& Page) {
    return index_file_->AllocatePage(DataCursor, IndexPos, Page);
  }
  void FreePageToChain(TPage& Page) { index_file_->FreePage(Page); }
  // Takes back the pages a failed tree change appended (TIndexFile::
  // RestorePageCount).
  void RestoreIndexPageCount(std::int32_t NextEndingPage, bool HeaderDirty) {
    index_file_->RestorePageCount(NextEndingPage, HeaderDirty);
  }
  bool AllocateBlock(TBufferCursor* DataCursor, TBlockPin& Block) {
    return blob_file_->AllocateBlock(DataCursor, Block);
  }
  void FreeBlockToChain(TBlock& Block) { blob_file_->FreeBlock(Block); }
  // Takes back a failed BLOB write's blocks (TBlobFile::RestoreBlockCount).
  void RestoreBlobBlockCount(std::int32_t NextFreeBlock, std::int32_t NextEndingBlock,
                             bool HeaderDirty) {
    blob_file_->RestoreBlockCount(NextFreeBlock, NextEndingBlock, HeaderDirty);
  }
  std::unique_ptr<TPage> CreatePage(std::uint8_t IndexPos);
  std::unique_ptr<TRecord> CreateRecord();

 private:
  // The file name of one of the table's files in `Folder`.
  std::string TableFileName(const std::string& Folder, const std::string& Name,
                            const std::string& Extension) const;
  // Recreates a missing index file empty and opens it.
  void RecreateIndexFile();
  void RecreateBlobFile();
  // Closes the open files (index, BLOB, data).
  void CloseFiles();
  // Whether flushes of this table go through the undo journal (not for
  // read-only, temporary or in-memory tables).
  bool JournalsFlushes() const;
  TTableUndoJournal& UndoJournal();
  // The journal's files: data, index and BLOB file (null when absent).
  std::vector<TEngineFile*> JournalFiles() const;
  // The flush's writes, in the order that makes the data header the last
  // to change.
  void WriteFlush(const TFlushOptions& Options);
  // Closes whatever the use counts say (destruction, a failed open):
  // flushes an exclusive writable table, gives every lock back, closes.
  void CloseTableFinally(bool FreeIfTemporary);
  // Folder of `Directory` + table name + IndexBackupExtension.
  std::string IndexBackupName(TDataTableDirectory& Directory) const;
  std::string BuildMarkerName() const;
  // Table name + Extension in the table's own folder (the build's backups).
  std::string OwnBackupName(const std::string& Extension) const;
  bool BuildUndoApplies(TDataTableDirectory& BackupDirectory) const;
  bool build_records_backed_up_ = false;
  void FlushFile(TBufferedFile& File, bool Force, bool ForceOSFlush, bool AdjustBuffers,
                 bool& HeaderWritten);

  TDataTableDirectory& owner_;
  TEngineSettingsPtr settings_;
  std::uint16_t use_count_ = 0;
  std::uint16_t client_use_count_ = 0;
  std::string table_name_;
  std::string error_table_name_;
  bool is_open_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool directory_read_only_ = false;
  bool marked_read_only_ = false;
  bool temporary_ = false;
  std::unique_ptr<TTableUndoJournal> undo_journal_;
  std::uint32_t flush_rollbacks_ = 0;
  bool journal_left_ = false;  // a failed flush's rollback failed too
  TDataPassword data_password_;
  std::unique_ptr<TDataFile> data_file_;
  std::unique_ptr<TIndexFile> index_file_;
  std::unique_ptr<TBlobFile> blob_file_;
  bool missing_index_ = false;
  bool missing_blob_ = false;
  bool in_transaction_ = false;
  std::unique_ptr<TDeferredIndexWork> deferred_index_work_;
  bool written_to_ = false;
  // The parts, made after the files they work on.
  TTableLocks locks_{*this};
};

}  // namespace vedrix
