// TBulkAppend: fills a table that one cursor holds for itself alone (a
// statement's canned result) with new records, without the steps that make
// an ordinary insert safe for other users and undoable: no table write lock,
// no record lock, no undo images, no per-record flush or header write, and
// the record hash only where something reads it.
//
// Into an empty table the index keys are gathered, sorted and each tree is
// built bottom-up when the fill finishes; into a table that holds records
// already they are inserted one by one through one tree object per index.
// A table other processes may see (not exclusive, not temporary, in a
// transaction), with cached updates, triggers or a full-text index takes
// the cursor's AppendRecord for every record instead.
//
// Guarantees:
// - after Finish the table holds the same records (same slots, RecordIDs,
//   images) and the same index keys as AppendRecord would have given, and
//   the cursor stands before its first record;
// - a fill that ends without Finish (an exception) leaves the table empty,
//   never with records its indexes lack;
// - no record of the table may be read between the first Append and Finish.
//
// Thread-compatible: the cursor's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/cursor_interface.h"

namespace vedrix {

class TLocalDataCursor;
class TIndexTree;
class TIndexKeySort;

class TBulkAppend {
 public:
  // `HashRead`: whether anything reads the stored record hashes (a
  // dataset's RecordHash, a lookup by hash); an index keyed on the hash
  // counts as such a reader by itself.
  TBulkAppend(TCursorInterface& Target, bool HashRead);
  ~TBulkAppend();
  TBulkAppend(const TBulkAppend&) = delete;
  TBulkAppend& operator=(const TBulkAppend&) = delete;

  // Adds the record as AppendRecord(Record, Options) adds it; Record
  // receives the stored image as AppendRecord gives it back.
  void Append(std::uint8_t* Record, const TCursorInterface::TAppendOptions& Options);
  // Builds the gathered index trees and renews the cursor; 9729 (key
  // violation) when two records gave one key of a unique index.
  void Finish();

  // Whether the records bypass AppendRecord.
  bool Bulk() const { return local_ != nullptr; }

 private:
  // Moves the gathered keys into the trees by ordinary inserts (a fill
  // past the memory budget of the sort).
  void InsertGatheredKeys();

  TCursorInterface& target_;
  TLocalDataCursor* local_ = nullptr;
  bool hash_stored_ = false;
  bool sorted_ = false;        // keys gathered for bottom-up builds
  bool finished_ = false;
  std::int64_t appended_ = 0;
  std::int64_t gathered_bytes_ = 0;
  std::vector<std::unique_ptr<TIndexTree>> trees_;   // one per index position
  std::vector<std::unique_ptr<TIndexKeySort>> keys_;  // sorted mode only
  std::vector<std::uint8_t> old_image_;
  std::vector<std::uint8_t> image_;  // the record being appended
};

}  // namespace vedrix
