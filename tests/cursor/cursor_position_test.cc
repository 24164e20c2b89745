// Where a cursor stands, as a part of its own: the invariant check must
// notice a position that no longer agrees with the tree or with the cursor's
// copy of the record, and must hold after every kind of move of a real
// cursor, in every index and in physical order, also while other users
// delete and add records under it.
#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/cursor_position.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/core/record_buffer.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/fixed_codec.h"
#include "navigation_fixture.h"

namespace vedrix::navigation_testing {
namespace {

using cursor_testing::CodeOf;

class CursorPositionTest : public NavigationTest {
 protected:
  void SetUp() override { Open("Rows", 0, MakeRows(200)); }

  // A position standing on the second entry of index `slot`, as navigation
  // leaves it: the tree there, the copy of that record, its sequence number.
  void PlaceOnSecondEntry(TCursorPosition& position, std::uint8_t slot) {
    position.SetTree(std::make_unique<TIndexTree>(*Local(*cursor_).DataTable(), slot));
    ASSERT_TRUE(position.Walk().MoveToFirst());
    ASSERT_TRUE(position.Walk().MoveBy(1));
    position.Open(cursor_->Layout().RecordSize());
    ASSERT_TRUE(position.TakeFromTree());
    EncodeInt32(position.Record().data() + kRecordNumberOffset, position.Number());
  }
};

TEST_F(CursorPositionTest, InvariantCheckNoticesEachKindOfDamage) {
  VEDRIX_LOCAL_ONLY("damages a position part on the local table's index trees");
  struct Case {
    const char* Damage;
    std::function<void(TCursorPosition&)> Break;
    const char* Expected;  // part of the message
  };
  const Case cases[] = {
      {"a record number the tree does not stand on",
       [](TCursorPosition& p) {
         const std::int32_t other = p.Number() == 1 ? 2 : 1;
         p.SetNumber(other);
         EncodeInt32(p.Record().data() + kRecordNumberOffset, other);
       },
       "the tree stands on record"},
      {"a sequence number the tree is not at", [](TCursorPosition& p) { p.SetSequence(p.Sequence() + 1); },
       "sequence number"},
      {"the tree moved on without the cursor", [](TCursorPosition& p) { p.Walk().MoveBy(1); },
       "the tree stands on record"},
      {"a copy of another record",
       [](TCursorPosition& p) { EncodeInt32(p.Record().data() + kRecordNumberOffset, p.Number() + 1); },
       "the copy holds record"},
      {"no copy at all", [](TCursorPosition& p) { p.Record().clear(); }, "no copy"},
      {"a negative record number", [](TCursorPosition& p) { p.SetNumber(-3); }, "negative"},
  };
  for (const std::uint8_t slot : {std::uint8_t{0}, kByName, kByScore}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Damage) + " in index " + std::to_string(slot));
      TCursorPosition position;
      PlaceOnSecondEntry(position, slot);
      ASSERT_EQ(position.CheckInvariants(false, false, false), "");
      c.Break(position);
      const std::string found = position.CheckInvariants(false, false, false);
      EXPECT_NE(found.find(c.Expected), std::string::npos) << found;
    }
  }
  // Physical order has neither a tree nor sequence numbers.
  TCursorPosition physical;
  physical.Open(cursor_->Layout().RecordSize());
  physical.SetNumber(5);
  EXPECT_EQ(physical.CheckInvariants(false, false, true), "");
  physical.SetSequence(5);
  EXPECT_NE(physical.CheckInvariants(false, false, true).find("physical order"), std::string::npos);
  physical.SetSequence(0);
  physical.SetTree(std::make_unique<TIndexTree>(*Local(*cursor_).DataTable(), 0));
  EXPECT_NE(physical.CheckInvariants(false, false, true).find("a tree"), std::string::npos);
  // Without records (both cracks) nothing is claimed.
  physical.SetTree(nullptr);
  physical.Clear();
  physical.Close();
  EXPECT_EQ(physical.CheckInvariants(true, true, true), "");
}

// Random moves, searches, bookmarks, range changes and other users' changes;
// after each the position agrees with the tree and the copy (the local
// cursor's own check), and the cursor stands where a local cursor making the
// same moves stands, with the same answers.
TEST_F(CursorPositionTest, EveryMoveLeavesAConsistentPosition) {
  std::mt19937 rng(11);
  std::unique_ptr<TCursorInterface> other(NewCursor("Rows"));
  other->OpenCursor();
  std::unique_ptr<TLocalDataCursor> mirror(NewLocalCursor("Rows"));
  mirror->OpenCursor();
  TCursorInterface* const cursors[] = {cursor_.get(), mirror.get()};
  std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
  std::vector<std::uint8_t> bookmark[2];
  std::size_t next_row = rows_.size();
  for (const std::uint8_t slot : {std::uint8_t{0}, kByName, kByScore, kByCityName, kPhysicalOrder}) {
    SCOPED_TRACE("index " + std::to_string(slot));
    for (TCursorInterface* c : cursors) c->SetIndexPos(slot);
    if (!Remote()) {
      ASSERT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckPositionInvariants(), "");
    }
    for (int step = 0; step < 150; ++step) {
      const int op = static_cast<int>(rng() % 10);
      const std::uint32_t draw = rng();
      SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
      std::int32_t answer[2] = {0, 0};
      if (op == 8) {
        // Another user deletes a live row, maybe the current one.
        TRow& row = rows_[draw % rows_.size()];
        if (!row.Deleted) {
          DeleteRow(*other, row);
          row.Deleted = true;
        }
      } else if (op == 9) {
        // Another user adds rows.
        std::vector<TRow> more = MakeRows(static_cast<std::int32_t>(next_row + 3));
        for (std::size_t i = next_row; i < more.size(); ++i) rows_.push_back(more[i]);
        InsertRows(*other, rows_, next_row);
        next_row = rows_.size();
      }
      for (int k = 0; k < 2; ++k) {
        TCursorInterface& c = *cursors[k];
        std::vector<std::uint8_t>& mark = bookmark[k];
        switch (op) {
          case 0:
            c.SetToBegin();
            break;
          case 1:
            c.SetToEnd();
            break;
          case 2:
          case 3:
            answer[k] = c.GetNextRecord(buffer.data());
            break;
          case 4:
            answer[k] = c.GetPriorRecord(buffer.data());
            break;
          case 5:
            answer[k] = c.SetToRecordNumber(static_cast<std::int32_t>(draw % (rows_.size() + 4)));
            break;
          case 6:
            mark.assign(static_cast<std::size_t>(c.BookmarkSize()), 0);
            c.GetBookmark(mark.data());
            break;
          case 7:
            if (!mark.empty() && mark.size() == static_cast<std::size_t>(c.BookmarkSize())) {
              answer[k] = c.SetToBookmark(mark.data(), draw % 2 == 0);
            }
            break;
          default:
            if (k == 1) c.ForceRefresh();  // the other user's change, seen at once
            answer[k] = c.GetCurrentRecord(buffer.data());
            break;
        }
      }
      if (!Remote()) {
        ASSERT_EQ(TLocalCursorTestAccess(Local(*cursor_)).CheckPositionInvariants(), "");
      }
      EXPECT_EQ(answer[0], answer[1]);
      EXPECT_EQ(cursor_->Bof(), mirror->Bof());
      EXPECT_EQ(cursor_->Eof(), mirror->Eof());
      if (!cursor_->Bof() && !cursor_->Eof() && !mirror->Bof() && !mirror->Eof()) {
        EXPECT_EQ(CurrentId(*cursor_), CurrentId(*mirror));
      }
    }
  }
}

}  // namespace
}  // namespace vedrix::navigation_testing
