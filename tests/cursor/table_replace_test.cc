// A table replacement (optimise, alter) that a killed process left behind:
// the next open finds the journal and leaves one whole table under the
// name, the old one before the first rename, the new one after. Then real
// processes killed at random points of optimise and alter: the table
// always opens with either the old or the new records, and its trees
// verify. VEDRIX_LONG_TESTS=1 runs a few hundred kills instead of a few.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "engine/cursor/record_layout.h"
#include "maintenance_fixture.h"
#include "engine/core/table_replace.h"
#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::MaintenanceTest;
using cursor_testing::TTableImage;

namespace fs = std::filesystem;

class TableReplaceTest : public MaintenanceTest {
 protected:
  // Stock (old, 30 records written) and Built (the new table, 45).
  void SetUp() override {
    MakeStock("Stock", 30);
    MakeStock("Built", 45);
    old_ = ImageOf("Stock");
    built_ = ImageOf("Built");
  }
  void WriteJournal(const std::string& text) {
    std::ofstream(FilePath("Stock.rpl"), std::ios::binary) << text;
  }
  void Move(const std::string& from, const std::string& to) {
    fs::rename(FilePath(from), FilePath(to));
  }
  bool Exists(const std::string& file) { return fs::exists(FilePath(file)); }

  TTableImage old_;
  TTableImage built_;
};

TEST_F(TableReplaceTest, AJournalBeforeTheFirstRenameKeepsTheOldTable) {
  WriteJournal("VEDRIX table replacement\nBuilt\nAside\n1\n");
  EXPECT_EQ(ImageOf("Stock"), old_);
  EXPECT_FALSE(Exists("Stock.rpl"));
  EXPECT_FALSE(Exists("Built.dat"));
  EXPECT_FALSE(Exists("Stock.dbk"));
}

TEST_F(TableReplaceTest, AJournalAfterTheFirstRenameCompletesTheReplacement) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> moves;
  };
  const TCase cases[] = {
      {"old data file aside", {{"Stock.dat", "Aside.dat"}}},
      {"old files aside", {{"Stock.dat", "Aside.dat"}, {"Stock.idx", "Aside.idx"}, {"Stock.blb", "Aside.blb"}}},
      {"new data file in place",
       {{"Stock.dat", "Aside.dat"}, {"Stock.idx", "Aside.idx"}, {"Stock.blb", "Aside.blb"}, {"Built.dat", "Stock.dat"}}},
      {"new data and index files in place",
       {{"Stock.dat", "Aside.dat"}, {"Stock.idx", "Aside.idx"}, {"Stock.blb", "Aside.blb"}, {"Built.dat", "Stock.dat"},
        {"Built.idx", "Stock.idx"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [from, to] : c.moves) Move(from, to);
    WriteJournal("VEDRIX table replacement\nBuilt\nAside\n1\n");
    EXPECT_EQ(ImageOf("Stock"), built_);
    ExpectTreesVerify("Stock");
    EXPECT_FALSE(Exists("Stock.rpl"));
    EXPECT_FALSE(Exists("Built.dat") || Exists("Built.idx") || Exists("Built.blb"));
    EXPECT_FALSE(Exists("Aside.dat") || Exists("Aside.idx") || Exists("Aside.blb"));
    EXPECT_TRUE(Exists("Stock.dbk") && Exists("Stock.ibk") && Exists("Stock.bbk"));
    for (const char* backup : {"Stock.dbk", "Stock.ibk", "Stock.bbk"}) fs::remove(FilePath(backup));
  }
}

TEST_F(TableReplaceTest, APartlyWrittenJournalIsDropped) {
  WriteJournal("VEDRIX table replacement\nBuil");
  EXPECT_EQ(ImageOf("Stock"), old_);
  EXPECT_FALSE(Exists("Stock.rpl"));
}

// A journal another process holds open: that process still works on the
// table, and an open waits for nobody - 11013.
TEST_F(TableReplaceTest, AJournalHeldByAnotherProcessRefusesTheOpen) {
  WriteJournal("VEDRIX table replacement\nBuilt\nAside\n0\n");
  CloseDirectory();
  test::TChildProcess child([&](test::TChildChannel& channel) {
    TEngineFile journal;
    journal.SetFileName(FilePath("Stock.rpl"));
    journal.SetExclusive(true);
    journal.OpenFile();
    channel.Send('o');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'o');
  ReopenDirectory();
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Stock"));
  EXPECT_EQ(CodeOf([&] { cursor->OpenCursor(); }), VEDRIX_OSEACCES);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ImageOf("Stock"), old_);
}

// ---------------------------------------------------------------------------
// Killed processes

int KillRuns() {
  return vedrix::test::LongTestsWanted() ? 300 : 4;
}

class KilledMaintenanceTest : public MaintenanceTest {
 protected:
  // Runs `work` in a child killed after a random delay of up to `max_ms`,
  // then checks the table through `check`. The fixture's directory is closed
  // around the fork.
  void KillRuns(const std::function<void(TLocalDataCursor&)>& work, int max_ms,
                const std::function<void()>& check) {
    std::mt19937 random(20261212);
    const int runs = vedrix::KillRuns();
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE(run);
      CloseDirectory();
      test::TChildProcess child([&](test::TChildChannel& channel) {
        TLocalDataSession* session = StartLocalDataSession(engine_);
        TDataDirectory* directory = session->OpenDataDirectory("db", dir_.Path(), false, false, false);
        channel.Send('s');
        for (;;) {
          TLocalDataCursor cursor(*directory);
          cursor.SetTableName("Stock");
          cursor.SetExclusive(true);
          work(cursor);
        }
        return 0;
      });
      ASSERT_EQ(child.Receive(), 's');
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_ms * 1000)(random)));
      child.Kill();
      child.Wait();
      ReopenDirectory();
      check();
    }
  }
};

TEST_F(KilledMaintenanceTest, AKilledOptimiseLeavesTheOldOrTheNewTable) {
  MakeStock("Stock", 150);
  const TTableImage before = ImageOf("Stock");
  int index = 0;
  KillRuns(
      [&](TLocalDataCursor& cursor) {
        ++index;
        cursor.OptimizeTable(index % 2 == 0 ? "ByName" : "", index % 3 == 0);
      },
      150,
      [&] {
        EXPECT_EQ(ImageOf("Stock"), before);
        ExpectTreesVerify("Stock");
      });
}

TEST_F(KilledMaintenanceTest, AKilledAlterLeavesTheOldOrTheNewTable) {
  MakeStock("Stock", 150);
  const TTableImage before = ImageOf("Stock");
  KillRuns(
      [&](TLocalDataCursor& cursor) {
        // Adds a field Extra when the table lacks it, drops it otherwise.
        cursor.OpenCursor();
        std::vector<TFieldDefinition> fields;
        for (const TFieldDefinition* f : cursor.StoredFieldDefinitions()) fields.push_back(*f);
        TIndexSlots indexes{};
        const std::uint8_t count = cursor.DataTable()->Headers().IndexCount();
        for (std::uint8_t slot = 0; slot <= count; ++slot) indexes[slot] = cursor.GetIndexDefinition(slot);
        TTableParams params;
        params.BlobBlockSize = cursor.BlobBlockSize();
        params.IndexPageSize = cursor.IndexPageSize();
        params.LastAutoIncID = -1;
        cursor.CloseCursor(false);
        if (fields.size() == 4) {
          TFieldDefinition extra = cursor_testing::Field("Extra", dtINTEGER);
          extra.FieldNum = 99;
          extra.Default = "7";
          fields.push_back(extra);
        } else {
          fields.pop_back();
        }
        cursor.AlterTable(params, fields, count, indexes, {.SuppressBackups = fields.size() == 4});
      },
      150,
      [&] {
        // The first four fields' images equal the old ones, whatever the
        // structure is now.
        std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Stock"));
        cursor->OpenCursor();
        const std::uint16_t fields = cursor->Layout().FieldCount();
        EXPECT_TRUE(fields == 4 || fields == 5);
        TTableImage image = MaintenanceTest::Image(*cursor);
        ASSERT_EQ(image.size(), before.size());
        // Name 22, Number 5, Code 5 and Notes 9 bytes lead the field area.
        constexpr std::size_t kStockFieldBytes = 41;
        for (auto& [id, record] : image) {
          const cursor_testing::TRecordImage& old = before.at(id);
          EXPECT_EQ(record.Blobs, old.Blobs);
          EXPECT_EQ(record.Fields.substr(0, kStockFieldBytes), old.Fields.substr(0, kStockFieldBytes));
        }
        ExpectTreesVerify(*cursor);
      });
}

}  // namespace
}  // namespace vedrix
