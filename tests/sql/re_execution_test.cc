// A prepared statement executed again: with other parameter values, and
// after a run that failed or was stopped. Each run must answer what a fresh
// statement prepared from the same text answers for the same values, so no
// position, filter, counter, result row or bound value of an earlier run
// may reach a later one.
#include "sql/execution_fixture.h"

#include <regex>

namespace vedrix::sql_testing {
namespace {

class ReExecutionTest : public TExecutionTest {
 protected:
  ReExecutionTest() {
    for (const char* name : {"t", "t2"}) {
      Run(std::string("CREATE TABLE ") + name +
          " (id INTEGER, g INTEGER, v INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
      for (int id = 1; id <= 12; ++id) {
        Run(std::string("INSERT INTO ") + name + " VALUES (?, ?, ?, ?)",
            {id, id % 3, id * 10 % 7, "s" + std::to_string(id % 4)});
      }
    }
    Run("CREATE TABLE u (id INTEGER, tid INTEGER, w INTEGER, PRIMARY KEY (id))");
    for (int id = 1; id <= 9; ++id) Run("INSERT INTO u VALUES (?, ?, ?)", {id, id % 5 + 1, id * 3});
    Run("CREATE INDEX ug ON u (tid)");
  }

  // The rows a SELECT gives on a new statement.
  std::vector<std::string> Fresh(const std::string& sql, const std::vector<TParam>& params, bool live) {
    auto statement = NewStatement();
    statement->SetWantLiveResult(live);
    statement->PrepareStatement(sql);
    return ResultRows(Execute(*statement, params));
  }

  // The plan of a run, with the one figure that varies between runs (the
  // time taken) blanked out; `rows` receives its result rows.
  static std::string PlanOf(TStatementInterface& statement, const std::vector<TParam>& params,
                            std::vector<std::string>& rows) {
    std::string plan;
    rows = ResultRows(Execute(statement, params, &plan));
    return std::regex_replace(plan, std::regex(" rows affected in [0-9.e-]+ seconds"),
                              " rows affected in T seconds");
  }

  // Stops the row generation at its first progress report while armed.
  struct TStopper {
    bool Armed = false;
    int Stops = 0;
    static void Callback(void* data, std::uint16_t, bool& abort) {
      auto& self = *static_cast<TStopper*>(data);
      if (!self.Armed) return;
      abort = true;
      ++self.Stops;
    }
  };
};

// A statement text whose "%" stands for the table: the same statement on
// the table under test and on its twin.
std::string OnTable(const char* sql, const char* table) {
  std::string text = sql;
  text.replace(text.find('%'), 1, table);
  return text;
}

struct TSelectCase {
  const char* sql;
  std::vector<std::vector<TParam>> runs;  // the parameter values of each run, in turn
};

const std::vector<TSelectCase>& SelectCases() {
  static const std::vector<TSelectCase> cases = {
      {"SELECT id, v FROM t WHERE g = ? AND v > ? ORDER BY id", {{1, 2}, {2, 0}, {1, 2}, {0, 5}}},
      {"SELECT t.id, u.w FROM t INNER JOIN u ON u.tid = t.id WHERE u.w > ? ORDER BY t.id, u.w",
       {{10}, {0}, {20}, {10}}},
      {"SELECT t.id, u.id FROM t LEFT OUTER JOIN u ON u.tid = t.id AND u.w < ? WHERE t.id <= ? "
       "ORDER BY t.id, u.id",
       {{10, 6}, {30, 4}, {10, 6}}},
      {"SELECT g, COUNT(*), SUM(v) FROM t WHERE id > ? GROUP BY g HAVING SUM(v) > 5 ORDER BY g",
       {{0}, {6}, {0}, {11}}},
      {"SELECT DISTINCT s FROM t WHERE id >= ? ORDER BY s", {{10}, {1}, {12}}},
      {"SELECT id FROM t WHERE id IN (SELECT tid FROM u WHERE w > ?) ORDER BY id", {{20}, {0}, {30}, {20}}},
      {"SELECT id FROM t WHERE g = ? UNION SELECT tid FROM u WHERE w < ? ORDER BY 1", {{0, 10}, {2, 28}, {0, 10}}},
      {"SELECT id, s, v FROM t WHERE s = ? ORDER BY v DESC, id TOP 2", {{"s1"}, {"s2"}, {"s9"}, {"s1"}}},
      {"SELECT COUNT(*), MIN(v), MAX(v) FROM t WHERE id BETWEEN ? AND ?", {{1, 4}, {5, 12}, {3, 3}, {1, 4}}},
  };
  return cases;
}

TEST_F(ReExecutionTest, APreparedSelectAnswersEachRunAsAFreshStatement) {
  for (const bool live : {false, true}) {
    for (const TSelectCase& c : SelectCases()) {
      SCOPED_TRACE(std::string(c.sql) + (live ? " (live wished)" : ""));
      auto statement = NewStatement();
      statement->SetWantLiveResult(live);
      statement->PrepareStatement(c.sql);
      std::vector<std::vector<std::string>> answers;
      for (const std::vector<TParam>& params : c.runs) {
        const std::vector<std::string> rows = ResultRows(Execute(*statement, params));
        EXPECT_EQ(rows, Fresh(c.sql, params, live)) << "run " << answers.size() + 1;
        answers.push_back(rows);
      }
      // The values chosen make the first two runs differ, so a run that
      // kept the earlier values would show.
      EXPECT_NE(answers[0], answers[1]);
    }
  }
}

TEST_F(ReExecutionTest, AJoinRunAgainDecidesItsOrderAsAFreshStatement) {
  // t holds 12 rows and u 9: without a condition on t, u is the smaller
  // table and drives; with t.id <= 3 t is, and the written order stands.
  // Each run starts from the order preparation left, whatever the run
  // before it chose.
  const char* sql = "SELECT t.id, u.w FROM t INNER JOIN u ON u.tid = t.id WHERE t.id <= ? ORDER BY t.id, u.w";
  auto statement = NewStatement();
  statement->PrepareStatement(sql);
  std::vector<std::string> plans;
  for (const std::vector<TParam>& params : std::vector<std::vector<TParam>>{{12}, {3}, {12}, {3}}) {
    SCOPED_TRACE("t.id <= " + std::to_string(std::get<std::int32_t>(params[0])));
    std::vector<std::string> rows;
    std::vector<std::string> fresh_rows;
    const std::string plan = PlanOf(*statement, params, rows);
    auto fresh = NewStatement();
    fresh->PrepareStatement(sql);
    EXPECT_EQ(plan, PlanOf(*fresh, params, fresh_rows));
    EXPECT_EQ(rows, fresh_rows);
    plans.push_back(plan);
  }
  // The values chosen make the optimiser change the order in the first run
  // and keep it in the second.
  EXPECT_NE(plans[0].find("Optimized Join Ordering"), std::string::npos) << plans[0];
  EXPECT_EQ(plans[1].find("Optimized Join Ordering"), std::string::npos) << plans[1];
}

TEST_F(ReExecutionTest, APreparedChangeActsEachRunAsAFreshStatement) {
  struct TChangeCase {
    const char* sql;  // "%" stands for the table
    std::vector<std::vector<TParam>> runs;
  };
  const std::vector<TChangeCase> cases = {
      {"UPDATE % SET v = v + ?, s = ? WHERE g = ?", {{1, "a", 0}, {5, "b", 1}, {-2, "c", 0}}},
      {"UPDATE % SET v = ? WHERE id IN (SELECT tid FROM u WHERE w > ?)", {{100, 20}, {7, 5}}},
      {"DELETE FROM % WHERE v < ? AND g <> ?", {{2, 1}, {4, 0}, {7, 2}}},
      {"INSERT INTO % (id, g, v, s) SELECT id + 100, tid, w, 'u' FROM u WHERE w > ? AND w <= ?",
       {{0, 9}, {9, 27}}},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = NewStatement();
    statement->PrepareStatement(OnTable(c.sql, "t"));
    for (const std::vector<TParam>& params : c.runs) {
      Execute(*statement, params);
      EXPECT_EQ(statement->RowsAffected(), Run(OnTable(c.sql, "t2"), params));
      EXPECT_EQ(Rows("t"), Rows("t2"));
    }
  }
  ExpectIndexesVerify("t");
}

TEST_F(ReExecutionTest, AfterAFailedChangeTheStatementActsAsAFreshOne) {
  struct TFailCase {
    const char* sql;  // "%" stands for the table
    std::vector<TParam> before;   // a run that succeeds
    std::vector<TParam> failing;  // then a run that ends in a key violation
    std::vector<TParam> after;    // then one that succeeds again
  };
  const std::vector<TFailCase> cases = {
      // id + 3 collides with the id three above it.
      {"UPDATE % SET id = id + ?, v = ? WHERE g = ?", {100, 60, 1}, {3, 50, 0}, {200, 70, 2}},
      // Rows 1 and 2 of u get ids 11 and 12, which t holds.
      {"INSERT INTO % (id, g, v) SELECT id + 10, tid, w FROM u WHERE w > ? AND w <= ?", {6, 12}, {0, 27},
       {12, 27}},
  };
  for (const TFailCase& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = NewStatement();
    statement->PrepareStatement(OnTable(c.sql, "t"));
    Execute(*statement, c.before);
    EXPECT_GT(statement->RowsAffected(), 0);
    EXPECT_EQ(statement->RowsAffected(), Run(OnTable(c.sql, "t2"), c.before));
    const std::vector<std::string> before = Rows("t");
    try {
      Execute(*statement, c.failing);
      ADD_FAILURE() << "ran without error";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_KEYVIOL) << e.what();
    }
    EXPECT_EQ(Rows("t"), before);
    // A failed run changed no row, whatever the run before it changed.
    EXPECT_EQ(statement->RowsAffected(), 0);
    Execute(*statement, c.after);
    EXPECT_EQ(statement->RowsAffected(), Run(OnTable(c.sql, "t2"), c.after));
    EXPECT_EQ(Rows("t"), Rows("t2"));
    EXPECT_FALSE(directory_->InTransaction());
  }
  ExpectIndexesVerify("t");
}

TEST_F(ReExecutionTest, AfterAStoppedSelectTheNextRunGivesEveryRow) {
  int stopped_runs = 0;
  for (const bool live : {false, true}) {
    for (const TSelectCase& c : SelectCases()) {
      SCOPED_TRACE(std::string(c.sql) + (live ? " (live wished)" : ""));
      TStopper stopper;
      auto statement = NewStatement();
      statement->SetWantLiveResult(live);
      statement->SetAbortProgressCallback(&stopper, TStopper::Callback);
      statement->PrepareStatement(c.sql);
      stopper.Armed = true;
      Execute(*statement, c.runs[1]);
      stopper.Armed = false;
      const int stops = stopper.Stops;
      if (stops > 0) ++stopped_runs;
      EXPECT_EQ(ResultRows(Execute(*statement, c.runs[0])), Fresh(c.sql, c.runs[0], live))
          << (stops > 0 ? "after a stopped run" : "after a run that was not stopped");
    }
  }
  // Canned results report progress as they are filled: those runs stop.
  EXPECT_GT(stopped_runs, 0);
}

}  // namespace
}  // namespace vedrix::sql_testing
