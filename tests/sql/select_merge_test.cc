// UNION, INTERSECT and EXCEPT: each form on small tables with duplicates and
// NULLs, chains applied left to right, partner values converted to the first
// query's column types, ORDER BY and TOP over the merged result, BLOB
// columns (compared by content or refused), the prepare-time checks, and a
// differential run over random tables: against SQLite for the forms it has,
// against multisets computed here for INTERSECT ALL and EXCEPT ALL.
#include <sqlite3.h>

#include <map>
#include <random>

#include "engine/cursor/record_layout.h"
#include "sql/select_test_util.h"

#include "engine/lib/error_codes.h"
#include "long_tests.h"

namespace vedrix::select_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class MergeSelect : public SelectTest {
 protected:
  // Runs a statement that yields no rows (CREATE TABLE, INSERT).
  void Sql(const std::string& sql) {
    auto statement = NewStatement();
    statement->PrepareStatement(sql);
    std::string plan;
    statement->ExecuteStatement(TStatementParameters{}, false, plan);
  }

  // Table `name` (a INTEGER, s CHAR(8)) with the rows given as "a,s" texts;
  // "NULL" stands for a null value.
  void Table(const std::string& name, const std::vector<std::pair<const char*, const char*>>& rows) {
    CreateTable(name, {{"a"}, {"s", 8}});
    std::vector<TValues> values;
    auto value = [](const char* v) {
      return std::string(v) == "NULL" ? std::optional<std::string>() : std::optional<std::string>(v);
    };
    for (const auto& [a, s] : rows) values.push_back({value(a), value(s)});
    Insert(name, values);
  }

  // A table of one INTEGER column with the values.
  void Ints(const std::string& name, const std::vector<int>& values) {
    CreateTable(name, {{"a"}});
    std::vector<TValues> rows;
    for (int v : values) rows.push_back({std::to_string(v)});
    Insert(name, rows);
  }
};

struct TMergeCase {
  const char* Operation;
  std::vector<std::string> Expected;  // sorted rows
};

TEST_F(MergeSelect, EachFormCountsDuplicatesAndNullsAsItShould) {
  // t: 1 twice, 2 three times, 3 once, NULL twice; u: 1 once, 2 once,
  // 4 once, NULL once.
  Table("t", {{"1", "x"}, {"1", "x"}, {"2", "y"}, {"2", "y"}, {"2", "y"}, {"3", "z"}, {"NULL", "NULL"},
              {"NULL", "NULL"}});
  Table("u", {{"1", "x"}, {"2", "y"}, {"4", "w"}, {"NULL", "NULL"}});
  const std::vector<TMergeCase> cases = {
      {"UNION", {"1,x", "2,y", "3,z", "4,w", "NULL,NULL"}},
      {"UNION DISTINCT", {"1,x", "2,y", "3,z", "4,w", "NULL,NULL"}},
      {"UNION ALL",
       {"1,x", "1,x", "1,x", "2,y", "2,y", "2,y", "2,y", "3,z", "4,w", "NULL,NULL", "NULL,NULL", "NULL,NULL"}},
      {"INTERSECT", {"1,x", "2,y", "NULL,NULL"}},
      {"INTERSECT ALL", {"1,x", "2,y", "NULL,NULL"}},
      {"EXCEPT", {"3,z"}},
      {"EXCEPT ALL", {"1,x", "2,y", "2,y", "3,z", "NULL,NULL"}},
  };
  for (const TMergeCase& c : cases) {
    EXPECT_EQ(Sorted(Query(std::string("SELECT a, s FROM t ") + c.Operation + " SELECT a, s FROM u")), c.Expected)
        << c.Operation;
  }
}

TEST_F(MergeSelect, AllFormsKeepTheCountsOfBothSides) {
  Ints("a2", {5, 5});
  Ints("b1", {5});
  Ints("b2", {5, 5});
  Ints("a3", {7, 7, 7});
  Ints("c1", {7});
  EXPECT_THAT(Query("SELECT a FROM a2 INTERSECT ALL SELECT a FROM b1"), ElementsAre("5"));
  EXPECT_THAT(Query("SELECT a FROM a2 INTERSECT ALL SELECT a FROM b2"), ElementsAre("5", "5"));
  EXPECT_THAT(Query("SELECT a FROM b1 INTERSECT ALL SELECT a FROM a2"), ElementsAre("5"));
  EXPECT_THAT(Query("SELECT a FROM a3 EXCEPT ALL SELECT a FROM c1"), ElementsAre("7", "7"));
  EXPECT_THAT(Query("SELECT a FROM a3 EXCEPT SELECT a FROM c1"), ElementsAre());
  // A second execution of the same statement starts from an empty result
  // and finds no index left behind.
  Prepare("SELECT a FROM a3 EXCEPT ALL SELECT a FROM c1");
  EXPECT_THAT(Rows(*Execute()), ElementsAre("7", "7"));
  EXPECT_THAT(Rows(*Execute()), ElementsAre("7", "7"));
}

TEST_F(MergeSelect, ChainsApplyLeftToRight) {
  Ints("a", {1, 2, 3});
  Ints("b", {3, 4});
  Ints("c", {1, 4, 5});
  Ints("d", {2, 4, 9});
  // (a UNION b) EXCEPT c, not a UNION (b EXCEPT c).
  EXPECT_THAT(Sorted(Query("SELECT a FROM a UNION SELECT a FROM b EXCEPT SELECT a FROM c")),
              ElementsAre("2", "3"));
  EXPECT_THAT(Sorted(Query("SELECT a FROM a UNION SELECT a FROM b INTERSECT SELECT a FROM c")),
              ElementsAre("1", "4"));
  EXPECT_THAT(Sorted(Query("SELECT a FROM a UNION SELECT a FROM c INTERSECT SELECT a FROM d")),
              ElementsAre("2", "4"));
  // Only the rows present in all three.
  Ints("e", {1, 2, 4});
  EXPECT_THAT(Sorted(Query("SELECT a FROM a INTERSECT SELECT a FROM e INTERSECT ALL SELECT a FROM d")),
              ElementsAre("2"));
  // An INTERSECT, a UNION, then an INTERSECT again: the rows the first one
  // kept must match the last one afresh. ((a ∩ e) ∪ b) ∩ d = {1, 2, 3, 4} ∩ d.
  EXPECT_THAT(Sorted(Query("SELECT a FROM a INTERSECT SELECT a FROM e UNION SELECT a FROM b "
                           "INTERSECT SELECT a FROM d")),
              ElementsAre("2", "4"));
}

TEST_F(MergeSelect, EqualRowsMatchWhateverTheirBuffersHeldBefore) {
  // Rows kept by an INTERSECT carry a set hidden mark; the following UNION
  // must still see them as equal to the same values of the partner.
  Ints("a", {1, 2, 3});
  Ints("b", {2, 3});
  EXPECT_THAT(Sorted(Query("SELECT a FROM a INTERSECT SELECT a FROM b UNION SELECT a FROM a")),
              ElementsAre("1", "2", "3"));
  // A short string read from a wider column (other bytes after its
  // terminator), and NULLs from other column types, match.
  Sql("CREATE TABLE narrow (s VARCHAR(4), i INTEGER, f FLOAT)");
  Sql("CREATE TABLE wide (s VARCHAR(40), i SMALLINT, f INTEGER)");
  Sql("INSERT INTO narrow VALUES ('ab', NULL, NULL)");
  Sql("INSERT INTO narrow VALUES ('abc', 1, 2)");
  Sql("INSERT INTO wide VALUES ('ab', NULL, NULL)");
  Sql("INSERT INTO wide VALUES ('abcdefghijklmnopqrstuvwxyz', 1, 2)");
  EXPECT_THAT(Query("SELECT s, i FROM narrow INTERSECT SELECT s, i FROM wide"), ElementsAre("ab,NULL"));
  EXPECT_THAT(Query("SELECT s, i FROM narrow EXCEPT SELECT s, i FROM wide"), ElementsAre("abc,1"));
  // The hash the merge index keys on ignores what no value owns.
  auto cursor = NewDataCursor(*directory_);
  cursor->SetTableName("narrow");
  cursor->OpenCursor();
  std::vector<std::uint8_t> clean(cursor->Layout().RecordSize()), dirty(cursor->Layout().RecordSize(), 0xAB);
  for (auto* row : {&clean, &dirty}) {
    cursor->InitRecord(row->data());
    if (row == &dirty) std::fill(row->begin() + kRecordPrefixSize, row->end(), 0xAB);
    cursor->Layout().PutField(1, row->data(), "ab");
    cursor->Layout().PutField(2, row->data(), nullptr);
    cursor->Layout().PutField(3, row->data(), nullptr);
  }
  EXPECT_EQ(cursor->CalcRecordHash(clean.data()), cursor->CalcRecordHash(dirty.data()));
}

TEST_F(MergeSelect, GroupedAndDistinctQueriesMergeByTheirVisibleValues) {
  Table("t", {{"1", "x"}, {"1", "x"}, {"2", "y"}, {"4", "y"}});
  Table("u", {{"1", "x"}, {"2", "y"}, {"2", "y"}, {"2", "y"}});
  // The AVG columns' hidden counts differ (2 rows against 1): the x rows
  // still match by their visible values; the y averages (3 and 2) do not.
  const std::vector<std::string> averages =
      Query("SELECT s, AVG(a) FROM t GROUP BY s INTERSECT SELECT s, AVG(a) FROM u GROUP BY s");
  ASSERT_EQ(averages.size(), 1u);
  EXPECT_EQ(averages[0].substr(0, 2), "x,");
  EXPECT_THAT(Sorted(Query("SELECT DISTINCT a FROM t UNION ALL SELECT DISTINCT a FROM u")),
              ElementsAre("1", "1", "2", "2", "4"));
  EXPECT_THAT(Sorted(Query("SELECT COUNT(*) FROM t UNION SELECT COUNT(*) FROM u")), ElementsAre("4"));
  // TOP of a grouped first query applies to the merged result.
  EXPECT_THAT(Query("SELECT a FROM t GROUP BY a UNION SELECT a FROM u ORDER BY 1 DESC TOP 2"),
              ElementsAre("4", "2"));
}

TEST_F(MergeSelect, PartnerValuesTakeTheFirstQuerysTypes) {
  Sql("CREATE TABLE ints (v INTEGER)");
  Sql("CREATE TABLE floats (v FLOAT)");
  Sql("CREATE TABLE short (v VARCHAR(3))");
  Sql("CREATE TABLE long (v VARCHAR(10))");
  Sql("INSERT INTO ints VALUES (1)");
  Sql("INSERT INTO ints VALUES (3)");
  Sql("INSERT INTO floats VALUES (1.0)");
  Sql("INSERT INTO floats VALUES (2.75)");
  Sql("INSERT INTO short VALUES ('abc')");
  Sql("INSERT INTO long VALUES ('abcdefgh')");
  Prepare("SELECT v FROM ints UNION SELECT v FROM floats ORDER BY v");
  TCursorInterface& merged = *Execute();
  EXPECT_EQ(merged.Layout().GetFieldDefinitionByPos(1)->DataType, dtINTEGER);
  EXPECT_THAT(Rows(merged), ElementsAre("1", "2", "3"));
  // The other way round the integers become floats.
  Prepare("SELECT v FROM floats INTERSECT SELECT v FROM ints");
  TCursorInterface& floats = *Execute();
  EXPECT_EQ(floats.Layout().GetFieldDefinitionByPos(1)->DataType, dtFLOAT);
  EXPECT_EQ(floats.RecordCount(), 1);
  // A longer text is cut to the first query's column and then matches.
  EXPECT_THAT(Query("SELECT v FROM short INTERSECT SELECT v FROM long"), ElementsAre("abc"));
}

TEST_F(MergeSelect, OrderByAndTopApplyToTheMergedResult) {
  Ints("a", {5, 1, 3});
  Ints("b", {4, 2, 3});
  EXPECT_THAT(Query("SELECT a FROM a UNION SELECT a FROM b ORDER BY a DESC"),
              ElementsAre("5", "4", "3", "2", "1"));
  EXPECT_THAT(Query("SELECT a FROM a UNION ALL SELECT a FROM b ORDER BY 1"),
              ElementsAre("1", "2", "3", "3", "4", "5"));
  // TOP keeps the first rows of the merged order, not of the first query.
  EXPECT_THAT(Query("SELECT a FROM a UNION SELECT a FROM b ORDER BY 1 TOP 2"), ElementsAre("1", "2"));
  // A TOP written after a partner is that partner's.
  EXPECT_EQ(Query("SELECT a FROM a UNION ALL SELECT a FROM b TOP 1").size(), 4u);
  std::string plan;
  Prepare("SELECT a FROM a EXCEPT SELECT a FROM b");
  Execute({}, &plan);
  EXPECT_NE(plan.find("EXCEPT query"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Result set will be merged with another result set by the UNION,"), std::string::npos)
      << plan;
}

TEST_F(MergeSelect, BlobColumnsAreComparedByContentOrRefused) {
  Sql("CREATE TABLE m1 (k INTEGER, note MEMO)");
  Sql("CREATE TABLE m2 (k INTEGER, note MEMO)");
  auto put = [this](const std::string& table, int k, const std::string& note) {
    auto owner = NewDataCursor(*directory_);
    TCursorInterface& cursor = *owner;
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::uint8_t> row(cursor.Layout().RecordSize());
    cursor.InitRecord(row.data());
    std::uint8_t v[4];
    EncodeInt32(v, k);
    cursor.Layout().PutField(1, row.data(), v);
    cursor.OpenBlob(2, row.data(), 2);
    cursor.PutBlob(2, row.data(), 0, note.data(), static_cast<std::int32_t>(note.size()));
    cursor.AppendRecord(row.data());
  };
  put("m1", 1, "same text");
  put("m1", 2, "left text");
  put("m1", 2, "left text");
  put("m2", 1, "same text");
  put("m2", 2, "other text");
  // Each row as "k,note" with the memo's text.
  auto notes = [this](const std::string& sql) {
    Prepare(sql);
    TCursorInterface& result = *Execute();
    std::vector<std::string> rows;
    std::vector<std::uint8_t> row(result.Layout().RecordSize());
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
      std::uint8_t v[4] = {};
      bool blank = true;
      result.Layout().GetField(1, row.data(), v, blank);
      const std::int32_t size = result.OpenBlob(2, row.data(), 1);
      std::string text(static_cast<std::size_t>(size), '\0');
      result.GetBlob(2, row.data(), 0, text.data(), size);
      result.FreeBlob(2, row.data());
      rows.push_back(std::to_string(DecodeInt32(v)) + "," + text);
    }
    return Sorted(rows);
  };
  // Rows 2 differ only in their BLOB: they never match.
  EXPECT_THAT(notes("SELECT k, note FROM m1 INTERSECT ALL SELECT k, note FROM m2"), ElementsAre("1,same text"));
  EXPECT_THAT(notes("SELECT k, note FROM m1 EXCEPT ALL SELECT k, note FROM m2"),
              ElementsAre("2,left text", "2,left text"));
  EXPECT_THAT(notes("SELECT k, note FROM m1 UNION ALL SELECT k, note FROM m2"),
              ElementsAre("1,same text", "1,same text", "2,left text", "2,left text", "2,other text"));
  for (const char* op : {"UNION", "INTERSECT", "EXCEPT DISTINCT"}) {
    const auto [code, message] = Failure(std::string("SELECT k, note FROM m1 ") + op + " SELECT k, note FROM m2");
    EXPECT_EQ(code, 11949) << op;
    EXPECT_NE(message.find("You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause "
                           "on queries containing BLOB columns"),
              std::string::npos)
        << message;
  }
}

TEST_F(MergeSelect, PrepareChecksColumnCountsAndTypes) {
  Table("t", {{"1", "x"}});
  Table("u", {{"1", "x"}});
  const std::string count_message =
      "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match";
  for (const char* sql : {"SELECT a, s FROM t UNION SELECT a FROM u", "SELECT a FROM t EXCEPT SELECT a, s FROM u",
                          "SELECT * FROM t INTERSECT ALL SELECT a FROM u"}) {
    const auto [code, message] = Failure(sql);
    EXPECT_EQ(code, 11949) << sql;
    EXPECT_NE(message.find(count_message), std::string::npos) << sql << ": " << message;
  }
  // The partner's first surplus column is the one reported, else its last.
  for (const auto& [sql, column] : std::vector<std::pair<const char*, int>>{
           {"SELECT a FROM t UNION SELECT a, s FROM u", 33}, {"SELECT a, s FROM t UNION SELECT s FROM u", 33}}) {
    try {
      Prepare(sql);
      ADD_FAILURE() << sql;
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorLine(), 1) << sql;
      EXPECT_EQ(e.ErrorColumn(), column) << sql;
    }
  }
  // An integer column against a string column.
  EXPECT_EQ(Failure("SELECT a FROM t UNION SELECT s FROM u").first, 11949);
  // The star counts the visible columns.
  EXPECT_THAT(Query("SELECT * FROM t UNION SELECT a, s FROM u"), ElementsAre("1,x"));
}

// ---------------------------------------------------------------------------
// Differential run

using TRow = std::pair<std::optional<int>, std::optional<std::string>>;

std::string RowText(const TRow& r) {
  return (r.first ? std::to_string(*r.first) : "NULL") + "," + r.second.value_or("NULL");
}

class MergeDifferential : public MergeSelect {
 protected:
  MergeDifferential() { sqlite3_open(":memory:", &lite_); }
  ~MergeDifferential() override { sqlite3_close(lite_); }

  std::vector<TRow> RandomTable(const std::string& name, std::mt19937& rng) {
    std::uniform_int_distribution<int> size(0, 12), value(0, 4), text(0, 3);
    const char* texts[] = {"ab", "Ab", "c", "dd"};
    std::vector<TRow> rows(static_cast<std::size_t>(size(rng)));
    for (TRow& r : rows) {
      const int v = value(rng);
      const int t = text(rng);
      if (v != 0) r.first = v;
      if (t != 0) r.second = texts[t];
    }
    std::vector<std::pair<const char*, const char*>> values;
    std::vector<std::string> keep;
    keep.reserve(rows.size() * 2);
    for (const TRow& r : rows) {
      keep.push_back(r.first ? std::to_string(*r.first) : "NULL");
      keep.push_back(r.second.value_or("NULL"));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) values.emplace_back(keep[2 * i].c_str(), keep[2 * i + 1].c_str());
    Table(name, values);
    std::string sql = "CREATE TABLE " + name + " (a INTEGER, s TEXT);";
    for (const TRow& r : rows) {
      sql += "INSERT INTO " + name + " VALUES (" + (r.first ? std::to_string(*r.first) : "NULL") + "," +
             (r.second ? "'" + *r.second + "'" : "NULL") + ");";
    }
    EXPECT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    return rows;
  }

  std::vector<std::string> Lite(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      TRow r;
      if (sqlite3_column_type(st, 0) != SQLITE_NULL) r.first = sqlite3_column_int(st, 0);
      if (sqlite3_column_type(st, 1) != SQLITE_NULL) {
        r.second = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      }
      rows.push_back(RowText(r));
    }
    sqlite3_finalize(st);
    return Sorted(rows);
  }

  sqlite3* lite_ = nullptr;
};

using TMultiset = std::map<std::string, int>;

TMultiset Count(const std::vector<TRow>& rows) {
  TMultiset m;
  for (const TRow& r : rows) ++m[RowText(r)];
  return m;
}

std::vector<std::string> Expand(const TMultiset& m) {
  std::vector<std::string> rows;
  for (const auto& [row, n] : m) rows.insert(rows.end(), static_cast<std::size_t>(n), row);
  return Sorted(rows);
}

TEST_F(MergeDifferential, RandomTablesAgreeWithSqliteAndMultisets) {
  const bool long_run = vedrix::test::LongTestsWanted();
  const int rounds = long_run ? 400 : 15;
  std::mt19937 rng(20261212);
  for (int round = 0; round < rounds; ++round) {
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round),
                      c = "c" + std::to_string(round);
    const std::vector<TRow> ra = RandomTable(a, rng), rb = RandomTable(b, rng);
    RandomTable(c, rng);
    auto both = [&](const std::string& op) {
      return "SELECT a, s FROM " + a + " " + op + " SELECT a, s FROM " + b;
    };
    for (const char* op : {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"}) {
      ASSERT_EQ(Sorted(Query(both(op))), Lite(both(op))) << both(op);
    }
    // Three partners, left to right; SQLite applies compound operators left
    // to right as well.
    const std::string chain = both("UNION") + " EXCEPT SELECT a, s FROM " + c + " UNION ALL SELECT a, s FROM " + b;
    ASSERT_EQ(Sorted(Query(chain)), Lite(chain)) << chain;
    const std::string chain2 = both("EXCEPT") + " INTERSECT SELECT a, s FROM " + c;
    ASSERT_EQ(Sorted(Query(chain2)), Lite(chain2)) << chain2;

    const TMultiset ma = Count(ra), mb = Count(rb);
    TMultiset intersect, except;
    for (const auto& [row, n] : ma) {
      const auto it = mb.find(row);
      const int m = it == mb.end() ? 0 : it->second;
      if (std::min(n, m) > 0) intersect[row] = std::min(n, m);
      if (n - m > 0) except[row] = n - m;
    }
    ASSERT_EQ(Sorted(Query(both("INTERSECT ALL"))), Expand(intersect)) << both("INTERSECT ALL");
    ASSERT_EQ(Sorted(Query(both("EXCEPT ALL"))), Expand(except)) << both("EXCEPT ALL");
  }
}

}  // namespace
}  // namespace vedrix::select_testing
