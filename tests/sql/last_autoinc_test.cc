// LASTAUTOINC() and IDENT_CURRENT() in SQL: the table they name is opened
// with the statement and answers with its last auto-increment value; SELECT
// @@IDENTITY answers with the session's last one.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "sql/execution_fixture.h"

namespace vedrix::sql_testing {
namespace {

using ::testing::ElementsAre;

// Uses the shared fixture unchanged; the name only groups the tests.
class LastAutoInc : public TExecutionTest {};

TEST_F(LastAutoInc, InsertValuesAndSelectReadTheNamedTablesCounter) {
  Run("CREATE TABLE orders (id AUTOINC, what VARCHAR(10))");
  Run("CREATE TABLE log (ref INTEGER, note VARCHAR(10))");
  Run("INSERT INTO orders (what) VALUES ('a')");
  Run("INSERT INTO orders (what) VALUES ('b')");
  // Two orders are in, so this stores 2. The later insert into orders makes the next log row 3,
  // while the value already stored stays as it was.
  Run("INSERT INTO log VALUES (LASTAUTOINC('orders'), 'x')");
  Run("INSERT INTO orders (what) VALUES ('c')");
  Run("INSERT INTO log VALUES (IDENT_CURRENT('orders'), 'y')");
  EXPECT_THAT(Rows("log"), ElementsAre("2|x", "3|y"));

  auto statement_owner = NewStatement();
  TStatementInterface& statement = *statement_owner;
  // Prepared once and executed twice with an insert between. Each log row shows the counter as it
  // stands at that execution, first 3 and then 4, so the value must not be fixed at prepare time.
  statement.PrepareStatement("SELECT note, LASTAUTOINC('orders') FROM log");
  EXPECT_THAT(ResultRows(Execute(statement, {})), ElementsAre("x|3", "y|3"));
  Run("INSERT INTO orders (what) VALUES ('d')");
  EXPECT_THAT(ResultRows(Execute(statement, {})), ElementsAre("x|4", "y|4"));
}

TEST_F(LastAutoInc, SelectIdentityGivesTheSessionsLastValue) {
  Run("CREATE TABLE orders (id AUTOINC, what VARCHAR(10))");
  auto statement_owner = NewStatement();
  TStatementInterface& statement = *statement_owner;
  statement.PrepareStatement("SELECT @@IDENTITY");
  // No auto-increment value has been given out yet, and the answer is 0, not NULL.
  EXPECT_THAT(ResultRows(Execute(statement, {})), ElementsAre("0"));
  Run("INSERT INTO orders (what) VALUES ('a')");
  Run("INSERT INTO orders (what) VALUES ('b')");
  // The same prepared statement answers anew at each execution.
  EXPECT_THAT(ResultRows(Execute(statement, {})), ElementsAre("2"));
}

TEST_F(LastAutoInc, UpdateOfTheCounterColumnRaisesTheCounter) {
  Run("CREATE TABLE orders (id AUTOINC, what VARCHAR(10))");
  Run("INSERT INTO orders (what) VALUES ('a')");
  Run("INSERT INTO orders (what) VALUES ('b')");
  // 50 is above the current counter of 2 and becomes the new last value, so the next insert gets
  // 51 and not 3.
  Run("UPDATE orders SET id = 50 WHERE what = 'a'");
  Run("INSERT INTO orders (what) VALUES ('c')");
  EXPECT_THAT(Rows("orders"), ::testing::UnorderedElementsAre("50|a", "2|b", "51|c"));
}

}  // namespace
}  // namespace vedrix::sql_testing
