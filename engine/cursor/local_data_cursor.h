// TLocalDataCursor: the cursor of a local session. It opens its table
// through the directory (sharing the table object with every other cursor
// of the directory), keeps the update stamps it last synchronised with for
// change detection, and creates, deletes and renames tables.
//
// Guarantees:
// - A failed open returns the table to the directory and leaves the cursor
//   closed and reusable.
// - Change detection: with the session's strict change detection every
//   read takes the table read lock (which discards stale caches); otherwise
//   the cursor compares the table's update stamps with its own. The
//   cursor's own flush synchronises its stamps, so its own changes never
//   count as another user's.
// - A table whose index file was missing opens with the default primary
//   and full-text definitions, and the loss of its other indexes is
//   reported to the engine's log hook and the cursor's log callback.
//
// Each operation's contract is written at its definition, in the file its
// section names, and for the operations of the narrow interfaces at the
// interface. The moves, searches and ranges are the position and range
// parts' (cursor_moves.cc, cursor_range_search.cc); the face brackets them
// with the read bracket and the part checks.
// The steps over the table that the filter state, the index changes, the
// stream, the BLOB chains, the full text and the alter take are classes of
// their own (TFilterRefresh, TIndexManagement, TTableStream, TBlobChains,
// TFullText, TTableAlteration), the cache's steps TCachedUpdates'.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_cached_updates.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/cursor_position.h"
#include "engine/cursor/cursor_range.h"
#include "engine/cursor/cursor_services.h"
#include "engine/cursor/cursor_text_index.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/filtered_walk.h"
#include "engine/cursor/record_writer.h"
#include "engine/cursor/table_alter.h"
#include "engine/cursor/table_definitions.h"
#include "engine/expr/builtins.h"
#include "engine/lib/text/locale_string_list.h"
#include "platform/string_utils.h"

namespace vedrix {

class TTextIndex;

class TLocalDataCursor final : public TCursorServices,
                               public TDataCursor,
                               public TCachedUpdatesCapability,
                               public TLocalFilesCapability,
                               public TExpContextObject,
                               public TExpTableFunctionSource,
                               private TRecordWriterHost,
                               private TCursorPositionHost {
 public:
  explicit TLocalDataCursor(TDataDirectory& Owner);
  // Closes the cursor (FreeIfTemporary).
  ~TLocalDataCursor() override;

  void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false) override;
  void CloseCursor(bool FreeIfTemporary) override;

  // ---- change detection ---------------------------------------------------------
  // Copies the table's data, index and BLOB update stamps.
  void SynchLastUpdateStamps() override;
  // Unless the cursor ignores others' changes: when the stamps differ, takes
  // the table's stamps and answers true (the cursor refreshes).
  bool RefreshIfChanged();
  bool BeginRead();
  void EndRead();
  // Holds the read bracket of one operation or of the record writer's and
  // the BLOB access's reads (cursor_read_bracket.h, for the cursor's own
  // source files).
  class TReadBracket;
  // Detects another user's change now (read lock taken and released).
  bool Refresh() override;
  void FlushBuffers(const TCursorFlushOptions& Options) override;

  // ---- table definitions ---------------------------------------------------------
  void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                   std::uint8_t IndexCount, TIndexSlots& Indexes,
                   const TCreateTableOptions& Options = {}) override;
  void DeleteTable() override;
  void RenameTable(const std::string& NewTableName) override;

  std::string GetDataHeader(TDataHeader& Header) override;

  // ==== read path: navigation, search, ranges, bookmarks, locks, record
  // blocks and the filter state (cursor_navigation.cc, cursor_search.cc,
  // cursor_bookmarks.cc, record_blocks.cc, filter_state.cc) ==============
  //
  // Position: a cursor on a record has Bof() and Eof() false; before the
  // first record it stands on the first record with Bof() set, after the
  // last on the last record with Eof() set; without records both are set.
  // Every read below runs inside one read bracket (BeginRead ... EndRead);
  // a change of the table by another user found there refreshes the range
  // and the filters and puts the cursor back on its record.

  // ---- counts and numbers ----
  // Records in the range, or passing the filters (physical order counts as
  // filtered).
  std::int32_t RecordCount() const override;
  std::int32_t RecordNumber() const override;
  // Physical number of the current record; 0 without records.
  std::int32_t PhysicalRecordNumber() const override;
  std::int32_t TotalRecordCount() const override;

  // ---- positioning ----
  void SetToBegin() override;
  void SetToEnd() override;
  // Positions on logical record number Value of the range (of the filter
  // result in physical order); true when the cursor stands on it.
  bool SetToRecordNumber(std::int32_t Value) override;
  void SetIndexPos(std::uint8_t Position) override;
  void ForceRefresh() override;

  // ---- reading (results 0, 8705 BOF, 8706 EOF, 8709 no current record) ----
  // With LockIt the record is locked (pessimistic protocol) and the hash in
  // RecordBuffer must equal the stored record's, else 8708 (lock released).
  std::uint16_t GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt = false) override;
  std::uint16_t GetNextRecord(std::uint8_t* RecordBuffer) override;
  std::uint16_t GetPriorRecord(std::uint8_t* RecordBuffer) override;

  // ---- keys ----
  void GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const override;
  // The same for index slot IndexPos.
  void GetIndexKeyValues(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                         std::uint8_t* KeyBuffer) const;
  int CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2, std::int32_t Length) const override;

  // ---- search, locate and ranges ----
  bool Find(bool KeyProvided, const std::uint8_t* Buffer, std::int32_t SearchFieldCount,
            bool IsSoftSeek, std::uint16_t PartialLength, std::uint8_t* NewRecordBuffer) override;
  // The full key of the record in Buffer, exactly.
  bool ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) override;
  bool Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
              const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
              std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) override;
  bool IndexAvailableForFields(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                               bool IsCaseInsensitive, bool MatchDescending,
                               std::uint8_t& AvailableIndexPos) override;
  bool CompareIndexDefinitions(const TIndexDefinition& FirstIndexDefinition,
                               const TIndexDefinition& SecondIndexDefinition,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch) override;
  void SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer, std::int32_t BeginFieldCount,
                const std::uint8_t* EndBuffer, std::int32_t EndFieldCount) override;
  void ResetRange() override;
  bool RangeInEffect() const override { return position_.Tree() != nullptr && position_.Tree()->RangeInEffect(); }

  // ---- bookmarks ----
  // FKeySize bytes in index order (the current key), 4 in physical order.
  std::int32_t BookmarkSize() const override;
  void GetBookmark(std::uint8_t* BookmarkBuffer) const override;
  int CompareBookmarks(const std::uint8_t* FirstBuffer, const std::uint8_t* SecondBuffer) const override;
  bool SetToBookmark(const std::uint8_t* BookmarkBuffer, bool NearSet,
                     bool SuppressChangeDetection = false) override;

  // ---- locks (nothing on an exclusive cursor or a table marked read-only) ----
  // 0: the current record.
  void LockRecord(std::int32_t RecordToLock) override;
  void UnlockRecord(std::int32_t RecordToUnlock) override;
  void LockTable() override;
  void UnlockTable() override;
  bool TryLockTableForTransaction() override;
  void WriteLockTable();
  void WriteUnlockTable();
  void ReadLockTable();
  void ReadUnlockTable();
  bool RecordIsLocked() const override;
  bool TableIsLocked() const override;
  bool LockSemaphore(std::int32_t SemaphoreToLock) override;
  bool UnlockSemaphore(std::int32_t SemaphoreToUnlock) override;
  void FlushOSBuffers() override;
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);

  // ---- filters ----
  // A callback filter, inactive; 9482 beyond 64 filters. The cursor owns it.
  TFilter* AddFilter(void* ClientData, TFilterFunction FilterCallBack, bool UseExisting = false) override;
  // An expression filter (text or ready-made tree) or, with neither, a
  // callback filter; inactive. 9482 beyond 64 filters, 10051 for a text
  // that does not parse or check, is not boolean, or for nothing to filter
  // by (filter_expression.cc).
  TFilter* AddFilter(const TAddFilterParams& Params) override;
  // The levels of all filters combined by the AND rule; olNone without.
  TOptimizeLevel FilterOptimizeLevel() const override;
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* NextToken, bool CalculateCosts) override;
  // nullptr: all filters. 10050 for a filter not of this cursor.
  void DropFilter(TFilter* FilterHandle) override;
  void ActivateFilter(TFilter* FilterHandle) override;
  void DeactivateFilter(TFilter* FilterHandle) override;
  bool FiltersInEffect() const override { return filters_.InEffect(); }
  // The hooks' and every callback filter's client data become NewClientData.
  void CheckCallbacks(void* NewClientData) override;
  std::int32_t FilterRecordCount() const { return filters_.RecordCount(); }
  double FilterExecutionTime() const override { return filters_.ExecutionTime(); }

  // ---- read-ahead ----
  // Index pages the current index's tree has visited since the index was
  // chosen (statistics).
  std::int64_t IndexPageVisits() const { return position_.Tree() != nullptr ? position_.Tree()->PageVisits() : 0; }

 private:
  // Runs Body inside one read bracket, ended explicitly on its normal way
  // out (cursor_read_bracket.h).
  template <typename TBody>
  decltype(auto) InReadBracket(TBody&& Body, bool SuppressChangeDetection = false);

  // Read-path parts of the open and close.
  void OpenReadPath();
  void CloseReadPath();
  // The tree of the current index (none in physical order).
  void RebuildTree();
  // The same over an index whose file was rewritten: the range's keys still
  // belong to the index and stay in effect.
  void RebuildTreeKeepingRange();
  bool BeginReadStep(bool SuppressChangeDetection = false);
  // The engine's settings for the filter passes of the operation starting.
  TFilterPassSettings EnginePassSettings() const;
  // TCursorPositionHost: what the position's moves need.
  bool PositionInPhysicalOrder() const override;
  bool PositionCursorOpen() const override;
  std::int32_t PositionRecordsUsed() const override;
  bool ReadRecordInto(std::int32_t RecordNum, TReadDirection Direction, std::uint8_t* Into) override;
  void CompletePositionRecord(std::uint8_t* RecordBuffer) override;
  // SetToBookmark inside a read bracket the caller holds.
  bool SetToBookmarkIn(const std::uint8_t* BookmarkBuffer, bool NearSet);
  // Refreshes when taking a lock found the table changed.
  void RefreshAfterLock(bool Changed);
  // Locate's steps (cursor_locate.h).
  friend class TCursorLocate;
  // The filter state's steps over the table (filter_refresh.h) and the
  // expression filters' index and record paths (filter_evaluation.h).
  friend class TFilterRefresh;
  friend class TFilterEvaluation;
  void CleanPhysicalBitmap() override;
  // Record blocks.
  std::uint16_t ReadRecordsForward(std::int32_t FirstSlot, std::int32_t& LastSlot,
                                   std::uint8_t* Bookmarks, std::uint8_t* Records);
  std::uint16_t ReadRecordsBackward(std::int32_t& NumRecords, std::uint8_t* Records, bool Compact,
                                    std::uint8_t* Bookmarks);

  // The current index's tree and walk, the current record and its place.
  TCursorPosition position_{*this, filters_, FBOF, FEOF};
  // Holds on the table read lock taken by this cursor's open strict reads.
  std::uint32_t FReadBracketHolds = 0;
  // Passes open on this cursor: those keeping the lock its reads take, and
  // those that took it at their start (strict change detection).
  std::uint32_t FReadPassHolds = 0;
  std::uint32_t FReadPassLocks = 0;
  // The range of the current index: its keys, handed to the tree.
  TCursorRange range_{position_};
  // The filters, the range bitmap, their combined result and its key list.
  TCursorFilters filters_;
  bool FServerSynched = true;

 public:
  // ==== record changes (record_prepare.cc, record_changes.cc; the writer's
  // steps in TRecordWriter) ====================================================
  // A change that raises leaves the files and the header counters as they
  // were.

  // Zero-fills RecordSize() bytes.
  void ClearRecord(std::uint8_t* RecordBuffer) const override;
  void InitRecord(std::uint8_t* RecordBuffer) override;
  void CanonicalizeRecord(std::uint8_t* RecordBuffer) const override;
  TMD5Digest CalcRecordHash(const std::uint8_t* RecordBuffer) const override;
  std::vector<const TFieldDefinition*> StoredFieldDefinitions() const override;
  // The key of index slot `IndexPos` for the record, KeySize bytes.
  std::vector<std::uint8_t> BuildKey(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer) const;

  // Inserts the record; the caller's buffer receives the new record number,
  // RecordID, auto-increment values and hash. The cursor then stands on it.
  void AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options) override;
  void AppendRecord(std::uint8_t* RecordBuffer) { AppendRecord(RecordBuffer, TAppendOptions{}); }
  void ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt = true, bool SkipKeyChecks = false) override;
  void DeleteRecord(std::uint8_t* RecordBuffer) override;
  void CancelRecord() override;

  // The write path's current record until navigation provides one: makes
  // record `RecordNumber` (live) current, 8709 when there is none.
  void SetCurrentRecordForChange(std::int32_t RecordNumber) override;
  void BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) override;
  std::int32_t CurrentRecordNumber() const { return position_.Number(); }
  const std::vector<std::uint8_t>& CurrentRecord() const override { return position_.Record(); }

 private:
  // ---- debug self-checks (cursor_checks.h, cursor_checks.cc) ----
  friend class TCursorChecks;
  template <class> friend class TCursorPartCheck;
  void EnterChecked() { ++checked_depth_; }
  // The end of a checked operation: the outermost one checks Parts and
  // stops the process when one of them breaks an invariant.
  void LeaveChecked(std::uint32_t Parts, const char* Operation);
  // Checked operations running on this cursor (they nest).
  std::uint32_t checked_depth_ = 0;

 public:
  // ==== index management (index_management.cc, index_stats.cc) ================
  void AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {}) override;
  // The next secondary slot takes the definition.
  void AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {}) override;
  void DeleteIndex(const std::string& DeleteIndexName) override;
  void DeleteAllIndexes() override;
  // Selects the index of that name (case-insensitive, not trimmed; the empty
  // name is the primary index) as SetIndexPos does; 10022 when none has it.
  void SetIndexName(const std::string& Name) override;
  std::uint8_t IndexCount() const override { return FDataTable != nullptr ? FDataTable->Headers().IndexCount() : 0; }
  bool AutoPrimaryIndex() const override { return FDataTable != nullptr && FDataTable->Headers().AutoPrimaryIndex(); }

 private:
  // Steps of the open after the table object is known.
  void InitializeOpen();
  // The header of a table whose index file was missing: default primary and
  // full-text definitions, written under the table write lock.
  void RebuildMissingIndex();
  // The steps of index management (index_management.h).
  friend class TIndexManagement;
  std::string ReadClosedDataHeader(TDataHeader& Header);
  // The session password whose digest matches, asking the hook while none
  // does; 10498 when none is given.
  std::string FindTablePassword(const TMD5Digest& Digest);

  // Deletes the index file this open recreated but could not set up, when
  // nobody else uses it.
  void DropRecreatedIndexFile();

  // ---- record changes (the writer's steps of the cursor, record_changes.cc) ----
  // Whether the cursor stands on a record it can change: reached by any
  // navigation, search or bookmark, by an append or by
  // SetCurrentRecordForChange. Closing and opening clear the position and
  // leave the cursor before the first record, so a record number of an
  // earlier open never counts; at either crack there is no record.
  bool HasCurrentRecordForChange() const override {
    return FDataTable != nullptr && position_.Number() > 0 && !FBOF && !FEOF &&
           position_.Record().size() >= layout_.RecordSize();
  }
  // Table write lock (or the refresh inside a transaction); false when no
  // unlock is due afterwards.
  bool BeginChange() override;
  void EndChange(bool Unlock) override;
  // A temporary table this cursor holds exclusively (a statement's result
  // or work table, a cursor's cache): nothing else reads its files.
  bool IsPrivateTable() const;
  // Reads the stored record `RecordNumber` into `Into`.
  void ReadStoredRecord(std::int32_t RecordNumber, std::vector<std::uint8_t>& Into) override;
  void StandOnChangedRecord() override;
  bool WriteChangeBlobs(std::uint8_t* Image, const std::uint8_t* Owner, TBlobWriteJournal& Journal) override;
  bool EmptyChangeBlobs(std::uint8_t* Image, TBlobWriteJournal& Journal) override;
  bool ChangeRecordTextWords(const std::vector<std::vector<std::uint8_t>>& Remove,
                             const std::vector<std::vector<std::uint8_t>>& Add, std::int32_t RecordNumber,
                             std::function<void()>& Undo) override;
  [[noreturn]] void RaiseChangeError(std::uint16_t Code) const override { RaiseError(Code); }

  std::int32_t dropped_by_last_build_ = 0;

 public:
  // ==== BLOB access (blob_access.cc; the open values in TCursorBlobs) ========
  // FieldNum is a logical field number, or a physical one with
  // UsePhysicalFields. Modes: 1 read, 2 read and write, 3 private copy.

  std::int32_t OpenBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::uint8_t Mode,
                        bool UsePhysicalFields = false, bool SystemBlob = false) override;
  std::int32_t GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                       std::int32_t Offset, void* Buffer, std::int32_t ReadBytes,
                       bool UsePhysicalFields = false) override;
  void PutBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t Offset,
               const void* Buffer, std::int32_t WriteBytes, bool UsePhysicalFields = false) override;
  // Mode 2 only: the value's size becomes NewBytes.
  void TruncateBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t NewBytes,
                    bool UsePhysicalFields = false) override;
  std::int32_t GetBlobSize(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                           bool UsePhysicalFields = false) override;
  // Ends one use; the last one frees the buffer and puts the block number
  // back into the slot.
  void FreeBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, bool UsePhysicalFields = false,
                bool SystemBlob = false) override;
  bool ValidBlobHandle(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                       bool UsePhysicalFields = false) override;
  void FreeAllBlobs(bool ForceFree) override;
  void CancelAllBlobs(std::uint8_t* RecordBuffer) override;
  void CreateBlobCopies(std::uint8_t* RecordBuffer, bool UsePhysicalFields = false) override;

 private:
  // The steps that reach the table: slots, handles, chains (blob_chains.h).
  friend class TBlobChains;
  // The open BLOB buffers and those the running change wrote.
  TCursorBlobs blobs_;
  // The record changes: the edit's image, the running change's journal.
  TRecordWriter writer_{*this, *this, position_, blobs_};

  bool index_rebuilt_ = false;
  // The table's HeaderRereads when the stamps were last taken: the stamps
  // of a transaction or flush that went back are written again by the
  // next commits of other processes.
  std::uint32_t last_header_rereads_ = 0;
  bool index_rebuild_failed_ = false;
  // ReadOnly as the user set it before the open.
  bool requested_read_only_ = false;

 public:
  // ==== what SQL result sets need (cursor_result_support.cc) ======================
  // The base mapping, and the current-record buffer follows the new record
  // size (computed fields of a mapping lie behind the stored record).
  void SetFieldMapping(std::span<const TFieldDefinition> Definitions) override;

  // ==== filter re-binding (filter_keys.cc) =====================================
  void ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                   pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) override;


  // ==== maintenance and exchange ==================================================
  // Empty, optimise and copy are TTableOptimizer's (table_optimize.h), verify
  // and repair TTableRepair's (table_repair_internal.h), the alter
  // TTableAlteration's, import and export free functions (text_exchange.h);
  // their comments say what each does. The Send... flags matter only to a
  // remote call.

  void EmptyTable() override;
  std::int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                             bool SendProgress = false) override;
  // Writes what the open cursor shows into a new table NewTableName of the
  // database NewDataDirectoryName (empty: the cursor's own; "Memory").
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 bool CopyIndexes, bool SendProgress = false) override;
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild, bool RecoverDeletedRecords) override;
  bool CanRecoverDeletedRecords() const override { return true; }
  std::int32_t ImportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                           const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecimalSeparator, bool ReadHeaders,
                           bool SendProgress) override;
  // Writes the records the cursor shows into a new delimited text file;
  // answers the records written (11310).
  std::int32_t ExportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                           const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecimalSeparator, bool WriteHeaders,
                           bool SendProgress) override;
  bool UpgradeTable(bool SendProgress, bool SendLog) override;
  void AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                  std::uint8_t IndexCount, TIndexSlots& Indexes,
                  const TAlterTableOptions& Options = {}) override;

 private:
  // What the maintenance and exchange code outside the face may reach of
  // its private steps (maintenance_access.h).
  friend class TMaintenanceAccess;
  // The alter's steps (table_alteration.h).
  friend class TTableAlteration;

 public:
  // ==== binary table stream and cached updates (TTableStream,
  // table_stream.h; TCachedUpdates, cursor_cached_updates.h) =======================

  void SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress) override;
  void LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                      std::uint8_t Mode, bool SendProgress, bool SendErrors) override;
  // Moves to the record current in Source, a local cursor on the same
  // table; 8710 when it cannot be found or Source is no local cursor.
  void SetToCursor(TCursorInterface& Source) override;

  // Creates the cache on the first call, then refills it from this cursor.
  // The cursor stays owned by this one and lives until CloseCursor.
  TLocalDataCursor* GetCachedUpdatesCursor() override;
  void PopulateCachedUpdates() override;
  void SaveCachedUpdatesSource(std::vector<std::uint8_t>& DestBuffer) override;
  void ApplyCachedUpdatesToCursor(TCursorInterface& DestCursor, bool SendErrors) override;
  void SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) override;
  TCachedUpdatesCapability* CachedUpdatesCapability() override { return this; }
  TLocalFilesCapability* LocalFilesCapability() override { return this; }

  void SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) override;
  void UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer);
  bool IndexExists(const std::string& NewName) override;

 private:
  // The stream's steps (table_stream.h, a load's in TStreamLoad) and the
  // cache's (TCachedUpdates, cached_updates.cc).
  friend class TTableStream;
  friend class TStreamLoad;
  friend class TCachedUpdates;

  // The cache (its session, directory and cursor) and its error callback;
  // on a cache cursor, that its record operations mark their changes.
  TCachedUpdates cached_;

 public:
  // ==== full-text index (TFullText, full_text.h; the word keys in
  // text_index.h) ================================================================
  // The table's word rules are loaded once per open, and rules set on the
  // cursor are written when it closes.

  void GetTextIndexParams() override;
  // The rules (loaded first).
  const TLocaleStringList& TextStopWords() override;
  const TCharSet& TextSpaceChars() override;
  const TCharSet& TextIncludeChars() override;
  // The three rules as one value (loaded first).
  TTextWordRules TextWordRules() override;

 private:
  // The full-text steps over the table (full_text.h) and the word keys
  // (text_index.h).
  friend class TFullText;
  friend class TTextIndex;
  friend class TBulkAppend;
  // The word rules, the word tests and the full-text step of changes.
  TCursorTextIndex text_;

 private:
  // ==== steps of the cursor's own code (its parts, its maintenance code
  // and the step classes); tests reach the parts and their steps through
  // TLocalCursorTestAccess (local_cursor_test_access.h) ====
  friend class TLocalCursorTestAccess;
  // False on an exclusive cursor or a table marked read-only; otherwise
  // whether any of the table's stamps differs from the cursor's.
  bool PerformChangeDetection() const;
  // Whether the record passes the range and the active filters (a deleted
  // record never does and loses its bits).
  bool RecordPassesRangeAndFilters(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) override;
  void RaiseAutoIncCounter(std::int32_t Value);

 private:
  // ==== the operations callers reach through a narrow interface of
  // their own (the interface states each contract; the definitions say
  // what this cursor does) ====
  // ---- the block cache (TBufferCursor)
  bool TryReadLockTable() override;
  std::int32_t ReadAheadHint(TReadDirection direction) override;
  void RecordsAhead(TReadDirection direction, std::int32_t limit, std::vector<std::int32_t>& numbers) override;
  // ---- expressions over the cursor's records (TExpTableFunctionSource: TEXTSEARCH,
  // TEXTOCCURS, LASTAUTOINC)
  bool ExpTextSearch(std::uint16_t field_number, const std::string& field_name,
                     std::string_view words, std::string_view value) override;
  std::uint16_t ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                              std::string_view words, std::string_view value) override;
  std::int32_t ExpLastAutoIncID() override { return LastAutoIncID(); }
  // ---- the server (TCursorServices; record_blocks.cc, record_changes.cc,
  // cursor_bookmarks.cc)
  void VerifyBookmarkPosition(const std::uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) override;
  bool ServerSynched() const override { return FServerSynched; }
  void SetServerSynched(bool Value) override { FServerSynched = Value; }
  std::uint16_t ReadFirstRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                     std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadNextRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                    std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadPriorRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                     std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadLastRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                    std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t ReadOffset, std::int32_t& NumRecords,
                                        std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t ReadOffset, const std::uint8_t* BookmarkBuffer,
                                        bool ResetPosition, std::int32_t& NumRecords,
                                        std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) override;
  void RefreshRecordBlock(std::int32_t NumRecords, std::uint8_t* RecordsBuffer,
                          std::uint8_t* BookmarksBuffer) override;
  void AddRecordBlock(std::int32_t& RecordsAdded, const std::uint8_t* ParamRecordBuffer,
                      std::span<const std::span<const std::uint8_t>> BlobData,
                      std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) override;
  void UpdateRecordBlock(std::int32_t& RecordsUpdated, const std::uint8_t* ParamRecordBuffer,
                         std::span<const std::span<const std::uint8_t>> BlobData,
                         std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) override;
  void DeleteRecordBlock(std::int32_t NumRecords, std::int32_t& RecordsDeleted,
                         std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) override;
  void CacheError(std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                  std::uint8_t* OldRecordBuffer, const std::exception& E,
                  std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) override;
  // ---- the table's own files (TLocalFilesCapability)
  void BeginReadPass() override;
  void EndReadPass() override;
  bool SuppressTriggers() const { return writer_.SuppressTriggers(); }
  void SetSuppressTriggers(bool Value) override { writer_.SetSuppressTriggers(Value); }
  bool SuppressRecordIDs() const { return writer_.SuppressRecordIDs(); }
  void SetSuppressRecordIDs(bool Value) override { writer_.SetSuppressRecordIDs(Value); }
  void ExpectChangesOf(std::vector<std::int32_t> RecordNumbers) override {
    writer_.ExpectChangesOf(std::move(RecordNumbers));
  }
  // ---- the record writer (TRecordWriterHost; record_prepare.cc, filter_state.cc)
  void CheckRecordValidity(const std::uint8_t* RecordBuffer) override;
  void SetAutoIncFields(std::uint8_t* RecordBuffer, bool Increment) override;
  void RaiseAutoIncCounterForChange(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord) override;
  void SetRecordID(std::uint8_t* RecordBuffer, bool Increment) override;
  void RefreshRangeAndFilterUpdate(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) override;
  void RefreshRangeAndFilterDelete(std::int32_t RecordNumber) override;
  bool MarksCachedChanges() const override { return cached_.MarksChanges(); }
};

}  // namespace vedrix
