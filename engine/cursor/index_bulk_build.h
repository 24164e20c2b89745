// Filling every index of a new table whose records were appended without
// their keys (TAppendOptions::SkipIndexKeys): the keys of each record are
// gathered as the record goes in, then sorted per index and each tree is
// built bottom-up (TIndexTreeBuilder) instead of key by key.
//
// Keys beyond the memory budget do not stop the build: when the gathered
// keys reach it they are sorted and written (the first time bottom-up into
// the empty trees, later times inserted into the trees built before), and
// gathering starts again.
//
// Two equal keys in an index raise the key violation an insert would raise
// (9729, naming the index). Two equal word keys of the full-text index keep
// the first, as the word step of an append does.
//
// Like the builder it stands on, a build that raises leaves the indexes
// half-filled: the caller discards the table.
//
// Thread-compatible: the cursor's thread, under exclusive use of its table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/btree/btree_key_sort.h"
#include "engine/btree/key_compare.h"

namespace vedrix {

class TBufferCursor;
class TDataTable;
class TLocalDataCursor;

// What the build reads of the cursor whose table it fills: the table, the
// cursor's block cache, the key of a record under an index slot, and the
// cursor's full-text rules (through TTextIndex).
struct TIndexBuildSource {
  TDataTable& Table;
  TBufferCursor* Buffers;
  std::function<std::vector<std::uint8_t>(std::uint8_t IndexPos, const std::uint8_t* RecordBuffer)> Key;
  TLocalDataCursor& TextRules;
};

class TIndexBulkBuild {
 public:
  // REQUIRES: the cursor is open on its table exclusively, every index
  // (and the full-text index) is empty, and both outlive this object.
  // (Defined with the table optimisation, its caller, where the cursor's
  // class is complete.)
  explicit TIndexBulkBuild(TLocalDataCursor& Cursor, std::int64_t MemoryBudget = kIndexBuildMemoryBudget);
  explicit TIndexBulkBuild(TIndexBuildSource Source, std::int64_t MemoryBudget = kIndexBuildMemoryBudget);
  ~TIndexBulkBuild();
  TIndexBulkBuild(const TIndexBulkBuild&) = delete;
  TIndexBulkBuild& operator=(const TIndexBulkBuild&) = delete;

  // The keys of the record just appended as RecordNumber; RecordBuffer is
  // the image the append gave back (its memo fields name their stored
  // chains).
  void Add(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);
  // Writes every key gathered. Nothing may be added afterwards.
  void Finish();

 private:
  struct TSlot;
  // Sorts and writes what every slot gathered, then empties the slots.
  void Flush();
  void FlushSlot(TSlot& Slot);

  TIndexBuildSource source_;
  std::int64_t budget_;
  std::int64_t gathered_bytes_ = 0;
  bool text_index_ = false;
  std::vector<std::unique_ptr<TSlot>> slots_;  // slots 0 .. IndexCount, then the text index
  bool finished_ = false;
};

}  // namespace vedrix
