// Several real processes on one table: a reader holding the table read lock
// sees one state across many reads while a writer waits for it, and writers
// changing the same records with BLOBs under both lock protocols never meet
// a BLOB they cannot read.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using cursor_testing::TTableUser;
using Record = std::vector<std::uint8_t>;

constexpr std::int32_t kRecords = 4;
constexpr std::uint16_t kNumber = 2;
constexpr std::uint16_t kBody = 3;

bool LongRun() {
  return vedrix::test::LongTestsWanted();
}

// The BLOB value that belongs to Number `n`: its length and bytes follow n.
std::vector<std::uint8_t> ValueOf(std::int32_t n) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(40 + (n * 37) % 300));
  std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + 7;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 20);
  }
  return bytes;
}

class ConcurrentChangesTest : public ::testing::Test {
 protected:
  ConcurrentChangesTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    session_ = StartLocalDataSession(engine_);
    // Docs: Name (unique key), Number, Body (compressed BLOB in 64-byte
    // blocks, so that values span several blocks).
    TDataDirectory* directory = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    auto creator_owner = std::make_unique<TLocalDataCursor>(*directory);
    TLocalDataCursor& creator = *creator_owner;
    creator.SetTableName("Docs");
    creator.SetExclusive(true);
    std::vector<TFieldDefinition> fields = Numbered(
        {Field("Name", dtSTRING, 20), Field("Number", dtINTEGER), Field("Body", dtBLOB, 0, stGRAPHIC)});
    fields[2].Compression = 6;
    TIndexSlots slots{};
    slots[0] = Index("", {1}, true);
    TTableParams params;
    params.BlobBlockSize = 64;
    creator.CreateTable(params, fields, 0, slots, {.OpenAfterCreate = true});
    for (std::int32_t i = 1; i <= kRecords; ++i) {
      Record r(creator.Layout().RecordSize(), 0);
      creator.InitRecord(r.data());
      creator.Layout().PutField(1, r.data(), ("doc" + std::to_string(i)).c_str());
      WriteNumberAndBody(creator, r, 1);
      creator.AppendRecord(r.data());
    }
    creator_owner.reset();
    session_->CloseDataDirectory(directory, false);
  }

  static void WriteNumberAndBody(TLocalDataCursor& cursor, Record& r, std::int32_t n) {
    cursor.Layout().PutField(kNumber, r.data(), &n);
    const std::vector<std::uint8_t> value = ValueOf(n);
    cursor.OpenBlob(kBody, r.data(), 2);
    cursor.TruncateBlob(kBody, r.data(), 0);
    cursor.PutBlob(kBody, r.data(), 0, value.data(), static_cast<std::int32_t>(value.size()));
  }

  static std::int32_t NumberOf(TLocalDataCursor& cursor, const Record& r) {
    std::int32_t n = 0;
    bool blank = true;
    cursor.Layout().GetField(kNumber, r.data(), &n, blank);
    return n;
  }

  // Whether the record's BLOB is the value its Number stands for.
  static bool Whole(TLocalDataCursor& cursor, Record& r) {
    const std::int32_t size = cursor.OpenBlob(kBody, r.data(), 1);
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
    cursor.GetBlob(kBody, r.data(), 0, value.data(), size);
    cursor.FreeBlob(kBody, r.data());
    return value == ValueOf(NumberOf(cursor, r));
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
};

// The reader takes the table read lock, lets a writer start on every
// record, and reads all records many times: each read shows the state from
// before the writer, however the cursor's own reads bracket themselves.
// Only the reader's unlock lets the writer through.
TEST_F(ConcurrentChangesTest, AHeldReadLockKeepsOneStateAcrossReadsWhileAWriterWaits) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict change detection" : "plain change detection");
    test::TPipe go, started, done;
    test::TChildProcess writer([&] {
      if (go.Receive() != 1) return 2;
      engine_.ChangeSettings([&](TEngineSettings& s) { s.WriteLockRetries = 5000; });
      TTableUser user(engine_, dir_.Path(), "Docs", strict, lpPessimistic);
      started.Send(1);
      for (std::int32_t i = 1; i <= kRecords; ++i) {
        user.cursor->SetCurrentRecordForChange(i);
        Record r(user.cursor->Layout().RecordSize(), 0);
        user.cursor->BeginEdit(r.data(), false);
        WriteNumberAndBody(*user.cursor, r, NumberOf(*user.cursor, r) + 1);
        user.cursor->ModifyRecord(r.data());
      }
      done.Send(1);
      return 0;
    });
    TTableUser reader(engine_, dir_.Path(), "Docs", strict, lpPessimistic);
    TLocalDataCursor& cursor = *reader.cursor;
    std::vector<std::int32_t> before;
    Record r(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) before.push_back(NumberOf(cursor, r));
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kRecords));

    cursor.ReadLockTable();
    go.Send(1);
    ASSERT_EQ(started.Receive(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until || rounds < 5) {
      ++rounds;
      // Another user's change would be found here, and read from disk.
      cursor.Refresh();
      cursor.DataTable()->Blocks().FreeBuffers();
      std::vector<std::int32_t> seen;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(r.data()) == 0) {
        seen.push_back(NumberOf(cursor, r));
        EXPECT_TRUE(Whole(cursor, r));
      }
      ASSERT_EQ(seen, before) << "round " << rounds;
    }
    cursor.ReadUnlockTable();
    ASSERT_EQ(done.Receive(), 1);
    ASSERT_EQ(writer.Wait(), 0);
    cursor.Refresh();
    std::vector<std::int32_t> after;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      after.push_back(NumberOf(cursor, r));
      EXPECT_TRUE(Whole(cursor, r));
    }
    for (auto& n : before) ++n;
    EXPECT_EQ(after, before);
  }
}

// Four processes change the same records' numbers and BLOBs at once. A
// change may lose to another user's (8708) or wait too long for a lock;
// every value read is whole, no change fails on its BLOB, and the table
// verifies clean afterwards.
TEST_F(ConcurrentChangesTest, FourWritersOfTheSameBlobsNeverMeetAnUnreadableOne) {
  const auto run_for = std::chrono::milliseconds(LongRun() ? 60000 : 1500);
  for (std::uint8_t protocol : {lpOptimistic, lpPessimistic}) {
    SCOPED_TRACE(protocol == lpOptimistic ? "optimistic" : "pessimistic");
    std::vector<std::unique_ptr<test::TChildProcess>> writers;
    for (int w = 0; w < 4; ++w) {
      writers.push_back(std::make_unique<test::TChildProcess>([&, w] {
        TTableUser user(engine_, dir_.Path(), "Docs", w % 2 == 1, protocol);
        TLocalDataCursor& cursor = *user.cursor;
        // On a loaded machine a writer may lose every race of its time
        // slot: it goes on (up to a bound) until it has made one change.
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + run_for;
        const auto hard_until = start + run_for + std::chrono::seconds(30);
        std::uint32_t x = 977u * static_cast<std::uint32_t>(w + 1);
        int changed = 0;
        for (auto now = start; now < until || (changed == 0 && now < hard_until);
             now = std::chrono::steady_clock::now()) {
          x = x * 1103515245u + 12345u;
          const std::int32_t number = static_cast<std::int32_t>((x >> 16) % kRecords) + 1;
          Record r(cursor.Layout().RecordSize(), 0);
          bool stale = false;
          const std::int32_t code = CodeOf([&] {
            cursor.SetCurrentRecordForChange(number);
            cursor.BeginEdit(r.data(), true);
            if (!Whole(cursor, r)) {
              // Without a record lock the open may meet a newer value than
              // the edit's: that edit must lose, as its modify would.
              if (protocol == lpPessimistic) std::_Exit(10);
              stale = true;
              return;
            }
            WriteNumberAndBody(cursor, r, NumberOf(cursor, r) + 1);
            cursor.ModifyRecord(r.data());
          });
          if (code == 0 && stale) {
            cursor.CancelRecord();
            continue;
          }
          if (code == 0) {
            ++changed;
            continue;
          }
          cursor.CancelRecord();
          cursor.FreeAllBlobs(true);
          if (code != VEDRIX_KEYORRECDELETED && code != VEDRIX_RECLOCKFAILED &&
              code != VEDRIX_WRITELOCK) {
            std::fprintf(stderr, "writer %d: error %d\n", w, code);
            return 11;
          }
        }
        return changed > 0 ? 0 : 12;
      }));
    }
    for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);

    TDataDirectory* directory = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    {
      TLocalDataCursor verifier(*directory);
      verifier.SetTableName("Docs");
      verifier.SetExclusive(true);
      EXPECT_TRUE(verifier.RepairTable(true, false, false, false, false, false));
      verifier.OpenCursor();
      Record r(verifier.Layout().RecordSize(), 0);
      verifier.SetToBegin();
      int count = 0;
      while (verifier.GetNextRecord(r.data()) == 0) {
        ++count;
        EXPECT_TRUE(Whole(verifier, r));
      }
      EXPECT_EQ(count, kRecords);
      verifier.CloseCursor(false);
    }
    session_->CloseDataDirectory(directory, false);
  }
}

}  // namespace
}  // namespace vedrix
