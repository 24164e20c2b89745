// The row generation of a grouped or DISTINCT SELECT (see grouping.h): the
// groups and their aggregates, running sums, HAVING, DISTINCT and the row
// limits. What preparation decides is grouping_preparation.cc.
#include "engine/sql/grouping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/cursor/record_layout.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/bulk_append.h"
#include "engine/cursor/filter_expression.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/expr/verifier.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "platform/bcd.h"
#include "engine/lib/text/collation.h"
#include "platform/currency.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_row_hash.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

namespace {

// Sorts column types by how their values are summed and compared, so that folding and writing need
// one branch per class instead of one per type. Candidate rows are folded into accumulators held
// in memory, the finished groups are appended to the result cursor, and only then do running sums,
// HAVING and the row limit work on the stored rows. DISTINCT takes a separate path that keeps rows
// by their hash.
enum class TValueClass { kInteger, kFloat, kMoney, kText, kOther };

// DATE and TIME count as integers and TIMESTAMP as a float, following their stored form. Types not
// named here fall to kOther, which MIN and MAX compare bytewise and the sums do not add.
TValueClass ClassOf(TEngineDataType Type) {
  switch (Type) {
    case dtSMALLINT: case dtWORD: case dtINTEGER: case dtLARGEINT: case dtDATE: case dtTIME:
    case dtBOOLEAN:
      return TValueClass::kInteger;
    case dtFLOAT: case dtTIMESTAMP:
      return TValueClass::kFloat;
    case dtBCD:
      return TValueClass::kMoney;
    case dtSTRING:
      return TValueClass::kText;
    default:
      return TValueClass::kOther;
  }
}

// Widens a stored value to 64 bits; `Type` must be of the integer class. The default branch reads
// 4 bytes and so serves INTEGER, DATE and TIME. WORD has its own case to stay unsigned: 65535 must
// not become -1. memcpy is used because the bytes may lie unaligned in a record.
std::int64_t IntegerValue(TEngineDataType Type, const std::uint8_t* Value) {
  switch (Type) {
    case dtSMALLINT: case dtBOOLEAN: {
      std::int16_t v;
      std::memcpy(&v, Value, 2);
      return v;
    }
    case dtWORD: {
      std::uint16_t v;
      std::memcpy(&v, Value, 2);
      return v;
    }
    case dtLARGEINT: {
      std::int64_t v;
      std::memcpy(&v, Value, 8);
      return v;
    }
    default: {
      std::int32_t v;
      std::memcpy(&v, Value, 4);
      return v;
    }
  }
}

// Reads an 8-byte double, copied for the same alignment reason as in IntegerValue.
double FloatValue(const std::uint8_t* Value) {
  double v;
  std::memcpy(&v, Value, 8);
  return v;
}

}  // namespace

// The running state of one aggregate column in one group.
struct TGrouping::TAccumulator {
  // Decides between a value and NULL when the aggregate is written. COUNT ignores it and yields 0
  // instead.
  bool Present = false;        // a non-NULL value was folded in
  // Tells which of the sums below holds the total: Integer, Float or Money.
  TValueClass Class = TValueClass::kOther;
  TEngineDataType Type = dtUNKNOWN;  // of the values folded in
  std::int64_t Count = 0;      // rows (COUNT) or non-NULL values (AVG, STDDEV)
  std::int64_t Integer = 0;    // integer sum
  double Float = 0;            // float sum; STDDEV: the sum of the values
  double Squares = 0;          // STDDEV: the sum of the squares
  // Fixed point with four decimals: 1.25 is held as 12500.
  Currency Money = 0;          // BCD sum
  // Text is kept with its terminating zero, so it can be handed to the string comparison as it is.
  std::vector<std::uint8_t> Best;  // MIN and MAX: the value's bytes
  std::string List;            // LIST: the texts so far
};

// One group while the scan runs: the result record it will become and the state of its aggregates,
// in the order of aggregates_.
struct TGrouping::TGroup {
  std::vector<std::uint8_t> Row;
  std::vector<TAccumulator> Accumulators;
};


// Prepares one evaluation tree per aggregate, parallel to aggregates_, and then runs the grouped
// or the DISTINCT path. COUNT(*) has no argument and gets a null entry, which Fold must not touch.
// The return value is false when the scan was stopped; the result is then left untrimmed.
bool TGrouping::Execute() {
  call_trees_.clear();
  for (std::size_t i : aggregates_) {
    const TResultField& f = *q_.Prepared().FResultColumns[i];
    call_trees_.push_back(f.FCountAll ? nullptr
                                      : BuildEvaluationTree(f.FExpressionTokens.get(), &x_,
                                                            TSelectExecution::ReadSourceColumn, q_.LocaleID(),
                                                            false, false));
  }
  const bool completed = q_.Prepared().FResultGrouped ? ExecuteGrouped() : ExecuteDistinct();
  if (completed) TrimToRowLimit();
  return completed;
}

// ---------------------------------------------------------------------------
// Groups

void TGrouping::StartGroup(TGroup& Group, const std::uint8_t* Row) {
  Group.Row.assign(Row, Row + x_.ResultCursor()->Layout().RecordSize());
  Group.Accumulators.assign(aggregates_.size(), TAccumulator{});
}

// Adds the current source row to every aggregate of the group. The arguments are read through
// ReadSourceColumn from the execution's source records, not from the result row, so those records
// must hold the candidate when this is called.
void TGrouping::Fold(TGroup& Group) {
  for (std::size_t k = 0; k < aggregates_.size(); ++k) {
    const TResultField& f = *q_.Prepared().FResultColumns[aggregates_[k]];
    TAccumulator& acc = Group.Accumulators[k];
    // COUNT(*) counts rows whatever they contain, and it has no tree to evaluate, so it is dealt
    // with before the tree is used.
    if (f.FCountAll) {
      ++acc.Count;
      continue;
    }
    TExpToken& tree = *call_trees_[k];
    EvaluateExpToken(&tree, nullptr, &x_, TSelectExecution::ReadSourceColumn, q_.LocaleID());
    // NULL arguments leave the accumulator alone: for 4, NULL, 8 the AVG is 12 / 2 = 6, not 12 /
    // 3, and COUNT of the column is 2.
    if (tree.FIsNull) continue;
    const std::uint8_t* value = tree.Value();
    const TValueClass value_class = ClassOf(tree.FDataType);
    const bool first = !acc.Present;
    acc.Present = true;
    acc.Type = tree.FDataType;
    acc.Class = value_class;
    switch (f.FCalculationType) {
      case rcCount:
        ++acc.Count;
        break;
      case rcSum: case rcRunSum: case rcAvg:
        ++acc.Count;
        if (value_class == TValueClass::kInteger) {
          // Guards the 64-bit total only. Whether the total fits a narrower result column is
          // tested when WriteAggregate stores it.
          if (__builtin_add_overflow(acc.Integer, IntegerValue(tree.FDataType, value), &acc.Integer)) {
            q_.ExecuteError("Numeric overflow in " + f.FExpressionLiteral);
          }
        } else if (value_class == TValueClass::kFloat) {
          acc.Float += FloatValue(value);
        } else if (value_class == TValueClass::kMoney) {
          if (__builtin_add_overflow(acc.Money, BCDToCurrValue(value), &acc.Money)) {
            q_.ExecuteError("Numeric overflow in " + f.FExpressionLiteral);
          }
        }
        break;
      case rcStdDev: {
        ++acc.Count;
        // All classes are brought to double first; money is divided by 10000 to undo its
        // four-decimal scaling. The sum and the sum of squares are enough to get the deviation
        // without a second pass over the rows.
        const double d = value_class == TValueClass::kInteger ? static_cast<double>(IntegerValue(tree.FDataType, value))
                         : value_class == TValueClass::kMoney ? static_cast<double>(BCDToCurrValue(value)) / 10000.0
                                                              : FloatValue(value);
        acc.Float += d;
        acc.Squares += d * d;
        break;
      }
      case rcMin: case rcMax: {
        // Text is measured up to and including its zero byte, not by the declared size, so Best
        // holds a complete C string.
        const std::size_t size = value_class == TValueClass::kText
                                     ? std::strlen(reinterpret_cast<const char*>(value)) + 1
                                     : static_cast<std::size_t>(tree.DataSize());
        bool take = first;
        if (!first) {
          int c = 0;
          switch (value_class) {
            case TValueClass::kInteger: {
              const std::int64_t a = IntegerValue(tree.FDataType, value);
              const std::int64_t b = IntegerValue(tree.FDataType, acc.Best.data());
              c = a < b ? -1 : a > b ? 1 : 0;
              break;
            }
            case TValueClass::kFloat: {
              const double a = FloatValue(value), b = FloatValue(acc.Best.data());
              c = a < b ? -1 : a > b ? 1 : 0;
              break;
            }
            case TValueClass::kMoney: {
              const Currency a = BCDToCurrValue(value), b = BCDToCurrValue(acc.Best.data());
              c = a < b ? -1 : a > b ? 1 : 0;
              break;
            }
            case TValueClass::kText:
              c = CompareLocaleStrings(q_.LocaleID(), reinterpret_cast<const char*>(value),
                                       reinterpret_cast<const char*>(acc.Best.data()), false);
              break;
            case TValueClass::kOther:
              c = std::memcmp(value, acc.Best.data(), std::min(size, acc.Best.size()));
              break;
          }
          // Strict comparison: among values that compare equal the first one met is kept, which
          // shows where the collation treats different spellings as equal.
          take = f.FCalculationType == rcMin ? c < 0 : c > 0;
        }
        if (take) acc.Best.assign(value, value + size);
        break;
      }
      case rcList: {
        const char* text = reinterpret_cast<const char*>(value);
        // The length is bounded by the data size in case no zero byte follows, and a negative size
        // counts as 0.
        const std::size_t length = strnlen(text, static_cast<std::size_t>(std::max(tree.DataSize(), 0)));
        // The count is tested as well because the first text may be empty: with a comma as
        // separator, an empty text followed by b gives ",b", although List was still empty when b
        // arrived.
        if (!acc.List.empty() || acc.Count > 0) acc.List += f.FListSeparator;
        acc.List.append(text, length);
        ++acc.Count;
        break;
      }
      default:
        break;
    }
  }
}

// Stores one accumulator in its result column, converting from the class of the folded values to
// the type of the column. FinishGroup uses it for the finished groups and WalkRunningSums for the
// totals, so it must not depend on a scan being in progress.
void TGrouping::WriteAggregate(const TResultField& f, TAccumulator& acc, std::uint8_t* Row) {
  TCursorInterface& result = *x_.ResultCursor();
  const auto number = static_cast<std::int32_t>(f.FResultNum);
  std::uint8_t out[64] = {};
  // COUNT returns before the Present test, so a group without values gets 0 rather than NULL.
  if (f.FCalculationType == rcCount) {
    if (acc.Count > INT32_MAX) q_.ExecuteError("Numeric overflow in " + f.FExpressionLiteral);
    EncodeInt32(out, static_cast<std::int32_t>(acc.Count));
    result.Layout().PutField(number, Row, out);
    return;
  }
  // The hidden bookkeeping of AVG (count) and STDDEV (count and sum).
  if (f.FCountNum != 0) {
    // The hidden count is capped at the 32-bit maximum, where a visible COUNT beyond it is
    // reported as an overflow.
    EncodeInt32(out, static_cast<std::int32_t>(std::min<std::int64_t>(acc.Count, INT32_MAX)));
    result.Layout().PutField(f.FCountNum, Row, out);
  }
  if (f.FSumNum != 0) {
    std::memcpy(out, &acc.Float, 8);
    result.Layout().PutField(f.FSumNum, Row, acc.Present ? out : nullptr);
  }
  if (!acc.Present) {
    result.Layout().PutField(number, Row, nullptr);
    return;
  }
  switch (f.FCalculationType) {
    case rcList: {
      const auto field = static_cast<std::uint16_t>(number);
      // A list lives in a BLOB: it is opened for this row and emptied before the text is put at
      // offset 0, so nothing of an earlier content can remain behind a shorter list.
      result.OpenBlob(field, Row, 2);
      result.TruncateBlob(field, Row, 0);
      result.PutBlob(field, Row, 0, acc.List.data(), static_cast<std::int32_t>(acc.List.size()));
      return;
    }
    case rcMin: case rcMax: {
      // The buffer is at least as large as the column and zero-filled, so PutField never reads
      // past a short text.
      std::vector<std::uint8_t> value(std::max<std::size_t>(acc.Best.size(), f.FResultDataSize) + 1, 0);
      std::copy(acc.Best.begin(), acc.Best.end(), value.begin());
      // Cuts text that is too long for the column: with a data size of 5, "abcdefg" is stored as
      // "abcd" and its zero byte.
      if (f.FResultDataType == dtSTRING) value[std::min<std::size_t>(f.FResultDataSize, value.size()) - 1] = 0;
      if (ClassOf(f.FResultDataType) != acc.Class && acc.Class != TValueClass::kText) {
        // An argument of unknown type: the result is a float.
        const double d = acc.Class == TValueClass::kInteger ? static_cast<double>(IntegerValue(acc.Type, acc.Best.data()))
                         : acc.Class == TValueClass::kMoney ? static_cast<double>(BCDToCurrValue(acc.Best.data())) / 10000.0
                                                            : FloatValue(acc.Best.data());
        std::memcpy(value.data(), &d, 8);
      }
      result.Layout().PutField(number, Row, value.data());
      return;
    }
    case rcStdDev: {
      const double n = static_cast<double>(acc.Count);
      double deviation = 0;
      // Sample deviation, dividing by n - 1. For 2, 4, 6 the sum is 12 and the squares add up to
      // 56: 56 - 144 / 3 = 8, 8 / 2 = 4, and the root is 2. A single value would divide by zero
      // and is given 0.
      if (acc.Count > 1) {
        // Rounding can leave a tiny negative variance for equal values.
        const double variance = std::max(0.0, acc.Squares - acc.Float * acc.Float / n);
        deviation = std::sqrt(variance / (n - 1));
      }
      std::memcpy(out, &deviation, 8);
      result.Layout().PutField(number, Row, out);
      return;
    }
    default:
      break;
  }
  // SUM, RUNSUM and AVG: the sum, divided for AVG.
  const bool average = f.FCalculationType == rcAvg;
  // At least 1, so the division below is always defined.
  const std::int64_t n = std::max<std::int64_t>(acc.Count, 1);
  switch (ClassOf(f.FResultDataType)) {
    case TValueClass::kInteger: {
      std::int64_t v = acc.Class == TValueClass::kInteger ? acc.Integer
                       : acc.Class == TValueClass::kMoney ? acc.Money / 10000
                                                          : static_cast<std::int64_t>(acc.Float);
      if (average) v /= n;  // integer division, as the integer result asks
      if (f.FResultDataType == dtLARGEINT) {
        std::memcpy(out, &v, 8);
      } else {
        // The 64-bit total may exceed an INTEGER column; it is reported instead of being stored
        // truncated.
        if (v < INT32_MIN || v > INT32_MAX) q_.ExecuteError("Numeric overflow in " + f.FExpressionLiteral);
        EncodeInt32(out, static_cast<std::int32_t>(v));
      }
      break;
    }
    case TValueClass::kMoney: {
      Currency v = acc.Class == TValueClass::kMoney ? acc.Money
                   : acc.Class == TValueClass::kInteger ? acc.Integer * 10000
                                                        : static_cast<Currency>(std::llround(acc.Float * 10000.0));
      // Quotient and remainder are passed separately because plain division would just drop the
      // rest: a scaled sum of 5 over 2 values is 2 with remainder 1, and the remainder decides the
      // rounding.
      if (average) v = RoundQuotientHalfEven(v / n, v % n, n);
      CurrToBCDValue(f.FResultDataDecimals, v, out);
      break;
    }
    default: {
      double v = acc.Class == TValueClass::kInteger ? static_cast<double>(acc.Integer)
                 : acc.Class == TValueClass::kMoney ? static_cast<double>(acc.Money) / 10000.0
                                                    : acc.Float;
      if (average) v /= static_cast<double>(n);
      std::memcpy(out, &v, 8);
      break;
    }
  }
  result.Layout().PutField(number, Row, out);
}

// Completes the group's row. Aggregates are written first because the expression columns are
// evaluated against this same row and may read them. Those columns go in the order of
// expressions_, each stored before the next one is evaluated.
void TGrouping::FinishGroup(TGroup& Group) {
  std::uint8_t* row = Group.Row.data();
  for (std::size_t k = 0; k < aggregates_.size(); ++k) {
    WriteAggregate(*q_.Prepared().FResultColumns[aggregates_[k]], Group.Accumulators[k], row);
  }
  TCursorInterface& result = *x_.ResultCursor();
  for (auto& [position, tree] : expressions_) {
    TExpTokenPtr evaluation = BuildEvaluationTree(tree.get(), &result, GetFilterFieldValue, q_.LocaleID(),
                                                   false, false);
    EvaluateExpToken(evaluation.get(), row, &result, GetFilterFieldValue, q_.LocaleID());
    const TResultField& f = *q_.Prepared().FResultColumns[position];
    result.Layout().PutField(static_cast<std::int32_t>(f.FResultNum), row,
                    evaluation->FIsNull ? nullptr : evaluation->Value());
  }
}

// Gathers all groups in memory, keyed by their GROUP BY values, and writes them in the order in
// which they first appeared. Returns false if the scan stopped early; no group has been written
// then.
bool TGrouping::ExecuteGrouped() {
  TCursorInterface& result = *x_.ResultCursor();
  const std::int32_t record_size = result.Layout().RecordSize();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(record_size));
  // The key of a group: its GROUP BY columns' canonical bytes.
  std::vector<std::pair<std::int32_t, std::int32_t>> key_spans;
  for (std::uint16_t column : q_.Prepared().FGroupByColumns) {
    const TFieldDefinition& d = *result.Layout().GetFieldDefinitionByPos(column);
    // Each span has a fixed length, one byte more than the column's data. Joined keys therefore
    // cannot run into each other: "ab" with "c" and "a" with "bc" stay different.
    key_spans.emplace_back(d.Offset, 1 + d.DataSize);
  }
  std::vector<TGroup> groups;
  // Maps a key to a position in `groups` rather than to a pointer, since the vector moves its
  // elements as it grows.
  std::unordered_map<std::string, std::size_t> by_key;
  std::string key;
  if (ReadSimpleFunction(groups)) return true;
  // Without GROUP BY every row folds into the one group: its row (the
  // select list's other columns, all free of source columns) is filled from
  // the first row only, and the rows after it only fold their aggregates.
  const bool one_group = key_spans.empty();
  const bool completed = x_.ScanCandidateRows(true, [&] {
    if (one_group && !groups.empty()) {
      Fold(groups.front());
      return true;
    }
    result.InitRecord(row.data());
    x_.Rows().FillRow(row.data());
    // Must come before the key is taken: the key compares raw bytes, so equal values need equal
    // bytes.
    result.CanonicalizeRecord(row.data());
    key.clear();
    for (const auto& [offset, length] : key_spans) {
      key.append(reinterpret_cast<const char*>(row.data()) + offset, static_cast<std::size_t>(length));
    }
    // The size of `groups` before the insertion is the position the new group is about to get:
    // with two groups present, a new key maps to 2. For a known key the argument is ignored and
    // the stored position is used.
    auto [it, added] = by_key.try_emplace(key, groups.size());
    if (added) {
      groups.emplace_back();
      StartGroup(groups.back(), row.data());
    } else if (x_.columns_.HasBlobFields()) {
      // The group keeps its first row's BLOB copies; this row's go.
      x_.Rows().ReleaseRowBlobs(row.data());
    }
    // Runs for the first row of a group too, since StartGroup only clears the accumulators.
    Fold(groups[it->second]);
    return true;
  });
  if (!completed) return false;
  // COUNT then shows 0 and the other aggregates NULL. With GROUP BY an empty input has no groups
  // and gives no rows.
  if (groups.empty() && q_.Parsed().FGroupByFields.empty()) {
    // An aggregate-only SELECT yields its one row also without input.
    groups.emplace_back();
    std::fill(row.begin(), row.end(), 0);
    StartGroup(groups.back(), row.data());
  }
  TBulkAppend bulk(result, x_.Rows().ResultHashRead());
  for (TGroup& group : groups) {
    FinishGroup(group);
    bulk.Append(group.Row.data(), TCursorInterface::TAppendOptions{.SkipAutoInc = true});
  }
  // The later passes walk the result cursor, so the appended rows have to be complete there first.
  bulk.Finish();
  // Running sums come before HAVING, so groups that HAVING removes still count: with sums 10 and 5
  // and the first row rejected, the second still shows 15.
  if (has_run_sums_) WalkRunningSums();
  if (having_ != nullptr) ApplyHaving();
  return true;
}

// Answers a lone COUNT, MIN or MAX from the cursor's record count or an index, without scanning
// the candidates. Returning false means nothing was done and `Groups` is unchanged; returning true
// means the result row is already written and the caller must not add it again.
bool TGrouping::ReadSimpleFunction(std::vector<TGroup>& Groups) {
  // Conditions tested per candidate row are not in the cursor's count or
  // order: those queries read their rows.
  if ((!simple_count_ && simple_index_ < 0) || x_.scan_expression_ != nullptr ||
      x_.where_.HasRowTests() || q_.MasterSourceTable()->FJoinScanTokens != nullptr) {
    return false;
  }
  TSourceTable& driver = *q_.MasterSourceTable();
  TCursorInterface& cursor = x_.Cursor(driver);
  Groups.emplace_back();
  std::vector<std::uint8_t> row(x_.ResultCursor()->Layout().RecordSize(), 0);
  StartGroup(Groups.back(), row.data());
  if (simple_count_) {
    Groups.back().Accumulators[0].Count = cursor.RecordCount();
  } else {
    const std::uint8_t position = static_cast<std::uint8_t>(simple_index_);
    const std::uint8_t previous = cursor.IndexPos();
    // Switching back reads the tree (under the read lock): on the normal
    // way out it runs below and may raise; after a failure it must not.
    TScopeCleanup restore([&cursor, previous] { cursor.SetIndexPos(previous); });
    cursor.SetIndexPos(position);
    const TIndexDefinition& index = cursor.GetIndexDefinition(position);
    // Only the leading key field matters, as its order alone decides at which end the minimum
    // lies.
    const bool descending = index.KeyDescending || index.KeyDescendingFields[0];
    // NULL keys sort first: MIN reads forward over them, MAX backward
    // until them.
    const bool forward = (q_.Prepared().FResultColumns[0]->FCalculationType == rcMin) != descending;
    // The record is read into the execution's own buffer for this table, which is where Fold looks
    // for the argument.
    std::uint8_t* record = x_.SourceRecord(driver);
    if (forward) {
      cursor.SetToBegin();
    } else {
      cursor.SetToEnd();
    }
    while ((forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record)) == 0) {
      if (TRecordLayout::GetRecordStatus(record) != 0) continue;
      TAccumulator& acc = Groups.back().Accumulators[0];
      Fold(Groups.back());
      // In index order the first non-NULL value is already the extreme one. Fold leaves Present
      // unset for NULL, so the loop moves on past such keys.
      if (acc.Present) break;
    }
    restore.Run();
  }
  FinishGroup(Groups.back());
  x_.ResultCursor()->AppendRecord(Groups.back().Row.data(), TCursorInterface::TAppendOptions{.SkipAutoInc = true});
  bool ignored = false;
  // No scan has reported progress, so completion is reported here. The abort answer is ignored
  // because the row is already stored.
  q_.QueryStatement()->DoAbortProgress(100, ignored);
  return true;
}

// Turns the sums stored per group into running totals, walking the result in the order of index
// position 0. Group sums 10, NULL, 5 become 10, 10, 15.
void TGrouping::WalkRunningSums() {
  TCursorInterface& result = *x_.ResultCursor();
  result.SetIndexPos(0);
  std::vector<std::uint8_t> row(result.Layout().RecordSize());
  std::vector<TAccumulator> totals(aggregates_.size());
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    bool changed = false;
    for (std::size_t k = 0; k < aggregates_.size(); ++k) {
      const TResultField& f = *q_.Prepared().FResultColumns[aggregates_[k]];
      if (f.FCalculationType != rcRunSum) continue;
      std::uint8_t value[40] = {};
      bool blank = true;
      result.Layout().GetField(f.FResultNum, row.data(), value, blank);
      TAccumulator& total = totals[k];
      // Rows before the first non-NULL sum keep their NULL; after that a NULL sum repeats the
      // total reached so far.
      if (blank && !total.Present) continue;
      if (!blank) {
        // WriteAggregate has already converted the stored sum to the column's type, so it is read
        // back by that type and not by the type of the argument.
        const TValueClass value_class = ClassOf(f.FResultDataType);
        total.Class = value_class;
        total.Type = f.FResultDataType;
        if (value_class == TValueClass::kInteger) {
          if (__builtin_add_overflow(total.Integer, IntegerValue(f.FResultDataType, value), &total.Integer)) {
            q_.ExecuteError("Numeric overflow in " + f.FExpressionLiteral);
          }
        } else if (value_class == TValueClass::kMoney) {
          total.Money += BCDToCurrValue(value);
        } else {
          total.Float += FloatValue(value);
        }
      }
      total.Present = true;
      total.Count = 1;
      WriteAggregate(f, total, row.data());
      changed = true;
    }
    if (changed) {
      // The record just read is made the one to be changed before its new image is written; rows
      // without a new total are not rewritten.
      result.SetCurrentRecordForChange(result.PhysicalRecordNumber());
      result.ModifyRecord(row.data());
    }
  }
}

// Removes the groups for which HAVING is not true. The record numbers are collected first and
// deleted afterwards, so the walk is not disturbed by its own deletions.
void TGrouping::ApplyHaving() {
  TCursorInterface& result = *x_.ResultCursor();
  TExpTokenPtr evaluation = BuildEvaluationTree(having_.get(), &result, GetFilterFieldValue, q_.LocaleID(),
                                                false, false);
  std::vector<std::uint8_t> row(result.Layout().RecordSize());
  std::vector<std::int32_t> rejected;
  result.SetIndexPos(0);
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    EvaluateExpToken(evaluation.get(), row.data(), &result, GetFilterFieldValue, q_.LocaleID());
    // A NULL condition rejects the group just as false does, as SQL requires.
    if (evaluation->FIsNull || !ExpTokenIsTrue(*evaluation)) rejected.push_back(result.PhysicalRecordNumber());
  }
  for (std::int32_t number : rejected) {
    result.SetCurrentRecordForChange(number);
    // `row` still holds the last record of the walk, so the image of the record being deleted is
    // copied in before DeleteRecord gets it.
    std::copy(result.CurrentRecord().begin(), result.CurrentRecord().end(), row.begin());
    result.DeleteRecord(row.data());
  }
}

// ---------------------------------------------------------------------------
// DISTINCT

bool TGrouping::ExecuteDistinct() {
  TCursorInterface& result = *x_.ResultCursor();
  TResultRowHasher hasher(q_, result, "DISTINCT");
  std::vector<std::uint8_t> row(result.Layout().RecordSize());
  // An MD5 digest is already evenly spread, so its leading bytes serve as the table's hash;
  // equality still uses the whole digest.
  struct THash {
    std::size_t operator()(const TMD5Digest& d) const {
      std::size_t h;
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  std::unordered_set<TMD5Digest, THash> seen;
  TBulkAppend bulk(result, x_.Rows().ResultHashRead());
  const bool completed = x_.ScanCandidateRows(true, [&] {
    result.InitRecord(row.data());
    x_.Rows().FillRow(row.data());
    hasher.Store(row.data());
    TMD5Digest digest;
    std::memcpy(digest.data(), row.data() + kRecordHashOffset, kMD5DigestSize);
    if (seen.insert(digest).second) {
      bulk.Append(row.data(), TCursorInterface::TAppendOptions{.SkipAutoInc = true});
    }
    return true;
  });
  // Also runs after a stopped scan, because rows were appended while it was under way.
  bulk.Finish();
  return completed;
}

// ---------------------------------------------------------------------------
// Row limits

void TGrouping::TrimToRowLimit() {
  // With merge partners the merged result is trimmed instead.
  const std::int32_t limit = x_.Rows().GenerationRowLimit();
  // A negative limit means there is none, while 0 is a real limit that leaves no rows. Execute
  // calls this after HAVING, so rejected groups do not use up the limit.
  if (limit >= 0) x_.merge_.TrimResult(limit);
}

}  // namespace vedrix
