// zazo's reports, in one run.
//
// Month report: the sample "Monatsbericht" of one employee for March 2024
// to PDF, as the print page's "Drucken PDF" runs it. Split into the query
// (LoadReport: the side file's statement opened on the day table, template
// and styles read, the date filter set) and the rendering (layout of the
// filtered rows and the PDF with its document information and permissions).
//
// Year summary: the sample "Jahresuebersicht" of 100 employees for 2024:
// the query part builds the all-employees table "azAll" (36,600 rows)
// and loads the report over it; the render part lays out the year and
// writes the PDF.
//
// Renderer against direct drawing: 40 pages of a one-row-per-line report
// drawn with the renderer (layout and painting on QPdfWriter) and the same
// texts at the same places drawn directly with QPainter on QPdfWriter;
// pages per second of both and their ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/reports/print_source.h"
#include "apps/zazo/reports/report_output.h"
#include "apps/zazo/reports/sample_reports.h"
#include "apps/zazo/rules/file_helpers.h"
#include "bench/program_bench_setup.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zazo::reports;
using vedrix::bench::Globals;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Time(int h, int m) { return (h * 60 + m) / 1440.0; }

// A data root of `employees` employees whose every working day of 2024 has
// times and hours (employee 1's table, copied to the others).
class TReportsRig {
 public:
  explicit TReportsRig(int employees) {
    Globals();
    zazo::BuildDataRoot({.Folder = folder_, .Year = 2024, .Employees = employees});
    Fill(employees);
    PROGRAM_BENCH_CHECK(InstallSampleReports(QString::fromStdString(folder_ + "Reports")));
    dm_ = std::make_unique<zazo::Tdm>(defs_, prompt_, clock_);
    PROGRAM_BENCH_CHECK(zazo::StartProgram(*dm_, {folder_, temp_.Path()}) == zazo::TStartResult::Running);
    zazo::OpenUserFile(*dm_);
  }
  zazo::Tdm& Dm() { return *dm_; }
  const std::string& Folder() const { return folder_; }

 private:
  void Fill(int employees) {
    const std::string year = folder_ + "2024/";
    zazo::TPrivateTempFolder scratch;
    vedrix::TVEDRIXSession session("ReportsBenchFill");
    session.SetPrivateDir(scratch.Path());
    session.Open();
    {
      vedrix::TVEDRIXTable table;
      table.SetSessionName("ReportsBenchFill");
      table.SetDatabaseName(year);
      table.SetTableName("Y00001");
      table.Open();
      int n = 0;
      for (table.First(); !table.Eof(); table.Next(), ++n) {
        table.Edit();
        if (table.FieldByName("WTNr").AsInteger() <= 5 && table.FieldByName("TagArt").IsNull()) {
          table.FieldByName("Arbeitsbeginn").SetAsDateTime(Time(8, 0));
          table.FieldByName("Arbeitsende").SetAsDateTime(Time(16, 30 + n % 4 * 5));
          table.FieldByName("Pause1").SetAsInteger(30);
          table.FieldByName("SollArbeitszeit").SetAsFloat(8);
          table.FieldByName("IstArbeitszeit").SetAsFloat(8 + (n % 4 * 5) / 60.0);
          table.FieldByName("SaldoArbeitszeit").SetAsFloat((n % 4 * 5) / 60.0);
          if (n % 37 == 0) table.FieldByName("TagKategorie").SetAsString("Krank");
        }
        table.Post();
      }
      table.Close();
    }
    vedrix::TVEDRIXDatabase database(&session);
    database.SetDatabaseName("ReportsBenchYear");
    database.SetDirectory(year);
    for (int i = 2; i <= employees; ++i) {
      const std::string name = zazo::DayTableName(i);
      for (const std::string& ext : {zazo::IndexExtension(), zazo::DataExtension(), zazo::BlobExtension()}) {
        PROGRAM_BENCH_CHECK(zazo::CopyFileTo(year + "Y00001" + ext, year + name + ext));
      }
      database.Execute("UPDATE " + name + " SET MaID=" + std::to_string(i));
    }
    database.Close();
    session.Close();
  }

  // Removed last, after everything that has files open in it.
  vedrix::bench::TScratchFolder scratch_{"zazo_reports_bench_"};
  const std::string folder_ = scratch_.Folder();
  zazo::TDefs defs_;
  vedrix::qt::TScriptedPrompt prompt_;
  zazo::TFixedClock clock_{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  zazo::TPrivateTempFolder temp_;
  std::unique_ptr<zazo::Tdm> dm_;
};

// One data root of 100 employees for both report benchmarks (the data
// module's session name exists once per process).
TReportsRig& Rig() {
  static TReportsRig rig(100);
  return rig;
}

TPreparedReport Render(zazo::Tdm& dm, const TLoadedReport& loaded) {
  return PrepareLoadedReport(dm, loaded, loaded.Template, QDate(2024, 3, 15));
}

// Runs query and render per iteration and reports both parts.
template <typename Query>
void QueryAndRender(benchmark::State& state, zazo::Tdm& dm, const Query& query, double scale, const char* unit) {
  QTemporaryDir out;
  double query_time = 0, render_time = 0;
  std::size_t pages = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const TLoadedReport loaded = query();
    const auto middle = Clock::now();
    const TPreparedReport prepared = Render(dm, loaded);
    WritePdf(prepared, out.filePath("bench.pdf"), {"Titel", "Morvane:Zazo", "Morvane:Zazo Report"});
    const auto end = Clock::now();
    query_time += Seconds(middle - start);
    render_time += Seconds(end - middle);
    pages = prepared.Pages.size();
    state.SetIterationTime(Seconds(end - start));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string("query_") + unit] = query_time / n * scale;
  state.counters[std::string("render_") + unit] = render_time / n * scale;
  state.counters["pages"] = static_cast<double>(pages);
}

void BM_MonthReportOneEmployeePdf(benchmark::State& state) {
  zazo::Tdm& dm = Rig().Dm();
  ResetPrintSource(dm);
  const std::pair<QDate, QDate> range = MonthRange(2024, 3);
  QueryAndRender(
      state, dm, [&] { return LoadReport(dm, "Monatsbericht", "", range.first, range.second); }, 1e3, "ms");
}
BENCHMARK(BM_MonthReportOneEmployeePdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_YearSummary100EmployeesPdf(benchmark::State& state) {
  zazo::Tdm& dm = Rig().Dm();
  const std::pair<QDate, QDate> range = YearRange(2024);
  QueryAndRender(
      state, dm,
      [&] {
        BuildAllEmployeesTable(dm);
        return LoadReport(dm, "Jahresuebersicht", "", range.first, range.second);
      },
      1.0, "s");
}
BENCHMARK(BM_YearSummary100EmployeesPdf)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The renderer's and direct drawing's pages per second for the same texts.
void BM_RendererAgainstDirectDrawing(benchmark::State& state) {
  TReportTemplate report;
  TBand header;
  header.Kind = TBandKind::PageHeader;
  header.Height = 8;
  header.Objects.push_back({"h", 0, 0, 190, 6, "Bericht [rTitle]", "", TAlign::Left, "", 0, 1, false, false});
  report.Bands.push_back(header);
  TBand master;
  master.Kind = TBandKind::MasterData;
  master.Height = 5;
  const char* columns[] = {"[Datum]", "[Name]", "[Soll#0.00]", "[Ist#0.00]", "[Saldo#0.00]"};
  for (int c = 0; c < 5; ++c) {
    master.Objects.push_back({"", c * 38.0, 0, 38, 5, columns[c], "", c >= 2 ? TAlign::Right : TAlign::Left, "", 0,
                              -1, false, false});
  }
  report.Bands.push_back(master);
  TBand footer;
  footer.Kind = TBandKind::PageFooter;
  footer.Height = 6;
  footer.Objects.push_back({"", 0, 0, 190, 5, "Seite [Page] von [Pages]", "", TAlign::Center, "", 0, -1, false, false});
  report.Bands.push_back(footer);
  TMemoryReportData data({"Datum", "Name", "Soll", "Ist", "Saldo"});
  for (int i = 0; i < 40 * 52; ++i) {
    data.AddRow({QDate(2024, 1, 1).addDays(i % 366), QStringLiteral("Mitarbeiter %1").arg(i % 100), 8.0,
                 8.0 + i % 7 * 0.25, i % 7 * 0.25});
  }
  QTemporaryDir out;
  double renderer = 0, direct = 0;
  std::size_t pages = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    TReportRun run;
    run.Template = &report;
    run.Data = &data;
    run.Variables = {{"rTitle", "Test"}};
    const TPreparedReport prepared = PrepareReport(run);
    {
      QPdfWriter writer(out.filePath("renderer.pdf"));
      writer.setResolution(600);
      PROGRAM_BENCH_CHECK(PaintReport(prepared, writer));
    }
    const auto middle = Clock::now();
    {
      // The same texts at the same places, drawn straight away.
      QPdfWriter writer(out.filePath("direct.pdf"));
      writer.setResolution(600);
      writer.setPageSize(QPageSize(QPageSize::A4));
      writer.setPageMargins(QMarginsF(0, 0, 0, 0));
      QPainter painter(&writer);
      const double mm = writer.logicalDpiX() / 25.4;
      QFont bold(QStringLiteral("DejaVu Sans"));
      bold.setPointSizeF(9);
      bold.setBold(true);
      QFont plain(QStringLiteral("DejaVu Sans"));
      plain.setPointSizeF(9);
      for (std::size_t p = 0; p < prepared.Pages.size(); ++p) {
        if (p > 0) writer.newPage();
        for (const TPlacedText& t : prepared.Pages[p].Texts) {
          painter.setFont(t.Look == 0 ? bold : plain);
          painter.drawText(QRectF(t.Rect.x() * mm, t.Rect.y() * mm, t.Rect.width() * mm, t.Rect.height() * mm),
                           prepared.Looks[static_cast<std::size_t>(t.Look)].Flags, t.Text);
        }
      }
    }
    const auto end = Clock::now();
    renderer += Seconds(middle - start);
    direct += Seconds(end - middle);
    pages = prepared.Pages.size();
    state.SetIterationTime(Seconds(middle - start));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["renderer_pages_per_s"] = static_cast<double>(pages) / (renderer / n);
  state.counters["direct_pages_per_s"] = static_cast<double>(pages) / (direct / n);
  state.counters["time_ratio"] = renderer / direct;
}
BENCHMARK(BM_RendererAgainstDirectDrawing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
