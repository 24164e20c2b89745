// The cost of the component layer over the engine: one-row INSERTs run
// through the database component's Execute against the same statement
// prepared and executed directly on the engine directory, with SQLite 3's
// prepared-and-stepped INSERT beside them as the reference.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_engine.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace vedrix {
namespace {

// The process-wide objects and one database folder per benchmark.
class TComponentBench {
 public:
  explicit TComponentBench(const std::string& name)
      : folder_((std::filesystem::temp_directory_path() / ("vedrix_comp_bench_" + name)).string()) {
    // Clears what an interrupted run may have left, so that CREATE TABLE below starts in an empty
    // folder.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    globals_ = std::make_unique<TVEDRIXGlobals>();
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Bench");
    db_->SetDirectory(folder_);
    db_->Execute("CREATE TABLE t (id INTEGER, name VARCHAR(20))");
  }
  ~TComponentBench() {
    // The explicit resets end the database first, then the globals, and both before the folder is
    // deleted. Left to the members' own destruction, they would go only after this body, with
    // their folder already removed.
    db_.reset();
    globals_.reset();
    std::filesystem::remove_all(folder_);
  }
  TVEDRIXDatabase& Db() { return *db_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::unique_ptr<TVEDRIXGlobals> globals_;
  // Declared after globals_, so that it is also destroyed first if the constructor throws.
  std::unique_ptr<TVEDRIXDatabase> db_;
};

// The same text goes to all three benchmarks. The tables have no key, so the repeated id 1 is no
// conflict, and each table grows by a row per iteration.
constexpr const char* kInsert = "INSERT INTO t (id, name) VALUES (1, 'Anna')";

void BM_InsertThroughDatabaseComponent(benchmark::State& state) {
  TComponentBench bench("component");
  for (auto _ : state) benchmark::DoNotOptimize(bench.Db().Execute(kInsert));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertThroughDatabaseComponent);

void BM_InsertThroughStatementDirectly(benchmark::State& state) {
  TComponentBench bench("statement");
  bench.Db().Open();
  TDataDirectory& directory = *bench.Db().Handle();
  // Both objects are made anew for each row, so the time covers construction, preparing, execution
  // and destruction, not execution alone.
  for (auto _ : state) {
    TLocalQueryExecution execution;
    TQueryStatement statement(directory, execution);
    statement.PrepareStatement(kInsert);
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    benchmark::DoNotOptimize(statement.RowsAffected());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertThroughStatementDirectly);

void BM_InsertSqliteReference(benchmark::State& state) {
  const std::string file = (std::filesystem::temp_directory_path() / "vedrix_comp_bench_ref.db").string();
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  // With synchronous off, SQLite hands its writes to the operating system without waiting for the
  // disk.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name VARCHAR(20))", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    // Prepared and finalized per row, to match the engine runs, which also start from the SQL text
    // each time. A statement left unfinalized would make sqlite3_close refuse with SQLITE_BUSY.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertSqliteReference);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
