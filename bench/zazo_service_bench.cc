// zazo's service side: the backup of a year folder with 100 employees' day
// tables into a zip archive against the zip program, its restore against
// the unzip program (side by side in one run: the ratio of the two times is
// the figure), and the console's SELECT of a year's rows until the grid's
// first page is painted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/common/dataset_grid.h"
#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/service/console.h"
#include "apps/zazo/service/zip_archive.h"
#include "bench/offscreen_app.h"
#include "bench/program_bench_setup.h"
#include "engine/components/vedrix_engine.h"

namespace zazo::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kYear = 2024;
constexpr int kEmployees = 100;

// One data root for the whole run: 100 employees with their day tables.
struct TRig {
  TRig() : scratch_folder("zazo_service_bench_"), scratch(scratch_folder.Folder()) {
    root = scratch + "daten/";
    home = scratch + "home/";
    fs::create_directories(home);
    globals = std::make_unique<vedrix::TVEDRIXGlobals>();
    TDataRootPlan plan;
    plan.Folder = root;
    plan.Year = kYear;
    plan.Employees = kEmployees;
    BuildDataRoot(plan);
    year = root + std::to_string(kYear) + "/";
    for (const auto& entry : fs::recursive_directory_iterator(year)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
  }
  // The scratch folder goes last, after the component layer's objects.
  vedrix::bench::TScratchFolder scratch_folder;
  std::string scratch, root, home, year;
  std::uint64_t bytes = 0;
  std::unique_ptr<vedrix::TVEDRIXGlobals> globals;
};

TRig& Rig() {
  static TRig rig;
  return rig;
}

void Run(const std::string& command, benchmark::State& state) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void Throughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Rig().bytes));
}

// Zips the year folder into `archive`, as the program's backup does.
void ZipYear(const std::string& archive) {
  service::ZipFiles(archive, service::CollectFiles(Rig().year, "*.*", true), "zazo Jahrgang 2024");
}

// The archive the restores read, made when a backup has not left it.
void MakeArchive(const std::string& archive) {
  if (!fs::exists(archive)) ZipYear(archive);
}

void BM_BackupYearFolder(benchmark::State& state) {
  const std::string archive = Rig().scratch + "Daten.zip";
  for (auto _ : state) {
    fs::remove(archive);
    ZipYear(archive);
  }
  Throughput(state);
}
BENCHMARK(BM_BackupYearFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupYearFolderZipProgram(benchmark::State& state) {
  const std::string archive = Rig().scratch + "zip-r.zip";
  for (auto _ : state) {
    fs::remove(archive);
    Run("cd '" + Rig().year + "' && zip -r -q '" + archive + "' .", state);
  }
  Throughput(state);
}
BENCHMARK(BM_BackupYearFolderZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreYearFolder(benchmark::State& state) {
  const std::string archive = Rig().scratch + "Daten.zip";
  const std::string target = Rig().scratch + "ziel/";
  MakeArchive(archive);
  for (auto _ : state) {
    fs::remove_all(target);
    service::ExtractArchive(archive, target);
  }
  Throughput(state);
}
BENCHMARK(BM_RestoreYearFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreYearFolderUnzipProgram(benchmark::State& state) {
  const std::string archive = Rig().scratch + "Daten.zip";
  const std::string target = Rig().scratch + "ziel-unzip/";
  MakeArchive(archive);
  for (auto _ : state) {
    fs::remove_all(target);
    Run("unzip -q -o '" + archive + "' -d '" + target + "'", state);
  }
  Throughput(state);
}
BENCHMARK(BM_RestoreYearFolderUnzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console's "Ausführen" of a SELECT over one employee's year until the
// first page of the grid is painted.
void BM_ConsoleSelectToFirstPage(benchmark::State& state) {
  TDefs defs;
  vedrix::qt::TScriptedPrompt prompt;
  TFixedClock clock(TDate{std::chrono::year{kYear} / 3 / 15});
  TPrivateTempFolder temp;
  {
    std::FILE* ini = std::fopen((Rig().home + "zazo.ini").c_str(), "wb");
    std::fprintf(ini, "[Main]\r\nPath=%s\r\n", Rig().root.c_str());
    std::fclose(ini);
  }
  Tdm dm(defs, prompt, clock);
  if (StartProgram(dm, {Rig().home, temp.Path()}) != TStartResult::Running) {
    state.SkipWithError("the program did not start");
    return;
  }
  service::TConsole console(dm);
  std::int64_t rows = 0;
  for (auto _ : state) {
    console.RowLimitChanged();
    console.Run({"SELECT * FROM Y00001"}, "-1");
    vedrix::TVEDRIXQuery view;
    view.SetSessionName(std::string(kSessionName));
    view.SetDatabaseName("SQL");
    view.SetRequestLive(true);
    view.SetSQLLines(console.Query.SQLLines());
    view.Open();
    vedrix::TDataSource source(&console.Query);
    vedrix::qt::TDataSetTableModel model(source, view);
    vedrix::qt::TDBGrid grid;
    grid.SetDataSetModel(&model);
    grid.resize(800, 600);
    QPixmap page = grid.grab();
    benchmark::DoNotOptimize(page);
    rows = model.rowCount();
    grid.SetDataSetModel(nullptr);
  }
  console.Close();
  state.counters["rows"] = static_cast<double>(rows);
  ShutdownProgram(dm);
}
BENCHMARK(BM_ConsoleSelectToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zazo::bench

int main(int argc, char** argv) {
  vedrix::bench::TOffscreenApp app(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zazo::bench::Rig();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
