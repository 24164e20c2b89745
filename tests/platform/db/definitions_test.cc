// Field and index definition collections, default fields made from them,
// and the connection base with its client datasets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/field_defs.h"
#include "platform/db/memory_dataset.h"
#include "platform/db/typed_fields.h"

namespace vedrix::testing {
namespace {

// Checks how definitions are searched and validated, how a dataset gets and loses its fields
// around Open and Close, and in which order a connection reports its steps. ErrorOf turns an
// EDatabaseError into its text, or "no error" if nothing was thrown, so a refusal is compared with
// its exact message, while other exception types pass through and fail the test. TestConnection
// replaces a server and writes its steps to the same log as the event handlers, which makes their
// order visible as one list.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(FieldDefsTest, NamedItemsWithTheirChecks) {
  TFieldDefs defs;
  int changes = 0;
  defs.OnChange = [&](TDefCollection&) { ++changes; };
  defs.Add("Name", TFieldType::ftString, 30, true);
  defs.Add("Hours", TFieldType::ftFloat);
  EXPECT_EQ(changes, 2);  // one bracketed change per Add
  EXPECT_EQ(defs.Count(), 2);
  // The search ignores case, and field numbers count from 1 in the order of adding.
  EXPECT_EQ(defs.Find("HOURS").FieldNo(), 2);
  EXPECT_TRUE(defs.Find("name").Required());
  EXPECT_EQ(ErrorOf([&] { defs.Add("", TFieldType::ftInteger); }), "Feldname fehlt");
  EXPECT_EQ(ErrorOf([&] { defs.Find("Nope"); }), "Das Feld 'Nope' wurde nicht gefunden");
  // The literal is split before the e because a hex escape takes in all hex digits that follow it.
  EXPECT_EQ(ErrorOf([&] { defs.Find("Name").SetSize(-1); }), "Ung\xFCltige Feldgr\xF6\xDF" "e");
  EXPECT_EQ(defs.Count(), 2);
  // Both setters fall inside one bracket, so EndUpdate reports them as a single change and the
  // counter goes from 2 to 3.
  defs.BeginUpdate();
  defs.Find("Name").SetRequired(false);
  defs.Find("Name").SetSize(40);
  EXPECT_EQ(changes, 2);  // refused changes and bracketed ones report nothing yet
  defs.EndUpdate();
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(ErrorOf([] { CreateField(TFieldType::ftUnknown, "X", 0); }), "Typ f\xFCr Feld 'X' ist unbekannt");
}

TEST(IndexDefsTest, FindingIndexesForFields) {
  TIndexDefs defs;
  defs.Add("", "Id", ixPrimary | ixUnique);
  defs.Add("ByNameDate", "Name;Datum", 0);
  defs.Add("ByNamex", "Namex", 0);
  defs.Add("Desc", "Name", ixDescending);
  defs.Add("Upper", "NAME;Ort", ixCaseInsensitive);
  EXPECT_EQ(defs[0].DisplayName(), "<Primary>");
  EXPECT_EQ(ErrorOf([&] { defs.Add("ByNamex", "X", 0); }), "Doppelter Indexname 'ByNamex'");
  EXPECT_EQ(ErrorOf([&] { defs.Find("Gone"); }), "Index 'Gone' wurde nicht gefunden");
  // "Name" is a prefix of Name;Datum (second pass) but not of Namex; the
  // descending index never answers.
  EXPECT_EQ(defs.GetIndexForFields("name", false)->Name(), "ByNameDate");
  EXPECT_EQ(defs.GetIndexForFields("Name;Datum", false)->Name(), "ByNameDate");
  // The case-insensitive request skips ByNameDate, which lacks that option, and finds Name at the
  // start of NAME;Ort.
  EXPECT_EQ(defs.GetIndexForFields("Name", true)->Name(), "Upper");
  // Ort is only the second field of Upper, so no index starts with it. GetIndexForFields then
  // returns null, while FindIndexForFields throws.
  EXPECT_EQ(defs.GetIndexForFields("Ort", false), nullptr);
  EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("Ort"); }), "Kein Index f\xFCr die Felder 'Ort' vorhanden");
  TIndexDef& def = defs.Find("ByNamex");
  // Naming descending fields switches the option on. Setting an expression does the same for
  // ixExpression and also empties the field list.
  def.SetDescFields("Namex");
  EXPECT_NE(def.Options() & ixDescending, 0);
  def.SetExpression("UPPER(Namex)");
  EXPECT_NE(def.Options() & ixExpression, 0);
  EXPECT_EQ(def.Fields(), "");
}

TEST(DefaultFieldsTest, MadeAtOpenAndDroppedAtClose) {
  TMemoryDataSet data({{"Id", TFieldType::ftAutoInc}, {"Name", TFieldType::ftString, 12, true}, {"Memo", TFieldType::ftMemo}});
  data.Open();
  EXPECT_TRUE(data.DefaultFields());
  ASSERT_EQ(data.Fields().Count(), 3);
  EXPECT_EQ(data.FieldByName("Name").Size(), 12);
  EXPECT_TRUE(data.FieldByName("Name").Required());
  EXPECT_EQ(data.FieldByName("Memo").FieldNo(), 3);
  EXPECT_NE(dynamic_cast<TIntegerField*>(&data.FieldByName("Id")), nullptr);
  EXPECT_EQ(data.FieldDefs().Count(), 3);
  // A field cannot be renamed while the dataset is open.
  EXPECT_THROW(data.FieldByName("Id").SetFieldName("Other"), EDatabaseError);
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 0);
  // Persistent fields stay; a persistent field without storage is refused.
  data.AddField(std::make_unique<TStringField>("Name", 12));
  // One field of its own is enough to stop the dataset from making default ones, so the count is 1
  // although there are three columns.
  data.Open();
  EXPECT_EQ(data.Fields().Count(), 1);
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 1);
  data.AddField(std::make_unique<TIntegerField>("Missing"));
  EXPECT_EQ(ErrorOf([&] { data.Open(); }), "Das Feld 'Missing' wurde nicht gefunden");
  // A failed Open must leave the dataset closed.
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(ErrorOf([&] { data.AddField(std::make_unique<TIntegerField>("name")); }), "Doppelter Feldname 'name'");
}

class TestConnection : public TCustomConnection {
 public:
  // Closing has to happen here, because once this destructor has finished, the base class can no
  // longer reach the overrides below.
  ~TestConnection() override { Close(); }
  bool fail_connect = false;
  // Not owned. It must be set before Open, since DoConnect writes through it, and must outlive the
  // connection.
  std::vector<std::string>* log = nullptr;

 protected:
  void DoConnect() override {
    log->push_back("DoConnect");
    // Thrown after logging but before connected_ is set, so the attempt shows in the log and the
    // connection still counts as closed.
    if (fail_connect) throw EDatabaseError("no server");
    connected_ = true;
  }
  void DoDisconnect() override {
    log->push_back("DoDisconnect");
    connected_ = false;
  }
  bool GetConnected() const override { return connected_; }

 private:
  bool connected_ = false;
};

TEST(ConnectionTest, EventsAndClientDatasets) {
  std::vector<std::string> log;
  TestConnection connection;
  connection.log = &log;
  connection.BeforeConnect = [&](TCustomConnection&) { log.push_back("BeforeConnect"); };
  connection.AfterConnect = [&](TCustomConnection&) { log.push_back("AfterConnect"); };
  connection.BeforeDisconnect = [&](TCustomConnection&) { log.push_back("BeforeDisconnect"); };
  connection.AfterDisconnect = [&](TCustomConnection&) { log.push_back("AfterDisconnect"); };
  TMemoryDataSet a({{"Id", TFieldType::ftInteger}});
  TMemoryDataSet b({{"Id", TFieldType::ftInteger}});
  a.AfterClose = [&](TDataSet&) { log.push_back("a closed"); };
  connection.RegisterClient(&a);
  connection.RegisterClient(&b);
  // Registering a client again adds nothing, so the count stays at 2.
  connection.RegisterClient(&a);
  EXPECT_EQ(connection.DataSetCount(), 2);
  connection.Open();
  // Opening an open connection does nothing: the log below holds one BeforeConnect.
  connection.Open();
  a.Open();
  // Closes the open client dataset between BeforeDisconnect and DoDisconnect, while the connection
  // still stands.
  connection.Close();
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect", "AfterConnect", "BeforeDisconnect", "a closed",
                                           "DoDisconnect", "AfterDisconnect"}));
  connection.UnRegisterClient(&a);
  EXPECT_EQ(connection.DataSets(0), &b);
  log.clear();
  connection.fail_connect = true;
  // The failed attempt ends the sequence after DoConnect, and AfterConnect does not fire.
  EXPECT_THROW(connection.Open(), EDatabaseError);
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect"}));
}

}  // namespace
}  // namespace vedrix::testing
