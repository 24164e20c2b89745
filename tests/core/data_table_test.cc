// Table object tests within one process: open with use counts and a
// missing index, create and its clean-up, delete, rename with backups,
// empty, index backup for maintenance, flushing with its stamps and
// fsyncs, passwords, and rollback of an exclusive table's transaction.
#include "engine/core/data_table.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/error_codes.h"
#include "platform/file_names.h"
#include "table_directory_fixture.h"

namespace vedrix {
namespace {

using table_files_testing::RaisedCode;
using table_files_testing::ReadAll;
using table_files_testing::WriteAll;
using table_testing::AppendRecord;
using table_testing::Description;
using table_testing::TableTestBase;
using table_testing::TCountingFlushes;
using table_testing::TTestDirectory;

// The tests build TDataTable objects directly on a TTestDirectory, with no session involved. Two
// directory objects on the same folder act as two separate users.
class DataTableTest : public TableTestBase {};

TEST_F(DataTableTest, CreateOpenAndCloseWithUseCounts) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 3);
  EXPECT_TRUE(Exists("t.dat"));
  EXPECT_TRUE(Exists("t.idx"));
  EXPECT_FALSE(Exists("t.blb"));  // no BLOB fields, no BLOB file

  // An exclusive object takes no lock-file entry; a shared one does.
  {
    TDataTable exclusive(directory, "t", {}, true);
    exclusive.OpenTable(false, true);
    EXPECT_EQ(exclusive.DataTableLocks(), nullptr);
    // The result -1 means the lock file has no entry under that name.
    EXPECT_EQ(directory.DirectoryLocks()->FindDataTable("t"), -1);
  }
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  // Opening an open object again only raises its use count. The files and the lock-file entry are
  // shared by both uses.
  table.OpenTable(false, true);
  ASSERT_NE(table.DataTableLocks(), nullptr);
  EXPECT_EQ(table.DataTableLocks()->TableID(), 1);
  EXPECT_EQ(table.UseCount(), 2);
  EXPECT_EQ(table.Headers().RecordCount(), 3);
  EXPECT_EQ(table.Headers().FieldCount(), 2);
  // Without a BLOB file its size and stamp read as zero instead of failing.
  EXPECT_EQ(table.Headers().BlobFileSize(), 0);
  EXPECT_EQ(table.Headers().LastBlobUpdateStamp(), 0);
  EXPECT_FALSE(table.MissingIndex());
  // The table read lock taken for reading the headers is given back.
  EXPECT_EQ(table.DataTableLocks()->LockStates(), 0);

  // The first close lowers the count from 2 to 1 and leaves the files open; the second reaches 0
  // and closes them.
  table.CloseTable(false, false);
  EXPECT_TRUE(table.IsOpen());
  table.CloseTable(false, false);
  EXPECT_FALSE(table.IsOpen());
  EXPECT_FALSE(table.DataFile().IsOpen());
}

TEST_F(DataTableTest, KeptTableStaysOpenUntilASystemClose) {
  TTestDirectory directory(Folder());
  directory.keep_tables_open = true;
  CreateTable(directory, "t");
  TDataTable table(directory, "t");
  table.OpenTable(false, false);
  // The last use ends here, but the directory asks for tables to be kept, so the object and its
  // data file stay open.
  table.CloseTable(false, false);
  EXPECT_TRUE(table.IsOpen());
  EXPECT_TRUE(table.DataFile().IsOpen());
  // The second argument marks a system close, which closes the files in spite of the directory's
  // setting.
  table.CloseTable(false, true);
  EXPECT_FALSE(table.IsOpen());
  EXPECT_FALSE(table.DataFile().IsOpen());
}

TEST_F(DataTableTest, MissingIndexIsRecreatedEmpty) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 2);
  // If the index file were still there, the rest of the test would prove nothing, so a failure
  // stops it here.
  ASSERT_EQ(unlink(Path("t.idx").c_str()), 0);
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  EXPECT_TRUE(table.MissingIndex());
  // The record count comes from the data file's header and survives the loss, while the index
  // definitions are gone.
  EXPECT_EQ(table.Headers().RecordCount(), 2);
  EXPECT_EQ(table.Headers().IndexCount(), 0);
  EXPECT_TRUE(table.IndexFile().GetIndexDefinition(0).IndexName.empty());
  EXPECT_EQ(table.IndexFile().GetIndexDefinition(0).KeyFieldCount, 0);
  EXPECT_TRUE(Exists("t.idx"));
  table.CloseTable(false, false);
  // The flag belongs to one opening of the table and is cleared when it closes.
  EXPECT_FALSE(table.MissingIndex());
}

TEST_F(DataTableTest, FailedCreateDeletesOnlyWhatItCreated) {
  TTestDirectory directory(Folder());
  // A secondary index without a name fails after the data file was written.
  {
    TDataTableDescription bad = Description(true);
    TIndexDefinition index;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = 2;
    index.KeySize = 5;
    bad.SecondaryIndexes.push_back(index);
    // This file stands where the create would put its own BLOB file. Clean-up must spare it, so
    // its bytes are compared afterwards.
    WriteAll(Path("t.blb"), {1, 2, 3});  // not this create's
    TDataTable table(directory, "t", {}, true);
    // Only the failure matters here, so the test does not tie itself to a particular error code.
    EXPECT_NE(RaisedCode([&] { table.CreateTable(bad); }), 0);
    EXPECT_FALSE(table.IsOpen());
    // A failed create leaves the object as if it had never been opened, with no use counted.
    EXPECT_EQ(table.UseCount(), 0);
    EXPECT_FALSE(Exists("t.dat"));
    EXPECT_FALSE(Exists("t.idx"));
    EXPECT_EQ(ReadAll(Path("t.blb")), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  // A data file held open elsewhere cannot be created and is left intact.
  CreateTable(directory, "u", 4);
  // The bytes are kept because a file that was emptied or rewritten would still pass a test for
  // existence.
  const std::vector<std::uint8_t> before = ReadAll(Path("u.dat"));
  TDataTable reader(directory, "u");
  // The open reader is what makes the create fail. The refusal has to come before the data file is
  // touched.
  reader.OpenTable(false, true);
  TDataTable creator(directory, "u", {}, true);
  EXPECT_EQ(RaisedCode([&] { creator.CreateTable(Description()); }), VEDRIX_OSEACCES);
  EXPECT_EQ(ReadAll(Path("u.dat")), before);
  EXPECT_TRUE(Exists("u.idx"));
}

TEST_F(DataTableTest, DeleteAndRename) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 1, true);
  TDataTable table(directory, "t");
  // A null target directory means the same folder. The extension is taken off the new name, so
  // "u.dat" gives the table name "u".
  table.RenameTable(nullptr, "u.dat", false);
  EXPECT_EQ(table.TableName(), "u");
  EXPECT_TRUE(Exists("u.dat") && Exists("u.idx") && Exists("u.blb"));
  EXPECT_FALSE(Exists("t.dat") || Exists("t.idx") || Exists("t.blb"));

  // Into backup copies, replacing older ones, in another folder.
  testing_files::TScratchDir other_dir;
  TTestDirectory other(other_dir.Path() + "/", false);
  // A one-byte older backup is put in the way, so the comparison below shows that it was replaced
  // and not kept.
  WriteAll(other_dir.File("u.dbk"), {9});
  const std::vector<std::uint8_t> data = ReadAll(Path("u.dat"));
  // As a backup each file changes its extension: dat becomes dbk, idx becomes ibk and blb becomes
  // bbk.
  table.RenameTable(&other, "u", true);
  EXPECT_EQ(ReadAll(other_dir.File("u.dbk")), data);
  EXPECT_TRUE(CheckFileExists(other_dir.File("u.ibk")));
  EXPECT_TRUE(CheckFileExists(other_dir.File("u.bbk")));
  EXPECT_FALSE(Exists("u.dat"));

  // A rename that cannot complete leaves the table whole under its name.
  CreateTable(directory, "w", 1, true);
  // Only the index name is taken, so the data file could be renamed without trouble. Whatever was
  // moved before the failure has to be moved back.
  WriteAll(Path("x.idx"), {7});
  TDataTable blocked(directory, "w");
  EXPECT_EQ(RaisedCode([&] { blocked.RenameTable(nullptr, "x", false); }), VEDRIX_OSEACCES);
  EXPECT_EQ(blocked.TableName(), "w");
  EXPECT_TRUE(Exists("w.dat") && Exists("w.idx") && Exists("w.blb"));
  EXPECT_FALSE(Exists("x.dat") || Exists("x.blb"));
  // The file that blocked the rename belongs to someone else and must keep its contents.
  EXPECT_EQ(ReadAll(Path("x.idx")), (std::vector<std::uint8_t>{7}));

  CreateTable(directory, "v", 1, true);
  TDataTable doomed(directory, "v");
  // One file of the table is removed first, to show that deleting goes on with the others when one
  // is missing.
  ASSERT_EQ(unlink(Path("v.idx").c_str()), 0);
  doomed.DeleteTable();
  EXPECT_FALSE(Exists("v.dat") || Exists("v.blb"));
}

TEST_F(DataTableTest, EmptyTableLeavesHeadersOfAnEmptyTable) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 5, true);
  TDataTable table(directory, "t", {}, true);
  table.OpenTable(false, true);
  table.EmptyTable();
  // The headers are forced out so that the empty state is on disk before the table is closed and
  // read again.
  table.Blocks().FlushBuffers(TFlushOptions{.AdjustBuffers = true, .ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
  EXPECT_EQ(table.Headers().RecordCount(), 0);
  EXPECT_EQ(table.Headers().PhysicalRecordsUsed(), 0);
  table.CloseTable(false, false);
  // Opening again reads the headers from the files, so the checks below no longer rest on what was
  // in memory.
  table.OpenTable(false, true);
  EXPECT_EQ(table.Headers().RecordCount(), 0);
  // With no records left the data file is exactly as long as its header.
  EXPECT_EQ(table.Headers().DataFileSize(), table.DataFile().HeaderSize());
}

TEST_F(DataTableTest, IndexBackupAndRestoreForMaintenance) {
  TTestDirectory directory(Folder());
  testing_files::TScratchDir temp_dir;
  TTestDirectory temp(temp_dir.Path() + "/", false);
  CreateTable(directory, "t", 2);
  TDataTable table(directory, "t", {}, true);
  table.OpenTable(false, true);
  const std::vector<std::uint8_t> index = ReadAll(Path("t.idx"));
  // The copy goes to the other folder under the table's name with the ibk extension.
  table.Backups().InternalBackupIndex(temp);
  EXPECT_EQ(ReadAll(temp_dir.File("t.ibk")), index);

  // A rebuild that changed the index is undone, and the backup moves next
  // to the table.
  TIndexDefinition extra;
  extra.IndexName = "ByNumber";
  extra.KeyFieldCount = 1;
  extra.KeyFields[0] = 2;
  extra.KeySize = 5;
  table.IndexFile().AddSecondaryIndex(extra);
  // The new definition is first held in memory. Without this flush the index file would be
  // unchanged and the next check would stop the test.
  table.Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = true});
  ASSERT_NE(ReadAll(Path("t.idx")), index);
  table.Backups().InternalRestoreIndex(temp, false, false);
  // The restore also refreshes the headers in memory, so the added index is gone from the object
  // as well as from the file.
  EXPECT_EQ(table.Headers().IndexCount(), 0);
  EXPECT_EQ(ReadAll(Path("t.idx")), index);
  EXPECT_FALSE(CheckFileExists(temp_dir.File("t.ibk")));
  EXPECT_EQ(ReadAll(Path("t.ibk")), index);

  table.Backups().InternalBackupIndex(temp);
  // With both flags true, this round checks only that no copy stays in the temporary folder.
  table.Backups().InternalRestoreIndex(temp, true, true);
  EXPECT_FALSE(CheckFileExists(temp_dir.File("t.ibk")));
}

TEST_F(DataTableTest, FlushWritesInOrderAndAlwaysMovesTheDataStamp) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 0, true);
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  // The stamps are compared as steps from their starting values, since creating the table may
  // already have moved them.
  const std::int32_t data = table.Headers().LastDataUpdateStamp();
  const std::int32_t index = table.Headers().LastIndexUpdateStamp();
  const std::int32_t blob = table.Headers().LastBlobUpdateStamp();

  // Nothing changed, nothing forced: nothing written.
  table.Blocks().FlushBuffers();
  EXPECT_EQ(table.Headers().LastDataUpdateStamp(), data);

  struct Case {
    const char* what;
    bool force_index, force_blob;
    std::int32_t data_step, index_step, blob_step;
  };
  // The data stamp rises in both rows, though neither forces the data header. One look at it is
  // therefore enough to see that something was written.
  const Case cases[] = {
      {"index header only", true, false, 1, 1, 0},
      {"BLOB header only", false, true, 1, 0, 1},
  };
  // The expected stamps add up from row to row: after the second row data is 2 higher, and index
  // and BLOB are 1 higher each.
  std::int32_t d = data, i = index, b = blob;
  for (const Case& c : cases) {
    table.Blocks().FlushBuffers(TFlushOptions{.ForceIndexHeader = c.force_index, .ForceBlobHeader = c.force_blob});
    d += c.data_step;
    i += c.index_step;
    b += c.blob_step;
    EXPECT_EQ(table.Headers().LastDataUpdateStamp(), d) << c.what;
    EXPECT_EQ(table.Headers().LastIndexUpdateStamp(), i) << c.what;
    EXPECT_EQ(table.Headers().LastBlobUpdateStamp(), b) << c.what;
  }
  // Written blocks bring their header along, and the stamp reaches the disk.
  AppendRecord(table, 1);
  // No header is forced here. The appended record alone makes the flush write the header and move
  // the data stamp to its start plus 3.
  table.Blocks().FlushBuffers();
  EXPECT_EQ(table.Headers().LastDataUpdateStamp(), d + 1);
  // The stamp is the first 32-bit number in the data file, so it is read from the file at offset
  // 0.
  EXPECT_EQ(table_files_testing::Get32(ReadAll(Path("t.dat")), 0), static_cast<std::uint32_t>(d + 1));
}

TEST_F(DataTableTest, OperatingSystemFlushOnlyWhenAskedOrForced) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t");
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  TCountingFlushes counter;
  // The counter is installed after the table was opened, so syncs made while opening are not
  // counted. It stays in place until the test ends.
  TScopedFileOperations scoped(counter);
  struct Case {
    const char* what;
    bool session_force, force_os_flush;
    bool flushed;
  };
  const Case cases[] = {
      {"neither", false, false, false},
      {"ForceOSFlush", false, true, true},
      {"ForceBufferFlush", true, false, true},
  };
  std::int32_t id = 0;
  for (const Case& c : cases) {
    // The open table looks at this setting when it flushes, so changing it between rows takes
    // effect without a reopen.
    directory.force_buffer_flush = c.session_force;
    counter.flushes = 0;
    // Each row needs a new record, because a flush with nothing changed would write nothing and so
    // could not sync either.
    AppendRecord(table, ++id);
    table.Blocks().FlushBuffers(TFlushOptions{.ForceOSFlush = c.force_os_flush});
    // Only whether a sync happened is compared, not how many there were, as that depends on the
    // number of files written.
    EXPECT_EQ(counter.flushes > 0, c.flushed) << c.what;
  }
  // FlushOSBuffers has nothing left to do when every flush already synced.
  counter.flushes = 0;
  // The last row left force_buffer_flush on, so this call has to do nothing. With the setting off,
  // the same call below must sync.
  table.Blocks().FlushOSBuffers();
  EXPECT_EQ(counter.flushes, 0);
  directory.force_buffer_flush = false;
  table.Blocks().FlushOSBuffers();
  EXPECT_GT(counter.flushes, 0);
}

TEST_F(DataTableTest, EncipheredTableNeedsItsPassword) {
  {
    // The creator has its own directory object in an inner block, so the password it used is not
    // known to the one that opens the table later.
    TTestDirectory creator(Folder());
    TDataTableDescription d = Description(true);
    d.Encrypted = true;
    d.Password = "geheim";
    TDataTable table(creator, "t", {}, true);
    table.CreateTable(d);
    AppendRecord(table, 7);
    table.CloseTable(false, false);
  }
  TTestDirectory stranger(Folder());
  TDataTable denied(stranger, "t");
  // A refused open must not leave the object half open or count a use.
  EXPECT_EQ(RaisedCode([&] { denied.OpenTable(false, true); }), VEDRIX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(denied.IsOpen());
  EXPECT_EQ(denied.UseCount(), 0);

  // The hook supplies it: the open succeeds and reads the records.
  stranger.hook_password = "geheim";
  TDataTable table(stranger, "t");
  table.OpenTable(false, true);
  EXPECT_EQ(table.Password(), "geheim");
  EXPECT_EQ(table.Headers().RecordCount(), 1);
  TRecordPin record;
  // The record is fetched as well, because headers that read correctly do not prove that the
  // blocks can be deciphered.
  ASSERT_TRUE(table.Blocks().GetRecord(nullptr, 1, TReadRequest{}, record));
  EXPECT_EQ(record->ID(), 7);
  record.Release();
}

// A table object works with the engine settings it opened its files with;
// a change reaches it when it opens them again.
TEST_F(DataTableTest, OpenTableKeepsTheSettingsItOpenedWith) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 2);
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  const std::int32_t opened_with = engine_.Settings()->MaxDataBufferCount;
  engine_.ChangeSettings([](TEngineSettings& s) { s.MaxDataBufferCount = 4; });
  // The change has reached the engine, but the open table still works with the settings it took
  // when it opened.
  EXPECT_EQ(table.EngineSettings().MaxDataBufferCount, opened_with);
  EXPECT_EQ(table.Headers().RecordCount(), 2);
  table.CloseTable(false, false);
  // The table must be fully closed. Otherwise the next open would only raise the use count and
  // keep the old settings.
  ASSERT_FALSE(table.IsOpen());
  table.OpenTable(false, true);
  EXPECT_EQ(table.EngineSettings().MaxDataBufferCount, 4);
  EXPECT_EQ(table.Headers().RecordCount(), 2);
}

TEST_F(DataTableTest, RollbackOfAnExclusiveTableWhoseTransactionOutgrewItsCache) {
  // The limits are set before the table opens, because an open table would not notice them. They
  // are small enough for the transaction below to outgrow the cache.
  engine_.ChangeSettings([&](TEngineSettings& s) {
    s.MaxDataBufferCount = 4;
    s.MaxDataBufferSize = 4 * 1024;
  });
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 2);
  TDataTable table(directory, "t", {}, true);
  table.OpenTable(false, true);
  // Both files are kept byte for byte, since a rollback could bring back the right counts and
  // still leave stray bytes.
  const std::vector<std::uint8_t> data = ReadAll(Path("t.dat"));
  const std::vector<std::uint8_t> index = ReadAll(Path("t.idx"));

  table.StartTransaction();
  for (std::int32_t n = 3; n <= 200; ++n) {
    AppendRecord(table, n);
    // Each record is flushed with the header forced, yet inside the transaction none of it may
    // reach the data file.
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
  }
  // The object sees its own uncommitted work: 2 records plus the 198 added for 3 to 200.
  EXPECT_EQ(table.Headers().RecordCount(), 200);
  EXPECT_EQ(ReadAll(Path("t.dat")), data);
  table.RollbackTransaction();
  EXPECT_EQ(table.Headers().RecordCount(), 2);
  EXPECT_EQ(table.Headers().PhysicalRecordsUsed(), 2);
  EXPECT_EQ(ReadAll(Path("t.dat")), data);
  EXPECT_EQ(ReadAll(Path("t.idx")), index);

  // The same work committed reaches the disk.
  table.StartTransaction();
  // Number 3 can be used again because the rollback removed the record that had it.
  AppendRecord(table, 3);
  table.CommitTransaction(false, true);
  EXPECT_FALSE(table.InTransaction());
  table.CloseTable(false, false);
  table.OpenTable(false, true);
  EXPECT_EQ(table.Headers().RecordCount(), 3);
}

// Fails every read (plain or positioned) while armed, as a failing disk does.
class TFailingReads : public TFileOperationsWrapper {
 public:
  // Operations that are not overridden here go to the POSIX ones unchanged, so opening, writing
  // and locking still work.
  TFailingReads() : TFileOperationsWrapper(PosixFileOperations()) {}
  std::int32_t ReadFileHandle(TOSHandle handle, void* buffer, std::int32_t count) override {
    if (armed) return Fail();
    return inner_.ReadFileHandle(handle, buffer, count);
  }
  std::int32_t ReadFileHandleAt(TOSHandle handle, std::int64_t offset, void* buffer,
                                std::int32_t count) override {
    if (armed) return Fail();
    return inner_.ReadFileHandleAt(handle, offset, buffer, count);
  }
  // Off at first, so the object can be installed without effect until the test turns the failures
  // on.
  bool armed = false;

 private:
  static std::int32_t Fail() {
    // A failing read reports -1 and leaves the reason in the last OS error, so both are set, just
    // as a real failure would.
    SetLastOSError(EIO);
    return -1;
  }
};

TEST_F(DataTableTest, AFailedRollbackIsReportedAndStillGivesBackTheTransactionsLocks) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 2);
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  table.StartTransaction();
  table.Locks().LockRecord(1);
  table.Locks().UnlockRecord(1);  // held until the transaction ends
  // The lock has to be held at this point, or finding it gone after the rollback would show
  // nothing.
  ASSERT_TRUE(table.Locks().CheckForTransactionRecordLock(1));
  {
    TFailingReads failing;
    // The failing operations are in place only in this block, so reads work again for the checks
    // after it.
    TScopedFileOperations installed(failing);
    failing.armed = true;
    EXPECT_EQ(RaisedCode([&] { table.RollbackTransaction(); }), VEDRIX_READERR);
  }
  // The error is passed on to the caller, but the transaction is over all the same, with its
  // record lock and table lock given back.
  EXPECT_FALSE(table.InTransaction());
  EXPECT_FALSE(table.Locks().CheckForTransactionRecordLock(1));
  EXPECT_FALSE(table.DataTableLocks()->Holds(lsTransLocked));
  // Another user of the table gets the record and the transaction.
  TTestDirectory other_directory(Folder());
  TDataTable other(other_directory, "t");
  other.OpenTable(false, true);
  // A lock left behind by the first table would make this call raise an error, so the expected
  // code is 0.
  EXPECT_EQ(RaisedCode([&] { other.Locks().LockRecord(1); }), 0);
  other.Locks().UnlockRecord(1);
  other.StartTransaction();
  EXPECT_TRUE(other.InTransaction());
  other.RollbackTransaction();
  // The table itself goes on: its caches are read again.
  table.Headers().ReadHeaders();
  EXPECT_EQ(table.Headers().RecordCount(), 2);
  table.CloseTable(false, false);
  other.CloseTable(false, false);
}

TEST_F(DataTableTest, CommitWithoutReleasingLocksStaysInTheTransaction) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "t", 1);
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  table.StartTransaction();
  EXPECT_TRUE(table.DataTableLocks()->Holds(lsTransLocked));
  table.Locks().LockRecord(1);
  table.Locks().UnlockRecord(1);
  EXPECT_TRUE(table.Locks().CheckForTransactionRecordLock(1));
  AppendRecord(table, 2);
  // The second argument keeps the locks, so the work is written but the transaction goes on with
  // its record and table locks.
  table.CommitTransaction(false, false);
  EXPECT_TRUE(table.InTransaction());
  EXPECT_TRUE(table.Locks().CheckForTransactionRecordLock(1));
  EXPECT_TRUE(table.DataTableLocks()->Holds(lsTransLocked));
  // The write lock is needed only while the commit writes, so it is not kept with the others.
  EXPECT_FALSE(table.DataTableLocks()->Holds(lsWriteLocked));
  // The count is taken from the file and not from the object, to show that the commit wrote it: 1
  // record at the start plus 1 appended.
  EXPECT_EQ(table_files_testing::Get32(ReadAll(Path("t.dat")), 41), 2u);  // RecordCount on disk
  // This second commit has no new records to write; it ends the transaction and gives up
  // everything the first one kept.
  table.CommitTransaction(false, true);
  EXPECT_FALSE(table.InTransaction());
  EXPECT_FALSE(table.Locks().CheckForTransactionRecordLock(1));
  EXPECT_EQ(table.DataTableLocks()->LockStates(), 0);
}

TEST_F(DataTableTest, UndoJournalTakesTheDataFilesLetterCase) {
  TTestDirectory directory(Folder());
  CreateTable(directory, "Y00002", 1);
  // The table is opened under a lower-case name, while its files were created with a capital
  // letter.
  TDataTable table(directory, "y00002");
  table.OpenTable(false, true);
  // The table is shared, so the write lock is held from the change until the flush has written it.
  table.Locks().WriteLockTable();
  AppendRecord(table, 2);
  table.Blocks().FlushBuffers();
  table.Locks().WriteUnlockTable();
  std::vector<std::string> names;
  // The journal is still in the folder after the flush and the unlock, so listing the folder shows
  // the name it was given.
  ASSERT_TRUE(ListFolderFiles(dir_.Path(), "*.und", names));
  // The whole list is compared, so a second journal under the lower-case name would fail the test
  // too. On a case-sensitive file system the two names are different files.
  EXPECT_EQ(names, std::vector<std::string>{"Y00002.und"});
  table.CloseTable(false, false);
}

}  // namespace
}  // namespace vedrix
