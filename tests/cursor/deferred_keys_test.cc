// Inserts inside a transaction whose keys of non-unique indexes wait for
// the commit: reads through those indexes inside the transaction (through
// the inserting cursor and another one) see every insert, deletes and key
// violations in the middle keep the trees whole, commit and rollback leave
// exactly what SQLite leaves for the same statements, and every tree
// verifies afterwards (bottom-up builds into empty indexes, sorted inserts
// into filled ones).
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/btree/btree.h"
#include "engine/cursor/change_journal.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "sql/sqlite_rows.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

// Rows: 1 Id (integer, primary key), 2 A (integer, index ByA, may be null),
// 3 S (string 12, unique index ByS), 4 V (integer, no index). The oracle
// keeps the insert order in seq, the order of equal keys of ByA.
class DeferredKeysTest : public CursorTest {
 protected:
  void SetUp() override {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByA", {2});
    indexes[2] = Index("ByS", {3}, true);
    {
      std::vector<TFieldDefinition> fields = Numbered(
          {Field("Id", dtINTEGER), Field("A", dtINTEGER), Field("S", dtSTRING, 12), Field("V", dtINTEGER)});
      std::unique_ptr<TLocalDataCursor> creator(NewLocalCursor("Rows", true));
      creator->CreateTable({}, fields, 2, indexes);
    }
    writer_.reset(NewLocalCursor("Rows"));
    writer_->OpenCursor();
    reader_.reset(NewLocalCursor("Rows"));
    reader_->OpenCursor();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("CREATE TABLE r (seq INTEGER PRIMARY KEY, id INTEGER UNIQUE, a INTEGER, s TEXT UNIQUE, v INTEGER)");
  }
  void TearDown() override { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Whether SQLite took the statement (false on a constraint).
  bool TryExec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  static std::string Text(std::int32_t n) {
    // Upper-case letters only: the same order under both sides' rules.
    std::string s;
    for (int i = 0; i < 4; ++i, n /= 26) s.insert(s.begin(), static_cast<char>('A' + n % 26));
    return s;
  }

  // Inserts the row on both sides; answers the engine's error code, which
  // must agree with whether SQLite took the row. `skip_checks`: the engine
  // leaves the unique checks to the trees (the violation then comes from
  // an index after the deferred ByA).
  std::int32_t Insert(std::int32_t id, std::optional<std::int32_t> a, std::int32_t s, bool skip_checks = false) {
    Record r(writer_->Layout().RecordSize(), 0);
    writer_->InitRecord(r.data());
    writer_->Layout().PutField(1, r.data(), &id);
    if (a) writer_->Layout().PutField(2, r.data(), &*a);
    const std::string text = Text(s);
    writer_->Layout().PutField(3, r.data(), text.c_str());
    const std::int32_t v = id * 3;
    writer_->Layout().PutField(4, r.data(), &v);
    const std::int32_t code = CodeOf([&] { writer_->AppendRecord(r.data(), {.SkipKeyChecks = skip_checks}); });
    const bool taken = TryExec("INSERT INTO r (id, a, s, v) VALUES (" + std::to_string(id) + ", " +
                               (a ? std::to_string(*a) : std::string("NULL")) + ", '" + text + "', " +
                               std::to_string(v) + ")");
    EXPECT_EQ(code == 0, taken) << "id " << id << " code " << code;
    return code;
  }

  // The rows in the order of `index` as `cursor` reads them: "a|id" (ByA)
  // or "s|id" (ByS).
  std::vector<std::string> Scan(TLocalDataCursor& cursor, const std::string& index) {
    cursor.SetIndexName(index);
    cursor.SetToBegin();
    std::vector<std::string> rows;
    Record r(cursor.Layout().RecordSize(), 0);
    while (cursor.GetNextRecord(r.data()) == 0) {
      std::int32_t id = 0;
      std::int32_t a = 0;
      char s[32] = {};
      bool blank_id = true, blank_a = true, blank_s = true;
      cursor.Layout().GetField(1, r.data(), &id, blank_id);
      cursor.Layout().GetField(2, r.data(), &a, blank_a);
      cursor.Layout().GetField(3, r.data(), s, blank_s);
      const std::string value = index == "ByA" ? (blank_a ? std::string("NULL") : std::to_string(a)) : std::string(s);
      rows.push_back(value + "|" + std::to_string(id));
    }
    return rows;
  }
  std::vector<std::string> Oracle(const std::string& index) {
    return sql_testing::SqliteRows(
        db_, index == "ByA" ? "SELECT a, id FROM r ORDER BY a, seq" : "SELECT s, id FROM r ORDER BY s", "|");
  }
  void ExpectSame(TLocalDataCursor& cursor, const std::string& where) {
    EXPECT_EQ(Scan(cursor, "ByA"), Oracle("ByA")) << where;
    EXPECT_EQ(Scan(cursor, "ByS"), Oracle("ByS")) << where;
    EXPECT_EQ(cursor.RecordCount(), static_cast<std::int32_t>(Oracle("ByS").size())) << where;
    // Back on the primary index, so that the writer's inserts do not read ByA.
    cursor.SetIndexPos(0);
  }
  // Every index holds one key per live record and checks out.
  void ExpectTreesVerify(const std::string& where) {
    TDataTable& table = *writer_->DataTable();
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
      TIndexTree tree(table, pos, writer_.get());
      EXPECT_TRUE(tree.VerifyTree(table.Headers().RecordCount())) << where << ", index " << int{pos};
    }
  }

  // Deletes the first row of `index` from the reader and from the oracle:
  // through ByA the walk makes the held keys of ByA reach the tree first;
  // through the primary index the removal of the ByA key waits too (or
  // drops the held add of a row of this transaction).
  void DeleteFirst(const std::string& index) {
    if (index.empty()) {
      reader_->SetIndexPos(0);
    } else {
      reader_->SetIndexName(index);
    }
    reader_->SetToBegin();
    Record r(reader_->Layout().RecordSize(), 0);
    ASSERT_EQ(reader_->GetNextRecord(r.data()), 0);
    std::int32_t id = 0;
    bool blank = true;
    reader_->Layout().GetField(1, r.data(), &id, blank);
    reader_->DeleteRecord(r.data());
    Exec("DELETE FROM r WHERE id = " + std::to_string(id));
  }

  std::unique_ptr<TLocalDataCursor> writer_;
  std::unique_ptr<TLocalDataCursor> reader_;
  sqlite3* db_ = nullptr;
};

// Rounds of random inserts (duplicate ids, null and repeated A values)
// inside transactions, read in the middle through both cursors, with
// deletes among them (of older rows and of rows of the same transaction),
// each round committed or rolled back.
TEST_F(DeferredKeysTest, RandomTransactionsMatchTheOracleInsideAndAfter) {
  std::mt19937 random(54);
  std::int32_t next_s = 0;
  for (int round = 0; round < 8; ++round) {
    const std::string where = "round " + std::to_string(round);
    directory_->StartTransaction(false, nullptr);
    Exec("BEGIN");
    // The first round fills the empty indexes (built bottom-up at the
    // commit), the others add to filled ones.
    const int count = round == 0 ? 3000 : static_cast<int>(random() % 400) + 1;
    for (int i = 0; i < count; ++i) {
      const std::int32_t id = static_cast<std::int32_t>(random() % 20000);
      std::optional<std::int32_t> a;
      if (random() % 10 != 0) a = static_cast<std::int32_t>(random() % 50);
      const std::int32_t code = Insert(id, a, next_s++);
      if (code != 0) {
        EXPECT_EQ(code, VEDRIX_KEYVIOL) << where;
      }
      if (i % 97 == 50) ExpectSame(*reader_, where + " reader, insert " + std::to_string(i));
      if (i % 151 == 70) ExpectSame(*writer_, where + " writer, insert " + std::to_string(i));
      if (i % 113 == 90) DeleteFirst("ByA");
      if (i % 37 == 20) DeleteFirst("");
    }
    ExpectSame(*reader_, where + " before the end");
    if (round % 3 == 2) {
      directory_->RollbackTransaction(false);
      Exec("ROLLBACK");
    } else {
      directory_->CommitTransaction(false, true, false);
      Exec("COMMIT");
    }
    ExpectSame(*reader_, where + " after the end");
    ExpectTreesVerify(where);
  }
}

// A key violation in ByS, an index after the held-back ByA, takes back the
// ByA key the failed insert held; the commit then writes only the keys of
// rows that exist.
TEST_F(DeferredKeysTest, AFailedInsertTakesBackItsHeldKeys) {
  for (const bool filled : {false, true}) {
    const std::string where = filled ? "filled" : "empty";
    const std::int32_t base = filled ? 1000 : 0;
    directory_->StartTransaction(false, nullptr);
    Exec("BEGIN");
    ASSERT_EQ(Insert(base + 1, 7, base + 1), 0);
    ASSERT_EQ(Insert(base + 2, 7, base + 2), 0);
    // Same S as the first row: the trees refuse it after ByA held its key.
    EXPECT_EQ(Insert(base + 3, 5, base + 1, true), VEDRIX_KEYVIOL);
    // Same Id: refused by the check before any key is made.
    EXPECT_EQ(Insert(base + 1, 9, base + 4), VEDRIX_KEYVIOL);
    ASSERT_EQ(Insert(base + 5, 5, base + 5), 0);
    EXPECT_EQ(TLocalCursorTestAccess(*writer_).CheckRecordWriterInvariants(), "");
    directory_->CommitTransaction(false, true, false);
    Exec("COMMIT");
    ExpectSame(*reader_, where);
    ExpectTreesVerify(where);
  }
}

// A rolled-back transaction leaves the index file as it was: nothing of
// the held keys reaches the file, also after a read made them go into the
// cached trees.
TEST_F(DeferredKeysTest, ARollbackLeavesTheIndexFileAsItWas) {
  directory_->StartTransaction(false, nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Insert(i, i % 7, i), 0);
  directory_->CommitTransaction(false, true, false);  // the oracle ran in autocommit
  const std::string before = cursor_testing::FileBytes(FilePath("Rows.idx"));
  directory_->StartTransaction(false, nullptr);
  Exec("BEGIN");
  for (int i = 200; i < 600; ++i) {
    ASSERT_EQ(Insert(i, i % 7, i), 0);
    if (i == 400) ExpectSame(*reader_, "inside");
  }
  directory_->RollbackTransaction(false);
  Exec("ROLLBACK");
  EXPECT_EQ(cursor_testing::FileBytes(FilePath("Rows.idx")), before);
  ExpectSame(*reader_, "after the rollback");
  ExpectTreesVerify("after the rollback");
}

// Rows inserted and deleted again inside one transaction, the newest first
// (their held adds are dropped) and the oldest first (held so long that
// the delete writes them first): the indexes end as the oracle's.
TEST_F(DeferredKeysTest, RowsDeletedInTheirOwnTransactionLeaveNoKeys) {
  for (const bool newest_first : {true, false}) {
    const std::string where = newest_first ? "newest first" : "oldest first";
    const std::int32_t base = newest_first ? 0 : 1000;
    directory_->StartTransaction(false, nullptr);
    Exec("BEGIN");
    for (std::int32_t i = 1; i <= 300; ++i) ASSERT_EQ(Insert(base + i, i % 9, base + i), 0);
    for (int n = 0; n < 250; ++n) {
      if (newest_first) {
        reader_->SetIndexPos(0);
        reader_->SetToEnd();
        Record r(reader_->Layout().RecordSize(), 0);
        ASSERT_EQ(reader_->GetPriorRecord(r.data()), 0);
        std::int32_t id = 0;
        bool blank = true;
        reader_->Layout().GetField(1, r.data(), &id, blank);
        reader_->DeleteRecord(r.data());
        Exec("DELETE FROM r WHERE id = " + std::to_string(id));
      } else {
        DeleteFirst("");
      }
    }
    ExpectSame(*reader_, where + ", inside");
    directory_->CommitTransaction(false, true, false);
    Exec("COMMIT");
    ExpectSame(*reader_, where);
    ExpectTreesVerify(where);
  }
}

// A change that fails after its removals were held takes them back: a
// removal still held is dropped, one a read wrote meanwhile is undone in
// the tree, and one that dropped the held add of a row of the transaction
// holds the add again.
TEST_F(DeferredKeysTest, AnUndoneRemovalPutsItsKeyBack) {
  directory_->StartTransaction(false, nullptr);
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(id, 5, id), 0);
  directory_->CommitTransaction(false, true, false);
  directory_->StartTransaction(false, nullptr);
  Exec("BEGIN");
  ASSERT_EQ(Insert(4, 5, 4), 0);  // record 4, its ByA key held
  TDataTable& table = *writer_->DataTable();
  TChangeTrees trees(table, writer_.get());
  const auto by_a_key = [&](std::int32_t number) {
    writer_->SetCurrentRecordForChange(number);
    return writer_->BuildKey(1, writer_->CurrentRecord().data());
  };
  using TKind = TChangeJournal::TKeyEntry::TKind;
  const struct {
    std::int32_t Record;
    bool ReadBetween;
    TKind Kind;
  } cases[] = {{4, false, TKind::AddDropped}, {1, false, TKind::RemovalDeferred}, {2, true, TKind::RemovalDeferred}};
  for (const auto& c : cases) {
    const std::string where = "record " + std::to_string(c.Record);
    TChangeJournal journal(table, trees);
    journal.DeferRemoval(1, by_a_key(c.Record), c.Record);
    ASSERT_EQ(journal.StepsForTest().size(), 1u);
    EXPECT_EQ(journal.StepsForTest()[0].KeyChange->Kind, c.Kind) << where;
    if (c.ReadBetween) {
      // The walk over ByA writes the held removal: the row is gone there.
      std::vector<std::string> without = Oracle("ByA");
      without.erase(std::find(without.begin(), without.end(), "5|" + std::to_string(c.Record)));
      EXPECT_EQ(Scan(*reader_, "ByA"), without) << where;
    }
    journal.Undo();
    ExpectSame(*reader_, where);
  }
  directory_->CommitTransaction(false, true, false);
  Exec("COMMIT");
  ExpectSame(*reader_, "after the commit");
  ExpectTreesVerify("after the commit");
}

}  // namespace
}  // namespace vedrix
