// The key adds a transaction holds back (see btree_deferred.h).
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
  return Table.InTransaction() && Pos <= Table.IndexCount() && !Table.GetIndexDefinition(Pos).KeyUnique;
}

TDeferredIndexKeys::~TDeferredIndexKeys() = default;

void TDeferredIndexKeys::Add(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record) {
  if (slots_.size() <= Pos) slots_.resize(static_cast<std::size_t>(Pos) + 1);
  TSlot& slot = slots_[Pos];
  if (slot.Keys == nullptr) {
    slot.Comparer = std::make_unique<TKeyComparer>(table_, Pos);
    slot.KeySize = table_.GetIndexDefinition(Pos).KeySize;
    slot.Keys = std::make_unique<TIndexKeySort>(*slot.Comparer, slot.KeySize);
  }
  const std::int64_t before = slot.Keys->Bytes();
  slot.Keys->Add(Key, Record);
  held_bytes_ += slot.Keys->Bytes() - before;
  if (held_bytes_ > kDeferredKeysBudget) Apply(-1);
}

void TDeferredIndexKeys::Withdraw(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record) {
  if (Pos < slots_.size() && slots_[Pos].Keys != nullptr) {
    TIndexKeySort& keys = *slots_[Pos].Keys;
    const std::int64_t before = keys.Bytes();
    if (keys.RemoveAdded(Key, Record)) {
      held_bytes_ -= before - keys.Bytes();
      return;
    }
  }
  // Written meanwhile (something read the index): out of the tree again.
  TIndexTree(table_, Pos).RemoveIndexKey(Key);
}

bool TDeferredIndexKeys::Holds(int IndexPos) const {
  for (std::size_t pos = 0; pos < slots_.size(); ++pos) {
    if ((IndexPos < 0 || static_cast<std::size_t>(IndexPos) == pos) && slots_[pos].Keys != nullptr &&
        slots_[pos].Keys->Size() > 0) {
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
  if (slot.Keys == nullptr || slot.Keys->Size() == 0) return;
  TIndexKeySort& keys = *slot.Keys;
  const std::int64_t bytes = keys.Bytes();
  keys.Sort();
  if (table_.GetRootPageNumber(Pos) == 0) {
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
  slot.Keys.reset();
  slot.Comparer.reset();
  held_bytes_ -= bytes;
}

}  // namespace vedrix
