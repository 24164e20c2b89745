// What a custom function costs per call: one filter over a table of 1M
// records calls the application's function once per record through the
// component layer's bridge (the engine's argument record becomes a
// parameters collection, the handler's answer a value of the declared type)
// against the same filter with the built-in ABS doing the same work.
// SQLite 3's application-defined function against its built-in abs() stands
// beside them as the reference. Items are records filtered.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/vedrix_engine.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"

namespace vedrix {
namespace {

constexpr int kRecords = 1000000;
// Half of the values -500000 .. 499999 have an absolute value above this.
constexpr const char* kThreshold = "250000";

// One table of kRecords records (n from -500000 up), built once per
// process; the engine's custom function MyAbs is declared before it starts.
class TFilterBench {
 public:
  static TFilterBench& Get() {
    static TFilterBench bench;
    return bench;
  }
  ~TFilterBench() {
    db_.reset();
    globals_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Calls of the custom function's handler so far.
  std::int64_t calls = 0;

  // Records the filter keeps, walked from the start.
  int Count(const std::string& expression) {
    TLocalDataCursor cursor(*db_->Handle());
    cursor.SetTableName("big");
    cursor.OpenCursor();
    TAddFilterParams params;
    params.FilterExpr = expression;
    cursor.ActivateFilter(cursor.AddFilter(params));
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    int count = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ++count;
    return count;
  }

 private:
  TFilterBench()
      : folder_((std::filesystem::temp_directory_path() / "vedrix_custom_function_bench").string()) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    globals_ = std::make_unique<TVEDRIXGlobals>();
    TVEDRIXEngineInstance& instance = globals_->EngineInstance();
    instance.Functions()
        .CreateFunction(TFieldType::ftInteger, "MyAbs")
        .Params()
        .CreateFunctionParam(TFieldType::ftInteger);
    instance.SetOnCustomFunction(
        [this](TVEDRIXEngineInstance&, const std::string&, TVEDRIXParams& params, TVariant& result) {
          ++calls;
          const std::int64_t n = params[0].Value().Integer();
          result = TVariant(n < 0 ? -n : n);
        });
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Bench");
    db_->SetDirectory(folder_);
    db_->Execute("CREATE TABLE digits (d INTEGER)");
    for (int d = 0; d < 1000; ++d) db_->Execute("INSERT INTO digits (d) VALUES (" + std::to_string(d) + ")");
    db_->Execute("CREATE TABLE big (n INTEGER)");
    db_->Execute("INSERT INTO big (n) SELECT a.d * 1000 + b.d - 500000 FROM digits a, digits b");
  }

  std::string folder_;
  std::unique_ptr<TVEDRIXGlobals> globals_;
  std::unique_ptr<TVEDRIXDatabase> db_;
};

void RunFilter(benchmark::State& state, const std::string& expression) {
  TFilterBench& bench = TFilterBench::Get();
  const std::int64_t calls_before = bench.calls;
  for (auto _ : state) {
    const int kept = bench.Count(expression);
    if (kept != kRecords / 2 - 1) state.SkipWithError(("wrong count " + std::to_string(kept)).c_str());
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  // Handler calls per filtered record: 1 for the custom function, 0 for ABS.
  state.counters["handler_calls_per_record"] =
      static_cast<double>(bench.calls - calls_before) / static_cast<double>(state.iterations() * kRecords);
}

void BM_FilterCustomFunction(benchmark::State& state) {
  RunFilter(state, std::string("MyAbs(n) > ") + kThreshold);
}
BENCHMARK(BM_FilterCustomFunction)->Unit(benchmark::kMillisecond);

void BM_FilterBuiltinFunction(benchmark::State& state) {
  RunFilter(state, std::string("ABS(n) > ") + kThreshold);
}
BENCHMARK(BM_FilterBuiltinFunction)->Unit(benchmark::kMillisecond);

// ---- SQLite reference ----------------------------------------------------------------

void SqliteMyAbs(sqlite3_context* context, int, sqlite3_value** argv) {
  const sqlite3_int64 n = sqlite3_value_int64(argv[0]);
  sqlite3_result_int64(context, n < 0 ? -n : n);
}

class TSqliteBench {
 public:
  static TSqliteBench& Get() {
    static TSqliteBench bench;
    return bench;
  }
  ~TSqliteBench() {
    sqlite3_close(db_);
    std::filesystem::remove(file_);
  }
  int Count(const std::string& expression) {
    const std::string sql = "SELECT count(*) FROM big WHERE " + expression;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    int count = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
  }

 private:
  TSqliteBench() : file_((std::filesystem::temp_directory_path() / "vedrix_custom_function_ref.db").string()) {
    std::filesystem::remove(file_);
    if (sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) std::abort();
    sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_create_function(db_, "myabs", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &SqliteMyAbs, nullptr,
                            nullptr);
    sqlite3_exec(db_,
                 "CREATE TABLE big (n INTEGER);"
                 "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 999999) "
                 "INSERT INTO big SELECT x - 500000 FROM c;",
                 nullptr, nullptr, nullptr);
  }
  std::string file_;
  sqlite3* db_ = nullptr;
};

void RunSqlite(benchmark::State& state, const std::string& expression) {
  TSqliteBench& bench = TSqliteBench::Get();
  for (auto _ : state) {
    const int kept = bench.Count(expression);
    if (kept != kRecords / 2 - 1) state.SkipWithError(("wrong count " + std::to_string(kept)).c_str());
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SqliteCustomFunction(benchmark::State& state) {
  RunSqlite(state, std::string("myabs(n) > ") + kThreshold);
}
BENCHMARK(BM_SqliteCustomFunction)->Unit(benchmark::kMillisecond);

void BM_SqliteBuiltinFunction(benchmark::State& state) {
  RunSqlite(state, std::string("abs(n) > ") + kThreshold);
}
BENCHMARK(BM_SqliteBuiltinFunction)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
