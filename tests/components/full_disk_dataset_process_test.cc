// A writer whose disk is full (every write refused, also in place) works as
// a program does, through a table dataset and the database's transactions:
// each of its changes fails with the write error part-way through its flush
// and leaves its journal beside the files; the program cancels the
// dataset's edit or rolls the transaction back. The cancel reads to place
// the cursor, which has to undo the journal first and cannot while the disk
// is full: it raises, yet the dataset leaves the edit or insert state and
// gives back the record lock. A second process, which has room, commits
// changes to the same records between them. Once the disk has room again
// the writer finds a record by its key and deletes it, and the table holds
// the committed changes and nothing else.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../child_process.h"
#include "component_test_util.h"
#include "cursor/full_disk_writes.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"
#include "engine/core/table_undo_journal.h"
#include "engine/lib/error_codes.h"
#include "platform/file_ops.h"

namespace vedrix::testing_components {
namespace {

using testing_files::TByteBudgetWrites;

constexpr std::int32_t kRecords = 40;

std::string NameOf(std::int32_t id, std::int32_t version) {
  return "item" + std::to_string(id) + "v" + std::to_string(version);
}
std::string NotesOf(std::int32_t id, std::int32_t version) {
  std::string notes;
  for (int i = 0; i < 4 + (id + version) % 5; ++i) {
    notes += "notes of record " + std::to_string(id) + " version " + std::to_string(version) + ";";
  }
  return notes;
}

// The objects one process needs: globals, database Main, table Items.
struct TProcessSide {
  TProcessSide(const std::string& path, TLockProtocol protocol) {
    globals.Session().SetLockRetryCount(1);
    globals.Session().SetLockWaitTime(5);
    globals.Session().SetLockProtocol(protocol);
    db.SetDatabaseName("Main");
    db.SetDirectory(path);
    table.SetDatabaseName("Main");
    table.SetTableName("Items");
  }
  ~TProcessSide() { table.Close(); }
  TVEDRIXGlobals globals;
  TVEDRIXDatabase db;
  TVEDRIXTable table;
};

void PutValues(TVEDRIXTable& table, std::int32_t id, std::int32_t version) {
  table.FieldByName("Id").SetAsInteger(id);
  table.FieldByName("Name").SetAsString(NameOf(id, version));
  table.FieldByName("Notes").SetAsString(NotesOf(id, version));
  table.FieldByName("Grp").SetAsInteger((id + version) % 4);
}

// Posts the values; a failed post is cancelled as a program does, which
// may fail as well while the disk is full (the failure is the post's).
void PostOrCancel(TVEDRIXTable& table, std::int32_t id, std::int32_t version) {
  try {
    PutValues(table, id, version);
    table.Post();
  } catch (...) {
    try {
      table.Cancel();
    } catch (const EVEDRIXEngineError&) {
    }
    throw;
  }
}

void Insert(TVEDRIXTable& table, std::int32_t id, std::int32_t version) {
  table.Append();
  PostOrCancel(table, id, version);
}

// Finds record `id` by its key (8710 when it is not there).
void Find(TVEDRIXTable& table, std::int32_t id) {
  if (!table.FindKey({TVariant(id)})) throw EVEDRIXEngineError(VEDRIX_RECNOTFOUND);
}

void Modify(TVEDRIXTable& table, std::int32_t id, std::int32_t version) {
  Find(table, id);
  table.Edit();
  PostOrCancel(table, id, version);
}

// Runs `changes` in one transaction of the database, rolled back when a
// change or the commit fails.
void InTransaction(TVEDRIXDatabase& db, const std::function<void()>& changes) {
  db.StartTransaction();
  try {
    changes();
    db.Commit();
  } catch (...) {
    try {
      db.Rollback();
    } catch (const EVEDRIXEngineError&) {
    }
    throw;
  }
}

// The table's records in words (id, name, length of the notes), read
// through `table` in key order.
std::string Contents(TVEDRIXTable& table) {
  std::string text;
  table.Refresh();
  for (table.First(); !table.Eof(); table.Next()) {
    text += table.FieldByName("Id").AsString() + "=" + table.FieldByName("Name").AsString() + ":" +
            std::to_string(table.FieldByName("Notes").AsString().size()) + ";";
  }
  return text;
}

std::string Expected(const std::map<std::int32_t, std::int32_t>& model) {
  std::string text;
  for (const auto& [id, version] : model) {
    text += std::to_string(id) + "=" + NameOf(id, version) + ":" + std::to_string(NotesOf(id, version).size()) + ";";
  }
  return text;
}

void SendText(test::TPipe& pipe, const std::string& text) {
  pipe.Send(static_cast<std::int32_t>(text.size()));
  for (const char c : text) pipe.Send(c);
}
std::string ReceiveText(test::TPipe& pipe) {
  std::string text(static_cast<std::size_t>(std::max(pipe.Receive(), 0)), '\0');
  for (char& c : text) c = static_cast<char>(pipe.Receive());
  return text;
}

struct TCase {
  const char* Name;
  TLockProtocol Protocol;
  // Bytes of each flush that land before the disk refuses the rest: with
  // part of a flush in the files the journal stays, and the read that
  // places the cursor for the cancel has to undo it first.
  std::int64_t Budget;
};

class FullDiskDataSetProcessTest : public ::testing::TestWithParam<TCase> {
 protected:
  TScratchDir dir_;
};

TEST_P(FullDiskDataSetProcessTest, ADeleteAfterChangesFailedOnAFullDiskFindsTheRecordItStandsOn) {
  const TCase& param = GetParam();
  const std::string path = dir_.Path();
  {
    TProcessSide side(path, param.Protocol);
    side.db.Execute(
        "CREATE TABLE Items (Id INTEGER, Name VARCHAR(30), Notes MEMO, Grp INTEGER, PRIMARY KEY (Id))");
    side.db.Execute("CREATE UNIQUE INDEX ByName ON Items (Name)");
    side.db.Execute("CREATE INDEX ByGroup ON Items (Grp)");
    side.table.Open();
    for (std::int32_t id = 1; id <= kRecords; ++id) Insert(side.table, id, 0);
  }

  // The writer's changes, each failing on the full disk, and what the other
  // process commits after each: the same records, changed its own way.
  struct TStep {
    std::function<void(TVEDRIXDatabase&, TVEDRIXTable&)> Writer;
    std::vector<std::int32_t> OtherModifies;
    std::vector<std::int32_t> OtherInserts;
  };
  const std::vector<TStep> steps = {
      {[](TVEDRIXDatabase&, TVEDRIXTable& t) { Insert(t, 1001, 2); }, {}, {1001}},
      {[](TVEDRIXDatabase&, TVEDRIXTable& t) { Modify(t, 26, 2); }, {26}, {2001}},
      {[](TVEDRIXDatabase&, TVEDRIXTable& t) { Modify(t, 7, 2); }, {7}, {2002}},
      {[](TVEDRIXDatabase& d, TVEDRIXTable& t) {
         InTransaction(d, [&] {
           Modify(t, 38, 2);
           Insert(t, 1002, 2);
         });
       },
       {38},
       {1002}},
      {[](TVEDRIXDatabase& d, TVEDRIXTable& t) {
         InTransaction(d, [&] {
           for (std::int32_t id = 1003; id <= 1005; ++id) Insert(t, id, 2);
         });
       },
       {},
       {1003, 2003}},
  };
  // What the table holds at the end: the other process's changes, and
  // record 26 deleted.
  std::map<std::int32_t, std::int32_t> model;
  for (std::int32_t id = 1; id <= kRecords; ++id) model[id] = 0;
  for (const TStep& step : steps) {
    for (const std::int32_t id : step.OtherModifies) model[id] = 1;
    for (const std::int32_t id : step.OtherInserts) model[id] = 1;
  }
  model.erase(26);
  const std::string expected = Expected(model);

  test::TPipe results;
  test::TChildProcess other([&](test::TChildChannel& channel) {
    TProcessSide side(path, param.Protocol);
    side.table.Open();
    for (const TStep& step : steps) {
      if (channel.Receive() != 'g') return 50;
      results.Send(CodeOf([&] {
        for (const std::int32_t id : step.OtherModifies) Modify(side.table, id, 1);
        for (const std::int32_t id : step.OtherInserts) Insert(side.table, id, 1);
      }));
    }
    return 0;
  });
  test::TChildProcess writer([&](test::TChildChannel& channel) {
    // Installed before the table opens, so that it knows the files' names.
    TByteBudgetWrites writes;
    TScopedFileOperations scoped(writes);
    writes.Spare(kUndoJournalExtension);
    TProcessSide side(path, param.Protocol);
    side.table.Open();
    for (const TStep& step : steps) {
      if (channel.Receive() != 'g') return 50;
      writes.Arm(param.Budget);
      results.Send(CodeOf([&] { step.Writer(side.db, side.table); }));
      results.Send(static_cast<std::int32_t>(side.table.State()));
    }
    if (channel.Receive() != 'g') return 50;
    // Room again.
    writes.Heal();
    std::string message;
    results.Send(CodeOf(
        [&] {
          Find(side.table, 26);
          side.table.Delete();
        },
        &message));
    SendText(results, message);
    std::string contents;
    results.Send(CodeOf([&] { contents = Contents(side.table); }));
    SendText(results, contents);
    return 0;
  });

  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i + 1));
    writer.Send('g');
    EXPECT_EQ(results.Receive(), VEDRIX_WRITEERR) << "the writer's change on the full disk";
    EXPECT_EQ(results.Receive(), static_cast<std::int32_t>(TDataSetState::dsBrowse))
        << "the writer's dataset after the cancel";
    other.Send('g');
    EXPECT_EQ(results.Receive(), 0) << "the other process's change";
  }
  EXPECT_EQ(other.Wait(), 0);
  writer.Send('g');
  EXPECT_EQ(results.Receive(), 0) << "the writer's delete of record 26 once the disk had room";
  EXPECT_EQ(ReceiveText(results), "");
  EXPECT_EQ(results.Receive(), 0) << "the writer's read";
  EXPECT_EQ(ReceiveText(results), expected) << "the writer's records";
  EXPECT_EQ(writer.Wait(), 0);

  // A later process sees the same, and verify finds the table clean.
  TProcessSide side(path, param.Protocol);
  side.table.Open();
  EXPECT_EQ(Contents(side.table), expected);
  side.table.Close();
  EXPECT_TRUE(side.table.VerifyTable());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskDataSetProcessTest,
    ::testing::Values(TCase{"PessimisticFailedModify", TLockProtocol::lpPessimistic, 300},
                      TCase{"PessimisticFailedInsert", TLockProtocol::lpPessimistic, 3000},
                      TCase{"OptimisticFailedModify", TLockProtocol::lpOptimistic, 300}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vedrix::testing_components
