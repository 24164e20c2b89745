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

bool TLocalDataCursor::TryReadLockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return true;
  // A true answer of the table means that it found another process's change
  // and dropped its caches: the caller starts over.
  return !FDataTable->ReadLockTableForRead();
}

std::int32_t TLocalDataCursor::ReadAheadHint(TReadDirection direction) {
  return GetReadAheadRecordCount(kReadAheadLimit, direction);
}

std::int32_t TLocalDataCursor::GetReadAheadRecordCount(std::int32_t Limit,
                                                       TReadDirection Direction) {
  std::int32_t count = 1;
  if (Direction != TReadDirection::None && Limit > 0) {
    if (filters_.Scanning()) {
      // A filter pass reads the records in number order.
      count = Limit;
    } else if (IsPhysicalNavigation()) {
      count = CountFilteredRecordsAhead(Limit, Direction);
    } else if (position_.Tree() != nullptr && position_.Tree()->HasPosition()) {
      count = std::max(1, position_.Tree()->CountConsecutiveRecords(Limit, Direction));
    }
  }
  ++FTotalReadAheads;
  FTotalSizeReadAheads += count;
  return count;
}

std::int32_t TLocalDataCursor::CountFilteredRecordsAhead(std::int32_t Limit,
                                                         TReadDirection Direction) const {
  const bool forward = Direction != TReadDirection::Backward;
  const std::int32_t gap_allowed = Limit / 4;
  std::int32_t count = 0;
  std::int32_t at = position_.Number();
  while (count < Limit) {
    std::int32_t next = at;
    const bool found = forward ? filters_.Result().NextBitSet(next) : filters_.Result().PriorBitSet(next);
    if (!found) break;
    const std::int32_t gap = (forward ? next - at : at - next) - 1;
    // A short run of records without the bit is read along; a long one ends
    // the count.
    if (gap > gap_allowed) break;
    ++count;
    at = next;
  }
  return std::max(1, count);
}

// ---------------------------------------------------------------------------
// Open, close, index switch

void TLocalDataCursor::OpenReadPath() {
  position_.Open(FRecordSize);
  filters_.ResetResult();
  filters_.SetPassSettings(EnginePassSettings());
  FServerSynched = true;
  RebuildTree();
  UpdateFiltersInEffect();
  TReadBracket bracket(*this, true);
  RefreshRangeAndFilters();
  // SetToBegin without a second bracket.
  MoveToFirst();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  MoveBy(-1);
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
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

void TLocalDataCursor::SetIndexPos(std::uint8_t Position) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (!FIsOpen) RaiseError(VEDRIX_INVALIDINDEXNAME);
  if (Position == FIndexPos) return;
  if (Position != kPhysicalOrder && Position != kTextIndexSlot &&
      Position > FDataTable->IndexCount()) {
    RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(Position)});
  }
  TReadBracket bracket(*this);
  // The current record (by its physical number) is found again in the new
  // order.
  InternalSetIndexPos(Position);
  RebuildTree();
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TLocalDataCursor::ForceRefresh() {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  TReadBracket bracket(*this, true);
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

TFilterPassSettings TLocalDataCursor::EnginePassSettings() const {
  // Taken anew at the top of every read step, so that a change of the
  // engine's settings reaches an open cursor's next pass (never the middle
  // of one).
  const TEngineSettingsPtr settings = DataSession().Services().Settings();
  return {settings->MaxReadLockCount, settings->FilterIndexThreshhold};
}

bool TLocalDataCursor::BeginReadStep(bool SuppressChangeDetection) {
  filters_.SetPassSettings(EnginePassSettings());
  // BeginRead refreshes range, filters and position when the table changed.
  if (SuppressChangeDetection) return false;
  return BeginRead();
}

// ---------------------------------------------------------------------------
// Counts and numbers

std::int32_t TLocalDataCursor::TotalRecordCount() const {
  return FDataTable != nullptr ? FDataTable->RecordCount() : 0;
}

std::int32_t TLocalDataCursor::BeginSequenceNumber() const {
  if (filters_.InEffect() || position_.Tree() == nullptr) return FIsOpen ? 1 : 0;
  return position_.Tree()->BeginSequenceNumber();
}

std::int32_t TLocalDataCursor::EndSequenceNumber() const {
  if (filters_.InEffect() || position_.Tree() == nullptr) return TotalRecordCount();
  return position_.Tree()->EndSequenceNumber();
}

std::int32_t TLocalDataCursor::RecordCount() const {
  if (!FIsOpen) return 0;
  if (filters_.InEffect()) return filters_.RecordCount();
  if (position_.Tree() == nullptr) return 0;
  return position_.Tree()->RangeRecordCount();
}

std::int32_t TLocalDataCursor::RecordNumber() const {
  if (RecordCount() == 0 || IsPhysicalNavigation() || position_.Tree() == nullptr) return 0;
  const std::int32_t sequence = position_.Tree()->SequenceNumber();
  if (sequence <= 0) return 0;
  // With filters the range begins at 1: the key's place in the index.
  if (filters_.InEffect()) return sequence;
  return sequence - position_.Tree()->BeginSequenceNumber() + 1;
}

std::int32_t TLocalDataCursor::PhysicalRecordNumber() const {
  if (RecordCount() == 0) return 0;
  if (IsPhysicalNavigation() || position_.Tree() == nullptr) return position_.Number();
  return position_.Tree()->CurrentRecordNumber();
}

std::string TLocalDataCursor::CheckPositionInvariants() const {
  return position_.CheckInvariants(FBOF, FEOF, IsPhysicalNavigation());
}

// ---------------------------------------------------------------------------
// Moves

void TLocalDataCursor::ClearPosition() {
  FBOF = true;
  FEOF = true;
  position_.Clear();
}

void TLocalDataCursor::SyncFromTree() {
  if (position_.Tree() == nullptr) return;
  if (!position_.TakeFromTree()) {
    ClearPosition();
    return;
  }
  FBOF = position_.Tree()->BOF();
  FEOF = position_.Tree()->EOF_();
}

void TLocalDataCursor::PlaceTreeOnCurrentRecord() {
  if (position_.Tree() == nullptr || IsPhysicalNavigation() || position_.Number() <= 0) return;
  // The whole key (a non-unique one ends with the RecordID): this record.
  std::vector<std::uint8_t> key(static_cast<std::size_t>(position_.Tree()->KeySize()), 0);
  GetKeyValues(position_.Record().data(), key.data());
  if (position_.Tree()->FindExactKey(key.data())) {
    position_.SetSequence(position_.Tree()->SequenceNumber());
  } else {
    // Not in this index (yet): at least no crack of an earlier position.
    position_.Tree()->SetBOF(false);
    position_.Tree()->SetEOF(false);
  }
}

void TLocalDataCursor::MoveToFirst() { MoveToEnd(false); }

void TLocalDataCursor::MoveToLast() { MoveToEnd(true); }

void TLocalDataCursor::MoveToEnd(bool Last) {
  position_.SetLandedAfter(false);
  if (RecordCount() == 0) {
    ClearPosition();
    return;
  }
  if (IsPhysicalNavigation()) {
    const TDataBitmap& result = filters_.Result();
    std::int32_t at = Last ? result.BitCount() + 1 : 0;
    if (!(Last ? result.PriorBitSet(at) : result.NextBitSet(at))) {
      ClearPosition();
      return;
    }
    FBOF = FEOF = false;
    position_.SetSequence(0);
    position_.SetNumber(at);
    return;
  }
  if (position_.Tree() == nullptr || !(Last ? position_.Walk().MoveToLast() : position_.Walk().MoveToFirst())) {
    ClearPosition();
    return;
  }
  SyncFromTree();
}

void TLocalDataCursor::MoveBy(std::int32_t N) {
  if (N == 0) return;
  position_.SetLandedAfter(false);
  if (RecordCount() == 0) {
    ClearPosition();
    return;
  }
  if (IsPhysicalNavigation()) {
    if (N > 1 || N < -1) CleanPhysicalBitmap();
    std::int32_t at = position_.Number();
    const TDataBitmap& result = filters_.Result();
    const bool found = N > 0 ? result.NextBitsSet(at, N) : result.PriorBitsSet(at, -N);
    if (found) {
      position_.SetNumber(at);
      FBOF = FEOF = false;
    } else {
      FEOF = N > 0;
      FBOF = N < 0;
    }
    return;
  }
  if (position_.Tree() == nullptr) return;
  if (!position_.Tree()->HasPosition()) {
    // Nowhere to step from (the records arrived meanwhile): the end the
    // step runs from.
    if (N > 0) {
      MoveToFirst();
    } else {
      MoveToLast();
    }
    return;
  }
  if (position_.Walk().MoveBy(N)) {
    SyncFromTree();
    return;
  }
  SyncFromTree();
  if (position_.Sequence() != 0) {
    FEOF = N > 0;
    FBOF = N < 0;
  }
}

// ---------------------------------------------------------------------------
// The current record

bool TLocalDataCursor::ReadRecordInto(std::int32_t RecordNum, TReadDirection Direction,
                                      std::uint8_t* Into) {
  std::memset(Into, 0, FRecordSize);
  if (RecordNum < 1 || RecordNum > FDataTable->PhysicalRecordsUsed()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TRecordPin pin;
    if (!FDataTable->GetRecord(this, RecordNum,
                               TReadRequest{Direction != TReadDirection::None, Direction}, pin)) {
      continue;
    }
    const std::int32_t length = std::min<std::int32_t>(FDataTable->RecordSize(), FRecordSize);
    std::memcpy(Into, pin->Buffer(), static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

void TLocalDataCursor::RefreshCurrentRecord(std::uint8_t Direction) {
  const std::int32_t number = FBOF && FEOF ? 0 : position_.Number();
  if (number != 0) {
    ReadRecordInto(number, ToReadDirection(Direction), position_.Record().data());
  } else {
    std::fill(position_.Record().begin(), position_.Record().end(), 0);
  }
  CalculateExpressionFields(position_.Record().data());
}

bool TLocalDataCursor::CurrentPasses() {
  if (FBOF && FEOF) return false;
  if (position_.Number() == 0) return false;
  return RecordPassesRangeAndFilters(position_.Number(), position_.Record().data());
}

void TLocalDataCursor::VerifyCurrentRecord(std::uint8_t Direction) {
  if (FBOF && FEOF && position_.Number() == 0) return;
  if (CurrentPasses()) return;
  const std::int32_t first_step = Direction == 2 ? -1 : 1;
  // Steps the first way until a record passes; at that end, back the other
  // way, and the record found carries the end's flag.
  for (int pass = 0; pass < 2; ++pass) {
    const std::int32_t step = pass == 0 ? first_step : -first_step;
    for (;;) {
      const std::int32_t before = position_.Number();
      const std::int32_t before_sequence = position_.Sequence();
      MoveBy(step);
      if (FBOF && FEOF) return;
      const bool at_end = step > 0 ? FEOF : FBOF;
      const bool moved = position_.Number() != before || position_.Sequence() != before_sequence;
      if (!moved) break;
      RefreshCurrentRecord(step > 0 ? 1 : 2);
      if (CurrentPasses()) {
        if (pass == 1) {
          if (first_step > 0) {
            FEOF = true;
            FBOF = false;
          } else {
            FBOF = true;
            FEOF = false;
          }
          if (position_.Tree() != nullptr) {
            position_.Tree()->SetBOF(FBOF);
            position_.Tree()->SetEOF(FEOF);
          }
        }
        return;
      }
      if (at_end) break;
    }
  }
  ClearPosition();
  std::fill(position_.Record().begin(), position_.Record().end(), 0);
}

void TLocalDataCursor::RepositionCurrentRecord() {
  const std::int32_t old_number = position_.Number();
  const bool old_bof = FBOF;
  const bool old_eof = FEOF;
  position_.SetLandedAfter(false);
  if (RecordCount() == 0) {
    ClearPosition();
    RefreshCurrentRecord(0);
    return;
  }
  if (IsPhysicalNavigation()) {
    position_.SetSequence(0);
    SetToPhysicalRecordNumber(old_number == 0 ? 1 : old_number);
    // A crack the cursor stood in stays.
    if (old_bof != old_eof) {
      FBOF = old_bof;
      FEOF = old_eof;
    }
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
    position_.SetLandedAfter(old_number != 0 && position_.Number() > old_number && !FEOF);
    return;
  }
  if (position_.Tree() == nullptr) return;
  // The record as it is stored now: its key may have changed meanwhile, and
  // a record that is gone is found again by the key it had.
  std::vector<std::uint8_t> key(position_.Tree()->KeySize(), 0);
  bool exact = false;
  if (old_number != 0 && !(old_bof && old_eof)) {
    std::vector<std::uint8_t> stored(FRecordSize, 0);
    const bool live = ReadRecordInto(old_number, TReadDirection::None, stored.data()) &&
                      GetRecordStatus(stored.data()) != kRecordDeleted;
    GetKeyValues(live ? stored.data() : position_.Record().data(), key.data());
    exact = position_.Walk().FindKeyPosition(key.data(), true, true);
  } else if (old_bof && !old_eof) {
    position_.Walk().MoveToFirst();
    position_.Tree()->SetBOF(true);
  } else if (old_eof && !old_bof) {
    position_.Walk().MoveToLast();
    position_.Tree()->SetEOF(true);
  } else {
    position_.Walk().MoveToFirst();
  }
  SyncFromTree();
  RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
  position_.SetLandedAfter(old_number != 0 && !exact && !FEOF && !FBOF && position_.Number() != old_number);
}

void TLocalDataCursor::SetToPhysicalRecordNumber(std::int32_t RecordNum) {
  position_.SetSequence(0);
  FBOF = FEOF = false;
  const std::int32_t used = FDataTable->PhysicalRecordsUsed();
  RecordNum = std::clamp(RecordNum, 1, std::max(1, used));
  std::int32_t at = RecordNum - 1;
  if (filters_.Result().NextBitSet(at)) {
    position_.SetNumber(at);
    return;
  }
  at = RecordNum + 1;
  if (filters_.Result().PriorBitSet(at)) {
    position_.SetNumber(at);
    return;
  }
  ClearPosition();
}

// ---------------------------------------------------------------------------
// Positioning

void TLocalDataCursor::SetToBegin() {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TReadBracket bracket(*this);
  MoveToFirst();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  MoveBy(-1);
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
}

void TLocalDataCursor::SetToEnd() {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TReadBracket bracket(*this);
  MoveToLast();
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  MoveBy(1);
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
}

bool TLocalDataCursor::SetToRecordNumber(std::int32_t Value) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TReadBracket bracket(*this);
  position_.SetLandedAfter(false);
  if (RecordCount() == 0) return false;
  // A number below the first stands before the first record.
  if (Value < 1) {
    SetToBegin();
    return false;
  }
  if (IsPhysicalNavigation()) {
    CleanPhysicalBitmap();
    std::int32_t at = 0;
    if (!filters_.Result().NextBitsSet(at, Value)) {
      // Fewer records than the number: after the last one.
      SetToEnd();
      return false;
    }
    position_.SetNumber(at);
    FBOF = FEOF = false;
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    return position_.Number() == at;
  }
  if (position_.Tree() == nullptr) return false;
  // By the key counts of the index (with filters the number is the key's
  // place in the whole index, as RecordNumber reports it).
  if (!position_.Walk().SetToSequenceNumber(Value)) {
    // Beyond the last number of the range (or of the index): after the
    // last record.
    SetToEnd();
    return false;
  }
  SyncFromTree();
  const std::int32_t reached = position_.Number();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  return position_.Number() == reached && !(FBOF && FEOF) && RecordNumber() == Value;
}

// ---------------------------------------------------------------------------
// Reading

std::uint16_t TLocalDataCursor::CopyOutCurrent(std::uint8_t* RecordBuffer, std::uint16_t Code) {
  if (RecordBuffer != nullptr) {
    if (Code == 0) {
      std::memcpy(RecordBuffer, position_.Record().data(), FRecordSize);
    } else {
      std::memset(RecordBuffer, 0, FRecordSize);
    }
  }
  return Code;
}

std::uint16_t TLocalDataCursor::GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TReadBracket bracket(*this);
  // Only a record the cursor stands on is locked and compared: at either
  // crack no edit begins.
  const bool on_record = !FBOF && !FEOF && position_.Number() > 0;
  if (LockIt && on_record && RecordBuffer != nullptr) {
    // The record as stored now.
    RefreshCurrentRecord(0);
    const bool pessimistic = DataSession().LockProtocol() == lpPessimistic;
    const bool locking = pessimistic && !FExclusive && !FMarkedReadOnly;
    if (locking) FDataTable->LockRecord(position_.Number());
    if (!FExclusive) {
      RefreshCurrentRecord(0);
      const bool changed =
          std::memcmp(RecordBuffer + kRecordHashOffset, position_.Record().data() + kRecordHashOffset,
                      kRecordPrefixSize - kRecordHashOffset) != 0 ||
          position_.Record()[0] == kRecordDeleted;
      if (changed) {
        if (locking) FDataTable->UnlockRecord(position_.Number());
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
  if (FBOF && FEOF) return CopyOutCurrent(RecordBuffer, VEDRIX_NOCURRREC);
  if (FBOF) return CopyOutCurrent(RecordBuffer, VEDRIX_BOF);
  if (FEOF) return CopyOutCurrent(RecordBuffer, VEDRIX_EOF);
  return CopyOutCurrent(RecordBuffer, 0);
}

std::uint16_t TLocalDataCursor::GetNextRecord(std::uint8_t* RecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TReadBracket bracket(*this);
  if (position_.LandedAfter() && !FEOF && !FBOF) {
    // The record the cursor stood on is gone and it now stands on the one
    // after its place: that is the next record.
    position_.SetLandedAfter(false);
  } else if (FBOF) {
    MoveToFirst();
  } else {
    MoveBy(1);
  }
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  if (FEOF) return CopyOutCurrent(RecordBuffer, VEDRIX_EOF);
  return CopyOutCurrent(RecordBuffer, 0);
}

std::uint16_t TLocalDataCursor::GetPriorRecord(std::uint8_t* RecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TReadBracket bracket(*this);
  position_.SetLandedAfter(false);
  if (FEOF) {
    MoveToLast();
  } else {
    MoveBy(-1);
  }
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  if (FBOF) return CopyOutCurrent(RecordBuffer, VEDRIX_BOF);
  return CopyOutCurrent(RecordBuffer, 0);
}

// ---------------------------------------------------------------------------
// Keys

void TLocalDataCursor::GetIndexKeyValues(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer,
                                         std::uint8_t* KeyBuffer) const {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  BuildIndexKey(IndexPos, RecordBuffer, KeyBuffer);
}

void TLocalDataCursor::GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const {
  if (position_.Tree() == nullptr) return;
  GetIndexKeyValues(FIndexPos, RecordBuffer, KeyBuffer);
}

int TLocalDataCursor::CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2,
                                  std::int32_t Length) const {
  if (position_.Tree() == nullptr) return CompareBytes(Key1, Key2, 4);
  return position_.Tree()->CompareKeys(Key1, Key2, Length);
}

bool TLocalDataCursor::CompareCurrentRecordToKey(const std::uint8_t* KeyBuffer,
                                                 std::int32_t CompareLength) const {
  if (position_.Tree() == nullptr || (FBOF && FEOF)) return false;
  std::vector<std::uint8_t> key(position_.Tree()->KeySize(), 0);
  GetKeyValues(position_.Record().data(), key.data());
  return position_.Tree()->CompareKeys(key.data(), KeyBuffer, CompareLength) == 0;
}

}  // namespace vedrix
