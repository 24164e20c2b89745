// Record insert, modify and delete through a local cursor.
//
// Every change runs in this order: the before-trigger; the table write lock
// (or, inside a transaction, the refresh); the record lock; the checks that
// can refuse the change (validity, unique keys, another user's change);
// taking the record slot; the index keys and the full-text words; writing
// the record; the flush;
// unlocking in reverse order; the after-trigger. The error hook may answer
// an error with a retry of the whole change (from the before-trigger), a
// silent abort, or the error itself.
//
// Nothing of a failed change stays behind. Each index key change is atomic
// in the B-tree; the change journal remembers the steps done so far and
// reverses them when a later step raises, puts the header counters back and
// gives the record slot back unwritten (the record image is written into
// the cache only after every index accepted its key). A shared table outside
// a transaction starts every change with a clean cache, so when the failure
// comes before the flush its caches are simply dropped and re-read: the
// files are byte for byte as before. When the flush itself fails the
// reversed images are written again instead, so that the files end as they
// were once a write succeeds.
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

// Runs `undo` when it leaves scope and drops what that raises, so that an
// unlock failing on the way out never replaces the error already under way.
template <typename Undo>
class TQuietUndo {
 public:
  explicit TQuietUndo(Undo undo) : undo_(std::move(undo)) {}
  TQuietUndo(const TQuietUndo&) = delete;
  TQuietUndo& operator=(const TQuietUndo&) = delete;
  ~TQuietUndo() {
    try {
      undo_();
    } catch (const std::exception&) {
    }
  }

 private:
  Undo undo_;
};

// Writes `stored` back into the cached record `number` of `table` (an undo
// step); does nothing when the record cannot be had.
void PutBackStoredImage(TDataTable& table, std::int32_t number, const std::vector<std::uint8_t>& stored) {
  TRecordPin record;
  if (!table.GetRecord(nullptr, number, TReadRequest{}, record)) return;
  std::memcpy(record->Buffer(), stored.data(), table.RecordSize());
  record->SetIsDirty(true);
}

bool SameHash(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a + kRecordHashOffset, b + kRecordHashOffset, kMD5DigestSize) == 0;
}

// The index trees of one change, each made once when first needed and
// shared by the unique-key checks, the key changes and their undo steps
// (a tree object brings its own page buffer: one per index and row is
// enough). Thread-compatible: the change's own.
class TChangeTrees {
 public:
  TChangeTrees(TDataTable& Table, TBufferCursor* Cursor) : table_(Table), cursor_(Cursor) {}
  const std::shared_ptr<TIndexTree>& At(std::uint8_t Pos) {
    if (trees_.size() <= Pos) trees_.resize(static_cast<std::size_t>(Pos) + 1);
    if (trees_[Pos] == nullptr) trees_[Pos] = std::make_shared<TIndexTree>(table_, Pos, cursor_);
    return trees_[Pos];
  }

 private:
  TDataTable& table_;
  TBufferCursor* cursor_;
  std::vector<std::shared_ptr<TIndexTree>> trees_;
};

// Raises the key violation of the first unique index that holds the key of
// NewRecord already; an index whose key OldRecord (the stored image of a
// modified record) shares is passed over.
void CheckUniqueKeysIn(TChangeTrees& Trees, TDataTable& Table, const TLocalDataCursor& Cursor,
                       const std::uint8_t* NewRecord, const std::uint8_t* OldRecord) {
  for (std::uint8_t pos = 0; pos <= Table.IndexCount(); ++pos) {
    if (!Table.GetIndexDefinition(pos).KeyUnique) continue;
    const std::vector<std::uint8_t> key = Cursor.BuildKey(pos, NewRecord);
    if (OldRecord != nullptr) {
      const std::vector<std::uint8_t> old_key = Cursor.BuildKey(pos, OldRecord);
      // The same bytes need no tree to compare equal.
      if (key == old_key || Trees.At(pos)->CompareKeys(key.data(), old_key.data()) == 0) continue;
    }
    TIndexTree& tree = *Trees.At(pos);
    if (tree.IndexKeyExists(key.data())) tree.RaiseKeyViolation();
  }
}

}  // namespace

// The steps of one change that must be reversed when a later one raises.
// Thread-compatible: the change's own.
class TLocalDataCursor::TChangeJournal {
 public:
  explicit TChangeJournal(TDataTable& table)
      : table_(table), flush_rollbacks_(table.FlushRollbacks()) {
    table_.GetDataHeader(saved_);
  }
  ~TChangeJournal() {
    if (!done_) Undo();
  }
  TChangeJournal(const TChangeJournal&) = delete;
  TChangeJournal& operator=(const TChangeJournal&) = delete;

  // `undo` reverses a step that has just succeeded.
  void Done(std::function<void()> undo) { steps_.push_back({std::move(undo), false}); }
  // A step that also runs when the failed flush put the files back itself
  // (it must then touch only the cursor's own state).
  void DoneAlways(std::function<void()> undo) { steps_.push_back({std::move(undo), true}); }
  // The change is about to be flushed: from now on the caches hold its
  // only copy, so a failure must write the reversed images back.
  void StartFlush() { flushing_ = true; }
  bool Flushing() const { return flushing_; }
  void Commit() { done_ = true; }

  // Reverses every step, newest first, and puts the header counters back.
  // `discard_caches`: a shared table outside a transaction whose caches
  // held nothing unwritten before the change; they are then dropped instead
  // wherever the reversal itself fails.
  void Undo(bool discard_caches = false) {
    done_ = true;
    // The change's flush failed and the table's undo journal put the files
    // back, the caches read afresh: the table is as before the change.
    const bool files_restored = flushing_ && table_.FlushRollbacks() != flush_rollbacks_;
    bool reversed = true;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      if (files_restored && !step->Always) continue;
      try {
        step->Undo();
      } catch (const std::exception&) {
        reversed = false;
      }
    }
    if (files_restored) return;
    TDataHeader counters = saved_;
    if (flushing_) counters.IsDirty = true;
    table_.RestoreDataCounters(counters);
    if (!flushing_ && discard_caches) {
      table_.FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
      return;
    }
    if (flushing_ || !reversed) {
      try {
        table_.FlushBuffers(TFlushOptions{.ForceDataHeader = true,
                                          .ForceIndexHeader = true,
                                          .ForceBlobHeader = table_.HasBlobFields()});
      } catch (const std::exception&) {
        // Still dirty in the caches: the next flush writes the old images.
      }
    }
  }

 private:
  struct TStep {
    std::function<void()> Undo;
    bool Always;
  };
  TDataTable& table_;
  std::uint32_t flush_rollbacks_;
  TDataHeader saved_;
  std::vector<TStep> steps_;
  bool flushing_ = false;
  bool done_ = false;
};

// ---------------------------------------------------------------------------
// Helpers

bool TLocalDataCursor::NeedsRecordLocks() const { return !FExclusive && !FMarkedReadOnly; }

bool TLocalDataCursor::IsPrivateTable() const {
  return FExclusive && FDataTable != nullptr && FDataTable->Temporary() && !FDataTable->InTransaction();
}

bool TLocalDataCursor::BeginChange() {
  if (FDataTable->InTransaction()) {
    RefreshIfChanged();
    return false;
  }
  FDataTable->WriteLockTable();
  RefreshIfChanged();
  return true;
}

void TLocalDataCursor::EndChange(bool Unlock) {
  if (Unlock) FDataTable->WriteUnlockTable();
}

void TLocalDataCursor::ReadStoredRecord(std::int32_t RecordNumber, std::vector<std::uint8_t>& Into) {
  if (RecordNumber < 1 || RecordNumber > FDataTable->PhysicalRecordsUsed()) {
    RaiseError(VEDRIX_KEYORRECDELETED);
  }
  TRecordPin record;
  while (!FDataTable->GetRecord(this, RecordNumber, TReadRequest{}, record)) {
    RefreshIfChanged();
  }
  Into.assign(record->Buffer(), record->Buffer() + FDataTable->RecordSize());
  Into.resize(FRecordSize, 0);
}

void TLocalDataCursor::CheckUniqueKeys(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord) {
  TChangeTrees trees(*FDataTable, this);
  CheckUniqueKeysIn(trees, *FDataTable, *this, NewRecord, OldRecord);
}

void TLocalDataCursor::RunChange(std::uint8_t ErrorType, std::uint8_t* RecordBuffer,
                                 const std::function<void()>& Before,
                                 const std::function<void()>& Change) {
  TDataEngine::RunRecordChange(Before, Change, [&](const std::exception& e) -> std::uint8_t {
    std::uint8_t response = kErrorResponseFail;
    if (!FSuppressTriggers) {
      const std::int32_t number =
          ErrorType == kErrorInsert ? -1 : (FLastRecord.empty() ? position_.Number() : GetRecordNo(FLastRecord.data()));
      GetDataEngine().Error(ErrorType, &DataSession(), FDataDirectory, this, number, RecordBuffer, e,
                            response);
    }
    return response;
  });
}

// ---------------------------------------------------------------------------
// Current record and edits

void TLocalDataCursor::SetCurrentRecordForChange(std::int32_t RecordNumber) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_NOCURRREC);
  BeginRead();
  struct TEnd {
    TLocalDataCursor& cursor;
    ~TEnd() { cursor.EndRead(); }
  } end{*this};
  std::vector<std::uint8_t> record;
  if (RecordNumber < 1 || RecordNumber > FDataTable->PhysicalRecordsUsed()) RaiseError(VEDRIX_NOCURRREC);
  ReadStoredRecord(RecordNumber, record);
  if (GetRecordStatus(record.data()) == kRecordDeleted) RaiseError(VEDRIX_NOCURRREC);
  position_.Record() = std::move(record);
  position_.SetNumber(RecordNumber);
  FBOF = false;
  FEOF = false;
  PlaceTreeOnCurrentRecord();
}

void TLocalDataCursor::BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) {
  if (!HasCurrentRecordForChange()) {
    ClearRecord(RecordBuffer);
    RaiseError(VEDRIX_NOCURRREC);
  }
  const bool pessimistic = DataSession().LockProtocol() == lpPessimistic;
  if (LockIt && pessimistic && NeedsRecordLocks()) {
    // The image the caller last saw: the read below may notice another
    // user's change and refresh the current record before we compare.
    const std::vector<std::uint8_t> seen = position_.Record();
    FDataTable->LockRecord(position_.Number());
    try {
      std::vector<std::uint8_t> stored;
      {
        BeginRead();
        struct TEnd {
          TLocalDataCursor& cursor;
          ~TEnd() { cursor.EndRead(); }
        } end{*this};
        ReadStoredRecord(position_.Number(), stored);
      }
      if (GetRecordStatus(stored.data()) == kRecordDeleted || !SameHash(stored.data(), seen.data())) {
        RaiseError(VEDRIX_KEYORRECDELETED);
      }
      position_.Record() = std::move(stored);
    } catch (...) {
      FDataTable->UnlockRecord(position_.Number());
      throw;
    }
  }
  std::memcpy(RecordBuffer, position_.Record().data(), FRecordSize);
  FLastRecord = position_.Record();
}

void TLocalDataCursor::CancelRecord() {
  if (DataSession().LockProtocol() == lpPessimistic && NeedsRecordLocks() && FDataTable != nullptr &&
      position_.Number() > 0 && FDataTable->CheckForRecordLock(position_.Number())) {
    FDataTable->UnlockRecord(position_.Number());
  }
  FLastRecord.clear();
}

// ---------------------------------------------------------------------------
// Insert

void TLocalDataCursor::AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options) {
  CheckNotReadOnly();
  if (FDataTable == nullptr) RaiseError(VEDRIX_NOCURRREC);
  RunChange(
      kErrorInsert, RecordBuffer,
      [&] {
        FLastRecord.clear();
        if (!FSuppressTriggers) {
          GetDataEngine().Trigger(kTriggerBeforeInsert, &DataSession(), FDataDirectory, this, -1,
                                  RecordBuffer, nullptr);
        }
      },
      [&] {
        try {
          InternalAppend(RecordBuffer, Options);
          if (!FSuppressTriggers) {
            GetDataEngine().Trigger(kTriggerAfterInsert, &DataSession(), FDataDirectory, this,
                                    position_.Number(), RecordBuffer, nullptr);
          }
        } catch (...) {
          FLastRecord.clear();
          throw;
        }
        FLastRecord.clear();
      });
}

void TLocalDataCursor::InternalAppend(std::uint8_t* RecordBuffer, const TAppendOptions& Options) {
  // A bulk load leaves the keys to its caller: nobody else may see the
  // table meanwhile.
  if (Options.SkipIndexKeys && !FExclusive) RaiseError(VEDRIX_NEEDEXCLACCESS);
  TTextIndex text_index(*this);
  const bool has_text_index = !Options.SkipIndexKeys && text_index.HasFields();
  if (has_text_index) GetTextIndexParams();
  const bool unlock_table = BeginChange();
  const TQuietUndo table_unlock([this, unlock_table] { EndChange(unlock_table); });

  const std::int32_t number = FDataTable->GetNextFreeRecordNumber();
  // Inside a transaction the table's transaction byte keeps every other
  // writer out until it ends, and no one sees the new record before a
  // commit: a kernel lock per appended row, each kept to the end, would
  // only cost (and cost more the more the process holds).
  const bool lock_record = NeedsRecordLocks() && !FDataTable->InTransaction();
  if (lock_record) FDataTable->LockRecord(number);
  const TQuietUndo record_unlock([this, number, unlock = lock_record] {
    if (unlock) FDataTable->UnlockRecord(number);
  });

  // The new image.
  FScratchRecord.assign(RecordBuffer, RecordBuffer + FRecordSize);
  std::uint8_t* image = FScratchRecord.data();
  image[kRecordStatusOffset] = CachedUpdates() ? kRecordCachedChange : kRecordLive;
  if (!Options.CopyRecordNo) EncodeFixed32(image + kRecordNumberOffset, 0);
  if (!Options.SkipAutoInc && FHasAutoIncFields) SetAutoIncFields(image, false);
  CanonicalizeRecord(image);
  if (FHasValidityChecks) CheckRecordValidity(image);
  SetRecordID(image, false);
  if (Options.SetRecordHash) {
    const TMD5Digest hash = CalcRecordHash(image);
    std::memcpy(image + kRecordHashOffset, hash.data(), kMD5DigestSize);
  }
  TChangeTrees trees(*FDataTable, this);
  if (!Options.SkipKeyChecks) CheckUniqueKeysIn(trees, *FDataTable, *this, image, nullptr);

  const bool discard = !FDataTable->InTransaction() && !FExclusive;
  TBlobWriteJournal blob_journal(*FDataTable);
  TChangeJournal journal(*FDataTable);
  try {
    const std::int32_t records_used = FDataTable->PhysicalRecordsUsed();
    TRecordPin slot;
    while (!FDataTable->AllocateRecord(this, slot)) RefreshIfChanged();
    const std::int32_t taken = slot->Number();
    // A slot appended at the end goes back clean: it stays cached beyond the
    // end of the file, never written, until the next append takes it.
    const bool appended = taken > records_used;
    // Taking the slot wrote its own number over its chain link; the image
    // to restore carries the link again (the new head of the chain).
    std::vector<std::uint8_t> old_image(slot->Buffer(), slot->Buffer() + FDataTable->RecordSize());
    const std::int32_t next_free = FDataTable->GetNextFreeRecordNumber();
    if (!appended) {
      EncodeFixed32(old_image.data() + kRecordNumberOffset,
                    static_cast<std::uint32_t>(next_free == records_used + 1 ? 0 : next_free));
    }
    const bool was_dirty = slot->IsDirty();
    // The record's words, while its memo values are still its open BLOBs.
    const std::vector<TTextWordKey> text_keys =
        has_text_index ? text_index.RecordKeys(image) : std::vector<TTextWordKey>{};
    journal.Done([this, taken, old_image, appended, was_dirty, &journal] {
      TRecordPin record;
      if (!FDataTable->GetRecord(nullptr, taken, TReadRequest{}, record)) return;
      std::memcpy(record->Buffer(), old_image.data(), old_image.size());
      record->SetIsDirty(!appended && (was_dirty || journal.Flushing()));
    });
    // BLOB chains belong to the slot: the new record takes over the chains
    // of the record that last held it, and its open BLOB values are written
    // into those chains.
    if (FDataTable->HasBlobFields()) {
      journal.DoneAlways([this, &blob_journal, &journal] {
        blobs_.ForgetWritten();
        blob_journal.Undo(journal.Flushing());
      });
      WriteRecordBlobs(image, old_image.data(), blob_journal);
    }
    FDataTable->IncRecordCount();
    if (FHasAutoIncFields) SetAutoIncFields(image, true);
    SetRecordID(image, true);

    for (std::uint8_t pos = 0; pos <= FDataTable->IndexCount() && !Options.SkipIndexKeys; ++pos) {
      std::shared_ptr<TIndexTree> tree = trees.At(pos);
      auto key = std::make_shared<std::vector<std::uint8_t>>(BuildKey(pos, image));
      tree->AddIndexKey(key->data(), taken);
      journal.Done([tree, key] { tree->RemoveIndexKey(key->data()); });
    }
    if (has_text_index) {
      std::function<void()> undo_words;
      ChangeTextWords({}, text_keys, taken, undo_words);
      journal.Done(std::move(undo_words));
    }

    // Every index took its key: the record goes into the cache.
    std::memcpy(slot->Buffer(), image, FDataTable->RecordSize());
    slot->SetIsDirty(true);
    slot.Release();

    EncodeFixed32(image + kRecordNumberOffset, static_cast<std::uint32_t>(taken));
    journal.StartFlush();
    FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    journal.Commit();
    ReleaseWrittenBlobs();
    position_.Record() = FScratchRecord;
    position_.SetNumber(taken);
    FBOF = false;
    FEOF = false;
    std::memcpy(RecordBuffer, image, FRecordSize);
  } catch (...) {
    journal.Undo(discard);
    throw;
  }
  // The range and filter bitmaps follow the new record.
  RefreshRangeAndFilterUpdate(position_.Number(), RecordBuffer);
  PlaceTreeOnCurrentRecord();
}

// ---------------------------------------------------------------------------
// Modify

void TLocalDataCursor::ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks) {
  CheckNotReadOnly();
  if (FDataTable == nullptr) RaiseError(VEDRIX_NOCURRREC);
  RunChange(
      kErrorUpdate, RecordBuffer,
      [&] {
        if (!FSuppressTriggers) {
          GetDataEngine().Trigger(kTriggerBeforeUpdate, &DataSession(), FDataDirectory, this,
                                  position_.Number(), RecordBuffer,
                                  FLastRecord.empty() ? nullptr : FLastRecord.data());
        }
      },
      [&] {
        InternalModify(RecordBuffer, UnlockIt, SkipKeyChecks);
        if (!FSuppressTriggers) {
          GetDataEngine().Trigger(kTriggerAfterUpdate, &DataSession(), FDataDirectory, this,
                                  position_.Number(), RecordBuffer,
                                  FLastRecord.empty() ? nullptr : FLastRecord.data());
        }
      });
  FLastRecord.clear();
}

void TLocalDataCursor::InternalModify(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks) {
  TTextIndex text_index(*this);
  const bool has_text_index = text_index.HasFields();
  if (has_text_index) GetTextIndexParams();
  const bool unlock_table = BeginChange();
  const TQuietUndo table_unlock([this, unlock_table] { EndChange(unlock_table); });

  const std::int32_t number = position_.Number();
  if (!HasCurrentRecordForChange()) RaiseError(VEDRIX_NOCURRREC);
  std::vector<std::uint8_t> stored;
  ReadStoredRecord(number, stored);
  const bool optimistic = DataSession().LockProtocol() == lpOptimistic;
  // The record as the edit began: the edit's image, else the cursor's copy.
  const std::vector<std::uint8_t>& edit_image = FLastRecord.empty() ? position_.Record() : FLastRecord;
  bool optimistic_lock = false;
  if (optimistic && !FExclusive) {
    if (GetRecordStatus(stored.data()) == kRecordDeleted || !SameHash(edit_image.data(), stored.data())) {
      RaiseError(VEDRIX_KEYORRECDELETED);
    }
    if (NeedsRecordLocks()) {
      FDataTable->LockRecord(number);
      optimistic_lock = true;
    }
  } else if (GetRecordStatus(stored.data()) == kRecordDeleted) {
    RaiseError(VEDRIX_KEYORRECDELETED);
  }
  const TQuietUndo record_unlock([this, number, unlock = optimistic_lock] {
    if (unlock) FDataTable->UnlockRecord(number);
  });

  FScratchRecord.assign(RecordBuffer, RecordBuffer + FRecordSize);
  std::uint8_t* image = FScratchRecord.data();
  image[kRecordStatusOffset] = CachedUpdates() ? kRecordCachedChange : kRecordLive;
  std::memcpy(image + kRecordNumberOffset, stored.data() + kRecordNumberOffset, 4);
  CanonicalizeRecord(image);
  if (FHasValidityChecks) CheckRecordValidity(image);
  if (!FSuppressRecordIDs) std::memcpy(image + kRecordIDOffset, stored.data() + kRecordIDOffset, 4);
  if (CachedUpdates() && GetRecordNo(stored.data()) != 0) {
    // A cache record keeps the hash of the real record it stands for, so
    // that applying it finds another user's change of that record.
    std::memcpy(image + kRecordHashOffset, stored.data() + kRecordHashOffset, kMD5DigestSize);
  } else {
    const TMD5Digest hash = CalcRecordHash(image);
    std::memcpy(image + kRecordHashOffset, hash.data(), kMD5DigestSize);
  }
  TChangeTrees trees(*FDataTable, this);
  if (!SkipKeyChecks) CheckUniqueKeysIn(trees, *FDataTable, *this, image, stored.data());

  const bool discard = !FDataTable->InTransaction() && !FExclusive;
  TBlobWriteJournal blob_journal(*FDataTable);
  TChangeJournal journal(*FDataTable);
  try {
    SetRecordID(image, true);
    if (FHasAutoIncFields) RaiseAutoIncCounterForChange(image, stored.data());
    // The words of the old and the new image, before the BLOB step writes
    // the new memo values into the chains.
    std::vector<TTextWordKey> old_words;
    std::vector<TTextWordKey> new_words;
    if (has_text_index) {
      old_words = text_index.RecordKeys(stored.data(), image);
      new_words = text_index.RecordKeys(image, stored.data());
    }
    bool index_changed = false;
    for (std::uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
      auto old_key = std::make_shared<std::vector<std::uint8_t>>(BuildKey(pos, stored.data()));
      auto new_key = std::make_shared<std::vector<std::uint8_t>>(BuildKey(pos, image));
      // Only a key whose bytes changed moves (even one that compares equal).
      if (*old_key == *new_key) continue;
      std::shared_ptr<TIndexTree> tree = trees.At(pos);
      tree->UpdateIndexKey(old_key->data(), new_key->data(), number);
      index_changed = true;
      journal.Done([tree, old_key, new_key, number] {
        tree->UpdateIndexKey(new_key->data(), old_key->data(), number);
      });
    }
    if (has_text_index) {
      std::function<void()> undo_words;
      if (ChangeTextWords(old_words, new_words, number, undo_words)) index_changed = true;
      journal.Done(std::move(undo_words));
    }

    if (FDataTable->HasBlobFields()) {
      journal.DoneAlways([this, &blob_journal, &journal] {
        blobs_.ForgetWritten();
        blob_journal.Undo(journal.Flushing());
      });
      WriteRecordBlobs(image, stored.data(), blob_journal);
    }

    TRecordPin slot;
    while (!FDataTable->GetRecord(this, number, TReadRequest{}, slot)) RefreshIfChanged();
    std::memcpy(slot->Buffer(), image, FDataTable->RecordSize());
    slot->SetIsDirty(true);
    slot.Release();
    journal.Done([this, number, stored] { PutBackStoredImage(*FDataTable, number, stored); });

    journal.StartFlush();
    FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = index_changed});
    journal.Commit();
    ReleaseWrittenBlobs();
  } catch (...) {
    journal.Undo(discard);
    throw;
  }
  position_.Record() = FScratchRecord;
  std::memcpy(RecordBuffer, image, FRecordSize);
  // The range and filter bitmaps follow the changed record.
  RefreshRangeAndFilterUpdate(number, image);
  if (UnlockIt && !optimistic && NeedsRecordLocks() && FDataTable->CheckForRecordLock(number)) {
    FDataTable->UnlockRecord(number);
  }
}

// ---------------------------------------------------------------------------
// Delete

void TLocalDataCursor::DeleteRecord(std::uint8_t* RecordBuffer) {
  CheckNotReadOnly();
  if (FDataTable == nullptr) RaiseError(VEDRIX_NOCURRREC);
  RunChange(
      kErrorDelete, RecordBuffer,
      [&] {
        FLastRecord = position_.Record();
        if (!FSuppressTriggers) {
          GetDataEngine().Trigger(kTriggerBeforeDelete, &DataSession(), FDataDirectory, this,
                                  position_.Number(),
                                  position_.Record().empty() ? RecordBuffer : position_.Record().data(),
                                  FLastRecord.empty() ? nullptr : FLastRecord.data());
        }
      },
      [&] {
        try {
          InternalDelete(RecordBuffer);
          FScratchRecord.assign(FRecordSize, 0);
          EncodeFixed32(FScratchRecord.data() + kRecordNumberOffset,
                        static_cast<std::uint32_t>(position_.Number()));
          if (!FSuppressTriggers) {
            GetDataEngine().Trigger(kTriggerAfterDelete, &DataSession(), FDataDirectory, this,
                                    position_.Number(), FScratchRecord.data(),
                                    FLastRecord.empty() ? nullptr : FLastRecord.data());
          }
        } catch (...) {
          FLastRecord.clear();
          throw;
        }
        FLastRecord.clear();
      });
}

void TLocalDataCursor::InternalDelete(std::uint8_t* RecordBuffer) {
  TTextIndex text_index(*this);
  const bool has_text_index = text_index.HasFields();
  if (has_text_index) GetTextIndexParams();
  const bool unlock_table = BeginChange();
  const TQuietUndo table_unlock([this, unlock_table] { EndChange(unlock_table); });

  // No current record: nothing to compare the caller's copy with.
  const std::int32_t number = position_.Number();
  if (!HasCurrentRecordForChange() || (FBOF && FEOF)) {
    ClearRecord(RecordBuffer);
    RaiseError(VEDRIX_NOCURRREC);
  }
  const bool lock_record = NeedsRecordLocks() && !FDataTable->CheckForRecordLock(number);
  if (lock_record) FDataTable->LockRecord(number);
  const TQuietUndo record_unlock([this, number, unlock = lock_record] {
    if (unlock) FDataTable->UnlockRecord(number);
  });

  std::vector<std::uint8_t> stored;
  ReadStoredRecord(number, stored);
  if (GetRecordStatus(stored.data()) == kRecordDeleted ||
      (!FExclusive && !SameHash(RecordBuffer, stored.data()))) {
    RaiseError(VEDRIX_KEYORRECDELETED);
  }

  const bool discard = !FDataTable->InTransaction() && !FExclusive;
  TBlobWriteJournal blob_journal(*FDataTable);
  TChangeJournal journal(*FDataTable);
  try {
    TChangeTrees trees(*FDataTable, this);
    for (std::uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
      std::shared_ptr<TIndexTree> tree = trees.At(pos);
      auto key = std::make_shared<std::vector<std::uint8_t>>(BuildKey(pos, stored.data()));
      tree->RemoveIndexKey(key->data());
      journal.Done([tree, key, number] { tree->AddIndexKey(key->data(), number); });
    }
    if (has_text_index) {
      // The stored memo values are still in their chains here.
      std::function<void()> undo_words;
      ChangeTextWords(text_index.RecordKeys(stored.data()), {}, number, undo_words);
      journal.Done(std::move(undo_words));
    }
    FDataTable->DecRecordCount();

    // The record's BLOBs are emptied; their chains stay with the slot for
    // the next record that takes it.
    std::vector<std::uint8_t> emptied = stored;
    if (FDataTable->HasBlobFields()) {
      journal.DoneAlways([&blob_journal, &journal] { blob_journal.Undo(journal.Flushing()); });
      EmptyRecordBlobs(emptied.data(), blob_journal);
    }

    TRecordPin slot;
    while (!FDataTable->GetRecord(this, number, TReadRequest{}, slot)) RefreshIfChanged();
    if (CachedUpdates()) {
      // A cache keeps its deleted records (with the real record's number)
      // until the deletion is applied.
      slot->SetStatus(kRecordDeleted);
    } else {
      FDataTable->FreeRecordToChain(*slot);
    }
    if (FDataTable->HasBlobFields()) {
      for (const TFieldDefinition* field : StoredFieldDefinitions()) {
        if (field->DataType != dtBLOB || field->ExpressionField) continue;
        if (field->Offset + 1 + kBlobFieldSize > FDataTable->RecordSize()) continue;
        std::memcpy(slot->Buffer() + field->Offset + 1, emptied.data() + field->Offset + 1,
                    kBlobFieldSize);
      }
    }
    slot->SetIsDirty(true);
    std::vector<std::uint8_t> deleted(slot->Buffer(), slot->Buffer() + FDataTable->RecordSize());
    slot.Release();
    journal.Done([this, number, stored] { PutBackStoredImage(*FDataTable, number, stored); });

    journal.StartFlush();
    FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    journal.Commit();
    position_.Record() = std::move(deleted);
    position_.Record().resize(FRecordSize, 0);
  } catch (...) {
    journal.Undo(discard);
    throw;
  }
  // The range and filter bitmaps lose the record.
  RefreshRangeAndFilterDelete(number);
  // An edit lock taken before the delete (pessimistic BeginEdit) ends with
  // the record; kept, it would block the next insert into the freed slot.
  if (!lock_record && NeedsRecordLocks() && FDataTable->CheckForRecordLock(number)) {
    FDataTable->UnlockRecord(number);
  }
}

}  // namespace vedrix
