// TChangeJournal: what one record change has done so far, so that a later
// step that raises can reverse it. It makes the index key changes itself
// (each atomic in its B-tree) and keeps them as entries it can check; the
// other steps (the record slot's image, the full-text words, the BLOB
// writes) hand it an undo routine. Undoing reverses the steps newest first
// and puts the table's header counters back; see record_writer.cc for how
// the caches are brought back to the files.
//
// TChangeTrees: the index trees the changes of one cursor share, each made
// once when first needed and used by the unique-key checks, the key changes
// and their undo (a tree object brings its own page buffer and comparer:
// one per index serves every change of the cursor). A tree is made afresh
// when the table, the cursor or the definition its index had when it was
// made is no longer the same (an index added, dropped or redefined).
//
// Invariants (CheckInvariants), while the change runs:
// - every key entry names an index of the table, and its keys have that
//   index's key size;
// - the key entries run in ascending index order, one per index (the
//   order the change visits the indexes; a second entry would be undone
//   twice);
// - every key entry names the change's one record, a slot of the table;
// - every BLOB buffer whose state the BLOB journal keeps is one of the
//   cursor's open buffers;
// and once the change has committed or been undone nothing is left in it.
//
// Thread-compatible: the change's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/data_table.h"

namespace vedrix {

class TBlobWriteJournal;
class TCursorBlobs;

class TChangeTrees {
 public:
  TChangeTrees(TDataTable& Table, TBufferCursor* Cursor) : table_(Table), cursor_(Cursor) {}
  TChangeTrees(const TChangeTrees&) = delete;
  TChangeTrees& operator=(const TChangeTrees&) = delete;
  TIndexTree& At(std::uint8_t Pos);
  // Whether the trees were made for this table and cursor.
  bool Serves(const TDataTable& Table, const TBufferCursor* Cursor) const {
    return &table_ == &Table && cursor_ == Cursor;
  }

 private:
  struct TSlot {
    std::unique_ptr<TIndexTree> Tree;
    TIndexDefinition Definition;  // as it was when the tree was made
    std::int32_t LocaleID = 0;
    std::int32_t PageSize = 0;
  };
  // Whether `Slot`'s tree still fits index `Pos` of the table.
  bool StillFits(const TSlot& Slot, std::uint8_t Pos) const;

  TDataTable& table_;
  TBufferCursor* cursor_;
  std::vector<TSlot> trees_;
};

class TChangeJournal {
 public:
  // One index key the change added, removed or moved, or handed to the
  // table's held-back keys (see TDeferredIndexKeys): an add held
  // (Deferred), a removal held (RemovalDeferred) or a removal that dropped
  // a held add (AddDropped).
  struct TKeyEntry {
    enum class TKind : std::uint8_t { Added, Removed, Moved, Deferred, RemovalDeferred, AddDropped };
    TKind Kind;
    std::uint8_t IndexPos;
    TRecordNumber Record;
    std::vector<std::uint8_t> Key;     // added or removed; the new key of a move
    std::vector<std::uint8_t> OldKey;  // the old key of a move
  };
  struct TStep {
    // Set for a key entry; otherwise Undo reverses the step.
    std::unique_ptr<TKeyEntry> KeyChange;
    std::function<void()> Undo;
    // Runs also when a failed flush put the files back itself (it must then
    // touch only the cursor's own state).
    bool Always = false;
  };

  // Trees: the change's trees; they must outlive the journal.
  TChangeJournal(TDataTable& Table, TChangeTrees& Trees);
  // Undoes a change that neither committed nor was undone.
  ~TChangeJournal();
  TChangeJournal(const TChangeJournal&) = delete;
  TChangeJournal& operator=(const TChangeJournal&) = delete;

  // ---- index keys: the change is made, then journaled ----
  void AddKey(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record);
  // The key waits with the table's held-back keys of the transaction.
  void DeferKey(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record);
  void RemoveKey(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record);
  // The removal waits with the table's held-back keys of the transaction.
  void DeferRemoval(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record);
  void MoveKey(std::uint8_t Pos, std::vector<std::uint8_t> OldKey, std::vector<std::uint8_t> NewKey,
               TRecordNumber Record);

  // ---- other steps ----
  // `undo` reverses a step that has just succeeded.
  void Done(std::function<void()> undo);
  void DoneAlways(std::function<void()> undo);
  // The BLOB journal of the change, whose buffers the check looks at.
  void WatchBlobs(const TBlobWriteJournal& Blobs) { blobs_ = &Blobs; }

  // The change is about to be flushed: from now on the caches hold its
  // only copy, so a failure must write the reversed images back.
  void StartFlush() { flushing_ = true; }
  bool Flushing() const { return flushing_; }
  void Commit();
  bool Finished() const { return done_; }

  // Reverses every step, newest first, and puts the header counters back.
  // `discard_caches`: a shared table outside a transaction whose caches
  // held nothing unwritten before the change; they are then dropped instead
  // wherever the reversal itself fails.
  void Undo(bool discard_caches = false);

  // The first broken invariant in words, empty when all hold. Blobs: the
  // cursor's open BLOBs.
  std::string CheckInvariants(const TCursorBlobs& Blobs) const;

  // For the invariant tests: the steps as they are, to break on purpose.
  std::vector<TStep>& StepsForTest() { return steps_; }

 private:
  void UndoKey(const TKeyEntry& Entry);

  TDataTable& table_;
  TChangeTrees& trees_;
  std::uint32_t flush_rollbacks_;
  TDataHeader saved_;
  std::vector<TStep> steps_;
  const TBlobWriteJournal* blobs_ = nullptr;
  bool flushing_ = false;
  bool done_ = false;
};

}  // namespace vedrix
