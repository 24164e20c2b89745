// Record insert, modify and delete of a local cursor.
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
// Inside a transaction an insert hands the keys of its non-unique indexes
// to the table's held-back keys (TDeferredIndexKeys), a delete their
// removals; they are written sorted before the index is next read or
// changed and at the commit. A unique index takes its change at once, so
// that a key violation stops the insert that causes it.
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
#include "engine/cursor/record_writer.h"

#include "engine/cursor/cursor_read_bracket.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_deferred.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/change_journal.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_position.h"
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

// Names the journal of the running change in the writer while it lives.
class TRunningChange {
 public:
  TRunningChange(const TChangeJournal*& Running, const TChangeJournal& Journal) : running_(Running) {
    running_ = &Journal;
  }
  TRunningChange(const TRunningChange&) = delete;
  TRunningChange& operator=(const TRunningChange&) = delete;
  ~TRunningChange() { running_ = nullptr; }

 private:
  const TChangeJournal*& running_;
};

// Writes `stored` back into the cached record `number` of `table` (an undo
// step); does nothing when the record cannot be had.
void PutBackStoredImage(TDataTable& table, std::int32_t number, const std::vector<std::uint8_t>& stored) {
  TRecordPin record;
  if (!table.Blocks().GetRecord(nullptr, number, TReadRequest{}, record)) return;
  std::memcpy(record->Buffer(), stored.data(), table.Headers().RecordSize());
  record->SetIsDirty(true);
}

// Whether the key of index `pos` is made of record bytes that `a` and `b`
// share (its fields' flag and value bytes, the RecordID where it takes
// part): the two keys are then equal and need not be built. A key on the
// record hash is never taken as unchanged.
bool SameKeyBytes(TDataTable& table, std::uint8_t pos, const std::uint8_t* a, const std::uint8_t* b) {
  const TIndexDefinition& definition = table.Headers().GetIndexDefinition(pos);
  const auto same = [&](std::int32_t offset, std::int32_t size) {
    return offset >= 0 && offset + size <= table.Headers().RecordSize() && std::memcmp(a + offset, b + offset, size) == 0;
  };
  if (!definition.KeyUnique && !same(kRecordIDOffset, 4)) return false;
  const std::size_t count = std::min<std::size_t>(definition.KeyFieldCount, kMaxKeyFields);
  for (std::size_t i = 0; i < count && definition.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = definition.KeyFields[i];
    if (number == kKeyFieldRecordHash) return false;
    if (number == kKeyFieldRecordID) {
      if (!same(kRecordIDOffset, 4)) return false;
      continue;
    }
    const TFieldDefinition* field = table.Headers().GetFieldDefinitionByNumber(number);
    if (field == nullptr || field->DataType == dtBLOB || !same(field->Offset, 1 + field->DataSize)) return false;
  }
  return true;
}

bool SameHash(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a + kRecordHashOffset, b + kRecordHashOffset, kMD5DigestSize) == 0;
}

// Raises the key violation of the first unique index that holds the key of
// NewRecord already; an index whose key OldRecord (the stored image of a
// modified record) shares is passed over.
void CheckUniqueKeysIn(TChangeTrees& Trees, TDataTable& Table, const TLocalDataCursor& Cursor,
                       const std::uint8_t* NewRecord, const std::uint8_t* OldRecord) {
  for (std::uint8_t pos = 0; pos <= Table.Headers().IndexCount(); ++pos) {
    if (!Table.Headers().GetIndexDefinition(pos).KeyUnique) continue;
    const std::vector<std::uint8_t> key = Cursor.BuildKey(pos, NewRecord);
    if (OldRecord != nullptr) {
      const std::vector<std::uint8_t> old_key = Cursor.BuildKey(pos, OldRecord);
      // The same bytes need no tree to compare equal.
      if (key == old_key || Trees.At(pos).CompareKeys(key.data(), old_key.data()) == 0) continue;
    }
    TIndexTree& tree = Trees.At(pos);
    if (tree.IndexKeyExists(key.data())) tree.RaiseKeyViolation();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

TRecordWriter::TRecordWriter(TLocalDataCursor& Cursor, TRecordWriterHost& Host, TCursorPosition& Position,
                             TCursorBlobs& Blobs)
    : cursor_(Cursor), host_(Host), position_(Position), blobs_(Blobs) {}

TRecordWriter::~TRecordWriter() = default;

bool TRecordWriter::NeedsRecordLocks() const { return !cursor_.Exclusive() && !cursor_.MarkedReadOnly(); }

TChangeTrees& TRecordWriter::Trees() {
  TDataTable& table = *cursor_.DataTable();
  if (trees_ == nullptr || !trees_->Serves(table, &cursor_)) {
    trees_ = std::make_unique<TChangeTrees>(table, &cursor_);
  }
  return *trees_;
}

void TRecordWriter::DropTrees() { trees_.reset(); }

void TRecordWriter::CheckUniqueKeys(const std::uint8_t* NewRecord, const std::uint8_t* OldRecord) {
  CheckUniqueKeysIn(Trees(), *cursor_.DataTable(), cursor_, NewRecord, OldRecord);
}

void TRecordWriter::RunChange(std::uint8_t ErrorType, std::uint8_t* RecordBuffer,
                              const std::function<void()>& Before, const std::function<void()>& Change) {
  TDataEngine::RunRecordChange(Before, Change, [&](const std::exception& e) -> std::uint8_t {
    std::uint8_t response = kErrorResponseFail;
    if (!suppress_triggers_) {
      const std::int32_t number =
          ErrorType == kErrorInsert
              ? -1
              : (edit_image_.empty() ? position_.Number() : TRecordLayout::GetRecordNo(edit_image_.data()));
      cursor_.DataSession().DataEngine().Error(ErrorType, &cursor_.DataSession(), &cursor_.DataDirectory(), &cursor_, number,
                            RecordBuffer, e, response);
    }
    return response;
  });
}

// ---------------------------------------------------------------------------
// Current record and edits

void TRecordWriter::SetCurrentRecord(std::int32_t RecordNumber) {
  if (cursor_.DataTable() == nullptr) host_.RaiseChangeError(VEDRIX_NOCURRREC);
  TDataTable& table = *cursor_.DataTable();
  TLocalDataCursor::TReadBracket bracket(cursor_, TLocalDataCursor::TReadBracket::TPlainRead{});
  std::vector<std::uint8_t> record;
  if (RecordNumber < 1 || RecordNumber > table.Headers().PhysicalRecordsUsed())
    host_.RaiseChangeError(VEDRIX_NOCURRREC);
  // Only the list's next record moves along it; any other reads nothing ahead.
  const bool listed = expected_at_ < expected_.size() && expected_[expected_at_] == RecordNumber;
  if (listed) ++expected_at_;
  const bool cached = table.DataFile().CachedBuffer(RecordNumber) != nullptr;
  host_.ReadStoredRecord(RecordNumber, record);
  if (listed && !cached) ReadExpectedAhead();
  if (TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) host_.RaiseChangeError(VEDRIX_NOCURRREC);
  position_.Record() = std::move(record);
  position_.SetNumber(RecordNumber);
  host_.StandOnChangedRecord();
  position_.PlaceTreeOnCurrentRecord();
  bracket.End();
}

void TRecordWriter::ReadExpectedAhead() {
  TDataFile& file = cursor_.DataTable()->DataFile();
  // The miss that just read the current record took the table read lock and
  // found the header current; the read bracket keeps the lock until it ends.
  const std::size_t count = static_cast<std::size_t>(std::max(1, file.ReadAheadBuffers()));
  const std::size_t end = std::min(expected_.size(), expected_at_ + count);
  listed_.assign(expected_.begin() + static_cast<std::ptrdiff_t>(expected_at_),
                 expected_.begin() + static_cast<std::ptrdiff_t>(end));
  if (!listed_.empty()) file.ReadListedBlocks(0, listed_);
}

void TRecordWriter::BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) {
  if (!host_.HasCurrentRecordForChange()) {
    cursor_.ClearRecord(RecordBuffer);
    host_.RaiseChangeError(VEDRIX_NOCURRREC);
  }
  TDataTable& table = *cursor_.DataTable();
  const bool pessimistic = cursor_.DataSession().LockProtocol() == lpPessimistic;
  if (LockIt && pessimistic && NeedsRecordLocks()) {
    // The image the caller last saw: the read below may notice another
    // user's change and refresh the current record before we compare.
    const std::vector<std::uint8_t> seen = position_.Record();
    // The read below may find another user's change and move the cursor
    // (the record was deleted): the lock to give back is the one taken here.
    const std::int32_t locked = position_.Number();
    table.Locks().LockRecord(locked);
    try {
      std::vector<std::uint8_t> stored;
      {
        TLocalDataCursor::TReadBracket bracket(cursor_, TLocalDataCursor::TReadBracket::TPlainRead{});
        host_.ReadStoredRecord(position_.Number(), stored);
        bracket.End();
      }
      if (TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted ||
          !SameHash(stored.data(), seen.data())) {
        host_.RaiseChangeError(VEDRIX_KEYORRECDELETED);
      }
      position_.Record() = std::move(stored);
    } catch (...) {
      table.Locks().UnlockRecord(locked);
      throw;
    }
  }
  std::memcpy(RecordBuffer, position_.Record().data(), cursor_.Layout().RecordSize());
  edit_image_ = position_.Record();
}

void TRecordWriter::Cancel() {
  TDataTable* table = cursor_.DataTable();
  if (cursor_.DataSession().LockProtocol() == lpPessimistic && NeedsRecordLocks() && table != nullptr &&
      position_.Number() > 0 && table->Locks().CheckForRecordLock(position_.Number())) {
    table->Locks().UnlockRecord(position_.Number());
  }
  edit_image_.clear();
}

// ---------------------------------------------------------------------------
// Insert

void TRecordWriter::Append(std::uint8_t* RecordBuffer, const TCursorInterface::TAppendOptions& Options) {
  cursor_.CheckNotReadOnly();
  if (cursor_.DataTable() == nullptr) host_.RaiseChangeError(VEDRIX_NOCURRREC);
  RunChange(
      kErrorInsert, RecordBuffer,
      [&] {
        edit_image_.clear();
        if (!suppress_triggers_) {
          cursor_.DataSession().DataEngine().Trigger(kTriggerBeforeInsert, &cursor_.DataSession(), &cursor_.DataDirectory(),
                                  &cursor_, -1, RecordBuffer, nullptr);
        }
      },
      [&] {
        try {
          InternalAppend(RecordBuffer, Options);
          if (!suppress_triggers_) {
            cursor_.DataSession().DataEngine().Trigger(kTriggerAfterInsert, &cursor_.DataSession(), &cursor_.DataDirectory(),
                                    &cursor_, position_.Number(), RecordBuffer, nullptr);
          }
        } catch (...) {
          edit_image_.clear();
          throw;
        }
        edit_image_.clear();
      });
}

void TRecordWriter::InternalAppend(std::uint8_t* RecordBuffer,
                                   const TCursorInterface::TAppendOptions& Options) {
  TDataTable& table = *cursor_.DataTable();
  // A bulk load leaves the keys to its caller: nobody else may see the
  // table meanwhile.
  if (Options.SkipIndexKeys && !cursor_.Exclusive()) host_.RaiseChangeError(VEDRIX_NEEDEXCLACCESS);
  TTextIndex text_index(cursor_);
  const bool has_text_index = !Options.SkipIndexKeys && text_index.HasFields();
  if (has_text_index) cursor_.GetTextIndexParams();
  const bool unlock_table = host_.BeginChange();
  const TQuietUndo table_unlock([this, unlock_table] { host_.EndChange(unlock_table); });

  const std::int32_t number = table.Headers().GetNextFreeRecordNumber();
  // Inside a transaction the table's transaction byte keeps every other
  // writer out until it ends, and no one sees the new record before a
  // commit: a kernel lock per appended row, each kept to the end, would
  // only cost (and cost more the more the process holds).
  const bool lock_record = NeedsRecordLocks() && !table.InTransaction();
  if (lock_record) table.Locks().LockRecord(number);
  const TQuietUndo record_unlock([&table, number, unlock = lock_record] {
    if (unlock) table.Locks().UnlockRecord(number);
  });

  // The new image.
  scratch_.assign(RecordBuffer, RecordBuffer + cursor_.Layout().RecordSize());
  std::uint8_t* image = scratch_.data();
  image[kRecordStatusOffset] = host_.MarksCachedChanges() ? kRecordCachedChange : kRecordLive;
  if (!Options.CopyRecordNo) EncodeFixed32(image + kRecordNumberOffset, 0);
  if (!Options.SkipAutoInc && cursor_.Layout().HasAutoIncFields()) host_.SetAutoIncFields(image, false);
  cursor_.CanonicalizeRecord(image);
  if (cursor_.Layout().HasValidityChecks()) host_.CheckRecordValidity(image);
  host_.SetRecordID(image, false);
  if (Options.SetRecordHash) {
    const TMD5Digest hash = cursor_.CalcRecordHash(image);
    std::memcpy(image + kRecordHashOffset, hash.data(), kMD5DigestSize);
  }
  TChangeTrees& trees = Trees();
  // Inside a transaction the insert of each unique key is its check: an
  // equal key raises the same key violation there, and the journal takes
  // back what the insert did before it (the caches hold it all until the
  // commit). Outside one the check comes first, so that a refused insert
  // touches nothing.
  if (!Options.SkipKeyChecks && !table.InTransaction()) CheckUniqueKeysIn(trees, table, cursor_, image, nullptr);

  const bool discard = !table.InTransaction() && !cursor_.Exclusive();
  TBlobWriteJournal blob_journal(table);
  TChangeJournal journal(table, trees);
  journal.WatchBlobs(blob_journal);
  const TRunningChange running(running_, journal);
  try {
    const std::int32_t records_used = table.Headers().PhysicalRecordsUsed();
    TRecordPin slot;
    while (!table.Blocks().AllocateRecord(&cursor_, slot)) cursor_.RefreshIfChanged();
    const std::int32_t taken = slot->Number();
    // A slot appended at the end goes back clean: it stays cached beyond the
    // end of the file, never written, until the next append takes it.
    const bool appended = taken > records_used;
    // Taking the slot wrote its own number over its chain link; the image
    // to restore carries the link again (the new head of the chain).
    std::vector<std::uint8_t> old_image(slot->Buffer(), slot->Buffer() + table.Headers().RecordSize());
    const std::int32_t next_free = table.Headers().GetNextFreeRecordNumber();
    if (!appended) {
      EncodeFixed32(old_image.data() + kRecordNumberOffset,
                    static_cast<std::uint32_t>(next_free == records_used + 1 ? 0 : next_free));
    }
    const bool was_dirty = slot->IsDirty();
    // The record's words, while its memo values are still its open BLOBs.
    const std::vector<TTextWordKey> text_keys =
        has_text_index ? text_index.RecordKeys(image) : std::vector<TTextWordKey>{};
    journal.Done([&table, taken, old_image, appended, was_dirty, &journal] {
      TRecordPin record;
      if (!table.Blocks().GetRecord(nullptr, taken, TReadRequest{}, record)) return;
      std::memcpy(record->Buffer(), old_image.data(), old_image.size());
      record->SetIsDirty(!appended && (was_dirty || journal.Flushing()));
    });
    // BLOB chains belong to the slot: the new record takes over the chains
    // of the record that last held it, and its open BLOB values are written
    // into those chains.
    if (table.HasBlobFields()) {
      journal.DoneAlways([this, &blob_journal, &journal] {
        blobs_.ForgetWritten();
        blob_journal.Undo(journal.Flushing());
      });
      host_.WriteChangeBlobs(image, old_image.data(), blob_journal);
    }
    table.Headers().IncRecordCount();
    if (cursor_.Layout().HasAutoIncFields()) host_.SetAutoIncFields(image, true);
    host_.SetRecordID(image, true);

    // Inside a transaction the keys of indexes that cannot refuse them (not
    // unique, each key ending in the new RecordID) wait for its end and go
    // in sorted; a unique index takes its key now, so that a key violation
    // stops this insert.
    const bool defer_keys = table.InTransaction() && !suppress_record_ids_;
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount() && !Options.SkipIndexKeys; ++pos) {
      if (defer_keys && TDeferredIndexKeys::MayDefer(table, pos)) {
        journal.DeferKey(pos, cursor_.BuildKey(pos, image), taken);
      } else {
        journal.AddKey(pos, cursor_.BuildKey(pos, image), taken);
      }
    }
    if (has_text_index) {
      std::function<void()> undo_words;
      host_.ChangeRecordTextWords({}, text_keys, taken, undo_words);
      journal.Done(std::move(undo_words));
    }

    // Every index took its key: the record goes into the cache.
    std::memcpy(slot->Buffer(), image, table.Headers().RecordSize());
    slot->SetIsDirty(true);
    slot.Release();

    EncodeFixed32(image + kRecordNumberOffset, static_cast<std::uint32_t>(taken));
    // Computed fields follow the record as written (its memos included).
    cursor_.Layout().CalculateExpressionFields(image);
    CheckBeforeCommit(journal);
    journal.StartFlush();
    cursor_.FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    journal.Commit();
    blobs_.ReleaseWritten();
    position_.Record() = scratch_;
    position_.SetNumber(taken);
    host_.StandOnChangedRecord();
    std::memcpy(RecordBuffer, image, cursor_.Layout().RecordSize());
  } catch (...) {
    journal.Undo(discard);
    throw;
  }
  // The range and filter bitmaps follow the new record.
  host_.RefreshRangeAndFilterUpdate(position_.Number(), RecordBuffer);
  position_.PlaceTreeOnCurrentRecord();
}

// ---------------------------------------------------------------------------
// Modify

void TRecordWriter::Modify(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks) {
  cursor_.CheckNotReadOnly();
  if (cursor_.DataTable() == nullptr) host_.RaiseChangeError(VEDRIX_NOCURRREC);
  RunChange(
      kErrorUpdate, RecordBuffer,
      [&] {
        if (!suppress_triggers_) {
          cursor_.DataSession().DataEngine().Trigger(kTriggerBeforeUpdate, &cursor_.DataSession(), &cursor_.DataDirectory(),
                                  &cursor_, position_.Number(), RecordBuffer,
                                  edit_image_.empty() ? nullptr : edit_image_.data());
        }
      },
      [&] {
        InternalModify(RecordBuffer, UnlockIt, SkipKeyChecks);
        if (!suppress_triggers_) {
          cursor_.DataSession().DataEngine().Trigger(kTriggerAfterUpdate, &cursor_.DataSession(), &cursor_.DataDirectory(),
                                  &cursor_, position_.Number(), RecordBuffer,
                                  edit_image_.empty() ? nullptr : edit_image_.data());
        }
      });
  edit_image_.clear();
}

void TRecordWriter::InternalModify(std::uint8_t* RecordBuffer, bool UnlockIt, bool SkipKeyChecks) {
  TDataTable& table = *cursor_.DataTable();
  TTextIndex text_index(cursor_);
  const bool has_text_index = text_index.HasFields();
  if (has_text_index) cursor_.GetTextIndexParams();
  const bool unlock_table = host_.BeginChange();
  const TQuietUndo table_unlock([this, unlock_table] { host_.EndChange(unlock_table); });

  const std::int32_t number = position_.Number();
  if (!host_.HasCurrentRecordForChange()) host_.RaiseChangeError(VEDRIX_NOCURRREC);
  std::vector<std::uint8_t> stored;
  host_.ReadStoredRecord(number, stored);
  const bool optimistic = cursor_.DataSession().LockProtocol() == lpOptimistic;
  // The record as the edit began: the edit's image, else the cursor's copy.
  const std::vector<std::uint8_t>& edit_image = edit_image_.empty() ? position_.Record() : edit_image_;
  bool optimistic_lock = false;
  if (optimistic && !cursor_.Exclusive()) {
    if (TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted ||
        !SameHash(edit_image.data(), stored.data())) {
      host_.RaiseChangeError(VEDRIX_KEYORRECDELETED);
    }
    if (NeedsRecordLocks()) {
      table.Locks().LockRecord(number);
      optimistic_lock = true;
    }
  } else if (TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted) {
    host_.RaiseChangeError(VEDRIX_KEYORRECDELETED);
  }
  const TQuietUndo record_unlock([&table, number, unlock = optimistic_lock] {
    if (unlock) table.Locks().UnlockRecord(number);
  });

  scratch_.assign(RecordBuffer, RecordBuffer + cursor_.Layout().RecordSize());
  std::uint8_t* image = scratch_.data();
  image[kRecordStatusOffset] = host_.MarksCachedChanges() ? kRecordCachedChange : kRecordLive;
  std::memcpy(image + kRecordNumberOffset, stored.data() + kRecordNumberOffset, 4);
  cursor_.CanonicalizeRecord(image);
  if (cursor_.Layout().HasValidityChecks()) host_.CheckRecordValidity(image);
  if (!suppress_record_ids_) std::memcpy(image + kRecordIDOffset, stored.data() + kRecordIDOffset, 4);
  if (host_.MarksCachedChanges() && TRecordLayout::GetRecordNo(stored.data()) != 0) {
    // A cache record keeps the hash of the real record it stands for, so
    // that applying it finds another user's change of that record.
    std::memcpy(image + kRecordHashOffset, stored.data() + kRecordHashOffset, kMD5DigestSize);
  } else {
    const TMD5Digest hash = cursor_.CalcRecordHash(image);
    std::memcpy(image + kRecordHashOffset, hash.data(), kMD5DigestSize);
  }
  TChangeTrees& trees = Trees();
  if (!SkipKeyChecks) CheckUniqueKeysIn(trees, table, cursor_, image, stored.data());

  const bool discard = !table.InTransaction() && !cursor_.Exclusive();
  TBlobWriteJournal blob_journal(table);
  TChangeJournal journal(table, trees);
  journal.WatchBlobs(blob_journal);
  const TRunningChange running(running_, journal);
  try {
    host_.SetRecordID(image, true);
    if (cursor_.Layout().HasAutoIncFields()) host_.RaiseAutoIncCounterForChange(image, stored.data());
    // The words of the old and the new image, before the BLOB step writes
    // the new memo values into the chains.
    std::vector<TTextWordKey> old_words;
    std::vector<TTextWordKey> new_words;
    if (has_text_index) {
      old_words = text_index.RecordKeys(stored.data(), image);
      new_words = text_index.RecordKeys(image, stored.data());
    }
    bool index_changed = false;
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
      if (SameKeyBytes(table, pos, stored.data(), image)) continue;
      std::vector<std::uint8_t> old_key = cursor_.BuildKey(pos, stored.data());
      std::vector<std::uint8_t> new_key = cursor_.BuildKey(pos, image);
      // Only a key whose bytes changed moves (even one that compares equal).
      if (old_key == new_key) continue;
      journal.MoveKey(pos, std::move(old_key), std::move(new_key), number);
      index_changed = true;
    }
    if (has_text_index) {
      std::function<void()> undo_words;
      if (host_.ChangeRecordTextWords(old_words, new_words, number, undo_words)) index_changed = true;
      journal.Done(std::move(undo_words));
    }

    if (table.HasBlobFields()) {
      journal.DoneAlways([this, &blob_journal, &journal] {
        blobs_.ForgetWritten();
        blob_journal.Undo(journal.Flushing());
      });
      host_.WriteChangeBlobs(image, stored.data(), blob_journal);
    }

    TRecordPin slot;
    while (!table.Blocks().GetRecord(&cursor_, number, TReadRequest{}, slot)) cursor_.RefreshIfChanged();
    slot->KeepOldImage();
    std::memcpy(slot->Buffer(), image, table.Headers().RecordSize());
    slot->SetIsDirty(true);
    slot.Release();
    journal.Done([&table, number, stored] { PutBackStoredImage(table, number, stored); });
    // Computed fields follow the record as written: a memo the edit changed
    // reached its chain only now.
    cursor_.Layout().CalculateExpressionFields(image);

    CheckBeforeCommit(journal);
    journal.StartFlush();
    cursor_.FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = index_changed});
    journal.Commit();
    blobs_.ReleaseWritten();
  } catch (...) {
    journal.Undo(discard);
    throw;
  }
  position_.Record() = scratch_;
  std::memcpy(RecordBuffer, image, cursor_.Layout().RecordSize());
  // The range and filter bitmaps follow the changed record, and the
  // position follows it to its key's place: the next step starts there.
  host_.RefreshRangeAndFilterUpdate(number, image);
  position_.PlaceTreeOnCurrentRecord();
  if (UnlockIt && !optimistic && NeedsRecordLocks() && table.Locks().CheckForRecordLock(number)) {
    table.Locks().UnlockRecord(number);
  }
}

// ---------------------------------------------------------------------------
// Delete

void TRecordWriter::Delete(std::uint8_t* RecordBuffer) {
  cursor_.CheckNotReadOnly();
  if (cursor_.DataTable() == nullptr) host_.RaiseChangeError(VEDRIX_NOCURRREC);
  RunChange(
      kErrorDelete, RecordBuffer,
      [&] {
        edit_image_ = position_.Record();
        if (!suppress_triggers_) {
          cursor_.DataSession().DataEngine().Trigger(kTriggerBeforeDelete, &cursor_.DataSession(), &cursor_.DataDirectory(),
                                  &cursor_, position_.Number(),
                                  position_.Record().empty() ? RecordBuffer : position_.Record().data(),
                                  edit_image_.empty() ? nullptr : edit_image_.data());
        }
      },
      [&] {
        try {
          InternalDelete(RecordBuffer);
          scratch_.assign(cursor_.Layout().RecordSize(), 0);
          EncodeFixed32(scratch_.data() + kRecordNumberOffset,
                        static_cast<std::uint32_t>(position_.Number()));
          if (!suppress_triggers_) {
            cursor_.DataSession().DataEngine().Trigger(kTriggerAfterDelete, &cursor_.DataSession(), &cursor_.DataDirectory(),
                                    &cursor_, position_.Number(), scratch_.data(),
                                    edit_image_.empty() ? nullptr : edit_image_.data());
          }
        } catch (...) {
          edit_image_.clear();
          throw;
        }
        edit_image_.clear();
      });
}

void TRecordWriter::InternalDelete(std::uint8_t* RecordBuffer) {
  TDataTable& table = *cursor_.DataTable();
  TTextIndex text_index(cursor_);
  const bool has_text_index = text_index.HasFields();
  if (has_text_index) cursor_.GetTextIndexParams();
  const bool unlock_table = host_.BeginChange();
  const TQuietUndo table_unlock([this, unlock_table] { host_.EndChange(unlock_table); });

  // No current record: nothing to compare the caller's copy with.
  const std::int32_t number = position_.Number();
  if (!host_.HasCurrentRecordForChange() || (cursor_.Bof() && cursor_.Eof())) {
    cursor_.ClearRecord(RecordBuffer);
    host_.RaiseChangeError(VEDRIX_NOCURRREC);
  }
  const bool lock_record = NeedsRecordLocks() && !table.Locks().CheckForRecordLock(number);
  if (lock_record) table.Locks().LockRecord(number);
  const TQuietUndo record_unlock([&table, number, unlock = lock_record] {
    if (unlock) table.Locks().UnlockRecord(number);
  });

  std::vector<std::uint8_t> stored;
  host_.ReadStoredRecord(number, stored);
  if (TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted ||
      (!cursor_.Exclusive() && !SameHash(RecordBuffer, stored.data()))) {
    host_.RaiseChangeError(VEDRIX_KEYORRECDELETED);
  }

  const bool discard = !table.InTransaction() && !cursor_.Exclusive();
  TChangeTrees& trees = Trees();
  TBlobWriteJournal blob_journal(table);
  TChangeJournal journal(table, trees);
  journal.WatchBlobs(blob_journal);
  const TRunningChange running(running_, journal);
  try {
    // Inside a transaction the removals from non-unique indexes wait for
    // its end like the inserts' adds; a unique key is freed at once.
    const bool defer_keys = table.InTransaction();
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
      if (defer_keys && TDeferredIndexKeys::MayDefer(table, pos)) {
        journal.DeferRemoval(pos, cursor_.BuildKey(pos, stored.data()), number);
      } else {
        journal.RemoveKey(pos, cursor_.BuildKey(pos, stored.data()), number);
      }
    }
    if (has_text_index) {
      // The stored memo values are still in their chains here.
      std::function<void()> undo_words;
      host_.ChangeRecordTextWords(text_index.RecordKeys(stored.data()), {}, number, undo_words);
      journal.Done(std::move(undo_words));
    }
    table.Headers().DecRecordCount();

    // The record's BLOBs are emptied; their chains stay with the slot for
    // the next record that takes it.
    std::vector<std::uint8_t> emptied = stored;
    if (table.HasBlobFields()) {
      journal.DoneAlways([&blob_journal, &journal] { blob_journal.Undo(journal.Flushing()); });
      host_.EmptyChangeBlobs(emptied.data(), blob_journal);
    }

    TRecordPin slot;
    while (!table.Blocks().GetRecord(&cursor_, number, TReadRequest{}, slot)) cursor_.RefreshIfChanged();
    slot->KeepOldImage();
    if (host_.MarksCachedChanges()) {
      // A cache keeps its deleted records (with the real record's number)
      // until the deletion is applied.
      slot->SetStatus(kRecordDeleted);
    } else {
      table.Blocks().FreeRecordToChain(*slot);
    }
    if (table.HasBlobFields()) {
      for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
        if (field->DataType != dtBLOB || field->ExpressionField) continue;
        if (field->Offset + 1 + kBlobFieldSize > table.Headers().RecordSize()) continue;
        std::memcpy(slot->Buffer() + field->Offset + 1, emptied.data() + field->Offset + 1, kBlobFieldSize);
      }
    }
    slot->SetIsDirty(true);
    std::vector<std::uint8_t> deleted(slot->Buffer(), slot->Buffer() + table.Headers().RecordSize());
    slot.Release();
    journal.Done([&table, number, stored] { PutBackStoredImage(table, number, stored); });

    CheckBeforeCommit(journal);
    journal.StartFlush();
    cursor_.FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    journal.Commit();
    position_.Record() = std::move(deleted);
    position_.Record().resize(cursor_.Layout().RecordSize(), 0);
  } catch (...) {
    journal.Undo(discard);
    throw;
  }
  // The range and filter bitmaps lose the record.
  host_.RefreshRangeAndFilterDelete(number);
  // An edit lock taken before the delete (pessimistic BeginEdit) ends with
  // the record; kept, it would block the next insert into the freed slot.
  if (!lock_record && NeedsRecordLocks() && table.Locks().CheckForRecordLock(number)) {
    table.Locks().UnlockRecord(number);
  }
}

// ---------------------------------------------------------------------------
// Invariants

void TRecordWriter::CheckBeforeCommit(const TChangeJournal& Journal) const {
#ifndef NDEBUG
  const std::string broken = Journal.CheckInvariants(blobs_);
  if (!broken.empty()) throw std::logic_error("record change journal: " + broken);
#else
  (void)Journal;
#endif
}

std::string TRecordWriter::CheckInvariants() const {
  const TDataTable* table = cursor_.DataTable();
  if (!edit_image_.empty() && edit_image_.size() != cursor_.Layout().RecordSize()) {
    return "the edit's old image has " + std::to_string(edit_image_.size()) + " bytes, a record " +
           std::to_string(cursor_.Layout().RecordSize());
  }
  if (trees_ != nullptr && (table == nullptr || !trees_->Serves(*table, &cursor_))) {
    return "index trees are kept for a table object the cursor does not have open";
  }
  if (running_ == nullptr) return {};
  if (table == nullptr) return "a change runs on a closed cursor";
  if (running_->Finished()) return "the running change's journal has ended";
  return running_->CheckInvariants(blobs_);
}

}  // namespace vedrix
