// TRecordWriter: the record changes of a local cursor (insert, modify,
// delete, and their record-block forms). It owns the state of the edit and
// of the running change: the edit's old image, the new image being built,
// the change journal of the running change, and the settings that skip
// triggers or RecordIDs. It calls the triggers and the error hook around
// each change, runs the key violation checks, and makes every index,
// full-text and BLOB change through the journal, which reverses them when
// a later step raises (record_writer.cc describes the order of the steps).
//
// The writer reaches its cursor through the cursor's public face (the
// table, keys, the flush), the parts it shares (the position and the open
// BLOBs) and the steps of TRecordWriterHost (record preparation, the range
// and filter upkeep, the locks and BLOB and word steps of a change).
//
// Invariants (CheckInvariants):
// - the edit's old image is empty or one record long;
// - outside a change no journal is running; inside one the running journal
//   holds (TChangeJournal) and has neither committed nor been undone;
// - index trees are kept only for the table object the cursor has open.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/cursor_interface.h"

namespace vedrix {

class TBlobWriteJournal;
class TChangeJournal;
class TChangeTrees;
class TCursorBlobs;
class TCursorPosition;
class TLocalDataCursor;

// What the record writer needs of its cursor beyond the public face.
class TRecordWriterHost {
 public:
  // The table write lock for a change (inside a transaction only the
  // refresh); false when no unlock is due afterwards.
  virtual bool BeginChange() = 0;
  virtual void EndChange(bool Unlock) = 0;
  // Whether the cursor stands on a record it can change.
  virtual bool HasCurrentRecordForChange() const = 0;
  // Reads the stored record `RecordNumber` into `Into`.
  virtual void ReadStoredRecord(std::int32_t RecordNumber, std::vector<std::uint8_t>& Into) = 0;
  // The record the change made current is stood on: no crack before or
  // after it.
  virtual void StandOnChangedRecord() = 0;
  // The BLOB steps of a change (see TBlobChains' WriteRecord and
  // EmptyRecord).
  virtual bool WriteChangeBlobs(std::uint8_t* Image, const std::uint8_t* Owner,
                                TBlobWriteJournal& Journal) = 0;
  virtual bool EmptyChangeBlobs(std::uint8_t* Image, TBlobWriteJournal& Journal) = 0;
  // The full-text step of a change (see TFullText::ChangeWords).
  virtual bool ChangeRecordTextWords(const std::vector<std::vector<std::uint8_t>>& Remove,
                                     const std::vector<std::vector<std::uint8_t>>& Add,
                                     std::int32_t RecordNumber, std::function<void()>& Undo) = 0;
  // Record preparation (record_prepare.cc): the validity checks, the
  // auto-increment values and the RecordID of a new or changed image.
  virtual void CheckRecordValidity(const std::uint8_t* RecordBuffer) = 0;
  virtual void SetAutoIncFields(std::uint8_t* RecordBuffer, bool Increment) = 0;
  virtual void RaiseAutoIncCounterForChange(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord) = 0;
  virtual void SetRecordID(std::uint8_t* RecordBuffer, bool Increment) = 0;
  // Whether the cursor is a cache whose record changes are marked.
  virtual bool MarksCachedChanges() const = 0;
  // The range and filter upkeep after the change of a record (its new
  // image) and after its delete.
  virtual void RefreshRangeAndFilterUpdate(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) = 0;
  virtual void RefreshRangeAndFilterDelete(std::int32_t RecordNumber) = 0;
  // Raises Code with the cursor's table and database names.
  [[noreturn]] virtual void RaiseChangeError(std::uint16_t Code) const = 0;

 protected:
  ~TRecordWriterHost() = default;
};

class TRecordWriter {
 public:
  TRecordWriter(TLocalDataCursor& Cursor, TRecordWriterHost& Host, TCursorPosition& Position,
                TCursorBlobs& Blobs);
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;

  // ---- record changes (the cursor's AppendRecord, ModifyRecord, ...) ----
  void Append(std::uint8_t* RecordBuffer, const TCursorInterface::TAppendOptions& Options);
  void Modify(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks);
  void Delete(std::uint8_t* RecordBuffer);
  void Cancel();
  void SetCurrentRecord(std::int32_t RecordNumber);
  void BeginEdit(std::uint8_t* RecordBuffer, bool LockIt);
  // 9729 when a unique index other than those with unchanged keys holds the
  // new record's key already.
  void CheckUniqueKeys(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord);

  // ---- record-block changes (record_block_writes.cc) ----
  void AddRecordBlock(std::int32_t& RecordsAdded, const std::uint8_t* ParamRecordBuffer,
                      std::span<const std::span<const std::uint8_t>> BlobData, std::uint8_t* RecordBuffer,
                      std::uint8_t* BookmarkBuffer);
  void UpdateRecordBlock(std::int32_t& RecordsUpdated, const std::uint8_t* ParamRecordBuffer,
                         std::span<const std::span<const std::uint8_t>> BlobData, std::uint8_t* RecordBuffer,
                         std::uint8_t* BookmarkBuffer);
  void DeleteRecordBlock(std::int32_t NumRecords, std::int32_t& RecordsDeleted, std::uint8_t* RecordsBuffer,
                         std::uint8_t* BookmarksBuffer);

  // Frees every BLOB buffer the record's fields still hold.
  void DropRecordBlobs(std::uint8_t* RecordBuffer);

  // ---- the edit's old image: the record as the caller saw it ----
  const std::vector<std::uint8_t>& EditImage() const { return edit_image_; }
  void KeepEditImage(const std::vector<std::uint8_t>& Record) { edit_image_ = Record; }
  void ClearEditImage() { edit_image_.clear(); }
  // The cursor closes its table object: the trees made for it go too. A
  // table object opened later may take the closed one's address, and its
  // trees, bound to the closed one's index file, would then pass for its own.
  void DropTrees();

  bool SuppressTriggers() const { return suppress_triggers_; }
  void SetSuppressTriggers(bool Value) { suppress_triggers_ = Value; }
  bool SuppressRecordIDs() const { return suppress_record_ids_; }
  void SetSuppressRecordIDs(bool Value) { suppress_record_ids_ = Value; }
  // The records SetCurrentRecord will be asked for next, in order (see
  // TLocalFilesCapability::ExpectChangesOf).
  void ExpectChangesOf(std::vector<std::int32_t> RecordNumbers) {
    expected_ = std::move(RecordNumbers);
    expected_at_ = 0;
  }

  // The first broken invariant in words, empty when all hold.
  std::string CheckInvariants() const;

  // For the invariant tests: the state as it is, to break on purpose.
  std::vector<std::uint8_t>& EditImageForTest() { return edit_image_; }
  void SetRunningForTest(const TChangeJournal* Journal) { running_ = Journal; }

 private:
  // Runs one change between the before- and after-triggers, with the error
  // hook's answers (retry, silent abort, raise).
  void RunChange(std::uint8_t ErrorType, std::uint8_t* RecordBuffer, const std::function<void()>& Before,
                 const std::function<void()>& Change);
  bool NeedsRecordLocks() const;
  // The index trees of the cursor's changes, made afresh for another table.
  TChangeTrees& Trees();
  void InternalAppend(std::uint8_t* RecordBuffer, const TCursorInterface::TAppendOptions& Options);
  void InternalModify(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks);
  void InternalDelete(std::uint8_t* RecordBuffer);
  // In debug builds, before the flush: a broken journal stops the change.
  void CheckBeforeCommit(const TChangeJournal& Journal) const;
  // Record blocks: the parameters applied to the record, a record's
  // bookmark under the current index, the BLOB buffers a record still
  // holds freed.
  void ApplyParamRecord(const std::uint8_t* ParamRecordBuffer,
                        std::span<const std::span<const std::uint8_t>> BlobData, std::uint8_t* RecordBuffer);
  void BookmarkOf(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber,
                  std::uint8_t* BookmarkBuffer) const;
  // After a miss for the list's record (the table read lock held): the
  // listed records after it come into the data cache.
  void ReadExpectedAhead();

  TLocalDataCursor& cursor_;
  TRecordWriterHost& host_;
  TCursorPosition& position_;
  TCursorBlobs& blobs_;
  std::vector<std::uint8_t> edit_image_;  // the old image while an edit or change runs
  std::vector<std::uint8_t> scratch_;     // the new image being built
  bool suppress_triggers_ = false;
  bool suppress_record_ids_ = false;
  // The index trees every change of the cursor uses (see TChangeTrees).
  std::unique_ptr<TChangeTrees> trees_;
  // The journal of the running change (not owned).
  const TChangeJournal* running_ = nullptr;
  // The records the next changes stand on, and the place of the next one.
  std::vector<std::int32_t> expected_;
  std::size_t expected_at_ = 0;
  std::vector<std::int32_t> listed_;
};

}  // namespace vedrix
