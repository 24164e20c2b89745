// The year plan page on the offscreen platform: the legend and the cells'
// colours for a year with every kind of day, a click locating the day, a
// double-click removing and adding leave, and the printed plan's text.
#include "apps/zazo/ui/year_page.h"

#include <QPrinter>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

// Sends the printer into the PDF file `path` without a dialog; remembers the
// job name it was given. The year page only asks for the printer.
class TPdfPrinter : public reports::IReportPrinter {
 public:
  explicit TPdfPrinter(QString path) : path_(std::move(path)) {}
  bool Print(const reports::TPreparedReport&, const QString&, bool) override {
    // ADD_FAILURE records a failure without leaving the function, so the call still returns and
    // the rest of the test runs.
    ADD_FAILURE() << "the year page printed a report";
    return false;
  }
  void Preview(const reports::TPreparedReport&, const QString&) override {
    ADD_FAILURE() << "the year page previewed a report";
  }
  // The document name is read during this call, so JobName holds only what the caller had set on
  // the printer beforehand. Returning true stands for an accepted printer dialog, and Jobs counts
  // these calls.
  bool ChoosePrinter(QPrinter& printer) override {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path_);
    job_name_ = printer.docName();
    ++jobs_;
    return true;
  }
  const QString& JobName() const { return job_name_; }
  int Jobs() const { return jobs_; }

 private:
  QString path_;
  QString job_name_;
  int jobs_ = 0;
};

// Rig for the year page on a data set of two employees. A test calls Page before Background or
// CellCentre, since both go through page_, while Set and Current work on the day table alone.
class YearPageTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 2, .BLand = 1});
    // A fatal failure inside a helper returns only from that helper; the macro makes SetUp return
    // too, before a context is built on data that did not open.
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    context_ = std::make_unique<ui::TUiContext>(ui::TUiContext{Dm(), prompt_, clock_});
  }
  void TearDown() override {
    // The page goes first, while the data it was built on still exists.
    page_.reset();
    ZazoDataTest::TearDown();
  }
  // Each call replaces page_, so a reference from an earlier call dangles afterwards. The page is
  // sized and shown because the clicks aim at cell positions taken from the laid-out grid.
  ui::TYearPage& Page(reports::IReportPrinter* printer = nullptr) {
    page_ = std::make_unique<ui::TYearPage>(*context_, printer);
    page_->resize(1200, 500);
    page_->show();
    return *page_;
  }
  // Leaves the day table on the date it changed, so a test that needs another current day must
  // locate it afterwards. A failed Locate ends only this helper, not the test.
  void Set(TDate date, const char* field, const char* value) {
    TZazoTable& day = Dm().tblCurr;
    ASSERT_TRUE(day.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    day.Edit();
    day.FieldByName(field).SetAsString(value);
    day.Post();
  }
  // Months are rows and days are columns, both counted from zero in the grid: 4 May is item(4, 3).
  QColor Background(int month, int day) { return page_->Grid()->item(month - 1, day - 1)->background().color(); }
  // visualItemRect answers in viewport coordinates, so clicks at this point must be sent to the
  // grid's viewport, not to the grid.
  QPoint CellCentre(int month, int day) {
    return page_->Grid()->visualItemRect(page_->Grid()->item(month - 1, day - 1)).center();
  }
  TDate Current() { return DateOfNumber(Dm().tblCurr.FieldByName("Datum").AsDateTime()); }

  std::unique_ptr<ui::TUiContext> context_;
  std::unique_ptr<ui::TYearPage> page_;
};

const QColor kSilver(192, 192, 192), kYellow(255, 255, 0), kLime(0, 255, 0), kAqua(0, 255, 255), kRed(255, 0, 0),
    kFuchsia(255, 0, 255);

TEST_F(YearPageTest, TheLegendAndTheCellsShowEveryKindOfDay) {
  Set(year{2024} / May / 1, "TagKategorie", "Tarifurlaub");  // a holiday taken as leave
  Set(year{2024} / May / 2, "TagKategorie", "Sonderurlaub");
  Set(year{2024} / May / 3, "TagKategorie", "Krank");
  Set(year{2024} / May / 4, "TagKategorie", "Krank");  // a Saturday, sick and a special day
  Set(year{2024} / May / 4, "TagArt", "Sondertag");
  // The last Set left the table on 4 May. Moving it to 20 August before the page exists gives the
  // checks below a position that filling the plan must preserve.
  ASSERT_TRUE(Dm().tblCurr.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(year{2024} / August / 20)), 0));
  ui::TYearPage& page = Page();
  page.PageEnter();

  // The order of the pairs is the order of the legend's indexes.
  const std::pair<const char*, QColor> legend[] = {{"Wochenende", kSilver}, {"Tarifurlaub", kLime},
                                                   {"Krank", kRed},         {"Feiertag", kYellow},
                                                   {"Sonderurlaub", kAqua}, {"Sondertag", kFuchsia}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(page.Legend(i)->text().toStdString(), legend[i].first);
    EXPECT_EQ(page.Legend(i)->palette().color(QPalette::Window), legend[i].second) << legend[i].first;
  }
  QTableWidget& grid = *page.Grid();
  // 1 January 2024 is a Monday.
  EXPECT_EQ(grid.item(0, 0)->text(), QStringLiteral("Mo"));
  EXPECT_EQ(grid.item(0, 0)->data(Qt::UserRole).toInt(), 1);
  // Row 1, column 29 would be 30 February: the cell exists but has no text.
  EXPECT_EQ(grid.item(1, 29)->text(), QString());
  const QColor window = page.palette().color(QPalette::Base);
  // 2 January 2024 is an ordinary Tuesday, so the cell keeps the palette's base colour.
  EXPECT_EQ(Background(1, 2), window);
  EXPECT_EQ(Background(1, 13), kSilver);
  EXPECT_EQ(Background(1, 6), kYellow);  // Saturday and Epiphany: the holiday wins
  // Leave wins over the holiday on 1 May.
  EXPECT_EQ(Background(5, 1), kLime);
  EXPECT_EQ(Background(5, 2), kAqua);
  EXPECT_EQ(Background(5, 3), kRed);
  // The special day wins over both the sickness and the Saturday.
  EXPECT_EQ(Background(5, 4), kFuchsia);
  // The day table stayed where it was, and that day has the focus.
  EXPECT_EQ(Current(), TDate(year{2024} / August / 20));
  // August is row 8 - 1 = 7 and the 20th is column 20 - 1 = 19.
  EXPECT_EQ(grid.currentRow(), 7);
  EXPECT_EQ(grid.currentColumn(), 19);
}

TEST_F(YearPageTest, AClickLocatesTheDayAndADoubleClickTogglesLeave) {
  ui::TYearPage& page = Page();
  page.PageEnter();
  QWidget* viewport = page.Grid()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, CellCentre(7, 10));
  EXPECT_EQ(Current(), TDate(year{2024} / July / 10));

  QTest::mouseDClick(viewport, Qt::LeftButton, {}, CellCentre(7, 10));
  EXPECT_EQ(Background(7, 10), kLime);
  EXPECT_EQ(Dm().tblCurr.FieldByName("Urlaubstag").AsInteger(), 1);
  EXPECT_EQ(Dm().tblCurr.FieldByName("TagKategorie").AsString(), "Tarifurlaub");

  QTest::mouseDClick(viewport, Qt::LeftButton, {}, CellCentre(7, 10));
  EXPECT_EQ(Background(7, 10), page.palette().color(QPalette::Base));
  // Taking the leave back must leave the fields null, as on an untouched day, not zero or an empty
  // string.
  EXPECT_TRUE(Dm().tblCurr.FieldByName("Urlaubstag").IsNull());
  EXPECT_TRUE(Dm().tblCurr.FieldByName("TagKategorie").IsNull());
  EXPECT_TRUE(Dm().tblCurr.FieldByName("SollArbeitszeit").IsNull());
  EXPECT_EQ(Dm().tblCurr.FieldByName("SaldoArbeitszeit").AsFloat(), 0.0);
  // A cell without a day does nothing.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, CellCentre(2, 31));
  EXPECT_EQ(page.Grid()->item(1, 30)->text(), QString());
}

TEST_F(YearPageTest, ThePrintedPlanHoldsTheTitleLinesAndTheDate) {
  const std::string pdf = scratch_ + "/jahresplan.pdf";
  TPdfPrinter printer(QString::fromStdString(pdf));
  ui::TYearPage& page = Page(&printer);
  page.PageEnter();
  QTest::mouseClick(page.PrintButton(), Qt::LeftButton);
  EXPECT_EQ(printer.Jobs(), 1);
  EXPECT_EQ(printer.JobName(), QStringLiteral("Morvane:Zazo Jahresplan"));
  ASSERT_TRUE(std::filesystem::exists(pdf));
  // Needs the pdftotext tool on the path; "-" sends the text to standard output, and -layout keeps
  // the page's arrangement, on which the order checks below rely.
  const std::string command = "pdftotext -layout " + pdf + " -";
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  for (const char* expected : {"Mitarbeiter 1, Vorname 1", "Jahrgang 2024", "15.03.2024", "Januar", "Dezember", "Mo"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 800);
  }
  // The title lines come first, the date last.
  EXPECT_LT(text.find("Mitarbeiter 1, Vorname 1"), text.find("Jahrgang 2024"));
  // A missing date would give npos, the largest value, and pass this comparison; the loop above is
  // what proves that both texts are there.
  EXPECT_LT(text.find("Dezember"), text.find("15.03.2024"));
}

TEST_F(YearPageTest, ThePopupIsForAdministrators) {
  ui::TYearPage& page = Page();
  page.PageEnter();
  int popups = 0;
  page.EmployeePopup = [&](const QPoint&) { ++popups; };
  // The flag changes after the page was entered, so the page has to read it at each request for
  // the popup to follow it.
  defs_.User.UserIsAdmin = false;
  // Emitting the signal directly stands in for a right-click.
  emit page.Grid()->customContextMenuRequested(CellCentre(3, 3));
  EXPECT_EQ(popups, 0);
  defs_.User.UserIsAdmin = true;
  emit page.Grid()->customContextMenuRequested(CellCentre(3, 3));
  EXPECT_EQ(popups, 1);
}

}  // namespace
}  // namespace zazo::testing
