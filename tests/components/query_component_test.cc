// The query component: SQL text and its parameters, preparing, opening on
// a result, ExecSQL, rows affected, the row limit, plans, results kept as
// tables and the component's misuse checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/component_messages.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/sql/query_statement.h"
#include "platform/db/db_messages.h"
#include "query_fixture.h"
#include "remote_suite.h"

namespace vedrix::testing_components {
namespace {

class QueryComponentTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    db_->Execute("CREATE TABLE T (Id INTEGER, Name VARCHAR(20), Score FLOAT, PRIMARY KEY (Id))");
    for (int i = 1; i <= 10; ++i)
      db_->Execute("INSERT INTO T (Id, Name, Score) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                   "', " + std::to_string(i * 1.5) + ")");
  }
};

TEST_F(QueryComponentTest, OpensOnTheResultWithParametersBoundByName) {
  auto query = NewQuery("SELECT Id, Name FROM T\nWHERE Id >= :low AND Id <= :High\nORDER BY Id");
  EXPECT_EQ(query->Text(), "SELECT Id, Name FROM T\nWHERE Id >= ? AND Id <= ?\nORDER BY Id\n");
  ASSERT_EQ(query->ParamCount(), 2);
  query->ParamByName("LOW").SetAsInteger(3);
  query->ParamByName("high").SetAsInteger(5);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 3);
  EXPECT_EQ(query->FieldByName("Name").AsString(), "n3");
  EXPECT_EQ(query->SQLStatementType(), TSQLStatementType::stSelect);
  EXPECT_GE(query->ExecutionTime(), 0.0);
  query->Close();

  // The same text again keeps the prepared statement and the values.
  query->Prepare();
  TStatementInterface* statement = query->StmtHandle();
  query->SetSQL(query->SQL());
  EXPECT_EQ(query->StmtHandle(), statement);
  EXPECT_EQ(query->ParamByName("low").AsInteger(), 3);

  // New text: unprepared, parameters rebuilt, values kept by name.
  query->SetSQL("SELECT COUNT(*) FROM T WHERE Id > :low");
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->ParamCount(), 1);
  EXPECT_EQ(query->ParamByName("low").AsInteger(), 3);
  query->Open();
  EXPECT_EQ(query->Fields()[0].AsInteger(), 7);
}

// A colon without a name stays text, so the statement fails as written. Made
// a placeholder that no parameter fills, it would run as "Id = NULL" and
// answer with no rows and no error.
// A row's hash is the same whether the row is read from a result table
// (which computes it from the row's values) or live from its table.
TEST_F(QueryComponentTest, ACannedRowHasTheHashOfItsRecord) {
  const auto hashes = [&](bool live) {
    auto query = NewQuery("SELECT Id, Name, Score FROM T ORDER BY Id");
    query->SetRequestLive(live);
    query->Open();
    EXPECT_EQ(query->ResultIsLive(), live);
    std::vector<std::string> out;
    for (; !query->Eof(); query->Next()) out.push_back(query->RecordHash());
    return out;
  };
  const std::vector<std::string> canned = hashes(false);
  ASSERT_EQ(canned.size(), 10u);
  EXPECT_EQ(canned, hashes(true));
  EXPECT_EQ(std::count(canned.begin(), canned.end(), std::string(32, '0')), 0);
}

TEST_F(QueryComponentTest, AColonWithoutANameStaysTextAndTheStatementFails) {
  auto query = NewQuery("SELECT Id FROM T WHERE Id = :");
  EXPECT_EQ(query->Text(), "SELECT Id FROM T WHERE Id = :\n");
  EXPECT_EQ(query->ParamCount(), 0);
  EXPECT_ANY_THROW(query->Open());
  EXPECT_FALSE(query->Active());
}

TEST_F(QueryComponentTest, ExecSqlSumsRowsAffectedAndOpensOnlyOnAFinalSelect) {
  auto query = NewQuery("UPDATE T SET Score = 0 WHERE Id <= :n;\nDELETE FROM T WHERE Id > :n");
  query->ParamByName("n").SetAsInteger(4);
  query->ExecSQL();
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->RowsAffected(), 4 + 6);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), "4");
  EXPECT_EQ(Scalar("SELECT SUM(Score) FROM T"), "0");

  query->SetSQL("UPDATE T SET Score = 1 WHERE Id = 1;\nSELECT Id FROM T WHERE Id > 1 ORDER BY Id");
  query->ExecSQL();
  EXPECT_TRUE(query->Active());
  EXPECT_EQ(query->RecordCount(), 3);
  EXPECT_EQ(query->Fields()[0].AsInteger(), 2);
  query->Close();
}

TEST_F(QueryComponentTest, AScriptOfTwoSelectsShowsTheFirstStatementAndTheSecondsResult) {
  auto query = NewQuery("SELECT Id FROM T WHERE Id = :a;\nSELECT Name FROM T WHERE Id > :b");
  query->ParamByName("a").SetAsInteger(2);
  query->SetGeneratePlan(true);
  query->OnGetParams = [](TVEDRIXQuery& q) {
    // Only the second statement has :b.
    if (TVEDRIXParam* b = q.Params().FindParam("b")) b->SetAsInteger(8);
  };
  query->ExecSQL();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->RecordCount(), 2);
  EXPECT_EQ(query->FieldByName("Name").AsString(), "n9");
  EXPECT_NE(query->Plan().find("T"), std::string::npos);
  // Text and Params describe the first statement; the statement prepared
  // is the second, whose result is open.
  EXPECT_EQ(query->Text(), "SELECT Id FROM T WHERE Id = ?\n");
  ASSERT_EQ(query->ParamCount(), 1);
  EXPECT_EQ(query->Params().Items(0).Name(), "a");
  EXPECT_EQ(query->ParamByName("a").AsInteger(), 2);
  EXPECT_EQ(query->SQLStatementType(), TSQLStatementType::stSelect);
  ASSERT_NE(query->StmtHandle(), nullptr);
  // The statement is the session's kind: the server's on a remote run.
  EXPECT_EQ(query->StmtHandle()->IsRemote(), test::RemoteSuite());
  if (auto* local = dynamic_cast<TQueryStatement*>(query->StmtHandle()); local != nullptr) {
    EXPECT_NE(local->DataQuery(), nullptr);
  }
  query->Close();
  // Run again: the first statement's own value is used again.
  query->ExecSQL();
  EXPECT_EQ(query->RecordCount(), 2);
  query->Close();
  query->SetSQL("SELECT Id FROM T WHERE Id = :a");
  query->ParamByName("a").SetAsInteger(2);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 1);
}

// After a script Text and Params show the first statement, while the
// statement, its kind and its table are those of the last statement that
// ran; the next run starts with the first statement again.
TEST_F(QueryComponentTest, AfterAScriptTheStatementIsTheLastThatRan) {
  db_->Execute("CREATE TABLE U (Id INTEGER, Label VARCHAR(10))");
  db_->Execute("INSERT INTO U (Id, Label) VALUES (1, 'u1')");
  struct TCase {
    const char* sql;
    bool prepare;  // prepared by the caller, so that it stays prepared
    const char* text;
    TSQLStatementType type;
    const char* table;  // a SELECT names none
    bool active;
    std::int32_t rows;  // summed: a SELECT counts its rows
  };
  const TCase cases[] = {
      {"UPDATE T SET Score = 1 WHERE Id = :id;\nSELECT Id, Label FROM U", false,
       "UPDATE T SET Score = 1 WHERE Id = ?\n", TSQLStatementType::stSelect, "", true, 2},
      {"UPDATE T SET Score = 1 WHERE Id = :id;\nSELECT Id, Label FROM U;\n", false,
       "UPDATE T SET Score = 1 WHERE Id = ?\n", TSQLStatementType::stSelect, "", true, 2},
      {"SELECT Id FROM U WHERE Id = :id;\nUPDATE T SET Score = 2 WHERE Id = 2", true,
       "SELECT Id FROM U WHERE Id = ?\n", TSQLStatementType::stUpdate, "T", false, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    auto query = NewQuery(c.sql);
    query->ParamByName("id").SetAsInteger(1);
    if (c.prepare) query->Prepare();
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      query->ExecSQL();
      EXPECT_EQ(query->Active(), c.active);
      EXPECT_EQ(query->Text(), c.text);
      EXPECT_EQ(query->ParamByName("id").AsInteger(), 1);
      ASSERT_TRUE(query->Prepared());
      EXPECT_EQ(query->SQLStatementType(), c.type);
      EXPECT_EQ(query->TableName(), c.table);
      EXPECT_EQ(query->RowsAffected(), c.rows);
      if (c.active) {
        EXPECT_EQ(query->FieldByName("Label").AsString(), "u1");
        EXPECT_FALSE(query->ResultIsLive());
        query->Close();
      }
    }
  }
  EXPECT_EQ(Scalar("SELECT SUM(Score) FROM T WHERE Id <= 2"), "3");
}

// The first statement that the application prepared runs as prepared: a
// SELECT INTO, whose preparing creates its table, is not prepared twice.
TEST_F(QueryComponentTest, AScriptsFirstStatementPreparedByTheCallerRunsAsPrepared) {
  auto query = NewQuery("SELECT Id, Name INTO Copy FROM T WHERE Id <= 3;\nCREATE INDEX ByName ON Copy (Name);");
  query->Prepare();
  query->ExecSQL();
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->SQLStatementType(), TSQLStatementType::stCreateIndex);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Copy"), "3");
}

TEST_F(QueryComponentTest, MaxRowCountReachesAPreparedStatementAtOnce) {
  auto query = NewQuery("SELECT * FROM T ORDER BY Id");
  query->Prepare();
  TStatementInterface* statement = query->StmtHandle();
  query->SetMaxRowCount(3);
  EXPECT_EQ(statement->MaxNumOfRows(), 3);
  query->Open();
  EXPECT_EQ(query->StmtHandle(), statement);
  EXPECT_EQ(query->RecordCount(), 3);
  query->Close();
  query->SetMaxRowCount(-1);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 10);
}

TEST_F(QueryComponentTest, RequestLiveGivesAnUpdatableResultOnOneTable) {
  auto query = NewQuery("SELECT * FROM T WHERE Id = 4");
  query->SetRequestLive(true);
  query->Open();
  EXPECT_TRUE(query->ResultIsLive());
  ASSERT_TRUE(query->CanModify());
  query->Edit();
  query->FieldByName("Name").SetAsString("live");
  query->Post();
  query->Close();
  EXPECT_EQ(Scalar("SELECT Name FROM T WHERE Id = 4"), "live");

  query->SetReadOnly(true);
  query->Open();
  EXPECT_FALSE(query->CanModify());
  EXPECT_EQ(ErrorText([&] { query->SetReadOnly(false); }), std::string(db_messages::SDataSetOpen));
}

// A live result is the source table's cursor with the WHERE as its filter:
// its count, walk and numbering are those of the matching rows only, as for
// a filtered table, so a grid over it shows one row per match.
TEST_F(QueryComponentTest, ALiveResultCountsOnlyTheRowsItHolds) {
  for (const char* sql : {"SELECT * FROM T WHERE Id = 4", "SELECT Id, Name FROM T WHERE Id > 7",
                          "SELECT * FROM T WHERE Name LIKE 'n1%'"}) {
    SCOPED_TRACE(sql);
    auto query = NewQuery(sql);
    query->SetRequestLive(true);
    query->Open();
    ASSERT_TRUE(query->ResultIsLive());
    int walked = 0;
    for (query->First(); !query->Eof(); query->Next()) ++walked;
    EXPECT_GT(walked, 0);
    EXPECT_EQ(query->RecordCount(), walked);
    EXPECT_EQ(query->FilterRecordCount(), walked);
  }
}

TEST_F(QueryComponentTest, ParamCheckOffStillReplacesButKeepsParams) {
  auto query = std::make_unique<TVEDRIXQuery>();
  query->SetDatabaseName("Main");
  query->SetParamCheck(false);
  query->SetSQL("SELECT * FROM T WHERE Id = :x");
  EXPECT_EQ(query->Text(), "SELECT * FROM T WHERE Id = ?\n");
  EXPECT_EQ(query->ParamCount(), 0);
  query->Params().CreateParam(TFieldType::ftInteger, "x").SetAsInteger(5);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 1);
}

TEST_F(QueryComponentTest, SaveToTableKeepsTheResult) {
  auto query = NewQuery("SELECT Id, Name FROM T WHERE Id > 6");
  query->SaveToTable("Main", "Nothing");  // no result yet: nothing happens
  query->Open();
  query->SaveToTable("Main", "Kept");
  query->Close();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Kept"), "4");
  EXPECT_EQ(Scalar("SELECT MIN(Name) FROM Kept"), "n10");
  EXPECT_NE(CodeOf([&] { Scalar("SELECT COUNT(*) FROM Nothing"); }), 0);
}

TEST_F(QueryComponentTest, MisuseIsRefusedWithTheComponentsTexts) {
  auto query = std::make_unique<TVEDRIXQuery>();
  query->SetDatabaseName("Main");
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "No SQL statement available");
  EXPECT_EQ(ErrorText([&] { query->ExecSQL(); }), "No SQL statement available");
  query->SetSQL("-- only a comment\n");
  EXPECT_NE(ErrorText([&] { query->ExecSQL(); }), "no error");
  EXPECT_EQ(query->DBFlags(), 0);

  // A script whose last statement gives no cursor cannot be opened.
  query->SetSQL("UPDATE T SET Score = 2 WHERE Id = 1");
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "Error creating table handle");
  EXPECT_FALSE(query->Active());

  query->SetSQL("SELECT * FROM T WHERE Id = :x");
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "No parameter type for parameter 'x'");
  EXPECT_EQ(ErrorText([&] { query->ParamByName("y"); }), "Parameter 'y' nicht gefunden");

  query->ParamByName("x").SetAsInteger(1);
  query->Open();
  EXPECT_EQ(ErrorText([&] { query->ExecSQL(); }), std::string(db_messages::SDataSetOpen));
  query->Close();

  // A query cannot take its parameters from itself, nor from a query that
  // follows it.
  TDataSource own(query.get());
  EXPECT_EQ(ErrorText([&] { query->SetDataSource(&own); }), "Circular data links are not allowed");
  auto follower = NewQuery("SELECT * FROM T WHERE Id = :Id");
  TDataSource from_query(query.get());
  follower->SetDataSource(&from_query);
  TDataSource from_follower(follower.get());
  EXPECT_EQ(ErrorText([&] { query->SetDataSource(&from_follower); }), "Circular data links are not allowed");
  follower->SetDataSource(nullptr);
}

// A column computed from a memo is filled with the value's text (NULL for
// a NULL value), also when a live result was asked for, and kept by
// SaveToTable.
TEST_F(QueryComponentTest, AColumnComputedFromAMemoHoldsItsText) {
  db_->Execute("CREATE TABLE Notes (Id INTEGER, Note MEMO, PRIMARY KEY (Id))");
  db_->Execute("INSERT INTO Notes VALUES (1, '  first note ')");
  db_->Execute("INSERT INTO Notes (Id) VALUES (2)");
  for (const bool live : {false, true}) {
    auto query = NewQuery("SELECT Id, UPPER(Note) AS Shout, TRIM(BOTH ' ' FROM Note) + '!' AS Said FROM Notes ORDER BY Id");
    query->SetRequestLive(live);
    query->Open();
    EXPECT_FALSE(query->ResultIsLive());
    EXPECT_EQ(query->FieldByName("Shout").AsString(), "  FIRST NOTE ");
    EXPECT_EQ(query->FieldByName("Said").AsString(), "first note!");
    query->Next();
    EXPECT_TRUE(query->FieldByName("Shout").IsNull());
    // A NULL text adds nothing to a concatenation.
    EXPECT_EQ(query->FieldByName("Said").AsString(), "!");
    if (!live) query->SaveToTable("Main", "Shouted");
  }
  EXPECT_EQ(Scalar("SELECT Shout FROM Shouted WHERE Id = 1"), "  FIRST NOTE ");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Shouted WHERE Shout IS NULL"), "1");
}

// A new database or session name unprepares the query first: the
// statement goes with the database it was prepared on, and the next run
// prepares on the database the new names give.
TEST_F(QueryComponentTest, ANewDatabaseNameUnpreparesTheQueryFirst) {
  TScratchDir other_dir;
  TVEDRIXDatabase other;
  other.SetDatabaseName("Other");
  remote_.Attach(Globals(), other, other_dir.Path(), "other");
  other.Execute("CREATE TABLE T (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  other.Execute("INSERT INTO T VALUES (99, 'elsewhere')");

  auto query = NewQuery("SELECT Id, Name FROM T ORDER BY Id");
  query->Prepare();
  ASSERT_EQ(query->Database(), db_.get());
  query->SetDatabaseName("Other");
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->StmtHandle(), nullptr);
  EXPECT_EQ(query->Database(), nullptr);
  EXPECT_EQ(query->DatabaseName(), "Other");
  query->Open();
  EXPECT_EQ(query->Database(), &other);
  EXPECT_EQ(query->RecordCount(), 1);
  EXPECT_EQ(query->FieldByName("Name").AsString(), "elsewhere");

  // An open query keeps its names and its statement.
  EXPECT_EQ(ErrorText([&] { query->SetDatabaseName("Main"); }), std::string(db_messages::SDataSetOpen));
  EXPECT_TRUE(query->Prepared());
  EXPECT_EQ(query->DatabaseName(), "Other");
  query->Close();

  // A database that another operation still holds refuses the name; the
  // statement has gone all the same.
  query->Prepare();
  query->SetDBFlag(6, true);
  EXPECT_EQ(ErrorText([&] { query->SetDatabaseName("Main"); }), std::string(SDatabaseOpen));
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->DatabaseName(), "Other");
  query->SetDBFlag(6, false);

  // A statement prepared and run by ExecSQL runs on the new database next.
  auto insert = NewQuery("INSERT INTO T (Id, Name) VALUES (100, 'added')");
  insert->Prepare();
  insert->ExecSQL();
  EXPECT_TRUE(insert->Prepared());
  insert->SetDatabaseName("Other");
  EXPECT_FALSE(insert->Prepared());
  insert->ExecSQL();
  query->Open();
  EXPECT_EQ(query->RecordCount(), 2);
  query->Close();
  query->SetDatabaseName("Main");
  query->Open();
  EXPECT_EQ(query->RecordCount(), 11);
}

TEST_F(QueryComponentTest, ANewSessionNameUnpreparesTheQueryFirst) {
  TScratchDir second_dir;
  TVEDRIXSession second("Second");
  remote_.AttachSession(second);
  TVEDRIXDatabase second_main;
  second_main.SetSessionName("Second");
  second_main.SetDatabaseName("Main");
  remote_.Attach(Globals(), second_main, second_dir.Path(), "second");
  second_main.Execute("CREATE TABLE T (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  second_main.Execute("INSERT INTO T VALUES (42, 'second')");

  auto query = NewQuery("SELECT Id, Name FROM T ORDER BY Id");
  query->Prepare();
  ASSERT_EQ(query->Database(), db_.get());
  query->SetSessionName("Second");
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
  EXPECT_EQ(query->SessionName(), "Second");
  query->Open();
  EXPECT_EQ(query->Database(), &second_main);
  EXPECT_EQ(query->DBSession(), &second);
  EXPECT_EQ(query->RecordCount(), 1);
  EXPECT_EQ(query->FieldByName("Name").AsString(), "second");

  EXPECT_EQ(ErrorText([&] { query->SetSessionName(""); }), std::string(db_messages::SDataSetOpen));
  EXPECT_TRUE(query->Prepared());
  EXPECT_EQ(query->SessionName(), "Second");
  query->Close();
  query->SetSessionName("");
  EXPECT_FALSE(query->Prepared());
  query->Open();
  EXPECT_EQ(query->Database(), db_.get());
  EXPECT_EQ(query->RecordCount(), 10);
}

TEST(QueryStatementType, TranslatesEveryEngineKind) {
  const TSQLStatementType expected[] = {
      TSQLStatementType::stUnknown,       TSQLStatementType::stSelect,        TSQLStatementType::stInsert,
      TSQLStatementType::stUpdate,        TSQLStatementType::stDelete,        TSQLStatementType::stCreateTable,
      TSQLStatementType::stAlterTable,    TSQLStatementType::stEmptyTable,    TSQLStatementType::stOptimizeTable,
      TSQLStatementType::stExportTable,   TSQLStatementType::stImportTable,   TSQLStatementType::stVerifyTable,
      TSQLStatementType::stRepairTable,   TSQLStatementType::stUpgradeTable,  TSQLStatementType::stDropTable,
      TSQLStatementType::stRenameTable,   TSQLStatementType::stCreateIndex,   TSQLStatementType::stDropIndex,
      TSQLStatementType::stStartTransaction, TSQLStatementType::stRollbackTransaction,
      TSQLStatementType::stCommitTransaction, TSQLStatementType::stBackup, TSQLStatementType::stRestore,
      TSQLStatementType::stUnknown};
  for (std::uint8_t kind = 0; kind < std::size(expected); ++kind)
    EXPECT_EQ(StatementTypeOfKind(kind), expected[kind]) << int(kind);
}

}  // namespace
}  // namespace vedrix::testing_components
