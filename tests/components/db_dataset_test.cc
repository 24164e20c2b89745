// Database binding of engine datasets: the database is held while a flag
// needs it and released through the session when the last one clears, the
// names' guards, and the update object link.
#include <gtest/gtest.h>

#include "remote_suite.h"
#include "engine/components/table.h"
#include "engine/components/component_messages.h"
#include "engine/components/session.h"
#include "engine_dataset_fixture.h"

namespace vedrix::testing_components {
namespace {

class TUpdateObject : public TVEDRIXDataSetUpdateObject {
 public:
  TVEDRIXDataSet* DataSet() const override { return dataset_; }
  void SetDataSet(TVEDRIXDataSet* value) override { dataset_ = value; }
  void Apply(TUpdateKind) override {}

 private:
  TVEDRIXDataSet* dataset_ = nullptr;
};

class DBDataSetTest : public EngineDataSetTest {
 protected:
  void SetUp() override {
    EngineDataSetTest::SetUp();
    CreatePeople({{1, "one", 1}});
    db_->Close();
  }
};

TEST_F(DBDataSetTest, TheDatabaseIsHeldWhileAFlagNeedsIt) {
  VEDRIX_LOCAL_ONLY("a folder path as database name opens the folder itself; a remote session reaches only the server's named databases");
  // A temporary database of the folder's path, freed with the last user.
  TVEDRIXSession& session = Globals().DefaultSession();
  const int before = session.DatabaseCount();
  TVEDRIXTable a;
  a.SetDatabaseName(dir_.Path());
  a.SetTableName("People");
  TVEDRIXTable b;
  b.SetDatabaseName(dir_.Path());
  b.SetTableName("People");
  a.Open();
  b.Open();
  ASSERT_NE(a.Database(), nullptr);
  EXPECT_EQ(a.Database(), b.Database());
  EXPECT_EQ(a.DBHandle(), a.Database()->Handle());
  EXPECT_EQ(a.Database()->DataSetCount(), 2);
  EXPECT_EQ(session.DatabaseCount(), before + 1);
  // A metadata flag keeps the database past the close of the dataset.
  EXPECT_FALSE(a.SetDBFlag(3, true));
  a.Close();
  EXPECT_NE(a.Database(), nullptr);
  EXPECT_TRUE(a.SetDBFlag(3, false));
  EXPECT_EQ(a.Database(), nullptr);
  EXPECT_FALSE(a.SetDBFlag(16, true));
  EXPECT_EQ(a.DBFlags(), 0);
  EXPECT_TRUE(b.Database()->Connected());
  b.Close();
  EXPECT_EQ(b.Database(), nullptr);

  // The database component closes its datasets when it disconnects.
  TVEDRIXTable& c = NewTable("People");
  c.Open();
  db_->Close();
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.Database(), nullptr);
}

TEST_F(DBDataSetTest, NamesAreCheckedAndAFailedOpenReleasesTheDatabase) {
  TVEDRIXTable& t = NewTable("People");
  t.SetSessionName("Nobody");
  EXPECT_EQ(ErrorText([&] { t.Open(); }), "Session name 'Nobody' is not valid");
  t.SetSessionName("");
  t.SetDatabaseName("C:/data");
  EXPECT_EQ(t.DatabaseName(), "C:\\data");
  t.SetDatabaseName("Main");
  t.Open();
  EXPECT_EQ(ErrorText([&] { t.SetDatabaseName("Other"); }), "Operation bei ge\xF6" "ffneter Datenmenge nicht m\xF6" "glich");
  t.Close();
  t.SetDBFlag(3, true);
  EXPECT_EQ(ErrorText([&] { t.SetDatabaseName("Other"); }), SDatabaseOpen);
  t.SetDBFlag(3, false);
  // A table that does not exist: the open fails and the flag goes again.
  t.SetTableName("Missing");
  EXPECT_NE(CodeOf([&] { t.Open(); }), 0);
  EXPECT_EQ(t.DBFlags(), 0);
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(DBDataSetTest, AnUpdateObjectServesOneDataset) {
  TUpdateObject update;
  TVEDRIXTable& a = NewTable("People");
  TVEDRIXTable& b = NewTable("People");
  a.SetUpdateObject(&update);
  EXPECT_EQ(update.DataSet(), &a);
  b.SetUpdateObject(&update);
  EXPECT_EQ(a.UpdateObject(), nullptr);
  EXPECT_EQ(update.DataSet(), &b);
  b.SetUpdateObject(nullptr);
  EXPECT_EQ(update.DataSet(), nullptr);
}

}  // namespace
}  // namespace vedrix::testing_components
