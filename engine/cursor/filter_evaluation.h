// Internal to the cursor layer: the pieces of expression filters that work
// on one cursor - recognising conditions an index can answer, turning them
// into key ranges, marking and counting those ranges, rating nodes, and
// evaluating a rated tree into a bitmap.
//
// Thread-compatible: lives for one call on the cursor's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/btree/btree.h"
#include "engine/expr/token.h"
#include "engine/lib/data_bitmap.h"

namespace vedrix {

class TLocalDataCursor;

// A condition on one indexed field against constants, as the index answers it.
struct TIndexCondition {
  TExpOperator Operator = eoNOTDEFINED;  // = <> < <= > >=, IN, NOT IN, BETWEEN, NOT BETWEEN
  const TFieldDefinition* Field = nullptr;
  std::uint8_t IndexPos = 0;
  std::int32_t PartialLength = 0;          // prefix compare of a string (= and <> only)
  std::vector<const TExpToken*> Constants; // the compared value, the IN list, or low and high
};

// How a constant stands to the field's values.
struct TConstantKey {
  enum TKind { kNull, kValue, kAboveRange, kBelowRange, kTruth } Kind = kNull;
  // The operator the key range answers: the condition's own, or the
  // equivalent one for a rewritten constant (N > 3.9 is N >= 4).
  TExpOperator Operator = eoNOTDEFINED;
  bool Truth = false;               // kTruth: a boolean compared with a number field
  std::vector<std::uint8_t> Segment;  // kValue: flag byte and key bytes of the first field
};

class TFilterEvaluation {
 public:
  explicit TFilterEvaluation(TLocalDataCursor& cursor);
  TFilterEvaluation(const TFilterEvaluation&) = delete;
  TFilterEvaluation& operator=(const TFilterEvaluation&) = delete;

  // ---- recognising (key_ranges.cc) ----
  // Whether `node` is a condition an index answers exactly as the
  // record-by-record evaluation would; fills `condition`.
  bool AnalyzeCondition(const TExpToken& node, TIndexCondition& condition);
  // The index for a field: the smallest key whose first field it is (lower
  // position on a tie); for a string field one whose case-insensitivity is
  // `case_insensitive`. False when there is none.
  bool ChangeToIndexForFields(const TFieldDefinition& field, bool case_insensitive, std::uint8_t& index_pos);

  // ---- answering (key_ranges.cc) ----
  // Replaces `bitmap` (sized to the physical records) with the records for
  // which the condition holds (every operator of TIndexCondition: a
  // comparison, an IN list element by element, BETWEEN as one range).
  void SetBitmapForOperator(const TIndexCondition& condition, TDataBitmap& bitmap);
  // Expected records of the condition from key counts (0 for an index
  // without key statistics).
  std::int32_t GetOptimizationCount(const TIndexCondition& condition);

  // ---- full-text conditions (text_search.cc) ----
  // Whether `node` is TEXTSEARCH(constant IN field) = TRUE (the form of a
  // bare TEXTSEARCH condition) over a field of the full-text index; fills
  // the field and the search text.
  bool AnalyzeTextSearch(const TExpToken& node, const TFieldDefinition*& field, std::string& words);
  // Replaces `bitmap` with the records whose field holds every search word
  // (every live record when no word is left); `node` is the condition,
  // evaluated record by record where the index gives only candidates.
  void SetBitmapForTextSearch(TDataBitmap& bitmap, const TFieldDefinition& field,
                              std::string_view words, TExpToken& node);
  // The smallest key count of the search words' ranges; 0 for an index
  // without key statistics (the full-text index has none).
  std::int32_t GetTextSearchOptimizationCount(const TFieldDefinition& field, std::string_view words);

  // ---- rating (filter_optimizer.cc) ----
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken& node, bool costs, std::int32_t depth);
  bool RewriteExpression(TExpToken& node, bool use_costs);

  // ---- evaluating (filter_expression.cc) ----
  // Evaluates the rated `node` into `bitmap`; under an upper AND only the
  // records whose bits are set are evaluated record by record.
  void EvaluateIntoBitmap(TDataBitmap& bitmap, TExpToken& node, TExpOperator upper);
  // The record-by-record evaluation of `node` into `bitmap`.
  void ScanIntoBitmap(TDataBitmap& bitmap, TExpToken& node, bool upper_and);
  // Whether `node` is true for one record.
  bool EvaluateRecord(TExpToken& node, const std::uint8_t* record);
  // Every live record's bit set, every other cleared.
  void MarkLiveRecords(TDataBitmap& bitmap);

 private:
  TLocalDataCursor& cursor_;
};

// Deepest nesting the optimiser rates; deeper sub-trees are evaluated
// record by record.
inline constexpr std::int32_t kMaxRatedDepth = 512;

}  // namespace vedrix
