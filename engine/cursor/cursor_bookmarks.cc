// Bookmarks and locks of the local cursor.
//
// A bookmark is the current key in index order (a non-unique key ends with
// the RecordID, so it names one record) and the 4-byte record number in
// physical order. The lock operations do nothing on an exclusive cursor or
// a table marked read-only; a lock that finds the table changed by another
// user refreshes the cursor's range, filters and position.
#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Bookmarks

std::int32_t TLocalDataCursor::BookmarkSize() const {
  if (IsPhysicalNavigation() || position_.Tree() == nullptr) return 4;
  return position_.Tree()->KeySize();
}

void TLocalDataCursor::GetBookmark(std::uint8_t* BookmarkBuffer) const {
  if (IsPhysicalNavigation() || position_.Tree() == nullptr) {
    EncodeInt32(BookmarkBuffer, position_.Number());
    return;
  }
  const std::uint8_t* key = position_.Tree()->GetCurrentKey();
  if (key != nullptr) {
    std::memcpy(BookmarkBuffer, key, static_cast<std::size_t>(position_.Tree()->KeySize()));
  } else {
    std::memset(BookmarkBuffer, 0, static_cast<std::size_t>(position_.Tree()->KeySize()));
  }
}

int TLocalDataCursor::CompareBookmarks(const std::uint8_t* FirstBuffer,
                                       const std::uint8_t* SecondBuffer) const {
  if (IsPhysicalNavigation() || position_.Tree() == nullptr) {
    return CompareIntegers(DecodeInt32(FirstBuffer), DecodeInt32(SecondBuffer));
  }
  return position_.Tree()->CompareKeys(FirstBuffer, SecondBuffer, position_.Tree()->KeySize());
}

bool TLocalDataCursor::SetToBookmarkIn(const std::uint8_t* BookmarkBuffer, bool NearSet) {
  position_.SetLandedAfter(false);
  if (RecordCount() == 0) {
    position_.ClearPosition();
    position_.RefreshCurrentRecord(0);
    return NearSet;
  }
  if (IsPhysicalNavigation() || position_.Tree() == nullptr) {
    position_.SetToPhysicalRecordNumber(DecodeInt32(BookmarkBuffer));
  } else {
    position_.Walk().FindKeyPosition(BookmarkBuffer, true);
    position_.SyncFromTree();
  }
  position_.RefreshCurrentRecord(1);
  position_.VerifyCurrentRecord(1);
  if (NearSet) return true;
  if (FBOF && FEOF) return false;
  std::vector<std::uint8_t> reached(static_cast<std::size_t>(BookmarkSize()), 0);
  GetBookmark(reached.data());
  return CompareBookmarks(reached.data(), BookmarkBuffer) == 0;
}

// With NearSet the cursor goes to the bookmark's place or the nearest
// record after it and the answer is true; otherwise true only when it
// stands on the bookmarked record.
bool TLocalDataCursor::SetToBookmark(const std::uint8_t* BookmarkBuffer, bool NearSet,
                                     bool SuppressChangeDetection) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (BookmarkBuffer == nullptr || !FIsOpen) return false;
  return InReadBracket([&]() -> bool {
    return SetToBookmarkIn(BookmarkBuffer, NearSet);
  }, SuppressChangeDetection);
}

void TLocalDataCursor::VerifyBookmarkPosition(const std::uint8_t* BookmarkBuffer, bool WasBOF,
                                              bool WasEOF) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (FServerSynched) return;
  FBOF = WasBOF;
  FEOF = WasEOF;
  if (position_.Tree() != nullptr && position_.Tree()->HasPosition()) {
    position_.Tree()->SetBOF(WasBOF);
    position_.Tree()->SetEOF(WasEOF);
  }
  std::vector<std::uint8_t> current(static_cast<std::size_t>(BookmarkSize()), 0);
  GetBookmark(current.data());
  // Set before the move: a move that raises leaves the cursor where it is.
  FServerSynched = true;
  if (CompareBookmarks(current.data(), BookmarkBuffer) != 0) {
    SetToBookmark(BookmarkBuffer, true, false);
  }
}

// ---------------------------------------------------------------------------
// Locks

void TLocalDataCursor::RefreshAfterLock(bool Changed) {
  if (!Changed && !PerformChangeDetection()) return;
  SynchLastUpdateStamps();
  TFilterRefresh(*this).RefreshRangeAndFilters();
  position_.RepositionCurrentRecord();
}

void TLocalDataCursor::LockRecord(std::int32_t RecordToLock) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  // 0 names the record the cursor stands on; at a crack there is none (the
  // neighbour the position names there was never read by the caller).
  if (RecordToLock == 0 && (FBOF || FEOF)) RaiseError(FBOF && FEOF ? VEDRIX_NOCURRREC : FBOF ? VEDRIX_BOF : VEDRIX_EOF);
  const std::int32_t record = RecordToLock == 0 ? position_.Number() : RecordToLock;
  const bool changed = FDataTable->Locks().LockRecord(record);
  // Without strict change detection the record lock took the table read
  // lock for its change check and left it held. It goes back once the
  // cursor is current again (unless a read pass or the caller's own
  // ReadLockTable keeps it): kept, it would hold off every writer of the
  // table for as long as the record stays locked, and hide their changes.
  const bool release = !DataSession().StrictChangeDetection() && FReadPassHolds == 0;
  try {
    RefreshAfterLock(changed);
  } catch (...) {
    if (release) FDataTable->Locks().EndTableRead();
    throw;
  }
  if (release) FDataTable->Locks().EndTableRead();
}

void TLocalDataCursor::UnlockRecord(std::int32_t RecordToUnlock) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  FDataTable->Locks().UnlockRecord(RecordToUnlock == 0 ? position_.Number() : RecordToUnlock);
}

void TLocalDataCursor::LockTable() {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  RefreshAfterLock(FDataTable->Locks().LockTable());
}

void TLocalDataCursor::UnlockTable() {
  VEDRIX_CHECK_PARTS(kCheckRead);
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  FDataTable->Locks().UnlockTable();
}

bool TLocalDataCursor::TryLockTableForTransaction() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return false;
  bool changed = false;
  const bool locked = FDataTable->Locks().TryLockTableForTransaction(changed);
  RefreshAfterLock(changed);
  return locked;
}

void TLocalDataCursor::WriteLockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  RefreshAfterLock(FDataTable->Locks().WriteLockTable());
}

void TLocalDataCursor::WriteUnlockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  FDataTable->Locks().WriteUnlockTable();
}

void TLocalDataCursor::ReadLockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  const bool changed = FDataTable->Locks().ReadLockTable();
  // A callback filter may answer differently now: it is asked again.
  const bool callback_filter = filters_.AnyActiveCallback();
  RefreshAfterLock(changed || callback_filter);
}

void TLocalDataCursor::ReadUnlockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  FDataTable->Locks().ReadUnlockTable();
}

bool TLocalDataCursor::RecordIsLocked() const {
  return FDataTable != nullptr && position_.Number() != 0 && FDataTable->Locks().RecordIsLocked(position_.Number());
}

bool TLocalDataCursor::TableIsLocked() const {
  return FDataTable != nullptr && FDataTable->Locks().TableIsLocked();
}

bool TLocalDataCursor::LockSemaphore(std::int32_t SemaphoreToLock) {
  if (FDataTable == nullptr) return false;
  if (FExclusive || FMarkedReadOnly) return true;
  return FDataTable->Locks().LockSemaphore(SemaphoreToLock);
}

bool TLocalDataCursor::UnlockSemaphore(std::int32_t SemaphoreToUnlock) {
  if (FDataTable == nullptr) return false;
  if (FExclusive || FMarkedReadOnly) return true;
  return FDataTable->Locks().UnlockSemaphore(SemaphoreToUnlock);
}

void TLocalDataCursor::FlushOSBuffers() {
  if (FDataTable != nullptr) FDataTable->Blocks().FlushOSBuffers();
}

void TLocalDataCursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  if (FDataTable != nullptr)
    FDataTable->Blocks().FreeBuffers(TFreeBuffersOptions{
        .AdjustBuffers = AdjustBuffers, .ReadHeaders = ReadHeaders, .ReadIndexes = ReadIndexes});
}

}  // namespace vedrix
