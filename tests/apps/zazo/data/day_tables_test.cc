// Day tables: the exact structure, the calendar template of a year (ISO
// weeks and weekdays, holidays of the federal state, leap years) and the
// employee's copy of it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/year_database.h"
#include "child_process.h"
#include "engine/components/session.h"
#include "platform/date_utils.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;
using F = vedrix::TFieldType;

// Each test builds a year folder without day tables, queues the answer to the dialog that
// announces a new year, and then starts the program, which makes the template Y0 on the way. The
// tables are opened straight from the folder and compared with literal lists or with values worked
// out here by std::chrono, so the calendar under test does not check itself. CheckTemplate and
// IsoWeek do this for whole years, and the tests add what depends on the state, the settings or
// the employee. The answer has to be queued first, because the question comes up during the start.
struct TExpectedField {
  const char* Name;
  F Type;
  int Size;
};

TEST_F(ZazoDataTest, ADayTableHasExactlyItsFieldsIndexesAndAttributes) {
  Build({.DayTables = false});
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);  // the template is made on the way
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  CreateDayTable(Dm(), "Y00042");
  CreateDayTable(Dm(), "Y00042");  // exists: left as it is
  // The one question belongs to the template made during the start; neither call of CreateDayTable
  // asks anything.
  EXPECT_EQ(prompt_.Asked().size(), 1u);

  auto table = YearTable("Y00042");
  table->UpdateFieldDefs();
  // The comparison below goes by position, so the order of the rows counts as much as their
  // content.
  const TExpectedField expected[] = {
      {"TagID", F::ftAutoInc, 0},          {"Datum", F::ftDate, 0},
      {"KW", F::ftInteger, 0},             {"Monat", F::ftInteger, 0},
      {"WTKurz", F::ftString, 2},          {"WTLang", F::ftString, 10},
      {"WTNr", F::ftInteger, 0},           {"TagArt", F::ftString, 10},
      {"TagName", F::ftString, 20},        {"TagKategorie", F::ftString, 20},
      {"Anrechnung", F::ftFloat, 0},       {"Urlaubstag", F::ftInteger, 0},
      {"Arbeitsbeginn", F::ftTime, 0},     {"Arbeitsende", F::ftTime, 0},
      {"Pause1", F::ftInteger, 0},         {"Pause2", F::ftInteger, 0},
      {"SollArbeitszeit", F::ftFloat, 0},  {"IstArbeitszeit", F::ftFloat, 0},
      {"SaldoArbeitszeit", F::ftFloat, 0}, {"AbwesendBeginn", F::ftTime, 0},
      {"AbwesendEnde", F::ftTime, 0},      {"AbwesendArbeitszeit", F::ftBoolean, 0},
      {"TagBemerkung", F::ftMemo, 0},      {"MaID", F::ftInteger, 0},
  };
  // This must be an ASSERT: the loop indexes both lists up to 23 and may not run on a shorter one.
  ASSERT_EQ(table->FieldDefs().Count(), 24);
  for (int i = 0; i < 24; ++i) {
    const auto& def = table->FieldDefs()[i];
    EXPECT_EQ(def.Name(), expected[i].Name) << i;
    EXPECT_EQ(def.DataType(), expected[i].Type) << expected[i].Name;
    // Only strings have their size compared; the 0 in the other rows is a filler that nothing
    // checks.
    if (expected[i].Type == F::ftString) {
      EXPECT_EQ(def.Size(), expected[i].Size) << expected[i].Name;
    }
    // With no required fields and no defaults, a value the program does not set stays null, which
    // CheckTemplate relies on for SollArbeitszeit and Urlaubstag.
    EXPECT_FALSE(def.Required()) << expected[i].Name;
    EXPECT_EQ(def.DefaultValue(), "") << expected[i].Name;
    EXPECT_EQ(def.Compression(), 0) << expected[i].Name;
  }

  table->UpdateIndexDefs();
  struct TExpectedIndex {
    const char* Name;
    const char* Fields;
    vedrix::TIndexOptions Options;
    vedrix::TIndexCompression Compression;
  };
  using C = vedrix::TIndexCompression;
  // The primary index comes first and has an empty name. Datum_sx is unique, so a day table can
  // hold a date only once; it is also the index CheckTemplate walks by.
  const TExpectedIndex indexes[] = {
      {"", "TagID", vedrix::ixPrimary | vedrix::ixUnique, C::icNone},
      {"Datum_sx", "Datum", vedrix::ixUnique, C::icDuplicateByte},
      {"Datum_KW_sx", "Datum;KW", 0, C::icNone},
      {"KW_sx", "KW", 0, C::icTrailingByte},
      {"TagKategorie_SX", "TagKategorie", 0, C::icTrailingByte},
  };
  ASSERT_EQ(table->IndexDefs().Count(), 5);
  for (int i = 0; i < 5; ++i) {
    const auto& def = table->IndexDefs()[i];
    EXPECT_EQ(def.Name(), indexes[i].Name) << i;
    EXPECT_EQ(def.Fields(), indexes[i].Fields) << i;
    EXPECT_EQ(def.Options(), indexes[i].Options) << i;
    EXPECT_EQ(def.Compression(), indexes[i].Compression) << i;
    EXPECT_EQ(def.DescFields(), "") << i;
    EXPECT_FALSE(def.NoKeyStatistics()) << i;
  }
  EXPECT_EQ(table->LocaleID(), 1031);
  EXPECT_EQ(table->UserMajorVersion(), 1);
  EXPECT_EQ(table->UserMinorVersion(), 0);
  EXPECT_FALSE(table->Encrypted());
  EXPECT_EQ(table->Password(), "");
  EXPECT_EQ(table->Description(), "");
  EXPECT_EQ(table->IndexPageSize(), 4096);
  EXPECT_EQ(table->BlobBlockSize(), 512);
  // No TagID has been handed out yet: CreateDayTable makes the structure and stores no rows.
  EXPECT_EQ(table->LastAutoIncValue(), 0);
  EXPECT_EQ(table->TextIndexFields(), "");
}

// The ISO week computed here from the Thursday of the date's week.
int IsoWeek(sys_days day) {
  const int iso_day = static_cast<int>(std::chrono::weekday{day}.iso_encoding());
  // Goes back to the Monday of the week, then on to its Thursday. 1 January 2021 is a Friday (5):
  // four days back is 28 December, three on is 31 December 2020.
  const sys_days thursday = day - days{iso_day - 1} + days{3};
  const year_month_day t{thursday};
  // The year is the Thursday's, not the date's, because an ISO week belongs to the year that holds
  // its Thursday. 31 December 2020 lies 365 days after 1 January, and 365 / 7 + 1 gives week 53.
  // For 31 December 2024 the Thursday is 2 January 2025, and 1 / 7 + 1 gives week 1.
  return static_cast<int>((thursday - sys_days{t.year() / January / 1}).count() / 7 + 1);
}

// Walks the template of `year` and checks every row against the calendar.
void CheckTemplate(vedrix::TVEDRIXTable& y0, int year) {
  // The rows must come in date order, since the loop compares each one with a day it counts up
  // itself.
  y0.SetIndexName("Datum_sx");
  y0.Open();
  const sys_days first{std::chrono::year{year} / January / 1};
  // The end is exclusive, so the difference is the length of the year: 366 for 2024, 365 for 2021
  // and 2026.
  const sys_days end{std::chrono::year{year + 1} / January / 1};
  EXPECT_EQ(y0.RecordCount(), (end - first).count());
  static const char* const kShort[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  static const char* const kLong[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
  sys_days day = first;
  for (y0.First(); !y0.Eof(); y0.Next(), day += days{1}) {
    const TDate date{day};
    // A gap, a repeated date or a wrong order shows here. The ASSERT leaves only this function, so
    // one shifted row does not bring a failure for every later one, and the calling test goes on.
    ASSERT_EQ(DateOfNumber(y0.FieldByName("Datum").AsDateTime()), date);
    const int weekday = static_cast<int>(std::chrono::weekday{day}.iso_encoding());
    EXPECT_EQ(y0.FieldByName("WTNr").AsInteger(), weekday);
    EXPECT_EQ(y0.FieldByName("WTKurz").AsString(), kShort[weekday - 1]);
    EXPECT_EQ(y0.FieldByName("WTLang").AsString(), kLong[weekday - 1]);
    EXPECT_EQ(y0.FieldByName("KW").AsInteger(), IsoWeek(day)) << static_cast<unsigned>(date.day());
    // A chrono month converts only to unsigned, hence the two casts.
    EXPECT_EQ(y0.FieldByName("Monat").AsInteger(), static_cast<int>(static_cast<unsigned>(date.month())));
    EXPECT_EQ(y0.FieldByName("Anrechnung").AsFloat(), 100);
    EXPECT_EQ(y0.FieldByName("SaldoArbeitszeit").AsFloat(), 0);
    EXPECT_FALSE(y0.FieldByName("AbwesendArbeitszeit").AsBoolean());
    // Together with the line above this asks for a stored false, not an empty field.
    EXPECT_FALSE(y0.FieldByName("AbwesendArbeitszeit").IsNull());
    EXPECT_TRUE(y0.FieldByName("SollArbeitszeit").IsNull());
    EXPECT_TRUE(y0.FieldByName("Urlaubstag").IsNull());
  }
  // Catches days missing at the end, and an empty table, for which the loop body never runs.
  EXPECT_EQ(day, end);
}

TEST_F(ZazoDataTest, TheTemplateOfALeapYearHasEveryDayWithIsoWeeksAndTheStatesHolidays) {
  // 2024: a leap year; Saxony (12) keeps Buss- und Bettag on 20 November.
  Build({.DayTables = false, .BLand = 12});
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Jahrgang erstellen"}));
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(), "Morvane:Zazo erstellt nun einen neuen Jahrgang.");
  auto y0 = YearTable("Y0");
  CheckTemplate(*y0, 2024);
  // Built before the year was connected: the template still uses the
  // stored state, Saxony, with Buss- und Bettag and without Epiphany.
  struct TDay {
    unsigned Month, Day;
    // Empty texts stand for an ordinary day that must carry no mark.
    const char* Art;
    const char* Name;
  };
  // The movable days hang on Easter, 31 March in 2024: Karfreitag is two days before it,
  // Fronleichnam sixty days after. The names are single-byte text, with \xDF for the sharp s.
  const TDay marked[] = {
      {1, 1, "Feiertag", "Neujahr"},           {1, 6, "", ""},
      {2, 29, "", ""},                        {3, 29, "Feiertag", "Karfreitag"},
      {3, 31, "Feiertag", "Ostersonntag"},     {5, 30, "Feiertag", "Fronleichnam"},
      {11, 20, "Feiertag", "Bu\xDF- und Bettag"}, {12, 25, "Feiertag", "1. Weihnachtstag"},
  };
  for (const TDay& d : marked) {
    ASSERT_TRUE(y0->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(
                                        TDate{std::chrono::year{2024} / d.Month / d.Day})), 0))
        << d.Month << "/" << d.Day;
    EXPECT_EQ(y0->FieldByName("TagArt").AsString(), d.Art) << d.Month << "/" << d.Day;
    EXPECT_EQ(y0->FieldByName("TagName").AsString(), d.Name) << d.Month << "/" << d.Day;
  }
}

TEST_F(ZazoDataTest, ATemplateBuiltBeforeConnectingTakesTheStateOfZazoIniWhenTheRowHasNone) {
  Build({.DayTables = false});
  // The ini file must be there before Start, because the template is built during it. It is the
  // only place where this test names a state.
  WriteIni("[Main]\r\nPath=" + root_ + "\r\nBLand=12\r\n");
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  ASSERT_EQ(Start(), TStartResult::Running);
  auto y0 = YearTable("Y0");
  y0->Open();
  ASSERT_TRUE(y0->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(TDate{2024y / November / 20})), 0));
  EXPECT_EQ(y0->FieldByName("TagName").AsString(), "Bu\xDF- und Bettag");
  // Epiphany is a holiday in only some states, so its absence together with Buss- und Bettag
  // points to Saxony.
  ASSERT_TRUE(y0->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(TDate{2024y / January / 6})), 0));
  EXPECT_EQ(y0->FieldByName("TagArt").AsString(), "");
}

TEST_F(ZazoDataTest, AYearBuiltAfterConnectingUsesTheStateOfItsSettingsRow) {
  Build({.DayTables = false, .BLand = 12});
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  // The start has already made a template; without removing its files MakeCalDB would have no
  // missing year to build.
  std::filesystem::remove(YearFolder() + "Y0.dat");
  std::filesystem::remove(YearFolder() + "Y0.idx");
  std::filesystem::remove(YearFolder() + "Y0.blb");
  // A company holiday and a special day that is also a holiday.
  defs_.Calendar.SpecialDays.push_back(TDate{2024y / December / 26});
  // Both ends of the range count, as the checks of 1 and 2 July show. The settings have to be
  // changed before MakeCalDB runs.
  defs_.Calendar.CompanyHolidays[0] = {TDate{2024y / July / 1}, TDate{2024y / July / 2}};
  // The first answer was used up by the start, and this second build asks again.
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  MakeCalDB(Dm());
  auto y0 = YearTable("Y0");
  y0->Open();
  // Gives kind and name as one text, so an ordinary day reads "|". A lambda that returns a value
  // cannot use ASSERT, hence the EXPECT.
  const auto at = [&](unsigned month, unsigned day) {
    EXPECT_TRUE(y0->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(TDate{2024y / month / day})), 0));
    return y0->FieldByName("TagArt").AsString() + "|" + y0->FieldByName("TagName").AsString();
  };
  EXPECT_EQ(at(11, 20), "Feiertag|Bu\xDF- und Bettag");
  EXPECT_EQ(at(1, 6), "|");
  EXPECT_EQ(at(7, 1), "Sondertag|Betriebsferien");
  EXPECT_EQ(at(7, 2), "Sondertag|Betriebsferien");
  // 26 December is also a public holiday; the special day takes precedence in both kind and name.
  EXPECT_EQ(at(12, 26), "Sondertag|Sondertag");
  EXPECT_EQ(y0->FieldByName("MaID").AsInteger(), 1);  // the current employee as it stood
}

// Another program that starts while this one builds the template of a year
// folder without one finds no template until it is complete: it never
// copies a half-filled template into an employee's day table, whose missing
// days would never come back. The other program, in a process of its own,
// waits for Y0 to appear and counts its days at once.
TEST_F(ZazoDataTest, AnotherProgramNeverSeesAHalfBuiltTemplate) {
  Build({.DayTables = false});
  const std::string folder = YearFolder();
  globals_.reset();  // the child makes its own engine objects
  vedrix::test::TChildProcess other([folder](vedrix::test::TChildChannel& parent) {
    vedrix::TVEDRIXGlobals globals;
    TPrivateTempFolder temp;
    vedrix::TVEDRIXSession session("Other");
    session.SetPrivateDir(temp.Path());
    session.Open();
    session.AddPassword(TablePassword());
    // Tells the parent that the session is ready and the watching begins, so the build cannot
    // start too early.
    parent.Send('r');
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      // Polls without a pause, to meet the file as soon as it appears.
      if (!std::filesystem::exists(folder + "Y0.dat")) continue;
      try {
        vedrix::TVEDRIXTable y0;
        y0.SetSessionName("Other");
        y0.SetDatabaseName(folder);
        y0.SetTableName("Y0");
        y0.SetReadOnly(true);
        y0.Open();
        // The result becomes the exit code the parent checks: 0 for a full year, 10 for a template
        // seen with another number of days, 11 below when none could be read within 30 seconds.
        return y0.RecordCount() == 366 ? 0 : 10;
      } catch (const std::exception&) {
        // Held for a moment by the builder: look again.
      }
    }
    return 11;
  });
  // Made only after the child has been started, so that the two processes do not share engine
  // objects.
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  ASSERT_EQ(other.Receive(), 'r');
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  EXPECT_EQ(other.Wait(), 0);
  // Nothing of the build is left beside the template.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The prefix also matches names such as Y00001, so the list below shows that no day table was
    // made either.
    if (name.rfind("Y0", 0) == 0) left.push_back(name);
  }
  // A directory is listed in no particular order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Y0.blb", "Y0.dat", "Y0.idx"}));
  auto y0 = YearTable("Y0");
  y0->Open();
  EXPECT_EQ(y0->RecordCount(), 366);
}

TEST_F(ZazoDataTest, WeekNumbersAtTheTurnOfAYear) {
  // 1 January 2021 belongs to week 53 of 2020, 31 December 2024 to week 1.
  for (int year : {2021, 2026}) {
    SCOPED_TRACE(year);
    std::filesystem::remove_all(root_);
    dm_.reset();
    // Puts today into the year under test before the folder is built and the program started.
    clock_.Set(TDate{std::chrono::year{year} / March / 1});
    Build({.Year = year, .Employees = 1, .DayTables = false});
    prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
    ASSERT_EQ(StartOnRoot(), TStartResult::Running);
    auto y0 = YearTable("Y0");
    CheckTemplate(*y0, year);
    y0->First();
    // The index set by CheckTemplate is still in use, so the first row is 1 January. In 2021 that
    // is a Friday and belongs to the old year's last week; in 2026 it is a Thursday and opens week
    // 1.
    EXPECT_EQ(y0->FieldByName("KW").AsInteger(), year == 2021 ? 53 : 1);
    // The program is shut down before the next pass deletes its folder.
    ShutdownProgram(Dm());
  }
}

TEST_F(ZazoDataTest, AnEmployeesDayTableIsCopiedFromTheTemplateWithHisNumber) {
  Build({.Employees = 7, .DayTables = false});
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  // MakeUserDB takes the employee from the current row of tblMA, so the row must be found first.
  ASSERT_TRUE(Dm().tblMA.Locate("MitarbeiterID", vedrix::TVariant(7), 0));
  MakeUserDB(Dm());
  EXPECT_TRUE(Exists(YearFolder() + "Y00007.dat"));
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00007");
  EXPECT_EQ(Dm().tblCurr.RecordCount(), 366);
  for (Dm().tblCurr.First(); !Dm().tblCurr.Eof(); Dm().tblCurr.Next()) {
    ASSERT_EQ(Dm().tblCurr.FieldByName("MaID").AsInteger(), 7);
  }
  // The template itself is unchanged.
  auto y0 = YearTable("Y0");
  y0->Open();
  // This template was built during the start and carries no employee number; the copy got its 7 on
  // the way.
  EXPECT_EQ(y0->FieldByName("MaID").AsInteger(), 0);

  // A table that exists is left alone: tblCurr keeps its table.
  ASSERT_TRUE(Dm().tblMA.Locate("MitarbeiterID", vedrix::TVariant(7), 0));
  Dm().tblCurr.Close();
  // Y0 serves as a marker here: had MakeUserDB made or shown the table again, the name would be
  // back to Y00007.
  Dm().tblCurr.SetTableName("Y0");
  Dm().tblCurr.Open();
  MakeUserDB(Dm());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y0");
}

}  // namespace
}  // namespace zazo::testing
