// Aggregates, GROUP BY with HAVING and DISTINCT on random data against
// SQLite 3 as the reference, compared as multisets of rows. Where the
// engine documents another answer (AVG of integers by integer division,
// STDDEV, LIST, RUNSUM) the values are computed here from the rows.
// VEDRIX_LONG_TESTS=1 runs more seeds over larger tables.
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "sql/execution_fixture.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using sql_testing::TExecutionTest;

// One generated row as both databases receive it; an empty optional stands for NULL. The rows are
// kept so that CompareDocumentedDifferences can compute its expected values without asking either
// engine.
struct TRow {
  std::int32_t G = 0;
  std::optional<std::string> H;
  std::optional<std::int32_t> N;
  std::optional<double> F;  // multiples of 0.25: every sum is exact
};

// Numbers in one form ("3", "3.0" and "3.00" alike); other texts unchanged.
std::string Normal(const std::string& text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must parse, so a word, a date or "NULL" comes back untouched. A text that
  // merely starts with digits also counts as text.
  if (ec != std::errc() || end != text.data() + text.size()) return text;
  char out[64];
  // Twelve significant digits drop trailing zeros and hide differences in the last bits of a
  // double: "100.250000" becomes "100.25". Integers of more than twelve digits would lose their
  // low digits here; the sums in these tests stay well below that.
  const auto r = std::to_chars(out, out + sizeof out, v, std::chars_format::general, 12);
  return std::string(out, r.ptr);
}

std::vector<std::string> Split(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = row.find('|', start);
    // At the last field bar is npos, and bar - start is still longer than what remains, so substr
    // stops at the end of the text. An empty field is kept: "a||b" gives three fields. A value
    // that contains a bar would be split, so the test data has none.
    fields.push_back(row.substr(start, bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

// Gives the engine's rows the number format that SqliteRows applies field by field, so that the
// two sides can be compared as plain strings.
std::string NormalRow(const std::string& row) {
  std::string out;
  for (const std::string& field : Split(row)) out += (out.empty() ? "" : "|") + Normal(field);
  return out;
}

class GroupingOracleTest : public TExecutionTest {
 protected:
  GroupingOracleTest() {
    // A gtest ASSERT cannot be used in a constructor, hence the abort. Each test has its own
    // fixture object and so starts with an empty in-memory database.
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
  }
  // sqlite3_close refuses while a prepared statement is still open, which is why SqliteRows
  // finalizes each one it makes.
  ~GroupingOracleTest() override { sqlite3_close(db_); }

  void Fill(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    // Yields 0 to n - 1. The output of mt19937 is fixed by the standard while that of the library
    // distributions is not, so with the plain modulo a seed gives the same table on every
    // platform.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string create = "CREATE TABLE t (g INTEGER, h VARCHAR(3), n INTEGER, f FLOAT)";
    Run(create);
    Sqlite(create);
    const char* words[] = {"ab", "b", "ba", "c", "abc", "zz"};
    for (int i = 0; i < count; ++i) {
      TRow row;
      // g is 0 to 11, so the query for g = 99 always aggregates an empty input. NULL comes up for
      // about one h in six, one n in five and one f in four; n runs from -1000 to 1000 and f from
      // -100 to 100.
      row.G = pick(12);
      if (pick(6) != 0) row.H = words[pick(6)];
      if (pick(5) != 0) row.N = pick(2001) - 1000;
      if (pick(4) != 0) row.F = (pick(801) - 400) * 0.25;
      rows_.push_back(row);
      // Both engines get the same literal text. std::to_string writes six decimals and a multiple
      // of 0.25 needs two, so the stored double equals row.F exactly.
      const std::string sql = "INSERT INTO t VALUES (" + std::to_string(row.G) + ", " +
                              (row.H ? "'" + *row.H + "'" : "NULL") + ", " +
                              (row.N ? std::to_string(*row.N) : "NULL") + ", " +
                              (row.F ? Normal(std::to_string(*row.F)) : "NULL") + ")";
      Run(sql);
      Sqlite(sql);
    }
  }

  void Sqlite(const std::string& sql) {
    char* error = nullptr;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }

  std::vector<std::string> SqliteRows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // EXPECT, because ASSERT cannot return from a function with a result. After a failed prepare
    // the statement is null: sqlite3_step then reports misuse, the loop ends at once and finalize
    // does nothing.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = sqlite3_column_text(statement, c);
        // SQLite converts numbers to text itself and returns a null pointer for NULL. The pointer
        // is valid only until the next step, so the text is copied into the row here.
        row += (c ? "|" : "") + (text == nullptr ? std::string("NULL") : Normal(reinterpret_cast<const char*>(text)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Sorted as texts unless `keep_order`.
  std::vector<std::string> OurRows(const std::string& sql, bool keep_order = false) {
    auto statement_owner = NewStatement();
    TStatementInterface& statement = *statement_owner;
    statement.PrepareStatement(sql);
    std::vector<std::string> rows = ResultRows(Execute(statement, {}));
    // Normalizing comes before sorting: two spellings of one number could otherwise sort to
    // different places and make equal results look different.
    for (std::string& row : rows) row = NormalRow(row);
    if (!keep_order) std::sort(rows.begin(), rows.end());
    return rows;
  }

  void CompareWithSqlite() {
    // Only queries on which both engines must give the same answer belong here. SUM(f) can be
    // compared as text because sums of quarters are exact in whatever order the rows are added.
    const char* queries[] = {
        "SELECT g, COUNT(*), COUNT(n), SUM(n), MIN(n), MAX(n), MIN(h), MAX(h), SUM(f) FROM t GROUP BY g",
        "SELECT g, h, COUNT(*), SUM(f), MAX(f) FROM t GROUP BY g, h HAVING COUNT(*) > 1",
        "SELECT h, SUM(n) AS s FROM t WHERE n > 0 GROUP BY h HAVING SUM(n) > 3000",
        "SELECT COUNT(*), COUNT(h), SUM(n), MIN(f), MAX(f), MIN(h) FROM t",
        "SELECT COUNT(*), SUM(n) FROM t WHERE g = 99",
        // One group without GROUP BY: constant columns and expressions over
        // the aggregates beside them, the rows after the first only folded.
        "SELECT 7, MAX(n) - MIN(n) + COUNT(*), SUM(f), COUNT(h) FROM t WHERE n > 0",
        "SELECT g, MAX(n) - MIN(n) + COUNT(*) FROM t GROUP BY g",
        "SELECT DISTINCT g, h FROM t",
        "SELECT DISTINCT h FROM t WHERE g < 4",
        "SELECT DISTINCT f FROM t",
    };
    for (const char* sql : queries) EXPECT_EQ(OurRows(sql), SqliteRows(sql)) << sql;
  }

  void CompareDocumentedDifferences() {
    struct TGroup {
      std::int64_t Sum = 0, Count = 0;
      double FSum = 0, FSquares = 0;
      std::int64_t FCount = 0;
      std::string List;
      bool Listed = false;
    };
    // The map iterates by ascending key, which matches the ORDER BY g of the query below, so group
    // i belongs to row i.
    std::map<std::int32_t, TGroup> groups;
    for (const TRow& r : rows_) {
      TGroup& g = groups[r.G];
      // NULLs enter neither the sum nor the count. The average is later taken as Sum / Count in
      // 64-bit integers: -7 over 2 values gives -3.
      if (r.N) g.Sum += *r.N, ++g.Count;
      if (r.F) g.FSum += *r.F, g.FSquares += *r.F * *r.F, ++g.FCount;
      if (r.H) {
        // Values are joined in insertion order, so the test also expects LIST to meet the rows of
        // a group in that order.
        g.List += (g.Listed ? ";" : "") + *r.H;
        g.Listed = true;
      }
    }
    const std::vector<std::string> rows =
        OurRows("SELECT g, AVG(n), STDDEV(f), LIST(h, ';'), RUNSUM(n) FROM t GROUP BY g ORDER BY g", true);
    // Must stop here on a mismatch, since the loop indexes rows by group.
    ASSERT_EQ(rows.size(), groups.size());
    std::int64_t running = 0;
    bool any = false;
    std::size_t i = 0;
    for (const auto& [key, g] : groups) {
      std::string expected = std::to_string(key) + "|";
      // Integer AVG: integer division, toward zero.
      expected += g.Count == 0 ? "NULL" : std::to_string(g.Sum / g.Count);
      expected += "|";
      if (g.FCount == 0) {
        expected += "NULL";
      } else if (g.FCount == 1) {
        // The sample formula divides by n - 1, which is zero for a single value; the documented
        // answer is 0.
        expected += "0";
      } else {
        const double n = static_cast<double>(g.FCount);
        // Sample deviation from the running sums: for 2 and 4 the squares add up to 20 and the sum
        // is 6, so (20 - 36 / 2) / 1 = 2 and the result is the root of 2.
        expected += Normal(std::to_string(std::sqrt((g.FSquares - g.FSum * g.FSum / n) / (n - 1))));
      }
      expected += "|" + (g.Listed ? g.List : std::string("NULL")) + "|";
      // The total carries over from group to group. Groups with sums 3, none and 5 give 3, 3 and
      // 8; the answer is NULL only until a first value has been seen.
      if (g.Count > 0) running += g.Sum, any = true;
      expected += any ? std::to_string(running) : "NULL";
      // STDDEV is compared to 6 digits (std::to_string's precision).
      const std::vector<std::string> got_fields = Split(rows[i]);
      const std::vector<std::string> want_fields = Split(expected);
      ASSERT_EQ(got_fields.size(), want_fields.size()) << rows[i];
      for (std::size_t f = 0; f < got_fields.size(); ++f) {
        // Field 2 is STDDEV, after g and AVG. An expected NULL goes to the text comparison, as it
        // cannot be parsed as a number.
        if (f == 2 && want_fields[f] != "NULL") {
          EXPECT_NEAR(std::stod(got_fields[f]), std::stod(want_fields[f]), 1e-4) << rows[i];
        } else {
          EXPECT_EQ(got_fields[f], want_fields[f]) << rows[i] << " vs " << expected;
        }
      }
      ++i;
    }
  }

  sqlite3* db_ = nullptr;
  // Fill appends to this, so it must be cleared before a table is filled anew; otherwise the
  // expected groups would include rows of the previous table.
  std::vector<TRow> rows_;
};

TEST_F(GroupingOracleTest, RandomTablesAgreeWithSqlite) {
  const bool long_run = vedrix::test::LongTestsWanted();
  Fill(7, long_run ? 3000 : 300);
  CompareWithSqlite();
  CompareDocumentedDifferences();
}

TEST_F(GroupingOracleTest, MoreSeedsInTheLongRun) {
  if (!vedrix::test::LongTestsWanted()) GTEST_SKIP() << "set VEDRIX_LONG_TESTS=1";
  for (std::uint32_t seed = 100; seed < 105; ++seed) {
    rows_.clear();
    Fill(seed, 2000);
    CompareWithSqlite();
    CompareDocumentedDifferences();
    // Fill creates t in both databases each time, so both copies must be gone before the next
    // seed.
    Run("DROP TABLE t");
    Sqlite("DROP TABLE t");
  }
}

}  // namespace
}  // namespace vedrix
