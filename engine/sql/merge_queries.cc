// UNION, INTERSECT and EXCEPT: the checks of a query's merge partners when
// its columns are verified, and the combination of each partner's result
// rows with the query's own result table, left to right.
//
// Rows are matched by their record hash under a temporary index "Merge" on
// the result table (unique for the distinct forms, so that adding it removes
// the duplicates gathered so far). The hash is the cursor's record hash: the
// MD5 digest of the canonical record (bytes after a string's terminator,
// values of null fields and padding all zero), with hidden columns and BLOB
// columns left out. So equal visible values always match, whatever a buffer
// held before, and the intersect mark or an AVG count never keeps two equal
// rows apart. BLOB columns are allowed only with the ALL forms; there the
// rows that share a hash are compared by their BLOB contents as well.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/record_buffer.h"
#include "engine/cursor/bulk_append.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/verifier.h"
#include "engine/lib/text/field_conversion.h"
#include "engine/sql/query_statement.h"
#include "engine/lib/scope_exit.h"
#include "engine/sql/merge_operator.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

constexpr const char* kMergeIndexName = "Merge";

std::vector<TResultField*> VisibleColumns(const TDataQuery& Query) {
  std::vector<TResultField*> columns;
  for (const auto& f : Query.Prepared().FResultColumns) {
    if (!f->FIsHidden) columns.push_back(f);
  }
  return columns;
}

bool IsDistinctMerge(TMergeType Type) { return Type == mtUnion || Type == mtIntersect || Type == mtExcept; }

bool IsIntersect(TMergeType Type) { return Type == mtIntersect || Type == mtIntersectAll; }

// The whole value of a BLOB field of `Record` (empty for a null BLOB).
std::vector<std::uint8_t> ReadBlobValue(TCursorInterface& Cursor, std::uint16_t FieldNum,
                                        const std::uint8_t* Record) {
  std::vector<std::uint8_t> record(Record, Record + Cursor.Layout().RecordSize());
  const std::int32_t size = Cursor.OpenBlob(FieldNum, record.data(), 1);
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
  const std::int32_t got = Cursor.GetBlob(FieldNum, record.data(), 0, value.data(), size);
  Cursor.FreeBlob(FieldNum, record.data());
  value.resize(static_cast<std::size_t>(std::max(got, 0)));
  return value;
}

// One partner row converted to the first query's columns, and, for the
// INTERSECT ALL and EXCEPT ALL forms, its BLOB values by result field.
struct TPartnerRow {
  std::vector<std::uint8_t> Row;                      // the converted row, hash stored
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> Blobs;  // field, value
};

bool SameBlobs(TCursorInterface& Result, const TPartnerRow& Partner, const std::uint8_t* Candidate) {
  for (const auto& [field, value] : Partner.Blobs) {
    if (ReadBlobValue(Result, field, Candidate) != value) return false;
  }
  return true;
}

bool SameHash(const std::uint8_t* A, const std::uint8_t* B) {
  return std::memcmp(A + kRecordHashOffset, B + kRecordHashOffset, kMD5DigestSize) == 0;
}

}  // namespace

bool TMergeOperator::NeedsIntersectMark() const {
  return std::any_of(q_.Parsed().FMergeQueries.begin(), q_.Parsed().FMergeQueries.end(),
                     [](const auto& p) { return IsIntersect(p->Parsed().FMergeType); });
}

// ---------------------------------------------------------------------------
// Checks

void TMergeOperator::VerifyPartners() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  const std::vector<TResultField*> own = VisibleColumns(q_);
  for (const auto& partner : q_.Parsed().FMergeQueries) {
    const std::vector<TResultField*> theirs = VisibleColumns(*partner);
    if (theirs.size() != own.size()) {
      const TResultField* at = theirs.size() > own.size() ? theirs[own.size()] : theirs.back();
      v.GeneralError(at->FExpressionTokens.get(),
                     "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
                     "must match");
    }
    if (IsDistinctMerge(partner->Parsed().FMergeType)) {
      for (TResultField* f : own) {
        if (f->FResultDataType != dtBLOB) continue;
        v.GeneralError(f->FExpressionTokens.get(),
                       "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
                       "queries containing BLOB columns");
      }
    }
    for (std::size_t k = 0; k < own.size(); ++k) {
      TExpToken* mine = own[k]->FExpressionTokens.get();
      TExpToken* other = theirs[k]->FExpressionTokens.get();
      v.CheckArgumentTypes(mine, other, true);
      if (mine->FDataType == dtBLOB || other->FDataType == dtBLOB) {
        v.CheckBlobTypes(mine, true);
        v.CheckBlobTypes(other, true);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Combination

void TMergeOperator::AddMergeIndex(TMergeType MergeType) {
  TCursorInterface& result = *x_.ResultCursor();
  TIndexDefinition merge;
  merge.IndexName = kMergeIndexName;
  merge.KeyFields[0] = kKeyFieldRecordHash;
  merge.KeyFieldCount = 1;
  merge.KeyUnique = IsDistinctMerge(MergeType);
  merge.KeyCompressionType = 1;
  // With key statistics: without them every search that places the cursor
  // walks the leaves to count its position, one walk per partner row.
  merge.NoKeyStatistics = false;
  result.AddSecondaryIndex(merge, TIndexBuildOptions{.SuppressKeyViolation = true});
  result.SetIndexName(kMergeIndexName);
}

void TMergeOperator::DropMergeIndex() {
  TCursorInterface& result = *x_.ResultCursor();
  for (std::uint8_t pos = 1; pos <= result.IndexCount(); ++pos) {
    if (result.GetIndexDefinition(pos).IndexName == kMergeIndexName) {
      result.DeleteIndex(kMergeIndexName);
      return;
    }
  }
  result.SetIndexPos(0);
}

void TMergeOperator::DeleteUnmarkedRows(bool ResetMarks) {
  TCursorInterface& result = *x_.ResultCursor();
  std::vector<std::int32_t> unmarked;
  std::vector<std::int32_t> marked;
  std::vector<std::uint8_t> record(result.Layout().RecordSize());
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    bool blank = true;
    result.Layout().GetField(intersect_mark_field_, record.data(), nullptr, blank);
    (blank ? unmarked : marked).push_back(result.PhysicalRecordNumber());
  }
  for (const std::int32_t number : unmarked) {
    result.SetCurrentRecordForChange(number);
    record = result.CurrentRecord();
    result.DeleteRecord(record.data());
  }
  if (!ResetMarks) return;
  for (const std::int32_t number : marked) {
    result.SetCurrentRecordForChange(number);
    record = result.CurrentRecord();
    result.Layout().PutField(intersect_mark_field_, record.data(), nullptr);
    result.ModifyRecord(record.data());
  }
}

void TMergeOperator::TrimResult(std::int32_t Limit) {
  TCursorInterface& result = *x_.ResultCursor();
  result.SetIndexPos(0);
  std::vector<std::uint8_t> last(result.Layout().RecordSize());
  while (result.RecordCount() > Limit) {
    result.SetToEnd();
    if (result.GetPriorRecord(last.data()) != 0) break;
    result.SetCurrentRecordForChange(result.PhysicalRecordNumber());
    result.DeleteRecord(last.data());
  }
}

void TMergeOperator::ApplyPartner(TDataQuery& Partner, bool MarksNeededLater) {
  TCursorInterface& result = *x_.ResultCursor();
  TCursorInterface& source = *TSelectExecution::Of(Partner).ResultCursor();
  const TMergeType type = Partner.Parsed().FMergeType;
  const std::vector<TResultField*> own = VisibleColumns(q_);
  const std::vector<TResultField*> theirs = VisibleColumns(Partner);
  if (type != mtUnionAll) AddMergeIndex(type);
  // The index goes again however the partner ends, so that the next
  // execution finds the result table as it was created.
  const TScopeExit drop_index([this] {
    try {
      DropMergeIndex();
    } catch (...) {
      // The error that ended the merge is the one to report.
    }
  });

  const bool appends = type == mtUnion || type == mtUnionAll;
  std::vector<std::uint8_t> record(source.Layout().RecordSize());
  std::vector<std::uint8_t> found(result.Layout().RecordSize());
  std::uint8_t value[1040];
  // UNION ALL only adds rows: nothing looks the result up while they come.
  std::optional<TBulkAppend> union_all;
  if (type == mtUnionAll) union_all.emplace(result, x_.Rows().ResultHashRead());
  TPartnerRow r;
  r.Row.resize(result.Layout().RecordSize());
  source.SetIndexPos(kPhysicalOrder);
  source.SetToBegin();
  while (source.GetNextRecord(record.data()) == 0) {
    result.InitRecord(r.Row.data());
    r.Blobs.clear();
    for (std::size_t k = 0; k < own.size(); ++k) {
      const TFieldDefinition& to = *result.Layout().GetFieldDefinitionByNumber(own[k]->FResultNum);
      const TFieldDefinition& from = *source.Layout().GetFieldDefinitionByNumber(theirs[k]->FResultNum);
      if (from.DataType == dtBLOB) {
        std::vector<std::uint8_t> blob = ReadBlobValue(source, from.FieldNum, record.data());
        if (appends) {
          if (!blob.empty()) {
            result.OpenBlob(to.FieldNum, r.Row.data(), 2);
            result.TruncateBlob(to.FieldNum, r.Row.data(), 0);
            result.PutBlob(to.FieldNum, r.Row.data(), 0, blob.data(), static_cast<std::int32_t>(blob.size()));
          }
        } else {
          r.Blobs.emplace_back(to.FieldNum, std::move(blob));
        }
        continue;
      }
      std::memset(value, 0, sizeof value);
      bool blank = true;
      source.Layout().GetField(from.FieldNum, record.data(), value, blank);
      if (blank) {
        result.Layout().PutField(to.FieldNum, r.Row.data(), nullptr);
        continue;
      }
      // Values take the first query's column types; a string longer than
      // the first query's column is cut to it.
      if ((from.DataType != to.DataType || from.DataSize != to.DataSize ||
           from.DataDecimals != to.DataDecimals) &&
          !ConvertFieldValue(from.DataType, from.DataSize, from.DataDecimals, to.DataType, to.DataSize,
                             to.DataDecimals, std::span<std::uint8_t>(value, sizeof value))) {
        q_.ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
      }
      result.Layout().PutField(to.FieldNum, r.Row.data(), value);
    }
    if (type == mtUnionAll) {
      union_all->Append(r.Row.data(), TCursorInterface::TAppendOptions{.SkipAutoInc = true});
      continue;
    }
    const TMD5Digest hash = result.CalcRecordHash(r.Row.data());
    std::memcpy(r.Row.data() + kRecordHashOffset, hash.data(), kMD5DigestSize);
    if (IsDistinctMerge(type)) {
      const bool exists = result.ExactFind(r.Row.data(), found.data());
      if (type == mtUnion) {
        if (!exists) result.AppendRecord(r.Row.data(), TCursorInterface::TAppendOptions{.SkipAutoInc = true});
      } else if (exists) {
        result.SetCurrentRecordForChange(result.PhysicalRecordNumber());
        if (type == mtExcept) {
          result.DeleteRecord(found.data());
        } else {
          bool blank = true;
          result.Layout().GetField(intersect_mark_field_, found.data(), nullptr, blank);
          if (blank) {
            const std::uint16_t yes = 1;
            result.Layout().PutField(intersect_mark_field_, found.data(), &yes);
            result.ModifyRecord(found.data());
          }
        }
      }
      continue;
    }
    // INTERSECT ALL and EXCEPT ALL: the first fitting row among those with
    // the hash (unmarked for INTERSECT ALL, equal BLOBs for both).
    if (!result.Find(false, r.Row.data(), 1, false, 0, found.data())) continue;
    do {
      if (!SameHash(found.data(), r.Row.data())) break;
      bool fits = SameBlobs(result, r, found.data());
      if (fits && type == mtIntersectAll) {
        bool blank = true;
        result.Layout().GetField(intersect_mark_field_, found.data(), nullptr, blank);
        fits = blank;
      }
      if (!fits) continue;
      result.SetCurrentRecordForChange(result.PhysicalRecordNumber());
      if (type == mtExceptAll) {
        result.DeleteRecord(found.data());
      } else {
        const std::uint16_t yes = 1;
        result.Layout().PutField(intersect_mark_field_, found.data(), &yes);
        result.ModifyRecord(found.data());
      }
      break;
    } while (result.GetNextRecord(found.data()) == 0);
  }
  if (union_all) union_all->Finish();
  if (IsIntersect(type)) DeleteUnmarkedRows(MarksNeededLater);
}

void TMergeOperator::Execute() {
  if (q_.Parsed().FMergeQueries.empty()) return;
  x_.ResultCursor()->ForceRefresh();
  for (std::size_t i = 0; i < q_.Parsed().FMergeQueries.size(); ++i) {
    // Marks left from one INTERSECT would count as matches of a later one,
    // also when other partners come between them.
    const bool marks_needed_later =
        std::any_of(q_.Parsed().FMergeQueries.begin() + static_cast<std::ptrdiff_t>(i) + 1, q_.Parsed().FMergeQueries.end(),
                    [](const auto& p) { return IsIntersect(p->Parsed().FMergeType); });
    ApplyPartner(*q_.Parsed().FMergeQueries[i], marks_needed_later);
  }
  const std::int32_t limit = x_.Rows().ResultRowLimit();
  if (limit >= 0) TrimResult(limit);
}

}  // namespace vedrix
