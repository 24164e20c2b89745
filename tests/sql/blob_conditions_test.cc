// Memos and BLOBs in the conditions and computed columns of SELECT: WHERE
// of canned and live results, join conditions, and the expression columns
// of a live result, over every BLOB kind (memo, binary, graphic, and
// compressed memo and binary). In the remote run the statements run on a
// loopback server and the live result's columns are computed again on the
// client.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "execution_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

using sql_testing::TExecutionTest;

std::string Bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (i % 7 == 3) ? '\0' : static_cast<char>('A' + (x >> 16) % 26);
  }
  return bytes;
}

const std::string kLongNote = std::string(3000, 'z') + "end";

class BlobConditionsTest : public TExecutionTest {
 protected:
  using TValue = std::optional<std::string>;

  void SetUp() override {
    Run("CREATE TABLE People (ID INTEGER, Note MEMO, Bin BLOB, Pic GRAPHIC, NoteZ MEMO COMPRESS 6, "
        "BinZ BLOB COMPRESS 6, PRIMARY KEY (ID))");
    Run("CREATE TABLE Tags (ID INTEGER, Label MEMO, Data BLOB, PRIMARY KEY (ID))");
    // 1 every BLOB set (long values over several blocks), 2 none, 3 short
    // values with equal binary and graphic.
    Insert("People", {{1, {"hello world", Bytes(2000, 1), "GIF89a picture", kLongNote, Bytes(5000, 2)}},
                      {2, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
                      {3, {"other", "same", "same", "short", "x"}}});
    Insert("Tags", {{10, {"other", "same"}}, {11, {"hello world", std::nullopt}}, {12, {std::nullopt, "nomatch"}}});
  }

  // Rows of Id and BLOB values in field order, through a cursor of the
  // test's directory.
  void Insert(const std::string& table, const std::vector<std::pair<std::int32_t, std::vector<TValue>>>& rows) {
    auto cursor = Open(table);
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    for (const auto& [id, blobs] : rows) {
      cursor->InitRecord(record.data());
      cursor->Layout().PutField(1, record.data(), &id);
      for (std::size_t i = 0; i < blobs.size(); ++i) {
        if (!blobs[i]) continue;
        const auto field = static_cast<std::uint16_t>(i + 2);
        cursor->OpenBlob(field, record.data(), 2);
        cursor->PutBlob(field, record.data(), 0, blobs[i]->data(), static_cast<std::int32_t>(blobs[i]->size()));
      }
      cursor->AppendRecord(record.data());
    }
  }

  // The rows of a SELECT, canned or live, sorted.
  std::vector<std::string> Select(const std::string& sql, bool live) {
    auto statement = NewStatement();
    statement->SetWantLiveResult(live);
    statement->PrepareStatement(sql);
    std::vector<std::string> rows = ResultRows(Execute(*statement, {}));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

struct TCondition {
  const char* Text;
  std::vector<std::string> Ids;
};

TEST_F(BlobConditionsTest, WhereReadsEveryBlobKindInCannedAndLiveResults) {
  const TCondition conditions[] = {
      {"Note IS NOT NULL", {"1", "3"}},
      {"Bin IS NOT NULL", {"1", "3"}},
      {"Bin IS NULL", {"2"}},
      {"Pic IS NOT NULL", {"1", "3"}},
      {"NoteZ IS NOT NULL", {"1", "3"}},
      {"BinZ IS NULL", {"2"}},
      {"LENGTH(Note) = 11", {"1"}},
      {"LENGTH(NoteZ) > 3000", {"1"}},
      {"Note = 'other'", {"3"}},
      {"Note LIKE 'hello%'", {"1"}},
      {"UPPER(NoteZ) = 'SHORT'", {"3"}},
      // A binary or graphic value compares with NULL only; NULL equals NULL.
      {"Pic <> NULL", {"1", "3"}},
      {"BinZ = NULL", {"2"}},
      {"BinZ IS NOT NULL AND ID > 1", {"3"}},
  };
  for (const TCondition& c : conditions) {
    const std::string sql = std::string("SELECT ID FROM People WHERE ") + c.Text;
    EXPECT_EQ(Select(sql, false), c.Ids) << sql;
    EXPECT_EQ(Select(sql, true), c.Ids) << sql << " (live)";
  }
}

TEST_F(BlobConditionsTest, JoinConditionsReadBlobs) {
  const TCondition joins[] = {
      // NULL equals NULL in this engine's comparisons: row 2 meets tag 12.
      {"SELECT p.ID, t.ID FROM People p JOIN Tags t ON p.Note = t.Label", {"1|11", "2|12", "3|10"}},
      {"SELECT p.ID, t.ID FROM People p JOIN Tags t ON p.ID + 7 = t.ID AND p.Bin IS NOT NULL", {"3|10"}},
      {"SELECT p.ID, t.ID FROM People p JOIN Tags t ON p.Pic = NULL AND t.Data <> NULL", {"2|10", "2|12"}},
      {"SELECT p.ID, t.ID FROM People p JOIN Tags t ON p.ID + 9 = t.ID AND p.BinZ IS NOT NULL", {"1|10", "3|12"}},
      {"SELECT p.ID, t.ID FROM People p LEFT OUTER JOIN Tags t ON p.NoteZ = t.Label", {"1|NULL", "2|12", "3|NULL"}},
      {"SELECT p.ID, t.ID FROM People p, Tags t WHERE p.BinZ IS NOT NULL AND t.Data IS NULL", {"1|11", "3|11"}},
  };
  for (const TCondition& c : joins) EXPECT_EQ(Select(c.Text, false), c.Ids) << c.Text;
}

TEST_F(BlobConditionsTest, AnInSubQueryOfABlobColumnIsRefusedForThatColumn) {
  // Its result would need an order on the BLOB; the refusal names the
  // column the user wrote, at its place, not an ORDER BY nobody wrote.
  const char* const statements[] = {
      "SELECT ID FROM People WHERE Note IN (SELECT Label FROM Tags)",
      "SELECT ID FROM People WHERE Bin NOT IN (SELECT Data FROM Tags)",
      "SELECT ID FROM People WHERE Note IN (SELECT Label FROM Tags WHERE ID > 10)",
  };
  for (const std::string sql : statements) {
    const sql_testing::TFailure f = Fail(sql);
    EXPECT_EQ(f.Code, VEDRIX_SQLPARSE) << sql;
    EXPECT_EQ(f.Message, "Invalid IN sub-query BLOB column in SELECT SQL statement") << sql;
    EXPECT_EQ(f.Line, 1) << sql;
    EXPECT_EQ(f.Column, static_cast<std::int32_t>(sql.find("SELECT", 1) + 8)) << sql;
  }
  // An order the user wrote keeps its own message.
  ExpectRefused("SELECT ID FROM People WHERE Note IN (SELECT Label FROM Tags ORDER BY 1)", VEDRIX_SQLPARSE,
                "Invalid ORDER BY BLOB column number");
}

TEST_F(BlobConditionsTest, ExpressionColumnsOfALiveResultReadBlobs) {
  const std::string sql = "SELECT ID, LENGTH(Note) AS n, LENGTH(NoteZ) AS z FROM People";
  // (A NULL memo's text is empty.)
  const std::vector<std::string> expected = {"1|11|3003", "2|0|0", "3|5|5"};
  EXPECT_EQ(Select(sql, false), expected);
  EXPECT_EQ(Select(sql, true), expected);

  // An edit of a stored field computes the columns again where the result
  // is read: on the client of a server too, through its remote cursor.
  auto statement = NewStatement();
  statement->SetWantLiveResult(true);
  statement->PrepareStatement(sql);
  TCursorInterface& result = *Execute(*statement, {});
  std::vector<std::uint8_t> record(result.Layout().RecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);
  result.Layout().PutField(2, record.data(), nullptr, /*WriteToExpressions=*/true);
  result.Layout().PutField(3, record.data(), nullptr, /*WriteToExpressions=*/true);
  EXPECT_EQ(FieldText(result, 2, record.data()), "NULL");
  const std::int32_t id = 1;
  result.Layout().PutField(1, record.data(), &id);
  EXPECT_EQ(FieldText(result, 2, record.data()), "11");
  EXPECT_EQ(FieldText(result, 3, record.data()), "3003");
}

}  // namespace
}  // namespace vedrix
