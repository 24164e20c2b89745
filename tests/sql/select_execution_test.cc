// Single-table SELECT execution: WHERE as a cursor filter, live and canned
// results, the canned result table reused per execution, ORDER BY, TOP and
// MaxNumOfRows, result names, and the refusals of what is not built yet.
#include "engine/cursor/record_layout.h"
#include "sql/select_test_util.h"

#include <algorithm>

#include "engine/cursor/local_cursor_test_access.h"
#include "engine/lib/error_codes.h"

namespace vedrix::select_testing {
namespace {

using ::testing::ElementsAre;

class SingleTableSelect : public SelectTest {
 protected:
  SingleTableSelect() {
    CreateTable("people", {{"id"}, {"name", 10}, {"age"}}, {{3}}, {1});
    Insert("people", {{"1", "ann", "30"},
                      {"2", "bob", "25"},
                      {"3", "cid", std::nullopt},
                      {"4", "dan", "41"},
                      {"5", std::nullopt, "25"}});
  }
};

TEST_F(SingleTableSelect, WhereFiltersRowsInPrimaryKeyOrder) {
  EXPECT_THAT(Query("SELECT * FROM people"),
              ElementsAre("1,ann,30", "2,bob,25", "3,cid,NULL", "4,dan,41", "5,NULL,25"));
  EXPECT_THAT(Query("SELECT name, id FROM people WHERE age = 25"), ElementsAre("bob,2", "NULL,5"));
  EXPECT_THAT(Query("SELECT id FROM people WHERE age > 26 OR name = 'cid'"), ElementsAre("1", "3", "4"));
  EXPECT_THAT(Query("SELECT id, age * 2 FROM people WHERE id BETWEEN 2 AND 3"),
              ElementsAre("2,50", "3,NULL"));
}

TEST_F(SingleTableSelect, OrderByUsesTheResultIndexWithDescendingAndTies) {
  EXPECT_THAT(Query("SELECT id, age FROM people ORDER BY age DESC, id"),
              ElementsAre("4,41", "1,30", "2,25", "5,25", "3,NULL"));
  EXPECT_THAT(Query("SELECT name FROM people WHERE age IS NOT NULL ORDER BY 1"),
              ElementsAre("NULL", "ann", "bob", "dan"));
}

TEST_F(SingleTableSelect, TopKeepsTheFirstRowsOfTheWholeOrder) {
  // A temporary order: every row competes, the first three of the order stay.
  EXPECT_THAT(Query("SELECT id, age FROM people ORDER BY age DESC TOP 3"),
              ElementsAre("4,41", "1,30", "2,25"));
  // No order: the scan stops after three rows.
  EXPECT_THAT(Query("SELECT id FROM people TOP 3"), ElementsAre("1", "2", "3"));
  // An order given by the driver's index: the first rows in that order.
  EXPECT_THAT(Query("SELECT id, age FROM people ORDER BY age TOP 2"), ElementsAre("3,NULL", "2,25"));
  EXPECT_THAT(Query("SELECT id FROM people ORDER BY id TOP 1"), ElementsAre("1"));
  EXPECT_THAT(Query("SELECT id, age FROM people ORDER BY age TOP 0"), ElementsAre());
}

TEST_F(SingleTableSelect, MaxNumOfRowsLimitsResultRowsNotCandidates) {
  Prepare("SELECT id, age FROM people ORDER BY age DESC", false, 2);
  // The two first rows of the whole order, not of the first two read.
  EXPECT_THAT(Rows(*Execute()), ElementsAre("4,41", "1,30"));
  Prepare("SELECT id FROM people", false, 0);
  EXPECT_THAT(Rows(*Execute()), ElementsAre());
  Prepare("SELECT id FROM people WHERE age = 25", false, 1);
  EXPECT_THAT(Rows(*Execute()), ElementsAre("2"));
  // With TOP the smaller limit holds.
  Prepare("SELECT id, name FROM people ORDER BY name DESC TOP 3", false, 2);
  EXPECT_THAT(Rows(*Execute()), ElementsAre("4,dan", "3,cid"));
  // A live wish with a row limit gets a canned result that keeps the limit.
  Prepare("SELECT * FROM people", true, 2);
  EXPECT_FALSE(statement_->IsLiveResult());
  EXPECT_EQ(Rows(*Execute()).size(), 2u);
}

TEST_F(SingleTableSelect, CannedResultIsCreatedAtPrepareAndRefilledPerExecution) {
  VEDRIX_LOCAL_ONLY("it counts the result's temporary files in the local session's private folder");
  Prepare("SELECT id, name FROM people WHERE age >= ? ORDER BY name");
  const std::size_t files = FileCount(private_.Path());
  EXPECT_GT(files, 0u);
  EXPECT_THAT(Rows(*Execute({30})), ElementsAre("1,ann", "4,dan"));
  EXPECT_THAT(Rows(*Execute({25})), ElementsAre("5,NULL", "1,ann", "2,bob", "4,dan"));
  EXPECT_EQ(statement_->RowsAffected(), 4);
  EXPECT_THAT(Rows(*Execute({100})), ElementsAre());
  EXPECT_EQ(FileCount(private_.Path()), files);
  // Rows added between executions are seen.
  Insert("people", {{"6", "eve", "77"}});
  EXPECT_THAT(Rows(*Execute({50})), ElementsAre("6,eve"));
  // The temporary table goes with its statement.
  statement_.reset();
  EXPECT_EQ(FileCount(private_.Path()), 1u);  // the folder's lock file
}

// A result of many index pages and record blocks, refilled with fewer rows
// and then with more: every execution holds exactly its own rows, in order,
// however much the one before left in the result's files. The result of a
// session with forced flush is still never synced, unlike its source.
TEST_F(SingleTableSelect, RefilledCannedResultHoldsExactlyEachExecutionsRows) {
  VEDRIX_LOCAL_ONLY("it reads the flush setting of the local session's table objects");
  CreateTable("many", {{"id"}, {"name", 30}}, {}, {1});
  std::vector<TValues> rows;
  for (int id = 1; id <= 1500; ++id) {
    rows.push_back({std::to_string(id), "name " + std::to_string(100000 - id * 7 % 1500)});
  }
  Insert("many", rows);
  auto expected = [&](int limit) {
    std::vector<std::pair<std::string, int>> kept;
    for (int id = 1; id <= limit; ++id) kept.emplace_back("name " + std::to_string(100000 - id * 7 % 1500), id);
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> text;
    for (const auto& [name, id] : kept) text.push_back(std::to_string(id) + "," + name);
    return text;
  };
  session_->SetForceBufferFlush(true);
  Prepare("SELECT id, name FROM many WHERE id <= ? ORDER BY name DESC");
  for (const int limit : {1500, 3, 0, 1200, 1500}) {
    TCursorInterface* result = Execute({limit});
    EXPECT_EQ(Rows(*result), expected(limit)) << limit;
    EXPECT_EQ(result->RecordCount(), limit);
    EXPECT_FALSE(dynamic_cast<TLocalDataCursor&>(*result).DataTable()->ForceFlush());
  }
  TLocalDataCursor source(*local_directory_);
  source.SetTableName("many");
  source.OpenCursor();
  EXPECT_TRUE(source.DataTable()->ForceFlush());
  session_->SetForceBufferFlush(false);
}

struct LiveCase {
  const char* sql;
  bool live;
};

TEST_F(SingleTableSelect, WhichStatementsAreLive) {
  CreateTable("other", {{"id"}});
  const LiveCase cases[] = {
      {"SELECT * FROM people", true},
      {"SELECT name, age FROM people WHERE age > 20", true},
      {"SELECT id, age + 1 FROM people", true},
      {"SELECT * FROM people ORDER BY age", true},   // index ix1 gives the order
      {"SELECT * FROM people ORDER BY id", true},    // the primary index
      {"SELECT * FROM people ORDER BY name", false}, // no index
      {"SELECT * FROM people ORDER BY age DESC", false},
      {"SELECT * FROM people TOP 2", false},
      {"SELECT * INTO copy FROM people", false},
      {"SELECT * FROM people, other", false},
      {"SELECT * FROM people WHERE id IN (SELECT id FROM other)", false},
  };
  for (const LiveCase& c : cases) {
    Prepare(c.sql, true);
    EXPECT_EQ(statement_->IsLiveResult(), c.live) << c.sql;
    EXPECT_EQ(statement_->InPlaceResult(), c.live) << c.sql;
    Execute();
  }
  Prepare("SELECT * FROM people", false);
  EXPECT_FALSE(statement_->IsLiveResult());
}

TEST_F(SingleTableSelect, LiveResultIsTheTableItself) {
  Prepare("SELECT age, name FROM people WHERE age = 25", true);
  TCursorInterface* result = Execute();
  ASSERT_TRUE(statement_->IsLiveResult());
  EXPECT_THAT(Rows(*result), ElementsAre("25,bob", "25,NULL"));
  // An edit through the result cursor lands in the base table.
  std::vector<std::uint8_t> record(result->Layout().RecordSize());
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(record.data()), 0);
  result->SetCurrentRecordForChange(result->PhysicalRecordNumber());
  result->BeginEdit(record.data(), true);
  result->Layout().PutField(2, record.data(), "bobby");
  result->ModifyRecord(record.data());
  statement_.reset();
  statement_ = NewStatement();
  EXPECT_THAT(Query("SELECT name FROM people WHERE id = 2"), ElementsAre("bobby"));
}

// A table of another database, named with its database: a local session
// names the folder, a client of a server the database the server serves.
TEST_F(SingleTableSelect, LiveResultInAnotherDatabase) {
  testing_files::TScratchDir folder;
  std::string qualifier = folder.Path();
  if (loopback_ != nullptr) {
    loopback_->AddDatabase("other", folder.Path());
    qualifier = "other";
  }
  // The table is made in the folder itself: the client has not opened the
  // other database when its statement names it.
  TDataDirectory* own = directory_;
  directory_ = session_->OpenDataDirectory("", folder.Path(), false, false, false);
  CreateTable("pets", {{"id"}, {"name", 10}}, {}, {1});
  Insert("pets", {{"1", "rex"}, {"2", "tom"}, {"3", "kit"}});
  session_->CloseDataDirectory(directory_, false);
  directory_ = own;

  for (const std::string& sql : {"SELECT * FROM \"" + qualifier + "/pets\"",
                                "SELECT name FROM \"" + qualifier + "/pets\" WHERE id >= 2"}) {
    SCOPED_TRACE(sql);
    statement_ = NewStatement();
    Prepare(sql, true);
    ASSERT_TRUE(statement_->IsLiveResult());
    TCursorInterface* result = Execute();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->RecordCount(), sql.find("WHERE") != std::string::npos ? 2 : 3);
  }
  // The result reads and changes the other database's table.
  EXPECT_THAT(Rows(*statement_->ResultCursor()), ElementsAre("tom", "kit"));
  TCursorInterface& result = *statement_->ResultCursor();
  std::vector<std::uint8_t> record(result.Layout().RecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);
  result.SetCurrentRecordForChange(result.PhysicalRecordNumber());
  result.BeginEdit(record.data(), true);
  result.Layout().PutField(1, record.data(), "tommy");
  result.ModifyRecord(record.data());
  statement_.reset();
  TDataDirectory* other = directory_->DataSession()->OpenDataDirectory(
      loopback_ != nullptr ? "other" : "", folder.Path(), false, false, false);
  {
    auto pets = NewDataCursor(*other);
    pets->SetTableName("pets");
    pets->OpenCursor();
    EXPECT_THAT(Rows(*pets), ElementsAre("1,rex", "2,tommy", "3,kit"));
  }
  // With the other database open already, the result shares it, and
  // dropping the result leaves it open.
  statement_ = NewStatement();
  Prepare("SELECT id FROM \"" + qualifier + "/pets\" WHERE id <> 2", true);
  ASSERT_TRUE(statement_->IsLiveResult());
  EXPECT_EQ(&statement_->ResultCursor()->DataDirectory(), other);
  EXPECT_THAT(Rows(*Execute()), ElementsAre("1", "3"));
  statement_.reset();
  {
    auto pets = NewDataCursor(*other);
    pets->SetTableName("pets");
    pets->OpenCursor();
    EXPECT_EQ(pets->RecordCount(), 3);
  }
  other->DataSession()->CloseDataDirectory(other, false);
  // The statement's own database is untouched and still serves statements.
  statement_ = NewStatement();
  EXPECT_THAT(Query("SELECT name FROM people WHERE id = 2"), ElementsAre("bob"));
}

TEST_F(SingleTableSelect, ResultNamesAreUniqueAndGenerated) {
  VEDRIX_LOCAL_ONLY("it reads the query model a local statement prepared");
  Prepare("SELECT id, id, ID, age * 2, name AS RecordID FROM people");
  Execute();
  std::vector<std::string> names;
  for (const auto& f : Local().DataQuery()->Prepared().FResultColumns) names.push_back(f->FColumnName);
  EXPECT_THAT(names, ElementsAre("id", "id_1", "ID_2", "Expression", "RecordID_1"));
  // Names keep their last 60 characters, with room made for a suffix.
  const std::string seventy = "a" + std::string(59, 'b') + std::string(10, 'c');
  Prepare("SELECT id AS " + seventy + ", age AS " + seventy + " FROM people");
  const auto& fields = Local().DataQuery()->Prepared().FResultColumns;
  EXPECT_EQ(fields[0]->FColumnName, seventy.substr(10));
  EXPECT_EQ(fields[1]->FColumnName, seventy.substr(12) + "_1");
}

TEST_F(SingleTableSelect, ErrorsOfPrepareAndExecute) {
  struct Case {
    const char* sql;
    TEngineErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * AS x FROM people", VEDRIX_SQLPARSE, "Invalid use of column correlation name x"},
      {"SELECT id FROM people ORDER BY 2", VEDRIX_SQLPARSE, "Expected column number but instead found 2"},
      {"SELECT id FROM people ORDER BY nosuch", VEDRIX_SQLPARSE,
       "Expected column name but instead found nosuch"},
      {"ROLLBACK", VEDRIX_SQLEXEC, "No transaction in progress for "},
  };
  for (const Case& c : cases) {
    auto [code, message] = Failure(c.sql);
    EXPECT_EQ(code, c.code) << c.sql;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.sql << " gave: " << message;
  }
}

TEST_F(SingleTableSelect, MoreThan127OrderByItemsAreRefused) {
  std::string sql = "SELECT id FROM people ORDER BY id";
  for (int i = 0; i < 127; ++i) sql += ", id";
  auto [code, message] = Failure(sql);
  EXPECT_EQ(code, VEDRIX_SQLPARSE);
  EXPECT_NE(message.find("Maximum number of ORDER BY columns (127) exceeded"), std::string::npos) << message;
}

TEST_F(SingleTableSelect, ResultColumnsUpTo1024) {
  std::string sql = "SELECT id";
  for (int i = 1; i < 1024; ++i) sql += ", id";
  Prepare(sql + " FROM people WHERE id = 2");
  TCursorInterface* result = Execute();
  EXPECT_EQ(result->Layout().FieldCount(), 1024);
  EXPECT_EQ(Rows(*result).size(), 1u);
  auto [code, message] = Failure(sql + ", id FROM people");
  EXPECT_EQ(code, VEDRIX_SQLPARSE);
  EXPECT_NE(message.find("Maximum number of columns (1024) exceeded"), std::string::npos) << message;
}

// id INTEGER, body memo; row n has the body "text n" repeated n * 50 times,
// row 3 none.
class BlobSelect : public SelectTest {
 protected:
  BlobSelect() {
    std::vector<TFieldDefinition> fields(2);
    fields[0].FieldNum = 1;
    fields[0].FieldName = "id";
    fields[0].DataType = dtINTEGER;
    fields[1].FieldNum = 2;
    fields[1].FieldName = "body";
    fields[1].DataType = dtBLOB;
    fields[1].SubType = stMEMO;
    TIndexSlots slots{};
    auto creator = NewDataCursor(*directory_);
    creator->SetTableName("docs");
    creator->SetExclusive(true);
    creator->CreateTable(TTableParams{}, fields, 0, slots);
    auto owner = NewDataCursor(*directory_);
    TCursorInterface& cursor = *owner;
    cursor.SetTableName("docs");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    for (std::int32_t n = 1; n <= 5; ++n) {
      cursor.InitRecord(record.data());
      std::uint8_t id[4];
      EncodeInt32(id, n);
      cursor.Layout().PutField(1, record.data(), id);
      if (n != 3) {
        const std::string body = Body(n);
        cursor.OpenBlob(2, record.data(), 2);
        cursor.PutBlob(2, record.data(), 0, body.data(), static_cast<std::int32_t>(body.size()));
      }
      cursor.AppendRecord(record.data());
    }
  }
  static std::string Body(std::int32_t n) {
    std::string body;
    for (std::int32_t i = 0; i < n * 50; ++i) body += "text " + std::to_string(n) + " ";
    return body;
  }
  // "id:<body matches>" per row, or "id:NULL".
  static std::vector<std::string> BodyRows(TCursorInterface& result) {
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(result.Layout().RecordSize());
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) {
      std::uint8_t id[4];
      bool blank = true;
      result.Layout().GetField(1, record.data(), id, blank);
      result.Layout().GetField(2, record.data(), nullptr, blank);
      std::string row = std::to_string(DecodeInt32(id)) + ":";
      if (blank) {
        rows.push_back(row + "NULL");
        continue;
      }
      const std::int32_t size = result.OpenBlob(2, record.data(), 1);
      std::string body(static_cast<std::size_t>(size), '\0');
      result.GetBlob(2, record.data(), 0, body.data(), size);
      result.FreeBlob(2, record.data());
      rows.push_back(row + (body == Body(DecodeInt32(id)) ? "same" : "different"));
    }
    return rows;
  }
};

TEST_F(BlobSelect, BlobColumnsAreCopiedIntoCannedResults) {
  Prepare("SELECT id, body FROM docs ORDER BY id DESC");
  EXPECT_THAT(BodyRows(*Execute()), ElementsAre("5:same", "4:same", "3:NULL", "2:same", "1:same"));
  // Rows that TOP does not keep leave no open BLOB behind.
  Prepare("SELECT body, id FROM docs WHERE id <> 4 ORDER BY id DESC TOP 2");
  TCursorInterface* result = Execute();
  // The open BLOBs are the local cursor's to count (in the remote run the
  // result cursor lives on the server).
  if (auto* local = dynamic_cast<TLocalDataCursor*>(result)) {
    EXPECT_EQ(TLocalCursorTestAccess(*local).OpenBlobCount(), 0);
  }
  EXPECT_EQ(Rows(*result).size(), 2u);
  Prepare("SELECT id, body FROM docs ORDER BY id DESC TOP 2");
  EXPECT_THAT(BodyRows(*Execute()), ElementsAre("5:same", "4:same"));
  // The emptied result table takes new BLOB copies at the next execution.
  EXPECT_THAT(BodyRows(*Execute()), ElementsAre("5:same", "4:same"));
}

TEST_F(SingleTableSelect, TransactionStatements) {
  Prepare("START TRANSACTION");
  Execute();
  EXPECT_TRUE(directory_->InTransaction());
  auto [code, message] = Failure("START TRANSACTION");
  EXPECT_NE(message.find("Transaction already in progress for "), std::string::npos) << message;
  Prepare("COMMIT");
  Execute();
  EXPECT_FALSE(directory_->InTransaction());
}

}  // namespace
}  // namespace vedrix::select_testing
