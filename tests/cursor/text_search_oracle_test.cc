// Word searches through the full-text index against SQLite's FTS5 on the
// same texts, where both mean the same: lower-case words of letters and
// digits split by blanks, no stop words, a single word, a prefix "w1*",
// several words that must all occur, and either of two conditions. Each
// search runs as an index filter and, compared with = TRUE, record by
// record; both must give SQLite's rows.

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"

namespace vedrix {
namespace {

using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Index;
using cursor_testing::Numbered;

constexpr std::int32_t kRows = 1500;

// Row n's text: "every" and a few words of a small vocabulary with shared
// prefixes; some rows are empty and some null.
std::string TextOf(std::int32_t n) {
  if (n % 97 == 0) return {};
  std::string text = "every";
  std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u;
  const int words = 1 + static_cast<int>(n % 6);
  for (int i = 0; i < words; ++i) {
    x = x * 1103515245u + 12345u;
    text += " w" + std::to_string((x >> 16) % 300);
  }
  if (n % 5 == 0) text += " rare" + std::to_string(n % 3);
  return text;
}

class TextSearchOracleTest : public CursorTest {
 protected:
  void SetUp() override {
    TTableParams params;
    params.TextStopWords = std::vector<std::string>{};
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[kTextIndexSlot] = Index("", {2});
    CreateTable("Notes", Numbered({Field("Id", dtINTEGER), Field("Body", dtSTRING, 80)}), 0, indexes, params);
    cursor_.reset(NewCursor("Notes"));
    cursor_->OpenCursor();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE VIRTUAL TABLE f USING fts5(body)", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO f(rowid, body) VALUES(?, ?)", -1, &insert, nullptr), SQLITE_OK);
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    for (std::int32_t n = 1; n <= kRows; ++n) {
      cursor_->ClearRecord(r.data());
      cursor_->Layout().PutField(1, r.data(), &n);
      const std::string text = TextOf(n);
      const bool null = n % 97 == 0 && n % 2 == 0;
      if (!null) cursor_->Layout().PutField(2, r.data(), text.c_str());
      cursor_->AppendRecord(r.data());
      sqlite3_bind_int(insert, 1, n);
      if (null) {
        sqlite3_bind_null(insert, 2);
      } else {
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      }
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Some rows change and some go, on both sides.
    for (std::int32_t n = 7; n <= kRows; n += 50) {
      cursor_->SetCurrentRecordForChange(n);
      cursor_->BeginEdit(r.data(), false);
      const std::string text = "every w1 changed" + std::to_string(n % 4);
      cursor_->Layout().PutField(2, r.data(), text.c_str());
      cursor_->ModifyRecord(r.data());
      Sql("UPDATE f SET body = '" + text + "' WHERE rowid = " + std::to_string(n));
    }
    for (std::int32_t n = 11; n <= kRows; n += 40) {
      cursor_->SetCurrentRecordForChange(n);
      cursor_->BeginEdit(r.data(), false);
      cursor_->DeleteRecord(r.data());
      Sql("DELETE FROM f WHERE rowid = " + std::to_string(n));
    }
  }
  void TearDown() override {
    cursor_.reset();
    sqlite3_close(db_);
  }

  void Sql(const std::string& text) {
    ASSERT_EQ(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }

  std::set<std::int32_t> Match(const std::string& query) {
    std::set<std::int32_t> rows;
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT rowid FROM f WHERE f MATCH ?", -1, &select, nullptr), SQLITE_OK);
    sqlite3_bind_text(select, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(select) == SQLITE_ROW) rows.insert(sqlite3_column_int(select, 0));
    sqlite3_finalize(select);
    return rows;
  }

  // The Ids the filter lets through, and its record count.
  std::set<std::int32_t> Filtered(const std::string& expression, std::int32_t& count, TOptimizeLevel& level) {
    TAddFilterParams params;
    params.FilterExpr = expression;
    TFilter* filter = cursor_->AddFilter(params);
    cursor_->ActivateFilter(filter);
    count = cursor_->RecordCount();
    level = filter->OptimizeLevel();
    std::set<std::int32_t> ids;
    std::vector<std::uint8_t> r(cursor_->Layout().RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) {
      std::int32_t id = 0;
      bool blank = true;
      cursor_->Layout().GetField(1, r.data(), &id, blank);
      ids.insert(id);
    }
    cursor_->DropFilter(filter);
    return ids;
  }

  std::unique_ptr<TCursorInterface> cursor_;
  sqlite3* db_ = nullptr;
};

TEST_F(TextSearchOracleTest, SearchesGiveSQLitesRows) {
  struct TCase {
    std::string Filter;  // the engine's condition
    std::string Match;   // FTS5's query
    bool Indexed;        // answered from the index alone
  };
  const auto search = [](const std::string& words) { return "TEXTSEARCH('" + words + "' IN Body)"; };
  const std::vector<TCase> cases = {
      {search("w17"), "w17", true},
      {search("W17"), "w17", true},  // case does not matter
      {search("w1"), "w1", true},    // a word that is also a prefix of others
      {search("w1*"), "w1*", true},
      {search("w29*"), "w29*", true},
      {search("w1 w2*"), "w1 AND w2*", true},
      {search("w3 w4 w5"), "w3 AND w4 AND w5", true},
      {search("every"), "every", true},  // a word in every row with a text
      {search("rare1"), "rare1", true},
      {search("changed2"), "changed2", true},
      {search("nothere"), "nothere", true},
      {search("w17 nothere"), "w17 AND nothere", true},
      {search("x*"), "x*", true},
      {search("w17") + " OR " + search("rare2"), "w17 OR rare2", true},
      {search("w17 w1*") + " OR " + search("w2"), "(w17 AND w1*) OR w2", true},
      {search("every") + " AND NOT " + search("w1*"), "every NOT w1*", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    const std::set<std::int32_t> expected = Match(c.Match);
    std::int32_t count = 0;
    TOptimizeLevel level = olNone;
    EXPECT_EQ(Filtered(c.Filter, count, level), expected);
    EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
    if (c.Indexed) {
      EXPECT_EQ(level, olFull);
    }
    // The same condition evaluated record by record: a TEXTSEARCH compared
    // with an operator does not go through the index.
    std::string by_record = c.Filter;
    for (std::size_t at = by_record.find("IN Body)"); at != std::string::npos;
         at = by_record.find("IN Body)", at + 1)) {
      by_record.insert(at + 8, " <> FALSE");
    }
    EXPECT_EQ(Filtered(by_record, count, level), expected);
    EXPECT_EQ(level, olNone);
  }
  // The cases reach rows both ways: some match many rows, some none.
  EXPECT_GT(Match("every").size(), 1000u);
  EXPECT_TRUE(Match("nothere").empty());
}

}  // namespace
}  // namespace vedrix
