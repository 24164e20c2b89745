// Filling a private table without the ordinary insert's safety steps (see
// bulk_append.h).
#include "engine/cursor/bulk_append.h"

#include <cstring>
#include <stdexcept>

#include "engine/btree/btree.h"
#include "engine/btree/btree_build.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/cursor/blob_chains.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

namespace {

// The scan stops at kMaxKeyFields even when the definition's count is larger, so a bad count
// cannot carry it past that limit.
bool KeysOnRecordHash(const TIndexDefinition& Index) {
  for (std::uint8_t k = 0; k < Index.KeyFieldCount && k < kMaxKeyFields; ++k) {
    if (Index.KeyFields[k] == kKeyFieldRecordHash) return true;
  }
  return false;
}

}  // namespace

// local_ stays null unless every condition for the direct path holds; Append then hands each
// record to the target's ordinary AppendRecord, and Finish has nothing to build.
TBulkAppend::TBulkAppend(TCursorInterface& Target, bool HashRead) : target_(Target) {
  auto* local = dynamic_cast<TLocalDataCursor*>(&Target);
  if (local == nullptr || !local->IsPrivateTable() || local->FMarkedReadOnly || local->cached_.MarksChanges() ||
      !local->SuppressTriggers() || TTextIndex(*local).HasFields()) {
    return;
  }
  local_ = local;
  TDataTable& table = *local->FDataTable;
  hash_stored_ = HashRead;
  // A record count of 0 is not enough: slots may already be in use, or an index may have a root
  // page. Any of these turns gathering off, and keys then go into the trees record by record.
  sorted_ = table.Headers().RecordCount() == 0 && table.Headers().PhysicalRecordsUsed() == 0;
  // The bound is inclusive, so an IndexCount of 2 gives positions 0, 1 and 2. Append and Finish
  // rely on a tree's place in trees_ being its index position.
  for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
    if (KeysOnRecordHash(local->GetIndexDefinition(pos))) hash_stored_ = true;
    if (table.Headers().GetRootPageNumber(pos) != 0) sorted_ = false;
    trees_.push_back(std::make_unique<TIndexTree>(table, pos, local));
  }
  if (sorted_) {
    for (const auto& tree : trees_) {
      keys_.push_back(std::make_unique<TIndexKeySort>(tree->Comparer(), tree->KeySize()));
    }
  }
}

TBulkAppend::~TBulkAppend() {
  // Once sorted_ is false the keys are already in the trees, so the appended records can stay. An
  // exception from emptying is swallowed because it must not leave a destructor.
  if (local_ == nullptr || finished_ || !sorted_ || appended_ == 0) return;
  // Records whose keys never reached their trees must not stay behind.
  try {
    local_->EmptyTable();
  } catch (const std::exception&) {
  }
}

// All work is done on image_, and the caller's Record is overwritten only near the end, so a
// failure before that leaves it as it was passed.
void TBulkAppend::Append(std::uint8_t* Record, const TCursorInterface::TAppendOptions& Options) {
  if (local_ == nullptr) {
    target_.AppendRecord(Record, Options);
    return;
  }
  TLocalDataCursor& c = *local_;
  TDataTable& table = *c.FDataTable;

  // The image as AppendRecord makes it.
  image_.assign(Record, Record + c.layout_.RecordSize());
  std::uint8_t* image = image_.data();
  image[kRecordStatusOffset] = kRecordLive;
  if (!Options.CopyRecordNo) EncodeFixed32(image + kRecordNumberOffset, 0);
  if (!Options.SkipAutoInc && c.layout_.HasAutoIncFields()) c.SetAutoIncFields(image, false);
  c.CanonicalizeRecord(image);
  // The checks run after numbering and canonicalizing, so they judge the values about to be
  // stored.
  if (c.layout_.HasValidityChecks()) c.CheckRecordValidity(image);
  c.SetRecordID(image, false);
  if (Options.SetRecordHash && hash_stored_) {
    const TMD5Digest hash = c.CalcRecordHash(image);
    std::memcpy(image + kRecordHashOffset, hash.data(), kMD5DigestSize);
  }
  // While keys are gathered the trees hold nothing to compare with; a duplicate among them shows
  // up when Finish builds the trees.
  if (!Options.SkipKeyChecks && !sorted_) c.writer_.CheckUniqueKeys(image, nullptr);

  TRecordPin slot;
  while (!table.Blocks().AllocateRecord(&c, slot)) c.RefreshIfChanged();
  const std::int32_t taken = slot->Number();
  if (table.HasBlobFields()) {
    // The record writes its open BLOB values into the chains its slot
    // owns; the journal is only the writer's bookkeeping here, never undone.
    old_image_.assign(slot->Buffer(), slot->Buffer() + table.Headers().RecordSize());
    TBlobWriteJournal blob_journal(table);
    TBlobChains(c).WriteRecord(image, old_image_.data(), blob_journal);
    c.blobs_.ReleaseWritten();
  }
  table.Headers().IncRecordCount();
  if (c.layout_.HasAutoIncFields()) c.SetAutoIncFields(image, true);
  c.SetRecordID(image, true);

  for (std::uint8_t pos = 0; pos < trees_.size(); ++pos) {
    const std::vector<std::uint8_t> key = c.BuildKey(pos, image);
    if (sorted_) {
      keys_[pos]->Add(key.data(), taken);
      // The total runs over all indexes: with three, one record adds three keys, each with its
      // record number and four more bytes.
      gathered_bytes_ += static_cast<std::int64_t>(key.size() + sizeof(TRecordNumber) + sizeof(std::uint32_t));
    } else {
      trees_[pos]->AddIndexKey(key.data(), taken);
    }
  }
  std::memcpy(slot->Buffer(), image, table.Headers().RecordSize());
  slot->SetIsDirty(true);
  slot.Release();

  // The number is set after the image went into the slot, so only the caller's copy receives it
  // here.
  EncodeFixed32(image + kRecordNumberOffset, static_cast<std::uint32_t>(taken));
  std::memcpy(Record, image, c.layout_.RecordSize());
  ++appended_;
  if (sorted_ && gathered_bytes_ > kIndexBuildMemoryBudget) InsertGatheredKeys();
}

// Clearing sorted_ comes last: if an insertion throws, the destructor still sees gathered keys and
// empties the table. Afterwards every further record adds its keys directly.
void TBulkAppend::InsertGatheredKeys() {
  for (std::size_t pos = 0; pos < keys_.size(); ++pos) {
    TIndexKeySort& keys = *keys_[pos];
    keys.Sort();
    for (std::size_t i = 0; i < keys.Size(); ++i) trees_[pos]->AddIndexKey(keys.Key(i), keys.Record(i));
  }
  keys_.clear();
  sorted_ = false;
}

void TBulkAppend::Finish() {
  if (finished_) return;
  if (local_ == nullptr) {
    finished_ = true;
    return;
  }
  TLocalDataCursor& c = *local_;
  TDataTable& table = *c.FDataTable;
  if (sorted_) {
    for (std::size_t pos = 0; pos < keys_.size(); ++pos) {
      TIndexKeySort& keys = *keys_[pos];
      keys.Sort();
      TIndexTreeBuilder builder(table, static_cast<std::uint8_t>(pos));
      // Keys come sorted: an Add that fails met a key equal to the one
      // before it.
      for (std::size_t i = 0; i < keys.Size(); ++i) {
        if (!builder.Add(keys.Key(i), keys.Record(i))) c.RaiseError(VEDRIX_KEYVIOL);
      }
      builder.Finish();
    }
  }
  trees_.clear();
  keys_.clear();
  // Set only once all trees are built, so a key violation above leaves it false and the destructor
  // empties the table.
  finished_ = true;
  // The table is the cursor's alone: the headers' stamps are renewed, the
  // pages stay in the cache until it needs them.
  c.FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = table.HasBlobFields()});
  c.RebuildTree();
  c.ForceRefresh();
  c.SetToBegin();
}

}  // namespace vedrix
