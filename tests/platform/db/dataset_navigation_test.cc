// Navigation over the record ring: windows of linked controls, bookmarks,
// searching and filtering.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"
#include "platform/db/memory_dataset.h"

namespace vedrix::testing {
namespace {

// Checks that a dataset's cursor, its ring of row buffers and the windows of attached links stay
// in step while records are scrolled, inserted, deleted, searched and filtered. Each test takes
// its rows from Numbers, where the Id starts out equal to the record number, so an Id read after a
// move tells which record was reached. A TDataSource joins links to the dataset, and WindowIds
// reads what a link shows by moving that link's active row. Links are attached both before and
// after Open, because either order must give full windows.
std::unique_ptr<TMemoryDataSet> Numbers(int count) {
  auto data = std::make_unique<TMemoryDataSet>(
      std::vector<TMemoryColumn>{{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}});
  for (int i = 1; i <= count; ++i) data->AddRow({i, "name " + std::to_string(i)});
  return data;
}

// The ids a link's control shows, read row by row as a grid does.
std::vector<int> WindowIds(TDataLink& link, TDataSet& data) {
  std::vector<int> ids;
  // Field reads follow the link's active row, so the row must be put back afterwards. Otherwise
  // the caller's next FieldByName would read the last row of the window instead of the current
  // record.
  int saved = link.ActiveRecord();
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    ids.push_back(data.FieldByName("Id").AsInteger());
  }
  link.SetActiveRecord(saved);
  return ids;
}

TEST(DatasetNavigationTest, LinkedWindowsFollowEveryScroll) {
  auto data = Numbers(40);
  TDataSource source(data.get());
  TDataLink small, large;
  small.SetBufferCount(3);
  large.SetBufferCount(7);
  small.SetDataSource(&source);
  large.SetDataSource(&source);
  data->Open();
  // The ring is as long as the largest link needs, 7 here, and not the sum 3 + 7. The small link
  // shows a part of the same buffers.
  EXPECT_EQ(data->BufferCount(), 7);
  EXPECT_EQ(WindowIds(small, *data), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(WindowIds(large, *data), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

  // A model walk: the active record is always `position`, and each window
  // shows consecutive records that contain it.
  std::mt19937 random(7);
  int position = 1;
  for (int step = 0; step < 400; ++step) {
    // Two choices in ten jump to an end and the other eight move by a distance. The fixed seed
    // makes a failing step number repeatable.
    int choice = static_cast<int>(random() % 10);
    if (choice == 0) {
      data->First();
      position = 1;
    } else if (choice == 1) {
      data->Last();
      position = 40;
    } else {
      // The remainder is 0 to 18, so distances run from -9 to 9, zero included, and can exceed
      // both windows. The cast comes before the subtraction because an unsigned value would wrap
      // below zero.
      int distance = static_cast<int>(random() % 19) - 9;
      int moved = data->MoveBy(distance);
      // MoveBy returns the distance really covered. From 38 with distance 5, the clamp gives 40,
      // so 2 is expected.
      int expected = std::clamp(position + distance, 1, 40) - position;
      ASSERT_EQ(moved, expected) << "step " << step;
      position += moved;
      // Eof is expected only when the move was cut short. Going from 35 by 5 lands exactly on 40,
      // and the test then claims nothing about Eof.
      if (distance > 0 && position == 40 && moved < distance) {
        EXPECT_TRUE(data->Eof());
      }
      // Both numbers are negative here, so "greater" means fewer steps: from 3 by -5 the move is
      // -2.
      if (distance < 0 && position == 1 && moved > distance) {
        EXPECT_TRUE(data->Bof());
      }
    }
    ASSERT_EQ(data->FieldByName("Id").AsInteger(), position) << "step " << step;
    ASSERT_EQ(data->RecNo(), position);
    for (TDataLink* link : {&small, &large}) {
      std::vector<int> ids = WindowIds(*link, *data);
      // With 40 records both windows stay full, even at the ends of the data.
      ASSERT_EQ(static_cast<int>(ids.size()), link->BufferCount());
      for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1) << "step " << step;
      ASSERT_EQ(ids[static_cast<std::size_t>(link->ActiveRecord())], position) << "step " << step;
    }
  }
}

TEST(DatasetNavigationTest, BufferCountChangesWhileOpenRefillTheRing) {
  auto data = Numbers(10);
  TDataSource source(data.get());
  data->Open();
  // Moves to Id 5 before a link exists. Attaching the four-row link must fill the ring around this
  // record without moving the cursor.
  data->MoveBy(4);
  TDataLink link;
  link.SetBufferCount(4);
  link.SetDataSource(&source);
  EXPECT_EQ(data->BufferCount(), 4);
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 5);
  EXPECT_EQ(link.RecordCount(), 4);
  link.SetDataSource(nullptr);
  // Without links one buffer remains, and it must be the one holding the current record.
  EXPECT_EQ(data->BufferCount(), 1);
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 5);
}

TEST(DatasetNavigationTest, BookmarksSurviveInsertsAndDeletesElsewhere) {
  auto data = Numbers(10);
  TDataSource source(data.get());
  TDataLink link;
  link.SetBufferCount(4);
  link.SetDataSource(&source);
  data->Open();
  data->MoveBy(5);
  TBookmark six = data->Bookmark();
  data->Next();
  TBookmark seven = data->Bookmark();
  EXPECT_LT(data->CompareBookmarks(six, seven), 0);
  EXPECT_GT(data->CompareBookmarks(seven, six), 0);
  EXPECT_EQ(data->CompareBookmarks(six, six), 0);
  // An empty bookmark sorts after a filled one, and two empty ones are equal.
  EXPECT_EQ(data->CompareBookmarks({}, six), 1);
  EXPECT_EQ(data->CompareBookmarks(six, {}), -1);
  EXPECT_EQ(data->CompareBookmarks({}, {}), 0);

  data->First();
  // Insert places 100 before record 1 and Append places 200 at the end, so the order becomes 100,
  // 1, 2 up to 10, 200.
  data->Insert();
  data->FieldByName("Id").SetAsInteger(100);
  data->Post();
  data->Append();
  data->FieldByName("Id").SetAsInteger(200);
  data->Post();
  data->First();
  data->MoveBy(2);  // the record with id 2
  data->Delete();
  // The insert in front moved this record from 6 to 7 and the delete of 2 moved it back, so the
  // bookmark had to follow the record through both changes.
  data->GotoBookmark(six);
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 6);
  EXPECT_EQ(data->RecNo(), 6);  // 100, 1, 3, 4, 5, 6
  EXPECT_TRUE(data->BookmarkValid(seven));
  data->Next();
  data->Delete();
  EXPECT_FALSE(data->BookmarkValid(seven));
  EXPECT_THROW(data->GotoBookmark(seven), EDatabaseError);
  TBookmark copy = six;
  data->FreeBookmark(copy);
  EXPECT_TRUE(copy.empty());
}

TEST(DatasetNavigationTest, InsertInAFullRingKeepsTheWindowConsistent) {
  auto data = Numbers(6);
  TDataSource source(data.get());
  TDataLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  data->Open();
  data->MoveBy(2);  // active is the last row of the window
  // The new row takes row 2 and pushes record 3 out of the window, so the count stays at 3. Cancel
  // must fetch record 3 again.
  data->Insert();
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.RecordCount(), 3);
  data->Cancel();
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(WindowIds(link, *data), (std::vector<int>{1, 2, 3}));
  data->Insert();
  data->FieldByName("Id").SetAsInteger(25);
  data->Post();
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 25);
  EXPECT_EQ(WindowIds(link, *data), (std::vector<int>{1, 2, 25}));
  // Insert stored 25 in front of record 3, so the next record is 3.
  data->Next();
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 3);
}

TEST(DatasetNavigationTest, DeletingTheLastRecordLandsOnItsPredecessor) {
  auto data = Numbers(3);
  data->Open();
  data->Last();
  // No record follows 3, so the cursor falls back to 2. The two further deletes remove 2 and 1,
  // and the empty dataset then reports both ends and null fields.
  data->Delete();
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 2);
  data->Delete();
  data->Delete();
  EXPECT_TRUE(data->IsEmpty());
  EXPECT_TRUE(data->Bof());
  EXPECT_TRUE(data->Eof());
  EXPECT_TRUE(data->FieldByName("Id").IsNull());
}

TEST(DatasetNavigationTest, LocateAndLookup) {
  auto data = Numbers(8);
  data->Open();
  int scrolls = 0;
  // Assigned after Open, so that only the searches below are counted.
  data->AfterScroll = [&](TDataSet&) { ++scrolls; };
  EXPECT_TRUE(data->Locate("Name", "NAME 5", static_cast<TLocateOptions>(TLocateOption::loCaseInsensitive)));
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 5);
  EXPECT_EQ(scrolls, 1);
  // The case differs and no option allows it, so the search fails without moving the cursor or
  // firing AfterScroll.
  EXPECT_FALSE(data->Locate("Name", "NAME 6", 0));
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 5);
  EXPECT_EQ(scrolls, 1);
  EXPECT_TRUE(data->Locate("Name", "name 7", static_cast<TLocateOptions>(TLocateOption::loPartialKey) ));
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 7);
  // Several key fields are separated by semicolons and take an array of values in the same order.
  EXPECT_TRUE(data->Locate("Id;Name", TVariant(std::vector<TVariant>{2, "name 2"}), 0));
  EXPECT_EQ(data->RecNo(), 2);

  // Lookup returns values without moving the cursor, which is why Id is still 2 at the end. No
  // match gives a null variant, and several result fields give an array.
  EXPECT_EQ(data->Lookup("Id", 4, "Name"), TVariant("name 4"));
  EXPECT_EQ(data->Lookup("Id", 44, "Name"), TVariant());
  EXPECT_EQ(data->Lookup("Id", 3, "Id;Name"), TVariant(std::vector<TVariant>{3, "name 3"}));
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 2);
}

TEST(DatasetNavigationTest, FindUsesTheFilterEventAlsoWhenUnfiltered) {
  auto data = Numbers(10);
  data->Open();
  data->OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() % 3 == 0; };
  EXPECT_EQ(data->RecordCount(), 10);
  EXPECT_TRUE(data->FindFirst());
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 3);
  EXPECT_TRUE(data->FindNext());
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 6);
  EXPECT_TRUE(data->FindLast());
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 9);
  EXPECT_TRUE(data->FindPrior());
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 6);
  data->Last();
  // No multiple of 3 follows 10, so the cursor stays on 10 and Found turns false.
  EXPECT_FALSE(data->FindNext());
  EXPECT_FALSE(data->Found());
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 10);
  // Scrolling still sees every record.
  data->Prior();
  EXPECT_EQ(data->FieldByName("Id").AsInteger(), 9);

  data->SetFiltered(true);
  std::vector<int> ids;
  for (data->First(); !data->Eof(); data->Next()) ids.push_back(data->FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{3, 6, 9}));
}

TEST(DatasetNavigationTest, AFilterHandlerThatRaisesIsReportedAndTheScanGoesOn) {
  auto data = Numbers(5);
  data->OnFilterRecord = [](TDataSet& d, bool& accept) {
    int id = d.FieldByName("Id").AsInteger();
    if (id == 2) {
      // Row 2 is marked as refused before the throw, while row 4 is refused without one. Both must
      // be absent from the ids.
      accept = false;
      throw std::runtime_error("bad row");
    }
    accept = id != 4;
  };
  std::vector<std::string> reported;
  data->OnHandleException = [&](const std::exception& e) { reported.push_back(e.what()); };
  data->SetFiltered(true);
  data->Open();
  std::vector<int> ids;
  for (; !data->Eof(); data->Next()) ids.push_back(data->FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 5}));
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported[0], "bad row");
  // Without a handler the exception propagates.
  data->OnHandleException = nullptr;
  // Record 1 passes the handler, so First succeeds, and the step onto record 2 is what throws.
  data->First();
  EXPECT_THROW(data->Next(), std::runtime_error);
}

}  // namespace
}  // namespace vedrix::testing
