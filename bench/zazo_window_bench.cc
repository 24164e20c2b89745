// zazo's main window against its data layer alone, side by side in one run
// (Qt's offscreen platform).
//
// Start-up: from nothing to a logged-in employee on a data root of 100
// employees. Window: creating the data module and the main window (start-up
// with the list of employee names), showing it, logging in through the login
// page's edits and button, and going to the time page (today's week located,
// the grid's model made, the captions set, the window painted). Data layer:
// creating the data module, StartProgram and LoginEmployee (his day table
// with its five balance queries). p50 and p95 per start.
//
// Day change: moving the shown day table one row on the time page. Window:
// the move as the grid's model and the page follow it (the five balance
// queries re-run, the enable rule and the captions, the grid's selection)
// and a synchronous repaint of the grid. Data layer: the same move and the
// five results read, nothing drawn. p50 and p95 per change.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/login.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/ui/main_window.h"
#include "apps/zazo/ui/time_page.h"
#include "bench/day_change_timing.h"
#include "bench/offscreen_app.h"
#include "bench/program_bench_setup.h"
#include "bench/zazo_start_timing.h"
#include "engine/components/vedrix_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using vedrix::bench::Globals;
constexpr int kEmployees = 100;
constexpr const char* kLogin = "ma50";
constexpr const char* kPassword = "geheim";

// A data root of 100 employees (ma50 with a password) and the program
// folder whose zazo.ini names it; removed with the object.
class TDataRoot {
 public:
  TDataRoot() {
    Globals();
    zazo::BuildDataRoot({.Folder = folder_, .Year = 2024, .Employees = kEmployees});
    vedrix::qt::TScriptedPrompt prompt;
    zazo::TDefs defs;
    zazo::Tdm dm(defs, prompt, clock_);
    PROGRAM_BENCH_CHECK(zazo::StartProgram(dm, {folder_, temp_.Path()}) == zazo::TStartResult::Running);
    PROGRAM_BENCH_CHECK(dm.tblMA.Locate("LoginName", vedrix::TVariant(kLogin), 0));
    dm.tblMA.Edit();
    dm.tblMA.FieldByName("LoginPasswort").SetAsString(kPassword);
    dm.tblMA.Post();
    zazo::ShutdownProgram(dm);
  }
  const std::string& Folder() const { return folder_; }
  const std::string& Temp() const { return temp_.Path(); }
  const zazo::TFixedClock& Today() const { return clock_; }

 private:
  // Removed last, after everything that has files open in it.
  vedrix::bench::TScratchFolder scratch_{"zazo_window_bench_"};
  const std::string folder_ = scratch_.Folder();
  zazo::TFixedClock clock_{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  zazo::TPrivateTempFolder temp_;
};

// The program with its window, logged in on the time page.
struct TWindowRun {
  explicit TWindowRun(const TDataRoot& root) : dm(defs, prompt, root.Today()), context{dm, prompt, root.Today()} {
    window = std::make_unique<zazo::ui::TfrmMain>(context, zazo::TStartOptions{root.Folder(), root.Temp()});
    PROGRAM_BENCH_CHECK(window->StartResult() == zazo::TStartResult::Running);
    window->resize(1100, 720);
    window->show();
    zazo::ui::TLoginPage& login = *window->LoginPage();
    login.edLoginName()->setText(QString::fromLatin1(kLogin));
    login.edPasswort()->setText(QString::fromLatin1(kPassword));
    login.btnLogIn()->click();
    PROGRAM_BENCH_CHECK(window->LoggedIn());
    window->PageControl()->setCurrentIndex(zazo::ui::tabZeiten);
    window->repaint();
    PROGRAM_BENCH_CHECK(window->PageControl()->currentIndex() == zazo::ui::tabZeiten);
  }
  zazo::ui::TTimePage& Time() { return *static_cast<zazo::ui::TTimePage*>(window->Page(zazo::ui::tabZeiten)); }

  vedrix::qt::TScriptedPrompt prompt;
  zazo::TDefs defs;
  zazo::Tdm dm;
  zazo::ui::TUiContext context;
  std::unique_ptr<zazo::ui::TfrmMain> window;
};

void BM_StartToTimePage_Window(benchmark::State& state) {
  TDataRoot root;
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto run = std::make_unique<TWindowRun>(root);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
    run.reset();
  }
  vedrix::bench::ReportPercentiles(state, micros);
}

void BM_StartToLoggedIn_DataLayer(benchmark::State& state) {
  TDataRoot root;
  vedrix::bench::TimeStartToLoggedIn(state, root.Folder(), root.Temp(), root.Today(), kLogin, kPassword, kEmployees);
}

// Moves the day table one row, back to the first at the end.
void MoveOneRow(zazo::Tdm& dm) {
  if (dm.tblCurr.MoveBy(1) == 0) dm.tblCurr.First();
}

void BM_DayChange_Window(benchmark::State& state) {
  TDataRoot root;
  TWindowRun run(root);
  vedrix::qt::TDBGrid& grid = *run.Time().Grid();
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    MoveOneRow(run.dm);
    grid.viewport()->repaint();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  PROGRAM_BENCH_CHECK(run.Time().BalanceLabel("Woche")->text().startsWith(QStringLiteral("Wochensaldo KW ")));
  vedrix::bench::ReportPercentiles(state, micros);
}

void BM_DayChange_DataLayer(benchmark::State& state) {
  TDataRoot root;
  vedrix::qt::TScriptedPrompt prompt;
  zazo::TDefs defs;
  zazo::Tdm dm(defs, prompt, root.Today());
  PROGRAM_BENCH_CHECK(zazo::StartProgram(dm, {root.Folder(), root.Temp()}) == zazo::TStartResult::Running);
  PROGRAM_BENCH_CHECK(zazo::LoginEmployee(dm, kLogin, kPassword) == zazo::TLoginResult::LoggedIn);
  std::vector<double> micros;
  double sum = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    MoveOneRow(dm);
    sum += vedrix::bench::ShownBalancesSum(dm);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(sum);
  vedrix::bench::ReportPercentiles(state, micros);
}

BENCHMARK(BM_StartToTimePage_Window)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartToLoggedIn_DataLayer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DayChange_Window)->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_DayChange_DataLayer)->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
  vedrix::bench::TOffscreenApp app(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
