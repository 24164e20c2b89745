// Edits as a caller makes them: a record reached by any navigation, search
// or bookmark is edited with GetCurrentRecord (LockIt) or BeginEdit and
// changed with ModifyRecord; concurrent edits of one record never lose a
// change (two cursors, two processes, both locking protocols); key
// violations name their index; auto-increment counters follow every
// written value, also across the largest integer.
#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/record_layout.h"
#include "tests/child_process.h"
#include "cursor_fixture.h"
#include "engine/core/data_session.h"
#include "engine/core/record_buffer.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

constexpr std::uint16_t kCode = 1;    // string 10, primary key
constexpr std::uint16_t kQty = 2;     // integer, non-unique index ByQty
constexpr std::uint16_t kNote = 3;    // string 20, unique index ByNote
constexpr std::uint16_t kSerial = 4;  // auto-increment
constexpr std::uint8_t kByQty = 1;

void CreatePartsTable(TCursorInterface& creator, std::int32_t last_auto_inc = 0) {
  TIndexSlots indexes{};
  indexes[0] = Index("", {kCode}, true);
  indexes[1] = Index("ByQty", {kQty});
  indexes[2] = Index("ByNote", {kNote}, true);
  TTableParams params;
  params.LastAutoIncID = last_auto_inc;
  std::vector<TFieldDefinition> fields =
      Numbered({Field("Code", dtSTRING, 10), Field("Qty", dtINTEGER), Field("Note", dtSTRING, 20),
                Field("Serial", dtINTEGER, 0, stAUTOINC)});
  creator.CreateTable(params, fields, 2, indexes, {.ReplaceExisting = true});
}

std::int32_t IntOf(TCursorInterface& cursor, const Record& r, std::uint16_t field) {
  std::int32_t value = 0;
  bool blank = true;
  cursor.Layout().GetField(field, r.data(), &value, blank);
  return blank ? INT32_MIN : value;
}

std::string TextOf(TCursorInterface& cursor, const Record& r, std::uint16_t field) {
  char value[32] = {};
  bool blank = true;
  cursor.Layout().GetField(field, r.data(), value, blank);
  return blank ? "<null>" : value;
}

// A record of the table; a negative serial leaves the field null.
Record MakePart(TCursorInterface& cursor, const std::string& code, std::int32_t qty,
                std::int32_t serial = -1) {
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.InitRecord(r.data());
  cursor.Layout().PutField(kCode, r.data(), code.c_str());
  cursor.Layout().PutField(kQty, r.data(), &qty);
  const std::string note = "note " + code;
  cursor.Layout().PutField(kNote, r.data(), note.c_str());
  if (serial >= 0) cursor.Layout().PutField(kSerial, r.data(), &serial);
  return r;
}

class CursorEditsTest : public CursorTest {
 protected:
  void SetUp() override { Make(0); }

  void Make(std::int32_t last_auto_inc) {
    cursor_.reset();
    std::unique_ptr<TCursorInterface> creator(NewCursor("Parts", true));
    CreatePartsTable(*creator, last_auto_inc);
    creator.reset();
    cursor_ = Open();
  }

  std::unique_ptr<TCursorInterface> Open() {
    std::unique_ptr<TCursorInterface> cursor(NewCursor("Parts"));
    cursor->OpenCursor();
    return cursor;
  }

  Record Insert(const std::string& code, std::int32_t qty, std::int32_t serial = -1) {
    Record r = MakePart(*cursor_, code, qty, serial);
    cursor_->AppendRecord(r.data());
    return r;
  }

  // A field of the record with `code` as text, read through a fresh
  // cursor; "<missing>" when there is no such record.
  std::string Stored(const std::string& code, std::uint16_t field) {
    auto reader = Open();
    Record r = MakePart(*reader, code, 0);
    Record found(reader->Layout().RecordSize(), 0);
    if (!reader->Find(false, r.data(), 1, false, 0, found.data())) return "<missing>";
    if (field == kNote || field == kCode) return TextOf(*reader, found, field);
    return std::to_string(IntOf(*reader, found, field));
  }
  std::int32_t StoredQty(const std::string& code) {
    const std::string text = Stored(code, kQty);
    return text == "<missing>" ? INT32_MIN : std::stoi(text);
  }

  // The verify log of the table (empty when clean); the cursor is closed
  // meanwhile.
  std::vector<std::string> VerifyLog() {
    cursor_.reset();
    twins_.clear();  // the check needs the table to itself
    std::vector<std::string> log;
    std::unique_ptr<TCursorInterface> verifier(NewCursor("Parts", true));
    verifier->SetLogCallback(&log, [](void* client, const std::string& text) {
      static_cast<std::vector<std::string>*>(client)->push_back(text);
    });
    const bool clean = verifier->RepairTable(true, false, false, false, false, false);
    verifier.reset();
    cursor_ = Open();
    if (clean) return {};
    if (log.empty()) log.push_back("verify failed without a log line");
    return log;
  }

  std::unique_ptr<TCursorInterface> cursor_;
};

// ---- the edit road from every way of reaching a record -------------------------

TEST_F(CursorEditsTest, AnEditWorksFromEveryWayOfReachingARecord) {
  for (std::int32_t n = 1; n <= 6; ++n) Insert("C" + std::to_string(n), n * 10);
  // Each way ends on the record C3 (qty 30; third in every order).
  struct TWay {
    const char* name;
    std::function<void(TCursorInterface&, Record&)> reach;
  };
  const std::uint16_t code_field[] = {kCode};
  const std::uint16_t qty_field[] = {kQty};
  const std::vector<TWay> ways = {
      {"first and next",
       [](TCursorInterface& c, Record& r) {
         c.SetToBegin();
         for (int i = 0; i < 3; ++i) ASSERT_EQ(c.GetNextRecord(r.data()), 0);
       }},
      {"last and prior",
       [](TCursorInterface& c, Record& r) {
         c.SetToEnd();
         for (int i = 0; i < 4; ++i) ASSERT_EQ(c.GetPriorRecord(r.data()), 0);
       }},
      {"locate by index",
       [&](TCursorInterface& c, Record& r) {
         ASSERT_TRUE(c.Locate(1, code_field, MakePart(c, "C3", 0).data(), false, 0, r.data()));
       }},
      {"locate on another index",
       [&](TCursorInterface& c, Record& r) {
         ASSERT_TRUE(c.Locate(1, qty_field, MakePart(c, "x", 30).data(), false, 0, r.data()));
       }},
      {"find a record's key",
       [](TCursorInterface& c, Record& r) {
         ASSERT_TRUE(c.Find(false, MakePart(c, "C3", 0).data(), 0, false, 0, r.data()));
       }},
      {"find a given key",
       [](TCursorInterface& c, Record& r) {
         const Record values = MakePart(c, "C3", 0);
         std::vector<std::uint8_t> key(c.IndexDescription().KeySize);
         c.GetKeyValues(values.data(), key.data());
         ASSERT_TRUE(c.Find(true, key.data(), 0, false, 0, r.data()));
       }},
      {"exact find on a non-unique index",
       [](TCursorInterface& c, Record& r) {
         c.SetIndexPos(kByQty);
         ASSERT_TRUE(c.ExactFind(MakePart(c, "x", 30).data(), r.data()));
       }},
      {"record number",
       [](TCursorInterface& c, Record& r) {
         ASSERT_TRUE(c.SetToRecordNumber(3));
         ASSERT_EQ(c.GetCurrentRecord(r.data(), false), 0);
       }},
      {"bookmark",
       [](TCursorInterface& c, Record& r) {
         ASSERT_TRUE(c.SetToRecordNumber(3));
         std::vector<std::uint8_t> mark(static_cast<std::size_t>(c.BookmarkSize()), 0);
         c.GetBookmark(mark.data());
         c.SetToEnd();
         ASSERT_TRUE(c.SetToBookmark(mark.data(), false));
         ASSERT_EQ(c.GetCurrentRecord(r.data(), false), 0);
       }},
      {"range",
       [](TCursorInterface& c, Record& r) {
         const Record low = MakePart(c, "C3", 0);
         c.SetRange(false, low.data(), 1, low.data(), 1);
         c.SetToBegin();
         ASSERT_EQ(c.GetNextRecord(r.data()), 0);
       }},
  };
  std::int32_t edits = 0;
  for (std::uint8_t protocol : {lpOptimistic, lpPessimistic}) {
    CursorDirectory().DataSession()->SetLockProtocol(protocol);
    for (const TWay& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (protocol == lpOptimistic ? " optimistic" : " pessimistic"));
      auto cursor = Open();
      Record r(cursor->Layout().RecordSize(), 0);
      way.reach(*cursor, r);
      if (HasFatalFailure()) return;
      ASSERT_EQ(TextOf(*cursor, r, kCode), "C3");
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
      const std::string note = "edit " + std::to_string(++edits);
      cursor->Layout().PutField(kNote, r.data(), note.c_str());
      EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(r.data()); }), 0);
      EXPECT_EQ(Stored("C3", kNote), note);
      EXPECT_FALSE(cursor->RecordIsLocked());
      // The record just changed can be deleted from where the cursor stands.
      if (protocol == lpPessimistic && std::string(way.name) == "range") {
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        EXPECT_EQ(CodeOf([&] { cursor->DeleteRecord(r.data()); }), 0);
        EXPECT_EQ(Stored("C3", kNote), "<missing>");
      }
    }
  }
}

TEST_F(CursorEditsTest, WithoutARecordReachedChangesGive8709) {
  Insert("A", 1);
  Insert("B", 2);
  Record r(cursor_->Layout().RecordSize(), 0);
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), false), 0);  // on B, just appended
  // Reopened: the cursor stands before the first record, and the record it
  // stood on in the earlier open does not count.
  cursor_->CloseCursor(false);
  cursor_->OpenCursor();
  std::int32_t qty = 99;
  cursor_->Layout().PutField(kQty, r.data(), &qty);
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(r.data()); }), VEDRIX_NOCURRREC);
  Record copy = r;
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(copy.data()); }), VEDRIX_NOCURRREC);
  // After the last record there is none either.
  Record last(cursor_->Layout().RecordSize(), 0);
  while (cursor_->GetNextRecord(last.data()) == 0) {
  }
  ASSERT_TRUE(cursor_->Eof());
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(r.data()); }), VEDRIX_NOCURRREC);
  EXPECT_EQ(StoredQty("A"), 1);
  EXPECT_EQ(StoredQty("B"), 2);
  EXPECT_EQ(LocalTwin(*cursor_).DataTable()->Headers().RecordCount(), 2);
}

// ---- concurrent edits of one record -------------------------------------------

// How an edit begins: the record as the cursor reached it, kept as the
// edit's old image (and locked under the pessimistic protocol).
enum class TEntry { kBeginEdit, kGetCurrentRecord };

void StartEdit(TCursorInterface& cursor, Record& r, TEntry entry) {
  if (entry == TEntry::kBeginEdit) {
    cursor.BeginEdit(r.data(), true);
  } else {
    const std::uint16_t code = cursor.GetCurrentRecord(r.data(), true);
    if (code != 0) throw std::runtime_error("GetCurrentRecord answered " + std::to_string(code));
  }
}

// The first record in primary order, as navigation hands it out.
Record ReadFirst(TCursorInterface& cursor) {
  Record r(cursor.Layout().RecordSize(), 0);
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetNextRecord(r.data()), 0);
  return r;
}

TEST_F(CursorEditsTest, TwoCursorsEditingOneRecordNeverLoseAChange) {
  CursorDirectory().DataSession()->SetLockRetries(0);
  for (std::uint8_t protocol : {lpOptimistic, lpPessimistic}) {
    for (TEntry entry : {TEntry::kBeginEdit, TEntry::kGetCurrentRecord}) {
      SCOPED_TRACE(std::string(protocol == lpOptimistic ? "optimistic" : "pessimistic") +
                   (entry == TEntry::kBeginEdit ? " BeginEdit" : " GetCurrentRecord"));
      CursorDirectory().DataSession()->SetLockProtocol(protocol);
      Make(0);
      Insert("A", 1);
      auto first = Open();
      auto second = Open();
      Record mine = ReadFirst(*first);
      Record theirs = ReadFirst(*second);
      StartEdit(*first, mine, entry);
      if (protocol == lpPessimistic) {
        // The record is locked by the first edit.
        Record attempt = theirs;
        EXPECT_EQ(CodeOf([&] { StartEdit(*second, attempt, entry); }), VEDRIX_RECLOCKFAILED);
      } else {
        StartEdit(*second, theirs, entry);
      }
      std::int32_t qty = 2;
      first->Layout().PutField(kQty, mine.data(), &qty);
      first->ModifyRecord(mine.data());
      qty = 3;
      second->Layout().PutField(kQty, theirs.data(), &qty);
      if (protocol == lpPessimistic) {
        // The second edit begins from its stale copy.
        EXPECT_EQ(CodeOf([&] { StartEdit(*second, theirs, entry); }), VEDRIX_KEYORRECDELETED);
      } else {
        EXPECT_EQ(CodeOf([&] { second->ModifyRecord(theirs.data()); }), VEDRIX_KEYORRECDELETED);
      }
      EXPECT_EQ(StoredQty("A"), 2) << "the first change stays";
      EXPECT_FALSE(first->RecordIsLocked());
      // Read afresh, the second edit goes through.
      second->CancelRecord();
      theirs = ReadFirst(*second);
      StartEdit(*second, theirs, entry);
      second->Layout().PutField(kQty, theirs.data(), &qty);
      second->ModifyRecord(theirs.data());
      EXPECT_EQ(StoredQty("A"), 3);
      EXPECT_FALSE(first->RecordIsLocked());
    }
  }
}

// Two real processes: the child edits record 1 while this process holds an
// edit of it (optimistic) or has read it (pessimistic); this process's
// change or edit start then gives 8708 and the child's change stays. Under
// the pessimistic protocol this process's edit lock also keeps the child's
// edit start out.
TEST(CursorEditsProcessTest, AnotherProcessesChangeIsNeverOverwritten) {
  VEDRIX_LOCAL_ONLY("forks a process that opens the folder locally; the cases above run through the server");
  TDataEngine engine;
  cursor_testing::InitializeProcessTestEngine(engine);
  testing_files::TScratchDir dir;
  TLocalDataSession* session = StartLocalDataSession(engine);
  auto open_cursor = [&](TDataDirectory& directory) {
    auto cursor = std::make_unique<TLocalDataCursor>(directory);
    cursor->SetTableName("Parts");
    cursor->OpenCursor();
    return cursor;
  };
  {
    TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto creator = std::make_unique<TLocalDataCursor>(*directory);
    creator->SetTableName("Parts");
    creator->SetExclusive(true);
    CreatePartsTable(*creator);
    creator.reset();
    auto cursor = open_cursor(*directory);
    Record r = MakePart(*cursor, "A", 1);
    cursor->AppendRecord(r.data());
    cursor.reset();
    session->CloseDataDirectory(directory, false);
  }
  std::int32_t round = 0;
  for (std::uint8_t protocol : {lpOptimistic, lpPessimistic}) {
    for (TEntry entry : {TEntry::kBeginEdit, TEntry::kGetCurrentRecord}) {
      SCOPED_TRACE(std::string(protocol == lpOptimistic ? "optimistic" : "pessimistic") +
                   (entry == TEntry::kBeginEdit ? " BeginEdit" : " GetCurrentRecord"));
      ++round;
      const std::int32_t child_qty = 1000 + round;
      // Forked before this process opens the table: an inherited open file
      // would share its locks with the child.
      test::TPipe go, done;
      test::TChildProcess child([&] {
        TLocalDataSession* mine = StartLocalDataSession(engine);
        mine->SetLockProtocol(protocol);
        mine->SetLockRetries(0);
        TDataDirectory* directory = mine->OpenDataDirectory("db", dir.Path(), false, false, false);
        auto other = open_cursor(*directory);
        auto attempt = [&]() -> char {
          Record r = ReadFirst(*other);
          try {
            StartEdit(*other, r, entry);
            std::int32_t qty = child_qty;
            other->Layout().PutField(kQty, r.data(), &qty);
            other->ModifyRecord(r.data());
          } catch (const EVEDRIXEngineError& e) {
            return e.ErrorCode() == VEDRIX_RECLOCKFAILED ? 'L' : 'E';
          }
          return 'M';
        };
        // Pessimistic: the parent holds its edit lock now.
        if (go.Receive() != 'g') return 2;
        if (protocol == lpPessimistic) {
          done.Send(attempt());
          if (go.Receive() != 'g') return 2;
        }
        done.Send(attempt());
        return 0;
      });
      // A failure here must not leave the child waiting for a signal.
      struct TKillOnFailure {
        test::TChildProcess& child;
        ~TKillOnFailure() {
          if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) child.Kill();
        }
      } kill_on_failure{child};
      session->SetLockProtocol(protocol);
      TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
      auto cursor = open_cursor(*directory);
      Record edit = ReadFirst(*cursor);
      if (protocol == lpPessimistic) {
        StartEdit(*cursor, edit, entry);
        go.Send('g');
        EXPECT_EQ(done.Receive(), 'L') << "the child's edit start meets this process's lock";
        cursor->CancelRecord();
        go.Send('g');
        ASSERT_EQ(done.Receive(), 'M');
        EXPECT_EQ(CodeOf([&] { StartEdit(*cursor, edit, entry); }), VEDRIX_KEYORRECDELETED);
      } else {
        StartEdit(*cursor, edit, entry);
        go.Send('g');
        ASSERT_EQ(done.Receive(), 'M');
        std::int32_t qty = 5;
        cursor->Layout().PutField(kQty, edit.data(), &qty);
        EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data()); }), VEDRIX_KEYORRECDELETED);
      }
      ASSERT_EQ(child.Wait(), 0);
      EXPECT_FALSE(cursor->DataTable()->Locks().CheckForRecordLock(1));
      cursor->CancelRecord();
      Record now = ReadFirst(*cursor);
      EXPECT_EQ(IntOf(*cursor, now, kQty), child_qty) << "the other process's change stays";
      cursor.reset();
      session->CloseDataDirectory(directory, false);
    }
  }
}

// ---- key violations --------------------------------------------------------------

// A change that moves the record's key takes the cursor along to the
// key's new place, in the primary and in a secondary index: a walk from
// there goes on from the record's new neighbours and meets every record
// once.
TEST_F(CursorEditsTest, AChangedKeyTakesTheCursorToItsNewPlace) {
  struct TCase {
    std::uint8_t Index;
    std::uint16_t Field;
  };
  for (const TCase c : {TCase{0, kCode}, TCase{kByQty, kQty}}) {
    SCOPED_TRACE(static_cast<int>(c.Index));
    Make(0);
    for (int i = 1; i <= 5; ++i) Insert("K" + std::to_string(i), i * 10);
    cursor_->SetIndexPos(c.Index);
    Record r(cursor_->Layout().RecordSize());
    cursor_->SetToBegin();
    cursor_->GetNextRecord(r.data());
    cursor_->GetNextRecord(r.data());
    ASSERT_EQ(TextOf(*cursor_, r, kCode), "K2");
    ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
    const std::int32_t qty = 99;
    if (c.Field == kCode) {
      cursor_->Layout().PutField(kCode, r.data(), "Z");
    } else {
      cursor_->Layout().PutField(kQty, r.data(), &qty);
    }
    cursor_->ModifyRecord(r.data(), true);
    EXPECT_EQ(cursor_->RecordNumber(), 5);
    EXPECT_EQ(cursor_->GetNextRecord(r.data()), VEDRIX_EOF);
    std::vector<std::string> backward;
    while (cursor_->GetPriorRecord(r.data()) == 0) backward.push_back(TextOf(*cursor_, r, kCode));
    const std::string moved = c.Field == kCode ? "Z" : "K2";
    EXPECT_EQ(backward, (std::vector<std::string>{moved, "K5", "K4", "K3", "K1"}));
  }
}

TEST_F(CursorEditsTest, KeyViolationsNameTheirIndex) {
  Insert("A", 1);
  std::string message;
  Record same_code = MakePart(*cursor_, "A", 2);
  cursor_->Layout().PutField(kNote, same_code.data(), "another note");
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(same_code.data()); }, &message), VEDRIX_KEYVIOL);
  EXPECT_NE(message.find("index 'Primary' of the table 'Parts'"), std::string::npos) << message;
  Record same_note = MakePart(*cursor_, "B", 2);
  cursor_->Layout().PutField(kNote, same_note.data(), "note A");
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(same_note.data()); }, &message), VEDRIX_KEYVIOL);
  EXPECT_NE(message.find("index 'ByNote' of the table 'Parts'"), std::string::npos) << message;
}

// ---- auto-increment counters -------------------------------------------------------

TEST_F(CursorEditsTest, AutoIncrementGoesOnFromOneAfterTheLargestInteger) {
  struct TCase {
    const char* name;
    std::int32_t counter;          // the table's counter at creation
    std::int32_t explicit_serial;  // inserted first; -1: none
  };
  const TCase cases[] = {
      {"counter reaches the largest integer", INT32_MAX - 1, -1},
      {"explicit largest integer", 20, INT32_MAX},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.counter);
    if (c.explicit_serial >= 0) Insert("X", 0, c.explicit_serial);
    std::vector<std::int32_t> handed_out;
    for (const char* code : {"A", "B", "C"}) handed_out.push_back(IntOf(*cursor_, Insert(code, 1), kSerial));
    const std::vector<std::int32_t> expected =
        c.explicit_serial >= 0 ? std::vector<std::int32_t>{1, 2, 3} : std::vector<std::int32_t>{INT32_MAX, 1, 2};
    EXPECT_EQ(handed_out, expected);
    EXPECT_EQ(cursor_->LastAutoIncID(), expected.back());
    EXPECT_EQ(VerifyLog(), std::vector<std::string>{});
  }
  // A counter below the largest stored value is still reported when that
  // value is not the largest integer.
  Make(0);
  Insert("A", 1, 50);
  {
    // The counter set back in the table's header, below any cursor.
    TDataTable& table = *LocalTwin(*cursor_).DataTable();
    table.Locks().WriteLockTable();
    table.Headers().SetLastAutoIncID(10);
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true});
    table.Locks().WriteUnlockTable();
  }
  const std::vector<std::string> log = VerifyLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Invalid next available auto-increment value of 10"), 1)
      << testing::PrintToString(log);
}

TEST_F(CursorEditsTest, AModifiedAutoIncrementValueRaisesTheCounter) {
  Insert("A", 1);
  Insert("B", 1);
  ASSERT_EQ(cursor_->LastAutoIncID(), 2);
  const std::uint16_t code_field[] = {kCode};
  Record r(cursor_->Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor_->Locate(1, code_field, MakePart(*cursor_, "A", 0).data(), false, 0, r.data()));
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
  std::int32_t serial = 40;
  cursor_->Layout().PutField(kSerial, r.data(), &serial);
  cursor_->ModifyRecord(r.data());
  EXPECT_EQ(cursor_->LastAutoIncID(), 40);
  EXPECT_EQ(IntOf(*cursor_, Insert("C", 1), kSerial), 41);
  // A change that leaves the value alone does not move the counter, also
  // where the stored value lies above it (written before the counter
  // started again from 1).
  Make(INT32_MAX - 1);
  EXPECT_EQ(IntOf(*cursor_, Insert("A", 1), kSerial), INT32_MAX);
  EXPECT_EQ(IntOf(*cursor_, Insert("B", 1), kSerial), 1);
  ASSERT_TRUE(cursor_->Locate(1, code_field, MakePart(*cursor_, "A", 0).data(), false, 0, r.data()));
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
  std::int32_t qty = 7;
  cursor_->Layout().PutField(kQty, r.data(), &qty);
  cursor_->ModifyRecord(r.data());
  EXPECT_EQ(cursor_->LastAutoIncID(), 1);
  EXPECT_EQ(IntOf(*cursor_, Insert("C", 1), kSerial), 2);
  EXPECT_EQ(VerifyLog(), std::vector<std::string>{});
}

TEST_F(CursorEditsTest, AValueAppliedFromCachedChangesRaisesTheCounter) {
  Insert("A", 1);
  Insert("B", 1);
  TCursorInterface* cache = cursor_->RequireCachedUpdates().GetCachedUpdatesCursor();
  const std::uint16_t code_field[] = {kCode};
  Record r(cache->Layout().RecordSize(), 0);
  ASSERT_TRUE(cache->Locate(1, code_field, MakePart(*cache, "A", 0).data(), false, 0, r.data()));
  ASSERT_EQ(cache->GetCurrentRecord(r.data(), true), 0);
  std::int32_t serial = 60;
  cache->Layout().PutField(kSerial, r.data(), &serial);
  cache->ModifyRecord(r.data());
  // The changes travel to the table as a stream of changed records.
  cache->RequireCachedUpdates().ApplyCachedUpdatesToCursor(*cursor_, false);
  EXPECT_EQ(Stored("A", kSerial), "60");
  EXPECT_EQ(cursor_->LastAutoIncID(), 60);
  EXPECT_EQ(IntOf(*cursor_, Insert("C", 1), kSerial), 61);
  EXPECT_EQ(VerifyLog(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vedrix
