// INSERT ... SELECT run end to end: result columns into target columns with
// conversions, a SELECT of the target itself, key violations inside the
// statement's transaction, interval commits and abort, RowsAffected.
#include "sql/execution_fixture.h"

namespace vedrix::sql_testing {
namespace {

class InsertSelectTest : public TExecutionTest {
 protected:
  InsertSelectTest() {
    Run("CREATE TABLE src (id INTEGER, num FLOAT, label VARCHAR(10), PRIMARY KEY (id))");
    Run("CREATE TABLE dst (id INTEGER, whole INTEGER, caption VARCHAR(12), PRIMARY KEY (id))");
    for (int id = 1; id <= 10; ++id) {
      Run("INSERT INTO src VALUES (?, ?, ?)", {id, id + 0.25, "L" + std::to_string(id)});
    }
  }
};

TEST_F(InsertSelectTest, ResultColumnsGoIntoTheTargetColumnsConverted) {
  // FLOAT into INTEGER, and a column list in another order.
  EXPECT_EQ(Run("INSERT INTO dst SELECT id, num, label FROM src WHERE id <= 3"), 3);
  EXPECT_EQ(Run("INSERT INTO dst (caption, id) SELECT label, id + 100 FROM src WHERE id = 4"), 1);
  // A SELECT without rows changes nothing.
  EXPECT_EQ(Run("INSERT INTO dst SELECT id, num, label FROM src WHERE id > 99"), 0);
  EXPECT_EQ(Rows("dst"), (std::vector<std::string>{"1|1|L1", "2|2|L2", "3|3|L3", "104|NULL|L4"}));
  ExpectIndexesVerify("dst");
}

TEST_F(InsertSelectTest, PreparationChecksColumnsAgainstTheResult) {
  const char* count = "The number of columns must match match the number of values";
  ExpectRefused("INSERT INTO dst SELECT id, num FROM src", VEDRIX_SQLPARSE, count);
  ExpectRefused("INSERT INTO dst (id) SELECT id, num FROM src", VEDRIX_SQLPARSE, count);
  ExpectRefused("INSERT INTO dst (id, nosuch) SELECT id, num FROM src", VEDRIX_SQLPARSE, "nosuch");
  EXPECT_TRUE(Rows("dst").empty());
}

TEST_F(InsertSelectTest, ASelectOfTheTargetReadsTheRowsAsTheyWere) {
  Run("INSERT INTO dst (id, whole) SELECT id, id FROM src");
  // Every row is copied once: the appended rows are not read again.
  EXPECT_EQ(Run("INSERT INTO dst (id, whole) SELECT id + 100, whole FROM dst"), 10);
  EXPECT_EQ(Rows("dst").size(), 20u);
  ExpectIndexesVerify("dst");
}

TEST_F(InsertSelectTest, AKeyViolationRollsBackToTheLastIntervalCommit) {
  Run("INSERT INTO dst (id) VALUES (7)");
  // Rows 1-6 go in, row 7 collides with the row already there.
  EXPECT_EQ(Fail("INSERT INTO dst (id) SELECT id FROM src").Code, VEDRIX_KEYVIOL);
  EXPECT_EQ(Rows("dst"), std::vector<std::string>{"7|NULL|NULL"});
  EXPECT_EQ(Fail("INSERT INTO dst (id) SELECT id FROM src COMMIT INTERVAL 4").Code, VEDRIX_KEYVIOL);
  EXPECT_EQ(Rows("dst").size(), 5u);  // 1-4 and 7
  EXPECT_FALSE(directory_->InTransaction());
  ExpectIndexesVerify("dst");
}

TEST_F(InsertSelectTest, AnAbortKeepsTheCommittedIntervals) {
  // The SELECT reports its own progress first (up to 100); the appends are
  // stopped at 70 percent of the rows.
  struct TAbort {
    bool SelectDone = false;
    static void Callback(void* data, std::uint16_t done, bool& abort) {
      auto& self = *static_cast<TAbort*>(data);
      abort = self.SelectDone && done >= 70;
      if (done == 100) self.SelectDone = true;
    }
  } state;
  prepare_hook_ = [&](TStatementInterface& s) { s.SetAbortProgressCallback(&state, TAbort::Callback); };
  EXPECT_EQ(Run("INSERT INTO dst (id) SELECT id FROM src COMMIT INTERVAL 3"), 6);
  EXPECT_EQ(Rows("dst").size(), 6u);
  EXPECT_FALSE(directory_->InTransaction());
}

}  // namespace
}  // namespace vedrix::sql_testing
