// Scripts run by the query component: a failing statement answered with
// continue, retry and abort through OnQueryError, the transaction a script
// starts itself, parameters per statement, and error positions after
// multi-line literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/engine_error.h"
#include "platform/exceptions.h"
#include "query_fixture.h"

namespace vedrix::testing_components {
namespace {

// Three statements; the middle one writes to a table that does not exist
// until a test creates it. Each uses :id, which the first statement that
// has it gets from the OnGetParams handler and the others by name from it;
// the last also :v, which the handler supplies too.
const std::string kScript =
    "INSERT INTO T (Id, Name) VALUES (:id, 'first');\n"
    "INSERT INTO Missing (Id) VALUES (:id);\n"
    "UPDATE T SET Name = :v WHERE Id = :id";

class QueryScriptTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    db_->Execute("CREATE TABLE T (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  }

  // The script's query with :id = 7, the events counted and the statements
  // it ran (their texts) recorded.
  std::unique_ptr<TVEDRIXQuery> ScriptQuery(const std::string& sql = kScript) {
    auto query = NewQuery(sql);
    query->OnGetParams = [this](TVEDRIXQuery& q) {
      TVEDRIXParam* id = q.Params().FindParam("id");
      if (id != nullptr && !id->Bound()) {
        id->SetAsInteger(7);
        ++id_set_;
      }
      if (TVEDRIXParam* v = q.Params().FindParam("v")) v->SetAsString("third");
    };
    query->BeforeExecute = [this](TVEDRIXQuery& q) { ran_.push_back(q.Text().substr(0, 20)); };
    query->AfterExecute = [this](TVEDRIXQuery&) { ++after_; };
    return query;
  }

  std::vector<std::string> ran_;
  int after_ = 0;
  int id_set_ = 0;
  std::vector<std::string> errors_;
};

TEST_F(QueryScriptTest, ContinueGoesOnWithTheNextStatement) {
  auto query = ScriptQuery();
  query->Prepare();
  query->OnQueryError = [this](TVEDRIXQuery&, const std::exception& e, TAbortAction& action) {
    errors_.push_back(e.what());
    EXPECT_EQ(action, TAbortAction::aaContinue);  // the first failure of the run
    action = TAbortAction::aaContinue;
  };
  query->ExecSQL();
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_EQ(after_, 3);
  EXPECT_EQ(Scalar("SELECT Name FROM T WHERE Id = 7"), "third");
  EXPECT_EQ(query->RowsAffected(), 2);
  // Text shows the first statement with its parameters and their own
  // value; the statement prepared is the last one that ran.
  EXPECT_EQ(query->Text(), "INSERT INTO T (Id, Name) VALUES (?, 'first')\n");
  ASSERT_EQ(query->ParamCount(), 1);
  EXPECT_EQ(query->ParamByName("id").AsInteger(), 7);
  EXPECT_EQ(query->SQLStatementType(), TSQLStatementType::stUpdate);
  EXPECT_TRUE(query->Prepared());
  EXPECT_FALSE(query->Active());
  // Only the first statement needed the handler's :id; the others took it
  // by name.
  EXPECT_EQ(id_set_, 1);
  // Running again starts with the first statement: it inserts id 7 again
  // (a key violation), never repeats the UPDATE alone.
  errors_.clear();
  query->ExecSQL();
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_NE(errors_[0].find("9729"), std::string::npos) << errors_[0];
}

TEST_F(QueryScriptTest, RetryRunsTheFailedStatementAgainAfterTheCauseIsFixed) {
  auto query = ScriptQuery();
  int calls = 0;
  query->OnQueryError = [&](TVEDRIXQuery& q, const std::exception&, TAbortAction& action) {
    ++calls;
    // The statement that failed is the one in Text, with :id carried over.
    EXPECT_EQ(q.Text(), "INSERT INTO Missing (Id) VALUES (?)\n");
    EXPECT_EQ(q.ParamByName("id").AsInteger(), 7);
    db_->Execute("CREATE TABLE Missing (Id INTEGER)");
    action = TAbortAction::aaRetry;
  };
  query->ExecSQL();
  EXPECT_EQ(calls, 1);
  // The first attempt failed while preparing (no BeforeExecute), the retry
  // ran it.
  EXPECT_EQ(ran_, (std::vector<std::string>{"INSERT INTO T (Id, N", "INSERT INTO Missing ", "UPDATE T SET Name = "}));
  EXPECT_EQ(after_, 4);
  EXPECT_EQ(Scalar("SELECT Id FROM Missing"), "7");
  EXPECT_EQ(Scalar("SELECT Name FROM T WHERE Id = 7"), "third");
  EXPECT_EQ(query->RowsAffected(), 3);
}

TEST_F(QueryScriptTest, AbortRollsBackTheScriptsTransactionAndStops) {
  auto query = ScriptQuery("START TRANSACTION;\n" + kScript);
  query->OnQueryError = [](TVEDRIXQuery&, const std::exception&, TAbortAction& action) {
    action = TAbortAction::aaAbort;
  };
  EXPECT_THROW(query->ExecSQL(), EAbort);
  // START TRANSACTION and the first INSERT ran; the failing INSERT stopped
  // while preparing and the UPDATE never ran.
  EXPECT_EQ(ran_, (std::vector<std::string>{"START TRANSACTION\n", "INSERT INTO T (Id, N"}));
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), "0");
  // The run left Text and Params on the first statement.
  EXPECT_EQ(query->Text(), "START TRANSACTION\n");
  EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryScriptTest, WithoutAHandlerTheErrorPassesAndOnlyTheScriptsTransactionIsRolledBack) {
  auto query = ScriptQuery("START TRANSACTION;\n" + kScript);
  EXPECT_NE(CodeOf([&] { query->ExecSQL(); }), 0);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), "0");

  // A transaction the application started is left alone.
  db_->StartTransaction();
  auto inner = ScriptQuery();
  EXPECT_NE(CodeOf([&] { inner->ExecSQL(); }), 0);
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), "1");
  db_->Rollback();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), "0");
}

TEST_F(QueryScriptTest, ErrorPositionsCountTheLinesOfMultiLineLiterals) {
  auto query = NewQuery(
      "INSERT INTO T (Id, Name) VALUES (1, 'a\nb\r\nc');\n"
      "  SELECT Id FROM T WHERE Id = = 1;");
  EXPECT_EQ(query->Text(), "INSERT INTO T (Id, Name) VALUES (1, 'a\nb\nc')\n  ");
  std::int32_t line = 0, column = 0;
  query->OnQueryError = [&](TVEDRIXQuery&, const std::exception& e, TAbortAction& action) {
    const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&e);
    ASSERT_NE(engine_error, nullptr);
    line = engine_error->ErrorLine();
    column = engine_error->ErrorColumn();
    action = TAbortAction::aaContinue;
  };
  query->ExecSQL();
  // The SELECT is on line 4 from column 3; its second "=" at column 31.
  EXPECT_EQ(line, 4);
  EXPECT_EQ(column, 31);
}

TEST_F(QueryScriptTest, ParametersTravelByNameThroughTheScript) {
  // :a is set for the first statement only; the second statement has no
  // :a, the third uses it again and still gets it.
  auto query = NewQuery(
      "INSERT INTO T (Id, Name) VALUES (:a, 'x');\n"
      "INSERT INTO T (Id, Name) VALUES (:b, 'y');\n"
      "UPDATE T SET Name = 'z' WHERE Id = :a");
  query->ParamByName("a").SetAsInteger(1);
  query->OnGetParams = [](TVEDRIXQuery& q) {
    if (TVEDRIXParam* b = q.Params().FindParam("b")) b->SetAsInteger(2);
  };
  query->ExecSQL();
  EXPECT_EQ(Scalar("SELECT Name FROM T WHERE Id = 1"), "z");
  EXPECT_EQ(Scalar("SELECT Name FROM T WHERE Id = 2"), "y");
  EXPECT_EQ(query->ParamByName("a").AsInteger(), 1);
  EXPECT_EQ(query->ParamCount(), 1);
}

TEST_F(QueryScriptTest, ProgressEventsReachTheHandlers) {
  for (int i = 0; i < 300; ++i) db_->Execute("INSERT INTO T (Id) VALUES (" + std::to_string(i) + ")");
  auto query = NewQuery("CREATE INDEX ByName ON T (Name);\nSELECT * FROM T WHERE Name IS NULL");
  int index_progress = 0;
  query->OnIndexProgress = [&](TVEDRIXQuery&, std::uint16_t percent) {
    EXPECT_LE(percent, 100);
    ++index_progress;
  };
  query->ExecSQL();
  EXPECT_GT(index_progress, 0);
  EXPECT_EQ(query->RecordCount(), 300);
}

}  // namespace
}  // namespace vedrix::testing_components
