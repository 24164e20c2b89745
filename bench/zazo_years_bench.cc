// zazo's year commands and grid exports, one run.
//
// Creating a year: next year made from a data root of 100 employees with
// their day tables (the program's CreateYear: exclusive check, confirmation,
// copies of the employee, model and settings tables, connecting the new
// year, its calendar template, one day table per employee, the old year
// reconnected). Counters: the seconds of the whole command and the share
// of its phases: copying the year's files with connecting the new year and
// building Y0; building the 100 day tables (each a copy of Y0's files, the
// employee number written, the table opened); reconnecting the old year.
//
// Filling the year plan: FillYearPlan over the shown employee's 366 days
// (every row read, its kind of day decided, the position restored), in ms.
//
// Exports: a year's time grid (366 rows, 17 columns of displayed texts, the
// header row) written as CSV and as an Excel workbook to a file, against
// Python's csv module writing the same rows (";", CR LF, Windows-1252) to a
// file in one run of the interpreter (its own timing of the writes alone).
// Both sides open, write and close the file; the program's own export also
// syncs a temporary file and renames it into place, reported apart as
// synced_replace_ms. Counters: python_csv_ms and ours_ms per file and
// ours/python as ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/data/year_plan.h"
#include "apps/zazo/data/years.h"
#include "apps/zazo/export/csv_writer.h"
#include "apps/zazo/export/xls_writer.h"
#include "bench/program_bench_setup.h"
#include "engine/components/vedrix_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using vedrix::bench::Globals;
using vedrix::bench::TScratchFolder;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A running program on a data root of `employees` employees, logged in as
// the first.
struct TProgram {
  explicit TProgram(int employees) {
    Globals();
    folder = scratch.Folder();
    zazo::BuildDataRoot({.Folder = folder, .Year = 2024, .Employees = employees, .BLand = 1});
    std::ofstream(folder + "zazo.ini", std::ios::binary) << "[Main]\r\nPath=" << folder << "\r\n";
    dm = std::make_unique<zazo::Tdm>(defs, prompt, clock);
    if (zazo::StartProgram(*dm, {folder, temp.Path()}) != zazo::TStartResult::Running) std::abort();
    zazo::OpenUserFile(*dm);
    if (!dm->tblCurr.Active()) std::abort();
  }
  ~TProgram() { dm.reset(); }

  TScratchFolder scratch{"zazo_years_bench_"};
  std::string folder;
  zazo::TPrivateTempFolder temp;
  zazo::TDefs defs;
  vedrix::qt::TScriptedPrompt prompt;
  zazo::TFixedClock clock{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  std::unique_ptr<zazo::Tdm> dm;
};

void BM_CreateYear100Employees(benchmark::State& state) {
  TProgram program(100);
  double total = 0, copy = 0, tables = 0, restore = 0;
  int runs = 0;
  for (auto _ : state) {
    program.prompt.AnswerConfirm(vedrix::qt::mrYes);
    program.prompt.AnswerTaskDialog(vedrix::qt::mrOk);
    program.prompt.AnswerMessage();
    Clock::time_point shown, hidden;
    zazo::TYearCreationView view;
    view.ShowProgress = [&](int) { shown = Clock::now(); };
    view.HideProgress = [&] { hidden = Clock::now(); };
    const Clock::time_point start = Clock::now();
    if (zazo::CreateYear(*program.dm, 2025, 1, view) != zazo::TCreateYearResult::Created) std::abort();
    const Clock::time_point end = Clock::now();
    total += Seconds(end - start);
    copy += Seconds(shown - start);
    tables += Seconds(hidden - shown);
    restore += Seconds(end - hidden);
    ++runs;
    state.PauseTiming();
    std::filesystem::remove_all(program.folder + "2025");
    state.ResumeTiming();
  }
  state.counters["seconds"] = total / runs;
  state.counters["copy_connect_Y0_share"] = copy / total;
  state.counters["day_tables_share"] = tables / total;
  state.counters["reconnect_share"] = restore / total;
}
BENCHMARK(BM_CreateYear100Employees)->Iterations(2)->Unit(benchmark::kSecond);

void BM_FillYearPlan366Days(benchmark::State& state) {
  TProgram program(1);
  std::size_t days = 0;
  for (auto _ : state) {
    const zazo::TYearPlan plan = zazo::FillYearPlan(*program.dm);
    benchmark::DoNotOptimize(plan);
    days = 0;
    for (const auto& month : plan.Cells) {
      for (const auto& cell : month) days += cell.TagID > 0 ? 1 : 0;
    }
  }
  if (days != 366) std::abort();
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_FillYearPlan366Days)->Unit(benchmark::kMillisecond);

// A year's time grid as the page shows it.
zazo::exporting::TExportSheet YearGrid() {
  using namespace std::chrono;
  static const char* const kDays[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  zazo::exporting::TExportSheet sheet;
  zazo::exporting::TExportRow header;
  for (const char* text :
       {"Tag", "Datum", "KW", "Feiertag Sondertag", "Tag Bezeichnung", "Urlaubs-/ Krankentage", "Arbeits Beginn",
        "1. Pause", "2. Pause", "Abwesend Beginn", "Abwesend Ende", "Abwesend Arbeit", "Arbeits Ende", "Tages Arbeit",
        "Tages Soll", "Tages Saldo", "Anrechnung"}) {
    header.push_back({zazo::exporting::TCellKind::Text, text, 0});
  }
  sheet.Rows.push_back(header);
  int n = 0;
  for (sys_days day{year{2024} / January / 1}; day <= sys_days{year{2024} / December / 31}; day += days{1}, ++n) {
    const year_month_day date{day};
    const int wd = static_cast<int>(weekday{day}.iso_encoding());
    char datum[16];
    std::snprintf(datum, sizeof datum, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
    const bool work = wd <= 5 && n % 13 != 0;
    const std::vector<std::string> texts = {kDays[wd - 1],
                                            datum,
                                            std::to_string(n / 7 + 1),
                                            n % 37 == 0 ? "Feiertag" : "",
                                            n % 37 == 0 ? "Tag der Dt. Einheit" : "",
                                            n % 13 == 0 ? "Tarifurlaub" : "",
                                            work ? "08:00" : "",
                                            work ? "30" : "",
                                            "",
                                            n % 11 == 0 ? "10:00" : "",
                                            n % 11 == 0 ? "10:30" : "",
                                            "nein",
                                            work ? "16:45" : "",
                                            work ? "8,25" : "",
                                            work ? "8,00" : "",
                                            work ? "0,25" : "0,00",
                                            "100 %"};
    zazo::exporting::TExportRow row;
    for (const std::string& text : texts) row.push_back(zazo::exporting::ClassifyDisplayText(text));
    sheet.Rows.push_back(row);
  }
  return sheet;
}

// Python's csv module writing the same rows `writes` times; the seconds of
// one write as it measured them.
double PythonCsvSeconds(const zazo::exporting::TExportSheet& sheet, const std::string& folder, int writes) {
  const std::string rows = folder + "rows.txt", script = folder + "write.py";
  {
    std::ofstream out(rows, std::ios::binary);
    for (const auto& row : sheet.Rows) {
      for (std::size_t i = 0; i < row.size(); ++i) out << (i > 0 ? "\t" : "") << row[i].Text;
      out << "\n";
    }
  }
  std::ofstream(script) << "import csv, sys, time\n"
                           "rows = [l.rstrip('\\n').split('\\t') for l in open(sys.argv[1], encoding='utf-8')]\n"
                           "n = int(sys.argv[3])\n"
                           "start = time.perf_counter()\n"
                           "for _ in range(n):\n"
                           "    with open(sys.argv[2], 'w', encoding='cp1252', newline='') as f:\n"
                           "        csv.writer(f, delimiter=';', lineterminator='\\r\\n').writerows(rows)\n"
                           "print((time.perf_counter() - start) / n)\n";
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command =
      python + " " + script + " " + rows + " " + folder + "python.csv " + std::to_string(writes);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char buffer[128] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  buffer[n] = '\0';
  return std::atof(buffer);
}

void BM_ExportYearGrid(benchmark::State& state) {
  const bool excel = state.range(0) == 1;
  TScratchFolder scratch{"zazo_years_bench_"};
  const zazo::exporting::TExportSheet sheet = YearGrid();
  const std::string path = scratch.Folder() + (excel ? "jahr.xls" : "jahr.csv");
  std::size_t bytes = 0;
  int runs = 0;
  // As Python writes: the rows made into the file's bytes and written to
  // the file (open, write, close; no sync).
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    const std::string file = excel ? zazo::exporting::XlsBytes(sheet) : zazo::exporting::CsvBytes(sheet);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
    bytes = file.size();
    ++runs;
  }
  const double ours = Seconds(Clock::now() - start) / runs;
  // What the program adds: the temporary file synced and renamed into place.
  const std::string file = excel ? zazo::exporting::XlsBytes(sheet) : zazo::exporting::CsvBytes(sheet);
  constexpr int kSafeWrites = 20;
  const Clock::time_point safe_start = Clock::now();
  for (int i = 0; i < kSafeWrites; ++i) zazo::exporting::WriteFileReplacing(path, file);
  const double safe = Seconds(Clock::now() - safe_start) / kSafeWrites;
  const double python = PythonCsvSeconds(sheet, scratch.Folder(), 200);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["python_csv_ms"] = python * 1000;
  state.counters["ours_ms"] = ours * 1000;
  state.counters["ratio_ours_to_python"] = python > 0 ? ours / python : 0;
  state.counters["synced_replace_ms"] = safe * 1000;
  state.SetLabel(excel ? "xls" : "csv");
}
BENCHMARK(BM_ExportYearGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
