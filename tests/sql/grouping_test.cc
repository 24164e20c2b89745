// Aggregates, GROUP BY, HAVING and DISTINCT run end to end: the documented
// values (empty input, NULLs, integer AVG, STDDEV, LIST, RUNSUM), the
// prepare errors, and row limits that never shorten an aggregate's input.
#include <cmath>

#include "engine/cursor/record_layout.h"
#include "sql/execution_fixture.h"

namespace vedrix {
namespace {

using sql_testing::TExecutionTest;
using sql_testing::TFailure;

// Runs small fixed queries against hand-worked answers. Rows are compared in the order they
// arrive, so cases without ORDER BY also pin the order in which groups come out.
class GroupingTest : public TExecutionTest {
 protected:
  // The rows of a SELECT, each "v1|v2|...".
  std::vector<std::string> Select(const std::string& sql, std::int32_t max_rows = -1) {
    auto statement_owner = NewStatement();
    TStatementInterface& statement = *statement_owner;
    // Set before the statement is prepared. The default of -1 sets no limit, while 0 asks for no
    // rows at all.
    statement.SetMaxNumOfRows(max_rows);
    statement.PrepareStatement(sql);
    return ResultRows(Execute(statement, {}));
  }

  // Group 1 has two full rows, group 2 has only NULLs in n and d and a single value in s and f,
  // and group 3 is one row. Many expectations below depend on exactly these rows, so a change here
  // means working them out again.
  void MakeTable() {
    Run("CREATE TABLE t (g INTEGER, n INTEGER, s VARCHAR(10), f FLOAT, d DATE)");
    Run("INSERT INTO t VALUES (1, 1, 'a', 1.0, '2024-01-01')");
    Run("INSERT INTO t VALUES (1, 2, 'b', 2.0, '2024-01-03')");
    Run("INSERT INTO t VALUES (2, NULL, 'c', 4.0, NULL)");
    Run("INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL)");
    Run("INSERT INTO t VALUES (3, 5, 'e', 2.0, '2024-02-01')");
  }
};

TEST_F(GroupingTest, AggregateOnlySelectAlwaysYieldsOneRow) {
  Run("CREATE TABLE e (n INTEGER, s VARCHAR(5))");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM e"), std::vector<std::string>{"0"});
  // Over no rows COUNT is 0 and the other aggregates are NULL, yet a row is still returned. With
  // GROUP BY, as in the next query, there are no groups and therefore no rows.
  EXPECT_EQ(Select("SELECT SUM(n), COUNT(n), MIN(s), AVG(n) FROM e"), std::vector<std::string>{"NULL|0|NULL|NULL"});
  EXPECT_EQ(Select("SELECT n, COUNT(*) FROM e GROUP BY n"), std::vector<std::string>{});
}

TEST_F(GroupingTest, DocumentedValuesPerGroup) {
  MakeTable();
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
  };
  // Worked by hand from MakeTable. For group 1, AVG(n) is 3 / 2 = 1 while AVG(f) is 1.5, and
  // SUM(n) * 2 + COUNT(*) is 3 * 2 + 2 = 8. The sum of group 2 is NULL, which makes the whole
  // expression NULL and fails either HAVING comparison. RUNSUM repeats 3 for group 2 because
  // nothing is added there.
  const TCase cases[] = {
      {"SELECT g, COUNT(*), COUNT(n), SUM(n) FROM t GROUP BY g", {"1|2|2|3", "2|2|0|NULL", "3|1|1|5"}},
      // Integer AVG divides as integers; float AVG does not.
      {"SELECT g, AVG(n), AVG(f) FROM t GROUP BY g", {"1|1|1.5", "2|NULL|4", "3|5|2"}},
      {"SELECT MIN(s), MAX(s), MIN(n), MAX(f) FROM t", {"a|e|1|4"}},
      {"SELECT g, LIST(s) FROM t GROUP BY g", {"1|a,b", "2|c", "3|e"}},
      {"SELECT g, LIST(s, '; ') FROM t GROUP BY g", {"1|a; b", "2|c", "3|e"}},
      {"SELECT g, RUNSUM(n) FROM t GROUP BY g ORDER BY g", {"1|3", "2|3", "3|8"}},
      {"SELECT g, SUM(n) FROM t GROUP BY g HAVING SUM(n) > 4", {"3|5"}},
      {"SELECT g, SUM(n) AS total FROM t GROUP BY g HAVING total < 4", {"1|3"}},
      {"SELECT g, SUM(n) * 2 + COUNT(*) AS x FROM t GROUP BY g", {"1|8", "2|NULL", "3|11"}},
      {"SELECT ROUND(SUM(f) / 3, 2) FROM t", {"3"}},
      {"SELECT DISTINCT g FROM t", {"1", "2", "3"}},
      {"SELECT DISTINCT f FROM t ORDER BY f", {"NULL", "1", "2", "4"}},
      {"SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY g DESC TOP 2", {"3|1", "2|2"}},
      // The average of dates is a date.
      {"SELECT g, AVG(d) FROM t GROUP BY g", {"1|2024-01-02", "2|NULL", "3|2024-02-01"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
}

TEST_F(GroupingTest, CountOfAQualifiedStarCountsTheRowsAsCountOfStar) {
  MakeTable();
  Run("CREATE TABLE u (g INTEGER)");
  Run("INSERT INTO u VALUES (1)");
  Run("INSERT INTO u VALUES (3)");
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
  };
  // A qualified star counts rows even where every nullable column is NULL, as in the second row of
  // group 2. In the join, g = 1 matches two rows of t and g = 3 one, and group 2 has no partner in
  // u, so both counts are 3.
  const TCase cases[] = {
      {"SELECT COUNT(t.*) FROM t", {"5"}},
      {"SELECT COUNT(x.*) FROM t x WHERE g > 1", {"3"}},
      {"SELECT g, COUNT(t.*), COUNT(*) FROM t GROUP BY g", {"1|2|2", "2|2|2", "3|1|1"}},
      {"SELECT COUNT(u.*), COUNT(t.*) FROM t, u WHERE t.g = u.g", {"3|3"}},
      {"SELECT COUNT(u.*) * 2 FROM t, u WHERE t.g = u.g", {"6"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
}

TEST_F(GroupingTest, OrderByNamesAnAggregateColumnByItsResultName) {
  MakeTable();
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
  };
  // The counts of n are 2, 0 and 1 for groups 1, 2 and 3, so descending order puts group 3 before
  // group 2. A NULL total sorts lowest and comes last when descending.
  const TCase cases[] = {
      {"SELECT g, COUNT(n) AS c FROM t GROUP BY g ORDER BY c DESC, g", {"1|2", "3|1", "2|0"}},
      {"SELECT g, SUM(n) AS total FROM t GROUP BY g ORDER BY total DESC", {"3|5", "1|3", "2|NULL"}},
      {"SELECT COUNT(*) AS c, MAX(f) AS m FROM t ORDER BY m", {"5|4"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
  // An aggregate's argument is not its name, and a group is never one of
  // the aggregates it computes.
  ExpectRefused("SELECT g, SUM(n) FROM t GROUP BY g ORDER BY n", VEDRIX_SQLPARSE, "Expected column name but instead found n");
  // Grouping by c would be circular: the count exists only once the groups are formed.
  ExpectRefused("SELECT g, COUNT(*) AS c FROM t GROUP BY c", VEDRIX_SQLPARSE, "Expected column name but instead found c");
}

TEST_F(GroupingTest, StdDevOfOneValueIsZeroAndOfTwoAndFourIsRootTwo) {
  Run("CREATE TABLE v (g INTEGER, x FLOAT)");
  Run("INSERT INTO v VALUES (1, 7.5)");
  Run("INSERT INTO v VALUES (2, 2.0)");
  Run("INSERT INTO v VALUES (2, 4.0)");
  const std::vector<std::string> rows = Select("SELECT g, STDDEV(x) FROM v GROUP BY g");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "1|0");
  // Skips the "2|" in front of the value. The mean is 3 and the squared deviations add up to 2;
  // dividing by n - 1 = 1 gives the root of 2, where dividing by n would give 1.
  const double root_two = std::stod(rows[1].substr(2));
  EXPECT_NEAR(root_two, std::sqrt(2.0), 1e-12);
}

TEST_F(GroupingTest, AverageOfDatesAndTimesHasNoOverflowOverManyRows) {
  Run("CREATE TABLE dt (d DATE, t TIME)");
  // 100 rows near the end of the day and the calendar: a 32-bit sum of
  // the day counts or milliseconds would overflow after a few dozen.
  for (int i = 0; i < 100; ++i) Run("INSERT INTO dt VALUES ('9999-12-31', '23:59:59.999')");
  // All the rows are equal, so the average must be that same date and time to the millisecond; a
  // wrapped sum would give some other value.
  EXPECT_EQ(Select("SELECT AVG(d), AVG(t) FROM dt"), std::vector<std::string>{"9999-12-31|23:59:59.999"});
}

TEST_F(GroupingTest, RowLimitAppliesToResultRowsNotToTheAggregatedInput) {
  MakeTable();
  // With a limit of 1 the count is still 5 and the sum 1 + 2 + 5 = 8: all rows are read and only
  // the output is cut.
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(n) FROM t", 1), std::vector<std::string>{"5|8"});
  EXPECT_EQ(Select("SELECT g, COUNT(*) FROM t GROUP BY g", 2), (std::vector<std::string>{"1|2", "2|2"}));
  // The limit applies after DISTINCT and the sort, so the two highest groups remain, not the first
  // two read.
  EXPECT_EQ(Select("SELECT DISTINCT g FROM t ORDER BY g DESC", 2), (std::vector<std::string>{"3", "2"}));
  // A limit of 0 suppresses even the single row that an aggregate without GROUP BY otherwise
  // yields.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t", 0), std::vector<std::string>{});
}

TEST_F(GroupingTest, PrepareErrors) {
  MakeTable();
  std::string many = "SELECT g FROM t GROUP BY g";
  // One g is already in the text, so this makes 129 grouping columns, one over the limit.
  for (int i = 0; i < 128; ++i) many += ", g";
  struct TCase {
    std::string Sql;
    const char* Fragment;
  };
  const TCase cases[] = {
      {"SELECT g, COUNT(*) FROM t", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT g FROM t HAVING g > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT g, COUNT(*) FROM t GROUP BY g HAVING SUM(n) > 1", "Expression in HAVING clause not found in source columns"},
      {"SELECT SUM(MAX(n)) FROM t", "Invalid nesting of aggregate functions"},
      {"SELECT g, COUNT(*) FROM t GROUP BY x", "column name"},
      {many, "Maximum number of GROUP BY columns (128) exceeded"},
  };
  for (const TCase& c : cases) ExpectRefused(c.Sql, VEDRIX_SQLPARSE, c.Fragment);
  std::string exactly = "SELECT g, COUNT(*) FROM t GROUP BY g";
  // One column and 127 more make exactly 128, the largest number accepted. The added entries split
  // no group, so the three groups of g remain.
  for (int i = 0; i < 127; ++i) exactly += ", 1";
  EXPECT_EQ(Select(exactly).size(), 3u);
}

TEST_F(GroupingTest, AHavingAggregateMissingFromTheResultIsReportedWhereItIsWritten) {
  MakeTable();
  // COUNT(*) is a result column and so is allowed in HAVING; SUM(n) is not. The line break makes
  // the test check that the position is counted within the second line, from column 1, and not
  // from the start of the text.
  const std::string sql = "SELECT g, COUNT(*) FROM t GROUP BY g\nHAVING COUNT(*) > 1 AND SUM(n) > 1";
  TFailure f = Fail(sql);
  EXPECT_EQ(f.Code, VEDRIX_SQLPARSE);
  EXPECT_NE(f.Message.find("Expression in HAVING clause not found in source columns"), std::string::npos) << f.Message;
  EXPECT_EQ(f.Line, 2);
  EXPECT_EQ(f.Column, 25);  // SUM(n)
}

TEST_F(GroupingTest, CountAllAndIndexedMinMaxAgreeWithTheScan) {
  Run("CREATE TABLE k (a INTEGER, b INTEGER, c INTEGER)");
  Run("CREATE INDEX ka ON k (a)");
  Run("CREATE INDEX kb ON k (b DESC)");
  // An index without entries has no end to read from; the answer must be NULL, not an error or a
  // missing row.
  EXPECT_EQ(Select("SELECT MIN(a) FROM k"), std::vector<std::string>{"NULL"});
  for (int i = 0; i < 40; ++i) {
    // NULL in every seventh row, otherwise -9 to 19. Values repeat (rows 1 and 30 both hold 4),
    // and the NULLs are in the index too, so taking the lowest entry blindly would give a wrong
    // MIN.
    const std::string a = i % 7 == 0 ? "NULL" : std::to_string((i * 13) % 29 - 9);
    // NULL in every fifth row, otherwise -4 to 26. The index on b is descending, which puts its
    // minimum and maximum at the opposite ends from those of a.
    const std::string b = i % 5 == 0 ? "NULL" : std::to_string((i * 11) % 31 - 4);
    Run("INSERT INTO k VALUES (" + a + ", " + b + ", " + std::to_string(i) + ")");
  }
  // The same answers through the index end (one column alone) and through
  // the scan (beside a second column, which needs the rows).
  const char* pairs[][2] = {
      {"SELECT MIN(a) FROM k", "SELECT MIN(a), COUNT(*) FROM k"},
      {"SELECT MAX(a) FROM k", "SELECT MAX(a), COUNT(*) FROM k"},
      {"SELECT MIN(b) FROM k", "SELECT MIN(b), COUNT(*) FROM k"},
      {"SELECT MAX(b) FROM k", "SELECT MAX(b), COUNT(*) FROM k"},
      {"SELECT MAX(a) FROM k WHERE c > 20", "SELECT MAX(a), COUNT(*) FROM k WHERE c > 20"},
      {"SELECT MIN(b) FROM k WHERE a > 100", "SELECT MIN(b), COUNT(*) FROM k WHERE a > 100"},
      {"SELECT COUNT(*) FROM k WHERE a > 3", "SELECT COUNT(*), MIN(c) FROM k WHERE a > 3"},
      {"SELECT COUNT(*) FROM k WHERE a + b > 3", "SELECT COUNT(*), MIN(c) FROM k WHERE a + b > 3"},
  };
  // The second query adds a column to the same aggregate, so only the text before its first bar is
  // compared. The condition a > 100 matches nothing, and both forms must then still return one row
  // with NULL.
  for (const auto& [alone, scanned] : pairs) {
    const std::vector<std::string> a = Select(alone);
    const std::vector<std::string> b = Select(scanned);
    ASSERT_EQ(a.size(), 1u) << alone;
    ASSERT_EQ(b.size(), 1u) << scanned;
    EXPECT_EQ(a[0], b[0].substr(0, b[0].find('|'))) << alone;
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM k"), std::vector<std::string>{"40"});
  // The condition leaves only NULLs: rows exist, but there is no value to take a minimum of.
  EXPECT_EQ(Select("SELECT MIN(a) FROM k WHERE a IS NULL"), std::vector<std::string>{"NULL"});
}

TEST_F(GroupingTest, ResultTablesCarryTheirBookkeepingColumnsAndIndexes) {
  MakeTable();
  struct TCase {
    const char* Sql;
    std::vector<std::string> Hidden;  // names of the hidden columns
    const char* Index;                // the name in slot 1, "" for none
  };
  // The number at the end of a hidden name is its field position. With g, AVG and STDDEV at 1 to
  // 3, the three helper columns follow at 4, 5 and 6; with AVG alone the helper is at 2.
  const TCase cases[] = {
      {"SELECT g, AVG(n), STDDEV(f) FROM t GROUP BY g",
       {"Sys__Avg__Count4", "Sys__StdDev__Count5", "Sys__StdDev__Sum6"}, "GroupBy"},
      {"SELECT AVG(n) FROM t", {"Sys__Avg__Count2"}, ""},
      {"SELECT DISTINCT g, s FROM t", {}, "Distinct"},
  };
  for (const TCase& c : cases) {
    auto statement_owner = NewStatement();
    TStatementInterface& statement = *statement_owner;
    statement.PrepareStatement(c.Sql);
    auto& cursor = (*Execute(statement, {}));
    std::vector<std::string> hidden;
    // Field positions count from 1, so the last one is FieldCount itself.
    for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      if (cursor.Layout().GetFieldDefinitionByPos(pos)->Hidden) hidden.push_back(cursor.Layout().GetFieldDefinitionByPos(pos)->FieldName);
    }
    EXPECT_EQ(hidden, c.Hidden) << c.Sql;
    // An empty name in the case means that no index is expected: a single group needs none.
    EXPECT_EQ(cursor.IndexCount(), *c.Index == 0 ? 0 : 1) << c.Sql;
    if (*c.Index != 0) {
      EXPECT_EQ(cursor.GetIndexDefinition(1).IndexName, c.Index) << c.Sql;
      cursor.SetIndexName(c.Index);
      // Reading through the index must reach as many records as the table holds, so no result row
      // may lack its entry.
      EXPECT_EQ(cursor.RecordCount(), cursor.TotalRecordCount()) << c.Sql;
    }
  }
  // The hidden count of an AVG is the number of values averaged.
  auto statement_owner = NewStatement();
  TStatementInterface& statement = *statement_owner;
  statement.PrepareStatement("SELECT g, AVG(n) FROM t GROUP BY g");
  auto& cursor = (*Execute(statement, {}));
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  std::vector<std::string> counts;
  // The cursor has to stand before the first record for GetNextRecord to deliver it. Position 3 is
  // the hidden count, after g and AVG(n); group 2 has only NULLs and so shows 0, not its two rows.
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) counts.push_back(FieldText(cursor, 3, record.data()));
  EXPECT_EQ(counts, (std::vector<std::string>{"2", "0", "1"}));
}

TEST_F(GroupingTest, SumOverflowIsAnErrorAndEqualValuesHaveNoDeviation) {
  Run("CREATE TABLE w (x LARGEINT, f FLOAT)");
  // Each value fits in 64 bits, but two of them make 18000000000000000000, above the limit of
  // about 9.22e18. That depends on the data, so the error comes at execution and not when the
  // statement is prepared. The 0.1 in f has no exact binary form, which gives the STDDEV check
  // below its rounding.
  Run("INSERT INTO w VALUES (9000000000000000000, 0.1)");
  Run("INSERT INTO w VALUES (9000000000000000000, 0.1)");
  Run("INSERT INTO w VALUES (1, 0.1)");
  ExpectRefused("SELECT SUM(x) FROM w", VEDRIX_SQLEXEC, "Numeric overflow in SUM(x)");
  // Rounding may leave a variance a hair below zero: the deviation is 0,
  // never NaN.
  EXPECT_EQ(Select("SELECT STDDEV(f) FROM w"), std::vector<std::string>{"0"});
}

TEST_F(GroupingTest, DistinctOverAMemoIsRefused) {
  Run("CREATE TABLE m (x MEMO)");
  // Refused while preparing, so the error comes although m holds no rows.
  ExpectRefused("SELECT DISTINCT x FROM m", VEDRIX_SQLPARSE, "Invalid DISTINCT BLOB column");
}

}  // namespace
}  // namespace vedrix
