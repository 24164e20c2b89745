// The grid export on the offscreen platform: the pop-up's two entries, the
// save dialogs with their filters and folder, the CSV's bytes and the
// workbook's cells for a week of the time grid, an existing file replaced,
// a cancelled dialog writing nothing, and a file that cannot be written.
#include "apps/zazo/ui/grid_export.h"

#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "apps/common/dataset_model.h"
#include "apps/common/qt_test_app.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

// Sets up one employee's week in a grid with the export attached to a button. Data runs from the
// day table through view_, which narrows it to the week, into model_, which picks the columns, and
// on to grid_, which the export reads. Each member refers to the ones before it, which fixes the
// order of building and of teardown.
class GridExportTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 1, .BLand = 1});
    // An ASSERT inside a helper leaves just that helper; the wrapper makes SetUp stop as well.
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    context_ = std::make_unique<ui::TUiContext>(ui::TUiContext{Dm(), prompt_, clock_});
    // A week of the time grid: 30 September to 6 October 2024 with a day
    // of work, a remark that needs quoting and a holiday.
    TZazoTable& day = Dm().tblCurr;
    // Moves the day table to a date; the edits that follow apply to whatever row it stands on.
    const auto go = [&](TDate date) {
      ASSERT_TRUE(day.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    };
    go(year{2024} / September / 30);
    day.Edit();
    // Times are fractions of a day: 8/24 is 08:00 and 16.5/24 is 16:30. Less the 30 minutes of
    // break that leaves 8 hours, the 8,00 expected in the export.
    day.FieldByName("Arbeitsbeginn").SetAsDateTime(8.0 / 24.0);
    day.FieldByName("Arbeitsende").SetAsDateTime(16.5 / 24.0);
    day.FieldByName("Pause1").SetAsInteger(30);
    day.Post();
    go(year{2024} / October / 1);
    day.Edit();
    day.FieldByName("TagKategorie").SetAsString("Krank");
    // The semicolon and the quotes force CSV quoting; the dash, ö and ß lie outside ASCII and test
    // the character conversion of both formats.
    day.FieldByName("TagName").SetAsString(Ansi("Arzt; \"Gr\" – Größe"));
    day.Post();

    // A second table object on the same day table, so that index and range can be set here without
    // disturbing tblCurr.
    view_ = YearTable(Dm().tblCurr.TableName());
    view_->SetIndexName("Datum_KW_sx");
    view_->Open();
    // The bounds are dates, so an index that begins with the date has to be active first. Both
    // ends belong to the range: 30 September to 6 October gives seven rows.
    view_->SetRange({vedrix::TVariant::DateTime(DateNumber(year{2024} / September / 30))},
                    {vedrix::TVariant::DateTime(DateNumber(year{2024} / October / 6))});
    // The exports show the formatted text in places: "hh:nn" gives 08:00, nn being the minutes,
    // and "0.00" comes out with a German comma as 8,00.
    for (const char* name : {"Arbeitsbeginn", "Arbeitsende"}) view_->FieldByName(name).SetDisplayFormat("hh:nn");
    view_->FieldByName("IstArbeitszeit").SetDisplayFormat("0.00");
    // The order of this list is the order of the columns, and its names are the headings in both
    // files.
    model_ = std::make_unique<vedrix::qt::TDataSetTableModel>(
        Dm().dsCurr, *view_,
        std::vector<std::string>{"WTKurz", "Datum", "KW", "TagArt", "TagName", "TagKategorie", "Arbeitsbeginn",
                                 "Pause1", "Arbeitsende", "IstArbeitszeit"});
    grid_ = std::make_unique<QTableView>();
    grid_->setModel(model_.get());
    button_ = std::make_unique<QPushButton>(QStringLiteral("Export"));
    export_ = new ui::TGridExport(*context_, *button_, *grid_);
    QObject::connect(button_.get(), &QPushButton::clicked, [this] { export_->ShowPopup(); });
    // Set after the export object is made, yet the save dialog starts in this folder: it is looked
    // up when an export runs.
    defs_.App.DirAusgabe = root_ + "Ausgabe/";
  }
  // Taken down from the user to the used: the button with its export, the grid, the model, then
  // the table under it, and the database last.
  void TearDown() override {
    button_.reset();
    grid_.reset();
    model_.reset();
    view_.reset();
    ZazoDataTest::TearDown();
  }
  // Binary mode keeps the carriage returns, so the comparison sees the bytes as they are on disk.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<ui::TUiContext> context_;
  std::unique_ptr<vedrix::TVEDRIXTable> view_;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> model_;
  std::unique_ptr<QTableView> grid_;
  std::unique_ptr<QPushButton> button_;
  ui::TGridExport* export_ = nullptr;  // owned by the button
};

TEST_F(GridExportTest, ThePopupOffersBothFormats) {
  button_->show();
  QTest::mouseClick(button_.get(), Qt::LeftButton);
  EXPECT_TRUE(export_->Popup().isVisible());
  // The menu opens with its corner at the lower left of the button, in screen coordinates. It does
  // not block, so the test runs on while it is open.
  EXPECT_EQ(export_->Popup().pos(), button_->mapToGlobal(QPoint(0, button_->height())));
  export_->Popup().hide();
  const QList<QAction*> actions = export_->Popup().actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Export XLS"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Export CSV"));
}

TEST_F(GridExportTest, TheCsvOfAWeekHasExactlyTheseBytes) {
  const std::string path = root_ + "Ausgabe/woche.csv";
  // Much longer than the CSV, so a file that was overwritten but not cut off would show leftover x
  // at its end.
  std::ofstream(path) << std::string(5000, 'x');  // replaced without a question
  prompt_.AnswerSaveFile(QString::fromStdString(path));
  export_->Popup().actions()[1]->trigger();
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  const vedrix::qt::TFileRequest& request = prompt_.Asked()[0].File;
  EXPECT_EQ(request.Filter, QStringLiteral("CSV Dateien (*.csv)|*.csv"));
  EXPECT_EQ(request.DefaultExtension, QStringLiteral("csv"));
  EXPECT_EQ(request.InitialFolder.toStdString(), root_ + "Ausgabe/");
  // Quotes inside a field are doubled and the field is quoted as a whole. Characters are single
  // Windows-1252 bytes: 96 is the dash, F6 is ö, DF is ß. The literal is split before the e, which
  // would otherwise be read as another hex digit of the escape. The two edited days have working
  // hours, even if 0,00; the untouched days leave them empty.
  EXPECT_EQ(Read(path),
            "WTKurz;Datum;KW;TagArt;TagName;TagKategorie;Arbeitsbeginn;Pause1;Arbeitsende;IstArbeitszeit\r\n"
            "Mo;30.09.2024;40;;;;08:00;30;16:30;8,00\r\n"
            "Di;01.10.2024;40;;\"Arzt; \"\"Gr\"\" \x96 Gr\xF6\xDF"
            "e\";Krank;;;;0,00\r\n"
            "Mi;02.10.2024;40;;;;;;;\r\n"
            "Do;03.10.2024;40;Feiertag;Tag der Dt. Einheit;;;;;\r\n"
            "Fr;04.10.2024;40;;;;;;;\r\n"
            "Sa;05.10.2024;40;;;;;;;\r\n"
            "So;06.10.2024;40;;;;;;;\r\n");
}

TEST_F(GridExportTest, XlrdReadsTheWorkbookCellByCellAsTheGridShowsIt) {
  const std::string path = root_ + "Ausgabe/woche.xls";
  prompt_.AnswerSaveFile(QString::fromStdString(path));
  EXPECT_TRUE(export_->ExportXls());
  const vedrix::qt::TFileRequest& request = prompt_.Asked()[0].File;
  EXPECT_EQ(request.Filter, QStringLiteral("Excel Dateien (*.xls)|*.xls"));
  EXPECT_EQ(request.DefaultExtension, QStringLiteral("xls"));

  const std::string script = scratch_ + "/read.py";
  // Marks each cell with its type, D for date, N for number and T for text, so a number or date
  // written as text fails the comparison.
  std::ofstream(script) << "import sys, xlrd\n"
                           "book = xlrd.open_workbook(sys.argv[1])\n"
                           "s = book.sheet_by_index(0)\n"
                           "for r in range(s.nrows):\n"
                           "    row = []\n"
                           "    for c in range(s.ncols):\n"
                           "        x = s.cell(r, c)\n"
                           "        if x.ctype == xlrd.XL_CELL_DATE:\n"
                           "            row.append('D:' + xlrd.xldate.xldate_as_datetime(x.value, 0)"
                           ".strftime('%d.%m.%Y'))\n"
                           "        elif x.ctype == xlrd.XL_CELL_NUMBER: row.append('N:%g' % x.value)\n"
                           "        elif x.ctype == xlrd.XL_CELL_EMPTY: row.append('')\n"
                           "        else: row.append('T:' + x.value)\n"
                           "    sys.stdout.buffer.write(('|'.join(row) + '\\n').encode('utf-8'))\n";
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // Error output is joined to the normal output, so a missing xlrd or an unreadable workbook
  // appears in the failed comparison.
  FILE* pipe = ::popen((python + " " + script + " " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  // Dates and numbers are real cells, hence N:8 where the CSV has 8,00, while times of day are
  // text. The remark has its plain quotes, as a cell needs no escaping.
  EXPECT_EQ(text,
            "T:WTKurz|T:Datum|T:KW|T:TagArt|T:TagName|T:TagKategorie|T:Arbeitsbeginn|T:Pause1|T:Arbeitsende|"
            "T:IstArbeitszeit\n"
            "T:Mo|D:30.09.2024|N:40||||T:08:00|N:30|T:16:30|N:8\n"
            "T:Di|D:01.10.2024|N:40||T:Arzt; \"Gr\" – Größe|T:Krank||||N:0\n"
            "T:Mi|D:02.10.2024|N:40|||||||\n"
            "T:Do|D:03.10.2024|N:40|T:Feiertag|T:Tag der Dt. Einheit|||||\n"
            "T:Fr|D:04.10.2024|N:40|||||||\n"
            "T:Sa|D:05.10.2024|N:40|||||||\n"
            "T:So|D:06.10.2024|N:40|||||||\n");
}

TEST_F(GridExportTest, ACancelledDialogWritesNothing) {
  prompt_.AnswerSaveFile(QString());
  EXPECT_FALSE(export_->ExportCsv());
  prompt_.AnswerSaveFile(QString());
  EXPECT_FALSE(export_->ExportXls());
  // is_empty throws if the folder does not exist, so the folder must be there even though nothing
  // was exported.
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "Ausgabe"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(GridExportTest, AFileThatCannotBeWrittenIsReportedAndLeavesNothing) {
  // The folder fehlt is never created, so opening the file fails whatever rights the test runs
  // with.
  const std::string path = root_ + "Ausgabe/fehlt/woche.csv";
  prompt_.AnswerSaveFile(QString::fromStdString(path));
  prompt_.AnswerMessage();
  EXPECT_FALSE(export_->ExportCsv());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("konnte nicht geschrieben werden"), std::string::npos) << Messages()[0];
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zazo::testing
