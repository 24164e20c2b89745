// INSERT ... VALUES run end to end: values into columns (parameters,
// conversions, defaults, BLOBs), the checks of preparation, and the
// statement's transaction with its interval commits as a second session
// sees them.
#include <filesystem>

#include "engine/cursor/record_layout.h"
#include "sql/execution_fixture.h"

namespace vedrix::sql_testing {
namespace {

class InsertValuesTest : public TExecutionTest {
 protected:
  InsertValuesTest() {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(10) DEFAULT 'none', small SMALLINT, "
        "ratio FLOAT, amount DECIMAL(10,2), day DATE, flag BOOLEAN, notes MEMO, PRIMARY KEY (id))");
  }
};

TEST_F(InsertValuesTest, ValuesGoIntoTheirColumns) {
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'Anna', 7, 2.5, 12.25, '2024-02-29', TRUE, 'long text')"), 1);
  // A column list in another order; the columns left out take their defaults.
  EXPECT_EQ(Run("INSERT INTO t (small, id) VALUES (3, 2)"), 1);
  // Conversions between the value's type and the column's.
  Run("INSERT INTO t (id, small, ratio, amount, name) VALUES (3, 40000, 7, 3, '4' + '2')");
  // Parameters, one of them NULL, and a NULL into a BLOB.
  Run("INSERT INTO t (id, name, ratio, notes, day) VALUES (?, ?, ?, NULL, ?)",
      {4, std::string("Bo"), 0.5, TNull{dtDATE}});
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{
                           "1|Anna|7|2.5|12.25|2024-02-29|True|long text",
                           "2|none|3|NULL|NULL|NULL|NULL|NULL",
                           "3|42|-25536|7|3|NULL|NULL|NULL",
                           "4|Bo|NULL|0.5|NULL|NULL|NULL|NULL",
                       }));
  ExpectIndexesVerify("t");
}

TEST_F(InsertValuesTest, PreparationChecksColumnsAndValues) {
  const char* count = "The number of columns must match match the number of values";
  ExpectRefused("INSERT INTO t (id, name) VALUES (1)", VEDRIX_SQLPARSE, count);
  ExpectRefused("INSERT INTO t VALUES (1, 'a')", VEDRIX_SQLPARSE, count);
  ExpectRefused("INSERT INTO t (id, nosuch) VALUES (1, 2)", VEDRIX_SQLPARSE,
                "Expected column name but instead found nosuch");
  ExpectRefused("INSERT INTO t (id) VALUES (name)", VEDRIX_SQLPARSE,
                "Expected column name but instead found name");
  ExpectRefused("INSERT INTO t (id, day) VALUES (1, 'not a date')", VEDRIX_SQLPARSE, "not a date");
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(InsertValuesTest, ParametersAreCheckedAgainstTheirColumnsWhenBound) {
  // A float parameter for a date column fails the type check.
  EXPECT_EQ(Fail("INSERT INTO t (id, day) VALUES (1, ?)", {2.5}).Code, VEDRIX_SQLPARSE);
  // A float that no integer holds passes the check but does not convert.
  TFailure f = Fail("INSERT INTO t (id, small) VALUES (1, ?)", {1e30});
  EXPECT_EQ(f.Code, VEDRIX_SQLEXEC);
  EXPECT_NE(f.Message.find("Internal error: type mismatch between column small and constant value ?"
                           " in INSERT statement"),
            std::string::npos) << f.Message;
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(InsertValuesTest, AKeyViolationLeavesTheTableAsItWas) {
  Run("INSERT INTO t (id, notes) VALUES (1, 'first')");
  {
    auto statement_owner = NewStatement();
    TStatementInterface& statement = *statement_owner;
    statement.PrepareStatement("INSERT INTO t (id, notes) VALUES (?, 'second')");
    try {
      Execute(statement, {1});
      ADD_FAILURE() << "a second record with key 1";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_KEYVIOL) << e.what();
    }
    EXPECT_EQ(statement.RowsAffected(), 0);
    EXPECT_FALSE(directory_->InTransaction());
    // The same statement runs again with another key.
    Execute(statement, {2});
    EXPECT_EQ(statement.RowsAffected(), 1);
  }
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|none|NULL|NULL|NULL|NULL|NULL|first",
                                                  "2|none|NULL|NULL|NULL|NULL|NULL|second"}));
  ExpectIndexesVerify("t");
}

// A second session of the same engine on the same folder.
class SecondSessionTest : public InsertValuesTest {
 protected:
  SecondSessionTest() {
    other_session_ = StartLocalDataSession(engine_);
    other_ = other_session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const std::string& row : Rows("t", other_)) ids.push_back(row.substr(0, row.find('|')));
    return ids;
  }
  TLocalDataSession* other_session_ = nullptr;
  TDataDirectory* other_ = nullptr;
};

TEST_F(SecondSessionTest, OutsideATransactionEachInsertIsCommitted) {
  Run("INSERT INTO t (id) VALUES (1) COMMIT FLUSH");
  Run("INSERT INTO t (id) VALUES (2)");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(directory_->InTransaction());
}

TEST_F(SecondSessionTest, IntervalCommitsInAUserTransactionStayWhenALaterInsertFails) {
  Run("START TRANSACTION");
  EXPECT_EQ(Run("INSERT INTO t (id) VALUES (1) COMMIT INTERVAL 1"), 1);
  EXPECT_EQ(Run("INSERT INTO t (id) VALUES (2) COMMIT INTERVAL 1"), 1);
  // Committed, the transaction still running.
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  // A key violation in the middle of the script: nothing of it is stored
  // and the user's transaction goes on.
  EXPECT_EQ(Fail("INSERT INTO t (id) VALUES (1) COMMIT INTERVAL 1").Code, VEDRIX_KEYVIOL);
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_EQ(Run("INSERT INTO t (id) VALUES (3)"), 1);  // no interval: not committed
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  Run("ROLLBACK");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  ExpectIndexesVerify("t");
}

TEST_F(SecondSessionTest, WithoutIntervalAUserTransactionCommitsOnlyAtCommit) {
  Run("START TRANSACTION");
  Run("INSERT INTO t (id) VALUES (1)");
  Run("INSERT INTO t (id) VALUES (2)");
  Run("COMMIT");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  Run("START TRANSACTION");
  Run("INSERT INTO t (id) VALUES (3)");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));  // not yet committed
  Run("ROLLBACK");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
}

// The statement transaction as a multi-row statement drives it: rows are
// appended through the target cursor of a prepared INSERT and counted.
class OwnTransactionTest : public SecondSessionTest {
 protected:
  // Appends rows with ids `first`.. through `transaction`, counting each.
  static void AppendRows(TLocalDataCursor& target, TChangeTransaction& transaction, int first, int count) {
    std::vector<std::uint8_t> record(target.Layout().RecordSize());
    for (int id = first; id < first + count; ++id) {
      target.InitRecord(record.data());
      target.Layout().PutField(1, record.data(), &id);
      target.AppendRecord(record.data());
      transaction.RowChanged();
    }
  }
};

TEST_F(OwnTransactionTest, IntervalCommitsStayWhenTheStatementIsAborted) {
  VEDRIX_LOCAL_ONLY("it drives the statement's own transaction on the target cursor of a local query");
  TQueryStatement statement(*directory_, execution_);
  statement.PrepareStatement("INSERT INTO t (id) VALUES (0) COMMIT INTERVAL 3");
  TDataQuery& query = *statement.DataQuery();
  TLocalDataCursor& target = dynamic_cast<TLocalDataCursor&>(*query.MasterSourceTable()->FDataCursor);
  {
    TChangeTransaction transaction(query, target);
    EXPECT_TRUE(directory_->InTransaction());
    AppendRows(target, transaction, 1, 7);
    // Rows 1-6 were committed at the interval; row 7 waits.
    EXPECT_EQ(transaction.RowsAffected(), 6);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    transaction.Abort();
    EXPECT_EQ(transaction.RowsAffected(), 6);
  }
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  {
    // A statement that fails part-way rolls back to its last interval
    // commit when its transaction goes.
    TChangeTransaction transaction(query, target);
    AppendRows(target, transaction, 10, 4);
  }
  EXPECT_EQ(Ids().size(), 9u);
  {
    TChangeTransaction transaction(query, target);
    AppendRows(target, transaction, 20, 2);
    transaction.Finish();
    EXPECT_EQ(transaction.RowsAffected(), 2);
  }
  EXPECT_EQ(Ids().size(), 11u);
}

TEST_F(InsertValuesTest, ATableInAnotherFolderIsReachedByItsPath) {
  VEDRIX_LOCAL_ONLY("it names a folder by its path, which a server takes as the name of a database");
  std::filesystem::create_directory(dir_.File("sub"));
  const std::string table = "\"" + dir_.File("sub/x") + "\"";
  Run("CREATE TABLE " + table + " (a INTEGER, PRIMARY KEY (a))");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("sub/x.dat")));
  EXPECT_EQ(Run("INSERT INTO " + table + " VALUES (5)"), 1);
  // The folder was opened for the statements only.
  EXPECT_EQ(session_->DataDirectoryCount(), 1u);
  TDataDirectory* sub = session_->OpenDataDirectory("", dir_.File("sub"), false, false, false);
  EXPECT_EQ(Rows("x", sub), std::vector<std::string>{"5"});
  session_->CloseDataDirectory(sub, false);
}

}  // namespace
}  // namespace vedrix::sql_testing
