// The provider answers of the database-bound datasets, driven the way the
// framework's data provider drives them: rows read into a delta and applied
// back through a table and through a query (OnUpdateRecord, an update
// object's SQL with "OLD_" parameters, the provider's own SQL), the
// transaction and statement answers with their database flag, the update
// errors, the query's command answers, and the session binding of a
// database component made before its session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_messages.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "platform/db/db_messages.h"
#include "platform/db/provider.h"
#include "table_fixture.h"

namespace vedrix::testing_components {
namespace {

constexpr std::uint16_t kFlag6 = 1u << 6;

// An update object of the statement kind: one SQL text per update kind.
class TUpdateSQL : public TVEDRIXDataSetUpdateSQLObject {
 public:
  std::vector<std::string> ModifySQL, InsertSQL, DeleteSQL;
  TVEDRIXDataSet* DataSet() const override { return dataset_; }
  void SetDataSet(TVEDRIXDataSet* value) override { dataset_ = value; }
  void Apply(TUpdateKind) override {}
  std::vector<std::string> GetSQL(TUpdateKind kind) const override {
    switch (kind) {
      case TUpdateKind::ukModify: return ModifySQL;
      case TUpdateKind::ukInsert: return InsertSQL;
      default: return DeleteSQL;
    }
  }

 private:
  TVEDRIXDataSet* dataset_ = nullptr;
};

class ProviderTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    TVEDRIXTable& table = NewTable("People");
    for (auto [name, type, size] : {std::tuple{"ID", TFieldType::ftInteger, 0}, {"Name", TFieldType::ftString, 20},
                                    {"Age", TFieldType::ftInteger, 0}, {"Note", TFieldType::ftMemo, 0}}) {
      TVEDRIXFieldDefValues values;
      values.Name = name;
      values.DataType = type;
      values.Size = size;
      table.FieldDefs().Add(values);
    }
    table.IndexDefs().Add("", "ID", ixPrimary | ixUnique, {}, TIndexCompression::icNone, false);
    table.CreateTable(TVEDRIXTable::TTableOptions{});
    table.Open();
    for (auto [id, name, age] : {std::tuple{1, "Anna", 30}, {2, "Jonas", 40}, {3, "Lena", 50}}) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(id);
      table.FieldByName("Name").SetAsString(name);
      table.FieldByName("Age").SetAsInteger(age);
      table.Post();
    }
    table.Close();
    update_sql_.ModifySQL = {"UPDATE People SET Name = :Name, Age = :Age,", "Note = :Note WHERE ID = :OLD_ID"};
    update_sql_.InsertSQL = {"INSERT INTO People (ID, Name, Age) VALUES (:ID, :Name, :Age)"};
    update_sql_.DeleteSQL = {"DELETE FROM People WHERE ID = :OLD_ID AND Name = :OLD_NAME"};
  }

  // "ID:Name:Age" of every row in ID order, read through a fresh query.
  std::string Rows() {
    TVEDRIXQuery query;
    query.SetDatabaseName("Main");
    query.SetSQL("SELECT ID, Name, Age FROM People ORDER BY ID");
    query.Open();
    std::string text;
    for (; !query.Eof(); query.Next()) {
      if (!text.empty()) text += " ";
      text += query.FieldByName("ID").AsString() + ":" + query.FieldByName("Name").AsString() + ":" +
              query.FieldByName("Age").AsString();
    }
    return text;
  }

  // Changes one row of each kind in `delta` (rows as read: 1 Anna, 2 Jonas,
  // 3 Lena).
  static void ChangeEachKind(TDeltaDataSet& delta) {
    delta.ModifyRow(0, "Name", TVariant("Annette"));
    delta.DeleteRow(1);
    delta.InsertRow({{"ID", TVariant(4)}, {"Name", TVariant("Mia")}, {"Age", TVariant(20)}});
  }

  TUpdateSQL update_sql_;
};

TEST_F(ProviderTest, ATableAppliesEachKindThroughItsUpdateObject) {
  TVEDRIXTable& table = NewTable("People");
  table.SetUpdateObject(&update_sql_);
  TDataSetProvider provider(table);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  EXPECT_FALSE(table.Active());  // opened for the read only
  ASSERT_EQ(delta->RowCount(), 3);
  ChangeEachKind(*delta);

  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  // The modify kept Age from the row as read (its new value is unassigned)
  // and found the row by OLD_ID.
  EXPECT_EQ(Rows(), "1:Annette:30 3:Lena:50 4:Mia:20");
  // Nothing holds the database afterwards.
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(table.Database(), nullptr);
}

TEST_F(ProviderTest, AQueryAppliesEachKindThroughItsUpdateObjectAndItsOwnSQL) {
  TVEDRIXQuery query;
  query.SetDatabaseName("Main");
  query.SetSQL("SELECT * FROM People WHERE Age >= :MinAge ORDER BY Name DESC");
  query.ParamByName("MinAge").SetAsInteger(0);
  query.SetUpdateObject(&update_sql_);
  TDataSetProvider provider(query);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  ASSERT_EQ(delta->RowCount(), 3);
  // Read in the query's order: Lena, Jonas, Anna.
  EXPECT_EQ(delta->FieldByName("Name").AsString(), "Lena");
  delta->ModifyRow(2, "Age", TVariant(31));  // Anna
  delta->DeleteRow(0);                       // Lena
  delta->InsertRow({{"ID", TVariant(5)}, {"Name", TVariant("Ole")}, {"Age", TVariant(60)}});
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(Rows(), "1:Anna:31 2:Jonas:40 5:Ole:60");

  // Without an update object the provider writes the rows itself, on the
  // table the query names, finding them by every field as read.
  query.SetUpdateObject(nullptr);
  delta = provider.GetRecords();
  ASSERT_EQ(delta->RowCount(), 3);  // Ole, Jonas, Anna
  delta->ModifyRow(1, "Name", TVariant("Jo"));
  delta->DeleteRow(2);
  delta->InsertRow({{"ID", TVariant(6)}, {"Name", TVariant("Pia")}});
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(Rows(), "2:Jo:40 5:Ole:60 6:Pia:");
}

TEST_F(ProviderTest, OnUpdateRecordComesFirstAndOnlyAppliedCounts) {
  TVEDRIXTable& table = NewTable("People");
  table.SetUpdateObject(&update_sql_);
  std::vector<std::string> seen;
  TUpdateAction answer = TUpdateAction::uaApplied;
  table.OnUpdateRecord = [&](TDataSet& delta, TUpdateKind kind, TUpdateAction& action) {
    EXPECT_EQ(action, TUpdateAction::uaFail);
    seen.push_back(std::to_string(static_cast<int>(kind)) + ":" + delta.FieldByName("Name").AsString());
    action = answer;
  };
  TDataSetProvider provider(table);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  ChangeEachKind(*delta);
  // The handler wrote nothing but said it did: the update object is not asked.
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:Annette", "2:Jonas", "1:Mia"}));
  EXPECT_EQ(Rows(), "1:Anna:30 2:Jonas:40 3:Lena:50");
  // Any other answer leaves the row to the update object.
  answer = TUpdateAction::uaSkip;
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(Rows(), "1:Annette:30 3:Lena:50 4:Mia:20");
}

TEST_F(ProviderTest, ARowNobodyMatchesFailsWithTheGermanErrorAndTheRunRollsBack) {
  TVEDRIXTable& table = NewTable("People");
  table.SetUpdateObject(&update_sql_);
  TDataSetProvider provider(table);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  delta->ModifyRow(0, "Name", TVariant("Annette"));
  delta->DeleteRow(2);  // Lena, whose name another user changes meanwhile
  TVEDRIXTable& other = NewTable("People");
  other.Open();
  other.Last();
  other.Edit();
  other.FieldByName("Name").SetAsString("Lene");
  other.Post();
  other.Close();

  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 1);
  ASSERT_EQ(provider.Errors().size(), 1u);
  EXPECT_EQ(provider.Errors()[0].Row, 2);
  EXPECT_EQ(provider.Errors()[0].Kind, TUpdateKind::ukDelete);
  EXPECT_EQ(provider.Errors()[0].Message, db_messages::SRecordChanged);
  EXPECT_EQ(provider.Errors()[0].ErrorCode, 0);
  // More errors than allowed: the run's transaction is rolled back, the
  // modify of Anna included, and nothing holds the database.
  EXPECT_EQ(Rows(), "1:Anna:30 2:Jonas:40 3:Lene:50");
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_FALSE(db_->InTransaction());

  // With room for one error the rest is committed.
  EXPECT_EQ(provider.ApplyUpdates(*delta, 1), 1);
  EXPECT_EQ(Rows(), "1:Annette:30 2:Jonas:40 3:Lene:50");

  // The provider's own statements report the same when nobody matches.
  table.SetUpdateObject(nullptr);
  EXPECT_EQ(provider.ApplyUpdates(*delta, -1), 2);
  for (const auto& error : provider.Errors()) EXPECT_EQ(error.Message, db_messages::SRecordChanged);
}

TEST_F(ProviderTest, UpdateSQLParametersTakeOldNewAndUnassignedValues) {
  TVEDRIXTable& table = NewTable("People");
  table.SetUpdateObject(&update_sql_);
  TDataSetProvider provider(table);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  // The key itself changes: OLD_ID finds the row, ID gives the new key;
  // the lower-case "old_" prefix counts too.
  update_sql_.ModifySQL = {"UPDATE People SET ID = :ID, Note = :Note WHERE ID = :old_ID AND Age = :Age"};
  delta->ModifyRow(1, "ID", TVariant(20));
  delta->ModifyRow(1, "Note", TVariant("memo text"));
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(Rows(), "1:Anna:30 3:Lena:50 20:Jonas:40");
  TVEDRIXQuery query;
  query.SetDatabaseName("Main");
  query.SetSQL("SELECT Note FROM People WHERE ID = 20");
  query.Open();
  EXPECT_EQ(query.FieldByName("Note").AsString(), "memo text");
  query.Close();

  // A new value of Null is a value: the field becomes empty.
  delta = provider.GetRecords();
  update_sql_.ModifySQL = {"UPDATE People SET Age = :Age WHERE ID = :OLD_ID"};
  delta->ModifyRow(0, "Age", TVariant());
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(Rows(), "1:Anna: 3:Lena:50 20:Jonas:40");

  // A parameter that names no field is left as it is: it has no type, and
  // the statement fails with the parameter's name.
  update_sql_.ModifySQL = {"UPDATE People SET Age = :Nothing WHERE ID = :OLD_ID"};
  delta = provider.GetRecords();
  delta->ModifyRow(0, "Age", TVariant(1));
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 1);
  EXPECT_EQ(provider.Errors()[0].Message, "No parameter type for parameter 'Nothing'");
  EXPECT_EQ(table.DBFlags(), 0);
}

TEST_F(ProviderTest, TransactionAnswersHoldTheDatabaseThroughFlag6) {
  TVEDRIXTable& table = NewTable("People");
  EXPECT_EQ(table.PSGetQuoteChar(), "\"");
  EXPECT_FALSE(table.PSIsSQLBased());
  EXPECT_TRUE(table.PSIsSQLSupported());
  EXPECT_FALSE(table.PSInTransaction());

  table.PSStartTransaction();
  EXPECT_EQ(table.DBFlags(), kFlag6);
  ASSERT_EQ(table.Database(), db_.get());
  EXPECT_TRUE(table.PSInTransaction());
  EXPECT_EQ(table.PSExecuteStatement("UPDATE People SET Age = Age + 1", nullptr), 3);
  EXPECT_EQ(table.DBFlags(), kFlag6);  // the statement leaves the flag as it found it
  table.PSEndTransaction(false);
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(table.Database(), nullptr);
  EXPECT_EQ(Rows(), "1:Anna:30 2:Jonas:40 3:Lena:50");

  table.PSStartTransaction();
  EXPECT_EQ(table.PSExecuteStatement("DELETE FROM People WHERE ID = 2", nullptr), 1);
  table.PSEndTransaction(true);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Rows(), "1:Anna:30 3:Lena:50");

  // A start that fails and an end without a transaction leave no flag set.
  db_->Open();
  db_->StartTransaction();
  EXPECT_TRUE(table.PSInTransaction());
  EXPECT_NE(ErrorText([&] { table.PSStartTransaction(); }), "no error");
  EXPECT_EQ(table.DBFlags(), 0);
  db_->Rollback();
  table.PSStartTransaction();
  db_->Rollback();  // behind the dataset's back
  EXPECT_NE(ErrorText([&] { table.PSEndTransaction(true); }), "no error");
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(table.Database(), nullptr);

  // The provider leaves a transaction the application started alone.
  db_->StartTransaction();
  TDataSetProvider provider(table);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  delta->ModifyRow(0, "Age", TVariant(33));
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_TRUE(db_->InTransaction());
  db_->Rollback();
  EXPECT_EQ(Rows(), "1:Anna:30 3:Lena:50");
}

TEST_F(ProviderTest, ExecuteStatementRunsWithParametersAndHandsOverAResult) {
  TVEDRIXTable& table = NewTable("People");
  TParams params;
  params.Add("Age", TVariant(45));
  EXPECT_EQ(table.PSExecuteStatement("UPDATE People SET Name = 'x' WHERE Age > :Age", &params), 1);
  EXPECT_EQ(Rows(), "1:Anna:30 2:Jonas:40 3:x:50");

  std::unique_ptr<TDataSet> result;
  params[0].SetValue(TVariant(35));
  table.PSExecuteStatement("SELECT Name FROM People WHERE Age > :Age ORDER BY Name", &params, &result);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->Active());
  EXPECT_EQ(result->FieldByName("Name").AsString(), "Jonas");
  result->Next();
  EXPECT_EQ(result->FieldByName("Name").AsString(), "x");
  // The result holds the database on its own; the table's flag is gone.
  EXPECT_EQ(table.DBFlags(), 0);
  result.reset();

  // A failing statement leaves the flag as it was, set or clear.
  std::string message;
  EXPECT_NE(CodeOf([&] { table.PSExecuteStatement("UPDATE Nowhere SET a = 1", nullptr); }, &message), 0);
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(table.Database(), nullptr);
  table.Open();
  EXPECT_FALSE(table.SetDBFlag(6, true));
  EXPECT_NE(CodeOf([&] { table.PSExecuteStatement("UPDATE Nowhere SET a = 1", nullptr); }), 0);
  EXPECT_EQ(table.DBFlags(), kFlag6 | 1u);
  EXPECT_TRUE(table.SetDBFlag(6, false));
}

TEST_F(ProviderTest, UpdateExceptionsKeepTheEngineCodeAndThePreviousError) {
  TVEDRIXTable& table = NewTable("People");
  std::exception_ptr engine_error;
  try {
    table.PSExecuteStatement("UPDATE Nowhere SET Name = 'q'", nullptr);
  } catch (const EVEDRIXEngineError&) {
    engine_error = std::current_exception();
  }
  ASSERT_NE(engine_error, nullptr);
  std::unique_ptr<EUpdateError> first = table.PSGetUpdateException(engine_error, nullptr);
  int code = 0;
  std::string message;
  try {
    std::rethrow_exception(engine_error);
  } catch (const EVEDRIXEngineError& e) {
    code = e.ErrorCode();
    message = e.what();
  }
  EXPECT_NE(code, 0);
  EXPECT_EQ(first->ErrorCode(), code);
  EXPECT_EQ(first->what(), message);
  EXPECT_EQ(first->PreviousError(), 0);
  EXPECT_EQ(first->OriginalException(), engine_error);

  std::unique_ptr<EUpdateError> second =
      table.PSGetUpdateException(std::make_exception_ptr(EDatabaseError("plain")), first.get());
  EXPECT_EQ(second->ErrorCode(), 0);
  EXPECT_EQ(second->PreviousError(), code);
  EXPECT_STREQ(second->what(), "plain");

  // The provider reports an engine failure of a row with its code.
  update_sql_.ModifySQL = {"UPDATE Nowhere SET Name = :Name"};
  table.SetUpdateObject(&update_sql_);
  TDataSetProvider provider(table);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  delta->ModifyRow(0, "Name", TVariant("y"));
  delta->ModifyRow(1, "Name", TVariant("z"));
  EXPECT_EQ(provider.ApplyUpdates(*delta, -1), 2);
  EXPECT_EQ(provider.Errors()[0].ErrorCode, code);
  EXPECT_EQ(provider.Errors()[1].PreviousError, code);
}

TEST_F(ProviderTest, TheQueryAnswersForItsCommand) {
  TVEDRIXQuery query;
  query.SetDatabaseName("Main");
  query.SetSQL("SELECT p.ID, p.Name FROM People p WHERE Age > :MinAge ORDER BY p.Name DESC, p.ID");
  EXPECT_EQ(query.PSGetTableName(), "People");
  query.ParamByName("MinAge").SetAsInteger(35);
  TDataSetProvider provider(query);
  TParams params = provider.GetParams();
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params[0].Name, "MinAge");
  EXPECT_EQ(params[0].Value, TVariant(35));

  query.Open();
  std::unique_ptr<TIndexDef> order = query.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name;ID");
  EXPECT_EQ(order->DescFields(), "Name");

  // Setting parameters closes the query; the next read uses them.
  params[0].SetValue(TVariant(45));
  provider.SetParams(params);
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.ParamByName("MinAge").AsInteger(), 45);
  EXPECT_EQ(provider.GetRecords()->RowCount(), 1);
  provider.SetParams(TParams());
  EXPECT_EQ(query.ParamByName("MinAge").AsInteger(), 45);

  // The command: a text replaces the SQL, execute is ExecSQL.
  TParams age;
  age.Add("Age", TVariant(41));
  TParams after = provider.Execute("UPDATE People SET Age = :Age WHERE ID = 2", &age);
  EXPECT_EQ(query.SQL(), "UPDATE People SET Age = :Age WHERE ID = 2");
  EXPECT_EQ(query.RowsAffected(), 1);
  ASSERT_EQ(after.Count(), 1);
  EXPECT_EQ(after[0].Value, TVariant(41));
  EXPECT_EQ(query.PSGetTableName(), "People");
  EXPECT_EQ(Rows(), "1:Anna:30 2:Jonas:41 3:Lena:50");
  provider.Execute({}, nullptr);  // the same command again
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_EQ(query.PSGetDefaultOrder(), nullptr);
}

TEST_F(ProviderTest, ATableTakesTheProvidersParametersAsARange) {
  TVEDRIXTable& table = NewTable("People");
  TDataSetProvider provider(table);
  TParams params;
  params.Add("id", TVariant(2));  // by name
  provider.SetParams(params);
  EXPECT_TRUE(table.Active());
  EXPECT_TRUE(table.Ranged());
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  ASSERT_EQ(delta->RowCount(), 1);
  EXPECT_EQ(delta->FieldByName("Name").AsString(), "Jonas");
  params[0].Name.clear();  // by position: the first key field
  params[0].SetValue(TVariant(3));
  provider.SetParams(params);
  EXPECT_EQ(provider.GetRecords()->FieldByName("Name").AsString(), "Lena");
  provider.SetParams(TParams());
  EXPECT_FALSE(table.Ranged());
  EXPECT_EQ(provider.GetRecords()->RowCount(), 3);
  EXPECT_EQ(provider.IndexDefs(ixPrimary).size(), 1u);
}

// "ID:Name" of every row of a delta, in its order.
std::string DeltaRows(TDeltaDataSet& delta) {
  std::string text;
  for (delta.First(); !delta.Eof(); delta.Next()) {
    if (!text.empty()) text += " ";
    text += delta.FieldByName("ID").AsString() + ":" + delta.FieldByName("Name").AsString();
  }
  return text;
}

TEST_F(ProviderTest, ReadingAnOpenDatasetAgainSeesWhatAnotherDatasetChanged) {
  VEDRIX_LOCAL_ONLY("the other session opens the test folder directly");
  TVEDRIXTable& table = NewTable("People");
  TDataSetProvider provider(table);
  table.Open();
  EXPECT_EQ(DeltaRows(*provider.GetRecords()), "1:Anna 2:Jonas 3:Lena");
  ASSERT_TRUE(table.Active());  // the read reset the open table, it did not reopen it

  // A dataset of another session (its own table object, as in another
  // program) changes a row, deletes one and adds one.
  TVEDRIXSession session("Other");
  TVEDRIXDatabase database(&session);
  database.SetDatabaseName("Main");
  database.SetDirectory(dir_.Path());
  TVEDRIXTable other;
  other.SetSessionName("Other");
  other.SetDatabaseName("Main");
  other.SetTableName("People");
  other.Open();
  other.Edit();
  other.FieldByName("Name").SetAsString("Anne");
  other.Post();
  other.Next();
  other.Delete();
  other.Append();
  other.FieldByName("ID").SetAsInteger(4);
  other.FieldByName("Name").SetAsString("Mia");
  other.Post();
  other.Close();

  EXPECT_EQ(DeltaRows(*provider.GetRecords()), "1:Anne 3:Lena 4:Mia");
  EXPECT_TRUE(table.Active());
}

TEST_F(ProviderTest, ADatabaseMadeBeforeItsSessionMovesIntoItWhenADatasetNeedsIt) {
  VEDRIX_LOCAL_ONLY("the second database names the test folder directly");
  TVEDRIXDatabase later_db;
  later_db.SetSessionName("Later");  // no such session yet: it stays in the default one
  later_db.SetDatabaseName("LaterDB");
  later_db.SetDirectory(dir_.Path());
  EXPECT_EQ(later_db.Session(), &Globals().DefaultSession());

  TVEDRIXSession session("Later");
  EXPECT_EQ(session.FindDatabase("LaterDB"), nullptr);
  TVEDRIXTable table;
  table.SetSessionName("Later");
  table.SetDatabaseName("LaterDB");
  table.SetTableName("People");
  table.Open();
  EXPECT_EQ(table.Database(), &later_db);
  EXPECT_EQ(later_db.Session(), &session);
  EXPECT_EQ(session.FindDatabase("LaterDB"), &later_db);
  EXPECT_EQ(Globals().DefaultSession().FindDatabase("LaterDB"), nullptr);
  EXPECT_EQ(table.RecordCount(), 3);
  table.Close();

  // The provider's first flag does the same.
  TVEDRIXDatabase other_db;
  other_db.SetSessionName("Later2");
  other_db.SetDatabaseName("OtherDB");
  other_db.SetDirectory(dir_.Path());
  TVEDRIXSession session2("Later2");
  TVEDRIXTable other;
  other.SetSessionName("Later2");
  other.SetDatabaseName("OtherDB");
  other.SetTableName("People");
  other.PSStartTransaction();
  EXPECT_EQ(other.Database(), &other_db);
  EXPECT_EQ(other_db.Session(), &session2);
  other.PSEndTransaction(false);
  other_db.Close();
  later_db.Close();
}

}  // namespace
}  // namespace vedrix::testing_components
