// Table operations that work on a cursor of their own (the definitions of a
// closed table, header values, maintenance with the table closed or open)
// on a local and on a remote session: the remote answers and the table's
// state afterwards equal the local ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/table.h"
#include "engine/components/table_cursor_use.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/server/client/remote_cursor.h"
#include "remote_dataset_fixture.h"

namespace vedrix::testing_components {
namespace {

class TableRemoteTest : public RemoteDataSetTest {
 protected:
  void SetUp() override {
    RemoteDataSetTest::SetUp();
    CreatePeople({{1, "one", 10}, {2, "two", 20}, {3, "three", 30}});
  }

  // The definitions and header values of People read by a closed table.
  std::vector<std::string> Definitions(bool remote) {
    TVEDRIXTable& table = TableOf(remote, "People");
    table.UpdateFieldDefs();
    table.UpdateIndexDefs();
    std::vector<std::string> out;
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const auto& def = table.FieldDefs()[i];
      out.push_back(def.Name() + ":" + std::to_string(static_cast<int>(def.DataType())) + ":" +
                    std::to_string(def.Size()));
    }
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
      const auto& def = table.IndexDefs()[i];
      out.push_back(def.Name() + "(" + def.Fields() + ")");
    }
    // The full-text word rules, which the cursor interface does not carry.
    std::string stop_words;
    for (const std::string& word : table.TextIndexStopWords()) stop_words += word + " ";
    out.push_back("stop words " + stop_words + "spaces '" + table.TextIndexSpaceChars() + "' includes '" +
                  table.TextIndexIncludeChars() + "'");
    // Header values, read through a cursor that is never opened.
    out.push_back("version " + table.VersionNum() + " locale " + std::to_string(table.LocaleID()) + " pages " +
                  std::to_string(table.IndexPageSize()) + " blocks " + std::to_string(table.BlobBlockSize()) +
                  " description '" + table.Description() + "' encrypted " + std::to_string(table.Encrypted()));
    return out;
  }
};

class TableRemoteBothWays : public TableRemoteTest, public testing::WithParamInterface<bool> {};

TEST_F(TableRemoteTest, AClosedTableReadsTheSameDefinitionsThroughTheServer) {
  const std::vector<std::string> local = Definitions(false);
  ASSERT_GE(local.size(), 7u);
  EXPECT_EQ(Definitions(true), local);
}

TEST_F(TableRemoteTest, ATemporaryCursorOfARemoteTableIsAServerCursor) {
  TVEDRIXTable& table = TableOf(true, "People");
  {
    TTableCursorUse use(table, {.Flag = 3, .Open = true});
    EXPECT_FALSE(use.Own());
    EXPECT_NE(dynamic_cast<TRemoteDataCursor*>(&use.Cursor()), nullptr);
    EXPECT_EQ(use.Cursor().TotalRecordCount(), 3);
  }
  table.Open();
  TTableCursorUse own(table, {.Flag = 3, .Open = true});
  EXPECT_TRUE(own.Own());
  EXPECT_EQ(&own.Cursor(), table.Handle());
}

// Maintenance with the table closed and open, on either side; afterwards a
// fresh local table must see what the operation did.
TEST_P(TableRemoteBothWays, MaintenanceThroughATemporaryCursor) {
  const bool remote = GetParam();
  TVEDRIXTable& table = TableOf(remote, "People");
  table.AddIndex("ByBoth", "Score;Name", {});
  EXPECT_TRUE(table.VerifyTable());
  table.OptimizeTable("", true);
  table.RenameTable("Folk");

  TVEDRIXTable& folk = TableOf(remote, "Folk");
  folk.Open();
  EXPECT_EQ(Ids(folk), (std::vector<int>{1, 2, 3}));
  folk.SetIndexName("ByBoth");
  folk.First();
  EXPECT_EQ(folk.FieldByName("Id").AsInteger(), 1);
  folk.Close();
  folk.EmptyTable();
  folk.DeleteAllIndexes();

  TVEDRIXTable& check = NewTable("Folk");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 0);
  check.UpdateIndexDefs();
  EXPECT_LT(check.IndexDefs().IndexOf("ByBoth"), 0);
  EXPECT_LT(check.IndexDefs().IndexOf("ByName"), 0);
  EXPECT_LT(check.IndexDefs().IndexOf("ByScore"), 0);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, TableRemoteBothWays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace vedrix::testing_components
