// The key adds and removals a transaction holds back (see btree_deferred.h).
#include "engine/btree/btree_deferred.h"

#include <utility>

#include "engine/btree/btree_build.h"
#include "engine/core/index_file.h"

namespace vedrix {

TDeferredIndexKeys& TDeferredIndexKeys::Of(TDataTable& Table) {
  auto* held = dynamic_cast<TDeferredIndexKeys*>(Table.DeferredIndexWork());
  if (held == nullptr) {
    auto made = std::make_unique<TDeferredIndexKeys>(Table);
    held = made.get();
    Table.SetDeferredIndexWork(std::move(made));
  }
  return *held;
}

bool TDeferredIndexKeys::MayDefer(TDataTable& Table, std::uint8_t Pos) {
  return Table.InTransaction() && Pos <= Table.Headers().IndexCount() && !Table.Headers().GetIndexDefinition(Pos).KeyUnique;
}

TDeferredIndexKeys::~TDeferredIndexKeys() = default;

TDeferredIndexKeys::TSlot& TDeferredIndexKeys::SlotFor(std::uint8_t Pos) {
  if (slots_.size() <= Pos) slots_.resize(static_cast<std::size_t>(Pos) + 1);
  TSlot& slot = slots_[Pos];
  if (slot.Comparer == nullptr) {
    slot.Comparer = std::make_unique<TKeyComparer>(table_, Pos);
    const std::int32_t key_size = table_.Headers().GetIndexDefinition(Pos).KeySize;
    slot.Keys = std::make_unique<TIndexKeySort>(*slot.Comparer, key_size);
    slot.Removals = std::make_unique<TIndexKeySort>(*slot.Comparer, key_size);
  }
  return slot;
}

void TDeferredIndexKeys::Hold(TIndexKeySort& Into, const std::uint8_t* Key, TRecordNumber Record) {
  const std::int64_t before = Into.Bytes();
  Into.Add(Key, Record);
  held_bytes_ += Into.Bytes() - before;
  if (held_bytes_ > kDeferredKeysBudget) Apply(-1);
}

bool TDeferredIndexKeys::Drop(TIndexKeySort* From, const std::uint8_t* Key, TRecordNumber Record) {
  if (From == nullptr) return false;
  const std::int64_t before = From->Bytes();
  if (!From->RemoveAdded(Key, Record)) return false;
  held_bytes_ -= before - From->Bytes();
  return true;
}

void TDeferredIndexKeys::Add(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record) {
  Hold(*SlotFor(Pos).Keys, Key, Record);
}

void TDeferredIndexKeys::Withdraw(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record) {
  if (Drop(Pos < slots_.size() ? slots_[Pos].Keys.get() : nullptr, Key, Record)) return;
  // Written meanwhile (something read the index): out of the tree again.
  TIndexTree(table_, Pos).RemoveIndexKey(Key);
}

TDeferredIndexKeys::TRemoval TDeferredIndexKeys::Remove(std::uint8_t Pos, const std::uint8_t* Key,
                                                        TRecordNumber Record) {
  // A row deleted soon after its insert finds its add among the last ones
  // held; the search looks no further, so that a delete costs no scan of
  // every held key. An add held longer is written first instead.
  constexpr std::size_t kDropWindow = 64;
  TSlot& slot = SlotFor(Pos);
  TIndexKeySort& adds = *slot.Keys;
  const std::int64_t before = adds.Bytes();
  if (adds.RemoveAdded(Key, Record, kDropWindow)) {
    held_bytes_ -= before - adds.Bytes();
    return TRemoval::DroppedAdd;
  }
  if (adds.Size() > kDropWindow) Apply(Pos);
  Hold(*SlotFor(Pos).Removals, Key, Record);
  return TRemoval::Held;
}

void TDeferredIndexKeys::Restore(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record,
                                 TRemoval How) {
  if (How == TRemoval::DroppedAdd) {
    Add(Pos, Key, Record);
    return;
  }
  if (Drop(Pos < slots_.size() ? slots_[Pos].Removals.get() : nullptr, Key, Record)) return;
  // Removed from the tree meanwhile: back into it.
  TIndexTree(table_, Pos).AddIndexKey(Key, Record);
}

bool TDeferredIndexKeys::Holds(int IndexPos) const {
  for (std::size_t pos = 0; pos < slots_.size(); ++pos) {
    const TSlot& slot = slots_[pos];
    if ((IndexPos < 0 || static_cast<std::size_t>(IndexPos) == pos) && slot.Comparer != nullptr &&
        (slot.Keys->Size() > 0 || slot.Removals->Size() > 0)) {
      return true;
    }
  }
  return false;
}

void TDeferredIndexKeys::Apply(int IndexPos) {
  // The trees the writing below makes ask for their keys too.
  if (applying_) return;
  applying_ = true;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{applying_};
  if (IndexPos >= 0) {
    if (static_cast<std::size_t>(IndexPos) < slots_.size()) ApplySlot(static_cast<std::uint8_t>(IndexPos));
    return;
  }
  for (std::size_t pos = 0; pos < slots_.size(); ++pos) ApplySlot(static_cast<std::uint8_t>(pos));
}

void TDeferredIndexKeys::ApplySlot(std::uint8_t Pos) {
  TSlot& slot = slots_[Pos];
  if (slot.Comparer == nullptr) return;
  // Removals first: a held add never equals a held removal's key but for
  // a record that came back, which then ends in the tree.
  ApplyRemovals(Pos, slot);
  ApplyAdds(Pos, slot);
  slot.Keys.reset();
  slot.Removals.reset();
  slot.Comparer.reset();
}

void TDeferredIndexKeys::ApplyRemovals(std::uint8_t Pos, TSlot& Slot) {
  TIndexKeySort& keys = *Slot.Removals;
  if (keys.Size() == 0) return;
  const std::int64_t bytes = keys.Bytes();
  keys.Sort();
  std::size_t removed = 0;
  try {
    TIndexTree(table_, Pos).RemoveIndexKeysInOrder(keys, removed);
  } catch (...) {
    keys.KeepFrom(removed);
    held_bytes_ -= bytes - keys.Bytes();
    throw;
  }
  keys.Clear();
  held_bytes_ -= bytes;
}

void TDeferredIndexKeys::ApplyAdds(std::uint8_t Pos, TSlot& Slot) {
  TIndexKeySort& keys = *Slot.Keys;
  if (keys.Size() == 0) return;
  const std::int64_t bytes = keys.Bytes();
  keys.Sort();
  if (table_.Headers().GetRootPageNumber(Pos) == 0) {
    // An empty index is built bottom-up; the root is set only when the
    // whole tree is written, so a failed build leaves the slot empty and
    // every key held (its pages go with the rollback).
    TIndexTreeBuilder builder(table_, Pos);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (!builder.Add(keys.Key(i), keys.Record(i))) TIndexTree(table_, Pos).RaiseKeyViolation();
    }
    builder.Finish();
  } else {
    std::size_t added = 0;
    try {
      TIndexTree(table_, Pos).AddIndexKeysInOrder(keys, added);
    } catch (...) {
      keys.KeepFrom(added);
      held_bytes_ -= bytes - keys.Bytes();
      throw;
    }
  }
  keys.Clear();
  held_bytes_ -= bytes;
}

}  // namespace vedrix
