// TMergeOperator: UNION, INTERSECT and EXCEPT of a SELECT with its merge
// partners (merge_queries.cc), an operator of the query's execution with
// state of its own (the hidden intersect mark column of the result table).
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>

#include "engine/sql/data_query.h"

namespace vedrix {

class TSelectExecution;

class TMergeOperator {
 public:
  TMergeOperator(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TMergeOperator(const TMergeOperator&) = delete;
  TMergeOperator& operator=(const TMergeOperator&) = delete;

  // The partners' column counts and types against this query's columns.
  void VerifyPartners();
  // Whether a partner is INTERSECT or INTERSECT ALL (the result table then
  // carries the hidden mark column, whose field number is given here).
  bool NeedsIntersectMark() const;
  void SetIntersectMarkField(std::uint16_t FieldNum) { intersect_mark_field_ = FieldNum; }
  // Applies every partner's result to this query's result table, left to
  // right, then trims the merged result to the row limit.
  void Execute();
  // Deletes rows from the end of the result's primary order until `Limit`
  // remain.
  void TrimResult(std::int32_t Limit);

 private:
  void ApplyPartner(TDataQuery& Partner, bool MarksNeededLater);
  void AddMergeIndex(TMergeType MergeType);
  void DropMergeIndex();
  void DeleteUnmarkedRows(bool ResetMarks);

  TDataQuery& q_;
  TSelectExecution& x_;
  // Field number of the hidden "Sys__Intersect__Mark" column, 0 without.
  std::uint16_t intersect_mark_field_ = 0;
};

}  // namespace vedrix
