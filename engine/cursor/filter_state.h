// The filter state of a cursor: its filters (record callbacks of the
// caller), each with its result as a bitmap over the table's physical
// record numbers, and the combination of those results with the range into
// the one bitmap that navigation, record counts and positioning honour.
//
// A bit set means the record passes. A filter is evaluated record by record
// when it is activated or when the table changed under the cursor; after
// that navigation only looks bits up. Expression filters and their index
// answers are not built here: a filter is a callback or, for the cursor's
// own use (Locate without a fitting index), a predicate of the cursor.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/expr/token.h"
#include "engine/lib/data_bitmap.h"

namespace vedrix {

class TFilterExpression;

// The caller's record test: true keeps the record. RecordBuffer holds
// RecordSize bytes of the record numbered RecordNumber.
using TFilterFunction = bool (*)(void* ClientData, std::int32_t RecordSize,
                                 const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);

// The most filters one cursor carries (the next raises 9482).
inline constexpr std::size_t kMaxCursorFilters = 64;

class TFilter {
 public:
  // A callback filter; starts inactive with an empty bitmap.
  TFilter(void* ClientData, TFilterFunction Callback, bool UseExisting);
  // A predicate of the cursor itself (not reachable by callers' handles
  // other than the one returned to the cursor).
  TFilter(std::function<bool(const std::uint8_t*, std::int32_t)> Predicate, bool UseExisting);
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  bool IsActive() const { return FIsActive; }
  void SetActive(bool Value) { FIsActive = Value; }
  bool IsCallbackFilter() const { return FIsCallbackFilter; }
  bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
  // How far an expression filter is answered from indexes (olNone for a
  // callback filter).
  TOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
  void SetOptimizeLevel(TOptimizeLevel Value) { FOptimizeLevel = Value; }
  // The expression of an expression filter (tree, text, rewrite flag);
  // nullptr for a callback filter. Owned by the filter.
  TFilterExpression* Expression() const { return expression_.get(); }
  void SetExpression(std::shared_ptr<TFilterExpression> Value) { expression_ = std::move(Value); }
  void* ClientData() const { return FClientData; }
  void SetClientData(void* Value) { FClientData = Value; }

  // The filter's result over the physical record numbers.
  TDataBitmap& Bitmap() { return FFilterBitmap; }
  const TDataBitmap& Bitmap() const { return FFilterBitmap; }

  // Asks the callback (or predicate) about one record.
  bool Evaluate(std::int32_t RecordSize, const std::uint8_t* RecordBuffer,
                std::int32_t RecordNumber) const;
  // Whether the record's bit is set.
  bool VerifyRecord(std::int32_t RecordNumber) const { return FFilterBitmap.BitSet(RecordNumber); }

 private:
  void* FClientData = nullptr;
  TFilterFunction FCallbackFunction = nullptr;
  std::function<bool(const std::uint8_t*, std::int32_t)> predicate_;
  TDataBitmap FFilterBitmap;
  bool FIsActive = false;
  bool FIsCallbackFilter = true;
  bool FUseExistingBitmaps = false;
  TOptimizeLevel FOptimizeLevel = olNone;
  std::shared_ptr<TFilterExpression> expression_;
};

}  // namespace vedrix
