// Building the indexes of a bulk-loaded table from sorted keys (see
// index_bulk_build.h).
#include "engine/cursor/index_bulk_build.h"

#include <stdexcept>
#include <utility>

#include "engine/btree/btree.h"
#include "engine/btree/btree_build.h"
#include "engine/core/data_table.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// Gathers the keys of appended records in one sort list per index and writes each list to its tree
// in sorted order. Add collects a record's keys and starts a Flush when the budget is reached;
// Finish flushes the rest and closes the build. Each slot remembers whether its tree has been
// written, which decides between building it bottom-up and inserting into it.
struct TIndexBulkBuild::TSlot {
  TSlot(TDataTable& table, std::uint8_t pos, std::int32_t key_size)
      : Pos(pos), KeySize(key_size), Comparer(table, pos), Keys(Comparer, key_size) {}
  std::uint8_t Pos;
  std::int32_t KeySize;
  TKeyComparer Comparer;
  TIndexKeySort Keys;  // refers to Comparer: the slot is never moved
  bool Written = false;
};

TIndexBulkBuild::TIndexBulkBuild(TIndexBuildSource Source, std::int64_t MemoryBudget)
    : source_(std::move(Source)), budget_(MemoryBudget) {
  TDataTable& table = source_.Table;
  // Slot 0 counts as an index besides IndexCount, hence the inclusive bound. The text slot must be
  // pushed last, because Add finds it at the back.
  for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
    const TIndexTree tree(table, pos, source_.Buffers);
    slots_.push_back(std::make_unique<TSlot>(table, pos, tree.KeySize()));
  }
  text_index_ = TTextIndex(source_.TextRules).HasFields();
  if (text_index_) slots_.push_back(std::make_unique<TSlot>(table, kTextIndexSlot, kTextKeySize));
}

TIndexBulkBuild::~TIndexBulkBuild() = default;

void TIndexBulkBuild::Add(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber) {
  if (finished_) throw std::logic_error("record added to a finished index build");
  const std::size_t indexes = text_index_ ? slots_.size() - 1 : slots_.size();
  for (std::size_t i = 0; i < indexes; ++i) {
    TSlot& slot = *slots_[i];
    const std::vector<std::uint8_t> key = source_.Key(slot.Pos, RecordBuffer);
    slot.Keys.Add(key.data(), RecordNumber);
    gathered_bytes_ += slot.KeySize;
  }
  if (text_index_) {
    TSlot& slot = *slots_.back();
    for (const TTextWordKey& key : TTextIndex(source_.TextRules).RecordKeys(RecordBuffer)) {
      slot.Keys.Add(key.data(), RecordNumber);
      gathered_bytes_ += slot.KeySize;
    }
  }
  // Tested after the whole record, so the total can pass the budget by one record's keys. Only key
  // bytes count: keys of 5 and 12 bytes add 17.
  if (gathered_bytes_ >= budget_) Flush();
}

void TIndexBulkBuild::Finish() {
  if (finished_) return;
  Flush();
  finished_ = true;
}

void TIndexBulkBuild::Flush() {
  for (const auto& slot : slots_) FlushSlot(*slot);
  gathered_bytes_ = 0;
}

void TIndexBulkBuild::FlushSlot(TSlot& Slot) {
  TIndexKeySort& keys = Slot.Keys;
  // Written stays false for an empty slot, so its first keys in a later round still go through the
  // bottom-up builder.
  if (keys.Size() == 0) return;
  TDataTable& table = source_.Table;
  const bool text = Slot.Pos == kTextIndexSlot;
  keys.Sort();
  if (!Slot.Written) {
    TIndexTreeBuilder builder(table, Slot.Pos);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (builder.Add(keys.Key(i), keys.Record(i))) continue;
      // The builder refused this key. A repeated word key is skipped; any other refusal raises the
      // key violation.
      if (text && keys.EqualsPrevious(i)) continue;
      TIndexTree(table, Slot.Pos, source_.Buffers).RaiseKeyViolation();
    }
    builder.Finish();
  } else {
    // Keys past the budget go into the tree built from the first ones.
    TIndexTree tree(table, Slot.Pos, source_.Buffers);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (!text) {
        tree.AddIndexKey(keys.Key(i), keys.Record(i));
        continue;
      }
      // The word key may already be in the tree from an earlier round; that entry stays and other
      // errors pass on.
      try {
        tree.AddIndexKey(keys.Key(i), keys.Record(i));
      } catch (const EVEDRIXEngineError& e) {
        if (e.ErrorCode() != VEDRIX_KEYVIOL) throw;
      }
    }
  }
  Slot.Written = true;
  keys.Clear();
}

}  // namespace vedrix
