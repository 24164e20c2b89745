// Two real processes editing one record through engine datasets: under the
// pessimistic protocol the second gets the lock error at edit time and its
// OnEditError retry succeeds once the first released the record; under the
// optimistic protocol the second gets the changed-record error at post;
// and a cached change that another process overtook fails to apply and
// stays in the cache.
#include <gtest/gtest.h>

#include "../child_process.h"
#include "engine/components/table.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_engine.h"
#include "engine/lib/error_codes.h"
#include "engine_dataset_fixture.h"

namespace vedrix::testing_components {
namespace {

// The objects one process needs: globals, short lock waits, database Main.
struct TProcessSide {
  explicit TProcessSide(const std::string& path, TLockProtocol protocol) {
    globals.Session().SetLockRetryCount(1);
    globals.Session().SetLockWaitTime(5);
    globals.Session().SetLockProtocol(protocol);
    db.SetDatabaseName("Main");
    db.SetDirectory(path);
    table.SetDatabaseName("Main");
    table.SetTableName("People");
  }
  ~TProcessSide() { table.Close(); }
  TVEDRIXGlobals globals;
  TVEDRIXDatabase db;
  TVEDRIXTable table;
};

class EngineDataSetProcessTest : public ::testing::Test {
 protected:
  TScratchDir dir_;
};

TEST_F(EngineDataSetProcessTest, PessimisticEditWaitsForTheOtherProcessAndRetries) {
  const std::string path = dir_.Path();
  test::TChildProcess child([path](test::TChildChannel& parent) {
    if (parent.Receive() != 'g') return 50;
    TProcessSide side(path, TLockProtocol::lpPessimistic);
    side.table.Open();
    side.table.Edit();  // holds the lock of Id 1
    side.table.FieldByName("Name").SetAsString("child");
    parent.Send('e');
    if (parent.Receive() != 'r') return 51;
    side.table.Post();  // releases it
    parent.Send('p');
    return parent.Receive() == 'q' ? 0 : 52;
  });
  TProcessSide side(path, TLockProtocol::lpPessimistic);
  side.db.Execute("CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  side.db.Execute("INSERT INTO People (Id, Name) VALUES (1, 'one')");
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'e');
  TVEDRIXTable& data = side.table;
  data.Open();
  EXPECT_EQ(CodeOf([&] { data.Edit(); }), VEDRIX_RECLOCKFAILED);
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);

  // The error event lets the other process finish, then retries; the
  // retried edit finds the record changed since it was read (8708) and is
  // retried once more after a refresh.
  std::vector<int> codes;
  data.OnEditError = [&](TDataSet& ds, EDatabaseError& error, TDataAction& action) {
    auto* engine_error = dynamic_cast<EVEDRIXEngineError*>(&error);
    codes.push_back(engine_error != nullptr ? engine_error->ErrorCode() : -1);
    if (codes.size() == 1) {
      child.Send('r');
      EXPECT_EQ(child.Receive(), 'p');
    } else {
      static_cast<TVEDRIXTable&>(ds).Refresh();
    }
    action = codes.size() < 4 ? TDataAction::daRetry : TDataAction::daFail;
  };
  data.Edit();
  EXPECT_EQ(data.State(), TDataSetState::dsEdit);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0], VEDRIX_RECLOCKFAILED);
  EXPECT_EQ(data.FieldByName("Name").AsString(), "child");
  data.FieldByName("Name").SetAsString("parent");
  data.Post();
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  TVEDRIXTable check;
  check.SetDatabaseName("Main");
  check.SetTableName("People");
  check.Open();
  EXPECT_EQ(check.FieldByName("Name").AsString(), "parent");
}

TEST_F(EngineDataSetProcessTest, OptimisticPostFindsTheRecordChangedByTheOtherProcess) {
  const std::string path = dir_.Path();
  test::TChildProcess child([path](test::TChildChannel& parent) {
    if (parent.Receive() != 'g') return 50;
    TProcessSide side(path, TLockProtocol::lpOptimistic);
    side.table.Open();
    side.table.Edit();
    side.table.FieldByName("Name").SetAsString("child");
    side.table.Post();
    parent.Send('p');
    return parent.Receive() == 'q' ? 0 : 52;
  });
  TProcessSide side(path, TLockProtocol::lpOptimistic);
  side.db.Execute("CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  side.db.Execute("INSERT INTO People (Id, Name) VALUES (1, 'one')");
  TVEDRIXTable& data = side.table;
  data.Open();
  data.Edit();  // no lock under the optimistic protocol
  data.FieldByName("Name").SetAsString("parent");
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'p');
  EXPECT_EQ(CodeOf([&] { data.Post(); }), VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(data.State(), TDataSetState::dsEdit);
  data.Cancel();
  data.Refresh();
  EXPECT_EQ(data.FieldByName("Name").AsString(), "child");
  // Editing again from the fresh record succeeds.
  data.Edit();
  data.FieldByName("Name").SetAsString("parent");
  data.Post();
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(EngineDataSetProcessTest, ACachedChangeOvertakenByAnotherProcessStaysCached) {
  const std::string path = dir_.Path();
  test::TChildProcess child([path](test::TChildChannel& parent) {
    if (parent.Receive() != 'g') return 50;
    TProcessSide side(path, TLockProtocol::lpPessimistic);
    side.db.Execute("UPDATE People SET Name = 'child' WHERE Id = 2");
    parent.Send('u');
    return parent.Receive() == 'q' ? 0 : 52;
  });
  TProcessSide side(path, TLockProtocol::lpPessimistic);
  side.db.Execute("CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  side.db.Execute("INSERT INTO People (Id, Name) VALUES (1, 'one')");
  side.db.Execute("INSERT INTO People (Id, Name) VALUES (2, 'two')");
  TVEDRIXTable& data = side.table;
  data.Open();
  data.BeginCachedUpdates();
  ASSERT_TRUE(data.Locate("Id", 2, 0));
  data.Edit();
  data.FieldByName("Name").SetAsString("cached");
  data.Post();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'u');
  EXPECT_EQ(CodeOf([&] { data.ApplyCachedUpdates(); }), VEDRIX_KEYORRECDELETED);
  EXPECT_TRUE(data.CachingUpdates());
  EXPECT_EQ(data.Lookup("Id", 2, "Name"), TVariant("cached"));
  // The event can skip it; the dataset then leaves cached mode.
  int calls = 0;
  data.OnCachedUpdateError = [&](TVEDRIXDataSet&, TVEDRIXRecord&, const std::exception&, TUpdateType type,
                                 TUpdateAction& action) {
    ++calls;
    EXPECT_EQ(type, TUpdateType::utUpdate);
    action = TUpdateAction::uaSkip;
  };
  data.ApplyCachedUpdates();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(data.CachingUpdates());
  EXPECT_EQ(data.Lookup("Id", 2, "Name"), TVariant("child"));
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace vedrix::testing_components
