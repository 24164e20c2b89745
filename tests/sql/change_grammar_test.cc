// INSERT, UPDATE and DELETE: targets, values, sub-selects, joins and the
// commit clause parse into the model their summaries state; refusals name
// the right thing at the right place.
#include <gtest/gtest.h>

#include "sql/sql_test_util.h"

namespace vedrix::sql_testing {
namespace {

// Both members are bare pointers, so a case must be built from string literals or other text that
// outlives the test run.
struct ParseCase {
  const char* sql;
  // Compared as a whole, so the order of the parts counts as much as their content. It is the
  // model's order, not the statement's: in the UPDATE with join hints, nojoinopt and joincosts
  // stand before targets, and commit=10 comes last although COMMIT is written first. A clause that
  // is not used leaves no part, as in "DELETE | from=t".
  const char* summary;
};

// The parameter comes in through WithParamInterface, not TestWithParam: TSqlTest already brings
// the gtest base class, and TestWithParam would add a second one.
class ChangeGrammarTest : public TSqlTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ChangeGrammarTest, ParsesIntoModel) {
  const ParseCase& c = GetParam();
  TDataQuery& q = Prepare(c.sql);
  EXPECT_EQ(Summary(q), c.summary) << c.sql;
  // The summary does not show this flag, so it is checked apart, and for each case: preparing a
  // change statement must leave the wish for a live result set.
  EXPECT_TRUE(q.Prepared().FWantLiveResult) << c.sql;
}

// gtest numbers the cases by position, so a case inserted in the middle renumbers those after it;
// append new ones to keep test filters valid. A COMMIT clause after a sub-select belongs to the
// INSERT: with UNION and INTERVAL 5 FLUSH, commit=5 and flush stand outside sub(...). An UPDATE
// target repeated in FROM is listed once: "UPDATE t x ... FROM t AS x LEFT JOIN u y" gives from=t
// x,u y.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ChangeGrammarTest,
    ::testing::Values(
        ParseCase{"INSERT INTO t VALUES (1, 'a')", "INSERT | from=t | targets=* | values=1,'a'"},
        ParseCase{"INSERT INTO t x EXCLUSIVE (x.a, b) VALUES (?, a + 1)",
                  "INSERT | from=t x! | targets=x.a,b | values=?,a + 1"},
        ParseCase{"INSERT INTO t (a, b) SELECT x, y FROM u COMMIT INTERVAL 100",
                  "INSERT | from=t | targets=a,b | commit=100 | sub(SELECT | cols=x,y | from=u)"},
        ParseCase{"INSERT INTO t (SELECT x FROM u) COMMIT FLUSH",
                  "INSERT | from=t | targets=* | flush | sub(SELECT | cols=x | from=u)"},
        ParseCase{"INSERT INTO t SELECT x FROM u UNION SELECT y FROM v COMMIT INTERVAL 5 FLUSH",
                  "INSERT | from=t | targets=* | commit=5 | flush | sub(SELECT | cols=x | from=u | "
                  "UNION(SELECT | cols=y | from=v))"},
        ParseCase{"UPDATE t SET a = ? WHERE b = ?", "UPDATE | from=t | where=b = ? | targets=a | values=?"},
        ParseCase{"UPDATE t x EXCLUSIVE SET x.a = 1, b = x.c || 'z' COMMIT INTERVAL 10 NOJOINOPTIMIZE "
                  "JOINOPTIMIZECOSTS",
                  "UPDATE | from=t x! | nojoinopt | joincosts | targets=x.a,b | values=1,x.c || 'z' | "
                  "commit=10"},
        ParseCase{"UPDATE t SET a = u.x FROM t, u WHERE t.k = u.k",
                  "UPDATE | from=t,u | joined | where=t.k = u.k | targets=a | values=u.x"},
        ParseCase{"UPDATE t x SET a = y.b FROM t AS x LEFT JOIN u y ON y.k = x.k",
                  "UPDATE | from=t x,u y | joined | LEFT OUTER JOIN y ON y.k = x.k | targets=a | "
                  "values=y.b"},
        ParseCase{"DELETE FROM t", "DELETE | from=t"},
        ParseCase{"DELETE FROM t WHERE a IN (SELECT b FROM u)",
                  "DELETE | from=t | where=a IN SELECT b FROM u | sub(SELECT | cols=b | from=u | "
                  "autoorder=#1)"},
        ParseCase{"DELETE FROM t x, u WHERE x.k = u.k COMMIT FLUSH NOJOINOPTIMIZE",
                  "DELETE | from=t x,u | joined | where=x.k = u.k | nojoinopt | flush"},
        ParseCase{"DELETE FROM t JOIN u ON u.k = t.k",
                  "DELETE | from=t,u | joined | INNER JOIN u ON u.k = t.k"}));

class ChangeErrorTest : public TSqlTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ChangeErrorTest, RefusedWithMessageAndPosition) {
  const ErrorCase& c = GetParam();
  TParseFailure f = Fail(c.sql);
  ExpectFailureAsStated(c, f);
}

// The last number is a column counted from 1. Where text is missing at the end it points one past
// the last character: the unclosed "INSERT INTO t (SELECT x FROM u" has 30 characters and fails at
// 31, with SELECT named as the statement because the sub-select was being parsed. A duplicate
// correlation name is reported at the first table, column 13, not at the second x in column 20.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ChangeErrorTest,
    ::testing::Values(
        ErrorCase{"INSERT INTO t SET a = 1",
                  "Expected VALUES or SELECT but instead found SET in INSERT SQL statement", 1, 15},
        ErrorCase{"INSERT t VALUES (1)", "Expected INTO but instead found t in INSERT SQL statement", 1,
                  8},
        ErrorCase{"INSERT INTO t (SELECT x FROM u", "Missing ) in SELECT SQL statement", 1, 31},
        ErrorCase{"INSERT INTO t VALUES (a.b)",
                  "Invalid expression . found  in INSERT SQL statement", 1, 24},
        ErrorCase{"INSERT INTO t VALUES (1 IN (SELECT b FROM u))",
                  "Invalid expression SELECT found  in INSERT SQL statement", 1, 29},
        ErrorCase{"INSERT INTO t (a + 1) VALUES (1)",
                  "Expected ) but instead found + in INSERT SQL statement", 1, 18},
        ErrorCase{"INSERT INTO t ('a') VALUES (1)",
                  "Expected column name but instead found 'a' in INSERT SQL statement", 1, 16},
        ErrorCase{"UPDATE t SET a = 1 FROM u",
                  "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
        ErrorCase{"UPDATE t x SET a = 1 FROM t y",
                  "Expected UPDATE table correlation name but instead found y in UPDATE SQL "
                  "statement",
                  1, 29},
        ErrorCase{"UPDATE t SET a = 1 COMMIT",
                  "Missing INTERVAL and/or FLUSH in UPDATE SQL statement", 1, 26},
        ErrorCase{"UPDATE t SET a = 1 COMMIT NOW",
                  "Expected INTERVAL and/or FLUSH but instead found NOW in UPDATE SQL statement", 1,
                  27},
        ErrorCase{"UPDATE t SET a = 1 COMMIT INTERVAL x",
                  "Expected Integer but instead found x in UPDATE SQL statement", 1, 36},
        ErrorCase{"UPDATE 't' SET a = 1",
                  "Expected table name but instead found 't' in UPDATE SQL statement", 1, 8},
        ErrorCase{"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 16},
        ErrorCase{"DELETE FROM t NOJOINOPTIMIZE COMMIT FLUSH",
                  "Expected end of statement but instead found COMMIT in DELETE SQL statement", 1, 30},
        ErrorCase{"DELETE t", "Expected FROM but instead found t in DELETE SQL statement", 1, 8},
        ErrorCase{"DELETE FROM t x, u x",
                  "Duplicate table or table correlation name x in DELETE SQL statement", 1, 13}));

// A commit interval of 0 would commit after no row at all: refused when the
// statement is prepared, never when it runs.
TEST_F(TSqlTest, CommitIntervalZeroIsRefusedAtPrepare) {
  // One statement of each kind, as each must refuse the zero. The spelling 000 shows that the
  // number's value decides, not its text.
  for (const char* sql : {"INSERT INTO t VALUES (1) COMMIT INTERVAL 0",
                          "UPDATE t SET a = 1 COMMIT INTERVAL 000 FLUSH",
                          "DELETE FROM t COMMIT INTERVAL 0"}) {
    TParseFailure f = Fail(sql);
    EXPECT_EQ(f.Code, VEDRIX_SQLPARSE) << sql;
    // Only part of the message is searched for, so the wording around it may differ between
    // statements. It also means that "found 000" would match as well as "found 0".
    EXPECT_NE(f.Message.find("Expected commit interval of at least 1 but instead found 0"),
              std::string::npos)
        << f.Message;
  }
  // Read before the next line prepares a valid statement, so that the zero speaks for the three
  // refused ones alone.
  EXPECT_EQ(execution_.Prepared, 0);
  // The other side of the limit: 1 is the smallest interval accepted, and it reaches the model
  // unchanged.
  EXPECT_EQ(Summary(Prepare("DELETE FROM t COMMIT INTERVAL 1")), "DELETE | from=t | commit=1");
}

}  // namespace
}  // namespace vedrix::sql_testing
