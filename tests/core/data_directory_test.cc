// Database directory: the sorted table-object registry, the open and close
// decisions (shared objects, use counts, KeepTablesOpen, exclusive opens),
// create, rename and delete with their guards, existence tests, temporary
// names, and the cursor and statement lists.
#include "engine/core/data_directory.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "directory_test_util.h"
#include "platform/sync.h"

namespace vedrix {
namespace {

using directory_testing::RaisedCode;
using directory_testing::SmallTable;
using directory_testing::TDirectoryTest;

// Adds nothing to TDirectoryTest, which supplies the directory, the session, the scratch folder
// and the helpers to make, open and close tables.
class DataDirectoryTest : public TDirectoryTest {};

TEST_F(DataDirectoryTest, OpeningTwiceSharesOneObjectUntilTheLastClose) {
  MakeTable("orders", 3);
  TDataTable* a = Open("orders");
  // Case and the trailing blank do not count in a table name, so this finds the object opened one
  // line above.
  TDataTable* b = Open("ORDERS ");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  EXPECT_EQ(a->ClientUseCount(), 2);
  EXPECT_EQ(a->Headers().RecordCount(), 3);
  ASSERT_NE(a->DataTableLocks(), nullptr);

  Close(a);
  EXPECT_EQ(directory_->DataTableCount(), 1u);
  // Both pointers name one object, which is still listed after the first close and may be asked
  // for its count. After the second close only the directory is asked.
  EXPECT_EQ(a->UseCount(), 1);
  Close(b);
  EXPECT_EQ(directory_->DataTableCount(), 0u);
  EXPECT_FALSE(directory_->HasOpenTables());
}

TEST_F(DataDirectoryTest, TableObjectsStaySortedByName) {
  for (const char* name : {"delta", "Alpha", "charlie", "bravo"}) MakeTable(name, 0);
  std::vector<TDataTable*> opened;
  for (const char* name : {"delta", "Alpha", "charlie", "bravo"}) opened.push_back(Open(name));
  ASSERT_EQ(directory_->DataTableCount(), 4u);
  const char* expected[] = {"Alpha", "bravo", "charlie", "delta"};
  for (std::size_t i = 0; i < 4; ++i) {
    // The tables were opened in the order delta, Alpha, charlie, bravo, so the index order can
    // only come from sorting on insertion or lookup.
    EXPECT_EQ(directory_->DataTable(i)->TableName(), expected[i]);
    EXPECT_EQ(directory_->FindDataTable(expected[i]), directory_->DataTable(i));
  }
  EXPECT_EQ(directory_->FindDataTable("ALPHA"), directory_->DataTable(0));
  EXPECT_EQ(directory_->FindDataTable("echo"), nullptr);
  // Closing removes objects from the list and shifts the indexes, so the checks by index come
  // before this.
  for (TDataTable* t : opened) Close(t);
}

TEST_F(DataDirectoryTest, ExclusiveOpensConflictWithOtherUse) {
  MakeTable("t", 1);
  TDataTable* shared = Open("t");
  // The refused open must not touch the use count. Otherwise closing `shared` would leave the
  // object listed and the exclusive open that follows would be refused too.
  EXPECT_EQ(RaisedCode([&] { Open("t", true); }), VEDRIX_OSEACCES);
  Close(shared);

  TDataTable* exclusive = Open("t", true);
  EXPECT_TRUE(exclusive->Exclusive());
  // A shared open has a lock entry, an exclusive one has none, as nobody else can have the table
  // open.
  EXPECT_EQ(exclusive->DataTableLocks(), nullptr);
  EXPECT_EQ(RaisedCode([&] { Open("t"); }), VEDRIX_OSEACCES);
  // Still 1 after the refusal, so the single close below is enough to remove the object.
  EXPECT_EQ(exclusive->UseCount(), 1);
  Close(exclusive);
  EXPECT_EQ(directory_->DataTableCount(), 0u);
}

TEST_F(DataDirectoryTest, KeptTablesAreReusedAndRefuseExclusiveOpens) {
  MakeTable("t", 2);
  directory_->SetKeepTablesOpen(true);
  TDataTable* first = Open("t");
  Close(first);
  ASSERT_EQ(directory_->DataTableCount(), 1u);
  // A kept object stays in the list with no user. Being listed therefore does not mean that a
  // table is in use.
  EXPECT_EQ(first->UseCount(), 0);
  EXPECT_TRUE(first->IsOpen());  // files, caches and lock entry stay

  TDataTable* again = Open("t");
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->UseCount(), 1);
  Close(again);
  // The table has no user at this point, yet while keeping is switched on an exclusive open is
  // refused even so.
  EXPECT_EQ(RaisedCode([&] { Open("t", true); }), VEDRIX_OSEACCES);

  // A kept object reopened exclusively after keeping was switched off
  // really becomes exclusive: no lock entry, files reopened.
  directory_->SetKeepTablesOpen(false);
  TDataTable* now_exclusive = Open("t", true);
  EXPECT_EQ(now_exclusive, first);
  EXPECT_TRUE(now_exclusive->Exclusive());
  EXPECT_EQ(now_exclusive->DataTableLocks(), nullptr);
  // The count comes out right after the files were opened again, so the header was not lost in the
  // change to exclusive use.
  EXPECT_EQ(now_exclusive->Headers().RecordCount(), 2);
  Close(now_exclusive);
  EXPECT_EQ(directory_->FindDataTable("t"), nullptr);

  // Exclusive tables are never kept.
  directory_->SetKeepTablesOpen(false);
  MakeTable("x", 0);
  directory_->SetKeepTablesOpen(true);
  // Keeping is on, but this table has no kept object yet, so the exclusive open is allowed.
  TDataTable* exclusive = Open("x", true);
  Close(exclusive);
  EXPECT_EQ(directory_->FindDataTable("x"), nullptr);
}

TEST_F(DataDirectoryTest, FailedOpenLeavesNoObjectAndUnknownCloseIsRefused) {
  EXPECT_EQ(RaisedCode([&] { Open("missing"); }), VEDRIX_OSENOENT);
  // An object that could not open its files must not stay behind in the list, where a later open
  // of the name would find it.
  EXPECT_EQ(directory_->DataTableCount(), 0u);

  MakeTable("t", 0);
  // A second directory over the same folder keeps its own list of objects, so its table "t" is a
  // different object from any in directory_.
  TDataDirectory* other = session_->OpenDataDirectory("other", dir_.Path(), false, false, true);
  TDataTable* foreign = other->OpenDataTable("t", {}, TOpenTableOptions{});
  // The object itself has to be in this directory's list. An equal table name in the same folder
  // is not enough.
  EXPECT_EQ(RaisedCode([&] { Close(foreign); }), VEDRIX_OSENOENT);
  EXPECT_EQ(RaisedCode([&] { Close(nullptr); }), VEDRIX_OSENOENT);
  // The owner is the directory that opened the table, so the close has to go there.
  other->CloseDataTable(foreign, TCloseTableOptions{});
}

TEST_F(DataDirectoryTest, SystemAndResultSetOpensDoNotCountAsClientOpens) {
  MakeTable("t", 0);
  TDataTable* system = directory_->OpenDataTable("t", {}, TOpenTableOptions{.IsSystemOpen = true});
  // A system open lists the object without counting a user, so the counts differ from those of the
  // plain opens in the tests above.
  EXPECT_EQ(system->UseCount(), 0);
  EXPECT_EQ(system->ClientUseCount(), 0);
  // A system open of an existing object returns it unchanged.
  EXPECT_EQ(directory_->OpenDataTable("t", {}, TOpenTableOptions{.IsSystemOpen = true}), system);

  TDataTable* result_set =
      directory_->OpenDataTable("t", {}, TOpenTableOptions{.IsResultSet = true});
  EXPECT_EQ(result_set, system);
  EXPECT_EQ(system->UseCount(), 1);
  EXPECT_EQ(system->ClientUseCount(), 0);
  TDataTable* both = directory_->OpenDataTable("t", {}, TOpenTableOptions{.IsResultSet = true, .IsSourceTable = true});
  EXPECT_EQ(both->ClientUseCount(), 1);  // result set and source table: a client open

  // The options repeat those of the matching open, so that the counts raised there are the ones
  // lowered here. After these two closes the object goes away; the system opens need no close of
  // their own.
  directory_->CloseDataTable(both, TCloseTableOptions{.IsResultSet = true, .IsSourceTable = true});
  directory_->CloseDataTable(result_set, TCloseTableOptions{.IsResultSet = true});
  EXPECT_EQ(directory_->DataTableCount(), 0u);
}

TEST_F(DataDirectoryTest, CreateRenameAndDeleteGuardTablesInUse) {
  TDataTable* created = directory_->CreateDataTable("fresh", {}, false, false, SmallTable());
  EXPECT_TRUE(created->Exclusive());
  EXPECT_EQ(created->UseCount(), 1);
  // The name differs only in case, so this is the table just created, which still has a user.
  EXPECT_EQ(RaisedCode([&] {
              directory_->CreateDataTable("FRESH", {}, false, false, SmallTable());
            }),
            VEDRIX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { directory_->DeleteDataTable("fresh"); }), VEDRIX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { directory_->RenameDataTable("fresh", *directory_, "n", false); }),
            VEDRIX_OSEACCES);
  Close(created);
  EXPECT_TRUE(directory_->DataTableExists("fresh", false, false));

  // A kept object is closed, renamed and found under its new name.
  directory_->SetKeepTablesOpen(true);
  // Opening and closing with keeping switched on leaves an idle, listed object, the state the
  // rename has to cope with.
  Close(Open("fresh"));
  ASSERT_NE(directory_->FindDataTable("fresh"), nullptr);
  directory_->RenameDataTable("fresh", *directory_, "renamed", false);
  // Closing the kept object for the rename must leave the directory's setting as it was.
  EXPECT_TRUE(directory_->KeepTablesOpen());
  EXPECT_EQ(directory_->FindDataTable("fresh"), nullptr);
  EXPECT_FALSE(directory_->DataTableExists("fresh", false, false));
  EXPECT_TRUE(directory_->DataTableExists("renamed", false, false));
  TDataTable* renamed = Open("renamed");
  EXPECT_EQ(renamed->TableName(), "renamed");
  Close(renamed);

  // The close above left another idle object because keeping is still on. Deleting has to remove
  // that object as well as the files.
  directory_->DeleteDataTable("renamed");
  EXPECT_EQ(directory_->FindDataTable("renamed"), nullptr);
  EXPECT_FALSE(directory_->DataTableExists("renamed", false, false));
  EXPECT_FALSE(std::ifstream(DataPath("renamed")).good());

  // Without an object, a scratch one does the work.
  MakeTable("plain", 0);
  directory_->SetKeepTablesOpen(false);
  directory_->RenameDataTable("plain", *directory_, "moved", false);
  EXPECT_TRUE(std::ifstream(DataPath("moved")).good());
  directory_->DeleteDataTable("moved");
  EXPECT_FALSE(std::ifstream(DataPath("moved")).good());
}

TEST_F(DataDirectoryTest, CreateOverAKeptIdleTableReplacesItsFiles) {
  // The kept object holds the old files open without a user: the create
  // must not find them "in use", nor leave the object half closed.
  MakeTable("k", 3);
  directory_->SetKeepTablesOpen(true);
  Close(Open("k"));
  TDataTable* kept = directory_->FindDataTable("k");
  ASSERT_NE(kept, nullptr);
  ASSERT_TRUE(kept->IsOpen());
  TDataTable* created = nullptr;
  EXPECT_EQ(RaisedCode([&] {
              created = directory_->CreateDataTable("k", {}, false, false, SmallTable());
            }),
            0);
  // The kept object is used again instead of being replaced, so the pointer found before the
  // create stays valid.
  ASSERT_EQ(created, kept);
  EXPECT_TRUE(created->Exclusive());
  EXPECT_EQ(created->UseCount(), 1);
  EXPECT_EQ(created->Headers().RecordCount(), 0);
  Close(created);
  EXPECT_EQ(directory_->FindDataTable("k"), nullptr);  // exclusive: not kept
  // A new open reads the files again. Finding 0 records instead of 3 shows that the old files were
  // really replaced and not only the header held in memory.
  TDataTable* again = Open("k");
  EXPECT_EQ(again->Headers().RecordCount(), 0);
  Close(again);
}

TEST_F(DataDirectoryTest, ReadOnlyDirectoryRefusesChanges) {
  MakeTable("t", 0);
  // The folder does not exist, and the directory opens as read-only instead of failing.
  TDataDirectory* gone =
      session_->OpenDataDirectory("gone", dir_.File("missing/folder"), false, false, false);
  ASSERT_TRUE(gone->ReadOnly());
  EXPECT_EQ(RaisedCode([&] { gone->CreateDataTable("t", {}, false, false, SmallTable()); }),
            VEDRIX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { gone->DeleteDataTable("t"); }), VEDRIX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { gone->RenameDataTable("t", *gone, "u", false); }),
            VEDRIX_OSEACCES);
  // Transactions do nothing in a read-only directory.
  gone->StartTransaction(false, nullptr);
  EXPECT_FALSE(gone->InTransaction());
}

TEST_F(DataDirectoryTest, ExistenceTestsIgnoreCaseFolderAndExtension) {
  MakeTable("Orders", 0);
  TDataTable* t = Open("Orders");
  struct {
    const char* name;
    bool open_only;
    bool expected;
  } cases[] = {
      {"orders", true, true},           {"ORDERS.DAT", true, true},
      {"/elsewhere/orders.dat", true, true}, {"orders", false, true},
      {"customers", false, false},      {"customers", true, false},
  };
  // The table is open during this loop, so names asked with open_only are found among the objects.
  // A folder in the name is dropped first, which is why "/elsewhere/orders.dat" matches.
  for (const auto& c : cases) {
    EXPECT_EQ(directory_->DataTableExists(c.name, c.open_only, false), c.expected) << c.name;
  }
  Close(t);
  // With the object gone, asking for open tables only says no, while asking without that limit
  // still finds the file on disk.
  EXPECT_FALSE(directory_->DataTableExists("orders", true, false));
  EXPECT_TRUE(directory_->DataTableExists("orders", false, false));
  EXPECT_TRUE(directory_->DataTableExists("ORDERS.dat", false, false));
}

TEST_F(DataDirectoryTest, TempTableNameSkipsTakenNames) {
  // The name starts with at most five digits of the calling thread's number, followed by a
  // counter.
  std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  EXPECT_EQ(directory_->GetTempDataTableName(), prefix + "0.dat");
  // The temporary stream creates the file and closes it at the end of the statement. With 0 and 1
  // taken, the counter has to go on to 2.
  std::ofstream(DataPath(prefix + "0")) << "x";
  std::ofstream(DataPath(prefix + "1")) << "x";
  EXPECT_EQ(directory_->GetTempDataTableName(), prefix + "2.dat");
}

TEST_F(DataDirectoryTest, ListsTheFolderTables) {
  for (const char* name : {"b", "a", "c"}) MakeTable(name, 0);
  std::ofstream(dir_.File("notes.txt")) << "x";
  // The old entry must be gone afterwards: the list is replaced, not added to. The text file is
  // passed over, and the names come back sorted and without extension.
  std::vector<std::string> names = {"stale"};
  directory_->ListTableNames(names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// Cursors and statements register with the directory; the directory resets
// them, passes new client data on and deletes those still listed when it
// goes away.
struct TProbe {
  int resets = 0;
  void* client_data = nullptr;
  int deleted = 0;
};
class TProbeCursor : public TDataCursorBase {
 public:
  explicit TProbeCursor(TProbe& probe) : probe_(probe) {}
  ~TProbeCursor() override { ++probe_.deleted; }
  void Reset() override { ++probe_.resets; }
  void CheckCallbacks(void* data) override { probe_.client_data = data; }
  // A reference and not a copy, so the counts can still be read after the directory has deleted
  // the cursor. The probe has to outlive it.
  TProbe& probe_;
};
class TProbeStatement : public TDataStatementBase {
 public:
  explicit TProbeStatement(TProbe& probe) : probe_(probe) {}
  ~TProbeStatement() override { ++probe_.deleted; }
  void Reset() override { ++probe_.resets; }
  void CheckCallbacks(void* data) override { probe_.client_data = data; }
  TProbe& probe_;
};

TEST_F(DataDirectoryTest, CursorsAndStatementsAreResetRebindAndFreedWithTheDirectory) {
  TProbe cursors;
  TProbe statements;
  TDataDirectory* other = session_->OpenDataDirectory("x", dir_.Path(), false, false, true);
  auto* kept_cursor = new TProbeCursor(cursors);
  auto* removed_cursor = new TProbeCursor(cursors);
  auto* statement = new TProbeStatement(statements);
  other->AddDataCursor(kept_cursor);
  other->AddDataCursor(removed_cursor);
  other->AddQueryStatement(statement);
  other->RemoveDataCursor(removed_cursor);
  other->RemoveDataCursor(removed_cursor);  // not listed: ignored
  // Removing a cursor from the list does not delete it, so the caller owns it again. This is the
  // first of the two deletions counted at the end.
  delete removed_cursor;
  EXPECT_EQ(other->DataCursorCount(), 1u);

  other->Reset();
  // One and not two, because the removed cursor is no longer reached.
  EXPECT_EQ(cursors.resets, 1);
  EXPECT_EQ(statements.resets, 1);
  int marker = 0;
  session_->CheckCallbacks(&marker);
  EXPECT_EQ(cursors.client_data, &marker);
  EXPECT_EQ(statements.client_data, &marker);

  // Deletes the cursor and the statement still listed, so the test must not delete them itself.
  // Cursors count 1 + 1 = 2.
  session_->CloseDataDirectory(other, false);
  EXPECT_EQ(cursors.deleted, 2);
  EXPECT_EQ(statements.deleted, 1);
}

}  // namespace
}  // namespace vedrix
