// The print page's logic on a data root: the report list, the period, the
// all-employees table, loading a report with its side file, the date
// filter, the PDF names; and the sample reports to PDF, their figures
// checked against the day tables and the data layer's balances.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

#include "apps/zazo/reports/report_output.h"
#include "apps/zazo/rules/file_helpers.h"
#include "pdf_tools.h"
#include "reports_fixture.h"

namespace zazo::reports::testing {
namespace {

// Leaves an empty file at `path`, cutting an existing one to zero length; the QFile closes as it
// goes out of scope. A failed ASSERT_TRUE returns from this helper only, so the calling test is
// marked failed but runs on.
void Touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// ListReports takes the folder with its closing slash and goes by file names here, as every file
// is empty. "Zeiten.FR3" is created before "Abwesenheit.fr3" but comes second, so the list is
// sorted, the extension matches in any case and is cut off, and the .qry beside a report adds no
// second entry.
TEST(PrintSourceRulesTest, ReportListLeavesOutMasterInAnyCase) {
  QTemporaryDir dir;
  Touch(dir.filePath("Master.fr3"));
  Touch(dir.filePath("Master.fs3"));
  EXPECT_TRUE(ListReports(dir.path().toStdString() + "/").empty());
  Touch(dir.filePath("MASTER.FR3"));
  Touch(dir.filePath("Zeiten.FR3"));
  Touch(dir.filePath("Abwesenheit.fr3"));
  Touch(dir.filePath("Abwesenheit.qry"));
  EXPECT_EQ(ListReports(dir.path().toStdString() + "/"), (std::vector<QString>{"Abwesenheit", "Zeiten"}));
}

// Both ends of a range belong to it: February 2024 ends on the 29th as a leap year, and December
// has to end in its own year. ClampToYear moves a date outside the year to the nearer end, so
// 31.12.2023 becomes 01.01.2024 and 01.01.2025 becomes 31.12.2024.
TEST(PrintSourceRulesTest, PeriodRangesAndCorrection) {
  EXPECT_EQ(MonthRange(2024, 2), std::make_pair(QDate(2024, 2, 1), QDate(2024, 2, 29)));
  EXPECT_EQ(MonthRange(2024, 12), std::make_pair(QDate(2024, 12, 1), QDate(2024, 12, 31)));
  EXPECT_EQ(YearRange(2024), std::make_pair(QDate(2024, 1, 1), QDate(2024, 12, 31)));
  bool corrected = false;
  EXPECT_EQ(ClampToYear(QDate(2023, 12, 31), 2024, corrected), QDate(2024, 1, 1));
  EXPECT_TRUE(corrected);
  EXPECT_EQ(ClampToYear(QDate(2025, 1, 1), 2024, corrected), QDate(2024, 12, 31));
  EXPECT_TRUE(corrected);
  // `corrected` is still true from the call before, so this also proves that ClampToYear clears
  // the flag for a date it leaves alone.
  EXPECT_EQ(ClampToYear(QDate(2024, 6, 1), 2024, corrected), QDate(2024, 6, 1));
  EXPECT_FALSE(corrected);
}

// A slash or colon in either part becomes an underscore, the same character that joins the two
// parts: "A/B" and "x:y" give "A_B_x_y". Title and subject are document information, not file
// names, and keep their colons.
TEST(PrintSourceRulesTest, PdfNamesUseDottedDatesAndNoFolderCharacters) {
  const QDate today(2024, 3, 15);
  EXPECT_EQ(PdfFileName("Meier", "Monatsbericht", today), "Meier_Monatsbericht - 15.03.2024.pdf");
  EXPECT_EQ(PdfFileName("Alle MA", "Jahresuebersicht", today), "Alle MA_Jahresuebersicht - 15.03.2024.pdf");
  EXPECT_EQ(PdfFileName("A/B", "x:y", today), "A_B_x_y - 15.03.2024.pdf");
  EXPECT_EQ(PdfTitle("Alle Mitarbeiter", "Jahresuebersicht"), "Alle Mitarbeiter: Jahresuebersicht");
  EXPECT_EQ(ReportSubject("Monatsbericht"), "Morvane:Zazo Report: Monatsbericht");
}

// A bare %s gets double quotes only if the source needs them: Y00001 stays as it is, a path is
// quoted. Where the side file already has quotes or brackets around %s, no second pair is added,
// and SQL without %s passes through unchanged.
TEST(PrintSourceRulesTest, SideFileNamesQuotedOrBare) {
  struct TCase {
    const char* Sql;
    const char* Source;
    const char* Expected;
  };
  const TCase cases[] = {
      {"SELECT * FROM %s", "Y00001", "SELECT * FROM Y00001"},
      {"SELECT * FROM \"%s\"", "Y00001", "SELECT * FROM \"Y00001\""},
      {"SELECT * FROM %s", "/tmp/a b/azAll", "SELECT * FROM \"/tmp/a b/azAll\""},
      {"SELECT * FROM \"%s\" y", "/tmp/a b/azAll", "SELECT * FROM \"/tmp/a b/azAll\" y"},
      {"SELECT * FROM [%s]", "/tmp/azAll", "SELECT * FROM [/tmp/azAll]"},
      {"SELECT 1", "Y00001", "SELECT 1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatSideSql(c.Sql, c.Source), c.Expected) << c.Sql;
}

// The INTO clause belongs to the first SELECT only, and the semicolon follows the last FROM line,
// because the whole union is one statement. The index statements come after it, since the table
// has to exist by then.
TEST(PrintSourceRulesTest, AllEmployeesScriptLineByLine) {
  EXPECT_EQ(AllEmployeesScript({"Y00001"}, "/p/azAll"),
            (std::vector<std::string>{
                "SELECT y.*, m.Name, m.Vorname, m.[Personal-Nr], m.Abteilung INTO \"/p/azAll\"",
                "FROM Y00001 y JOIN mitarbeiter m ON y.MaID=M.MitarbeiterID;",
                "CREATE INDEX Datum_sx ON \"/p/azAll\" (Datum);",
                "CREATE INDEX MaID_sx ON \"/p/azAll\" (MaID);",
                "CREATE INDEX TagKategorie_sx ON \"/p/azAll\" (TagKategorie);",
            }));
  // Two employees make eight lines: two SELECT and FROM pairs, one UNION ALL between them and
  // three CREATE INDEX lines. The size is asserted first because the indexing below relies on it.
  const std::vector<std::string> two = AllEmployeesScript({"Y00001", "Y00002"}, "/p/azAll");
  ASSERT_EQ(two.size(), 8u);
  EXPECT_EQ(two[1], "FROM Y00001 y JOIN mitarbeiter m ON y.MaID=M.MitarbeiterID");
  EXPECT_EQ(two[2], "UNION ALL");
  EXPECT_EQ(two[3], "SELECT y.*, m.Name, m.Vorname, m.[Personal-Nr], m.Abteilung");
  EXPECT_EQ(two[4], "FROM Y00002 y JOIN mitarbeiter m ON y.MaID=M.MitarbeiterID;");
}

class PrintSourceTest : public ReportsTest {
 protected:
  // Counts the records of a table in the session's private folder, where azAll is built. The
  // database name has to be set before Open. The table is closed again so that no handle from here
  // is still open when a test builds azAll a second time.
  int Rows(const std::string& table) {
    auto t = YearTable(table);
    t->SetDatabaseName(Dm().DBSession.PrivateDir());
    t->SetSessionName(std::string(kSessionName));
    t->Open();
    const int n = t->RecordCount();
    t->Close();
    return n;
  }
  // The lines of `pdf`, blanks collapsed.
  QStringList Lines(const QString& pdf) {
    QStringList lines;
    for (const QString& line : PdfText(pdf).split('\n')) lines << Collapsed(line);
    return lines;
  }
  // The fixed date keeps the output independent of the day the test runs.
  TPreparedReport Render(const TLoadedReport& loaded) {
    return PrepareLoadedReport(Dm(), loaded, loaded.Template, QDate(2024, 3, 15));
  }
};

// Works out the expected lines from the day table itself and looks for them in the text of the
// finished PDF, so loading, layout and PDF output are checked in one pass. The month's balance
// comes from Balances as a second, separate source.
TEST_F(PrintSourceTest, MonthReportOfOneEmployeeShowsEveryDayAndTheDataLayersSums) {
  SetUpRoot(3);
  ShowEmployee(2);
  const TBalances balances = Balances(QDate(2024, 3, 15));
  // Points the print source at the day table of the employee shown at that moment, so it has to
  // follow ShowEmployee.
  ResetPrintSource(Dm());
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00002");
  const auto [from, to] = MonthRange(2024, 3);
  const TLoadedReport loaded = LoadReport(Dm(), "Monatsbericht", "Mein Kommentar", from, to);
  EXPECT_EQ(loaded.Master.Title, "Monatsbericht");
  EXPECT_EQ(loaded.Master.Lead, "Arbeitszeiten je Tag mit Soll, Ist und Saldo");
  QTemporaryDir dir;
  const QString pdf = dir.filePath(PdfFileName("Mitarbeiter 2", "Monatsbericht", QDate(2024, 3, 15)));
  WritePdf(Render(loaded), pdf, {PdfTitle("Mitarbeiter 2", "Monatsbericht"), kPdfAuthor, ReportSubject("Monatsbericht")});
  EXPECT_EQ(PdfInfo(pdf, "Title"), "Mitarbeiter 2: Monatsbericht");
  EXPECT_EQ(PdfInfo(pdf, "Author"), "Morvane:Zazo");
  EXPECT_EQ(PdfInfo(pdf, "Subject"), "Morvane:Zazo Report: Monatsbericht");
  // For looking at the result by eye: the variable names an existing folder. QFile::copy does not
  // overwrite, so a monat.pdf from an earlier run has to be removed first.
  if (qEnvironmentVariableIsSet("ZAZO_KEEP_PDF")) QFile::copy(pdf, qEnvironmentVariable("ZAZO_KEEP_PDF") + "/monat.pdf");
  const QStringList lines = Lines(pdf);
  EXPECT_TRUE(lines.contains("Monatsbericht"));
  EXPECT_TRUE(lines.contains("Mein Kommentar"));

  // Every day of March, its figures as the day table holds them.
  auto day = YearTable("Y00002");
  day->Open();
  double run = 0, soll = 0, ist = 0;
  int days = 0;
  for (day->First(); !day->Eof(); day->Next()) {
    // The day table holds the whole year, the report only March.
    if (day->FieldByName("Monat").AsInteger() != 3) continue;
    // A null field gives an empty string, which disappears when the blanks are collapsed, just as
    // an empty cell does in the PDF's text.
    const auto text = [&](const char* field) {
      const vedrix::TField& f = day->FieldByName(field);
      return f.IsNull() ? QString() : QString::fromStdString(vedrix::Cp1252ToUtf8(f.AsString()));
    };
    const auto number = [&](const char* field) {
      const vedrix::TField& f = day->FieldByName(field);
      return f.IsNull() ? QString() : Num(f.AsFloat());
    };
    const auto time = [&](const char* field) {
      const vedrix::TField& f = day->FieldByName(field);
      if (f.IsNull()) return QString();
      // The time is a fraction of a day. Rounding matters because 07:05 is 425/1440, which a
      // double cannot hold exactly; cutting off a product just below 425 would give 07:04.
      const int minutes = static_cast<int>(std::lround(f.AsDateTime() * 1440));
      return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar('0')).arg(minutes % 60, 2, 10, QChar('0'));
    };
    // Added before the line is built, because the running balance printed for a day includes that
    // day.
    run += day->FieldByName("SaldoArbeitszeit").AsFloat();
    soll += day->FieldByName("SollArbeitszeit").AsFloat();
    ist += day->FieldByName("IstArbeitszeit").AsFloat();
    // Dates count in days from 30.12.1899, so 45352 is 01.03.2024; the cast drops any time of day.
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(day->FieldByName("Datum").AsDateTime()));
    // The order has to follow the report's columns, since the whole line is compared at once.
    const QString expected = Collapsed(QStringList{date.toString("dd.MM.yyyy"), text("WTKurz"), time("Arbeitsbeginn"),
                                                   time("Arbeitsende"), text("Pause1"), text("Pause2"),
                                                   number("SollArbeitszeit"), number("IstArbeitszeit"),
                                                   number("SaldoArbeitszeit"), Num(run), text("TagKategorie"),
                                                   text("TagName")}
                                           .join(' '));
    EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    ++days;
  }
  // Without this count the loop would also pass on a table with no March days.
  EXPECT_EQ(days, 31);
  EXPECT_NEAR(run, balances.Monat, 0.005);
  const QString sums =
      QStringLiteral("Summe Mitarbeiter 2, Vorname 2 %1 %2 %3").arg(Num(soll), Num(ist), Num(balances.Monat));
  EXPECT_TRUE(lines.contains(sums)) << sums.toStdString() << "\n" << lines.join('\n').toStdString();
  // The closing line names its figure for what it is: the balance of the
  // period's days, not a balance brought forward from before it.
  EXPECT_TRUE(lines.contains(QStringLiteral("Saldo des Zeitraums: %1 Std. Urlaubstage: 2 Krankheitstage: 1")
                                 .arg(Num(balances.Monat))));
  EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("vortrag")));
}

// Builds the table of all employees, prints it grouped by employee and compares each line with
// that employee's own day table and balances.
TEST_F(PrintSourceTest, YearSummaryOfAllEmployeesEqualsTheirBalances) {
  SetUpRoot(3);
  ShowEmployee(2);
  BuildAllEmployeesTable(Dm());
  // The shown employee stays.
  EXPECT_EQ(Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(), 2);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  const std::string path = Dm().DBSession.PrivateDir() + "azAll";
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, path);
  // The table lies in this run's own private folder.
  EXPECT_EQ(Dm().DBSession.PrivateDir(), temp_.Path());
  // One record per employee and day: 2024 has 366 days, so three employees give 1098. Had the
  // second build below appended instead of replacing, there would be 2196.
  EXPECT_EQ(Rows("azAll"), 3 * 366);
  // A second "Alle Mitarbeiter" replaces the table.
  BuildAllEmployeesTable(Dm());
  EXPECT_EQ(Rows("azAll"), 3 * 366);

  const auto [from, to] = YearRange(2024);
  const TLoadedReport loaded = LoadReport(Dm(), "Jahresuebersicht", "", to, from);  // "Von" after "Bis"
  EXPECT_EQ(Dm().qry.RecordCount(), 3 * 366);
  QTemporaryDir dir;
  const QString pdf = dir.filePath(PdfFileName("Alle MA", "Jahresuebersicht", QDate(2024, 3, 15)));
  WritePdf(Render(loaded), pdf,
           {PdfTitle("Alle Mitarbeiter", "Jahresuebersicht"), kPdfAuthor, ReportSubject("Jahresuebersicht")});
  EXPECT_EQ(PdfInfo(pdf, "Title"), "Alle Mitarbeiter: Jahresuebersicht");
  if (qEnvironmentVariableIsSet("ZAZO_KEEP_PDF")) QFile::copy(pdf, qEnvironmentVariable("ZAZO_KEEP_PDF") + "/jahr.pdf");
  const QStringList lines = Lines(pdf);
  double total = 0;
  for (int id = 1; id <= 3; ++id) {
    // The PDF is already written and read at this point, so changing the shown employee cannot
    // alter the lines compared.
    ShowEmployee(id);
    const TBalances b = Balances(QDate(2024, 3, 15));
    total += b.Jahr;
    auto day = YearTable(DayTableName(id));
    day->Open();
    double soll = 0, ist = 0;
    for (day->First(); !day->Eof(); day->Next()) {
      soll += day->FieldByName("SollArbeitszeit").AsFloat();
      ist += day->FieldByName("IstArbeitszeit").AsFloat();
    }
    // The first arg fills both %1 places. The call with three strings then replaces %2 to %4 in
    // one pass, which leaves %5 and %6 for the day counts.
    const QString expected = QStringLiteral("Mitarbeiter %1, Vorname %1 %2 %3 %4 %5 %6")
                                 .arg(id)
                                 .arg(Num(soll), Num(ist), Num(b.Jahr))
                                 .arg(b.Urlaub)
                                 .arg(b.Krank);
    EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << lines.join('\n').toStdString();
    EXPECT_EQ(b.Urlaub, 2);
    EXPECT_EQ(b.Krank, 1);
  }
  // The total line ends with the year balances added up, then 6 and 3, which is three employees
  // with 2 days of holiday and 1 of sickness each. The target and actual sums in between are not
  // compared.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
    return l.startsWith("Alle Mitarbeiter ") && l.contains(Num(total) + " 6 3");
  }));
}

// An employee whose day table is not there (another program deleted him
// and his table after the employees were read, or the table could not be
// made) leaves the others' table whole instead of failing it for everyone.
TEST_F(PrintSourceTest, AnEmployeeWithoutDayTableLeavesTheOthersTable) {
  SetUpRoot(3);
  ShowEmployee(1);
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    // Employee 1 is the one shown, so the files removed are not those of the current table. remove
    // only returns false for a file that does not exist.
    std::filesystem::remove(YearFolder() + DayTableName(2) + extension);
  }
  BuildAllEmployeesTable(Dm());
  EXPECT_EQ(Rows("azAll"), 2 * 366);
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, Dm().DBSession.PrivateDir() + "azAll");
}

TEST_F(PrintSourceTest, VonAfterBisFiltersTheSameDays) {
  SetUpRoot(1);
  ResetPrintSource(Dm());
  LoadReport(Dm(), "Monatsbericht", "", QDate(2024, 3, 10), QDate(2024, 3, 20));
  // Read before the second LoadReport, which refills the same query. The 10th to the 20th with
  // both ends included makes 11 days.
  const int forward = Dm().qry.RecordCount();
  LoadReport(Dm(), "Monatsbericht", "", QDate(2024, 3, 20), QDate(2024, 3, 10));
  EXPECT_EQ(forward, 11);
  EXPECT_EQ(Dm().qry.RecordCount(), 11);
}

TEST_F(PrintSourceTest, OneEmployeeBuildsTheTableWithoutUnionAndBareSideFilesWork) {
  SetUpRoot(1);
  BuildAllEmployeesTable(Dm());
  EXPECT_EQ(Rows("azAll"), 366);
  // A side file that names the table bare reads the same table.
  QFile side(QString::fromStdString(root_ + "Reports/Roh.qry"));
  ASSERT_TRUE(side.open(QIODevice::WriteOnly));
  // The literal is split after \xDC because the "b" that follows is a hex digit and would
  // otherwise be read as part of the escape.
  side.write("[Main]\r\nSQL=SELECT * FROM %s\r\nLEAD=roh \xDC" "bersicht\r\n");  // Windows-1252
  // Closing writes the buffered bytes out before LoadReport reads the file.
  side.close();
  // A report needs a template beside its side file under the same base name, so Roh borrows that
  // of Monatsbericht.
  ASSERT_TRUE(QFile::copy(QString::fromStdString(root_ + "Reports/Monatsbericht.fr3"),
                          QString::fromStdString(root_ + "Reports/Roh.fr3")));
  const TLoadedReport loaded = LoadReport(Dm(), "Roh", "", QDate(2024, 1, 1), QDate(2024, 12, 31));
  EXPECT_EQ(loaded.Master.Lead, "roh Übersicht");
  EXPECT_EQ(Dm().qry.RecordCount(), 366);
  // Abteilung is joined in from mitarbeiter when azAll is built, so finding it shows that the bare
  // %s led to that table.
  EXPECT_TRUE(Dm().qry.FindField("Abteilung") != nullptr);
}

TEST_F(PrintSourceTest, MissingSideFileKeysFailAndRestoreTheSessionOptions) {
  SetUpRoot(1);
  // The option starts as true and is carried into the session, so the last check fails if
  // LoadReport throws and leaves it switched off.
  defs_.DB.ForceBufferFlush = true;
  Dm().ApplySessionOptions();
  QFile side(QString::fromStdString(root_ + "Reports/Leer.qry"));
  ASSERT_TRUE(side.open(QIODevice::WriteOnly));
  side.write("[Main]\r\n");
  side.close();
  EXPECT_ANY_THROW(LoadReport(Dm(), "Leer", "", QDate(2024, 1, 1), QDate(2024, 1, 31)));
  EXPECT_TRUE(Dm().DBSession.ForceBufferFlush());
}

}  // namespace
}  // namespace zazo::reports::testing
