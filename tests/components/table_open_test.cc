// Opening a table component by name, index selection, the facts of the
// table, locks, master-detail and the provider answers.
#include <gtest/gtest.h>

#include "remote_suite.h"
#include "engine/components/session.h"
#include "engine/components/table_messages.h"
#include "platform/db/data_link.h"
#include "platform/db/db_messages.h"
#include "table_fixture.h"

namespace vedrix::testing_components {
namespace {

using F = TFieldType;

// The tests count on the rows FillDays writes: 21 days with TagID 1 to 21, seven to a week, so KW
// runs from 1 to 3. Row n carries the date 46023 + n - 1.
class TableOpenTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    TVEDRIXTable& days = CreateDayTable("Days");
    days.Open();
    FillDays(days, 21);
    // Left closed so that a test can pick its own way of opening Days: read-only, exclusive, or
    // after adding an index.
    days.Close();
  }
};

TEST_F(TableOpenTest, NamesPathsAndExistence) {
  VEDRIX_LOCAL_ONLY("tables are opened by folder paths, which a remote session cannot name; it reaches only the server's named databases");
  TVEDRIXTable& table = NewTable("");
  // With neither a name nor a file behind it, the component answers state questions quietly; the
  // open is what raises.
  EXPECT_FALSE(table.Exists());
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(ErrorText([&] { table.Open(); }), SMissingTableName);

  TVEDRIXTable& by_path = NewTable("x");
  by_path.SetDatabaseName("");
  // A path given as table name is split: the last part becomes the table name, the folder before
  // it the database name.
  by_path.SetTableName(dir_.Path() + "/Days");
  EXPECT_EQ(by_path.TableName(), "Days");
  std::string folder = dir_.Path();
  // The folder comes back with backslashes even though the path was given with slashes, so the
  // expected text is converted the same way.
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(by_path.DatabaseName(), folder);
  by_path.Open();
  EXPECT_EQ(by_path.RecordCount(), 21);
  EXPECT_EQ(by_path.FullTableName(), folder + "\\Days");
  // Name and exclusive mode take effect at the open, so both setters refuse while the table is
  // open.
  EXPECT_EQ(ErrorText([&] { by_path.SetTableName("Other"); }), db_messages::SDataSetOpen);
  EXPECT_EQ(ErrorText([&] { by_path.SetExclusive(true); }), db_messages::SDataSetOpen);
  by_path.Close();

  EXPECT_FALSE(NewTable("Nope").Exists());
  EXPECT_NE(CodeOf([&] { NewTable("Nope").Open(); }), 0);
  EXPECT_EQ(table.EngineVersion(), "4.31 Build 3");
}

TEST_F(TableOpenTest, ReadOnlyAndExclusiveOpens) {
  TVEDRIXTable& reader = NewTable("Days");
  reader.SetReadOnly(true);
  reader.Open();
  EXPECT_FALSE(reader.CanModify());
  EXPECT_NE(CodeOf([&] { reader.Append(); }), 0);
  reader.Close();

  TVEDRIXTable& owner = NewTable("Days");
  owner.SetExclusive(true);
  owner.Open();
  EXPECT_TRUE(owner.CanModify());
  // An exclusive owner shuts out even a second component of the same fixture, and the failing open
  // reports this exact code.
  EXPECT_EQ(CodeOf([&] { NewTable("Days").Open(); }), 11013);
}

TEST_F(TableOpenTest, IndexSelectionByNameAndByFields) {
  TVEDRIXTable& table = NewTable("Days");
  table.SetIndexFieldNames("KW");  // closed: resolved now already
  EXPECT_EQ(table.IndexFieldNames(), "KW");
  // The list is matched against the existing indexes at the call, even on a closed table. The
  // message is single-byte text, with 0xFC for the ü.
  EXPECT_EQ(ErrorText([&] { table.SetIndexFieldNames("Monat"); }),
            "Kein Index f\xFC" "r die Felder 'Monat' vorhanden");
  table.Open();
  table.Last();
  EXPECT_EQ(table.FieldByName("KW").AsInteger(), 3);
  EXPECT_EQ(table.IndexFieldCount(), 1);
  table.SetIndexFieldNames("Datum");  // Datum_sx: an exact list before Datum;KW
  EXPECT_EQ(table.IndexFieldCount(), 1);
  // The days start at 46023, so adding 5 gives the sixth row and TagID 6.
  EXPECT_TRUE(table.FindKey({TVariant(TDateTime(46023.0 + 5))}));
  EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 6);
  table.SetIndexName("TagKategorie_SX");
  // Choosing an index by name clears the field list; the two properties are alternative ways to
  // select one.
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.First();
  // Nulls sort before other values in this index, so the first row is one without a category.
  EXPECT_TRUE(table.FieldByName("TagKategorie").IsNull());
  EXPECT_NE(CodeOf([&] { table.SetIndexName("Missing"); }), 0);
  // An empty name goes back to the TagID order, where the first row is 1.
  table.SetIndexName("");
  table.First();
  EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 1);
  table.Close();

  TVEDRIXTable& named = NewTable("Days");
  named.SetIndexName("Missing");  // closed: the open raises
  EXPECT_NE(CodeOf([&] { named.Open(); }), 0);
  // A failed open has to leave the component as if it had not been tried: inactive and with no
  // flags.
  EXPECT_FALSE(named.Active());
  EXPECT_EQ(named.DBFlags(), 0);
}

TEST_F(TableOpenTest, LocksOfTheOpenTable) {
  // Locks exclude other sessions; the second component lives in one.
  TVEDRIXSession second("Second");
  TVEDRIXDatabase second_db(&second);
  second_db.SetDatabaseName("Main2");
  second_db.SetDirectory(dir_.Path());
  TVEDRIXTable& table = NewTable("Days");
  TVEDRIXTable& other = NewTable("Days");
  // Both names are needed: the session, and the database registered in that session for the same
  // folder.
  other.SetSessionName("Second");
  other.SetDatabaseName("Main2");
  EXPECT_NE(CodeOf([&] { table.LockTable(); }), 0);  // closed
  table.Open();
  other.Open();
  table.LockTable();
  EXPECT_TRUE(table.TableIsLocked());
  other.First();
  // The table lock still lets the other session open and move, but not change a row. Edit and Post
  // share one lambda because the check does not care which of them raises.
  EXPECT_NE(CodeOf([&] {
              other.Edit();
              other.Post();
            }),
            0);
  // Leaves the edit state in case Edit went through and Post was the one refused.
  other.Cancel();
  table.UnlockTable();
  EXPECT_FALSE(table.TableIsLocked());

  other.First();
  EXPECT_FALSE(other.RecordIsLocked());

  EXPECT_TRUE(table.LockSemaphore(3));
  // A semaphore taken by another session is answered with false, not with an exception.
  EXPECT_FALSE(other.LockSemaphore(3));
  EXPECT_TRUE(table.UnlockSemaphore(3));
  EXPECT_TRUE(other.LockSemaphore(3));
  // The component outlives this scope, so it has to let go of the second session before second_db
  // and second are destroyed.
  other.Close();
}

TEST_F(TableOpenTest, DetailFollowsItsMasterOnTwoLinkFieldsAndFillsNewRecords) {
  TVEDRIXTable& master = NewTable("Master");
  master.FieldDefs().Add({.Name = "KW", .DataType = F::ftInteger});
  master.FieldDefs().Add({.Name = "Monat", .DataType = F::ftInteger});
  master.CreateTable({});
  master.Open();
  // The first two rows match weeks in Days; the pair 7 and 2 matches no row and gives the empty
  // detail later on.
  for (auto [kw, monat] : {std::pair{1, 1}, {2, 1}, {7, 2}}) {
    master.Append();
    master.FieldByName("KW").SetAsInteger(kw);
    master.FieldByName("Monat").SetAsInteger(monat);
    master.Post();
  }
  TVEDRIXTable& detail = NewTable("Days");
  detail.AddIndex("KW_Monat", "KW;Monat", 0);
  TDataSource source(&master);
  detail.SetIndexName("KW_Monat");
  detail.SetMasterSource(&source);
  // Master fields pair with the fields of the detail's index by position, so both lists use the
  // order KW, Monat.
  detail.SetMasterFields("KW;Monat");
  master.First();
  detail.Open();
  EXPECT_TRUE(detail.Ranged());
  EXPECT_EQ(detail.RecordCount(), 7);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 7);
  for (detail.First(); !detail.Eof(); detail.Next()) EXPECT_EQ(detail.FieldByName("KW").AsInteger(), 2);
  master.Next();
  EXPECT_TRUE(detail.IsEmpty());
  // The range is empty here, so the values in the new row can only come from the master's current
  // row.
  detail.Append();
  EXPECT_EQ(detail.FieldByName("KW").AsInteger(), 7);
  EXPECT_EQ(detail.FieldByName("Monat").AsInteger(), 2);
  detail.Post();
  // The new row lies inside the range 7 and 2, so it is counted at once.
  EXPECT_EQ(detail.RecordCount(), 1);

  std::vector<TField*> master_fields;
  std::vector<TField*> detail_fields;
  detail.GetDetailLinkFields(master_fields, detail_fields);
  ASSERT_EQ(master_fields.size(), 2u);
  EXPECT_EQ(master_fields[1]->FieldName(), "Monat");
  ASSERT_EQ(detail_fields.size(), 2u);
  EXPECT_EQ(detail_fields[0]->FieldName(), "KW");

  master.Close();  // the master goes: the range goes
  EXPECT_FALSE(detail.Ranged());
  // The 21 filled rows plus the one appended above.
  EXPECT_EQ(detail.RecordCount(), 22);

  TDataSource back(&detail);
  EXPECT_THROW(master.SetMasterSource(&back), std::exception);  // circular
}

TEST_F(TableOpenTest, GotoCurrentNeedsTheSameTable) {
  TVEDRIXTable& a = NewTable("Days");
  TVEDRIXTable& b = NewTable("days");
  a.SetIndexName("KW_sx");
  a.Open();
  b.Open();
  b.MoveBy(9);
  // The position is carried over by record, not by row number: a runs in KW order and b in its
  // default order. The table name matches without regard to case.
  a.GotoCurrent(b);
  EXPECT_EQ(a.FieldByName("TagID").AsInteger(), 10);
  a.Next();
  // Row 10 lies in week 2, which covers rows 8 to 14, so the next row in KW order is still in week
  // 2.
  EXPECT_EQ(a.FieldByName("KW").AsInteger(), 2);

  TVEDRIXTable& other = CreateDayTable("Other");
  other.Open();
  FillDays(other, 1);
  // The same structure is not enough; both components must stand on the same table.
  EXPECT_EQ(ErrorText([&] { a.GotoCurrent(other); }), SIncompatibleTables);
}

TEST_F(TableOpenTest, ProviderAnswers) {
  TVEDRIXTable& table = NewTable("");
  table.PSSetCommandText("Days");
  EXPECT_EQ(table.PSGetTableName(), "Days");
  // Key fields and index definitions are read while the table is still closed.
  EXPECT_EQ(table.PSGetKeyFields(), "TagID");
  // Without fields no index has all its fields in the dataset yet.
  EXPECT_EQ(table.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(table.PSGetIndexDefs().size(), 5u);
  std::unique_ptr<TIndexDef> order;
  table.SetIndexFieldNames("KW");
  table.Open();
  order = table.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Name(), "KW_sx");
  TParams params;
  // Parameters are applied by position to the fields of the active index, so the nameless value 2
  // becomes a range on KW, which holds seven rows.
  params.Add({}, TVariant(2));
  table.PSSetParams(params);
  EXPECT_TRUE(table.Ranged());
  EXPECT_EQ(table.RecordCount(), 7);
  // An empty set takes the range away and brings all 21 rows back.
  table.PSSetParams(TParams());
  EXPECT_FALSE(table.Ranged());
  EXPECT_EQ(table.RecordCount(), 21);
}

}  // namespace
}  // namespace vedrix::testing_components
