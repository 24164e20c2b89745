// Optimising and copying a table: the same live records with their
// RecordIDs and hashes in smaller files, in the order of the chosen index,
// with backups unless suppressed; a table in use elsewhere stays untouched.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "child_process.h"
#include "engine/cursor/record_layout.h"
#include "maintenance_fixture.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::MaintenanceTest;
using cursor_testing::TTableImage;

// The names of the files in `folder`, sorted.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration gives the entries in no set order, so without this sort the comparisons
  // with literal file lists would depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

// Each Optimize call works through its own cursor and lets it go on return, so a test can
// optimise, read the files back with PhysicalNumbers and optimise again without one step blocking
// the next.
class OptimizeTest : public MaintenanceTest {
 protected:
  // The cursor asks for exclusive use and is handed to OptimizeTable unopened: a shared one is
  // refused with VEDRIX_NEEDEXCLACCESS and an open one with VEDRIX_TABLEOPEN. The result is the
  // number of records kept, 200 for a Stock made with 300. Errors pass through to the caller,
  // which wraps the call in CodeOf.
  std::int32_t Optimize(const std::string& index_name, bool suppress_backups,
                        std::vector<int>* progress = nullptr) {
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
    if (progress != nullptr) cursor->SetProgressCallback(progress, RecordProgress);
    return cursor->OptimizeTable(index_name, suppress_backups);
  }
  // The Number field of each record in physical order, from the files.
  std::vector<std::int32_t> PhysicalNumbers() {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Stock"));
    cursor->OpenCursor();
    // Walking by an index would give that index's order however the records lie in the file, and
    // the order tests would prove nothing.
    cursor->SetIndexPos(kPhysicalOrder);
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    std::vector<std::int32_t> numbers;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
      std::int32_t n = 0;
      bool blank = true;
      cursor->Layout().GetField(kNumber, r.data(), &n, blank);
      numbers.push_back(n);
    }
    return numbers;
  }
};

TEST_F(OptimizeTest, KeepsEveryLiveRecordInSmallerFilesWithBackups) {
  // MakeStock leaves every third record deleted, so 300 records made means 200 live ones and 100
  // gaps for the optimise to drop.
  MakeStock("Stock", 300);
  // The image and the raw bytes have to be taken now, as the optimise replaces all three files.
  // The image is compared with the new table, the bytes with the backups.
  const TTableImage before = ImageOf("Stock");
  const std::string data = FileBytes(FilePath("Stock.dat"));
  const std::string index = FileBytes(FilePath("Stock.idx"));
  const std::string blob = FileBytes(FilePath("Stock.blb"));
  std::vector<int> progress;
  EXPECT_EQ(Optimize("", false, &progress), 200);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  EXPECT_EQ(ImageOf("Stock"), before);
  EXPECT_LT(FileSize("Stock.dat"), static_cast<std::int64_t>(data.size()));
  EXPECT_LT(FileSize("Stock.blb"), static_cast<std::int64_t>(blob.size()));
  // The data and BLOB files must shrink because the deleted records' space goes; the rebuilt index
  // is held just to not growing.
  EXPECT_LE(FileSize("Stock.idx"), static_cast<std::int64_t>(index.size()));
  // The previous files, byte for byte, under the backup extensions; no
  // temporary table is left behind.
  EXPECT_EQ(FileBytes(FilePath("Stock.dbk")), data);
  EXPECT_EQ(FileBytes(FilePath("Stock.ibk")), index);
  EXPECT_EQ(FileBytes(FilePath("Stock.bbk")), blob);
  EXPECT_EQ(FolderFiles(dir_.Path()),
            (std::vector<std::string>{"Stock.bbk", "Stock.blb", "Stock.dat", "Stock.dbk",
                                      "Stock.ibk", "Stock.idx", "vedrix.lck"}));
  ExpectTreesVerify("Stock");

  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->IndexCount(), 2);
  WithLocalOf(*cursor, [](TLocalDataCursor& local) {
    // Record 300 is one of the deleted ones, so the highest live RecordID is 299. The header must
    // still say 300: a counter worked out from the live records would hand out 300 a second time.
    EXPECT_EQ(local.DataTable()->Headers().GetLastRecordID(), 300);
    EXPECT_EQ(local.DataTable()->Headers().PhysicalRecordsUsed(), 200);
  });
  // A new record continues the RecordIDs and a unique key still holds.
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->InitRecord(r.data());
  // Number 1 is not a multiple of three, so it is still live and its key is taken.
  std::int32_t number = 1;
  cursor->Layout().PutField(kNumber, r.data(), &number);
  EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(r.data()); }), VEDRIX_KEYVIOL);
  // The refused append must not use up a RecordID: this next one is expected to get 301, straight
  // after the header's 300.
  number = 301;
  cursor->Layout().PutField(kNumber, r.data(), &number);
  cursor->AppendRecord(r.data());
  // The stored record (a remote append sends back only the position).
  ASSERT_EQ(cursor->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(TRecordLayout::GetRecordID(r.data()), 301);
}

TEST_F(OptimizeTest, RecordsTakeTheOrderOfTheChosenIndex) {
  MakeStock("Stock", 40);
  // ByCode runs against Number: the optimised table lies in falling Number.
  Optimize("bycode", true);
  std::vector<std::int32_t> numbers = PhysicalNumbers();
  // 13 of the 40 numbers are multiples of three and deleted, which leaves 27. The size is checked
  // first because an empty list would pass as sorted.
  ASSERT_EQ(numbers.size(), 27u);
  // Read from the back the numbers must rise, which means they fall from the front of the file.
  EXPECT_TRUE(std::is_sorted(numbers.rbegin(), numbers.rend()));
  // The table now lies in falling Number, so the rising order below can come from this run alone
  // and not from how the records were first appended.
  Optimize("", true);
  numbers = PhysicalNumbers();
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  ExpectTreesVerify("Stock");
}

TEST_F(OptimizeTest, SuppressedBackupsLeaveOnlyTheTable) {
  MakeStock("Stock", 30);
  const TTableImage before = ImageOf("Stock");
  EXPECT_EQ(Optimize("", true), 20);
  EXPECT_EQ(ImageOf("Stock"), before);
  EXPECT_EQ(FolderFiles(dir_.Path()),
            (std::vector<std::string>{"Stock.blb", "Stock.dat", "Stock.idx", "vedrix.lck"}));
  ExpectTreesVerify("Stock");
}

TEST_F(OptimizeTest, AnEmptyTableReportsOneHundredOnceAndIsStillReplaced) {
  MakeStock("Stock", 0);
  std::vector<int> progress;
  EXPECT_EQ(Optimize("ByName", false, &progress), 0);
  EXPECT_EQ(progress, std::vector<int>{100});
  // With no records to compare, the backup file is the proof that the table was really rewritten.
  EXPECT_TRUE(std::filesystem::exists(FilePath("Stock.dbk")));
  EXPECT_TRUE(ImageOf("Stock").empty());
}

TEST_F(OptimizeTest, ProgressFollowsTheSessionStepTruncated) {
  MakeStock("Stock", 4);  // 3 live records
  session_->SetProgress(5);  // a step of 20 percent
  std::vector<int> progress;
  Optimize("", true, &progress);
  // One of three records is 33.3 percent and two are 66.7, cut to 33 and 66 and not rounded to 67.
  // Each record moves the figure by more than the step of 20, so each one is reported.
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
}

TEST_F(OptimizeTest, RefusalsLeaveTheTableAlone) {
  MakeStock("Stock", 10);
  const std::string data = FileBytes(FilePath("Stock.dat"));
  std::string message;
  EXPECT_EQ(CodeOf([&] { Optimize("NoSuchIndex", false); }, &message), VEDRIX_INVALIDINDEXNAME);
  EXPECT_NE(message.find("NoSuchIndex"), std::string::npos) << message;
  std::unique_ptr<TCursorInterface> shared(NewCursor("Stock"));
  // This cursor is neither open nor exclusive, so the missing exclusive access is what stops it.
  EXPECT_EQ(CodeOf([&] { shared->OptimizeTable("", false); }), VEDRIX_NEEDEXCLACCESS);
  shared->OpenCursor();
  std::unique_ptr<TCursorInterface> second(NewCursor("Stock", true));
  EXPECT_EQ(CodeOf([&] { second->OptimizeTable("", false); }), VEDRIX_OSEACCES);
  // The same shared cursor gave VEDRIX_NEEDEXCLACCESS before it was opened. Now that it is open
  // the other code comes back, so the open state is tested ahead of the access mode.
  EXPECT_EQ(CodeOf([&] { shared->OptimizeTable("", false); }), VEDRIX_TABLEOPEN);
  shared.reset();
  EXPECT_EQ(FileBytes(FilePath("Stock.dat")), data);
  EXPECT_EQ(FolderFiles(dir_.Path()),
            (std::vector<std::string>{"Stock.blb", "Stock.dat", "Stock.idx", "vedrix.lck"}));
}

// The word rules and every record's word keys come through an optimise.
TEST_F(OptimizeTest, KeepsTheFullTextIndexAndItsWordRules) {
  TTableParams params;
  params.TextStopWords = std::vector<std::string>{"common"};
  MakeStock("Stock", 60, params);
  std::vector<TTextWordKey> keys;
  WithLocal("Stock", [&](TLocalDataCursor& local) { keys = TextKeys(local); });
  // Two empty key lists would compare equal further down and the test would pass without a full
  // text index.
  ASSERT_FALSE(keys.empty());
  Optimize("ByName", true);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock"));
  cursor->OpenCursor();
  WithLocalOf(*cursor, [&](TLocalDataCursor& local) {
    EXPECT_EQ(TextKeys(local), keys);
    EXPECT_EQ(local.TextStopWords().Texts(), std::vector<std::string>{"common"});
    ExpectTextKeysInPlace(local);
  });
}

// A second real process holding the table open: 11013, and every file of
// the folder stays byte for byte as it was.
TEST_F(OptimizeTest, ATableOpenInAnotherProcessIsRefusedWith11013) {
  VEDRIX_LOCAL_ONLY("the child process must not inherit open table files, and the loopback server keeps its own open");
  MakeStock("Stock", 50);
  std::map<std::string, std::string> files;
  for (const std::string& name : FolderFiles(dir_.Path())) {
    if (name != "vedrix.lck") files[name] = FileBytes(FilePath(name));
  }
  // The directory is closed before the fork and reopened after the child reports, so parent and
  // child share no open file and their locks really compete.
  CloseDirectory();
  test::TChildProcess child([&](test::TChildChannel& channel) {
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
    TLocalDataCursor cursor(*directory);
    cursor.SetTableName("Stock");
    cursor.OpenCursor();
    channel.Send('o');
    // The child waits here with its cursor open until the parent sends 'x'. Returning earlier
    // would release the table, and the optimise calls could then succeed.
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'o');
  ReopenDirectory();
  EXPECT_EQ(CodeOf([&] { Optimize("", true); }), VEDRIX_OSEACCES);
  EXPECT_EQ(CodeOf([&] { Optimize("ByName", false); }), VEDRIX_OSEACCES);
  child.Send('x');
  // The child has ended, and its hold on the table with it, before the files are read again for
  // the comparison.
  EXPECT_EQ(child.Wait(), 0);
  std::map<std::string, std::string> after;
  for (const std::string& name : FolderFiles(dir_.Path())) {
    if (name != "vedrix.lck") after[name] = FileBytes(FilePath(name));
  }
  EXPECT_EQ(after, files);
}

// ---------------------------------------------------------------------------
// Copy

class CopyTest : public MaintenanceTest {
 protected:
  // Every copy test starts from 30 records made, of which 20 are live.
  void SetUp() override { MakeStock("Stock", 30); }
};

TEST_F(CopyTest, CopiesWhatTheCursorShowsWithRecordIDsAndHashes) {
  std::unique_ptr<TCursorInterface> source(NewCursor("Stock"));
  source->OpenCursor();
  TTableImage all;
  // Taken before the range is set, so it holds all 20 live records as the reference for the copied
  // part.
  WithLocalOf(*source, [&](TLocalDataCursor& local) { all = MaintenanceTest::Image(local); });
  // Numbers 5..14 through the primary index's range.
  std::vector<std::uint8_t> low(source->Layout().RecordSize(), 0);
  std::vector<std::uint8_t> high(source->Layout().RecordSize(), 0);
  std::int32_t from = 5;
  std::int32_t to = 14;
  source->Layout().PutField(kNumber, low.data(), &from);
  source->Layout().PutField(kNumber, high.data(), &to);
  // Each bound is a whole record buffer of which one key field, Number, counts; both ends belong
  // to the range.
  source->SetRange(false, low.data(), 1, high.data(), 1);
  source->CopyTable("", "Part", true);
  const TTableImage part = ImageOf("Part");
  ASSERT_EQ(part.size(), 7u);  // 6, 9 and 12 were deleted
  for (const auto& [id, record] : part) {
    // The RecordID must be known before the record is fetched, as at() throws for a missing key.
    ASSERT_EQ(all.count(id), 1u);
    EXPECT_EQ(all.at(id), record);
  }
  std::unique_ptr<TCursorInterface> copy(NewCursor("Part"));
  copy->OpenCursor();
  EXPECT_EQ(copy->IndexCount(), 2);
  EXPECT_EQ(copy->GetIndexDefinition(1).IndexName, "ByName");
  ExpectTreesVerifyOf(*copy);
}

TEST_F(CopyTest, WithoutIndexesOnlyTheRecordIDIndexAndAnExistingTargetIsReplaced) {
  // The old Part has records of its own, so the images could not match below if the copy were
  // added to it.
  MakeStock("Part", 3);
  std::unique_ptr<TCursorInterface> source(NewCursor("Stock"));
  source->OpenCursor();
  source->CopyTable("", "Part", false);
  std::unique_ptr<TCursorInterface> copy(NewCursor("Part"));
  copy->OpenCursor();
  // The RecordID index that serves as primary index is not counted, hence 0 here together with
  // AutoPrimaryIndex being true.
  EXPECT_EQ(copy->IndexCount(), 0);
  EXPECT_TRUE(copy->AutoPrimaryIndex());
  EXPECT_EQ(ImageOf("Part"), ImageOf("Stock"));
  ExpectTreesVerifyOf(*copy);
}

TEST_F(CopyTest, CopiesIntoAnotherFolderAndIntoMemory) {
  VEDRIX_LOCAL_ONLY("names a target folder by its path and the session's memory directory; a server copies between its databases");
  testing_files::TScratchDir other;
  std::unique_ptr<TLocalDataCursor> source(NewCursor("Stock"));
  source->OpenCursor();
  source->CopyTable(other.Path() + "/", "Elsewhere", true);
  EXPECT_TRUE(std::filesystem::exists(other.File("Elsewhere.dat")));
  source->CopyTable("memory", "InMemory", true);
  // The copy went to "memory" and is looked for under "Memory": the name is matched without regard
  // to case.
  TDataDirectory* memory = session_->OpenDataDirectory("Memory", "", false, false, false);
  {
    // The inner block destroys the cursor before its directory is closed, since the cursor was
    // built on that directory.
    TLocalDataCursor copy(*memory);
    copy.SetTableName("InMemory");
    copy.OpenCursor();
    EXPECT_EQ(copy.TotalRecordCount(), 20);
  }
  session_->CloseDataDirectory(memory, false);
  TDataDirectory* folder = session_->OpenDataDirectory("other", other.Path(), false, false, false);
  {
    TLocalDataCursor copy(*folder);
    copy.SetTableName("Elsewhere");
    copy.OpenCursor();
    EXPECT_EQ(MaintenanceTest::Image(copy), MaintenanceTest::Image(*source));
  }
  session_->CloseDataDirectory(folder, false);
}

// Records whose RecordIDs repeat (appended with RecordIDs suppressed) copied
// without the source's primary index: the copy's RecordID index refuses
// the second one instead of taking it twice.
TEST_F(CopyTest, WithoutThePrimaryIndexKeysAreCheckedSoNoUniqueIndexBreaks) {
  {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Stock", true));
    cursor->OpenCursor();
    // With RecordIDs suppressed the append keeps the RecordID found in the buffer and assigns no
    // new one, which is how the repeated 1 gets into the table.
    cursor->LocalFilesCapability()->SetSuppressRecordIDs(true);
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->InitRecord(r.data());
    // Number and Code are values no other record has, so the source's own indexes accept the
    // record and the RecordID is the one thing that repeats.
    std::int32_t number = 500;
    std::int32_t code = 5000;
    cursor->Layout().PutField(kNumber, r.data(), &number);
    cursor->Layout().PutField(kCode, r.data(), &code);
    EncodeInt32(r.data() + kRecordIDOffset, 1);  // the RecordID of Number 1
    cursor->AppendRecord(r.data());
  }
  std::unique_ptr<TCursorInterface> source(NewCursor("Stock"));
  source->OpenCursor();
  EXPECT_EQ(CodeOf([&] { source->CopyTable("", "Part", false); }), VEDRIX_KEYVIOL);
  std::unique_ptr<TCursorInterface> copy(NewCursor("Part"));
  copy->OpenCursor();
  // The source holds 21 records. The 20 with distinct RecordIDs were copied before the repeated
  // one was refused, and the failed copy leaves them behind as a table that opens and verifies.
  EXPECT_EQ(copy->TotalRecordCount(), 20);
  ExpectTreesVerifyOf(*copy);
}

}  // namespace
}  // namespace vedrix
