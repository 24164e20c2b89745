// Records per second of filter expressions evaluated over 1,000,000
// in-memory records through a field callback (parse, type check and
// BuildEvaluationTree once, then EvaluateExpToken per record), with the
// number of heap allocations per evaluated record (operator new is replaced
// here to count them). A hand-written loop for A = 500 is the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/bcd.h"
#include "platform/date_utils.h"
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

constexpr std::size_t kRecords = 1000000;

struct Row {
  std::int32_t A;
  std::int32_t B;
  // Room for 20 characters and a terminator.
  char S[21];
  std::int32_t D;            // day count
  std::uint8_t M[kBcdSize];  // BCD, 4 decimals
};

// Built once, on the first call, and shared by the benchmarks, which call it before their timed
// loops. The fixed seed makes the generator deliver the same sequence on each run, so match rates
// can be compared between runs.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 random(7);
    std::vector<Row> out(kRecords);
    // The hex escape ends at the "l", which is no hex digit, so this stem has six bytes, one of
    // them outside ASCII.
    const char* stems[] = {"Abel", "Abt", "Axel", "Meyer", "Xaver", "M\xfcller", "Becker", "Lux"};
    std::int32_t first_day = 0;
    TryEncodeDate(2019, 1, 1, first_day);
    for (Row& r : out) {
      r.A = static_cast<std::int32_t>(random() % 1000);
      r.B = static_cast<std::int32_t>(random() % 20);
      std::string s = stems[random() % 8];
      // Adds 0 to 7 lower-case letters. With stems of at most 6 bytes the text stays within 13,
      // well below the 20 that S can hold.
      for (int k = static_cast<int>(random() % 8); k > 0; --k) s.push_back(static_cast<char>('a' + random() % 26));
      // Zeroing the whole array guarantees a terminator after the text, which ReadField relies on
      // when it copies n + 1 bytes.
      std::memset(r.S, 0, sizeof r.S);
      std::memcpy(r.S, s.data(), std::min(s.size(), sizeof r.S - 1));
      // Offsets 0 to 1094 cover 2019, the 366 days of 2020, and 2021 up to 30 December.
      r.D = first_day + static_cast<std::int32_t>(random() % 1095);
      CurrToBCDValue(4, static_cast<Currency>(random() % 10000000), r.M);
    }
    return out;
  }();
  return rows;
}

// Resolves a name by linear search, which runs only during the type check and not per record. The
// numbers must match the cases of ReadField.
bool ResolveColumn(void*, TExpToken* field) {
  struct Column {
    const char* name;
    std::uint16_t number;
    TEngineDataType type;
    std::int32_t size;
    std::uint8_t decimals;
  };
  static const Column columns[] = {{"A", 1, dtINTEGER, 4, 0}, {"B", 2, dtINTEGER, 4, 0},
                                   {"S", 3, dtSTRING, 21, 0}, {"D", 4, dtDATE, 4, 0},
                                   {"M", 5, dtBCD, 34, 4}};
  for (const Column& c : columns) {
    if (field->FFieldName == c.name) {
      field->FFieldNumber = c.number;
      field->FDataType = c.type;
      field->SetDataSize(c.size);
      field->FDataDecimals = c.decimals;
      return true;
    }
  }
  return false;
}

// The field reader of the benchmark: copies the column of the current row.
bool ReadField(void*, const std::uint8_t* record, TExpToken* field) {
  const Row& row = *reinterpret_cast<const Row*>(record);
  field->FIsNull = false;
  switch (field->FFieldNumber) {
    case 1: std::memcpy(field->Value(), &row.A, 4); break;
    case 2: std::memcpy(field->Value(), &row.B, 4); break;
    case 3: {
      std::size_t n = strnlen(row.S, sizeof row.S);
      std::memcpy(field->Value(), row.S, n + 1);
      // The size includes the terminator: "Abt" sets 4. It is set on each read because the
      // previous record may have left another length.
      field->SetDataSize(static_cast<std::int32_t>(n) + 1);
      break;
    }
    case 4: std::memcpy(field->Value(), &row.D, 4); break;
    case 5: std::memcpy(field->Value(), row.M, kBcdSize); break;
    default: break;
  }
  return true;
}

// The parsed tree goes out of scope on return, so the evaluation tree must stand on its own. The
// last argument is the negation of partial_match.
TExpTokenPtr Build(const std::string& text, std::int32_t locale, bool partial_match) {
  TExpTokenPtr parsed = bench::ParseCheckedFilter(text, &ResolveColumn, true);
  return BuildEvaluationTree(parsed.get(), nullptr, &ReadField, locale, false, !partial_match);
}

void RunFilter(benchmark::State& state, const std::string& text, std::int32_t locale,
               bool partial_match = false) {
  TDataEngineBase engine;
  const std::vector<Row>& rows = Rows();
  TExpTokenPtr tree = Build(text, locale, partial_match);
  // Warm up: first use of a locale builds its tables.
  EvaluateExpToken(tree.get(), reinterpret_cast<const std::uint8_t*>(&rows[0]), nullptr, &ReadField, locale);
  std::uint64_t matches = 0;
  // Taken after the warm-up call, so the locale tables are not charged to the records.
  std::uint64_t allocations_before = vedrix::bench::AllocationCount();
  std::size_t i = 0;
  for (auto _ : state) {
    EvaluateExpToken(tree.get(), reinterpret_cast<const std::uint8_t*>(&rows[i]), nullptr, &ReadField,
                     locale);
    // The match rate relies on the result's first byte being 0 or 1, as it is added up directly.
    matches += tree->Value()[0];
    if (++i == rows.size()) i = 0;
  }
  std::uint64_t allocations = vedrix::bench::AllocationCount() - allocations_before;
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_record"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["match_rate"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}

// Walks the same rows with the same wrap-around as RunFilter, so the difference to
// BM_IntegerEquals is the cost of the expression evaluation.
void BM_Reference_IntegerEqualsLoop(benchmark::State& state) {
  const std::vector<Row>& rows = Rows();
  std::uint64_t matches = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    std::int32_t a;
    std::memcpy(&a, &rows[i].A, 4);
    // Forces each value to be really loaded; otherwise the compiler could merge or simplify the
    // comparisons across iterations.
    benchmark::DoNotOptimize(a);
    matches += a == 500;
    if (++i == rows.size()) i = 0;
  }
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(state.iterations());
}

// A is spread over 0 to 999, so about one record in 1,000 matches.
void BM_IntegerEquals(benchmark::State& state) { RunFilter(state, "A = 500", 0); }
// A > 5 holds for 994 of 1,000 values, so the second comparison nearly always decides; B < 10
// halves the records.
void BM_AndOfTwoComparisons(benchmark::State& state) { RunFilter(state, "A > 5 AND B < 10", 0); }
// The only benchmark that asks for partial matching. Two of the eight stems, Abel and Abt, start
// with the prefix, so about a quarter of the records match.
void BM_StarPrefix(benchmark::State& state) { RunFilter(state, "S = 'Ab*'", 0, true); }
void BM_LikeContains_Locale0(benchmark::State& state) { RunFilter(state, "S LIKE '%x%'", 0); }
void BM_LikeContains_Locale1031(benchmark::State& state) { RunFilter(state, "S LIKE '%x%'", 1031); }
void BM_DateBetween(benchmark::State& state) {
  // Matches 366 of the 1,095 possible days, about a third.
  RunFilter(state, "D BETWEEN '2020-01-01' AND '2020-12-31'", 0);
}
void BM_BcdArithmetic(benchmark::State& state) { RunFilter(state, "M * 3 + M > 1000", 0); }
void BM_InFiftyItems(benchmark::State& state) {
  std::string list;
  // Builds 19, 38, ... 950. All 50 items lie within A's range, so about 5 % of the records match.
  for (int k = 1; k <= 50; ++k) list += (k > 1 ? ", " : "") + std::to_string(k * 19);
  RunFilter(state, "A IN (" + list + ")", 0);
}

BENCHMARK(BM_Reference_IntegerEqualsLoop);
BENCHMARK(BM_IntegerEquals);
BENCHMARK(BM_AndOfTwoComparisons);
BENCHMARK(BM_StarPrefix);
BENCHMARK(BM_LikeContains_Locale0);
BENCHMARK(BM_LikeContains_Locale1031);
BENCHMARK(BM_DateBetween);
BENCHMARK(BM_BcdArithmetic);
BENCHMARK(BM_InFiftyItems);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
