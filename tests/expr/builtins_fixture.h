// Fixture of the built-in function tests: an in-memory record read through
// a field callback that counts its reads, a stand-in cursor for the
// full-text and table functions, and a renderer of results ("TYPE:value",
// "'text'", "NULL") that also checks the invariants every result keeps.
// Each case is evaluated on the type-checked tree and on its evaluation copy
// (BuildEvaluationTree), and both must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/builder.h"
#include "engine/expr/builtins.h"
#include "engine/expr/evaluator.h"
#include "platform/float_text.h"
#include "platform/canonical_text.h"
#include "tests/expr/tree_helper.h"

namespace vedrix::builtins_testing {

using testing::CatchEngineError;
using testing::ColumnTable;
using testing::ColumnType;

// ---- The in-memory record and its field callback ------------------------------

// Stands in for a cursor: answers the full-text and auto-increment questions
// and records what it was asked.
class FakeCursor : public TExpContextObject, public TExpTableFunctionSource {
 public:
  bool ExpTextSearch(std::uint16_t field_number, const std::string& field_name, std::string_view words,
                     std::string_view value) override {
    ++calls;
    last_field_number = field_number;
    last_field_name = field_name;
    last_words = std::string(words);
    last_value = std::string(value);
    return value.find(words) != std::string_view::npos;
  }
  std::uint16_t ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                              std::string_view words, std::string_view value) override {
    ExpTextSearch(field_number, field_name, words, value);
    std::uint16_t n = 0;
    for (auto at = value.find(words); at != std::string_view::npos; at = value.find(words, at + 1)) ++n;
    return n;
  }
  std::int32_t ExpLastAutoIncID() override { return 4711; }

  int calls = 0;
  std::uint16_t last_field_number = 0;
  std::string last_field_name, last_words, last_value;
};

struct Column {
  ColumnType type;
  std::vector<std::uint8_t> value;  // stored form; empty = NULL
  TExpContextObject* data_source = nullptr;
};

class Record {
 public:
  void Set(const std::string& name, ColumnType type, std::vector<std::uint8_t> value) {
    columns_[name] = Column{type, std::move(value), nullptr};
  }
  void SetNull(const std::string& name, ColumnType type) { Set(name, type, {}); }
  void SetInt(const std::string& name, TEngineDataType type, std::int64_t v) {
    int width = type == dtLARGEINT ? 8 : (type == dtSMALLINT || type == dtWORD || type == dtBOOLEAN) ? 2 : 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    Set(name, {type, stNONE, width}, bytes);
  }
  void SetFloat(const std::string& name, double v) {
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &v, 8);
    Set(name, {dtFLOAT, stNONE, 8}, bytes);
  }
  void SetTimeStamp(const std::string& name, double v) {
    SetFloat(name, v);
    columns_[name].type.type = dtTIMESTAMP;
  }
  void SetBcd(const std::string& name, Currency c, std::uint8_t decimals) {
    std::vector<std::uint8_t> bytes(kBcdSize);
    EXPECT_TRUE(CurrToBCDValue(decimals, c, bytes.data()));
    Set(name, {dtBCD, stNONE, static_cast<std::int32_t>(kBcdSize), decimals}, bytes);
  }
  void SetString(const std::string& name, const std::string& text, std::int32_t declared = 100,
                 TEngineDataType type = dtSTRING, TEngineSubType sub_type = stNONE) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (text.empty()) bytes.clear();
    Set(name, {type, sub_type, declared}, bytes);
  }
  void SetDataSource(const std::string& name, TExpContextObject* source) { columns_[name].data_source = source; }

  ColumnTable Types() const {
    ColumnTable table;
    for (const auto& [name, column] : columns_) table[name] = column.type;
    return table;
  }
  int Reads(const std::string& name) const {
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
  }
  void ClearReads() { reads_.clear(); }

  // The field callback: fills the column node as a cursor's field reader
  // does (zeros for NULL; strings and memos with DataSize = length + 1).
  static bool Read(void* client_data, const std::uint8_t*, TExpToken* field) {
    auto* self = static_cast<Record*>(client_data);
    auto it = self->columns_.find(field->FFieldName);
    if (it == self->columns_.end()) return false;
    ++self->reads_[it->first];
    const Column& c = it->second;
    bool text = c.type.type == dtSTRING || c.type.type == dtBLOB;
    if (text) field->SetDataSize(static_cast<std::int32_t>(c.value.size() + 1));
    std::memset(field->Value(), 0, static_cast<std::size_t>(field->ValueBufferSize()));
    if (!c.value.empty()) std::memcpy(field->Value(), c.value.data(), c.value.size());
    field->FIsNull = c.value.empty();
    field->FDataSource = c.data_source;
    return true;
  }

 private:
  std::map<std::string, Column> columns_;
  std::map<std::string, int, std::less<>> reads_;
};

// Renders a result as "TYPE:value", "'text'" or "NULL", and checks the
// invariants every result keeps: a NULL result is zero-filled, a boolean is 1
// or 0.
inline std::string Render(const TExpToken& node) {
  const std::uint8_t* v = node.Value();
  if (node.FIsNull) {
    for (std::int32_t i = 0; i < node.ValueBufferSize(); ++i) {
      if (v[i] != 0) return "NULL with a non-zero byte at " + std::to_string(i);
    }
    return "NULL";
  }
  auto load = [v](int bytes) {
    std::uint64_t x = 0;
    for (int i = 0; i < bytes; ++i) x |= static_cast<std::uint64_t>(v[i]) << (8 * i);
    return x;
  };
  double d;
  std::uint64_t bits = load(8);
  std::memcpy(&d, &bits, 8);
  switch (node.FDataType) {
    case dtSTRING:
    case dtBLOB:
      return "'" + std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), static_cast<std::size_t>(node.ValueBufferSize()))) + "'";
    case dtSMALLINT: return "SMALLINT:" + std::to_string(static_cast<std::int16_t>(load(2)));
    case dtWORD: return "WORD:" + std::to_string(static_cast<std::uint16_t>(load(2)));
    case dtINTEGER: return "INTEGER:" + std::to_string(static_cast<std::int32_t>(load(4)));
    case dtLARGEINT: return "LARGEINT:" + std::to_string(static_cast<std::int64_t>(load(8)));
    case dtFLOAT: return "FLOAT:" + FloatToGeneralText(d);
    case dtBOOLEAN: {
      std::uint16_t b = static_cast<std::uint16_t>(load(2));
      return b == 1 ? "TRUE" : b == 0 ? "FALSE" : "BOOLEAN not normalised: " + std::to_string(b);
    }
    case dtBCD: {
      Currency c = 0;
      if (!TryBCDToCurrValue(v, c)) return "BCD damaged";
      return "BCD:" + CurrToFixedText(c, v[1] & 0x3F);
    }
    case dtDATE: return "DATE:" + DateToCanonical(static_cast<std::int32_t>(load(4)));
    case dtTIME: return "TIME:" + TimeToCanonical(static_cast<std::int32_t>(load(4)), true);
    case dtTIMESTAMP: return "TIMESTAMP:" + DateTimeToCanonical(d, true);
    default: return "type " + std::to_string(node.FDataType);
  }
}

struct Case {
  const char* text;
  const char* expected;
};

class ExprBuiltinsTest : public ::testing::Test {
 protected:
  ExprBuiltinsTest() {
    record_.SetString("Name", "Hello World");
    record_.SetNull("NullName", {dtSTRING, stNONE, 21});
    record_.SetInt("I", dtINTEGER, 2);
    record_.SetInt("Big", dtINTEGER, 10'000'000);
    record_.SetNull("NullInt", {dtINTEGER, stNONE, 4});
    record_.SetNull("NullBool", {dtBOOLEAN, stNONE, 2});
    record_.SetInt("S", dtSMALLINT, -32768);
    record_.SetInt("S5", dtSMALLINT, -5);
    record_.SetInt("W", dtWORD, 65535);
    record_.SetInt("L", dtLARGEINT, -5'000'000'000);
    record_.SetInt("MinInt", dtINTEGER, INT32_MIN);
    record_.SetFloat("F", -2.5);
    record_.SetBcd("B", 10050, 4);       // 1.0050
    record_.SetBcd("NegB", -10050, 4);   // -1.0050
    record_.SetBcd("B9", 19999, 4);      // 1.9999
    record_.SetBcd("Tiny", -1, 4);       // -0.0001
    record_.SetBcd("B2", 12345, 2);      // 1.23 (written with 2 decimals)
    record_.SetString("X", "x");
    record_.SetString("Y", "y");
    std::int32_t date = 0;
    TryEncodeDate(2021, 1, 3, date);  // a Sunday
    record_.SetInt("D", dtDATE, date);
    record_.SetNull("NullDate", {dtDATE, stNONE, 4});
    record_.SetInt("T", dtTIME, ((13 * 60 + 45) * 60 + 10) * 1000 + 250);
    record_.SetTimeStamp("TS", EncodeTimeStampValue(date, ((23 * 60 + 59) * 60 + 59) * 1000 + 999));
  }

  // Parses and type-checks `text` against the record's columns.
  TExpTokenPtr Prepare(const std::string& text) {
    return testing::ParseAndVerify(text, record_.Types(), kFilterParseOptions, false);
  }

  TEvalContext Context() {
    TEvalContext ctx;
    ctx.ClientData = &record_;
    ctx.FieldCallback = &Record::Read;
    return ctx;
  }

  // The rendered value of `text` for the current record, evaluated both on
  // the checked tree and on its evaluation copy (constant arguments folded);
  // the two must agree.
  std::string Eval(const std::string& text) {
    TExpTokenPtr tree = Prepare(text);
    TExpTokenPtr built = BuildEvaluationTree(tree.get(), &record_, &Record::Read, 0, false, true);
    TEvalContext ctx = Context();
    EvaluateExpToken(*tree, ctx);
    std::string direct = Render(*tree);
    if (built == nullptr) return direct + " (no evaluation copy)";
    EvaluateExpToken(*built, ctx);
    std::string folded = Render(*built);
    return direct == folded ? direct : direct + " but folded " + folded;
  }

  void ExpectCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string got;
      auto error = CatchEngineError([&] { got = Eval(c.text); });
      if (error) got = "error " + std::to_string(error->code) + ": " + error->message;
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }

  // The engine error evaluating `text` raises (its code), 0 when none.
  int ErrorOf(const std::string& text) {
    TExpTokenPtr tree = Prepare(text);
    TEvalContext ctx = Context();
    auto error = CatchEngineError([&] { EvaluateExpToken(*tree, ctx); });
    return error ? error->code : 0;
  }

  TDataEngineBase engine_;
  Record record_;
};

}  // namespace vedrix::builtins_testing
