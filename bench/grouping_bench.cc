// Grouping and aggregates against SQLite 3 on the same rows, side by side
// in one run:
// - the five balance queries of the time recording, prepared once and all
//   five executed per day change (the day's week and month as parameters)
//   on a 366-row day table: p50 and p95 per day change;
// - SELECT g, COUNT(*), SUM(v) ... GROUP BY g with 10 and 10,000 groups
//   over VEDRIX_BENCH_RECORDS rows (default 1,000,000), every result row
//   read.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_setup.h"
#include "bench/day_change_timing.h"
#include "bench/sql_bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/lib/fixed_codec.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "tests/sql/day_table_fixture.h"

namespace {

using namespace vedrix;
using Clock = std::chrono::steady_clock;
namespace dt = vedrix::day_table;

// Loads identical rows into the engine's directory and the SQLite database, both inherited from
// the base class. The day table goes in through SQL text run on both sides, the big table through
// a bulk append here and a prepared insert there.
class TGroupingFixture : public bench::TSqlBenchDatabase {
 public:
  TGroupingFixture()
      : TSqlBenchDatabase("vedrix_grouping_"), days_(dt::MakeYear()) {
    MakeDayTable();
    MakeBigTable(bench::RecordTotal(1000000));
  }

  const std::vector<dt::TDay>& Days() const { return days_; }

 private:
  // Runs one statement that yields no rows to read. The statement is declared after the execution
  // object it was given, so it is destroyed first.
  void Run(const std::string& sql) {
    TLocalQueryExecution execution;
    TQueryStatement statement(*directory_, execution);
    statement.PrepareStatement(sql);
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
  }

  void MakeDayTable() {
    const std::string table = "Y00001";
    // The order matters: the table, then its indexes, then one insert per day. The same texts run
    // on both engines.
    std::vector<std::string> sql{dt::CreateTableSql(table)};
    for (const std::string& s : dt::CreateIndexSql(table)) sql.push_back(s);
    for (const dt::TDay& d : days_) sql.push_back(dt::InsertSql(table, d));
    // Applies to the SQLite side only; the engine's statements run outside this transaction.
    bench::ExecOrAbort(db_, "BEGIN");
    for (const std::string& s : sql) {
      Run(s);
      bench::ExecOrAbort(db_, s.c_str());
    }
    bench::ExecOrAbort(db_, "COMMIT");
    bench::ExecOrAbort(db_, "ANALYZE");
  }

  // big: Id (key), G10 (index ByScore), G10K, V.
  void MakeBigTable(std::int32_t rows) {
    // The 2 after the field list makes G10 the indexed column; G10K has no index on either side.
    auto cursor = bench::CreateScoreTable(*directory_,
                                          {bench::FieldDef("Id", dtINTEGER, 0, 1), bench::FieldDef("G10", dtINTEGER, 0, 2),
                                           bench::FieldDef("G10K", dtINTEGER, 0, 3), bench::FieldDef("V", dtINTEGER, 0, 4)},
                                          2, "big");
    TDataTable& table = *cursor->DataTable();
    // Held over the whole append and the flush, and released only once both headers are written.
    table.Locks().WriteLockTable();
    {
      // The inner block ends the appender's life before the buffers are flushed.
      bench::TBulkAppender appender(*cursor);
      for (std::int32_t n = 1; n <= rows; ++n) {
        std::uint8_t* buffer = appender.Clear();
        // The row n = 12345 gets G10 5, G10K 2345 and V 415 (86415 % 1000). With 1,000,000 rows
        // that makes 10 groups of 100,000 or 10,000 groups of 100. The SQLite loop below repeats
        // these formulas and must change with them.
        const std::int32_t g10 = n % 10, g10k = n % 10000, v = n * 7 % 1000;
        cursor->Layout().PutField(1, buffer, &n);
        cursor->Layout().PutField(2, buffer, &g10);
        cursor->Layout().PutField(3, buffer, &g10k);
        cursor->Layout().PutField(4, buffer, &v);
        appender.Append();
      }
    }
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
    cursor.reset();
    bench::ExecOrAbort(db_, "CREATE TABLE big(Id INTEGER PRIMARY KEY, G10 INTEGER, G10K INTEGER, V INTEGER)");
    bench::ExecOrAbort(db_, "CREATE INDEX big_g10 ON big(G10)");
    // One transaction for the whole load; without it SQLite would commit each insert separately.
    bench::ExecOrAbort(db_, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO big VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t n = 1; n <= rows; ++n) {
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, n % 10);
      sqlite3_bind_int(insert, 3, n % 10000);
      sqlite3_bind_int(insert, 4, n * 7 % 1000);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db_, "COMMIT");
    // Gathers statistics for SQLite's query planner, so it has to follow the load.
    bench::ExecOrAbort(db_, "ANALYZE");
  }

  std::vector<dt::TDay> days_;
};

TGroupingFixture& Fixture() {
  // Created on first use and shared by the benchmarks. The static is only a pointer, so the
  // fixture's destructor does not run at exit.
  static TGroupingFixture* fixture = new TGroupingFixture;
  return *fixture;
}

void BM_BalanceQueriesPerDayChange_Ours(benchmark::State& state) {
  TGroupingFixture& fixture = Fixture();
  // Declared before the statements that refer to it, so it outlives them.
  TLocalQueryExecution execution;
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  for (const std::string& sql : dt::BalanceQueries("Y00001", 5)) {
    statements.push_back(std::make_unique<TQueryStatement>(fixture.Directory(), execution));
    statements.back()->PrepareStatement(dt::EngineText(sql));
  }
  TFieldDefinition parameter;
  parameter.DataType = dtINTEGER;
  parameter.DataSize = 4;
  // The parameter record: a leading byte that stays 1, then the four-byte integer at offset 1.
  std::uint8_t buffer[5] = {1, 0, 0, 0, 0};
  bench::TimeDayChanges(state, Fixture().Days(), [&](const dt::TDay& d) {
    std::int64_t rows = 0;
    for (std::size_t q = 0; q < statements.size(); ++q) {
      // Parameters are chosen by the query's position, so the statements must keep the order of
      // BalanceQueries. An empty list leaves p at its defaults; otherwise only the first value is
      // used.
      const std::vector<std::int32_t> values = bench::BalanceParameters(q, d);
      TStatementParameters p;
      if (!values.empty()) {
        EncodeInt32(buffer + 1, values[0]);
        p.Count = 1;
        // A span is only a view, so the field definition lives outside the lambda, as does the
        // buffer that each query overwrites in turn.
        p.Params = std::span<const TFieldDefinition>(&parameter, 1);
        p.Buffer = buffer;
      }
      TDataCursorBase* result = nullptr;
      std::string plan;
      statements[q]->ExecuteStatement(result, p, false, plan);
      // Each result is read before the next query runs, so reading belongs to the work of a day
      // change.
      rows += bench::ReadAllRows(result);
    }
    return rows;
  }, false);
}

void BM_BalanceQueriesPerDayChange_SQLite(benchmark::State& state) {
  bench::RunSqliteBalanceQueries(state, Fixture().Db(), Fixture().Days(), false);
}

void RunGroupByOurs(benchmark::State& state, const char* sql) {
  bench::RunPreparedQuery(state, Fixture().Directory(), sql, "groups");
}

void RunGroupBySQLite(benchmark::State& state, const char* sql) {
  bench::RunPreparedSQLiteQuery(state, Fixture().Db(), sql, "groups");
}

// Both engines get the same text, which works because table and column names are equal on both
// sides.
constexpr const char* kGroup10 = "SELECT G10, COUNT(*), SUM(V) FROM big GROUP BY G10";
constexpr const char* kGroup10K = "SELECT G10K, COUNT(*), SUM(V) FROM big GROUP BY G10K";

void BM_GroupBy10Groups_Ours(benchmark::State& state) { RunGroupByOurs(state, kGroup10); }
void BM_GroupBy10Groups_SQLite(benchmark::State& state) { RunGroupBySQLite(state, kGroup10); }
void BM_GroupBy10000Groups_Ours(benchmark::State& state) { RunGroupByOurs(state, kGroup10K); }
void BM_GroupBy10000Groups_SQLite(benchmark::State& state) { RunGroupBySQLite(state, kGroup10K); }

// A fixed count gives both engines the same number of day changes, so their percentiles rest on
// equal samples.
BENCHMARK(BM_BalanceQueriesPerDayChange_Ours)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueriesPerDayChange_SQLite)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupBy10Groups_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy10Groups_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy10000Groups_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy10000Groups_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
