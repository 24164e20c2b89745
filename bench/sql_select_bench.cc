// SELECT execution against SQLite 3 on the same data, side by side in one
// run. Every benchmark prepares once and executes per iteration, reading
// every result row:
// - a parameterised canned SELECT with a filter and ORDER BY on a 366-row
//   table (one row per day), 1,000 executions: mean and p99 per execution
//   and the files created per execution (must be 0);
// - an indexed and an unindexable WHERE on 100,000 rows;
// - a join of three tables, 10 x 10,000 x 10,000 rows, whose small table
//   the optimiser makes the driver.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_setup.h"
#include "bench/sql_bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/lib/fixed_codec.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace vedrix;
using Clock = std::chrono::steady_clock;

// Id (primary key), Score (index ByScore), V, W: integers.
using TRowMaker = void (*)(std::int32_t n, std::int32_t& score, std::int32_t& v);

// Builds five tables in both databases through the base class and leaves them unchanged
// afterwards; the benchmarks just read them. The formulas for Score and V decide how many rows
// each query returns, so changing one changes rows_per_exec.
class TSelectFixture : public bench::TSqlBenchDatabase {
 public:
  TSelectFixture() : TSqlBenchDatabase("vedrix_select_") {
    // Groups the days in blocks of 31: days 1 to 31 get Score 1, and day 366 gets 365 / 31 + 1 =
    // 12, a last block of 25 rows. 37 shares no factor with 1000, so the 366 values of V differ
    // and ORDER BY V has no ties.
    MakeTable("days", 366, [](std::int32_t n, std::int32_t& score, std::int32_t& v) {
      score = (n - 1) / 31 + 1;
      v = n * 37 % 1000;
    });
    // Each Score from 0 to 999 has 100 rows. 7919 shares no factor with 100,000, so V takes each
    // value from 0 to 99,999 once, in scattered order, and an equality test on V finds a single
    // row.
    MakeTable("big", 100000, [](std::int32_t n, std::int32_t& score, std::int32_t& v) {
      score = n % 1000;
      v = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * 7919 % 100000);
    });
    MakeTable("b1", 10000, [](std::int32_t n, std::int32_t& score, std::int32_t& v) {
      score = n;
      v = n % 97;
    });
    MakeTable("b2", 10000, [](std::int32_t n, std::int32_t& score, std::int32_t& v) {
      score = n;
      v = n % 89;
    });
    // Scores 1000, 2000 to 10,000 each meet one row of b1 and one of b2, so the join yields 10
    // rows. For n = 1 that row is 1000 % 97 = 30, 1000 % 89 = 21 and 1.
    MakeTable("s", 10, [](std::int32_t n, std::int32_t& score, std::int32_t& v) {
      score = n * 1000;
      v = n;
    });
  }
  // Counts the direct entries of the private folder without descending into subfolders; RunOurs
  // compares the count before and after its loop.
  std::size_t PrivateFiles() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(private_),
                                                  std::filesystem::directory_iterator()));
  }

 private:
  // The callback is a plain function pointer, so the lambdas passed in must not capture anything.
  // It fills Score and V through references, while W is the row number.
  void MakeTable(const char* name, std::int32_t rows, TRowMaker make) {
    bench::MakeScoreTable(*directory_, db_, name, rows, [make](std::int32_t n) {
      bench::TScoreRow row{.W = n};
      make(n, row.Score, row.V);
      return row;
    });
  }
};

TSelectFixture& Fixture() {
  static TSelectFixture* fixture = new TSelectFixture;
  return *fixture;
}

// Mean and 99th percentile of the per-execution times, in microseconds.
void ReportTimes(benchmark::State& state, std::vector<double>& micros) {
  // Without samples there is no mean, and size() - 1 below would wrap around.
  if (micros.empty()) return;
  // Sorts the caller's vector in place, so the order of the executions is lost afterwards.
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  state.counters["mean_us"] = sum / static_cast<double>(micros.size());
  // With 1,000 samples this is index 990, leaving nine slower ones above it. With 20 or 50 samples
  // the index is 19 or 49, so the figure is simply the slowest execution.
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// One prepared statement of ours, executed with one INTEGER parameter (or
// none) per iteration; every result row is read.
void RunOurs(benchmark::State& state, const char* sql, bool with_parameter, std::int32_t modulo) {
  TSelectFixture& fixture = Fixture();
  TLocalQueryExecution execution;
  TQueryStatement statement(fixture.Directory(), execution);
  statement.PrepareStatement(sql);
  // Taken after the prepare, so files_per_exec covers what the executions leave behind and not
  // what preparing may have created.
  const std::size_t files_before = fixture.PrivateFiles();
  TFieldDefinition parameter;
  parameter.DataType = dtINTEGER;
  parameter.DataSize = 4;
  // The first byte stays 1; the four bytes after it receive the value anew in each iteration.
  std::uint8_t buffer[5] = {1, 0, 0, 0, 0};
  std::vector<double> micros;
  std::int32_t n = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    // Cycles through 1 to modulo: with 12 the values run 1, 2 to 12 and then 1 again. This is
    // computed even for a query without a parameter, so modulo must not be 0.
    EncodeInt32(buffer + 1, n++ % modulo + 1);
    TStatementParameters p;
    if (with_parameter) {
      // Params and Buffer point at the locals above, which have to outlive ExecuteStatement.
      p.Count = 1;
      p.Params = std::span<const TFieldDefinition>(&parameter, 1);
      p.Buffer = buffer;
    }
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, p, false, plan);
    auto& cursor = *dynamic_cast<TLocalDataCursor*>(result);
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
    // The sample spans encoding the parameter, executing and reading all rows, including the
    // allocation of the record buffer.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // An average, since parameters may match different numbers of rows: 1,000 runs over days make 83
  // full cycles of 366 rows plus four blocks of 31, or 30.502 per execution.
  state.counters["rows_per_exec"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["files_per_exec"] =
      static_cast<double>(fixture.PrivateFiles() - files_before) / static_cast<double>(state.iterations());
  ReportTimes(state, micros);
}

void RunSQLite(benchmark::State& state, const char* sql, bool with_parameter, std::int32_t modulo) {
  sqlite3* db = Fixture().Db();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  std::vector<double> micros;
  std::int32_t n = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    // Binding works here because the statement is fresh or was reset at the end of the previous
    // iteration. The join has no placeholder to bind.
    if (with_parameter) sqlite3_bind_int(statement, 1, n++ % modulo + 1);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // Fetches the first column and keeps the compiler from dropping the read.
      benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
      ++rows;
    }
    sqlite3_reset(statement);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  sqlite3_finalize(statement);
  state.counters["rows_per_exec"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  ReportTimes(state, micros);
}

constexpr const char* kDaysQuery = "SELECT Id, V FROM days WHERE Score = ? ORDER BY V DESC";
constexpr const char* kIndexedQuery = "SELECT Id, V FROM big WHERE Score = ?";
// The addition makes the condition an expression instead of a plain column, so every row has to be
// tested.
constexpr const char* kScanQuery = "SELECT Id, V FROM big WHERE V + 0 = ?";
constexpr const char* kJoinQuery =
    "SELECT b1.V, b2.V, s.V FROM b1, b2, s WHERE b1.Score = s.Score AND b2.Score = b1.Score";

// 12 is the number of different Scores in days, so each block is queried in turn.
void BM_Ours_CannedDays(benchmark::State& state) { RunOurs(state, kDaysQuery, true, 12); }
void BM_SQLite_CannedDays(benchmark::State& state) { RunSQLite(state, kDaysQuery, true, 12); }
// Parameters 1 to 999 all exist as Scores, so each execution returns 100 rows.
void BM_Ours_IndexedWhere100k(benchmark::State& state) { RunOurs(state, kIndexedQuery, true, 999); }
void BM_SQLite_IndexedWhere100k(benchmark::State& state) { RunSQLite(state, kIndexedQuery, true, 999); }
void BM_Ours_ScanWhere100k(benchmark::State& state) { RunOurs(state, kScanQuery, true, 99999); }
void BM_SQLite_ScanWhere100k(benchmark::State& state) { RunSQLite(state, kScanQuery, true, 99999); }
void BM_Ours_Join3(benchmark::State& state) { RunOurs(state, kJoinQuery, false, 1); }
void BM_SQLite_Join3(benchmark::State& state) { RunSQLite(state, kJoinQuery, false, 1); }

BENCHMARK(BM_Ours_CannedDays)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_CannedDays)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_IndexedWhere100k)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_IndexedWhere100k)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_ScanWhere100k)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ScanWhere100k)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Join3)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_Join3)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
