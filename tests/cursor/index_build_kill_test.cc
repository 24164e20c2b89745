// A unique index build that drops colliding records, killed at chosen
// writes: the build backs up the index, data and BLOB files and changes
// them in place, so a kill leaves its changes half done. The next opener of
// the table must put it back as it was before the build (all records, no
// new index) unless the build finished (the new index, the colliding
// records gone), and verify must find the table clean either way.
//
// A short run belongs to every test run; VEDRIX_LONG_TESTS=1 runs it long.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "killing_writes.h"
#include "long_tests.h"
#include "platform/file_ops.h"

namespace vedrix {
namespace {

using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

constexpr std::int32_t kRecords = 600;
constexpr std::int32_t kDistinctNames = 400;  // 200 records collide

class IndexBuildKillTest : public ::testing::Test {
 protected:
  IndexBuildKillTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    session_ = StartLocalDataSession(engine_);
  }
  ~IndexBuildKillTest() override { engine_.CloseDataSession(session_); }

  // A table of kRecords people with a memo each, numbered uniquely, whose
  // names repeat; a second index on Active.
  void MakeTable(const std::string& path) {
    TDataDirectory* directory = session_->OpenDataDirectory("db", path, false, false, false);
    {
      TLocalDataCursor creator(*directory);
      creator.SetTableName("People");
      creator.SetExclusive(true);
      std::vector<TFieldDefinition> fields = cursor_testing::PeopleFields();
      TIndexSlots slots{};
      slots[0] = Index("", {2}, true);
      slots[1] = Index("ByActive", {3});
      creator.CreateTable(TTableParams{}, fields, 1, slots, {.OpenAfterCreate = true});
      Record r(creator.Layout().RecordSize(), 0);
      for (std::int32_t n = 1; n <= kRecords; ++n) {
        creator.InitRecord(r.data());
        const std::string name = "P" + std::to_string(n % kDistinctNames);
        const std::uint16_t active = n % 3 == 0 ? 1 : 0;
        creator.Layout().PutField(1, r.data(), name.c_str());
        creator.Layout().PutField(2, r.data(), &n);
        creator.Layout().PutField(3, r.data(), &active);
        const std::string notes(200 + n % 50, static_cast<char>('a' + n % 26));
        creator.OpenBlob(4, r.data(), 2);
        creator.PutBlob(4, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
        creator.AppendRecord(r.data());
      }
    }
    session_->CloseDataDirectory(directory, false);
  }

  // The build, in this process or a child; answers the writes it made.
  int Build(const std::string& path, int kill_at) {
    testing_files::TKillingWrites counter(kill_at);
    TScopedFileOperations installed(counter);
    TLocalDataSession* session = StartLocalDataSession(engine_);
    TDataDirectory* directory = session->OpenDataDirectory("db", path, false, false, false);
    {
      TLocalDataCursor cursor(*directory);
      cursor.SetTableName("People");
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      cursor.AddSecondaryIndex(Index("ByName", {1}, true), TIndexBuildOptions{.SuppressKeyViolation = true});
    }
    session->CloseDataDirectory(directory, false);
    engine_.CloseDataSession(session);
    return counter.Writes();
  }

  // Opens the table as the next user does, counts its records, says
  // whether it has the new index and verifies it.
  struct TState {
    std::int32_t records = -1;
    bool indexed = false;
    bool clean = false;
    std::string finding;
  };
  TState Inspect(const std::string& path) {
    TState state;
    TDataDirectory* directory = session_->OpenDataDirectory("db", path, false, false, false);
    {
      TLocalDataCursor reader(*directory);
      reader.SetTableName("People");
      reader.OpenCursor();
      state.indexed = reader.IndexCount() == 2;
      Record r(reader.Layout().RecordSize(), 0);
      state.records = 0;
      reader.SetToBegin();
      while (reader.GetNextRecord(r.data()) == 0) ++state.records;
    }
    {
      TLocalDataCursor verifier(*directory);
      verifier.SetTableName("People");
      verifier.SetExclusive(true);
      std::vector<std::string> findings;
      verifier.SetLogCallback(&findings, [](void* data, const std::string& line) {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
      });
      state.clean = verifier.RepairTable(true, false, false, false, false, false);
      if (!findings.empty()) state.finding = findings.front();
    }
    session_->CloseDataDirectory(directory, false);
    return state;
  }

  TDataEngine engine_;
  TLocalDataSession* session_ = nullptr;
};

TEST_F(IndexBuildKillTest, TheNextOpenerUndoesABuildKilledAtAnyWrite) {
  // The writes of a whole build, counted on a table of its own.
  testing_files::TScratchDir counted;
  MakeTable(counted.Path());
  const int writes = Build(counted.Path(), 0);
  const TState built = Inspect(counted.Path());
  ASSERT_TRUE(built.indexed);
  ASSERT_EQ(built.records, kDistinctNames);
  ASSERT_TRUE(built.clean) << built.finding;
  ASSERT_GT(writes, 10);

  const int kills = vedrix::test::LongTestsWanted() ? 120 : 16;
  int undone = 0;
  for (int run = 0; run < kills && !HasFailure(); ++run) {
    // Spread over the whole build, its first and last writes included.
    const int kill_at = 1 + static_cast<int>(static_cast<std::int64_t>(run) * (writes - 1) / (kills - 1));
    SCOPED_TRACE("killed at write " + std::to_string(kill_at) + " of " + std::to_string(writes));
    testing_files::TScratchDir dir;
    MakeTable(dir.Path());
    test::TChildProcess child([&] {
      Build(dir.Path(), kill_at);
      return 0;
    });
    ASSERT_EQ(child.Wait(), -1) << "the build was not killed";
    const TState state = Inspect(dir.Path());
    EXPECT_TRUE(state.clean) << state.finding;
    if (state.indexed) {
      EXPECT_EQ(state.records, kDistinctNames);
    } else {
      EXPECT_EQ(state.records, kRecords);
      ++undone;
    }
    // No backup of the build outlives the open that undid or kept it.
    for (const char* extension : {".ibk", ".dbk", ".bbk"}) {
      EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/People" + extension)) << extension;
    }
  }
  EXPECT_GT(undone, 0);
}

}  // namespace
}  // namespace vedrix
