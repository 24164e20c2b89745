// The five balance queries over the shown day table, checked against the
// figures computed here from the stored rows: ISO weeks across the year's
// ends, leave days counted by a non-null flag, sick days by "krank" in any
// case, working days of a six-day model, and another employee's table.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "apps/zazo/data/balances.h"
#include "apps/zazo/data/day_tables.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

double Time(int hours, int minutes) { return (hours * 60 + minutes) / 1440.0; }
double Round2(double v) { return std::round(v * 100.0) / 100.0; }

struct TFigures {
  double Woche = 0, Monat = 0, Jahr = 0;
  int Urlaub = 0, Krank = 0, Arbeitstage = 0;
};

class BalancesTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 2});
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  }
  TZazoTable& Day() { return Dm().tblCurr; }
  void GoTo(TDate date) { ASSERT_TRUE(Day().Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0)); }
  void Times(TDate date, double begin, double end, int pause) {
    GoTo(date);
    Day().Edit();
    Day().FieldByName("Arbeitsbeginn").SetAsDateTime(begin);
    Day().FieldByName("Arbeitsende").SetAsDateTime(end);
    Day().FieldByName("Pause1").SetAsInteger(pause);
    Day().Post();
  }
  void Category(TDate date, const char* category, std::optional<int> leave) {
    GoTo(date);
    Day().Edit();
    Day().FieldByName("TagKategorie").SetAsString(category);
    if (leave) Day().FieldByName("Urlaubstag").SetAsInteger(*leave);
    Day().Post();
  }

  // The figures of the day `shown`, from the stored rows of `table`: its
  // week is the ISO week of the ISO year `shown` falls in.
  TFigures Expected(const std::string& table_name, TDate shown, int month, int working_days) {
    auto table = YearTable(table_name);
    table->Open();
    TFigures f;
    const auto iso_week_start = [](TDate date) {
      const sys_days day{date};
      return day - (weekday{day} - Monday);
    };
    for (table->First(); !table->Eof(); table->Next()) {
      const double saldo = table->FieldByName("SaldoArbeitszeit").AsFloat();
      const TDate date = DateOfNumber(table->FieldByName("Datum").AsDateTime());
      if (iso_week_start(date) == iso_week_start(shown)) f.Woche += saldo;
      if (table->FieldByName("Monat").AsInteger() == month) f.Monat += saldo;
      f.Jahr += saldo;
      if (!table->FieldByName("Urlaubstag").IsNull()) ++f.Urlaub;
      std::string category = table->FieldByName("TagKategorie").AsString();
      for (char& c : category) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (category.find("KRANK") != std::string::npos) ++f.Krank;
      if (table->FieldByName("TagArt").IsNull() && table->FieldByName("Monat").AsInteger() == month &&
          table->FieldByName("WTNr").AsInteger() <= working_days) {
        ++f.Arbeitstage;
      }
    }
    f.Woche = Round2(f.Woche);
    f.Monat = Round2(f.Monat);
    f.Jahr = Round2(f.Jahr);
    return f;
  }

  void ExpectShown(const TFigures& want) {
    EXPECT_DOUBLE_EQ(Dm().qryWoche.FieldByName("SaldoWoche").AsFloat(), want.Woche);
    EXPECT_DOUBLE_EQ(Dm().qryMonat.FieldByName("SaldoMonat").AsFloat(), want.Monat);
    EXPECT_DOUBLE_EQ(Dm().qryJahr.FieldByName("SaldoJahr").AsFloat(), want.Jahr);
    EXPECT_EQ(Dm().qryJahr.FieldByName("SaldoUrlaub").AsInteger(), want.Urlaub);
    EXPECT_EQ(Dm().qryKrank.FieldByName("SaldoKrank").AsInteger(), want.Krank);
    EXPECT_EQ(Dm().qryArbeitstage.FieldByName("Arbeitstage").AsInteger(), want.Arbeitstage);
  }
};

TEST_F(BalancesTest, FiguresFollowTheCurrentDayAndItsIsoWeekAcrossTheYearsEnds) {
  Times(TDate{2024y / January / 2}, Time(8, 0), Time(18, 0), 30);     // +1.5, week 1
  Times(TDate{2024y / December / 30}, Time(8, 0), Time(17, 0), 30);   // +0.5, week 1 of 2025
  Category(TDate{2024y / December / 31}, "Sonderurlaub", 0);           // -8, week 1; leave flag 0
  Category(TDate{2024y / March / 4}, "Tarifurlaub", 1);
  Category(TDate{2024y / March / 5}, "Kind krank", std::nullopt);
  Category(TDate{2024y / March / 6}, "KRANKHEIT", std::nullopt);
  Category(TDate{2024y / March / 7}, "krank", std::nullopt);
  Category(TDate{2024y / March / 8}, "Kur", std::nullopt);
  Times(TDate{2024y / March / 12}, Time(7, 0), Time(12, 0), 0);       // -3
  Times(TDate{2024y / December / 27}, Time(8, 0), Time(16, 0), 0);    // 0, week 52

  // The first day: its week 1 is 1-7 January 2024 alone, not the last
  // days of December, which are week 1 of 2025.
  GoTo(TDate{2024y / January / 1});
  EXPECT_EQ(Dm().qryWoche.FieldByName("KW").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(Dm().qryWoche.FieldByName("SaldoWoche").AsFloat(), 1.5);
  ExpectShown(Expected("Y00001", TDate{2024y / January / 1}, 1, 5));
  EXPECT_EQ(Dm().qryJahr.FieldByName("SaldoUrlaub").AsInteger(), 2);
  EXPECT_EQ(Dm().qryKrank.FieldByName("SaldoKrank").AsInteger(), 3);
  // January 2024: 23 weekdays less New Year's Day (Epiphany is a Saturday).
  EXPECT_EQ(Dm().qryArbeitstage.FieldByName("Arbeitstage").AsInteger(), 22);

  // Every change of the current row runs the queries again.
  for (TDate date : {TDate{2024y / March / 12}, TDate{2024y / December / 27}, TDate{2024y / December / 31},
                     TDate{2024y / August / 14}}) {
    GoTo(date);
    SCOPED_TRACE(static_cast<unsigned>(date.month()));
    const int week = Day().FieldByName("KW").AsInteger();
    const int month = Day().FieldByName("Monat").AsInteger();
    EXPECT_EQ(Dm().qryWoche.FieldByName("KW").AsInteger(), week);
    EXPECT_EQ(Dm().qryMonat.FieldByName("Monat").AsInteger(), month);
    ExpectShown(Expected("Y00001", date, month, 5));
  }
  // 30 and 31 December: their week 1 is that of 2025, without 1-7 January.
  for (TDate date : {TDate{2024y / December / 30}, TDate{2024y / December / 31}}) {
    GoTo(date);
    EXPECT_EQ(Dm().qryWoche.FieldByName("KW").AsInteger(), 1);
    EXPECT_DOUBLE_EQ(Dm().qryWoche.FieldByName("SaldoWoche").AsFloat(), 0.5 - 8.0);
  }
  // A week without entries has a balance of 0.
  GoTo(TDate{2024y / August / 14});
  EXPECT_DOUBLE_EQ(Dm().qryWoche.FieldByName("SaldoWoche").AsFloat(), 0);

  // Posting a row of the shown week changes the shown week balance.
  GoTo(TDate{2024y / March / 13});
  Day().Edit();
  Day().FieldByName("Arbeitsbeginn").SetAsDateTime(Time(8, 0));
  Day().FieldByName("Arbeitsende").SetAsDateTime(Time(18, 0));
  Day().Post();
  GoTo(TDate{2024y / March / 13});
  EXPECT_DOUBLE_EQ(Dm().qryWoche.FieldByName("SaldoWoche").AsFloat(), -3.0 + 2.0);
}

TEST_F(BalancesTest, AnotherEmployeesTableWithASixDayModelRebuildsTheStatements) {
  // A six-day model for employee 2.
  TZazoTable& model = Dm().tblModell;
  model.Append();
  model.FieldByName("ModellName").SetAsString("Sechs Tage");
  model.FieldByName("WocheTage").SetAsInteger(6);
  model.Post();
  const int six_days = model.FieldByName("ModellID").AsInteger();
  ASSERT_TRUE(Dm().tblMA.Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  Dm().tblMA.Edit();
  Dm().tblMA.FieldByName("Zeitmodell").SetAsInteger(six_days);
  Dm().tblMA.Post();
  // Re-enter the employee so that his table opens with his model.
  Dm().tblMA.First();
  ASSERT_TRUE(Dm().tblMA.Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  ASSERT_EQ(Day().TableName(), "Y00002");
  EXPECT_EQ(defs_.User.ModellWTage, 6);
  for (vedrix::TVEDRIXQuery* query : {&Dm().qryWoche, &Dm().qryMonat, &Dm().qryJahr, &Dm().qryKrank,
                                      &Dm().qryArbeitstage}) {
    EXPECT_TRUE(query->Active());
    const std::vector<std::string>& lines = query->SQLLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FROM Y00002"), lines.end());
  }
  EXPECT_EQ(Dm().qryArbeitstage.SQLLines().at(2),
            "WHERE (TagArt IS NULL) AND (Monat=:Monat) AND (WTNr <= 6) AND " + std::string(kMonthDays));

  Category(TDate{2024y / May / 6}, "Krank", std::nullopt);
  GoTo(TDate{2024y / May / 6});
  // May 2024: 27 days Monday to Saturday, less 1 May, Ascension (9th) and
  // Whit Monday (20th); Corpus Christi (30th) too in state 0.
  EXPECT_EQ(Dm().qryArbeitstage.FieldByName("Arbeitstage").AsInteger(), 23);
  ExpectShown(Expected("Y00002", TDate{2024y / May / 6}, 5, 6));
  // Employee 1's table has no sick day.
  Dm().tblMA.First();
  ASSERT_EQ(Day().TableName(), "Y00001");
  EXPECT_EQ(Dm().qryKrank.FieldByName("SaldoKrank").AsInteger(), 0);
  EXPECT_EQ(Dm().qryWoche.SQLLines().at(1), "FROM Y00001");
}

// The queries of the week and of the month read their days through the
// date's index: each plan shows its WHERE clause answered from the index,
// as a filter before the rows are read, also on re-execution for another
// day. The year and sick-day queries sum every day of the table.
TEST_F(BalancesTest, WeekAndMonthQueriesReadTheirDaysThroughTheDateIndex) {
  const std::array<vedrix::TVEDRIXQuery*, 5> queries{&Dm().qryWoche, &Dm().qryMonat, &Dm().qryJahr, &Dm().qryKrank,
                                                     &Dm().qryArbeitstage};
  for (vedrix::TVEDRIXQuery* query : queries) query->SetGeneratePlan(true);
  // The WHERE block of a plan, its wrapped lines joined again (a wrap
  // breaks after a blank or a comma) and its paragraphs kept apart by "|".
  const auto condition_block = [](const std::string& plan) {
    const std::size_t at = plan.find("The expression:");
    if (at == std::string::npos) return std::string();
    std::string block;
    for (std::size_t i = at; i < plan.size(); ++i) {
      if (plan.compare(i, 4, "\r\n\r\n") == 0) {
        block += '|';
        i += 3;
      } else if (plan.compare(i, 2, "\r\n") == 0) {
        ++i;
      } else {
        block += plan[i];
      }
    }
    return block;
  };
  for (TDate date : {TDate{2024y / March / 14}, TDate{2024y / February / 29}, TDate{2024y / December / 31}}) {
    GoTo(date);
    SCOPED_TRACE(static_cast<unsigned>(date.month()));
    const std::string week = condition_block(Dm().qryWoche.Plan());
    // (Whether the optimiser moves the cheaper term first depends on the day.)
    EXPECT_NE(week.find("KW = ? AND Datum BETWEEN ? - 6 AND ? + 6|"), std::string::npos) << week;
    EXPECT_NE(week.find("is OPTIMIZED, covers"), std::string::npos) << week;
    EXPECT_NE(week.find("before any joins|"), std::string::npos) << week;
    for (vedrix::TVEDRIXQuery* month : {&Dm().qryMonat, &Dm().qryArbeitstage}) {
      const std::string block = condition_block(month->Plan());
      // The date range is answered from the index and the rest is checked
      // on the days it keeps.
      EXPECT_NE(block.find("Datum BETWEEN ? - EXTRACT(DAY,?) + 1 AND ? - EXTRACT(DAY,?) + 31|has been rewritten and is "
                                "PARTIALLY-OPTIMIZED, covers"), std::string::npos)
          << block;
      EXPECT_NE(block.find("and will be applied to the Y00001 table (Y00001) before any joins|"), std::string::npos)
          << block;
    }
    EXPECT_EQ(condition_block(Dm().qryJahr.Plan()), "");
    EXPECT_NE(condition_block(Dm().qryKrank.Plan()).find("is UN-OPTIMIZED"), std::string::npos);
    ExpectShown(Expected("Y00001", date, Day().FieldByName("Monat").AsInteger(), 5));
  }
}

TEST_F(BalancesTest, ClosingTheDayTableClosesTheQueries) {
  EXPECT_TRUE(Dm().qryJahr.Active());
  EXPECT_TRUE(Dm().qryJahr.Prepared());
  Day().Close();
  for (vedrix::TVEDRIXQuery* query : {&Dm().qryWoche, &Dm().qryMonat, &Dm().qryJahr, &Dm().qryKrank,
                                      &Dm().qryArbeitstage, &Dm().qry}) {
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
  }
}

TEST_F(BalancesTest, CaptionsOfTheCurrentDay) {
  GoTo(TDate{2024y / March / 15});
  const TBalanceCaptions captions = BalanceCaptions(Dm());
  EXPECT_EQ(captions.Woche, "Wochensaldo KW 11:");
  EXPECT_EQ(captions.Monat, "Monatssaldo März:");
  EXPECT_EQ(captions.Jahr, "Jahressaldo 2024:");
  EXPECT_EQ(captions.Arbeitstage, "Arbeitstage im März:");
  EXPECT_EQ(captions.ArbeitstageHtml, "Arbeitstage im März: <B><#Arbeitstage></B>");
}

}  // namespace
}  // namespace zazo::testing
