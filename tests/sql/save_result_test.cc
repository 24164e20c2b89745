// A statement's result kept as a table: the rows the caller reads (a
// result table, or a live result with its filter) with the copy's progress
// reported through the statement.
#include "sql/execution_fixture.h"

#include <algorithm>

namespace vedrix::sql_testing {
namespace {

class SaveResultTest : public TExecutionTest {
 protected:
  SaveResultTest() {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
    for (int id = 1; id <= 6; ++id) Run("INSERT INTO t VALUES (?, ?)", {id, "n" + std::to_string(7 - id)});
  }

  // Executes `sql` (live when asked), saves its result as `table` and
  // returns the progress reports of the copy.
  std::vector<std::uint16_t> Save(const std::string& sql, bool live, const std::string& table) {
    auto statement_owner = NewStatement();
    TStatementInterface& statement = *statement_owner;
    statement.SetWantLiveResult(live);
    statement.PrepareStatement(sql);
    Execute(statement, {});
    EXPECT_EQ(statement.IsLiveResult(), live) << sql;
    std::vector<std::uint16_t> reports;
    statement.SetProgressCallback(&reports, [](void* data, std::uint16_t percent) {
      static_cast<std::vector<std::uint16_t>*>(data)->push_back(percent);
    });
    statement.SaveResultToTable("", table);
    return reports;
  }
};

TEST_F(SaveResultTest, TheSavedTableHoldsTheResultRows) {
  const auto reports = Save("SELECT name, id FROM t WHERE id > 2 ORDER BY name", false, "canned");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  EXPECT_EQ(Rows("canned"), (std::vector<std::string>{"n1|6", "n2|5", "n3|4", "n4|3"}));
  Save("SELECT * FROM t WHERE id <= 2", true, "live");
  EXPECT_EQ(Rows("live"), (std::vector<std::string>{"1|n6", "2|n5"}));
  ExpectIndexesVerify("canned");
  ExpectIndexesVerify("live");
}

// Every saved table holds records whose stored hashes match their values,
// whatever hash the result's rows carried (none in a canned result, the
// source table's over all its columns in a live one).
TEST_F(SaveResultTest, SavedTablesPassVerify) {
  struct TCase {
    const char* sql;
    bool live;
    std::vector<std::string> rows;
  };
  const TCase cases[] = {
      {"SELECT name FROM t WHERE id <= 2", true, {"n6", "n5"}},
      {"SELECT name, id FROM t WHERE id > 4", false, {"n2|5", "n1|6"}},
      {"SELECT DISTINCT name FROM t WHERE id > 4", false, {"n1", "n2"}},
      {"SELECT name, AVG(id) FROM t WHERE id > 4 GROUP BY name", false, {"n1|6", "n2|5"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string table = "saved" + std::to_string(++n);
    Save(c.sql, c.live, table);
    std::vector<std::string> rows = Rows(table);
    std::vector<std::string> expected = c.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    ExpectIndexesVerify(table);
  }
}

}  // namespace
}  // namespace vedrix::sql_testing
