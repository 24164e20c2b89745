// The record writer and its change journal as parts of their own: the
// journal's check must notice each kind of damage that would make its undo
// corrupt the indexes (an index the table lacks, a key of the wrong size,
// an index journaled twice or out of order, a key of another record, a
// BLOB buffer the cursor no longer holds, steps left after the change
// ended), and an undo of a sound journal must give the trees back as they
// were. The writer's own check covers the edit's image, the running
// change and the index trees it keeps.
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/record_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "cursor_fixture.h"
#include "engine/btree/btree.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/change_journal.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;
using cursor_testing::Index;
using cursor_testing::PeopleFields;
using Record = std::vector<std::uint8_t>;
using TKeyEntry = TChangeJournal::TKeyEntry;

class RecordWriterTest : public CursorTest {
 protected:
  void SetUp() override {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByNumber", {2});
    CreateTable("People", PeopleFields(), 1, indexes);
    cursor_.reset(NewCursor("People", true));
    cursor_->OpenCursor();
    for (std::int32_t n = 1; n <= 3; ++n) {
      Record r(cursor_->Layout().RecordSize(), 0);
      cursor_->InitRecord(r.data());
      const std::string name = "person " + std::to_string(n);
      cursor_->Layout().PutField(1, r.data(), name.c_str());
      cursor_->Layout().PutField(2, r.data(), &n);
      cursor_->AppendRecord(r.data());
    }
  }

  TDataTable& Table() { return *cursor_->DataTable(); }
  Record Stored(std::int32_t number) {
    cursor_->SetCurrentRecordForChange(number);
    return cursor_->CurrentRecord();
  }
  void ExpectTreesVerify() {
    for (std::uint8_t pos = 0; pos <= Table().Headers().IndexCount(); ++pos) {
      TIndexTree tree(Table(), pos, cursor_.get());
      EXPECT_TRUE(tree.VerifyTree(Table().Headers().RecordCount())) << "index " << int{pos};
    }
  }
  // The entries of the journal's key steps, copied.
  static std::vector<TKeyEntry> KeyEntries(TChangeJournal& journal) {
    std::vector<TKeyEntry> entries;
    for (const auto& step : journal.StepsForTest()) {
      if (step.KeyChange != nullptr) entries.push_back(*step.KeyChange);
    }
    return entries;
  }
  static void PutKeyEntries(TChangeJournal& journal, const std::vector<TKeyEntry>& entries) {
    journal.StepsForTest().clear();
    for (const TKeyEntry& entry : entries) {
      journal.StepsForTest().push_back({std::make_unique<TKeyEntry>(entry), nullptr, false});
    }
  }

  std::unique_ptr<TLocalDataCursor> cursor_;
};

TEST_F(RecordWriterTest, JournalCheckNoticesEachKindOfDamage) {
  TBlobBuffer stray(cursor_.get(), kNoHandle);
  struct Case {
    const char* Damage;
    std::function<void(TChangeJournal&, TBlobWriteJournal&)> Break;
    const char* Expected;  // part of the message
  };
  const Case cases[] = {
      {"an index the table lacks",
       [&](TChangeJournal& j, TBlobWriteJournal&) { j.StepsForTest()[1].KeyChange->IndexPos = 7; },
       "names index 7"},
      {"a key cut short",
       [](TChangeJournal& j, TBlobWriteJournal&) { j.StepsForTest()[0].KeyChange->Key.pop_back(); },
       "another size"},
      {"an index journaled twice",
       [](TChangeJournal& j, TBlobWriteJournal&) {
         *j.StepsForTest()[1].KeyChange = *j.StepsForTest()[0].KeyChange;
       },
       "index order"},
      {"indexes out of order",
       [](TChangeJournal& j, TBlobWriteJournal&) { std::swap(j.StepsForTest()[0], j.StepsForTest()[1]); },
       "index order"},
      {"a key of another record",
       [](TChangeJournal& j, TBlobWriteJournal&) { j.StepsForTest()[1].KeyChange->Record = 3; },
       "not the change's"},
      {"a record beyond the table",
       [](TChangeJournal& j, TBlobWriteJournal&) { j.StepsForTest()[0].KeyChange->Record = 99; }, "no slot"},
      {"a BLOB buffer the cursor does not hold",
       [&](TChangeJournal& j, TBlobWriteJournal& blobs) {
         blobs.SaveBuffer(stray);
         j.WatchBlobs(blobs);
       },
       "not an open buffer"},
  };
  const Record stored = Stored(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Damage);
    TChangeTrees trees(Table(), cursor_.get());
    TChangeJournal journal(Table(), trees);
    TBlobWriteJournal blobs(Table());
    // The keys of record 2 leave every index, as a delete takes them.
    for (std::uint8_t pos = 0; pos <= Table().Headers().IndexCount(); ++pos) {
      journal.RemoveKey(pos, cursor_->BuildKey(pos, stored.data()), 2);
    }
    ASSERT_EQ(journal.CheckInvariants(TCursorBlobs{}), "");
    const std::vector<TKeyEntry> sound = KeyEntries(journal);
    c.Break(journal, blobs);
    const std::string found = journal.CheckInvariants(TCursorBlobs{});
    EXPECT_NE(found.find(c.Expected), std::string::npos) << found;
    // Mended, the undo puts the keys back.
    PutKeyEntries(journal, sound);
    TBlobWriteJournal none(Table());
    journal.WatchBlobs(none);
    ASSERT_EQ(journal.CheckInvariants(TCursorBlobs{}), "");
    journal.Undo();
    ExpectTreesVerify();
  }
}

TEST_F(RecordWriterTest, AnEndedJournalHoldsNothing) {
  const Record stored = Stored(1);
  TChangeTrees trees(Table(), cursor_.get());
  std::int32_t number = 7;
  Record changed = stored;
  cursor_->Layout().PutField(2, changed.data(), &number);
  {
    TChangeJournal journal(Table(), trees);
    journal.MoveKey(1, cursor_->BuildKey(1, stored.data()), cursor_->BuildKey(1, changed.data()), 1);
    bool undone = false;
    journal.Done([&undone] { undone = true; });
    journal.Undo();
    EXPECT_TRUE(undone);
    EXPECT_TRUE(journal.Finished());
    EXPECT_EQ(journal.CheckInvariants(TCursorBlobs{}), "");
    // A step that stayed behind would be undone a second time.
    journal.StepsForTest().push_back({nullptr, [] {}, false});
    EXPECT_NE(journal.CheckInvariants(TCursorBlobs{}).find("left after the change ended"), std::string::npos);
    journal.StepsForTest().clear();
  }
  ExpectTreesVerify();
  TIndexTree by_number(Table(), 1, cursor_.get());
  const Record key = cursor_->BuildKey(1, stored.data());
  EXPECT_TRUE(by_number.KeyPointsToRecord(key.data(), 1)) << "the moved key went back";

  // A committed journal keeps its changes and nothing else.
  TChangeJournal journal(Table(), trees);
  journal.MoveKey(1, cursor_->BuildKey(1, stored.data()), cursor_->BuildKey(1, changed.data()), 1);
  journal.Commit();
  EXPECT_TRUE(journal.StepsForTest().empty());
  EXPECT_EQ(journal.CheckInvariants(TCursorBlobs{}), "");
  const Record moved = cursor_->BuildKey(1, changed.data());
  EXPECT_TRUE(TIndexTree(Table(), 1, cursor_.get()).KeyPointsToRecord(moved.data(), 1));
}

TEST_F(RecordWriterTest, WriterCheckNoticesABrokenEditOrRunningChange) {
  TRecordWriter& writer = TLocalCursorTestAccess(*cursor_).RecordWriterForTest();
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");

  // The edit's old image must be one record long.
  Record edit(cursor_->Layout().RecordSize(), 0);
  cursor_->SetCurrentRecordForChange(2);
  cursor_->BeginEdit(edit.data(), false);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
  writer.EditImageForTest().pop_back();
  EXPECT_NE(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants().find("edit's old image"), std::string::npos);
  cursor_->CancelRecord();
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");

  // A running change's journal is checked through the writer, and one that
  // has ended must not be named as running.
  const Record stored = Stored(3);
  TChangeTrees trees(Table(), cursor_.get());
  TChangeJournal journal(Table(), trees);
  journal.RemoveKey(0, cursor_->BuildKey(0, stored.data()), 3);
  writer.SetRunningForTest(&journal);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
  journal.StepsForTest()[0].KeyChange->Record = 1;
  journal.RemoveKey(1, cursor_->BuildKey(1, stored.data()), 3);
  EXPECT_NE(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants().find("not the change's"), std::string::npos);
  journal.StepsForTest()[0].KeyChange->Record = 3;
  journal.Undo();
  EXPECT_NE(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants().find("has ended"), std::string::npos);
  writer.SetRunningForTest(nullptr);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
  ExpectTreesVerify();

  // Changes that fail leave no running journal behind.
  Record duplicate = Stored(1);
  EXPECT_EQ(cursor_testing::CodeOf([&] { cursor_->AppendRecord(duplicate.data()); }), VEDRIX_KEYVIOL);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
}

// The trees of the cursor's changes belong to the table object it has open.
// A closed cursor keeps none: a table object opened later may take the
// closed one's address and would take over trees bound to the closed one's
// index file. Open again, the cursor's changes make trees of their own.
TEST_F(RecordWriterTest, AClosedCursorKeepsNoIndexTreesOfItsTable) {
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
  cursor_->CloseCursor(false);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");

  cursor_->OpenCursor();
  Record r(cursor_->Layout().RecordSize(), 0);
  cursor_->InitRecord(r.data());
  const std::int32_t number = 4;
  cursor_->Layout().PutField(1, r.data(), "person 4");
  cursor_->Layout().PutField(2, r.data(), &number);
  cursor_->AppendRecord(r.data());
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
  EXPECT_EQ(cursor_->TotalRecordCount(), 4);
  ExpectTreesVerify();
}

}  // namespace
}  // namespace vedrix
