// TCursorPosition: where a cursor stands. It owns the tree of the current
// index (none in physical order) with the walk over it under the filters,
// the number of the current record and the cursor's copy of it, the
// record's sequence number in the index, and whether the last repositioning
// found the record gone and landed on the one after its place. The flags of
// the cracks before the first and after the last record are the cursor's;
// the part sets them as its moves land.
//
// The moves live here too (cursor_moves.cc): first, last, steps, logical
// record numbers, the counts, repositioning after another user's change and
// the read-ahead counts. They reach the cursor through the few steps of
// TCursorPositionHost (reading a record, its key, the filter test of one
// record) and read its filter result; the search part (TCursorRange)
// builds on them.
//
// Invariants (CheckInvariants), while the cursor stands on a record:
// - the copy holds the record of that number (by the number stored in it,
//   where there is one);
// - in index order, a tree with a position stands on the same record at the
//   same sequence number;
// - in physical order there is no sequence number.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/cursor/filtered_walk.h"

#include "engine/core/cursor_services.h"

namespace vedrix {

class TCursorFilters;

// What the moves of a position need of their cursor.
class TCursorPositionHost {
 public:
  // Physical order: no current index; the filter result is walked.
  virtual bool PositionInPhysicalOrder() const = 0;
  virtual bool PositionCursorOpen() const = 0;
  // The table's physical records in use (0 without a table).
  virtual std::int32_t PositionRecordsUsed() const = 0;
  virtual std::int32_t TotalRecordCount() const = 0;
  // Reads record RecordNum into Into (the record size); a read that found
  // the table changed is repeated once. False when it stays unreadable.
  virtual bool ReadRecordInto(std::int32_t RecordNum, TReadDirection Direction, std::uint8_t* Into) = 0;
  // The current index's key of a record (KeySize bytes).
  virtual void GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const = 0;
  // The computed fields of a record copy.
  virtual void CompletePositionRecord(std::uint8_t* RecordBuffer) = 0;
  // Whether the record passes the range and the active filters.
  virtual bool RecordPassesRangeAndFilters(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) = 0;
  // Clears the bits of deleted records from the physical filter result.
  virtual void CleanPhysicalBitmap() = 0;

 protected:
  ~TCursorPositionHost() = default;
};

class TCursorPosition {
 public:
  // A position on its own (tests of the state): it has no moves.
  TCursorPosition() = default;
  // The position of a cursor: Bof and Eof are the cursor's crack flags,
  // Filters its filter result (both live as long as the position).
  TCursorPosition(TCursorPositionHost& Host, const TCursorFilters& Filters, bool& Bof, bool& Eof)
      : host_(&Host), filters_(&Filters), bof_(&Bof), eof_(&Eof) {}
  TCursorPosition(const TCursorPosition&) = delete;
  TCursorPosition& operator=(const TCursorPosition&) = delete;

  // ---- the tree ----
  TIndexTree* Tree() const { return tree_.get(); }
  TFilteredWalk& Walk() { return walk_; }
  // The tree of a new current index (nullptr: physical order); the walk
  // follows it, without filters until they are set again.
  void SetTree(std::unique_ptr<TIndexTree> Tree);

  // ---- the current record ----
  TRecordNumber Number() const { return number_; }
  void SetNumber(TRecordNumber Value) { number_ = Value; }
  // The cursor's copy of the current record (its record size; zeros
  // without one).
  std::vector<std::uint8_t>& Record() { return record_; }
  const std::vector<std::uint8_t>& Record() const { return record_; }
  std::int32_t Sequence() const { return sequence_; }
  void SetSequence(std::int32_t Value) { sequence_ = Value; }
  // The next forward read takes the record stood on (it came after a record
  // that was gone).
  bool LandedAfter() const { return landed_after_; }
  void SetLandedAfter(bool Value) { landed_after_ = Value; }

  // No record: number and sequence 0, the tree without a position.
  void Clear();
  // Takes the record and sequence number of the tree's position; false (and
  // nothing taken) when the tree has none.
  bool TakeFromTree();
  // The cursor opens: a zeroed copy of RecordSize bytes, no record.
  void Open(std::size_t RecordSize);
  // The cursor closes: no tree, no copy, no record.
  void Close();

  // ---- moves (cursor_moves.cc; a cursor's position only) ----
  // Every move lands on a record or in a crack: on a record Bof() and Eof()
  // are false; a crack sets one of them, no record both.
  bool Bof() const { return *bof_; }
  bool Eof() const { return *eof_; }
  void SetCracks(bool Bof, bool Eof) { *bof_ = Bof; *eof_ = Eof; }
  // No record and both cracks.
  void ClearPosition();
  // Takes the record of the tree's position and its cracks.
  void SyncFromTree();
  // The tree's position follows the current record after the write path
  // made it current (an append, a change), so that a refresh finds it again
  // and the next step starts from it.
  void PlaceTreeOnCurrentRecord();
  void MoveToFirst() { MoveToEnd(false); }
  void MoveToLast() { MoveToEnd(true); }
  void MoveToEnd(bool Last);
  void MoveBy(std::int32_t N);
  // The copy of the current record read again (Direction 0 none, 1
  // forward, 2 backward: the cache's read-ahead), zeros without one.
  void RefreshCurrentRecord(std::uint8_t Direction);
  // A current record that fails the range or the filters is left for the
  // next one that passes in Direction (2 backward), else the other way; at
  // neither: no record.
  void VerifyCurrentRecord(std::uint8_t Direction);
  // After a change of the table, the range, the filters or the index: the
  // record stood on is found again by its key (or its number in physical
  // order); a gone record leaves the cursor on the one after its place.
  void RepositionCurrentRecord();
  // Physical order: the record RecordNum, else the nearest that passes.
  void SetToPhysicalRecordNumber(std::int32_t RecordNum);
  // The cursor's positioning and reading: before the first, after the last
  // record, on a logical record number; the next and prior record (their
  // result codes 0, 8705 BOF, 8706 EOF, the copy in RecordBuffer).
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(std::int32_t Value);
  std::uint16_t NextRecord(std::uint8_t* RecordBuffer);
  std::uint16_t PriorRecord(std::uint8_t* RecordBuffer);
  // Copies the current record into RecordBuffer (Code 0) or zeros it, and
  // answers Code.
  std::uint16_t CopyOutCurrent(std::uint8_t* RecordBuffer, std::uint16_t Code) const;
  // Positions on record RecordNum (Stored: its record) found through
  // another tree; false when it is not in the cursor's order.
  bool SetToLocatedRecord(std::int32_t RecordNum, const std::uint8_t* Stored);
  // The current index's key of a record, through the cursor.
  void KeyOf(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const {
    host_->GetKeyValues(RecordBuffer, KeyBuffer);
  }
  // Whether the current record's key equals KeyBuffer over CompareLength
  // bytes (0: the key size).
  bool CompareCurrentRecordToKey(const std::uint8_t* KeyBuffer, std::int32_t CompareLength) const;

  // ---- counts ----
  // Records in the range, or passing the filters.
  std::int32_t RecordCount() const;
  // 1-based place of the current record in the range; 0 without one.
  std::int32_t RecordNumber() const;
  std::int32_t PhysicalRecordNumber() const;
  std::int32_t BeginSequenceNumber() const;
  std::int32_t EndSequenceNumber() const;
  // How many records after (before) the current one the next reads will
  // want: consecutive numbers of the current leaf in index order, set
  // filter bits in physical order; at most Limit.
  std::int32_t ReadAheadCount(std::int32_t Limit, TReadDirection Direction) const;
  // How often ReadAheadCount was asked (statistics).
  std::int64_t ReadAheadCounts() const { return read_ahead_counts_; }
  // In index order, the records of the keys the next steps reach in the
  // current leaf, in walking order (the data cache reads them ahead, as
  // they rarely follow one another on disk); at most Limit; else none.
  void RecordsAhead(std::int32_t Limit, TReadDirection Direction, std::vector<std::int32_t>& Numbers) const;

  // The first broken invariant in words, empty when all hold. Bof and Eof
  // are the cursor's flags; Physical tells physical order. With
  // CopyNumbered the copy's record-number slot must name the current record
  // (or hold 0); that holds only where the caller knows every record
  // carries its own number: a deleted record's slot holds the free chain's
  // link, and a cache's records or those a stream loaded keeping their
  // numbers carry another table's.
  std::string CheckInvariants(bool Bof, bool Eof, bool Physical, bool CopyNumbered = true) const;

 private:
  std::unique_ptr<TIndexTree> tree_;
  // Walks tree_ under the filters.
  TFilteredWalk walk_;
  std::vector<std::uint8_t> record_;
  TRecordNumber number_ = 0;
  std::int32_t sequence_ = 0;
  bool landed_after_ = false;
  bool own_bof_ = true;
  bool own_eof_ = true;
  TCursorPositionHost* host_ = nullptr;
  const TCursorFilters* filters_ = nullptr;
  bool* bof_ = &own_bof_;
  bool* eof_ = &own_eof_;
  mutable std::int64_t read_ahead_counts_ = 0;

  bool CurrentPasses();
  std::int32_t CountFilteredRecordsAhead(std::int32_t Limit, TReadDirection Direction) const;
};

}  // namespace vedrix
