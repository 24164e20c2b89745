// The rows of a canned SELECT result: each candidate row's result columns,
// the row limits (MaxNumOfRows, TOP and a temporary order's kept places),
// BLOB copies, and the bulk fill of the result table.
#include "engine/sql/result_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/cursor/index_description.h"
#include "engine/cursor/record_layout.h"
#include "engine/core/data_session.h"
#include "engine/cursor/bulk_append.h"
#include "engine/expr/builder.h"
#include "engine/lib/scope_exit.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

void TResultWriter::Begin() {
  column_trees_.clear();
  for (const auto& f : q_.Prepared().FResultColumns) {
    column_trees_.push_back(f->FIsExpression ? BuildEvaluationTree(f->FExpressionTokens.get(), &x_,
                                                                   TSelectExecution::ReadSourceColumn,
                                                                   q_.LocaleID(), false, false)
                                             : nullptr);
  }
}

void TResultWriter::WriteIdentityRow() {
  TCursorInterface& result = *x_.ResultCursor();
  std::vector<std::uint8_t> row(result.Layout().RecordSize());
  result.InitRecord(row.data());
  const std::int32_t identity = q_.DataSession()->SessionLastAutoInc;
  result.Layout().PutField(1, row.data(), &identity);
  result.AppendRecord(row.data(), kResultAppend);
}

bool TResultWriter::TemporaryOrder() const {
  return !q_.Parsed().FOrderByFields.empty() && !x_.columns_.OrderByExistingIndex();
}

std::int32_t TResultWriter::ResultRowLimit() const {
  std::int32_t limit = q_.Prepared().FMaxNumOfRows >= 0 ? q_.Prepared().FMaxNumOfRows : -1;
  if (q_.Parsed().FTopRows >= 0) limit = limit < 0 ? q_.Parsed().FTopRows : std::min(limit, q_.Parsed().FTopRows);
  return limit;
}

void TResultWriter::ReleaseRowBlobs(std::uint8_t* Row) {
  TCursorInterface& result = *x_.ResultCursor();
  for (const auto& f : q_.Prepared().FResultColumns) {
    if (f->FResultDataType == dtBLOB && result.ValidBlobHandle(f->FResultNum, Row)) {
      result.FreeBlob(f->FResultNum, Row);
    }
  }
}

std::int32_t TResultWriter::GenerationRowLimit() const {
  return q_.Parsed().FMergeQueries.empty() ? ResultRowLimit() : -1;
}

bool TResultWriter::RowLimitReached(std::int32_t Produced) const {
  // Only an order the rows arrive in lets the scan stop early; under a
  // temporary order every candidate row competes for the kept places.
  if (TemporaryOrder()) return false;
  const std::int32_t limit = GenerationRowLimit();
  return limit >= 0 && Produced >= limit;
}

bool TResultWriter::Execute() {
  TCursorInterface& result = *x_.ResultCursor();
  TSourceTable& driver = *q_.MasterSourceTable();
  TCursorInterface& driver_cursor = x_.Cursor(driver);
  std::vector<std::uint8_t> row(result.Layout().RecordSize());
  const TIndexDefinition& primary = result.GetIndexDefinition(0);
  const bool suppress_ids = primary.KeyFields[0] == kKeyFieldRecordID && q_.Prepared().FTableOrder.size() == 1;
  TLocalFilesCapability* const result_files = result.LocalFilesCapability();
  if (result_files != nullptr) result_files->SetSuppressRecordIDs(suppress_ids);
  const TScopeExit restore_ids([result_files] {
    if (result_files != nullptr) result_files->SetSuppressRecordIDs(false);
  });
  if (x_.columns_.OrderByExistingIndex()) driver_cursor.SetIndexPos(x_.columns_.OrderByIndexPos());
  const std::int32_t limit = GenerationRowLimit();
  std::int32_t produced = 0;
  // Kept places of a temporary order are looked up in the result while it
  // fills: that fill takes ordinary inserts.
  const bool top_rows = TemporaryOrder() && limit >= 0;
  // The bulk fill builds the result's index at its end, which costs more
  // than it saves for a result of one row (a lookup): the first row waits
  // until a second one comes, and a row alone is stored by an ordinary
  // append. (A row with BLOB copies is not held: they belong to its buffer.)
  std::optional<TBulkAppend> bulk;
  std::vector<std::uint8_t> held;
  const bool hold_first = !top_rows && !x_.columns_.HasBlobFields();
  const auto store = [&](std::uint8_t* Row) {
    if (!bulk) bulk.emplace(result, ResultHashRead());
    bulk->Append(Row, AppendOptions());
  };
  const bool completed = x_.ScanCandidateRows(limit != 0, [&] {
    result.InitRecord(row.data());
    FillRow(row.data());
    if (RowLimitReached(produced)) {
      if (x_.columns_.HasBlobFields()) ReleaseRowBlobs(row.data());
      return false;
    }
    if (suppress_ids) std::memcpy(row.data() + kRecordIDOffset, x_.SourceRecord(driver) + kRecordIDOffset, 4);
    if (top_rows) {
      InsertTopRow(row.data(), limit);
      // A row that was not kept leaves its BLOB copies behind.
      if (x_.columns_.HasBlobFields()) ReleaseRowBlobs(row.data());
    } else if (hold_first && produced == 0) {
      held = row;
    } else {
      if (!held.empty()) store(held.data());
      held.clear();
      store(row.data());
    }
    ++produced;
    return true;
  });
  if (!held.empty()) result.AppendRecord(held.data(), AppendOptions());
  if (bulk) bulk->Finish();
  return completed;
}

bool TResultWriter::ResultHashRead() const {
  // The merge of UNION, INTERSECT and EXCEPT looks the rows gathered so far
  // up by their hash. (DISTINCT hashes its rows itself, and its index on the
  // hash makes the fill store it.) Nothing else reads a private result's
  // stored hashes: a dataset's RecordHash and the copy into a table compute
  // a row's hash from its values, so a plain result is filled without one.
  return !q_.Parsed().FMergeQueries.empty();
}

TCursorInterface::TAppendOptions TResultWriter::AppendOptions() const {
  // A named table (INTO) stores every record's hash as any table does.
  TCursorInterface::TAppendOptions options = kResultAppend;
  options.SetRecordHash = ResultHashRead() || !q_.Parsed().FResultTableName.empty();
  return options;
}

void TResultWriter::FillRow(std::uint8_t* Row) {
  TCursorInterface& result = *x_.ResultCursor();
  std::uint8_t value[1040];
  for (std::size_t i = 0; i < q_.Prepared().FResultColumns.size(); ++i) {
    const TResultField& f = *q_.Prepared().FResultColumns[i];
    const auto number = static_cast<std::int32_t>(f.FResultNum);
    // Aggregates are computed by the grouping.
    if (f.FCalculationType != rcNone || f.FIsAggregateExpression) continue;
    if (IsPlainColumn(f)) {
      TSourceTable& table = *f.FSourceTable;
      bool blank = true;
      x_.Cursor(table).Layout().GetPhysicalField(f.FFieldNum, x_.SourceRecord(table), value, blank);
      if (f.FResultDataType == dtBLOB && !blank) {
        CopyBlob(table, f.FFieldNum, number, Row);
        continue;
      }
      result.Layout().PutField(number, Row, blank ? nullptr : value);
      continue;
    }
    TExpToken* tree = column_trees_[i].get();
    EvaluateExpToken(tree, nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
    if (f.FResultDataType == dtBLOB) {
      PutBlobValue(result, static_cast<std::uint16_t>(number), Row, *tree);
      continue;
    }
    result.Layout().PutField(number, Row, tree->FIsNull ? nullptr : tree->Value());
  }
}

void PutBlobValue(TCursorInterface& Result, std::uint16_t FieldNum, std::uint8_t* Row, const TExpToken& Value) {
  if (Value.FIsNull) {
    Result.Layout().PutField(FieldNum, Row, nullptr);
    return;
  }
  // The value's bytes end at its size (and never past its buffer); a text
  // ends at its first zero byte, which is not stored.
  const auto* bytes = Value.Value();
  std::size_t size = static_cast<std::size_t>(std::clamp(Value.DataSize(), 0, Value.ValueBufferSize()));
  if (Value.FDataType == dtSTRING || (Value.FDataType == dtBLOB && Value.FSubType == stMEMO)) {
    size = strnlen(reinterpret_cast<const char*>(bytes), size);
  }
  Result.OpenBlob(FieldNum, Row, 2);
  Result.TruncateBlob(FieldNum, Row, 0);
  Result.PutBlob(FieldNum, Row, 0, bytes, static_cast<std::int32_t>(size));
}

void TResultWriter::CopyBlob(TSourceTable& Table, std::uint16_t FieldNum, std::int32_t ResultNum,
                                std::uint8_t* Row) {
  TCursorInterface& source = x_.Cursor(Table);
  std::uint8_t* record = x_.SourceRecord(Table);
  const std::int32_t size = source.OpenBlob(FieldNum, record, 1, true);
  blob_copy_.resize(static_cast<std::size_t>(size));
  const std::int32_t got = source.GetBlob(FieldNum, record, 0, blob_copy_.data(), size, true);
  source.FreeBlob(FieldNum, record, true);
  TCursorInterface& result = *x_.ResultCursor();
  const auto field = static_cast<std::uint16_t>(ResultNum);
  result.OpenBlob(field, Row, 2);
  result.TruncateBlob(field, Row, 0);
  result.PutBlob(field, Row, 0, blob_copy_.data(), got);
}

void TResultWriter::InsertTopRow(std::uint8_t* Row, std::int32_t Limit) {
  TCursorInterface& result = *x_.ResultCursor();
  if (result.RecordCount() < Limit) {
    result.AppendRecord(Row, AppendOptions());
    return;
  }
  // The new row replaces the last kept row when it comes before it in the
  // order (RecordIDs left out: a tie keeps the row that came first). A row
  // that no kept row follows would be the last one: it is dropped.
  std::vector<std::uint8_t> last(result.Layout().RecordSize());
  result.SetToEnd();
  if (result.GetPriorRecord(last.data()) != 0) return;
  std::vector<std::uint8_t> a(Row, Row + result.Layout().RecordSize());
  std::vector<std::uint8_t> b(last);
  std::fill_n(a.begin() + kRecordIDOffset, 4, 0);
  std::fill_n(b.begin() + kRecordIDOffset, 4, 0);
  const std::int32_t key_size = result.IndexDescription().KeySize;
  std::vector<std::uint8_t> key_a(static_cast<std::size_t>(key_size));
  std::vector<std::uint8_t> key_b(static_cast<std::size_t>(key_size));
  result.GetKeyValues(a.data(), key_a.data());
  result.GetKeyValues(b.data(), key_b.data());
  if (result.CompareKeys(key_a.data(), key_b.data(), key_size) >= 0) return;
  result.SetCurrentRecordForChange(result.PhysicalRecordNumber());
  result.DeleteRecord(last.data());
  result.AppendRecord(Row, AppendOptions());
}

}  // namespace vedrix
