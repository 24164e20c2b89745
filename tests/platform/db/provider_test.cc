// The framework's data provider on an in-memory dataset that records every
// provider request: the delta it reads (old, new and shown values of each
// kind of row), the order of its requests while it applies a delta, the
// SQL it writes when the dataset leaves a row to it, its error handling,
// and the SQL utility routines behind a query's table name and order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_dataset.h"
#include "platform/db/provider.h"

namespace vedrix {
namespace {

using testing::TMemoryColumn;
using testing::TMemoryDataSet;

// Records the requests; `Affected` answers the statements in turn (1 when
// it runs out).
class TRecordingDataSet : public TMemoryDataSet, public IProviderSupport {
 public:
  // ID acts as the key in these tests. Note is a memo, so a WHERE clause built from every non-BLOB
  // field names ID and Name but leaves it out.
  TRecordingDataSet()
      : TMemoryDataSet({{"ID", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20},
                        {"Note", TFieldType::ftMemo}}) {}

  // The log is filled in call order. Tests compare it whole or by index, so they clear it before
  // each new run.
  std::vector<std::string> Calls;
  // Used up from the front, one number per statement. A 0 means the statement hit no row, which
  // the provider reports as SRecordChanged.
  std::vector<int> Affected;
  bool UpdateByHandler = false;
  bool SQLSupported = true;
  // Set by the test alone. PSStartTransaction does not change it, so it stays false during a run
  // that the provider brackets itself.
  bool InTransaction = false;
  std::string KeyFields = "ID";
  std::string Table = "T";

  bool PSIsSQLSupported() override { return SQLSupported; }
  std::string PSGetTableName() override { return Table; }
  std::string PSGetKeyFields() override { return KeyFields; }
  bool PSInTransaction() override { return InTransaction; }
  void PSStartTransaction() override { Calls.push_back("start"); }
  void PSEndTransaction(bool commit) override { Calls.push_back(commit ? "commit" : "rollback"); }
  void PSReset() override { Calls.push_back("reset"); }
  // The call is logged before the answer is given, so a row left to the provider shows up twice:
  // first as "update", then as its statement. The kind is logged as a number: 0 for a modified
  // row, 1 for an inserted one, 2 for a deleted one. ID is read from the delta's current row and
  // gives the new key of an inserted row but the old key of a deleted one.
  bool PSUpdateRecord(TUpdateKind kind, TDataSet& delta) override {
    Calls.push_back("update " + std::to_string(static_cast<int>(kind)) + " " + delta.FieldByName("ID").AsString());
    return UpdateByHandler;
  }
  // The statement and its parameters become one log entry, such as "DELETE FROM "T" WHERE "ID" = ?
  // | 2", so a test can check the text and the order of the bound values together. A value that is
  // neither Null nor a string is read as an integer.
  int PSExecuteStatement(const std::string& sql, const TParams* params, std::unique_ptr<TDataSet>*) override {
    std::string call = sql;
    for (int i = 0; params != nullptr && i < params->Count(); ++i) {
      const TVariant& v = (*params)[i].Value;
      call += " | " + (v.IsNull() ? std::string("null")
                                  : v.Kind() == TVariant::TKind::vkString ? v.String() : std::to_string(v.Integer()));
    }
    Calls.push_back(call);
    if (Affected.empty()) return 1;
    const int n = Affected.front();
    Affected.erase(Affected.begin());
    return n;
  }
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Nulls are spread on purpose: row 1 lacks Note, row 2 lacks both Name and Note. Delta row
    // numbers start at 0, so row 2 is the one with ID 3.
    dataset_.AddRow({TVariant(1), TVariant("one"), TVariant("memo one")});
    dataset_.AddRow({TVariant(2), TVariant("two"), TVariant()});
    dataset_.AddRow({TVariant(3), TVariant(), TVariant()});
  }
  TRecordingDataSet dataset_;
};

TEST_F(ProviderTest, TheDeltaShowsOldNewAndCurrentValuesOfEachKindOfRow) {
  TDataSetProvider provider(dataset_);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  // GetRecords reads a closed dataset and leaves it closed again.
  EXPECT_FALSE(dataset_.Active());
  EXPECT_TRUE(dataset_.Calls.empty());  // a closed dataset needs no reset
  ASSERT_EQ(delta->RowCount(), 3);
  EXPECT_EQ(delta->RecordCount(), 3);
  EXPECT_EQ(delta->FieldByName("Note").AsString(), "memo one");
  EXPECT_EQ(delta->FieldByName("Name").DataType(), TFieldType::ftString);

  delta->ModifyRow(0, "Name", TVariant("uno"));
  delta->ModifyRow(1, "Note", TVariant("memo two"));
  delta->DeleteRow(2);
  // The returned number is the row's index for GotoRow and DeleteRow. Note is not given here, so
  // it stays unassigned, unlike Name, which is given a Null.
  const int inserted = delta->InsertRow({{"ID", TVariant(4)}, {"Name", TVariant()}});
  struct TCase {
    int Row;
    TUpdateStatus Status;
    const char* Field;
    TVariant Old, New, Shown;
    bool Assigned;
  };
  // Value shows the new value if one was assigned and otherwise the old one: ID of row 0 has a
  // Null NewValue but still shows 1. Since a Null NewValue can mean either "set to Null" or "not
  // touched", NewValueAssigned is what tells the two apart.
  const std::vector<TCase> cases = {
      {0, TUpdateStatus::usModified, "Name", TVariant("one"), TVariant("uno"), TVariant("uno"), true},
      {0, TUpdateStatus::usModified, "ID", TVariant(1), TVariant(), TVariant(1), false},
      {1, TUpdateStatus::usModified, "Note", TVariant(), TVariant("memo two"), TVariant("memo two"), true},
      {2, TUpdateStatus::usDeleted, "ID", TVariant(3), TVariant(), TVariant(3), false},
      {inserted, TUpdateStatus::usInserted, "ID", TVariant(), TVariant(4), TVariant(4), true},
      // A Null given as new value is a value.
      {inserted, TUpdateStatus::usInserted, "Name", TVariant(), TVariant(), TVariant(), true},
      {inserted, TUpdateStatus::usInserted, "Note", TVariant(), TVariant(), TVariant(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Row) + " " + c.Field);
    delta->GotoRow(c.Row);
    EXPECT_EQ(delta->CurrentRow(), c.Row);
    EXPECT_EQ(delta->UpdateStatus(), c.Status);
    TField& field = delta->FieldByName(c.Field);
    EXPECT_EQ(field.OldValue(), c.Old);
    EXPECT_EQ(field.NewValue(), c.New);
    EXPECT_EQ(field.Value(), c.Shown);
    EXPECT_EQ(delta->NewValueAssigned(field), c.Assigned);
  }

  // A new value through the field of the current row; the delta cannot be
  // edited the framework's way.
  delta->GotoRow(1);
  // Row 1 already has a new Note. Assigning through the field adds a second change to the row the
  // delta stands on.
  delta->FieldByName("Name").SetNewValue(TVariant("zwei"));
  EXPECT_EQ(delta->FieldByName("Name").Value(), TVariant("zwei"));
  EXPECT_ANY_THROW(delta->Edit());
  EXPECT_ANY_THROW(delta->FieldByName("Name").SetAsString("x"));
  // Row 2 was deleted above, so it takes no new values. Row 9 lies past the four rows, 0 to 3,
  // that exist at this point.
  EXPECT_ANY_THROW(delta->ModifyRow(2, "Name", TVariant("deleted")));
  EXPECT_ANY_THROW(delta->GotoRow(9));

  // Deleting an inserted row drops it.
  delta->DeleteRow(inserted);
  // The count still includes row 2. Deleting a row that was read only marks it, because its
  // removal has yet to be applied.
  EXPECT_EQ(delta->RowCount(), 3);
}

TEST_F(ProviderTest, ApplyingBracketsTheChangedRowsInATransaction) {
  // An open dataset is reset before it is read and stays open, which explains the "reset" at the
  // head of the first expected log.
  dataset_.Open();
  TDataSetProvider provider(dataset_);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  EXPECT_TRUE(dataset_.Active());
  delta->ModifyRow(1, "Name", TVariant("zwei"));
  delta->DeleteRow(2);
  delta->InsertRow({{"ID", TVariant(9)}});
  // The dataset claims every row, so the log below holds no SQL.
  dataset_.UpdateByHandler = true;
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  // Rows are applied in delta order, not grouped by kind. Row 0 was not changed and is skipped.
  EXPECT_EQ(dataset_.Calls, (std::vector<std::string>{"reset", "start", "update 0 2", "update 2 3", "update 1 9", "commit"}));

  // Inside the caller's transaction the provider starts and ends none.
  dataset_.Calls.clear();
  dataset_.InTransaction = true;
  // The same delta is applied a second time and gives the same three requests, so applying does
  // not use up its changes.
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  EXPECT_EQ(dataset_.Calls, (std::vector<std::string>{"update 0 2", "update 2 3", "update 1 9"}));
}

TEST_F(ProviderTest, RowsLeftToTheProviderBecomeStatementsOnTheirValuesAsRead) {
  TDataSetProvider provider(dataset_);
  provider.UpdateMode = TUpdateMode::upWhereKeyOnly;
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  delta->ModifyRow(0, "Name", TVariant("uno"));
  delta->ModifyRow(0, "Note", TVariant("n"));
  delta->DeleteRow(1);
  delta->InsertRow({{"ID", TVariant(4)}, {"Name", TVariant("vier")}});
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  // Each row is first offered to the dataset, which declines. In the UPDATE the SET values are
  // bound before the key, hence "uno | n | 1". The INSERT names the two assigned fields and leaves
  // Note out.
  EXPECT_EQ(dataset_.Calls, (std::vector<std::string>{
                                "start", "update 0 1",
                                "UPDATE \"T\" SET \"Name\" = ?, \"Note\" = ? WHERE \"ID\" = ? | uno | n | 1",
                                "update 2 2", "DELETE FROM \"T\" WHERE \"ID\" = ? | 2", "update 1 4",
                                "INSERT INTO \"T\" (\"ID\", \"Name\") VALUES (?, ?) | 4 | vier", "commit"}));

  // By default every field but the BLOBs finds the row, a Null one with IS
  // NULL; so does every mode without key fields. A quote inside a name is
  // doubled.
  for (TUpdateMode mode : {TUpdateMode::upWhereAll, TUpdateMode::upWhereChanged}) {
    provider.UpdateMode = mode;
    dataset_.Calls.clear();
    // upWhereAll is run with a key and upWhereChanged without one. Both must end in the same WHERE
    // clause.
    dataset_.KeyFields = mode == TUpdateMode::upWhereAll ? "ID" : "";
    dataset_.Table = "my\"table";
    delta = provider.GetRecords();
    delta->DeleteRow(2);
    EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
    // Entries 0 and 1 are "start" and "update 2 3", so the statement is entry 2. IS NULL takes no
    // parameter, which leaves 3 as the one bound value.
    EXPECT_EQ(dataset_.Calls[2], "DELETE FROM \"my\"\"table\" WHERE \"ID\" = ? AND \"Name\" IS NULL | 3");
  }
  // With key fields the changed ones are added.
  dataset_.Calls.clear();
  dataset_.KeyFields = "ID";
  // The mode is still upWhereChanged from the loop's last pass, and the table keeps its quoted
  // name.
  delta = provider.GetRecords();
  delta->ModifyRow(1, "Name", TVariant("zwei"));
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 0);
  // Name is bound twice: "zwei" as the value to write and "two", the value as read, to find the
  // row. If someone else had changed the name meanwhile, the statement would hit no row.
  EXPECT_EQ(dataset_.Calls[2], "UPDATE \"my\"\"table\" SET \"Name\" = ? WHERE \"ID\" = ? AND \"Name\" = ? | zwei | 2 | two");
}

TEST_F(ProviderTest, FailedRowsAreCountedAndEndTheRunPastMaxErrors) {
  TDataSetProvider provider(dataset_);
  std::unique_ptr<TDeltaDataSet> delta = provider.GetRecords();
  for (int row = 0; row < 3; ++row) delta->ModifyRow(row, "Name", TVariant("x"));
  // The second statement hits no row.
  dataset_.Affected = {1, 0, 1};
  // One failure already exceeds a MaxErrors of 0, so the run stops at row 1 and is rolled back,
  // the first row's update included.
  EXPECT_EQ(provider.ApplyUpdates(*delta, 0), 1);
  ASSERT_EQ(provider.Errors().size(), 1u);
  EXPECT_EQ(provider.Errors()[0].Row, 1);
  EXPECT_EQ(provider.Errors()[0].Message, db_messages::SRecordChanged);
  EXPECT_EQ(dataset_.Calls.back(), "rollback");
  // Start, two entries for each of the two tried rows, and the rollback make six.
  EXPECT_EQ(dataset_.Calls.size(), 6u);  // the third row was not tried

  // Within MaxErrors the run goes on and commits; each error names the one
  // before it.
  dataset_.Calls.clear();
  dataset_.Affected = {0, 0, 1};
  // With -1 the number of errors has no limit. Rows 0 and 1 fail, row 2 is written, and the run
  // still commits.
  EXPECT_EQ(provider.ApplyUpdates(*delta, -1), 2);
  EXPECT_EQ(dataset_.Calls.back(), "commit");

  // The handler may retry a row (here after giving it another value),
  // count it as written, or end the run.
  dataset_.Calls.clear();
  // Row 0 fails, is retried and then hits one row. Row 1 fails and is ignored. Row 2 fails and
  // aborts. Four statements thus meet three handler calls, and only the last failure is counted.
  dataset_.Affected = {0, 1, 0, 0};
  std::vector<TResolverResponse> answers = {TResolverResponse::rrApply, TResolverResponse::rrIgnore,
                                            TResolverResponse::rrAbort};
  provider.OnUpdateError = [&](TDeltaDataSet& d, EUpdateError& error, TUpdateKind kind, TResolverResponse& response) {
    EXPECT_EQ(kind, TUpdateKind::ukModify);
    EXPECT_STREQ(error.what(), db_messages::SRecordChanged);
    // While the handler runs, the delta stands on the failed row, so the field assignment changes
    // that row.
    d.FieldByName("Name").SetNewValue(TVariant("y"));
    response = answers.front();
    answers.erase(answers.begin());
  };
  EXPECT_EQ(provider.ApplyUpdates(*delta, -1), 1);
  EXPECT_EQ(provider.Errors()[0].Row, 2);
  // The retry offers the row to the dataset again as entry 3 before writing SQL as entry 4. The
  // WHERE clause still uses the old value "one"; only the new value became "y".
  EXPECT_EQ(dataset_.Calls[4], "UPDATE \"T\" SET \"Name\" = ? WHERE \"ID\" = ? AND \"Name\" = ? | y | 1 | one");
  EXPECT_EQ(dataset_.Calls.back(), "rollback");

  // A dataset that cannot take SQL must write every row itself.
  dataset_.Calls.clear();
  dataset_.SQLSupported = false;
  // The handler has to go, since its answers are used up and another call would read the front of
  // an empty vector.
  provider.OnUpdateError = nullptr;
  EXPECT_EQ(provider.ApplyUpdates(*delta, -1), 3);
  EXPECT_EQ(provider.Errors()[0].Message, db_messages::SProviderSQLNotSupported);
}

TEST(ProviderSupportTest, TheFrameworkAnswers) {
  TMemoryDataSet plain({{"ID", TFieldType::ftInteger}});
  // The provider needs a dataset that also implements IProviderSupport, and its constructor throws
  // for one that does not.
  EXPECT_ANY_THROW(TDataSetProvider{plain});
  TRecordingDataSet dataset;
  // None of the functions called through this reference are overridden by the recording dataset,
  // so the answers come from the interface's defaults.
  IProviderSupport& framework = dataset;
  EXPECT_EQ(framework.PSGetQuoteChar(), "\"");
  EXPECT_FALSE(framework.PSIsSQLBased());
  EXPECT_EQ(framework.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(framework.PSGetParams(), nullptr);
  EXPECT_ANY_THROW(framework.PSExecute());

  // An error that is already an EUpdateError keeps its own code and context.
  std::unique_ptr<EUpdateError> first =
      framework.PSGetUpdateException(std::make_exception_ptr(EUpdateError("a", "ctx", 7, 0, nullptr)), nullptr);
  EXPECT_EQ(first->ErrorCode(), 7);
  EXPECT_EQ(first->Context(), "ctx");
  // An exception of another type has no code and gets 0. The code of the error passed as the
  // previous one is carried along, so 7 appears as PreviousError.
  std::unique_ptr<EUpdateError> second =
      framework.PSGetUpdateException(std::make_exception_ptr(EConvertError("b")), first.get());
  EXPECT_EQ(second->ErrorCode(), 0);
  EXPECT_EQ(second->PreviousError(), 7);
  EXPECT_STREQ(second->what(), "b");

  std::vector<std::unique_ptr<TIndexDef>> defs;
  for (TIndexOptions options : {TIndexOptions(ixPrimary | ixUnique), TIndexOptions(0), TIndexOptions(ixUnique)}) {
    defs.push_back(std::make_unique<TIndexDef>());
    defs.back()->SetOptions(options);
  }
  // A definition is kept if its options contain the asked flag, even next to others. The primary
  // and the plain unique one stay; the one without options goes.
  EXPECT_EQ(PickIndexDefs(std::move(defs), ixUnique).size(), 2u);
}

TEST(SQLUtilitiesTest, TheTableOfAStatement) {
  // A name is returned only when the statement works on exactly one table, so a comma list or any
  // join gives an empty string. A FROM inside a subquery or a comment does not count, and quotes
  // or brackets around the name are removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT * FROM People", "People"},
      {"select a, b from People p where a > 1", "People"},
      {"SELECT * FROM People AS p ORDER BY a", "People"},
      {"SELECT * FROM \"My Table\" WHERE x = ':a'", "My Table"},
      {"SELECT * FROM [My Table]", "My Table"},
      {"SELECT (SELECT MAX(a) FROM Other) FROM People", "People"},
      {"/* FROM Nothing */ SELECT x -- FROM Comment\n FROM People", "People"},
      {"SELECT * FROM People, Other", ""},
      {"SELECT * FROM People p JOIN Other o ON p.a = o.a", ""},
      {"SELECT * FROM People LEFT OUTER JOIN Other ON a = b", ""},
      {"UPDATE People SET a = 1", "People"},
      {"INSERT INTO People (a) VALUES (1)", "People"},
      {"DELETE FROM People WHERE a = 1", "People"},
      {"CREATE TABLE People (a INTEGER)", ""},
      {"SELECT 1", ""},
      {"", ""},
  };
  for (const auto& [sql, table] : cases) EXPECT_EQ(GetTableNameFromSQL(sql), table) << sql;
}

TEST(SQLUtilitiesTest, TheOrderOfAStatement) {
  TMemoryDataSet dataset({{"ID", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 10}});
  struct TCase {
    const char* SQL;
    bool Open;
    const char* Fields;  // nullptr: no index
    const char* DescFields;
  };
  // Numbers count the dataset's columns from 1, so "2, 1" becomes "Name;ID", while 3 is past its
  // two columns and gives no index. An ORDER BY inside a subquery is passed over. A descending
  // field is listed in both Fields and DescFields.
  const std::vector<TCase> cases = {
      {"SELECT * FROM t ORDER BY Name", false, "Name", ""},
      {"SELECT * FROM t ORDER BY t.Name DESC, ID ASC", true, "Name;ID", "Name"},
      {"SELECT * FROM t ORDER BY \"Name\" DESCENDING;", true, "Name", "Name"},
      {"SELECT * FROM t ORDER BY 2, 1", true, "Name;ID", ""},
      {"SELECT * FROM t WHERE a IN (SELECT b FROM u ORDER BY b) ORDER BY ID", true, "ID", ""},
      {"SELECT * FROM t ORDER BY Missing", true, nullptr, nullptr},
      {"SELECT * FROM t ORDER BY 3", true, nullptr, nullptr},
      {"SELECT * FROM t ORDER BY UPPER(Name)", true, nullptr, nullptr},
      {"SELECT * FROM t", true, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    // The first case runs on a closed dataset, where the field name must still be found.
    dataset.SetActive(c.Open);
    std::unique_ptr<TIndexDef> def = GetIndexForOrderBy(c.SQL, &dataset);
    if (c.Fields == nullptr) {
      EXPECT_EQ(def, nullptr);
      continue;
    }
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Fields(), c.Fields);
    EXPECT_EQ(def->DescFields(), c.DescFields);
  }
}

}  // namespace
}  // namespace vedrix
