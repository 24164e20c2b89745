// Cached updates of an engine dataset: edits, inserts and deletes held in
// the cache and applied in one step; the update-error event with each of
// its answers; and a failed apply that keeps the dataset caching with every
// change not yet applied.
#include <gtest/gtest.h>

#include "engine/components/table.h"
#include "engine/components/record_dataset.h"
#include "engine/components/session.h"
#include "engine/lib/error_codes.h"
#include "engine_dataset_fixture.h"

namespace vedrix::testing_components {
namespace {

class EngineDataSetCachedTest : public EngineDataSetTest {
 protected:
  void SetUp() override {
    EngineDataSetTest::SetUp();
    CreatePeople({{1, "one", 10}, {2, "two", 20}, {3, "three", 30}, {4, "four", 40}});
  }
  std::vector<int> StoredIds() {
    TVEDRIXTable& other = NewTable("People");
    other.Open();
    std::vector<int> ids = Ids(other);
    other.Close();
    return ids;
  }
  // Changes in the cache: Id 2 renamed, Id 3 deleted, Id 7 inserted.
  void MakeChanges(TVEDRIXTable& data) {
    ASSERT_TRUE(data.Locate("Id", 2, 0));
    data.Edit();
    data.FieldByName("Name").SetAsString("zwei");
    data.Post();
    ASSERT_TRUE(data.Locate("Id", 3, 0));
    data.Delete();
    data.Append();
    data.FieldByName("Id").SetAsInteger(7);
    data.FieldByName("Name").SetAsString("seven");
    data.Post();
  }
  // Another session of this process inserts Id 7 first: the cached insert
  // then violates the primary key.
  void InsertConflictingRow() { db_->Execute("INSERT INTO People (Id, Name) VALUES (7, 'taken')"); }
  // A cached table holding MakeChanges whose insert of Id 7 now conflicts.
  TVEDRIXTable& CachedChangesWithConflict() {
    TVEDRIXTable& data = NewTable("People");
    data.Open();
    data.BeginCachedUpdates();
    MakeChanges(data);
    InsertConflictingRow();
    return data;
  }
  // Puts back rows 1 to 4 (without names) for the next case of a loop.
  void ResetRows() {
    db_->Execute("DELETE FROM People");
    for (int id = 1; id <= 4; ++id) db_->Execute("INSERT INTO People (Id) VALUES (" + std::to_string(id) + ")");
  }
};

TEST_F(EngineDataSetCachedTest, EditsInsertsAndDeletesApplyInOneStep) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  data.BeginCachedUpdates();
  EXPECT_TRUE(data.CachingUpdates());
  MakeChanges(data);
  EXPECT_EQ(Ids(data), (std::vector<int>{1, 2, 4, 7}));
  EXPECT_EQ(StoredIds(), (std::vector<int>{1, 2, 3, 4}));
  data.ApplyCachedUpdates();
  EXPECT_FALSE(data.CachingUpdates());
  EXPECT_EQ(StoredIds(), (std::vector<int>{1, 2, 4, 7}));
  EXPECT_EQ(data.Lookup("Id", 2, "Name"), TVariant("zwei"));
  EXPECT_EQ(Ids(data), (std::vector<int>{1, 2, 4, 7}));
}

TEST_F(EngineDataSetCachedTest, CancelDiscardsAndRestoresTheView) {
  TVEDRIXTable& data = NewTable("People", "ByScore");
  data.SetFilterText("Score > 10");
  data.SetFiltered(true);
  data.Open();
  data.SetRange({20}, {40});
  EXPECT_EQ(Ids(data), (std::vector<int>{2, 3, 4}));
  data.BeginCachedUpdates();
  ASSERT_TRUE(data.Locate("Id", 4, 0));
  data.Delete();
  data.CancelCachedUpdates();
  EXPECT_FALSE(data.CachingUpdates());
  EXPECT_TRUE(data.Filtered());
  EXPECT_EQ(data.Filter(), "Score > 10");
  EXPECT_TRUE(data.Ranged());
  EXPECT_EQ(Ids(data), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(StoredIds(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(EngineDataSetCachedTest, AFailedApplyKeepsCachingWithTheUnappliedChanges) {
  TVEDRIXTable& data = CachedChangesWithConflict();
  EXPECT_EQ(CodeOf([&] { data.ApplyCachedUpdates(); }), VEDRIX_KEYVIOL);
  EXPECT_TRUE(data.CachingUpdates());
  // The insert is still waiting in the cache and shows there.
  EXPECT_EQ(data.Lookup("Id", 7, "Name"), TVariant("seven"));
  // The conflict goes away; applying again writes what was left.
  db_->Execute("DELETE FROM People WHERE Id = 7");
  data.ApplyCachedUpdates();
  EXPECT_FALSE(data.CachingUpdates());
  EXPECT_EQ(StoredIds(), (std::vector<int>{1, 2, 4, 7}));
  EXPECT_EQ(data.Lookup("Id", 7, "Name"), TVariant("seven"));
}

TEST_F(EngineDataSetCachedTest, EachAnswerOfTheUpdateErrorEvent) {
  struct TCase {
    TUpdateAction Action;
    bool Raises;
    std::vector<int> Stored;
  };
  const std::vector<TCase> cases = {
      {TUpdateAction::uaSkip, false, {1, 2, 4, 7}},     // 7 is the other session's row
      {TUpdateAction::uaApplied, false, {1, 2, 4, 7}},  // counted as done
      {TUpdateAction::uaRetry, false, {1, 2, 4, 7}},    // retried once the conflict is gone
      {TUpdateAction::uaFail, true, {1, 2, 4, 7}},
      {TUpdateAction::uaAbort, true, {1, 2, 4, 7}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    ResetRows();
    TVEDRIXTable& data = CachedChangesWithConflict();
    int calls = 0;
    TUpdateType seen_type = TUpdateType::utUpdate;
    data.OnCachedUpdateError = [&](TVEDRIXDataSet&, TVEDRIXRecord& record, const std::exception&, TUpdateType type,
                                   TUpdateAction& action) {
      ++calls;
      seen_type = type;
      EXPECT_EQ(record.FieldByName("Name").AsString(), "seven");
      // The handler clears the conflict before it asks for a retry.
      if (c.Action == TUpdateAction::uaRetry) db_->Execute("DELETE FROM People WHERE Id = 7");
      action = c.Action;
    };
    bool raised = CodeOf([&] { data.ApplyCachedUpdates(); }) != 0;
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_type, TUpdateType::utInsert);
    EXPECT_EQ(data.CachingUpdates(), c.Raises);
    // The changes before and after the failing one reached the table.
    std::vector<int> stored = StoredIds();
    EXPECT_EQ(stored, c.Stored);
    if (c.Action == TUpdateAction::uaRetry) {
      EXPECT_EQ(data.Lookup("Id", 7, "Name"), TVariant("seven"));
    }
    // A failed or aborted apply keeps the insert it stopped at.
    if (c.Raises) {
      EXPECT_EQ(data.Lookup("Id", 7, "Name"), TVariant("seven"));
    }
    if (c.Raises) data.CancelCachedUpdates();
    data.Close();
  }
}

// A retry applies what the handler changed in the record: the insert of Id 7
// (taken by another session) goes in as Id 8. A handler that answers retry
// without a change that helps is asked a bounded number of times; then the
// change fails as without a handler. (The handler gives up by itself after
// 1,000 calls, so that a missing bound fails the test instead of hanging.)
TEST_F(EngineDataSetCachedTest, ARetryAppliesTheHandlersChangesAndRetriesAreBounded) {
  for (const bool helps : {true, false}) {
    SCOPED_TRACE(helps ? "the handler changes the key" : "the handler changes nothing");
    ResetRows();
    TVEDRIXTable& data = CachedChangesWithConflict();
    int calls = 0;
    data.OnCachedUpdateError = [&](TVEDRIXDataSet&, TVEDRIXRecord& record, const std::exception&, TUpdateType,
                                   TUpdateAction& action) {
      ++calls;
      if (helps) {
        record.FieldByName("Id").SetAsInteger(8);
        record.FieldByName("Name").SetAsString("acht");
      }
      action = calls < 1000 ? TUpdateAction::uaRetry : TUpdateAction::uaFail;
    };
    const std::int32_t code = CodeOf([&] { data.ApplyCachedUpdates(); });
    if (helps) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(StoredIds(), (std::vector<int>{1, 2, 4, 7, 8}));
      TVEDRIXTable& check = NewTable("People");
      check.Open();
      EXPECT_EQ(check.Lookup("Id", 8, "Name"), TVariant("acht"));
      EXPECT_EQ(check.Lookup("Id", 7, "Name"), TVariant("taken"));
      check.Close();
    } else {
      EXPECT_EQ(code, VEDRIX_KEYVIOL);
      EXPECT_GT(calls, 1);
      EXPECT_LT(calls, 1000);
      data.CancelCachedUpdates();
    }
    data.Close();
  }
}

}  // namespace
}  // namespace vedrix::testing_components
