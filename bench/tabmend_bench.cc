// Tabmend's reorganisation of one table against the engine and SQLite 3 on
// the same rows, in one run:
// - BM_TabmendReorganize: the program's whole path ("Reorganisieren" with
//   its dialogs answered: exclusive open check, two optimise passes, the
//   backups kept);
// - BM_CursorOptimize: one OptimizeTable on the cursor directly, keeping
//   backups as Tabmend's first pass does;
// - BM_SqliteVacuum: SQLite's VACUUM of the same rows.
// Rows: VEDRIX_BENCH_RECORDS, else 100,000 (a tenth deleted again). Each
// iteration builds its table untimed and times the one operation.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/tabmend/tabmend_core.h"
#include "bench_setup.h"
#include "maintenance_rows.h"
#include "engine/components/database.h"
#include "engine/components/vedrix_engine.h"
#include "engine/core/data_session.h"

namespace vedrix {
namespace {

std::int32_t Rows() { return bench::MaintenanceRows(); }

// The process's one engine: Tabmend's components and the rows' set-up share it.
TVEDRIXGlobals& Globals() {
  static TVEDRIXGlobals globals;
  return globals;
}

// Table "t" (Id primary, Name and Score indexed, a memo) in a fresh folder,
// every tenth record deleted; the folder stays open as a database for the
// cursor row.
struct TVedrixTable {
  std::string folder;
  std::unique_ptr<TVEDRIXDatabase> database;

  explicit TVedrixTable(const char* name) {
    Globals();
    folder = bench::FreshFolder("vedrix_tabmend_bench_", name);
    database = std::make_unique<TVEDRIXDatabase>();
    database->SetDatabaseName(std::string("Rows_") + name);
    database->SetDirectory(folder);
    database->Open();
    bench::FillMaintenanceTable(*database->Handle());
  }
  ~TVedrixTable() {
    CloseDirectory();
    std::filesystem::remove_all(folder);
  }
  TDataDirectory& Directory() { return *database->Handle(); }
  void CloseDirectory() { database.reset(); }
};

void BM_TabmendReorganize(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrixTable> table(std::in_place, "tabmend");
    table->CloseDirectory();
    qt::TScriptedPrompt prompt;
    prompt.AnswerConfirm(qt::mrYes);  // start the reorganisation
    prompt.AnswerConfirm(qt::mrNo);   // keep the backups
    std::optional<tabmend::TTabmendCore> core(std::in_place, prompt, nullptr, table->folder);
    core->Start();
    state.ResumeTiming();
    core->Reorganize();
    state.PauseTiming();
    if (prompt.PendingAnswers() != 0 || core->Log().size() != 9) state.SkipWithError("the run did not finish");
    core.reset();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = Rows() - Rows() / 10;
}

void BM_CursorOptimize(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrixTable> table(std::in_place, "cursor");
    auto cursor = std::make_unique<TLocalDataCursor>(table->Directory());
    cursor->SetTableName("t");
    cursor->SetExclusive(true);
    state.ResumeTiming();
    cursor->OptimizeTable("", false);
    state.PauseTiming();
    cursor.reset();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = Rows() - Rows() / 10;
}

void BM_SqliteVacuum(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = bench::FreshFolder("vedrix_tabmend_bench_", "sqlite");
    sqlite3* db = nullptr;
    sqlite3_open((folder + "t.db").c_str(), &db);
    bench::FillSqliteMaintenanceTable(db);
    state.ResumeTiming();
    bench::ExecOrAbort(db, "VACUUM");
    state.PauseTiming();
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.counters["rows"] = Rows() - Rows() / 10;
}

BENCHMARK(BM_TabmendReorganize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CursorOptimize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteVacuum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
