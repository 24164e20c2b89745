// Two real processes on one table: one inserts keys under the table write
// lock while the other positions and walks; the reader's descents notice
// the other process's change through the block cache, start over from the
// root and end on the right key.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/lib/engine_error.h"

#include "btree_fixture.h"
#include "child_process.h"

namespace vedrix {
namespace {

using btree_testing::BTreeTestBase;
using btree_testing::Key;
using btree_testing::MakeKey;
using btree_testing::TIndexSpec;
using test::TChildChannel;
using test::TChildProcess;

// The reader's side of a cache miss: the table read lock, and a restart
// when taking it found the table changed.
class TWalkerCursor : public TBufferCursor {
 public:
  explicit TWalkerCursor(TDataTable& table) : table_(table) {}
  bool TryReadLockTable() override {
    if (!table_.Locks().ReadLockTableForRead()) return true;
    ++restarts;
    return false;
  }
  std::int32_t ReadAheadHint(TReadDirection) override { return 1; }
  int restarts = 0;

 private:
  TDataTable& table_;
};

// A reader whose reads from disk take no lock and see no change: what a
// read that runs outside the table read lock meets.
class TUnlockedCursor : public TBufferCursor {
 public:
  bool TryReadLockTable() override { return true; }
  std::int32_t ReadAheadHint(TReadDirection) override { return 1; }
};

// The engine error code `body` raised, 0 when it raised none.
template <class TBody>
TEngineErrorCode RaisedCode(TBody&& body) {
  try {
    body();
  } catch (const EVEDRIXEngineError& error) {
    return error.ErrorCode();
  }
  return TEngineErrorCode{};
}

class BTreeProcessTest : public BTreeTestBase {
 protected:
  // The fixture's own directory (which creates the table) keeps no lock file
  // open: see the test below.
  BTreeProcessTest() : BTreeTestBase(false) {}

  TIndexSpec spec_{btree_testing::kNumberField, true, false, kCompressNone};
  Key NumberKey(std::int32_t n) const { return MakeKey(spec_, "", n, 0); }

  // A shared table object of its own session (one per process).
  struct TSession {
    explicit TSession(const std::string& folder) : directory(folder), table(directory, "t") {
      table.OpenTable(false, true);
    }
    table_testing::TTestDirectory directory;
    TDataTable table;
  };

  // In a session of its own: inserts `first`, `first` + `step`, ... below
  // `end`, `batch` keys per write lock and flush.
  int InsertAsAnotherProcess(std::int32_t first, std::int32_t end, std::int32_t step, std::int32_t batch) {
    TSession session(Folder());
    TIndexTree tree(session.table, 1);
    for (std::int32_t n = first; n < end;) {
      session.table.Locks().WriteLockTable();
      for (std::int32_t i = 0; i < batch && n < end; ++i, n += step) {
        const Key key = NumberKey(n);
        tree.AddIndexKey(key.data(), n);
      }
      session.table.Blocks().FlushBuffers();
      session.table.Locks().WriteUnlockTable();
    }
    return tree.VerifyTree(-1) ? 0 : 1;
  }
};

TEST_F(BTreeProcessTest, ReaderStartsOverAndEndsOnTheRightKey) {
  {
    OpenTable({spec_});
    TIndexTree tree(*table_, 1);
    for (std::int32_t n = 2; n <= 400; n += 2) tree.AddIndexKey(NumberKey(n).data(), n);
    Flush();
    TearDownTable(false);
  }
  // The other process starts before this one opens the table or its lock
  // file: a child forked later would share this process's open files, and
  // with them its locks (locks of one open file description never exclude
  // each other), so that its write lock would not wait for this process's
  // read lock.
  TChildProcess child([&](TChildChannel& parent) {
    if (parent.Receive() != 'a') return 2;
    if (InsertAsAnotherProcess(1, 400, 2, 50) != 0) return 1;
    parent.Send('d');
    if (parent.Receive() != 'b') return 2;
    parent.Send('s');
    return InsertAsAnotherProcess(401, 3401, 1, 25);
  });
  TSession mine(Folder());
  TWalkerCursor cursor(mine.table);
  TIndexTree tree(mine.table, 1, &cursor);
  const Key k200 = NumberKey(200);
  ASSERT_TRUE(tree.FindKeyPosition(k200.data(), false));
  EXPECT_EQ(tree.SequenceNumber(), 100);
  mine.table.Locks().EndTableRead();
  EXPECT_EQ(cursor.restarts, 0);

  // The other process fills in the odd numbers while this one's cached
  // pages are gone; the next descent misses, finds the change and starts
  // over on the new tree.
  mine.table.Blocks().FreeBuffers();
  child.Send('a');
  ASSERT_EQ(child.Receive(), 'd');
  ASSERT_TRUE(tree.FindKeyPosition(k200.data(), false));
  EXPECT_EQ(cursor.restarts, 1);
  EXPECT_EQ(tree.SequenceNumber(), 200);
  EXPECT_EQ(tree.TotalKeyCount(), 400);
  EXPECT_TRUE(tree.VerifyTree(400));
  mine.table.Locks().EndTableRead();

  // Both at once: the other process appends keys 401... in batches while
  // this one positions by key and by number and walks to the end.
  child.Send('b');
  ASSERT_EQ(child.Receive(), 's');
  std::int32_t last_count = 400;
  for (int round = 0; round < 200; ++round) {
    // The cursor's begin-read step: the read lock with change detection.
    mine.table.Locks().ReadLockTable();
    ASSERT_TRUE(tree.FindKeyPosition(k200.data(), false));
    EXPECT_EQ(tree.SequenceNumber(), 200);
    ASSERT_TRUE(tree.SetToSequenceNumber(300));
    EXPECT_EQ(tree.CurrentRecordNumber(), 300);
    ASSERT_TRUE(tree.MoveToLast());
    const std::int32_t count = tree.SequenceNumber();
    EXPECT_EQ(tree.CurrentRecordNumber(), count);  // keys 1..count, all there
    EXPECT_GE(count, last_count);
    last_count = count;
    mine.table.Locks().ReadUnlockTable();
  }
  EXPECT_EQ(child.Wait(), 0);
  mine.table.Locks().ReadLockTable();
  EXPECT_EQ(tree.TotalKeyCount(), 3400);
  EXPECT_TRUE(tree.VerifyTree(3400));
  mine.table.Locks().ReadUnlockTable();
}

// Pages that do not fit the tree the reader holds (its header and cached
// pages are older than the other process's change): the descent notices the
// damage, finds the changed update stamp and starts over on the new tree.
TEST_F(BTreeProcessTest, DamageLeftByAnotherProcessesChangeMakesTheDescentStartOver) {
  {
    OpenTable({spec_});
    TIndexTree tree(*table_, 1);
    for (std::int32_t n = 1; n <= 20; ++n) tree.AddIndexKey(NumberKey(n).data(), n);
    Flush();
    TearDownTable(false);
  }
  TChildProcess child([&](TChildChannel& parent) {
    if (parent.Receive() != 'a') return 2;
    return InsertAsAnotherProcess(21, 401, 1, 400);
  });
  TSession mine(Folder());
  TUnlockedCursor cursor;
  TIndexTree tree(mine.table, 1, &cursor);
  ASSERT_TRUE(tree.FindKeyPosition(NumberKey(10).data(), false));
  ASSERT_EQ(mine.table.Headers().PhysicalPagesUsed(), 1);  // one root leaf
  // The next reads come from disk, where the other process splits the root.
  mine.table.Blocks().FreeBuffers();
  child.Send('a');
  ASSERT_EQ(child.Wait(), 0);
  ASSERT_TRUE(tree.FindKeyPosition(NumberKey(300).data(), false));
  EXPECT_EQ(tree.SequenceNumber(), 300);
  EXPECT_GT(mine.table.Headers().PhysicalPagesUsed(), 1);
  mine.table.Blocks().FreeBuffers();
  ASSERT_TRUE(tree.MoveToLast());
  EXPECT_EQ(tree.CurrentRecordNumber(), 400);
  EXPECT_EQ(tree.TotalKeyCount(), 400);
}

// The same damage with the update stamp unchanged is real: 8965.
TEST_F(BTreeProcessTest, DamageWithTheStampUnchangedRaisesIndexCorrupt) {
  {
    OpenTable({spec_});
    TIndexTree tree(*table_, 1);
    for (std::int32_t n = 1; n <= 400; ++n) tree.AddIndexKey(NumberKey(n).data(), n);
    Flush();
    TearDownTable(false);
  }
  TSession mine(Folder());
  TUnlockedCursor cursor;
  TIndexTree tree(mine.table, 1, &cursor);
  const Key k300 = NumberKey(300);
  const std::int32_t root = mine.table.Headers().GetRootPageNumber(1);
  // A root page of a type no page has.
  {
    std::FILE* file = std::fopen(IndexPath().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, kIndexFileHeaderSize + static_cast<long>(root - 1) * 1024, SEEK_SET), 0);
    ASSERT_EQ(std::fputc(9, file), 9);
    std::fclose(file);
  }
  mine.table.Blocks().FreeBuffers();
  EXPECT_EQ(RaisedCode([&] { tree.FindKeyPosition(k300.data(), false); }), VEDRIX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { tree.MoveToLast(); }), VEDRIX_INDEXCORRUPT);
  // A root page number beyond the file's pages.
  mine.table.Headers().SetRootPageNumber(1, mine.table.Headers().PhysicalPagesUsed() + 3);
  EXPECT_EQ(RaisedCode([&] { tree.FindKeyPosition(k300.data(), false); }), VEDRIX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { tree.SetToSequenceNumber(5); }), VEDRIX_INDEXCORRUPT);
}

}  // namespace
}  // namespace vedrix
