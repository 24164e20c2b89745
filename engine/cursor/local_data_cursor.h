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
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definitions.h"

namespace vedrix {

// What a create is asked to do besides the structure.
struct TCreateTableOptions {
  // Replace a table of the same name instead of failing with 13060.
  bool ReplaceExisting = false;
  // Leave the cursor open on the new table.
  bool OpenAfterCreate = false;
};

class TLocalDataCursor final : public TDataCursor {
 public:
  explicit TLocalDataCursor(TDataDirectory& Owner);
  // Closes the cursor (FreeIfTemporary).
  ~TLocalDataCursor() override;

  void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false) override;
  void CloseCursor(bool FreeIfTemporary) override;

  // ---- change detection ---------------------------------------------------------
  // Copies the table's data, index and BLOB update stamps.
  void SynchLastUpdateStamps();
  // False on an exclusive cursor or a table marked read-only; otherwise
  // whether any of the table's stamps differs from the cursor's.
  bool PerformChangeDetection() const;
  // Unless the cursor ignores others' changes: when the stamps differ, takes
  // the table's stamps and answers true (the cursor refreshes).
  bool RefreshIfChanged();
  // The first step of every read: the table read lock with strict change
  // detection, else RefreshIfChanged. End every read with EndRead.
  // Answers whether the cursor found the table changed.
  bool BeginRead();
  void EndRead();
  // Detects another user's change now (read lock taken and released).
  bool Refresh();
  // Writes the table's changed buffers and the headers asked for; an
  // exclusive cursor without ForceFlush only renews the stamps of those
  // headers. Then synchronises the cursor's stamps.
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                    bool ForceIndexHeader, bool ForceBlobHeader);

  // ---- TBufferCursor --------------------------------------------------------------
  bool TryReadLockTable() override;
  // The cursor does not walk records or BLOB chains ahead yet: one block.
  std::int32_t ReadAheadHint(TReadDirection direction) override;

  // ---- table definitions ---------------------------------------------------------
  // Creates the table named by TableName (closed, exclusive, writable
  // cursor). Page and block sizes are rounded up to multiples of 8, then the
  // structure is checked (TTableDefinitionChecker); the normalised
  // definitions are stored back into Fields and Indexes.
  void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                   std::uint8_t IndexCount, TIndexSlots& Indexes,
                   const TCreateTableOptions& Options = {});
  // Deletes the closed table's files; its password must be known.
  void DeleteTable();
  // Renames the closed table within its directory; its password must be
  // known.
  void RenameTable(const std::string& NewTableName);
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
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                            bool RemoveBackup);

  std::string GetDataHeader(TDataHeader& Header) override;

  // ---- facts -----------------------------------------------------------------------
  // The table's missing index file was recreated at this open.
  bool IndexRebuiltAtOpen() const { return index_rebuilt_; }

  // ==== record changes (record_prepare.cc, record_changes.cc) =================
  // Insert, modify and delete of one record with every index key, the unique
  // checks, validity checks, auto-increment values, RecordIDs, record hashes,
  // record and table locks, triggers and the error hook. A change that
  // raises leaves the files and the header counters as they were (see
  // record_changes.cc for how).

  // Zero-fills RecordSize() bytes.
  void ClearRecord(std::uint8_t* RecordBuffer) const;
  // Zero-fills, then gives every stored non-BLOB field with a Default text
  // its default (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and
  // CURRENT_GUID in any case are evaluated now).
  void InitRecord(std::uint8_t* RecordBuffer);
  // 9732 for a required field that is null, 9730 / 9731 for a value below
  // its Minimum or above its Maximum.
  void CheckRecordValidity(const std::uint8_t* RecordBuffer);
  // Whether `Value` (the field's stored value; a null string is passed as
  // the empty text) keeps the limit: at or above a minimum
  // (IsMinimum), at or below a maximum. Types without an order pass.
  static bool CheckFieldLimit(const std::string& LimitText, bool IsMinimum,
                              const TFieldDefinition& Field, const std::uint8_t* Value,
                              std::int32_t LocaleID);
  // Increment false: null auto-increment fields get LastAutoIncID + 1
  // (wrapping to 1). Increment true: LastAutoIncID takes the largest value
  // of those fields, and the session's last auto-increment value follows.
  void SetAutoIncFields(std::uint8_t* RecordBuffer, bool Increment);
  // Increment false: the record's RecordID := LastRecordID + 1 (wrapping to
  // 1) unless RecordIDs are suppressed. Increment true: LastRecordID takes
  // the record's when larger.
  void SetRecordID(std::uint8_t* RecordBuffer, bool Increment);
  // Zeroes what no value owns (bytes after a string's terminator, the value
  // of a null field, padding), so that equal values give equal bytes.
  void CanonicalizeRecord(std::uint8_t* RecordBuffer) const;
  // The MD5 digest of the canonical record from byte 25 (BLOB and hidden
  // fields as zeros in a table with BLOB fields or a result set).
  TMD5Digest CalcRecordHash(const std::uint8_t* RecordBuffer) const;
  // The table's stored field definitions in field order.
  std::vector<const TFieldDefinition*> StoredFieldDefinitions() const;
  // The key of index slot `IndexPos` for the record, KeySize bytes.
  std::vector<std::uint8_t> BuildKey(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer) const;

  struct TAppendOptions {
    bool SetRecordHash = true;   // store the record's hash
    bool SkipKeyChecks = false;  // no unique checks before the insert
    bool SkipAutoInc = false;    // keep auto-increment fields as given
    bool CopyRecordNo = false;   // keep the record-number slot as given
  };
  // Inserts the record; the caller's buffer receives the new record number,
  // RecordID, auto-increment values and hash. The cursor then stands on it.
  void AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options);
  void AppendRecord(std::uint8_t* RecordBuffer) { AppendRecord(RecordBuffer, TAppendOptions{}); }
  // Replaces the current record by the buffer (its RecordID never
  // changes). With UnlockIt and the pessimistic protocol the record lock of
  // the edit is released.
  void ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt = true, bool SkipKeyChecks = false);
  // Deletes the current record; the buffer must hold the record as the
  // caller read it (8708 when another user changed or deleted it since).
  void DeleteRecord(std::uint8_t* RecordBuffer);
  // Ends an edit without a change (pessimistic: unlocks the record).
  void CancelRecord();

  // The write path's current record until navigation provides one: makes
  // record `RecordNumber` (live) current, 8709 when there is none.
  void SetCurrentRecordForChange(std::int32_t RecordNumber);
  // The begin of an edit: copies the current record into RecordBuffer and
  // keeps it as the edit's old image; with LockIt and the pessimistic
  // protocol the record is locked, and 8708 is raised when the stored record
  // no longer equals the cursor's copy.
  void BeginEdit(std::uint8_t* RecordBuffer, bool LockIt);
  std::int32_t CurrentRecordNumber() const { return FCurRecordNumber; }
  const std::vector<std::uint8_t>& CurrentRecord() const { return FCurrentRecord; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }

  // ==== index management (index_management.cc) ================================
  // Defines a secondary index on the open exclusive table and builds its
  // keys over every live record. A record whose key collides in a unique
  // index is dropped (removed with its keys from every index) when the
  // data-lost callback leaves Continue set (no callback: Continue); a
  // callback that clears Continue stops the build, and a stopped build
  // leaves the table as it was: nothing is dropped until the whole build
  // succeeded, and the index file returns from its backup. 10026 for a key
  // of 0 bytes or one longer than 4106 bytes or a third of a page's key
  // room (a non-unique key counted with its 4-byte RecordID).
  void AddSecondaryIndex(TIndexDefinition NewIndexDefinition);
  // Records dropped by the last index build.
  std::int32_t DroppedByLastBuild() const { return dropped_by_last_build_; }

 private:
  // Steps of the open after the table object is known.
  void InitializeOpen();
  // The header of a table whose index file was missing: default primary and
  // full-text definitions, written under the table write lock.
  void RebuildMissingIndex();
  std::string ReadClosedDataHeader(TDataHeader& Header);
  // The session password whose digest matches, asking the hook while none
  // does; 10498 when none is given.
  std::string FindTablePassword(const TMD5Digest& Digest);

  // Deletes the index file this open recreated but could not set up, when
  // nobody else uses it.
  void DropRecreatedIndexFile();

  // ---- record changes ----
  class TChangeJournal;
  // Runs one change between the before- and after-triggers, with the error
  // hook's answers (retry, silent abort, raise).
  void RunChange(std::uint8_t ErrorType, std::uint8_t* RecordBuffer,
                 const std::function<void()>& Before, const std::function<void()>& Change);
  // Whether the write path's current record is one of the table open now
  // (a record number of an earlier open never counts).
  bool HasCurrentRecordForChange() const {
    return FCurRecordNumber > 0 && !FCurrentRecord.empty() && FCurrentRecordTable == FDataTable &&
           FDataTable != nullptr;
  }
  // Table write lock (or the refresh inside a transaction); false when no
  // unlock is due afterwards.
  bool BeginChange();
  void EndChange(bool Unlock);
  bool NeedsRecordLocks() const;
  // Reads the stored record `RecordNumber` into `Into`.
  void ReadStoredRecord(std::int32_t RecordNumber, std::vector<std::uint8_t>& Into);
  // 9729 when a unique index other than those with unchanged keys holds the
  // new record's key already.
  void CheckUniqueKeys(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord);
  void InternalAppend(std::uint8_t* RecordBuffer, const TAppendOptions& Options);
  void InternalModify(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks);
  void InternalDelete(std::uint8_t* RecordBuffer);

  std::vector<std::uint8_t> FCurrentRecord;  // the current record as last read or written
  std::int32_t FCurRecordNumber = 0;         // 0: none
  const TDataTable* FCurrentRecordTable = nullptr;  // the open FCurrentRecord belongs to
  std::vector<std::uint8_t> FLastRecord;     // the old image while an edit or change runs
  std::vector<std::uint8_t> FScratchRecord;  // the new image being built
  bool FSuppressTriggers = false;
  bool FSuppressRecordIDs = false;
  std::int32_t dropped_by_last_build_ = 0;

  bool index_rebuilt_ = false;
  bool index_rebuild_failed_ = false;
  // ReadOnly as the user set it before the open.
  bool requested_read_only_ = false;
};

}  // namespace vedrix
