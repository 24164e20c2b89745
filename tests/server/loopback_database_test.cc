// The loopback rig the twice-run suites stand on: a table made through one
// client lies in the served folder, and what one client appends another
// client and a local session on the folder both read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_test_util.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/record_layout.h"
#include "remote_suite.h"

namespace vedrix::test {
namespace {

// Creates a one-field table through one remote client, appends keys out of order and reads them
// back through a second client and a local session on the same folder. Each reading goes through
// the helper below, which rewinds the cursor, walks it to its end and turns a blank field into -1,
// so one vector comparison checks both content and order. The engine is initialised before the rig
// is built on it, and the exclusive cursor that creates the table is gone before the shared ones
// open.
std::vector<std::int32_t> Numbers(TCursorInterface& cursor) {
  std::vector<std::int32_t> numbers;
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  cursor.SetToBegin();
  // Any non-zero result ends the scan, an error as well as the end of the table, so a failed read
  // shows as a list that is too short.
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::int32_t n = 0;
    bool blank = true;
    cursor.Layout().GetField(1, record.data(), &n, blank);
    numbers.push_back(blank ? -1 : n);
  }
  return numbers;
}

TEST(LoopbackDatabaseTest, ClientsAndALocalSessionShareTheServedFolder) {
  testing_files::TScratchDir folder;
  TDataEngine engine;
  engine.ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
  engine.Initialize("vedrix.lck");
  TLoopbackDatabase database(engine, folder.Path());
  TDataDirectory& first = database.NewClient();
  TDataDirectory& second = database.NewClient();
  EXPECT_TRUE(first.IsRemote());

  {
    std::unique_ptr<TCursorInterface> maker = NewDataCursor(first);
    maker->SetTableName("Numbers");
    maker->SetExclusive(true);  // a create needs the table to itself, remote or local
    std::vector<TFieldDefinition> fields(1);
    fields[0].FieldNum = 1;
    fields[0].FieldName = "N";
    fields[0].DataType = dtINTEGER;
    TIndexSlots indexes;
    indexes[0].KeyUnique = true;
    indexes[0].KeyFields[0] = 1;
    maker->CreateTable(TTableParams{}, fields, 0, indexes);
  }
  EXPECT_TRUE(std::filesystem::exists(folder.File("Numbers.dat")));

  std::unique_ptr<TCursorInterface> writer = NewDataCursor(first);
  writer->SetTableName("Numbers");
  writer->OpenCursor();
  // Appended as 3, 1, 2 but expected as 1, 2, 3: the readers follow the unique index on N, not the
  // order of arrival.
  for (std::int32_t n : {3, 1, 2}) {
    std::vector<std::uint8_t> record(writer->Layout().RecordSize());
    writer->InitRecord(record.data());
    writer->Layout().PutField(1, record.data(), &n);
    writer->AppendRecord(record.data());
  }
  std::unique_ptr<TCursorInterface> reader = NewDataCursor(second);
  reader->SetTableName("Numbers");
  reader->OpenCursor();
  EXPECT_EQ(Numbers(*reader), (std::vector<std::int32_t>{1, 2, 3}));

  TLocalDataSession* local = StartLocalDataSession(engine);
  TDataDirectory* directory = local->OpenDataDirectory("db", folder.Path(), false, false, false);
  {
    std::unique_ptr<TCursorInterface> outside = NewDataCursor(*directory);
    outside->SetTableName("Numbers");
    outside->OpenCursor();
    EXPECT_FALSE(directory->IsRemote());
    EXPECT_EQ(Numbers(*outside), (std::vector<std::int32_t>{1, 2, 3}));
  }
  // The cursor on this directory has already gone with its block; the directory closes next and
  // its session last.
  local->CloseDataDirectory(directory, false);
  engine.CloseDataSession(local);
}

}  // namespace
}  // namespace vedrix::test
