// The renderer on its own: bands and groups over rows held in memory, page
// breaks with repeated group headers, a band taller than a page, an empty
// data set, the sums and page numbers, PDF document information and
// permissions, and the refusal of newer and damaged templates.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QApplication>
#include <QDialog>
#include <QPrinter>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/reports/print_source.h"
#include "apps/zazo/reports/report_engine.h"
#include "apps/zazo/reports/report_expression.h"
#include "apps/zazo/reports/report_output.h"
#include "apps/zazo/reports/report_printer.h"
#include "apps/zazo/reports/report_template.h"
#include "apps/zazo/reports/sample_reports.h"
#include "pdf_tools.h"

namespace zazo::reports::testing {
namespace {

TTextObject Text(double x, double y, double w, const QString& text, TAlign align = TAlign::Left) {
  TTextObject o;
  o.X = x;
  o.Y = y;
  o.Width = w;
  o.Height = 5;
  o.Text = text;
  o.Align = align;
  return o;
}

TBand Band(TBandKind kind, double height, std::vector<TTextObject> objects, const QString& field = {}) {
  TBand band;
  band.Kind = kind;
  band.Height = height;
  band.GroupField = field;
  band.Objects = std::move(objects);
  return band;
}

// A report over groups of rows: header per group, a row per record, the
// group's sum, the report's sum, page numbers.
TReportTemplate GroupReport(double row_height = 5) {
  TReportTemplate report;
  report.Bands.push_back(Band(TBandKind::ReportTitle, 10, {Text(0, 0, 100, "[rTitle]")}));
  report.Bands.push_back(Band(TBandKind::PageHeader, 6, {Text(0, 0, 100, "Kopf")}));
  report.Bands.push_back(Band(TBandKind::GroupHeader, 6, {Text(0, 0, 100, "Gruppe [Team]")}, "Team"));
  report.Bands.push_back(
      Band(TBandKind::MasterData, row_height, {Text(0, 0, 60, "Zeile [Name]"), Text(60, 0, 30, "[Wert#0.00]")}));
  report.Bands.push_back(
      Band(TBandKind::GroupFooter, 6, {Text(0, 0, 60, "Summe [Team]: [SUM(Wert)#0.00] in [COUNT()] Zeilen")}, "Team"));
  report.Bands.push_back(Band(TBandKind::Summary, 6, {Text(0, 0, 100, "Gesamt: [SUM(Wert)#0.00]")}));
  report.Bands.push_back(Band(TBandKind::PageFooter, 6, {Text(0, 0, 100, "Seite [Page] von [Pages]")}));
  return report;
}

TMemoryReportData Rows(int per_team, const QStringList& teams) {
  TMemoryReportData data({"Team", "Name", "Wert"});
  for (const QString& team : teams) {
    for (int i = 1; i <= per_team; ++i) data.AddRow({team, QStringLiteral("%1-%2").arg(team).arg(i), 0.25 * i});
  }
  return data;
}

// The texts of every page, the pages-marker replaced as the painter does.
std::vector<QStringList> PageTexts(const TPreparedReport& report) {
  std::vector<QStringList> pages;
  for (const TPreparedPage& page : report.Pages) {
    QStringList texts;
    for (const TPlacedText& t : page.Texts) {
      texts << QString(t.Text).replace(PagesMarker(), QString::number(report.Pages.size()));
    }
    pages.push_back(texts);
  }
  return pages;
}

TPreparedReport Prepare(const TReportTemplate& report, IReportData* data) {
  TReportRun run;
  run.Template = &report;
  run.Data = data;
  run.Variables = {{"rTitle", "Testbericht"}};
  run.Today = QDate(2024, 3, 15);
  return PrepareReport(run);
}

TEST(RendererTest, GroupsSumsAndPageBreaksWithRepeatedHeaders) {
  const TReportTemplate report = GroupReport();
  TMemoryReportData data = Rows(60, {"A", "B"});
  const TPreparedReport prepared = Prepare(report, &data);
  const std::vector<QStringList> pages = PageTexts(prepared);
  ASSERT_GE(pages.size(), 3u);  // 120 rows of 5 mm on 277 mm pages
  EXPECT_TRUE(pages.front().contains("Testbericht"));
  int rows = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const QStringList& texts = pages[p];
    EXPECT_EQ(texts[p == 0 ? 1 : 0], "Kopf") << "page " << p;
    EXPECT_EQ(texts.back(), QStringLiteral("Seite %1 von %2").arg(p + 1).arg(pages.size()));
    for (const QString& t : texts) rows += t.startsWith("Zeile ") ? 1 : 0;
    // A page that continues a group starts with that group's header again.
    const qsizetype first_row = texts.indexOf(QRegularExpression("^Zeile .*"));
    if (first_row > 0) {
      EXPECT_TRUE(texts[first_row - 1].startsWith("Gruppe ")) << "page " << p;
    }
  }
  EXPECT_EQ(rows, 120);
  // Sums of 0.25 x (1..60) = 457.5 per group.
  QStringList all;
  for (const QStringList& texts : pages) all << texts;
  EXPECT_TRUE(all.contains("Summe A: 457,50 in 60 Zeilen"));
  EXPECT_TRUE(all.contains("Summe B: 457,50 in 60 Zeilen"));
  EXPECT_TRUE(all.contains("Gesamt: 915,00"));
  // Nothing leaves the printable area above the page footer.
  for (const TPreparedPage& page : prepared.Pages) {
    for (const TPlacedText& t : page.Texts) EXPECT_LE(t.Rect.bottom(), 287.0 + 1e-9);
  }
}

TEST(RendererTest, BandTallerThanAPageIsSplitOverPages) {
  TReportTemplate report;
  TBand tall = Band(TBandKind::MasterData, 600, {});
  for (int i = 0; i < 12; ++i) tall.Objects.push_back(Text(0, i * 50.0, 50, QStringLiteral("Teil %1 [Name]").arg(i)));
  report.Bands.push_back(tall);
  report.Bands.push_back(Band(TBandKind::PageFooter, 6, {Text(0, 0, 100, "Seite [Page]")}));
  TMemoryReportData data({"Name"});
  data.AddRow({QStringLiteral("x")});
  const std::vector<QStringList> pages = PageTexts(Prepare(report, &data));
  ASSERT_EQ(pages.size(), 3u);  // 600 mm over pages of 271 mm
  QStringList parts;
  for (const QStringList& texts : pages) {
    for (const QString& t : texts) {
      if (t.startsWith("Teil")) parts << t;
    }
  }
  EXPECT_EQ(parts.size(), 12);
  EXPECT_EQ(parts.front(), "Teil 0 x");
  EXPECT_EQ(parts.back(), "Teil 11 x");
}

TEST(RendererTest, EmptyDataSetPrintsTitleSummaryAndOnePage) {
  const TReportTemplate report = GroupReport();
  TMemoryReportData data({"Team", "Name", "Wert"});
  const std::vector<QStringList> pages = PageTexts(Prepare(report, &data));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], QStringList({"Testbericht", "Kopf", "Gesamt: 0,00", "Seite 1 von 1"}));
  // Without any data set at all the same.
  EXPECT_EQ(PageTexts(Prepare(report, nullptr)), pages);
}

TEST(RendererTest, ExpressionsFormatGermanAndKeepUnknownNames) {
  TMemoryReportData data({"Datum", "Beginn", "Wert", "Leer"});
  data.AddRow({QDate(2024, 3, 4), QTime(7, 5), -0.004, QVariant()});
  TReportTemplate report;
  report.Bands.push_back(Band(TBandKind::MasterData, 5,
                              {Text(0, 0, 190, "[Datum] [Beginn] [Wert#0.00] <[Leer]> [Unbekannt] [RUNSUM(Wert)#0.000]")}));
  const auto pages = PageTexts(Prepare(report, &data));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0][0], "04.03.2024 07:05 0,00 <> [Unbekannt] -0,004");
}

TEST(RendererTest, PdfCarriesTextInformationAndPermissions) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("bericht.pdf");
  const TReportTemplate report = GroupReport();
  TMemoryReportData data = Rows(3, {"Ä", "Ö"});
  WritePdf(Prepare(report, &data), pdf,
           {"Alle Mitarbeiter: Test", "Morvane:Zazo", "Morvane:Zazo Report: Test", "Morvane:Zazo"});
  const QString text = PdfText(pdf);
  EXPECT_TRUE(text.contains("Summe Ä: 1,50 in 3 Zeilen")) << text.toStdString();
  EXPECT_TRUE(text.contains("Seite 1 von 1"));
  EXPECT_EQ(PdfInfo(pdf, "Title"), "Alle Mitarbeiter: Test");
  EXPECT_EQ(PdfInfo(pdf, "Author"), "Morvane:Zazo");
  EXPECT_EQ(PdfInfo(pdf, "Subject"), "Morvane:Zazo Report: Test");
  EXPECT_TRUE(PdfInfo(pdf, "Page size").endsWith("(A4)"));
  const QString encrypted = PdfInfo(pdf, "Encrypted");
  EXPECT_TRUE(encrypted.contains("print:yes") && encrypted.contains("copy:yes") && encrypted.contains("change:yes") &&
              encrypted.contains("addNotes:yes"))
      << encrypted.toStdString();
  // No scratch file stays beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({"bericht.pdf"}));
}

TEST(RendererTest, PdfIntoMissingFolderFailsClearly) {
  QTemporaryDir dir;
  const TReportTemplate report = GroupReport();
  try {
    WritePdf(Prepare(report, nullptr), dir.filePath("fehlt/x.pdf"), {});
    FAIL() << "no error";
  } catch (const EReportError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Der Ordner existiert nicht")) << e.what();
  }
}

TEST(TemplateTest, SavedTemplateReadsBackTheSame) {
  TReportTemplate report = GroupReport();
  report.Bands[3].Objects[1].Align = TAlign::Right;
  report.Bands[3].Objects[1].Bold = 1;
  report.Bands[2].RepeatOnNewPage = false;
  const TReportTemplate again = ParseTemplate(TemplateToJson(report), "t");
  EXPECT_EQ(TemplateToJson(again), TemplateToJson(report));
  EXPECT_EQ(again.Bands[3].Objects[1].Align, TAlign::Right);
  EXPECT_FALSE(again.Bands[2].RepeatOnNewPage);
}

TEST(TemplateTest, NewerOrDamagedTemplatesAreRefusedWithAMessage) {
  const QByteArray good = TemplateToJson(GroupReport());
  QByteArray newer = good;
  newer.replace("\"version\": 1", "\"version\": 2");
  struct TCase {
    QByteArray Json;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {newer, "hat die Version 2; dieses Programm liest Berichtsdateien bis Version 1"},
      {good.left(good.size() / 2), "kein gültiges JSON"},
      {"", "kein gültiges JSON"},
      {"[1,2]", "kein gültiges JSON"},
      {"{\"format\":\"etwas\",\"version\":1,\"bands\":[]}", "das Format ist nicht"},
      {"{\"format\":\"zazo-report\",\"bands\":[]}", "die Versionsangabe fehlt"},
      {"{\"format\":\"zazo-report\",\"version\":1}", "die Liste der Bänder fehlt"},
      {"{\"format\":\"zazo-report\",\"version\":1,\"bands\":[{\"kind\":\"x\"}]}", "unbekannte Bandart"},
      {"{\"format\":\"zazo-report\",\"version\":1,\"bands\":[{\"kind\":\"groupHeader\"}]}", "nennt kein Feld"},
      {"{\"format\":\"zazo-report\",\"version\":1,\"bands\":[{\"kind\":\"summary\",\"height\":-3}]}",
       "keine gültige Länge"},
      {"{\"format\":\"zazo-report\",\"version\":1,\"bands\":[{\"kind\":\"summary\",\"objects\":[{\"x\":\"a\"}]}]}",
       "keine gültige Länge"},
  };
  for (const TCase& c : cases) {
    try {
      ParseTemplate(c.Json, "Bericht.fr3");
      ADD_FAILURE() << "accepted: " << c.Json.toStdString();
    } catch (const EReportError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.Message))) << e.what();
    }
  }
  // A missing file is refused the same way.
  EXPECT_THROW(LoadTemplate("/nonexistent/x.fr3"), EReportError);
}

}  // namespace
}  // namespace zazo::reports::testing

namespace zazo::reports::testing {
namespace {

// The real preview, closed by the test once it has drawn the pages.
TEST(RendererTest, PreviewDialogShowsEveryPage) {
  const TReportTemplate report = GroupReport();
  TMemoryReportData data = Rows(60, {"A", "B"});
  const TPreparedReport prepared = Prepare(report, &data);
  int shown = -1;
  QString title;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    auto* widget = dialog->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(widget, nullptr);
    widget->updatePreview();
    shown = widget->pageCount();
    dialog->reject();
  });
  TQtReportPrinter printer;
  printer.Preview(prepared, "Testbericht");
  EXPECT_EQ(shown, static_cast<int>(prepared.Pages.size()));
  EXPECT_EQ(title, "Druckvorschau: Testbericht");
}

// The print dialog proposes a file for printing to PDF from the job's name:
// a name a file can hold ("Morvane:Zazo Jahresplan" holds a colon); the
// job keeps its own name.
TEST(PrintDialog, ProposesAFileNameWithoutTheJobNamesColon) {
  QPrinter target(QPrinter::HighResolution);
  target.setDocName("Morvane:Zazo Jahresplan");
  QStringList proposed;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit->text().endsWith(".pdf")) proposed << edit->text();
    }
    static_cast<QDialog*>(dialog)->reject();
  });
  TQtReportPrinter printer;
  EXPECT_FALSE(printer.ChoosePrinter(target));
  // Only a dialog that offers printing to a file shows a proposal.
  for (const QString& name : proposed) EXPECT_FALSE(QFileInfo(name).fileName().contains(':')) << name.toStdString();
  EXPECT_EQ(target.docName(), "Morvane:Zazo Jahresplan");
  EXPECT_EQ(FileNameSafe("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
}

// In the sample reports no right-aligned text ends where a left-aligned
// text of the same line starts: a header such as "Übertrag" never touches
// the next one ("Kategorie").
TEST(SampleReports, NoRightAlignedTextTouchesTheLeftAlignedTextAfterIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(InstallSampleReports(dir.path()));
  int checked = 0;
  for (const QString& file : SampleReportFiles()) {
    if (!file.endsWith(".fr3")) continue;
    const TReportTemplate report = LoadTemplate(dir.filePath(file));
    for (const TBand& band : report.Bands) {
      for (const TTextObject& a : band.Objects) {
        for (const TTextObject& b : band.Objects) {
          const bool same_line = a.Y < b.Y + b.Height && b.Y < a.Y + a.Height;
          // Boxes laid over each other on purpose (a title left, a date
          // right on one line) are not neighbours.
          if (!same_line || a.Align != TAlign::Right || b.Align != TAlign::Left || b.X + 1e-9 < a.X + a.Width) continue;
          ++checked;
          EXPECT_GE(b.X - (a.X + a.Width), 1.0) << file.toStdString() << ": \"" << a.Text.toStdString() << "\" and \""
                                                 << b.Text.toStdString() << "\"";
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace zazo::reports::testing
