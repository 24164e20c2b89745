// Result columns computed from a BLOB: every result that holds one is a
// result table (never the source table itself), whose BLOB column receives
// the value's text or bytes, NULL where the value is NULL; in a result
// read by the caller, in a table made by INTO, in INSERT ... SELECT, and
// with the clauses that cannot compare BLOBs refused at prepare.
#include "sql/execution_fixture.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <optional>

#include "engine/cursor/local_cursor_test_access.h"
#include "sql/sqlite_rows.h"

namespace vedrix::sql_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// More than a value of a string column holds (512 bytes).
std::string LongNote() {
  std::string text;
  for (int i = 0; text.size() < 1500; ++i) text += "line " + std::to_string(i) + "; ";
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class BlobExpressionColumnsTest : public TExecutionTest {
 protected:
  BlobExpressionColumnsTest() {
    Run("CREATE TABLE People (ID INTEGER, Name VARCHAR(20), Note MEMO, PRIMARY KEY (ID))");
    Run("INSERT INTO People VALUES (1, 'anna', '  Hello world  ')");
    Run("INSERT INTO People (ID, Name) VALUES (2, 'jonas')");
    Run("INSERT INTO People VALUES (3, 'lena', ?)", {LongNote()});
  }

  // The rows of a result, values joined by "|": a BLOB as its text, or
  // "NULL" when the field is NULL.
  static std::vector<std::string> Cells(TCursorInterface& result) {
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(result.Layout().RecordSize());
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (std::int32_t pos = 1; pos <= result.Layout().FieldCount(); ++pos) {
        const TFieldDefinition& field = *result.Layout().GetFieldDefinitionByPos(pos);
        if (field.Hidden) continue;
        if (!row.empty()) row += "|";
        if (field.DataType != dtBLOB) {
          row += FieldText(result, pos, record.data());
          continue;
        }
        bool blank = true;
        result.Layout().GetField(pos, record.data(), nullptr, blank);
        if (blank) {
          row += "NULL";
          continue;
        }
        const auto number = static_cast<std::uint16_t>(pos);
        const std::int32_t size = result.OpenBlob(number, record.data(), 1);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        EXPECT_EQ(result.GetBlob(number, record.data(), 0, bytes.data(), size), size);
        result.FreeBlob(number, record.data());
        row += bytes;
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Prepares and executes `sql` with or without the wish for a live result
  // and returns its rows; the statement stays for further executions.
  std::vector<std::string> Select(const std::string& sql, bool live = false) {
    statement_ = NewStatement();
    statement_->SetWantLiveResult(live);
    statement_->PrepareStatement(sql);
    TCursorInterface* result = Execute(*statement_, {});
    EXPECT_FALSE(statement_->IsLiveResult()) << sql;
    return Cells(*result);
  }

  std::unique_ptr<TStatementInterface> statement_;
};

TEST_F(BlobExpressionColumnsTest, AMemoExpressionColumnHoldsTheTextOfItsValue) {
  const std::string long_note = LongNote();
  struct TCase {
    std::string Column;
    std::vector<std::string> Values;  // of rows 1, 2, 3
  };
  const std::string upper = Upper(long_note);
  const TCase cases[] = {
      // A NULL text adds nothing to a concatenation.
      {"Note + '!'", {"  Hello world  !", "!", long_note + "!"}},
      {"UPPER(Note)", {"  HELLO WORLD  ", "NULL", upper}},
      {"SUBSTRING(Note FROM 3 FOR 5)", {"Hello", "NULL", long_note.substr(2, 5)}},
      {"RTRIM(Note)", {"  Hello world", "NULL", long_note.substr(0, long_note.size() - 1)}},
      {"TRIM(BOTH ' ' FROM Note)", {"Hello world", "NULL", long_note.substr(0, long_note.size() - 1)}},
      {"IF(Note IS NULL, 'none', Note)", {"  Hello world  ", "none", long_note}},
      {"IF(ID = 1, Note, NULL)", {"  Hello world  ", "NULL", "NULL"}},
      // An empty text is a BLOB of size 0, which is NULL.
      {"TRIM(BOTH ' ' FROM SUBSTRING(Note FROM 1 FOR 2))", {"NULL", "NULL", "li"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.Values.size(); ++i) {
      expected.push_back(std::to_string(i + 1) + "|" + c.Values[i]);
    }
    const std::string sql = "SELECT ID, " + c.Column + " AS Computed FROM People ORDER BY ID";
    // A result with such a column is a result table also when a live
    // result was wished for.
    EXPECT_THAT(Select(sql, false), ElementsAreArray(expected)) << c.Column;
    EXPECT_THAT(Select(sql, true), ElementsAreArray(expected)) << c.Column << " (live wished)";
    // The next execution empties the result and fills it again.
    EXPECT_THAT(Cells(*Execute(*statement_, {})), ElementsAreArray(expected)) << c.Column;
  }
}

TEST_F(BlobExpressionColumnsTest, TopAWhereAndAUnionAllKeepTheValues) {
  EXPECT_THAT(Select("SELECT ID, Note + '?' FROM People ORDER BY ID DESC TOP 2"),
              ElementsAre("3|" + LongNote() + "?", "2|?"));
  // Under an order of the result's own the rows compete for the kept
  // places; those that lose leave no BLOB behind.
  EXPECT_THAT(Select("SELECT Name, UPPER(Note) FROM People ORDER BY Name DESC TOP 2"),
              ElementsAre("lena|" + Upper(LongNote()), "jonas|NULL"));
  if (auto* local = dynamic_cast<TLocalDataCursor*>(statement_->ResultCursor())) {
    EXPECT_EQ(TLocalCursorTestAccess(*local).OpenBlobCount(), 0);
  }
  EXPECT_THAT(Select("SELECT UPPER(Note), ID FROM People WHERE Note LIKE '%Hello%'"),
              ElementsAre("  HELLO WORLD  |1"));
  EXPECT_THAT(Select("SELECT ID, TRIM(BOTH ' ' FROM Note) FROM People WHERE ID = 1 "
                     "UNION ALL SELECT ID, Note + '.' FROM People WHERE ID <= 2"),
              ElementsAre("1|Hello world", "1|  Hello world  .", "2|."));
  // One row of each group: its own BLOB value.
  EXPECT_THAT(Select("SELECT ID, COUNT(*), TRIM(BOTH ' ' FROM Note) FROM People GROUP BY ID"),
              ElementsAre("1|1|Hello world", "2|1|NULL", "3|1|" + LongNote().substr(0, LongNote().size() - 1)));
}

TEST_F(BlobExpressionColumnsTest, ClausesThatCompareRowsRefuseTheColumn) {
  ExpectRefused("SELECT ID, UPPER(Note) AS Shout FROM People ORDER BY Shout", VEDRIX_SQLPARSE,
                "Invalid ORDER BY BLOB column name");
  ExpectRefused("SELECT ID, UPPER(Note) FROM People ORDER BY 2", VEDRIX_SQLPARSE,
                "Invalid ORDER BY BLOB column number");
  ExpectRefused("SELECT UPPER(Note) AS Shout, COUNT(*) FROM People GROUP BY Shout", VEDRIX_SQLPARSE,
                "Invalid GROUP BY BLOB column name");
  ExpectRefused("SELECT DISTINCT UPPER(Note) FROM People", VEDRIX_SQLPARSE, "Invalid DISTINCT BLOB column");
  ExpectRefused("SELECT Note + '' FROM People UNION SELECT Note FROM People", VEDRIX_SQLPARSE,
                "without the ALL clause on queries containing BLOB columns");
}

TEST_F(BlobExpressionColumnsTest, IntoATableAndInsertSelectStoreTheValues) {
  Run("SELECT ID, UPPER(Note) AS Shout INTO Saved FROM People WHERE ID <= 2");
  EXPECT_EQ(Rows("Saved"), (std::vector<std::string>{"1|  HELLO WORLD  ", "2|NULL"}));
  {
    auto saved = Open("Saved");
    const TFieldDefinition& shout = *saved->Layout().GetFieldDefinitionByPos(2);
    EXPECT_EQ(shout.DataType, dtBLOB);
    EXPECT_EQ(shout.SubType, stMEMO);
  }
  ExpectIndexesVerify("Saved");

  Run("CREATE TABLE Copy (ID INTEGER, Note MEMO, PRIMARY KEY (ID))");
  EXPECT_EQ(Run("INSERT INTO Copy SELECT ID + 10, IF(ID = 2, NULL, Note + '!') FROM People"), 3);
  // The target itself as the source: the SELECT reads a copy of its rows.
  EXPECT_EQ(Run("INSERT INTO Copy SELECT ID + 10, IF(Note IS NULL, 'none', TRIM(BOTH ' ' FROM Note)) FROM Copy"), 3);
  EXPECT_EQ(Rows("Copy"), (std::vector<std::string>{"11|  Hello world  !", "12|NULL", "13|" + LongNote() + "!",
                                                      "21|Hello world  !", "22|none", "23|" + LongNote() + "!"}));
  ExpectIndexesVerify("Copy");
}


// The conditional functions over a memo and string constants longer than a
// memo's handle: the memo's text comes through whole, in a result column,
// under LENGTH and in WHERE, with SQLite (on the same rows) as the oracle of
// the values.
TEST_F(BlobExpressionColumnsTest, ConditionalFunctionsKeepAMemoWhole) {
  const std::string long_note = LongNote();
  const std::vector<std::pair<int, std::optional<std::string>>> rows = {
      {1, "abcdefghijklmnop"}, {2, std::nullopt}, {3, "zzzzzzzzzz"}, {4, "short"}, {5, long_note}};
  Run("CREATE TABLE nm (ID INTEGER, M MEMO, PRIMARY KEY (ID))");
  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lite, "CREATE TABLE nm (ID INTEGER, M TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const auto& [id, m] : rows) {
    const std::string lite_value = m ? "'" + *m + "'" : "NULL";
    const std::string insert = "INSERT INTO nm VALUES (" + std::to_string(id) + ", " + lite_value + ")";
    ASSERT_EQ(sqlite3_exec(lite, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    if (m) {
      Run("INSERT INTO nm VALUES (?, ?)", {id, *m});
    } else {
      Run("INSERT INTO nm (ID) VALUES (?)", {id});
    }
  }
  // The engine's form and SQLite's of one value (SQLite's LENGTH of NULL is
  // NULL, the engine's 0; its IFNULL has two arguments, the engine's three).
  const std::pair<const char*, const char*> columns[] = {
      {"NULLIF(M, 'zzzzzzzzzz')", "NULLIF(M, 'zzzzzzzzzz')"},
      {"LENGTH(NULLIF(M, 'zzzzzzzzzz'))", "IFNULL(LENGTH(NULLIF(M, 'zzzzzzzzzz')), 0)"},
      {"NULLIF(M, 'short')", "NULLIF(M, 'short')"},
      {"NULLIF('zzzzzzzzzz', M)", "NULLIF('zzzzzzzzzz', M)"},
      {"COALESCE(M, 'zzzzzzzzzzzzzzzzzzzz')", "COALESCE(M, 'zzzzzzzzzzzzzzzzzzzz')"},
      {"LENGTH(COALESCE(M, 'zzzzzzzzzz'))", "LENGTH(COALESCE(M, 'zzzzzzzzzz'))"},
      {"COALESCE('zzzzzzzzzzzz', M)", "COALESCE('zzzzzzzzzzzz', M)"},
      {"IF(ID <> 3, M, 'yyyyyyyyyyyy')", "CASE WHEN ID <> 3 THEN M ELSE 'yyyyyyyyyyyy' END"},
      {"LENGTH(IF(ID = 3, 'yyyyyyyyyyyy', M))", "IFNULL(LENGTH(CASE WHEN ID = 3 THEN 'yyyyyyyyyyyy' ELSE M END), 0)"},
      {"IFNULL(M, 'was null', M)", "COALESCE(M, 'was null')"},
      {"IFNULL(M, M, 'had a value, and a long one')", "CASE WHEN M IS NULL THEN NULL ELSE 'had a value, and a long one' END"},
      {"CASE WHEN ID < 3 THEN M ELSE 'xxxxxxxxxxxx' END", "CASE WHEN ID < 3 THEN M ELSE 'xxxxxxxxxxxx' END"},
      {"CASE ID WHEN 1 THEN 'one, said at length' WHEN 5 THEN M END",
       "CASE ID WHEN 1 THEN 'one, said at length' WHEN 5 THEN M END"},
  };
  for (const auto& [engine_column, lite_column] : columns) {
    const std::vector<std::string> expected = sql_testing::SqliteRows(
        lite, std::string("SELECT ID, ") + lite_column + " FROM nm ORDER BY ID", "|");
    ASSERT_EQ(expected.size(), rows.size()) << lite_column;
    EXPECT_THAT(Select(std::string("SELECT ID, ") + engine_column + " FROM nm ORDER BY ID"),
                ElementsAreArray(expected))
        << engine_column;
  }
  sqlite3_close(lite);
  // The engine's = holds for NULL = NULL (row 2); row 3 is NULLIF's NULL.
  statement_ = NewStatement();
  statement_->PrepareStatement("SELECT ID FROM nm WHERE NULLIF(M, 'zzzzzzzzzz') = M ORDER BY ID");
  EXPECT_THAT(ResultRows(Execute(*statement_, {})), ElementsAre("1", "2", "4", "5"));
  statement_ = NewStatement();
  statement_->PrepareStatement("SELECT ID FROM nm WHERE COALESCE(M, 'zzzzzzzzzz') = M ORDER BY ID");
  EXPECT_THAT(ResultRows(Execute(*statement_, {})), ElementsAre("1", "3", "4", "5"));
}

}  // namespace
}  // namespace vedrix::sql_testing
