// The table maintenance, exchange and index requests end to end: the
// client's request object against a loopback server, each result compared
// with the same operation run locally on a twin table; the rights each
// request needs; names that try to leave the database folder; and damaged
// counts and sizes refused before anything changes.
#include "engine/cursor/record_layout.h"
#include "engine/server/client/remote_table_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "cursor/old_table_writer.h"
#include "data_handler_rig.h"
#include "engine/lib/error_codes.h"
#include "engine/server/wire/index_messages.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix::test {
namespace {

namespace fs = std::filesystem;

using TRows = std::vector<std::pair<std::string, std::int32_t>>;
// Each file's size and a digest of its bytes, by name.
using TFiles = std::map<std::string, std::pair<std::size_t, std::size_t>>;

// Reads the raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector and no error, so a caller comparing two files should also check that one of them has
// content.
std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two states are equal when size and hash agree. std::hash is only required to be stable within
// one run of the program, so these values suit before-and-after comparisons but not stored
// expectations.
std::pair<std::size_t, std::size_t> FileState(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {bytes.size(), std::hash<std::string_view>{}(view)};
}

class RemoteTableRequestsTest : public DataHandlerRig {
 protected:
  // Logs in on first use, not in the fixture's setup, so a test can still change what the server
  // announces before the client connects. shop_ is set by the same step and has no valid value
  // before the first call.
  TDataClient& Alice() {
    if (!alice_) {
      alice_ = std::make_unique<TDataClient>(rig_, "alice", "secret");
      shop_ = alice_->OpenDirectory("Shop");
    }
    return *alice_;
  }
  // Requests on a new server cursor of `client` in Shop, opened on `table`
  // when one is named.
  // (alone when `exclusive`).
  std::unique_ptr<TRemoteTableRequests> Requests(TDataClient& client, std::int32_t shop, const std::string& table = {},
                                                 bool exclusive = false) {
    // Without a table the cursor stays closed, which is what requests that name their table
    // through SetTableName use, such as create, repair or rename.
    const std::int32_t cursor = client.CreateCursor(shop);
    if (!table.empty()) {
      TMessageReader& reply = client.Call(REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
        w.PackInt32(cursor);
        w.PackString(table);
        w.PackBoolean(exclusive);
        w.PackBoolean(false);
      });
      // The cursor state and the index position end the reply.
      const std::size_t tail = 5 * 8 + 12 + 8 + 4 + BookmarkSize() + 3 * 5;
      while (reply.RemainingReplySize() > tail) reply.SkipUnpack();
      // The items ahead of the state vary with the table, so the loop above finds the state from
      // the end: it skips items until 40 + 12 + 8 + 4 + 15 = 79 bytes plus one bookmark are left.
      // A change to the state's wire layout has to be matched in that sum.
      client.State = UnpackCursorInfo(reply, BookmarkSize());
      reply.UnpackByte();
    }
    auto requests = std::make_unique<TRemoteTableRequests>(client.Session(), shop, cursor);
    // Requests on an open cursor send its bookmark along, so the request object has to start from
    // the state the server reported at the open.
    if (!table.empty()) requests->SetState(client.State, BookmarkSize());
    return requests;
  }
  std::unique_ptr<TRemoteTableRequests> AliceRequests(const std::string& table = {}, bool exclusive = false) {
    // Fetched in a statement of its own because the call sets shop_. Written as one argument next
    // to shop_, the order of evaluation would be open and the old value could be passed.
    TDataClient& alice = Alice();
    return Requests(alice, shop_, table, exclusive);
  }
  // Closes the table on the server only. The request object stays usable for requests that name a
  // table themselves, and an exclusively opened table becomes free for the local cursors that
  // check it.
  void CloseRemote(TDataClient& client, const TRemoteTableRequests& requests) {
    client.Call(REQUEST_CLOSECURSOR, [&](TMessageWriter& w) { w.PackInt32(requests.CursorId()); });
  }

  // A table of People's structure with `count` records, closed again;
  // every record numbered in `deleted` is deleted afterwards.
  void MakeTable(const std::string& name, std::int32_t count, const std::vector<std::int32_t>& deleted = {}) {
    CreatePeople(*directory_, name);
    auto cursor = OpenLocal(*directory_, name);
    for (std::int32_t n = 1; n <= count; ++n) {
      // Record n gets the name "P" and n, and the number n. The table starts empty, so n is also
      // its record number, which is what `deleted` counts on.
      std::vector<std::uint8_t> record = RecordOf("P" + std::to_string(n), n);
      cursor->AppendRecord(record.data());
    }
    for (const std::int32_t number : deleted) {
      std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
      // The record has to be made current and put into edit before it can be deleted, and
      // BeginEdit fills the buffer that DeleteRecord takes.
      cursor->SetCurrentRecordForChange(number);
      cursor->BeginEdit(record.data(), false);
      cursor->DeleteRecord(record.data());
    }
  }
  // Name and Number of every record of `name` in primary order.
  TRows Rows(const std::string& name) {
    auto cursor = OpenLocal(*directory_, name);
    TRows rows;
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      // Text and number are reset for each record because `blank` is not looked at: a blank field
      // then shows as an empty text or 0 and not as the value of the record before. Notes is not
      // part of the comparison.
      char text[64] = {};
      std::int32_t number = 0;
      bool blank = true;
      cursor->Layout().GetField(kName, record.data(), text, blank);
      cursor->Layout().GetField(kNumber, record.data(), &number, blank);
      rows.emplace_back(text, number);
    }
    return rows;
  }
  // The bytes of every file in the database folder.
  TFiles Folder() const {
    TFiles files;
    for (const auto& entry : fs::directory_iterator(data_.Path())) {
      // The lock file changes with every lock of any session.
      if (entry.path().extension() == ".lck") continue;
      // is_regular_file() follows links, so the second test is what keeps a link's target out of
      // the snapshot.
      if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().filename().string()] = FileState(entry.path());
    }
    return files;
  }
  bool TableFileExists(const std::string& name) const { return fs::exists(data_.Path() / (name + ".dat")); }

  static std::vector<TFieldDefinition> PeopleFields() {
    std::vector<TFieldDefinition> fields(3);
    const char* names[] = {"Name", "Number", "Notes"};
    const TEngineDataType types[] = {dtSTRING, dtINTEGER, dtBLOB};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
      fields[i].FieldName = names[i];
      fields[i].DataType = types[i];
    }
    fields[0].Length = 20;
    fields[2].SubType = stMEMO;
    return fields;
  }
  // An index over the Name field alone. The tests also pass an empty name, for requests that add a
  // primary index.
  static TIndexDefinition NameIndex(const std::string& name, bool unique = false) {
    TIndexDefinition index;
    index.IndexName = name;
    index.KeyUnique = unique;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = kName;
    return index;
  }

  // A member of this class and not of the base, so the client is gone before the base's rig_ is
  // taken down.
  std::unique_ptr<TDataClient> alice_;
  std::int32_t shop_ = 0;
};

// The stored definitions of `name` as bytes, fields then index slots.
std::vector<std::uint8_t> Structure(TDataDirectory& directory, const std::string& name) {
  // The table's own name is not among the bytes, so two tables with different names compare equal
  // when their fields and indexes agree.
  TLocalDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.OpenCursor();
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 768> slot{};
  for (std::int32_t i = 1; i <= cursor.Layout().FieldCount(); ++i) {
    cursor.Layout().GetPhysicalFieldDefinitionByPos(i)->EncodeTo(slot.data());
    bytes.insert(bytes.end(), slot.begin(), slot.end());
  }
  // Slot 0 is the primary index and IndexCount() counts only the secondary ones, hence the "<=": a
  // table with one secondary index gives slots 0 and 1.
  for (std::uint8_t i = 0; i <= cursor.IndexCount(); ++i) {
    cursor.DataTable()->Headers().GetIndexDefinition(i).EncodeTo(slot.data());
    bytes.insert(bytes.end(), slot.begin(), slot.end());
  }
  return bytes;
}

TEST_F(RemoteTableRequestsTest, CreateAndAlterBuildWhatTheLocalOperationsBuild) {
  // Generic so that the same body drives the remote request object and a local cursor, which offer
  // the same method names. Both tables are then built from identical input.
  const auto create = [&](auto& target, const std::string& name) {
    std::vector<TFieldDefinition> fields = PeopleFields();
    TIndexSlots indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = kNumber;
    indexes[1] = NameIndex("ByName");
    TTableParams params;
    // The description differs between the two tables, but Structure reads only field and index
    // definitions, so the comparison does not see it.
    params.Description = "stock of " + name;
    params.TextStopWords = std::vector<std::string>{"and", "or"};
    target.SetTableName(name);
    target.CreateTable(params, fields, 1, indexes);
  };
  auto remote = AliceRequests();
  create(*remote, "Remote");
  TLocalDataCursor local(*directory_);
  local.SetExclusive(true);
  create(local, "Local");
  EXPECT_EQ(Structure(*directory_, "Remote"), Structure(*directory_, "Local"));
  {
    auto opened = AliceRequests("Remote");
    EXPECT_EQ(opened->GetTextIndexParams().StopWords, (std::vector<std::string>{"and", "or"}));
    // The table has to be closed again before the steps below replace and alter it.
    CloseRemote(Alice(), *opened);
  }

  // An existing table is replaced only when asked.
  EXPECT_EQ(ErrorOf([&] { create(*remote, "Remote"); }), 13060);

  // A new field behind the others, the secondary index dropped.
  const auto alter = [&](auto& target, const std::string& name) {
    // AlterTable takes the complete new structure, not a list of differences: the three old fields
    // are passed again with Price as field 4, and ByName disappears because it is not among the
    // indexes and the count is 0.
    std::vector<TFieldDefinition> fields = PeopleFields();
    TFieldDefinition price;
    price.FieldNum = 4;
    price.FieldName = "Price";
    price.DataType = dtINTEGER;
    fields.push_back(price);
    TIndexSlots indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = kNumber;
    TTableParams params;
    params.LastAutoIncID = -1;
    target.SetTableName(name);
    target.AlterTable(params, fields, 0, indexes, {.SuppressBackups = true, .SendProgress = true});
  };
  std::vector<std::uint16_t> progress;
  remote->SetCallbacks({.Progress = [&](std::uint16_t percent) { progress.push_back(percent); }});
  alter(*remote, "Remote");
  alter(local, "Local");
  EXPECT_EQ(Structure(*directory_, "Remote"), Structure(*directory_, "Local"));
  TLocalDataCursor check(*directory_);
  check.SetTableName("Remote");
  check.OpenCursor();
  EXPECT_EQ(check.Layout().FieldCount(), 4);
  EXPECT_EQ(check.IndexCount(), 0);
}

TEST_F(RemoteTableRequestsTest, AlterAsksTheClientAboutLostRecordsAndStopsWhenTold) {
  MakeTable("Twins", 4);
  {
    auto cursor = OpenLocal(*directory_, "Twins");
    // The scope ends before the snapshot is taken, so this record is in the files by then and the
    // local cursor no longer holds the table.
    std::vector<std::uint8_t> record = RecordOf("P1", 99);  // a second "P1"
    cursor->AppendRecord(record.data());
  }
  const TFiles before = Folder();
  std::vector<std::uint8_t> causes;
  auto remote = AliceRequests();
  // The answer goes back through the reference parameters; clearing go_on tells the operation to
  // stop.
  remote->SetCallbacks({.DataLost = [&](std::uint8_t cause, const std::string&, bool& go_on, bool&) {
    causes.push_back(cause);
    go_on = false;
  }});
  std::vector<TFieldDefinition> fields = PeopleFields();
  TIndexSlots indexes{};
  indexes[0].KeyUnique = true;
  indexes[0].KeyFields[0] = kNumber;
  // Making Name unique is what forces the loss: "P1" now occurs twice, so one of the two records
  // cannot be kept.
  indexes[1] = NameIndex("ByName", true);
  TTableParams params;
  params.LastAutoIncID = -1;
  remote->SetTableName("Twins");
  // The result of ErrorOf is not compared; the call is there so that an error from the stopped
  // operation does not end the test.
  ErrorOf([&] { remote->AlterTable(params, fields, 1, indexes, {.SendDataLoss = true}); });
  EXPECT_FALSE(causes.empty());
  // Compares the whole folder, so a backup or a half-built file left behind would fail as well as
  // a change to the table itself.
  EXPECT_EQ(Folder(), before);
  EXPECT_EQ(Rows("Twins").size(), 5u);
}

TEST_F(RemoteTableRequestsTest, OptimiseReportsProgressAndMatchesTheLocalOptimise) {
  // Both tables get the same records and the same three gaps, so the two results can be compared
  // with each other: 40 - 3 = 37 records.
  MakeTable("Remote", 40, {3, 7, 20});
  MakeTable("Local", 40, {3, 7, 20});
  auto remote = AliceRequests();
  std::vector<std::uint16_t> progress;
  remote->SetCallbacks({.Progress = [&](std::uint16_t percent) { progress.push_back(percent); }});
  remote->SetTableName("Remote");
  // The records kept, as the local optimise counts them.
  EXPECT_EQ(remote->OptimizeTable("", true, true), 37);
  TLocalDataCursor local(*directory_);
  local.SetTableName("Local");
  local.SetExclusive(true);
  EXPECT_EQ(local.OptimizeTable("", true), 37);
  // Has to stop the test when it fails, because back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(Rows("Remote"), Rows("Local"));
  EXPECT_EQ(Rows("Remote").size(), 37u);
  EXPECT_EQ(fs::file_size(data_.Path() / "Remote.dat"), fs::file_size(data_.Path() / "Local.dat"));
}

TEST_F(RemoteTableRequestsTest, RepairMendsADamagedTableAndVerifyOnlyLooks) {
  MakeTable("Broken", 10);
  // One byte of record 3's name changes behind the table's back: its hash
  // no longer fits.
  const std::size_t name_offset = people_->Layout().GetFieldDefinitionByPos(kName)->Offset + 1u;
  // The header takes 512 bytes and the three field definitions 768 each, so the records start at
  // 512 + 2304 = 2816. Two whole records lie ahead of record 3.
  const std::size_t at = 512 + 768 * 3 + 2 * RecordSize() + name_offset;
  {
    // Opened for reading and writing together, which keeps the existing content; std::ios::out
    // alone would empty the file. The scope closes it, so the byte is on disk before the files are
    // copied.
    std::fstream file(data_.Path() / "Broken.dat", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.put('X');
  }
  // The twin is made from copies of the damaged files, so the remote and the local repair start
  // from the same bytes. All three files belong to the table and are copied together.
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    fs::copy_file(data_.Path() / ("Broken" + std::string(extension)), data_.Path() / ("Twin" + std::string(extension)));
  }
  const TFiles damaged = Folder();
  auto remote = AliceRequests();
  std::vector<std::string> log;
  std::vector<std::string> steps;
  remote->SetCallbacks({.SteppedProgress = [&](const std::string& step, std::uint16_t) { steps.push_back(step); },
                        .Log = [&](const std::string& line) { log.push_back(line); }});
  remote->SetTableName("Broken");
  // The first argument asks for a check without changes. False says that damage was found.
  EXPECT_FALSE(remote->RepairTable(true, false, true, true, false, false));
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(steps.empty());
  EXPECT_EQ(Folder(), damaged);  // verifying writes nothing

  // The repair also returns false, since it reports what it found and not the state it leaves.
  // Only the check at the end, which returns true, shows that the table is whole again.
  EXPECT_FALSE(remote->RepairTable(false, false, false, false, false, false));
  TLocalDataCursor local(*directory_);
  local.SetTableName("Twin");
  local.SetExclusive(true);
  EXPECT_FALSE(local.RepairTable(false, false, false, false, false, false));
  EXPECT_EQ(Rows("Broken"), Rows("Twin"));
  log.clear();
  EXPECT_TRUE(remote->RepairTable(true, false, false, true, false, false));
}

TEST_F(RemoteTableRequestsTest, UpgradeConvertsAnOlderTableAsTheLocalUpgradeDoes) {
  using namespace old_tables;
  TOldTable old;
  old.Version = 3;
  old.LastID = 2;
  old.DefaultPrimary = true;
  old.Fields = {{.Name = "Name", .Type = 1, .Length = 20}, {.Name = "Number", .Type = 6}};
  // The names are 21 bytes wide: the field's length of 20 and one for the terminating zero.
  old.Records = {{.ID = 1, .Values = {Text("Anna", 21), Int32(1)}}, {.ID = 2, .Values = {Text("Bert", 21), Int32(2)}}};
  WriteOldTable(data_.Path().string(), "Ancient", old);
  WriteOldTable(data_.Path().string(), "Twin", old);
  auto remote = AliceRequests();
  std::vector<std::string> steps;
  std::vector<std::string> log;
  remote->SetCallbacks({.SteppedProgress = [&](const std::string& step, std::uint16_t) { steps.push_back(step); },
                        .Log = [&](const std::string& line) { log.push_back(line); }});
  remote->SetTableName("Ancient");
  // This upgrade asks for both kinds of report, while the local twin below runs with the flags
  // off. The resulting structures must be the same all the same.
  remote->UpgradeTable(true, true);
  TLocalDataCursor local(*directory_);
  local.SetTableName("Twin");
  local.SetExclusive(true);
  local.UpgradeTable(false, false);
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(Rows("Ancient"), (TRows{{"Anna", 1}, {"Bert", 2}}));
  EXPECT_EQ(Structure(*directory_, "Ancient"), Structure(*directory_, "Twin"));
}

TEST_F(RemoteTableRequestsTest, ImportAndExportFilesOfTheDatabaseFolder) {
  // The definitions are borrowed from the layout of people_, so they are valid only while that
  // cursor stays open.
  const TFieldDefinition* fields[] = {people_->Layout().GetFieldDefinitionByPos(kName),
                                      people_->Layout().GetFieldDefinitionByPos(kNumber)};
  auto remote = AliceRequests("People");
  // Only Name and Number are exported. The BLOB field Notes stays out, and Rows, which does the
  // comparing later, does not look at it either.
  EXPECT_EQ(remote->ExportTable("remote.txt", ';', 2, fields, "", "", '.', true, false), kPeople);
  TLocalDataCursor local(*directory_);
  local.SetTableName("People");
  local.OpenCursor();
  EXPECT_EQ(local.ExportTable((data_.Path() / "local.txt").string(), ';', 2, fields, "", "", '.', true, false),
            kPeople);
  const std::vector<std::uint8_t> exported = FileBytes(data_.Path() / "remote.txt");
  // FileBytes gives an empty vector for a file it cannot open, so without this line two missing
  // exports would compare as equal.
  EXPECT_FALSE(exported.empty());
  EXPECT_EQ(exported, FileBytes(data_.Path() / "local.txt"));

  MakeTable("Imported", 0);
  auto importer = AliceRequests("Imported");
  // No field list is given here, in contrast to the export, and the two columns must still end up
  // in Name and Number.
  EXPECT_EQ(importer->ImportTable("remote.txt", ';', 0, nullptr, "", "", '.', true, false), kPeople);
  // The reply brings the cursor's new state, so the count is current without another request.
  EXPECT_EQ(importer->State().RecordCount, kPeople);
  EXPECT_EQ(Rows("Imported"), Rows("People"));

  // An absolute name inside the folder names the same file a relative one
  // does.
  const std::string absolute = (data_.Path() / "absolute.txt").string();
  EXPECT_EQ(remote->ExportTable(absolute, ';', 2, fields, "", "", '.', true, false), kPeople);
  EXPECT_EQ(FileBytes(absolute), exported);
  MakeTable("Reimported", 0);
  auto reimporter = AliceRequests("Reimported");
  EXPECT_EQ(reimporter->ImportTable(absolute, ';', 0, nullptr, "", "", '.', true, false), kPeople);
  EXPECT_EQ(Rows("Reimported"), Rows("People"));
}

TEST_F(RemoteTableRequestsTest, StreamsCarryTheTableBothWays) {
  auto remote = AliceRequests("People");
  std::vector<std::uint8_t> stream;
  remote->SaveToStream(stream, 0, false);
  std::vector<std::uint8_t> local_stream;
  TLocalDataCursor local(*directory_);
  local.SetTableName("People");
  local.OpenCursor();
  local.SaveToStream(local_stream, 0, false);
  // The bytes themselves are compared, so a stream saved through the server must be usable
  // wherever a local one is, and the other way round.
  EXPECT_EQ(stream, local_stream);

  MakeTable("Loaded", 0);
  auto loader = AliceRequests("Loaded");
  loader->LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), 0, false, false);
  EXPECT_EQ(loader->State().RecordCount, kPeople);
  EXPECT_EQ(Rows("Loaded"), Rows("People"));
}

// A change stream whose first change cannot be applied (an insert of a
// number the table holds): the server asks the client, which skips it or
// lets the load fail.
TEST_F(RemoteTableRequestsTest, ChangeStreamErrorsAreAnsweredByTheClient) {
  std::vector<std::uint8_t> stream;
  {
    TLocalDataCursor local(*directory_);
    local.SetTableName("People");
    local.OpenCursor();
    local.SaveToStream(stream, 1, false);
  }
  // The header, then per field its type, size, decimals, name length and
  // name; the first record starts with its number.
  std::size_t first = 16 + 8 + 2;
  // With the names Name, Number and Notes this adds 15 + 15 to the 26 bytes of header, so the
  // first record's number is expected at offset 56.
  for (std::uint16_t pos = 1; pos <= 3; ++pos) first += 5 + people_->Layout().GetFieldDefinitionByPos(pos)->FieldName.size();
  // Confirms that the computed offset hits record number 1 before the byte is overwritten. Without
  // it, a change in the stream's layout would damage something else and the test would fail for an
  // unclear reason.
  ASSERT_EQ(stream[first], 1);
  stream[first] = 0;  // record 1 becomes an insert of Number 1 again
  struct TAsked {
    std::int32_t RecordNumber = -1;
    std::uint8_t Operation = 0xFF;
    std::string Message;
    std::int32_t Number = 0;
  };
  std::vector<TAsked> asked;
  // The callback captures this by reference and reads it on each question, so assigning a new
  // value later changes the reply without new callbacks.
  std::uint8_t answer = 3;  // skip
  auto remote = AliceRequests("People");
  remote->SetCallbacks({.CacheError = [&](std::int32_t number, std::span<const std::uint8_t> record,
                                          std::span<const std::uint8_t>, const std::exception& error,
                                          std::uint8_t operation, bool) {
    // Takes copies of the message and of the number, because the record and the error belong to
    // the call and are not kept beyond it.
    asked.push_back({number, operation, error.what(), NumberOf(record.data())});
    return answer;
  }});
  // The load returns normally because the failing change was skipped. The client is asked once, so
  // the remaining changes of the stream were applied without a question.
  remote->LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), 2, false, true);
  // Stops the test on failure, since the next lines read asked[0].
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].RecordNumber, 0);
  EXPECT_EQ(asked[0].Operation, 0);
  EXPECT_EQ(asked[0].Number, 1);
  EXPECT_FALSE(asked[0].Message.empty());

  answer = 0;  // fail: the load ends with the change's error
  asked.clear();
  EXPECT_EQ(ErrorOf([&] {
              remote->LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), 2, false, true);
            }),
            9729);
  EXPECT_EQ(asked.size(), 1u);
  // Without SendErrors the server never asks.
  asked.clear();
  EXPECT_EQ(ErrorOf([&] {
              remote->LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), 2, false, false);
            }),
            9729);
  EXPECT_TRUE(asked.empty());
  // Neither the skipped insert nor the two failed loads may leave an extra record behind.
  EXPECT_EQ(LocalCount(), kPeople);
}

TEST_F(RemoteTableRequestsTest, IndexesAreAddedAndDeletedOnTheServer) {
  MakeTable("Indexed", 12);
  MakeTable("Twin", 12);
  auto remote = AliceRequests("Indexed", true);
  std::vector<std::uint16_t> progress;
  remote->SetCallbacks({.Progress = [&](std::uint16_t percent) { progress.push_back(percent); }});
  remote->AddSecondaryIndex(NameIndex("ByName"), {.SendProgress = true});
  EXPECT_FALSE(progress.empty());
  // The cursor holds the table exclusively, so it has to be closed before the local cursors below
  // can open the table.
  CloseRemote(Alice(), *remote);
  {
    auto twin = std::make_unique<TLocalDataCursor>(*directory_);
    twin->SetTableName("Twin");
    twin->SetExclusive(true);
    twin->OpenCursor();
    twin->AddSecondaryIndex(NameIndex("ByName"));
  }
  EXPECT_EQ(Structure(*directory_, "Indexed"), Structure(*directory_, "Twin"));
  {
    auto cursor = OpenLocal(*directory_, "Indexed");
    cursor->SetIndexName("ByName");
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(NumberOf(record.data()), 10);  // "P1" < "P10" < "P11" < "P12" < "P2"
  }
  // Each reply describes the change: the server cursor's index and the
  // table's header and slots as they are afterwards.
  remote = AliceRequests("Indexed", true);
  remote->AddSecondaryIndex(NameIndex("Second"));
  ASSERT_TRUE(remote->IndexChange().has_value());
  // The server cursor stays on the primary index, position 0, after adding a secondary one. The
  // secondary indexes start at slot 1, so a count of 2 means that slots 1 and 2 are in use.
  EXPECT_EQ(remote->IndexChange()->Position, 0);
  EXPECT_EQ(remote->IndexChange()->Indexes.Count, 2);
  EXPECT_EQ(remote->IndexChange()->Indexes.Slots[1].IndexName, "ByName");
  EXPECT_EQ(remote->IndexChange()->Indexes.Slots[2].IndexName, "Second");
  EXPECT_EQ(remote->IndexChange()->Header.Value.RecordCount, 12);
  remote->DeleteIndex("ByName");
  ASSERT_TRUE(remote->IndexChange().has_value());
  EXPECT_EQ(remote->IndexChange()->Indexes.Count, 1);
  // Deleting closes the gap: "Second" moves from slot 2 to slot 1. A slot number remembered from
  // before a deletion is therefore no longer valid.
  EXPECT_EQ(remote->IndexChange()->Indexes.Slots[1].IndexName, "Second");
  // Unknown names keep the cursor's own error.
  EXPECT_EQ(ErrorOf([&] { remote->DeleteIndex("Nowhere"); }), 10022);
  // The failed request also cleared the description left by the successful deletion, so a caller
  // cannot mistake the old change for the result of this one.
  EXPECT_FALSE(remote->IndexChange().has_value());
  CloseRemote(Alice(), *remote);
  EXPECT_EQ(OpenLocal(*directory_, "Indexed")->IndexCount(), 1);
  remote = AliceRequests("Indexed", true);
  remote->AddSecondaryIndex(NameIndex("Third"));
  // Removes "Second" and "Third" in one request. The count is 0 afterwards, and the local cursor
  // opened below confirms it from the table itself.
  remote->DeleteAllIndexes();
  ASSERT_TRUE(remote->IndexChange().has_value());
  EXPECT_EQ(remote->IndexChange()->Indexes.Count, 0);
  CloseRemote(Alice(), *remote);
  EXPECT_EQ(OpenLocal(*directory_, "Indexed")->IndexCount(), 0);
}

// A server that does not announce described index changes is not asked
// for them, and a request that does not ask (an older client's) gets the
// cursor state alone: nothing follows it in the reply.
TEST_F(RemoteTableRequestsTest, AnIndexChangeIsDescribedOnlyWhenAsked) {
  MakeTable("Indexed", 5);
  // Has to come before the first use of Alice(), so that the client is created when the server
  // already announces the smaller set.
  rig_.Server().SetAnnouncedFeatures(kFeatureRecordStream);
  auto remote = AliceRequests("Indexed", true);
  remote->AddSecondaryIndex(NameIndex("ByName"));
  EXPECT_FALSE(remote->IndexChange().has_value());
  remote->DeleteIndex("ByName");
  EXPECT_FALSE(remote->IndexChange().has_value());
  remote->DeleteAllIndexes();
  EXPECT_FALSE(remote->IndexChange().has_value());
  // The ordinary cursor state still arrives with each reply; only the description of the change is
  // left out.
  EXPECT_EQ(remote->State().RecordCount, 5);
  // Built by hand because the request object decides by itself what to ask for. The two empty
  // optionals are what makes this the shorter, older form.
  TMessageReader& reply = Alice().Call(REQUEST_DELETEINDEX, [&](TMessageWriter& w) {
    PackMessage(w, TDeleteIndexRequest{TPositionPrefix{remote->CursorId(), remote->State().Bookmark, true, false},
                                       "", std::nullopt, std::nullopt});
  });
  // The state has to be unpacked first. Only then does a remaining size of 0 show that nothing
  // follows it.
  UnpackCursorInfo(reply, BookmarkSize());
  EXPECT_EQ(reply.RemainingReplySize(), 0u);
  CloseRemote(Alice(), *remote);
}

// A server that can says in the error reply of a failed index request
// whether its cursor changed before the failure; a refusal changed nothing.
// A request that does not ask (an older client's) gets the error items
// alone, and a client of a server that cannot tell is not told.
TEST_F(RemoteTableRequestsTest, AFailedIndexRequestSaysWhetherTheCursorChanged) {
  // The first entry differs from the existing "ByName" only in case and must still count as the
  // same name. The second is refused because the table already has its primary index.
  const std::vector<std::pair<const char*, std::function<void(TRemoteTableRequests&)>>> refusals = {
      {"add of a name in use", [](TRemoteTableRequests& r) { r.AddSecondaryIndex(NameIndex("byname")); }},
      {"add of a second primary index", [](TRemoteTableRequests& r) { r.AddPrimaryIndex(NameIndex("", true)); }},
      {"delete of an unknown name", [](TRemoteTableRequests& r) { r.DeleteIndex("Nowhere"); }},
  };
  for (const bool tells : {false, true}) {
    SCOPED_TRACE(tells ? "server that tells" : "server that does not tell");
    rig_.Server().SetAnnouncedFeatures(kFeatureRecordStream | kFeatureIndexChange |
                                       (tells ? kFeatureIndexFailure : 0));
    // Drops the client of the pass before, so the next AliceRequests logs in anew under the
    // changed announcement. In the first pass there is nothing to drop.
    alice_.reset();
    // Each pass uses a table of its own, because the first one leaves its table with a "ByName"
    // index that the second pass adds again.
    const std::string table = tells ? "Told" : "Untold";
    MakeTable(table, 5);
    auto remote = AliceRequests(table, true);
    remote->AddSecondaryIndex(NameIndex("ByName"));
    EXPECT_FALSE(remote->IndexFailure().has_value());
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(refusal.first);
      EXPECT_NE(ErrorOf([&] { refusal.second(*remote); }), 0);
      EXPECT_FALSE(remote->IndexChange().has_value());
      // Must stop the test on failure, because the next line reads through the optional.
      ASSERT_EQ(remote->IndexFailure().has_value(), tells);
      if (tells) EXPECT_FALSE(remote->IndexFailure()->Changed);
    }
    // The request of an older client: the error items end the reply.
    EXPECT_EQ(ErrorOf([&] {
                Alice().Call(REQUEST_DELETEINDEX, [&](TMessageWriter& w) {
                  // This form asks for the description of the change but leaves the last optional
                  // empty, so it does not ask about the failure, although in the second pass the
                  // server could answer.
                  PackMessage(w, TDeleteIndexRequest{TPositionPrefix{remote->CursorId(), remote->State().Bookmark,
                                                                     true, false},
                                                     "Nowhere", true, std::nullopt});
                });
              }),
              10022);
    // Read after the error was raised: the reply is still held by the session, and all its items
    // have been used up.
    EXPECT_EQ(Alice().Session().Reply().RemainingReplySize(), 0u);
    CloseRemote(Alice(), *remote);
  }
}

TEST_F(RemoteTableRequestsTest, CopyRenameEmptyAndDelete) {
  MakeTable("Moving", 15, {4});
  auto remote = AliceRequests("Moving");
  // The empty database name keeps the copy in the cursor's own database. The table has 15 records
  // with number 4 deleted, so 14 are left to copy.
  remote->CopyTable("", "Copied", true);
  EXPECT_EQ(Rows("Copied"), Rows("Moving"));
  CloseRemote(Alice(), *remote);

  // The object is used again after its table was closed: the rename names its table here and does
  // not need it open.
  remote->SetTableName("Moving");
  remote->RenameTable("Moved");
  EXPECT_FALSE(TableFileExists("Moving"));
  EXPECT_EQ(Rows("Moved").size(), 14u);

  auto emptied = AliceRequests("Moved", true);
  emptied->EmptyTable();
  // The count comes from the state in the reply, and Rows below then confirms it from the files
  // once the exclusive cursor is closed.
  EXPECT_EQ(emptied->State().RecordCount, 0);
  CloseRemote(Alice(), *emptied);
  EXPECT_TRUE(Rows("Moved").empty());

  emptied->SetTableName("Moved");
  emptied->DeleteTable();
  EXPECT_FALSE(TableFileExists("Moved"));
  // The copy has to survive the renaming, emptying and deletion of the table it was made from.
  EXPECT_TRUE(TableFileExists("Copied"));
}

TEST_F(RemoteTableRequestsTest, TextIndexRulesAreTheTablesRules) {
  auto remote = AliceRequests("People");
  const TTextIndexRules rules = remote->GetTextIndexParams();
  TLocalDataCursor local(*directory_);
  local.SetTableName("People");
  local.OpenCursor();
  // Must stop the test when the server sent no stop words, because the next line reads through the
  // optional.
  ASSERT_TRUE(rules.StopWords.has_value());
  EXPECT_EQ(*rules.StopWords, local.TextStopWords().Texts());
  EXPECT_EQ(rules.SpaceChars, local.TextSpaceChars());
  EXPECT_EQ(rules.IncludeChars, local.TextIncludeChars());
}

TEST_F(RemoteTableRequestsTest, CloneCopiesTheCurrentRecordWithItsBlobIntoNewBuffers) {
  MakeTable("Clones", 3);
  const std::string memo = "a memo of the second record";
  {
    auto cursor = OpenLocal(*directory_, "Clones");
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    cursor->SetCurrentRecordForChange(2);
    cursor->BeginEdit(record.data(), false);
    // The BLOB is opened between BeginEdit and PutBlob, and ModifyRecord then stores record and
    // memo together. The scope closes the cursor before the remote one opens the table.
    cursor->OpenBlob(kNotes, record.data(), 2);
    cursor->PutBlob(kNotes, record.data(), 0, memo.data(), static_cast<std::int32_t>(memo.size()));
    cursor->ModifyRecord(record.data());
  }
  TDataClient& alice = Alice();
  auto remote = AliceRequests("Clones");
  // Moves the server cursor with a plain request and hands the new state to the request object.
  // Without that step CloneCurrentRecord would still work from the position known at the open.
  const auto move = [&](TRequestCode code, std::function<void(TMessageWriter&)> pack) {
    TMessageReader& reply = alice.Call(code, pack);
    remote->SetState(UnpackCursorInfo(reply, BookmarkSize()), BookmarkSize());
  };
  move(REQUEST_SETTORECNO, [&](TMessageWriter& w) {
    w.PackInt32(remote->CursorId());
    w.PackInt32(2);
  });
  // Filled with a value that is not zero, so the zeros expected below must have been written by
  // the clone and cannot be left over from the buffer.
  std::vector<std::uint8_t> clone(RecordSize(), 0xEE);
  std::vector<std::vector<std::uint8_t>> blobs;
  ASSERT_EQ(remote->CloneCurrentRecord(clone.data(), clone.size(), blobs), 0);
  EXPECT_EQ(NumberOf(clone.data()), 2);
  // The first 25 bytes of the record are not taken over from the source but cleared, while the
  // field values behind them are copied.
  EXPECT_EQ(std::vector<std::uint8_t>(clone.begin(), clone.begin() + 25), std::vector<std::uint8_t>(25, 0));
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(std::string(blobs[0].begin(), blobs[0].end()), memo);
  // The clone's field names a BLOB buffer of its own on the server.
  TMessageReader& size = alice.Call(REQUEST_GETBLOBSIZE, [&](TMessageWriter& w) {
    w.PackInt32(remote->CursorId());
    w.PackWord(kNotes);
    // The whole record buffer is sent, since the server finds the BLOB through what the clone's
    // Notes field contains.
    w.Pack(clone.data(), clone.size());
    w.PackBoolean(false);
  });
  EXPECT_EQ(size.UnpackInt32(), static_cast<std::int32_t>(memo.size()));

  // Without a current record nothing is cloned.
  move(REQUEST_SETTOBEGIN, [&](TMessageWriter& w) { w.PackInt32(remote->CursorId()); });
  // After a move to the beginning the cursor stands ahead of the first record, so there is no
  // current one.
  EXPECT_NE(remote->CloneCurrentRecord(clone.data(), clone.size(), blobs), 0);
  EXPECT_TRUE(blobs.empty());
  // The buffer still held the clone of record 2 before this call. A failed clone must wipe it, and
  // the BLOB list too, so that old data cannot be taken for a result.
  EXPECT_EQ(clone, std::vector<std::uint8_t>(RecordSize(), 0));
}

// A user who may only read is refused every change with 11288, and no file
// of the folder changes.
TEST_F(RemoteTableRequestsTest, ReadOnlyUserIsRefusedEveryMaintenanceRequest) {
  MakeTable("Spare", 5);
  TDataClient reader(rig_, "reader", "pw");
  const std::int32_t shop = reader.OpenDirectory("Shop");
  // One cursor has its table open and one stays closed, because the requests below fall into two
  // groups: those that work on an open cursor and those that name a table.
  auto open = Requests(reader, shop, "People");
  auto closed = Requests(reader, shop);
  closed->SetTableName("Spare");
  const TFieldDefinition* fields[] = {people_->Layout().GetFieldDefinitionByPos(kName)};
  {
    std::ofstream text(data_.Path() / "in.txt");
    text << "\"X\"\r\n";
  }
  std::vector<std::uint8_t> stream;
  // Also supplies a valid stream for the load below, so that case can be refused for the missing
  // right only and not for its data.
  open->SaveToStream(stream, 0, false);  // reading is allowed
  // Taken after all preparations, in.txt included, so any later difference comes from a request.
  const TFiles before = Folder();
  struct TCase {
    const char* Name;
    std::function<void()> Run;
  };
  // The verify case is refused like the others, although it would write nothing: maintenance needs
  // its right even when it only looks.
  const std::vector<TCase> cases = {
      {"create",
       [&] {
         std::vector<TFieldDefinition> f = PeopleFields();
         TIndexSlots indexes{};
         closed->SetTableName("Fresh");
         closed->CreateTable({}, f, 0, indexes);
       }},
      {"alter",
       [&] {
         std::vector<TFieldDefinition> f = PeopleFields();
         TIndexSlots indexes{};
         closed->SetTableName("Spare");
         closed->AlterTable({}, f, 0, indexes);
       }},
      {"repair", [&] { closed->RepairTable(false, false, false, false, true, false); }},
      {"verify", [&] { closed->RepairTable(true, false, false, false, false, false); }},
      {"upgrade", [&] { closed->UpgradeTable(false, false); }},
      {"delete", [&] { closed->DeleteTable(); }},
      {"rename", [&] { closed->RenameTable("Renamed"); }},
      {"optimise", [&] { closed->OptimizeTable("", true); }},
      {"empty", [&] { open->EmptyTable(); }},
      {"copy", [&] { open->CopyTable("", "Copy", false); }},
      {"import", [&] { open->ImportTable("in.txt", ',', 1, fields, "", "", '.', false, false); }},
      {"load", [&] { open->LoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()), 0, false, false); }},
      {"add primary", [&] { open->AddPrimaryIndex(NameIndex("")); }},
      {"add secondary", [&] { open->AddSecondaryIndex(NameIndex("ByName")); }},
      {"delete index", [&] { open->DeleteIndex("ByName"); }},
      {"delete all indexes", [&] { open->DeleteAllIndexes(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The create case leaves the name "Fresh" behind, so each case starts again from a table that
    // exists.
    closed->SetTableName("Spare");
    EXPECT_EQ(ErrorOf(c.Run), VEDRIX_REMOTENOTAUTH);
    // Checked after each request and not once at the end, so the trace names the request that
    // changed something.
    EXPECT_EQ(Folder(), before);
  }
  EXPECT_EQ(LocalCount(), kPeople);
}

// Every name a request takes stays inside the database folder: absolute
// names, ".." out of it and links out of it are refused, and nothing
// outside changes.
TEST_F(RemoteTableRequestsTest, NamesStayInsideTheDatabaseFolder) {
  TScratchFolder outside;
  TDataDirectory* secret = local_->OpenDataDirectory("Secret", outside.Path().string(), false, false, false);
  CreatePeople(*secret, "Secret");
  // Closed at once, since only the files are needed: they are the target that the names below try
  // to reach.
  local_->CloseDataDirectory(secret, false);
  {
    std::ofstream text(outside.Path() / "secret.txt");
    text << "\"Outsider\";77\r\n";
  }
  // All three files of the table are linked, so "Linked" looks like a complete table of the
  // database folder and the refusal cannot be explained by a missing file.
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    fs::create_symlink(outside.Path() / ("Secret" + std::string(extension)),
                       data_.Path() / ("Linked" + std::string(extension)));
  }
  fs::create_symlink(outside.Path() / "secret.txt", data_.Path() / "linked.txt");
  fs::create_symlink(outside.Path(), data_.Path() / "away");
  MakeTable("Inside", 3);
  const auto outside_files = [&] {
    TFiles files;
    for (const auto& entry : fs::directory_iterator(outside.Path())) {
      files[entry.path().filename().string()] = FileState(entry.path());
    }
    return files;
  };
  const TFiles before = outside_files();

  // Climbs one level and goes down again into the other folder by its last name, giving a relative
  // path of the form "../name/".
  const std::string up = "../" + outside.Path().filename().string() + "/";
  // Four ways out of the folder: an absolute path, a climb with "..", a table whose files are
  // links, and a real table name behind a linked folder.
  const std::vector<std::string> tables = {(outside.Path() / "Secret").string(), up + "Secret", "Linked",
                                           "away/Secret"};
  // Absolute names inside the folder are taken only where they stay inside
  // once made canonical.
  const std::vector<std::string> files = {(outside.Path() / "secret.txt").string(),
                                          up + "secret.txt",
                                          (data_.Path() / up / "secret.txt").string(),
                                          "linked.txt",
                                          (data_.Path() / "linked.txt").string(),
                                          "away/secret.txt",
                                          (data_.Path() / "away/secret.txt").string()};
  auto closed = AliceRequests();
  auto open = AliceRequests("Inside");
  const TFieldDefinition* fields[] = {people_->Layout().GetFieldDefinitionByPos(kName),
                                      people_->Layout().GetFieldDefinitionByPos(kNumber)};
  // Each entry puts the given name where its request takes one, as the table to work on or as the
  // target. Together with the four names this makes 40 refused requests.
  const auto table_requests = std::vector<std::pair<const char*, std::function<void(const std::string&)>>>{
      {"create",
       [&](const std::string& name) {
         std::vector<TFieldDefinition> f = PeopleFields();
         TIndexSlots indexes{};
         closed->SetTableName(name);
         // Replacing is allowed here, so the request cannot stop at the error for an existing
         // table. The refusal has to come from the check of the name.
         closed->CreateTable({}, f, 0, indexes, {.ReplaceExisting = true});
       }},
      {"alter",
       [&](const std::string& name) {
         std::vector<TFieldDefinition> f = PeopleFields();
         TIndexSlots indexes{};
         closed->SetTableName(name);
         closed->AlterTable({}, f, 0, indexes);
       }},
      {"repair",
       [&](const std::string& name) {
         closed->SetTableName(name);
         closed->RepairTable(false, false, false, false, true, false);
       }},
      {"upgrade",
       [&](const std::string& name) {
         closed->SetTableName(name);
         closed->UpgradeTable(false, false);
       }},
      {"delete",
       [&](const std::string& name) {
         closed->SetTableName(name);
         closed->DeleteTable();
       }},
      {"rename from",
       [&](const std::string& name) {
         closed->SetTableName(name);
         closed->RenameTable("Caught");
       }},
      {"rename to",
       [&](const std::string& name) {
         // The source is valid and set again each time, so only the new name can be the reason for
         // the refusal.
         closed->SetTableName("Inside");
         closed->RenameTable(name);
       }},
      {"optimise",
       [&](const std::string& name) {
         closed->SetTableName(name);
         closed->OptimizeTable("", true);
       }},
      {"copy", [&](const std::string& name) { open->CopyTable("", name, false); }},
      {"copy to another database", [&](const std::string& name) { open->CopyTable("Shop", name, false); }},
  };
  for (const auto& request : table_requests) {
    for (const std::string& name : tables) {
      SCOPED_TRACE(std::string(request.first) + " " + name);
      // Expects the missing right and not a "no such file" or similar, so the answer does not tell
      // the client whether something exists under that name.
      EXPECT_EQ(ErrorOf([&] { request.second(name); }), VEDRIX_REMOTENOTAUTH);
    }
  }
  const auto file_requests = std::vector<std::pair<const char*, std::function<void(const std::string&)>>>{
      {"import", [&](const std::string& name) { open->ImportTable(name, ';', 2, fields, "", "", '.', false, false); }},
      {"export", [&](const std::string& name) { open->ExportTable(name, ';', 2, fields, "", "", '.', false, false); }},
  };
  std::vector<std::string> exchange_names = files;
  // The table files of the folder are no exchange files either.
  exchange_names.insert(exchange_names.end(), {"People.dat", "people.IDX", "People.blb", "vedrix.lck",
                                               (data_.Path() / "People.dat").string()});
  // Runs 7 outside names and 5 names of the folder's own files through both requests. "people.IDX"
  // differs from the real file in case, so the comparison must not depend on it.
  for (const auto& request : file_requests) {
    for (const std::string& name : exchange_names) {
      SCOPED_TRACE(std::string(request.first) + " " + name);
      EXPECT_EQ(ErrorOf([&] { request.second(name); }), VEDRIX_REMOTENOTAUTH);
    }
  }
  // A single comparison covers all requests above, with size and digest of every file, so
  // additions and deletions show as well.
  EXPECT_EQ(outside_files(), before);
  EXPECT_EQ(Rows("Inside").size(), 3u);
  EXPECT_EQ(LocalCount(), kPeople);
  // A plain name inside the folder still works.
  open->ExportTable("plain.txt", ';', 2, fields, "", "", '.', false, false);
  EXPECT_TRUE(fs::exists(data_.Path() / "plain.txt"));
}

// Counts and sizes that disagree with the items that follow are refused
// before anything is allocated or created.
TEST_F(RemoteTableRequestsTest, DamagedCountsAndSizesAreRefusedWithNothingChanged) {
  TDataClient& alice = Alice();
  const std::int32_t cursor = alice.CreateCursor(shop_);
  std::array<std::uint8_t, 768> definition{};
  // Takes the Number field of People and renumbers it, because it is the only field of the table
  // here. The primary key below refers to it as field 1.
  TFieldDefinition number = PeopleFields()[1];
  number.FieldNum = 1;
  number.EncodeTo(definition.data());
  std::array<std::uint8_t, 768> index{};
  TIndexDefinition primary;
  primary.KeyUnique = true;
  primary.KeyFields[0] = 1;
  primary.EncodeTo(index.data());
  std::array<std::uint8_t, 768> text_index{};
  TIndexDefinition{}.EncodeTo(text_index.data());
  struct TCreate {
    // The defaults describe a request that is correct. Each damaged case changes one member, so
    // the refusal can be traced to that value alone.
    std::int32_t StopWords = 0;
    std::uint16_t FieldCount = 1;
    std::size_t FieldsSent = 1;
    std::uint8_t IndexCount = 0;
  };
  const auto create = [&](const TCreate& c) {
    // Packed item by item, so that a count can disagree with what follows it. The order must match
    // what the server unpacks, or the correct request at the end would fail too.
    alice.Call(REQUEST_CREATETABLE, [&](TMessageWriter& w) {
      w.PackInt32(cursor);
      w.PackString("Damaged");
      w.PackBoolean(false);
      w.PackInt32(0);
      w.PackWord(0);
      w.PackWord(0);
      w.PackBoolean(false);
      w.PackString("");
      w.PackString("");
      w.PackInt32(4096);
      w.PackInt32(512);
      w.PackInt32(0);
      w.PackInt32(c.StopWords);
      w.PackString("");
      w.PackString("");
      w.PackBoolean(false);
      w.PackWord(c.FieldCount);
      // The number of definitions sent is separate from the number announced: with a FieldCount of
      // 900 a single one follows, and the server has to notice that before it sets aside room for
      // the rest.
      for (std::size_t i = 0; i < c.FieldsSent; ++i) w.Pack(definition.data(), definition.size());
      w.PackByte(c.IndexCount);
      w.Pack(index.data(), index.size());
      w.Pack(text_index.data(), text_index.size());
    });
  };
  const TFiles before = Folder();
  // The cases cover both limits on a count: what the engine can hold, as with 60000 fields or 31
  // indexes, and what the message contains, as with 900 fields or 5 indexes. Stop words are tried
  // with a huge and with a negative count.
  const std::vector<std::pair<const char*, TCreate>> damaged = {
      {"more fields than sent", {.FieldCount = 900}},
      {"field count beyond the limit", {.FieldCount = 60000}},
      {"index count beyond the slots", {.IndexCount = 31}},
      {"more index slots than sent", {.IndexCount = 5}},
      {"stop words the message cannot hold", {.StopWords = 100000000}},
      {"negative stop-word count", {.StopWords = -7}},
  };
  for (const auto& entry : damaged) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(ErrorOf([&] { create(entry.second); }), kWireFramingError);
    EXPECT_EQ(Folder(), before);
  }
  // The same request whole creates the table.
  create({});
  // Shows that the refusals came from the damaged values: the same items with matching counts are
  // accepted, on the same cursor and session.
  EXPECT_TRUE(TableFileExists("Damaged"));

  // A stream whose size is not the size of its item.
  const std::int32_t people = alice.OpenCursor(shop_, "People", BookmarkSize());
  // A new snapshot is needed because the correct request has just added the files of "Damaged".
  const TFiles with_table = Folder();
  // Only 10 bytes are sent each time. The sizes claim more, less than nothing, and close to the
  // largest 32-bit value, which must not lead to an allocation of that size.
  for (const std::int32_t size : {1000, -1, 2'000'000'000}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(REQUEST_LOADFROMSTREAM, [&](TMessageWriter& w) {
                  alice.PackPosition(w, people);
                  w.PackInt32(size);
                  const std::uint8_t bytes[10] = {};
                  w.Pack(bytes, sizeof bytes);
                  w.PackByte(0);
                  w.PackBoolean(false);
                  w.PackBoolean(false);
                });
              }),
              kWireFramingError);
  }
  // An import naming more field definitions than it sends, and a
  // delimiter that is no single-byte character.
  for (const auto& entry : {std::pair<std::uint16_t, std::uint16_t>{40, ';'}, {1, 0x263A}}) {
    // In the first entry the count is wrong: 40 definitions announced, one sent. In the second the
    // count of 1 is right and only the delimiter fails, since 0x263A does not fit in one byte.
    const std::uint16_t count = entry.first;
    const std::uint16_t delimiter = entry.second;
    EXPECT_EQ(ErrorOf([&] {
                alice.Call(REQUEST_IMPORTTABLE, [&](TMessageWriter& w) {
                  alice.PackPosition(w, people);
                  w.PackString("in.txt");
                  w.PackWord(delimiter);
                  w.PackWord(count);
                  w.Pack(definition.data(), definition.size());
                  w.PackString("");
                  w.PackString("");
                  w.PackWord('.');
                  w.PackBoolean(false);
                  w.PackBoolean(false);
                });
              }),
              kWireFramingError);
  }
  // Also shows that neither the refused loads nor the refused imports left a file behind.
  EXPECT_EQ(Folder(), with_table);
  EXPECT_EQ(LocalCount(), kPeople);
}

}  // namespace
}  // namespace vedrix::test
