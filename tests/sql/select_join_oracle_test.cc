// Joins whose conditions read several tables: fixed cases where a term over
// two joined tables, or an inner join after an outer join, used to lose or
// invent rows, and random queries over random small tables (NULLs and
// duplicate keys) compared as multisets with SQLite on the same data.
//
// The engine's "=" is TRUE for NULL = NULL and FALSE for a value and NULL;
// SQLite gets "IS" for every equality between columns so that both sides
// mean the same. "<" and ">" with a NULL are FALSE in both, and so is a
// comparison of an arithmetic result with a NULL operand, so those are sent
// as they stand.
#include <sqlite3.h>

#include <cstdlib>
#include <random>

#include "sql/select_test_util.h"
#include "sql/sqlite_rows.h"

#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix::select_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using TCell = std::optional<int>;
using TTable = std::vector<std::pair<TCell, TCell>>;

std::string Text(TCell v) { return v ? std::to_string(*v) : "NULL"; }

class JoinOracle : public SelectTest {
 protected:
  JoinOracle() { sqlite3_open(":memory:", &lite_); }
  ~JoinOracle() override { sqlite3_close(lite_); }

  // A table (k INTEGER, v INTEGER) in both engines; `indexed` gives the
  // engine's copy an index on each column.
  void MakeTable(const std::string& name, const TTable& rows, bool indexed) {
    // A fresh statement lets go of the tables the last one opened.
    statement_ = NewStatement();
    std::filesystem::remove(dir_.File(name + ".dat"));
    std::filesystem::remove(dir_.File(name + ".idx"));
    CreateTable(name, {{"k"}, {"v"}},
                indexed ? std::vector<std::vector<std::uint16_t>>{{1}, {2}} : std::vector<std::vector<std::uint16_t>>{});
    std::vector<TValues> values;
    std::string sql = "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + " (k INTEGER, v INTEGER);";
    for (const auto& [k, v] : rows) {
      values.push_back({k ? std::optional<std::string>(std::to_string(*k)) : std::nullopt,
                        v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt});
      sql += "INSERT INTO " + name + " VALUES (" + Text(k) + "," + Text(v) + ");";
    }
    Insert(name, values);
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  std::vector<std::string> Lite(const std::string& sql) {
    return Sorted(sql_testing::SqliteRows(lite_, sql, ",", true));
  }

  sqlite3* lite_ = nullptr;
};

TEST_F(JoinOracle, TermOverTwoJoinedTablesSeesEveryRowCombination) {
  // The answer must not depend on the order of b's rows, nor on indexes.
  for (const bool indexed : {false, true}) {
    for (const TTable& b : {TTable{{1, 0}, {1, 7}}, TTable{{1, 7}, {1, 0}}}) {
      MakeTable("a", {{1, 5}}, indexed);
      MakeTable("b", b, indexed);
      MakeTable("c", {{1, 0}}, indexed);
      EXPECT_THAT(Query("SELECT a.k, b.v, c.v FROM a JOIN b ON a.k = b.k JOIN c ON a.k = c.k WHERE b.v + c.v = 7"),
                  ElementsAre("1,7,0"));
      // The same term in the ON clause of the last table.
      EXPECT_THAT(Query("SELECT a.k, b.v, c.v FROM a JOIN b ON a.k = b.k JOIN c ON a.k = c.k AND b.v + c.v = 7"),
                  ElementsAre("1,7,0"));
      // Tables listed in FROM, every condition in WHERE.
      EXPECT_THAT(Query("SELECT a.k, b.v, c.v FROM a, b, c WHERE a.k = b.k AND a.k = c.k AND b.v = c.v + 7"),
                  ElementsAre("1,7,0"));
    }
  }
}

TEST_F(JoinOracle, InnerJoinAfterOuterJoinJoinsTheCombinedRows) {
  MakeTable("a", {{1, 0}, {2, 0}, {3, 0}}, false);
  MakeTable("b", {{1, 10}, {1, 11}, {2, 20}}, false);
  MakeTable("e", {{10, 100}}, true);
  // a=1 has b rows and one of them an e row; a=2's b row has no e row; a=3
  // has no b row, and e has none for the NULL b: neither shows up.
  EXPECT_THAT(Query("SELECT a.k, b.v, e.v FROM a LEFT JOIN b ON a.k = b.k JOIN e ON b.v = e.k"),
              ElementsAre("1,10,100"));
  // A later outer join keeps the rows, with NULLs where nothing matched.
  EXPECT_THAT(Query("SELECT a.k, b.v, e.v FROM a LEFT JOIN b ON a.k = b.k LEFT JOIN e ON b.v = e.k"),
              UnorderedElementsAre("1,10,100", "1,11,NULL", "2,20,NULL", "3,NULL,NULL"));
  // A FROM table after the outer join pairs with the NULL row as well.
  EXPECT_THAT(Query("SELECT a.k, b.v, e.v FROM a LEFT JOIN b ON a.k = b.k, e WHERE a.k = 3"),
              ElementsAre("3,NULL,100"));
  MakeTable("e", {}, true);
  EXPECT_THAT(Query("SELECT a.k, b.v FROM a LEFT JOIN b ON a.k = b.k, e"), IsEmpty());
}

TEST_F(JoinOracle, RightJoinConditionMayReadTheTablesJoinedBeforeIt) {
  // Turned round, the RIGHT JOIN's condition reads a table that is joined
  // through its target (a), so it is tested once a has its row.
  MakeTable("b", {{1, 5}, {0, 6}}, false);
  MakeTable("c", {{7, 7}}, false);
  MakeTable("d", {{7, 0}, {8, 1}}, true);
  const char* sql = "SELECT a.k, b.v, c.k, d.k FROM a JOIN b ON a.k = b.k, c RIGHT JOIN d ON c.k = d.k "
                    "AND (d.v = 1 OR a.k > 0)";
  MakeTable("a", {{1, 0}}, false);
  EXPECT_THAT(Query(sql), UnorderedElementsAre("1,5,7,7", "NULL,NULL,NULL,8"));
  MakeTable("a", {{0, 0}}, false);
  EXPECT_THAT(Query(sql), UnorderedElementsAre("NULL,NULL,NULL,7", "NULL,NULL,NULL,8"));
  // An ON term of the turned LEFT JOIN stays with it: the unmatched d row
  // still shows.
  MakeTable("a", {{1, 0}, {2, 0}}, false);
  MakeTable("b", {{1, 0}, {0, 0}}, false);
  MakeTable("c", {{1, 9}}, false);
  MakeTable("d", {{1, 3}, {5, 4}}, false);
  EXPECT_THAT(Query("SELECT a.k, b.k, c.k, d.k FROM a LEFT JOIN b ON a.k = b.k AND b.k > 0 "
                    "JOIN c ON b.k = c.k RIGHT JOIN d ON b.k = d.k"),
              UnorderedElementsAre("1,1,1,1", "NULL,NULL,NULL,5"));
  // A join written after the RIGHT JOIN that reads a table of its NULL
  // part is made against the NULL row: here NULL keys match (c.v is NULL
  // for the unmatched d row, and so is e.k).
  MakeTable("e", {{std::nullopt, 1}, {9, 2}}, false);
  EXPECT_THAT(Query("SELECT a.k, c.v, d.k, e.v FROM a, c RIGHT JOIN d ON a.k = d.k LEFT JOIN e ON c.v = e.k"),
              UnorderedElementsAre("1,9,1,2", "NULL,NULL,5,1"));
}

TEST_F(JoinOracle, FullIsRefusedAsCorrelationNameAndJoinWord) {
  MakeTable("a", {{1, 0}}, false);
  MakeTable("b", {{1, 0}}, false);
  for (const char* sql : {"SELECT a.k FROM a FULL JOIN b ON a.k = b.k",
                          "SELECT a.k FROM a FULL OUTER JOIN b ON a.k = b.k",
                          "SELECT a.k FROM a JOIN b FULL ON a.k = b.k",
                          "SELECT k FROM a AS FULL",
                          "SELECT k FROM a FULL",
                          "SELECT a.k FROM a JOIN b AS FULL ON a.k = FULL.k",
                          "DELETE FROM a FULL",
                          "DELETE FROM a AS FULL WHERE k = 1",
                          "UPDATE a AS FULL SET v = 1"}) {
    const auto [code, message] = Failure(sql);
    EXPECT_EQ(code, VEDRIX_SQLPARSE) << sql << ": " << message;
  }
}

// ---- random queries --------------------------------------------------------

TTable RandomTable(std::mt19937& rng) {
  std::uniform_int_distribution<int> value(0, 4);  // 4 stands for NULL
  TTable t(rng() % 6);
  for (auto& [k, v] : t) {
    const int a = value(rng);
    const int b = value(rng);
    k = a == 4 ? TCell{} : TCell{a % 3};  // few keys: many duplicates
    v = b == 4 ? TCell{} : TCell{b};
  }
  return t;
}

// One statement for each engine.
struct TStatement {
  std::string ours;
  std::string lite;
  void Add(const std::string& both) {
    ours += both;
    lite += both;
  }
  void Add(const std::string& engine_text, const std::string& lite_text) {
    ours += engine_text;
    lite += lite_text;
  }
};

const char* const kNames[] = {"t1", "t2", "t3", "t4"};

std::string Column(std::mt19937& rng, int table) {
  return std::string(kNames[table]) + (rng() % 2 ? ".k" : ".v");
}

// A condition over the given tables (at least one of them `must`).
void AddTerm(std::mt19937& rng, int tables, int must, TStatement& s) {
  const int other = static_cast<int>(rng() % static_cast<unsigned>(tables));
  const int third = static_cast<int>(rng() % static_cast<unsigned>(tables));
  const std::string k = std::to_string(rng() % 5);
  switch (rng() % 6) {
    case 0: {
      const std::string l = Column(rng, must), r = Column(rng, other);
      s.Add(l + " = " + r, l + " IS " + r);
      break;
    }
    case 1:
      s.Add(Column(rng, must) + " + " + Column(rng, other) + " = " + k);
      break;
    case 2:
      s.Add(Column(rng, must) + " < " + Column(rng, other));
      break;
    case 3:
      s.Add(Column(rng, must) + " + " + Column(rng, other) + " > " + Column(rng, third));
      break;
    case 4:
      s.Add("(" + Column(rng, must) + " = " + k + " OR " + Column(rng, other) + " > " + k + ")");
      break;
    default:
      s.Add(Column(rng, must) + (rng() % 2 ? " = " : " > ") + k);
      break;
  }
}

TStatement RandomQuery(std::mt19937& rng) {
  const int tables = 2 + static_cast<int>(rng() % 3);
  TStatement s;
  s.Add("SELECT ");
  for (int t = 0; t < tables; ++t) {
    s.Add(std::string(t ? ", " : "") + kNames[t] + ".k, " + kNames[t] + ".v");
  }
  s.Add(" FROM t1");
  bool outer_seen = false;
  for (int t = 1; t < tables; ++t) {
    // A RIGHT JOIN only before any other outer join: turned round, an
    // earlier LEFT JOIN becomes an inner join, which loses the NULL rows
    // whose NULL keys this engine's "=" matches.
    unsigned kind = rng() % 4;
    if (kind == 3 && outer_seen) kind = 2;
    outer_seen = outer_seen || kind >= 2;
    if (kind == 0) {
      s.Add(std::string(", ") + kNames[t]);
      continue;
    }
    s.Add(std::string(kind == 1 ? " JOIN " : kind == 2 ? " LEFT JOIN " : " RIGHT JOIN ") + kNames[t] + " ON ");
    // The joined table against some earlier one, sometimes with a second
    // term that reads a further earlier table.
    const int earlier = static_cast<int>(rng() % static_cast<unsigned>(t));
    const std::string l = std::string(kNames[earlier]) + ".k", r = std::string(kNames[t]) + ".k";
    s.Add(l + " = " + r, l + " IS " + r);
    if (rng() % 3 == 0) {
      s.Add(" AND ");
      AddTerm(rng, t + 1, t, s);
    }
  }
  const unsigned terms = rng() % 4;
  for (unsigned i = 0; i < terms; ++i) {
    s.Add(i == 0 ? " WHERE " : " AND ");
    AddTerm(rng, tables, static_cast<int>(rng() % static_cast<unsigned>(tables)), s);
  }
  if (rng() % 4 == 0) s.Add(" NOJOINOPTIMIZE");
  return s;
}

TEST_F(JoinOracle, RandomJoinsAgreeWithSQLite) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int rounds = long_run ? 200 : 12;
  const int queries_per_round = 25;
  for (int round = 0; round < rounds; ++round) {
    std::mt19937 rng(977 + round);
    for (int t = 0; t < 4; ++t) MakeTable(kNames[t], RandomTable(rng), (round + t) % 2 == 0);
    for (int i = 0; i < queries_per_round; ++i) {
      const TStatement s = RandomQuery(rng);
      // NOJOINOPTIMIZE is the engine's own clause.
      std::string lite = s.lite;
      if (const auto at = lite.find(" NOJOINOPTIMIZE"); at != std::string::npos) lite.erase(at);
      EXPECT_EQ(Sorted(Query(s.ours)), Lite(lite)) << s.ours << " (round " << round << ")";
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vedrix::select_testing
