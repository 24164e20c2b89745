// Cursor calls that read the table outside a read of their own give the
// table read lock back when they end: a record lock holds that record only,
// so another process appends and locks other records while it is held; a
// refresh that found another process's change leaves the table free for the
// next writer. With strict change detection the cursor's next read sees
// what the other process committed.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::TTableUser;
using Record = std::vector<std::uint8_t>;

constexpr std::int32_t kPeople = 5;

class ReadLockReleaseProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  ReadLockReleaseProcessTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
    {
      TLocalDataCursor creator(*directory);
      creator.SetTableName("People");
      creator.SetExclusive(true);
      std::vector<TFieldDefinition> fields = cursor_testing::PeopleFields();
      TIndexSlots slots{};
      slots[0] = cursor_testing::Index("", {2}, true);
      creator.CreateTable(TTableParams{}, fields, 0, slots, {.OpenAfterCreate = true});
      for (std::int32_t n = 1; n <= kPeople; ++n) Append(creator, n);
    }
    session->CloseDataDirectory(directory, false);
    engine_.CloseDataSession(session);
  }

  static void Append(TCursorInterface& cursor, std::int32_t number) {
    Record r(cursor.Layout().RecordSize(), 0);
    cursor.InitRecord(r.data());
    const std::string name = "P" + std::to_string(number);
    cursor.Layout().PutField(1, r.data(), name.c_str());
    cursor.Layout().PutField(2, r.data(), &number);
    cursor.AppendRecord(r.data());
  }

  static std::int32_t Count(TCursorInterface& cursor) {
    Record r(cursor.Layout().RecordSize(), 0);
    std::int32_t n = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) ++n;
    return n;
  }

  testing_files::TScratchDir dir_;
  TDataEngine engine_;
};

TEST_P(ReadLockReleaseProcessTest, AnotherProcessWritesWhileARecordIsLocked) {
  const bool strict = GetParam();
  TTableUser holder(engine_, dir_.Path(), "People", strict, lpPessimistic);
  Record r(holder.cursor->Layout().RecordSize(), 0);
  holder.cursor->SetToBegin();
  ASSERT_EQ(holder.cursor->GetNextRecord(r.data()), 0);
  holder.cursor->LockRecord(0);
  ASSERT_TRUE(holder.cursor->RecordIsLocked());

  // The child appends a record and locks another one; each must go through
  // while the holder keeps its lock on the first record, and the first
  // record itself must stay refused to it.
  test::TChildProcess writer([&] {
    TTableUser user(engine_, dir_.Path(), "People", strict, lpPessimistic);
    if (CodeOf([&] { Append(*user.cursor, kPeople + 1); }) != 0) return 1;
    if (CodeOf([&] { user.cursor->LockRecord(2); }) != 0) return 2;
    user.cursor->UnlockRecord(2);
    if (CodeOf([&] { user.cursor->LockRecord(1); }) != VEDRIX_RECLOCKFAILED) return 3;
    return 0;
  });
  EXPECT_EQ(writer.Wait(), 0);

  // Strict change detection checks at every read; the lazy kind only when
  // a read goes to the disk, so it may still serve its cached pages.
  if (strict) {
    EXPECT_EQ(Count(*holder.cursor), kPeople + 1);
  }
  // The scan left the holder past the end: the first record by its number.
  holder.cursor->UnlockRecord(1);
  EXPECT_FALSE(holder.cursor->RecordIsLocked());
}

TEST_P(ReadLockReleaseProcessTest, AnotherProcessWritesAfterARefreshFoundAChange) {
  const bool strict = GetParam();
  TTableUser reader(engine_, dir_.Path(), "People", strict, lpPessimistic);
  ASSERT_EQ(Count(*reader.cursor), kPeople);
  const auto append = [&](std::int32_t number) {
    test::TChildProcess writer([&] {
      TTableUser user(engine_, dir_.Path(), "People", strict, lpPessimistic);
      return CodeOf([&] { Append(*user.cursor, number); }) == 0 ? 0 : 1;
    });
    return writer.Wait();
  };
  ASSERT_EQ(append(kPeople + 1), 0);
  reader.cursor->Refresh();
  EXPECT_EQ(append(kPeople + 2), 0);
  EXPECT_EQ(Count(*reader.cursor), kPeople + 2);
}

INSTANTIATE_TEST_SUITE_P(ChangeDetection, ReadLockReleaseProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Strict" : "Lazy"; });

}  // namespace
}  // namespace vedrix
