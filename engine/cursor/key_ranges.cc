// Conditions answered from an index: which conditions qualify, the key of a
// constant, and the key ranges that give exactly the records for which the
// record-by-record evaluation would answer true.
//
// Every answer is built from three kinds of key range over the first field
// of the index: the keys equal to a value, everything before those in index
// order, and everything after them. A descending index exchanges before and
// after; NULL keys sort lowest in an ascending index and last in a
// descending one. The NULL rules follow the evaluator: = and <> treat NULL
// as a value of its own (NULL = NULL holds, NULL <> 5 holds); the ordering
// operators are false for a NULL number, while a NULL string orders as the
// empty text.
//
// Some conditions reach an exact range only after a rewrite: an integer
// field against a fractional constant compares with the nearest integer
// (N > 3.9 is N >= 4, N = 3.9 holds for no value); a float 0 and -0 share
// one key; a case-insensitive comparison reads a case-insensitive index,
// whose keys hold the upper-cased text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/data_table.h"
#include "engine/cursor/filter_evaluation.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/expr/token_predicates.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/casing.h"

namespace vedrix {

namespace {

bool IsIntegerType(TEngineDataType t) {
  return t == dtSMALLINT || t == dtINTEGER || t == dtWORD || t == dtLARGEINT;
}

// Field types whose key order is the evaluator's order of their values.
bool IsIndexableType(TEngineDataType t) {
  return t == dtSTRING || t == dtDATE || t == dtBOOLEAN || t == dtTIME || t == dtTIMESTAMP ||
         t == dtFLOAT || IsIntegerType(t);
}

bool IsCompareOperator(TExpOperator op) {
  return op == eoEQ || op == eoNE || op == eoGT || op == eoLT || op == eoGE || op == eoLE;
}

std::int64_t IntegerValue(const TExpToken& c) {
  switch (c.FDataType) {
    case dtSMALLINT: return DecodeInt16(c.Value());
    case dtWORD: return DecodeFixed16(c.Value());
    case dtINTEGER: return DecodeInt32(c.Value());
    default: return DecodeInt64(c.Value());
  }
}

void IntegerBounds(TEngineDataType t, std::int64_t& low, std::int64_t& high) {
  switch (t) {
    case dtSMALLINT: low = std::numeric_limits<std::int16_t>::min(); high = std::numeric_limits<std::int16_t>::max(); return;
    case dtWORD: low = 0; high = std::numeric_limits<std::uint16_t>::max(); return;
    case dtINTEGER: low = std::numeric_limits<std::int32_t>::min(); high = std::numeric_limits<std::int32_t>::max(); return;
    default: low = std::numeric_limits<std::int64_t>::min(); high = std::numeric_limits<std::int64_t>::max(); return;
  }
}

void EncodeInteger(TEngineDataType t, std::int64_t v, std::uint8_t* dst) {
  switch (t) {
    case dtSMALLINT: EncodeInt16(dst, static_cast<std::int16_t>(v)); return;
    case dtWORD: EncodeInt16(dst, static_cast<std::int16_t>(static_cast<std::uint16_t>(v))); return;
    case dtINTEGER: EncodeInt32(dst, static_cast<std::int32_t>(v)); return;
    default: EncodeInt64(dst, v); return;
  }
}

std::size_t TextLength(const TExpToken& c) {
  const auto* p = reinterpret_cast<const char*>(c.Value());
  return ::strnlen(p, static_cast<std::size_t>(std::max(c.ValueBufferSize(), 0)));
}

// Whether a table's case table maps every byte as `expected` does after
// `first` (table[first[b]] == expected[b]).
bool CasingAgrees(const TCaseTable& table, const TCaseTable& first, const TCaseTable& expected) {
  for (int b = 0; b < 256; ++b) {
    if (table[first[b]] != expected[b]) return false;
  }
  return true;
}

// Whether every string constant reads the same after `table`.
bool ConstantsUnchanged(const std::vector<const TExpToken*>& constants, const TCaseTable& table) {
  for (const TExpToken* c : constants) {
    if (c->FTokenType != etCONST || c->FIsNull || c->FDataType != dtSTRING) continue;
    const auto* text = c->Value();
    for (std::size_t i = 0, n = TextLength(*c); i < n; ++i) {
      if (table[text[i]] != text[i]) return false;
    }
  }
  return true;
}

// Whether a case-insensitive string condition is answered exactly by the
// keys of a case-insensitive index (the field's text upper-cased with the
// table locale's case table, compared as the locale compares texts).
// `compare_folded`: the comparison itself ignores case (= and <>, also as
// a prefix); `folding`: the left side is UPPER or LOWER of the field.
//  - A comparison that ignores case does so by upper-casing both texts
//    under locale 0 only; other locales compare them through the collator,
//    which also equates texts that upper-case differently (a sharp s and
//    "SS"): no exact range there.
//  - UPPER(field) against an upper-cased constant compares the key's text
//    itself, with any operator and under any locale.
//  - LOWER(field) against a lower-cased constant: equality only, and only
//    where lower- and upper-casing equate the same texts (locale 0).
bool FoldedKeysAreExact(std::int32_t locale, TExpOperator op, bool compare_folded, TExpOperator folding,
                        const std::vector<const TExpToken*>& constants) {
  const TCaseTable& upper = GetLocaleUpperTable(locale);
  const TCaseTable& lower = GetLocaleLowerTable(locale);
  const bool upper_idempotent = CasingAgrees(upper, upper, upper);
  const bool lower_matches_upper = CasingAgrees(upper, lower, upper) && CasingAgrees(lower, upper, lower);
  if (compare_folded) {
    if (locale != 0) return false;
    if (folding == eoUPPER) return upper_idempotent;
    if (folding == eoLOWER) return lower_matches_upper;
    return true;
  }
  if (folding == eoUPPER) return upper_idempotent && ConstantsUnchanged(constants, upper);
  if (folding == eoLOWER) {
    return locale == 0 && (op == eoEQ || op == eoNE || op == eoIN || op == eoNOTIN) &&
           lower_matches_upper && ConstantsUnchanged(constants, lower);
  }
  return false;
}

// An integer field against a float constant. The evaluator compares the two
// exactly (as long doubles), so the comparison equals one with the nearest
// integer on the right side: > 3.9 and >= 3.9 are >= 4, < 3.9 and <= 3.9
// are <= 3; = 3.9 holds for no value and <> 3.9 for every record, like a
// constant beyond the field's range.
bool ClassifyFractionalConstant(const TFieldDefinition& field, double d, TExpOperator op,
                                TConstantKey& key, std::vector<std::uint8_t>& value) {
  // Every value of the field must be exact as a long double.
  if (field.DataType == dtLARGEINT && std::numeric_limits<long double>::digits < 64) return false;
  if (std::isnan(d)) return false;
  std::int64_t low = 0;
  std::int64_t high = 0;
  IntegerBounds(field.DataType, low, high);
  const long double x = d;
  long double bound = x;
  if (x != std::floor(x)) {
    switch (op) {
      case eoEQ:
      case eoNE:
        key.Kind = TConstantKey::kAboveRange;  // a value no record holds
        return true;
      case eoGT:
      case eoGE:
        key.Operator = eoGE;
        bound = std::ceil(x);
        break;
      case eoLT:
      case eoLE:
        key.Operator = eoLE;
        bound = std::floor(x);
        break;
      default:
        return false;
    }
  }
  if (bound > static_cast<long double>(high)) {
    key.Kind = TConstantKey::kAboveRange;
    return true;
  }
  if (bound < static_cast<long double>(low)) {
    key.Kind = TConstantKey::kBelowRange;
    return true;
  }
  EncodeInteger(field.DataType, static_cast<std::int64_t>(bound), value.data());
  key.Kind = TConstantKey::kValue;
  return true;
}

// Whether the constant can be compared through the field's keys: how it
// stands to the field's values, and the operator the key range uses (see
// TConstantKey). False: the index cannot answer it exactly.
bool ClassifyConstant(const TFieldDefinition& field, const TExpToken& c, TExpOperator op,
                      TConstantKey& key, std::vector<std::uint8_t>& value) {
  if (c.FTokenType != etCONST) return false;
  key.Operator = op;
  if (c.FIsNull) {
    key.Kind = TConstantKey::kNull;
    return true;
  }
  value.assign(field.DataSize, 0);
  if (field.DataType == dtSTRING) {
    if (c.FDataType != dtSTRING) return false;
    const std::size_t length = TextLength(c);
    // A text longer than the field never equals a stored value, but orders
    // differently from its cut form: left to the record-by-record path.
    if (length > field.Length || length + 1 > value.size()) return false;
    if (length == 0) {
      // The empty text: stored texts are never empty (empty is NULL).
      key.Kind = TConstantKey::kNull;
      key.Truth = true;  // marks "empty, not NULL" for = and <>
      return true;
    }
    std::memcpy(value.data(), c.Value(), length);
    key.Kind = TConstantKey::kValue;
    return true;
  }
  const bool field_integer = IsIntegerType(field.DataType);
  if (c.FDataType == dtBOOLEAN && (field_integer || field.DataType == dtBOOLEAN)) {
    // Truth values: = and <> only (the type checker refuses orderings).
    if (op != eoEQ && op != eoNE) return false;
    const bool truth = DecodeInt16(c.Value()) != 0;
    if (field.DataType == dtBOOLEAN) {
      EncodeInt16(value.data(), truth ? 1 : 0);
      key.Kind = TConstantKey::kValue;
    } else {
      key.Kind = TConstantKey::kTruth;
      key.Truth = truth;
    }
    return true;
  }
  if (field.DataType == dtBOOLEAN) {
    if (!IsIntegerType(c.FDataType) || (op != eoEQ && op != eoNE)) return false;
    EncodeInt16(value.data(), IntegerValue(c) != 0 ? 1 : 0);
    key.Kind = TConstantKey::kValue;
    return true;
  }
  if (field_integer && IsIntegerType(c.FDataType)) {
    // A constant kept in a wider type because it does not fit the column
    // lies outside the column's range; it is never cut into it.
    const std::int64_t v = IntegerValue(c);
    std::int64_t low = 0;
    std::int64_t high = 0;
    IntegerBounds(field.DataType, low, high);
    if (v > high) {
      key.Kind = TConstantKey::kAboveRange;
      return true;
    }
    if (v < low) {
      key.Kind = TConstantKey::kBelowRange;
      return true;
    }
    EncodeInteger(field.DataType, v, value.data());
    key.Kind = TConstantKey::kValue;
    return true;
  }
  if (field_integer && c.FDataType == dtFLOAT) {
    return ClassifyFractionalConstant(field, DecodeDouble(c.Value()), op, key, value);
  }
  if (c.FDataType != field.DataType || c.FInvalidValue) return false;
  if (field.DataType == dtFLOAT || field.DataType == dtTIMESTAMP) {
    // 0.0 and -0.0 are equal values with one key; NaN has no place in the
    // evaluator's order.
    const double d = DecodeDouble(c.Value());
    if (std::isnan(d)) return false;
  }
  std::memcpy(value.data(), c.Value(), std::min<std::size_t>(value.size(), c.DataSize() > 0 ? c.DataSize() : value.size()));
  key.Kind = TConstantKey::kValue;
  return true;
}

// The ranges of one index: keys equal to a value, before and after them.
class TIndexRanges {
 public:
  TIndexRanges(TLocalDataCursor& cursor, TDataTable& table, TBufferCursor* reader,
               std::uint8_t index_pos)
      : cursor_(cursor), tree_(table, index_pos, reader), index_pos_(index_pos) {
    const auto& segments = tree_.Comparer().Segments();
    segment_size_ = segments.empty() ? tree_.KeySize() : segments[0].Size;
    descending_ = !segments.empty() && segments[0].Descending;
    // The key of a record whose fields are all NULL: its first segment is
    // the NULL key of the field.
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
    null_segment_.assign(tree_.KeySize(), 0);
    cursor.GetIndexKeyValues(index_pos, record.data(), null_segment_.data());
    null_segment_.resize(segment_size_);
  }

  std::int32_t KeySize() const { return tree_.KeySize(); }
  bool NoKeyStatistics() const { return tree_.NoKeyStatistics(); }
  bool Descending() const { return descending_; }
  const std::vector<std::uint8_t>& NullSegment() const { return null_segment_; }

  // The first-field segment of the key of `value` (DataSize bytes of the field).
  std::vector<std::uint8_t> ValueSegment(const TFieldDefinition& field,
                                         const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> record(cursor_.Layout().RecordSize(), 0);
    record[field.Offset] = 1;
    std::memcpy(record.data() + field.Offset + 1, value.data(),
                std::min<std::size_t>(value.size(), field.DataSize));
    std::vector<std::uint8_t> key(tree_.KeySize(), 0);
    cursor_.GetIndexKeyValues(index_pos_, record.data(), key.data());
    key.resize(segment_size_);
    return key;
  }

  // [begin, end] of the keys whose first `length` bytes equal `segment`'s.
  void EqualKeys(const std::vector<std::uint8_t>& segment, std::int32_t length,
                 std::vector<std::uint8_t>& begin, std::vector<std::uint8_t>& end) const {
    begin.assign(tree_.KeySize(), 0);
    std::memcpy(begin.data(), segment.data(), std::min<std::size_t>(segment.size(), length));
    end = begin;
    tree_.FillKeyLow(begin.data(), length);
    tree_.FillKeyHigh(end.data(), length);
  }
  // A key before every key, and one after every key.
  std::vector<std::uint8_t> LowestKey() const {
    std::vector<std::uint8_t> k(tree_.KeySize(), 0);
    if (descending_) {
      k[0] = 0xFF;  // a flag above every real flag sorts first when inverted
    } else {
      std::memcpy(k.data(), null_segment_.data(), null_segment_.size());
      tree_.FillKeyLow(k.data(), segment_size_);
    }
    return k;
  }
  std::vector<std::uint8_t> HighestKey() const {
    std::vector<std::uint8_t> k(tree_.KeySize(), 0);
    if (descending_) {
      std::memcpy(k.data(), null_segment_.data(), null_segment_.size());
      tree_.FillKeyHigh(k.data(), segment_size_);
    } else {
      k[0] = 0xFF;
    }
    return k;
  }

  void SetBitmapForKeyRange(const std::vector<std::uint8_t>& begin, const std::vector<std::uint8_t>& end,
            TDataBitmap& bitmap) {
    if (tree_.CompareKeys(begin.data(), end.data()) > 0) return;
    tree_.SetBitsUpToKey(begin.data(), end.data(), bitmap);
  }
  std::int32_t CountKeysInRange(const std::vector<std::uint8_t>& begin, const std::vector<std::uint8_t>& end) {
    if (tree_.NoKeyStatistics()) return 0;
    if (tree_.CompareKeys(begin.data(), end.data()) > 0) return 0;
    tree_.SetBeginKey(begin.data());
    tree_.SetEndKey(end.data());
    tree_.ActivateRange();
    tree_.CalculateRangeSequenceNumbers();
    const std::int32_t n = tree_.RangeRecordCount();
    tree_.ClearRange();
    return n;
  }

  // Sets the records of one kind of range into `bitmap` (which keeps what
  // it had) and answers its key count estimate.
  enum class TPart { kEqual, kBefore, kAfter, kAll, kNulls };
  std::int32_t Apply(TPart part, const std::vector<std::uint8_t>& segment, std::int32_t length,
                     TDataBitmap* bitmap) {
    std::vector<std::uint8_t> eq_begin;
    std::vector<std::uint8_t> eq_end;
    std::vector<std::uint8_t> begin;
    std::vector<std::uint8_t> end;
    switch (part) {
      case TPart::kEqual:
        EqualKeys(segment, length, begin, end);
        break;
      case TPart::kNulls:
        EqualKeys(null_segment_, segment_size_, begin, end);
        break;
      case TPart::kAll:
        begin = LowestKey();
        end = HighestKey();
        break;
      case TPart::kBefore:
        EqualKeys(segment, length, eq_begin, eq_end);
        begin = LowestKey();
        end = eq_begin;
        break;
      case TPart::kAfter:
        EqualKeys(segment, length, eq_begin, eq_end);
        begin = eq_end;
        end = HighestKey();
        break;
    }
    if (bitmap == nullptr) return CountKeysInRange(begin, end);
    TDataBitmap marked;
    marked.SetBitCount(bitmap->BitCount());
    SetBitmapForKeyRange(begin, end, marked);
    if (part == TPart::kBefore || part == TPart::kAfter) {
      // The bounds themselves may be keys of the value: take them out.
      TDataBitmap equal;
      equal.SetBitCount(bitmap->BitCount());
      SetBitmapForKeyRange(eq_begin, eq_end, equal);
      equal.NotBits();
      marked.AndBits(equal);
    }
    bitmap->OrBits(marked);
    return 0;
  }

 private:
  TLocalDataCursor& cursor_;
  TIndexTree tree_;
  std::uint8_t index_pos_;
  std::int32_t segment_size_ = 0;
  bool descending_ = false;
  std::vector<std::uint8_t> null_segment_;
};

}  // namespace

TFilterEvaluation::TFilterEvaluation(TLocalDataCursor& cursor) : cursor_(cursor) {}

void TFilterEvaluation::MarkLiveRecords(TDataBitmap& bitmap) {
  // Every live record has a key in every index: the whole of the first
  // usable index marks them without reading a record.
  TDataTable* table = cursor_.FDataTable;
  bitmap.ClearBits();
  for (std::int32_t pos = 0; pos <= table->Headers().IndexCount() && pos < 31; ++pos) {
    const TIndexDefinition& d = cursor_.GetIndexDefinition(static_cast<std::uint8_t>(pos));
    if (d.KeySize == 0 || d.KeyFieldCount == 0) continue;
    const TFieldDefinition* field = cursor_.Layout().GetPhysicalFieldDefinitionByNumber(d.KeyFields[0]);
    if (field == nullptr) continue;
    TIndexRanges ranges(cursor_, *table, &cursor_, static_cast<std::uint8_t>(pos));
    if (ranges.NullSegment().empty() || ranges.NullSegment()[0] != 0) continue;
    ranges.Apply(TIndexRanges::TPart::kAll, {}, 0, &bitmap);
    return;
  }
  bitmap.SetBits();
  TFilterRefresh(cursor_).ClearDeletedRecords(bitmap);
}

bool TFilterEvaluation::ChangeToIndexForFields(const TFieldDefinition& field, bool case_insensitive,
                                               std::uint8_t& index_pos) {
  TDataTable* table = cursor_.FDataTable;
  if (table == nullptr) return false;
  bool found = false;
  std::int32_t best_size = 0;
  for (std::int32_t pos = 0; pos <= table->Headers().IndexCount() && pos < 31; ++pos) {
    const TIndexDefinition& d = cursor_.GetIndexDefinition(static_cast<std::uint8_t>(pos));
    if (d.KeySize == 0 || d.KeyFieldCount == 0 || d.KeyFields[0] != field.FieldNum) continue;
    if (field.DataType == dtSTRING && d.KeyCaseInsensitive != case_insensitive) continue;
    if (!found || d.KeySize < best_size) {
      found = true;
      best_size = d.KeySize;
      index_pos = static_cast<std::uint8_t>(pos);
    }
  }
  return found;
}

bool TFilterEvaluation::AnalyzeCondition(const TExpToken& node, TIndexCondition& condition) {
  condition = TIndexCondition{};
  const TExpToken* field_token = nullptr;
  std::vector<const TExpToken*> constants;
  TExpOperator op = node.FTokenOperator;
  if (node.FTokenType == etBINARY || node.FTokenType == etCOMPARE) {
    if (!IsCompareOperator(op)) return false;
    if (node.FTokenType == etCOMPARE) {
      if (node.FPartialLength > 0) {
        // Prefixes compare byte by byte only without a collation.
        if (cursor_.FDataTable->Headers().LocaleID() != 0) return false;
        condition.PartialLength = node.FPartialLength;
      }
    }
    field_token = node.LeftExpToken();
    if (node.RightExpToken() == nullptr) return false;
    constants.push_back(node.RightExpToken());
  } else if (node.FTokenType == etEXTBINARY &&
             (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN)) {
    field_token = node.GetArgumentExpToken(0);
    for (std::size_t i = 1; i < node.ArgumentCount(); ++i) {
      const TExpToken* a = node.GetArgumentExpToken(i);
      if (a == nullptr) return false;
      constants.push_back(a);
    }
    if ((op == eoBETWEEN || op == eoNOTBETWEEN) && constants.size() != 2) return false;
    if (constants.empty()) return false;
  } else {
    return false;
  }
  if (field_token == nullptr) return false;
  // UPPER or LOWER of a field, in a case-insensitive condition.
  TExpOperator folding = eoNOTDEFINED;
  if (node.FCaseInsensitive && IsCaseFunctionOfField(field_token)) {
    folding = field_token->FTokenOperator;
    field_token = field_token->GetArgumentExpToken(0);
  }
  if (field_token->FTokenType != etFIELD) return false;
  const TFieldDefinition* field = cursor_.Layout().GetPhysicalFieldDefinitionByNumber(field_token->FFieldNumber);
  if (field == nullptr || field->ExpressionField || !IsIndexableType(field->DataType)) return false;
  const bool compare_folded = node.FTokenType == etCOMPARE && node.FCaseInsensitive;
  const bool case_insensitive = field->DataType == dtSTRING && (compare_folded || folding != eoNOTDEFINED);
  if (case_insensitive &&
      !FoldedKeysAreExact(cursor_.FDataTable->Headers().LocaleID(), op, compare_folded, folding, constants)) {
    return false;
  }
  if (condition.PartialLength > 0 &&
      (field->DataType != dtSTRING || (op != eoEQ && op != eoNE) ||
       condition.PartialLength > field->Length)) {
    return false;
  }
  if (field->DataType == dtBOOLEAN && (op == eoBETWEEN || op == eoNOTBETWEEN)) return false;
  for (const TExpToken* c : constants) {
    TConstantKey key;
    std::vector<std::uint8_t> value;
    const TExpOperator each = (op == eoIN || op == eoNOTIN) ? eoEQ : (op == eoBETWEEN || op == eoNOTBETWEEN) ? eoGE : op;
    if (!ClassifyConstant(*field, *c, each, key, value)) return false;
  }
  std::uint8_t index_pos = 0;
  if (!ChangeToIndexForFields(*field, case_insensitive, index_pos)) return false;
  condition.Operator = op;
  condition.Field = field;
  condition.IndexPos = index_pos;
  condition.Constants = std::move(constants);
  return true;
}

namespace {
// The records of one comparison of the field with one constant, into
// `result` (sized, cleared by the caller) or, with `result` nullptr, the
// key count estimate.
std::int32_t BuildOperatorKeyRange(TIndexRanges& ranges, const TFieldDefinition& field, TExpOperator op,
                                   const TExpToken& constant, std::int32_t partial_length, TDataBitmap* result);
}  // namespace

void TFilterEvaluation::SetBitmapForOperator(const TIndexCondition& condition, TDataBitmap& bitmap) {
  TIndexRanges ranges(cursor_, *cursor_.FDataTable, &cursor_, condition.IndexPos);
  const std::int32_t n = bitmap.BitCount();
  bitmap.ClearBits();
  auto fresh = [n] {
    auto b = std::make_unique<TDataBitmap>();
    b->SetBitCount(n);
    return b;
  };
  auto all = [&] {
    auto b = fresh();
    ranges.Apply(TIndexRanges::TPart::kAll, {}, 0, b.get());
    return b;
  };
  const TFieldDefinition& field = *condition.Field;
  switch (condition.Operator) {
    case eoIN:
    case eoNOTIN: {
      for (const TExpToken* c : condition.Constants) {
        auto one = fresh();
        BuildOperatorKeyRange(ranges, field, eoEQ, *c, 0, one.get());
        bitmap.OrBits(*one);
      }
      if (condition.Operator == eoNOTIN) {
        auto live = all();
        bitmap.NotBits();
        bitmap.AndBits(*live);
      }
      return;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      TConstantKey low_key;
      TConstantKey high_key;
      std::vector<std::uint8_t> low_value;
      std::vector<std::uint8_t> high_value;
      ClassifyConstant(field, *condition.Constants[0], eoGE, low_key, low_value);
      ClassifyConstant(field, *condition.Constants[1], eoLE, high_key, high_value);
      if (low_key.Kind == TConstantKey::kValue && high_key.Kind == TConstantKey::kValue) {
        // Two values: one walk from the low to the high bound (exchanged in
        // a descending index); NULL keys lie outside it.
        const auto low = ranges.ValueSegment(field, low_value);
        const auto high = ranges.ValueSegment(field, high_value);
        const std::int32_t whole = static_cast<std::int32_t>(low.size());
        std::vector<std::uint8_t> begin;
        std::vector<std::uint8_t> end;
        std::vector<std::uint8_t> unused;
        ranges.EqualKeys(ranges.Descending() ? high : low, whole, begin, unused);
        ranges.EqualKeys(ranges.Descending() ? low : high, whole, unused, end);
        ranges.SetBitmapForKeyRange(begin, end, bitmap);
        if (condition.Operator == eoNOTBETWEEN) {
          auto live = all();
          bitmap.NotBits();
          bitmap.AndBits(*live);
        }
        return;
      }
      BuildOperatorKeyRange(ranges, field, eoGE, *condition.Constants[0], 0, &bitmap);
      auto high = fresh();
      BuildOperatorKeyRange(ranges, field, eoLE, *condition.Constants[1], 0, high.get());
      bitmap.AndBits(*high);
      if (condition.Operator == eoNOTBETWEEN) {
        auto live = all();
        bitmap.NotBits();
        bitmap.AndBits(*live);
      }
      return;
    }
    default:
      BuildOperatorKeyRange(ranges, field, condition.Operator, *condition.Constants[0],
                            condition.PartialLength, &bitmap);
      return;
  }
}

std::int32_t TFilterEvaluation::GetOptimizationCount(const TIndexCondition& condition) {
  TIndexRanges ranges(cursor_, *cursor_.FDataTable, &cursor_, condition.IndexPos);
  if (ranges.NoKeyStatistics()) return 0;
  const TFieldDefinition& field = *condition.Field;
  switch (condition.Operator) {
    case eoIN:
    case eoNOTIN: {
      std::int64_t sum = 0;
      for (const TExpToken* c : condition.Constants) {
        sum += BuildOperatorKeyRange(ranges, field, condition.Operator == eoIN ? eoEQ : eoNE, *c,
                                     0, nullptr);
      }
      return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
    }
    case eoBETWEEN:
    case eoNOTBETWEEN:
      return std::min(BuildOperatorKeyRange(ranges, field, eoGE, *condition.Constants[0], 0, nullptr),
                      BuildOperatorKeyRange(ranges, field, eoLE, *condition.Constants[1], 0, nullptr));
    default:
      return BuildOperatorKeyRange(ranges, field, condition.Operator, *condition.Constants[0],
                                   condition.PartialLength, nullptr);
  }
}

namespace {

std::int32_t BuildOperatorKeyRange(TIndexRanges& ranges, const TFieldDefinition& field, TExpOperator op,
                                   const TExpToken& constant, std::int32_t partial_length, TDataBitmap* result) {
  using TPartKind = TIndexRanges::TPart;
  TConstantKey key;
  std::vector<std::uint8_t> value;
  ClassifyConstant(field, constant, op, key, value);
  op = key.Operator;
  const bool is_string = field.DataType == dtSTRING;
  const std::int32_t n = result != nullptr ? result->BitCount() : 0;
  std::int64_t count = 0;
  // Adds (sign +1) or takes away (sign -1) one kind of range.
  auto part = [&](TPartKind kind, const std::vector<std::uint8_t>& segment, std::int32_t length,
                  int sign) {
    if (result == nullptr) {
      count += sign * static_cast<std::int64_t>(ranges.Apply(kind, segment, length, nullptr));
      return;
    }
    if (sign > 0) {
      ranges.Apply(kind, segment, length, result);
      return;
    }
    TDataBitmap away;
    away.SetBitCount(n);
    ranges.Apply(kind, segment, length, &away);
    away.NotBits();
    result->AndBits(away);
  };
  const std::vector<std::uint8_t> none;
  const auto& nulls = ranges.NullSegment();
  const std::int32_t whole = static_cast<std::int32_t>(nulls.size());
  // Value ranges in the evaluator's terms.
  auto greater = [&](const std::vector<std::uint8_t>& s, int sign) {
    part(ranges.Descending() ? TPartKind::kBefore : TPartKind::kAfter, s, whole, sign);
  };
  auto less_with_nulls = [&](const std::vector<std::uint8_t>& s, int sign) {
    part(ranges.Descending() ? TPartKind::kAfter : TPartKind::kBefore, s, whole, sign);
  };
  switch (key.Kind) {
    case TConstantKey::kNull: {
      // key.Truth marks the empty text, which is not NULL for = and <>.
      const bool empty_text = key.Truth;
      switch (op) {
        case eoEQ:
          if (!empty_text) part(TPartKind::kNulls, none, 0, +1);
          break;
        case eoNE:
          part(TPartKind::kAll, none, 0, +1);
          if (!empty_text) part(TPartKind::kNulls, none, 0, -1);
          break;
        case eoGT:
          if (is_string) {
            part(TPartKind::kAll, none, 0, +1);
            part(TPartKind::kNulls, none, 0, -1);
          }
          break;
        case eoGE:
          part(is_string ? TPartKind::kAll : TPartKind::kNulls, none, 0, +1);
          break;
        case eoLE:
          part(TPartKind::kNulls, none, 0, +1);
          break;
        default:  // < NULL holds for nothing
          break;
      }
      break;
    }
    case TConstantKey::kAboveRange:
    case TConstantKey::kBelowRange: {
      const bool above = key.Kind == TConstantKey::kAboveRange;
      const bool holds_for_values = (op == eoNE) || (above ? (op == eoLT || op == eoLE)
                                                           : (op == eoGT || op == eoGE));
      if (holds_for_values) {
        part(TPartKind::kAll, none, 0, +1);
        if (op != eoNE) part(TPartKind::kNulls, none, 0, -1);
      }
      break;
    }
    case TConstantKey::kTruth: {
      // A number compared with TRUE or FALSE: its truth value.
      std::vector<std::uint8_t> zero(field.DataSize, 0);
      const auto zero_segment = ranges.ValueSegment(field, zero);
      const bool want_nonzero = (op == eoEQ) == key.Truth;
      if (want_nonzero) {
        part(TPartKind::kAll, none, 0, +1);
        part(TPartKind::kEqual, zero_segment, whole, -1);
        // = TRUE needs a value; <> FALSE holds for NULL too.
        if (op == eoEQ) part(TPartKind::kNulls, none, 0, -1);
      } else {
        part(TPartKind::kEqual, zero_segment, whole, +1);
        if (op == eoNE) part(TPartKind::kNulls, none, 0, +1);
      }
      break;
    }
    case TConstantKey::kValue: {
      const auto segment = ranges.ValueSegment(field, value);
      if (partial_length > 0) {
        const std::int32_t length = 1 + partial_length;
        if (op == eoEQ) {
          part(TPartKind::kEqual, segment, length, +1);
        } else {
          part(TPartKind::kAll, none, 0, +1);
          part(TPartKind::kEqual, segment, length, -1);
        }
        break;
      }
      switch (op) {
        case eoEQ:
          part(TPartKind::kEqual, segment, whole, +1);
          break;
        case eoNE:
          part(TPartKind::kAll, none, 0, +1);
          part(TPartKind::kEqual, segment, whole, -1);
          break;
        case eoGT:
          greater(segment, +1);
          break;
        case eoGE:
          greater(segment, +1);
          part(TPartKind::kEqual, segment, whole, +1);
          break;
        case eoLT:
        case eoLE:
          less_with_nulls(segment, +1);
          if (op == eoLE) part(TPartKind::kEqual, segment, whole, +1);
          // A NULL string orders as the empty text, below every value; a
          // NULL number is below nothing.
          if (!is_string) part(TPartKind::kNulls, none, 0, -1);
          break;
        default:
          break;
      }
      break;
    }
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

}  // namespace vedrix
