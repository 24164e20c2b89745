// Navigation of the local cursor: first, last, steps, logical record
// numbers, the current, next and prior record, repositioning after another
// user's change, keys of records, and the read-ahead counts the block cache
// asks for.
//
// In index order the position is the B-tree's (a private copy of the
// current leaf); in physical order it is a record number walked over the
// filter bitmap, in which deleted records are passed over as they are met.
#include <algorithm>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/core/engine_services.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

// The most records a read-ahead count offers the cache (it caps further).
constexpr std::int32_t kReadAheadLimit = 256;

}  // namespace

// ---------------------------------------------------------------------------
// The cache's view of the cursor

// Takes the table read lock (nothing on an exclusive or read-only-marked
// table, or without a table: true). False only when taking it found
// another process's change and the table dropped its caches.
bool TLocalDataCursor::TryReadLockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return true;
  // A true answer of the table means that it found another process's change
  // and dropped its caches: the caller starts over.
  return !FDataTable->Locks().ReadLockTableForRead();
}

// The records the next reads in that direction will want (the position's
// ReadAheadCount, at most 256); the cache reads them in one go.
// In physical order the count is of the records after the current one,
// while the cache's read begins at the current record itself: that one
// counts too, or the last record of a run would take a read of its own.
std::int32_t TLocalDataCursor::ReadAheadHint(TReadDirection direction) {
  const std::int32_t count = position_.ReadAheadCount(kReadAheadLimit, direction);
  if (direction == TReadDirection::None || !IsPhysicalNavigation() || filters_.Scanning()) return count;
  return std::min(count + 1, kReadAheadLimit);
}

// The records of the next keys in index order (none in physical order,
// where ReadAheadHint's run covers them).
void TLocalDataCursor::RecordsAhead(TReadDirection direction, std::int32_t limit,
                                    std::vector<std::int32_t>& numbers) {
  position_.RecordsAhead(std::min(limit, kReadAheadLimit), direction, numbers);
}

// ---------------------------------------------------------------------------
// Open, close, index switch

void TLocalDataCursor::OpenReadPath() {
  position_.Open(layout_.RecordSize());
  filters_.ResetResult();
  filters_.SetPassSettings(EnginePassSettings());
  FServerSynched = true;
  RebuildTree();
  TFilterRefresh(*this).UpdateFiltersInEffect();
  InReadBracket([&] {
    TFilterRefresh(*this).RefreshRangeAndFilters();
    // SetToBegin without a second bracket.
    position_.SetToBegin();
  }, true);
}

void TLocalDataCursor::CloseReadPath() {
  filters_.Reset();
  range_.Clear(nullptr);
  position_.Close();
}

void TLocalDataCursor::RebuildTree() {
  // A new tree starts without a range: the old range's keys go with it.
  range_.Clear(nullptr);
  position_.SetTree(nullptr);
  if (FDataTable == nullptr || IsPhysicalNavigation() || FIndexPos == kNoIndexChosen) return;
  position_.SetTree(std::make_unique<TIndexTree>(*FDataTable, FIndexPos, this));
}

void TLocalDataCursor::RebuildTreeKeepingRange() {
  std::vector<std::uint8_t> begin = range_.BeginKey();
  std::vector<std::uint8_t> end = range_.EndKey();
  const bool ranged = range_.HasKeys();
  RebuildTree();
  if (ranged && position_.Tree() != nullptr) range_.Set(*position_.Tree(), std::move(begin), std::move(end));
}

// Switches the current index (0 primary, 1..IndexCount, 255 physical
// order): the range is dropped, filters recomputed, the current record
// kept. 10022 for a slot without an index.
void TLocalDataCursor::SetIndexPos(std::uint8_t Position) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (!FIsOpen) RaiseError(VEDRIX_INVALIDINDEXNAME);
  if (Position == FIndexPos) return;
  if (Position != kPhysicalOrder && Position != kTextIndexSlot &&
      Position > FDataTable->Headers().IndexCount()) {
    RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(Position)});
  }
  InReadBracket([&] {
    // The current record (by its physical number) is found again in the new
    // order.
    InternalSetIndexPos(Position);
    RebuildTree();
    TFilterRefresh refresh(*this);
    refresh.UpdateFiltersInEffect();
    refresh.RefreshRangeAndFilters();
    position_.RepositionCurrentRecord();
  });
}

// Refreshes range, filters and position without asking for changes.
void TLocalDataCursor::ForceRefresh() {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  InReadBracket([&] {
    SynchLastUpdateStamps();
    TFilterRefresh(*this).RefreshRangeAndFilters();
    position_.RepositionCurrentRecord();
  }, true);
}

TFilterPassSettings TLocalDataCursor::EnginePassSettings() const {
  // Taken anew at the top of every read step outside a read pass, and at
  // the start of each stretch of a read pass, so that a change of the
  // engine's settings reaches an open cursor's next pass (never the middle
  // of one).
  const TEngineSettingsPtr settings = DataSession().Services().Settings();
  return {settings->MaxReadLockCount, settings->FilterIndexThreshhold};
}

bool TLocalDataCursor::BeginReadStep(bool SuppressChangeDetection) {
  // Inside a read pass the settings its stretch began with hold (taken by
  // BeginReadPass): the steps of a scan do not take the engine's settings
  // once per row.
  if (FReadPassHolds + FReadPassLocks == 0) filters_.SetPassSettings(EnginePassSettings());
  // BeginRead refreshes range, filters and position when the table changed.
  if (SuppressChangeDetection) return false;
  return BeginRead();
}

// ---------------------------------------------------------------------------
// Counts and numbers

std::int32_t TLocalDataCursor::TotalRecordCount() const {
  return FDataTable != nullptr ? FDataTable->Headers().RecordCount() : 0;
}

std::int32_t TLocalDataCursor::RecordCount() const { return position_.RecordCount(); }

// 1-based place of the current record in the range; 0 without one and in
// physical order.
std::int32_t TLocalDataCursor::RecordNumber() const { return position_.RecordNumber(); }

std::int32_t TLocalDataCursor::PhysicalRecordNumber() const { return position_.PhysicalRecordNumber(); }

// ---------------------------------------------------------------------------
// What the position's moves need of the cursor

bool TLocalDataCursor::PositionInPhysicalOrder() const { return IsPhysicalNavigation(); }

bool TLocalDataCursor::PositionCursorOpen() const { return FIsOpen; }

std::int32_t TLocalDataCursor::PositionRecordsUsed() const {
  return FDataTable != nullptr ? FDataTable->Headers().PhysicalRecordsUsed() : 0;
}

void TLocalDataCursor::CompletePositionRecord(std::uint8_t* RecordBuffer) { layout_.CalculateExpressionFields(RecordBuffer); }

bool TLocalDataCursor::ReadRecordInto(std::int32_t RecordNum, TReadDirection Direction,
                                      std::uint8_t* Into) {
  std::memset(Into, 0, layout_.RecordSize());
  if (RecordNum < 1 || RecordNum > FDataTable->Headers().PhysicalRecordsUsed()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TRecordPin pin;
    if (!FDataTable->Blocks().GetRecord(this, RecordNum,
                               TReadRequest{Direction != TReadDirection::None, Direction}, pin)) {
      continue;
    }
    const std::int32_t length = std::min<std::int32_t>(FDataTable->Headers().RecordSize(), layout_.RecordSize());
    std::memcpy(Into, pin->Buffer(), static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Positioning

void TLocalDataCursor::SetToBegin() {
  VEDRIX_CHECK_PARTS(kCheckRead);
  InReadBracket([&] {
    position_.SetToBegin();
  });
}

void TLocalDataCursor::SetToEnd() {
  VEDRIX_CHECK_PARTS(kCheckRead);
  InReadBracket([&] {
    position_.SetToEnd();
  });
}

bool TLocalDataCursor::SetToRecordNumber(std::int32_t Value) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  return InReadBracket([&]() -> bool {
    return position_.SetToRecordNumber(Value);
  });
}

// ---------------------------------------------------------------------------
// Reading

std::uint16_t TLocalDataCursor::GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  return InReadBracket([&]() -> std::uint16_t {
    // Only a record the cursor stands on is locked and compared: at either
    // crack no edit begins.
    const bool on_record = !FBOF && !FEOF && position_.Number() > 0;
    if (LockIt && on_record && RecordBuffer != nullptr) {
      // The record as stored now.
      position_.RefreshCurrentRecord(0);
      const bool pessimistic = DataSession().LockProtocol() == lpPessimistic;
      const bool locking = pessimistic && !FExclusive && !FMarkedReadOnly;
      if (locking) FDataTable->Locks().LockRecord(position_.Number());
      if (!FExclusive) {
        position_.RefreshCurrentRecord(0);
        const bool changed =
            std::memcmp(RecordBuffer + kRecordHashOffset, position_.Record().data() + kRecordHashOffset,
                        kRecordPrefixSize - kRecordHashOffset) != 0 ||
            position_.Record()[0] == kRecordDeleted;
        if (changed) {
          if (locking) FDataTable->Locks().UnlockRecord(position_.Number());
          RaiseError(VEDRIX_KEYORRECDELETED);
        }
      }
    }
    if (LockIt) {
      // The edit's old image: the record as the caller saw it. The optimistic
      // compare at ModifyRecord uses it, not the current record, which change
      // detection renews before the compare.
      if (on_record) {
        writer_.KeepEditImage(position_.Record());
      } else {
        writer_.ClearEditImage();
      }
    }
    if (FBOF && FEOF) return position_.CopyOutCurrent(RecordBuffer, VEDRIX_NOCURRREC);
    if (FBOF) return position_.CopyOutCurrent(RecordBuffer, VEDRIX_BOF);
    if (FEOF) return position_.CopyOutCurrent(RecordBuffer, VEDRIX_EOF);
    return position_.CopyOutCurrent(RecordBuffer, 0);
  });
}

std::uint16_t TLocalDataCursor::GetNextRecord(std::uint8_t* RecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  return InReadBracket([&]() -> std::uint16_t {
    return position_.NextRecord(RecordBuffer);
  });
}

std::uint16_t TLocalDataCursor::GetPriorRecord(std::uint8_t* RecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  return InReadBracket([&]() -> std::uint16_t {
    return position_.PriorRecord(RecordBuffer);
  });
}

// ---------------------------------------------------------------------------
// Keys

void TLocalDataCursor::GetIndexKeyValues(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                                         std::uint8_t* KeyBuffer) const {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  BuildIndexKey(IndexPos, RecordBuffer, KeyBuffer);
}

// The key of the current index for a record: per key field a flag byte
// and its key form, a non-unique index's RecordID last. KeyBuffer holds
// the index's KeySize bytes.
void TLocalDataCursor::GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const {
  if (position_.Tree() == nullptr) return;
  GetIndexKeyValues(FIndexPos, RecordBuffer, KeyBuffer);
}

// -1, 0, 1 under the current index over Length bytes (0: the key size).
int TLocalDataCursor::CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2,
                                  std::int32_t Length) const {
  if (position_.Tree() == nullptr) return CompareBytes(Key1, Key2, 4);
  return position_.Tree()->CompareKeys(Key1, Key2, Length);
}

}  // namespace vedrix
