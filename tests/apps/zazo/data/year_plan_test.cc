// The year plan: the colour kinds by precedence, a fixture year with every
// kind of day, the position kept, a cell's row found, and leave toggled
// through the day rule.
#include "apps/zazo/data/year_plan.h"

#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

TEST(DayKindTest, LaterKindsWin) {
  struct TCase {
    int wt_nr;
    const char* art;
    const char* kategorie;
    TDayKind kind;
  };
  const TCase cases[] = {
      {3, "", "", TDayKind::Normal},
      {6, "", "", TDayKind::Weekend},
      {7, "", "", TDayKind::Weekend},
      {6, "Feiertag", "", TDayKind::Feiertag},
      {7, "Feiertag", "Tarifurlaub", TDayKind::Tarifurlaub},
      {1, "Feiertag", "Sonderurlaub", TDayKind::Sonderurlaub},
      {1, "", "Krank", TDayKind::Krank},
      {6, "Sondertag", "Krank", TDayKind::Sondertag},
      {2, "feiertag", "krank", TDayKind::Normal},  // exact comparisons
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(DayKindOf(c.wt_nr, c.art, c.kategorie), c.kind) << c.wt_nr << " " << c.art << " " << c.kategorie;
  }
}

class YearPlanTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 1, .BLand = 1});
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  }
  TZazoTable& Day() { return Dm().tblCurr; }
  void GoTo(TDate date) { ASSERT_TRUE(Day().Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0)); }
  TDate Current() { return DateOfNumber(Day().FieldByName("Datum").AsDateTime()); }
  void Set(TDate date, const char* field, const char* value) {
    GoTo(date);
    Day().Edit();
    Day().FieldByName(field).SetAsString(value);
    Day().Post();
  }
};

TEST_F(YearPlanTest, EveryKindOfDayGetsItsColourByPrecedence) {
  // 2024: 6 January a Saturday and a holiday in Bavaria; 13 January a
  // Saturday; 1 May a holiday taken as leave; 2 May special leave; 3 May
  // sick; 4 May (a Saturday) a special day also marked sick.
  Set(year{2024} / May / 1, "TagKategorie", "Tarifurlaub");
  Set(year{2024} / May / 2, "TagKategorie", "Sonderurlaub");
  Set(year{2024} / May / 3, "TagKategorie", "Krank");
  Set(year{2024} / May / 4, "TagKategorie", "Krank");
  Set(year{2024} / May / 4, "TagArt", "Sondertag");
  GoTo(year{2024} / August / 20);
  const vedrix::TBookmark before = Day().GetBookmark();

  const TYearPlan plan = FillYearPlan(Dm());
  EXPECT_EQ(Day().GetBookmark(), before);
  EXPECT_EQ(Current(), TDate(year{2024} / August / 20));
  EXPECT_EQ(plan.CurrentMonth, 8);
  EXPECT_EQ(plan.CurrentDay, 20);

  const auto cell = [&](unsigned month, unsigned d) { return plan.Cells[month - 1][d - 1]; };
  EXPECT_EQ(cell(1, 1).WTKurz, "Mo");
  EXPECT_EQ(cell(1, 1).TagID, 1);
  EXPECT_EQ(cell(12, 31).WTKurz, "Di");
  EXPECT_EQ(cell(12, 31).TagID, 366);
  EXPECT_EQ(cell(2, 29).WTKurz, "Do");
  EXPECT_EQ(cell(2, 30).TagID, 0);
  EXPECT_EQ(cell(2, 30).WTKurz, "");
  EXPECT_EQ(cell(4, 31).TagID, 0);
  EXPECT_EQ(cell(1, 2).Kind, TDayKind::Normal);
  EXPECT_EQ(cell(1, 13).Kind, TDayKind::Weekend);
  EXPECT_EQ(cell(1, 6).Kind, TDayKind::Feiertag);
  EXPECT_EQ(cell(5, 1).Kind, TDayKind::Tarifurlaub);
  EXPECT_EQ(cell(5, 2).Kind, TDayKind::Sonderurlaub);
  EXPECT_EQ(cell(5, 3).Kind, TDayKind::Krank);
  EXPECT_EQ(cell(5, 4).Kind, TDayKind::Sondertag);
}

TEST_F(YearPlanTest, ACellsRowIsFoundByItsKey) {
  const TYearPlan plan = FillYearPlan(Dm());
  EXPECT_EQ(LocateTagID(Dm(), plan.Cells[6][9].TagID), TDate(year{2024} / July / 10));
  EXPECT_EQ(Current(), TDate(year{2024} / July / 10));
  EXPECT_EQ(LocateTagID(Dm(), 9999), std::nullopt);
  EXPECT_EQ(LocateTagID(Dm(), 0), std::nullopt);
}

TEST_F(YearPlanTest, ADoubleClickTogglesLeaveThroughTheDayRule) {
  const TDate tuesday{year{2024} / June / 11};
  GoTo(tuesday);
  const std::int32_t id = Day().FieldByName("TagID").AsInteger();
  EXPECT_EQ(ToggleLeave(Dm(), id), TLeaveToggle::Added);
  GoTo(tuesday);
  EXPECT_EQ(Day().FieldByName("Urlaubstag").AsInteger(), 1);
  EXPECT_EQ(Day().FieldByName("TagKategorie").AsString(), "Tarifurlaub");
  EXPECT_EQ(Day().FieldByName("SollArbeitszeit").AsFloat(), 0.0);
  EXPECT_EQ(FillYearPlan(Dm()).Cells[5][10].Kind, TDayKind::Tarifurlaub);

  EXPECT_EQ(ToggleLeave(Dm(), id), TLeaveToggle::Removed);
  GoTo(tuesday);
  EXPECT_TRUE(Day().FieldByName("Urlaubstag").IsNull());
  EXPECT_TRUE(Day().FieldByName("TagKategorie").IsNull());
  // Recomputed as an ordinary empty day: no target, balance 0.
  EXPECT_TRUE(Day().FieldByName("SollArbeitszeit").IsNull());
  EXPECT_EQ(Day().FieldByName("SaldoArbeitszeit").AsFloat(), 0.0);
  EXPECT_EQ(FillYearPlan(Dm()).Cells[5][10].Kind, TDayKind::Normal);

  // A day the rule refuses (a begin without end, stored by another
  // program) stays as it was.
  {
    auto table = YearTable(DayTableName(1));
    table->Open();
    ASSERT_TRUE(table->Locate("TagID", vedrix::TVariant(static_cast<int>(id)), 0));
    table->Edit();
    table->FieldByName("Arbeitsbeginn").SetAsDateTime(8.0 / 24.0);
    table->Post();
  }
  Day().Refresh();
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(ToggleLeave(Dm(), id), TLeaveToggle::Refused);
  EXPECT_EQ(Day().State(), vedrix::TDataSetState::dsBrowse);
  GoTo(tuesday);
  EXPECT_TRUE(Day().FieldByName("Urlaubstag").IsNull());
}

class YearPlanOfTwoTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 2});
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  }
};

TEST_F(YearPlanOfTwoTest, APlanWritesOnlyIntoTheDayTableItWasFilledFrom) {
  // Every day table is a copy of the calendar template: one TagID names the
  // same date in each, so a plan of one employee must never write into
  // another's.
  TZazoTable& ma = Dm().tblMA;
  ASSERT_TRUE(ma.Locate("MitarbeiterID", vedrix::TVariant(1), 0));
  const TYearPlan plan = FillYearPlan(Dm());
  EXPECT_EQ(plan.Table, "Y00001");
  const std::int32_t id = plan.Cells[5][10].TagID;  // 11 June
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ma.Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  ASSERT_EQ(Dm().tblCurr.TableName(), "Y00002");
  EXPECT_EQ(ToggleLeave(Dm(), id, plan.Table), TLeaveToggle::NotFound);
  EXPECT_EQ(LocateTagID(Dm(), id, plan.Table), std::nullopt);
  for (const char* name : {"Y00001", "Y00002"}) {
    auto table = YearTable(name);
    table->Open();
    ASSERT_TRUE(table->Locate("TagID", vedrix::TVariant(static_cast<int>(id)), 0));
    EXPECT_TRUE(table->FieldByName("Urlaubstag").IsNull()) << name;
  }
  // The plan of the table shown writes.
  EXPECT_EQ(ToggleLeave(Dm(), id, FillYearPlan(Dm()).Table), TLeaveToggle::Added);
  auto shown = YearTable("Y00002");
  shown->Open();
  ASSERT_TRUE(shown->Locate("TagID", vedrix::TVariant(static_cast<int>(id)), 0));
  EXPECT_EQ(shown->FieldByName("Urlaubstag").AsInteger(), 1);
}

}  // namespace
}  // namespace zazo::testing
