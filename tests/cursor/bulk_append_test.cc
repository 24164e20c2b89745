// The bulk fill of a private table: which tables take it, what a fill that
// never finishes leaves, a unique key given twice, and the record hash
// stored only for a reader of it. (That a finished fill equals the
// ordinary inserts is shown over SELECT results in the SQL tests.)
#include "engine/cursor/bulk_append.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/btree/btree.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Index;
using cursor_testing::PeopleFields;

constexpr std::uint16_t kName = 1;
constexpr std::uint16_t kNumber = 2;
constexpr std::uint16_t kNotes = 4;

class BulkAppendTest : public CursorTest {
 protected:
  // An open cursor on a new table `name` (primary key Number, unique; an
  // index on Name); `temporary` as a statement's result table is.
  std::unique_ptr<TLocalDataCursor> Open(const std::string& name, bool temporary) {
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(name, true));
    cursor->SetTemporary(temporary);
    cursor->LocalFilesCapability()->SetSuppressTriggers(true);
    std::vector<TFieldDefinition> fields = PeopleFields();
    TIndexSlots slots{};
    slots[0] = Index("", {kNumber}, true);
    slots[1] = Index("ByName", {kName});
    cursor->CreateTable(TTableParams{}, fields, 1, slots, {.OpenAfterCreate = true});
    return cursor;
  }

  static void Add(TLocalDataCursor& cursor, TBulkAppend& bulk, std::int32_t number, const std::string& notes = "") {
    std::vector<std::uint8_t> r(cursor.Layout().RecordSize(), 0);
    cursor.InitRecord(r.data());
    cursor.Layout().PutField(kName, r.data(), ("name" + std::to_string(number % 7)).c_str());
    cursor.Layout().PutField(kNumber, r.data(), &number);
    if (!notes.empty()) {
      cursor.OpenBlob(kNotes, r.data(), 2);
      cursor.PutBlob(kNotes, r.data(), 0, notes.data(), static_cast<std::int32_t>(notes.size()));
    }
    bulk.Append(r.data(), TCursorInterface::TAppendOptions{});
  }

  static std::vector<std::int32_t> Numbers(TLocalDataCursor& cursor, std::uint8_t pos) {
    std::vector<std::int32_t> out;
    std::vector<std::uint8_t> r(cursor.Layout().RecordSize(), 0);
    cursor.SetIndexPos(pos);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      std::int32_t n = 0;
      bool blank = true;
      cursor.Layout().GetField(kNumber, r.data(), &n, blank);
      out.push_back(n);
    }
    return out;
  }

  static void ExpectTreesHold(TLocalDataCursor& cursor, std::int32_t count) {
    for (std::uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
      TIndexTree tree(*cursor.DataTable(), pos);
      EXPECT_TRUE(tree.VerifyTree(count)) << "index " << int(pos);
    }
  }
};

TEST_F(BulkAppendTest, OnlyATableNoOtherUserCanOpenTakesTheBulkRoad) {
  auto shared = Open("Shared", false);
  TBulkAppend plain(*shared, true);
  EXPECT_FALSE(plain.Bulk());
  auto temporary = Open("Private", true);
  TBulkAppend bulk(*temporary, true);
  EXPECT_TRUE(bulk.Bulk());
  // Either way the records land, in key order whatever the order given.
  for (std::int32_t n : {30, 10, 20}) {
    Add(*shared, plain, n, "memo " + std::to_string(n));
    Add(*temporary, bulk, n, "memo " + std::to_string(n));
  }
  plain.Finish();
  bulk.Finish();
  for (TLocalDataCursor* c : {shared.get(), temporary.get()}) {
    EXPECT_EQ(c->RecordCount(), 3);
    EXPECT_EQ(Numbers(*c, 0), (std::vector<std::int32_t>{10, 20, 30}));
    // name3 (10), name6 (20), name2 (30).
    EXPECT_EQ(Numbers(*c, 1), (std::vector<std::int32_t>{30, 10, 20}));
    ExpectTreesHold(*c, 3);
  }
  // A finished fill is an ordinary table: ordinary inserts follow it.
  std::vector<std::uint8_t> r(temporary->Layout().RecordSize(), 0);
  temporary->InitRecord(r.data());
  const std::int32_t number = 15;
  temporary->Layout().PutField(kNumber, r.data(), &number);
  temporary->AppendRecord(r.data());
  EXPECT_EQ(Numbers(*temporary, 0), (std::vector<std::int32_t>{10, 15, 20, 30}));
  ExpectTreesHold(*temporary, 4);
}

TEST_F(BulkAppendTest, AFillThatNeverFinishesLeavesTheTableEmpty) {
  auto cursor = Open("Private", true);
  {
    TBulkAppend bulk(*cursor, true);
    ASSERT_TRUE(bulk.Bulk());
    for (std::int32_t n = 1; n <= 50; ++n) Add(*cursor, bulk, n, n % 2 ? "odd" : "");
  }
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_TRUE(Numbers(*cursor, 0).empty());
  ExpectTreesHold(*cursor, 0);
  // And a later fill starts from nothing.
  TBulkAppend again(*cursor, true);
  for (std::int32_t n = 5; n >= 1; --n) Add(*cursor, again, n);
  again.Finish();
  EXPECT_EQ(Numbers(*cursor, 0), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  ExpectTreesHold(*cursor, 5);
}

TEST_F(BulkAppendTest, AUniqueKeyGivenTwiceIsAKeyViolationAndNothingStays) {
  auto cursor = Open("Private", true);
  {
    TBulkAppend bulk(*cursor, true);
    Add(*cursor, bulk, 7);
    Add(*cursor, bulk, 8);
    Add(*cursor, bulk, 7);
    EXPECT_EQ(CodeOf([&] { bulk.Finish(); }), VEDRIX_KEYVIOL);
  }
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_TRUE(Numbers(*cursor, 0).empty());
}

TEST_F(BulkAppendTest, TheRecordHashIsStoredOnlyForAReader) {
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read);
    auto cursor = Open(read ? "Read" : "Unread", true);
    TBulkAppend bulk(*cursor, read);
    Add(*cursor, bulk, 1);
    bulk.Finish();
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    const TMD5Digest expected = read ? cursor->CalcRecordHash(r.data()) : TMD5Digest{};
    EXPECT_EQ(0, std::memcmp(r.data() + kRecordHashOffset, expected.data(), kMD5DigestSize));
  }
}

}  // namespace
}  // namespace vedrix
