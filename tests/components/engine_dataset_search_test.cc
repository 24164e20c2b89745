// Locate, Lookup, FindKey, FindNearest and ranges of an engine dataset,
// each checked against the same search computed here over the rows;
// bookmarks across another session's inserts and deletes; filters as
// engine filters and OnFilterRecord.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/components/table.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine/components/session.h"
#include "engine_dataset_fixture.h"
#include "platform/ansi_text.h"

namespace vedrix::testing_components {
namespace {

// The enumerators are cast to the option mask type so that the cases below can combine them, as
// kPartial | kNoCase does.
constexpr TLocateOptions kPartial = static_cast<TLocateOptions>(TLocateOption::loPartialKey);
constexpr TLocateOptions kNoCase = static_cast<TLocateOptions>(TLocateOption::loCaseInsensitive);

class EngineDataSetSearchTest : public EngineDataSetTest {
 protected:
  // The base fixture has to be set up before the table is created. The 120 rows made here are also
  // the figure the later tests expect from RecordCount when neither a range nor a filter applies.
  void SetUp() override {
    EngineDataSetTest::SetUp();
    CreatePeople(PeopleRows(120));
  }

  // The row a Locate must find: the first by Id (the primary index order
  // of the dataset) that matches.
  std::optional<int> Expected(const std::function<bool(const TPerson&)>& match) const {
    // The lowest matching Id is kept instead of stopping at the first hit, so the answer does not
    // depend on the order of rows_: matches with Ids 30 and 12 give 12. An empty result means
    // Locate must report a miss.
    std::optional<int> best;
    for (const TPerson& p : rows_) {
      if (match(p) && (!best || p.Id < *best)) best = p.Id;
    }
    return best;
  }
};

// Match states in plain C++ what the engine search should accept, so the expected row is worked
// out without the engine. With several fields, Values is an array in the same order as the names
// in Fields.
struct TLocateCase {
  const char* Fields;
  TVariant Values;
  TLocateOptions Options;
  std::function<bool(const TPerson&)> Match;
};

TEST_F(EngineDataSetSearchTest, LocateMatchesTheRowsOnIndexedAndUnindexedFields) {
  // The cases cover exact, partial and case-insensitive searches, alone and combined, and two
  // fields in either order. A null variant is expected to find a row whose Name is empty in the
  // model. In the partial search without case, the size test keeps names shorter than three
  // characters from being compared.
  const std::vector<TLocateCase> cases = {
      // Name has a case-insensitive index; Score an index; Id the primary.
      {"Name", TVariant("Bert"), 0, [](const TPerson& p) { return p.Name == "Bert"; }},
      {"Name", TVariant("bert"), kNoCase, [](const TPerson& p) { return AnsiSameText(p.Name, "bert"); }},
      {"Name", TVariant("Ann"), kPartial, [](const TPerson& p) { return p.Name.rfind("Ann", 0) == 0; }},
      {"Name", TVariant("ann"), kPartial | kNoCase,
       [](const TPerson& p) { return p.Name.size() >= 3 && AnsiSameText(p.Name.substr(0, 3), "ann"); }},
      {"Score", TVariant(17), 0, [](const TPerson& p) { return p.Score == 17; }},
      {"Id", TVariant(90), 0, [](const TPerson& p) { return p.Id == 90; }},
      {"Name;Score", TVariant(std::vector<TVariant>{"Dora", 12}), 0,
       [](const TPerson& p) { return p.Name == "Dora" && p.Score == 12; }},
      {"Score;Name", TVariant(std::vector<TVariant>{23, "ida"}), kNoCase,
       [](const TPerson& p) { return p.Score == 23 && AnsiSameText(p.Name, "ida"); }},
      // Partial has no effect on a field that is not a string.
      {"Score", TVariant(4), kPartial, [](const TPerson& p) { return p.Score == 4; }},
      {"Name", TVariant(), 0, [](const TPerson& p) { return p.Name.empty(); }},
      {"Name", TVariant("Nobody"), 0, [](const TPerson&) { return false; }},
  };
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  for (const TLocateCase& c : cases) {
    SCOPED_TRACE(c.Fields);
    // The search starts from the second row, so a failed Locate that wrongly jumped to the first
    // row would show up as a changed Id.
    data.First();
    data.Next();
    const int before = data.FieldByName("Id").AsInteger();
    int scrolls = 0;
    // The handler is attached after the positioning calls, so it counts the scrolls of Locate
    // alone. It refers to a variable of this loop pass and is therefore removed right after the
    // search.
    data.AfterScroll = [&](TDataSet&) { ++scrolls; };
    bool found = data.Locate(c.Fields, c.Values, c.Options);
    data.AfterScroll = nullptr;
    std::optional<int> expected = Expected(c.Match);
    // This must be an ASSERT because the branch for a hit dereferences expected.
    ASSERT_EQ(found, expected.has_value());
    if (found) {
      EXPECT_EQ(data.FieldByName("Id").AsInteger(), *expected);
      EXPECT_EQ(scrolls, 1);
    } else {
      // A miss has to leave the dataset on its old record and must not tell the application that
      // it scrolled.
      EXPECT_EQ(data.FieldByName("Id").AsInteger(), before);
      EXPECT_EQ(scrolls, 0);
    }
  }
}

TEST_F(EngineDataSetSearchTest, LookupAnswersWithoutMovingAndLocateChecksItsFields) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  // Moving off the first row makes the final check meaningful: Lookup must come back to this
  // record, not merely to the start of the table.
  data.Next();
  const int current = data.FieldByName("Id").AsInteger();
  std::optional<int> dora = Expected([](const TPerson& p) { return p.Name == "Dora"; });
  ASSERT_TRUE(dora.has_value());
  EXPECT_EQ(data.Lookup("Name", "Dora", "Id"), TVariant(*dora));
  // A single result field gives a plain value, while several give an array in the order they were
  // named. No match gives null.
  TVariant both = data.Lookup("Id", *dora, "Name;Score");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Items()[0], TVariant("Dora"));
  EXPECT_TRUE(data.Lookup("Name", "Nobody", "Id").IsNull());
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), current);

  EXPECT_EQ(ErrorText([&] { data.Locate("", 1, 0); }), SNoLocateFields);
  // The name Id is repeated 129 times with 129 values to match, so the number of fields is what
  // the search refuses, not a mismatch between fields and values.
  std::string many;
  for (int i = 0; i < 129; ++i) many += "Id;";
  EXPECT_EQ(ErrorText([&] { data.Locate(many, TVariant(std::vector<TVariant>(129, TVariant(1))), 0); }),
            STooManyLocateFields);
  EXPECT_EQ(ErrorText([&] { data.Locate("Notes", "x", 0); }), "Blob field 'Notes' not allowed in locate or lookup");
  // The refused searches must not leave the dataset in some other state.
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
}

TEST_F(EngineDataSetSearchTest, FindKeyFindNearestAndRangesFollowTheIndexOrder) {
  TVEDRIXTable& data = NewTable("People", "ByScore");
  data.Open();
  std::vector<TPerson> by_score = rows_;
  // Rows with equal scores compare as equivalent, and the stable sort keeps them in the order of
  // rows_. The model thus gives the rows by Score as the index does, without claiming anything
  // about ties.
  std::stable_sort(by_score.begin(), by_score.end(), [](const TPerson& a, const TPerson& b) {
    return a.Score != b.Score ? a.Score < b.Score : false;
  });
  for (int key : {0, 7, 25, 49, 50}) {
    SCOPED_TRACE(key);
    auto hit = std::find_if(by_score.begin(), by_score.end(), [&](const TPerson& p) { return p.Score == key; });
    bool found = data.FindKey({key});
    // Whether a key exists is taken from the model, so the test does not depend on which scores
    // the generated rows happen to hold.
    ASSERT_EQ(found, hit != by_score.end());
    if (found) {
      EXPECT_EQ(data.FieldByName("Score").AsInteger(), key);
    }
    // FindNearest should stop at the first record whose Score is at least the key. When no row
    // reaches the key, the position is left unchecked.
    data.FindNearest({key});
    auto nearest = std::find_if(by_score.begin(), by_score.end(), [&](const TPerson& p) { return p.Score >= key; });
    if (nearest != by_score.end()) {
      EXPECT_EQ(data.FieldByName("Score").AsInteger(), nearest->Score);
    }
  }
  // A miss keeps the record and fires no after-scroll event.
  data.FindKey({10});
  int scrolls = 0;
  data.AfterScroll = [&](TDataSet&) { ++scrolls; };
  EXPECT_FALSE(data.FindKey({1000}));
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(data.FieldByName("Score").AsInteger(), 10);
  data.AfterScroll = nullptr;
  // Two values are given for an index on Score, so the second has no key field to go to.
  EXPECT_EQ(ErrorText([&] { data.FindKey({1, 2}); }), SFieldIndexOutOfRange);

  // Ranges: the rows between the keys, in index order.
  auto range_ids = [&](int low, int high) {
    // Both this list and the ids read from the dataset are sorted by Id before they are compared.
    // The check is therefore about which rows lie in the range, with both ends included, and not
    // about the order of equal scores.
    std::vector<int> ids;
    for (const TPerson& p : by_score) {
      if (p.Score >= low && p.Score <= high) ids.push_back(p.Id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  data.SetRange({10}, {19});
  EXPECT_TRUE(data.Ranged());
  std::vector<int> got = Ids(data);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, range_ids(10, 19));
  // While a range is on, the record count covers the range and not the whole table.
  EXPECT_EQ(data.RecordCount(), static_cast<int>(got.size()));
  // The same range again does not move the dataset.
  data.Next();
  const int at = data.FieldByName("Id").AsInteger();
  data.SetRange({10}, {19});
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), at);
  // An open end.
  data.SetRangeStart();
  // After SetRangeStart the field assignment fills the start key instead of a record, and Post
  // stores that key.
  data.FieldByName("Score").SetAsInteger(45);
  data.Post();
  // The end key is posted without a value, which leaves the range open at the top. The model uses
  // 1000 as an upper bound for the same purpose, so every row with a Score of 45 or more is
  // expected.
  data.SetRangeEnd();
  data.Post();
  data.ApplyRange();
  got = Ids(data);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, range_ids(45, 1000));
  data.CancelRange();
  EXPECT_FALSE(data.Ranged());
  EXPECT_EQ(data.RecordCount(), 120);

  // A key edit that is cancelled restores the key.
  data.SetKey();
  data.FieldByName("Score").SetAsInteger(33);
  // KeyFieldCount can be read while a key is being edited, and it is 0 here because nothing has
  // set it.
  EXPECT_EQ(data.KeyFieldCount(), 0);
  data.Post();
  data.EditKey();
  data.FieldByName("Score").SetAsInteger(34);
  data.Cancel();
  data.SetKey();
  data.Cancel();
  // Cancel has ended the key edit, so the same property that was readable above now raises.
  EXPECT_EQ(ErrorText([&] { data.KeyFieldCount(); }), SNotEditingTable);
}

TEST_F(EngineDataSetSearchTest, BookmarksSurviveAnotherSessionsInsertsAndDeletes) {
  TVEDRIXTable& data = NewTable("People");
  data.Open();
  data.MoveBy(10);
  // This is the eleventh row. With distinct Ids starting at 3 its Id is at least 13, so the delete
  // of Ids below 12 cannot remove the bookmarked record.
  const int kept_id = data.FieldByName("Id").AsInteger();
  TBookmark mark = data.GetBookmark();
  data.First();
  TBookmark first = data.GetBookmark();
  EXPECT_LT(data.CompareBookmarks(first, mark), 0);
  // An empty bookmark compares as greater than a real one from either side, and two empty ones are
  // equal.
  EXPECT_EQ(data.CompareBookmarks({}, mark), 1);
  EXPECT_EQ(data.CompareBookmarks(mark, {}), -1);
  EXPECT_EQ(data.CompareBookmarks({}, {}), 0);

  // Another session deletes rows before the bookmark and inserts some.
  TVEDRIXSession other_session("Other");
  // The second session opens the same directory under its own database name, so its changes reach
  // the table behind the back of the dataset under test.
  TVEDRIXDatabase other_db(&other_session);
  other_db.SetDatabaseName("OtherMain");
  other_db.SetDirectory(dir_.Path());
  other_db.Execute("DELETE FROM People WHERE Id < 12");
  other_db.Execute("INSERT INTO People (Id, Name, Score) VALUES (1, 'new', 1)");
  other_db.Execute("DELETE FROM People WHERE Id = 6");

  // The refresh comes first so that the bookmark is resolved against the changed table. Rows
  // before it have gone and one has been added, so a bookmark that merely stored a row position
  // would miss its record.
  data.Refresh();
  data.GotoBookmark(mark);
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), kept_id);
  EXPECT_TRUE(data.BookmarkValid(mark));
  EXPECT_FALSE(data.BookmarkValid(first));  // Id 3 is gone
  data.First();
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 1);
}

TEST_F(EngineDataSetSearchTest, FiltersRunInTheEngineAndRecordCountsFollowTheSetting) {
  TVEDRIXTable& data = NewTable("People");
  data.SetFilterText("Score < 10");
  data.SetFiltered(true);
  data.Open();
  // The ids are compared in order and not sorted first, so rows_ must be in Id order, which is the
  // order the dataset reads them.
  auto expect_ids = [&](const std::function<bool(const TPerson&)>& keep) {
    std::vector<int> ids;
    for (const TPerson& p : rows_) {
      if (keep(p)) ids.push_back(p.Id);
    }
    EXPECT_EQ(Ids(data), ids);
  };
  expect_ids([](const TPerson& p) { return p.Score < 10; });
  EXPECT_EQ(data.FilterRecordCount(), static_cast<int>(Ids(data).size()));
  data.SetFilterText("Score < 10 AND Name = 'anna'");
  // The options are changed while the dataset is open and filtered, and each change must take
  // effect on the next read. With the option cleared, 'anna' matches that exact spelling alone.
  data.SetFilterOptions(static_cast<TFilterOptions>(TFilterOption::foCaseInsensitive));
  expect_ids([](const TPerson& p) { return p.Score < 10 && AnsiSameText(p.Name, "anna"); });
  data.SetFilterOptions(0);
  expect_ids([](const TPerson& p) { return p.Score < 10 && p.Name == "anna"; });

  // OnFilterRecord joins the expression.
  data.SetFilterText("Score < 25");
  // A record must pass both the expression and the handler: a Score below 25 and an even Id.
  data.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("Id").AsInteger() % 2 == 0; });
  expect_ids([](const TPerson& p) { return p.Score < 25 && p.Id % 2 == 0; });
  const int filtered = static_cast<int>(Ids(data).size());
  EXPECT_EQ(data.RecordCount(), filtered);
  // With the setting off, RecordCount gives the whole table although the filter is still on, while
  // FilterRecordCount keeps counting the filtered rows. IsSequenced changes with the same setting,
  // true when it is off and false when it is on.
  Instance().SetFilterRecordCounts(false);
  EXPECT_EQ(data.RecordCount(), 120);
  EXPECT_EQ(data.FilterRecordCount(), filtered);
  EXPECT_TRUE(data.IsSequenced());
  Instance().SetFilterRecordCounts(true);
  EXPECT_FALSE(data.IsSequenced());

  // Switching the filter off leaves its text and handler in place, which the record search below
  // depends on.
  data.SetFiltered(false);
  expect_ids([](const TPerson&) { return true; });
  // The record search honours the filter text and the event although the
  // dataset is not filtered.
  ASSERT_TRUE(data.FindFirst());
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), *Expected([](const TPerson& p) { return p.Score < 25 && p.Id % 2 == 0; }));
  EXPECT_TRUE(data.Found());
  ASSERT_TRUE(data.FindNext());
  // The search must not have switched filtering on, so the count is still that of the whole table.
  EXPECT_EQ(data.RecordCount(), 120);
}

// A handler that raises does not stop the scan: the record keeps the answer
// the handler had given when it raised (accepted unless it said otherwise
// first), and every error goes to the application's handler.
TEST_F(EngineDataSetSearchTest, AFilterHandlerThatRaisesKeepsItsAnswerAndIsReported) {
  TVEDRIXTable& data = NewTable("People");
  int reports = 0;
  // The handler counts what is reported to the application and checks that the original message
  // arrives unchanged.
  data.OnHandleException = [&](const std::exception& error) {
    EXPECT_STREQ(error.what(), "bad row");
    ++reports;
  };
  data.SetOnFilterRecord([](TDataSet& ds, bool& accept) {
    int id = ds.FieldByName("Id").AsInteger();
    // Ids 60, 120, ...: rejected, then the handler raises; Ids 30, 90,
    // ...: it raises before it answers.
    if (id % 60 == 0) accept = false;
    // Id 30 raises with accept untouched and stays in. Id 60 has set accept to false first and
    // stays out. An Id that is no multiple of 30 reaches the last line and is accepted.
    if (id % 30 == 0) throw std::runtime_error("bad row");
    accept = true;
  });
  data.SetFiltered(true);
  data.Open();
  std::vector<int> ids = Ids(data);
  EXPECT_GE(reports, 12);  // Ids 30, 60, ..., 360, at least once each
  // The rejected Ids are 60, 120, 180, 240, 300 and 360, so 114 of the 120 rows remain.
  EXPECT_EQ(ids.size(), rows_.size() - 6);
  EXPECT_TRUE(std::none_of(ids.begin(), ids.end(), [](int id) { return id % 60 == 0; }));
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), 30) != ids.end());
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), 90) != ids.end());
}

}  // namespace
}  // namespace vedrix::testing_components
