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
#include "engine/components/vedrix_engine.h"
#include "engine/core/data_session.h"

namespace vedrix {
namespace {

std::int32_t Rows() { return bench::RecordTotal(100000); }

std::string Name(std::uint32_t n) { return "name " + std::to_string((n * 2654435761u) % 1000003u); }
std::int32_t Score(std::uint32_t n) { return static_cast<std::int32_t>((n * 7919u) % 100000u); }
std::string Body(std::uint32_t n) { return std::string(150 + (n * 37u) % 300u, static_cast<char>('a' + n % 26)); }

// Table "t" (Id primary, Name and Score indexed, a memo) in a fresh folder,
// every tenth record deleted; the directory stays open for the cursor row.
struct TVedrixTable {
  TLocalDataSession* session;
  TDataDirectory* directory;
  std::string folder;

  explicit TVedrixTable(const char* name) {
    folder = bench::FreshFolder("vedrix_tabmend_bench_", name);
    session = StartLocalDataSession(bench::SharedEngine());
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    auto cursor = bench::CreateMemoTable(*directory, "t", "Body");
    std::vector<std::uint8_t> r(cursor->RecordSize(), 0);
    const std::int32_t rows = Rows();
    for (std::int32_t n = 1; n <= rows; ++n) {
      const auto u = static_cast<std::uint32_t>(n);
      bench::AppendMemoRecord(*cursor, r, n, Name(u), Score(u), Body(u));
    }
    for (std::int32_t n = 10; n <= rows; n += 10) {
      cursor->SetCurrentRecordForChange(n);
      cursor->BeginEdit(r.data(), false);
      cursor->DeleteRecord(r.data());
    }
  }
  ~TVedrixTable() {
    CloseDirectory();
    std::filesystem::remove_all(folder);
  }
  void CloseDirectory() {
    if (directory != nullptr) session->CloseDataDirectory(directory, false);
    directory = nullptr;
  }
};

void BM_TabmendReorganize(benchmark::State& state) {
  TVEDRIXGlobals globals;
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
    auto cursor = std::make_unique<TLocalDataCursor>(*table->directory);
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
    bench::ExecOrAbort(db, "PRAGMA synchronous=OFF");
    bench::ExecOrAbort(db, "PRAGMA journal_mode=MEMORY");
    bench::ExecOrAbort(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score INTEGER, body TEXT)");
    bench::ExecOrAbort(db, "CREATE INDEX byname ON t(name)");
    bench::ExecOrAbort(db, "CREATE INDEX byscore ON t(score)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
    bench::ExecOrAbort(db, "BEGIN");
    for (std::int32_t n = 1; n <= Rows(); ++n) {
      const auto u = static_cast<std::uint32_t>(n);
      const std::string name = Name(u);
      const std::string body = Body(u);
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, Score(u));
      sqlite3_bind_text(insert, 4, body.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db, "DELETE FROM t WHERE id % 10 = 0");
    bench::ExecOrAbort(db, "COMMIT");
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
