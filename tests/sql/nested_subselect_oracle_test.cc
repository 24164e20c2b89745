// IN and NOT IN sub-selects nested inside other sub-selects, in SELECT,
// DELETE and UPDATE: fixed cases, and random statements over random small
// tables compared with SQLite on the same data (rows as multisets, and the
// tables' rows after a change).
//
// The tables hold no NULLs: the engine's "=" is TRUE for NULL = NULL, which
// SQLite's IN does not share; nesting is what these cases are about. Every
// level of a statement reads its own table only (the engine's sub-selects
// do not see the outer row), and the three tables have column names of
// their own, so an unqualified name means the same in both engines.
#include <sqlite3.h>

#include <random>

#include "sql/select_test_util.h"
#include "sql/sqlite_rows.h"

#include "long_tests.h"

namespace vedrix::select_testing {
namespace {

using ::testing::UnorderedElementsAre;
using TTable = std::vector<std::pair<int, int>>;

struct TTableKind {
  const char* Name;
  const char* First;
  const char* Second;
};
const TTableKind kTables[] = {{"t", "a", "b"}, {"u", "k", "v"}, {"w", "x", "y"}};

class NestedSubSelects : public SelectTest {
 protected:
  NestedSubSelects() { sqlite3_open(":memory:", &lite_); }
  ~NestedSubSelects() override { sqlite3_close(lite_); }

  // Table `kind` with `rows` in both engines; `indexed` gives the engine's
  // copy an index on each column.
  void MakeTable(const TTableKind& kind, const TTable& rows, bool indexed) {
    // A fresh statement lets go of the tables the last one opened.
    statement_ = NewStatement();
    const std::string name = kind.Name;
    std::filesystem::remove(dir_.File(name + ".dat"));
    std::filesystem::remove(dir_.File(name + ".idx"));
    CreateTable(name, {{kind.First}, {kind.Second}},
                indexed ? std::vector<std::vector<std::uint16_t>>{{1}, {2}} : std::vector<std::vector<std::uint16_t>>{});
    std::vector<TValues> values;
    std::string sql = "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + " (" + kind.First + " INTEGER, " +
                      kind.Second + " INTEGER);";
    for (const auto& [first, second] : rows) {
      values.push_back({std::to_string(first), std::to_string(second)});
      sql += "INSERT INTO " + name + " VALUES (" + std::to_string(first) + "," + std::to_string(second) + ");";
    }
    Insert(name, values);
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  std::vector<std::string> Lite(const std::string& sql) {
    return Sorted(sql_testing::SqliteRows(lite_, sql, ",", true));
  }
  void LiteExecute(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Runs a change in the engine.
  void Change(const std::string& sql) {
    Prepare(sql);
    Execute();
    statement_ = NewStatement();
  }

  sqlite3* lite_ = nullptr;
};

TEST_F(NestedSubSelects, ASubSelectInsideASubSelectPreparesAndRuns) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    MakeTable(kTables[0], {{1, 10}, {2, 20}, {3, 30}, {4, 40}}, indexed);
    MakeTable(kTables[1], {{1, 0}, {2, 0}, {3, 0}, {9, 0}}, indexed);
    MakeTable(kTables[2], {{2, 0}, {3, 0}}, indexed);
    EXPECT_THAT(Query("SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k IN (SELECT a FROM t))"),
                UnorderedElementsAre("1", "2", "3"));
    EXPECT_THAT(Query("SELECT a, b FROM t WHERE a IN (SELECT k FROM u WHERE k NOT IN (SELECT x FROM w))"),
                UnorderedElementsAre("1,10"));
    // Three levels, and the sub-selects of both operands of an OR.
    EXPECT_THAT(Query("SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k IN "
                      "(SELECT x FROM w WHERE x IN (SELECT a FROM t WHERE b > 20)))"),
                UnorderedElementsAre("3"));
    EXPECT_THAT(Query("SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k IN (SELECT x FROM w) "
                      "OR k IN (SELECT a FROM t WHERE b = 10))"),
                UnorderedElementsAre("1", "2", "3"));
    // Two nested sub-selects side by side in one sub-select.
    EXPECT_THAT(Query("SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k IN (SELECT x FROM w) "
                      "AND k IN (SELECT a FROM t WHERE b >= 30))"),
                UnorderedElementsAre("3"));
    // A prepared statement runs again and sees the tables' rows then.
    Prepare("SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k IN (SELECT x FROM w))");
    EXPECT_THAT(Rows(*Execute()), UnorderedElementsAre("2", "3"));
    EXPECT_THAT(Rows(*Execute()), UnorderedElementsAre("2", "3"));

    Change("DELETE FROM t WHERE a IN (SELECT k FROM u WHERE k IN (SELECT a FROM t))");
    EXPECT_THAT(Query("SELECT a FROM t"), UnorderedElementsAre("4"));
    MakeTable(kTables[0], {{1, 10}, {2, 20}, {3, 30}}, indexed);
    Change("UPDATE t SET b = 0 WHERE a IN (SELECT k FROM u WHERE k NOT IN (SELECT x FROM w))");
    EXPECT_THAT(Query("SELECT a, b FROM t"), UnorderedElementsAre("1,0", "2,20", "3,30"));
  }
}

// ---- random statements -----------------------------------------------------

TTable RandomTable(std::mt19937& rng) {
  TTable rows(rng() % 7);
  for (auto& [first, second] : rows) {
    first = static_cast<int>(rng() % 5);  // few values: many matches and duplicates
    second = static_cast<int>(rng() % 5);
  }
  return rows;
}

std::string RandomColumn(std::mt19937& rng, const TTableKind& kind) { return rng() % 2 ? kind.First : kind.Second; }

std::string RandomCondition(std::mt19937& rng, const TTableKind& kind, int depth);

// SELECT of one column of a random table, with a WHERE that may nest
// further sub-selects while `depth` allows.
std::string RandomSubSelect(std::mt19937& rng, int depth) {
  const TTableKind& kind = kTables[rng() % 3];
  std::string column = RandomColumn(rng, kind);
  // Sometimes an expression column (a canned result instead of a live one).
  if (rng() % 4 == 0) column += " + " + std::to_string(rng() % 2);
  std::string sql = "SELECT " + column + " FROM " + kind.Name;
  if (rng() % 4 != 0) sql += " WHERE " + RandomCondition(rng, kind, depth);
  return sql;
}

std::string RandomTerm(std::mt19937& rng, const TTableKind& kind, int depth) {
  const std::string column = RandomColumn(rng, kind);
  if (depth > 0 && rng() % 3 != 0) {
    return column + (rng() % 3 == 0 ? " NOT IN (" : " IN (") + RandomSubSelect(rng, depth - 1) + ")";
  }
  static const char* const kOperators[] = {" = ", " < ", " > ", " <> "};
  return column + kOperators[rng() % 4] + std::to_string(rng() % 5);
}

std::string RandomCondition(std::mt19937& rng, const TTableKind& kind, int depth) {
  std::string sql = RandomTerm(rng, kind, depth);
  if (rng() % 3 == 0) sql += (rng() % 2 ? " AND " : " OR ") + RandomTerm(rng, kind, depth);
  return sql;
}

TEST_F(NestedSubSelects, RandomNestedSubSelectsAgreeWithSQLite) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int rounds = long_run ? 300 : 12;
  const int queries_per_round = 20;
  for (int round = 0; round < rounds; ++round) {
    std::mt19937 rng(4409 + round);
    for (int t = 0; t < 3; ++t) MakeTable(kTables[t], RandomTable(rng), (round + t) % 2 == 0);
    for (int i = 0; i < queries_per_round; ++i) {
      const TTableKind& outer = kTables[rng() % 3];
      const std::string where = RandomCondition(rng, outer, 1 + static_cast<int>(rng() % 3));
      const std::string sql = std::string("SELECT ") + outer.First + ", " + outer.Second + " FROM " + outer.Name +
                              " WHERE " + where;
      EXPECT_EQ(Sorted(Query(sql)), Lite(sql)) << sql << " (round " << round << ")";
      if (HasFailure()) return;
    }
    // A change whose WHERE nests sub-selects, one per round; the next round
    // makes the tables anew.
    const TTableKind& target = kTables[rng() % 3];
    const std::string where = RandomCondition(rng, target, 2);
    const std::string sql = rng() % 2 ? std::string("DELETE FROM ") + target.Name + " WHERE " + where
                                      : std::string("UPDATE ") + target.Name + " SET " + target.Second + " = " +
                                            target.Second + " + 10 WHERE " + where;
    Change(sql);
    LiteExecute(sql);
    const std::string all = std::string("SELECT ") + target.First + ", " + target.Second + " FROM " + target.Name;
    EXPECT_EQ(Sorted(Query(all)), Lite(all)) << sql << " (round " << round << ")";
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vedrix::select_testing
