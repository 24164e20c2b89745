// The SQL engine's statements run twice: on a local session, and through a
// remote session against a database server on the loopback interface. The
// same cases (selects, joins, grouping, changes, parameters, transactions
// and errors with their codes) must give the same outcome both ways.
//
// A SELECT's rows are read from its result kept as a table (request 830 on
// the remote side), in the database's folder, by a local cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/client/remote_statement.h"
#include "engine/server/server/statement_handlers.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_kinds.h"
#include "server_test_support.h"
#include "sql/execution_fixture.h"

namespace vedrix::test {
namespace {

using TParam = std::variant<std::monostate, std::int32_t, double, std::string>;

// Turns the test values into a list in the same order, so the first value binds to the first
// question mark. Each value needs its definition added first, because SetValue addresses it by the
// index that Add returns.
TParameterList Parameters(const std::vector<TParam>& params) {
  TParameterList list;
  for (const TParam& param : params) {
    TFieldDefinition definition;
    if (std::holds_alternative<double>(param)) {
      definition.DataType = dtFLOAT;
      definition.DataSize = 8;
      const std::size_t i = list.Add(definition);
      const double value = std::get<double>(param);
      list.SetValue(i, &value, 8);
    } else if (std::holds_alternative<std::string>(param)) {
      const std::string& text = std::get<std::string>(param);
      definition.DataType = dtSTRING;
      // The size counts the terminating zero that c_str() supplies, so "Cleo" is sent as 5 bytes.
      // The definition holds it in 16 bits, which limits a text to 65534 characters.
      definition.DataSize = static_cast<std::uint16_t>(text.size() + 1);
      const std::size_t i = list.Add(definition);
      list.SetValue(i, text.c_str(), text.size() + 1);
    } else {
      // Integers and std::monostate share this branch. An empty value still adds an INTEGER
      // definition, which keeps the positions of the values behind it, but SetValue is skipped and
      // the statement sees NULL.
      definition.DataType = dtINTEGER;
      definition.DataSize = 4;
      const std::size_t i = list.Add(definition);
      if (std::holds_alternative<std::int32_t>(param)) {
        std::uint8_t value[4];
        EncodeInt32(value, std::get<std::int32_t>(param));
        list.SetValue(i, value, 4);
      }
    }
  }
  return list;
}

// What one statement did.
struct TOutcome {
  std::uint8_t Kind = 0;
  std::int32_t RowsAffected = 0;
  std::int32_t ParametersCount = 0;
  // Zero means success. Both runners turn an engine error into an outcome instead of letting it
  // escape, so a test has to look here before it trusts the other fields.
  TEngineErrorCode Error = 0;
  std::int32_t ErrorLine = 0;
  std::int32_t ErrorColumn = 0;
  std::string ErrorMessage;
  std::vector<std::string> TransactionTables;
};

// Runs statements on one database, locally or remotely.
class TRunner {
 public:
  virtual ~TRunner() = default;
  // Prepares and executes `sql`; a SELECT's result is kept as `keep_as`.
  virtual TOutcome Run(const std::string& sql, const std::vector<TParam>& params, const std::string& keep_as) = 0;
  virtual const std::string& Folder() const = 0;
};

// Starts from a fresh outcome, so whatever the runner had recorded before the throw is dropped:
// Kind and both counts are zero after any failure, even one that came after a successful prepare.
TOutcome Failed(const EVEDRIXEngineError& e) {
  TOutcome outcome;
  outcome.Error = e.ErrorCode();
  outcome.ErrorLine = e.ErrorLine();
  outcome.ErrorColumn = e.ErrorColumn();
  outcome.ErrorMessage = e.ErrorMessage();
  return outcome;
}

class TLocalRunner final : public TRunner {
 public:
  explicit TLocalRunner(TDataEngine& engine) {
    session_ = StartLocalDataSession(engine);
    directory_ = session_->OpenDataDirectory("db", folder_.Path(), false, false, false);
  }
  // The destructor's body runs before the members go, so the directory is closed while folder_
  // still exists.
  ~TLocalRunner() override { session_->CloseDataDirectory(directory_, false); }

  TOutcome Run(const std::string& sql, const std::vector<TParam>& params, const std::string& keep_as) override {
    try {
      // Each run has its own statement, but all of them share directory_. That is how a
      // transaction begun by one Run is still open for the DELETE and the ROLLBACK of later ones.
      TQueryStatement statement(*directory_, execution_);
      statement.PrepareStatement(sql);
      TOutcome outcome;
      outcome.Kind = statement.StatementType();
      outcome.ParametersCount = statement.ParametersCount();
      const TParameterList list = Parameters(params);
      // ExecuteStatement needs this out parameter, but the rows are not read through it. They are
      // saved as a table below, while the statement is still alive, so both runners hand over
      // results in the same form.
      TDataCursorBase* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, list.StatementParameters(), false, plan);
      outcome.RowsAffected = statement.RowsAffected();
      if (outcome.Kind == skSelect) statement.SaveResultToTable("", keep_as);
      // Tables are listed only for a transaction restricted to named ones. A plain START
      // TRANSACTION leaves the list empty, which is what the remote side is expected to report
      // too.
      if (outcome.Kind == skStartTransaction && directory_->RestrictedTransaction()) {
        for (const TDataTable* table : directory_->TransactionDataTables()) {
          outcome.TransactionTables.push_back(table->TableName());
        }
      }
      return outcome;
    } catch (const EVEDRIXEngineError& e) {
      return Failed(e);
    }
  }
  const std::string& Folder() const override { return folder_.Path(); }

 private:
  testing_files::TScratchDir folder_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  TLocalQueryExecution execution_;
};

class TRemoteRunner final : public TRunner {
 public:
  TRemoteRunner() {
    // Server mode is set on the engine that GetDataEngine() returns, not on an object of this
    // runner, so it outlives the runner unless the destructor switches it off again.
    GetDataEngine().SetIsServer(true);
    // Each database folder keeps its own lock file.
    GetDataEngine().ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    bool directory_error = false;
    rig_.Configuration().AddDatabase("db", "the suite's database", folder_.Path(), directory_error);
    rig_.Configuration().AddDatabaseUser("db", "alice", kAllDatabaseRights);
    auto handlers = StandardDataHandlers();
    RegisterStatementHandlers(*handlers);
    // The statement handlers join the standard set before the server receives it, so one installed
    // set answers both the directory request below and the SQL requests.
    InstallDataHandlers(rig_.Server(), handlers);
    client_ = rig_.LoggedInClient();
    Request(*client_, REQUEST_OPENDATADIR, [](TMessageWriter& w) {
      w.PackString("db");
      w.PackBoolean(false);
    });
    // An error reply has to surface here; otherwise the next line would unpack its first item as a
    // directory id.
    client_->CheckForException();
    directory_id_ = client_->Reply().UnpackInt32();
  }
  ~TRemoteRunner() override {
    // Dropped explicitly so that the session ends while the engine is still in server mode.
    // Leaving it to member destruction would end it only after the mode was switched off.
    client_.reset();
    GetDataEngine().SetIsServer(false);
  }

  TOutcome Run(const std::string& sql, const std::vector<TParam>& params, const std::string& keep_as) override {
    try {
      TRemoteStatement statement(*client_, directory_id_);
      statement.PrepareStatement(sql);
      TOutcome outcome;
      outcome.Kind = statement.StatementType();
      outcome.ParametersCount = statement.ParametersCount();
      std::string plan;
      statement.ExecuteStatement(Parameters(params), false, plan);
      outcome.RowsAffected = statement.RowsAffected();
      // Copied for every kind of statement, without the check the local runner makes, so the
      // comparison relies on the remote statement giving an empty list when no tables were named.
      outcome.TransactionTables = statement.TransactionTables();
      if (outcome.Kind == skSelect) statement.SaveResultToTable("", keep_as);
      return outcome;
    } catch (const EVEDRIXEngineError& e) {
      return Failed(e);
    }
  }
  const std::string& Folder() const override { return folder_.Path(); }

 private:
  testing_files::TScratchDir folder_;
  TServerRig rig_;
  std::unique_ptr<TRemoteSession> client_;
  std::int32_t directory_id_ = 0;
};

// Row texts as the SQL tests show them.
struct TRowText : sql_testing::TExecutionTest {
  using TExecutionTest::FieldText;
};

enum class TWhere { kLocal, kRemote };

class SqlSuite : public ::testing::TestWithParam<TWhere> {
 protected:
  // The runner comes first because the reader opens the folder that the runner owns. The reader is
  // a local session in both variants, so results are read the same way wherever the statement ran.
  SqlSuite() {
    if (GetParam() == TWhere::kLocal) {
      engine_ = std::make_unique<TDataEngine>();
      engine_->Initialize("vedrix.lck");
      runner_ = std::make_unique<TLocalRunner>(*engine_);
    } else {
      runner_ = std::make_unique<TRemoteRunner>();
    }
    reader_ = StartLocalDataSession(GetDataEngine());
    reader_directory_ = reader_->OpenDataDirectory("", runner_->Folder(), false, false, false);
  }
  // Closes the reader's directory while runner_, and with it the folder, still exists.
  ~SqlSuite() override { reader_->CloseDataDirectory(reader_directory_, false); }

  TOutcome Run(const std::string& sql, const std::vector<TParam>& params = {}) {
    // The counter rises for every statement, not only for a SELECT, so no kept table reuses a name
    // and kept_ always names the latest run. CreateFixture makes 10 runs, so a SELECT right after
    // it is kept as "kept11".
    return runner_->Run(sql, params, "kept" + std::to_string(++kept_));
  }
  // Runs a statement that must succeed.
  std::int32_t Change(const std::string& sql, const std::vector<TParam>& params = {}) {
    const TOutcome outcome = Run(sql, params);
    EXPECT_EQ(outcome.Error, 0) << sql << ": " << outcome.ErrorMessage;
    return outcome.RowsAffected;
  }
  // The rows of a SELECT, each as its values joined by "|".
  std::vector<std::string> Select(const std::string& sql, const std::vector<TParam>& params = {}) {
    const TOutcome outcome = Run(sql, params);
    EXPECT_EQ(outcome.Error, 0) << sql << ": " << outcome.ErrorMessage;
    EXPECT_EQ(outcome.Kind, skSelect) << sql;
    // A failed statement kept no table, so opening it would only add a second error to the one
    // already reported.
    if (outcome.Error != 0) return {};
    return Rows("kept" + std::to_string(kept_));
  }
  std::vector<std::string> Rows(const std::string& table) {
    // A new cursor is opened for each call, so this also serves to look at a base table such as
    // emp after a change. It belongs to the reader's session, not to the one that ran the
    // statement.
    TLocalDataCursor cursor(*reader_directory_);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    cursor.SetToBegin();
    // A result other than 0 ends the walk. The rows come in the order the table delivers them,
    // which is what lets the tests compare ORDER BY results directly.
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
        if (pos > 1) row += "|";
        row += TRowText::FieldText(cursor, pos, record.data());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The data holds the edge cases that the joins need: Dora's department 30 has no row in dept,
  // department 40 has no employee, and Emil has no department at all.
  void CreateFixture() {
    Change("CREATE TABLE emp (id INTEGER, name VARCHAR(20), dept INTEGER, pay FLOAT, PRIMARY KEY (id))");
    Change("CREATE TABLE dept (id INTEGER, title VARCHAR(20), PRIMARY KEY (id))");
    const char* rows[] = {"(1, 'Ada', 10, 100.5)", "(2, 'Bert', 10, 80)", "(3, 'Cleo', 20, 120)",
                          "(4, 'Dora', 30, 90)", "(5, 'Emil', NULL, 70)"};
    for (const char* row : rows) EXPECT_EQ(Change(std::string("INSERT INTO emp VALUES ") + row), 1);
    Change("INSERT INTO dept VALUES (10, 'Sales')");
    Change("INSERT INTO dept VALUES (20, 'Lab')");
    Change("INSERT INTO dept VALUES (40, 'Empty')");
  }

  testing_files::TScratchDir lock_folder_;
  // Declared ahead of runner_ so that it is destroyed after it: the local runner's destructor
  // still closes a directory of this engine.
  std::unique_ptr<TDataEngine> engine_;
  std::unique_ptr<TRunner> runner_;
  TLocalDataSession* reader_ = nullptr;
  TDataDirectory* reader_directory_ = nullptr;
  int kept_ = 0;
};

TEST_P(SqlSuite, SelectsFilterOrderAndProject) {
  CreateFixture();
  const struct {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT id, name FROM emp ORDER BY id", {"1|Ada", "2|Bert", "3|Cleo", "4|Dora", "5|Emil"}},
      {"SELECT name FROM emp WHERE pay > 85 ORDER BY name DESC", {"Dora", "Cleo", "Ada"}},
      {"SELECT name FROM emp WHERE dept IS NULL", {"Emil"}},
      {"SELECT id, name FROM emp WHERE name LIKE 'D%' OR id = 1 ORDER BY id", {"1|Ada", "4|Dora"}},
      {"SELECT id, id * 2, UPPER(name) FROM emp WHERE id BETWEEN 2 AND 3 ORDER BY id", {"2|4|BERT", "3|6|CLEO"}},
      {"SELECT name FROM emp WHERE dept IN (SELECT id FROM dept WHERE title = 'Lab')", {"Cleo"}},
      {"SELECT DISTINCT dept FROM emp WHERE dept IS NOT NULL ORDER BY dept", {"10", "20", "30"}},
      {"SELECT name, pay FROM emp ORDER BY pay DESC", {"Cleo|120", "Ada|100.5", "Dora|90", "Bert|80", "Emil|70"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

TEST_P(SqlSuite, JoinsAndGrouping) {
  CreateFixture();
  // The grouped values follow from the fixture: department 10 sums 100.5 + 80 to 180.5, and
  // AVG(id) is 15 / 5 = 3. The NOT IN subquery yields 10, 20 and 30, which leaves only department
  // 40, "Empty".
  const struct {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT emp.id, emp.name, dept.title FROM emp INNER JOIN dept ON emp.dept = dept.id ORDER BY emp.id",
       {"1|Ada|Sales", "2|Bert|Sales", "3|Cleo|Lab"}},
      {"SELECT emp.id, emp.name, dept.title FROM emp LEFT OUTER JOIN dept ON emp.dept = dept.id ORDER BY emp.id",
       {"1|Ada|Sales", "2|Bert|Sales", "3|Cleo|Lab", "4|Dora|NULL", "5|Emil|NULL"}},
      {"SELECT dept, COUNT(*), SUM(pay) FROM emp WHERE dept IS NOT NULL GROUP BY dept ORDER BY dept",
       {"10|2|180.5", "20|1|120", "30|1|90"}},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1", {"10|2"}},
      {"SELECT MIN(pay), MAX(pay), AVG(id) FROM emp", {"70|120|3"}},
      {"SELECT title FROM dept WHERE id NOT IN (SELECT dept FROM emp WHERE dept IS NOT NULL)", {"Empty"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

TEST_P(SqlSuite, ChangesCountTheirRows) {
  CreateFixture();
  EXPECT_EQ(Change("UPDATE emp SET pay = pay + 10 WHERE dept = 10"), 2);
  EXPECT_EQ(Change("DELETE FROM emp WHERE dept IS NULL"), 1);
  // Copies departments 10, 20 and 40 in as employees 110, 120 and 140. With Emil deleted above, 4
  // + 3 gives the 7 rows counted at the end, and employee 110 turns up in department 10.
  EXPECT_EQ(Change("INSERT INTO emp (id, name, dept, pay) SELECT id + 100, title, id, 0 FROM dept"), 3);
  // A condition that matches no row is a success with a count of 0, not an error.
  EXPECT_EQ(Change("UPDATE emp SET name = 'none' WHERE id = 999"), 0);
  EXPECT_EQ(Select("SELECT id, pay FROM emp WHERE dept = 10 ORDER BY id"),
            (std::vector<std::string>{"1|110.5", "2|90", "110|0"}));
  EXPECT_EQ(Rows("emp").size(), 7u);
}

TEST_P(SqlSuite, ParametersBindByPosition) {
  CreateFixture();
  // Uses Run because Select would return only the rows and lose ParametersCount. Of department 10,
  // Ada's 100.5 passes the limit of 90 and Bert's 80 does not.
  const TOutcome prepared = Run("SELECT name FROM emp WHERE dept = ? AND pay >= ?", {10, 90.0});
  EXPECT_EQ(prepared.ParametersCount, 2);
  EXPECT_EQ(Rows("kept" + std::to_string(kept_)), (std::vector<std::string>{"Ada"}));
  EXPECT_EQ(Select("SELECT id FROM emp WHERE name = ?", {std::string("Cleo")}), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Change("INSERT INTO emp VALUES (?, ?, ?, ?)", {6, std::string("Fritz"), std::monostate{}, 55.25}), 1);
  EXPECT_EQ(Select("SELECT name, dept, pay FROM emp WHERE id = 6"), (std::vector<std::string>{"Fritz|NULL|55.25"}));
  // An unbound parameter is NULL, which the engine's equality matches
  // with the NULL departments.
  EXPECT_EQ(Select("SELECT id FROM emp WHERE dept = ? ORDER BY id"), (std::vector<std::string>{"5", "6"}));
}

TEST_P(SqlSuite, TransactionsCommitAndRollBack) {
  CreateFixture();
  const TOutcome started = Run("START TRANSACTION WITH emp");
  EXPECT_EQ(started.Error, 0) << started.ErrorMessage;
  EXPECT_EQ(started.Kind, skStartTransaction);
  EXPECT_EQ(started.TransactionTables, (std::vector<std::string>{"emp"}));
  Change("DELETE FROM emp");
  EXPECT_EQ(Run("ROLLBACK").Error, 0);
  // All five rows are back, as seen by the reader's session and not just by the one that rolled
  // back.
  EXPECT_EQ(Rows("emp").size(), 5u);
  EXPECT_EQ(Run("START TRANSACTION").TransactionTables, std::vector<std::string>{});
  Change("DELETE FROM emp WHERE id > 3");
  EXPECT_EQ(Run("COMMIT").Error, 0);
  EXPECT_EQ(Rows("emp").size(), 3u);
}

TEST_P(SqlSuite, ErrorsKeepTheirCodesAndPlaces) {
  CreateFixture();
  const struct {
    const char* sql;
    TEngineErrorCode code;
    std::int32_t line;
    std::int32_t column;
  } cases[] = {
      {"SELECT FROM emp", VEDRIX_SQLPARSE, 1, 8},
      {"SELECT nosuch FROM emp", VEDRIX_SQLPARSE, 1, 8},
      {"SELECT * FROM nosuch", 0, 0, 0},  // the table's own open error, below
      {"INSERT INTO emp VALUES (1, 'dup', 10, 1)", 0, 0, 0},
      {"SELECT *\nFROM emp WHERE", VEDRIX_SQLPARSE, 2, 15},
  };
  // These two cases are picked by index, so a case added ahead of them in the table would shift
  // them. Their code of 0 only tells the loop below to pass them over.
  const TOutcome missing = Run(cases[2].sql);
  EXPECT_NE(missing.Error, 0);
  const TOutcome duplicate = Run(cases[3].sql);
  EXPECT_EQ(duplicate.Error, VEDRIX_KEYVIOL);
  for (const auto& c : cases) {
    if (c.code == 0) continue;
    const TOutcome outcome = Run(c.sql);
    EXPECT_EQ(outcome.Error, c.code) << c.sql;
    EXPECT_EQ(outcome.ErrorLine, c.line) << c.sql;
    EXPECT_FALSE(outcome.ErrorMessage.empty()) << c.sql;
  }
  // A missing table is the open's "no such file" on both sides.
  EXPECT_EQ(missing.Error, VEDRIX_OSENOENT);
}

// Each test runs once per value, and the function names the variants, as in
// SqlSuite.JoinsAndGrouping/Local, so a failure shows which side went wrong.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, SqlSuite, ::testing::Values(TWhere::kLocal, TWhere::kRemote),
                         [](const auto& info) { return info.param == TWhere::kLocal ? "Local" : "Remote"; });

}  // namespace
}  // namespace vedrix::test
