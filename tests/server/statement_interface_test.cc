// The statement face above the SQL layer: NewDataStatement hands out a
// local statement on a local directory and a remote one on a directory of
// a remote session, and both give the same results through the cursor
// interface: canned and live SELECTs (a live one with an expression
// column), memo parameters, refused parameter buffers, and the result
// cursor's life with its statement.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file_test_util.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/remote_statement.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_interface.h"
#include "engine/sql/statement_kinds.h"
#include "remote_suite.h"

namespace vedrix::test {
namespace {

// Each visible row as its fields' texts joined by "|" (memos as text).
std::vector<std::string> Rows(TCursorInterface& cursor) {
  std::vector<std::string> rows;
  // One buffer serves all rows and each fetch overwrites it, so a row's values are turned into
  // text before the next call.
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  cursor.SetToBegin();
  // Any nonzero result ends the walk, whether it means the end of the data or something else.
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::string row;
    // Positions count from 1, so the last one is FieldCount itself.
    for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(pos);
      if (field.Hidden) continue;
      // The bar depends on the text gathered so far, not on the position: an empty first value
      // followed by 3 gives "3", not "|3".
      if (!row.empty()) row += "|";
      if (field.DataType == dtBLOB) {
        // The open returns the memo's length, which sizes the string that GetBlob fills from
        // offset 0. FreeBlob then ends the open while the record still holds this row.
        const std::int32_t size = cursor.OpenBlob(static_cast<std::uint16_t>(pos), record.data(), 1);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        cursor.GetBlob(static_cast<std::uint16_t>(pos), record.data(), 0, bytes.data(), size);
        cursor.FreeBlob(static_cast<std::uint16_t>(pos), record.data());
        row += bytes;
        continue;
      }
      // The zero fill ends a text shorter than the array, since the last branch reads the bytes as
      // a C string.
      std::uint8_t value[512] = {};
      bool blank = true;
      cursor.Layout().GetField(pos, record.data(), value, blank);
      if (blank) {
        row += "NULL";
      } else if (field.DataType == dtINTEGER) {
        // Integers are decoded here and memos above; a field of another type is taken as text, so
        // tables read through this helper need columns of these kinds.
        row += std::to_string(DecodeInt32(value));
      } else {
        row += reinterpret_cast<const char*>(value);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// An integer and a memo parameter in one buffer.
struct TTwoParameters {
  // Builds the 14-byte buffer by hand. Byte 0 is set to 1 ahead of the integer in bytes 1 to 4;
  // byte 5 is set to 1 ahead of the memo's length in bytes 6 to 9 and its BLOB number in bytes 10
  // to 13. BLOB numbers count from 1, so 1 names blobs[0].
  TTwoParameters(std::int32_t number, std::string memo) : text(std::move(memo)) {
    definitions[0].DataType = dtINTEGER;
    definitions[0].DataSize = 4;
    definitions[0].Offset = 0;
    definitions[1].DataType = dtBLOB;
    definitions[1].SubType = stMEMO;
    definitions[1].DataSize = 8;
    definitions[1].Offset = 5;
    buffer.assign(14, 0);
    buffer[0] = 1;
    EncodeInt32(buffer.data() + 1, number);
    buffer[5] = 1;
    EncodeInt32(buffer.data() + 6, static_cast<std::int32_t>(text.size()));
    EncodeInt32(buffer.data() + 10, 1);
    // A view into this object's own text: a copied struct would still point at the source's
    // string, so build one where it is used.
    blobs[0] = text;
  }
  // The memo's characters stay in this object, which must therefore outlive the execution. A
  // temporary passed straight to Run does, as it lives to the end of the full expression.
  TStatementParameters View() const {
    return {.Count = 2, .Params = definitions, .Buffer = buffer, .BlobValues = blobs};
  }
  std::string text;
  TFieldDefinition definitions[2];
  std::vector<std::uint8_t> buffer;
  std::string_view blobs[1];
};

// The parameter picks the directory under test: false keeps the local session's own, true replaces
// it with one from a loopback client on the same folder. Tests go through directory_ alone and so
// run unchanged both ways.
class StatementInterfaceTest : public ::testing::TestWithParam<bool> {
 protected:
  StatementInterfaceTest() {
    engine_.ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
    engine_.Initialize("vedrix.lck");
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", folder_.Path(), false, false, false);
    if (GetParam()) {
      // From here one engine plays both sides. It is marked as a server before the loopback
      // database is built on it, and directory_ then comes from the loopback's client; the
      // directory opened above stays open in session_.
      engine_.SetIsServer(true);
      session_->SetInsideEngine(true);
      loopback_ = std::make_unique<TLoopbackDatabase>(engine_, folder_.Path());
      directory_ = &loopback_->NewClient();
    }
  }
  ~StatementInterfaceTest() override {
    // Members are destroyed only after this body, so the loopback is dropped by hand to go while
    // the engine still counts as a server.
    loopback_.reset();
    engine_.SetIsServer(false);
  }

  // Returns the statement's own cursor, the one ResultCursor gives, or null for a statement
  // without a result such as CREATE TABLE. Callers do not free it.
  TCursorInterface* Run(TStatementInterface& statement, const std::string& sql,
                        const TStatementParameters& parameters = {}) {
    statement.PrepareStatement(sql);
    std::string plan;
    return statement.ExecuteStatement(parameters, false, plan);
  }

  // The opens of the served folder's directories in the engine's local
  // sessions (the server's sessions among them).
  std::int32_t LocalDirectoryOpens() {
    std::int32_t opens = 0;
    for (std::size_t i = 0; i < engine_.DataSessionCount(); ++i) {
      auto* session = dynamic_cast<TDataSession*>(engine_.DataSession(i));
      if (session == nullptr || session->IsRemote()) continue;
      // Use counts are added up, not directories, so a repeated open that shares an entry still
      // raises the total.
      for (std::size_t d = 0; d < session->DataDirectoryCount(); ++d) opens += session->DataDirectory(d)->UseCount();
    }
    return opens;
  }

  // Declared first and so destroyed last, after the loopback that runs on it. The raw pointers
  // session_ and directory_ are not freed by this class.
  TDataEngine engine_;
  testing_files::TScratchDir folder_;
  TLocalDataSession* session_ = nullptr;
  TLocalQueryExecution execution_;
  std::unique_ptr<TLoopbackDatabase> loopback_;
  TDataDirectory* directory_ = nullptr;
};

TEST_P(StatementInterfaceTest, TheDirectoryHandsOutItsOwnKind) {
  auto statement = NewDataStatement(*directory_, execution_);
  EXPECT_EQ(statement->IsRemote(), GetParam());
  if (GetParam()) {
    EXPECT_NE(dynamic_cast<TRemoteStatement*>(statement.get()), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<TQueryStatement*>(statement.get()), nullptr);
  }
}

TEST_P(StatementInterfaceTest, ResultsAndParametersAreTheSameBothWays) {
  auto statement = NewDataStatement(*directory_, execution_);
  EXPECT_EQ(Run(*statement, "CREATE TABLE notes (id INTEGER, note MEMO, PRIMARY KEY (id))"), nullptr);
  EXPECT_EQ(statement->StatementType(), skCreateTable);
  EXPECT_EQ(statement->ResultCursor(), nullptr);
  statement->PrepareStatement("INSERT INTO notes VALUES (?, ?)");
  EXPECT_EQ(statement->ParametersCount(), 2);
  for (std::int32_t id = 1; id <= 3; ++id) {
    const TTwoParameters values(id, "note " + std::to_string(id));
    std::string plan;
    EXPECT_EQ(statement->ExecuteStatement(values.View(), false, plan), nullptr);
    EXPECT_EQ(statement->RowsAffected(), 1);
  }

  // A canned result, refilled by each execution.
  TCursorInterface* canned = Run(*statement, "SELECT note, id FROM notes WHERE id >= ? ORDER BY id DESC",
                                 TTwoParameters(2, "").View());
  // Both parameters are sent although the text has one marker. With 2 bound to it, ids 2 and 3
  // pass and the descending order puts 3 first.
  ASSERT_NE(canned, nullptr);
  EXPECT_EQ(canned, statement->ResultCursor());
  EXPECT_FALSE(statement->IsLiveResult());
  EXPECT_EQ(Rows(*canned), (std::vector<std::string>{"note 3|3", "note 2|2"}));
  std::string plan;
  // Executed without preparing again: 3 is bound to the same marker, and the cursor handed out
  // before now holds the new rows.
  TCursorInterface* again = statement->ExecuteStatement(TTwoParameters(3, "").View(), false, plan);
  EXPECT_EQ(again, canned);
  EXPECT_EQ(Rows(*again), (std::vector<std::string>{"note 3|3"}));
  EXPECT_EQ(statement->RowsAffected(), 1);

  // A live result with a computed column: the table itself, mapped.
  statement->SetWantLiveResult(true);
  TCursorInterface* live = Run(*statement, "SELECT id, id * 10 AS tenfold FROM notes WHERE id <> 2");
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(statement->IsLiveResult());
  EXPECT_EQ(Rows(*live), (std::vector<std::string>{"1|10", "3|30"}));
  // The table holds three records, but the count covers just the two that pass the condition.
  EXPECT_EQ(live->RecordCount(), 2);
}

TEST_P(StatementInterfaceTest, AParameterOutsideItsBufferIsRefused) {
  auto statement = NewDataStatement(*directory_, execution_);
  Run(*statement, "CREATE TABLE notes (id INTEGER, note MEMO)");
  statement->PrepareStatement("INSERT INTO notes VALUES (?, ?)");
  TTwoParameters beyond(1, "text");
  // From offset 7 the leading byte and 8 data bytes would take bytes 7 to 15, two more than the 14
  // there are.
  beyond.definitions[1].Offset = 7;  // its handle runs past the buffer
  TTwoParameters unknown(1, "text");
  EncodeInt32(unknown.buffer.data() + 10, 2);  // no second BLOB value
  for (const TTwoParameters* values : {&beyond, &unknown}) {
    std::string plan;
    try {
      statement->ExecuteStatement(values->View(), false, plan);
      ADD_FAILURE() << "executed";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_SQLEXEC) << e.ErrorMessage();
    }
  }
  // Neither refused insert left a record, and the statement still works after the errors.
  EXPECT_EQ(Rows(*Run(*statement, "SELECT * FROM notes")), std::vector<std::string>{});
}

// Preparing a live SELECT again and again leaves no directory open behind
// on the server: each result's open goes with the result.
TEST_P(StatementInterfaceTest, RepreparedLiveResultsLeaveNoOpensBehind) {
  auto statement = NewDataStatement(*directory_, execution_);
  Run(*statement, "CREATE TABLE t (id INTEGER)");
  Run(*statement, "INSERT INTO t VALUES (7)");
  statement->SetWantLiveResult(true);
  ASSERT_EQ(Rows(*Run(*statement, "SELECT * FROM t")), std::vector<std::string>{"7"});
  // Counted while one live result is already open, so replacing it five times must keep the total;
  // one open left behind per run would end 5 higher.
  const std::int32_t opens = LocalDirectoryOpens();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Rows(*Run(*statement, "SELECT * FROM t")), std::vector<std::string>{"7"});
    ASSERT_TRUE(statement->IsLiveResult());
  }
  EXPECT_EQ(LocalDirectoryOpens(), opens);
  statement.reset();
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, StatementInterfaceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace vedrix::test
