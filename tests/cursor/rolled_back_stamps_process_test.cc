// A writer's transaction moves the table's update stamps in memory with
// each change, and its cursor takes those stamps as the ones it has seen.
// When the transaction does not reach the files (rolled back by the
// caller, or its commit failed on a full disk and was rolled back), the
// table's stamps go back to what the files hold; another process that then
// commits as many changes writes the very stamps the writer's cursor
// remembers. The writer's cursor must still notice that change: its next
// step follows the other process's records, and a delete of a record it
// found by its key succeeds.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor/cursor_fixture.h"
#include "engine/core/table_undo_journal.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "full_disk_writes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using testing_files::TByteBudgetWrites;
using Record = std::vector<std::uint8_t>;

constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kName = 2;

TDataDirectory* Open(TLocalDataSession& session, const testing_files::TScratchDir& dir) {
  return session.OpenDataDirectory("db", dir.Path(), false, false, false);
}

std::unique_ptr<TLocalDataCursor> OpenItems(TDataDirectory& directory) {
  auto cursor = std::make_unique<TLocalDataCursor>(directory);
  cursor->SetTableName("Items");
  cursor->OpenCursor();
  return cursor;
}

void Insert(TLocalDataCursor& cursor, std::int32_t id) {
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(r.data());
  cursor.Layout().PutField(kId, r.data(), &id);
  const std::string name = "item" + std::to_string(id);
  cursor.Layout().PutField(kName, r.data(), name.c_str());
  cursor.AppendRecord(r.data());
}

// Stands on record `id`, found by its key in the primary index.
void Find(TLocalDataCursor& cursor, std::int32_t id, Record& r) {
  Record values(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(values.data());
  cursor.Layout().PutField(kId, values.data(), &id);
  r.assign(cursor.Layout().RecordSize(), 0);
  if (!cursor.Find(false, values.data(), 0, false, 0, r.data())) throw EVEDRIXEngineError(VEDRIX_RECNOTFOUND);
}

std::int32_t IdOf(TLocalDataCursor& cursor, const Record& r) {
  std::int32_t id = 0;
  bool blank = true;
  cursor.Layout().GetField(kId, r.data(), &id, blank);
  return id;
}

struct TCase {
  const char* Name;
  // Bytes the writer's disk takes during the commit; < 0: the caller rolls
  // the transaction back instead of committing it.
  std::int64_t Budget;
};

TEST(RolledBackStampsProcessTest, AWritersCursorSeesAnotherProcessesCommitAfterItsTransactionWentBack) {
  const TCase cases[] = {{"rolled back by the caller", -1},
                         {"commit refused by a full disk", 0},
                         {"commit cut short by a full disk", 300}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataEngine engine;
    cursor_testing::InitializeProcessTestEngine(engine);
    testing_files::TScratchDir dir;
    {
      TLocalDataSession* session = StartLocalDataSession(engine);
      TDataDirectory* directory = Open(*session, dir);
      {
        TLocalDataCursor creator(*directory);
        creator.SetTableName("Items");
        creator.SetExclusive(true);
        std::vector<TFieldDefinition> fields = Numbered({Field("Id", dtINTEGER), Field("Name", dtSTRING, 20)});
        TIndexSlots slots{};
        slots[0] = Index("", {kId}, true);
        creator.CreateTable({}, fields, 0, slots);
      }
      {
        auto cursor = OpenItems(*directory);
        for (std::int32_t id = 10; id <= 100; id += 10) Insert(*cursor, id);
      }
      session->CloseDataDirectory(directory, false);
    }

    test::TPipe results;
    // Forked before any process opens the table again: an inherited open
    // file would share its locks.
    test::TChildProcess other([&](test::TChildChannel& channel) {
      if (channel.Receive() != 'g') return 50;
      TLocalDataSession* session = StartLocalDataSession(engine);
      TDataDirectory* directory = Open(*session, dir);
      auto cursor = OpenItems(*directory);
      // As many changes as the writer's transaction made.
      results.Send(CodeOf([&] {
        Insert(*cursor, 5);
        Insert(*cursor, 6);
      }));
      return 0;
    });
    test::TChildProcess writer([&](test::TChildChannel& channel) {
      TByteBudgetWrites writes;
      TScopedFileOperations scoped(writes);
      writes.Spare(kUndoJournalExtension);
      TLocalDataSession* session = StartLocalDataSession(engine);
      TDataDirectory* directory = Open(*session, dir);
      auto cursor = OpenItems(*directory);
      Record r;
      results.Send(CodeOf([&] {
        directory->StartTransaction(false, nullptr);
        Insert(*cursor, 51);
        Insert(*cursor, 52);
        if (c.Budget < 0) {
          directory->RollbackTransaction(false);
          return;
        }
        writes.Arm(c.Budget);
        try {
          directory->CommitTransaction(false, true, false);
        } catch (...) {
          writes.Heal();
          try {
            directory->RollbackTransaction(false);
          } catch (const EVEDRIXEngineError&) {
          }
          throw;
        }
      }));
      writes.Heal();
      if (channel.Receive() != 'g') return 50;
      // The cursor stood on record 52, which went with the transaction.
      // Wherever it stands once it sees the other process's change, the
      // next step goes to the record that follows that one by key.
      std::int32_t current = 0;
      std::int32_t next = 0;
      r.assign(cursor->Layout().RecordSize(), 0);
      results.Send(CodeOf([&] {
        cursor->Refresh();
        if (cursor->GetCurrentRecord(r.data()) == 0) current = IdOf(*cursor, r);
        if (cursor->GetNextRecord(r.data()) == 0) next = IdOf(*cursor, r);
      }));
      results.Send(current);
      results.Send(next);
      results.Send(CodeOf([&] {
        Find(*cursor, 60, r);
        cursor->DeleteRecord(r.data());
      }));
      std::int32_t count = 0;
      results.Send(CodeOf([&] {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(r.data()) == 0) ++count;
      }));
      results.Send(count);
      return 0;
    });

    EXPECT_EQ(results.Receive(), c.Budget < 0 ? 0 : VEDRIX_WRITEERR) << "the writer's transaction";
    other.Send('g');
    EXPECT_EQ(results.Receive(), 0) << "the other process's inserts";
    EXPECT_EQ(other.Wait(), 0);
    writer.Send('g');
    EXPECT_EQ(results.Receive(), 0) << "the writer's step";
    const std::int32_t current = results.Receive();
    const std::int32_t next = results.Receive();
    // The committed table: 5, 6, 10, 20, ..., 100.
    const std::int32_t expected = current == 5 ? 6 : current == 6 ? 10 : current + 10;
    EXPECT_TRUE(current == 5 || current == 6 || (current >= 10 && current < 100 && current % 10 == 0))
        << "the writer stands on " << current;
    EXPECT_EQ(next, expected) << "the record after " << current;
    EXPECT_EQ(results.Receive(), 0) << "the writer's delete of record 60";
    EXPECT_EQ(results.Receive(), 0) << "the writer's read";
    EXPECT_EQ(results.Receive(), 11) << "the records the writer reads";
    EXPECT_EQ(writer.Wait(), 0);
  }
}

}  // namespace
}  // namespace vedrix
