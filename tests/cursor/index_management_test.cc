// Adding, deleting and selecting indexes of an open table: colliding
// records are dropped from every index through the data-lost callback, a
// stopped build leaves the table as it was, deleted trees give their pages
// back, key sizes are checked at definition, and the cursor's dump and
// statistics report on one slot.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <tuple>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "full_disk_writes.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/btree/btree.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/wire/record_stream.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;

struct TAnswers {
  int asked = 0;
  int stop_at = 0;          // clear Continue on this question (0: never)
  bool stop_asking = false;  // set StopAsking on the first question
  std::vector<std::string> contexts;
};

void Answer(void* data, std::uint8_t cause, const std::string& context, bool& keep_going, bool& stop_asking) {
  auto* answers = static_cast<TAnswers*>(data);
  ++answers->asked;
  answers->contexts.push_back(std::to_string(cause) + ":" + context);
  if (answers->asked == answers->stop_at) keep_going = false;
  if (answers->stop_asking) stop_asking = true;
}

// Items: 1 Name (string 20), 2 Number (integer), 3 Code (integer), with a
// non-unique index ByCode; Numbers 1..40 with every fifth one repeated.
class IndexManagementTest : public CursorTest {
 protected:
  void SetUp() override { MakeItems("Items"); }

  void MakeItems(const std::string& name) {
    cursor_.reset();
    TIndexSlots indexes{};
    indexes[1] = Index("ByCode", {3});
    CreateTable(name, Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER),
                                Field("Code", dtINTEGER)}),
                1, indexes);
    cursor_.reset(NewCursor(name, true));
    cursor_->OpenCursor();
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    for (std::int32_t n = 1; n <= 40; ++n) {
      cursor_->InitRecord(r.data());
      const std::string name = "item " + std::to_string(n);
      std::int32_t number = n % 5 == 0 ? n - 1 : n;  // 4,4  9,9 ...
      std::int32_t code = n % 7;
      cursor_->Layout().PutField(1, r.data(), name.c_str());
      cursor_->Layout().PutField(2, r.data(), &number);
      cursor_->Layout().PutField(3, r.data(), &code);
      cursor_->AppendRecord(r.data());
    }
    cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                              .ForceDataHeader = true,
                                              .ForceIndexHeader = true});
  }

  // Runs `check` on a local cursor of the table: the test's cursor itself
  // locally; in the remote run the exclusive cursor gives the table back
  // for a local reader beside the server and opens again (on the index it
  // stood on, before the first record).
  void WithTable(const std::function<void(TLocalDataCursor&)>& check) {
    if (!Remote()) {
      check(Local(*cursor_));
      return;
    }
    const std::uint8_t pos = cursor_->IndexPos();
    cursor_->CloseCursor(false);
    {
      std::unique_ptr<TLocalDataCursor> reader(NewLocalCursor(cursor_->TableName()));
      reader->OpenCursor();
      const cursor_testing::TReadHold hold(*reader->DataTable());
      check(*reader);
    }
    cursor_->OpenCursor();
    if (pos != cursor_->IndexPos()) cursor_->SetIndexPos(pos);
  }
  // The records the last build dropped, as the local cursor counts them;
  // the remote run checks the record count instead.
  void ExpectDropped(std::int32_t count) {
    if (!Remote()) {
      EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).DroppedByLastBuild(), count);
    }
  }

  void ExpectTreesVerify() {
    WithTable([](TLocalDataCursor& reader) {
      TDataTable& table = *reader.DataTable();
      for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
        TIndexTree tree(table, pos, &reader);
        EXPECT_TRUE(tree.VerifyTree(table.Headers().RecordCount())) << "index " << int{pos};
      }
    });
  }

  // Every index verifies, holds as many keys as the table has live records,
  // and holds each live record's key pointing to it: no key is left over
  // for a dropped record.
  void ExpectOneKeyPerLiveRecord() {
    ExpectTreesVerify();
    WithTable([](TLocalDataCursor& reader) {
      TDataTable& table = *reader.DataTable();
      std::int32_t live = 0;
      for (std::int32_t n = 1; n <= table.Headers().PhysicalRecordsUsed(); ++n) {
        if (CodeOf([&] { reader.SetCurrentRecordForChange(n); }) != 0) continue;
        ++live;
        const std::vector<std::uint8_t> record = reader.CurrentRecord();
        for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
          TIndexTree tree(table, pos, &reader);
          EXPECT_TRUE(tree.KeyPointsToRecord(reader.BuildKey(pos, record.data()).data(), n))
              << "record " << n << " index " << int{pos};
        }
      }
      EXPECT_EQ(live, table.Headers().RecordCount());
    });
  }

  // Every page of the index file is in a tree or on the free chain.
  void ExpectNoLostPages() {
    WithTable([](TLocalDataCursor& reader) {
      TDataTable& table = *reader.DataTable();
      std::int32_t in_trees = 0;
      for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
        std::int32_t internal = 0, internal_space = 0, external = 0, external_space = 0, keys = 0;
        TLocalCursorTestAccess(reader).GetIndexSpaceStats(pos, internal, internal_space, external, external_space,
                                                          keys);
        in_trees += internal + external;
      }
      std::int32_t free_pages = 0;
      ASSERT_TRUE(table.IndexFile().CountFreePages(&reader, free_pages));
      EXPECT_EQ(in_trees + free_pages, table.Headers().PhysicalPagesUsed());
    });
  }
  std::int32_t FreePages() {
    std::int32_t free_pages = 0;
    WithTable([&](TLocalDataCursor& reader) {
      EXPECT_TRUE(reader.DataTable()->IndexFile().CountFreePages(&reader, free_pages));
    });
    return free_pages;
  }
  std::int32_t TableFigure(const std::function<std::int32_t(TDataTable&)>& figure) {
    std::int32_t value = 0;
    WithTable([&](TLocalDataCursor& reader) { value = figure(*reader.DataTable()); });
    return value;
  }
  void DeleteAllIndexes() {
    if (!Remote()) {
      Local(*cursor_).DeleteAllIndexes();
    } else {
      dynamic_cast<TRemoteDataCursor&>(*cursor_).DeleteAllIndexes();
    }
  }

  // Numbers in the order of the current index.
  std::vector<std::int32_t> NumbersInOrder() {
    std::vector<std::int32_t> numbers;
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) {
      std::int32_t number = 0;
      bool blank = false;
      cursor_->Layout().GetField(2, r.data(), &number, blank);
      numbers.push_back(blank ? -1 : number);
    }
    return numbers;
  }

  bool BackupLeft() const { return std::filesystem::exists(FilePath("Items.ibk")); }

  std::unique_ptr<TCursorInterface> cursor_;
};

TEST_F(IndexManagementTest, DuplicatesAreDroppedFromEveryIndexWithAndWithoutACallback) {
  for (bool with_callback : {false, true}) {
    SCOPED_TRACE(with_callback);
    MakeItems(with_callback ? "Asked" : "Silent");
    TAnswers answers;
    if (with_callback) cursor_->SetDataLostCallback(&answers, Answer);
    cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
    ExpectDropped(8);
    EXPECT_EQ(cursor_->RecordCount(), 32);
    EXPECT_EQ(cursor_->IndexCount(), 2);
    ExpectTreesVerify();
    if (with_callback) {
      EXPECT_EQ(answers.asked, 8);
      EXPECT_EQ(answers.contexts.front(), "1:ByNumber");
    }
    // The second of each pair went: record 5 is deleted, 4 is not.
    cursor_->SetCurrentRecordForChange(4);
    EXPECT_EQ(CodeOf([&] { cursor_->SetCurrentRecordForChange(5); }), VEDRIX_NOCURRREC);
    // The freed slots are taken again.
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(r.data());
    std::int32_t number = 1000;
    cursor_->Layout().PutField(2, r.data(), &number);
    cursor_->AppendRecord(r.data());
    EXPECT_EQ(TRecordLayout::GetRecordNo(r.data()), 40);
    ExpectTreesVerify();
  }
}

TEST_F(IndexManagementTest, AStoppedBuildLeavesTheTableAsItWas) {
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    const std::string name = primary ? "StoppedPrimary" : "StoppedSecondary";
    MakeItems(name);
    cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                              .ForceDataHeader = true,
                                              .ForceIndexHeader = true});
    const std::string data = FileBytes(FilePath(name + ".dat"));
    const std::string index = FileBytes(FilePath(name + ".idx"));
    TAnswers answers;
    answers.stop_at = 3;
    cursor_->SetDataLostCallback(&answers, Answer);
    if (primary) {
      cursor_->AddPrimaryIndex(Index("", {2}));
    } else {
      cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
    }
    EXPECT_EQ(answers.asked, 3);
    ExpectDropped(0);
    EXPECT_EQ(cursor_->IndexCount(), 1);
    EXPECT_TRUE(cursor_->AutoPrimaryIndex());
    EXPECT_EQ(cursor_->RecordCount(), 40);
    EXPECT_FALSE(std::filesystem::exists(FilePath(name + ".ibk")));
    ExpectOneKeyPerLiveRecord();
    ExpectNoLostPages();
    cursor_.reset();
    // Byte for byte, apart from the headers' update stamps and write times.
    const std::string data_after = FileBytes(FilePath(name + ".dat"));
    const std::string index_after = FileBytes(FilePath(name + ".idx"));
    ASSERT_EQ(data_after.size(), data.size());
    ASSERT_EQ(index_after.size(), index.size());
    EXPECT_EQ(data_after.substr(4, 59), data.substr(4, 59));
    EXPECT_EQ(data_after.substr(71), data.substr(71));
    EXPECT_EQ(index_after.substr(4), index.substr(4));
  }
}

TEST_F(IndexManagementTest, APrimaryIndexBuildDropsCollidingRecordsFromTheSecondaryIndexesToo) {
  cursor_->AddSecondaryIndex(Index("ByName", {1}, true));
  ExpectDropped(0);
  TAnswers answers;
  cursor_->SetDataLostCallback(&answers, Answer);
  cursor_->AddPrimaryIndex(Index("ignored", {2}));
  EXPECT_EQ(answers.asked, 8);
  EXPECT_EQ(answers.contexts.front(), "1:Primary");
  ExpectDropped(8);
  EXPECT_EQ(cursor_->RecordCount(), 32);
  EXPECT_FALSE(cursor_->AutoPrimaryIndex());
  const TIndexDefinition& primary = cursor_->GetIndexDefinition(0);
  EXPECT_EQ(primary.IndexName, "");
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeySize, 5);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  EXPECT_FALSE(BackupLeft());
  // The cursor stands before the first record of the new primary order.
  EXPECT_EQ(cursor_->IndexPos(), 0);
  EXPECT_TRUE(cursor_->Bof());
  ExpectOneKeyPerLiveRecord();
  // The automatic index's pages went back to the free chain.
  ExpectNoLostPages();
  const std::vector<std::int32_t> numbers = NumbersInOrder();
  ASSERT_EQ(numbers.size(), 32u);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());

  // A declared primary index is not replaced; nothing changes.
  EXPECT_EQ(CodeOf([&] { cursor_->AddPrimaryIndex(Index("", {3})); }), VEDRIX_PRIMARYKEYREDEFINE);
  EXPECT_FALSE(BackupLeft());
  EXPECT_EQ(cursor_->GetIndexDefinition(0).KeyFields[0], 2);
  EXPECT_EQ(cursor_->RecordCount(), 32);
  ExpectOneKeyPerLiveRecord();
  // And the records dropped stay gone after a reopen.
  cursor_.reset();
  cursor_.reset(NewCursor("Items", true));
  cursor_->OpenCursor();
  EXPECT_EQ(cursor_->RecordCount(), 32);
  ExpectOneKeyPerLiveRecord();
}

TEST_F(IndexManagementTest, SuppressKeyViolationDropsWithoutAsking) {
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    MakeItems(primary ? "Primary" : "Secondary");
    TAnswers answers;
    cursor_->SetDataLostCallback(&answers, Answer);
    const TIndexBuildOptions options{.SuppressKeyViolation = true};
    if (primary) {
      cursor_->AddPrimaryIndex(Index("", {2}), options);
    } else {
      cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true), options);
    }
    EXPECT_EQ(answers.asked, 0);
    ExpectDropped(8);
    ExpectOneKeyPerLiveRecord();
  }
}

struct TProgress {
  std::vector<std::uint16_t> reported;
  std::uint16_t throw_at = 101;  // raise once this value is reported
};

void Progress(void* data, std::uint16_t percent) {
  auto* progress = static_cast<TProgress*>(data);
  progress->reported.push_back(percent);
  if (percent >= progress->throw_at) throw std::runtime_error("stopped by the progress hook");
}

TEST_F(IndexManagementTest, ProgressGrowsByTheSessionStepAndEndsAt100) {
  cursor_->DataSession().SetProgress(4);
  TProgress progress;
  cursor_->SetProgressCallback(&progress, Progress);
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}));
  ASSERT_FALSE(progress.reported.empty());
  EXPECT_EQ(progress.reported.back(), 100);
  EXPECT_EQ(std::count(progress.reported.begin(), progress.reported.end(), 100), 1);
  std::uint16_t last = 0;
  for (const std::uint16_t percent : progress.reported) {
    EXPECT_GE(percent, last + (percent == 100 ? 1 : 25)) << percent;
    last = percent;
  }
}

// The questions about colliding records come in record order between the
// progress reports, where the pass over the records meets them: records
// 5, 10, .., 40 repeat the number before them, and with a step of 10 the
// reports come at records 4, 8, .., 40.
TEST_F(IndexManagementTest, QuestionsAndProgressComeInRecordOrder) {
  struct TEvents {
    std::vector<std::string> seen;
  } events;
  cursor_->DataSession().SetProgress(10);
  cursor_->SetProgressCallback(&events, [](void* data, std::uint16_t percent) {
    static_cast<TEvents*>(data)->seen.push_back("progress " + std::to_string(percent));
  });
  cursor_->SetDataLostCallback(&events, [](void* data, std::uint8_t cause, const std::string& context,
                                           bool& /*keep_going*/, bool& /*stop_asking*/) {
    static_cast<TEvents*>(data)->seen.push_back("lost " + std::to_string(cause) + ":" + context);
  });
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
  const std::vector<std::string> expected = {
      "progress 10", "lost 1:ByNumber", "progress 20", "lost 1:ByNumber", "progress 30", "lost 1:ByNumber",
      "progress 40", "lost 1:ByNumber", "progress 50", "progress 60", "lost 1:ByNumber", "progress 70",
      "lost 1:ByNumber", "progress 80", "lost 1:ByNumber", "progress 90", "lost 1:ByNumber", "progress 100"};
  EXPECT_EQ(events.seen, expected);
  EXPECT_EQ(NumbersInOrder(), std::vector<std::int32_t>({1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19,
                                                         21, 22, 23, 24, 26, 27, 28, 29, 31, 32, 33, 34, 36, 37,
                                                         38, 39}));
  ExpectOneKeyPerLiveRecord();
}

// An exception in the middle of a build (here from the progress hook) puts
// the index file back from its backup; the automatic index freed for a new
// primary index is back as well.
TEST_F(IndexManagementTest, ABuildThatRaisesLeavesTheTableAsItWas) {
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    MakeItems(primary ? "RaisedPrimary" : "RaisedSecondary");
    TProgress progress;
    progress.throw_at = 50;
    cursor_->SetProgressCallback(&progress, Progress);
    EXPECT_THROW(
        {
          if (primary) {
            cursor_->AddPrimaryIndex(Index("", {2}));
          } else {
            cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
          }
        },
        std::runtime_error);
    if (Remote()) {
      // A server's progress report has no answer that could stop its
      // build: the hook's exception reaches the caller once the build has
      // run to its end, and the connection and the cursor stay in step
      // with the table as the build left it.
      cursor_->SetProgressCallback(nullptr, nullptr);
      EXPECT_EQ(cursor_->IndexCount(), primary ? 1 : 2);
      EXPECT_EQ(cursor_->RecordCount(), 32);
      EXPECT_EQ(NumbersInOrder().size(), 32u);
      ExpectOneKeyPerLiveRecord();
      continue;
    }
    EXPECT_EQ(cursor_->IndexCount(), 1);
    EXPECT_TRUE(cursor_->AutoPrimaryIndex());
    EXPECT_EQ(cursor_->RecordCount(), 40);
    EXPECT_FALSE(std::filesystem::exists(FilePath(std::string(primary ? "RaisedPrimary" : "RaisedSecondary") + ".ibk")));
    ExpectOneKeyPerLiveRecord();
    ExpectNoLostPages();
    // The cursor still reads the table in its own order.
    EXPECT_EQ(NumbersInOrder().size(), 40u);
  }
}

// Each write of a build that drops records fails in turn (that write
// alone, as a passing fault does): the table read back from the files is
// the table before the build, records and indexes alike, and no backup is
// left behind. Then the build goes through.
TEST_F(IndexManagementTest, AFailedWriteAnywhereInABuildLeavesTheTableAsItWas) {
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    const std::string name = primary ? "FailedPrimary" : "FailedSecondary";
    MakeItems(name);
    auto live_records = [&] {
      std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> live;
      for (std::int32_t n = 1; n <= cursor_->TableInfo().PhysicalRecordsUsed; ++n) {
        if (CodeOf([&] { cursor_->SetCurrentRecordForChange(n); }) == 0) live.emplace_back(n, cursor_->CurrentRecord());
      }
      return live;
    };
    const auto before = live_records();
    ASSERT_EQ(before.size(), 40u);
    testing_files::TFailingWrites failing;
    TScopedFileOperations scoped(failing);
    int nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(nth);
      failing.FailOnly(nth);
      std::string message;
      const std::int32_t code = CodeOf(
          [&] {
            if (primary) {
              cursor_->AddPrimaryIndex(Index("", {2}), {.SuppressKeyViolation = true});
            } else {
              cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true), {.SuppressKeyViolation = true});
            }
          },
          &message);
      const bool failed_a_write = failing.Writes() >= nth;
      failing.Heal();
      if (code == 0) {
        EXPECT_FALSE(failed_a_write) << "a failed write was reported as success";
        break;
      }
      ASSERT_EQ(code, VEDRIX_WRITEERR) << message;
      cursor_.reset(NewCursor(name, true));
      cursor_->OpenCursor();
      EXPECT_EQ(cursor_->IndexCount(), 1);
      EXPECT_TRUE(cursor_->AutoPrimaryIndex());
      EXPECT_EQ(cursor_->RecordCount(), 40);
      EXPECT_TRUE(live_records() == before) << "the records differ from those before the build";
      ExpectOneKeyPerLiveRecord();
      ExpectNoLostPages();
      for (const char* extension : {".ibk", ".dbk", ".bbk"}) {
        EXPECT_FALSE(std::filesystem::exists(FilePath(name + extension))) << extension;
      }
    }
    EXPECT_GT(nth, 3) << "the build wrote too little to test";
    ExpectDropped(8);
    EXPECT_EQ(cursor_->RecordCount(), 32);
    ExpectOneKeyPerLiveRecord();
    ExpectNoLostPages();
  }
}

// NULL keys in a unique index: a NULL key is its flag byte 0 followed by
// zeros, so two NULLs are equal keys and collide like two equal values.
TEST_F(IndexManagementTest, TwoNullKeysCollideInAUniqueIndex) {
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
  std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
  cursor_->InitRecord(r.data());
  cursor_->AppendRecord(r.data());
  cursor_->InitRecord(r.data());
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(r.data()); }), VEDRIX_KEYVIOL);
  ExpectOneKeyPerLiveRecord();
}

TEST_F(IndexManagementTest, StopAskingDropsTheRestWithoutQuestions) {
  TAnswers answers;
  answers.stop_asking = true;
  cursor_->SetDataLostCallback(&answers, Answer);
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
  EXPECT_EQ(answers.asked, 1);
  ExpectDropped(8);
  ExpectTreesVerify();
}

TEST_F(IndexManagementTest, DeleteIndexFindsTheTrimmedNameInAnyCaseAndFreesItsPages) {
  cursor_->AddSecondaryIndex(Index("ByName", {1}, true));
  cursor_->AddSecondaryIndex(Index("ByNumberCode", {2, 3}));
  cursor_->SetIndexName("byname");
  EXPECT_EQ(cursor_->IndexPos(), 2);
  std::int32_t pages = 0, unused = 0, leaves = 0;
  WithTable([&](TLocalDataCursor& reader) {
    TLocalCursorTestAccess(reader).GetIndexSpaceStats(2, pages, unused, leaves, unused, unused);
  });
  pages += leaves;
  const std::int32_t free_before = FreePages();

  cursor_->DeleteIndex("  BYNAME ");
  EXPECT_EQ(cursor_->IndexPos(), 0);
  EXPECT_TRUE(cursor_->Bof());
  EXPECT_EQ(cursor_->IndexCount(), 2);
  EXPECT_EQ(cursor_->GetIndexDefinition(2).IndexName, "ByNumberCode");
  EXPECT_EQ(FreePages(), free_before + pages);
  ExpectOneKeyPerLiveRecord();
  ExpectNoLostPages();

  // The index that moved down a slot is found and walked there.
  cursor_->SetIndexName("BYNUMBERCODE");
  EXPECT_EQ(cursor_->IndexPos(), 2);
  const std::vector<std::int32_t> numbers = NumbersInOrder();
  ASSERT_EQ(numbers.size(), 40u);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  // The name setter does not trim; unknown names are refused.
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor_->SetIndexName(" ByCode"); }, &message), VEDRIX_INVALIDINDEXNAME);
  EXPECT_NE(message.find(" ByCode"), std::string::npos) << message;
  EXPECT_EQ(cursor_->IndexPos(), 2);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteIndex("Nope"); }, &message), VEDRIX_INVALIDINDEXNAME);
  EXPECT_NE(message.find("Nope"), std::string::npos) << message;
  cursor_->SetIndexName("");
  EXPECT_EQ(cursor_->IndexPos(), 0);
}

TEST_F(IndexManagementTest, DeletingThePrimaryIndexLeavesTheRecordIDIndexOverEveryRecord) {
  // The automatic index stays as it is, tree and all.
  const std::int32_t root = TableFigure([](TDataTable& t) { return t.Headers().GetRootPageNumber(0); });
  ASSERT_NE(root, 0);
  cursor_->DeleteIndex("");
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(TableFigure([](TDataTable& t) { return t.Headers().GetRootPageNumber(0); }), root);
  ExpectOneKeyPerLiveRecord();

  // A declared one is replaced by the RecordID index with every live record.
  cursor_->AddPrimaryIndex(Index("", {1}));
  ASSERT_FALSE(cursor_->AutoPrimaryIndex());
  cursor_->DeleteIndex(" ");
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(cursor_->GetIndexDefinition(0).KeySize, kRecordIDKeySize);
  EXPECT_EQ(cursor_->RecordCount(), 40);
  EXPECT_FALSE(BackupLeft());
  ExpectOneKeyPerLiveRecord();
  ExpectNoLostPages();
}

TEST_F(IndexManagementTest, DeleteAllIndexesKeepsOnlyTheRecordIDIndex) {
  cursor_->AddPrimaryIndex(Index("", {1}));
  cursor_->AddSecondaryIndex(Index("ByNumberCode", {2, 3}));
  cursor_->SetIndexPos(2);
  DeleteAllIndexes();
  EXPECT_EQ(cursor_->IndexCount(), 0);
  EXPECT_EQ(cursor_->IndexPos(), 0);
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_FALSE(BackupLeft());
  ExpectOneKeyPerLiveRecord();
  ExpectNoLostPages();
  // Freed pages are taken again by the next index.
  const std::int32_t used = TableFigure([](TDataTable& t) { return t.Headers().PhysicalPagesUsed(); });
  cursor_->AddSecondaryIndex(Index("ByCode", {3}));
  EXPECT_EQ(TableFigure([](TDataTable& t) { return t.Headers().PhysicalPagesUsed(); }), used);
  ExpectOneKeyPerLiveRecord();
}

// An index added or deleted keeps the cursor's filters (the same handles)
// and drops its range; an addition keeps the index the cursor stood on,
// physical order included, a deletion puts it on the primary index. A
// refused addition changes nothing: the cursor keeps its index, its filters
// and its range. Through a server
// the cursor takes the change from the reply and keeps them as well.
TEST_F(IndexManagementTest, IndexChangesKeepTheFiltersAndTheIndex) {
  // Numbers above 20 (records 21..40) pass the filter; Code is n % 7.
  std::vector<std::int32_t> passing;
  for (std::int32_t n = 21; n <= 40; ++n) passing.push_back(n);
  const auto number_of = [](std::int32_t n) { return n % 5 == 0 ? n - 1 : n; };
  const auto numbers = [&](std::vector<std::int32_t> records, bool by_code) {
    if (by_code) {
      std::stable_sort(records.begin(), records.end(), [](std::int32_t a, std::int32_t b) { return a % 7 < b % 7; });
    }
    std::vector<std::int32_t> result;
    for (const std::int32_t n : records) result.push_back(number_of(n));
    return result;
  };
  const auto set_code_range = [&] {
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(r.data());
    const std::int32_t low = 2;
    const std::int32_t high = 4;
    std::vector<std::uint8_t> end = r;
    cursor_->Layout().PutField(3, r.data(), &low);
    cursor_->Layout().PutField(3, end.data(), &high);
    cursor_->SetRange(false, r.data(), 1, end.data(), 1);
    ASSERT_TRUE(cursor_->RangeInEffect());
  };

  cursor_->SetIndexName("ByCode");
  TFilter* filter = cursor_->AddFilter(TAddFilterParams{.FilterExpr = "Number > 20"});
  cursor_->ActivateFilter(filter);
  set_code_range();
  const auto expect_kept = [&](std::uint8_t position, bool by_code) {
    EXPECT_EQ(cursor_->IndexPos(), position);
    EXPECT_FALSE(cursor_->RangeInEffect());
    EXPECT_TRUE(cursor_->FiltersInEffect());
    EXPECT_EQ(NumbersInOrder(), numbers(passing, by_code));
    // The caller's handle still names the filter.
    cursor_->DeactivateFilter(filter);
    EXPECT_EQ(NumbersInOrder().size(), 40u);
    cursor_->ActivateFilter(filter);
  };

  cursor_->AddSecondaryIndex(Index("ByName", {1}));
  {
    SCOPED_TRACE("secondary index added");
    expect_kept(1, true);
    EXPECT_EQ(cursor_->IndexCount(), 2);
  }

  // A refused addition changes nothing: the cursor keeps its range too.
  std::vector<std::int32_t> in_code_range;
  for (const std::int32_t n : passing) {
    if (n % 7 >= 2 && n % 7 <= 4) in_code_range.push_back(n);
  }
  const std::vector<std::tuple<const char*, std::function<void()>, int>> refusals = {
      {"name in use", [&] { cursor_->AddSecondaryIndex(Index("bycode", {2})); }, VEDRIX_INDEXEXISTS},
      {"no name", [&] { cursor_->AddSecondaryIndex(Index("", {2})); }, VEDRIX_INDEXNAMEREQUIRED},
      {"invalid name", [&] { cursor_->AddSecondaryIndex(Index("9Lives", {2})); }, VEDRIX_INVALIDINDEXNAME},
      {"no key fields", [&] { cursor_->AddSecondaryIndex(Index("NoFields", {})); }, VEDRIX_INVALIDKEY},
  };
  const std::string index_file = FileBytes(FilePath("Items.idx"));
  for (const auto& [name, refused, code] : refusals) {
    SCOPED_TRACE(name);
    set_code_range();
    EXPECT_EQ(CodeOf(refused), code);
    EXPECT_TRUE(FileBytes(FilePath("Items.idx")) == index_file) << "the index file was written";
    EXPECT_EQ(cursor_->IndexPos(), 1);
    EXPECT_TRUE(cursor_->RangeInEffect());
    EXPECT_TRUE(cursor_->FiltersInEffect());
    EXPECT_EQ(NumbersInOrder(), numbers(in_code_range, true));
    EXPECT_EQ(cursor_->IndexCount(), 2);
    EXPECT_FALSE(BackupLeft());
  }

  // A data-lost hook that raises stops the build: nothing changes but the
  // range, and the hook's exception reaches the caller.
  set_code_range();
  cursor_->SetDataLostCallback(nullptr, [](void*, std::uint8_t, const std::string&, bool&, bool&) {
    throw std::runtime_error("no records may go");
  });
  EXPECT_THROW(cursor_->AddSecondaryIndex(Index("UniqueNumber", {2}, true)), std::runtime_error);
  cursor_->SetDataLostCallback(nullptr, nullptr);
  {
    SCOPED_TRACE("build stopped by a hook");
    expect_kept(1, true);
    EXPECT_EQ(cursor_->IndexCount(), 2);
    EXPECT_FALSE(cursor_->IndexExists("UniqueNumber"));
  }

  cursor_->SetIndexPos(kPhysicalOrder);
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}));
  {
    SCOPED_TRACE("added in physical order");
    expect_kept(kPhysicalOrder, false);
    EXPECT_EQ(cursor_->IndexCount(), 3);
  }
  // The new slot is there to stand on.
  cursor_->SetIndexName("ByNumber");
  EXPECT_EQ(NumbersInOrder(), (std::vector<std::int32_t>{21, 22, 23, 24, 24, 26, 27, 28, 29, 29,
                                                         31, 32, 33, 34, 34, 36, 37, 38, 39, 39}));

  cursor_->SetIndexName("ByCode");
  set_code_range();
  cursor_->DeleteIndex(" byname ");
  {
    SCOPED_TRACE("secondary index deleted");
    expect_kept(0, false);
    EXPECT_EQ(cursor_->IndexCount(), 2);
    EXPECT_FALSE(cursor_->IndexExists("ByName"));
  }
  cursor_->SetIndexName("ByNumber");
  EXPECT_EQ(cursor_->IndexPos(), 2);

  DeleteAllIndexes();
  {
    SCOPED_TRACE("all indexes deleted");
    expect_kept(0, false);
    EXPECT_EQ(cursor_->IndexCount(), 0);
  }
  // A progress hook that raises: the cursor keeps its filter, and its
  // description is the table's as stored, whether the build went on (on a
  // server, which hears of the hook's failure only at the end) or not.
  cursor_->SetProgressCallback(nullptr, [](void*, std::uint16_t) { throw std::runtime_error("enough"); });
  EXPECT_THROW(cursor_->AddSecondaryIndex(Index("Late", {1})), std::runtime_error);
  cursor_->SetProgressCallback(nullptr, nullptr);
  {
    SCOPED_TRACE("build whose progress hook raised");
    expect_kept(0, false);
  }
  const std::uint8_t count = cursor_->IndexCount();
  cursor_->DropFilter(filter);
  EXPECT_FALSE(cursor_->FiltersInEffect());
  EXPECT_EQ(NumbersInOrder().size(), 40u);
  EXPECT_EQ(TableFigure([](TDataTable& table) { return std::int32_t{table.Headers().IndexCount()}; }), count);
}

// A cursor of a server that does not describe index changes opens again
// to learn the new structure: it stands on the index it was on after an
// addition, on the primary index after a deletion, and the new slots are
// there to use.
// A deletion that fails after it began (here: the disk is full when the
// declared primary index is to be replaced) drops the range, as any index
// change that began does; through a server the client learns so and drops
// its own, so that both ends go on without one.
TEST_F(IndexManagementTest, ADeletionThatFailsAfterItBeganDropsTheRangeOnBothEnds) {
  cursor_->AddPrimaryIndex(Index("", {1}, true));
  testing_files::TByteBudgetWrites writes;
  {
    // Installed before the table opens, so that it knows the files' names.
    TScopedFileOperations scoped(writes);
    cursor_->CloseCursor(false);
    cursor_->OpenCursor();
    cursor_->SetIndexName("ByCode");
    std::vector<std::uint8_t> low(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(low.data());
    std::vector<std::uint8_t> high = low;
    const std::int32_t two = 2;
    const std::int32_t four = 4;
    cursor_->Layout().PutField(3, low.data(), &two);
    cursor_->Layout().PutField(3, high.data(), &four);
    cursor_->SetRange(false, low.data(), 1, high.data(), 1);
    ASSERT_LT(cursor_->RecordCount(), 40);
    writes.Arm(0);
    EXPECT_NE(CodeOf([&] { cursor_->DeleteIndex(""); }), 0);
    writes.Heal();
    EXPECT_FALSE(cursor_->RangeInEffect());
    EXPECT_EQ(NumbersInOrder().size(), 40u);
    EXPECT_FALSE(cursor_->AutoPrimaryIndex());
    cursor_->CloseCursor(false);
  }
  cursor_->OpenCursor();
  EXPECT_FALSE(cursor_->AutoPrimaryIndex());
  ExpectOneKeyPerLiveRecord();
}

// A shared cursor is refused every index change before anything is done:
// it keeps its index and its range.
TEST_F(IndexManagementTest, ASharedCursorIsRefusedIndexChangesAndKeepsItsRange) {
  cursor_->CloseCursor(false);
  cursor_->SetExclusive(false);
  cursor_->OpenCursor();
  cursor_->SetIndexName("ByCode");
  std::vector<std::uint8_t> low(cursor_->Layout().RecordSize(), 0);
  cursor_->InitRecord(low.data());
  std::vector<std::uint8_t> high = low;
  const std::int32_t two = 2;
  const std::int32_t four = 4;
  cursor_->Layout().PutField(3, low.data(), &two);
  cursor_->Layout().PutField(3, high.data(), &four);
  cursor_->SetRange(false, low.data(), 1, high.data(), 1);
  const std::int32_t in_range = cursor_->RecordCount();
  ASSERT_LT(in_range, 40);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"add secondary", [&] { cursor_->AddSecondaryIndex(Index("ByName", {1})); }},
      {"add primary", [&] { cursor_->AddPrimaryIndex(Index("", {1}, true)); }},
      {"delete", [&] { cursor_->DeleteIndex("ByCode"); }},
      {"delete all", [&] { DeleteAllIndexes(); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    EXPECT_EQ(CodeOf(change.second), VEDRIX_NEEDEXCLACCESS);
    EXPECT_TRUE(cursor_->RangeInEffect());
    EXPECT_EQ(cursor_->RecordCount(), in_range);
    EXPECT_EQ(cursor_->IndexPos(), 1);
    EXPECT_EQ(cursor_->IndexCount(), 1);
  }
}

TEST_F(IndexManagementTest, ACursorOfAnOlderServerTakesTheNewStructure) {
  TCursorInterface* cursor = cursor_.get();
  std::unique_ptr<TCursorInterface> older;
  if (Remote()) {
    loopback_->Server().SetAnnouncedFeatures(kFeatureRecordStream);
    cursor_->CloseCursor(false);
    older = NewDataCursor(loopback_->NewClient(true));
    older->SetTableName("Items");
    older->SetExclusive(true);
    older->OpenCursor();
    cursor = older.get();
  }
  cursor->SetIndexName("ByCode");
  cursor->AddSecondaryIndex(Index("ByNumber", {2}, true));
  EXPECT_EQ(cursor->IndexCount(), 2);
  EXPECT_EQ(cursor->IndexPos(), 1);
  EXPECT_EQ(cursor->RecordCount(), 32);
  cursor->SetIndexName("ByNumber");
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0);
  std::int32_t number = 0;
  bool blank = false;
  cursor->Layout().GetField(2, r.data(), &number, blank);
  EXPECT_EQ(number, 39);
  cursor->DeleteIndex("ByCode");
  EXPECT_EQ(cursor->IndexCount(), 1);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_FALSE(cursor->IndexExists("ByCode"));
  cursor->SetIndexName("ByNumber");
  EXPECT_EQ(cursor->IndexPos(), 1);
}

TEST_F(IndexManagementTest, DumpAndStatisticsOfOneSlot) {
  VEDRIX_LOCAL_ONLY("dumps and measures the index pages through the local cursor's own members");
  cursor_.reset();
  TIndexSlots indexes{};
  indexes[1] = Index("ByName", {1}, true);
  TTableParams params;
  params.IndexPageSize = 1024;
  CreateTable("Letters", Numbered({Field("Name", dtSTRING, 3)}), 1, indexes, params);
  cursor_.reset(NewCursor("Letters", true));
  cursor_->OpenCursor();
  EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).DumpIndex(1), "");
  std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
  for (const char* name : {"B", "A"}) {
    cursor_->InitRecord(r.data());
    cursor_->Layout().PutField(1, r.data(), name);
    cursor_->AppendRecord(r.data());
  }
  // The primary index took page 1, ByName page 2; keys are 5 bytes (flag,
  // three characters, terminator) and print up to their first zero byte.
  EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).DumpIndex(1),
            "\r\n\r\nRoot/External Page # 2\r\n"
            "==============================\r\n"
            "Key Count: 2\r\n"
            "Total Page Size: 0\r\n"
            "==============================\r\n"
            "\x01" "A\r\n\r\nRow/Page Pointer: 2\r\n\r\n"
            "\x01" "B\r\n\r\nRow/Page Pointer: 1\r\n\r\n");
  EXPECT_EQ(TLocalCursorTestAccess(Local(*cursor_)).DumpIndex(kTextIndexSlot), "");
  EXPECT_EQ(CodeOf([&] { TLocalCursorTestAccess(Local(*cursor_)).DumpIndex(2); }), VEDRIX_INVALIDINDEXNAME);
  EXPECT_EQ(CodeOf([&] { TLocalCursorTestAccess(Local(*cursor_)).DumpIndex(32); }), VEDRIX_INVALIDINDEXNAME);
  EXPECT_EQ(CodeOf([&] { TLocalCursorTestAccess(Local(*cursor_)).DumpIndex(-1); }), VEDRIX_INVALIDINDEXNAME);

  std::int32_t internal = -1, internal_space = -1, external = -1, external_space = -1, keys = -1;
  TLocalCursorTestAccess(Local(*cursor_))
      .GetIndexSpaceStats(1, internal, internal_space, external, external_space, keys);
  EXPECT_EQ(internal, 0);
  EXPECT_EQ(internal_space, 0);
  EXPECT_EQ(external, 1);
  EXPECT_EQ(external_space, 2 * (5 + 4));
  EXPECT_EQ(keys, 2);
  TLocalCursorTestAccess(Local(*cursor_)).GetIndexFreeSpaceStats(1, internal, internal_space, external, external_space);
  EXPECT_EQ(internal, 0);
  EXPECT_EQ(external, 1);
  EXPECT_EQ(external_space, 1011 - 18);
}

// Key fields may fill a third of a page's key room; the stored key (a
// non-unique one with its RecordID) must fit 4106 bytes. A string field of
// length n keys in n + 2 bytes (value, terminator, flag).
TEST_F(IndexManagementTest, KeySizesAreCheckedAtDefinition) {
  cursor_.reset();
  struct TCase {
    const char* name;
    std::int32_t page_size;
    std::vector<std::uint16_t> lengths;  // string fields of the key
    bool unique;
    bool primary;
    bool accepted;
    std::uint16_t key_size;
  };
  const std::vector<TCase> cases = {
      // (1024 - 13) / 3 = 337
      {"Third", 1024, {335}, true, false, true, 337},
      {"ThirdPlusOne", 1024, {336}, true, false, false, 0},
      {"", 1024, {335}, true, true, true, 337},
      {"", 1024, {336}, true, true, false, 0},
      {"ThirdLoose", 1024, {335}, false, false, true, 341},
      {"ThirdLoosePlusOne", 1024, {336}, false, false, false, 0},
      // 16384-byte pages: the 4106-byte key buffers decide.
      {"Longest", 16384, {510, 510, 510, 510, 510, 510, 510, 510, 8}, true, false, true, 4106},
      {"TooLong", 16384, {510, 510, 510, 510, 510, 510, 510, 510, 9}, true, false, false, 0},
      {"LongestLoose", 16384, {510, 510, 510, 510, 510, 510, 510, 510, 4}, false, false, true, 4106},
      {"TooLongLoose", 16384, {510, 510, 510, 510, 510, 510, 510, 510, 5}, false, false, false, 0},
      {"Empty", 1024, {}, false, false, false, 0},
      {"", 1024, {}, true, true, false, 0},
  };
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.primary ? " primary" : "") + " " + std::to_string(c.lengths.size()));
    const std::string table_name = "Wide" + std::to_string(++table);
    std::vector<TFieldDefinition> fields;
    std::vector<std::uint16_t> key;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      fields.push_back(Field("S" + std::to_string(i + 1), dtSTRING, c.lengths[i]));
      key.push_back(static_cast<std::uint16_t>(i + 1));
    }
    fields.push_back(Field("N", dtINTEGER));
    TTableParams params;
    params.IndexPageSize = c.page_size;
    CreateTable(table_name, Numbered(fields), 0, {}, params);
    cursor_.reset(NewCursor(table_name, true));
    cursor_->OpenCursor();
    // Records whose keys differ only in their last bytes.
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    auto append = [&](int first, int last) {
      for (int n = first; n < last; ++n) {
        cursor_->InitRecord(r.data());
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
          std::string value(c.lengths[i], static_cast<char>('a' + i));
          value.back() = static_cast<char>('A' + n);
          cursor_->Layout().PutField(static_cast<std::int32_t>(i + 1), r.data(), value.c_str());
        }
        cursor_->AppendRecord(r.data());
      }
    };
    append(0, 12);
    std::string message;
    const TIndexDefinition definition = Index(c.name, key, c.unique);
    const std::int32_t code = CodeOf(
        [&] {
          if (c.primary) {
            cursor_->AddPrimaryIndex(definition);
          } else {
            cursor_->AddSecondaryIndex(definition);
          }
        },
        &message);
    if (!c.accepted) {
      EXPECT_EQ(code, VEDRIX_INVALIDKEY);
      EXPECT_NE(message.find(c.primary ? "Primary" : c.name), std::string::npos) << message;
      EXPECT_EQ(cursor_->IndexCount(), 0);
      EXPECT_TRUE(cursor_->AutoPrimaryIndex());
      continue;
    }
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(cursor_->GetIndexDefinition(c.primary ? 0 : 1).KeySize, c.key_size);
    ExpectDropped(0);
    // Pages of two keys work like any other.
    append(12, 24);
    ExpectOneKeyPerLiveRecord();
  }

  std::unique_ptr<TCursorInterface> shared(NewCursor("Items"));
  shared->OpenCursor();
  EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(Index("ByNumber", {2})); }), VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared->AddPrimaryIndex(Index("", {2})); }), VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared->DeleteIndex("ByCode"); }), VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { if (auto* local = dynamic_cast<TLocalDataCursor*>(shared.get())) {
                      local->DeleteAllIndexes();
                    } else {
                      dynamic_cast<TRemoteDataCursor&>(*shared).DeleteAllIndexes();
                    } }),
            VEDRIX_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace vedrix
