// Record changes by block: each record's outcome lands in its status byte
// (0 done, 1 gone with 8708, 2 failed with the error code) and a failing
// record neither raises nor stops the block.
#include <cstring>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;
using cursor_testing::Index;
using cursor_testing::PeopleFields;
using Bytes = std::vector<std::uint8_t>;

// People: Name (primary key, unique), Number, Active, Notes (memo).
class RecordBlockWritesTest : public CursorTest {
 protected:
  void SetUp() override {
    TIndexSlots slots{};
    // The unnamed index in slot 0 is the primary key; being unique on Name, it is what the second
    // "anna" below runs into.
    slots[0] = Index("", {1}, true);
    CreateTable("People", PeopleFields(), 0, slots);
    cursor_.reset(NewCursor("People"));
    cursor_->OpenCursor();
  }

  // The parameter record for a name, a number and notes (empty: null).
  Bytes Params(const std::string& name, std::int32_t number, const std::string& notes) {
    // The fields follow each other in position order, each as a flag byte (1 = has a value) and
    // then the value in its fixed width. Active matches neither branch below, so its flag stays 0
    // and it is passed as null.
    Bytes p;
    for (std::uint16_t pos = 1; pos <= cursor_->Layout().FieldCount(); ++pos) {
      const TFieldDefinition& f = *cursor_->Layout().GetFieldDefinitionByPos(pos);
      if (f.DataType == dtBLOB) {
        // A BLOB takes nine bytes here: the flag, a 32-bit length and four bytes left at zero. The
        // content travels apart, in the span handed over beside the parameters; "first notes"
        // gives flag 1 and length 11.
        Bytes item(9, 0);
        item[0] = notes.empty() ? 0 : 1;
        EncodeInt32(item.data() + 1, static_cast<std::int32_t>(notes.size()));
        p.insert(p.end(), item.begin(), item.end());
        continue;
      }
      Bytes item(1 + f.DataSize, 0);
      if (pos == 1) {
        item[0] = 1;
        // The item is zero-filled beforehand, so a shorter name ends in zeros. The name must fit
        // into DataSize bytes, as the copy has no bound of its own.
        std::memcpy(item.data() + 1, name.c_str(), name.size());
      } else if (pos == 2) {
        item[0] = 1;
        EncodeInt32(item.data() + 1, number);
      }
      p.insert(p.end(), item.begin(), item.end());
    }
    return p;
  }
  std::string Notes(Bytes& record) {
    // OpenBlob answers the length of the value, which sizes the text before GetBlob fills it. The
    // BLOB is freed afterwards so that reading it leaves nothing open on the cursor.
    const std::int32_t size = cursor_->OpenBlob(4, record.data(), 1);
    std::string text(static_cast<std::size_t>(size), '\0');
    cursor_->GetBlob(4, record.data(), 0, text.data(), size);
    cursor_->FreeBlob(4, record.data());
    return text;
  }
  // Adds a record; answers its bookmark, the record in `record`.
  Bytes Add(const std::string& name, std::int32_t number, const std::string& notes, Bytes& record,
            std::int32_t& added) {
    record.assign(cursor_->Layout().RecordSize(), 0);
    cursor_->InitRecord(record.data());
    Bytes bookmark(static_cast<std::size_t>(cursor_->BookmarkSize()), 0);
    const Bytes params = Params(name, number, notes);
    const std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(notes.data()),
                                             notes.size());
    // A refused record does not raise here: added comes back as 0 and the record buffer carries
    // the status byte and the error code, so the caller has to look at those.
    static_cast<TCursorServices&>(*cursor_).AddRecordBlock(added, params.data(), {&blob, 1}, record.data(), bookmark.data());
    return bookmark;
  }

  std::unique_ptr<TLocalDataCursor> cursor_;
};

TEST_F(RecordBlockWritesTest, AddUpdateAndDeleteReportPerRecord) {
  Bytes a, b, dup;
  std::int32_t added = 0;
  const Bytes mark_a = Add("anna", 1, "first notes", a, added);
  ASSERT_EQ(added, 1);
  EXPECT_EQ(a[0], 0);
  const Bytes mark_b = Add("bert", 2, "", b, added);
  // The count is that of this call and not a running total: it is 1 again after the second record
  // and 0 after the refused one.
  ASSERT_EQ(added, 1);
  Add("anna", 3, "x", dup, added);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(dup[0], 2);
  // The code lies in the four bytes behind the status byte, over what the record held there, so
  // the buffer of a refused record no longer serves as a record image.
  EXPECT_EQ(DecodeInt32(dup.data() + 1), VEDRIX_KEYVIOL);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).OpenBlobCount(), 0) << "the failed record's BLOB was released";
  EXPECT_EQ(cursor_->TotalRecordCount(), 2);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");

  // The bookmark finds the record again and its BLOB reads back.
  ASSERT_TRUE(cursor_->SetToBookmark(mark_a.data(), false));
  Bytes stored(cursor_->Layout().RecordSize());
  ASSERT_EQ(cursor_->GetCurrentRecord(stored.data()), 0);
  EXPECT_EQ(Notes(stored), "first notes");

  // Update: the caller's copy must be the stored record.
  std::int32_t updated = 0;
  Bytes mark = mark_a;
  const std::string notes = "changed";
  const std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(notes.data()),
                                           notes.size());
  Bytes params = Params("anna", 10, notes);
  // The outcome is written into the buffer handed in, so the call gets a copy of the image read
  // from the table.
  Bytes copy = stored;
  static_cast<TCursorServices&>(*cursor_).UpdateRecordBlock(updated, params.data(), {&blob, 1}, copy.data(), mark.data());
  ASSERT_EQ(updated, 1) << DecodeInt32(copy.data() + 1);
  ASSERT_TRUE(cursor_->SetToBookmark(mark.data(), false));
  ASSERT_EQ(cursor_->GetCurrentRecord(stored.data()), 0);
  EXPECT_EQ(Notes(stored), "changed");
  // A stale copy (the old image) gives status 1 and 8708.
  Bytes stale = a;
  // The image from the add still has number 1, while the stored record has had number 10 since the
  // update above.
  static_cast<TCursorServices&>(*cursor_).UpdateRecordBlock(updated, params.data(), {&blob, 1}, stale.data(), mark.data());
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(stale[0], 1);
  EXPECT_EQ(DecodeInt32(stale.data() + 1), VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");

  // Delete three bookmarks of which the middle one is gone.
  ASSERT_TRUE(cursor_->SetToBookmark(mark_b.data(), false));
  Bytes record_b(cursor_->Layout().RecordSize());
  ASSERT_EQ(cursor_->GetCurrentRecord(record_b.data()), 0);
  Bytes gone = mark_b;
  gone[2] ^= 0x55;  // no such key
  const std::size_t rs = cursor_->Layout().RecordSize(), bs = mark.size();
  // Record i starts at i * rs and bookmark i at i * bs. The middle record is left zeroed, since
  // its bookmark leads to no record.
  Bytes records(3 * rs), bookmarks(3 * bs);
  std::memcpy(records.data(), stored.data(), rs);
  std::memcpy(records.data() + 2 * rs, record_b.data(), rs);
  std::memcpy(bookmarks.data(), mark.data(), bs);
  std::memcpy(bookmarks.data() + bs, gone.data(), bs);
  std::memcpy(bookmarks.data() + 2 * bs, mark_b.data(), bs);
  std::int32_t deleted = 0;
  static_cast<TCursorServices&>(*cursor_).DeleteRecordBlock(3, deleted, records.data(), bookmarks.data());
  EXPECT_EQ(deleted, 2);
  // A deleted record reports status 1 just as a missing one does, so the status byte does not tell
  // them apart; the count of 2 and the middle record's error code do. The third record's deletion
  // shows that the block went on behind the refused one.
  EXPECT_EQ(records[0], 1);
  EXPECT_EQ(records[rs], 1);
  EXPECT_EQ(DecodeInt32(records.data() + rs + 1), VEDRIX_KEYORRECDELETED);
  EXPECT_EQ(records[2 * rs], 1);
  EXPECT_EQ(cursor_->TotalRecordCount(), 0);
  EXPECT_EQ(TLocalCursorTestAccess(*cursor_).CheckRecordWriterInvariants(), "");
}

}  // namespace
}  // namespace vedrix
