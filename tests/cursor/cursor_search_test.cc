// Search of the local cursor: Find with full, partial and soft keys,
// Locate through indexes and through a temporary filter, ranges with
// partial keys on ascending and descending indexes, under locale 0 and
// German (1031), checked against references computed from the rows.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "navigation_fixture.h"

namespace vedrix {
namespace {

using namespace navigation_testing;

constexpr std::int32_t kRows = 2500;

class CursorSearchTest : public NavigationTest {
 protected:
  void SetUp() override { Open("Rows", 0, MakeRows(kRows)); }

  // A record buffer holding `row`'s values.
  std::vector<std::uint8_t> Values(const TRow& row) { return RecordOf(*cursor_, row); }

  std::vector<std::int32_t> Where(std::uint8_t pos, const std::function<bool(const TRow&)>& keep) {
    std::vector<TRow> kept;
    for (const TRow& r : rows_) {
      if (keep(r)) kept.push_back(r);
    }
    return Order(kept, pos, locale_);
  }

  std::int32_t locale_ = 0;
};

TEST_F(CursorSearchTest, FindOnTheUniquePrimaryIndex) {
  const std::vector<std::int32_t> order = Order(rows_, 0);
  TRow probe;
  // A hit.
  probe.Id = order[1000];
  EXPECT_TRUE(cursor_->Find(false, Values(probe).data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), order[1000]);
  EXPECT_EQ(cursor_->RecordNumber(), 1001);

  // A miss without soft seek leaves the cursor where it stood.
  probe.Id = order[1000] + 1;
  ASSERT_NE(order[1001], probe.Id);
  std::vector<std::uint8_t> got(cursor_->Layout().RecordSize(), 0xAB);
  EXPECT_FALSE(cursor_->Find(false, Values(probe).data(), 0, false, 0, got.data()));
  EXPECT_EQ(CurrentId(*cursor_), order[1000]);
  EXPECT_EQ(IdOf(*cursor_, got.data()), order[1000]);

  // Soft: the next key.
  EXPECT_FALSE(cursor_->Find(false, Values(probe).data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), order[1001]);
  EXPECT_FALSE(cursor_->Bof() || cursor_->Eof());

  // Beyond the last key, soft: on the last record, no crack.
  probe.Id = order.back() + 1;
  EXPECT_FALSE(cursor_->Find(false, Values(probe).data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), order.back());
  EXPECT_FALSE(cursor_->Eof());

  // A key given as key bytes; no buffer at all answers false.
  std::vector<std::uint8_t> key(cursor_->IndexDescription().KeySize, 0);
  probe.Id = order[5];
  cursor_->GetKeyValues(Values(probe).data(), key.data());
  EXPECT_TRUE(cursor_->Find(true, key.data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), order[5]);
  EXPECT_FALSE(cursor_->Find(false, nullptr, 0, false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), order[5]);
}

TEST_F(CursorSearchTest, FindWithPartialKeysLandsOnTheFirstMatch) {
  struct TCase {
    const char* what;
    std::uint8_t pos;
    TRow probe;
    std::int32_t search_fields;
    std::uint16_t partial_length;
    std::function<bool(const TRow&)> matches;
  };
  const TRow& some = rows_[123];
  const TRow& other = rows_[200];
  const std::string start = other.Name.substr(0, 3);
  std::vector<TCase> cases = {
      {"non-unique index, whole record, no RecordID", kByName, some, 0, 0,
       [&](const TRow& r) { return r.Name == some.Name; }},
      {"prefix of the only field", kByName, TRow{0, "Kar", 0, "", 0, 0, false}, 0, 3,
       [](const TRow& r) { return r.Name.rfind("Kar", 0) == 0; }},
      {"first field and a prefix of the second", kByCityName, TRow{0, start, 0, other.City, 0, 0, false}, 1,
       3, [&](const TRow& r) { return r.City == other.City && r.Name.rfind(start, 0) == 0; }},
      {"first field only", kByCityName, TRow{0, "", 0, "Essen", 0, 0, false}, 1, 0,
       [](const TRow& r) { return r.City == "Essen"; }},
      {"descending field", kByScore, TRow{0, "", 50, "", 0, 0, false}, 0, 0,
       [](const TRow& r) { return r.Score == 50; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    cursor_->SetIndexPos(c.pos);
    const std::vector<std::int32_t> expected = Where(c.pos, c.matches);
    ASSERT_GT(expected.size(), 1u);
    EXPECT_TRUE(cursor_->Find(false, Values(c.probe).data(), c.search_fields, false,
                              c.partial_length, nullptr));
    EXPECT_EQ(CurrentId(*cursor_), expected.front());
    // The matches follow each other in index order.
    std::vector<std::int32_t> run{CurrentId(*cursor_)};
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize());
    while (run.size() < expected.size() && cursor_->GetNextRecord(buffer.data()) == 0) {
      run.push_back(IdOf(*cursor_, buffer.data()));
    }
    EXPECT_EQ(run, expected);
  }
}

TEST_F(CursorSearchTest, FindBeyondTheLastKeyEndsOnTheLastRecord) {
  cursor_->SetIndexPos(kByName);
  const std::vector<std::int32_t> order = Order(rows_, kByName);
  TRow probe{0, "zzz", 0, "", 0, 0, false};
  EXPECT_FALSE(cursor_->Find(false, Values(probe).data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), order.back());
  EXPECT_FALSE(cursor_->Eof());
  // Before the first key: on the first record.
  TRow low{0, "", 0, "", 0, 0, false};
  EXPECT_TRUE(cursor_->Find(false, Values(low).data(), 0, false, 0, nullptr));  // NULL names exist
  EXPECT_EQ(CurrentId(*cursor_), order.front());
}

TEST_F(CursorSearchTest, ExactAndCompareFind) {
  const TRow& row = rows_[700];
  cursor_->SetIndexPos(kByCityName);
  // On the non-unique index the key fields decide, not the RecordID the
  // buffer carries: any record with the row's city and name is a hit.
  const std::vector<std::int32_t> same = Where(kByCityName, [&](const TRow& r) {
    return r.City == row.City && r.Name == row.Name;
  });
  ASSERT_GT(same.size(), 1u) << "the fixture has duplicates here";
  for (std::int32_t record_id : {row.RecordID, 999999, 0}) {
    SCOPED_TRACE(record_id);
    TRow probe = row;
    probe.RecordID = record_id;
    std::vector<std::uint8_t> got(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToEnd();
    EXPECT_TRUE(cursor_->ExactFind(Values(probe).data(), got.data()));
    const std::int32_t found = IdOf(*cursor_, got.data());
    EXPECT_NE(std::find(same.begin(), same.end(), found), same.end()) << found;
    EXPECT_EQ(CurrentId(*cursor_), found);
    EXPECT_FALSE(cursor_->Bof() || cursor_->Eof());
  }
  // Values no record has: no hit, the cursor stays where it stood.
  TRow absent = row;
  absent.City = "Nowhere";
  const std::int32_t before = CurrentId(*cursor_);
  EXPECT_FALSE(cursor_->ExactFind(Values(absent).data(), nullptr));
  EXPECT_EQ(CurrentId(*cursor_), before);
  if (Remote()) return;  // CompareFind is a member of the local cursor alone
  TLocalDataCursor& local = Local(*cursor_);
  TRow other = row;
  other.RecordID = 999999;
  EXPECT_TRUE(TLocalCursorTestAccess(local).CompareFind(Values(other).data(), 1));
  EXPECT_EQ(CurrentId(*cursor_), Where(kByCityName, [&](const TRow& r) { return r.City == row.City; }).front());
  // Beyond the last key the cursor lands on the last one, which is below
  // the search key: that counts as a match for CompareFind.
  TRow beyond{0, "", 0, "Zwickau", 0, 0, false};
  EXPECT_TRUE(TLocalCursorTestAccess(local).CompareFind(Values(beyond).data(), 1));
  EXPECT_FALSE(cursor_->Eof());
  EXPECT_EQ(CurrentId(*cursor_), Order(rows_, kByCityName).back());
}

TEST_F(CursorSearchTest, RangesWithPartialKeysOnAscendingAndDescendingIndexes) {
  struct TCase {
    const char* what;
    std::uint8_t pos;
    TRow low;
    TRow high;
    std::int32_t fields;
    std::function<bool(const TRow&)> inside;
  };
  std::vector<TCase> cases = {
      {"first of two fields", kByCityName, TRow{0, "", 0, "Bonn", 0, 0, false},
       TRow{0, "", 0, "Dresden", 0, 0, false}, 1,
       [](const TRow& r) { return r.City >= "Bonn" && r.City <= "Dresden"; }},
      {"one value of a non-unique index", kByName, TRow{0, "Ida3", 0, "", 0, 0, false},
       TRow{0, "Ida3", 0, "", 0, 0, false}, 0, [](const TRow& r) { return r.Name == "Ida3"; }},
      {"descending: high value first", kByScore, TRow{0, "", 80, "", 0, 0, false},
       TRow{0, "", 50, "", 0, 0, false}, 0, [](const TRow& r) { return r.Score <= 80 && r.Score >= 50; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    cursor_->SetIndexPos(c.pos);
    const std::vector<std::int32_t> expected = Where(c.pos, c.inside);
    ASSERT_FALSE(expected.empty());
    cursor_->SetRange(false, Values(c.low).data(), c.fields, Values(c.high).data(), c.fields);
    EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Walk(*cursor_), expected);
    EXPECT_EQ(Walk(*cursor_, true), expected);
    ASSERT_TRUE(cursor_->SetToRecordNumber(1));
    EXPECT_EQ(cursor_->RecordNumber(), 1);
    EXPECT_EQ(CurrentId(*cursor_), expected.front());
    // A search outside the range misses and stays inside it.
    ASSERT_TRUE(cursor_->SetToRecordNumber(2));
    const std::int32_t inside_id = CurrentId(*cursor_);
    cursor_->ResetRange();
    EXPECT_EQ(cursor_->RecordCount(), kRows);
    EXPECT_EQ(CurrentId(*cursor_), inside_id);
  }
}

TEST_F(CursorSearchTest, OpenEndedRangeAndRangeWithFilter) {
  cursor_->SetIndexPos(kByScore);
  const TRow low{0, "", 90, "", 0, 0, false};
  cursor_->SetRange(false, Values(low).data(), 0, nullptr, 0);
  EXPECT_EQ(Walk(*cursor_), Where(kByScore, [](const TRow& r) { return r.Score <= 90; }));
  // A callback filter on top: the range bitmap and the filter together.
  auto even = [](void* cursor, std::int32_t, const std::uint8_t* record, std::int32_t) {
    return IdOf(*static_cast<TCursorInterface*>(cursor), record) % 2 == 0;
  };
  TFilter* filter = cursor_->AddFilter(cursor_.get(), even);
  cursor_->ActivateFilter(filter);
  const auto expected = Where(kByScore, [](const TRow& r) { return r.Score <= 90 && r.Id % 2 == 0; });
  EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(Walk(*cursor_), expected);
  EXPECT_EQ(Walk(*cursor_, true), expected);
}

TEST_F(CursorSearchTest, LocateThroughIndexesAndThroughAFilter) {
  const std::vector<std::int32_t> primary = Order(rows_, 0);
  cursor_->SetIndexPos(0);
  ASSERT_TRUE(cursor_->SetToRecordNumber(10));
  // City leads ByCityName: found there, the cursor stays in primary order.
  std::uint16_t city[] = {kCity};
  TRow probe{0, "", 0, "Hamburg", 0, 0, false};
  std::vector<std::uint8_t> got(cursor_->Layout().RecordSize(), 0);
  ASSERT_TRUE(cursor_->Locate(1, city, Values(probe).data(), false, 0, got.data()));
  const std::int32_t first = Where(kByCityName, [](const TRow& r) { return r.City == "Hamburg"; }).front();
  EXPECT_EQ(CurrentId(*cursor_), first);
  EXPECT_EQ(IdOf(*cursor_, got.data()), first);
  EXPECT_EQ(cursor_->IndexPos(), 0);
  const auto at = std::find(primary.begin(), primary.end(), first) - primary.begin();
  EXPECT_EQ(cursor_->RecordNumber(), at + 1);

  // A prefix of the last field.
  std::uint16_t name[] = {kName};
  TRow prefix{0, "Rit", 0, "", 0, 0, false};
  ASSERT_TRUE(cursor_->Locate(1, name, Values(prefix).data(), false, 3, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), Where(kByName, [](const TRow& r) { return r.Name.rfind("Rit", 0) == 0; }).front());

  // No index for these fields: the filter path; a miss stays put.
  ASSERT_TRUE(cursor_->SetToRecordNumber(10));
  std::uint16_t score_city[] = {kScore, kCity};
  TRow none{0, "", 5, "Nowhere", 0, 0, false};
  EXPECT_FALSE(cursor_->Locate(2, score_city, Values(none).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), primary[9]);
  EXPECT_EQ(cursor_->RecordCount(), kRows);  // the temporary filter is gone
  TRow some{0, "", rows_[42].Score, rows_[42].City, 0, 0, false};
  ASSERT_TRUE(cursor_->Locate(2, score_city, Values(some).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), Where(0, [&](const TRow& r) {
                                   return r.Score == some.Score && r.City == some.City;
                                 }).front());

  // Case-insensitively: ByName is case-sensitive, so the filter path.
  TRow upper{0, "BERT5", 0, "", 0, 0, false};
  ASSERT_TRUE(cursor_->Locate(1, name, Values(upper).data(), true, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), Where(0, [](const TRow& r) { return r.Name == "bert5"; }).front());
  EXPECT_FALSE(cursor_->Locate(1, name, Values(upper).data(), false, 0, nullptr));

  // A range on another index than the fitting one: the filter path, inside
  // the range.
  cursor_->SetIndexPos(kByScore);
  const TRow top{0, "", 100, "", 0, 0, false};
  const TRow bottom{0, "", 90, "", 0, 0, false};
  cursor_->SetRange(false, Values(top).data(), 0, Values(bottom).data(), 0);
  ASSERT_TRUE(cursor_->Locate(1, city, Values(probe).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentId(*cursor_), Where(kByScore, [](const TRow& r) {
                                   return r.City == "Hamburg" && r.Score >= 90;
                                 }).front());
}

TEST_F(CursorSearchTest, IndexDefinitionsMatchByLeadingFields) {
  std::uint8_t pos = 99;
  std::uint16_t city_name[] = {kCity, kName};
  EXPECT_TRUE(cursor_->IndexAvailableForFields(2, city_name, false, false, pos));
  EXPECT_EQ(pos, kByCityName);
  std::uint16_t name_city[] = {kName, kCity};
  EXPECT_FALSE(cursor_->IndexAvailableForFields(2, name_city, false, false, pos));
  std::uint16_t id[] = {kId};
  EXPECT_TRUE(cursor_->IndexAvailableForFields(1, id, true, false, pos));  // no string: case ignored
  EXPECT_EQ(pos, 0);
  std::uint16_t score[] = {kScore};
  EXPECT_FALSE(cursor_->IndexAvailableForFields(1, score, false, true, pos));  // descending differs
  std::uint16_t name[] = {kName};
  EXPECT_FALSE(cursor_->IndexAvailableForFields(1, name, true, false, pos));
}

// Rows whose names and cities carry German letters (Windows-1252).
std::vector<TRow> GermanRows(std::int32_t count) {
  static const char* const kNames[] = {"\xC4pfel", "Apfel", "apfel", "Zebra", "\xD6sterreich", "Ober",
                                       "\xE4hnlich", "Ahnung", "\xDC" "ber", "Uhr", "Stra\xDF" "e", "Strasse",
                                       "M\xFCller", "Mueller", "Muller"};
  static const char* const kCities[] = {"K\xF6ln", "Koblenz", "Kiel", ("\xDC" "berlingen"), "Ulm"};
  std::vector<TRow> rows;
  for (std::int32_t n = 1; n <= count; ++n) {
    TRow row;
    row.Id = n;
    row.Name = std::string(kNames[(n * 7) % 15]) + static_cast<char>('a' + n % 5);
    row.Score = n % 31;
    row.City = kCities[(n * 3) % 5];
    rows.push_back(row);
  }
  return rows;
}

TEST_F(CursorSearchTest, GermanLocaleOrdersSearchesAndRanges) {
  locale_ = 1031;
  Open("German", 1031, GermanRows(1500));
  cursor_->SetIndexPos(kByName);
  EXPECT_EQ(Walk(*cursor_), Order(rows_, kByName, 1031));
  cursor_->SetIndexPos(kByCityName);
  EXPECT_EQ(Walk(*cursor_), Order(rows_, kByCityName, 1031));

  // A range of one city, a partial search inside the other index.
  const TRow koeln{0, "", 0, "K\xF6ln", 0, 0, false};
  cursor_->SetRange(false, Values(koeln).data(), 1, Values(koeln).data(), 1);
  const auto in_koeln = Where(kByCityName, [](const TRow& r) { return r.City == "K\xF6ln"; });
  EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int32_t>(in_koeln.size()));
  EXPECT_EQ(Walk(*cursor_), in_koeln);
  cursor_->ResetRange();
  cursor_->SetIndexPos(kByName);
  const TRow prefix{0, "\xD6st", 0, "", 0, 0, false};
  EXPECT_TRUE(cursor_->Find(false, Values(prefix).data(), 0, false, 3, nullptr));
  EXPECT_EQ(CurrentId(*cursor_),
            Where(kByName, [](const TRow& r) { return r.Name.rfind("\xD6st", 0) == 0; }).front());
}

}  // namespace
}  // namespace vedrix
