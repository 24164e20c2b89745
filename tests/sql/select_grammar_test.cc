// The SELECT grammar: every clause, option and merge form parses into the
// model its summary states; each refusal names the right thing at the
// right place.
#include <gtest/gtest.h>

#include "sql/sql_test_util.h"

namespace vedrix::sql_testing {
namespace {

// Feeds SQL text to the parser and compares what comes back with text written beside it. Accepted
// statements go through Prepare, and Summary flattens the resulting model into one line; refused
// ones go through Fail, and the failure is held against the stated message and position. Both
// halves are value-parameterized, so a new grammar rule is covered by adding a case to one of the
// two corpora, with no new test body. Nothing is carried from one case to the next, so the order
// of the cases has no effect on the results.
struct ParseCase {
  // Written as a C++ literal, so escapes are resolved before the parser sees the text: db\\r
  // reaches it as db, one backslash and r, and the \n in the comment case is a real line break.
  const char* sql;
  // Clauses are separated by " | " and come in the order of the model, not of the source text.
  // INTO r is written before FROM but shows up as table=r after from=t. A clause that was not
  // given leaves no part behind, so an unexpected extra part fails the case just as a missing one
  // does. Merged SELECTs and IN sub-queries are nested whole in parentheses, as in UNION(...) and
  // sub(...).
  const char* summary;
};

// Each ParseCase runs as a test of its own with a fresh fixture, so one failing statement does not
// hide the results of those after it.
class SelectGrammarTest : public TSqlTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(SelectGrammarTest, ParsesIntoModel) {
  const ParseCase& c = GetParam();
  // The statement is streamed into the failure text because the instantiation has no name
  // generator: the test name holds just an index, which shifts when a case is inserted before it.
  EXPECT_EQ(Summary(Prepare(c.sql)), c.summary) << c.sql;
}

// Several cases fix how source text is normalized. ALL DISTINCT ends up as distinct, a bare JOIN
// as INNER JOIN, and the alias t.f as f. A locale given by code or by name gives the same
// locale=1031. ORDER BY or TOP after the last merged SELECT belongs to the head statement: TOP 9
// appears as top=9 ahead of UNION ALL(...), while TOP 3, inside the parentheses, stays with the
// SELECT from w. An IN sub-query without an ORDER BY gets autoorder=#1; one with its own ORDER BY
// keeps that instead.
INSTANTIATE_TEST_SUITE_P(
    Corpus, SelectGrammarTest,
    ::testing::Values(
        ParseCase{"select * from t", "SELECT | cols=* | all | from=t"},
        ParseCase{"SELECT * FROM t;", "SELECT | cols=* | all | from=t"},
        ParseCase{"SELECT *, a FROM t", "SELECT | cols=*,a | from=t"},
        ParseCase{"SELECT x.* FROM t x", "SELECT | cols=x.* | all | from=t x"},
        ParseCase{"SELECT ALL DISTINCT a FROM t", "SELECT | distinct | cols=a | from=t"},
        ParseCase{"SELECT a b, c AS d, e AS t.f FROM t",
                  "SELECT | cols=a AS b,c AS d,e AS f | from=t"},
        ParseCase{"SELECT a + 1, UPPER(b) FROM t", "SELECT | cols=expr:a + 1,expr:UPPER(b) | from=t"},
        ParseCase{"SELECT COUNT(*), SUM(a), LIST(b, ';') FROM t",
                  "SELECT | cols=calc8*:COUNT(*),calc1:SUM(a),calc9:LIST(b, ';') | from=t"},
        ParseCase{"SELECT SUM(a) / COUNT(*) avg_a FROM t",
                  "SELECT | cols=aggexpr:SUM(a) / COUNT(*) AS avg_a | from=t"},
        ParseCase{"SELECT @@IDENTITY", "SELECT | identity"},
        ParseCase{"SELECT @@IDENTITY;", "SELECT | identity"},
        ParseCase{"(SELECT a FROM t)", "SELECT | parens | cols=a | from=t"},
        ParseCase{"SELECT a INTO r FROM t", "SELECT | cols=a | from=t | table=r"},
        ParseCase{"SELECT a INTO db\\r FROM t", "SELECT | cols=a | from=t | table=db\\r"},
        ParseCase{"SELECT a FROM db\\t", "SELECT | cols=a | from=t"},
        ParseCase{"SELECT a FROM [t.dat] AS x EXCLUSIVE, u", "SELECT | cols=a | from=t x!,u | joined"},
        ParseCase{"SELECT a FROM [SELECT] [WHERE]", "SELECT | cols=a | from=SELECT WHERE"},
        ParseCase{"SELECT a FROM t LEFT OUTER JOIN u ON t.k = u.k",
                  "SELECT | cols=a | from=t,u | joined | LEFT OUTER JOIN u ON t.k = u.k"},
        ParseCase{"SELECT a FROM t x INNER JOIN u y ON x.k = y.k RIGHT JOIN v ON v.k = y.k",
                  "SELECT | cols=a | from=t x,u y,v | joined | INNER JOIN y ON x.k = y.k | "
                  " v ON v.k = y.k"},
        ParseCase{"SELECT a FROM ((t JOIN u ON t.k = u.k) JOIN v ON v.k = u.k)",
                  "SELECT | cols=a | from=t,u,v | joined | INNER JOIN u ON t.k = u.k | "
                  "INNER JOIN v ON v.k = u.k"},
        ParseCase{"SELECT a FROM t WHERE a = ? AND b IN (1, 2)",
                  "SELECT | cols=a | from=t | where=a = ? AND b IN (1 , 2)"},
        ParseCase{"SELECT a, COUNT(*) FROM t GROUP BY a, 1 HAVING COUNT(*) > 1",
                  "SELECT | cols=a,calc8*:COUNT(*) | from=t | group=a,#1 | having=COUNT(*) > 1"},
        ParseCase{"SELECT a FROM t ORDER BY t.a DESC, 2 ASCENDING, b DESCENDING NOCASE",
                  "SELECT | cols=a | from=t | order=t.a desc,#2,b desc nocase"},
        ParseCase{"SELECT a FROM t TOP 10", "SELECT | cols=a | from=t | top=10"},
        ParseCase{"SELECT a FROM t TOP 5 LOCALE CODE 1031 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE "
                  "JOINOPTIMIZECOSTS",
                  "SELECT | cols=a | from=t | top=5 | locale=1031 | encrypted='pw' | nojoinopt | "
                  "joincosts"},
        ParseCase{"SELECT a FROM t LOCALE \"German (Germany)\"",
                  "SELECT | cols=a | from=t | locale=1031"},
        ParseCase{"SELECT a FROM t ENCRYPTED WITH ''", "SELECT | cols=a | from=t | unencrypted"},
        ParseCase{"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1",
                  "SELECT | cols=a | from=t | order=#1 | UNION(SELECT | cols=a | from=u)"},
        ParseCase{"SELECT a FROM t UNION ALL SELECT a FROM u INTERSECT DISTINCT SELECT a FROM v "
                  "EXCEPT ALL (SELECT a FROM w TOP 3) TOP 9",
                  "SELECT | cols=a | from=t | top=9 | UNION ALL(SELECT | cols=a | from=u) | "
                  "INTERSECT(SELECT | cols=a | from=v) | EXCEPT ALL(SELECT | parens | cols=a | "
                  "from=w | top=3)"},
        ParseCase{"SELECT a FROM t WHERE b IN (SELECT c FROM u)",
                  "SELECT | cols=a | from=t | where=b IN SELECT c FROM u | sub(SELECT | cols=c | "
                  "from=u | autoorder=#1)"},
        ParseCase{"SELECT a FROM t WHERE b NOT IN (SELECT c FROM u ORDER BY c DESC)",
                  "SELECT | cols=a | from=t | where=b NOT IN SELECT c FROM u ORDER BY c DESC | "
                  "sub(SELECT | cols=c | from=u | order=c desc)"},
        ParseCase{"SELECT a -- comment\nFROM /* block\ncomment */ t",
                  "SELECT | cols=a | from=t"}));

// Counterpart of SelectGrammarTest for statements that must not parse. An ErrorCase gives the SQL,
// the full message, then line and column, both counted from 1.
class SelectErrorTest : public TSqlTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SelectErrorTest, RefusedWithMessageAndPosition) {
  const ErrorCase& c = GetParam();
  // Fail takes the place of Prepare here: the refusal is the expected outcome and comes back as a
  // value, so that its text and its position can both be examined.
  TParseFailure f = Fail(c.sql);
  ExpectFailureAsStated(c, f);
}

// The position is normally that of the refused token: in SELECT TOP 10 a, TOP is taken as a column
// name, so the complaint is about 10 at column 12. Two kinds differ. A missing ) is reported one
// past the end, at column 17 for the 16 characters of "(SELECT a FROM t". A duplicate correlation
// name is reported at the first table that has it, column 15, not at the second. Options have a
// fixed order, so TOP after LOCALE or NOJOINOPTIMIZE is refused although each is valid alone. The
// two blanks after "found" belong to the expected text.
INSTANTIATE_TEST_SUITE_P(
    Corpus, SelectErrorTest,
    ::testing::Values(
        ErrorCase{"SELECT TOP 10 a FROM t",
                  "Expected FROM but instead found 10 in SELECT SQL statement", 1, 12},
        ErrorCase{"SELECT a FROM t LOCALE CODE 1031 TOP 5",
                  "Expected end of statement but instead found TOP in SELECT SQL statement", 1, 34},
        ErrorCase{"SELECT a FROM t NOJOINOPTIMIZE TOP 5",
                  "Expected end of statement but instead found TOP in SELECT SQL statement", 1, 32},
        ErrorCase{"SELECT a FROM t AS full", "Invalid expression full found  in SELECT SQL statement", 1, 20},
        ErrorCase{"SELECT a FROM t FULL JOIN u ON t.k = u.k",
                  "Invalid expression FULL found  in SELECT SQL statement", 1, 17},
        ErrorCase{"SELECT a FROM t JOIN u ON t.k = u.k FULL JOIN v ON v.k = u.k",
                  "Invalid expression FULL found  in SELECT SQL statement", 1, 37},
        ErrorCase{"SELECT @@IDENTITY FROM t",
                  "Expected end of statement but instead found FROM in SELECT SQL statement", 1, 19},
        ErrorCase{"SELECT a FROM t x, u x",
                  "Duplicate table or table correlation name x in SELECT SQL statement", 1, 15},
        ErrorCase{"SELECT a FROM t ORDER BY 1 UNION SELECT a FROM u",
                  "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
        ErrorCase{"SELECT a FROM t WHERE b IN (SELECT c FROM u) INTO x",
                  "Expected end of statement but instead found INTO in SELECT SQL statement", 1, 46},
        ErrorCase{"SELECT a FROM t WHERE b IN (SELECT c INTO x FROM u)",
                  "Invalid expression INTO found  in SELECT SQL statement", 1, 38},
        ErrorCase{"SELECT ? FROM t", "Invalid expression ? found  in SELECT SQL statement", 1, 8},
        ErrorCase{"SELECT a FROM t HAVING a > ?",
                  "Invalid expression ? found  in SELECT SQL statement", 1, 28},
        ErrorCase{"SELECT a FROM t JOIN u ON u.b IN (SELECT c FROM v)",
                  "Invalid expression SELECT found  in SELECT SQL statement", 1, 35},
        ErrorCase{"SELECT a FROM t WHERE SUM(a) > 1",
                  "Invalid expression SUM found  in SELECT SQL statement", 1, 23},
        ErrorCase{"SELECT SUM(COUNT(a)) FROM t",
                  "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 12},
        ErrorCase{"SELECT a + SUM(b) FROM t",
                  "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 8},
        ErrorCase{"SELECT a FROM t LEFT u ON t.k = u.k",
                  "Expected JOIN but instead found u in SELECT SQL statement", 1, 22},
        ErrorCase{"SELECT a FROM t JOIN u x = 1",
                  "Expected ON but instead found = in SELECT SQL statement", 1, 26},
        ErrorCase{"SELECT a FROM t JOIN u t ON t.k = u.k",
                  "Duplicate table or table correlation name t in SELECT SQL statement", 1, 15},
        ErrorCase{"SELECT a FROM (t JOIN u ON t.k = u.k",
                  "Missing ) in SELECT SQL statement", 1, 37},
        ErrorCase{"SELECT a FROM t TOP x",
                  "Expected Integer but instead found x in SELECT SQL statement", 1, 21},
        ErrorCase{"SELECT a FROM t LOCALE CODE 4242",
                  "Expected locale code but instead found 4242 in SELECT SQL statement", 1, 29},
        ErrorCase{"SELECT a FROM t LOCALE Klingon",
                  "Expected locale constant but instead found Klingon in SELECT SQL statement", 1, 24},
        ErrorCase{"SELECT a FROM t ENCRYPTED WITH pw",
                  "Expected String but instead found pw in SELECT SQL statement", 1, 32},
        ErrorCase{"SELECT a FROM t GROUP a", "Expected BY but instead found a in SELECT SQL statement",
                  1, 23},
        ErrorCase{"SELECT a FROM t ORDER BY a + 1",
                  "Expected end of statement but instead found + in SELECT SQL statement", 1, 28},
        ErrorCase{"SELECT a FROM t ORDER BY 'x'",
                  "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
                  "instead found 'x' in SELECT SQL statement",
                  1, 26},
        ErrorCase{"SELECT a FROM t GROUP BY UPPER(a)",
                  "Expected column name, or constant value but instead found UPPER in SELECT SQL "
                  "statement",
                  1, 26},
        ErrorCase{"SELECT a 1 FROM t", "Expected FROM but instead found 1 in SELECT SQL statement", 1,
                  10},
        ErrorCase{"SELECT a AS 1 FROM t",
                  "Expected column name but instead found 1 in SELECT SQL statement", 1, 13},
        ErrorCase{"(SELECT a FROM t", "Missing ) in SELECT SQL statement", 1, 17},
        ErrorCase{"(UPDATE t SET a = 1)",
                  "Expected SELECT but instead found UPDATE in SQL statement", 1, 2},
        ErrorCase{"SELECT a FROM t UNION UPDATE u SET a = 1",
                  "Expected SELECT but instead found UPDATE in SELECT SQL statement", 1, 23},
        ErrorCase{"SELECT a FROM t WHERE a = 'abc", "Expected ' but instead found 'abc in SELECT SQL statement", 1,
                  27}));

}  // namespace
}  // namespace vedrix::sql_testing
