// Record insert, modify and delete through a local cursor: the face hands
// them to its record writer (record_writer.cc), and here are the steps of
// the cursor the writer asks for.
#include <vector>

#include "engine/cursor/blob_chains.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// The face

void TLocalDataCursor::SetCurrentRecordForChange(std::int32_t RecordNumber) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.SetCurrentRecord(RecordNumber);
}

// The begin of an edit: copies the current record into RecordBuffer and
// keeps it as the edit's old image; with LockIt and the pessimistic
// protocol the record is locked, and 8708 is raised when the stored record
// no longer equals the cursor's copy.
void TLocalDataCursor::BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.BeginEdit(RecordBuffer, LockIt);
}

// Ends an edit without a change (pessimistic: unlocks the record).
void TLocalDataCursor::CancelRecord() {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.Cancel();
}

void TLocalDataCursor::AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.Append(RecordBuffer, Options);
}

// Replaces the current record by the buffer (its RecordID never
// changes). With UnlockIt and the pessimistic protocol the record lock of
// the edit is released.
void TLocalDataCursor::ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.Modify(RecordBuffer, UnlockIt, SkipKeyChecks);
}

// Deletes the current record; the buffer must hold the record as the
// caller read it (8708 when another user changed or deleted it since).
void TLocalDataCursor::DeleteRecord(std::uint8_t* RecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.Delete(RecordBuffer);
}

// Inserts RecordBuffer with the parameters applied; BookmarkBuffer gets
// the new record's bookmark.
void TLocalDataCursor::AddRecordBlock(std::int32_t& RecordsAdded, const std::uint8_t* ParamRecordBuffer,
                                      std::span<const std::span<const std::uint8_t>> BlobData,
                                      std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.AddRecordBlock(RecordsAdded, ParamRecordBuffer, BlobData, RecordBuffer, BookmarkBuffer);
}

// Changes the bookmarked record; RecordBuffer must hold it as the caller
// read it (its hash is compared), and receives the new image.
void TLocalDataCursor::UpdateRecordBlock(std::int32_t& RecordsUpdated, const std::uint8_t* ParamRecordBuffer,
                                         std::span<const std::span<const std::uint8_t>> BlobData,
                                         std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.UpdateRecordBlock(RecordsUpdated, ParamRecordBuffer, BlobData, RecordBuffer, BookmarkBuffer);
}

// Deletes every bookmarked record of the block.
void TLocalDataCursor::DeleteRecordBlock(std::int32_t NumRecords, std::int32_t& RecordsDeleted,
                                         std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  writer_.DeleteRecordBlock(NumRecords, RecordsDeleted, RecordsBuffer, BookmarksBuffer);
}

// ---------------------------------------------------------------------------
// The cursor's steps of a change

bool TLocalDataCursor::IsPrivateTable() const {
  return FExclusive && FDataTable != nullptr && FDataTable->Temporary() && !FDataTable->InTransaction();
}

bool TLocalDataCursor::BeginChange() {
  if (FDataTable->InTransaction()) {
    RefreshIfChanged();
    return false;
  }
  FDataTable->Locks().WriteLockTable();
  RefreshIfChanged();
  return true;
}

void TLocalDataCursor::EndChange(bool Unlock) {
  if (Unlock) FDataTable->Locks().WriteUnlockTable();
}

void TLocalDataCursor::ReadStoredRecord(std::int32_t RecordNumber, std::vector<std::uint8_t>& Into) {
  if (RecordNumber < 1 || RecordNumber > FDataTable->Headers().PhysicalRecordsUsed()) {
    RaiseError(VEDRIX_KEYORRECDELETED);
  }
  TRecordPin record;
  while (!FDataTable->Blocks().GetRecord(this, RecordNumber, TReadRequest{}, record)) {
    RefreshIfChanged();
  }
  Into.assign(record->Buffer(), record->Buffer() + FDataTable->Headers().RecordSize());
  Into.resize(layout_.RecordSize(), 0);
}

void TLocalDataCursor::StandOnChangedRecord() {
  FBOF = false;
  FEOF = false;
}

bool TLocalDataCursor::WriteChangeBlobs(std::uint8_t* Image, const std::uint8_t* Owner,
                                        TBlobWriteJournal& Journal) {
  return TBlobChains(*this).WriteRecord(Image, Owner, Journal);
}

bool TLocalDataCursor::EmptyChangeBlobs(std::uint8_t* Image, TBlobWriteJournal& Journal) {
  return TBlobChains(*this).EmptyRecord(Image, Journal);
}

bool TLocalDataCursor::ChangeRecordTextWords(const std::vector<std::vector<std::uint8_t>>& Remove,
                                             const std::vector<std::vector<std::uint8_t>>& Add,
                                             std::int32_t RecordNumber, std::function<void()>& Undo) {
  return TFullText(*this).ChangeWords(Remove, Add, RecordNumber, Undo);
}

}  // namespace vedrix
