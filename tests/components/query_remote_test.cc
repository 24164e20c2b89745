// The query component on a remote session: its statements are made by the
// session's directory and run on the database server, and parameters, live
// results, scripts and SELECT ... INTO give what they give locally.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/sql/query_statement.h"
#include "remote_dataset_fixture.h"

namespace vedrix::testing_components {
namespace {

// Each TEST_P case takes a bool, false for database Main and true for database Far, and runs the
// same statements on both. The expected values are the same for both sides, so a remote answer
// that differs from the local one fails.
class QueryRemoteTest : public RemoteDataSetTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The base fixture makes both databases and the loopback server, so it has to run before the
    // table is filled.
    RemoteDataSetTest::SetUp();
    CreatePeople({{1, "one", 10}, {2, "two", 20}, {3, "three", 30}, {4, "four", 40}});
  }

  // Returns a query that is neither prepared nor open. The local one names no session and so stays
  // on the default one, where the fixture put Main.
  std::unique_ptr<TVEDRIXQuery> QueryOf(bool remote, const std::string& sql) {
    auto query = std::make_unique<TVEDRIXQuery>();
    if (remote) {
      query->SetSessionName("Remote");
      query->SetDatabaseName("Far");
    } else {
      query->SetDatabaseName("Main");
    }
    query->SetSQL(sql);
    return query;
  }

  // Every row of an open query, its fields joined by '|'.
  static std::vector<std::string> Rows(TVEDRIXQuery& query) {
    std::vector<std::string> rows;
    query.First();
    while (!query.Eof()) {
      std::string row;
      // Each field is followed by the bar, the last one too, so Id 2 with Name "two" gives
      // "2|two|".
      for (int i = 0; i < query.Fields().Count(); ++i) row += query.Fields()[i].AsString() + "|";
      rows.push_back(row);
      query.Next();
    }
    return rows;
  }

  // The rows of `sql` read locally, to see what a remote change left.
  std::vector<std::string> LocalRows(const std::string& sql) {
    // This reads through Main even when the test is remote. Both databases reach the same folder,
    // so a remote change shows up here only if the server really wrote it to the table.
    auto query = QueryOf(false, sql);
    query->Open();
    return Rows(*query);
  }
};

// This one compares both sides itself. As a TEST_F it has no parameter, so GetParam() must not be
// called in it.
TEST_F(QueryRemoteTest, TheStatementOfARemoteQueryIsTheServersOwn) {
  auto remote = QueryOf(true, "SELECT Id FROM People");
  remote->Prepare();
  ASSERT_NE(remote->StmtHandle(), nullptr);
  EXPECT_TRUE(remote->StmtHandle()->IsRemote());
  EXPECT_EQ(dynamic_cast<TQueryStatement*>(remote->StmtHandle()), nullptr);

  auto local = QueryOf(false, "SELECT Id FROM People");
  local->Prepare();
  ASSERT_NE(local->StmtHandle(), nullptr);
  EXPECT_FALSE(local->StmtHandle()->IsRemote());
}

TEST_P(QueryRemoteTest, ParametersSelectTheSameRowsOnBothSides) {
  const bool remote = GetParam();
  auto query = QueryOf(remote, "SELECT Id, Name FROM People WHERE Score > :low AND Name <> :skip ORDER BY Id");
  // Scores above 15 leave Ids 2, 3 and 4, and :skip then takes out "three", so 2 and 4 remain.
  query->ParamByName("low").SetAsInteger(15);
  query->ParamByName("skip").SetAsString("three");
  query->Open();
  EXPECT_EQ(Rows(*query), (std::vector<std::string>{"2|two|", "4|four|"}));
  EXPECT_EQ(query->SQLStatementType(), TSQLStatementType::stSelect);
  query->Close();
  // New values select again, on the same prepared statement.
  query->ParamByName("low").SetAsInteger(0);
  query->ParamByName("skip").SetAsString("two");
  query->Open();
  // With :low at 0 all four rows pass the score test and only "two" is skipped.
  EXPECT_EQ(Rows(*query), (std::vector<std::string>{"1|one|", "3|three|", "4|four|"}));
}

TEST_P(QueryRemoteTest, ALiveResultWritesToTheTable) {
  const bool remote = GetParam();
  auto query = QueryOf(remote, "SELECT * FROM People WHERE Id = :id");
  query->SetRequestLive(true);
  query->ParamByName("id").SetAsInteger(3);
  query->Open();
  EXPECT_TRUE(query->ResultIsLive());
  // An assertion that stops the test, because Edit below makes sense only on a result that can be
  // modified.
  ASSERT_TRUE(query->CanModify());
  query->Edit();
  query->FieldByName("Name").SetAsString("live");
  query->Post();
  query->Close();
  EXPECT_EQ(LocalRows("SELECT Name FROM People WHERE Id = 3"), (std::vector<std::string>{"live|"}));

  // Without RequestLive the result is a copy.
  auto copy = QueryOf(remote, "SELECT * FROM People WHERE Id = 3");
  copy->Open();
  EXPECT_FALSE(copy->ResultIsLive());
}

TEST_P(QueryRemoteTest, AScriptRunsEveryStatementAndCountsTheRows) {
  const bool remote = GetParam();
  auto query = QueryOf(remote,
                       "UPDATE People SET Score = Score + :step WHERE Id < 3;\n"
                       "DELETE FROM People WHERE Id = 4;\n"
                       "INSERT INTO People (Id, Name, Score) VALUES (9, 'new', 0);\n");
  query->ParamByName("step").SetAsInteger(1);
  query->ExecSQL();
  // The count is the sum over the script: two rows updated (Ids 1 and 2), one deleted and one
  // inserted.
  EXPECT_EQ(query->RowsAffected(), 4);
  EXPECT_EQ(LocalRows("SELECT Id, Score FROM People ORDER BY Id"),
            (std::vector<std::string>{"1|11|", "2|21|", "3|30|", "9|0|"}));
}

TEST_P(QueryRemoteTest, AFailingScriptStatementReportsTheError) {
  const bool remote = GetParam();
  auto query = QueryOf(remote, "DELETE FROM People WHERE Id = 1;\nDELETE FROM Missing;\n");
  EXPECT_THROW(query->ExecSQL(), Exception);
  // The script starts no transaction, so the first DELETE stands although the second statement
  // fails: three of the four rows are left.
  EXPECT_EQ(LocalRows("SELECT COUNT(*) FROM People"), (std::vector<std::string>{"3|"}));
}

TEST_P(QueryRemoteTest, SelectIntoMakesTheTableOnTheServersFolder) {
  const bool remote = GetParam();
  auto query = QueryOf(remote, "SELECT Id, Name INTO Kept FROM People WHERE Score >= 30");
  query->ExecSQL();
  // The query is destroyed before the check, so Kept is read from the folder with nothing of the
  // query still open.
  query.reset();
  EXPECT_EQ(LocalRows("SELECT Id, Name FROM Kept ORDER BY Id"), (std::vector<std::string>{"3|three|", "4|four|"}));
}

// The generator gives false and then true, and the lambda turns them into the test name endings
// Local and Remote, which must stay unique.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, QueryRemoteTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace vedrix::testing_components
