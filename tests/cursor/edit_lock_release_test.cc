// A pessimistic edit whose record another session deleted after the cursor
// stood on it: the edit fails with 8708 and gives back the lock it took on
// that record, also when the read that finds the deletion moves the cursor
// to another record; the record the cursor then stands on stays unlocked
// and editable.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

class EditLockReleaseTest : public CursorTest {};

TEST_F(EditLockReleaseTest, AnEditOfARecordDeletedMeanwhileGivesBackItsLock) {
  VEDRIX_LOCAL_ONLY("two local sessions of one process race on the table's record locks");
  TIndexSlots indexes{};
  indexes[0] = Index("", {1}, true);
  CreateTable("Items", Numbered({Field("Number", dtINTEGER), Field("Qty", dtINTEGER)}), 0, indexes);
  std::unique_ptr<TLocalDataCursor> mine(NewLocalCursor("Items"));
  mine->OpenCursor();
  Record r(mine->Layout().RecordSize(), 0);
  for (std::int32_t n = 1; n <= 3; ++n) {
    mine->InitRecord(r.data());
    mine->Layout().PutField(1, r.data(), &n);
    mine->AppendRecord(r.data());
  }
  mine->SetIndexPos(0);
  mine->SetCurrentRecordForChange(2);

  TLocalDataSession* other_session = StartLocalDataSession(engine_);
  other_session->SetLockProtocol(lpPessimistic);
  TDataDirectory* other_directory = other_session->OpenDataDirectory("other", dir_.Path(), false, false, false);
  {
    TLocalDataCursor other(*other_directory);
    other.SetTableName("Items");
    other.OpenCursor();
    other.SetCurrentRecordForChange(2);
    Record gone(other.Layout().RecordSize(), 0);
    ASSERT_EQ(other.GetCurrentRecord(gone.data()), 0);
    other.DeleteRecord(gone.data());
  }

  std::string message;
  EXPECT_EQ(CodeOf([&] { mine->BeginEdit(r.data(), true); }, &message), VEDRIX_KEYORRECDELETED) << message;
  mine->CancelRecord();
  // No lock of this table object is left on any record.
  for (std::int32_t n = 1; n <= 3; ++n) EXPECT_FALSE(mine->DataTable()->Locks().CheckForRecordLock(n)) << n;
  // Both remaining records can be edited, by this cursor and by the other
  // session.
  for (const std::int32_t n : {1, 3}) {
    mine->SetCurrentRecordForChange(n);
    mine->BeginEdit(r.data(), true);
    const std::int32_t qty = 10 * n;
    mine->Layout().PutField(2, r.data(), &qty);
    mine->ModifyRecord(r.data());
  }
  TLocalDataCursor other(*other_directory);
  other.SetTableName("Items");
  other.OpenCursor();
  other.SetCurrentRecordForChange(3);
  Record again(other.Layout().RecordSize(), 0);
  other.BeginEdit(again.data(), true);
  other.ModifyRecord(again.data());
}

}  // namespace
}  // namespace vedrix
