/*
 * Carries out the index key changes of one record change, keeps a step for each, and replays the
 * steps backwards if the change does not commit. A key goes either straight into a tree from
 * TChangeTrees or into the table's TDeferredIndexKeys, and the kind stored with it decides which
 * inverse call UndoKey makes. Steps other than key changes bring their own undo routine. How far
 * Undo goes depends on whether StartFlush was called and whether the block layer has rolled the
 * files back since the journal was made.
 */
#include "engine/cursor/change_journal.h"

#include <exception>
#include <utility>

#include "engine/btree/btree_deferred.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/cursor_blobs.h"

namespace vedrix {

namespace {

// The parts of an index definition a tree and its comparer are made from.
bool SameTreeShape(const TIndexDefinition& a, const TIndexDefinition& b) {
  // A field that a tree or its comparer comes to depend on has to be compared here too, or At
  // would keep handing out a tree built from the old definition.
  return a.KeySize == b.KeySize && a.KeyUnique == b.KeyUnique && a.KeyDescending == b.KeyDescending &&
         a.KeyCaseInsensitive == b.KeyCaseInsensitive && a.KeyCompressionType == b.KeyCompressionType &&
         a.KeyFieldCount == b.KeyFieldCount && a.KeyFields == b.KeyFields &&
         a.KeyDescendingFields == b.KeyDescendingFields && a.NoKeyStatistics == b.NoKeyStatistics &&
         a.IndexName == b.IndexName;
}

}  // namespace

bool TChangeTrees::StillFits(const TSlot& Slot, std::uint8_t Pos) const {
  // Positions 0 to IndexCount() are accepted, so a count of 2 allows 0, 1 and 2. This test comes
  // first because the definition lookup below needs a position the table has.
  if (Slot.Tree == nullptr || Pos > table_.Headers().IndexCount() || Slot.LocaleID != table_.Headers().LocaleID() ||
      Slot.PageSize != table_.Headers().IndexPageSize()) {
    return false;
  }
  return SameTreeShape(Slot.Definition, table_.Headers().GetIndexDefinition(Pos));
}

// Growing the vector moves the slots but not the trees behind their unique_ptr, so a reference
// returned earlier stays good until its own slot is rebuilt.
TIndexTree& TChangeTrees::At(std::uint8_t Pos) {
  // Asking for index 3 first makes four slots; 0 to 2 keep a null Tree, which StillFits rejects,
  // until they are asked for.
  if (trees_.size() <= Pos) trees_.resize(static_cast<std::size_t>(Pos) + 1);
  TSlot& slot = trees_[Pos];
  if (!StillFits(slot, Pos)) {
    // The old tree goes first and the new one is stored last. A throw in between leaves a null
    // Tree, so the next call builds again instead of pairing an old tree with the new definition.
    slot.Tree.reset();
    slot.Definition = table_.Headers().GetIndexDefinition(Pos);
    slot.LocaleID = table_.Headers().LocaleID();
    slot.PageSize = table_.Headers().IndexPageSize();
    slot.Tree = std::make_unique<TIndexTree>(table_, Pos, cursor_);
  }
  return *slot.Tree;
}

// The header counters and the rollback count must be taken before the first step: Undo writes the
// counters back and compares the count.
TChangeJournal::TChangeJournal(TDataTable& Table, TChangeTrees& Trees)
    : table_(Table), trees_(Trees), flush_rollbacks_(Table.Blocks().FlushRollbacks()) {
  table_.Headers().GetDataHeader(saved_);
}

TChangeJournal::~TChangeJournal() {
  if (!done_) Undo();
}

// Journaled only once the tree call has returned, so an add that raises is not undone as if it had
// happened. Key is moved last because the tree call still reads its bytes.
void TChangeJournal::AddKey(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record) {
  trees_.At(Pos).AddIndexKey(Key.data(), Record);
  steps_.push_back(
      {std::make_unique<TKeyEntry>(TKeyEntry{TKeyEntry::TKind::Added, Pos, Record, std::move(Key), {}}),
       nullptr, false});
}

void TChangeJournal::DeferKey(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record) {
  TDeferredIndexKeys::Of(table_).Add(Pos, Key.data(), Record);
  steps_.push_back(
      {std::make_unique<TKeyEntry>(TKeyEntry{TKeyEntry::TKind::Deferred, Pos, Record, std::move(Key), {}}),
       nullptr, false});
}

// The removal itself does not use Record, but the entry keeps it because undoing means
// AddIndexKey, which needs it.
void TChangeJournal::RemoveKey(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record) {
  trees_.At(Pos).RemoveIndexKey(Key.data());
  steps_.push_back(
      {std::make_unique<TKeyEntry>(TKeyEntry{TKeyEntry::TKind::Removed, Pos, Record, std::move(Key), {}}),
       nullptr, false});
}

void TChangeJournal::DeferRemoval(std::uint8_t Pos, std::vector<std::uint8_t> Key, TRecordNumber Record) {
  // The answer tells whether the removal now waits or cancelled a waiting add. It is kept as the
  // entry's kind because Restore must be told which of the two to reverse.
  const TDeferredIndexKeys::TRemoval how = TDeferredIndexKeys::Of(table_).Remove(Pos, Key.data(), Record);
  const TKeyEntry::TKind kind = how == TDeferredIndexKeys::TRemoval::Held ? TKeyEntry::TKind::RemovalDeferred
                                                                          : TKeyEntry::TKind::AddDropped;
  steps_.push_back(
      {std::make_unique<TKeyEntry>(TKeyEntry{kind, Pos, Record, std::move(Key), {}}), nullptr, false});
}

void TChangeJournal::MoveKey(std::uint8_t Pos, std::vector<std::uint8_t> OldKey,
                             std::vector<std::uint8_t> NewKey, TRecordNumber Record) {
  // The entry stores the new key as Key and the old one as OldKey, so a move from A to B is undone
  // by a move from B to A.
  trees_.At(Pos).UpdateIndexKey(OldKey.data(), NewKey.data(), Record);
  steps_.push_back({std::make_unique<TKeyEntry>(TKeyEntry{TKeyEntry::TKind::Moved, Pos, Record,
                                                          std::move(NewKey), std::move(OldKey)}),
                    nullptr, false});
}

// A step recorded here is skipped when a failed flush has already put the files back.
void TChangeJournal::Done(std::function<void()> undo) { steps_.push_back({nullptr, std::move(undo), false}); }

void TChangeJournal::DoneAlways(std::function<void()> undo) {
  steps_.push_back({nullptr, std::move(undo), true});
}

void TChangeJournal::Commit() {
  // Keeps the destructor from undoing the committed change.
  done_ = true;
  steps_.clear();
  blobs_ = nullptr;
}

// Held-back kinds are settled in the first switch and return, so undoing them never makes or
// refreshes a tree.
void TChangeJournal::UndoKey(const TKeyEntry& Entry) {
  switch (Entry.Kind) {
    case TKeyEntry::TKind::Deferred:
      TDeferredIndexKeys::Of(table_).Withdraw(Entry.IndexPos, Entry.Key.data(), Entry.Record);
      return;
    case TKeyEntry::TKind::RemovalDeferred:
      TDeferredIndexKeys::Of(table_).Restore(Entry.IndexPos, Entry.Key.data(), Entry.Record,
                                             TDeferredIndexKeys::TRemoval::Held);
      return;
    case TKeyEntry::TKind::AddDropped:
      TDeferredIndexKeys::Of(table_).Restore(Entry.IndexPos, Entry.Key.data(), Entry.Record,
                                             TDeferredIndexKeys::TRemoval::DroppedAdd);
      return;
    case TKeyEntry::TKind::Added:
    case TKeyEntry::TKind::Removed:
    case TKeyEntry::TKind::Moved:
      break;
  }
  TIndexTree& tree = trees_.At(Entry.IndexPos);
  switch (Entry.Kind) {
    case TKeyEntry::TKind::Added:
      tree.RemoveIndexKey(Entry.Key.data());
      break;
    case TKeyEntry::TKind::Removed:
      tree.AddIndexKey(Entry.Key.data(), Entry.Record);
      break;
    case TKeyEntry::TKind::Moved:
      tree.UpdateIndexKey(Entry.Key.data(), Entry.OldKey.data(), Entry.Record);
      break;
    case TKeyEntry::TKind::Deferred:
    case TKeyEntry::TKind::RemovalDeferred:
    case TKeyEntry::TKind::AddDropped:
      break;
  }
}

void TChangeJournal::Undo(bool discard_caches) {
  // Set before any work, so the destructor does not start a second undo even if something below
  // raises.
  done_ = true;
  const std::vector<TStep> steps = std::move(steps_);
  steps_.clear();
  blobs_ = nullptr;
  // The change's flush failed and the table's undo journal put the files
  // back, the caches read afresh: the table is as before the change.
  const bool files_restored = flushing_ && table_.Blocks().FlushRollbacks() != flush_rollbacks_;
  bool reversed = true;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    // The restored files no longer hold the change; removing an added key again, for example,
    // would look for one that is not there.
    if (files_restored && !step->Always) continue;
    try {
      if (step->KeyChange != nullptr) {
        UndoKey(*step->KeyChange);
      } else {
        step->Undo();
      }
    } catch (const std::exception&) {
      // One failed step does not stop the older ones from being reversed; it only makes the flush
      // below necessary.
      reversed = false;
    }
  }
  if (files_restored) return;
  TDataHeader counters = saved_;
  // The saved copy has the flag from before the change. Once flushing has begun the files may hold
  // the new counters, so the old ones must count as unwritten.
  if (flushing_) counters.IsDirty = true;
  table_.Headers().RestoreDataCounters(counters);
  // Before a flush the files have not received the change, so rereading them gives the old state
  // even where a step could not be reversed.
  if (!flushing_ && discard_caches) {
    table_.Blocks().FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    return;
  }
  // With no flush begun and every step reversed, nothing is written here.
  if (flushing_ || !reversed) {
    try {
      table_.Blocks().FlushBuffers(TFlushOptions{
          .ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = table_.HasBlobFields()});
    } catch (const std::exception&) {
      // Still dirty in the caches: the next flush writes the old images.
    }
  }
}

std::string TChangeJournal::CheckInvariants(const TCursorBlobs& Blobs) const {
  if (done_) {
    if (!steps_.empty()) return std::to_string(steps_.size()) + " steps left after the change ended";
    if (blobs_ != nullptr) return "a BLOB journal left after the change ended";
    return {};
  }
  // Starts at -1 so that index 0 passes. Positions 0, 2, 2 fail at the second 2, which catches
  // duplicates as well as wrong order.
  int last_pos = -1;
  TRecordNumber record = 0;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const TKeyEntry* entry = steps_[i].KeyChange.get();
    // Skipped steps still count in i, so the number in a message is the place among all steps.
    if (entry == nullptr) continue;
    const std::string which = "key entry " + std::to_string(i);
    if (entry->IndexPos > table_.Headers().IndexCount()) {
      return which + " names index " + std::to_string(entry->IndexPos) + ", the table has " +
             std::to_string(table_.Headers().IndexCount() + 1);
    }
    const std::size_t key_size = table_.Headers().GetIndexDefinition(entry->IndexPos).KeySize;
    // OldKey is checked for moves alone, since the other kinds leave it empty.
    if (entry->Key.size() != key_size ||
        (entry->Kind == TKeyEntry::TKind::Moved && entry->OldKey.size() != key_size)) {
      return which + " has a key of another size than index " + std::to_string(entry->IndexPos) + "'s " +
             std::to_string(key_size);
    }
    if (entry->IndexPos <= last_pos) {
      return which + " for index " + std::to_string(entry->IndexPos) + " is out of index order";
    }
    last_pos = entry->IndexPos;
    if (entry->Record < 1 || entry->Record > table_.Headers().PhysicalRecordsUsed()) {
      return which + " names record " + std::to_string(entry->Record) + ", no slot of the table";
    }
    if (record != 0 && entry->Record != record) {
      return which + " names record " + std::to_string(entry->Record) + ", not the change's " +
             std::to_string(record);
    }
    record = entry->Record;
  }
  if (blobs_ != nullptr) {
    const std::vector<const TBlobBuffer*> buffers = blobs_->Buffers();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      if (!Blobs.Holds(buffers[i])) {
        return "BLOB journal buffer " + std::to_string(i) + " is not an open buffer of the cursor";
      }
    }
  }
  return {};
}

}  // namespace vedrix
