// End-to-end test harness of the expression language: text -> parse ->
// type check -> BuildEvaluationTree -> EvaluateExpToken over in-memory
// records, with columns read through a field callback that counts its calls
// per column. Results are rendered as short texts ("NULL", "TRUE", "42",
// "3.5", "3.0015", "2024-03-01", "abc") so that tests can be tables of cases.
//
// Usage:
//   ExprHarness h({{"A", {dtINTEGER}}, {"S", {dtSTRING, stNONE, 21}}});
//   h.Prepare("A + 1");
//   EXPECT_EQ(h.Eval({{"A", 41}}), "42");
// A test that uses it constructs a TDataEngineBase first (errors need one).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <variant>

#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "tests/expr/tree_helper.h"

namespace vedrix::testing {

// Stored value of one column: NULL, a whole number (integers, booleans,
// dates as day counts, times as milliseconds), a float (FLOAT, timestamp), a
// text, or a currency value for BCD columns.
struct Null {};
struct Money {
  Currency value;  // ten-thousandths
};
using FieldValue = std::variant<Null, std::int64_t, double, std::string, Money>;
using Record = std::map<std::string, FieldValue>;

// Day count of a calendar date (the test fails loudly on a bad date).
inline std::int64_t Day(int year, int month, int day) {
  std::int32_t d = 0;
  if (!TryEncodeDate(year, month, day, d)) throw std::invalid_argument("bad date");
  return d;
}
inline std::int64_t MSecs(int hour, int minute, int second, int msec = 0) {
  return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}
inline double Stamp(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                    int msec = 0) {
  return EncodeTimeStampValue(static_cast<std::int32_t>(Day(year, month, day)),
                              static_cast<std::int32_t>(MSecs(hour, minute, second, msec)));
}

// Text of an evaluated node's value.
inline std::string ValueText(const TExpToken& node) {
  if (node.FIsNull) return "NULL";
  const std::uint8_t* v = node.Value();
  auto load = [v](auto sample) {
    decltype(sample) x;
    std::memcpy(&x, v, sizeof x);
    return x;
  };
  char buf[64];
  switch (node.FDataType) {
    case dtSTRING: case dtBLOB:
      return std::string(reinterpret_cast<const char*>(v), ExpTokenTextLength(node));
    case dtBOOLEAN: {
      std::uint16_t b = load(std::uint16_t{});
      return b == 1 ? "TRUE" : b == 0 ? "FALSE" : "BOOL(" + std::to_string(b) + ")";
    }
    case dtSMALLINT: return std::to_string(load(std::int16_t{}));
    case dtWORD: return std::to_string(load(std::uint16_t{}));
    case dtINTEGER: return std::to_string(load(std::int32_t{}));
    case dtLARGEINT: return std::to_string(load(std::int64_t{}));
    case dtFLOAT: {
      double f = load(double{});
      if (f == static_cast<double>(static_cast<long long>(f)) && f < 1e15 && f > -1e15) {
        return std::to_string(static_cast<long long>(f));
      }
      auto r = std::to_chars(buf, buf + sizeof buf, f);
      return std::string(buf, r.ptr);
    }
    case dtBCD: {
      Currency c = 0;
      if (!TryBCDToCurrValue(v, c)) return "BADBCD";
      bool negative = c < 0;
      std::uint64_t a = negative ? 0 - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                    static_cast<unsigned long long>(a / 10000),
                    static_cast<unsigned long long>(a % 10000));
      return buf;
    }
    case dtDATE: {
      std::int32_t y, m, d;
      if (!DecodeDate(load(std::int32_t{}), y, m, d)) return "BADDATE";
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      return buf;
    }
    case dtTIME: {
      std::int32_t h, mi, s, ms;
      DecodeTime(load(std::int32_t{}), h, mi, s, ms);
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, ms);
      return buf;
    }
    case dtTIMESTAMP: {
      TTimeStamp ts;
      if (!TrySplitTimeStampValue(load(double{}), ts)) return "BADSTAMP";
      std::int32_t y, m, d, h, mi, s, ms;
      DecodeDate(ts.Date, y, m, d);
      DecodeTime(ts.Time, h, mi, s, ms);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, s, ms);
      return buf;
    }
    default:
      return "TYPE" + std::to_string(node.FDataType);
  }
}

class ExprHarness {
 public:
  explicit ExprHarness(ColumnTable columns) : columns_(std::move(columns)) {}

  // Options of the next Prepare.
  std::int32_t locale = 0;
  bool case_insensitive = false;
  bool no_partial_match = true;
  const TFunctionDefinitionSource* functions = nullptr;
  TParseOptions parse_options = kFilterParseOptions;

  // Parses, type-checks (as a filter) and builds `text`.
  void Prepare(const std::string& text) {
    parsed_ = ParseAndVerify(text, columns_, parse_options, true, functions);
    tree_ = BuildEvaluationTree(parsed_.get(), this, &ReadField, locale, case_insensitive,
                                no_partial_match);
  }

  // Evaluates the built tree for `record` (columns not named are NULL) and
  // renders the result.
  std::string Eval(const Record& record = {}) { return ValueText(EvaluateNode(record)); }

  const TExpToken& EvaluateNode(const Record& record) { return EvaluateTree(*tree_, record); }

  // Evaluates any tree over this harness's columns (an unpacked copy, a
  // hand-built tree).
  const TExpToken& EvaluateTree(TExpToken& tree, const Record& record) {
    record_ = &record;
    EvaluateExpToken(&tree, nullptr, this, &ReadField, locale);
    record_ = nullptr;
    return tree;
  }

  // Prepare + Eval.
  std::string Run(const std::string& text, const Record& record = {}) {
    Prepare(text);
    return Eval(record);
  }

  TExpToken* tree() { return tree_.get(); }
  TExpToken* parsed() { return parsed_.get(); }
  // Field callback calls per column since the last ResetReads.
  int reads(const std::string& column) const {
    auto it = reads_.find(column);
    return it == reads_.end() ? 0 : it->second;
  }
  void ResetReads() { reads_.clear(); }

 private:
  static bool ReadField(void* client, const std::uint8_t*, TExpToken* field) {
    auto* self = static_cast<ExprHarness*>(client);
    ++self->reads_[field->FFieldName];
    std::uint8_t* out = field->Value();
    std::memset(out, 0, static_cast<std::size_t>(field->ValueBufferSize()));
    const FieldValue* value = nullptr;
    if (self->record_ != nullptr) {
      auto it = self->record_->find(field->FFieldName);
      if (it != self->record_->end()) value = &it->second;
    }
    bool text_type = field->FDataType == dtSTRING || field->FDataType == dtBLOB;
    if (value == nullptr || std::holds_alternative<Null>(*value)) {
      field->FIsNull = true;
      if (text_type) field->SetDataSize(1);
      return true;
    }
    field->FIsNull = false;
    auto store = [out](auto x) { std::memcpy(out, &x, sizeof x); };
    if (const auto* s = std::get_if<std::string>(value)) {
      field->SetDataSize(static_cast<std::int32_t>(s->size()) + 1);
      std::memcpy(field->Value(), s->data(), s->size());
      field->Value()[s->size()] = 0;
      return true;
    }
    if (const auto* m = std::get_if<Money>(value)) {
      CurrToBCDValue(field->FDataDecimals, m->value, out);
      return true;
    }
    if (const auto* d = std::get_if<double>(value)) {
      store(*d);
      return true;
    }
    std::int64_t n = std::get<std::int64_t>(*value);
    switch (field->FDataType) {
      case dtSMALLINT: store(static_cast<std::int16_t>(n)); break;
      case dtWORD: case dtBOOLEAN: store(static_cast<std::uint16_t>(n)); break;
      case dtLARGEINT: store(n); break;
      case dtFLOAT: case dtTIMESTAMP: store(static_cast<double>(n)); break;
      default: store(static_cast<std::int32_t>(n)); break;
    }
    return true;
  }

  ColumnTable columns_;
  TExpTokenPtr parsed_;
  TExpTokenPtr tree_;
  const Record* record_ = nullptr;
  std::map<std::string, int> reads_;
};

}  // namespace vedrix::testing
