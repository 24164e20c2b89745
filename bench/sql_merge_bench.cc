// UNION and INTERSECT of two 100,000-row SELECTs against SQLite 3 on the
// same data, side by side in one run. The tables l and r hold (Id, Score,
// V, W); V of l is 1..100,000 and V of r is 50,001..150,000, W = V mod 100,
// so half of the rows of each side also appear on the other: UNION yields
// 150,000 rows and INTERSECT 50,000. UNION ALL (200,000 rows, no index)
// shows what the two SELECTs cost without the merge. Every benchmark
// prepares once and executes per iteration, reading every result row.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_setup.h"
#include "bench/sql_bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace vedrix;

constexpr std::int32_t kRows = 100000;

class TMergeFixture : public bench::TSqlBenchDatabase {
 public:
  TMergeFixture() : TSqlBenchDatabase("vedrix_merge_") {
    MakeTable("l", 0);
    MakeTable("r", kRows / 2);
  }

 private:
  void MakeTable(const char* name, std::int32_t shift) {
    bench::MakeScoreTable(*directory_, db_, name, kRows, [shift](std::int32_t n) {
      return bench::TScoreRow{.Score = n % 1000, .V = n + shift, .W = (n + shift) % 100};
    });
  }
};

TMergeFixture& Fixture() {
  static TMergeFixture* fixture = new TMergeFixture;
  return *fixture;
}

void RunOurs(benchmark::State& state, const char* sql) {
  bench::RunPreparedQuery(state, Fixture().Directory(), sql, "rows_per_exec");
}

void RunSQLite(benchmark::State& state, const char* sql) {
  bench::RunPreparedSQLiteQuery(state, Fixture().Db(), sql, "rows_per_exec");
}

constexpr const char* kUnion = "SELECT V, W FROM l UNION SELECT V, W FROM r";
constexpr const char* kUnionAll = "SELECT V, W FROM l UNION ALL SELECT V, W FROM r";
constexpr const char* kIntersect = "SELECT V, W FROM l INTERSECT SELECT V, W FROM r";

void BM_Ours_Union2x100k(benchmark::State& state) { RunOurs(state, kUnion); }
void BM_SQLite_Union2x100k(benchmark::State& state) { RunSQLite(state, kUnion); }
void BM_Ours_UnionAll2x100k(benchmark::State& state) { RunOurs(state, kUnionAll); }
void BM_SQLite_UnionAll2x100k(benchmark::State& state) { RunSQLite(state, kUnionAll); }
void BM_Ours_Intersect2x100k(benchmark::State& state) { RunOurs(state, kIntersect); }
void BM_SQLite_Intersect2x100k(benchmark::State& state) { RunSQLite(state, kIntersect); }

BENCHMARK(BM_Ours_Union2x100k)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Union2x100k)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_UnionAll2x100k)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_UnionAll2x100k)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Intersect2x100k)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Intersect2x100k)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
