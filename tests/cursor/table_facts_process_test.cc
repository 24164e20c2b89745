// What the cursor code shared by local and remote cursors reads of a local
// table (record size, header counters, locale, index definitions) comes
// from the table's headers as they stand: a record another process appends
// shows in the counters of a cursor that stayed open once change detection
// has seen it, with nothing copied at the open to go stale.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/local_data_cursor.h"
#include "tests/child_process.h"

namespace vedrix {
namespace {

using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;

// Name (string 20), Serial (auto-increment), with an index on Name.
std::vector<TFieldDefinition> SerialFields() {
  return Numbered({Field("Name", dtSTRING, 20), Field("Serial", dtINTEGER, 0, stAUTOINC)});
}

void AppendNamed(TDataDirectory& directory, const char* name) {
  TLocalDataCursor cursor(directory);
  cursor.SetTableName("Serials");
  cursor.OpenCursor();
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  cursor.InitRecord(record.data());
  cursor.Layout().PutField(1, record.data(), name);
  cursor.AppendRecord(record.data());
  cursor.CloseCursor(false);
}

TEST(TableFactsProcessTest, AnotherProcessesAppendShowsInAnOpenCursorsFacts) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "stamps");
    TDataEngine engine;
    cursor_testing::InitializeProcessTestEngine(engine);
    testing_files::TScratchDir dir;
    TLocalDataSession* session = StartLocalDataSession(engine);
    {
      TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
      auto* creator = new TLocalDataCursor(*directory);
      creator->SetTableName("Serials");
      creator->SetExclusive(true);
      std::vector<TFieldDefinition> fields = SerialFields();
      TIndexSlots slots;
      slots[1] = Index("ByName", {1});
      creator->CreateTable({}, fields, 1, slots);
      delete creator;
      session->CloseDataDirectory(directory, false);
    }
    // Forked before this process opens the table: an inherited open file
    // would share its locks with the child.
    test::TChildProcess child([&](test::TChildChannel& parent) {
      if (parent.Receive() != 'g') return 2;
      TLocalDataSession* mine = StartLocalDataSession(engine);
      TDataDirectory* directory = mine->OpenDataDirectory("db", dir.Path(), false, false, false);
      AppendNamed(*directory, "Anna");
      AppendNamed(*directory, "Bert");
      parent.Send('d');
      return 0;
    });
    session->SetStrictChangeDetection(strict);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto* cursor = new TLocalDataCursor(*directory);
    cursor->SetTableName("Serials");
    cursor->OpenCursor();
    const TTableInfo before = cursor->TableInfo();
    EXPECT_EQ(before.PhysicalRecordsUsed, 0);
    EXPECT_EQ(before.LastAutoIncID, 0);
    child.Send('g');
    ASSERT_EQ(child.Receive(), 'd');
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(strict ? TLocalCursorTestAccess(*cursor).BeginRead() : cursor->Refresh());
    TLocalCursorTestAccess(*cursor).EndRead();

    const TTableInfo after = cursor->TableInfo();
    EXPECT_EQ(after.RecordSize, before.RecordSize);
    EXPECT_EQ(after.PhysicalRecordsUsed, 2);
    EXPECT_EQ(after.LastAutoIncID, 2);
    EXPECT_EQ(cursor->LastAutoIncID(), 2);
    EXPECT_GE(after.LastUpdated, before.LastUpdated);
    // The shared index look-ups answer from the same headers.
    std::uint16_t name_field = 1;
    std::uint8_t position = 0;
    ASSERT_TRUE(cursor->IndexAvailableForFields(1, &name_field, false, false, position));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(cursor->GetIndexDefinition(position).IndexName, "ByName");
    delete cursor;
  }
}

}  // namespace
}  // namespace vedrix
