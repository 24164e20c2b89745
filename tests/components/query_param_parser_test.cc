// The SQL parameter parser: which colons become "?" and which names are
// collected, how statements are cut off a script, and where each statement
// begins and the next one starts (lines and columns after multi-line
// literals included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/sql_param_parser.h"

namespace vedrix {
namespace {

// One row of the table below. Text and Names are compared separately, so a row catches a colon
// that was replaced but not collected as well as one that was collected but left standing. Names
// lists the parameters in the order they occur in the text, repeated names included.
struct TParseCase {
  const char* What;
  std::string Sql;
  std::string Text;                 // the statement as the engine gets it
  std::vector<std::string> Names;   // the parameters found
};

// Each row runs as a test of its own, so one failing statement does not hide the others.
class ParamParserCases : public ::testing::TestWithParam<TParseCase> {};

// Parses from the default start position. Where a row ends in a semicolon, Text shows that the
// semicolon is dropped; the positions are left to the tests further down.
TEST_P(ParamParserCases, ReplacesExactlyTheParameters) {
  const TParseCase& c = GetParam();
  const TParsedSQLStatement parsed = ParseSQLStatement(c.Sql, {});
  EXPECT_EQ(parsed.Text, c.Text) << c.What;
  EXPECT_EQ(parsed.ParamNames, c.Names) << c.What;
}

// The rows pair what must be replaced with look-alikes that must stay. In "a::b" the first colon
// has no name after it and stays, while the second starts the parameter b, giving "a:?". The
// lambda names the tests by index because googletest accepts just letters, digits and underscores
// there, and the What texts contain blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamParserCases,
    ::testing::Values(
        TParseCase{"plain names", "SELECT * FROM t WHERE a=:a AND b=:B_2", "SELECT * FROM t WHERE a=? AND b=?", {"a", "B_2"}},
        TParseCase{"literal and comment keep their colons",
                   "SELECT * FROM t WHERE a=:a AND s='x:b' -- and :c\n",
                   "SELECT * FROM t WHERE a=? AND s='x:b' -- and :c\n", {"a"}},
        TParseCase{"block comment", "SELECT /* :x */ 1 FROM t WHERE a=:y", "SELECT /* :x */ 1 FROM t WHERE a=?", {"y"}},
        TParseCase{"doubled quotes stay inside the literal", "WHERE s='it''s :no' AND t=:yes",
                   "WHERE s='it''s :no' AND t=?", {"yes"}},
        TParseCase{"double-quoted identifier", "SELECT \"a:b\"\"c\" FROM t WHERE x=:p", "SELECT \"a:b\"\"c\" FROM t WHERE x=?", {"p"}},
        TParseCase{"brackets", "SELECT [odd:name] FROM t WHERE x=:p", "SELECT [odd:name] FROM t WHERE x=?", {"p"}},
        TParseCase{"quoted name with blanks", "WHERE n=:\"first name\"", "WHERE n=?", {"first name"}},
        TParseCase{"quoted name with a doubled quote", "WHERE n=:\"say \"\"hi\"\"\"", "WHERE n=?", {"say \"hi\""}},
        TParseCase{"bracketed name with blanks", "WHERE n=:[first name]", "WHERE n=?", {"first name"}},
        TParseCase{"bracketed x", "WHERE n=:[x]", "WHERE n=?", {"x"}},
        TParseCase{"name characters", "WHERE n=:a!$@9\xE4 ", "WHERE n=? ", {"a!$@9\xE4"}},
        TParseCase{"same name twice, other case", "WHERE a=:x OR b=:X", "WHERE a=? OR b=?", {"x", "X"}},
        TParseCase{"lone colon", "SELECT '12' || : || 'x' FROM t", "SELECT '12' || : || 'x' FROM t", {}},
        TParseCase{"colon at the end", "SELECT 1:", "SELECT 1:", {}},
        TParseCase{"double colon", "SELECT a::b", "SELECT a:?", {"b"}},
        TParseCase{"empty quoted and bracketed names", "SELECT :\"\" , :[]", "SELECT :\"\" , :[]", {}},
        TParseCase{"semicolon inside literals and brackets", "INSERT INTO t VALUES ('a;b', \"c;d\", [e;f]);",
                   "INSERT INTO t VALUES ('a;b', \"c;d\", [e;f])", {}},
        TParseCase{"unterminated literal runs to the end", "SELECT 'abc :x; DELETE", "SELECT 'abc :x; DELETE", {}},
        TParseCase{"unterminated block comment", "SELECT 1 /* :x; ", "SELECT 1 /* :x; ", {}}),
    [](const ::testing::TestParamInfo<TParseCase>& info) { return "case" + std::to_string(info.index); });

TEST(ParamParser, CutsAScriptAtSemicolonsAndKeepsTheBlanksAfterEach) {
  const std::string sql = "UPDATE t SET a=:a; DELETE FROM t WHERE b=:b;\n-- end\n";
  const TParsedSQLStatement first = ParseSQLStatement(sql, {});
  // The semicolon is dropped, but the blank behind it stays with the statement it ends.
  EXPECT_EQ(first.Text, "UPDATE t SET a=? ");
  EXPECT_EQ(first.ParamNames, std::vector<std::string>{"a"});
  EXPECT_EQ(first.Start, (TSQLTextPosition{1, 1, 1}));
  // "UPDATE t SET a=:a" takes 17 characters, the semicolon is 18 and the blank 19, so DELETE
  // stands at 20. Positions count from 1, which is why substr subtracts one.
  EXPECT_EQ(first.Next, (TSQLTextPosition{20, 1, 20}));
  EXPECT_EQ(sql.substr(first.Next.Position - 1, 6), "DELETE");

  const TParsedSQLStatement second = ParseSQLStatement(sql, first.Next);
  // The comment after the last semicolon belongs to the second statement and does not become a
  // third.
  EXPECT_EQ(second.Text, "DELETE FROM t WHERE b=?\n-- end\n");
  EXPECT_EQ(second.Start, first.Next);
  // One past the last character marks the end of the script; the loop in the long-script test
  // stops on this value.
  EXPECT_EQ(second.Next.Position, static_cast<std::int32_t>(sql.size()) + 1);
  EXPECT_EQ(second.Next.Line, 3);
  EXPECT_EQ(second.Next.Column, 1);
}

TEST(ParamParser, CountsLineBreaksInsideLiteralsBracketsAndQuotedNames) {
  // Every kind of line break inside each construct; the statement after
  // them must begin on the line and column where it stands.
  const std::string sql =
      "INSERT INTO t VALUES ('one\ntwo\r\nthree\rfour', \"x\ny\", [a\nb], :\"p\nq\");\r\n"
      "  SELECT bad FROM t";
  const TParsedSQLStatement first = ParseSQLStatement(sql, {});
  // The line break inside the quoted name is part of the name.
  EXPECT_EQ(first.ParamNames, std::vector<std::string>{"p\nq"});
  EXPECT_EQ(first.Next.Line, 8);
  EXPECT_EQ(first.Next.Column, 3);
  EXPECT_EQ(sql.substr(first.Next.Position - 1, 6), "SELECT");
}

TEST(ParamParser, AStatementStartingMidLineKeepsItsColumn) {
  const std::string sql = "SELECT 1; SELECT 2; SELECT 3";
  const TParsedSQLStatement first = ParseSQLStatement(sql, {});
  const TParsedSQLStatement second = ParseSQLStatement(sql, first.Next);
  // On a single line the column equals the position: eight characters, a semicolon and a blank put
  // the second SELECT at 11 and the third at 21.
  EXPECT_EQ(second.Start, (TSQLTextPosition{11, 1, 11}));
  EXPECT_EQ(second.Next, (TSQLTextPosition{21, 1, 21}));
}

TEST(ParamParser, WalksALongScriptStatementByStatement) {
  // 20,000 statements parsed one after another, each from where the one
  // before ended.
  std::string sql;
  // The semicolon inside 'x;y' must not cut the statement, or the count below would be too high.
  for (int i = 0; i < 20000; ++i) sql += "INSERT INTO t VALUES (:a, 'x;y', " + std::to_string(i) + ");\n";
  TSQLTextPosition at;
  int statements = 0;
  while (at.Position <= static_cast<std::int32_t>(sql.size())) {
    const TParsedSQLStatement parsed = ParseSQLStatement(sql, at);
    // Stops the test if the parser makes no progress; otherwise this loop would never end.
    ASSERT_GT(parsed.Next.Position, at.Position);
    at = parsed.Next;
    ++statements;
  }
  EXPECT_EQ(statements, 20000);
  // Each statement ends with one line break, so 20,000 of them leave the position on the line
  // after the last.
  EXPECT_EQ(at.Line, 20001);
}

}  // namespace
}  // namespace vedrix
