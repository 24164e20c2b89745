// Adding, deleting and selecting the indexes of an open table.
//
// A build works in two passes so that a build that stops leaves nothing
// behind: the first pass adds every live record's key to the new index and
// only notes the records whose key collides; the index file is backed up
// before and comes back from the backup when the build stops. Only once
// every record has been visited are the noted records dropped, each losing
// its keys in every index (the full-text index too) and going onto the
// free chain. Before the drops the data and BLOB files are backed up as
// well, so that a failure at any later write brings the records back with
// the index file. The same holds for a new primary index: a dropped record
// leaves the secondary indexes too, so that no key points to a deleted
// record.
#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine_services.h"
#include "engine/core/index_page.h"
#include "engine/cursor/blob_chains.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/btree/btree.h"
#include "engine/btree/btree_build.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/index_key.h"
#include "platform/string_utils.h"

namespace vedrix {

namespace {

constexpr std::uint8_t kDataLossUnknown = 0;
constexpr std::uint8_t kDataLossKeyViolation = 1;

}  // namespace

// The index file's backup for the length of one index change: made (after
// every unwritten change went to disk) when constructed; Keep removes it,
// Restore (or leaving the scope without either) copies it back over the
// index file and drops the table's unwritten changes. A change that is
// about to change records too backs up the data and BLOB files first
// (BackupRecords); those come back with the index file. Inside a
// transaction (an index delete does not commit one) nothing of the change
// is on disk yet and the transaction's rollback is the undo: no backup is
// made.
TIndexManagement::TIndexManagement(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

class TIndexManagement::TIndexFileBackup {
 public:
  explicit TIndexFileBackup(TLocalDataCursor& cursor) : cursor_(cursor) {
    if (cursor_.FDataTable->InTransaction()) {
      done_ = true;
      return;
    }
    cursor_.FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                             .ForceDataHeader = true,
                                             .ForceIndexHeader = true,
                                             .ForceBlobHeader = cursor_.FDataTable->HasBlobFields()});
    // The marker beside the table lets the next opener undo the build
    // should this process die before it ends.
    table().Backups().NoteBuildPhase(directory(), TTableBackups::TBuildPhase::BackingUp);
    TIndexManagement(cursor_).BackupIndexFile(*cursor_.FDataDirectory);
    table().Backups().NoteBuildPhase(directory(), TTableBackups::TBuildPhase::IndexSaved);
  }
  ~TIndexFileBackup() {
    if (done_) return;
    try {
      Restore();
    } catch (const std::exception&) {
    }
  }
  TIndexFileBackup(const TIndexFileBackup&) = delete;
  TIndexFileBackup& operator=(const TIndexFileBackup&) = delete;

  // Before the first change of a record: the data and BLOB files as they
  // are on disk now (no record change is unwritten yet).
  void BackupRecords() {
    if (done_ || records_backed_up_) return;
    table().Backups().NoteBuildPhase(directory(), TTableBackups::TBuildPhase::CopyingRecords);
    records_backed_up_ = true;
    cursor_.FDataTable->Backups().InternalBackupRecords(*cursor_.FDataDirectory);
    table().Backups().NoteBuildPhase(directory(), TTableBackups::TBuildPhase::AllSaved);
  }
  // Writes the changed table and removes the backups.
  void Keep() {
    if (done_) return;
    cursor_.FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                             .ForceDataHeader = true,
                                             .ForceIndexHeader = true,
                                             .ForceBlobHeader = cursor_.FDataTable->HasBlobFields()});
    done_ = true;
    table().Backups().NoteBuildPhase(directory(), TTableBackups::TBuildPhase::Done);
    TIndexManagement(cursor_).RestoreIndexFile(*cursor_.FDataDirectory, true, true);
    if (records_backed_up_) cursor_.FDataTable->Backups().InternalRestoreRecords(*cursor_.FDataDirectory, true);
    table().Backups().EndBuildUndo(directory());
  }
  // REQUIRES: a backup was made (not inside a transaction).
  void Restore() {
    done_ = true;
    TDataTable& table = *cursor_.FDataTable;
    table.Blocks().FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    // Every file back first, with the marker still saying what to put
    // back: a process that dies part-way leaves the rest to the next
    // opener, which needs every backup for it.
    if (records_backed_up_) {
      table.Backups().InternalRestoreRecords(*cursor_.FDataDirectory, false, false);
    }
    TIndexManagement(cursor_).RestoreIndexFile(*cursor_.FDataDirectory, false, false);
    table.Backups().NoteBuildPhase(directory(), TTableBackups::TBuildPhase::Done);
    TIndexManagement(cursor_).RestoreIndexFile(*cursor_.FDataDirectory, true, true);
    if (records_backed_up_) table.Backups().InternalRestoreRecords(*cursor_.FDataDirectory, true);
    table.Backups().EndBuildUndo(directory());
    table.Blocks().FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
  }

 private:
  TDataTable& table() { return *cursor_.FDataTable; }
  TDataTableDirectory& directory() { return *cursor_.FDataDirectory; }
  TLocalDataCursor& cursor_;
  bool done_ = false;
  bool records_backed_up_ = false;
};

TIndexDefinition TIndexManagement::SizedIndexDefinition(TIndexDefinition Definition,
                                                        const std::string& ErrorName,
                                                        bool Primary) const {
  const TErrorContext context{.IndexName = ErrorName};
  // Flag byte plus key bytes per field. The fields' sum may fill a third of
  // a page's entry room; a non-unique key carries the RecordID behind them,
  // and the whole stored key must fit the cursor's key buffers (4106 bytes),
  // as a create checks it.
  std::int32_t key_size = 0;
  std::uint8_t field_count = 0;
  for (std::size_t i = 0; i < kMaxKeyFields && Definition.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = Definition.KeyFields[i];
    if (number == kKeyFieldRecordID) {
      key_size += kRecordIDKeySize;
    } else if (number == kKeyFieldRecordHash) {
      key_size += kRecordHashKeySize;
    } else {
      const TFieldDefinition* field = cursor_.FDataTable->Headers().GetFieldDefinitionByNumber(number);
      if (field == nullptr) cursor_.RaiseError(VEDRIX_INVALIDKEY, context);
      key_size += GetFieldKeySize(*field) + 1;
    }
    ++field_count;
  }
  // A key without fields would make every record collide with the first.
  if (key_size == 0) cursor_.RaiseError(VEDRIX_INVALIDKEY, context);
  if (Primary) Definition.KeyUnique = true;
  if (key_size > LongestKeyForPage(cursor_.FDataTable->Headers().IndexPageSize())) cursor_.RaiseError(VEDRIX_INVALIDKEY, context);
  if (!Definition.KeyUnique) key_size += kKeyRecordIDSize;
  if (key_size > kMaxIndexKeySize) cursor_.RaiseError(VEDRIX_INVALIDKEY, context);
  Definition.KeySize = static_cast<std::uint16_t>(key_size);
  Definition.KeyFieldCount = field_count;
  return Definition;
}

// Adding and deleting indexes needs an open cursor set to exclusive and
// writable (10253, 11013); an add first commits a running transaction.
//
// An add defines the index and builds its keys over every live record. A
// record whose key collides in a unique index is dropped (removed with its
// keys from every index) when the data-lost callback leaves Continue set
// (no callback: Continue), or silently with SuppressKeyViolation; a
// callback that clears Continue stops the build, and a stopped build
// leaves the table as it was: nothing is dropped until the whole build
// succeeded, and the index file returns from its backup. 10026 for a key
// of 0 bytes, for key fields longer than a third of a page's key room, or
// for a stored key (a non-unique one with its 4-byte RecordID) longer than
// 4106 bytes. These and the index file's refusals of the definition
// (TIndexFile::CheckNewPrimaryIndex, CheckNewSecondaryIndex) come before
// anything changes: the cursor keeps its range, index and position. After
// an add that began, the cursor has no range, stands before the first
// record of the index it was on, and its filters are evaluated again.
// Slot 0 takes the definition (unique, no name) in place of the automatic
// RecordID index, whose pages are freed; 9993 when slot 0 holds a declared
// primary index.
void TLocalDataCursor::AddPrimaryIndex(TIndexDefinition NewIndexDefinition,
                                       const TIndexBuildOptions& Options) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  TIndexManagement(*this).AddIndex(std::move(NewIndexDefinition), true, Options);
}

void TLocalDataCursor::AddSecondaryIndex(TIndexDefinition NewIndexDefinition,
                                         const TIndexBuildOptions& Options) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  TIndexManagement(*this).AddIndex(std::move(NewIndexDefinition), false, Options);
}

void TLocalDataCursor::DeleteIndex(const std::string& DeleteIndexName) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  TIndexManagement(*this).DeleteIndex(DeleteIndexName);
}

// Every secondary index goes and a declared primary index becomes the
// RecordID index; the cursor ends on position 0.
void TLocalDataCursor::DeleteAllIndexes() {
  VEDRIX_CHECK_PARTS(kCheckChange);
  TIndexManagement(*this).DeleteAllIndexes();
}

void TLocalDataCursor::SetIndexName(const std::string& Name) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (!FIsOpen) RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = Name});
  if (!IsPhysicalNavigation() && SameNames(Name, FIndex.IndexName)) return;
  SetIndexPos(TIndexManagement(*this).FindIndexPos(Name, false));
}

void TIndexManagement::AddIndex(TIndexDefinition Definition, bool Primary, const TIndexBuildOptions& Options) {
  cursor_.CheckTransaction();
  cursor_.CheckExclusive();
  cursor_.CheckNotReadOnly();
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NOCURRREC);
  const std::string name = Primary ? std::string(kPrimaryIndexErrorName) : Definition.IndexName;
  Definition = SizedIndexDefinition(std::move(Definition), name, Primary);
  // Whatever the index file would refuse is refused before the backup and
  // before the cursor lets go of its range: a refusal changes nothing.
  cursor_.FDataTable->Headers().CheckNewIndex(Definition, Primary);
  cursor_.dropped_by_last_build_ = 0;
  ChangeIndexes(cursor_.FIndexPos, [&] {
    TIndexFileBackup backup(cursor_);
    if (Primary) {
      // The automatic RecordID index gives its pages back; a declared
      // primary index stays, and the index file refuses the new one (9993).
      if (cursor_.FDataTable->Headers().AutoPrimaryIndex()) TIndexTree(*cursor_.FDataTable, 0, &cursor_).FreeAllPages();
      cursor_.FDataTable->Headers().AddPrimaryIndex(Definition);
    } else {
      cursor_.FDataTable->Headers().AddSecondaryIndex(Definition);
    }
    if (BuildIndexKeys(Primary ? 0 : cursor_.FDataTable->Headers().IndexCount(), name, Options, backup)) {
      backup.Keep();
    } else {
      backup.Restore();
    }
  });
}

void TIndexManagement::ChangeIndexes(std::uint8_t ResetTo, const std::function<void()>& Change) {
  try {
    Change();
  } catch (...) {
    try {
      ResetAfterIndexChange(ResetTo);
    } catch (const std::exception&) {
    }
    throw;
  }
  ResetAfterIndexChange(ResetTo);
}

// An add's build of the keys of slot Position (its definition already in
// place) with the drops of colliding records; false when the data-lost
// callback stopped it.
bool TIndexManagement::BuildIndexKeys(std::uint8_t Position, const std::string& IndexName,
                                      const TIndexBuildOptions& Options, TIndexFileBackup& Backup) {
  const std::int32_t used = cursor_.FDataTable->Headers().RecordCount() > 0 ? cursor_.FDataTable->Headers().PhysicalRecordsUsed() : 0;
  TIndexTree tree(*cursor_.FDataTable, Position, &cursor_);
  // The keys are gathered and sorted, then the tree is built bottom-up from
  // them; a table whose keys do not fit the memory budget has them
  // inserted one by one. Either way the records whose key fails are only
  // noted in the pass, and the questions about them come after it in
  // record order, between the progress reports, as the pass met them.
  const bool sorted_build = TIndexKeySort::Fits(used, tree.KeySize());
  TIndexKeySort keys(tree.Comparer(), tree.KeySize());
  if (sorted_build) keys.Reserve(static_cast<std::size_t>(cursor_.FDataTable->Headers().RecordCount()));
  struct TFailure {
    std::int32_t Number;
    std::uint8_t Cause;
  };
  std::vector<TFailure> failures;
  std::vector<std::uint8_t> record;
  for (std::int32_t number = 1; number <= used; ++number) {
    {
      // Read ahead: the pass visits every record in file order.
      TRecordPin pin;
      while (!cursor_.FDataTable->Blocks().GetRecord(&cursor_, number, TReadRequest{.ReadAhead = true,
                                                                .Direction = TReadDirection::Forward},
                                    pin)) {
        cursor_.RefreshIfChanged();
      }
      if (pin->Status() == kRecordDeleted) continue;
      record.assign(pin->Buffer(), pin->Buffer() + cursor_.FDataTable->Headers().RecordSize());
    }
    record.resize(cursor_.layout_.RecordSize(), 0);
    try {
      const std::vector<std::uint8_t> key = cursor_.BuildKey(Position, record.data());
      if (sorted_build) {
        keys.Add(key.data(), number);
      } else {
        tree.AddIndexKey(key.data(), number);
      }
    } catch (const EVEDRIXEngineError& e) {
      failures.push_back({number, e.ErrorCode() == VEDRIX_KEYVIOL ? kDataLossKeyViolation : kDataLossUnknown});
    } catch (const std::exception&) {
      failures.push_back({number, kDataLossUnknown});
    }
  }
  if (sorted_build) {
    // Of equal keys the record met first in the pass keeps its key; the
    // others collide with it.
    keys.Sort();
    for (std::size_t i = 1; i < keys.Size(); ++i) {
      if (keys.EqualsPrevious(i)) failures.push_back({keys.Record(i), kDataLossKeyViolation});
    }
    std::sort(failures.begin(), failures.end(),
              [](const TFailure& a, const TFailure& b) { return a.Number < b.Number; });
  }

  std::vector<std::int32_t> dropped;
  bool stop_asking = false;
  std::uint16_t last_progress = 0;
  const std::uint16_t step = cursor_.DataSession().ProgressPercent();
  auto failure = failures.begin();
  for (std::int32_t number = 1; number <= used; ++number) {
    if (failure != failures.end() && failure->Number == number) {
      const std::uint8_t cause = failure->Cause;
      ++failure;
      // A key violation with SuppressKeyViolation drops the record
      // without a question; so does every failure once StopAsking is set.
      bool keep_going = true;
      const bool ask = !stop_asking && !(cause == kDataLossKeyViolation && Options.SuppressKeyViolation);
      if (ask && cursor_.FDataLost.Procedure != nullptr) {
        const std::string context_text = cause == kDataLossKeyViolation ? IndexName : std::string();
        cursor_.FDataLost.Procedure(cursor_.FDataLost.ClientData, cause, context_text, keep_going, stop_asking);
      }
      if (!keep_going) return false;
      dropped.push_back(number);
    }
    const auto percent = static_cast<std::uint16_t>(static_cast<std::int64_t>(number) * 100 / used);
    if (percent >= last_progress + step) {
      cursor_.DoProgress(percent);
      last_progress = percent;
    }
  }
  if (last_progress != 100) cursor_.DoProgress(100);

  if (sorted_build) {
    TIndexTreeBuilder builder(*cursor_.FDataTable, Position);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (i > 0 && keys.EqualsPrevious(i)) continue;
      if (!builder.Add(keys.Key(i), keys.Record(i))) throw std::logic_error("index build keys out of order");
    }
    builder.Finish();
  }

  if (!dropped.empty()) {
    // The new keys go to disk first, so that the backup of the records is
    // taken from files that no unwritten change of theirs differs from.
    Backup.BackupRecords();
    TTextIndex text_index(cursor_);
    if (text_index.HasFields()) cursor_.GetTextIndexParams();
    for (const std::int32_t number : dropped) DropRecordOfBuild(number, Position, text_index);
  }
  cursor_.dropped_by_last_build_ = static_cast<std::int32_t>(dropped.size());
  return true;
}

// Takes a record out of the table for a build: its keys leave every index
// but BuiltPos (its word keys the full-text index), its BLOBs are emptied
// and the slot goes on the free chain.
void TIndexManagement::DropRecordOfBuild(std::int32_t RecordNumber, std::uint8_t BuiltPos,
                                         TTextIndex& TextIndex) {
  std::vector<std::uint8_t> stored;
  cursor_.ReadStoredRecord(RecordNumber, stored);
  for (std::uint8_t pos = 0; pos <= cursor_.FDataTable->Headers().IndexCount(); ++pos) {
    if (pos == BuiltPos) continue;
    TIndexTree other(*cursor_.FDataTable, pos, &cursor_);
    other.RemoveIndexKey(cursor_.BuildKey(pos, stored.data()).data());
  }
  // The word keys, while the memo values are still in their chains; a
  // failure restores the files, so the undo is not kept.
  if (TextIndex.HasFields()) {
    std::function<void()> undo_words;
    TFullText(cursor_).ChangeWords(TextIndex.RecordKeys(stored.data()), {}, RecordNumber, undo_words);
  }
  // The BLOBs are emptied; their chains stay with the slot for the next
  // record that takes it, as a delete leaves them. A failure here restores
  // the index file and drops every unwritten change, so the journal is not
  // needed for an undo.
  std::vector<std::uint8_t> emptied = stored;
  if (cursor_.FDataTable->HasBlobFields()) {
    TBlobWriteJournal blob_journal(*cursor_.FDataTable);
    TBlobChains(cursor_).EmptyRecord(emptied.data(), blob_journal);
  }
  TRecordPin slot;
  while (!cursor_.FDataTable->Blocks().GetRecord(&cursor_, RecordNumber, TReadRequest{}, slot)) cursor_.RefreshIfChanged();
  cursor_.FDataTable->Blocks().FreeRecordToChain(*slot);
  if (cursor_.FDataTable->HasBlobFields()) {
    for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
      if (field->DataType != dtBLOB || field->ExpressionField) continue;
      if (field->Offset + 1 + kBlobFieldSize > cursor_.FDataTable->Headers().RecordSize()) continue;
      std::memcpy(slot->Buffer() + field->Offset + 1, emptied.data() + field->Offset + 1, kBlobFieldSize);
    }
  }
  slot->SetIsDirty(true);
  slot.Release();
  cursor_.FDataTable->Headers().DecRecordCount();
}

void TIndexManagement::ResetAfterIndexChange(std::uint8_t Position) {
  if (cursor_.FDataTable == nullptr) return;
  // A slot emptied by a delete is no index to stand on.
  if (Position != kPhysicalOrder && Position != kTextIndexSlot && Position > cursor_.FDataTable->Headers().IndexCount()) {
    Position = 0;
  }
  cursor_.range_.Clear(cursor_.position_.Tree());
  // The definition behind the position may be new: loaded afresh.
  cursor_.FIndexPos = kNoIndexChosen;
  cursor_.InternalSetIndexPos(Position);
  cursor_.RebuildTree();
  cursor_.position_.ClearPosition();
  cursor_.SynchLastUpdateStamps();
  TFilterRefresh refresh(cursor_);
  refresh.UpdateFiltersInEffect();
  refresh.RefreshRangeAndFilters();
  cursor_.SetToBegin();
}

void TIndexManagement::BackupIndexFile(TDataDirectory& TempDataDirectory) {
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NEEDEXCLACCESS);
  cursor_.FDataTable->Backups().InternalBackupIndex(TempDataDirectory);
}

void TIndexManagement::RestoreIndexFile(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup) {
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NEEDEXCLACCESS);
  cursor_.FDataTable->Backups().InternalRestoreIndex(TempDataDirectory, RemoveOnly, RemoveBackup);
  // The restored index file is this cursor's own change, not another user's.
  cursor_.SynchLastUpdateStamps();
}

std::uint8_t TIndexManagement::FindIndexPos(const std::string& Name, bool Trimmed) {
  if (cursor_.FDataTable != nullptr) {
    const std::string_view wanted = Trimmed ? TrimBlanks(Name) : std::string_view(Name);
    for (std::uint8_t pos = 0; pos <= cursor_.FDataTable->Headers().IndexCount(); ++pos) {
      const std::string& name = cursor_.FDataTable->Headers().GetIndexDefinition(pos).IndexName;
      if (SameNames(Trimmed ? TrimBlanks(name) : std::string_view(name), wanted)) return pos;
    }
  }
  cursor_.RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = Name});
}

// Deletes the index whose trimmed name equals the trimmed argument
// (case-insensitive; the empty name is the primary index), 10022 when
// none does; then the cursor is on the primary index, before its first
// record. A declared primary index is replaced by the RecordID index with
// the keys of all live records.
void TIndexManagement::DeleteIndex(const std::string& DeleteIndexName) {
  cursor_.CheckExclusive();
  cursor_.CheckNotReadOnly();
  const std::uint8_t position = FindIndexPos(DeleteIndexName, true);
  ChangeIndexes(0, [&] {
    // Only a declared primary index is rebuilt (as the RecordID index); that
    // build may fail part-way and is undone from the index file's backup.
    if (position == 0 && !cursor_.FDataTable->Headers().AutoPrimaryIndex()) {
      TIndexFileBackup backup(cursor_);
      DeleteIndexByPos(position, true, true);
      backup.Keep();
    } else {
      DeleteIndexByPos(position, true, true);
      cursor_.FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                       .ForceDataHeader = true,
                                       .ForceIndexHeader = true});
    }
  });
}

// Frees the pages of slot CurIndexPos (nothing for the automatic primary
// index) and removes its definition: with AdjustIndexDefinitions the later
// secondary slots move down one place. Slot 0 returns to the RecordID
// index, rebuilt over all live records with AddPrimaryIfNeeded.
void TIndexManagement::DeleteIndexByPos(std::uint8_t CurIndexPos, bool AddPrimaryIfNeeded,
                                        bool AdjustIndexDefinitions) {
  cursor_.CheckExclusive();
  cursor_.CheckNotReadOnly();
  if (cursor_.FDataTable == nullptr || (CurIndexPos > cursor_.FDataTable->Headers().IndexCount() && CurIndexPos != kTextIndexSlot)) {
    cursor_.RaiseError(VEDRIX_INVALIDINDEXNAME, {.IndexName = std::to_string(CurIndexPos)});
  }
  // The automatic RecordID index stays as it is, its tree included: slot 0
  // is never without an index over every record.
  if (CurIndexPos == 0 && cursor_.FDataTable->Headers().AutoPrimaryIndex()) return;
  const bool declared_primary = CurIndexPos == 0;
  TIndexTree(*cursor_.FDataTable, CurIndexPos, &cursor_).FreeAllPages();
  cursor_.FDataTable->Headers().DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  if (declared_primary && AddPrimaryIfNeeded) RebuildPrimaryKeys();
}

void TIndexManagement::DeleteAllIndexes() {
  cursor_.CheckExclusive();
  cursor_.CheckNotReadOnly();
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NOCURRREC);
  ChangeIndexes(0, [&] {
    TIndexFileBackup backup(cursor_);
    for (std::int32_t pos = cursor_.FDataTable->Headers().IndexCount(); pos >= 0; --pos) {
      DeleteIndexByPos(static_cast<std::uint8_t>(pos), true, true);
    }
    backup.Keep();
  });
}

void TIndexManagement::ReloadIndexSlot(std::uint8_t CurIndexPos) {
  if (CurIndexPos != cursor_.FIndexPos) return;
  // The description is loaded only on a change of position.
  cursor_.FIndexPos = kNoIndexChosen;
  cursor_.InternalSetIndexPos(CurIndexPos);
  cursor_.RebuildTree();
  cursor_.ForceRefresh();
}

// Gives every live record its key in the (empty) primary index of a
// recreated index file. A record whose RecordID another record holds too
// (a damaged data file) stays out of the index and is reported once.
void TIndexManagement::RebuildPrimaryKeys() {
  TDataTable& table = *cursor_.FDataTable;
  TIndexTree tree(table, 0, &cursor_);
  std::int32_t left_out = 0;
  std::int32_t live = 0;
  // Sorted and built bottom-up when the keys fit the memory budget, else
  // inserted one by one; of records sharing a RecordID the first keeps it.
  const bool sorted_build = TIndexKeySort::Fits(table.Headers().PhysicalRecordsUsed(), tree.KeySize());
  TIndexKeySort keys(tree.Comparer(), tree.KeySize());
  std::vector<std::uint8_t> record;
  for (std::int32_t number = 1; number <= table.Headers().PhysicalRecordsUsed(); ++number) {
    {
      TRecordPin pin;
      while (!table.Blocks().GetRecord(&cursor_, number, TReadRequest{.ReadAhead = true,
                                                          .Direction = TReadDirection::Forward},
                              pin)) {
        cursor_.RefreshIfChanged();
      }
      if (pin->Status() == kRecordDeleted) continue;
      record.assign(pin->Buffer(), pin->Buffer() + table.Headers().RecordSize());
    }
    ++live;
    record.resize(cursor_.layout_.RecordSize(), 0);
    const std::vector<std::uint8_t> key = cursor_.BuildKey(0, record.data());
    if (sorted_build) {
      keys.Add(key.data(), number);
      continue;
    }
    try {
      tree.AddIndexKey(key.data(), number);
    } catch (const EVEDRIXEngineError& e) {
      if (e.ErrorCode() != VEDRIX_KEYVIOL) throw;
      ++left_out;
    }
  }
  if (sorted_build) {
    keys.Sort();
    TIndexTreeBuilder builder(table, 0);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (i > 0 && keys.EqualsPrevious(i)) {
        ++left_out;
        continue;
      }
      if (!builder.Add(keys.Key(i), keys.Record(i))) throw std::logic_error("index build keys out of order");
    }
    builder.Finish();
  }
  // The rebuilt index holds every live record: the count follows them (a
  // damaged count would otherwise stand against the new index).
  if (table.Headers().RecordCount() != live) table.Headers().SetRecordCount(live);
  if (left_out > 0) {
    const std::string notice = std::to_string(left_out) + " records of the table '" + cursor_.ProperTableName() +
                               "' share their RecordID with another record and were left out of"
                               " its rebuilt primary index";
    cursor_.DataSession().Services().Log(notice);
    cursor_.DoLog(notice);
  }
}

}  // namespace vedrix
