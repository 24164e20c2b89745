// Several processes inserting into one table at once against one process
// inserting the same number of records, the engine and SQLite 3 side by side
// in one program.
//
// Rows: Id (integer, the unique primary key), five strings of 20 and five
// integers, with one secondary index on the first string. Each run inserts
// VEDRIX_BENCH_RECORDS rows (default 10,000) one by one, every insert its own
// change (table write lock, unique check, keys, flush without forcing the
// operating system's buffers); with P processes each inserts every P-th
// Id. The time is the wall-clock time from the first fork to the last
// child's exit; a run whose table does not end with every row is an error.
//
// SQLite: one connection per process, WAL journal, synchronous=OFF (the
// engine does not force its writes to disk either), a busy timeout of 60 s,
// autocommit inserts through a prepared statement; Id is the INTEGER
// PRIMARY KEY, with one index on s1.
//
// The parent opens nothing of either database: every table and connection
// lives in a forked child, so that no lock or descriptor crosses a fork.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"

namespace vedrix {
namespace {

std::string Text(std::uint32_t n, int field) {
  return "v" + std::to_string((n * 2654435761u + static_cast<std::uint32_t>(field) * 97u) % 1000003u);
}

std::int32_t Number(std::uint32_t n, int field) {
  return static_cast<std::int32_t>((n * 7919u + static_cast<std::uint32_t>(field)) % 100000u);
}

// Runs each body in a child process of its own, all at once; answers
// whether every child exited with 0.
bool RunInChildren(const std::vector<std::function<int()>>& bodies) {
  std::vector<pid_t> children;
  for (const auto& body : bodies) {
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      int code = 98;
      try {
        code = body();
      } catch (...) {
        code = 99;
      }
      std::_Exit(code);
    }
    children.push_back(pid);
  }
  bool all_done = true;
  for (const pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) all_done = false;
  }
  return all_done;
}

// ---------------------------------------------------------------------------
// The engine: each child has an engine, a session and a cursor of its own.

struct TVedrixProcess {
  std::unique_ptr<TDataEngine> engine = std::make_unique<TDataEngine>();
  TLocalDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;

  explicit TVedrixProcess(const std::string& folder) {
    engine->Initialize("vedrix.lck");
    session = StartLocalDataSession(*engine);
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
  }
  ~TVedrixProcess() { session->CloseDataDirectory(directory, false); }
  std::unique_ptr<TLocalDataCursor> Cursor(bool exclusive) {
    auto cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("t");
    cursor->SetExclusive(exclusive);
    return cursor;
  }
};

int CreateVedrixTable(const std::string& folder) {
  TVedrixProcess process(folder);
  std::vector<TFieldDefinition> fields;
  fields.push_back(bench::FieldDef("Id", dtINTEGER, 0, 1));
  for (int i = 1; i <= 5; ++i) {
    fields.push_back(bench::FieldDef(("S" + std::to_string(i)).c_str(), dtSTRING, 20,
                                     static_cast<std::uint16_t>(1 + i)));
  }
  for (int i = 1; i <= 5; ++i) {
    fields.push_back(bench::FieldDef(("N" + std::to_string(i)).c_str(), dtINTEGER, 0,
                                     static_cast<std::uint16_t>(6 + i)));
  }
  TIndexSlots slots{};
  slots[0].KeyFields[0] = 1;
  slots[0].KeyUnique = true;
  slots[1].IndexName = "ByS1";
  slots[1].KeyFields[0] = 2;
  process.Cursor(true)->CreateTable({}, fields, 1, slots);
  return 0;
}

int InsertVedrixRows(const std::string& folder, std::int32_t first, std::int32_t step, std::int32_t rows) {
  TVedrixProcess process(folder);
  auto cursor = process.Cursor(false);
  cursor->OpenCursor();
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  for (std::int32_t id = first; id <= rows; id += step) {
    cursor->InitRecord(r.data());
    cursor->Layout().PutField(1, r.data(), &id);
    const auto n = static_cast<std::uint32_t>(id);
    for (int i = 0; i < 5; ++i) cursor->Layout().PutField(2 + i, r.data(), Text(n, i).c_str());
    for (int i = 0; i < 5; ++i) {
      const std::int32_t v = Number(n, i);
      cursor->Layout().PutField(7 + i, r.data(), &v);
    }
    cursor->AppendRecord(r.data());
  }
  return 0;
}

int CheckVedrixRows(const std::string& folder, std::int32_t rows) {
  TVedrixProcess process(folder);
  auto cursor = process.Cursor(false);
  cursor->OpenCursor();
  return cursor->TotalRecordCount() == rows ? 0 : 1;
}

// ---------------------------------------------------------------------------
// SQLite.

int CreateSqliteTable(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  bench::ExecOrAbort(db, "PRAGMA journal_mode=WAL");
  bench::ExecOrAbort(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, "
                         "n1 INTEGER, n2 INTEGER, n3 INTEGER, n4 INTEGER, n5 INTEGER)");
  bench::ExecOrAbort(db, "CREATE INDEX by_s1 ON t(s1)");
  sqlite3_close(db);
  return 0;
}

int InsertSqliteRows(const std::string& path, std::int32_t first, std::int32_t step, std::int32_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 60000);
  bench::ExecOrAbort(db, "PRAGMA synchronous=OFF");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
  int code = 0;
  for (std::int32_t id = first; id <= rows && code == 0; id += step) {
    const auto n = static_cast<std::uint32_t>(id);
    sqlite3_bind_int(insert, 1, id);
    for (int i = 0; i < 5; ++i) sqlite3_bind_text(insert, 2 + i, Text(n, i).c_str(), -1, SQLITE_TRANSIENT);
    for (int i = 0; i < 5; ++i) sqlite3_bind_int(insert, 7 + i, Number(n, i));
    if (sqlite3_step(insert) != SQLITE_DONE) code = 2;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return code;
}

int CheckSqliteRows(const std::string& path, std::int32_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  const bool right = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == rows;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return right ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The benchmarks. arg: processes.

struct TInsertFunctions {
  std::function<int(const std::string&)> Create;
  std::function<int(const std::string&, std::int32_t, std::int32_t, std::int32_t)> Insert;
  std::function<int(const std::string&, std::int32_t)> Check;
};

void RunConcurrentInserts(benchmark::State& state, const char* name, const std::string& file,
                          const TInsertFunctions& functions) {
  const auto processes = static_cast<std::int32_t>(state.range(0));
  const std::int32_t rows = bench::RecordTotal(10000);
  for (auto _ : state) {
    const std::string folder = bench::FreshFolder("vedrix_concurrent_bench_", name);
    const std::string target = folder + file;
    if (!RunInChildren({[&] { return functions.Create(target); }})) {
      state.SkipWithError("creating the table failed");
      return;
    }
    std::vector<std::function<int()>> inserters;
    for (std::int32_t p = 1; p <= processes; ++p) {
      inserters.push_back([&, p] { return functions.Insert(target, p, processes, rows); });
    }
    const auto start = std::chrono::steady_clock::now();
    const bool inserted = RunInChildren(inserters);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!inserted || !RunInChildren({[&] { return functions.Check(target, rows); }})) {
      state.SkipWithError("an inserting process failed or rows are missing");
      return;
    }
    std::filesystem::remove_all(folder);
  }
  state.counters["rows"] = rows;
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_VedrixConcurrentInserts(benchmark::State& state) {
  // The folder is the database; the target names it.
  RunConcurrentInserts(state, "vedrix", "",
                       {.Create = CreateVedrixTable, .Insert = InsertVedrixRows, .Check = CheckVedrixRows});
}

void BM_SqliteConcurrentInserts(benchmark::State& state) {
  RunConcurrentInserts(state, "sqlite", "t.db",
                       {.Create = CreateSqliteTable, .Insert = InsertSqliteRows, .Check = CheckSqliteRows});
}

BENCHMARK(BM_VedrixConcurrentInserts)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteConcurrentInserts)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
