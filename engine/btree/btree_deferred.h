// TDeferredIndexKeys: the key adds of a transaction's inserts and the key
// removals of its deletes that wait for the end of the transaction, per
// index slot of one table. Held keys are written sorted, the removals
// first: they leave the tree a few neighbours per change
// (RemoveIndexKeysInOrder); then an index that is empty is built bottom-up
// (TIndexTreeBuilder), any other gets its adds in key order a few at a
// time (AddIndexKeysInOrder), so that neighbouring keys share their page
// copies. A removal of a key whose add is still held drops the add.
//
// Only keys that can never meet an equal key wait: those of indexes that
// are not unique, whose keys end in the record's RecordID. A unique index
// takes its changes at once, so that a key violation is reported by the
// insert that causes it and a freed key is free for the next insert.
//
// The keys reach their trees before anything reads or changes the index
// (every public operation of TIndexTree asks for its slot first), when the
// gathered keys outgrow their budget, and at the commit (the directory asks
// before any table is written); a rollback drops them with the table's
// caches. A write that fails keeps the keys it did not write.
//
// Thread-compatible: the session's thread, inside the table's transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/core/data_table.h"

namespace vedrix {

// The keys one table holds back at most before they are written.
inline constexpr std::int64_t kDeferredKeysBudget = std::int64_t{32} << 20;

class TDeferredIndexKeys final : public TDeferredIndexWork {
 public:
  // The held keys of `Table`, made and handed to the table on first use.
  static TDeferredIndexKeys& Of(TDataTable& Table);
  // Whether the key changes of slot `Pos` may wait (inside a transaction,
  // an index that is not unique).
  static bool MayDefer(TDataTable& Table, std::uint8_t Pos);

  explicit TDeferredIndexKeys(TDataTable& Table) : table_(Table) {}
  ~TDeferredIndexKeys() override;

  // Holds `Key` (the slot's key size) of record `Record` for slot `Pos`.
  void Add(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record);
  // Takes back the key the running change added for slot `Pos`: dropped
  // while still held, else removed from the tree it was written to.
  void Withdraw(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record);

  // How a removal was held: it dropped a held add, or waits itself.
  enum class TRemoval : std::uint8_t { DroppedAdd, Held };
  // Holds the removal of `Key` (a key of record `Record`) from slot `Pos`.
  TRemoval Remove(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record);
  // Takes back such a removal of the running change.
  void Restore(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record, TRemoval How);

  void Apply(int IndexPos) override;
  bool Holds(int IndexPos) const override;

 private:
  struct TSlot {
    std::unique_ptr<TKeyComparer> Comparer;
    std::unique_ptr<TIndexKeySort> Keys;      // adds
    std::unique_ptr<TIndexKeySort> Removals;
  };
  TSlot& SlotFor(std::uint8_t Pos);
  // Adds `Key` to `Into` with the bytes counted; then writes everything
  // when the held keys outgrow their budget.
  void Hold(TIndexKeySort& Into, const std::uint8_t* Key, TRecordNumber Record);
  bool Drop(TIndexKeySort* From, const std::uint8_t* Key, TRecordNumber Record);
  void ApplySlot(std::uint8_t Pos);
  void ApplyRemovals(std::uint8_t Pos, TSlot& Slot);
  void ApplyAdds(std::uint8_t Pos, TSlot& Slot);

  TDataTable& table_;
  std::vector<TSlot> slots_;
  std::int64_t held_bytes_ = 0;
  bool applying_ = false;
};

}  // namespace vedrix
