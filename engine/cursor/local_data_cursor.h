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
                               private TRecordWriterHost {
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
  // The first step of every read: the table read lock with strict change
  // detection, else RefreshIfChanged. End every read with EndRead.
  // Answers whether the cursor found the table changed.
  bool BeginRead();
  void EndRead();
  // Detects another user's change now (read lock taken and released).
  bool Refresh() override;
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
  void BeginReadPass() override;
  void EndReadPass() override;
  // Writes the table's changed buffers and the headers asked for; an
  // exclusive cursor without ForceFlush only renews the stamps of those
  // headers. Then synchronises the cursor's stamps.
  void FlushBuffers(const TCursorFlushOptions& Options) override;

  // ---- TBufferCursor --------------------------------------------------------------
  // Takes the table read lock (nothing on an exclusive or read-only-marked
  // table, or without a table: true). False only when taking it found
  // another process's change and the table dropped its caches.
  bool TryReadLockTable() override;
  // The records the next reads in that direction will want
  // (GetReadAheadRecordCount, at most 256); the cache reads them in one go.
  std::int32_t ReadAheadHint(TReadDirection direction) override;

  // ---- table definitions ---------------------------------------------------------
  // Creates the table named by TableName (closed, exclusive, writable
  // cursor). Page and block sizes are rounded up to multiples of 8, then the
  // structure is checked (TTableDefinitionChecker); the normalised
  // definitions are stored back into Fields and Indexes.
  void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                   std::uint8_t IndexCount, TIndexSlots& Indexes,
                   const TCreateTableOptions& Options = {}) override;
  // Deletes the closed table's files; its password must be known.
  void DeleteTable() override;
  // Renames the closed table within its directory; its password must be
  // known.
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
  // 1-based place of the current record in the range; 0 without one and in
  // physical order.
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
  // Switches the current index (0 primary, 1..IndexCount, 255 physical
  // order): the range is dropped, filters recomputed, the current record
  // kept. 10022 for a slot without an index.
  void SetIndexPos(std::uint8_t Position) override;
  // Refreshes range, filters and position without asking for changes.
  void ForceRefresh() override;

  // ---- reading (results 0, 8705 BOF, 8706 EOF, 8709 no current record) ----
  // With LockIt the record is locked (pessimistic protocol) and the hash in
  // RecordBuffer must equal the stored record's, else 8708 (lock released).
  std::uint16_t GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt = false) override;
  std::uint16_t GetNextRecord(std::uint8_t* RecordBuffer) override;
  std::uint16_t GetPriorRecord(std::uint8_t* RecordBuffer) override;

  // ---- keys ----
  // The key of the current index for a record: per key field a flag byte
  // and its key form, a non-unique index's RecordID last. KeyBuffer holds
  // the index's KeySize bytes.
  void GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const override;
  // The same for index slot IndexPos.
  void GetIndexKeyValues(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                         std::uint8_t* KeyBuffer) const;
  // -1, 0, 1 under the current index over Length bytes (0: the key size).
  int CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2, std::int32_t Length) const override;

  // ---- search, locate and ranges ----
  // Buffer is a key (KeyProvided) or a record; nullptr answers false. A
  // partial search (SearchFieldCount below the key's fields, a non-unique
  // index, or a PartialLength) lands on the first key that matches; a full
  // key of a unique index without IsSoftSeek that misses leaves the cursor
  // where it was. NewRecordBuffer receives the record stood on afterwards.
  bool Find(bool KeyProvided, const std::uint8_t* Buffer, std::int32_t SearchFieldCount,
            bool IsSoftSeek, std::uint16_t PartialLength, std::uint8_t* NewRecordBuffer) override;
  // The full key of the record in Buffer, exactly.
  bool ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) override;
  // Fields are physical field numbers, values from RecordBuffer; a
  // LastPartialLength above 0 matches the last field as a prefix. Uses the
  // first index whose leading fields are Fields, else a temporary filter;
  // a miss leaves the cursor where it was.
  bool Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
              const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
              std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) override;
  bool IndexAvailableForFields(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                               bool IsCaseInsensitive, bool MatchDescending,
                               std::uint8_t& AvailableIndexPos) override;
  bool CompareIndexDefinitions(const TIndexDefinition& FirstIndexDefinition,
                               const TIndexDefinition& SecondIndexDefinition,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch) override;
  // Keys (KeysProvided) or records; a field count between 0 and the key's
  // fields (or any count on a non-unique index) makes a partial key whose
  // rest is filled low (begin) or high (end). A missing buffer leaves that
  // end of the range open.
  void SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer, std::int32_t BeginFieldCount,
                const std::uint8_t* EndBuffer, std::int32_t EndFieldCount) override;
  void ResetRange() override;
  bool RangeInEffect() const override { return position_.Tree() != nullptr && position_.Tree()->RangeInEffect(); }

  // ---- bookmarks ----
  // FKeySize bytes in index order (the current key), 4 in physical order.
  std::int32_t BookmarkSize() const override;
  void GetBookmark(std::uint8_t* BookmarkBuffer) const override;
  int CompareBookmarks(const std::uint8_t* FirstBuffer, const std::uint8_t* SecondBuffer) const override;
  // With NearSet the cursor goes to the bookmark's place or the nearest
  // record after it and the answer is true; otherwise true only when it
  // stands on the bookmarked record.
  bool SetToBookmark(const std::uint8_t* BookmarkBuffer, bool NearSet,
                     bool SuppressChangeDetection = false) override;
  // The server's check before a client's positioning request.
  void VerifyBookmarkPosition(const std::uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) override;
  bool ServerSynched() const override { return FServerSynched; }
  void SetServerSynched(bool Value) override { FServerSynched = Value; }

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

  // ---- record blocks (results 0, 8705, 8706; NumRecords: slots filled) ----
  // RecordsBuffer: NumRecords slots of RecordSize bytes; BookmarksBuffer:
  // NumRecords slots of BookmarkSize bytes.
  std::uint16_t ReadFirstRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                     std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadNextRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                    std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadPriorRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                     std::uint8_t* BookmarksBuffer) override;
  std::uint16_t ReadLastRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                    std::uint8_t* BookmarksBuffer) override;
  // The block starts with logical record ReadOffset.
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t ReadOffset, std::int32_t& NumRecords,
                                        std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) override;
  // The block starts ReadOffset records after the bookmarked one (1: the
  // next); 8706 with no slot filled when the bookmark's record is gone.
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t ReadOffset, const std::uint8_t* BookmarkBuffer,
                                        bool ResetPosition, std::int32_t& NumRecords,
                                        std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) override;
  // Re-reads every slot by its bookmark; the status byte of a slot says 0
  // read, 1 gone (8708 in the record-number slot), 2 failed (the error code).
  void RefreshRecordBlock(std::int32_t NumRecords, std::uint8_t* RecordsBuffer,
                          std::uint8_t* BookmarksBuffer) override;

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
  // Rates every node of an evaluation tree of this cursor's table (level,
  // and with CalculateCosts the expected count and the cost in bytes read);
  // answers the root's level (filter_optimizer.cc).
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
  // After the cursor's own insert or change of a record (RecordBuffer its
  // new image) and after its delete: the range's sequence numbers and, with
  // filters in effect, the record's bits follow, one record at a time.
  void RefreshRangeAndFilterUpdate(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer);
  void RefreshRangeAndFilterDelete(std::int32_t RecordNumber);

  // ---- read-ahead ----
  // Index pages the current index's tree has visited since the index was
  // chosen (statistics).
  std::int64_t IndexPageVisits() const { return position_.Tree() != nullptr ? position_.Tree()->PageVisits() : 0; }

 private:
  // Holds the read bracket of one operation (EndRead on every exit).
  class TReadBracket;

  // Read-path parts of the open and close.
  void OpenReadPath();
  void CloseReadPath();
  // The tree of the current index (none in physical order).
  void RebuildTree();
  bool BeginReadStep(bool SuppressChangeDetection = false);
  // The engine's settings for the filter passes of the operation starting.
  TFilterPassSettings EnginePassSettings() const;
  void RefreshRangeAndFilters();
  void RepositionCurrentRecord();
  void ClearPosition();
  void MoveToFirst();
  void MoveToLast();
  // MoveToFirst (Last false) and MoveToLast.
  void MoveToEnd(bool Last);
  void MoveBy(std::int32_t N);
  void SyncFromTree();
  // Puts the index position on the current record after the write path
  // made it current (an append, SetCurrentRecordForChange), so that a
  // refresh finds it again and the next step starts from it.
  void PlaceTreeOnCurrentRecord() override;
  void RefreshCurrentRecord(std::uint8_t Direction);
  void VerifyCurrentRecord(std::uint8_t Direction);
  bool CurrentPasses();
  // Reads record RecordNum into Into (RecordSize bytes); a read that found
  // the table changed is repeated once. False when it stays unreadable.
  bool ReadRecordInto(std::int32_t RecordNum, TReadDirection Direction, std::uint8_t* Into);
  std::uint16_t CopyOutCurrent(std::uint8_t* RecordBuffer, std::uint16_t Code);
  void SetToPhysicalRecordNumber(std::int32_t RecordNum);
  // SetToBookmark inside a read bracket the caller holds.
  bool SetToBookmarkIn(const std::uint8_t* BookmarkBuffer, bool NearSet);
  // Refreshes when taking a lock found the table changed.
  void RefreshAfterLock(bool Changed);
  // Find's steps: one search in the current tree, then the cursor takes
  // the record the tree landed on (the last one past the end).
  bool FindSteps(std::vector<std::uint8_t>& Key, std::int32_t SearchFieldCount, bool IsSoftSeek,
                 std::uint16_t PartialLength, std::int32_t& CompareLength);
  bool LocateByIndex(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                     std::uint8_t* NewRecordBuffer, std::uint16_t PartialLength, bool IsSoftSeek,
                     std::int32_t SearchFieldCount);
  bool LocateByFilter(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                      std::uint8_t* NewRecordBuffer, std::uint16_t LastPartialLength,
                      bool IsCaseInsensitive, const std::uint8_t* RecordBuffer);
  // Locate's test of a record: the fields hold the values of RecordBuffer
  // under Locate's options (locate_collated.cc).
  std::function<bool(const std::uint8_t*)> LocateMatcher(std::uint16_t NumberOfFields,
                                                         const std::uint16_t* Fields,
                                                         const std::uint8_t* RecordBuffer,
                                                         bool IsCaseInsensitive,
                                                         std::uint16_t LastPartialLength);
  // How an index answers a Locate: its key range is exact; the range is
  // inexact under the collation (a prefix or a case-insensitive text under
  // a locale other than 0) and the run of keys around the first field's
  // text holds every match; or only the scan finds them all.
  enum class TLocateKeyRange { Exact, AroundFirstField, None };
  TLocateKeyRange LocateKeyRangeOf(std::uint8_t IndexPos, std::uint16_t NumberOfFields,
                                   const std::uint16_t* Fields, const std::uint8_t* RecordBuffer,
                                   bool IsCaseInsensitive, std::uint16_t LastPartialLength);
  // Walks that run of index IndexPos and stops on the first record the
  // test accepts.
  bool LocateAroundKeyRange(std::uint8_t IndexPos, std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                            const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                            std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer);
  // Positions the cursor on record RecordNum (Stored: its record) found
  // through another tree; false when it is not in the cursor's order.
  bool PositionOnLocatedRecord(std::int32_t RecordNum, const std::uint8_t* Stored);
  // One end of a range: the key of Buffer (a key or a record) filled for a
  // partial key; the open end without a buffer.
  std::vector<std::uint8_t> BuildRangeKey(const std::uint8_t* Buffer, bool KeysProvided,
                                          std::int32_t FieldCount, bool High) const;
  // Expression filters: the index path and the record-by-record path
  // (filter_expression.cc, filter_optimizer.cc, key_ranges.cc).
  friend class TFilterEvaluation;
  void EvaluateFilterExpression(TFilter& Filter, TDataBitmap& Bitmap, bool UpperAnd);
  // Filter state.
  void UpdateFiltersInEffect();
  void UpdateRangeBitmap();
  void UpdateFilter(TFilter& Filter);
  void UpdateAllFilters();
  void CombineFilterBitmaps();
  void UpdateRecordInFilters(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer);
  void DeleteRecordFromFilters(std::int32_t RecordNumber);
  void ScanRecordsIntoBitmap(TDataBitmap& Bitmap, const TFilter& Filter, bool UpperAnd);
  void ApplyFilterBitmapToTree();
  // Combines the active filters' bitmaps, hands the result to the tree and
  // rebuilds the filter key list: what every change of the filter set needs.
  void RefreshFilterResult();
  // Clears the bits of deleted records among the set bits of Bitmap.
  void ClearDeletedRecords(TDataBitmap& Bitmap);
  // Visits the records whose bits are set and clears the bits of those
  // that are deleted or that Filter (when given) rejects.
  void KeepRecordsInBitmap(TDataBitmap& Bitmap, const TFilter* Filter);
  // In physical order without filters the bitmap keeps the bits of deleted
  // records until they are met; counting moves clear them first.
  void CleanPhysicalBitmap();
  // Record blocks.
  std::uint16_t ReadRecordsForward(std::int32_t FirstSlot, std::int32_t& LastSlot,
                                   std::uint8_t* Bookmarks, std::uint8_t* Records);
  std::uint16_t ReadRecordsBackward(std::int32_t& NumRecords, std::uint8_t* Records, bool Compact,
                                    std::uint8_t* Bookmarks);

  // The current index's tree and walk, the current record and its place.
  TCursorPosition position_;
  // Holds on the table read lock taken by this cursor's open strict reads.
  std::uint32_t FReadBracketHolds = 0;
  // Passes open on this cursor: those keeping the lock its reads take, and
  // those that took it at their start (strict change detection).
  std::uint32_t FReadPassHolds = 0;
  std::uint32_t FReadPassLocks = 0;
  // The range of the current index: its keys, handed to the tree.
  TCursorRange range_;
  // The filters, the range bitmap, their combined result and its key list.
  TCursorFilters filters_;
  bool FServerSynched = true;
  std::int64_t FTotalReadAheads = 0;
  std::int64_t FTotalSizeReadAheads = 0;

 public:

  // ---- facts -----------------------------------------------------------------------

  // ==== record changes (record_prepare.cc, record_changes.cc) =================
  // Insert, modify and delete of one record with every index key, the unique
  // checks, validity checks, auto-increment values, RecordIDs, record hashes,
  // record and table locks, triggers and the error hook. A change that
  // raises leaves the files and the header counters as they were (see
  // record_changes.cc for how).

  // Zero-fills RecordSize() bytes.
  void ClearRecord(std::uint8_t* RecordBuffer) const override;
  // Zero-fills, then gives every stored non-BLOB field with a Default text
  // its default (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and
  // CURRENT_GUID in any case are evaluated now).
  void InitRecord(std::uint8_t* RecordBuffer) override;
  // 9732 for a required field that is null, 9730 / 9731 for a value below
  // its Minimum or above its Maximum.
  void CheckRecordValidity(const std::uint8_t* RecordBuffer);
  // Increment false: null auto-increment fields get LastAutoIncID + 1
  // (wrapping to 1). Increment true: LastAutoIncID takes the largest value
  // of those fields, and the session's last auto-increment value follows.
  void SetAutoIncFields(std::uint8_t* RecordBuffer, bool Increment);
  // The same for a changed record: each auto-increment field whose value
  // differs from the old image's raises the counter as an insert does.
  void RaiseAutoIncCounterForChange(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord);
  // Increment false: the record's RecordID := LastRecordID + 1 (wrapping to
  // 1) unless RecordIDs are suppressed. Increment true: LastRecordID takes
  // the record's when larger.
  void SetRecordID(std::uint8_t* RecordBuffer, bool Increment);
  // Zeroes what no value owns (bytes after a string's terminator, the value
  // of a null field, padding), so that equal values give equal bytes.
  void CanonicalizeRecord(std::uint8_t* RecordBuffer) const override;
  // The MD5 digest of the canonical record from byte 25 (BLOB and hidden
  // fields as zeros in a table with BLOB fields or a result set).
  TMD5Digest CalcRecordHash(const std::uint8_t* RecordBuffer) const override;
  // The table's stored field definitions in field order.
  std::vector<const TFieldDefinition*> StoredFieldDefinitions() const override;
  // The key of index slot `IndexPos` for the record, KeySize bytes.
  std::vector<std::uint8_t> BuildKey(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer) const;

  // Inserts the record; the caller's buffer receives the new record number,
  // RecordID, auto-increment values and hash. The cursor then stands on it.
  void AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options) override;
  void AppendRecord(std::uint8_t* RecordBuffer) { AppendRecord(RecordBuffer, TAppendOptions{}); }
  // Replaces the current record by the buffer (its RecordID never
  // changes). With UnlockIt and the pessimistic protocol the record lock of
  // the edit is released.
  void ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt = true, bool SkipKeyChecks = false) override;
  // Deletes the current record; the buffer must hold the record as the
  // caller read it (8708 when another user changed or deleted it since).
  void DeleteRecord(std::uint8_t* RecordBuffer) override;
  // Ends an edit without a change (pessimistic: unlocks the record).
  void CancelRecord() override;

  // The write path's current record until navigation provides one: makes
  // record `RecordNumber` (live) current, 8709 when there is none.
  void SetCurrentRecordForChange(std::int32_t RecordNumber) override;
  // The begin of an edit: copies the current record into RecordBuffer and
  // keeps it as the edit's old image; with LockIt and the pessimistic
  // protocol the record is locked, and 8708 is raised when the stored record
  // no longer equals the cursor's copy.
  void BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) override;
  std::int32_t CurrentRecordNumber() const { return position_.Number(); }
  const std::vector<std::uint8_t>& CurrentRecord() const override { return position_.Record(); }
  bool SuppressTriggers() const { return writer_.SuppressTriggers(); }
  void SetSuppressTriggers(bool Value) override { writer_.SetSuppressTriggers(Value); }
  bool SuppressRecordIDs() const { return writer_.SuppressRecordIDs(); }
  void SetSuppressRecordIDs(bool Value) override { writer_.SetSuppressRecordIDs(Value); }

 private:
  // ---- debug self-checks (cursor_checks.h, cursor_checks.cc) ----
  // The first broken invariant of the parts named (TCursorPart bits) with
  // the part's name before it; empty when all hold.
  std::string CheckPartInvariants(std::uint32_t Parts) const;
  template <class> friend class TCursorPartCheck;
  void EnterChecked() { ++checked_depth_; }
  // The end of a checked operation: the outermost one checks Parts and
  // stops the process when one of them breaks an invariant.
  void LeaveChecked(std::uint32_t Parts, const char* Operation);
  // Checked operations running on this cursor (they nest).
  std::uint32_t checked_depth_ = 0;

 public:

  // ==== index management (index_management.cc, index_stats.cc) ================
  // Adding and deleting indexes needs an open cursor set to exclusive and
  // writable (10253, 11013); an add first commits a running transaction.
  //
  // An add defines the index and builds its keys over every live record. A
  // record whose key collides in a unique index is dropped (removed with its
  // keys from every index) when the data-lost callback leaves Continue set
  // (no callback: Continue), or silently with SuppressKeyViolation; a
  // callback that clears Continue stops the build, and a stopped build
  // leaves the table as it was: nothing is dropped until the whole build
  // succeeded, and the index file returns from its backup. 10026 for a key
  // of 0 bytes, for key fields longer than a third of a page's key room, or
  // for a stored key (a non-unique one with its 4-byte RecordID) longer than
  // 4106 bytes. Afterwards the
  // cursor has no range, stands before the first record of the index it was
  // on, and its filters are evaluated again.
  // Slot 0 takes the definition (unique, no name) in place of the automatic
  // RecordID index, whose pages are freed; 9993 when slot 0 holds a declared
  // primary index.
  void AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {}) override;
  // The next secondary slot takes the definition.
  void AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {}) override;
  // Deletes the index whose trimmed name equals the trimmed argument
  // (case-insensitive; the empty name is the primary index), 10022 when
  // none does; then the cursor is on the primary index, before its first
  // record. A declared primary index is replaced by the RecordID index with
  // the keys of all live records.
  void DeleteIndex(const std::string& DeleteIndexName) override;
  // Every secondary index goes and a declared primary index becomes the
  // RecordID index; the cursor ends on position 0.
  void DeleteAllIndexes() override;
  // Selects the index of that name (case-insensitive, not trimmed; the empty
  // name is the primary index) as SetIndexPos does; 10022 when none has it.
  void SetIndexName(const std::string& Name) override;
  std::uint8_t IndexCount() const override { return FDataTable != nullptr ? FDataTable->IndexCount() : 0; }
  bool AutoPrimaryIndex() const override { return FDataTable != nullptr && FDataTable->AutoPrimaryIndex(); }

 private:
  // Steps of the open after the table object is known.
  void InitializeOpen();
  // The header of a table whose index file was missing: default primary and
  // full-text definitions, written under the table write lock.
  void RebuildMissingIndex();
  // ---- index management ----
  class TIndexFileBackup;
  // The definition with KeySize and KeyFieldCount computed and checked
  // (10026 naming ErrorName).
  TIndexDefinition SizedIndexDefinition(TIndexDefinition Definition, const std::string& ErrorName,
                                        bool Primary) const;
  // Both adds: the definition sized and checked, then defined and built
  // under the index file's backup.
  void AddIndex(TIndexDefinition Definition, bool Primary, const TIndexBuildOptions& Options);
  // Runs Change, then (also when it raises) ResetAfterIndexChange(ResetTo).
  void ChangeIndexes(std::uint8_t ResetTo, const std::function<void()>& Change);
  // An add's build of the keys of slot Position (its definition already in
  // place) with the drops of colliding records; false when the data-lost
  // callback stopped it.
  bool BuildIndexKeys(std::uint8_t Position, const std::string& IndexName,
                      const TIndexBuildOptions& Options, TIndexFileBackup& Backup);
  // Takes a record out of the table for a build: its keys leave every index
  // but BuiltPos (its word keys the full-text index), its BLOBs are emptied
  // and the slot goes on the free chain.
  void DropRecordOfBuild(std::int32_t RecordNumber, std::uint8_t BuiltPos, TTextIndex& TextIndex);
  // After an add or a delete: no range, index Position loaded afresh,
  // filters evaluated again, the cursor before the first record.
  void ResetAfterIndexChange(std::uint8_t Position);
  // The position that a search of slots 0..IndexCount finds for Name
  // (Trimmed: both names trimmed); 10022 naming Name when none matches.
  std::uint8_t FindIndexPos(const std::string& Name, bool Trimmed);
  // Runs `report` with the tree of slot IndexPos under the table read lock;
  // 10022 for a position that holds no index definition.
  template <typename Report>
  auto ReportOnIndex(std::int32_t IndexPos, Report report);
  // Gives every live record its key in the (empty) primary index of a
  // recreated index file. A record whose RecordID another record holds too
  // (a damaged data file) stays out of the index and is reported once.
  void RebuildPrimaryKeys();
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
  // ==== BLOB access (blob_access.cc) ===========================================
  // An open BLOB's value lives in a TBlobBuffer of the cursor; while it is
  // open the field's block-number slot in the record buffer holds the
  // negated handle of that buffer (a handle-table ID, never a pointer).
  // FieldNum is a logical field number, or a physical one with
  // UsePhysicalFields. Modes: 1 read, 2 read and write, 3 private copy.

  // Opens the BLOB of the field (a second open of the same buffer counts one
  // more use) and answers its size. 9998 for a negated handle that is none
  // of this cursor's, 9494 at 128 open BLOBs, 8963 for a damaged chain,
  // 8711 for a chain shorter than its length, 8708 when the record changed.
  std::int32_t OpenBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::uint8_t Mode,
                        bool UsePhysicalFields = false, bool SystemBlob = false) override;
  // Copies up to ReadBytes from Offset; answers the bytes copied (0 at or
  // beyond the end). 10030 for a field that holds no open BLOB.
  std::int32_t GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                       std::int32_t Offset, void* Buffer, std::int32_t ReadBytes,
                       bool UsePhysicalFields = false) override;
  // Mode 2 only (otherwise nothing): writes WriteBytes at Offset, growing
  // the value; the field is null when the size is 0.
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
  // Frees the engine-allocated buffers, or every buffer with ForceFree.
  void FreeAllBlobs(bool ForceFree) override;
  // Frees the BLOBs of the record's fields that were not written to.
  void CancelAllBlobs(std::uint8_t* RecordBuffer) override;
  // Every BLOB field of the record opened as a private copy (mode 3).
  void CreateBlobCopies(std::uint8_t* RecordBuffer, bool UsePhysicalFields = false) override;

 private:
  struct TBlobSlot {
    const TFieldDefinition* Field = nullptr;
    std::int32_t Offset = 0;  // of the flag byte in the record buffer
  };
  TBlobSlot BlobSlot(std::uint16_t FieldNum, bool UsePhysicalFields);
  // The open buffer whose negated handle the slot holds; 10030 otherwise.
  TBlobBuffer& CheckBlobHandle(const std::uint8_t* RecordBuffer, const TBlobSlot& Slot) const;
  void WriteBlobHandle(std::uint8_t* RecordBuffer, const TBlobSlot& Slot, const TBlobBuffer& Buffer);
  // Reads the chain into the buffer; false when the first block's signature
  // is not the buffer's.
  bool ReadBlobChain(TBlobBuffer& Buffer);
  void WriteBlobChain(TBlobBuffer& Buffer, TBlobWriteJournal& Journal);
  void WriteEmptyBlob(TBlobBuffer& Buffer, TBlobWriteJournal& Journal);
  // The BLOB steps of a record change on its new image: the open buffers of
  // the image's fields get new signatures and are written into the chains
  // that Owner (the stored record, or for a new record the slot's previous
  // occupant) holds; the block numbers and signatures go into the image. The journal undoes the block writes when a later step
  // of the change fails. Answers whether anything was written.
  bool WriteRecordBlobs(std::uint8_t* Image, const std::uint8_t* Owner, TBlobWriteJournal& Journal);
  // Truncates every BLOB of the stored record to length 0, keeping the chains
  // with the slot; the image receives the new signatures.
  bool EmptyRecordBlobs(std::uint8_t* Image, TBlobWriteJournal& Journal);
  // After a committed change: the buffers it wrote are freed.
  void ReleaseWrittenBlobs();

  // The open BLOB buffers and those the running change wrote.
  TCursorBlobs blobs_;
  // The record changes: the edit's image, the running change's journal.
  TRecordWriter writer_{*this, *this, position_, blobs_};

 public:
  // ==== record-block changes (record_block_writes.cc) ===========================
  // One record change each, reported in the record's status byte instead of
  // raised: 0 done; 1 not found (8708 in the record-number slot); 2 failed
  // (the engine error code in the record-number slot).
  //
  // ParamRecordBuffer: per logical field in field order a has-value byte and
  // DataSize bytes; a BLOB field takes 9 bytes: the has-value byte, its Int32
  // length and an Int32 the local call leaves unused. A BLOB's bytes come in
  // BlobData, one entry per BLOB field in field order (the wire carries them
  // as items of their own); a length other than its entry's size fails the
  // record with 9998.

  // Inserts RecordBuffer with the parameters applied; BookmarkBuffer gets
  // the new record's bookmark.
  void AddRecordBlock(std::int32_t& RecordsAdded, const std::uint8_t* ParamRecordBuffer,
                      std::span<const std::span<const std::uint8_t>> BlobData,
                      std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) override;
  // Changes the bookmarked record; RecordBuffer must hold it as the caller
  // read it (its hash is compared), and receives the new image.
  void UpdateRecordBlock(std::int32_t& RecordsUpdated, const std::uint8_t* ParamRecordBuffer,
                         std::span<const std::span<const std::uint8_t>> BlobData,
                         std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) override;
  // Deletes every bookmarked record of the block.
  void DeleteRecordBlock(std::int32_t NumRecords, std::int32_t& RecordsDeleted,
                         std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) override;

 private:
  // Frees every BLOB buffer the record's fields still hold.
  void DropRecordBlobs(std::uint8_t* RecordBuffer) { writer_.DropRecordBlobs(RecordBuffer); }

  bool index_rebuilt_ = false;
  bool index_rebuild_failed_ = false;
  // ReadOnly as the user set it before the open.
  bool requested_read_only_ = false;

 public:
  // ==== what SQL result sets need (cursor_result_support.cc) ======================
  // The base mapping, and the current-record buffer follows the new record
  // size (computed fields of a mapping lie behind the stored record).
  void SetFieldMapping(std::span<const TFieldDefinition> Definitions) override;

  // ==== the filter key list and filter re-binding (filter_keys.cc) ==========
  // A small filter result (at most the engine's FilterIndexThreshhold
  // percent of the physical records, in index order, without a range) is
  // also held as the sorted list of its records' current-index keys, so
  // that moving through it needs no walk of the bitmap or the leaves.

  // Re-evaluates every constant of the filter's tree that carries a
  // parameter expression (ParamExpToken) for RecordBuffer, through
  // FieldCallback with ClientData and LocaleID, and evaluates the filter
  // again with those values (correlated sub-selects re-bind the outer
  // row). 10050 for a handle not of this cursor. An evaluation that fails
  // leaves the filter inactive and raises.
  void ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                   pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) override;

 private:
  // The entry of a record: its key (KeySize bytes) and its number.
  std::vector<std::uint8_t> FilterKeyEntry(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) const;
  // The current index's key order (empty in physical order).
  TCursorFilters::TKeyCompare FilterKeyCompare() const;

 public:
  // ==== maintenance and exchange ==================================================
  // Operations on a whole table. Each needs the cursor closed or open as
  // said, exclusive and writable unless it only reads, and reports through
  // the progress (or stepped progress) and log callbacks and asks the
  // data-lost callback about records or values it cannot carry over (no
  // callback: Continue). The Send... flags matter only to a remote call.
  // Empty, optimise and copy are TTableOptimizer's (table_optimize.h),
  // verify and repair TTableRepair's (table_repair_internal.h), import and
  // export free functions (text_exchange.h): they work through the public
  // face and TMaintenanceAccess, and their comments say what each does.

  // Removes every record of the open table; the definitions stay.
  void EmptyTable() override;
  // Rebuilds the closed table as a fresh copy in the order of
  // OptimizeIndexName and puts it in place; answers the records written.
  std::int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                             bool SendProgress = false) override;
  // Writes what the open cursor shows into a new table NewTableName of the
  // database NewDataDirectoryName (empty: the cursor's own; "Memory").
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 bool CopyIndexes, bool SendProgress = false) override;
  // Checks (VerifyOnly) or repairs the closed table: headers, records,
  // BLOB chains, counters and indexes, one log line per finding; true when
  // nothing wrong was found.
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild, bool RecoverDeletedRecords) override;
  bool CanRecoverDeletedRecords() const override { return true; }
  void DoSteppedProgress(const std::string& StepText, std::uint16_t PercentDone);
  // Appends one record per line of a delimited text file; answers the
  // records appended (11309 naming line and column).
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
  // Converts the closed table of an older version (0 to 5) into the current
  // format (table_upgrade.cc; closed, exclusive, writable cursor). The old files stay beside
  // it under the upgrade extensions; the closing repair rebuilds the indexes
  // and sets the record count and counters. A table already current, or
  // newer than the engine, is only logged. An enciphered old table is
  // refused with 12035, a damaged one with the corruption error of its file;
  // either way, as for every failure before the new files are complete, the
  // old files stay as they were and no temporary file is left. The progress
  // and log callbacks are removed at the end.
  void UpgradeTable(bool SendProgress, bool SendLog) override;
  // Gives the closed table (table_alter.cc; exclusive, writable cursor) a
  // new structure. Each new field's FieldNum names the stored field whose values it takes
  // over; a number no stored field has makes a new field (its default), and
  // a stored field no new definition names is dropped. Index key fields name
  // fields by those numbers. Params.LastAutoIncID -1, no stop-word list and
  // empty character sets keep the current values.
  // The road: a changed field layout, encryption, password, locale, page or
  // block size copies every record into a new table put in place as
  // optimise does (the stored fields renumbered 1..n afterwards); otherwise
  // changed indexes are rebuilt in place; otherwise only the definitions and
  // the header are written, and nothing at all when nothing differs.
  // Records or values that cannot be carried over go to the data-lost
  // callback (TDataLossCause); a Continue of false stops the alter and
  // leaves the table as it was.
  void AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                  std::uint8_t IndexCount, TIndexSlots& Indexes,
                  const TAlterTableOptions& Options = {}) override;

 private:
  // What the maintenance and exchange code outside the face may reach of
  // its private steps (maintenance_access.h).
  friend class TMaintenanceAccess;
  class TDataLossQuestions;
  // The roads of AlterTable; false when the data-lost callback stopped it.
  // The full road: the new table is built under TempName in the table's
  // folder (deleted again when stopped or failed).
  bool AlterByCopy(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                   std::uint8_t IndexCount, TIndexSlots& Indexes, TDataLossQuestions& Questions,
                   std::string& TempName);
  bool AlterIndexes(const TTableParams& Params, std::uint8_t IndexCount, const TIndexSlots& Indexes,
                    bool SuppressBackups, TDataLossQuestions& Questions);
  // The new field and index definitions and data header written over the
  // stored ones (same layout).
  void WriteAlteredDefinitions(const TTableParams& Params, std::span<const TFieldDefinition> Fields,
                               std::uint8_t IndexCount, const TIndexSlots& Indexes);

 public:
  // ==== binary table stream and cached updates (table_stream.cc,
  // cached_updates.cc) ============================================================
  // The binary table stream carries records between tables: a 16-byte
  // signature digest, the writer's engine version (Int64, 43100 here), the
  // field count and per field its type, data size, decimals and name, then
  // the records (table_stream.cc describes the layout). Stream fields are
  // matched to the cursor's fields by name and converted where type or size
  // differ. Everything read from a stream is bounded before use: a stream
  // that is damaged or cut short raises 11312 and never reads beyond it.

  // Writes the records the cursor shows (mode 0 values only, mode 1 with
  // record number, RecordID, hash and status) or, in mode 2, every record of
  // the table whose status is not 0, in physical order. DestBuffer is
  // replaced by the stream.
  void SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress) override;
  // Mode 0 appends the records with new identities; mode 1 appends them
  // keeping record number, RecordID and hash; mode 2 applies changes:
  // number 0 inserts, status 1 deletes record N, anything else modifies it,
  // each refused with 8708 when record N's hash is no longer the stream's,
  // and every failure is put to CacheError. Errors of modes 0 and 1 pass to
  // the caller; records applied before an error stay applied. An empty
  // stream only reports progress 100.
  void LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                      std::uint8_t Mode, bool SendProgress, bool SendErrors) override;
  // Moves to the record current in SourceDataCursor, a cursor on the same
  // table; 8710 when it cannot be found under this cursor's index.
  void SetToDataCursor(TLocalDataCursor& SourceDataCursor);
  // SetToDataCursor for a source that is a local cursor; 8710 otherwise.
  void SetToCursor(TCursorInterface& Source) override;

  // Cached updates: the cache cursor is a private in-memory copy of the
  // records this cursor shows, in a session and directory ("Memory", path
  // "Temp") of its own; its record operations mark what they change (status
  // 3 inserted or changed, 1 deleted, the original record number and hash
  // kept) and ApplyCachedUpdatesToCursor writes those changes into the real
  // table.

  // Creates the cache on the first call, then refills it from this cursor.
  // The cursor stays owned by this one and lives until CloseCursor.
  TCachedUpdatesCapability* CachedUpdatesCapability() override { return this; }
  TLocalFilesCapability* LocalFilesCapability() override { return this; }
  TLocalDataCursor* GetCachedUpdatesCursor() override;
  // Whether this is a cache cursor, whose record operations mark their
  // changes.
  bool CachedUpdates() const { return cached_.MarksChanges(); }

  // Refills the cache table from this cursor (mode 1 stream): every change
  // not yet applied is discarded.
  void PopulateCachedUpdates() override;
  // Refills the cache table from a mode 1 stream of the real records taken
  // elsewhere (a cursor of a remote session caches through a local table
  // of its structure), and takes the real table's last auto-increment ID.
  void FillCachedUpdates(const std::vector<std::uint8_t>& Stream, std::int32_t LastAutoIncID);
  // Called on a cache cursor: writes its changes into DestCursor. Each
  // change that succeeds is taken out of the cache at once (the cache record
  // then matches the real one), so applying again after a failure resumes
  // with the changes not yet applied. Nothing happens on other cursors.
  void ApplyCachedUpdatesToCursor(TCursorInterface& DestCursor, bool SendErrors) override;
  void SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) override;
  // Response := 0, then the callback's answer (0 fail, 1 abort, 2 retry,
  // 3 or more skip); afterwards the BLOB handles OldRecordBuffer holds are
  // released.
  void CacheError(std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                  std::uint8_t* OldRecordBuffer, const std::exception& E,
                  std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) override;

  // Index definitions of the open table: slot CurIndexPos is set (all key
  // attributes, the index emptied) or updated (name and key fields only);
  // the cursor reloads its index description when it is the current one.
  void SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) override;
  void UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer);
  // Whether slot 0..IndexCount has that name (ignoring case; the primary
  // index's name is empty).
  bool IndexExists(const std::string& NewName) override;

 private:
  struct TStreamApplied;
  using TStreamAppliedObserver = std::function<void(const TStreamApplied&)>;
  // SaveToStream; in mode 2 Numbers receives the physical number of each
  // record written, in stream order, and Starts (when given) where each
  // record begins in the stream.
  void InternalSaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode,
                            std::vector<std::int32_t>* Numbers,
                            std::vector<std::size_t>* Starts = nullptr);
  // Applies the cache's changes to a cursor of another kind (a remote one):
  // one change per load, so every change the destination took is known,
  // marked in the cache at once, and never sent again after a later
  // change fails. Failed changes go to the cache's error callback.
  void ApplyCachedChangesOneByOne(TCursorInterface& Destination);
  // The cache record CacheNumber takes Image (its keys follow).
  void RewriteCacheRecord(std::int32_t CacheNumber, const std::vector<std::uint8_t>& Image);
  // LoadFromStream; Applied hears of every mode-2 change that succeeded.
  // With SkipUnknownFields stream fields the cursor lacks are read past
  // (a cache has no hidden fields) instead of refused with 9985.
  void InternalLoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                              std::uint8_t Mode, const TStreamAppliedObserver& Applied,
                              bool SkipUnknownFields = false);
  // The cache record CacheNumber takes the state of the real record its
  // change produced (a delete: no change left).
  void MarkCachedChangeApplied(std::int32_t CacheNumber, const TStreamApplied& Applied);
  // Reloads the description of the current index after a slot changed.
  void ReloadIndexSlot(std::uint8_t CurIndexPos);

  // The cache (its session, directory and cursor) and its error callback;
  // on a cache cursor, that its record operations mark their changes.
  TCachedUpdates cached_;

 public:
  // ==== full-text index (text_index_params.cc, text_index.cc,
  // text_search.cc; the key layout and the maintenance operations are in
  // text_index.h) =============================================================
  // The table's word rules are loaded once per open (GetTextIndexParams):
  // the rules stored in the index file's page chain of slot 31, else the
  // engine's defaults. SetTextIndexParams replaces them in the cursor and
  // marks them to be written; WriteTextIndexParams (also run when the
  // cursor closes) writes them.

  // Loads the rules unless already loaded.
  void GetTextIndexParams() override;
  // The rules (loaded first).
  const TLocaleStringList& TextStopWords() override;
  const TCharSet& TextSpaceChars() override;
  const TCharSet& TextIncludeChars() override;
  // The three rules as one value (loaded first).
  TTextWordRules TextWordRules() override;
  // The first broken invariant of the word rules, empty when all hold. For
  // tests.
  std::string CheckTextIndexInvariants() const;

  // ---- TExpTableFunctionSource: TEXTSEARCH, TEXTOCCURS and LASTAUTOINC of
  // filter expressions over this cursor's records ----
  bool ExpTextSearch(std::uint16_t field_number, const std::string& field_name,
                     std::string_view words, std::string_view value) override;
  std::uint16_t ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                              std::string_view words, std::string_view value) override;
  std::int32_t ExpLastAutoIncID() override { return LastAutoIncID(); }
  // The text of a memo field (a stored field definition) of RecordBuffer:
  // the BLOB buffer the record holds open for it, else its chain read
  // whole, up to its first zero byte; empty when null. 8963 for a damaged
  // chain.
  std::string MemoText(const std::uint8_t* RecordBuffer, const TFieldDefinition& Field);

 private:
  friend class TTextIndex;
  friend class TBulkAppend;
  // The full-text step of a record change (TCursorTextIndex::ChangeWords on
  // the tree of slot 31; a fault goes to the engine's log and the cursor's
  // log callback).
  bool ChangeTextWords(const std::vector<std::vector<std::uint8_t>>& Remove,
                       const std::vector<std::vector<std::uint8_t>>& Add, std::int32_t RecordNumber,
                       std::function<void()>& Undo);
  // The word rules, the word tests and the full-text step of changes.
  TCursorTextIndex text_;

 private:
  // ==== reached by tests only, through TLocalCursorTestAccess
  // (local_cursor_test_access.h), or by the cursor's own code ====
  friend class TLocalCursorTestAccess;
  // False on an exclusive cursor or a table marked read-only; otherwise
  // whether any of the table's stamps differs from the cursor's.
  bool PerformChangeDetection() const;
  // Maintenance renames. The cursor's (closed) table becomes its backup
  // copies (data, index and BLOB backup extensions) in its own directory,
  // replacing older ones.
  void InternalBackupTable();
  // The cursor's (closed, rebuilt) table takes the place of ActualTableName
  // in ActualDataDirectory.
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                            const std::string& ActualTableName);
  // The open table's index file copied to (and back from) the index backup
  // name in TempDataDirectory; 10253 on a closed cursor.
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  // Copies of the open table's index and BLOB headers (table_headers.cc);
  // a closed cursor leaves Header as it is.
  void GetIndexHeader(TIndexHeader& Header) const;
  void GetBlobHeader(TBlobHeader& Header) const;
  std::int32_t BeginSequenceNumber() const;
  std::int32_t EndSequenceNumber() const;
  // The cursor's copy of its current record (RecordSize bytes; zero
  // without one). Valid until the cursor moves.
  const std::uint8_t* CurrentRecordBuffer() const { return position_.Record().data(); }
  bool CompareFind(const std::uint8_t* Buffer, std::int32_t SearchFieldCount);
  void ClearBookmark(std::uint8_t* BookmarkBuffer) const;
  // The first broken invariant of the filter state (result against its
  // count and the active filters, the key list against the result and the
  // current index's order), empty when all hold. For tests.
  std::string CheckFilterInvariants() const;
  // The same for the position: the cursor's copy of its record and the
  // tree's position against the current record. For tests.
  std::string CheckPositionInvariants() const;
  // The same for the range: its keys against the current index's tree.
  // For tests.
  std::string CheckRangeInvariants() const;
  // How many records after (before) the current one the next reads will
  // want: consecutive numbers of the current leaf in index order, set
  // filter bits in physical order; at most Limit.
  std::int32_t GetReadAheadRecordCount(std::int32_t Limit, TReadDirection Direction);
  std::int64_t TotalReadAheads() const { return FTotalReadAheads; }
  // The table's missing index file was recreated at this open.
  bool IndexRebuiltAtOpen() const { return index_rebuilt_; }
  // The first broken invariant of the record writer (the edit's image, the
  // running change's journal), empty when all hold. For tests.
  std::string CheckRecordWriterInvariants() const { return writer_.CheckInvariants(); }
  TRecordWriter& RecordWriterForTest() { return writer_; }
  // The text of every page of the index of slot IndexPosToDump, root first
  // and children in entry order; empty for an index without pages. Taken
  // under the table read lock; errors end the text where they occur.
  std::string DumpIndex(std::int32_t IndexPosToDump);
  // Pages and bytes used in the tree of a slot (KeyCount: keys in its
  // leaves), and pages and bytes free in it; under the table read lock.
  void GetIndexSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount,
                          std::int32_t& InternalSpace, std::int32_t& ExternalCount,
                          std::int32_t& ExternalSpace, std::int32_t& KeyCount);
  void GetIndexFreeSpaceStats(std::uint8_t IndexPosToCheck, std::int32_t& InternalCount,
                              std::int32_t& InternalSpace, std::int32_t& ExternalCount,
                              std::int32_t& ExternalSpace);
  // Records dropped by the last index build.
  std::int32_t DroppedByLastBuild() const { return dropped_by_last_build_; }
  std::int32_t OpenBlobCount() const { return static_cast<std::int32_t>(blobs_.Count()); }
  // The first broken invariant of the open BLOBs (handles, owner, uses, the
  // running change's written list), empty when all hold. For tests.
  std::string CheckBlobInvariants() const;
  // Whether navigation runs over the list now.
  bool FilterKeysInUse() const;
  // Entries of the list (0 without one).
  std::int32_t FilterKeyCount() const { return static_cast<std::int32_t>(filters_.Keys().size()); }
  std::int64_t GetBlobSpaceUsed();
  TLocalDataCursor* CacheDataCursor() const { return cached_.Cursor(); }
  // Reads the stored rules, or takes the defaults without a stored chain.
  // 8965 for a damaged chain.
  void ReadTextIndexParams();
  // StopWords nullptr: an empty stop-word list.
  void SetTextIndexParams(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                          const TCharSet& IncludeChars);
  // Writes rules marked to be written into slot 31's page chain (taking
  // pages from the free chain as needed) and the index header. Needs the
  // table write lock or exclusive use like every change.
  void WriteTextIndexParams();
  // Whether Word is a stop word (entries ending in "*" stop every word they
  // begin).
  bool IsTextStopWord(std::string_view Word);
  // Whether Value (the text of field FieldNum) contains every search word:
  // a word ending in "*" as a prefix, stop words skipped; true when no word
  // is left to search for.
  bool TextSearch(std::uint16_t FieldNum, const std::string& FieldName, std::string_view SearchWords,
                  std::string_view Value);
  // The occurrences in Value of the search words (a "*" word counts every
  // word it begins; stop words count nothing).
  std::int32_t TextOccurs(std::uint16_t FieldNum, const std::string& FieldName,
                          std::string_view SearchWords, std::string_view Value);
  bool VerifyRecordTextWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);

 private:
  // ==== steps of the cursor's own code (its parts, its maintenance code and the friends above) ====
  // The index file copied back from (or with RemoveOnly only removing) the
  // index backup name in TempDataDirectory that InternalBackupIndex wrote.
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                            bool RemoveBackup);
  // Whether the current record's key equals KeyBuffer over CompareLength
  // bytes (0: the key size).
  bool CompareCurrentRecordToKey(const std::uint8_t* KeyBuffer, std::int32_t CompareLength) const;
  // Moves the cheapest term of every AND chain to its left; true when the
  // tree changed.
  bool RewriteExpression(TExpToken* NextToken, bool UseCosts);
  // Whether the record passes the range and the active filters (a deleted
  // record never does and loses its bits).
  bool RecordPassesRangeAndFilters(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer);
  std::int32_t CountFilteredRecordsAhead(std::int32_t Limit, TReadDirection Direction) const;
  std::int64_t TotalSizeReadAheads() const { return FTotalSizeReadAheads; }
  // Whether `Value` (the field's stored value; a null string is passed as
  // the empty text) keeps the limit: at or above a minimum
  // (IsMinimum), at or below a maximum. Types without an order pass.
  static bool CheckFieldLimit(const std::string& LimitText, bool IsMinimum,
                              const TFieldDefinition& Field, const std::uint8_t* Value,
                              std::int32_t LocaleID);
  // LastAutoIncID follows a value written into an auto-increment field: it
  // takes the value when larger, or any value while it stands at the
  // largest integer.
  void RaiseAutoIncCounter(std::int32_t Value);
  // Frees the pages of slot CurIndexPos (nothing for the automatic primary
  // index) and removes its definition: with AdjustIndexDefinitions the later
  // secondary slots move down one place. Slot 0 returns to the RecordID
  // index, rebuilt over all live records with AddPrimaryIfNeeded.
  void DeleteIndexByPos(std::uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // Block numbers and signatures of every BLOB field, source to destination.
  void CopyBlobBlocks(const std::uint8_t* SourceRecordBuffer, std::uint8_t* DestRecordBuffer,
                      bool UsePhysicalFields = false);
  // Clears the list and builds it again when the rule above allows.
  void BuildFilterKeyList();
  void ClearFilterKeys();
  // After the cursor's own insert or change of record RecordNumber (its new
  // image in RecordBuffer): the record's entry follows its key and whether
  // it still passes. Nothing while the list is empty.
  void UpdateRecordInFilterKeys(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer);
  // After a delete: the record's entry goes.
  void DeleteRecordFromFilterKeys(std::int32_t RecordNumber);
  // One BLOB chain of the open table checked (and cut where it breaks in
  // repair mode), and the BLOB file's bytes in use; see TTableRepair.
  bool VerifyBlobChain(bool VerifyOnly, std::int32_t& FirstBlock, bool FixSignatures,
                       std::int32_t RecordID, std::int32_t PhysicalRecordNumber,
                       std::int32_t Signature);
  // Resets the index file of the open table: no keys, the definitions kept.
  void EmptyIndex();
  // Whether a stored field and its new definition differ in what the
  // stored values depend on (number, type, size, decimals, required,
  // character case, compression, becoming auto-increment, default, minimum,
  // maximum); names and descriptions do not count.
  static bool FieldDefinitionChanged(const TFieldDefinition& Stored, const TFieldDefinition& New);
  // Whether a stored index and its new definition order or check keys
  // differently (also when a key field's definition changed). Fields: the
  // new field definitions; 9985 for a key field none of them carries.
  bool IndexDefinitionChanged(const TIndexDefinition& Stored, const TIndexDefinition& New,
                              std::span<const TFieldDefinition> Fields);
  // Closes the cache cursor, its directory and its session, each when
  // present (CloseCursor calls it).
  void CloseCacheSession();
  bool TextParamsDirty() const { return text_.RulesDirty(); }
  // The words of Text under the cursor's rules (TDataEngine::BuildWordList).
  void BuildTextWordList(const std::string& FieldName, bool PartialWords, bool Occurrences,
                         TLocaleStringList& WordList, std::string_view Text);
  bool FieldHasTextIndex(std::uint16_t FieldNum);
  // Maintenance: the word keys of a stored record added (repair rebuild,
  // alter), and checked (verify); see TTextIndex.
  void AddStoredRecordTextWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);
};

}  // namespace vedrix
