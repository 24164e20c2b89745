// TResultWriter: the rows a SELECT writes into its canned result table, an
// operator of the query's execution with state of its own: the evaluation
// copies of the expression columns (rebuilt per execution) and the buffer of
// a BLOB copy. It fills a result row from the current candidate row, keeps
// the row limits (MaxNumOfRows and TOP; under a temporary order the first
// rows of the whole order) and fills the table by a bulk append.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/cursor_interface.h"
#include "engine/sql/data_query.h"

namespace vedrix {

class TSelectExecution;

// Whether the result column is a source table's column as it is (neither an
// expression nor an aggregate).
bool IsPlainColumn(const TResultField& Field);

// Gives BLOB field `FieldNum` of result row `Row` the bytes of an evaluated
// value: a text without its terminating zero, other values as they are; a
// NULL value leaves the field NULL.
void PutBlobValue(TCursorInterface& Result, std::uint16_t FieldNum, std::uint8_t* Row, const TExpToken& Value);

class TResultWriter {
 public:
  TResultWriter(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TResultWriter(const TResultWriter&) = delete;
  TResultWriter& operator=(const TResultWriter&) = delete;

  // Starts an execution: the expression columns' evaluation copies are
  // built for the current parameter values.
  void Begin();
  // Writes a row per candidate row (no grouping, no DISTINCT). False when
  // the abort-progress callback stopped the row generation.
  bool Execute();
  // The one row of SELECT @@IDENTITY: the session's last auto-increment value.
  void WriteIdentityRow();
  // The result columns of the current candidate row (aggregates are left
  // to the grouping).
  void FillRow(std::uint8_t* Row);
  // Closes the BLOB copies of a result row that was not stored.
  void ReleaseRowBlobs(std::uint8_t* Row);

  // The number of rows the result keeps: MaxNumOfRows and TOP, -1 for all.
  std::int32_t ResultRowLimit() const;
  // The limit while this query's own rows are generated: none when merge
  // partners follow (the merged result is trimmed instead).
  std::int32_t GenerationRowLimit() const;
  bool RowLimitReached(std::int32_t Produced) const;
  // Whether anything reads the hashes stored in the result's rows.
  bool ResultHashRead() const;
  // How a result row is appended: the hash only where it is read.
  TCursorInterface::TAppendOptions AppendOptions() const;

 private:
  // Whether the result is ordered by its own index (no driver index gives
  // the ORDER BY).
  bool TemporaryOrder() const;
  // Gives the result row a copy of the source record's BLOB.
  void CopyBlob(TSourceTable& Table, std::uint16_t FieldNum, std::int32_t ResultNum, std::uint8_t* Row);
  // Keeps the row when it is among the first `Limit` of the order.
  void InsertTopRow(std::uint8_t* Row, std::int32_t Limit);

  TDataQuery& q_;
  TSelectExecution& x_;
  // Evaluation copies of the expression columns, rebuilt per execution.
  std::vector<TExpTokenPtr> column_trees_;
  std::vector<std::uint8_t> blob_copy_;
};

}  // namespace vedrix
