// Writers killed with SIGKILL in the middle of appending records. A writer
// appends a few records under the table's write lock, flushes them (records
// first, then the data header) and reports the count it committed; it is
// killed at a random moment, just before a random write, or half-way through
// a random record write. After every kill the table must open for the next
// user with every committed record intact and nothing the dead writer had
// not committed in it, and the next append must take the place of what the
// dead writer left behind.
//
// A short run belongs to every test run; VEDRIX_LONG_TESTS=1 runs it long.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/data_table.h"
#include "engine/lib/engine_error.h"
#include "tests/child_process.h"
#include "table_directory_fixture.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using table_testing::TableTestBase;
using table_testing::TTestDirectory;
using test::TChildProcess;

constexpr std::int32_t kMaxBatch = 3;
// Generation that marks the records the checking process appends itself.
constexpr std::uint8_t kCheckerGeneration = 0xEE;

// What writer and checker share across fork: the writer's progress.
struct TSharedProgress {
  std::atomic<std::int32_t> opened{0};     // 1 once the writer has the table open
  std::atomic<std::int32_t> committed{-1};  // records counted by the last header written
};

// Fills record `number` of a writer generation: RecordID = number, every
// byte from 25 on derived from both, so that a record of another
// generation, a torn record and a zeroed record all look different.
void Stamp(TRecord& record, std::int32_t number, std::uint8_t generation) {
  record.SetStatus(kRecordLive);
  record.SetID(number);
  std::uint8_t* bytes = record.Buffer();
  bytes[kRecordPrefixSize] = generation;
  for (std::int32_t i = kRecordPrefixSize + 1; i < record.BufferSize(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(number * 31 + i * 7 + generation);
  }
  record.SetIsDirty(true);
}

// Empty when the record is one that some writer stamped as record `number`.
std::string CheckStamp(const TRecord& record, std::int32_t number) {
  if (record.Status() != kRecordLive) return "not live";
  if (record.ID() != number) return "RecordID " + std::to_string(record.ID());
  const std::uint8_t* bytes = record.Buffer();
  const std::uint8_t generation = bytes[kRecordPrefixSize];
  for (std::int32_t i = kRecordPrefixSize + 1; i < record.BufferSize(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(number * 31 + i * 7 + generation)) {
      return "byte " + std::to_string(i) + " of generation " + std::to_string(generation);
    }
  }
  return {};
}

// Appends `count` stamped records and counts them live; the caller flushes.
void AppendStamped(TDataTable& table, std::int32_t count, std::uint8_t generation) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t number = table.Headers().PhysicalRecordsUsed() + 1;
    TRecordPin record;
    ASSERT_TRUE(table.Blocks().GetRecord(nullptr, number, TReadRequest{}, record));
    Stamp(*record, number, generation);
    record.Release();
    table.Headers().IncRecordCount();
  }
}

// Kills its own process with SIGKILL at the chosen write: just before it,
// or (when tearing) after writing only part of it, the way a record write
// cut short by a crash leaves the file. Writes at the start of a file (the
// headers) are never torn: the 512-byte header goes out in one write.
class TKillAtWrite : public TFileOperationsWrapper {
 public:
  TKillAtWrite(int at_write, bool tear, std::uint32_t seed)
      : TFileOperationsWrapper(PosixFileOperations()),
        at_write_(at_write),
        tear_(tear),
        seed_(seed) {}
  std::int32_t WriteFileHandle(TOSHandle handle, const void* buffer, std::int32_t count) override {
    if (++writes_ == at_write_) {
      const std::int64_t position = inner_.SeekFileHandle(handle, SEEK_FROM_CURRENT, 0);
      if (tear_ && position >= kDataHeaderSize && count > 1) {
        inner_.WriteFileHandle(handle, buffer, 1 + static_cast<std::int32_t>(seed_ % (count - 1)));
      }
      kill(getpid(), SIGKILL);
    }
    return inner_.WriteFileHandle(handle, buffer, count);
  }
  std::int32_t WriteFileHandleAt(TOSHandle handle, std::int64_t offset, const void* buffer,
                                 std::int32_t count) override {
    if (++writes_ == at_write_) {
      if (tear_ && offset >= kDataHeaderSize && count > 1) {
        inner_.WriteFileHandleAt(handle, offset, buffer,
                                 1 + static_cast<std::int32_t>(seed_ % (count - 1)));
      }
      kill(getpid(), SIGKILL);
    }
    return inner_.WriteFileHandleAt(handle, offset, buffer, count);
  }

 private:
  int writes_ = 0;
  int at_write_;
  bool tear_;
  std::uint32_t seed_;
};

enum class TKillMode { kAtRandomTime, kBeforeAWrite, kInsideAWrite };

class InterruptedAppendTest : public TableTestBase {
 protected:
  void SetUp() override {
    void* shared = mmap(nullptr, sizeof(TSharedProgress), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    progress_ = new (shared) TSharedProgress;
    TTestDirectory creator(Folder(), false);
    CreateTable(creator, "t");
    // A dead writer's locks go with its process; a short wait is enough.
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.ReadLockRetries = s.WriteLockRetries = s.TransLockRetries = 200;
      s.ReadLockWaitTime = s.WriteLockWaitTime = s.TransLockWaitTime = 1;
    });
  }
  void TearDown() override { munmap(progress_, sizeof(TSharedProgress)); }

  // The writer: appends batches of 1 to kMaxBatch records of `generation`
  // until it is killed. A writer that is never killed (its kill point was
  // never reached) gives up after many batches and exits with 3, so the
  // test fails instead of waiting forever.
  int Writer(std::uint8_t generation, TKillMode mode, int at_write, std::uint32_t seed) {
    TKillAtWrite killer(at_write, mode == TKillMode::kInsideAWrite, seed);
    std::optional<TScopedFileOperations> installed;
    if (mode != TKillMode::kAtRandomTime) installed.emplace(killer);
    TTestDirectory directory(Folder());
    TDataTable table(directory, "t");
    table.OpenTable(false, true);
    progress_->opened = 1;
    std::minstd_rand random(seed);
    for (int batch = 0; batch < 20000; ++batch) {
      table.Locks().WriteLockTable();
      AppendStamped(table, 1 + static_cast<std::int32_t>(random() % kMaxBatch), generation);
      table.Blocks().FlushBuffers();
      progress_->committed = table.Headers().PhysicalRecordsUsed();
      table.Locks().WriteUnlockTable();
    }
    return 3;
  }

  std::int64_t DataFileBytes() const { return std::filesystem::file_size(Path("t.dat")); }

  TSharedProgress* progress_ = nullptr;
};

TEST_F(InterruptedAppendTest, KilledWritersLeaveEveryCommittedRecordAndNothingElse) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int runs = long_run ? 2000 : 150;
  std::mt19937 random(12);
  std::int32_t committed_before = 0;
  int interrupted = 0;  // runs whose writer died inside a flush
  for (int run = 0; run < runs; ++run) {
    const auto mode = static_cast<TKillMode>(random() % 3);
    const int at_write = 1 + static_cast<int>(random() % 12);
    const std::uint32_t seed = random();
    const auto generation = static_cast<std::uint8_t>(run % 200);
    progress_->opened = 0;
    progress_->committed = committed_before;
    {
      TChildProcess writer([&] { return Writer(generation, mode, at_write, seed); });
      if (mode == TKillMode::kAtRandomTime) {
        while (progress_->opened == 0 && !writer.HasEnded()) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        writer.Kill();
      }
      writer.Wait();
      ASSERT_EQ(writer.TermSignal(), SIGKILL) << "run " << run << ": the writer failed by itself";
    }
    const std::int32_t reported = progress_->committed;

    // A writer killed inside a flush leaves its undo journal not empty, and
    // with it uncommitted records or part of one behind the header's count:
    // the open rolls them back and empties the journal.
    const auto journal_bytes = [&] {
      std::error_code error;
      const auto size = std::filesystem::file_size(Path("t.und"), error);
      return error ? std::uintmax_t{0} : size;
    };
    if (journal_bytes() != 0) ++interrupted;
    TTestDirectory directory(Folder());
    TDataTable table(directory, "t");
    ASSERT_NO_THROW(table.OpenTable(false, true)) << "run " << run;
    EXPECT_EQ(journal_bytes(), 0u) << "run " << run;
    const std::int32_t records = table.Headers().PhysicalRecordsUsed();
    const std::int64_t record_bytes = DataFileBytes() - table.DataFile().HeaderSize();
    const std::int64_t length = table.Headers().RecordSize();
    EXPECT_EQ(record_bytes, records * length) << "run " << run << ": uncommitted bytes left";

    // The header counts what the writer reported, or one batch more when it
    // was killed between writing the header and reporting it.
    ASSERT_GE(records, reported) << "run " << run << ": committed records lost";
    ASSERT_LE(records, reported + kMaxBatch) << "run " << run;
    ASSERT_EQ(table.Headers().RecordCount(), records) << "run " << run;
    for (std::int32_t n = 1; n <= records; ++n) {
      TRecordPin record;
      ASSERT_TRUE(table.Blocks().GetRecord(nullptr, n, TReadRequest{}, record));
      const std::string fault = CheckStamp(*record, n);
      record.Release();
      ASSERT_EQ(fault, "") << "run " << run << ", record " << n;
    }

    // Every third run the next append is this process's: it takes the place
    // of whatever the dead writer left behind the committed records.
    if (run % 3 == 0) {
      table.Locks().WriteLockTable();
      AppendStamped(table, 1, kCheckerGeneration);
      table.Blocks().FlushBuffers();
      table.Locks().WriteUnlockTable();
      table.CloseTable(false, false);
      TDataTable reopened(directory, "t");
      ASSERT_NO_THROW(reopened.OpenTable(false, true)) << "run " << run;
      ASSERT_EQ(reopened.Headers().PhysicalRecordsUsed(), records + 1) << "run " << run;
      TRecordPin record;
      ASSERT_TRUE(reopened.Blocks().GetRecord(nullptr, records + 1, TReadRequest{}, record));
      EXPECT_EQ(CheckStamp(*record, records + 1), "") << "run " << run;
      EXPECT_EQ(record->Buffer()[kRecordPrefixSize], kCheckerGeneration) << "run " << run;
      record.Release();
      committed_before = records + 1;
    } else {
      committed_before = records;
    }
    // Long runs start over now and then, so that checking every record
    // after every kill stays cheap.
    if (committed_before > 3000) {
      table.CloseTable(false, false);
      std::filesystem::remove(Path("t.dat"));
      std::filesystem::remove(Path("t.idx"));
      TTestDirectory creator(Folder(), false);
      CreateTable(creator, "t");
      committed_before = 0;
    }
  }
  // The runs must have produced the crashes this test is about.
  EXPECT_GT(interrupted, 0);
  std::printf("%d runs: %d killed inside a flush\n", runs, interrupted);
}

}  // namespace
}  // namespace vedrix
