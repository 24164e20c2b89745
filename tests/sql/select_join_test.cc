// Joins and IN sub-queries: fixed cases for the outer-join NULL row and the
// join tree's refusals, and a differential suite over random small tables
// with NULLs and duplicates, checked as multisets against a nested-loop
// evaluation written here and against SQLite on the same data.
//
// The engine's conditions are two-valued: NULL = NULL is TRUE, a value and
// NULL are unequal (<> TRUE), <, >, <=, >= with one NULL are FALSE. SQL's
// three-valued logic differs wherever a NULL meets =, <> or IN, so SQLite
// gets each statement with the null-safe forms of those operators (IS, IS
// NOT, EXISTS ... IS) where they differ on purpose:
// - joins on columns with NULLs (NULL keys match each other here);
// - x IN (SELECT y ...): TRUE when some y equals x, NULLs matching NULLs;
// - x NOT IN (SELECT y ...): TRUE when no y equals x (the count rule), also
//   when x or some y is NULL, where SQL gives NULL.
#include <sqlite3.h>

#include <array>
#include <functional>
#include <random>

#include "sql/select_test_util.h"

#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix::select_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using TInt = std::optional<std::int32_t>;
using TRow = std::vector<TInt>;
using TTable = std::vector<TRow>;

// Gives NULL as the bare word, which serves two purposes: it is a valid literal in the INSERT
// statements sent to SQLite, and it is the form in which missing values appear in the expected
// rows.
std::string Text(TInt v) { return v ? std::to_string(*v) : "NULL"; }

// The common row form in which the evaluators below and SQLite's results are compared with the
// engine's rows: values joined by commas without blanks, so {1, NULL, 3} becomes "1,NULL,3". A
// change to this format must match what Query and Rows return.
std::string RowText(const std::vector<TInt>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + Text(values[i]);
  return out;
}

// The engine's two-valued equality: two NULLs are equal, a NULL and a value are not. Plain
// integers convert to TInt, so a call such as Eq(y[1], 1) compares with a constant and is false
// for NULL.
bool Eq(TInt a, TInt b) { return (!a && !b) || (a && b && *a == *b); }
// The exact negation of Eq, so Ne(NULL, 2) is true. SQL's <> would give NULL there and drop the
// row.
bool Ne(TInt a, TInt b) { return !Eq(a, b); }
// False as soon as one side is NULL. A "greater than" is written by swapping the arguments: t2.a >
// 1 becomes Lt(1, t2.a). Negating Lt would be wrong for that, since it turns true for NULLs.
bool Lt(TInt a, TInt b) { return a && b && *a < *b; }

// Keeps an engine database and an in-memory SQLite database side by side with the same tables.
// MakeTable fills both, Query reads the engine's copy and Lite reads SQLite's.
class JoinSelect : public SelectTest {
 protected:
  // Neither side may already have a table of this name: the CREATE TABLE sent to SQLite fails on
  // an existing one, so a test that reuses a name has to remove the old table from both first.
  // Rows inserted later through Insert alone reach just the engine's copy.
  void MakeTable(const std::string& name, const TTable& rows, bool indexed) {
    // Column numbers start at 1, so {{1}, {2}} asks for two single-column indexes, one on a and
    // one on b. SQLite's copy gets none, as its answers don't depend on them.
    CreateTable(name, {{"a"}, {"b"}}, indexed ? std::vector<std::vector<std::uint16_t>>{{1}, {2}}
                                               : std::vector<std::vector<std::uint16_t>>{});
    // The engine takes its values as text, with an empty optional for NULL, so NULL stays distinct
    // from any string.
    std::vector<TValues> values;
    for (const TRow& r : rows) {
      values.push_back({r[0] ? std::optional<std::string>(std::to_string(*r[0])) : std::nullopt,
                        r[1] ? std::optional<std::string>(std::to_string(*r[1])) : std::nullopt});
    }
    Insert(name, values);
    // One script holds the CREATE and the INSERTs, and sqlite3_exec runs its statements in order.
    // An empty table leaves the CREATE alone, which is still valid.
    std::string sql = "CREATE TABLE " + name + " (a INTEGER, b INTEGER);";
    for (const TRow& r : rows) sql += "INSERT INTO " + name + " VALUES (" + Text(r[0]) + "," + Text(r[1]) + ");";
    // ASSERT leaves just this method, not the calling test, which goes on and may report further
    // failures caused by the incomplete table.
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // Runs a query on SQLite and returns its rows in RowText form, sorted. Sorting turns the
  // comparison into one of multisets: row order is ignored, but the number of duplicates still
  // counts.
  std::vector<std::string> Lite(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // prepare st is null, so the loop is skipped and an empty result is returned.
    EXPECT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<TInt> values;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // The type has to be asked first: sqlite3_column_int returns 0 for NULL, which could not
        // be told from a stored 0.
        values.push_back(sqlite3_column_type(st, c) == SQLITE_NULL ? TInt{} : TInt{sqlite3_column_int(st, c)});
      }
      rows.push_back(RowText(values));
    }
    // Must happen before the fixture closes the connection, since sqlite3_close refuses while a
    // statement is still open. Finalizing a null statement does nothing.
    sqlite3_finalize(st);
    return Sorted(rows);
  }

  // Each fixture object opens its own in-memory database, so every test starts without SQLite
  // tables and can reuse names that another test used.
  JoinSelect() { sqlite3_open(":memory:", &lite_); }
  ~JoinSelect() override { sqlite3_close(lite_); }

  sqlite3* lite_ = nullptr;
};

// Pins down where a condition takes effect. In ON it decides what counts as a match, so 2 and 3
// keep their NULL rows; in WHERE it is applied to the joined rows, and r.b > 100 is false for
// NULL.
TEST_F(JoinSelect, LeftOuterJoinShowsUnmatchedRowsWithNulls) {
  MakeTable("l", {{1, 10}, {2, 20}, {3, std::nullopt}}, false);
  // Key 1 occurs twice, so l's row 1 must appear twice, and key 4 has no partner in l, which gives
  // the RIGHT JOIN its NULL row.
  MakeTable("r", {{1, 100}, {1, 101}, {4, 400}}, true);
  EXPECT_THAT(Query("SELECT l.a, r.b FROM l LEFT OUTER JOIN r ON l.a = r.a"),
              UnorderedElementsAre("1,100", "1,101", "2,NULL", "3,NULL"));
  EXPECT_THAT(Query("SELECT l.a, r.b FROM l RIGHT OUTER JOIN r ON l.a = r.a"),
              UnorderedElementsAre("1,100", "1,101", "NULL,400"));
  // A condition on the target inside ON keeps the unmatched driving rows.
  EXPECT_THAT(Query("SELECT l.a, r.b FROM l LEFT OUTER JOIN r ON l.a = r.a AND r.b > 100"),
              UnorderedElementsAre("1,101", "2,NULL", "3,NULL"));
  // The same condition in WHERE drops them.
  EXPECT_THAT(Query("SELECT l.a, r.b FROM l LEFT OUTER JOIN r ON l.a = r.a WHERE r.b > 100"),
              ElementsAre("1,101"));
  // Executing again gives the same rows, not more.
  Prepare("SELECT l.a, r.b FROM l, r WHERE l.a = r.a");
  // Both calls use the one statement prepared above. Join positions or collected rows left over
  // from the first execution would show up in the second as missing or repeated rows.
  EXPECT_THAT(Rows(*Execute()), UnorderedElementsAre("1,100", "1,101"));
  EXPECT_THAT(Rows(*Execute()), UnorderedElementsAre("1,100", "1,101"));
}

// Two refusals of the join tree. Both statements are well-formed by the grammar; what fails is the
// relation between an ON condition and the tables it names.
TEST_F(JoinSelect, JoinTreeErrors) {
  MakeTable("x", {{1, 1}}, false);
  MakeTable("y", {{1, 1}}, false);
  MakeTable("z", {{1, 1}}, false);
  // The condition reads y alone, so it doesn't link y to the tables before it, and the message
  // names y as the table that can't be joined.
  auto [code, message] = Failure("SELECT * FROM x JOIN y ON y.a = 1");
  EXPECT_EQ(code, VEDRIX_SQLPARSE);
  EXPECT_NE(message.find("JOIN clause expression for table y is invalid"), std::string::npos) << message;
  // The ON clause of y mentions z, which is joined only afterwards. A condition may use the tables
  // up to and including its own, so the message names z although z exists in the statement.
  std::tie(code, message) = Failure("SELECT * FROM x JOIN y ON x.a = z.a JOIN z ON z.a = y.a");
  EXPECT_NE(message.find("Table correlation name z in JOIN clause expression is invalid"), std::string::npos)
      << message;
}

// Checks that the sub-query's result belongs to one execution: it is evaluated anew when the same
// prepared statement is executed again.
TEST_F(JoinSelect, InSubQueryRunsOncePerExecution) {
  MakeTable("o", {{1, 1}, {2, 2}, {3, 3}}, false);
  MakeTable("s", {{2, 0}}, true);
  Prepare("SELECT a FROM o WHERE a IN (SELECT a FROM s)");
  EXPECT_THAT(Rows(*Execute()), ElementsAre("2"));
  // Added between two executions without preparing again. Had the values from the first run been
  // kept, the second would still return 2 alone.
  Insert("s", {{"3", "0"}});
  EXPECT_THAT(Rows(*Execute()), UnorderedElementsAre("2", "3"));
  // No row of s has b = 99, so the sub-query is empty and NOT IN is true for each row of o.
  EXPECT_THAT(Query("SELECT a FROM o WHERE a NOT IN (SELECT a FROM s WHERE b = 99)"),
              UnorderedElementsAre("1", "2", "3"));
  auto [code, message] = Failure("SELECT a FROM o WHERE a IN (SELECT a, b FROM s)");
  EXPECT_NE(message.find("The number of columns in an IN sub-query cannot be more than 1"), std::string::npos)
      << message;
}

// ---- differential suite ---------------------------------------------------

TTable RandomTable(std::mt19937& rng, std::size_t rows) {
  // With values from 0 to 3 and a fifth of the draws NULL, tables of a few rows have plenty of
  // equal keys, duplicate rows and NULL pairs, the cases in which join semantics differ. The
  // result depends on the generator's state, so the order of calls is part of what a seed
  // reproduces.
  std::uniform_int_distribution<int> value(0, 4);  // 4 stands for NULL
  TTable t;
  for (std::size_t i = 0; i < rows; ++i) {
    TRow r;
    for (int c = 0; c < 2; ++c) {
      int v = value(rng);
      r.push_back(v == 4 ? TInt{} : TInt{v});
    }
    t.push_back(r);
  }
  return t;
}

// One query stated three ways: for the engine, for SQLite and as C++ over the same tables. The
// three must return the same columns in the same order; row order is free because the test sorts.
struct DiffCase {
  const char* sql;
  const char* lite;  // the same statement in SQLite's null-safe forms
  // The expected rows from the three tables.
  std::function<std::vector<std::string>(const TTable&, const TTable&, const TTable&)> expect;
};

// Inner join of two tables by testing each pair. Duplicates on either side multiply: two equal
// rows in t1 and three partners in t2 give six rows.
std::vector<std::string> InnerAB(const TTable& t1, const TTable& t2, const std::function<bool(const TRow&, const TRow&)>& keep) {
  std::vector<std::string> out;
  for (const TRow& x : t1)
    for (const TRow& y : t2)
      if (keep(x, y)) out.push_back(RowText({x[0], x[1], y[0], y[1]}));
  return out;
}

// Left join with ON and WHERE kept apart, since they act at different moments. It also serves t2
// RIGHT OUTER JOIN t1, where t1 is likewise the side whose rows are kept.
std::vector<std::string> LeftAB(const TTable& t1, const TTable& t2, const std::function<bool(const TRow&, const TRow&)>& on,
                                const std::function<bool(const TRow&, const TRow&)>& where) {
  std::vector<std::string> out;
  const TRow none{TInt{}, TInt{}};
  for (const TRow& x : t1) {
    bool matched = false;
    for (const TRow& y : t2) {
      if (!on(x, y)) continue;
      // Set before WHERE is looked at. For a t1 row with a = 1, a t2 row {1, 2} and WHERE t2.b =
      // 3, the pair is dropped, but the t1 row did match and must not come back with NULLs.
      matched = true;
      if (where(x, y)) out.push_back(RowText({x[0], x[1], y[0], y[1]}));
    }
    // The NULL row passes through WHERE as well: t2.b = 3 removes it, while a condition on t1
    // alone can let it through.
    if (!matched && where(x, none)) out.push_back(RowText({x[0], x[1], none[0], none[1]}));
  }
  return out;
}

// The IN test. A NULL value is found if the column has a NULL among the rows that pass `where`.
// With no such rows the answer is false, so its negation, NOT IN, is true even for NULL.
bool InColumn(TInt v, const TTable& t, int column, const std::function<bool(const TRow&)>& where) {
  for (const TRow& r : t)
    if (where(r) && Eq(v, r[column])) return true;
  return false;
}

// A left-deep join of tables in FROM order as a nested-loop evaluation: each
// step joins the rows so far to the next table with its ON condition,
// which sees the combined row (one TRow per table, NULLs for a missing one).
using TCombo = std::vector<TRow>;
using TOn = std::function<bool(const TCombo&)>;
// Says which side keeps its unmatched rows: none, the rows joined so far, or the next table.
enum class TKind { Inner, Left, Right };
const TRow kNoRow{TInt{}, TInt{}};

// `width` is the number of tables already in each row of `rows`, and `on` can read the new table's
// row at c[width]. The output has width + 1 tables per row and can be passed to the next step.
std::vector<TCombo> JoinStep(const std::vector<TCombo>& rows, std::size_t width, const TTable& next, TKind kind,
                             const TOn& on) {
  std::vector<TCombo> out;
  // Kept across all rows on the left, because a row of `next` is unmatched only when none of them
  // accepted it. That is known after the outer loop, so the rows a right join adds come last.
  std::vector<bool> next_matched(next.size(), false);
  for (const TCombo& c : rows) {
    bool matched = false;
    for (std::size_t i = 0; i < next.size(); ++i) {
      TCombo joined = c;
      joined.push_back(next[i]);
      if (!on(joined)) continue;
      matched = true;
      next_matched[i] = true;
      out.push_back(joined);
    }
    // The NULL row is added without asking `on` again: it stands for the absence of a match and
    // need not satisfy the condition.
    if (!matched && kind == TKind::Left) {
      TCombo joined = c;
      joined.push_back(kNoRow);
      out.push_back(joined);
    }
  }
  if (kind == TKind::Right) {
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (next_matched[i]) continue;
      // The missing left part is built from `width`, not from an existing row, since `rows` may be
      // empty. With width 2 this gives two NULL rows followed by the row of `next`, three tables
      // in all.
      TCombo joined(width, kNoRow);
      joined.push_back(next[i]);
      out.push_back(joined);
    }
  }
  return out;
}

// t1 <first> t2 <second> t3, projected to four columns (table, column).
std::vector<std::string> Chain(const TTable& t1, const TTable& t2, const TTable& t3, TKind first, const TOn& on1,
                               TKind second, const TOn& on2, std::array<std::pair<int, int>, 4> columns) {
  std::vector<TCombo> rows;
  // Wraps each t1 row as a combination of one table, which is why the first step gets width 1 and
  // the second width 2.
  for (const TRow& r : t1) rows.push_back({r});
  // Evaluated strictly from left to right, so the second condition also sees the NULL rows the
  // first join made. This is the reference for an engine that may choose another join order.
  rows = JoinStep(JoinStep(rows, 1, t2, first, on1), 2, t3, second, on2);
  std::vector<std::string> out;
  for (const TCombo& c : rows) {
    std::vector<TInt> values;
    // Each pair is (table, column), both from 0: {1, 1} picks t2.b. A table filled with kNoRow
    // shows up as NULL.
    for (auto [table, column] : columns) values.push_back(c[table][column]);
    out.push_back(RowText(values));
  }
  return out;
}

// Two tables: the combined row's columns as t1.a, t1.b, t2.a, t2.b.
std::vector<std::string> Pair(const TTable& t1, const TTable& t2, TKind kind, const TOn& on) {
  // Reuses Chain with a dummy third table of exactly one row and a condition that is always true,
  // so each joined row passes through once. An empty dummy table would remove everything. Its
  // NULLs stay invisible because the projection reads tables 0 and 1 alone.
  return Chain(t1, t2, {kNoRow}, kind, on, TKind::Inner, [](const TCombo&) { return true; },
               {{{0, 0}, {0, 1}, {1, 0}, {1, 1}}});
}

const auto kAll = [](const TRow&, const TRow&) { return true; };

// In the SQLite text, = becomes IS where two NULLs can meet or where a negation would turn NULL
// into a kept row. A plain comparison such as t2.b = 1 can stay when not negated: for NULL,
// SQLite's NULL and the engine's FALSE both reject the row. Numbers in the lambdas count from 0,
// so x[0] is a and x[1] is b, and c[1][0] is t2.a.
const DiffCase kCases[] = {
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 INNER JOIN t2 ON t1.a = t2.a",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 INNER JOIN t2 ON t1.a IS t2.a",
     [](auto& t1, auto& t2, auto&) { return InnerAB(t1, t2, [](auto& x, auto& y) { return Eq(x[0], y[0]); }); }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.a = t2.b AND t2.a > 1",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.a IS t2.b AND t2.a > 1",
     [](auto& t1, auto& t2, auto&) {
       // t2.a > 1 with its arguments swapped; rows whose t2.a is NULL fail it, as they do in both
       // engines.
       return InnerAB(t1, t2, [](auto& x, auto& y) { return Eq(x[0], y[1]) && Lt(TInt{1}, y[0]); });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.b < t2.b",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.b < t2.b",
     [](auto& t1, auto& t2, auto&) { return InnerAB(t1, t2, [](auto& x, auto& y) { return Lt(x[1], y[1]); }); }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2", "SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2",
     [](auto& t1, auto& t2, auto&) { return InnerAB(t1, t2, kAll); }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a",
     [](auto& t1, auto& t2, auto&) { return LeftAB(t1, t2, [](auto& x, auto& y) { return Eq(x[0], y[0]); }, kAll); }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t2.b = 1 WHERE t1.b <> 2",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a AND t2.b = 1 WHERE t1.b IS NOT 2",
     [](auto& t1, auto& t2, auto&) {
       // t2.b = 1 belongs to ON, so a t1 row without such a partner still appears with NULLs. Only
       // t1.b <> 2 filters the result, and it keeps rows whose t1.b is NULL, hence IS NOT in the
       // SQLite text.
       return LeftAB(t1, t2, [](auto& x, auto& y) { return Eq(x[0], y[0]) && Eq(y[1], 1); },
                     [](auto& x, auto&) { return Ne(x[1], 2); });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a WHERE t2.b = 3",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a WHERE t2.b = 3",
     [](auto& t1, auto& t2, auto&) {
       // Rejects the NULL rows too, so the outcome equals that of an inner join. An engine that
       // filters t2 before joining would wrongly bring those rows back.
       return LeftAB(t1, t2, [](auto& x, auto& y) { return Eq(x[0], y[0]); },
                     [](auto&, auto& y) { return Eq(y[1], 3); });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t2 RIGHT OUTER JOIN t1 ON t1.b = t2.b",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t2 RIGHT OUTER JOIN t1 ON t1.b IS t2.b",
     [](auto& t1, auto& t2, auto&) { return LeftAB(t1, t2, [](auto& x, auto& y) { return Eq(x[1], y[1]); }, kAll); }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a JOIN t3 ON t3.b = t1.b",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a IS t2.a JOIN t3 ON t3.b IS t1.b",
     [](auto& t1, auto& t2, auto& t3) {
       // t3 isn't among the columns, yet each of its matching rows repeats the pair. Two t3 rows
       // with the right b mean two equal output rows, which the multiset comparison counts.
       std::vector<std::string> out;
       for (const TRow& x : t1)
         for (const TRow& y : t2)
           for (const TRow& z : t3)
             if (Eq(x[0], y[0]) && Eq(z[1], x[1])) out.push_back(RowText({x[0], x[1], y[0], y[1]}));
       return out;
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a, t3 WHERE t3.a = t1.b",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a, t3 WHERE t3.a IS t1.b",
     [](auto& t1, auto& t2, auto& t3) {
       std::vector<std::string> out;
       for (const std::string& row : LeftAB(t1, t2, [](auto& x, auto& y) { return Eq(x[0], y[0]); }, kAll)) {
         // Cuts t1.b, the second field, out of the row text: in "1,2,3,4" the commas are at 1 and
         // 3, so one character from position 2 gives "2". The word NULL is turned back into an
         // empty value below, before the comparison with t3.a.
         const std::string b = row.substr(row.find(',') + 1, row.find(',', row.find(',') + 1) - row.find(',') - 1);
         for (const TRow& z : t3)
           if (Eq(z[0], b == "NULL" ? TInt{} : TInt{std::stoi(b)})) out.push_back(row);
       }
       return out;
     }},
    {"SELECT t1.a, t1.b, t1.a, t1.b FROM t1 WHERE a IN (SELECT b FROM t2)",
     "SELECT t1.a, t1.b, t1.a, t1.b FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.b IS t1.a)",
     [](auto& t1, auto& t2, auto&) {
       // A t1 row is listed once however many t2 rows hold its value; IN tests for presence and
       // must not multiply rows as a join would.
       std::vector<std::string> out;
       for (const TRow& x : t1)
         if (InColumn(x[0], t2, 1, [](auto&) { return true; })) out.push_back(RowText({x[0], x[1], x[0], x[1]}));
       return out;
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.a = t2.a AND t2.b IN (SELECT a FROM t3 WHERE b > 0)",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.a IS t2.a AND "
     "EXISTS (SELECT 1 FROM t3 WHERE t3.b > 0 AND t3.a IS t2.b)",
     [](auto& t1, auto& t2, auto& t3) {
       return InnerAB(t1, t2, [&t3](auto& x, auto& y) {
         // The filter inside the sub-query is applied to t3 before the values are compared, so a
         // t3 row with b = 0 or NULL can't make the IN true.
         return Eq(x[0], y[0]) && InColumn(y[1], t3, 0, [](auto& r) { return Lt(TInt{0}, r[1]); });
       });
     }},
    {"SELECT t1.a, t1.b, t1.a, t1.b FROM t1 WHERE b NOT IN (SELECT a FROM t3)",
     "SELECT t1.a, t1.b, t1.a, t1.b FROM t1 WHERE NOT EXISTS (SELECT 1 FROM t3 WHERE t3.a IS t1.b)",
     [](auto& t1, auto&, auto& t3) {
       // A t1 row with b NULL is dropped only if t3.a has a NULL as well. SQL's own NOT IN would
       // drop it whenever t3 has rows, which is why SQLite gets NOT EXISTS.
       std::vector<std::string> out;
       for (const TRow& x : t1)
         if (!InColumn(x[1], t3, 0, [](auto&) { return true; })) out.push_back(RowText({x[0], x[1], x[0], x[1]}));
       return out;
     }},
    // Join conditions split by reduction: single-table terms of an inner
    // join become filters, expressions over both tables and ORs across
    // tables are tested per candidate record, an outer join keeps its
    // single-table terms in the join.
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a AND t2.b > 1 AND t1.b < 3",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a IS t2.a AND t2.b > 1 AND t1.b < 3",
     [](auto& t1, auto& t2, auto&) {
       // For an inner join it makes no difference whether a single-table term is tested during the
       // join or before it, so all three terms can sit in one condition.
       return Pair(t1, t2, TKind::Inner,
                   [](auto& c) { return Eq(c[0][0], c[1][0]) && Lt(TInt{1}, c[1][1]) && Lt(c[0][1], TInt{3}); });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a AND t1.b + t2.b > 2",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a IS t2.a AND t1.b + t2.b > 2",
     [](auto& t1, auto& t2, auto&) {
       return Pair(t1, t2, TKind::Inner, [](auto& c) {
         // Both operands are checked before they are added, which avoids reading an empty optional
         // and also makes the comparison false when either is NULL.
         return Eq(c[0][0], c[1][0]) && c[0][1] && c[1][1] && *c[0][1] + *c[1][1] > 2;
       });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND (t2.b = 1 OR t1.b = 2)",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a AND (t2.b = 1 OR t1.b = 2)",
     [](auto& t1, auto& t2, auto&) {
       // The OR reads both tables, so it can't be split into a filter for one of them. A t1 row
       // with b = 2 needs just the key match; others also need t2.b = 1.
       return Pair(t1, t2, TKind::Left,
                   [](auto& c) { return Eq(c[0][0], c[1][0]) && (Eq(c[1][1], 1) || Eq(c[0][1], 2)); });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.b = 2 OR t1.a = t2.a",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.b = 2 OR t1.a IS t2.a",
     [](auto& t1, auto& t2, auto&) {
       // The key equality is only one branch of the OR, so it can't be used alone to look up
       // partners: a t1 row with b = 2 joins with each row of t2, whatever its a.
       return Pair(t1, t2, TKind::Left, [](auto& c) { return Eq(c[0][1], 2) || Eq(c[0][0], c[1][0]); });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND NOT (t2.b = 1) AND t1.b <> 0",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a AND NOT (t2.b IS 1) "
     "AND t1.b IS NOT 0",
     [](auto& t1, auto& t2, auto&) {
       // NOT (t2.b = 1) is true for a NULL t2.b here, while SQL would give NULL, so the SQLite
       // text uses IS inside the NOT. t1.b <> 0 in ON doesn't remove t1 rows; those with b = 0
       // come out with NULLs.
       return Pair(t1, t2, TKind::Left,
                   [](auto& c) { return Eq(c[0][0], c[1][0]) && !Eq(c[1][1], 1) && Ne(c[0][1], 0); });
     }},
    // An IN sub-query whose tested value reads a joined table's columns
    // (ON takes no sub-queries): tested on each candidate row.
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a WHERE t2.b IN (SELECT a FROM t3)",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1 JOIN t2 ON t1.a IS t2.a WHERE "
     "EXISTS (SELECT 1 FROM t3 WHERE t3.a IS t2.b)",
     [](auto& t1, auto& t2, auto& t3) {
       // The WHERE condition is folded into the join condition, which is valid because the join is
       // an inner one. For an outer join it would change which rows get NULLs.
       return Pair(t1, t2, TKind::Inner, [&t3](auto& c) {
         return Eq(c[0][0], c[1][0]) && InColumn(c[1][1], t3, 0, [](auto&) { return true; });
       });
     }},
    {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.a = t2.a AND t2.b + t1.b IN (SELECT a FROM t3)",
     "SELECT t1.a, t1.b, t2.a, t2.b FROM t1, t2 WHERE t1.a IS t2.a AND "
     "EXISTS (SELECT 1 FROM t3 WHERE t3.a IS t2.b + t1.b)",
     [](auto& t1, auto& t2, auto& t3) {
       return Pair(t1, t2, TKind::Inner, [&t3](auto& c) {
         // A NULL operand makes the sum NULL, and that NULL is still looked up: it counts as found
         // when t3.a has a NULL. Treating it as "not found" would disagree with the IS in the
         // SQLite text.
         const TInt sum = c[0][1] && c[1][1] ? TInt{*c[0][1] + *c[1][1]} : TInt{};
         return Eq(c[0][0], c[1][0]) && InColumn(sum, t3, 0, [](auto&) { return true; });
       });
     }},
    {"SELECT t1.a, t2.b, t2.a, t1.b FROM t1 JOIN t2 ON t1.a < t2.a WHERE t2.b IN (SELECT b FROM t3 WHERE t3.a > 0)",
     "SELECT t1.a, t2.b, t2.a, t1.b FROM t1 JOIN t2 ON t1.a < t2.a "
     "WHERE EXISTS (SELECT 1 FROM t3 WHERE t3.a > 0 AND t3.b IS t2.b)",
     [](auto& t1, auto& t2, auto& t3) {
       // Chain is called directly with Pair's dummy third table because the projection differs:
       // the columns are t1.a, t2.b, t2.a, t1.b, a mixed order that would reveal values taken from
       // the wrong table.
       return Chain(t1, t2, {kNoRow}, TKind::Inner, [&t3](auto& c) {
         return InColumn(c[1][1], t3, 1, [](auto& r) { return Lt(TInt{0}, r[0]); }) && Lt(c[0][0], c[1][0]);
       }, TKind::Inner, [](auto&) { return true; }, {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}});
     }},
    // RIGHT OUTER JOIN anywhere in a chain of three tables.
    {"SELECT t1.a, t2.b, t3.a, t3.b FROM t1 JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t2.b = t3.b",
     "SELECT t1.a, t2.b, t3.a, t3.b FROM t1 JOIN t2 ON t1.a IS t2.a RIGHT OUTER JOIN t3 ON t2.b IS t3.b",
     [](auto& t1, auto& t2, auto& t3) {
       // A t3 row without a partner appears with both t1 and t2 NULL, although those two may have
       // matched each other. Pairs of t1 and t2 that no t3 row accepts vanish.
       return Chain(t1, t2, t3, TKind::Inner, [](auto& c) { return Eq(c[0][0], c[1][0]); }, TKind::Right,
                    [](auto& c) { return Eq(c[1][1], c[2][1]); }, {{{0, 0}, {1, 1}, {2, 0}, {2, 1}}});
     }},
    {"SELECT t1.a, t1.b, t2.a, t3.a FROM t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a JOIN t3 ON t3.b = t2.b",
     "SELECT t1.a, t1.b, t2.a, t3.a FROM t1 RIGHT OUTER JOIN t2 ON t1.a IS t2.a JOIN t3 ON t3.b IS t2.b",
     [](auto& t1, auto& t2, auto& t3) {
       // The inner join comes after the right join and reads t2, the side that was kept. A t2 row
       // without a t1 partner therefore survives with NULLs for t1 if t3 has a matching b.
       return Chain(t1, t2, t3, TKind::Right, [](auto& c) { return Eq(c[0][0], c[1][0]); }, TKind::Inner,
                    [](auto& c) { return Eq(c[2][1], c[1][1]); }, {{{0, 0}, {0, 1}, {1, 0}, {2, 0}}});
     }},
    {"SELECT t1.a, t2.a, t2.b, t3.b FROM t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t3.b = t2.b",
     "SELECT t1.a, t2.a, t2.b, t3.b FROM t1 RIGHT OUTER JOIN t2 ON t1.a IS t2.a RIGHT OUTER JOIN t3 "
     "ON t3.b IS t2.b",
     [](auto& t1, auto& t2, auto& t3) {
       // NULL rows from the first join feed the second: a t2 row unmatched in t1 can still match
       // t3, giving NULL just for t1.a, while an unmatched t3 row gives NULL for both t1 and t2.
       return Chain(t1, t2, t3, TKind::Right, [](auto& c) { return Eq(c[0][0], c[1][0]); }, TKind::Right,
                    [](auto& c) { return Eq(c[2][1], c[1][1]); }, {{{0, 0}, {1, 0}, {1, 1}, {2, 1}}});
     }},
    {"SELECT t1.a, t2.a, t2.b, t3.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t3.b < t2.b",
     "SELECT t1.a, t2.a, t2.b, t3.b FROM t1 LEFT OUTER JOIN t2 ON t1.a IS t2.a RIGHT OUTER JOIN t3 "
     "ON t3.b < t2.b",
     [](auto& t1, auto& t2, auto& t3) {
       // Lt is false for the NULL t2.b of an unmatched t1 row, so such a row never finds a t3
       // partner, and the right join doesn't keep it.
       return Chain(t1, t2, t3, TKind::Left, [](auto& c) { return Eq(c[0][0], c[1][0]); }, TKind::Right,
                    [](auto& c) { return Lt(c[2][1], c[1][1]); }, {{{0, 0}, {1, 0}, {1, 1}, {2, 1}}});
     }},
    {"SELECT t1.b, t2.a, t3.a, t3.b FROM t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t3.b = t2.b",
     "SELECT t1.b, t2.a, t3.a, t3.b FROM t1 RIGHT OUTER JOIN t2 ON t1.a IS t2.a LEFT OUTER JOIN t3 "
     "ON t3.b IS t2.b",
     [](auto& t1, auto& t2, auto& t3) {
       // Each t2 row survives both joins. When t1.a and t3 are both unmatched, the row still
       // appears with t2.a alone filled in, unless that is NULL itself.
       return Chain(t1, t2, t3, TKind::Right, [](auto& c) { return Eq(c[0][0], c[1][0]); }, TKind::Left,
                    [](auto& c) { return Eq(c[2][1], c[1][1]); }, {{{0, 1}, {1, 0}, {2, 0}, {2, 1}}});
     }},
    {"SELECT t1.a, t2.b, t3.a, t3.b FROM t1 JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t3.b = t1.b",
     "SELECT t1.a, t2.b, t3.a, t3.b FROM t1 JOIN t2 ON t1.a IS t2.a RIGHT OUTER JOIN t3 ON t3.b IS t1.b",
     [](auto& t1, auto& t2, auto& t3) {
       // The last condition reads t1 rather than its neighbour t2, so t3 has to be tested against
       // a table two steps back in the chain.
       return Chain(t1, t2, t3, TKind::Inner, [](auto& c) { return Eq(c[0][0], c[1][0]); }, TKind::Right,
                    [](auto& c) { return Eq(c[2][1], c[0][1]); }, {{{0, 0}, {1, 1}, {2, 0}, {2, 1}}});
     }},
};

// Runs each case on fresh random tables and compares the engine with both references. If the
// references agree with each other and not with the engine, the case text is unlikely to be at
// fault.
TEST_F(JoinSelect, DifferentialAgainstNestedLoopsAndSQLite) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int rounds = long_run ? 40 : 4;
  for (int round = 0; round < rounds; ++round) {
    // The seed depends on the round alone, so the round number in a failure message is enough to
    // produce the same tables again with the same standard library.
    std::mt19937 rng(1234 + round);
    // The sizes are drawn from the same generator: 3 to 10 rows for t1 and t2, 2 to 7 for t3.
    // Reordering these three lines changes the data of each round.
    TTable t1 = RandomTable(rng, 3 + rng() % 8);
    TTable t2 = RandomTable(rng, 3 + rng() % 8);
    TTable t3 = RandomTable(rng, 2 + rng() % 6);
    // Alternates between rounds, and t3 gets the opposite setting, so a join mixes indexed and
    // unindexed tables in each round while either kind of table is covered on both sides.
    const bool indexed = round % 2 == 1;
    for (const char* name : {"t1", "t2", "t3"}) {
      const std::string path = dir_.File(std::string(name) + ".dat");
      // Has to come before the removal, so that the previous round's statement no longer holds the
      // table files. In the first round there is nothing to delete, which neither remove nor DROP
      // TABLE IF EXISTS treats as an error.
      statement_ = NewStatement();
      std::filesystem::remove(path);
      std::filesystem::remove(dir_.File(std::string(name) + ".idx"));
      sqlite3_exec(lite_, ("DROP TABLE IF EXISTS " + std::string(name)).c_str(), nullptr, nullptr, nullptr);
    }
    MakeTable("t1", t1, indexed);
    MakeTable("t2", t2, indexed);
    MakeTable("t3", t3, !indexed);
    for (const DiffCase& c : kCases) {
      // The engine runs each statement once and that one result is held against both references,
      // so the two checks can't see different executions.
      const std::vector<std::string> ours = Sorted(Query(c.sql));
      EXPECT_EQ(ours, Sorted(c.expect(t1, t2, t3))) << c.sql << " round " << round;
      EXPECT_EQ(ours, Lite(c.lite)) << c.lite << " round " << round;
    }
  }
}

}  // namespace
}  // namespace vedrix::select_testing
