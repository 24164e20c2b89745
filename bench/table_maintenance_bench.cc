// Table maintenance against SQLite 3 on the same rows, in one run:
// - optimise of a table with BLOBs and three indexes (a tenth of its records
//   deleted) against SQLite's VACUUM, with a plain copy of the same table
//   files as the floor of what rewriting them costs;
// - alter adding one field against SQLite's ALTER TABLE ADD COLUMN.
// Rows: VEDRIX_BENCH_RECORDS, else 100,000. Each benchmark builds its table
// untimed and times the one operation. Both sides at their default caches
// (the engine's 32 KiB data, 64 KiB index and 32 KiB BLOB cache per table,
// SQLite's 2,000 KiB). Optimise writes the records and then builds each
// index from its sorted keys.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "maintenance_rows.h"
#include "engine/core/data_session.h"

namespace vedrix {
namespace {

std::string Folder(const char* name) { return bench::FreshFolder("vedrix_tm_bench_", name); }

std::int32_t Rows() { return bench::MaintenanceRows(); }

// Stock-like table t: Id (unique primary), Name (indexed), Score (indexed),
// Body (memo); every tenth record deleted again.
struct TVedrix {
  TLocalDataSession* session;
  TDataDirectory* directory;
  std::string folder;

  TVedrix() {
    folder = Folder("vedrix");
    session = StartLocalDataSession(bench::SharedEngine());
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    bench::FillMaintenanceTable(*directory);
  }
  ~TVedrix() {
    session->CloseDataDirectory(directory, false);
    std::filesystem::remove_all(folder);
  }
  std::unique_ptr<TLocalDataCursor> NewCursor() {
    auto cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("t");
    cursor->SetExclusive(true);
    return cursor;
  }
  std::int64_t FileBytes() const {
    std::int64_t total = 0;
    for (const char* file : {"t.dat", "t.idx", "t.blb"}) {
      total += static_cast<std::int64_t>(std::filesystem::file_size(folder + file));
    }
    return total;
  }
};

struct TSqlite {
  sqlite3* db = nullptr;
  std::string folder;
  TSqlite() {
    folder = Folder("sqlite");
    sqlite3_open((folder + "t.db").c_str(), &db);
    bench::FillSqliteMaintenanceTable(db);
  }
  ~TSqlite() {
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
  }
};

void Report(benchmark::State& state, std::int64_t records, std::int64_t bytes) {
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_VedrixOptimize(benchmark::State& state) {
  std::int32_t written = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrix> table(std::in_place);
    bytes = table->FileBytes();
    auto cursor = table->NewCursor();
    state.ResumeTiming();
    written = cursor->OptimizeTable("", true);
    state.PauseTiming();
    cursor.reset();
    table.reset();
    state.ResumeTiming();
  }
  Report(state, written, bytes);
}

// The floor: the same three files copied as they are.
void BM_VedrixTableFileCopy(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrix> table(std::in_place);
    bytes = table->FileBytes();
    const std::string target = Folder("copy");
    state.ResumeTiming();
    for (const char* file : {"t.dat", "t.idx", "t.blb"}) {
      std::filesystem::copy_file(table->folder + file, target + file);
    }
    state.PauseTiming();
    std::filesystem::remove_all(target);
    table.reset();
    state.ResumeTiming();
  }
  Report(state, Rows() - Rows() / 10, bytes);
}

void BM_SqliteVacuum(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TSqlite> database(std::in_place);
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(database->folder + "t.db"));
    state.ResumeTiming();
    bench::ExecOrAbort(database->db, "VACUUM");
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  Report(state, Rows() - Rows() / 10, bytes);
}

void BM_VedrixAlterAddField(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrix> table(std::in_place);
    auto cursor = table->NewCursor();
    cursor->OpenCursor();
    std::vector<TFieldDefinition> fields;
    for (const TFieldDefinition* f : cursor->StoredFieldDefinitions()) fields.push_back(*f);
    TIndexSlots slots{};
    for (std::uint8_t slot = 0; slot <= 2; ++slot) slots[slot] = cursor->GetIndexDefinition(slot);
    cursor->CloseCursor(false);
    TFieldDefinition extra = bench::FieldDef("Extra", dtINTEGER, 0, 100);
    extra.Default = "7";
    fields.push_back(extra);
    TTableParams params;
    params.LastAutoIncID = -1;
    state.ResumeTiming();
    cursor->AlterTable(params, fields, 2, slots, {.SuppressBackups = true});
    state.PauseTiming();
    cursor.reset();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = Rows() - Rows() / 10;
}

void BM_SqliteAlterAddColumn(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TSqlite> database(std::in_place);
    state.ResumeTiming();
    bench::ExecOrAbort(database->db, "ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 7");
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = Rows() - Rows() / 10;
}

BENCHMARK(BM_VedrixOptimize)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VedrixTableFileCopy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteVacuum)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VedrixAlterAddField)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteAlterAddColumn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
