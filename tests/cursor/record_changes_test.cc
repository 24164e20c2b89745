// Record insert, modify and delete through the cursor: keys in every index,
// counters, free-slot reuse, unique and validity checks, defaults,
// triggers and the error hook, both locking protocols (also across real
// processes), and changes that fail part-way leaving nothing behind.
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "engine/cursor/record_layout.h"
#include "tests/child_process.h"
#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/core/data_session.h"
#include "engine/btree/btree.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "platform/canonical_text.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;
using cursor_testing::TReadHold;
using Record = std::vector<std::uint8_t>;

// Parts: 1 Code (string 10, primary key), 2 Qty (integer, index ByQty),
// 3 Note (string 20, descending case-insensitive unique index ByNote),
// 4 Serial (auto-increment), 5 Price (float).
class RecordChangesTest : public CursorTest {
 protected:
  // The empty function means that the standard fields are taken as they are; tests that need other
  // fields call MakeTable again, which replaces the table.
  void SetUp() override { MakeTable({}); }

  // With `text_index` the table has a full-text index on Note.
  void MakeTable(const std::function<void(std::vector<TFieldDefinition>&)>& adjust,
                 TTableParams params = {}, bool text_index = false) {
    std::vector<TFieldDefinition> fields =
        Numbered({Field("Code", dtSTRING, 10), Field("Qty", dtINTEGER), Field("Note", dtSTRING, 20),
                  Field("Serial", dtINTEGER, 0, stAUTOINC), Field("Price", dtFLOAT)});
    // The adjustment runs after the fields were numbered, so one that appends fields has to number
    // the list again itself. It sees the fields from 0, while the layout counts positions from 1:
    // f[1] is Qty, field 2.
    if (adjust) adjust(fields);
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByQty", {2});
    indexes[2] = Index("ByNote", {3}, true);
    indexes[2].KeyCaseInsensitive = true;
    indexes[2].KeyDescendingFields[0] = true;
    // The text index has a slot of its own and is not part of the index count of 2 given to
    // CreateTable below, which covers ByQty and ByNote.
    if (text_index) indexes[kTextIndexSlot].KeyFields[0] = 3;
    // The test's own cursor and the local twins must be closed first, because the creator opens
    // the table exclusively and replaces it. The creator in turn is closed before the shared
    // cursor opens.
    cursor_.reset();
    twins_.clear();
    std::unique_ptr<TCursorInterface> creator(NewCursor("Parts", true));
    creator->CreateTable(params, fields, 2, indexes, {.ReplaceExisting = true});
    creator.reset();
    cursor_.reset(NewCursor("Parts"));
    cursor_->OpenCursor();
  }

  // Note "@" (the default) stands for a note of its own, "note " + code;
  // an empty note is null (and nulls collide in the unique ByNote).
  Record Make(const std::string& code, std::int32_t qty, const std::string& note = "@") {
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(r.data());
    cursor_->Layout().PutField(1, r.data(), code.c_str());
    cursor_->Layout().PutField(2, r.data(), &qty);
    // With the default, Make("A1", 5) gets the note "note A1", so records with different codes do
    // not collide in the unique ByNote index and a test meets a key violation on notes where it
    // asks for one.
    const std::string text = note == "@" ? "note " + code : note;
    if (!text.empty()) cursor_->Layout().PutField(3, r.data(), text.c_str());
    return r;
  }
  Record Insert(const std::string& code, std::int32_t qty, const std::string& note = "@") {
    // AppendRecord writes the record number, RecordID, hash and auto-increment value back into the
    // buffer, so the returned record is the image as stored and can be used to build keys or to
    // read the number.
    Record r = Make(code, qty, note);
    cursor_->AppendRecord(r.data());
    return r;
  }
  std::int32_t IntField(const Record& r, std::int32_t field) {
    std::int32_t value = 0;
    bool blank = true;
    cursor_->Layout().GetField(field, r.data(), &value, blank);
    // INT32_MIN stands for null, so a test that expects a number also fails when the field is
    // null.
    return blank ? INT32_MIN : value;
  }
  std::string TextField(const Record& r, std::int32_t field) {
    // The buffer has to hold the longest string field read through here, the 38 characters of the
    // GUID default, and its terminator.
    char value[64] = {};
    bool blank = true;
    cursor_->Layout().GetField(field, r.data(), value, blank);
    return blank ? "<null>" : value;
  }
  // Positions on the record and begins an edit of it.
  Record Edit(std::int32_t number, bool lock = true) {
    // The number is the physical record number. BeginEdit fills the buffer with the record as it
    // is now, and that image is what a later ModifyRecord or DeleteRecord is checked against.
    cursor_->SetCurrentRecordForChange(number);
    Record r(cursor_->Layout().RecordSize(), 0);
    cursor_->BeginEdit(r.data(), lock);
    return r;
  }
  void Delete(std::int32_t number) {
    // The edit is begun without a lock and serves to get the caller's copy that DeleteRecord asks
    // for.
    Record r = Edit(number, false);
    cursor_->DeleteRecord(r.data());
  }
  // Every index holds exactly one key per live record, and no change is
  // left running in the writer.
  void ExpectTreesVerify() {
    EXPECT_EQ(WriterInvariants(), "");
    TLocalDataCursor& twin = LocalTwin(*cursor_);
    TDataTable& table = *twin.DataTable();
    // The trees are read directly and not through the cursor, so the table's read lock has to be
    // held here for as long as they are walked.
    const TReadHold hold(table);
    // The count leaves out the primary index in slot 0, hence the inclusive end: with ByQty and
    // ByNote the loop visits 0, 1 and 2. The position is cast for the message because a
    // std::uint8_t would print as a character.
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) {
      TIndexTree tree(table, pos, &twin);
      EXPECT_TRUE(tree.VerifyTree(table.Headers().RecordCount())) << "index " << int{pos};
    }
  }
  bool KeyOf(std::uint8_t pos, const Record& r, std::int32_t number) {
    TLocalDataCursor& twin = LocalTwin(*cursor_);
    const TReadHold hold(*twin.DataTable());
    TIndexTree tree(*twin.DataTable(), pos, &twin);
    // The key is built from the record passed in and not from the stored one, so an image kept
    // from before a change can be used to show that its old key is gone.
    const auto key = twin.BuildKey(pos, r.data());
    return tree.KeyPointsToRecord(key.data(), number);
  }
  // The table object as the files hold it (a local cursor's own; in the
  // remote run a local twin beside the server's).
  TDataTable* Table() { return LocalTwin(*cursor_).DataTable(); }
  // The record writer's broken invariants; the remote run's writer is the
  // server's, checked by the server run of each case through the trees.
  std::string WriterInvariants() {
    // A remote cursor fails the cast and gives an empty string, the same answer as a writer with
    // nothing broken.
    auto* local = dynamic_cast<TLocalDataCursor*>(cursor_.get());
    return local != nullptr ? TLocalCursorTestAccess(*local).CheckRecordWriterInvariants() : std::string();
  }
  // Whether this test's cursor holds the lock of record `number`: the table
  // object's own lock list locally; the remote cursor's record lock on its
  // current record in the remote run (the table object is the server's).
  bool HoldsLock(std::int32_t number) {
    if (!Remote()) return Table()->Locks().CheckForRecordLock(number);
    return cursor_->RecordIsLocked() && cursor_->PhysicalRecordNumber() == number;
  }
  std::string DataBytes() { return FileBytes(FilePath("Parts.dat")); }
  std::string IndexBytes() { return FileBytes(FilePath("Parts.idx")); }

  std::unique_ptr<TCursorInterface> cursor_;
};

// Two of the three records share Qty 5, so ByQty, which is not unique, must hold two equal values
// and still lead to the right record number for each.
TEST_F(RecordChangesTest, InsertKeysEveryIndexAndAssignsCounters) {
  const Record a = Insert("A1", 5, "first");
  const Record b = Insert("B2", 5, "second");
  const Record c = Insert("C3", 1);
  EXPECT_EQ(Table()->Headers().RecordCount(), 3);
  for (std::int32_t n = 1; n <= 3; ++n) {
    const Record& r = n == 1 ? a : n == 2 ? b : c;
    EXPECT_EQ(TRecordLayout::GetRecordNo(r.data()), n) << "the caller learns the number";
    EXPECT_EQ(TRecordLayout::GetRecordID(r.data()), n);
    EXPECT_EQ(IntField(r, 4), n) << "auto-increment";
    // The hash is calculated again over the finished record, number and hash included, and must
    // give the 16 bytes already stored in it. That holds only while those two slots do not
    // influence the hash.
    const TMD5Digest hash = cursor_->CalcRecordHash(r.data());
    EXPECT_EQ(std::memcmp(r.data() + kRecordHashOffset, hash.data(), 16), 0);
    for (std::uint8_t pos = 0; pos <= 2; ++pos) EXPECT_TRUE(KeyOf(pos, r, n)) << int{pos};
  }
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 3);
  EXPECT_EQ(Table()->Headers().GetLastAutoIncID(), 3);
  ExpectTreesVerify();

  // The stored record equals what the caller got back.
  TCursorInterface* other = NewCursor("Parts");
  // A second cursor reads record 2 for itself, so the comparison does not rest on what the first
  // cursor keeps in its buffers.
  other->OpenCursor();
  other->SetCurrentRecordForChange(2);
  // The record-number slot of a live record stays 0 in the file.
  EXPECT_EQ(std::memcmp(other->CurrentRecord().data() + kRecordIDOffset, b.data() + kRecordIDOffset,
                        b.size() - kRecordIDOffset),
            0);
  delete other;
}

TEST_F(RecordChangesTest, KeyViolationsLeaveFilesByteIdentical) {
  Insert("A1", 5, "first");
  Insert("B2", 6, "second");
  // Both files are kept as whole byte strings. The three refused changes below must therefore be
  // found out before anything reaches the files; a write that was taken back later could still
  // leave different bytes behind.
  const std::string data = DataBytes();
  const std::string index = IndexBytes();
  const std::int32_t auto_inc = Table()->Headers().GetLastAutoIncID();

  std::string message;
  Record dup = Make("A1", 7, "third");
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(dup.data()); }, &message), VEDRIX_KEYVIOL);
  EXPECT_NE(message.find("Parts"), std::string::npos) << message;
  Record dup_note = Make("Z9", 7, "SECOND");  // case-insensitive index
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(dup_note.data()); }, &message), VEDRIX_KEYVIOL);
  EXPECT_NE(message.find("ByNote"), std::string::npos) << message;

  // Record 1 is given the code of record 2. The refused modify leaves the edit running, so it has
  // to be cancelled before the next one begins.
  Record edit = Edit(1);
  cursor_->Layout().PutField(1, edit.data(), "B2");
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(edit.data()); }), VEDRIX_KEYVIOL);
  cursor_->CancelRecord();

  EXPECT_EQ(DataBytes(), data);
  EXPECT_EQ(IndexBytes(), index);
  EXPECT_EQ(Table()->Headers().RecordCount(), 2);
  // The refused inserts used up neither an auto-increment value nor a RecordID: both counters
  // stand where the two good inserts left them.
  EXPECT_EQ(Table()->Headers().GetLastAutoIncID(), auto_inc);
  EXPECT_EQ(Table()->Headers().GetLastRecordID(), 2);
  ExpectTreesVerify();

  // The unchanged key of the record itself is no violation.
  Record same = Edit(1);
  std::int32_t qty = 70;
  cursor_->Layout().PutField(2, same.data(), &qty);
  cursor_->ModifyRecord(same.data());
  EXPECT_TRUE(KeyOf(1, same, 1));
  ExpectTreesVerify();
}

TEST_F(RecordChangesTest, ModifyMovesChangedKeysOnlyAndKeepsTheRecordID) {
  // Qty runs through 0 to 3, so each value is shared by five records. Record 7 has Qty 3 together
  // with 3, 11, 15 and 19, and the modify must take out just its own key from among those five.
  for (int i = 1; i <= 20; ++i) Insert("K" + std::to_string(i), i % 4, "n" + std::to_string(i));
  Record edit = Edit(7);
  const Record before = edit;
  std::int32_t qty = 99;
  cursor_->Layout().PutField(2, edit.data(), &qty);
  cursor_->Layout().PutField(3, edit.data(), "changed");
  cursor_->ModifyRecord(edit.data());
  EXPECT_EQ(TRecordLayout::GetRecordID(edit.data()), TRecordLayout::GetRecordID(before.data()));
  // The old image still builds the old keys, Qty 3 and note "n7", and neither may lead to record 7
  // any more. The primary key did not change and is looked up once with the new image.
  EXPECT_FALSE(KeyOf(1, before, 7));
  EXPECT_FALSE(KeyOf(2, before, 7));
  EXPECT_TRUE(KeyOf(0, edit, 7));
  EXPECT_TRUE(KeyOf(1, edit, 7));
  EXPECT_TRUE(KeyOf(2, edit, 7));
  EXPECT_NE(std::memcmp(edit.data() + kRecordHashOffset, before.data() + kRecordHashOffset, 16), 0);
  ExpectTreesVerify();
}

TEST_F(RecordChangesTest, DeletedSlotsAreReusedLastInFirstOut) {
  for (int i = 1; i <= 8; ++i) Insert("K" + std::to_string(i), i);
  // The freed slots form a chain with the last one freed at its head: after 7 and then 3 the head
  // is 3, which leads on to 7. So N1 takes 3, N2 takes 7, and N3 finds the chain empty and goes to
  // the end as 9.
  Delete(7);
  Delete(3);
  EXPECT_EQ(Table()->Headers().RecordCount(), 6);
  EXPECT_EQ(Table()->Headers().GetNextFreeRecordNumber(), 3);
  ExpectTreesVerify();
  EXPECT_EQ(TRecordLayout::GetRecordNo(Insert("N1", 1).data()), 3);
  EXPECT_EQ(TRecordLayout::GetRecordNo(Insert("N2", 1).data()), 7);
  const Record third = Insert("N3", 1);
  EXPECT_EQ(TRecordLayout::GetRecordNo(third.data()), 9);
  // Eight inserts came first and this is the third since, so the ID is 11 although the record
  // number is 9.
  EXPECT_EQ(TRecordLayout::GetRecordID(third.data()), 11) << "RecordIDs are never reused";
  ExpectTreesVerify();
}

TEST_F(RecordChangesTest, DeleteNeedsACurrentRecordAndTheCallersCopy) {
  // The buffer is filled with a pattern so that the zero fill on failure can be told from a buffer
  // left alone. The table is still empty, so there is no record to be current.
  Record buffer(cursor_->Layout().RecordSize(), 0x5A);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(buffer.data()); }), VEDRIX_NOCURRREC);
  EXPECT_EQ(buffer, Record(buffer.size(), 0)) << "the caller's buffer is zero-filled";

  Insert("A1", 1);
  Record stale = Edit(1, false);
  // One changed bit in the hash is enough to make the copy differ from the stored record, although
  // the field values are still the same.
  stale[kRecordHashOffset] ^= 1;
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(stale.data()); }), VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(Table()->Headers().RecordCount(), 1);
  EXPECT_FALSE(HoldsLock(1)) << "the lock was given back";
}

TEST_F(RecordChangesTest, AutoIncrementKeepsGivenValuesAndWrapsToOne) {
  Record given = Make("G", 1);
  // A value given by the caller is kept and also lifts the counter, so the next automatic value is
  // 501 and cannot run into the given one.
  std::int32_t serial = 500;
  cursor_->Layout().PutField(4, given.data(), &serial);
  cursor_->AppendRecord(given.data());
  EXPECT_EQ(IntField(given, 4), 500);
  EXPECT_EQ(Table()->Headers().GetLastAutoIncID(), 500);
  EXPECT_EQ(cursor_->DataSession().SessionLastAutoInc, 500);
  EXPECT_EQ(IntField(Insert("H", 1), 4), 501);

  TTableParams params;
  // The table starts with its counter at the largest 32-bit value. The next value would overflow,
  // and the insert starts again at 1 instead.
  params.LastAutoIncID = INT32_MAX;
  MakeTable({}, params);
  EXPECT_EQ(IntField(Insert("W", 1), 4), 1);
}

TEST_F(RecordChangesTest, ValidityChecksRefuseWithTheirCodes) {
  MakeTable([](std::vector<TFieldDefinition>& f) {
    // The limits are given as text and compared in the type of the field. Every record of this
    // test starts out valid: Qty 15 lies between 10 and 20, and a note such as "note C1" sorts
    // behind the minimum "b".
    f[1].Required = true;
    f[1].Minimum = "10";
    f[1].Maximum = "20";
    f[2].Minimum = "b";
    f.push_back(Field("Low", dtBOOLEAN));
    f.back().Minimum = "False";
    f.push_back(Field("High", dtBOOLEAN));
    f.back().Maximum = "False";
    f = Numbered(f);
  });
  struct TCase {
    const char* what;
    std::function<void(Record&)> fill;
    std::int32_t code;
  };
  // Boolean fields are passed as 16-bit values, so PutField needs variables of that width to read
  // from.
  const std::uint16_t yes = 1;
  const std::uint16_t no = 0;
  // Low is field 6 and has a minimum alone, High is field 7 and has a maximum alone. Each case
  // changes one field of a valid record, so the expected code can come from that field's check and
  // no other.
  const std::vector<TCase> cases = {
      {"in range", [](Record&) {}, 0},
      {"required left null", [&](Record& r) { cursor_->Layout().PutField(2, r.data(), nullptr); }, VEDRIX_REQDERR},
      {"below minimum", [&](Record& r) { std::int32_t v = 9; cursor_->Layout().PutField(2, r.data(), &v); },
       VEDRIX_MINVALERR},
      {"above maximum", [&](Record& r) { std::int32_t v = 21; cursor_->Layout().PutField(2, r.data(), &v); },
       VEDRIX_MAXVALERR},
      {"string below minimum", [&](Record& r) { cursor_->Layout().PutField(3, r.data(), "a"); }, VEDRIX_MINVALERR},
      {"null string checked as empty text", [&](Record& r) { cursor_->Layout().PutField(3, r.data(), nullptr); },
       VEDRIX_MINVALERR},
      {"minimum False accepts True", [&](Record& r) { cursor_->Layout().PutField(6, r.data(), &yes); }, 0},
      {"maximum False rejects True", [&](Record& r) { cursor_->Layout().PutField(7, r.data(), &yes); },
       VEDRIX_MAXVALERR},
      {"maximum False accepts False", [&](Record& r) { cursor_->Layout().PutField(7, r.data(), &no); }, 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a code of its own, and with it a note of its own, so a key violation cannot
    // hide the result of the validity check.
    Record r = Make("C" + std::to_string(++n), 15);
    c.fill(r);
    std::string message;
    EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(r.data()); }, &message), c.code) << message;
    if (c.code == VEDRIX_REQDERR) {
      EXPECT_NE(message.find("Qty"), std::string::npos) << message;
    }
  }
  // Three of the cases expect code 0, the one in range and the two accepted booleans; the refused
  // ones must not have added a record.
  EXPECT_EQ(Table()->Headers().RecordCount(), 3);
}

TEST_F(RecordChangesTest, DefaultsAreFilledByInitRecord) {
  MakeTable([](std::vector<TFieldDefinition>& f) {
    f[1].Default = "42";
    // The GUID text has 36 characters and two braces around it, so the field is widened from 20 to
    // the 38 it needs.
    f[2].Length = 38;
    f[2].Default = "current_guid";
    f[4].Default = "2.5";
    f.push_back(Field("Stamp", dtTIMESTAMP));
    f.back().Default = "current_timestamp";
    f.push_back(Field("Day", dtDATE));
    f.back().Default = "2024-02-29";
    f.push_back(Field("Flag", dtBOOLEAN));
    f.back().Default = "true";
    f = Numbered(f);
  });
  // The buffer starts out dirty, so a byte that InitRecord does not set would show up below as a
  // wrong value, a wrong null flag or a wrong status byte.
  Record r(cursor_->Layout().RecordSize(), 0xEE);
  cursor_->InitRecord(r.data());
  EXPECT_EQ(IntField(r, 2), 42);
  const std::string guid = TextField(r, 3);
  ASSERT_EQ(guid.size(), 38u) << guid;
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (char ch : guid) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << guid;
  double price = 0;
  bool blank = true;
  cursor_->Layout().GetField(5, r.data(), &price, blank);
  // 2.5 has an exact binary form, so the values can be compared for equality here.
  EXPECT_EQ(price, 2.5);
  double stamp = 0;
  cursor_->Layout().GetField(6, r.data(), &stamp, blank);
  const TTimeStamp now = CurrentLocalTimeStamp();
  // Time passes between InitRecord and the clock reading above, so the two stamps are compared
  // with a tolerance.
  EXPECT_NEAR(stamp, EncodeTimeStampValue(now.Date, now.Time), 5000.0);
  std::int32_t day = 0;
  cursor_->Layout().GetField(7, r.data(), &day, blank);
  EXPECT_EQ(day, CanonicalToDate("2024-02-29"));
  std::uint16_t flag = 0;
  cursor_->Layout().GetField(8, r.data(), &flag, blank);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(TextField(r, 1), "<null>") << "no default: null";
  EXPECT_EQ(r[0], 0);
}

TEST_F(RecordChangesTest, EqualValuesHashEquallyWhateverFollowsTheText) {
  Record a = Make("X", 1, "same");
  Record b = Make("X", 1, "same");
  const auto& note = *cursor_->Layout().GetFieldDefinitionByPos(3);
  // The field starts with its null flag, so the text begins at Offset + 1. "same" takes bytes 0 to
  // 3 of it and the terminator byte 4, which leaves byte 10 outside the value.
  b[note.Offset + 1 + 10] = 0x55;  // behind the terminator
  b[cursor_->Layout().RecordSize() - 1] = 0x33;  // padding
  EXPECT_EQ(cursor_->CalcRecordHash(a.data()), cursor_->CalcRecordHash(b.data()));
  cursor_->AppendRecord(b.data());
  // AppendRecord cleans the bytes behind the terminator in the caller's buffer too, so the image
  // handed back agrees with the stored one.
  EXPECT_EQ(b[note.Offset + 1 + 10], 0) << "stored canonical";
}

// ---- triggers and the error hook -------------------------------------------

struct THookLog {
  std::vector<std::string> events;
  // The record writer's broken invariants seen from inside the hooks.
  std::vector<std::string> broken;
  // The number of errors that are answered with a retry before the hook gives the answer below. It
  // counts down, so a change that keeps failing still comes to an end.
  int retries_left = 0;
  std::uint8_t answer = kErrorResponseFail;
  // Makes the before-triggers throw EAbort, which ends the change before it has written anything.
  bool abort_before = false;
};

void NoteWriterState(THookLog& log, TDataCursor* cursor) {
  // The cast is not checked, so the hooks have to be called with a local cursor. Findings are
  // collected and not asserted on the spot, so that the test can look at them after the change has
  // run its course.
  const std::string broken =
      TLocalCursorTestAccess(*static_cast<TLocalDataCursor*>(cursor)).CheckRecordWriterInvariants();
  if (!broken.empty()) log.broken.push_back(broken);
}

bool LogTrigger(void* data, std::uint8_t type, TDataSessionBase*, TDataDirectory*, TDataCursor* cursor,
                std::int32_t number, std::uint8_t*, std::uint8_t*) {
  auto* log = static_cast<THookLog*>(data);
  NoteWriterState(*log, cursor);
  // The even types come before a change and the odd ones after it: 0 and 1 for an insert, 2 and 3
  // for a modify, 4 and 5 for a delete. The number is -1 before an insert, as the record has no
  // slot yet, which gives "T0:-1".
  log->events.push_back("T" + std::to_string(type) + ":" + std::to_string(number));
  if (log->abort_before && type % 2 == 0) throw EAbort();
  return true;
}

bool LogError(void* data, std::uint8_t type, TDataSessionBase*, TDataDirectory*, TDataCursor* cursor,
              std::int32_t, std::uint8_t*, const std::exception&, std::uint8_t& response) {
  auto* log = static_cast<THookLog*>(data);
  // The failed change has been undone before the hook hears of it.
  NoteWriterState(*log, cursor);
  log->events.push_back("E" + std::to_string(type));
  // The answer goes back through the response reference, while the return value stays true. With
  // retries_left at 1, the first error is answered with a retry and the second one with the final
  // answer.
  if (log->retries_left > 0) {
    --log->retries_left;
    response = kErrorResponseRetry;
  } else {
    response = log->answer;
  }
  return true;
}

TEST_F(RecordChangesTest, TriggersRunInOrderAndTheErrorHookAnswers) {
  THookLog log;
  engine_.SetTriggerCallback(&log, LogTrigger);
  engine_.SetErrorCallback(&log, LogError);
  Insert("A1", 1);
  Record e = Edit(1);
  cursor_->ModifyRecord(e.data());
  Delete(1);
  EXPECT_EQ(log.events, (std::vector<std::string>{"T0:-1", "T1:1", "T2:1", "T3:1", "T4:1", "T5:1"}));

  // A retry runs the whole change again from the before-trigger.
  Insert("B2", 1);
  log.events.clear();
  // The duplicate fails, is retried once and fails again, so the before-trigger and the error hook
  // each run twice. The after-trigger T1 does not appear, since the insert did not succeed.
  log.retries_left = 1;
  Record dup = Make("B2", 2);
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(dup.data()); }), VEDRIX_KEYVIOL);
  EXPECT_EQ(log.events, (std::vector<std::string>{"T0:-1", "E0", "T0:-1", "E0"}));

  // Answer 1 ends silently.
  log.answer = kErrorResponseAbort;
  // The same duplicate now ends in EAbort and not in the key violation: the hook's answer decides
  // what the caller gets.
  EXPECT_THROW(cursor_->AppendRecord(dup.data()), EAbort);

  // A before-trigger's abort leaves nothing and skips the error hook.
  const std::string data = DataBytes();
  log.events.clear();
  log.abort_before = true;
  Record fresh = Make("C3", 3);
  EXPECT_THROW(cursor_->AppendRecord(fresh.data()), EAbort);
  EXPECT_EQ(log.events, (std::vector<std::string>{"T0:-1"}));
  EXPECT_EQ(DataBytes(), data);
  // The log was filled from inside the triggers and the error hook of all the changes above, so
  // this covers the writer's state in the middle of a change as well as after an undo.
  EXPECT_EQ(log.broken, std::vector<std::string>{});
  // The log is a local variable and the engine belongs to the fixture, which outlives the test
  // body, so the engine must not keep pointing at it.
  engine_.SetTriggerCallback(nullptr, nullptr);
  engine_.SetErrorCallback(nullptr, nullptr);
}

// ---- locking protocols -------------------------------------------------------

TEST_F(RecordChangesTest, OptimisticEditsCompareTheImageOfTheEditStart) {
  cursor_->DataSession().SetLockProtocol(lpOptimistic);
  Insert("A1", 1);
  std::unique_ptr<TCursorInterface> second(NewCursor("Parts"));
  second->OpenCursor();
  // Both cursors begin an edit with the lock argument set. Under the optimistic protocol the
  // second BeginEdit must still succeed, as the first has not locked the record.
  Record first_edit = Edit(1);
  second->SetCurrentRecordForChange(1);
  Record second_edit(second->Layout().RecordSize(), 0);
  second->BeginEdit(second_edit.data(), true);
  std::int32_t qty = 2;
  cursor_->Layout().PutField(2, first_edit.data(), &qty);
  cursor_->ModifyRecord(first_edit.data());
  qty = 3;
  second->Layout().PutField(2, second_edit.data(), &qty);
  // The second edit began while Qty was 1 and the first has since stored 2. The stored record no
  // longer matches the image of the edit's start, so writing 3 is refused and the first change is
  // not lost.
  EXPECT_EQ(CodeOf([&] { second->ModifyRecord(second_edit.data()); }), VEDRIX_KEYORRECDELETED);
  EXPECT_FALSE(HoldsLock(1));
}

TEST_F(RecordChangesTest, PessimisticEditsLockTheRecord) {
  cursor_->DataSession().SetLockProtocol(lpPessimistic);
  // Without retries a refused lock fails at once, so the test does not wait for a lock that its
  // own other cursor holds.
  cursor_->DataSession().SetLockRetries(0);
  Insert("A1", 1);
  std::unique_ptr<TCursorInterface> second(NewCursor("Parts"));
  second->OpenCursor();
  Record edit = Edit(1);
  EXPECT_TRUE(HoldsLock(1));
  second->SetCurrentRecordForChange(1);
  Record other(second->Layout().RecordSize(), 0);
  EXPECT_EQ(CodeOf([&] { second->BeginEdit(other.data(), true); }), VEDRIX_RECLOCKFAILED);
  cursor_->ModifyRecord(edit.data(), true);
  EXPECT_FALSE(HoldsLock(1));
  // The returned image is not needed here; the edit is begun for its lock alone, to show that a
  // cancel releases it just as a modify does.
  Edit(1);
  cursor_->CancelRecord();
  EXPECT_FALSE(HoldsLock(1));
  second->SetCurrentRecordForChange(1);
  EXPECT_EQ(CodeOf([&] { second->BeginEdit(other.data(), true); }), 0) << "the cancel gave the lock back";
  second->CancelRecord();
  // A delete ends the edit lock with the record: the freed slot takes the
  // next insert.
  Record doomed = Edit(1);
  EXPECT_TRUE(HoldsLock(1));
  // The delete frees the slot of a record that this cursor has locked for editing. If the lock
  // stayed behind, the insert below, which takes the same slot, would meet it.
  cursor_->DeleteRecord(doomed.data());
  EXPECT_FALSE(HoldsLock(1));
  Insert("B2", 2);
  EXPECT_EQ(cursor_->RecordCount(), 1);
}

// Two real processes: this one reads record 1 (and, optimistic, begins its
// edit), the other changes it, then this one's change or edit start gives
// 8708.
TEST(RecordChangesProcessTest, AnotherProcessChangingTheRecordGives8708UnderBothProtocols) {
  // This test has its own engine and directory and does without the fixture, so that it decides
  // when files are open in relation to the fork.
  TDataEngine engine;
  cursor_testing::InitializeProcessTestEngine(engine);
  testing_files::TScratchDir dir;
  TLocalDataSession* session = StartLocalDataSession(engine);
  auto open_cursor = [&](TDataDirectory& directory) {
    auto cursor = std::make_unique<TLocalDataCursor>(directory);
    cursor->SetTableName("People");
    cursor->OpenCursor();
    return cursor;
  };
  auto qty_of = [](TLocalDataCursor& cursor, const Record& r) {
    std::int32_t value = 0;
    bool blank = true;
    cursor.Layout().GetField(2, r.data(), &value, blank);
    return value;
  };
  {
    TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto creator = std::make_unique<TLocalDataCursor>(*directory);
    creator->SetTableName("People");
    creator->SetExclusive(true);
    // The table is made and closed again in a block of its own, so that neither its cursor nor its
    // directory is open when the first child is forked.
    std::vector<TFieldDefinition> fields = cursor_testing::PeopleFields();
    TIndexSlots slots{};
    slots[1] = Index("ByNumber", {2});
    creator->CreateTable({}, fields, 1, slots, {.OpenAfterCreate = true});
    Record r(creator->Layout().RecordSize(), 0);
    creator->InitRecord(r.data());
    creator->Layout().PutField(1, r.data(), "first");
    creator->AppendRecord(r.data());
    creator.reset();
    session->CloseDataDirectory(directory, false);
  }
  for (std::uint8_t protocol : {lpOptimistic, lpPessimistic}) {
    SCOPED_TRACE(int{protocol});
    // Forked before this process opens the table: an inherited open file
    // would share its locks with the child.
    test::TPipe go, done;
    // The child waits for the go message and so changes the record only after the parent has read
    // it. It then opens a session, directory and cursor of its own, and a return value other than
    // 0 makes the parent's Wait check fail.
    test::TChildProcess child([&] {
      if (go.Receive() != 1) return 2;
      TLocalDataSession* mine = StartLocalDataSession(engine);
      TDataDirectory* directory = mine->OpenDataDirectory("db", dir.Path(), false, false, false);
      auto other = open_cursor(*directory);
      other->SetCurrentRecordForChange(1);
      Record r(other->Layout().RecordSize(), 0);
      other->BeginEdit(r.data(), true);
      // The value differs between the two rounds, so the second round cannot pass by reading what
      // the first one left in the record.
      std::int32_t qty = 1000 + protocol;
      other->Layout().PutField(2, r.data(), &qty);
      other->ModifyRecord(r.data());
      done.Send(1);
      return 0;
    });
    session->SetLockProtocol(protocol);
    TDataDirectory* directory = session->OpenDataDirectory("db", dir.Path(), false, false, false);
    auto cursor = open_cursor(*directory);
    cursor->SetCurrentRecordForChange(1);
    Record edit(cursor->Layout().RecordSize(), 0);
    // Under the pessimistic protocol the parent only positions on the record: an edit begun here
    // would hold the lock and the child could not make its change.
    if (protocol == lpOptimistic) cursor->BeginEdit(edit.data(), true);
    go.Send(1);
    ASSERT_EQ(done.Receive(), 1);
    // Waiting for the exit as well as for the message makes sure that the child has let go of its
    // files and locks before this process goes on.
    ASSERT_EQ(child.Wait(), 0);
    if (protocol == lpOptimistic) {
      std::int32_t qty = 5;
      cursor->Layout().PutField(2, edit.data(), &qty);
      EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data()); }), VEDRIX_KEYORRECDELETED);
    } else {
      // There is no edit yet in this branch. BeginEdit itself compares the record read when the
      // cursor was positioned with the one now in the file, and refuses because the child has
      // changed it.
      EXPECT_EQ(CodeOf([&] { cursor->BeginEdit(edit.data(), true); }), VEDRIX_KEYORRECDELETED);
    }
    // The record had to be locked to be compared, so the failure must have given that lock back on
    // its way out.
    EXPECT_FALSE(cursor->DataTable()->Locks().CheckForRecordLock(1));
    cursor->CancelRecord();
    // Positioning again reads the record afresh, which brings in the child's value and gives the
    // next edit an image that matches the file.
    cursor->SetCurrentRecordForChange(1);
    EXPECT_EQ(qty_of(*cursor, cursor->CurrentRecord()), 1000 + protocol);
    // Read afresh, the edit goes through.
    cursor->BeginEdit(edit.data(), true);
    cursor->ModifyRecord(edit.data());
    // The cursor belongs to the directory, so it goes first; both are closed before the next round
    // forks its child.
    cursor.reset();
    session->CloseDataDirectory(directory, false);
  }
}

// ---- failures part-way -------------------------------------------------------

// Every write of an insert, a modify and a delete fails in turn (the first
// failing write and all after it, until healed); the table read back from
// the files afterwards is the table before the change.
TEST_F(RecordChangesTest, AnInjectedWriteErrorLeavesTheTableAsBefore) {
  for (int i = 1; i <= 30; ++i) Insert("K" + std::to_string(i), i, "n" + std::to_string(i));
  // The freed slot 10 gives the insert below a free chain to take from, so its undo has to restore
  // the head of that chain too.
  Delete(10);
  testing_files::TFailingWrites failing;
  // Puts the failing file layer in place until the end of the test. It is declared after the layer
  // it refers to and so is taken down before it.
  TScopedFileOperations scoped(failing);
  const std::function<void()> changes[] = {
      [&] { Insert("NEW", 77, "new note"); },
      [&] {
        Record e = Edit(5);
        std::int32_t qty = 500;
        cursor_->Layout().PutField(2, e.data(), &qty);
        cursor_->Layout().PutField(3, e.data(), "changed note");
        cursor_->ModifyRecord(e.data());
      },
      [&] { Delete(6); },
  };
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    int nth = 1;
    // The failing write moves back by one in each round until the change gets through. A change
    // that needs 4 writes fails for nth 1 to 4, each time with more already written, and succeeds
    // at 5, where the loop ends.
    for (;; ++nth) {
      SCOPED_TRACE(nth);
      TDataTable* table = Table();
      // The expected state is taken anew in each round, because the earlier kinds have succeeded
      // by then: once the modify is through, record 5 has a different image for the delete's
      // rounds.
      const std::int32_t count = table->Headers().RecordCount();
      const std::int32_t last_id = table->Headers().GetLastRecordID();
      const std::int32_t free_head = table->Headers().GetNextFreeRecordNumber();
      cursor_->SetCurrentRecordForChange(5);
      const Record five = cursor_->CurrentRecord();
      failing.FailFrom(nth);
      const std::int32_t code = CodeOf(changes[kind]);
      // Writes must work again before the checks, as the flush below has to bring the restored
      // state into the files.
      failing.Heal();
      EXPECT_EQ(WriterInvariants(), "");
      // A modify that failed leaves its edit running; the cancel ends it before the cursor is used
      // again or replaced.
      cursor_->CancelRecord();
      if (code == 0) break;
      EXPECT_EQ(code, VEDRIX_WRITEERR);
      // Read back from the files by a new cursor, once writes succeed.
      cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                                .ForceDataHeader = true,
                                                .ForceIndexHeader = true});
      cursor_.reset(NewCursor("Parts"));
      cursor_->OpenCursor();
      // The earlier table pointer belonged to the cursor that has just been closed, so it is
      // fetched again from the new one.
      table = Table();
      EXPECT_EQ(table->Headers().RecordCount(), count);
      EXPECT_EQ(table->Headers().GetLastRecordID(), last_id);
      EXPECT_EQ(table->Headers().GetNextFreeRecordNumber(), free_head);
      ExpectTreesVerify();
      cursor_->SetCurrentRecordForChange(5);
      EXPECT_EQ(cursor_->CurrentRecord(), five);
      cursor_->SetCurrentRecordForChange(6);
    }
    // A change with a single write would end at nth 2. More than that shows that at least one
    // round failed with part of the change already written.
    EXPECT_GT(nth, 2) << "the change wrote more than once before it succeeded";
    ExpectTreesVerify();
  }
}

TEST_F(RecordChangesTest, AFailedChangeInsideATransactionIsReversedAlone) {
  Insert("A1", 1, "a");
  CursorDirectory().StartTransaction(false, nullptr);
  Insert("B2", 2, "b");
  // The note "A" equals "a" of the first record in the case-insensitive index. With the key checks
  // skipped, this is noticed only when the key goes into ByNote, after the record's other keys
  // have been added.
  Record dup = Make("C3", 3, "A");
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(dup.data(), {.SkipKeyChecks = true}); }),
            VEDRIX_KEYVIOL);
  // B2 was inserted in the same transaction before the failure and must survive it: the two
  // records are A1 and B2, and the commit below keeps both.
  EXPECT_EQ(cursor_->RecordCount(), 2);
  CursorDirectory().CommitTransaction(false, true, false);
  EXPECT_EQ(Table()->Headers().RecordCount(), 2);
  ExpectTreesVerify();
}

// A single append locks its record; appends inside a transaction (full or
// restricted to the table) take no kernel lock, since the transaction keeps
// other writers out until it ends, and their rows arrive whole at the commit.
TEST_F(RecordChangesTest, AppendsInsideATransactionTakeNoKernelRecordLocks) {
  VEDRIX_LOCAL_ONLY("counts the kernel lock calls of the cursor's own table object");
  // The reference is used up to the end of the test, so the cursor that owns the table object must
  // stay open throughout.
  TDataTable& table = *Table();
  std::int64_t before = table.Locks().DataLockCalls();
  Insert("A0", 0, "a0");
  // This shows that the counter does move for an append outside a transaction; without it, the
  // zero expected below would prove nothing.
  EXPECT_GE(table.Locks().DataLockCalls() - before, 1);
  const std::vector<std::string> restricted{"Parts"};
  int code = 0;
  // A null list means a transaction over the whole directory. The cast is needed because the
  // range's element type cannot be deduced from a bare nullptr next to a pointer.
  for (const std::vector<std::string>* tables : {static_cast<const std::vector<std::string>*>(nullptr), &restricted}) {
    CursorDirectory().StartTransaction(false, tables);
    before = table.Locks().DataLockCalls();
    for (int i = 1; i <= 40; ++i) {
      // The pass number is part of the key, giving "T0-1" and then "T1-1", so the second pass does
      // not collide with the rows that the first one committed.
      const std::string key = "T" + std::to_string(code) + "-" + std::to_string(i);
      Insert(key, i, "n" + key);
    }
    EXPECT_EQ(table.Locks().DataLockCalls() - before, 0);
    CursorDirectory().CommitTransaction(false, true, false);
    ++code;
  }
  // One single append and two passes of 40 make 81.
  EXPECT_EQ(table.Headers().RecordCount(), 81);
  ExpectTreesVerify();
}

TEST_F(RecordChangesTest, AKeyViolationInALaterIndexTakesBackTheKeysOfTheEarlierOnes) {
  // An exclusive cursor keeps its changes in the cache; a key violation
  // found by the third index (checks skipped) must take back the first two.
  cursor_.reset();
  // The twins hold the table open as well and would stand in the way of the exclusive open.
  twins_.clear();
  cursor_.reset(NewCursor("Parts", true));
  cursor_->OpenCursor();
  Insert("A1", 1, "a");
  Record dup = Make("B2", 2, "A");
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(dup.data(), {.SkipKeyChecks = true}); }),
            VEDRIX_KEYVIOL);
  EXPECT_EQ(cursor_->RecordCount(), 1);
  // The same code is inserted again with a free note. It would be refused if the failed insert had
  // left its key in the primary index, and it gets number 2 because that slot was given back.
  const Record next = Insert("B2", 2, "b");
  EXPECT_EQ(TRecordLayout::GetRecordNo(next.data()), 2);
  EXPECT_EQ(TRecordLayout::GetRecordID(next.data()), 2) << "the failed insert took no RecordID";
  // The trees read through a table object of their own once the exclusive
  // cursor has closed (in the remote run it is the server's).
  cursor_.reset(NewCursor("Parts"));
  cursor_->OpenCursor();
  EXPECT_EQ(Table()->Headers().RecordCount(), 2);
  EXPECT_EQ(Table()->Headers().GetLastRecordID(), 2);
  // Record 2 exists by now, with the note "b". The failed insert's key for "A" would point to the
  // same number, so this tells a leftover key from the good one.
  EXPECT_FALSE(KeyOf(2, dup, 2)) << "the taken-back key of the failed insert";
  ExpectTreesVerify();
}

TEST_F(RecordChangesTest, ReadOnlyCursorsChangeNothing) {
  Insert("A1", 1);
  std::unique_ptr<TCursorInterface> reader(NewCursor("Parts"));
  reader->SetReadOnly(true);
  reader->OpenCursor();
  Record r(reader->Layout().RecordSize(), 0);
  // The buffer is all zeros and matches no stored record, yet both calls give the access error:
  // the read-only check comes before the record is looked at.
  EXPECT_EQ(CodeOf([&] { reader->AppendRecord(r.data()); }), VEDRIX_OSEACCES);
  EXPECT_EQ(CodeOf([&] { reader->DeleteRecord(r.data()); }), VEDRIX_OSEACCES);
}

// BLOB chains belong to record slots: a record taking a deleted record's
// slot takes over the chain numbers stored there.
TEST_F(RecordChangesTest, ARecordTakingAFreedSlotTakesOverItsBlobChains) {
  cursor_.reset();
  CreateTable("People", cursor_testing::PeopleFields());
  cursor_.reset(NewCursor("People"));
  cursor_->OpenCursor();
  // The definition lives in the table's headers, so it can be used as long as this cursor stays
  // open. Its offset is needed to read the raw bytes of the field.
  const TFieldDefinition& notes = *Table()->Headers().GetFieldDefinitionByPos(4);
  Record r(cursor_->Layout().RecordSize(), 0);
  cursor_->InitRecord(r.data());
  cursor_->Layout().PutField(1, r.data(), "one");
  cursor_->OpenBlob(4, r.data(), 2);
  cursor_->PutBlob(4, r.data(), 0, "some notes", 10);
  cursor_->AppendRecord(r.data());
  // A BLOB field begins with its null flag and keeps the number of its chain in the four bytes
  // behind it. The append has filled it in, as the caller's buffer shows.
  const std::uint32_t chain = DecodeFixed32(r.data() + notes.Offset + 1);
  EXPECT_NE(chain, 0u) << "the value went into a chain";
  cursor_->SetCurrentRecordForChange(1);
  Record stored(cursor_->Layout().RecordSize(), 0);
  cursor_->BeginEdit(stored.data(), false);
  cursor_->DeleteRecord(stored.data());
  // The record is cleared first, so the chain number seen after the next append cannot be a
  // leftover in the buffer; it has to come from the reused slot.
  cursor_->InitRecord(r.data());
  cursor_->Layout().PutField(1, r.data(), "two");
  cursor_->AppendRecord(r.data());
  EXPECT_EQ(TRecordLayout::GetRecordNo(r.data()), 1);
  EXPECT_EQ(DecodeFixed32(r.data() + notes.Offset + 1), chain);
  EXPECT_EQ(r[notes.Offset], 0) << "the value itself stays null";
  EXPECT_EQ(cursor_->OpenBlob(4, r.data(), 1), 0) << "and reads as empty";
}

// ---- a random session against a model ------------------------------------------

TEST_F(RecordChangesTest, RandomSessionMatchesAModel) {
  MakeTable({}, {}, true);
  // The words include two spellings of blue that differ in case alone, a word with a hyphen and
  // one of a single letter, so that the word splitting has more to deal with than plain words.
  static const char* const kWords[] = {"red", "Green", "blue", "the", "BLUE", "and", "sky-hi", "x"};
  const char* soak = std::getenv("VEDRIX_SOAK");
  const int steps = soak != nullptr ? 20000 : 1500;
  // The seed is fixed and the generator's output is laid down by the standard, so a step number
  // from a failure message can be reached again by running the test once more.
  std::mt19937 random(12345);
  // code -> (record number, qty, note)
  struct TRow {
    std::int32_t number;
    std::int32_t qty;
    std::string note;
  };
  std::map<std::string, TRow> model;
  auto code_of = [&](int k) { return "C" + std::to_string(k); };
  for (int step = 0; step < steps; ++step) {
    // 400 codes over 1500 steps meet existing records often enough that modifies, deletes and
    // reused slots come up along with inserts.
    const int k = static_cast<int>(random() % 400);
    const std::string code = code_of(k);
    const auto row = model.find(code);
    // The action counts only for a code that is in the table: 0 deletes it, 1 and 2 modify it. A
    // code that is not there is inserted whatever was drawn.
    const int action = static_cast<int>(random() % 3);
    std::string note = (random() % 4 == 0) ? std::string() : "N" + std::to_string(random() % 600);
    // The longest note, such as "N599 sky-hi,sky-hi", has 18 characters and so fits into the 20 of
    // the field; a cut note would no longer agree with the model.
    if (!note.empty()) note += std::string(" ") + kWords[random() % 8] + "," + kWords[random() % 8];
    const std::int32_t qty = static_cast<std::int32_t>(random() % 50);
    bool note_taken = false;
    for (const auto& [c, r] : model) {
      // This is the model's version of the unique ByNote index. It ignores case and leaves out the
      // record itself, and two empty notes count as equal because nulls collide there.
      if (c != code && CompareNames(r.note, note) == 0) note_taken = true;
    }
    if (row == model.end()) {
      Record r = Make(code, qty, note);
      const std::int32_t got = CodeOf([&] { cursor_->AppendRecord(r.data()); });
      ASSERT_EQ(got, note_taken ? VEDRIX_KEYVIOL : 0) << step;
      // The model changes only when the cursor accepted the change, and it takes the record number
      // from the buffer, as the slot may be a reused one.
      if (got == 0) model[code] = {TRecordLayout::GetRecordNo(r.data()), qty, note};
    } else if (action == 0) {
      Delete(row->second.number);
      model.erase(row);
    } else {
      Record e = Edit(row->second.number);
      cursor_->Layout().PutField(2, e.data(), &qty);
      cursor_->Layout().PutField(3, e.data(), note.empty() ? nullptr : note.c_str());
      const std::int32_t got = CodeOf([&] { cursor_->ModifyRecord(e.data()); });
      ASSERT_EQ(got, note_taken ? VEDRIX_KEYVIOL : 0) << step;
      // A modify keeps the record in its slot, so the number is carried over. After a refusal the
      // row stays as it was and the edit is cancelled.
      if (got == 0) row->second = {row->second.number, qty, note};
      else cursor_->CancelRecord();
    }
    ASSERT_EQ(WriterInvariants(), "") << step;
  }
  EXPECT_EQ(Table()->Headers().RecordCount(), static_cast<std::int32_t>(model.size()));
  ExpectTreesVerify();
  for (const auto& [code, row] : model) {
    // Records are read back by the number in the model, so a record stored in a slot other than
    // the reported one shows up as a wrong code.
    cursor_->SetCurrentRecordForChange(row.number);
    const Record& r = cursor_->CurrentRecord();
    EXPECT_EQ(TextField(r, 1), code);
    EXPECT_EQ(IntField(r, 2), row.qty);
    EXPECT_EQ(TextField(r, 3), row.note.empty() ? "<null>" : row.note);
    EXPECT_TRUE(KeyOf(0, r, row.number));
    EXPECT_TRUE(KeyOf(1, r, row.number));
    EXPECT_TRUE(KeyOf(2, r, row.number));
  }
  // The full-text keys are those the model's notes give: each word once,
  // without the default stop words, upper-cased, with the record's ID.
  TLocaleStringList stop;
  TCharSet space;
  TCharSet include;
  TDataEngine::GetDefaultTextIndexParams(stop, space, include);
  using TKeys = std::set<std::pair<TTextWordKey, std::int32_t>>;
  TKeys expected;
  for (const auto& [code, row] : model) {
    cursor_->SetCurrentRecordForChange(row.number);
    TLocaleStringList words;
    // The words come from the engine's own splitter with the default character sets, so the
    // comparison is about which keys are in the index and not about how text is split.
    engine_.BuildWordList("Parts", "Note", row.note, words, space, include, false, false);
    for (const std::string& word : words.Texts()) {
      if (stop.IndexOf(word) >= 0) continue;
      // The key holds the RecordID while the pair's second part is the record number; the two
      // drift apart once slots are reused. A word that occurs twice in a note gives one entry, as
      // the set drops the second.
      expected.emplace(BuildTextWordKey(0, 3, word, TRecordLayout::GetRecordID(cursor_->CurrentRecord().data())),
                       row.number);
    }
  }
  const TReadHold hold(*Table());
  const auto all = TTextIndex(LocalTwin(*cursor_)).AllKeys();
  EXPECT_EQ(TKeys(all.begin(), all.end()), expected);
  // Copying the keys into a set would hide duplicates in the index, so the number of keys is
  // compared as well.
  EXPECT_EQ(all.size(), expected.size());
  TIndexTree text_tree(*Table(), kTextIndexSlot, &LocalTwin(*cursor_));
  // This tree is checked against the number of words and not of records, since a record has one
  // key per indexed word and may have none.
  EXPECT_TRUE(text_tree.VerifyTree(static_cast<std::int32_t>(expected.size())));
}

}  // namespace
}  // namespace vedrix
