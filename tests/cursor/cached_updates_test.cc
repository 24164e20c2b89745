// Cached updates: changes made in the in-memory cache reach the real table
// only when applied; conflicts with another session's change go to the
// cache-error callback with each of its answers; a retry after a partial
// failure applies nothing twice; the cache goes with its source cursor.
// Also the cursor's index-definition operations.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/record_layout.h"
#include "tests/child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/btree/btree.h"
#include "engine/cursor/table_stream.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

struct TCall {
  std::int32_t RecordNumber = 0;
  std::uint8_t OperationType = 0;
  bool Retrying = false;
  std::int32_t NewQty = 0;
  std::int32_t StoredQty = 0;
  std::int32_t Code = 0;
};

// Answers each call with the next answer of its list (the last one repeats)
// and keeps what it was told.
struct TAnswers {
  std::vector<std::uint8_t> Answers;
  std::vector<TCall> Calls;
  TCursorInterface* Cursor = nullptr;
  // When not empty, the Code every call writes into the record before it
  // answers (a handler that changes the values for a retry).
  std::string NewCode;
};

void Answer(void* data, std::int32_t number, std::uint16_t /*size*/, std::uint8_t* record,
            std::uint8_t* old_record, const std::exception& e, std::uint8_t operation, bool retrying,
            std::uint8_t& response) {
  auto& answers = *static_cast<TAnswers*>(data);
  TCall call{number, operation, retrying};
  bool blank = true;
  answers.Cursor->Layout().GetField(2, record, &call.NewQty, blank);
  if (old_record != nullptr) answers.Cursor->Layout().GetField(2, old_record, &call.StoredQty, blank);
  if (const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&e)) {
    call.Code = engine_error->ErrorCode();
  }
  answers.Calls.push_back(call);
  if (!answers.NewCode.empty()) answers.Cursor->Layout().PutField(1, record, answers.NewCode.c_str());
  const std::size_t i = std::min(answers.Calls.size(), answers.Answers.size()) - 1;
  response = answers.Answers[i];
}

void Insert(TCursorInterface& c, const std::string& code, std::int32_t qty,
                   const std::string& memo = "") {
  Record r(c.Layout().RecordSize());
  c.InitRecord(r.data());
  c.Layout().PutField(1, r.data(), code.c_str());
  c.Layout().PutField(2, r.data(), &qty);
  if (!memo.empty()) {
    c.OpenBlob(3, r.data(), 2);
    c.PutBlob(3, r.data(), 0, memo.data(), static_cast<std::int32_t>(memo.size()));
  }
  c.AppendRecord(r.data());
}
// Makes the record `code` current for a change; false when there is none.
bool Go(TCursorInterface& c, const std::string& code, Record& r) {
  r.assign(c.Layout().RecordSize(), 0);
  Record key(c.Layout().RecordSize(), 0);
  c.Layout().PutField(1, key.data(), code.c_str());
  c.SetIndexPos(0);
  if (!c.Find(false, key.data(), 1, false, 0, r.data())) return false;
  c.SetCurrentRecordForChange(c.PhysicalRecordNumber());
  return true;
}
void SetQty(TCursorInterface& c, const std::string& code, std::int32_t qty) {
  Record r;
  ASSERT_TRUE(Go(c, code, r)) << code;
  c.BeginEdit(r.data(), true);
  c.Layout().PutField(2, r.data(), &qty);
  c.ModifyRecord(r.data(), true);
}
void SetCode(TCursorInterface& c, const std::string& code, const std::string& new_code) {
  Record r;
  ASSERT_TRUE(Go(c, code, r)) << code;
  c.BeginEdit(r.data(), true);
  c.Layout().PutField(1, r.data(), new_code.c_str());
  c.ModifyRecord(r.data(), true);
}
void Remove(TCursorInterface& c, const std::string& code) {
  Record r;
  ASSERT_TRUE(Go(c, code, r)) << code;
  c.GetCurrentRecord(r.data());
  c.DeleteRecord(r.data());
}
void SetMemo(TCursorInterface& c, const std::string& code, const std::string& memo) {
  Record r;
  ASSERT_TRUE(Go(c, code, r)) << code;
  c.BeginEdit(r.data(), true);
  c.OpenBlob(3, r.data(), 2);
  c.TruncateBlob(3, r.data(), 0);
  c.PutBlob(3, r.data(), 0, memo.data(), static_cast<std::int32_t>(memo.size()));
  c.ModifyRecord(r.data(), true);
}
std::string Memo(TCursorInterface& c, const std::string& code) {
  Record r;
  if (!Go(c, code, r)) return "<none>";
  c.GetCurrentRecord(r.data());
  const std::int32_t size = c.OpenBlob(3, r.data(), 1);
  std::string memo(static_cast<std::size_t>(size), '\0');
  c.GetBlob(3, r.data(), 0, memo.data(), size);
  c.FreeBlob(3, r.data());
  return memo;
}
// Code -> Qty of the live records, in key order.
std::vector<std::pair<std::string, std::int32_t>> Contents(TCursorInterface& c) {
  std::vector<std::pair<std::string, std::int32_t>> rows;
  Record r(c.Layout().RecordSize());
  c.SetIndexPos(0);
  c.SetToBegin();
  while (c.GetNextRecord(r.data()) == 0) {
    char code[11] = {};
    std::int32_t qty = 0;
    bool blank = true;
    c.Layout().GetField(1, r.data(), code, blank);
    c.Layout().GetField(2, r.data(), &qty, blank);
    rows.emplace_back(code, qty);
  }
  return rows;
}
// Every index tree verifies with the record count, and every record's
// hash is the hash of its contents.
void ExpectSound(TLocalDataCursor& c) {
  TDataTable& table = *c.DataTable();
  for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
    TIndexTree tree(table, pos, &c);
    EXPECT_TRUE(tree.VerifyTree(table.Headers().RecordCount())) << "index " << int{pos};
  }
  Record r(c.Layout().RecordSize());
  c.SetIndexPos(kPhysicalOrder);
  c.SetToBegin();
  std::int32_t live = 0;
  while (c.GetNextRecord(r.data()) == 0) {
    ++live;
    const TMD5Digest hash = c.CalcRecordHash(r.data());
    EXPECT_EQ(0, std::memcmp(r.data() + kRecordHashOffset, hash.data(), kMD5DigestSize))
        << "record " << c.PhysicalRecordNumber();
  }
  EXPECT_EQ(live, table.Headers().RecordCount());
  c.SetIndexPos(0);
}
using Rows = std::vector<std::pair<std::string, std::int32_t>>;

// The cache of `c` (made on the first call, refilled on every call).
TCursorInterface* Cache(TCursorInterface& c) { return c.RequireCachedUpdates().GetCachedUpdatesCursor(); }
// Applies the changes of the cache cursor `cache` to `c`.
void Apply(TCursorInterface& cache, TCursorInterface& c) {
  cache.RequireCachedUpdates().ApplyCachedUpdatesToCursor(c, false);
}
void OnCacheError(TCursorInterface& c, TAnswers* answers) {
  c.RequireCachedUpdates().SetCacheErrorCallback(answers, answers != nullptr ? Answer : nullptr);
}
// The cache cursor is a local cursor on an in-memory table in both runs.
bool MarksChanges(TCursorInterface& cache) {
  return TLocalCursorTestAccess(dynamic_cast<TLocalDataCursor&>(cache)).CachedUpdates();
}
// Every record as the cursor reads it (number, hash and values), in
// physical order, with the count of records used: what an apply that
// writes nothing leaves as it was.
struct TStored {
  std::int32_t Used = 0;
  std::vector<Record> Records;
  bool operator==(const TStored&) const = default;
};
TStored Stored(TCursorInterface& c) {
  c.Refresh();
  TStored stored{c.TotalRecordCount(), {}};
  Record r(c.Layout().RecordSize());
  const std::uint8_t position = c.IndexPos();
  c.SetIndexPos(kPhysicalOrder);
  c.SetToBegin();
  while (c.GetNextRecord(r.data()) == 0) stored.Records.push_back(r);
  c.SetIndexPos(position);
  return stored;
}

// Items: 1 Code (string 10, primary key), 2 Qty (integer, index ByQty),
// 3 Memo (memo).
class CachedUpdatesTest : public CursorTest {
 protected:
  std::unique_ptr<TCursorInterface> MakeItems(const std::string& name, int count = 5) {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByQty", {2});
    CreateTable(name,
                Numbered({Field("Code", dtSTRING, 10), Field("Qty", dtINTEGER),
                          Field("Memo", dtBLOB, 0, stMEMO)}),
                1, indexes);
    std::unique_ptr<TCursorInterface> cursor(NewCursor(name));
    cursor->OpenCursor();
    for (int i = 0; i < count; ++i) {
      Insert(*cursor, std::string(1, static_cast<char>('A' + i)), (i + 1) * 10,
             i == 0 ? "memo of A" : "");
    }
    cursor->SetIndexPos(0);
    return cursor;
  }
  // A cursor of another session on the same table (another client of the
  // server in the remote run).
  std::unique_ptr<TCursorInterface> OtherSessionCursor(const std::string& name) {
    TDataDirectory* directory = nullptr;
    if (Remote()) {
      directory = &loopback_->NewClient(true);
    } else {
      TLocalDataSession* other = StartLocalDataSession(engine_);
      directory = other->OpenDataDirectory("other", dir_.Path(), false, false, false);
    }
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(*directory);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }
};

TEST_F(CachedUpdatesTest, ChangesReachTheTableOnlyWhenApplied) {
  auto items = MakeItems("Items");
  TCursorInterface* cache = Cache(*items);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(MarksChanges(*cache));
  EXPECT_EQ(Contents(*cache), Contents(*items));

  Insert(*cache, "F", 60, "memo of F");
  SetQty(*cache, "B", 21);
  SetMemo(*cache, "B", "memo of B");
  Remove(*cache, "C");
  // Inserted, then changed: the real record gets the hash of its final
  // contents.
  Insert(*cache, "G", 70);
  SetQty(*cache, "G", 71);
  // Inserted and deleted again: no trace.
  Insert(*cache, "H", 80);
  Remove(*cache, "H");
  EXPECT_EQ(Contents(*cache), (Rows{{"A", 10}, {"B", 21}, {"D", 40}, {"E", 50}, {"F", 60}, {"G", 71}}));
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}, {"E", 50}}));

  Apply(*cache, *items);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 21}, {"D", 40}, {"E", 50}, {"F", 60}, {"G", 71}}));
  ExpectSound(LocalTwin(*items));
  // Memos changed in the cache arrive; the one it did not change stays.
  EXPECT_EQ(Memo(*items, "A"), "memo of A");
  EXPECT_EQ(Memo(*items, "B"), "memo of B");
  EXPECT_EQ(Memo(*items, "F"), "memo of F");
  EXPECT_EQ(Memo(*items, "D"), "");

  // Every change was taken out of the cache: applying again writes nothing
  // (the files are compared where this process writes them).
  items->FlushBuffers(TCursorFlushOptions{.ForceFlush = true});
  const TStored stored = Stored(*items);
  const std::string data = FileBytes(FilePath("Items.dat"));
  const std::string index = FileBytes(FilePath("Items.idx"));
  Apply(*cache, *items);
  EXPECT_EQ(Stored(*items), stored);
  if (!Remote()) {
    EXPECT_EQ(FileBytes(FilePath("Items.dat")), data);
    EXPECT_EQ(FileBytes(FilePath("Items.idx")), index);
  }

  // And the cache can go on: a later change of an applied insert is found
  // by its real record.
  SetQty(*cache, "F", 61);
  SetQty(*cache, "B", 22);
  SetMemo(*cache, "A", "");
  Apply(*cache, *items);
  EXPECT_EQ(Memo(*items, "A"), "");
  EXPECT_EQ(Memo(*items, "B"), "memo of B");
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 22}, {"D", 40}, {"E", 50}, {"F", 61}, {"G", 71}}));
  ExpectSound(LocalTwin(*items));
}

TEST_F(CachedUpdatesTest, ApplyingWithoutChangesWritesNothing) {
  auto items = MakeItems("Quiet");
  TCursorInterface* cache = Cache(*items);
  items->FlushBuffers(TCursorFlushOptions{.ForceFlush = true});
  const TStored stored = Stored(*items);
  const std::string memo = Memo(*items, "A");
  const std::string data = FileBytes(FilePath("Quiet.dat"));
  const std::string index = FileBytes(FilePath("Quiet.idx"));
  const std::string blobs = FileBytes(FilePath("Quiet.blb"));
  Apply(*cache, *items);
  EXPECT_EQ(Stored(*items), stored);
  EXPECT_EQ(Memo(*items, "A"), memo);
  if (!Remote()) {
    EXPECT_EQ(FileBytes(FilePath("Quiet.dat")), data);
    EXPECT_EQ(FileBytes(FilePath("Quiet.idx")), index);
    EXPECT_EQ(FileBytes(FilePath("Quiet.blb")), blobs);
  }
}

TEST_F(CachedUpdatesTest, RefillingDiscardsChangesNotApplied) {
  auto items = MakeItems("Refill");
  TCursorInterface* cache = Cache(*items);
  SetQty(*cache, "A", 99);
  Insert(*cache, "Z", 1);
  EXPECT_EQ(Cache(*items), cache);
  EXPECT_EQ(Contents(*cache), Contents(*items));
  Apply(*cache, *items);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}, {"E", 50}}));
}

// B, C and D are changed in the cache while another session changes C in
// the real table: C fails with 8708, and the answer decides the rest.
TEST_F(CachedUpdatesTest, EachAnswerToAConflict) {
  struct TCase {
    std::vector<std::uint8_t> Answers;
    std::int32_t Raised;
    Rows After;
    std::size_t Calls;
  };
  const std::vector<TCase> cases = {
      {{kCacheFail}, VEDRIX_KEYORRECDELETED, {{"A", 10}, {"B", 21}, {"C", 35}, {"D", 40}, {"E", 50}}, 1},
      {{kCacheAbort}, 0, {{"A", 10}, {"B", 21}, {"C", 35}, {"D", 40}, {"E", 50}}, 1},
      {{kCacheSkip}, 0, {{"A", 10}, {"B", 21}, {"C", 35}, {"D", 41}, {"E", 50}}, 1},
      {{7}, 0, {{"A", 10}, {"B", 21}, {"C", 35}, {"D", 41}, {"E", 50}}, 1},
      {{kCacheRetry, kCacheRetry, kCacheSkip}, 0, {{"A", 10}, {"B", 21}, {"C", 35}, {"D", 41}, {"E", 50}}, 3},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string name = "Conflict" + std::to_string(n++);
    SCOPED_TRACE(name);
    auto items = MakeItems(name);
    TCursorInterface* cache = Cache(*items);
    SetQty(*cache, "B", 21);
    SetQty(*cache, "C", 31);
    SetQty(*cache, "D", 41);
    auto other = OtherSessionCursor(name);
    SetQty(*other, "C", 35);
    Record r;
    ASSERT_TRUE(Go(*items, "C", r));
    const std::int32_t c_number = items->PhysicalRecordNumber();

    TAnswers answers{c.Answers, {}, items.get(), {}};
    OnCacheError(*items, &answers);
    EXPECT_EQ(CodeOf([&] { Apply(*cache, *items); }), c.Raised);
    EXPECT_EQ(Contents(*items), c.After);
    ASSERT_EQ(answers.Calls.size(), c.Calls);
    for (std::size_t i = 0; i < answers.Calls.size(); ++i) {
      const TCall& call = answers.Calls[i];
      EXPECT_EQ(call.RecordNumber, c_number);
      EXPECT_EQ(call.OperationType, kCacheUpdate);
      EXPECT_EQ(call.Retrying, i > 0);
      EXPECT_EQ(call.NewQty, 31) << "the new values";
      EXPECT_EQ(call.StoredQty, 35) << "the record as stored now";
      EXPECT_EQ(call.Code, VEDRIX_KEYORRECDELETED);
    }
    ExpectSound(LocalTwin(*items));
    OnCacheError(*items, nullptr);
  }
}

TEST_F(CachedUpdatesTest, DeletingARecordAnotherSessionChangedConflicts) {
  auto items = MakeItems("Gone");
  TCursorInterface* cache = Cache(*items);
  Remove(*cache, "B");
  Remove(*cache, "D");
  auto other = OtherSessionCursor("Gone");
  SetQty(*other, "B", 22);
  Remove(*other, "D");
  TAnswers answers{{kCacheSkip}, {}, items.get(), {}};
  OnCacheError(*items, &answers);
  Apply(*cache, *items);
  ASSERT_EQ(answers.Calls.size(), 2u);
  EXPECT_EQ(answers.Calls[0].OperationType, kCacheDelete);
  EXPECT_EQ(answers.Calls[0].StoredQty, 22);
  EXPECT_EQ(answers.Calls[1].OperationType, kCacheDelete);
  EXPECT_EQ(answers.Calls[1].Code, VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 22}, {"C", 30}, {"E", 50}}));
}

// The first apply stops at an insert whose key another session took
// meanwhile, after a change and an insert went in; the second one applies
// what is left and never applies a change twice.
TEST_F(CachedUpdatesTest, RetryAfterAPartialFailureAppliesNothingTwice) {
  auto items = MakeItems("Partial");
  TCursorInterface* cache = Cache(*items);
  SetQty(*cache, "B", 21);
  Insert(*cache, "F", 60);
  Insert(*cache, "G", 70);
  Insert(*cache, "H", 80);
  auto other = OtherSessionCursor("Partial");
  Insert(*other, "G", 75);

  EXPECT_EQ(CodeOf([&] { Apply(*cache, *items); }), VEDRIX_KEYVIOL);
  EXPECT_EQ(Contents(*items),
            (Rows{{"A", 10}, {"B", 21}, {"C", 30}, {"D", 40}, {"E", 50}, {"F", 60}, {"G", 75}}));

  TAnswers answers{{kCacheSkip}, {}, items.get(), {}};
  OnCacheError(*items, &answers);
  Apply(*cache, *items);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 21}, {"C", 30}, {"D", 40}, {"E", 50},
                                    {"F", 60}, {"G", 75}, {"H", 80}}));
  ASSERT_EQ(answers.Calls.size(), 1u) << "only the failed insert is left";
  EXPECT_EQ(answers.Calls[0].RecordNumber, 0);
  EXPECT_EQ(answers.Calls[0].OperationType, kCacheInsert);
  EXPECT_EQ(answers.Calls[0].NewQty, 70);
  EXPECT_EQ(answers.Calls[0].Code, VEDRIX_KEYVIOL);
  ExpectSound(LocalTwin(*items));
}

// A cached change of a record's key meets the key another session took
// meanwhile. A handler that gives the record another key and answers retry
// gets it written: the retry locks the record again, which the failed
// attempt gave back. A handler that changes nothing meets the key violation
// on every retry (never a lock failure) until it gives up, and the record
// stays unlocked and unchanged.
TEST_F(CachedUpdatesTest, ARetriedKeyChangeLocksAndWritesItsRecord) {
  for (const bool helps : {true, false}) {
    const std::string name = helps ? "KeyRetry" : "KeyFail";
    SCOPED_TRACE(name);
    auto items = MakeItems(name);
    TCursorInterface* cache = Cache(*items);
    SetCode(*cache, "B", "X");
    auto other = OtherSessionCursor(name);
    Insert(*other, "X", 99);
    TAnswers answers{{kCacheRetry, kCacheRetry, kCacheRetry, kCacheFail}, {}, items.get(), helps ? "Y" : ""};
    OnCacheError(*items, &answers);
    const std::int32_t code = CodeOf([&] { Apply(*cache, *items); });
    ASSERT_FALSE(answers.Calls.empty());
    for (std::size_t i = 0; i < answers.Calls.size(); ++i) {
      EXPECT_EQ(answers.Calls[i].OperationType, kCacheUpdate);
      EXPECT_EQ(answers.Calls[i].Retrying, i > 0);
      EXPECT_EQ(answers.Calls[i].Code, VEDRIX_KEYVIOL) << "call " << i;
    }
    if (helps) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(answers.Calls.size(), 1u);
      EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"C", 30}, {"D", 40}, {"E", 50}, {"X", 99}, {"Y", 20}}));
    } else {
      EXPECT_EQ(code, VEDRIX_KEYVIOL);
      EXPECT_GT(answers.Calls.size(), 1u);
      EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}, {"E", 50}, {"X", 99}}));
    }
    OnCacheError(*items, nullptr);
    // No record lock is left: the other session changes the record.
    other->Refresh();
    SetQty(*other, helps ? "Y" : "B", 21);
    EXPECT_EQ(Contents(*other)[helps ? 5 : 1], (std::pair<std::string, std::int32_t>{helps ? "Y" : "B", 21}));
    ExpectSound(LocalTwin(*items));
  }
}

// The cache carries no hidden fields; applying a change keeps the real
// record's hidden values instead of resetting them.
TEST_F(CachedUpdatesTest, AppliedChangesKeepHiddenFields) {
  auto fields = Numbered({Field("Code", dtSTRING, 10), Field("Qty", dtINTEGER), Field("Secret", dtINTEGER)});
  fields[2].Hidden = true;
  fields[2].Default = "5";
  TIndexSlots indexes{};
  indexes[0] = Index("", {1}, true);
  CreateTable("Hidden", fields, 0, indexes);
  std::unique_ptr<TCursorInterface> items(NewCursor("Hidden"));
  items->OpenCursor();
  Record r(items->Layout().RecordSize());
  items->InitRecord(r.data());
  items->Layout().PutField(1, r.data(), "A");
  const std::int32_t secret = 1234;
  items->Layout().PutField(3, r.data(), &secret);
  items->AppendRecord(r.data());

  TCursorInterface* cache = Cache(*items);
  EXPECT_EQ(cache->Layout().FieldCount(), 2);
  SetQty(*cache, "A", 9);
  Apply(*cache, *items);
  ASSERT_TRUE(Go(*items, "A", r));
  items->GetCurrentRecord(r.data());
  std::int32_t qty = 0;
  std::int32_t kept = 0;
  bool blank = true;
  items->Layout().GetField(2, r.data(), &qty, blank);
  items->Layout().GetField(3, r.data(), &kept, blank);
  EXPECT_EQ(qty, 9);
  EXPECT_EQ(kept, 1234);
}

// A filter of the cursor hides an applied insert: the cache keeps it as
// the real record it became, so a later change of it reaches that record
// and nothing is inserted twice.
TEST_F(CachedUpdatesTest, AnAppliedInsertAFilterHidesStaysInTheCache) {
  auto items = MakeItems("Filtered");
  TFilter* filter = items->AddFilter(TAddFilterParams{.FilterExpr = "Qty < 100"});
  items->ActivateFilter(filter);
  TCursorInterface* cache = Cache(*items);
  Insert(*cache, "F", 500);
  Apply(*cache, *items);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}, {"E", 50}}));
  EXPECT_EQ(Contents(*cache), (Rows{{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}, {"E", 50}, {"F", 500}}));
  SetQty(*cache, "F", 60);
  Apply(*cache, *items);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}, {"E", 50}, {"F", 60}}));
  items->DropFilter(filter);
  EXPECT_EQ(items->RecordCount(), 6);
  ExpectSound(LocalTwin(*items));
}

TEST_F(CachedUpdatesTest, ClosingTheSourceRemovesTheCache) {
  auto items = MakeItems("Closing");
  const std::size_t sessions = engine_.DataSessionCount();
  TCursorInterface* cache = Cache(*items);
  // The cache lives in sessions of its own (a remote cursor's cache is a
  // local one of a local image of the table).
  EXPECT_GT(engine_.DataSessionCount(), sessions);
  const std::string cache_table = cache->TableName();
  items->CloseCursor(false);
  EXPECT_EQ(engine_.DataSessionCount(), sessions);
  if (!Remote()) {
    EXPECT_EQ(TLocalCursorTestAccess(Local(*items)).CacheDataCursor(), nullptr);
  }

  // The in-memory table is gone too.
  TLocalDataSession* probe = StartLocalDataSession(engine_);
  TDataDirectory* memory = probe->OpenDataDirectory("Memory", "Temp", false, false, false);
  std::unique_ptr<TLocalDataCursor> cursor(new TLocalDataCursor(*memory));
  cursor->SetTableName(cache_table);
  EXPECT_NE(CodeOf([&] { cursor->OpenCursor(); }), 0);

  // A cursor freed with its cache open leaves no session behind either.
  auto again = MakeItems("Freed");
  Cache(*again);
  again.reset();
  EXPECT_EQ(engine_.DataSessionCount(), sessions + 1);  // the probe's
}

TEST_F(CachedUpdatesTest, IndexDefinitionOperations) {
  VEDRIX_LOCAL_ONLY("renaming an index slot goes to the table object, which only a local cursor holds");
  auto owner = MakeItems("Defs", 3);
  TLocalDataCursor* items = &Local(*owner);
  EXPECT_TRUE(items->IndexExists("ByQty"));
  EXPECT_TRUE(items->IndexExists("byqty"));
  EXPECT_TRUE(items->IndexExists("")) << "the primary index";
  EXPECT_FALSE(items->IndexExists("Nope"));

  items->SetIndexPos(1);
  TIndexDefinition renamed = items->GetIndexDefinition(1);
  renamed.IndexName = "QtyOrder";
  items->UpdateIndexDefinition(1, renamed);
  EXPECT_EQ(items->IndexDescription().IndexName, "QtyOrder");
  EXPECT_TRUE(items->IndexExists("QTYORDER"));
  EXPECT_FALSE(items->IndexExists("ByQty"));
  // Still the same tree under its new name.
  Record r(items->Layout().RecordSize());
  items->SetToBegin();
  ASSERT_EQ(items->GetNextRecord(r.data()), 0);
  std::int32_t qty = 0;
  bool blank = true;
  items->Layout().GetField(2, r.data(), &qty, blank);
  EXPECT_EQ(qty, 10);
}

// Another process changes B after the cache was filled: applying the
// cache's change of B is a conflict, its change of C goes in.
TEST(CachedUpdatesProcessTest, AnotherProcessesChangeIsAConflictAtApply) {
  TDataEngine engine;
  cursor_testing::InitializeProcessTestEngine(engine);
  testing_files::TScratchDir dir;
  TLocalDataSession* session = StartLocalDataSession(engine);
  auto open_items = [&](TDataDirectory& directory) {
    std::unique_ptr<TCursorInterface> cursor = NewDataCursor(directory);
    cursor->SetTableName("Items");
    cursor->OpenCursor();
    cursor->SetIndexPos(0);
    return cursor;
  };
  {
    TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto creator = std::make_unique<TLocalDataCursor>(*directory);
    creator->SetTableName("Items");
    creator->SetExclusive(true);
    std::vector<TFieldDefinition> fields = Numbered({Field("Code", dtSTRING, 10), Field("Qty", dtINTEGER)});
    TIndexSlots slots{};
    slots[0] = Index("", {1}, true);
    creator->CreateTable({}, fields, 0, slots, {.OpenAfterCreate = true});
    Insert(*creator, "A", 10);
    Insert(*creator, "B", 20);
    Insert(*creator, "C", 30);
    creator.reset();
    session->CloseDataDirectory(directory, false);
  }
  // Forked before this process opens the table: an inherited open file
  // would share its locks with the child.
  test::TPipe go, done;
  test::TChildProcess child([&] {
    if (go.Receive() != 1) return 2;
    TLocalDataSession* mine = StartLocalDataSession(engine);
    TDataDirectory* directory = mine->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto other = open_items(*directory);
    SetQty(*other, "B", 25);
    done.Send(1);
    return 0;
  });
  TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
  // The remote run applies through a client of a server on the folder.
  std::unique_ptr<test::TLoopbackDatabase> loopback;
  TDataDirectory* target = directory;
  if (test::RemoteSuite()) {
    loopback = std::make_unique<test::TLoopbackDatabase>(engine, dir.Path());
    target = &loopback->NewClient(true);
  }
  auto items = open_items(*target);
  TCursorInterface* cache = Cache(*items);
  SetQty(*cache, "B", 21);
  SetQty(*cache, "C", 31);
  go.Send(1);
  ASSERT_EQ(done.Receive(), 1);
  ASSERT_EQ(child.Wait(), 0);

  TAnswers answers{{kCacheSkip}, {}, items.get(), {}};
  OnCacheError(*items, &answers);
  Apply(*cache, *items);
  ASSERT_EQ(answers.Calls.size(), 1u);
  EXPECT_EQ(answers.Calls[0].OperationType, kCacheUpdate);
  EXPECT_EQ(answers.Calls[0].NewQty, 21);
  EXPECT_EQ(answers.Calls[0].StoredQty, 25);
  EXPECT_EQ(answers.Calls[0].Code, VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(Contents(*items), (Rows{{"A", 10}, {"B", 25}, {"C", 31}}));
  items.reset();
  loopback.reset();
  session->CloseDataDirectory(directory, false);
}

}  // namespace
}  // namespace vedrix
