// TDeferredIndexKeys: the key adds of a transaction's inserts that wait for
// the end of the transaction, per index slot of one table. Held keys are
// written sorted: an index that is empty then is built bottom-up
// (TIndexTreeBuilder), any other gets them in key order a few at a time, so
// that neighbouring keys share their page copies (AddIndexKeysInOrder).
//
// Only keys that can never meet an equal key wait: those of indexes that
// are not unique, whose keys end in the record's RecordID. A unique index
// takes its keys at once, so that a key violation is reported by the insert
// that causes it.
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
  // Whether an insert's key for slot `Pos` may wait.
  static bool MayDefer(TDataTable& Table, std::uint8_t Pos);

  explicit TDeferredIndexKeys(TDataTable& Table) : table_(Table) {}
  ~TDeferredIndexKeys() override;

  // Holds `Key` (the slot's key size) of record `Record` for slot `Pos`.
  void Add(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record);
  // Takes back the key the running change added for slot `Pos`: dropped
  // while still held, else removed from the tree it was written to.
  void Withdraw(std::uint8_t Pos, const std::uint8_t* Key, TRecordNumber Record);

  void Apply(int IndexPos) override;
  bool Holds(int IndexPos) const override;

 private:
  struct TSlot {
    std::unique_ptr<TKeyComparer> Comparer;
    std::unique_ptr<TIndexKeySort> Keys;
    std::int32_t KeySize = 0;
  };
  void ApplySlot(std::uint8_t Pos);

  TDataTable& table_;
  std::vector<TSlot> slots_;
  std::int64_t held_bytes_ = 0;
  bool applying_ = false;
};

}  // namespace vedrix
