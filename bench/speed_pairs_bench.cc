// The engine against SQLite 3 on the same rows, side by side in one run, at
// three cache budgets, each pair named by its budget (the label repeats
// both sides' figures):
// - default: the engine's defaults (data 32 KiB, index 64 KiB, BLOB 32 KiB
//   per table) against SQLite's default page cache (2,000 KiB);
// - equal2M: the engine's three caches together 2 MiB (data 1 MiB, index
//   768 KiB, BLOB 256 KiB) against SQLite at 2 MiB;
// - equal64M: 64 MiB on both sides (data 32 MiB, index 24 MiB, BLOB 8 MiB).
// Workloads on a 100,000-row table (Id key, Score indexed, V, W): 100 point
// lookups by key, an indexed range count and sum over 10 % of the rows, an
// unindexed filter count, a full scan reading every row, an indexed WHERE
// returning 100 rows; UPDATE and DELETE of 10 % of the rows in one
// statement; a bulk insert of 100,000 rows in one transaction and 10,000
// single inserts (each its own change) into a table with two secondary
// indexes; and the five balance queries of the time recording
// per day change on a day table (p50 and p95), also with the session's
// strict change detection, and in the durable modes of both sides (the
// engine's session with forced flush against SQLite in WAL mode with
// synchronous FULL).
// Fairness: the tables are loaded and flushed before timing, the engine's
// table objects open with the budget in force and the first execution is
// not timed, so each cache holds what its budget allows, not the whole
// table. SQLite runs with synchronous OFF and its default rollback journal;
// the engine does not force flushes. Inserts go through the cursor's
// AppendRecord, which takes the table write lock and the record lock a
// program's insert takes; the SQL statements take the locks of their own
// transaction. The fixture folders are removed at the end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_setup.h"
#include "bench/day_change_timing.h"
#include "bench/engine_balance_queries.h"
#include "bench/ratio_reporter.h"
#include "bench/sql_bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/client/remote_directory.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "tests/sql/day_table_fixture.h"

namespace {

using namespace vedrix;
using Clock = std::chrono::steady_clock;
namespace dt = vedrix::day_table;

constexpr std::int32_t kRows = 100000;

struct TScoreValues {
  std::int32_t Score, V, W;
};

struct TBudget {
  const char* Name;
  std::int32_t Data, Index, Blob;  // bytes per table; 0: the engine's default
  std::int32_t SQLiteKiB;
};

constexpr TBudget kBudgets[] = {
    {"default", 0, 0, 0, 2000},
    {"equal2M", 1024 * 1024, 768 * 1024, 256 * 1024, 2048},
    {"equal64M", 32 * 1024 * 1024, 24 * 1024 * 1024, 8 * 1024 * 1024, 65536},
};

class TSpeedFixture : public bench::TSqlBenchDatabase {
 public:
  TSpeedFixture() : TSqlBenchDatabase("vedrix_speed_"), days_(dt::MakeYear()) {
    bench::MakeScoreTable(*directory_, db_, "big", kRows, [](std::int32_t n) {
      return bench::TScoreRow{.Score = n % 1000,
                              .V = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * 7919 % 100000),
                              .W = n};
    });
    // The table DELETE empties a tenth of and gets back untimed.
    bench::MakeScoreTable(*directory_, db_, "gone", kRows, [](std::int32_t n) {
      return bench::TScoreRow{.Score = n % 1000,
                              .V = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * 7919 % 100000),
                              .W = n};
    });
    MakeDayTable();
  }
  const std::vector<dt::TDay>& Days() const { return days_; }
  const std::string& Folder() const { return folder_; }
  void SetStrict(bool strict) { session_->SetStrictChangeDetection(strict); }
  // Forced flush on the engine's side, WAL with synchronous FULL on
  // SQLite's; off: no forced flush, SQLite's rollback journal, synchronous OFF.
  void SetDurable(bool durable) {
    session_->SetForceBufferFlush(durable);
    bench::ExecOrAbort(db_, durable ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    bench::ExecOrAbort(db_, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  }

  // Puts `budget` in force for the tables opened from now on, on both sides.
  void ApplyBudget(const TBudget& budget) {
    TDataEngine& engine = bench::SharedEngine();
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.MaxDataBufferSize = budget.Data != 0 ? budget.Data : 32768;
      s.MaxIndexBufferSize = budget.Index != 0 ? budget.Index : 65536;
      s.MaxBlobBufferSize = budget.Blob != 0 ? budget.Blob : 32768;
    });
    // The counts must not cap a large budget of small records.
    const std::int32_t count = budget.Data != 0 ? 1 << 22 : 8192;
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.MaxDataBufferCount = s.MaxIndexBufferCount = s.MaxBlobBufferCount = count;
    });
    bench::ExecOrAbort(db_, ("PRAGMA cache_size=-" + std::to_string(budget.SQLiteKiB)).c_str());
  }

 private:
  void MakeDayTable() {
    const std::string table = "Y00001";
    TLocalQueryExecution execution;
    std::vector<std::string> sql{dt::CreateTableSql(table)};
    for (const std::string& s : dt::CreateIndexSql(table)) sql.push_back(s);
    for (const dt::TDay& d : days_) sql.push_back(dt::InsertSql(table, d));
    bench::ExecOrAbort(db_, "BEGIN");
    for (const std::string& s : sql) {
      TQueryStatement statement(*directory_, execution);
      statement.PrepareStatement(s);
      TDataCursorBase* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
      bench::ExecOrAbort(db_, s.c_str());
    }
    bench::ExecOrAbort(db_, "COMMIT");
    bench::ExecOrAbort(db_, "ANALYZE");
  }

  std::vector<dt::TDay> days_;
};

// Made by the first benchmark that runs; main removes it (and its folders).
std::unique_ptr<TSpeedFixture> g_fixture;

TSpeedFixture& Fixture() {
  if (!g_fixture) g_fixture = std::make_unique<TSpeedFixture>();
  return *g_fixture;
}

const TBudget& BudgetOf(benchmark::State& state) {
  const TBudget& budget = kBudgets[state.range(0)];
  Fixture().ApplyBudget(budget);
  const std::string engine_side =
      budget.Data == 0 ? "engine 32K+64K+32K" : "engine " + std::to_string((budget.Data + budget.Index + budget.Blob) >> 10) + "K";
  state.SetLabel(std::string(budget.Name) + ": " + engine_side + " / SQLite " +
                 std::to_string(budget.SQLiteKiB) + "K");
  return budget;
}

using bench::TIntParameter;

// The keys of one iteration's point lookups: spread over the table.
std::int32_t LookupKey(std::int64_t iteration, std::int32_t i) {
  return static_cast<std::int32_t>((iteration * 7919 + i * 104729) % kRows) + 1;
}

// ---- queries without parameters -------------------------------------------------

void RunOurs(benchmark::State& state, const char* sql) {
  BudgetOf(state);
  TLocalQueryExecution execution;
  TQueryStatement statement(Fixture().Directory(), execution);
  statement.PrepareStatement(sql);
  auto execute = [&] {
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    return bench::ReadAllRows(result);
  };
  execute();  // not timed: the caches fill to their budget
  std::int64_t rows = 0;
  for (auto _ : state) rows += execute();
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void RunSQLite(benchmark::State& state, const char* sql) {
  BudgetOf(state);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Fixture().Db(), sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  auto execute = [&] {
    std::int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
      ++rows;
    }
    sqlite3_reset(statement);
    return rows;
  };
  execute();
  std::int64_t rows = 0;
  for (auto _ : state) rows += execute();
  sqlite3_finalize(statement);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

constexpr const char* kRangeCountSum = "SELECT COUNT(*), SUM(V) FROM big WHERE Score >= 100 AND Score < 200";
constexpr const char* kUnindexedCount = "SELECT COUNT(*) FROM big WHERE V < 25000";
constexpr const char* kFullScan = "SELECT Id, Score, V, W FROM big";
constexpr const char* kIndexed100 = "SELECT Id, Score, V, W FROM big WHERE Score = 7";

void BM_RangeCountSum_Ours(benchmark::State& state) { RunOurs(state, kRangeCountSum); }
void BM_RangeCountSum_SQLite(benchmark::State& state) { RunSQLite(state, kRangeCountSum); }
void BM_UnindexedCount_Ours(benchmark::State& state) { RunOurs(state, kUnindexedCount); }
void BM_UnindexedCount_SQLite(benchmark::State& state) { RunSQLite(state, kUnindexedCount); }
void BM_FullScan_Ours(benchmark::State& state) { RunOurs(state, kFullScan); }
void BM_FullScan_SQLite(benchmark::State& state) { RunSQLite(state, kFullScan); }
void BM_IndexedWhere100Rows_Ours(benchmark::State& state) { RunOurs(state, kIndexed100); }
void BM_IndexedWhere100Rows_SQLite(benchmark::State& state) { RunSQLite(state, kIndexed100); }

// ---- UPDATE of 10 % of the rows (an indexed range), one transaction ----------
// Both sides change the same 10,000 rows per iteration; the engine's
// statement takes the locks its own transaction takes.

constexpr const char* kUpdateTenth = "UPDATE big SET W = W + 1 WHERE Score >= 300 AND Score < 400";

void BM_UpdateTenth_Ours(benchmark::State& state) {
  BudgetOf(state);
  TLocalQueryExecution execution;
  TQueryStatement statement(Fixture().Directory(), execution);
  statement.PrepareStatement(kUpdateTenth);
  auto execute = [&] {
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    return statement.RowsAffected();
  };
  execute();
  for (auto _ : state) {
    if (execute() != kRows / 10) state.SkipWithError("not every row was updated");
  }
}

void BM_UpdateTenth_SQLite(benchmark::State& state) {
  BudgetOf(state);
  sqlite3* db = Fixture().Db();
  auto execute = [&] {
    bench::ExecOrAbort(db, "BEGIN");
    bench::ExecOrAbort(db, kUpdateTenth);
    bench::ExecOrAbort(db, "COMMIT");
    return sqlite3_changes(db);
  };
  execute();
  for (auto _ : state) {
    if (execute() != kRows / 10) state.SkipWithError("not every row was updated");
  }
}

// ---- DELETE of 10 % of the rows (an indexed range), one transaction ----------
// Both sides delete the same 10,000 rows per iteration and get them back
// untimed (INSERT ... SELECT from the unchanged table).

constexpr const char* kDeleteTenth = "DELETE FROM gone WHERE Score >= 300 AND Score < 400";
constexpr const char* kRestoreTenth = "INSERT INTO gone SELECT Id, Score, V, W FROM big WHERE Score >= 300 AND Score < 400";

std::int64_t ExecuteOurs(TQueryStatement& statement) {
  TDataCursorBase* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
  return statement.RowsAffected();
}

void BM_DeleteTenth_Ours(benchmark::State& state) {
  BudgetOf(state);
  TLocalQueryExecution execution;
  TQueryStatement remove(Fixture().Directory(), execution);
  remove.PrepareStatement(kDeleteTenth);
  TQueryStatement restore(Fixture().Directory(), execution);
  restore.PrepareStatement(kRestoreTenth);
  // Not timed: the caches fill to their budget.
  if (ExecuteOurs(remove) != kRows / 10 || ExecuteOurs(restore) != kRows / 10) std::abort();
  for (auto _ : state) {
    if (ExecuteOurs(remove) != kRows / 10) state.SkipWithError("not every row was deleted");
    state.PauseTiming();
    if (ExecuteOurs(restore) != kRows / 10) state.SkipWithError("the rows did not come back");
    state.ResumeTiming();
  }
}

void BM_DeleteTenth_SQLite(benchmark::State& state) {
  BudgetOf(state);
  sqlite3* db = Fixture().Db();
  auto execute = [&](const char* sql) {
    bench::ExecOrAbort(db, "BEGIN");
    bench::ExecOrAbort(db, sql);
    bench::ExecOrAbort(db, "COMMIT");
    return sqlite3_changes(db);
  };
  if (execute(kDeleteTenth) != kRows / 10 || execute(kRestoreTenth) != kRows / 10) std::abort();
  for (auto _ : state) {
    if (execute(kDeleteTenth) != kRows / 10) state.SkipWithError("not every row was deleted");
    state.PauseTiming();
    if (execute(kRestoreTenth) != kRows / 10) state.SkipWithError("the rows did not come back");
    state.ResumeTiming();
  }
}

// ---- inserts into a table with two secondary indexes ---------------------------
// A fresh table per iteration (made and dropped untimed): Id (unique
// primary index), Score and V each with an index, W; SQLite: Id INTEGER
// PRIMARY KEY and two indexes. Bulk: 100,000 rows in one transaction;
// single: 10,000 rows, each insert a change of its own (the engine's
// AppendRecord outside a transaction, SQLite's autocommit).

constexpr std::int32_t kSingleInserts = 10000;

TScoreValues InsertRow(std::int32_t n) {
  return {n % 1000, static_cast<std::int32_t>(static_cast<std::int64_t>(n) * 7919 % 100000), n};
}

std::unique_ptr<TLocalDataCursor> MakeInsertTable(TDataDirectory& directory) {
  {
    TLocalDataCursor creator(directory);
    creator.SetTableName("ins");
    creator.SetExclusive(true);
    TIndexSlots slots;
    slots[0].KeyFields[0] = 1;
    slots[0].KeyUnique = true;
    slots[1].IndexName = "ByScore";
    slots[1].KeyFields[0] = 2;
    slots[2].IndexName = "ByV";
    slots[2].KeyFields[0] = 3;
    std::vector<TFieldDefinition> fields{bench::FieldDef("Id", dtINTEGER, 0, 1),
                                         bench::FieldDef("Score", dtINTEGER, 0, 2),
                                         bench::FieldDef("V", dtINTEGER, 0, 3), bench::FieldDef("W", dtINTEGER, 0, 4)};
    creator.CreateTable(TTableParams{}, fields, 2, slots);
  }
  auto cursor = std::make_unique<TLocalDataCursor>(directory);
  cursor->SetTableName("ins");
  cursor->OpenCursor();
  return cursor;
}

void DropInsertTable(std::unique_ptr<TLocalDataCursor>& cursor) {
  cursor->CloseCursor(false);
  cursor->SetExclusive(true);
  cursor->DeleteTable();
  cursor.reset();
}

void InsertOurs(TLocalDataCursor& cursor, std::vector<std::uint8_t>& record, std::int32_t n) {
  const TScoreValues row = InsertRow(n);
  cursor.InitRecord(record.data());
  cursor.Layout().PutField(1, record.data(), &n);
  cursor.Layout().PutField(2, record.data(), &row.Score);
  cursor.Layout().PutField(3, record.data(), &row.V);
  cursor.Layout().PutField(4, record.data(), &row.W);
  cursor.AppendRecord(record.data());
}

void RunInsertsOurs(benchmark::State& state, std::int32_t rows, bool one_transaction) {
  BudgetOf(state);
  TDataDirectory& directory = Fixture().Directory();
  const std::vector<std::string> tables{"ins"};
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TLocalDataCursor> cursor = MakeInsertTable(directory);
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    state.ResumeTiming();
    if (one_transaction) directory.StartTransaction(false, &tables);
    for (std::int32_t n = 1; n <= rows; ++n) InsertOurs(*cursor, record, n);
    if (one_transaction) directory.CommitTransaction(false, true, false);
    state.PauseTiming();
    if (cursor->RecordCount() != rows) state.SkipWithError("rows missing");
    DropInsertTable(cursor);
    state.ResumeTiming();
  }
}

void RunInsertsSQLite(benchmark::State& state, std::int32_t rows, bool one_transaction) {
  BudgetOf(state);
  sqlite3* db = Fixture().Db();
  for (auto _ : state) {
    state.PauseTiming();
    bench::ExecOrAbort(db, "CREATE TABLE ins(Id INTEGER PRIMARY KEY, Score INTEGER, V INTEGER, W INTEGER)");
    bench::ExecOrAbort(db, "CREATE INDEX ins_score ON ins(Score)");
    bench::ExecOrAbort(db, "CREATE INDEX ins_v ON ins(V)");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO ins VALUES(?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    state.ResumeTiming();
    if (one_transaction) bench::ExecOrAbort(db, "BEGIN");
    for (std::int32_t n = 1; n <= rows; ++n) {
      const TScoreValues row = InsertRow(n);
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, row.Score);
      sqlite3_bind_int(insert, 3, row.V);
      sqlite3_bind_int(insert, 4, row.W);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    if (one_transaction) bench::ExecOrAbort(db, "COMMIT");
    state.PauseTiming();
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db, "DROP TABLE ins");
    state.ResumeTiming();
  }
}

void BM_BulkInsert2Indexes_Ours(benchmark::State& state) { RunInsertsOurs(state, kRows, true); }
void BM_BulkInsert2Indexes_SQLite(benchmark::State& state) { RunInsertsSQLite(state, kRows, true); }
void BM_SingleInserts2Indexes_Ours(benchmark::State& state) { RunInsertsOurs(state, kSingleInserts, false); }
void BM_SingleInserts2Indexes_SQLite(benchmark::State& state) { RunInsertsSQLite(state, kSingleInserts, false); }

// ---- 100 point lookups by key per iteration ------------------------------------

constexpr const char* kPointLookup = "SELECT V FROM big WHERE Id = ?";

void BM_PointLookups100_Ours(benchmark::State& state) {
  BudgetOf(state);
  TLocalQueryExecution execution;
  TQueryStatement statement(Fixture().Directory(), execution);
  statement.PrepareStatement(kPointLookup);
  TIntParameter parameter;
  auto lookups = [&](std::int64_t iteration) {
    std::int64_t rows = 0;
    for (std::int32_t i = 0; i < 100; ++i) {
      TDataCursorBase* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, parameter.Bind(LookupKey(iteration, i)), false, plan);
      rows += bench::ReadAllRows(result);
    }
    return rows;
  };
  lookups(-1);
  std::int64_t rows = 0, iteration = 0;
  for (auto _ : state) rows += lookups(iteration++);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void BM_PointLookups100_SQLite(benchmark::State& state) {
  BudgetOf(state);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Fixture().Db(), kPointLookup, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  auto lookups = [&](std::int64_t iteration) {
    std::int64_t rows = 0;
    for (std::int32_t i = 0; i < 100; ++i) {
      sqlite3_bind_int(statement, 1, LookupKey(iteration, i));
      while (sqlite3_step(statement) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
        ++rows;
      }
      sqlite3_reset(statement);
    }
    return rows;
  };
  lookups(-1);
  std::int64_t rows = 0, iteration = 0;
  for (auto _ : state) rows += lookups(iteration++);
  sqlite3_finalize(statement);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

// ---- the five balance queries per day change -----------------------------------

void RunBalanceOurs(benchmark::State& state, bool strict, bool durable = false) {
  BudgetOf(state);
  TSpeedFixture& fixture = Fixture();
  fixture.SetStrict(strict);
  fixture.SetDurable(durable);
  bench::RunLocalBalanceQueries(state, fixture.Directory(), "Y00001", fixture.Days());
  fixture.SetStrict(false);
  fixture.SetDurable(false);
}

// The same five statements through a remote session of a database server
// (loopback, in this process, on the same engine and folder): each
// execution runs on the server and the rows come back through the result
// cursor.
void BM_BalanceQueriesRemote_Ours(benchmark::State& state) {
  BudgetOf(state);
  TSpeedFixture& fixture = Fixture();
  bench::RunRemoteBalanceQueries(state, "vedrix_speed_", "Speed", fixture.Folder(), "Y00001", fixture.Days());
}

void BM_BalanceQueries_Ours(benchmark::State& state) { RunBalanceOurs(state, false); }
void BM_BalanceQueriesStrict_Ours(benchmark::State& state) { RunBalanceOurs(state, true); }
void BM_BalanceQueriesFlush_Ours(benchmark::State& state) { RunBalanceOurs(state, false, true); }

void BM_BalanceQueries_SQLite(benchmark::State& state) {
  BudgetOf(state);
  bench::RunSqliteBalanceQueries(state, Fixture().Db(), Fixture().Days(), true);
}

void BM_BalanceQueriesWalFull_SQLite(benchmark::State& state) {
  BudgetOf(state);
  Fixture().SetDurable(true);
  bench::RunSqliteBalanceQueries(state, Fixture().Db(), Fixture().Days(), true);
  Fixture().SetDurable(false);
}

void Budgets(benchmark::internal::Benchmark* b) { b->ArgName("budget")->DenseRange(0, 2); }

BENCHMARK(BM_PointLookups100_Ours)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointLookups100_SQLite)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeCountSum_Ours)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeCountSum_SQLite)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnindexedCount_Ours)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnindexedCount_SQLite)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullScan_Ours)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullScan_SQLite)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexedWhere100Rows_Ours)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexedWhere100Rows_SQLite)->Apply(Budgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateTenth_Ours)->Apply(Budgets)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateTenth_SQLite)->Apply(Budgets)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteTenth_Ours)->Apply(Budgets)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteTenth_SQLite)->Apply(Budgets)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkInsert2Indexes_Ours)->Apply(Budgets)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkInsert2Indexes_SQLite)->Apply(Budgets)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleInserts2Indexes_Ours)->Apply(Budgets)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleInserts2Indexes_SQLite)->Apply(Budgets)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalanceQueries_Ours)->Apply(Budgets)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueriesStrict_Ours)->Apply(Budgets)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueries_SQLite)->Apply(Budgets)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueriesRemote_Ours)->Apply(Budgets)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueriesFlush_Ours)->Apply(Budgets)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueriesWalFull_SQLite)->Apply(Budgets)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The strict, remote and forced-flush variants against SQLite's plain and
  // durable runs; the remote run against the local one as well.
  vedrix::bench::TRatioReporter reporter(
      std::map<std::string, std::string>{{"BM_BalanceQueriesStrict", "BM_BalanceQueries"},
                                         {"BM_BalanceQueriesRemote", "BM_BalanceQueries"},
                                         {"BM_BalanceQueriesFlush", "BM_BalanceQueriesWalFull"}},
      {.Pairs = {{"BM_BalanceQueriesRemote_Ours", "BM_BalanceQueries_Ours"}}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_fixture.reset();
  return 0;
}
