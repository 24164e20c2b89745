// The cursor through TCursorInterface, once on a local directory and once on
// a remote session of a loopback server, with the same expectations: scans
// in index order with any read-ahead size, searches, ranges, bookmarks,
// filters, changes, locks and BLOBs; and the table maintenance, each case
// run both ways on a copy of the table and compared. The remote-only tests
// show that read-ahead saves requests, that cached updates are refused and
// that a damaged reply is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_handler_rig.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_read_pass.h"
#include "engine/cursor/cursor_services.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/expr/builder.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/handler_context.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/wire/open_messages.h"
#include "engine/server/wire/record_stream.h"

namespace vedrix::test {
namespace {

enum class TSide { kLocal, kRemote };

// Items: Id (integer, unique primary key), Name (string 20), Score
// (integer), Notes (memo); secondary indexes ByName and ByScore
// (descending). Ids 1..kItems, names cycling through a short list so that
// ByName has duplicates, Score = Id * 7 % 50.
constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kItemName = 2;
constexpr std::uint16_t kScore = 3;
constexpr std::uint16_t kItemNotes = 4;
constexpr std::int32_t kItems = 120;
const char* const kNames[] = {"Anna", "bert", "Carl", "Dora", "emil", "Fritz", "Gina"};

std::int32_t ScoreOf(std::int32_t id) { return id * 7 % 50; }
std::string NameOf(std::int32_t id) { return kNames[id % 7]; }

class RemoteCursorFixture : public DataHandlerRig {
 public:
  static std::int32_t IdOf(TCursorInterface& cursor, const std::uint8_t* record) {
    std::int32_t id = 0;
    bool blank = true;
    cursor.Layout().GetField(kId, record, &id, blank);
    return blank ? -1 : id;
  }

 protected:
  RemoteCursorFixture() {
    TDataEngine& engine = rig_.Server().Engine();
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.WriteLockRetries = s.ReadLockRetries = 50;
      s.WriteLockWaitTime = s.ReadLockWaitTime = 2;
    });
    CreateItems();
  }
  ~RemoteCursorFixture() override {
    cursors_.clear();
    for (auto& user : users_) {
      user.Session->CloseDataDirectory(user.Directory, false);
      rig_.Server().Engine().CloseDataSession(user.Session);
    }
  }

  void CreateItems() {
    {
      TLocalDataCursor cursor(*directory_);
      cursor.SetTableName("Items");
      cursor.SetExclusive(true);
      std::vector<TFieldDefinition> fields = ItemFields();
      TIndexSlots indexes = ItemIndexes();
      cursor.CreateTable(TTableParams{}, fields, 2, indexes);
    }
    auto cursor = OpenLocal(*directory_, "Items");
    for (std::int32_t id = 1; id <= kItems; ++id) {
      std::vector<std::uint8_t> record = ItemRecord(*cursor, id);
      cursor->AppendRecord(record.data());
    }
  }
  static std::vector<TFieldDefinition> ItemFields() {
    std::vector<TFieldDefinition> fields(4);
    const char* names[] = {"Id", "Name", "Score", "Notes"};
    const TEngineDataType types[] = {dtINTEGER, dtSTRING, dtINTEGER, dtBLOB};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
      fields[i].FieldName = names[i];
      fields[i].DataType = types[i];
    }
    fields[1].Length = 20;
    fields[3].SubType = stMEMO;
    return fields;
  }
  static TIndexSlots ItemIndexes() {
    TIndexSlots indexes;
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = kId;
    indexes[1].IndexName = "ByName";
    indexes[1].KeyFields[0] = kItemName;
    indexes[2].IndexName = "ByScore";
    indexes[2].KeyFields[0] = kScore;
    indexes[2].KeyDescendingFields[0] = true;
    indexes[2].KeyDescending = true;
    return indexes;
  }
  static std::vector<std::uint8_t> ItemRecord(TCursorInterface& cursor, std::int32_t id) {
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
    cursor.InitRecord(record.data());
    const std::string name = NameOf(id);
    const std::int32_t score = ScoreOf(id);
    cursor.Layout().PutField(kId, record.data(), &id);
    cursor.Layout().PutField(kItemName, record.data(), name.c_str());
    cursor.Layout().PutField(kScore, record.data(), &score);
    return record;
  }
  // A directory on Shop of a session of its own: local, or remote through
  // a new connection.
  TDataDirectory& NewUser(TSide side) {
    TUser user;
    if (side == TSide::kLocal) {
      user.Session = StartLocalDataSession(rig_.Server().Engine());
      user.Directory = user.Session->OpenDataDirectory("Shop", data_.Path().string(), false, false, false);
    } else {
      TRemoteSettings settings = rig_.ClientSettings();
      settings.Encrypted = encrypted_;
      settings.Compression = encrypted_ ? 6 : 0;
      user.Transport = std::make_unique<TRemoteSession>(settings);
      user.Transport->Connect();
      user.Transport->Login();
      user.Session = StartRemoteDataSession(rig_.Server().Engine(), *user.Transport);
      user.Directory = user.Session->OpenDataDirectory("Shop", "", false, false, false);
    }
    users_.push_back(std::move(user));
    return *users_.back().Directory;
  }
  TCursorInterface& Open(TDataDirectory& directory, const std::string& table = "Items") {
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(directory);
    cursor->SetTableName(table);
    cursor->OpenCursor();
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }

  // The Ids of a whole scan, forwards from the beginning or backwards from
  // the end.
  static std::vector<std::int32_t> Scan(TCursorInterface& cursor, bool forward = true) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
    if (forward) {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(IdOf(cursor, record.data()));
    } else {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(record.data()) == 0) ids.push_back(IdOf(cursor, record.data()));
    }
    return ids;
  }
  static std::vector<std::int32_t> IdsBy(const std::function<bool(std::int32_t, std::int32_t)>& less) {
    std::vector<std::int32_t> ids(kItems);
    for (std::int32_t i = 0; i < kItems; ++i) ids[i] = i + 1;
    std::stable_sort(ids.begin(), ids.end(), less);
    return ids;
  }

  // Remote users made from now on talk enciphered and compressed.
  bool encrypted_ = false;

  struct TUser {
    std::unique_ptr<TRemoteSession> Transport;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
  };
  // Destroyed in reverse order: cursors before their sessions, sessions
  // before their connections.
  std::vector<TUser> users_;
  std::vector<std::unique_ptr<TCursorInterface>> cursors_;
};

class CursorBothWaysTest : public RemoteCursorFixture, public ::testing::WithParamInterface<TSide> {
 protected:
  TCursorInterface& Items() {
    if (items_ == nullptr) items_ = &Open(NewUser(GetParam()));
    return *items_;
  }
  // Read-ahead sizes the remote cursor is tried with (the local one reads
  // record by record whatever it is told).
  void SetReadAhead(TCursorInterface& cursor, std::int32_t records) {
    if (auto* remote = dynamic_cast<TRemoteDataCursor*>(&cursor)) remote->SetRecordsToRead(records);
  }
  TCursorInterface* items_ = nullptr;
};

TEST_P(CursorBothWaysTest, TheFactoryHandsOutTheKindOfTheDirectory) {
  TCursorInterface& cursor = Items();
  EXPECT_EQ(dynamic_cast<TRemoteDataCursor*>(&cursor) != nullptr, GetParam() == TSide::kRemote);
  EXPECT_EQ(cursor.IsRemote(), GetParam() == TSide::kRemote);
  EXPECT_EQ(cursor.Layout().FieldCount(), 4);
  EXPECT_EQ(cursor.IndexCount(), 2);
  EXPECT_TRUE(cursor.IndexExists("byscore"));
  EXPECT_FALSE(cursor.IndexExists("Nothing"));
  EXPECT_EQ(cursor.RecordCount(), kItems);
  EXPECT_EQ(cursor.Layout().GetFieldDefinitionByName("Name")->Length, 20);
}

TEST_P(CursorBothWaysTest, ScansEveryIndexInOrderWithAnyReadAhead) {
  TCursorInterface& cursor = Items();
  const auto by_id = IdsBy([](std::int32_t a, std::int32_t b) { return a < b; });
  // Names compare by their bytes under locale 0; duplicates by RecordID,
  // which follows the Id here.
  const auto by_name = IdsBy([](std::int32_t a, std::int32_t b) { return NameOf(a) < NameOf(b); });
  const auto by_score = IdsBy([](std::int32_t a, std::int32_t b) { return ScoreOf(a) > ScoreOf(b); });
  for (const std::int32_t read_ahead : {1, 7, 1000}) {
    SCOPED_TRACE(read_ahead);
    SetReadAhead(cursor, read_ahead);
    cursor.SetIndexPos(0);
    EXPECT_EQ(Scan(cursor), by_id);
    std::vector<std::int32_t> backwards(by_id.rbegin(), by_id.rend());
    EXPECT_EQ(Scan(cursor, false), backwards);
    cursor.SetIndexName("ByName");
    EXPECT_EQ(Scan(cursor), by_name);
    cursor.SetIndexName("ByScore");
    EXPECT_EQ(Scan(cursor), by_score);
  }
}

TEST_P(CursorBothWaysTest, AnotherPositioningOrDirectionDiscardsTheReadAhead) {
  TCursorInterface& cursor = Items();
  SetReadAhead(cursor, 10);
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  cursor.SetToBegin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor.RecordNumber(), 3);
  // Turning round reads the record before the current one.
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 2);
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 3);
  // A jump in between: the next read follows the new position.
  ASSERT_TRUE(cursor.SetToRecordNumber(50));
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 51);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 51);
  EXPECT_EQ(cursor.PhysicalRecordNumber(), 51);
  // A change by another cursor between two reads of the saved reply.
  TCursorInterface& other = Open(cursor.DataDirectory());
  std::vector<std::uint8_t> added = ItemRecord(other, 1000);
  other.AppendRecord(added.data());
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
  cursor.Refresh();
  EXPECT_EQ(cursor.RecordCount(), kItems + 1);
  // The end is reported with its code and the cursor stays at the end.
  cursor.SetToEnd();
  EXPECT_EQ(cursor.GetNextRecord(record.data()), VEDRIX_EOF);
  EXPECT_TRUE(cursor.Eof());
}

TEST_P(CursorBothWaysTest, FindsLocatesAndKeepsRanges) {
  TCursorInterface& cursor = Items();
  std::vector<std::uint8_t> wanted = ItemRecord(cursor, 77);
  std::vector<std::uint8_t> found(cursor.Layout().RecordSize(), 0);
  EXPECT_TRUE(cursor.ExactFind(wanted.data(), found.data()));
  EXPECT_EQ(IdOf(cursor, found.data()), 77);
  EXPECT_EQ(IdOf(cursor, cursor.CurrentRecord().data()), 77);
  // A soft seek for a missing key lands on the next one.
  std::vector<std::uint8_t> missing = ItemRecord(cursor, 500);
  EXPECT_FALSE(cursor.Find(false, missing.data(), 1, false, 0, found.data()));
  std::vector<std::uint8_t> low(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(low.data());
  const std::int32_t zero = 0;
  cursor.Layout().PutField(kId, low.data(), &zero);
  EXPECT_FALSE(cursor.Find(false, low.data(), 1, true, 0, found.data()));
  EXPECT_EQ(IdOf(cursor, found.data()), 1);

  // Locate on a field no index leads with, ignoring case.
  std::vector<std::uint8_t> values(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(values.data());
  cursor.Layout().PutField(kItemName, values.data(), "FRITZ");
  const std::uint16_t fields[] = {kItemName};
  EXPECT_TRUE(cursor.Locate(1, fields, values.data(), true, 0, found.data()));
  EXPECT_EQ(NameOf(IdOf(cursor, found.data())), "Fritz");
  EXPECT_FALSE(cursor.Locate(1, fields, values.data(), false, 0, found.data()));
  // No fields to compare: nothing is found and the cursor stays.
  const std::int32_t before = IdOf(cursor, cursor.CurrentRecord().data());
  EXPECT_FALSE(cursor.Locate(0, fields, values.data(), false, 0, found.data()));
  EXPECT_EQ(IdOf(cursor, cursor.CurrentRecord().data()), before);

  // A range on ByName keeps the records of one name.
  cursor.SetIndexName("ByName");
  std::vector<std::uint8_t> name(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(name.data());
  cursor.Layout().PutField(kItemName, name.data(), "Carl");
  cursor.SetRange(false, name.data(), 1, name.data(), 1);
  EXPECT_TRUE(cursor.RangeInEffect());
  const std::vector<std::int32_t> carls = Scan(cursor);
  EXPECT_EQ(cursor.RecordCount(), static_cast<std::int32_t>(carls.size()));
  ASSERT_FALSE(carls.empty());
  for (const std::int32_t id : carls) EXPECT_EQ(NameOf(id), "Carl");
  cursor.ResetRange();
  EXPECT_FALSE(cursor.RangeInEffect());
  EXPECT_EQ(cursor.RecordCount(), kItems);
}

TEST_P(CursorBothWaysTest, ACursorMovesToTheRecordOfAnother) {
  TCursorInterface& cursor = Items();
  TCursorInterface& source = Open(cursor.DataDirectory());
  source.SetIndexName("ByScore");
  ASSERT_TRUE(source.SetToRecordNumber(42));
  std::vector<std::uint8_t> wanted(source.Layout().RecordSize(), 0);
  ASSERT_EQ(source.GetCurrentRecord(wanted.data()), 0);
  cursor.SetToCursor(source);
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), IdOf(source, wanted.data()));
  EXPECT_EQ(cursor.RecordNumber(), IdOf(source, wanted.data()));
}

TEST_P(CursorBothWaysTest, BookmarksReturnToTheirRecord) {
  TCursorInterface& cursor = Items();
  cursor.SetIndexName("ByScore");
  SetReadAhead(cursor, 20);
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  cursor.SetToBegin();
  for (int i = 0; i < 5; ++i) cursor.GetNextRecord(record.data());
  const std::int32_t fifth = IdOf(cursor, record.data());
  std::vector<std::uint8_t> mark(static_cast<std::size_t>(cursor.BookmarkSize()), 0);
  cursor.GetBookmark(mark.data());
  cursor.GetNextRecord(record.data());
  std::vector<std::uint8_t> later(mark.size(), 0);
  cursor.GetBookmark(later.data());
  EXPECT_LT(cursor.CompareBookmarks(mark.data(), later.data()), 0);
  EXPECT_EQ(cursor.CompareBookmarks(mark.data(), mark.data()), 0);
  cursor.SetToEnd();
  ASSERT_TRUE(cursor.SetToBookmark(mark.data(), false));
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), fifth);
  EXPECT_EQ(cursor.RecordNumber(), 5);
  // The next read after a bookmark goes on from there.
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor.RecordNumber(), 6);
}

// Keeps the records whose Id is a multiple of three, and notes the thread.
struct TThirds {
  TCursorInterface* Cursor = nullptr;
  std::thread::id Thread;
  int Calls = 0;
};
bool KeepThirds(void* client, std::int32_t, const std::uint8_t* record, std::int32_t) {
  auto* thirds = static_cast<TThirds*>(client);
  thirds->Thread = std::this_thread::get_id();
  ++thirds->Calls;
  return RemoteCursorFixture::IdOf(*thirds->Cursor, record) % 3 == 0;
}

TEST_P(CursorBothWaysTest, FiltersAsTextTreeOrCallback) {
  TCursorInterface& cursor = Items();
  TAddFilterParams params;
  params.FilterExpr = "Score > 40 and Id < 100";
  TFilter* text = cursor.AddFilter(params);
  cursor.ActivateFilter(text);
  EXPECT_TRUE(cursor.FiltersInEffect());
  std::vector<std::int32_t> expected;
  for (std::int32_t id = 1; id < 100; ++id) {
    if (ScoreOf(id) > 40) expected.push_back(id);
  }
  EXPECT_EQ(Scan(cursor), expected);
  EXPECT_EQ(cursor.RecordCount(), static_cast<std::int32_t>(expected.size()));
  cursor.DeactivateFilter(text);
  EXPECT_EQ(cursor.RecordCount(), kItems);
  cursor.DropFilter(text);
  EXPECT_FALSE(cursor.FiltersInEffect());

  // A callback filter is asked on the thread that reads.
  TThirds thirds;
  thirds.Cursor = &cursor;
  TFilter* callback = cursor.AddFilter(&thirds, KeepThirds);
  cursor.ActivateFilter(callback);
  const std::vector<std::int32_t> ids = Scan(cursor);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kItems / 3));
  for (const std::int32_t id : ids) EXPECT_EQ(id % 3, 0);
  EXPECT_GT(thirds.Calls, 0);
  EXPECT_EQ(thirds.Thread, std::this_thread::get_id());
  cursor.DropFilter(callback);

  params.FilterExpr = "Nothing > 1";
  EXPECT_EQ(ErrorOf([&] { cursor.AddFilter(params); }), VEDRIX_INVALIDFILTER);
}

// A filter text as the evaluation tree a caller rates, its field names
// resolved against `cursor`'s table.
TExpTokenPtr RatedTree(TCursorInterface& cursor, const std::string& text) {
  TExpressionParser parser;
  parser.SetExpression(text, 1, 1);
  parser.NextToken();
  TExpTokenPtr parsed = parser.ParseWholeExpression(kFilterParseOptions);
  TExpressionVerifier verifier;
  verifier.SetFieldCallback(&cursor, [](void* client, TExpToken* token) {
    const TFieldDefinition* d =
        static_cast<TCursorInterface*>(client)->Layout().GetPhysicalFieldDefinitionByName(token->FFieldName);
    if (d == nullptr) return false;
    token->FFieldNumber = d->FieldNum;
    token->FDataType = d->DataType;
    token->FSubType = d->SubType;
    token->SetDataSize(d->DataSize);
    token->FDataDecimals = d->DataDecimals;
    return true;
  });
  verifier.VerifyExpression(parsed.get(), true, true);
  return BuildEvaluationTree(
      parsed.get(), &cursor, [](void*, const std::uint8_t*, TExpToken*) { return false; }, 0, false, false);
}

// A local cursor rates a tree against its indexes: the level, and with
// costs every node's count and cost; the cursor keeps its index and
// position. No request rates a tree on its own (the servers answer 770 as
// unknown), so a remote cursor refuses the rating with a readable error and
// sends nothing.
TEST_P(CursorBothWaysTest, RatingAnExpressionIsLocalOnly) {
  TCursorInterface& cursor = Items();
  cursor.SetIndexName("ByName");
  ASSERT_TRUE(cursor.SetToRecordNumber(5));
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  const std::int32_t before = IdOf(cursor, record.data());
  const struct {
    const char* Text;
    TOptimizeLevel Level;
  } cases[] = {
      {"Score > 40", olFull},
      {"Id BETWEEN 10 AND 20 OR Score = 3", olFull},
      {"Score > 40 AND Score + 1 > 3", olPartial},
      {"Score + 1 > 3", olNone},
      {"NOT (Id < 30)", olPartial},
  };
  for (const auto& c : cases) {
    for (const bool costs : {false, true}) {
      SCOPED_TRACE(std::string(c.Text) + (costs ? " with costs" : ""));
      TExpTokenPtr tree = RatedTree(cursor, c.Text);
      if (GetParam() == TSide::kRemote) {
        try {
          cursor.GetExpressionOptimizeLevel(tree.get(), costs);
          ADD_FAILURE() << "a remote cursor rated a tree";
        } catch (const EVEDRIXEngineError& e) {
          EXPECT_EQ(e.ErrorCode(), VEDRIX_REMOTEINVREQUEST);
          EXPECT_NE(e.ErrorMessage().find("not available on a cursor of a remote session"), std::string::npos)
              << e.what();
        }
        continue;
      }
      EXPECT_EQ(cursor.GetExpressionOptimizeLevel(tree.get(), costs), c.Level);
      if (costs) {
        EXPECT_GT(tree->FOptimizeCount, 0);
      }
    }
  }
  EXPECT_EQ(cursor.IndexDescription().IndexName, "ByName");
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), before);
}

// A physical record number made current for a change: the edit gets that
// record, the next read goes on in the cursor's index from it, and a number
// without a live record is refused with 8709.
TEST_P(CursorBothWaysTest, APhysicalRecordBecomesCurrentForAChange) {
  TCursorInterface& cursor = Items();
  cursor.SetIndexName("ByScore");
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  cursor.SetCurrentRecordForChange(40);
  cursor.BeginEdit(record.data(), false);
  EXPECT_EQ(IdOf(cursor, record.data()), 40);
  cursor.CancelRecord();
  const std::vector<std::int32_t> order = IdsBy([](std::int32_t a, std::int32_t b) {
    return ScoreOf(a) != ScoreOf(b) ? ScoreOf(a) > ScoreOf(b) : a < b;
  });
  const auto at = std::find(order.begin(), order.end(), 40);
  ASSERT_NE(at + 1, order.end());
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), *(at + 1));

  cursor.SetCurrentRecordForChange(41);
  cursor.BeginEdit(record.data(), true);
  const std::int32_t score = 77;
  cursor.Layout().PutField(kScore, record.data(), &score);
  cursor.ModifyRecord(record.data());
  TCursorInterface& watcher = Open(NewUser(TSide::kLocal));
  watcher.SetCurrentRecordForChange(41);
  std::int32_t stored = 0;
  bool blank = true;
  watcher.Layout().GetField(kScore, watcher.CurrentRecord().data(), &stored, blank);
  EXPECT_EQ(stored, 77);

  cursor.SetToRecordNumber(3);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  const std::int32_t id = IdOf(cursor, record.data());
  cursor.DeleteRecord(record.data());
  for (const std::int32_t number : {0, -1, id, kItems + 1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(ErrorOf([&] { cursor.SetCurrentRecordForChange(number); }), VEDRIX_NOCURRREC);
  }
}

// A search without values finds nothing and leaves the cursor where it
// stood; nothing is read through the missing buffer.
TEST_P(CursorBothWaysTest, AFindWithoutSearchValuesFindsNothing) {
  TCursorInterface& cursor = Items();
  ASSERT_TRUE(cursor.SetToRecordNumber(9));
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  EXPECT_FALSE(cursor.Find(false, nullptr, 0, false, 0, nullptr));
  EXPECT_FALSE(cursor.Find(true, nullptr, 1, true, 0, record.data()));
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 9);
}

TEST_P(CursorBothWaysTest, ChangesReachAnotherCursorAndKeyViolationsAreRefused) {
  TCursorInterface& cursor = Items();
  TCursorInterface& watcher = Open(cursor.DataDirectory());
  std::vector<std::uint8_t> record = ItemRecord(cursor, 500);
  cursor.AppendRecord(record.data());
  EXPECT_EQ(cursor.RecordCount(), kItems + 1);
  watcher.Refresh();
  EXPECT_EQ(watcher.RecordCount(), kItems + 1);

  std::vector<std::uint8_t> duplicate = ItemRecord(cursor, 500);
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(duplicate.data()); }), VEDRIX_KEYVIOL);
  cursor.CancelRecord();

  // Modify the record through a locked edit.
  std::vector<std::uint8_t> found(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.ExactFind(record.data(), found.data()));
  cursor.BeginEdit(found.data(), true);
  const std::int32_t score = 99;
  cursor.Layout().PutField(kScore, found.data(), &score);
  cursor.ModifyRecord(found.data());
  std::vector<std::uint8_t> seen(watcher.Layout().RecordSize(), 0);
  ASSERT_TRUE(watcher.ExactFind(record.data(), seen.data()));
  std::int32_t stored = 0;
  bool blank = true;
  watcher.Layout().GetField(kScore, seen.data(), &stored, blank);
  EXPECT_EQ(stored, 99);

  ASSERT_TRUE(cursor.ExactFind(record.data(), found.data()));
  cursor.DeleteRecord(found.data());
  EXPECT_EQ(cursor.RecordCount(), kItems);
  EXPECT_FALSE(watcher.ExactFind(record.data(), seen.data()));
}

TEST_P(CursorBothWaysTest, LocksHoldAgainstAnotherUserOfEitherKind) {
  TCursorInterface& cursor = Items();
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.SetToRecordNumber(10));
  EXPECT_FALSE(cursor.RecordIsLocked());
  cursor.BeginEdit(record.data(), true);
  EXPECT_TRUE(cursor.RecordIsLocked());
  EXPECT_TRUE(cursor.LockSemaphore(5));
  // Sessions of one process see each other's record locks; a local
  // process of its own against the server is the process test's.
  std::vector<TSide> others = {TSide::kRemote};
  if (GetParam() == TSide::kLocal) others.push_back(TSide::kLocal);
  for (const TSide side : others) {
    SCOPED_TRACE(side == TSide::kLocal ? "local" : "remote");
    TCursorInterface& other = Open(NewUser(side));
    std::vector<std::uint8_t> theirs(other.Layout().RecordSize(), 0);
    ASSERT_TRUE(other.SetToRecordNumber(10));
    EXPECT_EQ(ErrorOf([&] { other.BeginEdit(theirs.data(), true); }), VEDRIX_RECLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { other.LockTable(); }), VEDRIX_LOCKED);
    EXPECT_FALSE(other.LockSemaphore(5));
    EXPECT_TRUE(other.LockSemaphore(6));
    EXPECT_TRUE(other.UnlockSemaphore(6));
  }
  EXPECT_TRUE(cursor.UnlockSemaphore(5));
  cursor.UnlockRecord(cursor.PhysicalRecordNumber());
  EXPECT_FALSE(cursor.RecordIsLocked());
  TCursorInterface& other = Open(NewUser(GetParam()));
  ASSERT_TRUE(other.SetToRecordNumber(10));
  std::vector<std::uint8_t> theirs(other.Layout().RecordSize(), 0);
  other.BeginEdit(theirs.data(), true);
  other.UnlockRecord(other.PhysicalRecordNumber());
  cursor.LockTable();
  EXPECT_TRUE(cursor.TableIsLocked());
  EXPECT_EQ(ErrorOf([&] { other.BeginEdit(theirs.data(), true); }), VEDRIX_RECLOCKFAILED);
  cursor.UnlockTable();
  EXPECT_FALSE(cursor.TableIsLocked());
}

TEST_P(CursorBothWaysTest, BlobsAreWrittenAndReadInPieces) {
  TCursorInterface& cursor = Items();
  std::vector<std::uint8_t> record = ItemRecord(cursor, 700);
  std::string text(300000, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  cursor.OpenBlob(kItemNotes, record.data(), 2);
  cursor.PutBlob(kItemNotes, record.data(), 0, text.data(), 100000);
  cursor.PutBlob(kItemNotes, record.data(), 100000, text.data() + 100000, 200000);
  cursor.AppendRecord(record.data());
  cursor.CancelAllBlobs(record.data());

  std::vector<std::uint8_t> found(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.ExactFind(record.data(), found.data()));
  EXPECT_EQ(cursor.OpenBlob(kItemNotes, found.data(), 1), 300000);
  EXPECT_EQ(cursor.GetBlobSize(kItemNotes, found.data()), 300000);
  std::string back(300000, '\0');
  EXPECT_EQ(cursor.GetBlob(kItemNotes, found.data(), 0, back.data(), 1000), 1000);
  EXPECT_EQ(cursor.GetBlob(kItemNotes, found.data(), 1000, back.data() + 1000, 400000), 299000);
  EXPECT_EQ(back, text);
  cursor.FreeBlob(kItemNotes, found.data());

  // Truncated in an edit.
  cursor.BeginEdit(found.data(), true);
  cursor.OpenBlob(kItemNotes, found.data(), 2);
  cursor.TruncateBlob(kItemNotes, found.data(), 10);
  cursor.ModifyRecord(found.data());
  ASSERT_TRUE(cursor.ExactFind(record.data(), found.data()));
  cursor.OpenBlob(kItemNotes, found.data(), 1);
  EXPECT_EQ(cursor.GetBlobSize(kItemNotes, found.data()), 10);
  cursor.FreeBlob(kItemNotes, found.data());
}

TEST_P(CursorBothWaysTest, BlobReadsGiveTheOpenValueAtEveryOffset) {
  TCursorInterface& cursor = Items();
  std::vector<std::uint8_t> record = ItemRecord(cursor, 701);
  const std::string first = "0123456789abcdefghij";
  cursor.OpenBlob(kItemNotes, record.data(), 2);
  cursor.PutBlob(kItemNotes, record.data(), 0, first.data(), static_cast<std::int32_t>(first.size()));
  cursor.AppendRecord(record.data());
  cursor.CancelAllBlobs(record.data());

  std::vector<std::uint8_t> found(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.ExactFind(record.data(), found.data()));
  ASSERT_EQ(cursor.OpenBlob(kItemNotes, found.data(), 1), 20);
  struct TCase {
    std::int32_t Offset;
    std::int32_t Wanted;
    std::string Expected;
  };
  const TCase cases[] = {{0, 20, first}, {5, 3, "567"}, {15, 10, "fghij"}, {19, 1, "j"}, {20, 5, ""}, {30, 5, ""},
                         {0, 0, ""}};
  auto* remote = dynamic_cast<TRemoteDataCursor*>(&cursor);
  const std::uint64_t requests = remote != nullptr ? remote->RequestCount() : 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Wanted));
    std::string back(static_cast<std::size_t>(c.Wanted), '\0');
    const std::int32_t read = cursor.GetBlob(kItemNotes, found.data(), c.Offset, back.data(), c.Wanted);
    EXPECT_EQ(back.substr(0, static_cast<std::size_t>(std::max(read, 0))), c.Expected);
    EXPECT_EQ(read, static_cast<std::int32_t>(c.Expected.size()));
  }
  // The bytes came with the open: the reads asked the server nothing.
  if (remote != nullptr) {
    EXPECT_EQ(remote->RequestCount(), requests);
  }
  cursor.FreeBlob(kItemNotes, found.data());

  // A changed value is what the next open reads, not the earlier bytes.
  const std::string second = "ZYXWV";
  cursor.BeginEdit(found.data(), true);
  cursor.OpenBlob(kItemNotes, found.data(), 2);
  cursor.TruncateBlob(kItemNotes, found.data(), 0);
  cursor.PutBlob(kItemNotes, found.data(), 0, second.data(), static_cast<std::int32_t>(second.size()));
  cursor.ModifyRecord(found.data());
  cursor.CancelAllBlobs(found.data());
  ASSERT_TRUE(cursor.ExactFind(record.data(), found.data()));
  ASSERT_EQ(cursor.OpenBlob(kItemNotes, found.data(), 1), 5);
  std::string back(20, '\0');
  EXPECT_EQ(cursor.GetBlob(kItemNotes, found.data(), 0, back.data(), 20), 5);
  EXPECT_EQ(back.substr(0, 5), second);
  cursor.FreeBlob(kItemNotes, found.data());
}

TEST_P(CursorBothWaysTest, ANewRecordTakesTheTableDefaults) {
  // Notes: no index, so the cursor runs in physical order; every kind of
  // default the record can take from the description.
  {
    TLocalDataCursor cursor(*directory_);
    cursor.SetTableName("Notes");
    cursor.SetExclusive(true);
    std::vector<TFieldDefinition> fields(5);
    const char* names[] = {"Title", "Pages", "Price", "Done", "Body"};
    const TEngineDataType types[] = {dtSTRING, dtINTEGER, dtFLOAT, dtBOOLEAN, dtBLOB};
    const char* defaults[] = {"untitled", "42", "2.5", "True", ""};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
      fields[i].FieldName = names[i];
      fields[i].DataType = types[i];
      fields[i].Default = defaults[i];
    }
    fields[0].Length = 20;
    fields[4].SubType = stMEMO;
    TIndexSlots indexes;
    cursor.CreateTable(TTableParams{}, fields, 0, indexes);
  }
  TCursorInterface& cursor = Open(NewUser(GetParam()), "Notes");
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0xFF);
  cursor.InitRecord(record.data());
  char title[21] = {};
  std::int32_t pages = 0;
  double price = 0;
  std::uint16_t done = 0;
  bool blank = true;
  cursor.Layout().GetField(1, record.data(), title, blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(title, "untitled");
  cursor.Layout().GetField(2, record.data(), &pages, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(pages, 42);
  cursor.Layout().GetField(3, record.data(), &price, blank);
  EXPECT_FALSE(blank);
  EXPECT_DOUBLE_EQ(price, 2.5);
  cursor.Layout().GetField(4, record.data(), &done, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(done, 1);
  std::int32_t slot = 0;
  cursor.Layout().GetField(5, record.data(), &slot, blank);
  EXPECT_TRUE(blank);
  // ClearRecord stays empty.
  cursor.ClearRecord(record.data());
  cursor.Layout().GetField(2, record.data(), &pages, blank);
  EXPECT_TRUE(blank);
}

TEST_P(CursorBothWaysTest, LocksAndChangesTheRecordItStandsOnByNumber) {
  TCursorInterface& cursor = Items();
  TCursorInterface& other = Open(NewUser(TSide::kRemote));
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  std::vector<std::uint8_t> theirs(other.Layout().RecordSize(), 0);
  const auto other_can_edit = [&](std::int32_t number) {
    EXPECT_TRUE(other.SetToRecordNumber(number));
    const int error = ErrorOf([&] { other.BeginEdit(theirs.data(), true); });
    if (error == 0) other.UnlockRecord(other.PhysicalRecordNumber());
    return error == 0;
  };

  // 0 names the record the cursor stands on, and so does its number.
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  cursor.LockRecord(0);
  EXPECT_TRUE(cursor.RecordIsLocked());
  EXPECT_FALSE(other_can_edit(2));
  cursor.UnlockRecord(0);
  EXPECT_TRUE(other_can_edit(2));
  cursor.LockRecord(cursor.PhysicalRecordNumber());
  EXPECT_FALSE(other_can_edit(2));
  cursor.UnlockRecord(cursor.PhysicalRecordNumber());
  EXPECT_TRUE(other_can_edit(2));

  // A change starts from the record the cursor stands on, named by number.
  cursor.SetCurrentRecordForChange(cursor.PhysicalRecordNumber());
  cursor.BeginEdit(record.data(), true);
  const std::int32_t score = 999;
  cursor.Layout().PutField(kScore, record.data(), &score);
  cursor.ModifyRecord(record.data());
  TCursorInterface& reader = Open(NewUser(GetParam()));
  ASSERT_TRUE(reader.SetToRecordNumber(2));
  ASSERT_EQ(reader.GetCurrentRecord(theirs.data()), 0);
  std::int32_t stored = 0;
  bool blank = true;
  reader.Layout().GetField(kScore, theirs.data(), &stored, blank);
  EXPECT_EQ(stored, 999);

  // Another record: both kinds of cursor lock it where it lies and stay
  // where they stand.
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  const std::int32_t here = cursor.PhysicalRecordNumber();
  const std::int32_t elsewhere = here == 4 ? 5 : 4;
  ASSERT_TRUE(other.SetToRecordNumber(4));
  ASSERT_EQ(other.GetCurrentRecord(theirs.data()), 0);
  cursor.LockRecord(other.PhysicalRecordNumber());
  EXPECT_FALSE(other_can_edit(4));
  cursor.UnlockRecord(other.PhysicalRecordNumber());
  EXPECT_TRUE(other_can_edit(4));
  EXPECT_EQ(cursor.PhysicalRecordNumber(), here);
  EXPECT_EQ(cursor.RecordNumber(), 2);
  // A change may start on another record named by its number: both kinds
  // of cursor move there.
  cursor.SetCurrentRecordForChange(elsewhere);
  EXPECT_EQ(cursor.PhysicalRecordNumber(), elsewhere);
}

TEST_P(CursorBothWaysTest, MaintenanceRefusesASharedReadOnlyOrOpenCursorFirst) {
  TDataDirectory& directory = NewUser(GetParam());
  std::unique_ptr<TCursorInterface> shared = NewDataCursor(directory);
  shared->SetTableName("Items");
  EXPECT_EQ(ErrorOf([&] { shared->OptimizeTable("", true); }), VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorOf([&] { shared->RepairTable(true, false, false, false, false, false); }), VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorOf([&] { shared->UpgradeTable(false, false); }), VEDRIX_NEEDEXCLACCESS);
  std::unique_ptr<TCursorInterface> reader = NewDataCursor(directory);
  reader->SetTableName("Items");
  reader->SetExclusive(true);
  reader->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { reader->OptimizeTable("", true); }), VEDRIX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { reader->RepairTable(false, false, false, false, false, false); }), VEDRIX_OSEACCES);
  EXPECT_TRUE(reader->RepairTable(true, false, false, false, false, false)) << "verify needs no writes";
  // A repair request cannot bring deleted records back: the remote cursor
  // says so when asked, and refuses such a repair instead of running one
  // without them.
  std::unique_ptr<TCursorInterface> repairer = NewDataCursor(directory);
  repairer->SetTableName("Items");
  repairer->SetExclusive(true);
  EXPECT_EQ(repairer->CanRecoverDeletedRecords(), GetParam() != TSide::kRemote);
  EXPECT_EQ(ErrorOf([&] { repairer->RepairTable(false, false, false, false, false, true); }),
            GetParam() == TSide::kRemote ? VEDRIX_REMOTEINVREQUEST : 0);
  reader->OpenCursor();
  EXPECT_EQ(ErrorOf([&] { reader->OptimizeTable("", true); }), VEDRIX_TABLEOPEN);
  EXPECT_EQ(ErrorOf([&] { reader->EmptyTable(); }), VEDRIX_OSEACCES);
  EXPECT_EQ(reader->RecordCount(), kItems);
}

TEST_P(CursorBothWaysTest, AnOpenCursorReadsTheDataHeaderOfItsTable) {
  TCursorInterface& cursor = Items();
  TDataHeader header;
  EXPECT_EQ(cursor.GetDataHeader(header), "");
  EXPECT_EQ(header.RecordCount, kItems);
  EXPECT_FALSE(header.Encrypted);
  // The cursor stays open where it was.
  EXPECT_TRUE(cursor.IsOpen());
  EXPECT_EQ(cursor.TableName(), "Items");
  EXPECT_EQ(Scan(cursor).size(), static_cast<std::size_t>(kItems));
}

TEST_P(CursorBothWaysTest, ARangeWithoutOneEndIsOpenAtThatEnd) {
  TCursorInterface& cursor = Items();
  std::vector<std::uint8_t> bound(cursor.Layout().RecordSize(), 0);
  const std::int32_t id = 100;
  cursor.Layout().PutField(kId, bound.data(), &id);
  // From Id 100 on, and up to Id 100.
  cursor.SetRange(false, bound.data(), 1, nullptr, 0);
  std::vector<std::int32_t> expected;
  for (std::int32_t n = id; n <= kItems; ++n) expected.push_back(n);
  EXPECT_EQ(Scan(cursor), expected);
  EXPECT_EQ(cursor.RecordCount(), kItems - id + 1);
  cursor.SetRange(false, nullptr, 0, bound.data(), 1);
  expected.clear();
  for (std::int32_t n = 1; n <= id; ++n) expected.push_back(n);
  EXPECT_EQ(Scan(cursor), expected);
  // On a descending index the open end is its first or last key alike.
  cursor.SetIndexName("ByScore");
  const std::int32_t score = 45;
  std::vector<std::uint8_t> low(cursor.Layout().RecordSize(), 0);
  cursor.Layout().PutField(kScore, low.data(), &score);
  cursor.SetRange(false, low.data(), 1, nullptr, 0);
  std::vector<std::int32_t> ids = Scan(cursor);
  std::sort(ids.begin(), ids.end());
  expected.clear();
  for (std::int32_t n = 1; n <= kItems; ++n) {
    if (ScoreOf(n) <= score) expected.push_back(n);
  }
  EXPECT_EQ(ids, expected);
  cursor.ResetRange();
  EXPECT_EQ(cursor.RecordCount(), kItems);
}

TEST_P(CursorBothWaysTest, BlobCopiesKeepTheValueTheRecordHadWhenTheyWereMade) {
  TCursorInterface& cursor = Items();
  std::vector<std::uint8_t> record = ItemRecord(cursor, 800);
  const std::string text = "the stored text of record 800";
  const auto size = static_cast<std::int32_t>(text.size());
  cursor.OpenBlob(kItemNotes, record.data(), 2);
  cursor.PutBlob(kItemNotes, record.data(), 0, text.data(), size);
  cursor.AppendRecord(record.data());
  cursor.CancelAllBlobs(record.data());

  // The old image of the record takes copies of its BLOBs.
  std::vector<std::uint8_t> old_image(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.ExactFind(record.data(), old_image.data()));
  EXPECT_FALSE(cursor.ValidBlobHandle(kItemNotes, old_image.data()));
  cursor.CreateBlobCopies(old_image.data());
  EXPECT_TRUE(cursor.ValidBlobHandle(kItemNotes, old_image.data()));

  // The stored value changes afterwards.
  std::vector<std::uint8_t> edit(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.ExactFind(record.data(), edit.data()));
  cursor.BeginEdit(edit.data(), true);
  cursor.OpenBlob(kItemNotes, edit.data(), 2);
  cursor.TruncateBlob(kItemNotes, edit.data(), 0);
  cursor.PutBlob(kItemNotes, edit.data(), 0, "new", 3);
  cursor.ModifyRecord(edit.data());
  cursor.CancelAllBlobs(edit.data());

  // The copy still reads the value it was made from; the table the new one.
  std::string back(text.size(), '\0');
  EXPECT_EQ(cursor.GetBlobSize(kItemNotes, old_image.data()), size);
  EXPECT_EQ(cursor.GetBlob(kItemNotes, old_image.data(), 0, back.data(), size), size);
  EXPECT_EQ(back, text);
  cursor.FreeBlob(kItemNotes, old_image.data());
  std::vector<std::uint8_t> stored(cursor.Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor.ExactFind(record.data(), stored.data()));
  EXPECT_EQ(cursor.OpenBlob(kItemNotes, stored.data(), 1), 3);
  EXPECT_EQ(cursor.GetBlob(kItemNotes, stored.data(), 0, back.data(), 3), 3);
  EXPECT_EQ(back.substr(0, 3), "new");
  cursor.FreeBlob(kItemNotes, stored.data());
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, CursorBothWaysTest, ::testing::Values(TSide::kLocal, TSide::kRemote),
                         [](const ::testing::TestParamInfo<TSide>& info) {
                           return info.param == TSide::kLocal ? "Local" : "Remote";
                         });

// ---------------------------------------------------------------------------
// Maintenance: each case runs on a copy of Items through a cursor of a local
// directory and through one of a remote session, and what the remote run
// saw must be what the local run saw.

// Reports of a cursor's hooks during one operation.
struct TReports {
  std::vector<std::uint16_t> Progress;
  std::vector<std::string> Steps;
  std::vector<std::string> Log;
};

void Listen(TCursorInterface& cursor, TReports& reports) {
  cursor.SetProgressCallback(&reports, [](void* data, std::uint16_t percent) {
    static_cast<TReports*>(data)->Progress.push_back(percent);
  });
  cursor.SetSteppedProgressCallback(&reports, [](void* data, const std::string& step, std::uint16_t) {
    static_cast<TReports*>(data)->Steps.push_back(step);
  });
  cursor.SetLogCallback(&reports, [](void* data, const std::string& line) {
    static_cast<TReports*>(data)->Log.push_back(line);
  });
}

class MaintenanceBothWaysTest : public RemoteCursorFixture {
 protected:
  // One side of a case: the cursor (closed, exclusive, on the copy), the
  // copy's name and a file of the database folder as this side names it
  // (a path locally, a bare name for the server).
  struct TRun {
    TCursorInterface& Cursor;
    TDataDirectory& Directory;
    std::string Table;
    std::function<std::string(const std::string&)> File;
    std::filesystem::path Folder;
  };
  struct TCase {
    const char* Name;
    // What the case saw, compared between the sides.
    std::function<std::string(TRun&)> Body;
  };

  std::string RunSide(TSide side, const TCase& c) {
    const std::string table = std::string(side == TSide::kLocal ? "L" : "R") + c.Name;
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      std::filesystem::copy_file(data_.Path() / (std::string("Items") + extension),
                                 data_.Path() / (table + extension));
    }
    TDataDirectory& directory = NewUser(side);
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(directory);
    cursor->SetTableName(table);
    cursor->SetExclusive(true);
    const std::filesystem::path folder = data_.Path();
    TRun run{*cursor, directory, table, [side, folder](const std::string& name) {
               return side == TSide::kLocal ? (folder / name).string() : name;
             },
             folder};
    std::string seen = c.Body(run);
    cursors_.push_back(std::move(cursor));
    return seen;
  }

  // The open cursor's fields, indexes, count and Ids in primary order.
  static std::string Structure(TCursorInterface& cursor) {
    std::string text;
    for (std::uint16_t i = 1; i <= cursor.Layout().FieldCount(); ++i) {
      const TFieldDefinition* field = cursor.Layout().GetFieldDefinitionByPos(i);
      text += field->FieldName + ":" + std::to_string(static_cast<int>(field->DataType)) + "/" +
              std::to_string(field->Length) + " ";
    }
    for (std::uint8_t i = 0; i <= cursor.IndexCount(); ++i) {
      const TIndexDefinition& index = cursor.GetIndexDefinition(i);
      text += "[" + index.IndexName + " " + std::to_string(index.KeyFields[0]) + (index.KeyUnique ? " u" : "") +
              (index.KeyDescending ? " d" : "") + "]";
    }
    text += " count " + std::to_string(cursor.RecordCount()) + " ids";
    const std::uint8_t position = cursor.IndexPos();
    cursor.SetIndexPos(0);
    for (const std::int32_t id : Scan(cursor)) text += " " + std::to_string(id);
    cursor.SetIndexPos(position);
    return text;
  }
};

TEST_F(MaintenanceBothWaysTest, EveryOperationDoesWhatTheLocalOneDoes) {
  const TCase cases[] = {
      {"Create",
       [](TRun& run) {
         std::vector<TFieldDefinition> fields = ItemFields();
         fields.pop_back();
         TIndexSlots indexes = ItemIndexes();
         run.Cursor.SetTableName(run.Table + "New");
         run.Cursor.CreateTable(TTableParams{}, fields, 1, indexes);
         EXPECT_EQ(ErrorOf([&] { run.Cursor.CreateTable(TTableParams{}, fields, 1, indexes); }), VEDRIX_TABLEEXISTS);
         run.Cursor.OpenCursor();
         EXPECT_EQ(run.Cursor.Layout().FieldCount(), 3);
         EXPECT_EQ(run.Cursor.RecordCount(), 0);
         return Structure(run.Cursor);
       }},
      {"Alter",
       [](TRun& run) {
         // A field behind the others, ByScore dropped.
         std::vector<TFieldDefinition> fields = ItemFields();
         TFieldDefinition price;
         price.FieldNum = 5;
         price.FieldName = "Price";
         price.DataType = dtINTEGER;
         fields.push_back(price);
         TIndexSlots indexes = ItemIndexes();
         indexes[2] = TIndexDefinition{};
         TTableParams params;
         params.LastAutoIncID = -1;
         run.Cursor.AlterTable(params, fields, 1, indexes, {.SuppressBackups = true});
         run.Cursor.OpenCursor();
         EXPECT_EQ(run.Cursor.Layout().FieldCount(), 5);
         EXPECT_EQ(run.Cursor.IndexCount(), 1);
         EXPECT_FALSE(run.Cursor.IndexExists("ByScore"));
         EXPECT_EQ(run.Cursor.RecordCount(), kItems);
         return Structure(run.Cursor);
       }},
      {"AlterStoppedOnLostRecords",
       [](TRun& run) {
         // A unique ByName would lose the records of repeated names; the
         // caller's data-lost hook is asked and stops the alter.
         std::vector<std::uint8_t> causes;
         run.Cursor.SetDataLostCallback(&causes, [](void* data, std::uint8_t cause, const std::string&,
                                                    bool& go_on, bool&) {
           static_cast<std::vector<std::uint8_t>*>(data)->push_back(cause);
           go_on = false;
         });
         TIndexSlots indexes = ItemIndexes();
         indexes[1].KeyUnique = true;
         TTableParams params;
         params.LastAutoIncID = -1;
         std::vector<TFieldDefinition> fields = ItemFields();
         // Told to stop, the alter leaves the table as it was.
         const int error = ErrorOf([&] { run.Cursor.AlterTable(params, fields, 2, indexes); });
         EXPECT_FALSE(causes.empty());
         run.Cursor.OpenCursor();
         EXPECT_EQ(run.Cursor.RecordCount(), kItems);
         EXPECT_FALSE(run.Cursor.GetIndexDefinition(1).KeyUnique);
         return Structure(run.Cursor) + " error " + std::to_string(error) + " first cause " +
                (causes.empty() ? std::string("none") : std::to_string(causes.front()));
       }},
      {"Indexes",
       [](TRun& run) {
         run.Cursor.OpenCursor();
         run.Cursor.SetIndexName("ByName");
         TIndexDefinition up;
         up.IndexName = "ByScoreUp";
         up.KeyFields[0] = kScore;
         TReports reports;
         Listen(run.Cursor, reports);
         run.Cursor.AddSecondaryIndex(up);
         EXPECT_FALSE(reports.Progress.empty());
         // The cursor knows the new index at once and searches by it.
         EXPECT_EQ(run.Cursor.IndexCount(), 3);
         EXPECT_EQ(run.Cursor.IndexDescription().IndexName, "ByName");
         run.Cursor.SetIndexName("ByScoreUp");
         std::vector<std::uint8_t> wanted = ItemRecord(run.Cursor, 51);  // score 7, as Ids 1 and 101
         std::vector<std::uint8_t> found(run.Cursor.Layout().RecordSize(), 0);
         EXPECT_TRUE(run.Cursor.Find(false, wanted.data(), 1, false, 0, found.data()));
         const std::int32_t first = IdOf(run.Cursor, found.data());
         EXPECT_EQ(first, 1);
         run.Cursor.DeleteIndex("ByName");
         EXPECT_FALSE(run.Cursor.IndexExists("ByName"));
         EXPECT_TRUE(run.Cursor.IndexExists("ByScoreUp"));
         EXPECT_EQ(run.Cursor.IndexCount(), 2);
         return Structure(run.Cursor) + " found " + std::to_string(first) + " finally " +
                run.Cursor.IndexDescription().IndexName;
       }},
      {"Optimise",
       [](TRun& run) {
         run.Cursor.OpenCursor();
         std::vector<std::uint8_t> record(run.Cursor.Layout().RecordSize(), 0);
         run.Cursor.SetToBegin();
         while (run.Cursor.GetNextRecord(record.data()) == 0) {
           if (IdOf(run.Cursor, record.data()) % 10 == 0) run.Cursor.DeleteRecord(record.data());
         }
         run.Cursor.CloseCursor(false);
         const auto size_before = std::filesystem::file_size(run.Folder / (run.Table + ".dat"));
         TReports reports;
         Listen(run.Cursor, reports);
         run.Cursor.OptimizeTable("", true);
         EXPECT_FALSE(reports.Progress.empty());
         EXPECT_EQ(reports.Progress.empty() ? 0 : reports.Progress.back(), 100);
         run.Cursor.OpenCursor();
         EXPECT_EQ(run.Cursor.RecordCount(), kItems - kItems / 10);
         const auto size_after = std::filesystem::file_size(run.Folder / (run.Table + ".dat"));
         EXPECT_LT(size_after, size_before);
         return Structure(run.Cursor) + " size " + std::to_string(size_after);
       }},
      {"Empty",
       [](TRun& run) {
         run.Cursor.OpenCursor();
         run.Cursor.SetIndexName("ByScore");
         run.Cursor.EmptyTable();
         EXPECT_EQ(run.Cursor.RecordCount(), 0);
         EXPECT_TRUE(Scan(run.Cursor).empty());
         // Records go in again behind the emptied ones.
         std::vector<std::uint8_t> record = ItemRecord(run.Cursor, 5);
         run.Cursor.AppendRecord(record.data());
         return Structure(run.Cursor);
       }},
      {"Rename",
       [](TRun& run) {
         run.Cursor.RenameTable(run.Table + "Moved");
         const bool old_there = run.Directory.DataTableExists(run.Table, false, false);
         const bool new_there = run.Directory.DataTableExists(run.Table + "Moved", false, false);
         EXPECT_FALSE(old_there);
         EXPECT_TRUE(new_there);
         run.Cursor.SetTableName(run.Table + "Moved");
         run.Cursor.OpenCursor();
         return Structure(run.Cursor) + (old_there ? " old" : "") + (new_there ? " new" : "");
       }},
      {"ExportImport",
       [](TRun& run) {
         run.Cursor.OpenCursor();
         const TFieldDefinition* fields[] = {run.Cursor.Layout().GetFieldDefinitionByPos(kId),
                                             run.Cursor.Layout().GetFieldDefinitionByPos(kItemName),
                                             run.Cursor.Layout().GetFieldDefinitionByPos(kScore)};
         const std::string file = run.Table + ".txt";
         run.Cursor.ExportTable(run.File(file), ';', 3, fields, "", "", '.', true, false);
         std::ifstream in(run.Folder / file, std::ios::binary);
         const std::string exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         EXPECT_NE(exported.find("Fritz"), std::string::npos);
         run.Cursor.EmptyTable();
         fields[0] = run.Cursor.Layout().GetFieldDefinitionByPos(kId);
         fields[1] = run.Cursor.Layout().GetFieldDefinitionByPos(kItemName);
         fields[2] = run.Cursor.Layout().GetFieldDefinitionByPos(kScore);
         run.Cursor.ImportTable(run.File(file), ';', 3, fields, "", "", '.', true, false);
         EXPECT_EQ(run.Cursor.RecordCount(), kItems);
         return Structure(run.Cursor) + " exported " + exported;
       }},
      {"Verify",
       [](TRun& run) {
         TReports reports;
         Listen(run.Cursor, reports);
         const bool sound = run.Cursor.RepairTable(true, false, false, false, false, false);
         EXPECT_TRUE(sound);
         EXPECT_FALSE(reports.Steps.empty());
         run.Cursor.OpenCursor();
         return Structure(run.Cursor) + (sound ? " sound" : " damaged") + " steps " +
                std::to_string(reports.Steps.size()) + " log " + std::to_string(reports.Log.size());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string local = RunSide(TSide::kLocal, c);
    std::string remote;
    {
      SCOPED_TRACE("remote");
      remote = RunSide(TSide::kRemote, c);
    }
    // The copies have names of their own; the rest must agree.
    EXPECT_EQ(remote, local);
  }
}

// ---------------------------------------------------------------------------
// Remote only

class RemoteCursorTest : public RemoteCursorFixture {
 protected:
  TRemoteDataCursor& RemoteItems() { return dynamic_cast<TRemoteDataCursor&>(Open(NewUser(TSide::kRemote))); }
};

// A server that streams blocks sends them after the first reply without
// further requests; an older one gets a request per block.
TEST_F(RemoteCursorTest, ReadAheadServesFollowingReadsWithoutRequests) {
  for (const bool streams : {true, false}) {
    SCOPED_TRACE(streams);
    rig_.Server().SetAnnouncedFeatures(streams ? kFeatureRecordStream : 0);
    TRemoteDataCursor& cursor = RemoteItems();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
    for (const std::int32_t block : {1, 10, 1000}) {
      SCOPED_TRACE(block);
      cursor.SetRecordsToRead(block);
      cursor.SetToBegin();
      const std::uint64_t before = cursor.RequestCount();
      std::int32_t read = 0;
      while (cursor.GetNextRecord(record.data()) == 0) ++read;
      EXPECT_EQ(read, kItems);
      // kItems records and the end: one request per block, or one for the
      // whole stream (a block of one record is never read ahead).
      const std::int32_t requests = streams && block > 1 ? 1 : kItems / block + 1;
      EXPECT_EQ(cursor.RequestCount() - before, static_cast<std::uint64_t>(requests));
    }
    // A read that does not move the position is no reason to ask again.
    cursor.SetRecordsToRead(5);
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    const std::uint64_t before = cursor.RequestCount();
    cursor.GetNextRecord(record.data());
    cursor.GetNextRecord(record.data());
    EXPECT_EQ(cursor.RequestCount(), before);
  }
}

// A stream left in the middle gives way to the next request of the
// session: the cursor changes the record it stands on, reads on in order
// from there and back again, and sees its own change; so does a stream in
// the other direction.
TEST_F(RemoteCursorTest, AStreamStoppedMidwayLeavesTheCursorInStep) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    // Backwards over an enciphered and compressed connection.
    encrypted_ = !forward;
    TRemoteDataCursor& cursor = RemoteItems();
    cursor.SetRecordsToRead(10);
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
    if (forward) {
      cursor.SetToBegin();
    } else {
      cursor.SetToEnd();
    }
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data()), 0);
      ids.push_back(IdOf(cursor, record.data()));
    }
    const std::int32_t changed_id = ids.back();
    const std::string name = forward ? "Forward" : "Backward";
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    cursor.Layout().PutField(kItemName, record.data(), name.c_str());
    cursor.ModifyRecord(record.data());
    while ((forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data())) == 0) {
      ids.push_back(IdOf(cursor, record.data()));
    }
    std::vector<std::int32_t> expected = IdsBy(std::less<>());
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    // Back to the changed record, which now reads as changed.
    ASSERT_TRUE(cursor.SetToRecordNumber(changed_id));
    ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
    char text[64] = {};
    bool blank = true;
    cursor.Layout().GetField(kItemName, record.data(), text, blank);
    EXPECT_EQ(std::string(text), name);
  }
}

// A stream reads ahead only as far as its window: another session's
// changes far ahead of the reader are seen when the scan gets there, and
// the scan stays in order without a record twice.
TEST_F(RemoteCursorTest, AStreamedScanSeesChangesFarAheadOfTheReader) {
  TRemoteDataCursor& reader = RemoteItems();
  TCursorInterface& writer = Open(NewUser(TSide::kRemote));
  reader.SetRecordsToRead(10);
  reader.SetToBegin();
  std::vector<std::uint8_t> record(reader.Layout().RecordSize(), 0);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(reader.GetNextRecord(record.data()), 0);
    ids.push_back(IdOf(reader, record.data()));
  }
  // Three blocks taken: the window lets the server be at most four blocks
  // ahead, so records beyond 70 are still to be read.
  std::vector<std::uint8_t> changed(writer.Layout().RecordSize(), 0);
  ASSERT_TRUE(writer.SetToRecordNumber(100));
  ASSERT_EQ(writer.GetCurrentRecord(changed.data()), 0);
  writer.Layout().PutField(kItemName, changed.data(), "Far ahead");
  writer.ModifyRecord(changed.data());
  ASSERT_TRUE(writer.SetToRecordNumber(110));
  ASSERT_EQ(writer.GetCurrentRecord(changed.data()), 0);
  writer.DeleteRecord(changed.data());
  std::vector<std::uint8_t> added = ItemRecord(writer, kItems + 1);
  writer.AppendRecord(added.data());
  std::string name_of_100;
  while (reader.GetNextRecord(record.data()) == 0) {
    ids.push_back(IdOf(reader, record.data()));
    if (ids.back() != 100) continue;
    char text[64] = {};
    bool blank = true;
    reader.Layout().GetField(kItemName, record.data(), text, blank);
    name_of_100 = text;
  }
  EXPECT_EQ(name_of_100, "Far ahead");
  std::vector<std::int32_t> expected = IdsBy(std::less<>());
  std::erase(expected, 110);
  expected.push_back(kItems + 1);
  EXPECT_EQ(ids, expected);
}

// The next block is asked for as soon as a block has arrived; any other
// request of the session drops that block: a record another cursor of the
// session changes meanwhile is read as changed, and the scan goes on in
// order. A scan of another session sees the change too.
TEST_F(RemoteCursorTest, ABlockAskedAheadGivesWayToOtherRequests) {
  TDataDirectory& directory = NewUser(TSide::kRemote);
  auto& reader = dynamic_cast<TRemoteDataCursor&>(Open(directory));
  TCursorInterface& writer = Open(directory);
  reader.SetRecordsToRead(10);
  reader.SetToBegin();
  std::vector<std::uint8_t> record(reader.Layout().RecordSize(), 0);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(reader.GetNextRecord(record.data()), 0);
    ids.push_back(IdOf(reader, record.data()));
  }
  // Records 11 to 20 are on their way; record 15 changes.
  std::vector<std::uint8_t> changed(writer.Layout().RecordSize(), 0);
  ASSERT_TRUE(writer.SetToRecordNumber(15));
  ASSERT_EQ(writer.GetCurrentRecord(changed.data()), 0);
  ASSERT_EQ(IdOf(writer, changed.data()), 15);
  writer.Layout().PutField(kItemName, changed.data(), "Changed");
  writer.ModifyRecord(changed.data());
  std::string name_of_15;
  while (reader.GetNextRecord(record.data()) == 0) {
    ids.push_back(IdOf(reader, record.data()));
    if (ids.back() != 15) continue;
    char name[64] = {};
    bool blank = true;
    reader.Layout().GetField(kItemName, record.data(), name, blank);
    name_of_15 = name;
  }
  EXPECT_EQ(name_of_15, "Changed");
  EXPECT_EQ(ids, IdsBy(std::less<>()));
  // Reading on after a block whose successor was asked for: the reply that
  // waits is read by the next read, and by nothing else.
  reader.SetToBegin();
  for (int i = 0; i < 25; ++i) ASSERT_EQ(reader.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(reader, record.data()), 25);
  ASSERT_EQ(reader.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IdOf(reader, record.data()), 24);
}

// The cache of cached updates is a local table of the cursor's structure
// holding the server's records; it goes, with its session, when the cursor
// closes, and the cursor's table on the server stays untouched.
TEST_F(RemoteCursorTest, CachedUpdatesCacheGoesWithTheCursor) {
  TRemoteDataCursor& cursor = RemoteItems();
  TDataEngine& engine = rig_.Server().Engine();
  const std::size_t sessions = engine.DataSessionCount();
  ASSERT_EQ(cursor.CachedUpdatesCapability(), static_cast<TCachedUpdatesCapability*>(&cursor));
  TCursorInterface* cache = cursor.RequireCachedUpdates().GetCachedUpdatesCursor();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->RecordCount(), kItems);
  EXPECT_GT(engine.DataSessionCount(), sessions);
  // A second call refills the same cache.
  EXPECT_EQ(cursor.RequireCachedUpdates().GetCachedUpdatesCursor(), cache);
  cursor.CloseCursor(false);
  EXPECT_EQ(engine.DataSessionCount(), sessions);
  cursor.OpenCursor();
  EXPECT_EQ(cursor.RecordCount(), kItems);
}

// The work on the table's own files is the server's: a read pass leaves a
// remote cursor out and its reads go on as usual, and an operation that
// needs the files is refused by name.
TEST_F(RemoteCursorTest, HasNoLocalTableFilesAndAReadPassLeavesItOut) {
  TRemoteDataCursor& cursor = RemoteItems();
  EXPECT_EQ(cursor.LocalFilesCapability(), nullptr);
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  std::int32_t read = 0;
  {
    TCursorReadPass pass({&cursor}, kItems);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      ++read;
      pass.Step();
    }
  }
  EXPECT_EQ(read, kItems);
  try {
    cursor.RequireLocalFiles("Suppressing triggers").SetSuppressTriggers(true);
    ADD_FAILURE() << "the triggers were switched off on a remote cursor";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_REMOTEINVREQUEST);
    EXPECT_NE(e.ErrorMessage().find("Suppressing triggers"), std::string::npos) << e.ErrorMessage();
  }
}

// The server's next-record reply, damaged in the way `damage` says.
enum class TDamage { kShortRecord, kLongBookmark, kExtraItem };

class DamagedReplyTest : public RemoteCursorFixture, public ::testing::WithParamInterface<TDamage> {};

TEST_P(DamagedReplyTest, IsRefusedAndLeavesTheCursorWhereItWas) {
  const TDamage damage = GetParam();
  auto handlers = StandardDataHandlers();
  handlers->Register(REQUEST_GETNEXTRECORD, [damage](THandlerContext& context) {
    TCursorServices& cursor = context.ReadPosition();
    context.ReadCount(kMaxBlockRecords);
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    const std::uint16_t result = cursor.GetNextRecord(record.data());
    context.Reply().PackWord(result);
    TCursorInfo info = CursorInfoOf(cursor);
    if (damage == TDamage::kLongBookmark) info.Bookmark.resize(info.Bookmark.size() + 40, 0xEE);
    PackCursorInfo(context.Reply(), info);
    const std::size_t size = damage == TDamage::kShortRecord ? record.size() / 2 : record.size();
    context.Reply().Pack(record.data(), size);
    if (damage == TDamage::kExtraItem) context.Reply().PackInt32(12345);
  });
  InstallDataHandlers(rig_.Server(), handlers);
  // The itemised reply, as a server that streams no blocks sends it.
  rig_.Server().SetAnnouncedFeatures(0);
  TRemoteDataCursor& cursor = dynamic_cast<TRemoteDataCursor&>(Open(NewUser(TSide::kRemote)));
  cursor.SetRecordsToRead(1);
  ASSERT_TRUE(cursor.SetToRecordNumber(5));
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  EXPECT_EQ(ErrorOf([&] { cursor.GetNextRecord(record.data()); }), VEDRIX_UNCOMPRESS);
  EXPECT_EQ(cursor.RecordNumber(), 5);
  // The connection is still good.
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 5);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedReplyTest,
                         ::testing::Values(TDamage::kShortRecord, TDamage::kLongBookmark, TDamage::kExtraItem));

// An open whose table description names a record shorter than the record
// prefix (number, RecordID, hash) is refused: every record buffer of that
// size would be read and written past its end.
TEST_F(RemoteCursorFixture, AnOpenReplyWithARecordShorterThanItsPrefixIsRefused) {
  auto handlers = StandardDataHandlers();
  handlers->Register(REQUEST_OPENCURSOR, [](THandlerContext& context) {
    auto request = UnpackMessage<TOpenCursorRequest>(context.Items());
    TCursorServices& cursor = context.CursorOf(request.Cursor);
    cursor.SetTableName(request.Table);
    cursor.OpenCursor(true);
    TDataTable& table = ServedTable(cursor);
    TTableInfoItems info;
    info.Header = table.DataFile().Header();
    info.Header.RecordLength = 4;
    for (const TFieldDefinition* field : cursor.StoredFieldDefinitions()) info.Fields.push_back(*field);
    info.IndexHeader = table.IndexFile().Header();
    for (std::uint8_t i = 0; i <= table.Headers().IndexCount(); ++i) {
      info.Indexes.push_back(table.Headers().GetIndexDefinition(i));
    }
    info.TextIndex = table.Headers().GetIndexDefinition(kTextIndexSlot);
    PackMessage(context.Reply(), info, context.ClientVersion());
    context.PackCursorInfo(cursor);
    PackMessage(context.Reply(), TIndexPositionItem{cursor.IndexPos()});
  });
  InstallDataHandlers(rig_.Server(), handlers);
  std::unique_ptr<TCursorInterface> cursor = NewDataCursor(NewUser(TSide::kRemote));
  cursor->SetTableName("Items");
  EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), VEDRIX_UNCOMPRESS);
  EXPECT_FALSE(cursor->IsOpen());
}

// A block in the fixed layout, damaged in the way `damage` says.
enum class TBlockDamage { kShortEntries, kMoreThanAsked, kExtraItem, kEndInTheMiddle };

class DamagedBlockTest : public RemoteCursorFixture, public ::testing::WithParamInterface<TBlockDamage> {};

TEST_P(DamagedBlockTest, IsRefusedAndLeavesTheCursorWhereItWas) {
  const TBlockDamage damage = GetParam();
  auto handlers = StandardDataHandlers();
  handlers->Register(REQUEST_GETNEXTRECORD, [damage](THandlerContext& context) {
    const auto request = UnpackMessage<TReadRecordsRequest>(context.Items());
    TCursorServices& cursor = context.PositionOf(request.Position);
    ASSERT_TRUE(request.Window.has_value());
    const TRecordEntryLayout layout{static_cast<std::size_t>(cursor.BookmarkSize()),
                                    static_cast<std::size_t>(cursor.Layout().RecordSize())};
    const std::int32_t count = damage == TBlockDamage::kMoreThanAsked ? request.Count + 1 : 2;
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * layout.Size());
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint8_t* entry = entries.data() + static_cast<std::size_t>(i) * layout.Size();
      const std::uint16_t result = cursor.GetNextRecord(entry + layout.RecordOffset());
      const TCursorInfo info = CursorInfoOf(cursor);
      TRecordEntryHead{.Result = static_cast<std::uint16_t>(damage == TBlockDamage::kEndInTheMiddle && i == 0
                                                                ? VEDRIX_EOF
                                                                : result),
                       .RecordNumber = info.RecordNumber,
                       .PhysicalRecordNumber = info.PhysicalRecordNumber,
                       .RecordCount = info.RecordCount,
                       .Bof = info.Bof,
                       .Eof = info.Eof}
          .EncodeTo(entry);
      std::memcpy(entry + layout.BookmarkOffset(), info.Bookmark.data(), layout.BookmarkSize);
    }
    if (damage == TBlockDamage::kShortEntries) entries.pop_back();
    context.Reply().PackByte(0);
    context.Reply().PackInt32(count);
    context.Reply().Pack(entries.data(), entries.size());
    if (damage == TBlockDamage::kExtraItem) context.Reply().PackInt32(12345);
  });
  InstallDataHandlers(rig_.Server(), handlers);
  TRemoteDataCursor& cursor = dynamic_cast<TRemoteDataCursor&>(Open(NewUser(TSide::kRemote)));
  cursor.SetRecordsToRead(2);
  ASSERT_TRUE(cursor.SetToRecordNumber(5));
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize(), 0);
  EXPECT_EQ(ErrorOf([&] { cursor.GetNextRecord(record.data()); }), VEDRIX_UNCOMPRESS);
  EXPECT_EQ(cursor.RecordNumber(), 5);
  // The connection is still good.
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(IdOf(cursor, record.data()), 5);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedBlockTest,
                         ::testing::Values(TBlockDamage::kShortEntries, TBlockDamage::kMoreThanAsked,
                                           TBlockDamage::kExtraItem, TBlockDamage::kEndInTheMiddle));

}  // namespace
// A cursor whose connection is gone still closes: the server frees its
// cursor with the session, and the local clean-up runs all the same.
TEST_F(RemoteCursorTest, ClosingAfterTheConnectionIsGoneLeavesTheCursorClosed) {
  TRemoteDataCursor& cursor = RemoteItems();
  rig_.Server().StopMainServer();
  users_.back().Transport->Disconnect();
  EXPECT_NO_THROW(cursor.CloseCursor(false));
  EXPECT_FALSE(cursor.IsOpen());
}

}  // namespace vedrix::test
