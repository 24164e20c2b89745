// Expression filters against SQLite 3 in one program, on 1M records.
//
// Table: Id (integer, unique primary key), Score (integer 0..999, indexed),
// Copy (the same value, no index), Other (integer 0..999, no index).
// SQLite: `t(id INTEGER PRIMARY KEY, score INTEGER, copy INTEGER, other
// INTEGER)` with an index on score, PRAGMA synchronous=OFF, the same rows.
//
// Each iteration activates one filter (evaluating it into its bitmap),
// reads the filtered record count and deactivates it; SQLite runs
// `SELECT COUNT(*) FROM t WHERE ...` with the same condition.
// - an indexed equality (0.1 % of the records) and the same condition on
//   the unindexed copy (a full scan);
// - an indexed BETWEEN (10 %) and the same on the copy;
// - an AND of the indexed BETWEEN and an unindexed condition.
// Items are the table's records per activation (records/s of the filter).
//
// VEDRIX_BENCH_RECORDS sets another record count.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

std::int32_t RecordTotal() { return bench::RecordTotal(1000000); }

std::int32_t ScoreOf(std::int32_t n) { return static_cast<std::int32_t>((std::int64_t{n} * 7919) % 1000); }
std::int32_t OtherOf(std::int32_t n) { return (n * 37) % 1000; }

// An INTEGER field of the benchmark table.
TFieldDefinition FieldDef(const char* name, std::uint16_t number) {
  return bench::FieldDef(name, dtINTEGER, 0, number);
}

class TFilterFixture {
 public:
  TFilterFixture() : database_("vedrix_filter_bench_"), records_(RecordTotal()) {
    MakeTable();
    MakeSQLite();
  }
  ~TFilterFixture() {
    sqlite3_close(db_);
    cursor_.reset();
  }

  TLocalDataCursor& Cursor() { return *cursor_; }
  std::int32_t Records() const { return records_; }
  sqlite3* Db() { return db_; }

 private:
  void MakeTable() {
    cursor_ = bench::CreateScoreTable(
        database_.Directory(), {FieldDef("Id", 1), FieldDef("Score", 2), FieldDef("Copy", 3), FieldDef("Other", 4)}, 2);
    TDataTable& table = *cursor_->DataTable();
    table.Locks().WriteLockTable();
    {
      bench::TBulkAppender appender(*cursor_);
      for (std::int32_t n = 1; n <= records_; ++n) {
        std::uint8_t* buffer = appender.Clear();
        const std::int32_t score = ScoreOf(n), other = OtherOf(n);
        cursor_->Layout().PutField(1, buffer, &n);
        cursor_->Layout().PutField(2, buffer, &score);
        cursor_->Layout().PutField(3, buffer, &score);
        cursor_->Layout().PutField(4, buffer, &other);
        appender.Append();
      }
    }
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
    cursor_->ForceRefresh();
  }

  void MakeSQLite() {
    if (sqlite3_open((database_.Folder() + "/t.db").c_str(), &db_) != SQLITE_OK) std::abort();
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, score INTEGER, copy INTEGER, other INTEGER)");
    Exec("CREATE INDEX t_score ON t(score)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t n = 1; n <= records_; ++n) {
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, ScoreOf(n));
      sqlite3_bind_int(insert, 3, ScoreOf(n));
      sqlite3_bind_int(insert, 4, OtherOf(n));
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("ANALYZE");
  }

  void Exec(const char* sql) { bench::ExecOrAbort(db_, sql); }

  bench::TBenchDatabase database_;
  std::int32_t records_;
  std::unique_ptr<TLocalDataCursor> cursor_;
  sqlite3* db_ = nullptr;
};

TFilterFixture& Fixture() {
  static TFilterFixture fixture;
  return fixture;
}

// Activates the filter, counts, deactivates; reports records/s over the table.
void RunFilter(benchmark::State& state, const char* text) {
  TFilterFixture& f = Fixture();
  TLocalDataCursor& cursor = f.Cursor();
  TAddFilterParams params;
  params.FilterExpr = text;
  params.CalculateCosts = true;
  TFilter* filter = cursor.AddFilter(params);
  std::int64_t counted = 0;
  for (auto _ : state) {
    cursor.ActivateFilter(filter);
    counted += cursor.RecordCount();
    cursor.DeactivateFilter(filter);
  }
  state.counters["level"] = filter->OptimizeLevel();
  state.counters["rows"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * f.Records());
  cursor.DropFilter(filter);
}

void RunSQLite(benchmark::State& state, const char* where) {
  TFilterFixture& f = Fixture();
  sqlite3_stmt* count = nullptr;
  const std::string sql = std::string("SELECT COUNT(*) FROM t WHERE ") + where;
  if (sqlite3_prepare_v2(f.Db(), sql.c_str(), -1, &count, nullptr) != SQLITE_OK) std::abort();
  std::int64_t counted = 0;
  for (auto _ : state) {
    if (sqlite3_step(count) != SQLITE_ROW) state.SkipWithError("no count");
    counted += sqlite3_column_int(count, 0);
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * f.Records());
}

void BM_FilterIndexedEquality(benchmark::State& s) { RunFilter(s, "Score = 123"); }
void BM_SQLiteIndexedEquality(benchmark::State& s) { RunSQLite(s, "score = 123"); }
void BM_FilterScanEquality(benchmark::State& s) { RunFilter(s, "Copy = 123"); }
void BM_SQLiteScanEquality(benchmark::State& s) { RunSQLite(s, "copy = 123"); }
void BM_FilterIndexedBetween(benchmark::State& s) { RunFilter(s, "Score BETWEEN 100 AND 199"); }
void BM_SQLiteIndexedBetween(benchmark::State& s) { RunSQLite(s, "score BETWEEN 100 AND 199"); }
void BM_FilterScanBetween(benchmark::State& s) { RunFilter(s, "Copy BETWEEN 100 AND 199"); }
void BM_SQLiteScanBetween(benchmark::State& s) { RunSQLite(s, "copy BETWEEN 100 AND 199"); }
void BM_FilterIndexedAndScanned(benchmark::State& s) { RunFilter(s, "Score BETWEEN 100 AND 199 AND Other < 500"); }
void BM_SQLiteIndexedAndScanned(benchmark::State& s) { RunSQLite(s, "score BETWEEN 100 AND 199 AND other < 500"); }

BENCHMARK(BM_FilterIndexedEquality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexedEquality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterScanEquality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanEquality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterIndexedBetween)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexedBetween)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterScanBetween)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanBetween)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterIndexedAndScanned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexedAndScanned)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
