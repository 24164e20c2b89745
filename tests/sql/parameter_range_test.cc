// Comparisons whose other side is a parameter, a parameter plus or minus a
// constant, or a date expression over parameters bound index ranges as
// literals do: the plan shows them answered from the index, and prepared
// statements executed again and again with new values answer what SQLite
// answers on the same rows (random rows with NULLs and repeated values;
// no NULL parameter, where the two engines' "=" differ).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "sql/day_table_fixture.h"
#include "sql/execution_fixture.h"

namespace vedrix {
namespace {

using sql_testing::TDateParam;
using sql_testing::TExecutionTest;
using sql_testing::TParam;
namespace dt = day_table;

// The engine's day count of a "yyyy-mm-dd" date (1 January of year 1 is 1).
std::int32_t DayNumber(const std::string& date) {
  using namespace std::chrono;
  const year_month_day ymd{year{std::stoi(date.substr(0, 4))}, month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                           day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  return static_cast<std::int32_t>((sys_days{ymd} - sys_days{year{1} / January / 1}).count() + 1);
}

// The WHERE block of a plan, its wrapped lines joined again.
std::string ConditionBlock(const std::string& plan) {
  const std::size_t at = plan.find("The expression:");
  if (at == std::string::npos) return {};
  std::string block;
  for (std::size_t i = at; i < plan.size(); ++i) {
    if (plan.compare(i, 2, "\r\n") == 0) {
      block += plan.compare(i, 4, "\r\n\r\n") == 0 ? "|" : "";
      i += plan.compare(i, 4, "\r\n\r\n") == 0 ? 3 : 1;
    } else {
      block += plan[i];
    }
  }
  return block;
}

class ParameterRangeTest : public TExecutionTest {
 protected:
  ParameterRangeTest() { sqlite3_open(":memory:", &lite_); }
  ~ParameterRangeTest() override { sqlite3_close(lite_); }

  void Lite(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // The sorted rows of `sql` on SQLite with integer parameters, values
  // joined by "|".
  std::vector<std::string> LiteRows(const std::string& sql, const std::vector<std::int64_t>& params) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    for (std::size_t i = 0; i < params.size(); ++i) sqlite3_bind_int64(st, static_cast<int>(i + 1), params[i]);
    std::vector<std::string> rows;
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c > 0) row += "|";
        row += sqlite3_column_type(st, c) == SQLITE_NULL ? "NULL" : std::to_string(sqlite3_column_int64(st, c));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

TEST_F(ParameterRangeTest, ParameterBoundsAnswerAsSQLiteOverManyExecutions) {
  Run("CREATE TABLE nums (Id INTEGER, Score INTEGER, V INTEGER, PRIMARY KEY (Id))");
  Run("CREATE INDEX ByScore ON nums (Score)");
  Lite("CREATE TABLE nums (Id INTEGER PRIMARY KEY, Score INTEGER, V INTEGER)");
  Lite("CREATE INDEX ByScore ON nums (Score)");
  std::mt19937 random(54);
  auto insert = NewStatement();
  insert->PrepareStatement("INSERT INTO nums (Id, Score, V) VALUES (?, ?, ?)");
  for (std::int32_t id = 1; id <= 400; ++id) {
    // Scores repeat (0..59) and every ninth one is NULL.
    const bool null_score = random() % 9 == 0;
    const auto score = static_cast<std::int32_t>(random() % 60);
    const auto v = static_cast<std::int32_t>(random() % 1000);
    Execute(*insert, {id, null_score ? TParam{sql_testing::TNull{}} : TParam{score}, v});
    Lite("INSERT INTO nums VALUES (" + std::to_string(id) + "," + (null_score ? "NULL" : std::to_string(score)) +
         "," + std::to_string(v) + ")");
  }

  // Level: how the plan rates the condition (an AND of two index terms may
  // check the dearer one on the cheaper one's rows: either full or partial).
  struct TCase {
    std::string Where;
    int Params;
    const char* Level;
  };
  const std::vector<TCase> cases = {
      {"Score = ?", 1, "is OPTIMIZED, covers"},
      {"Score > ?", 1, "is OPTIMIZED, covers"},
      {"Score <= ? - 1", 1, "is OPTIMIZED, covers"},
      {"Score BETWEEN ? - 3 AND ? + 3", 2, "is OPTIMIZED, covers"},
      {"Score >= ? AND Score < ? + 10", 2, "OPTIMIZED, covers"},
      {"Score = ? OR Score = ? + 5", 2, "is OPTIMIZED, covers"},
      {"Score BETWEEN ? AND ? + 4 AND V < ?", 3, "is PARTIALLY-OPTIMIZED, covers"},
      {"V > ? AND Score < ?", 2, "is PARTIALLY-OPTIMIZED, covers"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    const std::string sql = "SELECT Id, V FROM nums WHERE " + c.Where;
    auto kept = NewStatement();
    kept->PrepareStatement(sql);
    for (int draw = 0; draw < 40; ++draw) {
      std::vector<TParam> params;
      std::vector<std::int64_t> values;
      for (int p = 0; p < c.Params; ++p) {
        // Mostly scores, sometimes beyond them; V bounds up to 1000.
        const auto value = static_cast<std::int32_t>(random() % 70) - 5 + (p == 2 ? 500 : 0);
        params.emplace_back(value);
        values.push_back(value);
      }
      std::string plan;
      // The first execution writes the plan: the parameter bounds are
      // answered from the index of Score.
      const std::vector<std::string> got = Sorted(ResultRows(Execute(*kept, params, draw == 0 ? &plan : nullptr)));
      ASSERT_EQ(got, LiteRows(sql, values)) << "draw " << draw;
      if (draw == 0) {
        const std::string block = ConditionBlock(plan);
        EXPECT_NE(block.find(c.Level), std::string::npos) << block;
        EXPECT_EQ(block.find("UN-OPTIMIZED"), std::string::npos) << block;
        EXPECT_NE(block.find("before any joins"), std::string::npos) << block;
      }
    }
  }
}

TEST_F(ParameterRangeTest, MonthBoundsFromADateParameterAnswerAsSQLite) {
  const std::vector<dt::TDay> days = dt::MakeYear();
  Run(dt::CreateTableSql("Y00001"));
  for (const std::string& sql : dt::CreateIndexSql("Y00001")) Run(sql);
  Lite("CREATE TABLE Y00001 (TagID INTEGER PRIMARY KEY, Datum INTEGER, Monat INTEGER, WTNr INTEGER)");
  Lite("CREATE UNIQUE INDEX Datum_sx ON Y00001 (Datum)");
  std::int32_t tag = 0;
  for (const dt::TDay& day : days) {
    Run(dt::InsertSql("Y00001", day));
    Lite("INSERT INTO Y00001 VALUES (" + std::to_string(++tag) + "," + std::to_string(DayNumber(day.Date)) + "," +
         std::to_string(day.Monat) + "," + std::to_string(day.WTNr) + ")");
  }
  // The month of the shown day: from its first to 30 days after it, kept
  // to the month by Monat. SQLite reads the day of the month from the
  // Julian day (day 1 of the engine's count is Julian day 1721425.5).
  const std::string where = "Monat = ? AND Datum BETWEEN ? - EXTRACT(DAY FROM ?) + 1 AND ? - EXTRACT(DAY FROM ?) + 31";
  const std::string day_of_month = "CAST(strftime('%d', ?2 + 1721424.5) AS INTEGER)";
  const std::string lite_where =
      "Monat = ?1 AND Datum BETWEEN ?2 - " + day_of_month + " + 1 AND ?2 - " + day_of_month + " + 31";
  auto kept = NewStatement();
  kept->PrepareStatement("SELECT TagID, WTNr FROM Y00001 WHERE " + where);
  for (std::size_t i = 0; i < days.size(); i += 3) {
    const dt::TDay& d = days[i];
    SCOPED_TRACE(d.Date);
    const TDateParam shown{DayNumber(d.Date)};
    std::string plan;
    const std::vector<std::string> got =
        Sorted(ResultRows(Execute(*kept, {d.Monat, shown, shown, shown, shown}, i == 0 ? &plan : nullptr)));
    const std::vector<std::string> want =
        LiteRows("SELECT TagID, WTNr FROM Y00001 WHERE " + lite_where, {d.Monat, shown.Days});
    ASSERT_EQ(got, want);
    ASSERT_GE(got.size(), 29u);
    if (i == 0) {
      // The date range is answered from the index of Datum, the month
      // checked on the days it keeps.
      EXPECT_NE(ConditionBlock(plan).find("has been rewritten and is PARTIALLY-OPTIMIZED, covers"), std::string::npos)
          << ConditionBlock(plan);
    }
  }
}

// A re-executed lookup whose FLOAT parameter against an INTEGER key is now
// whole (folded to an INTEGER bound) and now not (kept as FLOAT): the
// condition's filter changes shape between executions, and rows change
// between them too. Every execution answers what SQLite answers at that
// moment, and what a statement prepared anew answers.
TEST_F(ParameterRangeTest, FloatBoundsOfChangingShapeAnswerAsFreshStatementsWhileRowsChange) {
  Run("CREATE TABLE nums (Id INTEGER, Score INTEGER, PRIMARY KEY (Id))");
  Run("CREATE INDEX ByScore ON nums (Score)");
  Lite("CREATE TABLE nums (Id INTEGER PRIMARY KEY, Score INTEGER)");
  for (std::int32_t id = 1; id <= 120; ++id) {
    Run("INSERT INTO nums (Id, Score) VALUES (" + std::to_string(id) + ", " + std::to_string(id % 30) + ")");
    Lite("INSERT INTO nums VALUES (" + std::to_string(id) + "," + std::to_string(id % 30) + ")");
  }
  const std::string sql = "SELECT Id, Score FROM nums WHERE Score = ?";
  auto kept = NewStatement();
  kept->PrepareStatement(sql);
  auto change = NewStatement();
  change->PrepareStatement("UPDATE nums SET Score = ? WHERE Id = ?");
  for (std::int32_t i = 0; i < 60; ++i) {
    // Whole and half values in turn, in runs of different lengths.
    const double value = (i % 30) + ((i / 3) % 2 == 0 ? 0.0 : 0.5);
    SCOPED_TRACE("execution " + std::to_string(i) + ", value " + std::to_string(value));
    const std::int32_t id = i * 7 % 120 + 1;
    Execute(*change, {i % 30, id});
    Lite("UPDATE nums SET Score = " + std::to_string(i % 30) + " WHERE Id = " + std::to_string(id));
    const std::vector<std::string> got = Sorted(ResultRows(Execute(*kept, {value})));
    ASSERT_EQ(got, LiteRows("SELECT Id, Score FROM nums WHERE Score = " + std::to_string(value), {}));
    auto fresh = NewStatement();
    fresh->PrepareStatement(sql);
    ASSERT_EQ(Sorted(ResultRows(Execute(*fresh, {value}))), got);
  }
}

}  // namespace
}  // namespace vedrix
