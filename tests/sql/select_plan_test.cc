// The execution plan text, byte for byte: a single-table filter, a join
// whose order the optimiser changes (10 rows against 10,000), an outer join
// and an IN sub-query.
#include "sql/select_test_util.h"

#include <regex>

#include "engine/sql/select_execution.h"
#include "engine/sql/statement_kinds.h"

namespace vedrix::select_testing {
namespace {

// Runs a statement for real and hands back its plan as text, on top of the engine, tables and
// single statement_ that SelectTest sets up. A test creates and fills its tables first, since the
// row counts in the plan come from them, then compares the text from Plan with one built by Lines.
// The statement keeps its result after Plan returns, so a test can also read the rows. The base
// class may place the tables behind a loopback server, and the same expected text then has to hold
// there too.
class SelectPlan : public SelectTest {
 protected:
  // Prepares with the defaults of Prepare, so no live result is asked for and the outer result
  // sets below read "canned". Only the seconds are masked: the row count in front of them stays in
  // the text and is compared. The pattern takes in "e" and "-" so that a very short time printed
  // as 1.5e-05 is replaced whole. Each call prepares the shared statement_ again, so read the rows
  // of one plan before asking for the next.
  std::string Plan(const std::string& sql) {
    Prepare(sql);
    std::string plan;
    // A non-null second argument is what makes Execute request a plan; without it the engine is
    // told not to produce one. The returned cursor is not needed here because tests fetch it from
    // statement_.
    Execute({}, &plan);
    // The execution time is the one figure that varies between runs.
    return std::regex_replace(plan, std::regex(" rows affected in [0-9.e-]+ seconds"),
                              " rows affected in T seconds");
  }
};

// One plan text from its lines (wrapped pieces of one entry are lines too).
std::string Lines(std::initializer_list<const char*> lines) {
  // Joins the entries with CRLF and adds none after the last. An empty entry gives a blank line:
  // {"a", "", "b"} becomes "a\r\n\r\nb". To expect text that ends in a line break, make the last
  // entry empty.
  std::string out;
  // The separator depends on the text so far being non-empty, not on the position in the list, so
  // the first entry must not be empty or its line break is lost. The conversion to std::string is
  // needed because two character pointers cannot be added.
  for (const char* l : lines) out += (out.empty() ? "" : "\r\n") + std::string(l);
  return out;
}

// Frames the header and the closing row count. The header between the first two rules holds the
// engine version, so a version change alters the expected text of every test that compares a whole
// plan.
const char* const kEquals80 = "================================================================================";
// Encloses the plan of a sub-query inside the plan of the statement that uses it.
const char* const kDashes80 = "--------------------------------------------------------------------------------";

// Checks a filter that an index can answer together with an ordering that no index supports. The
// break after the statement in the SQL must vanish from the plan, while the blanks at the ends of
// wrapped plan lines must stay: a long entry is broken at 80 characters and keeps the blank before
// the break.
TEST_F(SelectPlan, SingleTableFilter) {
  // The third argument lists secondary indexes by 1-based column position and the fourth is the
  // primary key, so age gets index ix1 and id is the key. The index on age is what lets the filter
  // be reported as OPTIMIZED; name has none, hence the temporary index for ORDER BY.
  CreateTable("people", {{"id"}, {"name", 10}, {"age"}}, {{3}}, {1});
  // Two of the three rows have age 25, which gives both the "covers 2 rows" of the filter and the
  // 2 rows affected.
  Insert("people", {{"1", "ann", "30"}, {"2", "bob", "25"}, {"3", "cid", "25"}});
  // Trailing blanks and the line break of the text are not shown.
  EXPECT_EQ(Plan("SELECT id, name FROM people WHERE age = 25 ORDER BY name  \r\n"),
            Lines({kEquals80,
                   "SQL statement (Executed with 4.31 Build 3)",
                   kEquals80,
                   "",
                   "SELECT id, name FROM people WHERE age = 25 ORDER BY name",
                   "",
                   "Tables Involved",
                   "---------------",
                   "",
                   "people (people) table opened shared, has 3 rows",
                   "",
                   "Result Set Generation",
                   "---------------------",
                   "",
                   "Result set will be canned",
                   "",
                   "Result set will consist of one or more rows",
                   "",
                   "Result set will be ordered by the following column(s) using a case-sensitive ",
                   "temporary index:",
                   "",
                   "name ASC",
                   "",
                   "WHERE Clause Execution",
                   "----------------------",
                   "",
                   "The expression:",
                   "",
                   "age = 25",
                   "",
                   "is OPTIMIZED, covers 2 rows or index keys, costs 25 bytes, and will be applied ",
                   "to the people table (people) before any joins",
                   "",
                   kEquals80,
                   ">>>>> 2 rows affected in T seconds",
                   kEquals80}));
}

// Names the large table first so that the optimiser has a reason to swap the two. The plan must
// then show both orders, and the condition is printed turned round, small.k = big.k, once small
// drives.
TEST_F(SelectPlan, SmallTableBecomesTheDriver) {
  // Both tables get an index on k and no primary key, so the join condition can be answered from
  // an index whichever table drives.
  CreateTable("big", {{"k"}, {"v"}}, {{1}});
  CreateTable("small", {{"k"}, {"v"}}, {{1}});
  std::vector<TValues> rows;
  // k is unique and runs from 1 to 10000, while v only repeats 0 to 6, for example 1 for k = 8.
  for (int i = 1; i <= 10000; ++i) rows.push_back({std::to_string(i), std::to_string(i % 7)});
  Insert("big", rows);
  // Keeps the rows with k from 1 to 10. Each of them matches exactly one row of big, so the join
  // yields 10 rows in either order.
  rows.resize(10);
  Insert("small", rows);
  EXPECT_EQ(Plan("SELECT big.v, small.v FROM big, small WHERE big.k = small.k"),
            Lines({kEquals80,
                   "SQL statement (Executed with 4.31 Build 3)",
                   kEquals80,
                   "",
                   "SELECT big.v, small.v FROM big, small WHERE big.k = small.k",
                   "",
                   "Tables Involved",
                   "---------------",
                   "",
                   "big (big) table opened shared, has 10000 rows",
                   "small (small) table opened shared, has 10 rows",
                   "",
                   "Result Set Generation",
                   "---------------------",
                   "",
                   "Result set will be canned",
                   "",
                   "Result set will consist of one or more rows",
                   "",
                   "Join Ordering",
                   "-------------",
                   "",
                   "The driver table is the big table (big)",
                   "",
                   "The big table (big) is joined to the small table (small) with the INNER JOIN ",
                   "expression:",
                   "",
                   "big.k = small.k",
                   "",
                   "Optimizer will attempt to re-order the joins to a more optimal order",
                   "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the ",
                   "optimizer to leave the joins in their declared order",
                   "",
                   "Optimized Join Ordering",
                   "-----------------------",
                   "",
                   "The driver table is the small table (small)",
                   "",
                   "The small table (small) is joined to the big table (big) with the INNER JOIN ",
                   "expression:",
                   "",
                   "small.k = big.k",
                   "",
                   "Join Execution",
                   "--------------",
                   "",
                   "Costs ARE NOT being taken into account when executing this join",
                   "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the ",
                   "optimizer to consider costs when optimizing this join",
                   "",
                   "The expression:",
                   "small.k = big.k",
                   "is OPTIMIZED",
                   "",
                   kEquals80,
                   ">>>>> 10 rows affected in T seconds",
                   kEquals80}));
  // Reads the rows as well, since a correct plan text alone would not show that the re-ordered
  // join returns the right number of them. This must come before the next Plan call, which
  // prepares the same statement again.
  EXPECT_EQ(Rows(*statement_->ResultCursor()).size(), 10u);
  // With NOJOINOPTIMIZE the written order drives.
  const std::string kept = Plan("SELECT big.v, small.v FROM big, small WHERE big.k = small.k NOJOINOPTIMIZE");
  // The sentence is wrapped in the plan, so the searched text has to contain the blank and the
  // CRLF at the break.
  EXPECT_NE(kept.find("The joins have not been attempted to be optimized due to the inclusion of the \r\n"
                      "NOJOINOPTIMIZE clause"),
            std::string::npos)
      << kept;
  // The heading for the new order must be absent, not merely followed by the written order.
  EXPECT_EQ(kept.find("Optimized Join Ordering"), std::string::npos) << kept;
  // Leaving the joins alone may change the cost but not the result, so the count is the same 10.
  EXPECT_EQ(Rows(*statement_->ResultCursor()).size(), 10u);
}

// A condition on the target of an outer join cannot be used to thin out that table beforehand.
// Here that would leave r with only 101, and l's row 2 would come back with a NULL, giving 2 rows.
// Tested on each joined row, the condition also drops the NULL row, and 1 row remains.
TEST_F(SelectPlan, OuterJoinTargetConditionIsTestedPerRow) {
  CreateTable("l", {{"a"}, {"b"}});
  CreateTable("r", {{"a"}, {"b"}}, {{1}});
  Insert("l", {{"1", "10"}, {"2", "20"}});
  // Both rows of r belong to a = 1, so l's row 2 finds no partner; of the two matches only 101
  // passes r.b > 100.
  Insert("r", {{"1", "100"}, {"1", "101"}});
  // The heading of the join is wrapped here but not in the INNER JOIN test below: with LEFT OUTER
  // JOIN the line would be 81 characters long, with INNER JOIN it is 76.
  EXPECT_EQ(Plan("SELECT l.a, r.b FROM l LEFT OUTER JOIN r ON l.a = r.a WHERE r.b > 100"),
            Lines({kEquals80,
                   "SQL statement (Executed with 4.31 Build 3)",
                   kEquals80,
                   "",
                   "SELECT l.a, r.b FROM l LEFT OUTER JOIN r ON l.a = r.a WHERE r.b > 100",
                   "",
                   "Tables Involved",
                   "---------------",
                   "",
                   "l (l) table opened shared, has 2 rows",
                   "r (r) table opened shared, has 2 rows",
                   "",
                   "Result Set Generation",
                   "---------------------",
                   "",
                   "Result set will be canned",
                   "",
                   "Result set will consist of one or more rows",
                   "",
                   "Join Ordering",
                   "-------------",
                   "",
                   "The driver table is the l table (l)",
                   "",
                   "The l table (l) is joined to the r table (r) with the LEFT OUTER JOIN ",
                   "expression:",
                   "",
                   "l.a = r.a",
                   "",
                   "Optimizer will attempt to re-order the joins to a more optimal order",
                   "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the ",
                   "optimizer to leave the joins in their declared order",
                   "",
                   "The joins are already in optimal order and cannot be optimized any further",
                   "",
                   "WHERE Clause Execution",
                   "----------------------",
                   "",
                   "The expression:",
                   "",
                   "r.b > 100",
                   "",
                   "will be applied to each candidate row in the result set as the result set is ",
                   "generated due to the r table (r) being the target of an OUTER join",
                   "",
                   "Join Execution",
                   "--------------",
                   "",
                   "Costs ARE NOT being taken into account when executing this join",
                   "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the ",
                   "optimizer to consider costs when optimizing this join",
                   "",
                   "The expression:",
                   "l.a = r.a",
                   "is OPTIMIZED",
                   "",
                   kEquals80,
                   ">>>>> 1 rows affected in T seconds",
                   kEquals80}));
}

// Follows one ON clause with three terms into three places of the plan. The term on r alone leaves
// the join expression and appears under WHERE Clause Execution, and the other two are reported
// separately under Join Execution.
TEST_F(SelectPlan, JoinConditionIsSplitByWhereItIsCheapest) {
  CreateTable("l", {{"a"}, {"b"}});
  // Only r.a is indexed. The equality can therefore be OPTIMIZED, while r.b > 100 is UN-OPTIMIZED
  // and covers all 3 rows of r.
  CreateTable("r", {{"a"}, {"b"}}, {{1}});
  Insert("l", {{"1", "10"}, {"2", "20"}});
  // Only the r row with b = 101 passes r.b > 100. It joins l's row 1, and 10 + 101 = 111 is above
  // 0, so 1 row is left.
  Insert("r", {{"1", "100"}, {"1", "101"}, {"2", "5"}});
  // The comparison of the two tables' columns stays the join condition
  // (answered from r's index), the term on r alone becomes its WHERE
  // filter, and the expression over both tables is tested per record of r.
  EXPECT_EQ(Plan("SELECT l.a, r.b FROM l JOIN r ON l.a = r.a AND r.b > 100 AND l.b + r.b > 0"),
            Lines({kEquals80,
                   "SQL statement (Executed with 4.31 Build 3)",
                   kEquals80,
                   "",
                   "SELECT l.a, r.b FROM l JOIN r ON l.a = r.a AND r.b > 100 AND l.b + r.b > 0",
                   "",
                   "Tables Involved",
                   "---------------",
                   "",
                   "l (l) table opened shared, has 2 rows",
                   "r (r) table opened shared, has 3 rows",
                   "",
                   "Result Set Generation",
                   "---------------------",
                   "",
                   "Result set will be canned",
                   "",
                   "Result set will consist of one or more rows",
                   "",
                   "Join Ordering",
                   "-------------",
                   "",
                   "The driver table is the l table (l)",
                   "",
                   "The l table (l) is joined to the r table (r) with the INNER JOIN expression:",
                   "",
                   "l.a = r.a AND l.b + r.b > 0",
                   "",
                   "Optimizer will attempt to re-order the joins to a more optimal order",
                   "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the ",
                   "optimizer to leave the joins in their declared order",
                   "",
                   "The joins are already in optimal order and cannot be optimized any further",
                   "",
                   "WHERE Clause Execution",
                   "----------------------",
                   "",
                   "The expression:",
                   "",
                   "r.b > 100",
                   "",
                   "is UN-OPTIMIZED, covers 3 rows or index keys, costs 120 bytes, and will be ",
                   "applied to the r table (r) before any joins",
                   "",
                   "Join Execution",
                   "--------------",
                   "",
                   "Costs ARE NOT being taken into account when executing this join",
                   "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the ",
                   "optimizer to consider costs when optimizing this join",
                   "",
                   "The expression:",
                   "",
                   "l.b + r.b > 0",
                   "",
                   "is UN-OPTIMIZED",
                   "",
                   "The expression:",
                   "l.a = r.a",
                   "is OPTIMIZED",
                   "",
                   kEquals80,
                   ">>>>> 1 rows affected in T seconds",
                   kEquals80}));
}

// The plan of the sub-query stands before the tables of the outer statement. The IN expression is
// then reported twice: as a filter on l, and under Sub-Query Execution as a lookup into the result
// of the sub-query.
TEST_F(SelectPlan, SubQueryPlanComesFirstAndItsFilterWhereUsed) {
  CreateTable("l", {{"a"}, {"b"}});
  // CreateTable names the index ix1, the name the plan gives for the order of the sub-query. With
  // l.a unindexed, the outer filter is UN-OPTIMIZED although the lookup itself is OPTIMIZED.
  CreateTable("r", {{"a"}, {"b"}}, {{1}});
  Insert("l", {{"1", "10"}, {"2", "20"}});
  // The value 1 occurs twice in r, yet l's row 1 must come out once, because IN tests membership
  // and does not join. Row 2 has no match, so 1 row is affected.
  Insert("r", {{"1", "100"}, {"1", "101"}});
  EXPECT_EQ(Plan("SELECT a FROM l WHERE a IN (SELECT a FROM r)"),
            Lines({kEquals80,
                   "SQL statement (Executed with 4.31 Build 3)",
                   kEquals80,
                   "",
                   "SELECT a FROM l WHERE a IN (SELECT a FROM r)",
                   "",
                   kDashes80,
                   "Sub-query",
                   kDashes80,
                   "",
                   "SELECT a FROM r",
                   "",
                   "Tables Involved",
                   "---------------",
                   "",
                   "r (r) table opened shared, has 2 rows",
                   "",
                   "Result Set Generation",
                   "---------------------",
                   "",
                   "Result set will be live",
                   "",
                   "Result set will consist of one or more rows",
                   "",
                   "Result set will be ordered by the secondary index ix1 for the table r",
                   "",
                   kDashes80,
                   "",
                   "Tables Involved",
                   "---------------",
                   "",
                   "l (l) table opened shared, has 2 rows",
                   "",
                   "Result Set Generation",
                   "---------------------",
                   "",
                   "Result set will be canned",
                   "",
                   "Result set will consist of one or more rows",
                   "",
                   "WHERE Clause Execution",
                   "----------------------",
                   "",
                   "The expression:",
                   "",
                   "a IN SELECT a FROM r",
                   "",
                   "is UN-OPTIMIZED and will be applied to each candidate row in the l table (l) as ",
                   "the result set is generated",
                   "",
                   "Sub-Query Execution",
                   "-------------------",
                   "",
                   "The expression:",
                   "",
                   "a IN SELECT a FROM r",
                   "",
                   "is OPTIMIZED and is estimated to cost 25 bytes per candidate row",
                   "",
                   kEquals80,
                   ">>>>> 1 rows affected in T seconds",
                   kEquals80}));
}

// A join filter's block with its costs (JOINOPTIMIZECOSTS) and the note a
// NOT in the join condition brings.
TEST_F(SelectPlan, JoinFilterBlockCarriesItsNoteAndCost) {
  CreateTable("l", {{"a"}, {"b"}});
  CreateTable("r", {{"a"}, {"b"}}, {{1}});
  Insert("l", {{"1", "10"}, {"2", "20"}});
  Insert("r", {{"1", "100"}, {"1", "101"}, {"2", "5"}});
  // NOT belongs to the join condition, so it decides which rows of r match and does not remove
  // rows of l. Row 1 matches 100 and 101; row 2 loses its only match, 5, and is returned with
  // NULL, which makes 3 rows. As a WHERE filter the same term would leave 2.
  const std::string plan =
      Plan("SELECT l.a, r.b FROM l LEFT OUTER JOIN r ON l.a = r.a AND NOT (r.b = 5) JOINOPTIMIZECOSTS");
  const std::size_t join_execution = plan.find("Join Execution");
  // Has to stop the test, since substr throws when it is given npos as its start.
  ASSERT_NE(join_execution, std::string::npos) << plan;
  // Compares only the tail of the plan. The parentheses around r.b = 5 are gone in the printed
  // expression, and no blank line separates the note from "The expression:".
  EXPECT_EQ(plan.substr(join_execution),
            Lines({"Join Execution",
                   "--------------",
                   "",
                   "Costs ARE being taken into account when executing this join",
                   "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force ",
                   "the optimizer to stop considering costs when optimizing this join",
                   "",
                   "NOTE: Using a NOT operator will force an optimized condition to be partially-",
                   "optimized due to the need for an additional record scan to remove deleted ",
                   "records",
                   "The expression:",
                   "l.a = r.a AND NOT r.b = 5",
                   "is PARTIALLY-OPTIMIZED and is estimated to cost 105 bytes per candidate row",
                   "",
                   kEquals80,
                   ">>>>> 3 rows affected in T seconds",
                   kEquals80}));
}

// The "Result Set Generation" section of a plan, up to the next section.
std::string ResultSetSection(const std::string& plan) {
  // Finds the first such section, which for a statement with a sub-query would be that of the
  // sub-query.
  const std::size_t start = plan.find("Result Set Generation");
  // Stays in force when none of the following headings is found, so the section then runs to the
  // end of the plan.
  std::size_t end = plan.size();
  // Each heading is searched with the CRLF before it, so the cut falls after the break that ends
  // the last line of the section. That is why the expected sections below end in an empty entry.
  // The run of equals signs catches plans in which the closing frame comes next.
  for (const char* next : {"\r\nWHERE Clause Execution", "\r\nJoin Ordering", "\r\nScan Expression Execution",
                           "\r\nJoin Execution", "\r\n===="}) {
    // The nearest heading wins whatever its place in the list. A heading that is absent gives
    // npos, the largest value, which min passes over.
    end = std::min(end, plan.find(next, start));
  }
  // The check for a missing section must come before substr, which would throw on npos.
  return start == std::string::npos ? "" : plan.substr(start, end - start);
}

// Covers how the section words grouped, single-row and distinct results, and which temporary
// indexes it names.
TEST_F(SelectPlan, GroupedAndDistinctResults) {
  // Only id is indexed, through the primary key, so grouping, DISTINCT and ordering on dept or pay
  // each need a temporary index.
  CreateTable("staff", {{"id"}, {"dept", 10}, {"pay"}}, {}, {1});
  Insert("staff", {{"1", "ops", "10"}, {"2", "ops", "20"}, {"3", "dev", "20"}});
  struct TCase {
    const char* sql;
    std::string section;
  };
  // The cases differ in what orders the result. Grouping alone leaves the order to the index made
  // for the groups, while an ORDER BY adds a temporary index of its own. Aggregates without GROUP
  // BY give "one grouped row" and no ordering, and DISTINCT mentions an order only when ORDER BY
  // is present.
  const TCase cases[] = {
      {"SELECT dept, COUNT(*) FROM staff GROUP BY dept HAVING COUNT(*) > 1",
       Lines({"Result Set Generation",
              "---------------------",
              "",
              "Result set will be canned",
              "",
              "Result set will consist of one or more grouped rows",
              "",
              "Result set will be grouped by the following column(s) using a temporary index:",
              "",
              "dept",
              "",
              "The expression:",
              "",
              "COUNT(*) > 1",
              "",
              "will be applied to each grouped row in the result set after the result set is ",
              "generated",
              "",
              "Result set will be ordered by the temporary index created for the grouping",
              ""})},
      {"SELECT dept, pay FROM staff GROUP BY dept, pay ORDER BY pay DESC",
       Lines({"Result Set Generation",
              "---------------------",
              "",
              "Result set will be canned",
              "",
              "Result set will consist of one or more grouped rows",
              "",
              "Result set will be grouped by the following column(s) using a temporary index:",
              "",
              "dept",
              "pay",
              "",
              "Result set will be ordered by the following column(s) using a case-sensitive ",
              "temporary index:",
              "",
              "pay DESC",
              ""})},
      {"SELECT COUNT(*), MAX(pay) FROM staff",
       Lines({"Result Set Generation",
              "---------------------",
              "",
              "Result set will be canned",
              "",
              "Result set will consist of one grouped row",
              ""})},
      {"SELECT DISTINCT dept FROM staff",
       Lines({"Result Set Generation",
              "---------------------",
              "",
              "Result set will be canned",
              "",
              "Result set will consist of one or more distinct rows",
              "",
              "Duplicate result set rows will be removed using a temporary index on all of the ",
              "result set columns",
              ""})},
      {"SELECT DISTINCT dept FROM staff ORDER BY dept",
       Lines({"Result Set Generation",
              "---------------------",
              "",
              "Result set will be canned",
              "",
              "Result set will consist of one or more distinct rows",
              "",
              "Duplicate result set rows will be removed using a temporary index on all of the ",
              "result set columns",
              "",
              "Result set will be ordered by the following column(s) using a case-sensitive ",
              "temporary index:",
              "",
              "dept ASC",
              ""})},
  };
  // All cases run on the same statement_ and tables. EXPECT lets the later ones run after a
  // mismatch, and the SQL in the message tells which one failed.
  for (const TCase& c : cases) EXPECT_EQ(ResultSetSection(Plan(c.sql)), c.section) << c.sql;
}

// Calls the rule directly with statement kinds, so it needs no engine or tables and uses plain
// TEST. SmallTableBecomesTheDriver shows the permitted swap at work for a SELECT.
TEST(JoinOptimizerRule, OnlyASelectMayChangeItsDriver) {
  EXPECT_TRUE(JoinsMayBeReRooted(skSelect));
  // For UPDATE and DELETE the rule must refuse, whatever the table sizes, as the kind of statement
  // is all it is given here.
  EXPECT_FALSE(JoinsMayBeReRooted(skUpdate));
  EXPECT_FALSE(JoinsMayBeReRooted(skDelete));
}

}  // namespace
}  // namespace vedrix::select_testing
