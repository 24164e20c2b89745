// "Änderungen eintragen": a holiday on 3 October and leave on 24 December
// written into Y0 and every employee's table through the day rule, leave
// counting as leave, a refusal in the middle rolling back that table and
// reporting what was done, and the date picker's bounds.
#include "apps/zazo/data/calendar_changes.h"

#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

constexpr TDate kUnity{year{2024} / October / 3};
constexpr TDate kEve{year{2024} / December / 24};

class CalendarChangesTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 3, .BLand = 1});
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  }
  struct TDay {
    std::string TagArt, TagName, TagKategorie;
    bool Leave = false;
    double Anrechnung = 0;
    bool SollNull = true;
    double Soll = 0;
  };
  TDay Read(const std::string& table_name, TDate date) {
    auto table = YearTable(table_name);
    table->Open();
    EXPECT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    TDay day;
    day.TagArt = table->FieldByName("TagArt").AsString();
    day.TagName = table->FieldByName("TagName").AsString();
    day.TagKategorie = table->FieldByName("TagKategorie").AsString();
    day.Leave = !table->FieldByName("Urlaubstag").IsNull() && table->FieldByName("Urlaubstag").AsInteger() == 1;
    day.Anrechnung = table->FieldByName("Anrechnung").AsFloat();
    day.SollNull = table->FieldByName("SollArbeitszeit").IsNull();
    day.Soll = table->FieldByName("SollArbeitszeit").AsFloat();
    return day;
  }
  std::vector<TCalendarChange> Rows() {
    return {{kUnity, "Feiertag", "Einheitstag", "", 150.0},
            {std::nullopt, "Sondertag", "ohne Datum", "", std::nullopt},
            {kEve, "", "Heiligabend", "Tarifurlaub", std::nullopt}};
  }
  const std::vector<std::string> kTables = {"Y0", DayTableName(1), DayTableName(2), DayTableName(3)};
};

TEST_F(CalendarChangesTest, TheChangesReachTheTemplateAndEveryEmployee) {
  defs_.DB.ForceBufferFlush = true;
  Dm().ApplySessionOptions();
  const std::string shown = Dm().tblCurr.TableName();
  prompt_.AnswerMessage();
  const TCalendarChangeReport report = ApplyCalendarChanges(Dm(), Rows());
  EXPECT_TRUE(report.Ran);
  EXPECT_TRUE(report.Stopped.empty());
  EXPECT_EQ(report.Done, (std::vector<std::string>{"Kalendervorlage", "Mitarbeiter 1 Vorname 1",
                                                   "Mitarbeiter 2 Vorname 2", "Mitarbeiter 3 Vorname 3"}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Bearbeitung beendet."});
  for (const std::string& table : kTables) {
    SCOPED_TRACE(table);
    const TDay unity = Read(table, kUnity);
    EXPECT_EQ(unity.TagArt, "Feiertag");
    EXPECT_EQ(unity.TagName, "Einheitstag");
    EXPECT_EQ(unity.TagKategorie, "");
    EXPECT_FALSE(unity.Leave);
    // The rule computes the credit factor of every post: 100 on a day
    // without times, whatever the grid gave.
    EXPECT_EQ(unity.Anrechnung, 100.0);
    // The day rule ran: a holiday without times has no target.
    EXPECT_FALSE(unity.SollNull);
    EXPECT_EQ(unity.Soll, 0.0);
    const TDay eve = Read(table, kEve);
    EXPECT_EQ(eve.TagArt, "");
    EXPECT_EQ(eve.TagName, "Heiligabend");
    EXPECT_EQ(eve.TagKategorie, "Tarifurlaub");
    // Leave entered in the grid counts as leave.
    EXPECT_TRUE(eve.Leave);
    EXPECT_EQ(eve.Anrechnung, 100.0);
  }
  // The session options, the employee and the shown day table are back.
  EXPECT_TRUE(Dm().DBSession.ForceBufferFlush());
  EXPECT_EQ(Dm().tblCurr.TableName(), shown);
  EXPECT_EQ(Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(), 1);
}

TEST_F(CalendarChangesTest, RowsWithoutDateDoNothing) {
  const TCalendarChangeReport report = ApplyCalendarChanges(Dm(), {{std::nullopt, "Feiertag", "x", "", std::nullopt}});
  EXPECT_FALSE(report.Ran);
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(CalendarChangesTest, ARefusalInTheMiddleRollsThatTableBackAndSaysWhatWasDone) {
  // Employee 2's 24 December holds a begin without end: the rule refuses it.
  {
    auto table = YearTable(DayTableName(2));
    table->Open();
    ASSERT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(kEve)), 0));
    table->Edit();
    table->FieldByName("Arbeitsbeginn").SetAsDateTime(8.0 / 24.0);
    table->Post();
  }
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);  // "Unvollständige Eingabe"
  prompt_.AnswerMessage();                     // the report
  const TCalendarChangeReport report = ApplyCalendarChanges(Dm(), Rows());
  EXPECT_EQ(report.Done, (std::vector<std::string>{"Kalendervorlage", "Mitarbeiter 1 Vorname 1"}));
  EXPECT_EQ(report.Stopped, "Mitarbeiter 2 Vorname 2");
  EXPECT_EQ(TaskDialogTitles(), std::vector<std::string>{"Unvollständige Eingabe"});
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Eingetragen: Kalendervorlage, Mitarbeiter 1 Vorname 1"), std::string::npos);
  EXPECT_NE(messages[0].find("Abgebrochen bei: Mitarbeiter 2 Vorname 2"), std::string::npos);
  EXPECT_EQ(Read("Y0", kUnity).TagName, "Einheitstag");
  EXPECT_EQ(Read(DayTableName(1), kUnity).TagName, "Einheitstag");
  // 3 October came before the refused day: rolled back with it.
  EXPECT_EQ(Read(DayTableName(2), kUnity).TagName, "Tag der Dt. Einheit");
  EXPECT_EQ(Read(DayTableName(2), kEve).TagKategorie, "");
  EXPECT_EQ(Read(DayTableName(3), kUnity).TagName, "Tag der Dt. Einheit");
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), DayTableName(1));

  // Once the day is corrected the command runs again over everything.
  {
    auto table = YearTable(DayTableName(2));
    table->Open();
    ASSERT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(kEve)), 0));
    table->Edit();
    table->FieldByName("Arbeitsbeginn").Clear();
    table->Post();
  }
  prompt_.AnswerMessage();
  const TCalendarChangeReport again = ApplyCalendarChanges(Dm(), Rows());
  EXPECT_TRUE(again.Stopped.empty());
  EXPECT_EQ(again.Done.size(), 4u);
  for (const std::string& table : kTables) {
    EXPECT_EQ(Read(table, kUnity).TagName, "Einheitstag") << table;
    EXPECT_TRUE(Read(table, kEve).Leave) << table;
  }
}

TEST_F(CalendarChangesTest, ThePickerKeepsDatesInTheYear) {
  struct TCase {
    TDate in, out;
    bool corrected;
  };
  const TCase cases[] = {{year{2023} / December / 31, year{2024} / January / 1, true},
                         {year{2025} / January / 1, year{2024} / December / 31, true},
                         {year{2024} / February / 29, year{2024} / February / 29, false},
                         {year{2024} / January / 1, year{2024} / January / 1, false}};
  for (const TCase& c : cases) {
    TDate date = c.in;
    EXPECT_EQ(ClampToYear(date, 2024), c.corrected);
    EXPECT_EQ(date, c.out);
  }
  TCalendarChange row;
  row.TagArt = "Feiertag";
  EXPECT_FALSE(CategoryEditable(row));
  EXPECT_TRUE(DayTypeEditable(row));
  row = {};
  row.TagKategorie = "Sonderurlaub";
  EXPECT_FALSE(DayTypeEditable(row));
  EXPECT_TRUE(CategoryEditable(row));
}

}  // namespace
}  // namespace zazo::testing
