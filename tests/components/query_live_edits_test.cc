// Live query results whose columns are not the table's own fields in their
// order: cached updates show the result's columns (computed ones too) and
// apply their changes, and an expression column follows a post that
// changed only a memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/record_dataset.h"
#include "query_fixture.h"
#include "remote_suite.h"

namespace vedrix::testing_components {
namespace {

class QueryLiveEditsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    db_->Execute("CREATE TABLE P (ID INTEGER, Name VARCHAR(20), Age INTEGER, Note MEMO, PRIMARY KEY (ID))");
    ResetRows();
  }
  void ResetRows() {
    db_->Execute("DELETE FROM P");
    db_->Execute("INSERT INTO P (ID, Name, Age, Note) VALUES (1, 'one', 21, 'abc')");
    db_->Execute("INSERT INTO P (ID, Name, Age, Note) VALUES (2, 'two', 22, 'hello')");
  }

  std::unique_ptr<TVEDRIXQuery> LiveQuery(const std::string& sql) {
    auto query = NewQuery(sql);
    query->SetRequestLive(true);
    query->Open();
    EXPECT_TRUE(query->ResultIsLive());
    return query;
  }

  // Every row of the dataset as "a|b;c|d" (NULL as "NULL").
  static std::string Rows(TVEDRIXQuery& query) {
    std::string out;
    for (query.First(); !query.Eof(); query.Next()) {
      if (!out.empty()) out += ";";
      for (int i = 0; i < query.Fields().Count(); ++i) {
        if (i > 0) out += "|";
        out += query.Fields()[i].IsNull() ? "NULL" : query.Fields()[i].AsString();
      }
    }
    return out;
  }

  std::string Stored(const std::string& sql) {
    auto query = NewQuery(sql);
    query->Open();
    return Rows(*query);
  }
};

// The cache shows the result's columns, computed ones included, and its
// changes reach the table's fields the columns stand for.
TEST_F(QueryLiveEditsTest, CachedUpdatesShowAndApplyTheResultsColumns) {
  struct TCase {
    const char* Sql;
    const char* Shown;
  };
  const std::vector<TCase> cases = {
      {"SELECT Age, ID FROM P", "21|1;22|2"},
      {"SELECT Age AS Years, ID FROM P", "21|1;22|2"},
      {"SELECT ID, Age + 1 AS Next FROM P", "1|22;2|23"},
      {"SELECT ID, Age, LENGTH(Note) AS n FROM P", "1|21|3;2|22|5"},
      {"SELECT Age, ID FROM P WHERE ID > 1", "22|2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    ResetRows();
    auto query = LiveQuery(c.Sql);
    EXPECT_EQ(Rows(*query), c.Shown);
    query->BeginCachedUpdates();
    EXPECT_EQ(Rows(*query), c.Shown);
    ASSERT_TRUE(query->Locate("ID", 2, 0));
    query->Edit();
    query->FieldByName("ID").SetAsInteger(5);
    query->Post();
    query->Append();
    query->FieldByName("ID").SetAsInteger(9);
    query->Post();
    EXPECT_EQ(Stored("SELECT ID, Age FROM P ORDER BY ID"), "1|21;2|22");
    query->ApplyCachedUpdates();
    EXPECT_FALSE(query->CachingUpdates());
    // The edit kept the fields the result does not show.
    EXPECT_EQ(Stored("SELECT ID, Name, Age FROM P ORDER BY ID"), "1|one|21;5|two|22;9|NULL|NULL");
  }
}

// A post that changes only the memo computes the expression column again,
// as does the insert of a record with a memo.
TEST_F(QueryLiveEditsTest, AnExpressionColumnFollowsAMemoOnlyPost) {
  auto query = LiveQuery("SELECT ID, Note, LENGTH(Note) AS n FROM P");
  ASSERT_TRUE(query->Locate("ID", 1, 0));
  EXPECT_EQ(query->FieldByName("n").AsInteger(), 3);
  query->Edit();
  query->FieldByName("Note").SetAsString("abcdefghij");
  query->Post();
  EXPECT_EQ(query->FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(query->FieldByName("n").AsInteger(), 10);
  EXPECT_EQ(Stored("SELECT LENGTH(Note) FROM P WHERE ID = 1"), "10");

  query->Append();
  query->FieldByName("ID").SetAsInteger(3);
  query->FieldByName("Note").SetAsString("xyzzy!");
  query->Post();
  EXPECT_EQ(query->FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(query->FieldByName("n").AsInteger(), 6);
}


// In the cache a computed column over shown fields follows an edit, and
// the update-error event sees the result's columns: a conflicting edit is
// skipped, an insert whose key is taken goes in with the key the handler
// gives it.
TEST_F(QueryLiveEditsTest, TheCacheComputesShownColumnsAndItsErrorsShowTheResultsColumns) {
  auto query = LiveQuery("SELECT ID, Age + 1 AS Next, Age FROM P");
  query->BeginCachedUpdates();
  ASSERT_TRUE(query->Locate("ID", 2, 0));
  query->Edit();
  query->FieldByName("Age").SetAsInteger(50);
  query->Post();
  EXPECT_EQ(query->FieldByName("Next").AsInteger(), 51);
  query->Append();
  query->FieldByName("ID").SetAsInteger(9);
  query->FieldByName("Age").SetAsInteger(70);
  query->Post();
  EXPECT_EQ(query->FieldByName("Next").AsInteger(), 71);
  // Another user changes row 2 and takes the key 9.
  db_->Execute("UPDATE P SET Age = 30 WHERE ID = 2");
  db_->Execute("INSERT INTO P (ID, Age) VALUES (9, 0)");
  std::vector<std::string> seen;
  query->OnCachedUpdateError = [&](TVEDRIXDataSet&, TVEDRIXRecord& record, const std::exception&, TUpdateType type,
                                   TUpdateAction& action) {
    seen.push_back(record.FieldByName("ID").AsString() + "|" + record.FieldByName("Age").AsString() + "|" +
                   record.FieldByName("Next").AsString());
    if (type == TUpdateType::utInsert) {
      record.FieldByName("ID").SetAsInteger(8);
      action = TUpdateAction::uaRetry;
    } else {
      action = TUpdateAction::uaSkip;
    }
  };
  query->ApplyCachedUpdates();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"2|50|51", "9|70|71"}));
  EXPECT_EQ(Stored("SELECT ID, Age FROM P ORDER BY ID"), "1|21;2|30;8|70;9|0");
}

// A computed column that reads fields the result does not show follows an
// edit in the cache as well: the cache holds the values of those fields.
TEST_F(QueryLiveEditsTest, TheCacheComputesColumnsOverFieldsTheResultDoesNotShow) {
  auto query = LiveQuery("SELECT ID, ID * 100 + Age AS Code, LENGTH(Note) + ID AS Size FROM P");
  query->BeginCachedUpdates();
  EXPECT_EQ(Rows(*query), "1|121|4;2|222|7");
  ASSERT_TRUE(query->Locate("ID", 2, 0));
  query->Edit();
  query->FieldByName("ID").SetAsInteger(5);
  query->Post();
  EXPECT_EQ(query->FieldByName("Code").AsInteger(), 522);
  EXPECT_EQ(query->FieldByName("Size").AsInteger(), 10);
  // A new record has no Age and no Note.
  query->Append();
  query->FieldByName("ID").SetAsInteger(9);
  query->Post();
  EXPECT_TRUE(query->FieldByName("Code").IsNull());
  EXPECT_EQ(query->FieldByName("Size").AsInteger(), 9);
  EXPECT_EQ(Rows(*query), "1|121|4;5|522|10;9|NULL|9");
  query->ApplyCachedUpdates();
  EXPECT_EQ(Stored("SELECT ID, Name, Age, Note FROM P ORDER BY ID"), "1|one|21|abc;5|two|22|hello;9|NULL|NULL|NULL");
  EXPECT_EQ(Rows(*query), "1|121|4;5|522|10;9|NULL|9");

  // A column named as the field another column reads keeps its own values.
  ResetRows();
  auto named = LiveQuery("SELECT ID, Name AS Age, Age + ID AS X FROM P");
  named->BeginCachedUpdates();
  EXPECT_EQ(Rows(*named), "1|one|22;2|two|24");
  ASSERT_TRUE(named->Locate("ID", 2, 0));
  named->Edit();
  named->FieldByName("Age").SetAsString("zwei");
  named->Post();
  named->ApplyCachedUpdates();
  EXPECT_EQ(Stored("SELECT ID, Name, Age FROM P ORDER BY ID"), "1|one|21;2|zwei|22");
}

// The cache of a result that does not show the field of a unique index
// holds no such index: every cached record would have a null key there.
TEST_F(QueryLiveEditsTest, AUniqueIndexOverAFieldTheResultDoesNotShowStaysOutOfTheCache) {
  db_->Execute("CREATE TABLE U (ID INTEGER, Code VARCHAR(10), Age INTEGER, PRIMARY KEY (ID))");
  db_->Execute("CREATE UNIQUE INDEX ByCode ON U (Code)");
  db_->Execute("INSERT INTO U (ID, Code, Age) VALUES (1, 'a', 21)");
  db_->Execute("INSERT INTO U (ID, Code, Age) VALUES (2, 'b', 22)");
  auto query = LiveQuery("SELECT Age, ID FROM U");
  query->BeginCachedUpdates();
  EXPECT_EQ(Rows(*query), "21|1;22|2");
  ASSERT_TRUE(query->Locate("ID", 2, 0));
  query->Edit();
  query->FieldByName("Age").SetAsInteger(40);
  query->Post();
  query->ApplyCachedUpdates();
  EXPECT_EQ(Stored("SELECT ID, Code, Age FROM U ORDER BY ID"), "1|a|21;2|b|40");
}

}  // namespace
}  // namespace vedrix::testing_components
