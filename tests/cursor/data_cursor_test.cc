// The cursor's lifecycle: table names, open and close (a failed open leaves
// nothing open), logical and physical field definitions, the rebuild of a
// missing index file and its notice, and change detection between cursors,
// sessions and real processes in both detection modes.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/cursor/record_layout.h"
#include "tests/child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/data_header_check.h"
#include "engine/btree/btree.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "../core/format_test_util.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using cursor_testing::PeopleFields;

class DataCursorTest : public CursorTest {
 protected:
  void SetUp() override {
    TIndexSlots slots;
    slots[1] = Index("ByNumber", {2});
    CreateTable("People", PeopleFields(), 1, slots);
  }
};

TEST_F(DataCursorTest, TableNamesAreStoredBare) {
  std::unique_ptr<TCursorInterface> cursor(NewCursor(""));
  cursor->SetTableName("/some/folder\\People.DAT");
  EXPECT_EQ(cursor->TableName(), "People");
  cursor->SetTableName(std::string(70, 'x'));
  EXPECT_EQ(cursor->TableName(), std::string(60, 'x'));
  cursor->SetTableName("people");
  cursor->OpenCursor();
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor->SetTableName("Other"); }, &message), VEDRIX_TABLEOPEN);
  EXPECT_NE(message.find("The table 'people' is already in use"), std::string::npos) << message;
  cursor->SetErrorTableName("Staff.dat");
  EXPECT_EQ(cursor->ProperTableName(), "Staff");
}

TEST_F(DataCursorTest, OpenChoosesTheIndexAndCloseGivesTheTableBack) {
  std::unique_ptr<TCursorInterface> cursor(NewCursor("People"));
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(cursor->IndexDescription().KeySize, 5);  // the automatic primary index
  EXPECT_EQ(cursor->Layout().FieldCount(), 4);
  EXPECT_EQ(cursor->Layout().RecordSize(), cursor->TableInfo().RecordSize);
  // The directory's own table objects are a local directory's.
  if (!Remote()) {
    EXPECT_EQ(directory_->DataTableCount(), 1u);
  }
  cursor->CloseCursor(false);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->TableInfo(), TTableInfo{});
  EXPECT_EQ(cursor->TableSize(), 0);
  EXPECT_EQ(cursor->Layout().FieldCount(), 0);
  EXPECT_EQ(cursor->IndexPos(), kNoIndexChosen);
  if (!Remote()) {
    EXPECT_EQ(directory_->DataTableCount(), 0u);
  }

  // The source table of a result set is walked in physical order. Source
  // tables are opened where the statement runs: a remote client never
  // opens one itself.
  if (!Remote()) {
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->IsPhysicalNavigation());
    EXPECT_EQ(cursor->IndexDescription().KeySize, 0);
    cursor->CloseCursor(false);
  }
  // A closed cursor opens again, also under another name.
  CreateTable("Other", Numbered({Field("A", dtSTRING, 5)}));
  cursor->SetSourceTable(false);
  cursor->SetTableName("Other");
  cursor->OpenCursor();
  EXPECT_EQ(cursor->Layout().FieldCount(), 1);
}

TEST_F(DataCursorTest, ADirectoryFreesTheCursorsLeftOpenOnIt) {
  VEDRIX_LOCAL_ONLY("closes the fixture's local directory with the local cursor objects on it");
  TLocalDataCursor* left = NewCursor("People");
  left->OpenCursor();
  NewCursor("People");  // never opened
  EXPECT_EQ(directory_->DataCursorCount(), 2u);
  // Frees both cursors, the open one closing its table first; the sanitizer
  // build reports any leak or access after the free.
  session_->CloseDataDirectory(directory_, false);
  directory_ = nullptr;
  EXPECT_TRUE(std::filesystem::exists(FilePath("People.dat")));
}

TEST_F(DataCursorTest, AReadOnlyTableMakesTheCursorReadOnlyWhileOpen) {
  std::filesystem::permissions(FilePath("People.dat"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("People"));
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->ReadOnly());
  EXPECT_TRUE(cursor->MarkedReadOnly());
  // No locks are taken on a marked table, and nobody can change it (the
  // local cursor's own lock questions).
  if (!Remote()) {
    EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor)).PerformChangeDetection());
    EXPECT_TRUE(static_cast<TBufferCursor&>(Local(*cursor)).TryReadLockTable());
  }
  cursor->CloseCursor(false);
  EXPECT_FALSE(cursor->ReadOnly());
  EXPECT_FALSE(cursor->MarkedReadOnly());
  std::filesystem::permissions(FilePath("People.dat"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  cursor->OpenCursor();
  EXPECT_FALSE(cursor->ReadOnly());
}

TEST_F(DataCursorTest, AFailedOpenLeavesNothingOpen) {
  VEDRIX_LOCAL_ONLY("holds the table's lock bytes through the local directory's lock entries and reads its table objects");
  std::unique_ptr<TLocalDataCursor> owner(NewCursor("People", true));
  owner->OpenCursor();
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("People"));
  EXPECT_EQ(CodeOf([&] { cursor->OpenCursor(); }), VEDRIX_OSEACCES);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(directory_->FindDataTable("People")->UseCount(), 1);
  owner->CloseCursor(false);

  // A table whose index file is missing cannot be opened while another
  // session holds the table's write lock: the index file the failed open
  // recreated goes again, so that the next open sets it up in full.
  std::filesystem::remove(FilePath("People.idx"));
  TLocalDataSession* other = StartLocalDataSession(engine_);
  TDataDirectory* other_directory = other->OpenDataDirectory("db", dir_.Path(), false, false, false);
  TDataTableLocks* entry = other_directory->Locks()->AddDataTable("People");
  ASSERT_FALSE(entry->WriteLock(false));
  // The table read lock of the open is refused first (10225).
  EXPECT_EQ(CodeOf([&] { cursor->OpenCursor(); }), VEDRIX_READLOCK);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->DataTable(), nullptr);
  EXPECT_EQ(directory_->DataTableCount(), 0u);
  entry->WriteUnlock(false);

  // With only the table's transaction byte held elsewhere the table object
  // opens, and the cursor's own set-up of the index file fails (10227): the
  // cursor returns the table and drops the file it could not set up.
  ASSERT_TRUE(entry->TransLock());
  EXPECT_EQ(CodeOf([&] { cursor->OpenCursor(); }), VEDRIX_WRITELOCK);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(directory_->DataTableCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(FilePath("People.idx")));
  entry->TransUnlock();

  cursor->OpenCursor();
  EXPECT_TRUE(TLocalCursorTestAccess(*cursor).IndexRebuiltAtOpen());
}

// The recreated index file gets the primary keys of every live record back,
// so that navigation and counts see the table's records again.
TEST_F(DataCursorTest, ARecreatedIndexFileGetsThePrimaryKeysBack) {
  AppendRecords("People", 300, [](std::int32_t n, std::uint8_t* record) {
    record[0] = n % 7 == 0 ? kRecordDeleted : kRecordLive;
  });
  std::filesystem::remove(FilePath("People.idx"));
  std::unique_ptr<TCursorInterface> cursor(NewCursor("People"));
  cursor->OpenCursor();
  if (!Remote()) {
    ASSERT_TRUE(TLocalCursorTestAccess(Local(*cursor)).IndexRebuiltAtOpen());
  }
  const std::int32_t live = 300 - 300 / 7;
  {
    TLocalDataCursor& twin = LocalTwin(*cursor);
    const cursor_testing::TReadHold hold(*twin.DataTable());
    TIndexTree tree(*twin.DataTable(), 0, nullptr);
    EXPECT_TRUE(tree.VerifyTree(live));
  }
  cursor->SetToBegin();
  std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
  std::int32_t seen = 0;
  std::int32_t last_id = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    ++seen;
    EXPECT_GT(TRecordLayout::GetRecordID(record.data()), last_id) << "in RecordID order";
    last_id = TRecordLayout::GetRecordID(record.data());
    EXPECT_NE(TRecordLayout::GetRecordID(record.data()) % 7, 0) << "no deleted record (record n has RecordID n)";
  }
  EXPECT_EQ(seen, live);
}

TEST_F(DataCursorTest, AMissingIndexFileIsRebuiltAndReported) {
  std::filesystem::remove(FilePath("People.idx"));
  struct TNotices {
    std::vector<std::string> engine;
    std::vector<std::string> cursor;
  } notices;
  engine_.SetLogCallback(&notices, [](void* data, const std::string& text) {
    static_cast<TNotices*>(data)->engine.push_back(text);
  });
  std::unique_ptr<TCursorInterface> cursor(NewCursor("People"));
  cursor->SetLogCallback(&notices, [](void* data, const std::string& text) {
    static_cast<TNotices*>(data)->cursor.push_back(text);
  });
  cursor->OpenCursor();
  if (!Remote()) {
    EXPECT_TRUE(TLocalCursorTestAccess(Local(*cursor)).IndexRebuiltAtOpen());
  }
  ASSERT_EQ(notices.engine.size(), 1u);
  EXPECT_NE(notices.engine[0].find("'People'"), std::string::npos) << notices.engine[0];
  EXPECT_NE(notices.engine[0].find("secondary"), std::string::npos) << notices.engine[0];
  EXPECT_EQ(notices.cursor, notices.engine);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(cursor->IndexDescription().KeyFields[0], kKeyFieldRecordID);
  EXPECT_EQ(cursor->IndexCount(), 0);
  EXPECT_EQ(cursor->GetIndexDefinition(kTextIndexSlot).IndexName, "Sys Text");
  cursor->CloseCursor(false);

  // The definitions reached the file: the next open finds a sound index
  // file and has nothing to report.
  notices.engine.clear();
  cursor->OpenCursor();
  if (!Remote()) {
    EXPECT_FALSE(TLocalCursorTestAccess(Local(*cursor)).IndexRebuiltAtOpen());
  }
  EXPECT_TRUE(notices.engine.empty());
  EXPECT_TRUE(cursor->AutoPrimaryIndex());
  TLocalDataCursor& twin = LocalTwin(*cursor);
  const cursor_testing::TReadHold hold(*twin.DataTable());
  EXPECT_TRUE(twin.DataTable()->IndexFile().RepairHeader(static_cast<THeaderRepairLog*>(nullptr), true));
  engine_.SetLogCallback(nullptr, nullptr);
}

TEST_F(DataCursorTest, LogicalDefinitionsAreTheCursorsOwnCopies) {
  std::unique_ptr<TCursorInterface> cursor(NewCursor("People"));
  EXPECT_EQ(CodeOf([&] { cursor->Layout().GetPhysicalFieldDefinitionByPos(1); }), VEDRIX_OUTOFRANGE);
  cursor->OpenCursor();
  TFieldDefinition* name = cursor->Layout().GetFieldDefinitionByPos(1);
  EXPECT_EQ(name->FieldOrigin, "People.Name");
  EXPECT_EQ(name->OriginFieldNum, 1);
  // The database as the session names it: the folder of a local one, the
  // server's database name of a remote one.
  EXPECT_EQ(name->FieldDatabaseOrigin, Remote() ? std::string("db") : directory_->Directory());
  EXPECT_NE(name, cursor->Layout().GetPhysicalFieldDefinitionByPos(1));
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByName("NOTES")->FieldNum, 4);
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByNumber(2)->FieldName, "Number");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(kRecordIDFieldPos)->FieldName, "RecordID");
  EXPECT_TRUE(cursor->Layout().FieldExists("active"));
  EXPECT_FALSE(cursor->Layout().FieldExists("Missing"));
  EXPECT_EQ(cursor->Layout().GetPhysicalFieldDefinitionForFieldName("number")->FieldName, "Number");
  EXPECT_TRUE(cursor->Layout().HasValidityChecks() == false && cursor->Layout().HasDefaultValues() == false);

  struct TLookup {
    std::function<void()> call;
    const char* message;
  };
  const std::vector<TLookup> misses = {
      {[&] { cursor->Layout().GetFieldDefinitionByPos(0); },
       "Invalid field number or name '0' specified for the table 'People'"},
      {[&] { cursor->Layout().GetFieldDefinitionByPos(5); }, "'5'"},
      {[&] { cursor->Layout().GetFieldDefinitionByNumber(9); }, "'9'"},
      {[&] { cursor->Layout().GetFieldDefinitionByName("Salary"); }, "'Salary'"},
      {[&] { cursor->Layout().GetPhysicalFieldDefinitionByName("Salary"); }, "'Salary'"},
      {[&] { cursor->Layout().UpdateFieldDefinitionByPos(7, TFieldDefinition{}); }, "'7'"},
  };
  for (const TLookup& miss : misses) {
    std::string message;
    EXPECT_EQ(CodeOf(miss.call, &message), VEDRIX_OUTOFRANGE);
    EXPECT_NE(message.find(miss.message), std::string::npos) << message;
  }

  // A changed copy is the cursor's alone.
  TFieldDefinition renamed = *name;
  renamed.FieldName = "Surname";
  cursor->Layout().UpdateFieldDefinitionByPos(1, renamed);
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(1)->FieldName, "Surname");
  EXPECT_EQ(cursor->Layout().GetPhysicalFieldDefinitionByPos(1)->FieldName, "Name");
}

TEST_F(DataCursorTest, FlagsFollowTheStoredDefinitions) {
  std::vector<TFieldDefinition> fields =
      Numbered({Field("Id", dtINTEGER, 0, stAUTOINC), Field("Qty", dtSMALLINT)});
  fields[1].Minimum = "0";
  fields[1].Default = "1";
  CreateTable("Orders", fields);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Orders"));
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->Layout().HasAutoIncFields());
  EXPECT_TRUE(cursor->Layout().HasValidityChecks());
  EXPECT_TRUE(cursor->Layout().HasDefaultValues());
  EXPECT_FALSE(cursor->Layout().HasExpressionFields());
}

TEST_F(DataCursorTest, FieldMappingPlacesComputedFieldsBehindTheRecord) {
  std::unique_ptr<TCursorInterface> cursor(NewCursor("People"));
  cursor->OpenCursor();
  const std::uint16_t stored = cursor->Layout().RecordSize();
  std::vector<TFieldDefinition> mapping =
      Numbered({Field(" Name ", dtSTRING, 20), Field("Total", dtFLOAT)});
  mapping[0].Offset = 25;
  mapping[1].ExpressionField = true;
  cursor->SetFieldMapping(mapping);
  EXPECT_EQ(cursor->Layout().FieldCount(), 2);
  EXPECT_TRUE(cursor->Layout().HasExpressionFields());
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(1)->FieldName, "Name");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(2)->Offset, stored);
  EXPECT_EQ(cursor->Layout().RecordSize(), stored + 9);

  // The default mapping gives every field its origin again.
  dynamic_cast<TDataCursor&>(*cursor).SetDefaultFieldMapping();
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(2)->FieldOrigin, "People.Total");
  EXPECT_EQ(cursor->Layout().GetFieldDefinitionByPos(2)->OriginFieldNum, 2);
  EXPECT_EQ(cursor->Layout().RecordSize(), stored + 9);

  // A mapping with a bad definition changes nothing.
  mapping[1].FieldName = "recordhash";
  EXPECT_EQ(CodeOf([&] { cursor->SetFieldMapping(mapping); }), VEDRIX_INVALIDFIELDNAME);
  EXPECT_EQ(cursor->Layout().FieldCount(), 2);
  EXPECT_EQ(cursor->Layout().RecordSize(), stored + 9);
}

// ---------------------------------------------------------------------------
// Change detection

// Appends one record to the table through a table object of `directory`.
void AppendThrough(TDataDirectory& directory, const std::string& name) {
  TDataTable* table = directory.OpenDataTable(name, {}, TOpenTableOptions{});
  table->Locks().WriteLockTable();
  TRecord* record = nullptr;
  ASSERT_TRUE(table->Blocks().GetRecord(nullptr, table->Headers().PhysicalRecordsUsed() + 1, false, 0, record));
  record->SetID(table->Headers().GetNextRecordID());
  record->SetIsDirty(true);
  table->Blocks().PutRecord(record);
  table->Headers().IncRecordCount();
  table->Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
  table->Locks().WriteUnlockTable();
  directory.CloseDataTable(table, TCloseTableOptions{});
}

TEST_F(DataCursorTest, AnotherSessionsChangeIsSeenInBothModes) {
  VEDRIX_LOCAL_ONLY("drives the local cursor's own read bracket and change detection");
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "stamps");
    session_->SetStrictChangeDetection(strict);
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor("People"));
    cursor->OpenCursor();
    EXPECT_FALSE(TLocalCursorTestAccess(*cursor).BeginRead());
    TLocalCursorTestAccess(*cursor).EndRead();

    TLocalDataSession* other = StartLocalDataSession(engine_);
    TDataDirectory* other_directory =
        other->OpenDataDirectory("db", dir_.Path(), false, false, false);
    AppendThrough(*other_directory, "People");
    other->CloseDataDirectory(other_directory, false);

    if (strict) {
      // Every read takes the read lock, which finds the change.
      EXPECT_TRUE(TLocalCursorTestAccess(*cursor).BeginRead());
      TLocalCursorTestAccess(*cursor).EndRead();
    } else {
      // The stamps the table holds have not moved until a read from disk
      // takes the read lock; Refresh does that.
      EXPECT_FALSE(TLocalCursorTestAccess(*cursor).PerformChangeDetection());
      EXPECT_TRUE(cursor->Refresh());
    }
    EXPECT_EQ(cursor->DataTable()->Headers().RecordCount(), strict ? 2 : 1);
    EXPECT_FALSE(TLocalCursorTestAccess(*cursor).BeginRead());
    TLocalCursorTestAccess(*cursor).EndRead();
    EXPECT_FALSE(cursor->Refresh());
  }
}

TEST_F(DataCursorTest, ACursorsOwnFlushIsNoChangeForItButForItsNeighbour) {
  VEDRIX_LOCAL_ONLY("writes through the local cursors' shared table object and asks their change detection");
  std::unique_ptr<TLocalDataCursor> writer(NewCursor("People"));
  std::unique_ptr<TLocalDataCursor> neighbour(NewCursor("People"));
  writer->OpenCursor();
  neighbour->OpenCursor();
  TDataTable& table = *writer->DataTable();
  ASSERT_EQ(&table, neighbour->DataTable());
  table.Locks().WriteLockTable();
  TRecord* record = nullptr;
  ASSERT_TRUE(table.Blocks().GetRecord(nullptr, 1, false, 0, record));
  record->SetIsDirty(true);
  table.Blocks().PutRecord(record);
  table.Headers().IncRecordCount();
  writer->FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true});
  table.Locks().WriteUnlockTable();
  EXPECT_FALSE(TLocalCursorTestAccess(*writer).PerformChangeDetection());
  EXPECT_TRUE(TLocalCursorTestAccess(*neighbour).PerformChangeDetection());
  EXPECT_TRUE(TLocalCursorTestAccess(*neighbour).RefreshIfChanged());
  EXPECT_FALSE(TLocalCursorTestAccess(*neighbour).PerformChangeDetection());

  neighbour->SetNoCursorChangeDetection(true);
  writer->FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true});
  EXPECT_TRUE(TLocalCursorTestAccess(*neighbour).PerformChangeDetection());
  EXPECT_FALSE(TLocalCursorTestAccess(*neighbour).RefreshIfChanged());
}

TEST_F(DataCursorTest, AnExclusiveCursorNeverSeesChangesAndRenewsStampsOnly) {
  VEDRIX_LOCAL_ONLY("reads the stamps of the local cursor's own table object");
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("People", true));
  cursor->OpenCursor();
  TDataTable& table = *cursor->DataTable();
  const std::int32_t stamp = table.Headers().LastDataUpdateStamp();
  table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
  EXPECT_NE(table.Headers().LastDataUpdateStamp(), stamp);
  EXPECT_FALSE(TLocalCursorTestAccess(*cursor).PerformChangeDetection());
  // Without ForceFlush an exclusive cursor only renews the stamp in memory;
  // with it the header reaches the file.
  const auto disk_stamp = [&] {
    std::vector<std::uint8_t> bytes = format_testing::ReadAll(FilePath("People.dat"));
    return DecodeInt32(bytes.data());
  };
  const std::int32_t on_disk = disk_stamp();
  cursor->FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true});
  EXPECT_EQ(table.Headers().LastDataUpdateStamp(), on_disk + 1);
  EXPECT_EQ(disk_stamp(), on_disk);
  cursor->FlushBuffers(TCursorFlushOptions{.ForceFlush = true, .ForceDataHeader = true});
  EXPECT_GT(disk_stamp(), on_disk);
  // No lock and never a change: a read from disk goes ahead.
  EXPECT_TRUE(static_cast<TBufferCursor&>(*cursor).TryReadLockTable());
}

// The cursor answers the block cache as its contract says: true when the
// read may go ahead, false only when the read lock found another user's
// change. Handed to the cache itself, a cursor of any kind reads.
TEST_F(DataCursorTest, TheCursorAnswersTheCachesReadLockQuestion) {
  VEDRIX_LOCAL_ONLY("asks the local cursor's answer to its table's block cache");
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("People"));
  cursor->OpenCursor();
  TDataTable& table = *cursor->DataTable();
  EXPECT_TRUE(static_cast<TBufferCursor&>(*cursor).TryReadLockTable());
  EXPECT_TRUE(table.DataTableLocks()->Holds(lsReadLocked));
  TLocalCursorTestAccess(*cursor).EndRead();
  EXPECT_FALSE(table.DataTableLocks()->Holds(lsReadLocked));

  TLocalDataSession* other = StartLocalDataSession(engine_);
  TDataDirectory* other_directory = other->OpenDataDirectory("db", dir_.Path(), false, false, false);
  AppendThrough(*other_directory, "People");
  other->CloseDataDirectory(other_directory, false);
  EXPECT_FALSE(static_cast<TBufferCursor&>(*cursor).TryReadLockTable());
  TLocalCursorTestAccess(*cursor).EndRead();
  EXPECT_TRUE(static_cast<TBufferCursor&>(*cursor).TryReadLockTable());
  TLocalCursorTestAccess(*cursor).EndRead();

  // A cache miss through the cursor reads the record.
  table.Blocks().FreeBuffers();
  TRecord* record = nullptr;
  ASSERT_TRUE(table.Blocks().GetRecord(cursor.get(), 1, false, 0, record));
  ASSERT_NE(record, nullptr);
  table.Blocks().PutRecord(record);
  TLocalCursorTestAccess(*cursor).EndRead();
  cursor->CloseCursor(false);

  std::unique_ptr<TLocalDataCursor> exclusive(NewCursor("People", true));
  exclusive->OpenCursor();
  TDataTable& own = *exclusive->DataTable();
  own.Blocks().FreeBuffers();
  record = nullptr;
  ASSERT_TRUE(own.Blocks().GetRecord(exclusive.get(), 2, false, 0, record));
  ASSERT_NE(record, nullptr);
  own.Blocks().PutRecord(record);
}

TEST(CursorProcessTest, AnotherProcessesChangeIsSeenInBothModes) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "stamps");
    TDataEngine engine;
    cursor_testing::InitializeProcessTestEngine(engine);
    testing_files::TScratchDir dir;
    TLocalDataSession* session = StartLocalDataSession(engine);
    {
      TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
      auto* creator = new TLocalDataCursor(*directory);
      creator->SetTableName("People");
      creator->SetExclusive(true);
      std::vector<TFieldDefinition> fields = PeopleFields();
      TIndexSlots slots;
      creator->CreateTable({}, fields, 0, slots);
      delete creator;
      session->CloseDataDirectory(directory, false);
    }
    // Forked before this process opens the table: an inherited open file
    // would share its locks with the child.
    test::TChildProcess child([&](test::TChildChannel& parent) {
      if (parent.Receive() != 'g') return 2;
      TLocalDataSession* mine = StartLocalDataSession(engine);
      TDataDirectory* directory = mine->OpenDataDirectory("db", dir.Path(), false, false, false);
      AppendThrough(*directory, "People");
      parent.Send('d');
      return 0;
    });
    session->SetStrictChangeDetection(strict);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto* cursor = new TLocalDataCursor(*directory);
    cursor->SetTableName("People");
    cursor->OpenCursor();
    EXPECT_FALSE(cursor->Refresh());
    child.Send('g');
    ASSERT_EQ(child.Receive(), 'd');
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(strict ? TLocalCursorTestAccess(*cursor).BeginRead() : cursor->Refresh());
    TLocalCursorTestAccess(*cursor).EndRead();
    EXPECT_EQ(cursor->DataTable()->Headers().RecordCount(), 1);
    EXPECT_FALSE(TLocalCursorTestAccess(*cursor).BeginRead());
    TLocalCursorTestAccess(*cursor).EndRead();
    delete cursor;
  }
}

}  // namespace
}  // namespace vedrix
