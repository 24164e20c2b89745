// TFilterRefresh: the steps that keep a local cursor's filter state
// (TCursorFilters) in step with its table. The part holds the filters, the
// range bitmap, the combined result and the key list; these steps read the
// table to fill them: evaluating a filter record by record or through the
// indexes, the range's bits from the tree, the combination handed to the
// tree's walk, the key list of a small result, and the one-record upkeep
// after the cursor's own changes. A TFilterRefresh holds nothing of its
// own and lives for one call of the cursor.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/cursor_filters.h"

namespace vedrix {

class TCursorPosition;
class TCursorRange;
class TLocalDataCursor;

class TFilterRefresh {
 public:
  explicit TFilterRefresh(TLocalDataCursor& Cursor);

  // ---- the filters and the range ----
  void UpdateFiltersInEffect();
  // The range's bits of the current index, when a range with keys is set.
  void UpdateRangeBitmap();
  // Evaluates one active filter into its bitmap (after the range and, for
  // a filter that builds on the others, after the active ones before it).
  void UpdateFilter(TFilter& Filter);
  void UpdateAllFilters();
  // The range's sequence numbers, every filter evaluated, the result
  // handed on.
  void RefreshRangeAndFilters();
  // An expression filter: the index path and the record-by-record path
  // (filter_expression.cc, filter_optimizer.cc, key_ranges.cc).
  void EvaluateFilterExpression(TFilter& Filter, TDataBitmap& Bitmap, bool UpperAnd);
  void ScanRecordsIntoBitmap(TDataBitmap& Bitmap, const TFilter& Filter, bool UpperAnd);
  // Clears the bits of deleted records among the set bits of Bitmap.
  void ClearDeletedRecords(TDataBitmap& Bitmap);
  // Visits the records whose bits are set and clears the bits of those
  // that are deleted or that Filter (when given) rejects.
  void KeepRecordsInBitmap(TDataBitmap& Bitmap, const TFilter* Filter);

  // ---- the result ----
  void CombineFilterBitmaps();
  void ApplyFilterBitmapToTree();
  // Combines the active filters' bitmaps, hands the result to the tree and
  // rebuilds the filter key list: what every change of the filter set needs.
  void RefreshFilterResult();
  // One record after the cursor's own change (its new image) or delete.
  void UpdateRecordInFilters(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer);
  void DeleteRecordFromFilters(std::int32_t RecordNumber);

  // ---- the key list: a small result (at most the engine's
  // FilterIndexThreshhold percent of the physical records, in index order,
  // without a range) also held as the sorted list of its records'
  // current-index keys, so that moving through it needs no walk of the
  // bitmap or the leaves ----
  // Whether navigation runs over the list now.
  static bool FilterKeysInUse(const TLocalDataCursor& Cursor);
  // The current index's key order (empty in physical order).
  static TCursorFilters::TKeyCompare FilterKeyCompare(const TLocalDataCursor& Cursor);
  // Clears the list and builds it again when the rule above allows.
  void BuildFilterKeyList();
  void ClearFilterKeys();
  void UpdateRecordInFilterKeys(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer);
  // After a delete: the record's entry goes.
  void DeleteRecordFromFilterKeys(std::int32_t RecordNumber);

 private:
  // The entry of a record: its key (KeySize bytes) and its number.
  std::vector<std::uint8_t> FilterKeyEntry(std::int32_t RecordNumber, const std::uint8_t* RecordBuffer) const;

  TLocalDataCursor& cursor_;
  TCursorFilters& filters_;
  TCursorPosition& position_;
  TCursorRange& range_;
};

}  // namespace vedrix
