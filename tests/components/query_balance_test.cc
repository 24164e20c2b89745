// The five balance queries of the time recording as query components whose
// :KW and :Monat come from the current row of a day table through a data
// source: moving to another day runs them again, and every figure equals
// the one computed here from the rows the table was filled with.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/table.h"
#include "engine_test_table.h"
#include "platform/db/db_messages.h"
#include "query_fixture.h"
#include "tests/sql/day_table_fixture.h"

namespace vedrix::testing_components {
namespace {

namespace dt = vedrix::day_table;

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

bool ContainsKrank(const std::string& text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("KRANK") != std::string::npos;
}

// The figures of one day, computed from the rows.
struct TFigures {
  double Woche = 0, Monat = 0, Jahr = 0;
  int Urlaub = 0, Krank = 0, Arbeitstage = 0;
};

TFigures Expected(const std::vector<dt::TDay>& days, const dt::TDay& day, int modell_wtage) {
  TFigures f;
  for (const dt::TDay& d : days) {
    if (d.KW == day.KW) f.Woche += d.Saldo;
    if (d.Monat == day.Monat) f.Monat += d.Saldo;
    f.Jahr += d.Saldo;
    if (d.Urlaubstag) ++f.Urlaub;
    if (d.TagKategorie && ContainsKrank(*d.TagKategorie)) ++f.Krank;
    if (!d.TagArt && d.Monat == day.Monat && d.WTNr <= modell_wtage) ++f.Arbeitstage;
  }
  f.Woche = Round2(f.Woche);
  f.Monat = Round2(f.Monat);
  f.Jahr = Round2(f.Jahr);
  return f;
}

class QueryBalanceTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    days_ = dt::MakeYear();
    db_->Execute(dt::CreateTableSql("Y00001"));
    for (const std::string& sql : dt::CreateIndexSql("Y00001")) db_->Execute(sql);
    for (const dt::TDay& d : days_) db_->Execute(dt::InsertSql("Y00001", d));
  }

  std::vector<dt::TDay> days_;
};

TEST_F(QueryBalanceTest, ScrollingTheDayTableRerunsTheFiveQueries) {
  TVEDRIXTable day_table;
  day_table.SetDatabaseName("Main");
  day_table.SetTableName("Y00001");
  day_table.SetIndexName("Datum_sx");
  TDataSource source(&day_table);

  constexpr int kModellWTage = 5;
  const std::vector<std::string> sql = dt::BalanceQueries("Y00001", kModellWTage);
  std::vector<std::unique_ptr<TVEDRIXQuery>> queries;
  std::array<int, 5> runs{};
  day_table.Open();
  for (std::size_t q = 0; q < sql.size(); ++q) {
    queries.push_back(NewQuery(sql[q]));
    queries.back()->SetDataSource(&source);
    queries.back()->AfterExecute = [&runs, q](TVEDRIXQuery&) { ++runs[q]; };
    queries.back()->Prepare();
    queries.back()->Open();
  }
  EXPECT_EQ(queries[0]->Text(), dt::EngineText(sql[0]) + "\n");
  // Every query ran once on opening.
  EXPECT_EQ(runs, (std::array<int, 5>{1, 1, 1, 1, 1}));

  // Days across the year: the first (week 1), a week of leave (20), a
  // month's end, the last days of December (week 1 of the next year).
  const std::vector<std::size_t> picks = {0, 1, 1, 130, 131, 150, 200, days_.size() - 2, days_.size() - 1, 3};
  std::size_t at = 0;
  int moves = 0;
  for (std::size_t pick : picks) {
    if (pick != at) ++moves;
    day_table.MoveBy(static_cast<int>(pick) - static_cast<int>(at));
    at = pick;
    const dt::TDay& day = days_[pick];
    ASSERT_EQ(day_table.FieldByName("KW").AsInteger(), day.KW);
    const TFigures want = Expected(days_, day, kModellWTage);
    EXPECT_EQ(queries[0]->FieldByName("KW").AsInteger(), day.KW) << day.Date;
    EXPECT_DOUBLE_EQ(queries[0]->FieldByName("SaldoWoche").AsFloat(), want.Woche) << day.Date;
    EXPECT_EQ(queries[1]->FieldByName("Monat").AsInteger(), day.Monat) << day.Date;
    EXPECT_DOUBLE_EQ(queries[1]->FieldByName("SaldoMonat").AsFloat(), want.Monat) << day.Date;
    EXPECT_DOUBLE_EQ(queries[2]->FieldByName("SaldoJahr").AsFloat(), want.Jahr) << day.Date;
    EXPECT_EQ(queries[2]->FieldByName("SaldoUrlaub").AsInteger(), want.Urlaub) << day.Date;
    EXPECT_EQ(queries[3]->FieldByName("SaldoKrank").AsInteger(), want.Krank) << day.Date;
    EXPECT_EQ(queries[4]->FieldByName("Arbeitstage").AsInteger(), want.Arbeitstage) << day.Date;
    // Each scroll ran every query once more, the prepared statement again.
    for (std::size_t q = 0; q < queries.size(); ++q) EXPECT_EQ(runs[q], 1 + moves) << q;
  }
  // The week of leave has no balance; the parameter was never bound by the
  // application, so each run took the current row's value.
  EXPECT_FALSE(queries[0]->ParamByName("KW").Bound());

  // The link fields: the source's KW and the query's own KW column.
  std::vector<TField*> master_fields, detail_fields;
  queries[0]->GetDetailLinkFields(master_fields, detail_fields);
  ASSERT_EQ(master_fields.size(), 1u);
  EXPECT_EQ(master_fields[0], &day_table.FieldByName("KW"));
  ASSERT_EQ(detail_fields.size(), 1u);
  EXPECT_EQ(detail_fields[0], &queries[0]->FieldByName("KW"));
  // The statement the open dataset reads cannot be freed under it.
  EXPECT_EQ(ErrorText([&] { queries[0]->UnPrepare(); }), std::string(db_messages::SDataSetOpen));

  // A value the application sets wins over the source.
  queries[0]->ParamByName("KW").SetAsInteger(20);
  day_table.First();
  EXPECT_EQ(queries[0]->FieldByName("KW").AsInteger(), 20);
  EXPECT_DOUBLE_EQ(queries[0]->FieldByName("SaldoWoche").AsFloat(), 0.0);

  // Closing the source leaves the queries as they were; closing them
  // unprepares.
  for (auto& query : queries) {
    query->Close();
    query->UnPrepare();
    EXPECT_EQ(query->DBFlags(), 0);
  }
}

TEST_F(QueryBalanceTest, AParameterWithoutAFieldOfItsNameIsAnError) {
  TVEDRIXTable day_table;
  day_table.SetDatabaseName("Main");
  day_table.SetTableName("Y00001");
  TDataSource source(&day_table);
  day_table.Open();
  auto query = NewQuery("SELECT COUNT(*) FROM Y00001 WHERE KW = :Woche");
  query->SetDataSource(&source);
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "Das Feld 'Woche' wurde nicht gefunden");
  query->ParamByName("Woche").SetAsInteger(20);
  query->Open();
  EXPECT_EQ(query->Fields()[0].AsInteger(), 7);
}

}  // namespace
}  // namespace vedrix::testing_components
