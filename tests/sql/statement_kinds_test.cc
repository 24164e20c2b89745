// Statement recognition: every kind with its name and right, keywords in any
// case but never as delimited names, the statement end, the error context
// text (also the sticky context of nested selects) and error positions
// inside a script.
#include <gtest/gtest.h>

#include "sql/sql_test_util.h"

namespace vedrix::sql_testing {
namespace {

struct KindCase {
  const char* sql;
  // Written as a plain number in the cases, which pins the numeric codes themselves and not just
  // the names of the constants.
  std::uint8_t kind;
};

// TSqlTest already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class StatementKindTest : public TSqlTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StatementKindTest, RecognisesKind) {
  const KindCase& c = GetParam();
  TDataQuery& q = Prepare(c.sql);
  // The kind is checked in the parsed model and again through the statement object, so the two
  // cannot drift apart unnoticed.
  EXPECT_EQ(q.Parsed().FQueryType, c.kind) << c.sql;
  EXPECT_EQ(statement_->StatementType(), c.kind) << c.sql;
}

// Codes 1 to 20 each have at least one statement, and CREATE INDEX has three because UNIQUE and
// NOCASE may precede INDEX. None of the tables exist, so these prepares must succeed without
// opening one. Codes 21 and 22 are covered only by the name table below.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, StatementKindTest,
    ::testing::Values(KindCase{"select a from t", 1}, KindCase{"insert into t values (1)", 2},
                      KindCase{"update t set a = 1", 3}, KindCase{"delete from t", 4},
                      KindCase{"create table t (a int)", 5}, KindCase{"alter table t add b int", 6},
                      KindCase{"empty table t", 7}, KindCase{"optimize table t", 8},
                      KindCase{"export table t to f", 9}, KindCase{"import table t from f", 10},
                      KindCase{"verify table t", 11}, KindCase{"repair table t", 12},
                      KindCase{"upgrade table t", 13}, KindCase{"drop table t", 14},
                      KindCase{"rename table t to u", 15}, KindCase{"create index i on t (a)", 16},
                      KindCase{"create unique index i on t (a)", 16},
                      KindCase{"create nocase index i on t (a)", 16}, KindCase{"drop index t.i", 17},
                      KindCase{"start transaction", 18}, KindCase{"rollback", 19},
                      KindCase{"commit", 20}, KindCase{"Commit Work Flush", 20}));

// Uses no fixture, since names and rights are looked up from the code alone.
TEST(StatementTypeNames, NamesAndRightsOfEveryCode) {
  struct Row {
    std::uint8_t code;
    const char* name;
    int right;  // -1 none
  };
  // The rows for 0 and 23 lie just outside the known range and must give "UNKNOWN" with no right.
  // The right follows the effect on data rather than the wording: EMPTY TABLE needs the delete
  // right, EXPORT the read right and IMPORT the insert right.
  const Row rows[] = {{0, "UNKNOWN", -1},        {1, "SELECT", drRead},
                      {2, "INSERT", drInsert},   {3, "UPDATE", drUpdate},
                      {4, "DELETE", drDelete},   {5, "CREATE TABLE", drCreate},
                      {6, "ALTER TABLE", drAlter}, {7, "EMPTY TABLE", drDelete},
                      {8, "OPTIMIZE TABLE", drMaintain}, {9, "EXPORT TABLE", drRead},
                      {10, "IMPORT TABLE", drInsert}, {11, "VERIFY TABLE", drMaintain},
                      {12, "REPAIR TABLE", drMaintain}, {13, "UPGRADE TABLE", drMaintain},
                      {14, "DROP TABLE", drDrop}, {15, "RENAME TABLE", drRename},
                      {16, "CREATE INDEX", drCreate}, {17, "DROP INDEX", drDrop},
                      {18, "START TRANSACTION", -1}, {19, "ROLLBACK", -1},
                      {20, "COMMIT", -1},          {21, "BACKUP", drBackup},
                      {22, "RESTORE", drRestore},  {23, "UNKNOWN", -1}};
  for (const Row& r : rows) {
    // The code is a byte, which a stream would print as a character, hence the cast in the
    // message.
    EXPECT_EQ(StatementTypeName(r.code), r.name) << int(r.code);
    std::optional<TDatabaseRight> right = StatementTypeRight(r.code);
    // An absent right is mapped to -1 so that one integer comparison covers both outcomes.
    EXPECT_EQ(right.has_value() ? int(*right) : -1, r.right) << int(r.code);
  }
}

class StatementErrorTest : public TSqlTest, public ::testing::WithParamInterface<ErrorCase> {};

// Besides the stated message and position, the error must carry the database name, which is
// compared with the directory's own proper name rather than a fixed text.
TEST_P(StatementErrorTest, RefusedWithMessageAndPosition) {
  const ErrorCase& c = GetParam();
  TParseFailure f = Fail(c.sql);
  ExpectFailureAsStated(c, f);
  EXPECT_EQ(f.Database, directory_->ProperDataDirectoryName());
}

// The context in a message is the upper-cased source text of the statement's opening words: inner
// spaces and comments stay, but a line break vanishes, hence CREATETABLE. After a sub-select the
// context is SELECT. An unclosed comment is reported one past the end, column 24 of a 23-character
// text, while an unclosed string is reported at its opening quote, column 27, because a string may
// not run over a line break.
INSTANTIATE_TEST_SUITE_P(
    Corpus, StatementErrorTest,
    ::testing::Values(
        ErrorCase{"\"select\" * from t",
                  "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
                  "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT "
                  "but instead found \"select\" in SQL statement",
                  1, 1},
        ErrorCase{"", "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
                      "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or "
                      "COMMIT in SQL statement",
                  1, 1},
        ErrorCase{"CREATE VIEW v",
                  "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement",
                  1, 8},
        ErrorCase{"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1,
                  6},
        ErrorCase{"ALTER INDEX i", "Expected TABLE but instead found INDEX in SQL statement", 1, 7},
        ErrorCase{"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
        ErrorCase{"DELETE FROM t WHERE x = 1 garbage",
                  "Expected end of statement but instead found garbage in DELETE SQL statement", 1,
                  27},
        ErrorCase{"DELETE FROM t WHERE a IN (SELECT b FROM u) garbage",
                  "Expected end of statement but instead found garbage in SELECT SQL statement", 1,
                  44},
        ErrorCase{"create\ntable t (a int) x",
                  "Expected end of statement but instead found x in CREATETABLE SQL statement", 2,
                  17},
        ErrorCase{"Empty  /*c*/ Table t t",
                  "Expected end of statement but instead found t in EMPTY  /*C*/ TABLE SQL "
                  "statement",
                  1, 22},
        ErrorCase{"SELECT a FROM t /* open", "Missing / in SELECT SQL statement", 1, 24},
        ErrorCase{"SELECT a FROM t WHERE b = 'x\n'", "Expected ' but instead found 'x in SELECT SQL statement",
                  1, 27}));

TEST_F(TSqlTest, OnlyTheFirstStatementOfATextIsPrepared) {
  TDataQuery& q = Prepare("SELECT * FROM t; DROP TABLE t");
  EXPECT_EQ(Summary(q), "SELECT | cols=* | all | from=t");
  // The kept text includes the closing semicolon but nothing behind it, and the DROP leaves no
  // trace in the model.
  EXPECT_EQ(q.Parsed().FStatementText, "SELECT * FROM t;");
}

TEST_F(TSqlTest, ErrorPositionsCountFromTheScriptOffsets) {
  // The statement starts at line 10, column 5 of a script: the first line
  // keeps the column offset, later lines count from 1.
  TParseFailure third = Fail("SELECT a\nFROM t\nWHERE b = = 1", 10, 5);
  EXPECT_EQ(third.Message, "Expected expression but instead found = in SELECT SQL statement");
  // The error is on the third line of the text, so 10 + 3 - 1 = 12.
  EXPECT_EQ(third.Line, 12);
  // The second equals sign is the 11th character of its own line; the offset of 5 is not added
  // here.
  EXPECT_EQ(third.Column, 11);
  TParseFailure first = Fail("SELECT a b c", 10, 5);
  EXPECT_EQ(first.Message, "Expected FROM but instead found c in SELECT SQL statement");
  EXPECT_EQ(first.Line, 10);
  EXPECT_EQ(first.Column, 5 + 11);
}

TEST_F(TSqlTest, ErrorsOfALaterStatementOfAScriptPointIntoTheScript) {
  // Script "SELECT a FROM t; DELETE FROM u x y\n": the second statement
  // starts at line 1, column 18, as the caller that split the script says.
  const std::string script = "SELECT a FROM t; DELETE FROM u x y\nCOMMIT";
  // find counts from 0 and gives 17, while columns count from 1, hence the + 1 in the call.
  const std::size_t start = script.find("DELETE");
  TParseFailure f = Fail(script.substr(start), 1, static_cast<std::int32_t>(start + 1));
  EXPECT_EQ(f.Message, "Expected end of statement but instead found y in DELETE SQL statement");
  EXPECT_EQ(f.Line, 1);
  // The y is the 17th character of the second statement: 18 + 17 - 1 = 34.
  EXPECT_EQ(f.Column, 34);
  // Turns the column back into an index to show that it hits the offending character. This works
  // only because the error is on the script's first line.
  EXPECT_EQ(script[f.Column - 1], 'y');
}

TEST_F(TSqlTest, NestedSelectContextStaysForTheRestOfTheStatement) {
  // The sub-select set its context; the later error of the INSERT keeps it.
  TParseFailure f = Fail("INSERT INTO t SELECT * FROM u COMMIT");
  // With nothing after COMMIT the message begins with "Missing"; below, where x follows, it begins
  // with "Expected" and names x. Both say SELECT although the outer statements are INSERT and
  // UPDATE.
  EXPECT_EQ(f.Message, "Missing INTERVAL and/or FLUSH in SELECT SQL statement");
  TParseFailure g = Fail("UPDATE t SET a = 1 WHERE b IN (SELECT c FROM u) COMMIT x");
  EXPECT_EQ(g.Message, "Expected INTERVAL and/or FLUSH but instead found x in SELECT SQL statement");
}

TEST_F(TSqlTest, KeywordsMatchInAnyCase) {
  // The explicit ORDER BY must show as "order=", not "autoorder=", even though DISTINCT is
  // present.
  EXPECT_EQ(Summary(Prepare("sElEcT DiStInCt a FrOm t WhErE a = 1 oRdEr By a")),
            "SELECT | distinct | cols=a | from=t | where=a = 1 | order=a");
}

}  // namespace
}  // namespace vedrix::sql_testing
