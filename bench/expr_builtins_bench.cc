// Built-in functions per record: evaluation of a built tree (parse, type
// check, BuildEvaluationTree) over a cycle of 1,024 in-memory records, for a
// column read alone (the baseline) and for typical calls of each function
// family. Counters: records per second and heap allocations per record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/bcd.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"

#include "bench/allocation_counter.h"
#include "bench/filter_text.h"

namespace vedrix {
namespace {

// Columns: 1 Name (string 31), 2 NullName (string, always NULL), 3 I
// (integer), 4 D (date), 5 F (float), 6 B (BCD, 4 decimals).
struct Row {
  std::string name;
  std::int32_t i;
  std::int32_t d;
  double f;
  // Holds the bytes CurrToBCDValue wrote in MakeRows; ReadField copies the whole array without
  // conversion.
  std::uint8_t b[kBcdSize];
};

// Fills in a column token while the filter text is type-checked. The number set here is what
// ReadField later switches on, so both must agree; an unknown name returns false.
bool ResolveColumn(void*, TExpToken* field) {
  static const std::map<std::string, std::pair<TEngineDataType, std::int32_t>> columns = {
      {"Name", {dtSTRING, 31}}, {"NullName", {dtSTRING, 31}}, {"I", {dtINTEGER, 4}},
      {"D", {dtDATE, 4}},       {"F", {dtFLOAT, 8}},          {"B", {dtBCD, 34}}};
  // The map iterates in name order, so the column numbers come from this list instead: position 0
  // gives number 1, and "D" at position 3 gives 4. A new column needs an entry in the map and
  // here, a higher loop bound and a case in ReadField.
  static const char* const order[] = {"Name", "NullName", "I", "D", "F", "B"};
  auto it = columns.find(field->FFieldName);
  if (it == columns.end()) return false;
  for (std::uint16_t n = 0; n < 6; ++n) {
    if (field->FFieldName == order[n]) field->FFieldNumber = static_cast<std::uint16_t>(n + 1);
  }
  field->FDataType = it->second.first;
  field->SetDataSize(it->second.second);
  field->FDataDecimals = field->FDataType == dtBCD ? 4 : 0;
  return true;
}

// Writes one column of the current record into the token's own value buffer. The record pointer is
// the address of a Row, cast by RunFunction.
bool ReadField(void*, const std::uint8_t* record, TExpToken* field) {
  const Row& row = *reinterpret_cast<const Row*>(record);
  std::uint8_t* out = field->Value();
  // Tokens are reused from record to record, so the flag is set on each read; only column 2 turns
  // it back on.
  field->FIsNull = false;
  switch (field->FFieldNumber) {
    case 1:
      std::memcpy(out, row.name.c_str(), row.name.size() + 1);
      // The size follows the current text and counts the terminator: "Zoe" gives 4, "Hello World"
      // 12. The copy is bounded by the string alone, so names must fit the value buffer; the
      // longest here takes 21 bytes.
      field->SetDataSize(static_cast<std::int32_t>(row.name.size() + 1));
      break;
    case 2:
      std::memset(out, 0, 32);
      field->SetDataSize(1);
      field->FIsNull = true;
      break;
    case 3: std::memcpy(out, &row.i, 4); break;
    case 4: std::memcpy(out, &row.d, 4); break;
    case 5: std::memcpy(out, &row.f, 8); break;
    case 6: std::memcpy(out, row.b, kBcdSize); break;
    default: break;
  }
  return true;
}

std::vector<Row> MakeRows() {
  static const char* const names[] = {"Hello World", "Mustermann", "Zoe", "Anna-Lena Oberholzer",
                                      "  padded  ", "foo bar baz qux"};
  std::vector<Row> rows(1024);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Row& r = rows[k];
    r.name = names[k % 6];
    r.i = static_cast<std::int32_t>(k % 7);
    r.d = 737000 + static_cast<std::int32_t>(k * 13);
    // Negative for k up to 218 (218 * 1.37 - 300 = -1.34), positive from k = 219.
    r.f = static_cast<double>(k) * 1.37 - 300.0;
    CurrToBCDValue(4, static_cast<Currency>(k) * 12345 - 4000000, r.b);
  }
  return rows;
}

void RunFunction(benchmark::State& state, const char* text, std::int32_t locale) {
  TDataEngineBase engine;
  TExpTokenPtr parsed = bench::ParseCheckedFilter(text, &ResolveColumn, false);
  TExpTokenPtr tree = BuildEvaluationTree(parsed.get(), nullptr, &ReadField, locale, false, true);
  std::vector<Row> rows = MakeRows();
  TEvalContext ctx;
  ctx.FieldCallback = &ReadField;
  ctx.LocaleID = locale;
  for (const Row& row : rows) {  // warm-up: tables, generators, buffers
    ctx.RecordData = reinterpret_cast<const std::uint8_t*>(&row);
    EvaluateExpToken(*tree, ctx);
  }
  // Read after the warm-up, so parsing, building and first-use allocations stay out of the
  // counter.
  std::uint64_t before = vedrix::bench::AllocationCount();
  std::size_t k = 0;
  for (auto _ : state) {
    // The mask wraps 1023 to 0 and works because MakeRows returns 1,024 rows, a power of two;
    // another count needs another wrap.
    ctx.RecordData = reinterpret_cast<const std::uint8_t*>(&rows[k++ & 1023]);
    EvaluateExpToken(*tree, ctx);
    benchmark::DoNotOptimize(tree->Value()[0]);
  }
  std::uint64_t allocations = vedrix::bench::AllocationCount() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/record"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

BENCHMARK_CAPTURE(RunFunction, column_alone, "Name", 0);
BENCHMARK_CAPTURE(RunFunction, substring, "SUBSTRING(Name FROM 2 FOR 5)", 0);
BENCHMARK_CAPTURE(RunFunction, upper_locale0, "UPPER(Name)", 0);
BENCHMARK_CAPTURE(RunFunction, upper_locale1031, "UPPER(Name)", 1031);
BENCHMARK_CAPTURE(RunFunction, replace, "REPLACE('o' WITH '00' IN Name)", 0);
BENCHMARK_CAPTURE(RunFunction, alltrim, "ALLTRIM(Name)", 0);
BENCHMARK_CAPTURE(RunFunction, concat, "CONCAT(Name WITH Name)", 0);
BENCHMARK_CAPTURE(RunFunction, extract_week, "EXTRACT(WEEK FROM D)", 0);
BENCHMARK_CAPTURE(RunFunction, round_float, "ROUND(F TO 2)", 0);
BENCHMARK_CAPTURE(RunFunction, round_bcd, "ROUND(B TO 2)", 0);
// ABS is needed because F is negative in the first 219 rows.
BENCHMARK_CAPTURE(RunFunction, sqrt, "SQRT(ABS(F))", 0);
BENCHMARK_CAPTURE(RunFunction, case_simple, "CASE I WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", 0);
// NullName is NULL in each row, so the second argument is always the one returned.
BENCHMARK_CAPTURE(RunFunction, coalesce, "COALESCE(NullName, Name)", 0);
BENCHMARK_CAPTURE(RunFunction, cast_to_text, "CAST(I AS VARCHAR(10))", 0);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
