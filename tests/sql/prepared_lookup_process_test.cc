// A prepared point lookup and a prepared key range, each executed again
// 1,000 times with new parameter values while a second real process
// changes, deletes and inserts rows of their table between the executions:
// every execution answers what a freshly prepared statement answers at the
// same moment, and what the writer's changes make the table hold. A
// re-execution keeps the placement of its WHERE condition from the first
// and only applies the new values; a lookup for a row the writer deleted
// finds nothing, one for a row it inserted finds that row.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor/cursor_fixture.h"
#include "cursor/versioned_rows.h"
#include "engine/cursor/record_layout.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace vedrix {
namespace {

using cursor_testing::TTableUser;
using namespace cursor_testing::versioned_rows;

constexpr std::int32_t kRecords = 600;
constexpr std::int32_t kSteps = 1000;

// Step `i`'s change: record Changed() to version Version() (versions stay
// small: a version is also a letter of the row's text); every seventh step
// also deletes record Deleted() and appends number Inserted() at version 0.
std::int32_t Changed(std::int32_t i) { return i * 37 % 400 + 1; }
std::int32_t Version(std::int32_t i) { return i % 25 + 1; }
std::int32_t Deleted(std::int32_t i) { return 401 + i / 7; }
std::int32_t Inserted(std::int32_t i) { return 1000 + i; }
bool DeletesAndInserts(std::int32_t i) { return i % 7 == 0; }

// The writer: opens the table, answers 'r', then makes step i's change for
// the i-th 'c' and answers 'd', until the channel closes.
int RunStepWriter(TDataEngine& engine, const std::string& path, test::TChildChannel& channel) {
  TTableUser user(engine, path, "Rows", false);
  Record r(user.cursor->Layout().RecordSize(), 0);
  channel.Send('r');
  std::int32_t i = 0;
  while (channel.Receive() == 'c') {
    ++i;
    TLocalDataCursor& cursor = *user.cursor;
    // The first 600 physical records are numbered as their rows.
    cursor.SetCurrentRecordForChange(Changed(i));
    cursor.BeginEdit(r.data(), false);
    Fill(cursor, r, Changed(i), Version(i));
    cursor.ModifyRecord(r.data());
    if (DeletesAndInserts(i)) {
      cursor.SetCurrentRecordForChange(Deleted(i));
      cursor.BeginEdit(r.data(), false);
      cursor.DeleteRecord(r.data());
      Append(cursor, Inserted(i), 0);
    }
    channel.Send('d');
  }
  return 0;
}

// The rows of a result as "Number:Version", each checked for a torn text.
std::vector<std::string> Rows(TDataCursorBase* result) {
  std::vector<std::string> rows;
  ForEachWholeRow(*dynamic_cast<TLocalDataCursor*>(result), [&rows](std::int32_t number, std::int32_t version) {
    rows.push_back(std::to_string(number) + ":" + std::to_string(version));
  });
  return rows;
}

// Integer parameters for the engine's statements.
class TIntParameters {
 public:
  TStatementParameters Bind(const std::vector<std::int32_t>& values) {
    definitions_.assign(values.size(), TFieldDefinition{});
    buffer_.assign(values.size() * 5, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      definitions_[i].DataType = dtINTEGER;
      definitions_[i].DataSize = 4;
      definitions_[i].Offset = static_cast<std::uint16_t>(i * 5);
      buffer_[i * 5] = 1;
      std::memcpy(buffer_.data() + i * 5 + 1, &values[i], 4);
    }
    return {.Count = static_cast<std::uint16_t>(values.size()), .Params = definitions_, .Buffer = buffer_,
            .BlobValues = {}};
  }

 private:
  std::vector<TFieldDefinition> definitions_;
  std::vector<std::uint8_t> buffer_;
};

std::vector<std::string> Execute(TQueryStatement& statement, const std::vector<std::int32_t>& values) {
  TIntParameters parameters;
  TDataCursorBase* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, parameters.Bind(values), false, plan);
  return Rows(result);
}

constexpr const char* kLookup = "SELECT Number, Version, Text FROM Rows WHERE Number = ?";
constexpr const char* kRange = "SELECT Number, Version, Text FROM Rows WHERE Number BETWEEN ? - 2 AND ? + 2";

TEST(PreparedLookupProcessTest, ReExecutionsAnswerAsFreshStatementsWhileAnotherProcessChangesTheTable) {
  TDataEngine engine;
  testing_files::TScratchDir dir;
  cursor_testing::InitializeProcessTestEngine(engine);
  CreateTable(engine, dir.Path(), "Rows", kRecords);
  test::TChildProcess writer(
      [&](test::TChildChannel& channel) { return RunStepWriter(engine, dir.Path(), channel); });
  ASSERT_EQ(writer.Receive(), 'r');

  TTableUser reader(engine, dir.Path(), "Rows", false);
  TLocalQueryExecution execution;
  TQueryStatement lookup(*reader.directory, execution);
  lookup.PrepareStatement(kLookup);
  TQueryStatement range(*reader.directory, execution);
  range.PrepareStatement(kRange);
  // What the table holds: number -> version.
  std::map<std::int32_t, std::int32_t> table;
  for (std::int32_t n = 1; n <= kRecords; ++n) table[n] = 0;
  const auto expected = [&](std::int32_t from, std::int32_t to) {
    std::vector<std::string> rows;
    for (auto it = table.lower_bound(from); it != table.end() && it->first <= to; ++it) {
      rows.push_back(std::to_string(it->first) + ":" + std::to_string(it->second));
    }
    return rows;
  };

  for (std::int32_t i = 1; i <= kSteps; ++i) {
    writer.Send('c');
    ASSERT_EQ(writer.Receive(), 'd') << "step " << i;
    table[Changed(i)] = Version(i);
    std::vector<std::int32_t> keys{Changed(i), Changed(i) + 1, Deleted(i)};
    if (DeletesAndInserts(i)) {
      table.erase(Deleted(i));
      table[Inserted(i)] = 0;
      keys.push_back(Inserted(i));
    }
    for (std::int32_t key : keys) {
      SCOPED_TRACE("step " + std::to_string(i) + ", key " + std::to_string(key));
      const std::vector<std::string> kept = Execute(lookup, {key});
      ASSERT_EQ(kept, expected(key, key));
      const std::vector<std::string> kept_range = Execute(range, {key, key});
      ASSERT_EQ(kept_range, expected(key - 2, key + 2));
      // A statement prepared now answers the same (every tenth step: a
      // fresh preparation opens the table again).
      if (i % 10 == 0) {
        TQueryStatement fresh(*reader.directory, execution);
        fresh.PrepareStatement(kLookup);
        ASSERT_EQ(Execute(fresh, {key}), kept);
        TQueryStatement fresh_range(*reader.directory, execution);
        fresh_range.PrepareStatement(kRange);
        ASSERT_EQ(Execute(fresh_range, {key, key}), kept_range);
      }
    }
  }
  writer.Send('q');
  EXPECT_EQ(writer.Wait(), 0);
}

}  // namespace
}  // namespace vedrix
