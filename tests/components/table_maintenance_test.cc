// The table component's maintenance methods on a real day table: each one
// raises its events and leaves a table that verifies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "remote_suite.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "platform/db/db_messages.h"
#include "table_fixture.h"

namespace vedrix::testing_components {
namespace {

using F = TFieldType;

// What the events of one table call reported.
struct TEventLog {
  std::vector<std::uint16_t> Progress;
  std::vector<std::string> Steps;
  std::vector<std::string> Log;
  std::vector<std::pair<TDataLossCause, std::string>> DataLost;

  TVEDRIXTable::TProgressEvent ProgressHandler() {
    return [this](TVEDRIXTable&, std::uint16_t percent) { Progress.push_back(percent); };
  }
  TVEDRIXTable::TSteppedProgressEvent SteppedHandler() {
    return [this](TVEDRIXTable&, const std::string& step, std::uint16_t percent) {
      Steps.push_back(step);
      Progress.push_back(percent);
    };
  }
  TVEDRIXTable::TLogEvent LogHandler() {
    return [this](TVEDRIXTable&, const std::string& text) { Log.push_back(text); };
  }
  bool Finished() const { return !Progress.empty() && Progress.back() == 100; }
};

class TableMaintenanceTest : public TableTest {
 protected:
  // The day table "Days" with `rows` rows, closed.
  TVEDRIXTable& Days(int rows) {
    TVEDRIXTable& table = CreateDayTable("Days");
    table.Open();
    FillDays(table, rows);
    table.Close();
    return table;
  }
  // Verifies `name` with a fresh component and answers the result.
  bool Verifies(const std::string& name) { return NewTable(name).VerifyTable(); }
  int Count(const std::string& name) {
    TVEDRIXTable& t = NewTable(name);
    t.Open();
    const int count = t.RecordCount();
    t.Close();
    return count;
  }
};

TEST_F(TableMaintenanceTest, VerifyRepairAndOptimizeReportAndKeepTheTableSound) {
  TVEDRIXTable& table = Days(50);
  TEventLog verify;
  table.OnVerifyProgress = verify.SteppedHandler();
  table.OnVerifyLog = verify.LogHandler();
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_TRUE(verify.Finished());
  EXPECT_FALSE(verify.Steps.empty());
  EXPECT_FALSE(verify.Log.empty());

  TEventLog repair;
  table.OnRepairProgress = repair.SteppedHandler();
  table.OnRepairLog = repair.LogHandler();
  EXPECT_TRUE(table.RepairTable(true));
  EXPECT_TRUE(repair.Finished());
  EXPECT_FALSE(repair.Log.empty());

  TEventLog optimize;
  table.OnOptimizeProgress = optimize.ProgressHandler();
  table.OptimizeTable("KW_sx", true);
  EXPECT_TRUE(optimize.Finished());
  EXPECT_EQ(Count("Days"), 50);
  EXPECT_TRUE(Verifies("Days"));

  TEventLog upgrade;
  table.OnUpgradeProgress = upgrade.SteppedHandler();
  table.OnUpgradeLog = upgrade.LogHandler();
  table.UpgradeTable();  // current already: only logged
  EXPECT_FALSE(upgrade.Log.empty());
  EXPECT_TRUE(Verifies("Days"));

  // Methods for a closed table refuse an open one before the engine runs.
  table.Open();
  for (auto* call : {+[](TVEDRIXTable& t) { t.VerifyTable(); }, +[](TVEDRIXTable& t) { t.RepairTable(); },
                     +[](TVEDRIXTable& t) { t.OptimizeTable(); }, +[](TVEDRIXTable& t) { t.UpgradeTable(); },
                     +[](TVEDRIXTable& t) { t.DeleteTable(); }, +[](TVEDRIXTable& t) { t.RenameTable("X"); }}) {
    EXPECT_EQ(ErrorText([&] { call(table); }), db_messages::SDataSetOpen);
  }
  EXPECT_EQ(table.DBFlags(), 1);  // only the open dataset's flag
}

TEST_F(TableMaintenanceTest, IndexMethodsWorkOnTheOpenTableAndOnAClosedOne) {
  TVEDRIXTable& table = Days(30);
  TEventLog log;
  table.OnIndexProgress = log.ProgressHandler();
  table.AddIndex("ByMonthDesc", "Monat;Datum", ixDescending);
  EXPECT_TRUE(log.Finished());
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Find("ByMonthDesc").DescFields(), "Monat;Datum");

  table.SetExclusive(true);  // index changes on the open table need it
  table.Open();
  table.SetIndexName("ByMonthDesc");
  table.First();
  EXPECT_EQ(table.FieldByName("Monat").AsInteger(), 1);  // 30 days: all January
  EXPECT_EQ(table.FieldByName("KW").AsInteger(), 5);     // the latest day first
  table.AddIndex("ByCat", "TagKategorie", ixCaseInsensitive);
  EXPECT_EQ(table.IndexName(), "ByMonthDesc");
  table.DeleteIndex("bymonthdesc");
  EXPECT_EQ(table.IndexName(), "");  // back on the primary index
  table.First();
  EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 1);
  EXPECT_EQ(table.RecordCount(), 30);
  table.SetIndexFieldNames("TagKategorie");
  EXPECT_EQ(table.IndexName(), "");
  table.DeleteAllIndexes();
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.Close();
  table.SetExclusive(false);
  EXPECT_EQ(table.GetIndexNames(), (std::vector<std::string>{""}));
  EXPECT_TRUE(Verifies("Days"));

  // A unique index over duplicate values asks the data-lost handler; its
  // Continue false stops the build and the table stays as it was.
  std::vector<TDataLossCause> causes;
  table.OnDataLost = [&](TVEDRIXTable&, TDataLossCause cause, const std::string&, bool& go_on, bool&) {
    causes.push_back(cause);
    go_on = false;
  };
  table.AddIndex("UniqueKW", "KW", ixUnique);
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes[0], dlKeyViolation);
  EXPECT_EQ(table.GetIndexNames(), (std::vector<std::string>{""}));
  EXPECT_EQ(Count("Days"), 30);
  EXPECT_TRUE(Verifies("Days"));
}

// Index changes on the open table keep its filter and its index, also on
// a table of a database server.
TEST_F(TableMaintenanceTest, IndexChangesOnTheOpenTableKeepItsFilter) {
  TVEDRIXTable& table = Days(30);
  table.SetExclusive(true);
  table.Open();
  table.AddIndex("ByMonthDesc", "Monat;Datum", ixDescending);
  table.SetIndexName("ByMonthDesc");
  table.SetFilterText("TagID > 20");
  table.SetFiltered(true);
  const auto expect_filtered = [&](int first_day) {
    EXPECT_EQ(table.RecordCount(), 10);
    table.First();
    EXPECT_EQ(table.FieldByName("TagID").AsInteger(), first_day);
  };
  expect_filtered(30);
  table.AddIndex("ByCat", "TagKategorie", ixCaseInsensitive);
  EXPECT_EQ(table.IndexName(), "ByMonthDesc");
  expect_filtered(30);
  table.DeleteIndex("ByCat");
  EXPECT_EQ(table.IndexName(), "ByMonthDesc");
  expect_filtered(30);
  table.DeleteAllIndexes();
  EXPECT_EQ(table.IndexName(), "");
  expect_filtered(21);
  table.SetFiltered(false);
  EXPECT_EQ(table.RecordCount(), 30);
  table.Close();
  table.SetExclusive(false);
}

// An index change that goes through drops the range; setting the same range
// again applies it again.
TEST_F(TableMaintenanceTest, TheRangeAnIndexChangeDroppedCanBeSetAgain) {
  TVEDRIXTable& table = Days(30);
  table.SetExclusive(true);
  table.Open();
  table.SetIndexName("KW_sx");
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"AddIndex", [&] { table.AddIndex("ByCat", "TagKategorie", 0); }},
      {"DeleteIndex", [&] { table.DeleteIndex("ByCat"); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    table.SetRange({2}, {3});
    ASSERT_TRUE(table.Ranged());
    ASSERT_EQ(table.RecordCount(), 14);
    change.second();
    EXPECT_FALSE(table.Ranged());
    EXPECT_EQ(table.RecordCount(), 30);
    table.SetRange({2}, {3});
    EXPECT_TRUE(table.Ranged());
    EXPECT_EQ(table.RecordCount(), 14);
    table.First();
    EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 8);
  }
  table.Close();
}

// An index change refused on a shared or read-only open table, for an index
// name the table lacks, for a definition the table cannot take, or (on a
// server) for a user without the right, leaves the table as it was: its
// indexes, its index, its range, its filter and the record it shows.
TEST_F(TableMaintenanceTest, ARefusedIndexChangeKeepsRangeIndexFilterAndRecord) {
  Days(30);
  struct TChange {
    const char* Name;
    std::function<void(TVEDRIXTable&)> Run;
    int Code = 0;  // 0: the code of the mode
  };
  const std::vector<TChange> changes = {
      {"AddIndex", [](TVEDRIXTable& t) { t.AddIndex("ByCat", "TagKategorie", 0); }},
      {"AddIndex primary", [](TVEDRIXTable& t) { t.AddIndex("", "Datum", ixPrimary | ixUnique); }},
      {"DeleteIndex", [](TVEDRIXTable& t) { t.DeleteIndex("Datum_sx"); }},
      {"DeleteAllIndexes", [](TVEDRIXTable& t) { t.DeleteAllIndexes(); }},
  };
  std::string long_key = "TagName";
  for (int i = 1; i < 70; ++i) long_key += ";TagName";  // 70 x 21 bytes: more than a third of a 4096-byte page
  const std::vector<TChange> definitions = {
      {"DeleteIndex of an unknown name", [](TVEDRIXTable& t) { t.DeleteIndex("NoSuchIndex"); },
       VEDRIX_INVALIDINDEXNAME},
      {"AddIndex of a name in use", [](TVEDRIXTable& t) { t.AddIndex("kw_SX", "Monat", 0); }, VEDRIX_INDEXEXISTS},
      {"AddIndex of a second primary index", [](TVEDRIXTable& t) { t.AddIndex("", "Datum", ixPrimary | ixUnique); },
       VEDRIX_PRIMARYKEYREDEFINE},
      {"AddIndex without a name", [](TVEDRIXTable& t) { t.AddIndex("", "Monat", 0); }, VEDRIX_INDEXNAMEREQUIRED},
      {"AddIndex of an invalid name", [](TVEDRIXTable& t) { t.AddIndex("1Monat", "Monat", 0); },
       VEDRIX_INVALIDINDEXNAME},
      {"AddIndex on a memo field", [](TVEDRIXTable& t) { t.AddIndex("ByNote", "TagBemerkung", 0); },
       VEDRIX_SEARCHCOLREQD},
      {"AddIndex of too long a key", [&](TVEDRIXTable& t) { t.AddIndex("Huge", long_key, 0); }, VEDRIX_INVALIDKEY},
  };
  struct TMode {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    int Code;
    std::vector<TChange> Changes;
    std::function<void(TVEDRIXTable&)> Prepare = {};
    const char* Database = "Main";
  };
  std::vector<TMode> modes = {
      {"shared", false, false, VEDRIX_NEEDEXCLACCESS, changes},
      {"read-only", true, true, VEDRIX_OSEACCES, changes},
      {"exclusive", true, false, 0, definitions},
      {"exclusive with 30 secondary indexes",
       true,
       false,
       VEDRIX_INDEXLIMIT,
       {{"AddIndex of a 31st secondary index", [](TVEDRIXTable& t) { t.AddIndex("OneTooMany", "Monat", 0); }}},
       [](TVEDRIXTable& t) {
         for (int i = static_cast<int>(t.GetIndexNames().size()); i <= 30; ++i) {
           t.AddIndex("Extra" + std::to_string(i), "Monat", 0);
         }
       }},
  };
  // A server refuses a user without the create and drop rights on the
  // database before it touches the table.
  TVEDRIXDatabase limited;
  if (test::RemoteSuite()) {
    limited.SetDatabaseName("Limited");
    const TDatabaseRights rights =
        kAllDatabaseRights & ~(RightBit(drCreate) | RightBit(drDrop));
    remote_.Attach(Globals(), limited, dir_.Path(), "limited", rights);
    modes.push_back({"remote user without the create and drop rights", true, false, VEDRIX_REMOTENOTAUTH, changes,
                     {}, "Limited"});
  }
  for (const TMode& mode : modes) {
    SCOPED_TRACE(mode.Name);
    TVEDRIXTable& table = NewTable("Days");
    table.SetDatabaseName(mode.Database);
    table.SetExclusive(mode.Exclusive);
    table.SetReadOnly(mode.ReadOnly);
    table.Open();
    if (mode.Prepare) mode.Prepare(table);
    const std::vector<std::string> indexes = table.GetIndexNames();
    table.SetIndexName("KW_sx");
    table.SetFilterText("TagID > 10");
    table.SetFiltered(true);
    for (const TChange& change : mode.Changes) {
      SCOPED_TRACE(change.Name);
      table.SetRange({2}, {3});  // weeks 2 and 3: days 8 to 21, of them 11 to 21 filtered
      table.First();
      table.Next();
      table.Next();
      ASSERT_EQ(table.FieldByName("TagID").AsInteger(), 13);
      EXPECT_EQ(CodeOf([&] { change.Run(table); }), change.Code != 0 ? change.Code : mode.Code);
      EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 13);
      EXPECT_TRUE(table.Ranged());
      EXPECT_EQ(table.IndexName(), "KW_sx");
      EXPECT_TRUE(table.Filtered());
      EXPECT_EQ(table.Filter(), "TagID > 10");
      EXPECT_EQ(table.RecordCount(), 11);
      table.Next();
      EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 14);
      table.Last();
      EXPECT_EQ(table.FieldByName("TagID").AsInteger(), 21);
      EXPECT_EQ(table.GetIndexNames(), indexes);
    }
    table.Close();
  }
}

TEST_F(TableMaintenanceTest, AlterKeepsFieldNumbersNumbersNewFieldsAndAsksAboutLostData) {
  TVEDRIXTable& table = Days(20);
  table.FieldDefs().Update();
  table.IndexDefs().Update();
  table.FieldDefs().Remove(table.FieldDefs().Find("WTKurz"));
  table.FieldDefs().Add({.Name = "Extra", .DataType = F::ftString, .Size = 5});
  EXPECT_EQ(table.FieldDefs().Find("Extra").FieldNo(), 0);

  std::vector<std::pair<TDataLossCause, std::string>> lost;
  table.OnDataLost = [&](TVEDRIXTable&, TDataLossCause cause, const std::string& context, bool& go_on, bool&) {
    lost.emplace_back(cause, context);
    go_on = false;
  };
  TVEDRIXTable::TTableOptions keep = DayTableOptions();
  keep.LastAutoIncValue = -1;
  table.AlterTable(keep, true);  // stopped: nothing changes
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost[0].first, dlFieldDeletion);
  EXPECT_EQ(lost[0].second, "WTKurz");
  EXPECT_EQ(table.FieldDefs().Find("Extra").FieldNo(), 25);  // after the highest, 24
  EXPECT_TRUE(NewTable("Days").Exists());
  {
    TVEDRIXTable& unchanged = NewTable("Days");
    unchanged.FieldDefs().Update();
    EXPECT_EQ(unchanged.FieldDefs().Count(), 24);
  }

  lost.clear();
  table.OnDataLost = [&](TVEDRIXTable&, TDataLossCause cause, const std::string& context, bool&, bool&) {
    lost.emplace_back(cause, context);
  };
  TEventLog progress;
  table.OnAlterProgress = progress.ProgressHandler();
  table.AlterTable(keep, true);
  EXPECT_TRUE(progress.Finished());
  EXPECT_FALSE(lost.empty());
  TVEDRIXTable& altered = NewTable("Days");
  altered.FieldDefs().Update();
  EXPECT_EQ(altered.FieldDefs().Count(), 24);
  EXPECT_EQ(altered.FieldDefs().IndexOf("WTKurz"), -1);
  EXPECT_EQ(altered.FieldDefs()[23].Name(), "Extra");
  EXPECT_EQ(altered.LocaleID(), 1031);
  altered.Open();
  EXPECT_EQ(altered.RecordCount(), 20);
  altered.Last();
  EXPECT_EQ(altered.FieldByName("KW").AsInteger(), 3);
  altered.Close();
  EXPECT_TRUE(altered.VerifyTable());
}

// An index change reads the table's records again, and a filter the
// program evaluates (OnFilterRecord) is asked about them meanwhile: through
// a server each of those questions comes back to the client in the middle
// of the index request. The filter stays, and the session stays usable.
TEST_F(TableMaintenanceTest, IndexChangesOnTheOpenTableKeepItsRecordFilter) {
  TVEDRIXTable& table = Days(30);
  table.SetExclusive(true);
  table.Open();
  table.SetOnFilterRecord([](TDataSet& data, bool& accept) { accept = data.FieldByName("TagID").AsInteger() > 20; });
  table.SetFiltered(true);
  const auto expect_filtered = [&](int first_day) {
    EXPECT_EQ(table.RecordCount(), 10);
    table.First();
    EXPECT_EQ(table.FieldByName("TagID").AsInteger(), first_day);
  };
  expect_filtered(21);
  table.AddIndex("ByMonthDesc", "Monat;Datum", ixDescending);
  table.SetIndexName("ByMonthDesc");
  expect_filtered(30);
  table.AddIndex("ByCat", "TagKategorie", ixCaseInsensitive);
  EXPECT_EQ(table.IndexName(), "ByMonthDesc");
  expect_filtered(30);
  table.DeleteIndex("ByCat");
  expect_filtered(30);
  table.DeleteAllIndexes();
  expect_filtered(21);
  table.Close();
  // The session goes on: the table opens exclusively again and reads.
  table.Open();
  table.SetFiltered(false);
  EXPECT_EQ(table.RecordCount(), 30);
  table.Close();
  table.SetExclusive(false);
}

TEST_F(TableMaintenanceTest, EmptyRenameCopyAndDelete) {
  TVEDRIXTable& table = Days(25);
  TEventLog copy;
  table.OnCopyProgress = copy.ProgressHandler();
  table.CopyTable("Main", "DaysCopy");
  EXPECT_TRUE(copy.Finished());

  EXPECT_EQ(Count("DaysCopy"), 25);
  EXPECT_EQ(NewTable("DaysCopy").GetIndexNames().size(), 5u);
  EXPECT_TRUE(Verifies("DaysCopy"));

  table.SetExclusive(true);
  table.Open();
  table.Last();
  table.EmptyTable();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.RecordCount(), 0);
  table.Close();
  EXPECT_TRUE(Verifies("Days"));

  table.SetExclusive(false);
  table.RenameTable("days2");
  EXPECT_EQ(table.TableName(), "days2");
  EXPECT_FALSE(NewTable("Days").Exists());
  EXPECT_TRUE(Verifies("days2"));

  TVEDRIXTable& copied = NewTable("DaysCopy");
  copied.EmptyTable();  // closed: on a temporary exclusive cursor
  EXPECT_EQ(Count("DaysCopy"), 0);
  copied.DeleteTable();
  EXPECT_FALSE(copied.Exists());
  EXPECT_EQ(copied.DBFlags(), 0);
}

TEST_F(TableMaintenanceTest, TextExportAndImportRoundTrip) {
  VEDRIX_LOCAL_ONLY("the text file is a path of the client's file system; the server writes and reads files only by plain names inside its database folders");
  TVEDRIXTable& table = Days(12);
  const std::string file = dir_.File("days.txt");
  TEventLog exported;
  table.OnExportProgress = exported.ProgressHandler();
  const std::vector<std::string> columns = {"Datum", "KW", "TagKategorie"};
  table.ExportTable(file, ';', true, &columns, "yyyy-mm-dd", "hh:nn", '.');
  EXPECT_TRUE(exported.Finished());
  std::ifstream in(file);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "Datum;KW;TagKategorie\r");

  const std::vector<std::string> unknown = {"Datum", "Nope"};
  EXPECT_EQ(CodeOf([&] { table.ExportTable(file, ';', false, &unknown, "yyyy-mm-dd", "hh:nn", '.'); }), 9985);

  TVEDRIXTable& target = CreateDayTable("Target");
  TEventLog imported;
  target.OnImportProgress = imported.ProgressHandler();
  target.Open();
  target.ImportTable(file, ';', true, nullptr, "yyyy-mm-dd", "hh:nn", '.');
  EXPECT_TRUE(imported.Finished());
  EXPECT_EQ(target.RecordCount(), 12);
  target.SetIndexName("KW_sx");
  target.Last();
  EXPECT_EQ(target.FieldByName("KW").AsInteger(), 2);

  // A column list naming a field the table lacks leaves that column out.
  const std::string plain = dir_.File("plain.txt");
  {
    std::ofstream out(plain, std::ios::binary);
    out << "9;x;Krank;2027-01-01\n10;y;Krank;2027-01-02\n";
  }
  const std::vector<std::string> list = {"KW", "NoSuchField", "TagKategorie", "Datum"};
  target.ImportTable(plain, ';', false, &list, "yyyy-mm-dd", "hh:nn", '.');
  EXPECT_EQ(target.RecordCount(), 14);
  target.Last();
  EXPECT_EQ(target.FieldByName("KW").AsInteger(), 10);
  EXPECT_EQ(target.FieldByName("TagKategorie").AsString(), "Krank");
  target.Close();
  EXPECT_TRUE(Verifies("Target"));
}

TEST_F(TableMaintenanceTest, BinaryStreamSaveReplacesTheStreamAndLoadAppends) {
  TVEDRIXTable& table = Days(15);
  TBytesStream stream;
  const std::string junk(100000, 'j');
  stream.Write(junk.data(), junk.size());
  TEventLog saved;
  table.OnSaveToStreamProgress = saved.ProgressHandler();
  table.SaveToStream(stream);  // closed: a temporary cursor
  EXPECT_TRUE(saved.Finished());
  EXPECT_LT(stream.Size(), static_cast<std::int64_t>(junk.size()));
  stream.Seek(0, TSeekOrigin::soEnd);

  TVEDRIXTable& target = CreateDayTable("Loaded");
  target.Open();
  TEventLog loaded;
  target.OnLoadFromStreamProgress = loaded.ProgressHandler();
  target.LoadFromStream(stream);  // read from its start, whatever the position
  EXPECT_TRUE(loaded.Finished());
  EXPECT_EQ(target.RecordCount(), 15);
  target.Last();
  EXPECT_EQ(target.FieldByName("KW").AsInteger(), 3);
  TBytesStream again;
  target.SaveToStream(again);
  EXPECT_EQ(again.Size(), stream.Size());
  EXPECT_EQ(target.FieldByName("KW").AsInteger(), 3);  // the shown record stays
  target.Close();
  EXPECT_TRUE(Verifies("Loaded"));
}

// A value that cannot be read names its field and table; after a repair the
// record reads with that value NULL.
TEST_F(TableMaintenanceTest, AnUnreadableValueNamesItsFieldAndTableAndRepairClearsIt) {
  db_->Execute("CREATE TABLE Geld (Name VARCHAR(10), Betrag NUMERIC(10,2), PRIMARY KEY (Name))");
  db_->Execute("INSERT INTO Geld (Name, Betrag) VALUES ('Miete', 12.5)");
  db_->Close();
  {
    // The BCD digits of the only record's value become nibbles above 9.
    TVEDRIXTable& probe = NewTable("Geld");
    probe.Open();
    ASSERT_EQ(probe.FieldByName("Betrag").AsFloat(), 12.5);
    probe.Close();
  }
  const std::string path = (std::filesystem::path(dir_.Path()) / "Geld.dat").string();
  std::string data;
  {
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The value's packed digits, "12" and "50" of 12.50.
  const std::size_t at = data.rfind(std::string("\x12\x50", 2));
  ASSERT_NE(at, std::string::npos);
  data[at] = '\xEE';
  data[at + 1] = '\xEE';
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  TVEDRIXTable& table = NewTable("Geld");
  table.Open();
  const std::string message = ErrorText([&] { table.FieldByName("Betrag").AsFloat(); });
  EXPECT_NE(message.find("Betrag"), std::string::npos) << message;
  EXPECT_NE(message.find("Geld"), std::string::npos) << message;
  table.Close();
  TEventLog repair;
  table.OnRepairLog = repair.LogHandler();
  EXPECT_FALSE(table.RepairTable());
  EXPECT_TRUE(Verifies("Geld"));
  table.Open();
  EXPECT_TRUE(table.FieldByName("Betrag").IsNull());
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Miete");
}

}  // namespace
}  // namespace vedrix::testing_components
