// The moves of a cursor's position: first, last, steps, logical record
// numbers, the current, next and prior record, repositioning after another
// user's change, the counts and the read-ahead counts the block cache asks
// for.
//
// In index order the position is the B-tree's (a private copy of the
// current leaf); in physical order it is a record number walked over the
// filter result, in which deleted records are passed over as they are met.
#include <algorithm>
#include <cstring>

#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_position.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Counts and numbers

std::int32_t TCursorPosition::BeginSequenceNumber() const {
  if (filters_->InEffect() || tree_ == nullptr) return host_->PositionCursorOpen() ? 1 : 0;
  return tree_->BeginSequenceNumber();
}

std::int32_t TCursorPosition::EndSequenceNumber() const {
  if (filters_->InEffect() || tree_ == nullptr) return host_->TotalRecordCount();
  return tree_->EndSequenceNumber();
}

std::int32_t TCursorPosition::RecordCount() const {
  if (!host_->PositionCursorOpen()) return 0;
  if (filters_->InEffect()) return filters_->RecordCount();
  if (tree_ == nullptr) return 0;
  return tree_->RangeRecordCount();
}

std::int32_t TCursorPosition::RecordNumber() const {
  if (RecordCount() == 0 || host_->PositionInPhysicalOrder() || tree_ == nullptr) return 0;
  const std::int32_t sequence = tree_->SequenceNumber();
  if (sequence <= 0) return 0;
  // With filters the range begins at 1: the key's place in the index.
  if (filters_->InEffect()) return sequence;
  return sequence - tree_->BeginSequenceNumber() + 1;
}

std::int32_t TCursorPosition::PhysicalRecordNumber() const {
  if (RecordCount() == 0) return 0;
  if (host_->PositionInPhysicalOrder() || tree_ == nullptr) return number_;
  return tree_->CurrentRecordNumber();
}

std::int32_t TCursorPosition::ReadAheadCount(std::int32_t Limit, TReadDirection Direction) const {
  ++read_ahead_counts_;
  if (Direction == TReadDirection::None || Limit <= 0) return 1;
  // A filter pass reads the records in number order.
  if (filters_->Scanning()) return Limit;
  if (host_->PositionInPhysicalOrder()) return CountFilteredRecordsAhead(Limit, Direction);
  if (tree_ != nullptr && tree_->HasPosition()) {
    return std::max(1, tree_->CountConsecutiveRecords(Limit, Direction));
  }
  return 1;
}

void TCursorPosition::RecordsAhead(std::int32_t Limit, TReadDirection Direction,
                                   std::vector<std::int32_t>& Numbers) const {
  Numbers.clear();
  if (Direction == TReadDirection::None || Limit <= 0 || filters_->Scanning()) return;
  if (host_->PositionInPhysicalOrder() || tree_ == nullptr || !tree_->HasPosition()) return;
  walk_.RecordsAhead(Limit, Direction, Numbers);
}

std::int32_t TCursorPosition::CountFilteredRecordsAhead(std::int32_t Limit, TReadDirection Direction) const {
  const bool forward = Direction != TReadDirection::Backward;
  const std::int32_t gap_allowed = Limit / 4;
  const TDataBitmap& result = filters_->Result();
  std::int32_t count = 0;
  std::int32_t at = number_;
  while (count < Limit) {
    std::int32_t next = at;
    const bool found = forward ? result.NextBitSet(next) : result.PriorBitSet(next);
    if (!found) break;
    const std::int32_t gap = (forward ? next - at : at - next) - 1;
    // A short run of records without the bit is read along; a long one ends
    // the count.
    if (gap > gap_allowed) break;
    // Every record of the run of set bits that starts here counts (no gap
    // between them): the run is measured in one search for its end, not
    // bit by bit.
    std::int32_t end = next;
    std::int32_t run = 0;
    if (forward) {
      run = (result.NextBitsClear(end, 1) ? end : result.BitCount() + 1) - next;
    } else {
      run = next - (result.PriorBitsClear(end, 1) ? end : 0);
    }
    run = std::clamp(run, 1, Limit - count);
    count += run;
    at = forward ? next + run - 1 : next - run + 1;
  }
  return std::max(1, count);
}

// ---------------------------------------------------------------------------
// Moves

void TCursorPosition::ClearPosition() {
  SetCracks(true, true);
  Clear();
}

void TCursorPosition::SyncFromTree() {
  if (tree_ == nullptr) return;
  if (!TakeFromTree()) {
    ClearPosition();
    return;
  }
  SetCracks(tree_->BOF(), tree_->EOF_());
}

void TCursorPosition::PlaceTreeOnCurrentRecord() {
  if (tree_ == nullptr || host_->PositionInPhysicalOrder() || number_ <= 0) return;
  // The whole key (a non-unique one ends with the RecordID): this record.
  std::vector<std::uint8_t> key(static_cast<std::size_t>(tree_->KeySize()), 0);
  host_->GetKeyValues(record_.data(), key.data());
  if (tree_->FindExactKey(key.data())) {
    sequence_ = tree_->SequenceNumber();
  } else {
    // Not in this index (yet): at least no crack of an earlier position.
    tree_->SetBOF(false);
    tree_->SetEOF(false);
  }
}

void TCursorPosition::MoveToEnd(bool Last) {
  landed_after_ = false;
  if (RecordCount() == 0) {
    ClearPosition();
    return;
  }
  if (host_->PositionInPhysicalOrder()) {
    const TDataBitmap& result = filters_->Result();
    std::int32_t at = Last ? result.BitCount() + 1 : 0;
    if (!(Last ? result.PriorBitSet(at) : result.NextBitSet(at))) {
      ClearPosition();
      return;
    }
    SetCracks(false, false);
    sequence_ = 0;
    number_ = at;
    return;
  }
  if (tree_ == nullptr || !(Last ? walk_.MoveToLast() : walk_.MoveToFirst())) {
    ClearPosition();
    return;
  }
  SyncFromTree();
}

void TCursorPosition::MoveBy(std::int32_t N) {
  if (N == 0) return;
  landed_after_ = false;
  if (RecordCount() == 0) {
    ClearPosition();
    return;
  }
  if (host_->PositionInPhysicalOrder()) {
    if (N > 1 || N < -1) host_->CleanPhysicalBitmap();
    std::int32_t at = number_;
    const TDataBitmap& result = filters_->Result();
    const bool found = N > 0 ? result.NextBitsSet(at, N) : result.PriorBitsSet(at, -N);
    if (found) {
      number_ = at;
      SetCracks(false, false);
    } else {
      SetCracks(N < 0, N > 0);
    }
    return;
  }
  if (tree_ == nullptr) return;
  if (!tree_->HasPosition()) {
    // Nowhere to step from (the records arrived meanwhile): the end the
    // step runs from.
    MoveToEnd(N < 0);
    return;
  }
  if (walk_.MoveBy(N)) {
    SyncFromTree();
    return;
  }
  SyncFromTree();
  if (sequence_ != 0) SetCracks(N < 0, N > 0);
}

// ---------------------------------------------------------------------------
// The current record

void TCursorPosition::RefreshCurrentRecord(std::uint8_t Direction) {
  const std::int32_t number = Bof() && Eof() ? 0 : number_;
  if (number != 0) {
    host_->ReadRecordInto(number, ToReadDirection(Direction), record_.data());
  } else {
    std::fill(record_.begin(), record_.end(), 0);
  }
  host_->CompletePositionRecord(record_.data());
}

bool TCursorPosition::CurrentPasses() {
  if (Bof() && Eof()) return false;
  if (number_ == 0) return false;
  return host_->RecordPassesRangeAndFilters(number_, record_.data());
}

void TCursorPosition::VerifyCurrentRecord(std::uint8_t Direction) {
  if (Bof() && Eof() && number_ == 0) return;
  if (CurrentPasses()) return;
  const std::int32_t first_step = Direction == 2 ? -1 : 1;
  // Steps the first way until a record passes; at that end, back the other
  // way, and the record found carries the end's flag.
  for (int pass = 0; pass < 2; ++pass) {
    const std::int32_t step = pass == 0 ? first_step : -first_step;
    for (;;) {
      const std::int32_t before = number_;
      const std::int32_t before_sequence = sequence_;
      MoveBy(step);
      if (Bof() && Eof()) return;
      const bool at_end = step > 0 ? Eof() : Bof();
      const bool moved = number_ != before || sequence_ != before_sequence;
      if (!moved) break;
      RefreshCurrentRecord(step > 0 ? 1 : 2);
      if (CurrentPasses()) {
        if (pass == 1) {
          SetCracks(first_step < 0, first_step > 0);
          if (tree_ != nullptr) {
            tree_->SetBOF(Bof());
            tree_->SetEOF(Eof());
          }
        }
        return;
      }
      if (at_end) break;
    }
  }
  ClearPosition();
  std::fill(record_.begin(), record_.end(), 0);
}

void TCursorPosition::RepositionCurrentRecord() {
  const std::int32_t old_number = number_;
  const bool old_bof = Bof();
  const bool old_eof = Eof();
  landed_after_ = false;
  if (RecordCount() == 0) {
    ClearPosition();
    RefreshCurrentRecord(0);
    return;
  }
  if (host_->PositionInPhysicalOrder()) {
    sequence_ = 0;
    SetToPhysicalRecordNumber(old_number == 0 ? 1 : old_number);
    // A crack the cursor stood in stays.
    if (old_bof != old_eof) SetCracks(old_bof, old_eof);
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
    landed_after_ = old_number != 0 && number_ > old_number && !Eof();
    return;
  }
  if (tree_ == nullptr) return;
  // The record as it is stored now: its key may have changed meanwhile, and
  // a record that is gone is found again by the key it had.
  std::vector<std::uint8_t> key(tree_->KeySize(), 0);
  bool exact = false;
  if (old_number != 0 && !(old_bof && old_eof)) {
    std::vector<std::uint8_t> stored(record_.size(), 0);
    const bool live = host_->ReadRecordInto(old_number, TReadDirection::None, stored.data()) &&
                      TRecordLayout::GetRecordStatus(stored.data()) != kRecordDeleted;
    host_->GetKeyValues(live ? stored.data() : record_.data(), key.data());
    exact = walk_.FindKeyPosition(key.data(), true, true);
  } else if (old_bof && !old_eof) {
    walk_.MoveToFirst();
    tree_->SetBOF(true);
  } else if (old_eof && !old_bof) {
    walk_.MoveToLast();
    tree_->SetEOF(true);
  } else {
    walk_.MoveToFirst();
  }
  SyncFromTree();
  RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
  landed_after_ = old_number != 0 && !exact && !Eof() && !Bof() && number_ != old_number;
}

void TCursorPosition::SetToPhysicalRecordNumber(std::int32_t RecordNum) {
  sequence_ = 0;
  SetCracks(false, false);
  const std::int32_t used = host_->PositionRecordsUsed();
  RecordNum = std::clamp(RecordNum, 1, std::max(1, used));
  std::int32_t at = RecordNum - 1;
  if (filters_->Result().NextBitSet(at)) {
    number_ = at;
    return;
  }
  at = RecordNum + 1;
  if (filters_->Result().PriorBitSet(at)) {
    number_ = at;
    return;
  }
  ClearPosition();
}

// ---------------------------------------------------------------------------
// Positioning and reading

void TCursorPosition::SetToBegin() {
  MoveToFirst();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  MoveBy(-1);
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
}

void TCursorPosition::SetToEnd() {
  MoveToLast();
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  MoveBy(1);
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
}

bool TCursorPosition::SetToRecordNumber(std::int32_t Value) {
  landed_after_ = false;
  if (RecordCount() == 0) return false;
  // A number below the first stands before the first record.
  if (Value < 1) {
    SetToBegin();
    return false;
  }
  if (host_->PositionInPhysicalOrder()) {
    host_->CleanPhysicalBitmap();
    std::int32_t at = 0;
    if (!filters_->Result().NextBitsSet(at, Value)) {
      // Fewer records than the number: after the last one.
      SetToEnd();
      return false;
    }
    number_ = at;
    SetCracks(false, false);
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    return number_ == at;
  }
  if (tree_ == nullptr) return false;
  // By the key counts of the index (with filters the number is the key's
  // place in the whole index, as RecordNumber reports it).
  if (!walk_.SetToSequenceNumber(Value)) {
    // Beyond the last number of the range (or of the index): after the
    // last record.
    SetToEnd();
    return false;
  }
  SyncFromTree();
  const std::int32_t reached = number_;
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  return number_ == reached && !(Bof() && Eof()) && RecordNumber() == Value;
}

std::uint16_t TCursorPosition::CopyOutCurrent(std::uint8_t* RecordBuffer, std::uint16_t Code) const {
  if (RecordBuffer != nullptr) {
    if (Code == 0) {
      std::memcpy(RecordBuffer, record_.data(), record_.size());
    } else {
      std::memset(RecordBuffer, 0, record_.size());
    }
  }
  return Code;
}

std::uint16_t TCursorPosition::NextRecord(std::uint8_t* RecordBuffer) {
  if (landed_after_ && !Eof() && !Bof()) {
    // The record the cursor stood on is gone and it now stands on the one
    // after its place: that is the next record.
    landed_after_ = false;
  } else if (Bof()) {
    MoveToFirst();
  } else {
    MoveBy(1);
  }
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  return CopyOutCurrent(RecordBuffer, Eof() ? VEDRIX_EOF : 0);
}

std::uint16_t TCursorPosition::PriorRecord(std::uint8_t* RecordBuffer) {
  landed_after_ = false;
  if (Eof()) {
    MoveToLast();
  } else {
    MoveBy(-1);
  }
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  return CopyOutCurrent(RecordBuffer, Bof() ? VEDRIX_BOF : 0);
}

bool TCursorPosition::SetToLocatedRecord(std::int32_t RecordNum, const std::uint8_t* Stored) {
  if (tree_ != nullptr) {
    std::vector<std::uint8_t> own(static_cast<std::size_t>(tree_->KeySize()), 0);
    host_->GetKeyValues(Stored, own.data());
    walk_.FindKeyPosition(own.data(), true);
    SyncFromTree();
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    return CompareCurrentRecordToKey(own.data(), 0);
  }
  SetToPhysicalRecordNumber(RecordNum);
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  return number_ == RecordNum && !(Bof() && Eof());
}

bool TCursorPosition::CompareCurrentRecordToKey(const std::uint8_t* KeyBuffer, std::int32_t CompareLength) const {
  if (tree_ == nullptr || (Bof() && Eof())) return false;
  std::vector<std::uint8_t> key(tree_->KeySize(), 0);
  host_->GetKeyValues(record_.data(), key.data());
  return tree_->CompareKeys(key.data(), KeyBuffer, CompareLength) == 0;
}

}  // namespace vedrix
