// Directory backup and restore: the backup file's layout, round trips raw
// and compressed, BackupInfo, partial restores, the log lines and progress
// steps, and failures that must end as a log line and false: a target that
// cannot be written, a failing disk, a file that is not a backup, a
// truncated backup, a move into place that fails, and stored names that
// try to leave the folder.
#include "engine/core/directory_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "directory_test_util.h"
#include "engine/core/copy_routines.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine.h"
#include "platform/date_utils.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {
namespace {

using directory_testing::AddRecords;
using directory_testing::ReadAll;
using directory_testing::TDirectoryTest;
using Bytes = std::vector<std::uint8_t>;

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A little-endian reader over a backup file's bytes, written from the
// layout (independent of the engine's own reader).
class TReader {
 public:
  explicit TReader(const Bytes& b) : b_(b) {}
  std::uint64_t Fixed(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{b_.at(pos_ + i)} << (8 * i);
    pos_ += n;
    return v;
  }
  std::string Text() {
    std::size_t n = b_.at(pos_++);
    std::string s(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return s;
  }
  Bytes Take(std::size_t n) {
    Bytes out(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return out;
  }
  std::size_t pos_ = 0;

 private:
  const Bytes& b_;
};

void CollectLog(void* client_data, const std::string& text) {
  static_cast<std::vector<std::string>*>(client_data)->push_back(text);
}
void CollectStep(void* client_data, const std::string& text, std::uint16_t percent) {
  static_cast<std::vector<std::string>*>(client_data)
      ->push_back(text + " " + std::to_string(percent));
}

class DirectoryBackupTest : public TDirectoryTest {
 protected:
  DirectoryBackupTest() {
    directory_->SetLogCallback(&log_, &CollectLog);
    directory_->SetSteppedProgressCallback(&steps_, &CollectStep);
  }
  // The table's files, data then index (then BLOB).
  std::vector<Bytes> Files(const std::string& name) const {
    std::vector<Bytes> files = {ReadAll(dir_.File(name + ".dat")),
                                ReadAll(dir_.File(name + ".idx"))};
    if (std::filesystem::exists(dir_.File(name + ".blb"))) {
      files.push_back(ReadAll(dir_.File(name + ".blb")));
    }
    return files;
  }
  // Changes every file of the table (more records, new stamps).
  void Change(const std::string& name) {
    TDataTable* t = Open(name);
    AddRecords(*t, 2, 0x7E);
    t->Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    Close(t);
  }
  bool Backup(const std::string& file, const std::vector<std::string>& tables,
              std::uint8_t compression = 0) {
    return directory_->Backup(file, "nightly", compression, tables, true, true);
  }
  // No restore leftovers in the folder.
  bool NoLeftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::string name = entry.path().filename().string();
      if (name.find(kRestoreTempSuffix) != std::string::npos) return false;
    }
    return true;
  }
  bool LoggedPrefix(const std::string& prefix) const {
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  std::vector<std::string> log_;
  std::vector<std::string> steps_;
};

TEST_F(DirectoryBackupTest, FileHoldsHeadThenEachTablesFilesInRequestOrder) {
  MakeTable("memo", 2, 0x41, true);
  MakeTable("plain", 3);
  const std::vector<Bytes> memo = Files("memo");
  const std::vector<Bytes> plain = Files("plain");
  ASSERT_EQ(memo.size(), 3u);
  const std::string backup = dir_.File("all.vbk");
  const double before = TimeStampToDateTime(CurrentLocalTimeStamp());
  ASSERT_TRUE(Backup(backup, {"MEMO.dat", "plain"}));
  const double after = TimeStampToDateTime(CurrentLocalTimeStamp());

  const Bytes bytes = ReadAll(backup);
  TReader in(bytes);
  TMD5Digest digest{};
  MD5DigestString("VEDRIX_SIG", digest);
  EXPECT_EQ(in.Take(16), Bytes(digest.begin(), digest.end()));
  EXPECT_EQ(in.Fixed(8), 43100u);
  std::uint64_t stamp_bits = in.Fixed(8);
  double stamp = 0;
  std::memcpy(&stamp, &stamp_bits, 8);
  EXPECT_GE(stamp, before - 1e-6);
  EXPECT_LE(stamp, after + 1e-6);
  EXPECT_EQ(in.Text(), "nightly");
  EXPECT_EQ(in.Fixed(4), 2u);
  EXPECT_EQ(in.Text(), "MEMO");
  EXPECT_EQ(in.Text(), "plain");

  struct {
    const char* name;
    const std::vector<Bytes>* files;
    std::uint32_t blob_fields;
  } tables[] = {{"memo", &memo, 1}, {"plain", &plain, 0}};
  const char* extensions[] = {".dat", ".idx", ".blb"};
  for (const auto& t : tables) {
    for (std::size_t f = 0; f < t.files->size(); ++f) {
      EXPECT_EQ(in.Text(), std::string(t.name) + extensions[f]);
      if (f == 0) {
        EXPECT_EQ(in.Fixed(4), t.blob_fields);
      }
      const Bytes& expected = (*t.files)[f];
      EXPECT_EQ(in.Fixed(8), expected.size());
      EXPECT_EQ(in.Take(expected.size()), expected) << t.name << extensions[f];
    }
  }
  EXPECT_EQ(in.pos_, bytes.size());

  // Log lines and progress steps name every table file.
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_.front().rfind("Backup of database db started at ", 0), 0u);
  const std::vector<std::string> middle(log_.begin() + 1, log_.end() - 1);
  const std::vector<std::string> expected_middle = {
      "Backup file " + backup + " created",
      "Starting backup of table MEMO",
      "Backing up table MEMO (data) " + std::to_string(memo[0].size()) + " bytes",
      "Backing up table MEMO (index) " + std::to_string(memo[1].size()) + " bytes",
      "Backing up table MEMO (BLOBs) " + std::to_string(memo[2].size()) + " bytes",
      "Backup of table MEMO completed",
      "Starting backup of table plain",
      "Backing up table plain (data) " + std::to_string(plain[0].size()) + " bytes",
      "Backing up table plain (index) " + std::to_string(plain[1].size()) + " bytes",
      "Backup of table plain completed"};
  EXPECT_EQ(middle, expected_middle);
  EXPECT_EQ(log_.back().rfind("Backup of database db completed at ", 0), 0u);
  for (const char* step : {"MEMO (data) 100", "MEMO (indexes) 100", "MEMO (BLOBs) 100",
                           "plain (data) 0", "plain (indexes) 100"}) {
    EXPECT_NE(std::find(steps_.begin(), steps_.end(), step), steps_.end()) << step;
  }
}

TEST_F(DirectoryBackupTest, RoundTripRawAndCompressed) {
  MakeTable("a", 40, 0x41);
  MakeTable("b", 25, 0x42, true);
  const std::vector<Bytes> a = Files("a");
  const std::vector<Bytes> b = Files("b");
  std::uintmax_t raw_size = 0;
  for (std::uint8_t level : {0, 1, 6, 9}) {
    SCOPED_TRACE(static_cast<int>(level));
    const std::string backup = dir_.File("level" + std::to_string(level) + ".vbk");
    ASSERT_TRUE(Backup(backup, {"a", "b"}, level));
    std::uintmax_t size = std::filesystem::file_size(backup);
    if (level == 0) {
      raw_size = size;
    } else {
      EXPECT_LT(size, raw_size);
    }

    std::string description;
    TDateTime when = 0;
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(directory_->BackupInfo(backup, description, when, names));
    EXPECT_EQ(description, "nightly");
    EXPECT_GT(when, 40000.0);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    Change("a");
    Change("b");
    ASSERT_NE(Files("a"), a);
    log_.clear();
    ASSERT_TRUE(directory_->Restore(backup, {"a", "b"}, true, true)) << log_.back();
    EXPECT_EQ(Files("a"), a);
    EXPECT_EQ(Files("b"), b);
    EXPECT_TRUE(NoLeftovers());
    EXPECT_EQ(log_[1], "Backup file " + backup + " read");
    EXPECT_EQ(log_[2], "Starting restore of table a");
    EXPECT_EQ(log_[3], "Restoring table a (data) " + std::to_string(a[0].size()) + " bytes");
    EXPECT_EQ(log_[4], "Restoring table a (indexes) " + std::to_string(a[1].size()) + " bytes");
    EXPECT_EQ(log_[5], "Restore of table a completed");
    EXPECT_TRUE(LoggedPrefix("Restoring table b (BLOBs) "));
    EXPECT_EQ(log_.back().rfind("Restore of database db completed at ", 0), 0u);
    // The restored tables open and read as before.
    TDataTable* t = Open("a");
    EXPECT_EQ(t->Headers().RecordCount(), 40);
    Close(t);
  }
}

TEST_F(DirectoryBackupTest, PartialRestoreLeavesOtherTablesUntouched) {
  for (const char* name : {"a", "b", "c"}) MakeTable(name, 3);
  const std::string backup = dir_.File("three.vbk");
  ASSERT_TRUE(Backup(backup, {"a", "b", "c"}, 6));
  const std::vector<Bytes> b = Files("b");
  for (const char* name : {"a", "b", "c"}) Change(name);
  const std::vector<Bytes> a_changed = Files("a");
  const std::vector<Bytes> c_changed = Files("c");

  log_.clear();
  ASSERT_TRUE(directory_->Restore(backup, {"B.DAT"}, false, false));
  EXPECT_EQ(Files("b"), b);
  EXPECT_EQ(Files("a"), a_changed);
  EXPECT_EQ(Files("c"), c_changed);
  EXPECT_TRUE(LoggedPrefix("Starting restore of table b"));
  EXPECT_FALSE(LoggedPrefix("Starting restore of table a"));
  EXPECT_FALSE(LoggedPrefix("Starting restore of table c"));
}

TEST_F(DirectoryBackupTest, BackupOntoATargetThatCannotBeWrittenReturnsFalse) {
  MakeTable("a", 1);
  // A folder the process may not write: as root only a file system that
  // refuses new files stops the create.
  std::string target;
  if (geteuid() == 0) {
    target = "/sys/vedrix_backup_test.vbk";
  } else {
    std::filesystem::create_directory(dir_.File("locked"));
    chmod(dir_.File("locked").c_str(), 0555);
    target = dir_.File("locked/a.vbk");
  }
  EXPECT_FALSE(Backup(target, {"a"}));
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("Error during backup of database db - ", 0), 0u) << log_.back();
  EXPECT_FALSE(LoggedPrefix("Backup of database db completed"));
  EXPECT_FALSE(std::filesystem::exists(target));
  // The transaction lock was given back.
  directory_->StartTransaction(false, nullptr);
  EXPECT_TRUE(directory_->InTransaction());
  directory_->RollbackTransaction(false);
}

TEST_F(DirectoryBackupTest, WriteFailureIsReportedAndThePartialFileRemoved) {
  MakeTable("a", 4000);  // about 224 KB of records: several 64 KB writes raw
  const std::string backup = dir_.File("full.vbk");
  ASSERT_TRUE(Backup(backup, {"a"}));  // the table's lock entry is written once, here
  testing_files::TFailingWrites failing;
  for (std::uint8_t level : {0, 6}) {
    // Count the writes of a whole backup, then let the disk fill up at the
    // first, a middle and the last of them.
    int writes = 0;
    {
      TScopedFileOperations scoped(failing);
      failing.FailFrom(0);
      ASSERT_TRUE(Backup(backup, {"a"}, level));
      writes = failing.Writes();
    }
    // A compressed backup of these uniform records fits in one piece.
    ASSERT_GT(writes, level == 0 ? 3 : 0);
    for (int fail_at : {1, std::max(1, writes / 2), writes}) {
      SCOPED_TRACE(std::to_string(level) + " write " + std::to_string(fail_at));
      log_.clear();
      {
        TScopedFileOperations scoped(failing);
        failing.FailFrom(fail_at);
        EXPECT_FALSE(Backup(backup, {"a"}, level));
        failing.Heal();
      }
      ASSERT_FALSE(log_.empty());
      EXPECT_EQ(log_.back().rfind("Error during backup of database db - ", 0), 0u)
          << log_.back();
      EXPECT_FALSE(LoggedPrefix("Backup of database db completed"));
      EXPECT_FALSE(std::filesystem::exists(backup));
    }
  }
  EXPECT_TRUE(Backup(backup, {"a"}));
}

// Records where each write to a backup file (*.vbk) lands.
class TBackupWrites : public TFileOperationsWrapper {
 public:
  TBackupWrites() : TFileOperationsWrapper(PosixFileOperations()) {}
  TOSHandle CreateFileHandle(const std::string& FileName, bool Temporary, bool Hidden) override {
    TOSHandle handle = inner_.CreateFileHandle(FileName, Temporary, Hidden);
    if (FileName.ends_with(".vbk")) backup_handle_ = handle;
    return handle;
  }
  std::int32_t WriteFileHandle(TOSHandle Handle, const void* Buffer, std::int32_t Count) override {
    if (Handle == backup_handle_) {
      writes.push_back({inner_.SeekFileHandle(Handle, SEEK_FROM_CURRENT, 0), Count});
    }
    return inner_.WriteFileHandle(Handle, Buffer, Count);
  }
  std::int32_t WriteFileHandleAt(TOSHandle Handle, std::int64_t Offset, const void* Buffer,
                                 std::int32_t Count) override {
    if (Handle == backup_handle_) writes.push_back({Offset, Count});
    return inner_.WriteFileHandleAt(Handle, Offset, Buffer, Count);
  }
  struct TWrite {
    std::int64_t Position;
    std::int32_t Count;
  };
  std::vector<TWrite> writes;

 private:
  TOSHandle backup_handle_ = INVALID_OS_HANDLE;
};

// The head of a backup is a few dozen bytes, each file's framing a few
// more: written as they come, they would shift every 64 KB piece of the
// copied files off the page boundaries. Every write must cover whole 64 KB
// pieces at 64 KB boundaries, except the last one; the file stays the same.
TEST_F(DirectoryBackupTest, BackupWritesWholePiecesAtPieceBoundaries) {
  MakeTable("a", 3000);  // about 168 KB of records
  MakeTable("b", 1500, 0x42, true);
  for (std::uint8_t level : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(level));
    const std::string backup = dir_.File("aligned.vbk");
    TBackupWrites recorder;
    {
      TScopedFileOperations scoped(recorder);
      ASSERT_TRUE(Backup(backup, {"a", "b"}, level));
    }
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(backup));
    if (level == 0) {
      ASSERT_GT(size, 3 * kCopyPieceSize);
    }
    ASSERT_FALSE(recorder.writes.empty());
    std::int64_t expected_position = 0;
    for (std::size_t i = 0; i < recorder.writes.size(); ++i) {
      const TBackupWrites::TWrite& w = recorder.writes[i];
      EXPECT_EQ(w.Position, expected_position) << "write " << i;
      EXPECT_EQ(w.Position % kCopyPieceSize, 0) << "write " << i;
      if (i + 1 < recorder.writes.size()) {
        EXPECT_EQ(w.Count, kCopyPieceSize) << "write " << i;
      }
      expected_position = w.Position + w.Count;
    }
    EXPECT_EQ(expected_position, size);
    // What was written still restores to the same tables.
    const std::vector<Bytes> a = Files("a");
    Change("a");
    ASSERT_TRUE(directory_->Restore(backup, {"a", "b"}, true, true)) << log_.back();
    EXPECT_EQ(Files("a"), a);
  }
}

TEST_F(DirectoryBackupTest, FilesThatAreNotBackupsAreRefused) {
  MakeTable("a", 2);
  const std::vector<Bytes> a = Files("a");
  const std::string junk = dir_.File("junk.vbk");
  WriteAll(junk, Bytes(200, 0x33));
  const std::string short_file = dir_.File("short.vbk");
  WriteAll(short_file, Bytes(10, 0));
  std::string description = "kept";
  TDateTime when = 0;
  std::vector<std::string> names;
  for (const std::string& file : {junk, short_file, dir_.File("missing.vbk")}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(directory_->BackupInfo(file, description, when, names));
    log_.clear();
    EXPECT_FALSE(directory_->Restore(file, {"a"}, false, false));
    EXPECT_EQ(log_.back().rfind("Error during restore of database db - ", 0), 0u);
  }
  EXPECT_EQ(description, "kept");
  EXPECT_EQ(Files("a"), a);
}

TEST_F(DirectoryBackupTest, FailedRestoreNeverMixesNewAndOldFilesOfATable) {
  MakeTable("a", 5);
  const std::string backup = dir_.File("a.vbk");
  ASSERT_TRUE(Backup(backup, {"a"}));
  Change("a");
  const std::vector<Bytes> changed = Files("a");

  // A truncated backup: the data item is complete, the index item is not.
  Bytes bytes = ReadAll(backup);
  bytes.resize(bytes.size() - 10);
  const std::string truncated = dir_.File("truncated.vbk");
  WriteAll(truncated, bytes);
  EXPECT_FALSE(directory_->Restore(truncated, {"a"}, false, false));
  EXPECT_EQ(Files("a"), changed);
  EXPECT_TRUE(NoLeftovers());

  // Moving into place fails at the index (its aside name is taken by a
  // folder): the data file already moved must come back.
  std::filesystem::create_directory(dir_.File(std::string("a.idx") + kRestoreAsideSuffix));
  log_.clear();
  EXPECT_FALSE(directory_->Restore(backup, {"a"}, false, false));
  EXPECT_EQ(log_.back().rfind("Error during restore of database db - ", 0), 0u);
  EXPECT_EQ(Files("a"), changed);
  EXPECT_TRUE(NoLeftovers());
  EXPECT_FALSE(std::filesystem::exists(dir_.File(std::string("a.dat") + kRestoreAsideSuffix)));

  std::filesystem::remove(dir_.File(std::string("a.idx") + kRestoreAsideSuffix));
  EXPECT_TRUE(directory_->Restore(backup, {"a"}, false, false));
  EXPECT_NE(Files("a"), changed);
}

TEST_F(DirectoryBackupTest, RestoreRefusesATableThisProcessHoldsOpen) {
  MakeTable("a", 3);
  const std::string backup = dir_.File("a.vbk");
  ASSERT_TRUE(Backup(backup, {"a"}));
  Change("a");
  const std::vector<Bytes> changed = Files("a");
  TDataTable* open = Open("a");  // its caches hold the old file's blocks
  EXPECT_FALSE(directory_->Restore(backup, {"a"}, false, false));
  EXPECT_EQ(log_.back().rfind("Error during restore of database db - ", 0), 0u);
  Close(open);
  EXPECT_EQ(Files("a"), changed);
  EXPECT_TRUE(NoLeftovers());
  EXPECT_TRUE(directory_->Restore(backup, {"a"}, false, false));
}

TEST_F(DirectoryBackupTest, RestoreReplacesATableThatIsOnlyKeptOpen) {
  // A directory that keeps its tables open holds the files of every table
  // it has used; an idle kept table is no user, and its cached blocks would
  // describe the old files: the restore closes it and goes ahead.
  MakeTable("a", 3);
  const std::string backup = dir_.File("a.vbk");
  ASSERT_TRUE(Backup(backup, {"a"}));
  const std::vector<Bytes> saved = Files("a");
  directory_->SetKeepTablesOpen(true);
  Change("a");
  ASSERT_NE(directory_->FindDataTable("a"), nullptr);
  ASSERT_NE(Files("a"), saved);
  log_.clear();
  EXPECT_TRUE(directory_->Restore(backup, {"a"}, false, false)) << log_.back();
  EXPECT_EQ(Files("a"), saved);
  TDataTable* t = Open("a");
  EXPECT_EQ(t->Headers().RecordCount(), 3);
  Close(t);
}

TEST_F(DirectoryBackupTest, MemoryDirectoryBacksUpToDiskAndRestoresInMemory) {
  TDataDirectory* memory = session_->OpenDataDirectory("Memory", "", false, false, false);
  MakeTable(*memory, "m", 4, 0x41, true);
  const std::string backup = dir_.File("memory.vbk");
  ASSERT_TRUE(memory->Backup(backup, "in memory", 6, {"m"}, false, false));
  EXPECT_TRUE(std::filesystem::exists(backup));

  TDataTable* t = memory->OpenDataTable("m", {}, TOpenTableOptions{});
  AddRecords(*t, 3);
  memory->CloseDataTable(t, TCloseTableOptions{});
  ASSERT_TRUE(memory->Restore(backup, {"m"}, false, false));
  t = memory->OpenDataTable("m", {}, TOpenTableOptions{});
  EXPECT_EQ(t->Headers().RecordCount(), 4);
  memory->CloseDataTable(t, TCloseTableOptions{});
  // Nothing of the in-memory table reached the folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("m.dat")));
}

TEST_F(DirectoryBackupTest, StoredNamesMayNotLeaveTheFolder) {
  std::filesystem::create_directory(dir_.File("db"));
  TDataDirectory* inner =
      session_->OpenDataDirectory("inner", dir_.File("db"), false, false, false);
  MakeTable(*inner, "abcdef", 1);
  const std::string backup = dir_.File("evil.vbk");
  ASSERT_TRUE(inner->Backup(backup, "", 0, {"abcdef"}, false, false));
  Bytes bytes = ReadAll(backup);
  const std::string stored = "\x0a" "abcdef.dat";
  const std::string evil = "\x0a" "../xy1.dat";
  auto at = std::search(bytes.begin() + 16, bytes.end(), stored.begin(), stored.end());
  ASSERT_NE(at, bytes.end());
  std::copy(evil.begin(), evil.end(), at);
  WriteAll(backup, bytes);

  for (const char* table : {"xy1", "abcdef"}) {
    EXPECT_FALSE(inner->Restore(backup, {table}, false, false)) << table;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("xy1.dat")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File(std::string("xy1.dat") + kRestoreTempSuffix)));
}

TEST(BackupStepTextTest, NamesTheTableFileKinds) {
  TDataEngine engine;
  struct {
    const char* file;
    const char* step;
  } cases[] = {{"/data/Orders.dat", "Orders (data)"},   {"Orders.IDX", "Orders (indexes)"},
               {"x/y/Orders.blb", "Orders (BLOBs)"},    {"/data/Orders.dbk", ""},
               {"vedrix.lck", ""}};
  for (const auto& c : cases) EXPECT_EQ(BackupStepText(DefaultEngineSettings(), c.file), c.step) << c.file;
}

}  // namespace
}  // namespace vedrix
