// What the SQL benchmarks share: a database with its private folder beside
// a SQLite reference database, reading a whole result set, and running one
// prepared query once per iteration on the engine and on SQLite 3.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace vedrix::bench {

// Fresh folders "<prefix>data" (directory "db" of a session of the shared
// engine, with its own file "ref.db" for SQLite, synchronous OFF) and
// "<prefix>private" (the session's private folder); both go at the end.
class TSqlBenchDatabase {
 public:
  explicit TSqlBenchDatabase(const char* prefix)
      : folder_(FreshFolder(prefix, "data")), private_(FreshFolder(prefix, "private")) {
    session_ = StartLocalDataSession(SharedEngine());
    session_->SetPrivateDirectory(private_);
    directory_ = session_->OpenDataDirectory("db", folder_, false, false, false);
    if (sqlite3_open((folder_ + "/ref.db").c_str(), &db_) != SQLITE_OK) std::abort();
    ExecOrAbort(db_, "PRAGMA synchronous=OFF");
  }
  ~TSqlBenchDatabase() {
    sqlite3_close(db_);
    SharedEngine().CloseDataSession(session_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::remove_all(private_, ec);
  }
  TSqlBenchDatabase(const TSqlBenchDatabase&) = delete;
  TSqlBenchDatabase& operator=(const TSqlBenchDatabase&) = delete;

  TDataDirectory& Directory() { return *directory_; }
  sqlite3* Db() { return db_; }

 protected:
  std::string folder_;
  std::string private_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Reads every row of a result cursor from its start; answers the row count.
inline std::int64_t ReadAllRows(TDataCursorBase* result) {
  auto& cursor = *dynamic_cast<TLocalDataCursor*>(result);
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  std::int64_t rows = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) ++rows;
  return rows;
}

// Prepares `sql` once on `directory` and executes it once per iteration,
// reading every result row; the counter `counter` is the rows per execution.
inline void RunPreparedQuery(benchmark::State& state, TDataDirectory& directory, const char* sql,
                             const char* counter) {
  TLocalQueryExecution execution;
  TQueryStatement statement(directory, execution);
  statement.PrepareStatement(sql);
  std::int64_t rows = 0;
  for (auto _ : state) {
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    rows += ReadAllRows(result);
  }
  state.counters[counter] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

// The same on SQLite: `sql` prepared once and stepped to its end per
// iteration, reading the first column of each row.
inline void RunPreparedSQLiteQuery(benchmark::State& state, sqlite3* db, const char* sql,
                                   const char* counter) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  std::int64_t rows = 0;
  for (auto _ : state) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
      ++rows;
    }
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  state.counters[counter] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

}  // namespace vedrix::bench
