// UPDATE and DELETE run end to end: each target row changed exactly once
// also when the change moves it along the index the walk uses, the values
// (conversions, BLOBs, columns of joined tables), the checks of
// preparation, the statement's transaction with interval commits, abort
// and rollback as a second session sees them, and joined changes compared
// with SQLite on random data.
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "sql/execution_fixture.h"
#include "sql/sqlite_rows.h"

namespace vedrix::sql_testing {
namespace {

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class UpdateDeleteTest : public TExecutionTest {
 protected:
  UpdateDeleteTest() {
    other_session_ = StartLocalDataSession(engine_);
    other_ = other_session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
  }

  // Table t: id 1..count, k = id, name "n<id>", with an index on k.
  void MakeNumbers(int count) {
    Run("CREATE TABLE t (id INTEGER, k INTEGER, name VARCHAR(20), notes MEMO, PRIMARY KEY (id))");
    Run("CREATE INDEX ik ON t (k)");
    for (int id = 1; id <= count; ++id) {
      Run("INSERT INTO t (id, k, name) VALUES (?, ?, ?)", {id, id, "n" + std::to_string(id)});
    }
  }

  // Column `pos` (1-based) of every row of t, as the second session sees it.
  std::vector<std::string> Column(std::size_t pos, TDataDirectory* directory) {
    std::vector<std::string> values;
    for (const std::string& row : Rows("t", directory)) {
      std::size_t begin = 0;
      for (std::size_t i = 1; i < pos; ++i) begin = row.find('|', begin) + 1;
      values.push_back(row.substr(begin, row.find('|', begin) - begin));
    }
    return values;
  }

  TLocalDataSession* other_session_ = nullptr;
  TDataDirectory* other_ = nullptr;
};

std::vector<std::string> Range(int first, int last) {
  std::vector<std::string> values;
  for (int i = first; i <= last; ++i) values.push_back(std::to_string(i));
  return values;
}

TEST_F(UpdateDeleteTest, AChangedIndexKeyIsChangedOnceAlsoWhenTheWalkUsesThatIndex) {
  MakeNumbers(40);
  EXPECT_EQ(Run("UPDATE t SET k = k + 100"), 40);
  EXPECT_EQ(Column(2, other_), Range(101, 140));
  // WHERE on the index of the changed key: every moved row lands ahead of
  // the walk and must not be met again.
  EXPECT_EQ(Run("UPDATE t SET k = k + 100 WHERE k >= 101"), 40);
  EXPECT_EQ(Column(2, other_), Range(201, 240));
  // The primary key moves too.
  EXPECT_EQ(Run("UPDATE t SET id = id + 1000 WHERE id > 20"), 20);
  auto ids = Column(1, other_);
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return std::stoi(a) < std::stoi(b); });
  auto expected = Range(1, 20);
  for (const auto& id : Range(1021, 1040)) expected.push_back(id);
  EXPECT_EQ(ids, expected);
  ExpectIndexesVerify("t");
}

TEST_F(UpdateDeleteTest, DeleteOverTheIndexItFiltersOnDeletesEachMatchingRowOnce) {
  MakeNumbers(30);
  EXPECT_EQ(Run("DELETE FROM t WHERE k > 10 AND k <= 25"), 15);
  auto left = Range(1, 10);
  for (const auto& id : Range(26, 30)) left.push_back(id);
  EXPECT_EQ(Column(1, other_), left);
  EXPECT_EQ(Run("DELETE FROM t WHERE k > 1000"), 0);
  // Without WHERE every row goes and RowsAffected is the former count.
  EXPECT_EQ(Run("DELETE FROM t"), 15);
  EXPECT_TRUE(Rows("t").empty());
  ExpectIndexesVerify("t");
}

TEST_F(UpdateDeleteTest, ValuesReadTheOldRowAndConvertToTheColumn) {
  MakeNumbers(3);
  // Both values see the row as it was before the statement (k was 2).
  EXPECT_EQ(Run("UPDATE t SET k = id * 10, id = k + 50 WHERE id = 2"), 1);
  // A float into an integer column.
  EXPECT_EQ(Run("UPDATE t SET k = 7.0 WHERE id = 3"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|1|n1|NULL", "3|7|n3|NULL", "52|20|n2|NULL"}));
  TFailure f = Fail("UPDATE t SET k = ? WHERE id = 1", {1e30});
  EXPECT_EQ(f.Code, VEDRIX_SQLEXEC);
  EXPECT_NE(f.Message.find("Internal error: type mismatch between column k and constant value ? in UPDATE statement"),
            std::string::npos)
      << f.Message;
  EXPECT_EQ(Column(2, nullptr), (std::vector<std::string>{"1", "7", "20"}));
}

TEST_F(UpdateDeleteTest, ParametersAndSubQueriesChooseTheRows) {
  MakeNumbers(6);
  Run("CREATE TABLE gone (id INTEGER)");
  Run("INSERT INTO gone VALUES (2)");
  Run("INSERT INTO gone VALUES (5)");
  EXPECT_EQ(Run("UPDATE t SET k = ?, name = ? WHERE id >= ?", {0, std::string("p"), 4}), 3);
  EXPECT_EQ(Run("DELETE FROM t WHERE id IN (SELECT id FROM gone)"), 2);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|1|n1|NULL", "3|3|n3|NULL", "4|0|p|NULL", "6|0|p|NULL"}));
  ExpectIndexesVerify("t");
}

TEST_F(UpdateDeleteTest, BlobColumnsAreRewrittenAndEmptiedByNull) {
  MakeNumbers(2);
  EXPECT_EQ(Run("UPDATE t SET notes = 'a long first text'"), 2);
  EXPECT_EQ(Run("UPDATE t SET notes = 'short' WHERE id = 1"), 1);
  EXPECT_EQ(Run("UPDATE t SET notes = NULL WHERE id = 2"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|1|n1|short", "2|2|n2|NULL"}));
  ExpectIndexesVerify("t");
}

TEST_F(UpdateDeleteTest, PreparationChecksTargetColumns) {
  MakeNumbers(1);
  Run("CREATE TABLE u (a INTEGER, c INTEGER)");
  ExpectRefused("UPDATE t SET u.c = 1 FROM t, u WHERE t.k = u.a", VEDRIX_SQLPARSE,
                "Only columns from the table being updated can be assigned a value");
  ExpectRefused("UPDATE t SET c = 1 FROM t, u WHERE t.k = u.a", VEDRIX_SQLPARSE,
                "Only columns from the table being updated can be assigned a value");
  ExpectRefused("UPDATE t SET nosuch = 1", VEDRIX_SQLPARSE, "Expected column name but instead found nosuch");
  ExpectRefused("UPDATE t SET k = nosuch", VEDRIX_SQLPARSE, "nosuch");
  ExpectRefused("DELETE FROM t WHERE nosuch = 1", VEDRIX_SQLPARSE, "nosuch");
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1|1|n1|NULL"});
}

TEST_F(UpdateDeleteTest, TheChangedTableCannotBeTheTargetOfARightOuterJoin) {
  // Turning the join round would make the other table drive the change; the
  // statement is refused when it is prepared, at the changed table's name.
  MakeNumbers(2);
  Run("CREATE TABLE u (a INTEGER, c INTEGER)");
  Run("INSERT INTO u VALUES (1, 7)");
  const char* const statements[] = {
      "UPDATE t SET k = 9 FROM t RIGHT OUTER JOIN u ON t.k = u.a",
      "DELETE FROM t RIGHT JOIN u ON t.k = u.a",
  };
  for (const std::string sql : statements) {
    const sql_testing::TFailure f = Fail(sql);
    EXPECT_EQ(f.Code, VEDRIX_SQLPARSE) << sql;
    EXPECT_NE(f.Message.find("t table cannot be the target of a RIGHT OUTER JOIN"), std::string::npos) << f.Message;
    EXPECT_EQ(f.Line, 1) << sql;
    EXPECT_EQ(f.Column, sql[0] == 'U' ? 8 : 13) << sql;
  }
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|1|n1|NULL", "2|2|n2|NULL"}));
}

// Far more rows than the data cache holds: the changes read their records
// in runs ahead of them, and every target is changed, none other.
TEST_F(UpdateDeleteTest, ChangesOfRowsBeyondTheCacheReachEachTargetOnce) {
  MakeNumbers(3000);
  EXPECT_EQ(Run("UPDATE t SET name = 'u' WHERE (k >= 100 AND k < 400) OR (k >= 2000 AND k < 2100) OR k = 2999"),
            401);
  const std::vector<std::string> names = Column(3, other_);
  for (int id = 1; id <= 3000; ++id) {
    const bool target = (id >= 100 && id < 400) || (id >= 2000 && id < 2100) || id == 2999;
    EXPECT_EQ(names[static_cast<std::size_t>(id - 1)], target ? "u" : "n" + std::to_string(id)) << id;
  }
  EXPECT_EQ(Run("DELETE FROM t WHERE k > 1500 AND k <= 2050"), 550);
  auto expected = Range(1, 1500);
  for (const auto& id : Range(2051, 3000)) expected.push_back(id);
  EXPECT_EQ(Column(1, other_), expected);
  ExpectIndexesVerify("t");
}

// Aborts the statement when the progress report reaches `percent`.
struct TAbortAt {
  int Percent = 0;
  static void Callback(void* data, std::uint16_t done, bool& abort) {
    abort = done >= static_cast<TAbortAt*>(data)->Percent;
  }
};

TEST_F(UpdateDeleteTest, AnAbortedUpdateKeepsItsIntervalCommits) {
  MakeNumbers(10);
  TAbortAt abort{70};
  prepare_hook_ = [&](TStatementInterface& s) { s.SetAbortProgressCallback(&abort, TAbortAt::Callback); };
  // Stopped before row 7: rows 1-6 were committed after rows 3 and 6.
  EXPECT_EQ(Run("UPDATE t SET k = k + 100 COMMIT INTERVAL 3"), 6);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(Column(2, other_),
            (std::vector<std::string>{"101", "102", "103", "104", "105", "106", "7", "8", "9", "10"}));
  // A DELETE stopped the same way.
  abort.Percent = 50;
  EXPECT_EQ(Run("DELETE FROM t COMMIT INTERVAL 2"), 4);
  EXPECT_EQ(Column(1, other_), Range(5, 10));
  prepare_hook_ = nullptr;
  // Run through, the interval commits and the final commit count every row.
  EXPECT_EQ(Run("UPDATE t SET k = 0 COMMIT INTERVAL 4 FLUSH"), 6);
  EXPECT_EQ(Column(2, other_), std::vector<std::string>(6, "0"));
  ExpectIndexesVerify("t");
}

TEST_F(UpdateDeleteTest, AFailureRollsBackToTheLastIntervalCommit) {
  MakeNumbers(10);
  Run("CREATE UNIQUE INDEX uk ON t (k)");
  EXPECT_EQ(Run("UPDATE t SET k = 108 WHERE id = 10"), 1);
  // Row 8 would take the key row 10 has: a key violation after rows 1-7.
  const std::vector<std::string> after_interval{"101", "102", "103", "104", "105", "106", "7", "8", "9", "108"};
  EXPECT_EQ(Fail("UPDATE t SET k = k + 100 WHERE id <= 9 COMMIT INTERVAL 3").Code, VEDRIX_KEYVIOL);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(Column(2, other_), after_interval);
  // Without an interval nothing of the failed statement stays.
  EXPECT_EQ(Fail("UPDATE t SET k = k + 1").Code, VEDRIX_KEYVIOL);
  EXPECT_EQ(Column(2, other_), after_interval);
  ExpectIndexesVerify("t");
}

// The statement's own transaction takes one whole-table lock for its rows
// instead of a kernel lock per row; while another user holds a record lock
// the rows are locked one by one, so that record is still refused.
TEST_F(UpdateDeleteTest, ItsOwnTransactionLocksTheTableOnceUnlessAnotherUserHoldsARecord) {
  VEDRIX_LOCAL_ONLY("it counts the kernel lock calls of the local session's table object");
  MakeNumbers(300);
  TLocalDataCursor probe(*directory_);
  probe.SetTableName("t");
  probe.OpenCursor();
  const TDataTable& table = *probe.DataTable();
  std::int64_t before = table.Locks().DataLockCalls();
  EXPECT_EQ(Run("UPDATE t SET k = k + 1000"), 300);
  EXPECT_LE(table.Locks().DataLockCalls() - before, 2);
  before = table.Locks().DataLockCalls();
  EXPECT_EQ(Run("DELETE FROM t WHERE id > 250"), 50);
  EXPECT_LE(table.Locks().DataLockCalls() - before, 2);

  // Another user edits record 7: the table lock cannot be had and the row
  // lock of record 7 fails; nothing of the statement stays.
  session_->SetLockRetries(1);
  session_->SetLockWait(1);
  {
    TLocalDataCursor holder(*other_);
    holder.SetTableName("t");
    holder.OpenCursor();
    holder.LockRecord(7);
    const std::vector<std::string> keys = Column(2, other_);
    EXPECT_EQ(Fail("UPDATE t SET k = 0").Code, VEDRIX_RECLOCKFAILED);
    EXPECT_EQ(Column(2, other_), keys);
    // Rows before it are locked one by one: a kernel lock each.
    before = table.Locks().DataLockCalls();
    EXPECT_EQ(Run("UPDATE t SET k = 0 WHERE id <= 5"), 5);
    EXPECT_GE(table.Locks().DataLockCalls() - before, 5);
    holder.UnlockRecord(7);
  }
  // The lock went back with the statement: the other user locks again.
  EXPECT_EQ(Run("DELETE FROM t WHERE id <= 10"), 10);
  {
    TLocalDataCursor holder(*other_);
    holder.SetTableName("t");
    holder.OpenCursor();
    holder.LockRecord(20);
    holder.UnlockRecord(20);
  }
  EXPECT_EQ(Rows("t", other_).size(), 240u);
  probe.CloseCursor(false);
  ExpectIndexesVerify("t");
}

TEST_F(UpdateDeleteTest, UserTransactionRollbackUndoesEverything) {
  MakeNumbers(10);
  const auto before = Rows("t");
  Run("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE t SET k = k * 2"), 10);
  EXPECT_EQ(Run("DELETE FROM t WHERE id > 5"), 5);
  EXPECT_EQ(Rows("t").size(), 5u);
  // Nothing was committed: the second session sees the old rows.
  EXPECT_EQ(Rows("t", other_), before);
  Run("ROLLBACK");
  EXPECT_EQ(Rows("t"), before);
  EXPECT_EQ(Rows("t", other_), before);
  // With COMMIT INTERVAL the statement commits inside the user's transaction.
  Run("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE t SET k = 0 WHERE id <= 4 COMMIT INTERVAL 2"), 4);
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_EQ(Column(2, other_)[3], "0");
  Run("ROLLBACK");
  EXPECT_EQ(Column(2, other_)[3], "0");
  ExpectIndexesVerify("t");
}

// Joined UPDATE and DELETE against SQLite on the same random rows. u.a is
// unique, so that each target row joins at most one row of u for UPDATE
// (SQLite picks an arbitrary one otherwise); the join columns have no NULLs
// (NULL keys match each other in this engine, not in SQL).
class JoinedChangeTest : public TExecutionTest {
 protected:
  JoinedChangeTest() { sqlite3_open(":memory:", &lite_); }
  ~JoinedChangeTest() override { sqlite3_close(lite_); }

  void Both(const std::string& ours, const std::string& lite) {
    Run(ours);
    ASSERT_EQ(sqlite3_exec(lite_, lite.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << lite;
  }

  std::vector<std::string> Lite(const std::string& sql) {
    return Sorted(sql_testing::SqliteRows(lite_, sql, "|"));
  }

  void MakeTables(std::mt19937& random, bool index_join_columns) {
    Both("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))",
         "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER)");
    Both("CREATE TABLE u (a INTEGER, c INTEGER, PRIMARY KEY (a))", "CREATE TABLE u (a INTEGER PRIMARY KEY, c INTEGER)");
    if (index_join_columns) Run("CREATE INDEX ia ON t (a)");
    std::uniform_int_distribution<int> key(0, 15);
    std::uniform_int_distribution<int> value(0, 99);
    for (int id = 1; id <= 60; ++id) {
      const int a = key(random);
      const int b = value(random);
      const std::string nullable = b < 10 ? "NULL" : std::to_string(b);
      Both("INSERT INTO t (id, a, b) VALUES (" + std::to_string(id) + ", " + std::to_string(a) + ", " + nullable + ")",
           "INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(a) + ", " + nullable + ")");
    }
    std::vector<int> keys(16);
    for (int i = 0; i < 16; ++i) keys[i] = i;
    std::shuffle(keys.begin(), keys.end(), random);
    for (int i = 0; i < 10; ++i) {
      const std::string row = std::to_string(keys[i]) + ", " + std::to_string(value(random));
      Both("INSERT INTO u (a, c) VALUES (" + row + ")", "INSERT INTO u VALUES (" + row + ")");
    }
  }

  void ExpectSameTables() {
    EXPECT_EQ(Sorted(Rows("t")), Lite("SELECT id, a, b FROM t"));
    EXPECT_EQ(Sorted(Rows("u")), Lite("SELECT a, c FROM u"));
  }

  sqlite3* lite_ = nullptr;
};

TEST_F(JoinedChangeTest, JoinedUpdatesAndDeletesAgreeWithSQLite) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MakeTables(random, seed % 2 == 0);
    Both("UPDATE t SET b = u.c + t.id FROM t, u WHERE t.a = u.a AND u.c > 30",
         "UPDATE t SET b = u.c + t.id FROM u WHERE t.a = u.a AND u.c > 30");
    ExpectSameTables();
    Both("UPDATE t SET a = t.a + 1, b = u.c FROM t INNER JOIN u ON t.a = u.a WHERE t.b < 60",
         "UPDATE t SET a = t.a + 1, b = u.c FROM u WHERE t.a = u.a AND t.b < 60");
    ExpectSameTables();
    // The join column itself changes; its index must not walk a row twice.
    Both("UPDATE t SET a = u.a + 1 FROM t JOIN u ON t.a = u.a", "UPDATE t SET a = u.a + 1 FROM u WHERE t.a = u.a");
    ExpectSameTables();
    Both("DELETE FROM t, u WHERE t.a = u.a AND u.c < 50",
         "DELETE FROM t WHERE EXISTS (SELECT 1 FROM u WHERE t.a = u.a AND u.c < 50)");
    ExpectSameTables();
    Both("DELETE FROM t JOIN u ON t.a = u.a WHERE t.b > 40",
         "DELETE FROM t WHERE t.b > 40 AND EXISTS (SELECT 1 FROM u WHERE t.a = u.a)");
    ExpectSameTables();
    ExpectIndexesVerify("t");
    Both("DROP TABLE t", "DROP TABLE t");
    Both("DROP TABLE u", "DROP TABLE u");
  }
}

}  // namespace
}  // namespace vedrix::sql_testing
