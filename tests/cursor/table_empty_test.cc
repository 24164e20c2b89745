// Emptying a table: every record goes, the files shrink to their headers,
// the indexes stay defined and take new records again. Runs locally and
// through the loopback server.

#include <gtest/gtest.h>

#include "engine/core/data_file.h"
#include "engine/cursor/record_layout.h"
#include "maintenance_fixture.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::FileBytes;
using cursor_testing::MaintenanceTest;

// The sizes are read while the table still holds its records, so the three later comparisons show
// that data, index and blob files each got smaller, not merely that the record count fell to 0.
TEST_F(MaintenanceTest, EmptyTableRemovesEveryRecordAndKeepsTheIndexes) {
  MakeStock("Stock", 60);
  const std::int64_t data_before = FileSize("Stock.dat");
  const std::int64_t index_before = FileSize("Stock.idx");
  const std::int64_t blob_before = FileSize("Stock.blb");
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
  cursor->OpenCursor();
  cursor->SetIndexPos(1);
  cursor->EmptyTable();
  EXPECT_TRUE(cursor->Bof());
  EXPECT_EQ(cursor->RecordCount(), 0);
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  // Running off the end is reported through the return value, where 0 means a record was read. A
  // refused append, by contrast, is caught with CodeOf below.
  EXPECT_EQ(cursor->GetNextRecord(r.data()), VEDRIX_EOF);
  EXPECT_EQ(cursor->IndexCount(), 2);
  // The cursor goes first, so the tree check and the file sizes are taken from what it left on
  // disk.
  cursor.reset();
  ExpectTreesVerify("Stock");
  EXPECT_LT(FileSize("Stock.dat"), data_before);
  EXPECT_LT(FileSize("Stock.idx"), index_before);
  EXPECT_LT(FileSize("Stock.blb"), blob_before);

  // The emptied table works as a new one, under its old unique indexes.
  cursor.reset(NewCursor("Stock", true));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->TotalRecordCount(), 0);
  // Both rounds use the name "again" and code 7 and differ only in the number. Record 5 goes in;
  // record 6 repeats values already held under a unique index and must be refused.
  for (std::int32_t n : {5, 6}) {
    cursor->InitRecord(r.data());
    const std::int32_t code = 7;
    cursor->Layout().PutField(kName, r.data(), "again");
    cursor->Layout().PutField(kNumber, r.data(), &n);
    cursor->Layout().PutField(kCode, r.data(), &code);
    if (n == 5) {
      cursor->AppendRecord(r.data());
      // Physical numbering starts over at 1 instead of continuing after the removed records.
      EXPECT_EQ(cursor->PhysicalRecordNumber(), 1);
    } else {
      EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(r.data()); }), VEDRIX_KEYVIOL);
    }
  }
  // One, not two: the refused append leaves no record behind.
  EXPECT_EQ(cursor->TotalRecordCount(), 1);
  cursor.reset();
  ExpectTreesVerify("Stock");
}

TEST_F(MaintenanceTest, EmptyTableKeepsTheFullTextWordRules) {
  TTableParams params;
  params.TextStopWords = std::vector<std::string>{"common", "word1"};
  MakeStock("Stock", 20, params);
  // Text keys must exist beforehand, or finding none after the emptying would prove nothing.
  WithLocal("Stock", [](TLocalDataCursor& local) { EXPECT_FALSE(TextKeys(local).empty()); });
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
  cursor->OpenCursor();
  cursor->EmptyTable();
  cursor.reset();
  WithLocal("Stock", [](TLocalDataCursor& local) { EXPECT_TRUE(TextKeys(local).empty()); });
  cursor.reset(NewCursor("Stock"));
  cursor->OpenCursor();
  // Both "common" and "word1" must survive, although all the text keys built under them are gone.
  WithLocalOf(*cursor, [](TLocalDataCursor& local) { EXPECT_EQ(local.TextStopWords().Count(), 2); });
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->InitRecord(r.data());
  std::int32_t number = 1;
  cursor->Layout().PutField(kNumber, r.data(), &number);
  cursor->Layout().PutField(kName, r.data(), "fresh common");
  cursor->AppendRecord(r.data());
  cursor.reset();
  WithLocal("Stock", [](TLocalDataCursor& local) {
    EXPECT_EQ(TextKeys(local).size(), 1u);  // "common" is a stop word
    ExpectTextKeysInPlace(local);
  });
}

// Emptied twice while the clock stands still, a table writes the same data
// header twice (its stamp starts from 0 again after each empty): the second
// empty is over all the same, and whoever opens the table next finds its
// word rules and undoes nothing of it.
TEST_F(MaintenanceTest, EmptyingTwiceWithinOneClockTickKeepsTheTable) {
  VEDRIX_LOCAL_ONLY("fixes the clock of the test cursor's own table object");
  TTableParams params;
  params.TextStopWords = std::vector<std::string>{"common", "word1"};
  MakeStock("Stock", 20, params);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
  cursor->OpenCursor();
  // The clock belongs to this cursor's own data file object, so it can be fixed only once the
  // cursor is open, and must be fixed before the first empty.
  Local(*cursor).DataTable()->DataFile().SetClock([] { return 45366.5; });
  // Each call reads the file again and cuts it to the header, so the two results compare the bytes
  // on disk after each empty.
  const auto data_header = [&] { return FileBytes(FilePath("Stock.dat")).substr(0, kDataHeaderSize); };
  cursor->EmptyTable();
  const std::string first = data_header();
  cursor->EmptyTable();
  // An assertion that ends the test, since with differing headers the steps below would no longer
  // exercise the case of two equal ones.
  ASSERT_EQ(data_header(), first) << "the second empty was to write the same header";
  // Sizes are noted before the cursor closes; if reopening rolled back or rebuilt part of the
  // second empty, they could differ below.
  const std::int64_t index_size = FileSize("Stock.idx");
  const std::int64_t data_size = FileSize("Stock.dat");
  cursor.reset();

  cursor.reset(NewCursor("Stock", true));
  cursor->OpenCursor();
  EXPECT_EQ(FileSize("Stock.idx"), index_size);
  EXPECT_EQ(FileSize("Stock.dat"), data_size);
  EXPECT_EQ(Local(*cursor).TextStopWords().Count(), 2);
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->InitRecord(r.data());
  std::int32_t number = 1;
  cursor->Layout().PutField(kNumber, r.data(), &number);
  cursor->Layout().PutField(kName, r.data(), "fresh common");
  cursor->AppendRecord(r.data());
  // "fresh common" yields one key, for "fresh", which shows the stop words are applied and not
  // just counted.
  EXPECT_EQ(TextKeys(Local(*cursor)).size(), 1u);
  cursor.reset();
  ExpectTreesVerify("Stock");
}

// The cursor stays as the caller set it up: its index, its range and its
// filters hold for the records added after the emptying.
TEST_F(MaintenanceTest, EmptyTableKeepsTheCursorsIndexRangeAndFilters) {
  MakeStock("Stock", 20);
  std::unique_ptr<TCursorInterface> cursor(NewCursor("Stock", true));
  cursor->OpenCursor();
  cursor->SetIndexName("ByName");
  std::vector<std::uint8_t> low(cursor->Layout().RecordSize(), 0);
  std::vector<std::uint8_t> high(low.size(), 0);
  cursor->Layout().PutField(kName, low.data(), "b");
  cursor->Layout().PutField(kName, high.data(), "y");
  // The range runs by name from "b" to "y", so "zz outside" falls beyond its upper end.
  cursor->SetRange(false, low.data(), 1, high.data(), 1);
  TAddFilterParams params;
  params.FilterExpr = "Number > 10";
  TFilter* filter = cursor->AddFilter(params);
  cursor->ActivateFilter(filter);
  std::vector<std::uint8_t> r(low.size(), 0);
  std::int32_t before = 0;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(r.data()) == 0) ++before;
  // Some records must be visible through range and filter first, or the zero count after the
  // emptying would say nothing.
  EXPECT_GT(before, 0);
  cursor->EmptyTable();
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_EQ(cursor->GetNextRecord(r.data()), VEDRIX_EOF);
  EXPECT_EQ(cursor->GetPriorRecord(r.data()), VEDRIX_BOF);
  // ByName sits at position 1, the index selected before the emptying.
  EXPECT_EQ(cursor->IndexPos(), 1);
  EXPECT_TRUE(cursor->RangeInEffect());
  EXPECT_TRUE(cursor->FiltersInEffect());

  // Kept: inside the range and passing the filter; the others are not shown.
  const struct {
    // With Number > 10 and names from "b" to "y", "low number" fails only the filter (5) and "zz
    // outside" only the range (102 passes the filter). Each condition thus has one record that it
    // alone hides.
    const char* name;
    std::int32_t number;
  } rows[] = {{"kept", 101}, {"low number", 5}, {"zz outside", 102}, {"kept too", 103}};
  for (const auto& row : rows) {
    cursor->InitRecord(r.data());
    // The code copies the number, so codes differ from row to row and no append runs into a key
    // violation.
    const std::int32_t code = row.number;
    cursor->Layout().PutField(kName, r.data(), row.name);
    cursor->Layout().PutField(kNumber, r.data(), &row.number);
    cursor->Layout().PutField(kCode, r.data(), &code);
    cursor->AppendRecord(r.data());
  }
  std::vector<std::string> shown;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(r.data()) == 0) {
    // Zeroed for each record, so a shorter name is not followed by leftovers of the one before.
    char name[21] = {};
    bool blank = true;
    cursor->Layout().GetField(kName, r.data(), name, blank);
    shown.emplace_back(name);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"kept", "kept too"}));
  EXPECT_EQ(cursor->RecordCount(), 2);
  cursor->DropFilter(filter);
  // Lifting one condition at a time tells them apart: without the filter "low number" appears (3),
  // and without the range "zz outside" does too (4).
  EXPECT_EQ(cursor->RecordCount(), 3);
  cursor->ResetRange();
  EXPECT_EQ(cursor->RecordCount(), 4);
}

TEST_F(MaintenanceTest, EmptyTableNeedsAnExclusiveWritableCursor) {
  MakeStock("Stock", 5);
  std::unique_ptr<TCursorInterface> shared(NewCursor("Stock"));
  shared->OpenCursor();
  EXPECT_EQ(CodeOf([&] { shared->EmptyTable(); }), VEDRIX_NEEDEXCLACCESS);
  // The shared cursor must be gone before the table is opened exclusively below.
  shared.reset();
  std::unique_ptr<TCursorInterface> reader(NewCursor("Stock", true));
  // Set before opening. This cursor meets the exclusive condition, so the different error code
  // comes from its being read-only.
  reader->SetReadOnly(true);
  reader->OpenCursor();
  EXPECT_EQ(CodeOf([&] { reader->EmptyTable(); }), VEDRIX_OSEACCES);
  // Neither refused call removed anything.
  EXPECT_EQ(reader->TotalRecordCount(), 4);
}

}  // namespace
}  // namespace vedrix
