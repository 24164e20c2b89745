// A cursor of a remote session answers as a local cursor does. Each case
// runs twice: on directories of local sessions, and on clients of a
// loopback server on the same folder; the expectations are the local ones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/file_test_util.h"
#include "cursor/old_table_writer.h"
#include "engine/core/data_session.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/cursor_maintenance.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "remote_suite.h"
#include "wire_test_support.h"

namespace vedrix::test {
namespace {

TFieldDefinition Field(std::uint16_t number, const std::string& name, TEngineDataType type,
                       std::uint16_t length = 0, TEngineSubType sub_type = stNONE) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = sub_type;
  f.Length = length;
  return f;
}

class RemoteParityTest : public ::testing::TestWithParam<bool> {
 protected:
  RemoteParityTest() {
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.LockFileName = "vedrix.lck";
      s.WriteLockRetries = 2;
    });
    engine_.Initialize("vedrix.lck");
    if (GetParam()) loopback_ = std::make_unique<TLoopbackDatabase>(engine_, folder_.Path());
  }
  ~RemoteParityTest() override {
    cursors_.clear();
    for (auto& [session, directory] : locals_) {
      session->CloseDataDirectory(directory, false);
      engine_.CloseDataSession(session);
    }
  }

  // A directory of a session of its own on the folder; with `local` of a
  // local session in either run.
  TDataDirectory& NewDirectory(bool local = false) {
    if (loopback_ && !local) return loopback_->NewClient();
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("db", folder_.Path(), false, false, false);
    locals_.emplace_back(session, directory);
    return *directory;
  }

  TCursorInterface& Open(TDataDirectory& directory, const std::string& table) {
    cursors_.push_back(NewDataCursor(directory));
    cursors_.back()->SetTableName(table);
    cursors_.back()->OpenCursor();
    return *cursors_.back();
  }

  // People: Id (auto-increment, primary), Number (integer, secondary index
  // "ByNumber"), Name (string 20); rows numbered 1..count, Number = 10 * n.
  void MakePeople(TDataDirectory& directory, std::int32_t count) {
    std::unique_ptr<TCursorInterface> maker = NewDataCursor(directory);
    maker->SetTableName("People");
    maker->SetExclusive(true);
    std::vector<TFieldDefinition> fields = {Field(1, "Id", dtINTEGER, 0, stAUTOINC), Field(2, "Number", dtINTEGER),
                                            Field(3, "Name", dtSTRING, 20)};
    TIndexSlots indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = 1;
    indexes[1].IndexName = "ByNumber";
    indexes[1].KeyFields[0] = 2;
    maker->CreateTable(TTableParams{}, fields, 1, indexes);
    maker->SetExclusive(false);
    maker->OpenCursor();
    for (std::int32_t n = 1; n <= count; ++n) Append(*maker, 10 * n);
  }

  static void Append(TCursorInterface& cursor, std::int32_t number) {
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    cursor.InitRecord(record.data());
    cursor.Layout().PutField(2, record.data(), &number);
    const std::string name = "P" + std::to_string(number);
    cursor.Layout().PutField(3, record.data(), name.c_str());
    cursor.AppendRecord(record.data());
  }

  static std::int32_t Count(TCursorInterface& cursor) {
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    std::int32_t count = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ++count;
    return count;
  }

  // Id and Number of every record, in the cursor's order.
  static std::vector<std::pair<std::int32_t, std::int32_t>> Rows(TCursorInterface& cursor) {
    std::vector<std::pair<std::int32_t, std::int32_t>> rows;
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::int32_t id = 0;
      std::int32_t number = 0;
      bool blank = true;
      cursor.Layout().GetField(1, record.data(), &id, blank);
      cursor.Layout().GetField(2, record.data(), &number, blank);
      rows.emplace_back(id, number);
    }
    return rows;
  }

  // Makes the record of Id current; false when there is none.
  static bool Reach(TCursorInterface& cursor, std::int32_t id, std::vector<std::uint8_t>& record) {
    record.assign(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::int32_t value = 0;
      bool blank = true;
      cursor.Layout().GetField(1, record.data(), &value, blank);
      if (value == id) return true;
    }
    return false;
  }

  static void SetNumber(TCursorInterface& cursor, std::int32_t id, std::int32_t number) {
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(Reach(cursor, id, record));
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    cursor.Layout().PutField(2, record.data(), &number);
    cursor.ModifyRecord(record.data());
  }

  static void Remove(TCursorInterface& cursor, std::int32_t id) {
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(Reach(cursor, id, record));
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    cursor.DeleteRecord(record.data());
  }

  static TFilter* Filter(TCursorInterface& cursor, const std::string& text) {
    TAddFilterParams params;
    params.FilterExpr = text;
    return cursor.AddFilter(params);
  }

  testing_files::TScratchDir folder_;
  TDataEngine engine_;
  std::unique_ptr<TLoopbackDatabase> loopback_;
  std::vector<std::pair<TLocalDataSession*, TDataDirectory*>> locals_;
  std::vector<std::unique_ptr<TCursorInterface>> cursors_;
};

TEST_P(RemoteParityTest, FilterLevelCountsInactiveFilters) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 5);
  TCursorInterface& cursor = Open(directory, "People");
  EXPECT_EQ(cursor.FilterOptimizeLevel(), olNone);
  TFilter* indexed = Filter(cursor, "Id = 2");
  // Rated before it is active, as every filter is, active or not.
  EXPECT_EQ(cursor.FilterOptimizeLevel(), olFull);
  Filter(cursor, "Name = 'P20'");
  EXPECT_EQ(cursor.FilterOptimizeLevel(), olPartial);
  cursor.ActivateFilter(indexed);
  EXPECT_EQ(cursor.FilterOptimizeLevel(), olPartial);
  EXPECT_EQ(Count(cursor), 1);
}

TEST_P(RemoteParityTest, NullFilterHandleStandsForEveryFilter) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 6);
  TCursorInterface& cursor = Open(directory, "People");
  TFilter* low = Filter(cursor, "Number < 45");
  Filter(cursor, "Number > 15");
  cursor.ActivateFilter(nullptr);
  EXPECT_TRUE(cursor.FiltersInEffect());
  EXPECT_EQ(Count(cursor), 3);  // 20, 30, 40
  cursor.DeactivateFilter(nullptr);
  EXPECT_FALSE(cursor.FiltersInEffect());
  EXPECT_EQ(Count(cursor), 6);
  cursor.ActivateFilter(low);
  EXPECT_EQ(Count(cursor), 4);
  cursor.DropFilter(nullptr);
  EXPECT_FALSE(cursor.FiltersInEffect());
  EXPECT_EQ(Count(cursor), 6);
  EXPECT_EQ(cursor.FilterOptimizeLevel(), olNone);
  // The handle went with the rest: asking for it again is "no such filter".
  EXPECT_EQ(RaisedCode([&] { cursor.DropFilter(low); }), VEDRIX_NOSUCHFILTER);
  TFilter* again = Filter(cursor, "Number = 30");
  cursor.DropFilter(again);
  EXPECT_EQ(RaisedCode([&] { cursor.DropFilter(again); }), VEDRIX_NOSUCHFILTER);
  EXPECT_EQ(RaisedCode([&] { cursor.ActivateFilter(again); }), VEDRIX_NOSUCHFILTER);
}

TEST_P(RemoteParityTest, SessionLockProtocolDecidesTheLockAtRead) {
  TDataDirectory& first = NewDirectory();
  MakePeople(first, 2);
  TCursorInterface& holder = Open(first, "People");
  std::vector<std::uint8_t> record(holder.Layout().RecordSize());
  holder.SetToBegin();
  ASSERT_EQ(holder.GetNextRecord(record.data()), 0);
  ASSERT_EQ(holder.GetCurrentRecord(record.data(), true), 0);

  TDataDirectory& second = NewDirectory();
  TCursorInterface& reader = Open(second, "People");
  std::vector<std::uint8_t> other(reader.Layout().RecordSize());
  reader.SetToBegin();
  ASSERT_EQ(reader.GetNextRecord(other.data()), 0);
  EXPECT_TRUE(holder.RecordIsLocked());
  // Pessimistic: the record is locked by the first user.
  EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), VEDRIX_RECLOCKFAILED);
  // Optimistic, set after the session began: no lock is taken at the read.
  second.DataSession()->SetLockProtocol(lpOptimistic);
  EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), 0);
  EXPECT_FALSE(reader.RecordIsLocked());
  second.DataSession()->SetLockProtocol(lpPessimistic);
  EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), VEDRIX_RECLOCKFAILED);
}

TEST_P(RemoteParityTest, LockRecordTakesARecordOtherThanTheCurrentOne) {
  TDataDirectory& first = NewDirectory();
  MakePeople(first, 3);
  TCursorInterface& holder = Open(first, "People");
  std::vector<std::uint8_t> record(holder.Layout().RecordSize());
  holder.SetToBegin();
  ASSERT_EQ(holder.GetNextRecord(record.data()), 0);
  const std::int32_t standing = holder.PhysicalRecordNumber();
  ASSERT_EQ(standing, 1);
  holder.LockRecord(3);
  // The cursor stays where it stood.
  EXPECT_EQ(holder.PhysicalRecordNumber(), standing);

  TDataDirectory& second = NewDirectory();
  TCursorInterface& reader = Open(second, "People");
  std::vector<std::uint8_t> other(reader.Layout().RecordSize());
  reader.SetToBegin();
  std::vector<std::int32_t> refused;
  while (reader.GetNextRecord(other.data()) == 0) {
    if (RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }) == VEDRIX_RECLOCKFAILED) {
      refused.push_back(reader.PhysicalRecordNumber());
    } else {
      reader.UnlockRecord(0);
    }
  }
  EXPECT_EQ(refused, std::vector<std::int32_t>{3});

  holder.UnlockRecord(3);
  reader.SetToBegin();
  while (reader.GetNextRecord(other.data()) == 0 && reader.PhysicalRecordNumber() != 3) {
  }
  ASSERT_EQ(reader.PhysicalRecordNumber(), 3);
  EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), 0);
  // Now the first user is refused the record the second holds.
  EXPECT_EQ(RaisedCode([&] { holder.LockRecord(3); }), VEDRIX_RECLOCKFAILED);
}

// A cursor that has read nothing yet locks any record by its number: the
// first, the last and one between, and the last from past the end. Each is
// refused to another session, and the holder's own cursor stays where it
// stood.
TEST_P(RemoteParityTest, LockRecordOnAFreshCursorTakesAnyRecord) {
  TDataDirectory& first = NewDirectory();
  MakePeople(first, 5);
  TDataDirectory& second = NewDirectory();
  TCursorInterface& reader = Open(second, "People");
  const std::vector<std::pair<std::int32_t, bool>> cases = {{1, false}, {5, false}, {3, false}, {5, true}};
  for (const auto& entry : cases) {
    const std::int32_t number = entry.first;
    const bool from_end = entry.second;
    SCOPED_TRACE(testing::Message() << number << (from_end ? " from the end" : ""));
    TCursorInterface& holder = Open(first, "People");
    if (from_end) holder.SetToEnd();
    EXPECT_EQ(RaisedCode([&] { holder.LockRecord(number); }), 0);
    std::vector<std::uint8_t> record(holder.Layout().RecordSize());
    if (from_end) {
      ASSERT_EQ(holder.GetPriorRecord(record.data()), 0);
      EXPECT_EQ(holder.PhysicalRecordNumber(), 5);
    } else {
      ASSERT_EQ(holder.GetNextRecord(record.data()), 0);
      EXPECT_EQ(holder.PhysicalRecordNumber(), 1);
    }
    std::vector<std::uint8_t> other(reader.Layout().RecordSize());
    reader.SetToRecordNumber(number);
    ASSERT_EQ(reader.PhysicalRecordNumber(), number);
    ASSERT_EQ(reader.GetCurrentRecord(other.data(), false), 0);
    EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), VEDRIX_RECLOCKFAILED);
    holder.UnlockRecord(number);
    EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), 0);
    reader.UnlockRecord(0);
  }
}

// A record locked by its number is the locked record once the cursor
// moves onto it, until it is given back. 0 names the record the cursor
// stands on: before the first record and past the last there is none, so
// nothing is locked (the neighbour stays free for another user) and the
// answer is the one a read of the current record gives there.
TEST_P(RemoteParityTest, RecordIsLockedFollowsLocksByNumberAndACrackLocksNothing) {
  TDataDirectory& first = NewDirectory();
  MakePeople(first, 3);
  TCursorInterface& holder = Open(first, "People");
  std::vector<std::uint8_t> record(holder.Layout().RecordSize());
  holder.SetToBegin();
  ASSERT_EQ(holder.GetNextRecord(record.data()), 0);
  ASSERT_EQ(holder.PhysicalRecordNumber(), 1);
  holder.LockRecord(3);
  EXPECT_FALSE(holder.RecordIsLocked());
  while (holder.PhysicalRecordNumber() != 3 && holder.GetNextRecord(record.data()) == 0) {
  }
  ASSERT_EQ(holder.PhysicalRecordNumber(), 3);
  EXPECT_TRUE(holder.RecordIsLocked());
  holder.UnlockRecord(3);
  EXPECT_FALSE(holder.RecordIsLocked());

  TDataDirectory& second = NewDirectory();
  TCursorInterface& reader = Open(second, "People");
  std::vector<std::uint8_t> other(reader.Layout().RecordSize());
  const struct {
    const char* Where;
    bool AtEnd;
    std::int32_t Neighbour;
    TEngineErrorCode Expected;
  } cracks[] = {{"before the first record", false, 1, VEDRIX_BOF}, {"past the last record", true, 3, VEDRIX_EOF}};
  for (const auto& crack : cracks) {
    SCOPED_TRACE(crack.Where);
    if (crack.AtEnd) {
      holder.SetToEnd();
    } else {
      holder.SetToBegin();
    }
    EXPECT_EQ(RaisedCode([&] { holder.LockRecord(0); }), crack.Expected);
    EXPECT_FALSE(holder.RecordIsLocked());
    reader.SetToBegin();
    while (reader.GetNextRecord(other.data()) == 0 && reader.PhysicalRecordNumber() != crack.Neighbour) {
    }
    ASSERT_EQ(reader.PhysicalRecordNumber(), crack.Neighbour);
    EXPECT_EQ(RaisedCode([&] { reader.GetCurrentRecord(other.data(), true); }), 0);
    reader.UnlockRecord(0);
  }
}

// A number no record can have is refused; the next number to be stored,
// which an append locks before it writes, is granted and given back.
TEST_P(RemoteParityTest, LockRecordOfANumberNotStoredAnswersAsLocal) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 3);
  TCursorInterface& cursor = Open(directory, "People");
  const std::vector<std::pair<std::int32_t, TEngineErrorCode>> cases = {
      {-1, VEDRIX_RECLOCKFAILED}, {2'000'000'000, VEDRIX_RECLOCKFAILED}, {4, 0}};
  for (const auto& entry : cases) {
    const std::int32_t number = entry.first;
    const TEngineErrorCode expected = entry.second;
    SCOPED_TRACE(number);
    EXPECT_EQ(RaisedCode([&] { cursor.LockRecord(number); }), expected);
    if (expected == 0) {
      EXPECT_EQ(RaisedCode([&] { cursor.UnlockRecord(number); }), 0);
    }
  }
}

// Cached updates: reads see the cache, the table sees nothing until the
// apply; an apply that fails part-way keeps the changes it made and never
// sends them again; a change of an applied insert later finds its record.
TEST_P(RemoteParityTest, CachedUpdatesApplyEachChangeOnce) {
  using TRows = std::vector<std::pair<std::int32_t, std::int32_t>>;
  TDataDirectory& first = NewDirectory();
  MakePeople(first, 4);
  TCursorInterface& people = Open(first, "People");
  TCursorInterface* cache = people.RequireCachedUpdates().GetCachedUpdatesCursor();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(Rows(*cache), Rows(people));

  SetNumber(*cache, 1, 11);
  Remove(*cache, 3);
  SetNumber(*cache, 4, 41);
  Append(*cache, 50);
  EXPECT_EQ(Rows(*cache), (TRows{{1, 11}, {2, 20}, {4, 41}, {5, 50}}));
  EXPECT_EQ(Rows(people), (TRows{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));

  // What another user sees, and changes, through a cursor of its own.
  const auto stored = [&] { return Rows(Open(NewDirectory(), "People")); };
  // Another user changes record 4 first: its cached change conflicts.
  SetNumber(Open(NewDirectory(), "People"), 4, 44);
  EXPECT_EQ(RaisedCode([&] { cache->RequireCachedUpdates().ApplyCachedUpdatesToCursor(people, false); }),
            VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(stored(), (TRows{{1, 11}, {2, 20}, {4, 44}}));

  // Record 1 changes again elsewhere; the next apply skips the conflict and
  // would find record 1 changed had it sent that change a second time.
  SetNumber(Open(NewDirectory(), "People"), 1, 12);
  static int asked = 0;
  asked = 0;
  people.RequireCachedUpdates().SetCacheErrorCallback(
      nullptr, +[](void*, std::int32_t, std::uint16_t, std::uint8_t*, std::uint8_t*, const std::exception&,
                   std::uint8_t operation, bool, std::uint8_t& response) {
        ++asked;
        EXPECT_EQ(operation, 1);
        response = 3;
      });
  cache->RequireCachedUpdates().ApplyCachedUpdatesToCursor(people, false);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(stored(), (TRows{{1, 12}, {2, 20}, {4, 44}, {5, 50}}));

  // The applied insert changes in the cache: its real record takes it
  // (the skipped change of record 4 is asked about again).
  SetNumber(*cache, 5, 51);
  cache->RequireCachedUpdates().ApplyCachedUpdatesToCursor(people, false);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(stored(), (TRows{{1, 12}, {2, 20}, {4, 44}, {5, 51}}));
  // Without an answer the skipped change fails the apply again.
  people.RequireCachedUpdates().SetCacheErrorCallback(nullptr, nullptr);
  EXPECT_EQ(RaisedCode([&] { cache->RequireCachedUpdates().ApplyCachedUpdatesToCursor(people, false); }),
            VEDRIX_KEYORRECDELETED);
}

TEST_P(RemoteParityTest, HeaderCountersFollowOtherUsersAppends) {
  TDataDirectory& first = NewDirectory();
  // Other users' changes seen at every read.
  first.DataSession()->SetStrictChangeDetection(true);
  MakePeople(first, 2);
  TCursorInterface& watcher = Open(first, "People");
  watcher.SetToBegin();
  EXPECT_EQ(watcher.LastAutoIncID(), 2);
  EXPECT_EQ(watcher.TableInfo().PhysicalRecordsUsed, 2);

  TDataDirectory& second = NewDirectory();
  TCursorInterface& writer = Open(second, "People");
  Append(writer, 30);
  Append(writer, 40);
  EXPECT_EQ(Count(watcher), 4);
  EXPECT_EQ(watcher.LastAutoIncID(), 4);
  EXPECT_EQ(watcher.TableInfo().PhysicalRecordsUsed, 4);
  EXPECT_EQ(watcher.RecordCount(), 4);
}

TEST_P(RemoteParityTest, TooManySecondaryIndexesIsTheIndexLimit) {
  TDataDirectory& directory = NewDirectory();
  std::vector<TFieldDefinition> fields;
  TIndexSlots indexes{};
  indexes[0].KeyUnique = true;
  indexes[0].KeyFields[0] = 1;
  fields.push_back(Field(1, "Id", dtINTEGER));
  for (std::uint16_t i = 1; i <= 31; ++i) {
    fields.push_back(Field(static_cast<std::uint16_t>(i + 1), "F" + std::to_string(i), dtINTEGER));
    if (i < kTextIndexSlot) {
      indexes[i].IndexName = "I" + std::to_string(i);
      indexes[i].KeyFields[0] = static_cast<std::uint16_t>(i + 1);
    }
  }
  for (const std::uint8_t count : {std::uint8_t{31}, std::uint8_t{200}}) {
    std::unique_ptr<TCursorInterface> maker = NewDataCursor(directory);
    maker->SetTableName("Wide");
    maker->SetExclusive(true);
    EXPECT_EQ(RaisedCode([&] { maker->CreateTable(TTableParams{}, fields, count, indexes); }), VEDRIX_INDEXLIMIT)
        << int{count};
  }
  // Thirty is the limit and works.
  std::unique_ptr<TCursorInterface> maker = NewDataCursor(directory);
  maker->SetTableName("Wide");
  maker->SetExclusive(true);
  EXPECT_EQ(RaisedCode([&] { maker->CreateTable(TTableParams{}, fields, 30, indexes); }), 0);
}

TEST_P(RemoteParityTest, AppendLeavesTheStoredRecordInTheBuffer) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 2);
  TCursorInterface& cursor = Open(directory, "People");
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  cursor.InitRecord(record.data());
  const std::int32_t number = 77;
  cursor.Layout().PutField(2, record.data(), &number);
  cursor.AppendRecord(record.data());
  // Record number, RecordID, hash and the assigned auto-increment value.
  std::int32_t id = 0;
  bool blank = true;
  cursor.Layout().GetField(1, record.data(), &id, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(id, 3);
  EXPECT_NE(TRecordLayout::GetRecordNo(record.data()), 0);
  std::vector<std::uint8_t> read(cursor.Layout().RecordSize());
  cursor.SetToBegin();
  bool found = false;
  while (!found && cursor.GetNextRecord(read.data()) == 0) {
    std::int32_t n = 0;
    cursor.Layout().GetField(2, read.data(), &n, blank);
    found = n == number;
  }
  ASSERT_TRUE(found);
  // A read leaves the record number out; from the RecordID on the bytes
  // are the same.
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + kRecordIDOffset, read.end()),
            std::vector<std::uint8_t>(record.begin() + kRecordIDOffset, record.end()));
  EXPECT_NE(std::vector<std::uint8_t>(record.begin() + kRecordHashOffset, record.begin() + kRecordHashOffset + 16),
            std::vector<std::uint8_t>(16, 0));
}

TEST_P(RemoteParityTest, FilterErrorsKeepLineAndColumn) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 1);
  TCursorInterface& cursor = Open(directory, "People");
  TCursorInterface& local = Open(NewDirectory(true), "People");
  const auto where = [](TCursorInterface& on, const std::string& text) {
    try {
      Filter(on, text);
    } catch (const EVEDRIXEngineError& e) {
      return std::vector<std::int32_t>{e.ErrorCode(), e.ErrorLine(), e.ErrorColumn()};
    }
    return std::vector<std::int32_t>{};
  };
  for (const char* text : {"Number = ", "Number = 1 AND\n  Nonsense > 2", "Name + 1", "Number = 'x' + 2",
                           "UPPER(Name) LIKE"}) {
    SCOPED_TRACE(text);
    const std::vector<std::int32_t> expected = where(local, text);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected[0], VEDRIX_INVALIDFILTER);
    EXPECT_GT(expected[1], 0);
    EXPECT_EQ(where(cursor, text), expected);
  }
}

TEST_P(RemoteParityTest, PositioningWithoutAReadKeepsTheCurrentRecord) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 4);
  TCursorInterface& cursor = Open(directory, "People");
  TCursorInterface& local = Open(NewDirectory(true), "People");
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  cursor.SetToBegin();
  cursor.GetNextRecord(record.data());
  cursor.GetNextRecord(record.data());
  std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(cursor.BookmarkSize()));
  cursor.GetBookmark(bookmark.data());
  // Each positioning leaves the cursor's copy as a local cursor's: the
  // local cursor makes the same moves on the same table.
  std::vector<std::uint8_t> local_record(local.Layout().RecordSize());
  local.SetToBegin();
  local.GetNextRecord(local_record.data());
  local.GetNextRecord(local_record.data());
  std::vector<std::uint8_t> local_bookmark(static_cast<std::size_t>(local.BookmarkSize()));
  local.GetBookmark(local_bookmark.data());
  const std::vector<std::pair<const char*, std::function<void(TCursorInterface&, std::vector<std::uint8_t>&)>>> moves = {
      {"to the end", [](TCursorInterface& c, std::vector<std::uint8_t>&) { c.SetToEnd(); }},
      {"to a bookmark", [](TCursorInterface& c, std::vector<std::uint8_t>& b) { c.SetToBookmark(b.data(), false); }},
      {"to the beginning", [](TCursorInterface& c, std::vector<std::uint8_t>&) { c.SetToBegin(); }},
      {"to record 3", [](TCursorInterface& c, std::vector<std::uint8_t>&) { c.SetToRecordNumber(3); }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    move(cursor, bookmark);
    move(local, local_bookmark);
    EXPECT_EQ(cursor.CurrentRecord(), local.CurrentRecord());
  }
}

struct TDivisorProbe {
  TCursorInterface* Cursor = nullptr;
  std::int32_t Divisor = 1;
  std::int32_t Calls = 0;
};

bool NumberDivisible(void* data, std::int32_t, const std::uint8_t* record, std::int32_t) {
  auto& probe = *static_cast<TDivisorProbe*>(data);
  ++probe.Calls;
  std::int32_t number = 0;
  bool blank = true;
  probe.Cursor->Layout().GetField(2, record, &number, blank);
  return !blank && (number / 10) % probe.Divisor == 0;
}

TEST_P(RemoteParityTest, EachCallbackFilterAnswersForItself) {
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 12);
  TCursorInterface& cursor = Open(directory, "People");
  TDivisorProbe three{&cursor, 3};
  TDivisorProbe two{&cursor, 2};
  cursor.ActivateFilter(cursor.AddFilter(&three, NumberDivisible));
  EXPECT_EQ(Count(cursor), 4);  // 3, 6, 9, 12
  cursor.ActivateFilter(cursor.AddFilter(&two, NumberDivisible));
  EXPECT_EQ(Count(cursor), 2);  // 6, 12
  EXPECT_GT(three.Calls, 0);
  EXPECT_GT(two.Calls, 0);
}

// The size of a table is its three files as they are now: a cursor opened
// before another user's rows with BLOBs went in answers what a local cursor
// opened after them answers, BLOB file included.
TEST_P(RemoteParityTest, TableSizeCountsEveryFileAsItIsNow) {
  TDataDirectory& first = NewDirectory();
  {
    std::unique_ptr<TCursorInterface> maker = NewDataCursor(first);
    maker->SetTableName("Notes");
    maker->SetExclusive(true);
    std::vector<TFieldDefinition> fields = {Field(1, "Id", dtINTEGER, 0, stAUTOINC),
                                            Field(2, "Text", dtBLOB, 0, stMEMO)};
    TIndexSlots indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = 1;
    maker->CreateTable(TTableParams{}, fields, 0, indexes);
  }
  TCursorInterface& watcher = Open(first, "Notes");
  const std::int64_t empty = watcher.TableSize();
  EXPECT_GT(empty, 0);

  TCursorInterface& writer = Open(NewDirectory(), "Notes");
  const std::string text(100000, 'x');
  for (int row = 0; row < 3; ++row) {
    std::vector<std::uint8_t> record(writer.Layout().RecordSize());
    writer.InitRecord(record.data());
    writer.OpenBlob(2, record.data(), 2);
    writer.PutBlob(2, record.data(), 0, text.data(), static_cast<std::int32_t>(text.size()));
    writer.AppendRecord(record.data());
    writer.CancelAllBlobs(record.data());
  }
  writer.FlushBuffers(TCursorFlushOptions{.ForceFlush = true});

  TCursorInterface& local = Open(NewDirectory(true), "Notes");
  watcher.Refresh();  // takes in the other users' headers
  EXPECT_GT(local.TableSize(), empty + 3 * static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(watcher.TableSize(), local.TableSize());
  EXPECT_EQ(writer.TableSize(), local.TableSize());
}

// The log and progress hooks of a cursor serve one conversion: an upgrade
// that converts removes them at its end, one of a table that needs none
// keeps them.
TEST_P(RemoteParityTest, OnlyACompletedUpgradeRemovesTheCursorsHooks) {
  struct TSeen {
    std::vector<std::string> Log;
    std::size_t Steps = 0;
  } seen;
  auto hook = [&seen](TCursorInterface& cursor) {
    cursor.SetLogCallback(&seen, [](void* data, const std::string& line) {
      static_cast<TSeen*>(data)->Log.push_back(line);
    });
    cursor.SetSteppedProgressCallback(&seen, [](void* data, const std::string&, std::uint16_t) {
      ++static_cast<TSeen*>(data)->Steps;
    });
  };
  TDataDirectory& directory = NewDirectory();
  MakePeople(directory, 2);
  std::unique_ptr<TCursorInterface> current = NewDataCursor(directory);
  current->SetTableName("People");
  current->SetExclusive(true);
  hook(*current);
  EXPECT_FALSE(current->UpgradeTable(false, false));
  EXPECT_FALSE(current->UpgradeTable(false, false));
  EXPECT_EQ(seen.Log, std::vector<std::string>(
                          2, "People is already at the highest table version of 4.00, upgrade aborted"));

  old_tables::TOldTable old;
  old.Version = 3;
  old.LastID = 2;
  old.DefaultPrimary = true;
  old.Fields = {{.Name = "Name", .Type = 1, .Length = 20}, {.Name = "Number", .Type = 6}};
  old.Records = {{.ID = 1, .Values = {old_tables::Text("Anna", 21), old_tables::Int32(1)}},
                 {.ID = 2, .Values = {old_tables::Text("Bert", 21), old_tables::Int32(2)}}};
  old_tables::WriteOldTable(folder_.Path(), "Old", old);
  std::unique_ptr<TCursorInterface> ancient = NewDataCursor(directory);
  ancient->SetTableName("Old");
  ancient->SetExclusive(true);
  hook(*ancient);
  seen.Log.clear();
  EXPECT_TRUE(ancient->UpgradeTable(false, false));
  ASSERT_FALSE(seen.Log.empty());
  EXPECT_EQ(seen.Log.back().rfind("Upgrade of table Old to version 4.00 completed at ", 0), 0u) << seen.Log.back();
  EXPECT_GT(seen.Steps, 0u);
  const std::size_t lines = seen.Log.size();
  const std::size_t steps = seen.Steps;
  EXPECT_FALSE(ancient->UpgradeTable(false, false));
  ancient->RepairTable(true, false, false, false, false, false);
  EXPECT_EQ(seen.Log.size(), lines) << "no hook after the conversion: " << seen.Log.back();
  EXPECT_EQ(seen.Steps, steps);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, RemoteParityTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace vedrix::test
