// The five balance queries the time-recording program runs whenever its
// current day changes, prepared once and executed for every day of a year's
// day table; each figure is checked against one computed here from the
// fixture's rows.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <map>

#include "sql/day_table_fixture.h"
#include "sql/execution_fixture.h"

namespace vedrix {
namespace {

using sql_testing::TExecutionTest;
namespace dt = day_table;

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

bool IsSick(const std::optional<std::string>& category) {
  if (!category) return false;
  std::string upper = *category;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("KRANK") != std::string::npos;
}

class BalanceQueriesTest : public TExecutionTest {
 protected:
  void SetUp() override {
    days_ = dt::MakeYear();
    Run(dt::CreateTableSql("Y00001"));
    for (const std::string& sql : dt::CreateIndexSql("Y00001")) Run(sql);
    for (const dt::TDay& day : days_) Run(dt::InsertSql("Y00001", day));
  }

  // The one row of a result, "" when it has none; fails on more.
  static std::string OneRow(TCursorInterface* result) {
    const std::vector<std::string> rows = ResultRows(result);
    EXPECT_LE(rows.size(), 1u);
    return rows.empty() ? "" : rows.front();
  }

  static void ExpectFigure(const std::string& text, double expected, const std::string& what) {
    ASSERT_FALSE(text.empty()) << what;
    double got = 0;
    std::from_chars(text.data(), text.data() + text.size(), got);
    EXPECT_NEAR(got, expected, 1e-9) << what << ": " << text;
  }

  std::vector<dt::TDay> days_;
};

TEST_F(BalanceQueriesTest, EveryDayChangeGivesTheFiguresOfItsWeekMonthAndYear) {
  const int wtage = 5;
  std::vector<std::unique_ptr<TStatementInterface>> queries;
  for (const std::string& sql : dt::BalanceQueries("Y00001", wtage)) {
    queries.push_back(NewStatement());
    queries.back()->PrepareStatement(dt::EngineText(sql));
  }
  std::map<int, double> week_sum;
  std::map<int, double> month_sum;
  std::map<int, int> working_days;
  double year_sum = 0;
  int leave = 0;
  int sick = 0;
  for (const dt::TDay& d : days_) {
    week_sum[d.KW] += d.Saldo;
    month_sum[d.Monat] += d.Saldo;
    year_sum += d.Saldo;
    if (d.Urlaubstag) ++leave;
    if (IsSick(d.TagKategorie)) ++sick;
    if (!d.TagArt && d.WTNr <= wtage) ++working_days[d.Monat];
  }
  // The fixture has what the figures depend on.
  ASSERT_GT(leave, 5);
  ASSERT_GT(sick, 5);
  ASSERT_EQ(days_.front().KW, 1);
  ASSERT_EQ(days_.back().KW, 1);  // 30 and 31 December 2024 belong to week 1

  for (std::size_t i = 0; i < days_.size(); ++i) {
    // Every fourth day, and the first and last: weeks crossing the year
    // and month ends are among them.
    if (i % 4 != 0 && i + 1 != days_.size()) continue;
    const dt::TDay& d = days_[i];
    const std::string day = d.Date;
    const std::string week = OneRow(Execute(*queries[0], {d.KW}));
    ASSERT_EQ(week.substr(0, week.find('|')), std::to_string(d.KW)) << day;
    ExpectFigure(week.substr(week.find('|') + 1), Round2(week_sum[d.KW]), "week of " + day);
    const std::string month = OneRow(Execute(*queries[1], {d.Monat}));
    ASSERT_EQ(month.substr(0, month.find('|')), std::to_string(d.Monat)) << day;
    ExpectFigure(month.substr(month.find('|') + 1), Round2(month_sum[d.Monat]), "month of " + day);
    const std::string year = OneRow(Execute(*queries[2], {}));
    ExpectFigure(year.substr(0, year.find('|')), Round2(year_sum), "year");
    EXPECT_EQ(year.substr(year.find('|') + 1), std::to_string(leave));
    EXPECT_EQ(OneRow(Execute(*queries[3], {})), std::to_string(sick));
    EXPECT_EQ(OneRow(Execute(*queries[4], {d.Monat})), std::to_string(working_days[d.Monat])) << day;
  }
  // The empty month: no month row, no working days.
  EXPECT_EQ(OneRow(Execute(*queries[1], {8})), "");
  EXPECT_EQ(OneRow(Execute(*queries[4], {8})), "0");
}

TEST_F(BalanceQueriesTest, SixWorkingDaysCountSaturdaysAndAWeekWithoutEntriesIsZero) {
  auto six_owner = NewStatement();
  TStatementInterface& six = *six_owner;
  six.PrepareStatement(dt::EngineText(dt::BalanceQueries("Y00001", 6)[4]));
  int expected = 0;
  for (const dt::TDay& d : days_) {
    if (d.Monat == 3 && !d.TagArt && d.WTNr <= 6) ++expected;
  }
  EXPECT_EQ(OneRow(Execute(six, {3})), std::to_string(expected));

  auto week_owner = NewStatement();
  TStatementInterface& week = *week_owner;
  week.PrepareStatement(dt::EngineText(dt::BalanceQueries("Y00001", 5)[0]));
  EXPECT_EQ(OneRow(Execute(week, {20})), "20|0");
}

}  // namespace
}  // namespace vedrix
