// SQL statements against a second real process that changes, inserts and
// deletes records of their source table. A statement's scan holds the
// table read lock across stretches of rows: the writer cannot get in while
// a stretch is on, and the next execution of a statement sees every change
// made between the two, in its canned result as in its indexed WHERE,
// without a torn record.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cursor/cursor_fixture.h"
#include "cursor/versioned_rows.h"
#include "engine/lib/error_codes.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace vedrix {
namespace {

using cursor_testing::TTableUser;
using namespace cursor_testing::versioned_rows;

constexpr std::int32_t kRecords = 600;

// Number -> Version of a result, every row checked for a torn text.
std::map<std::int32_t, std::int32_t> Versions(TDataCursorBase* result) {
  std::map<std::int32_t, std::int32_t> seen;
  ForEachWholeRow(*dynamic_cast<TLocalDataCursor*>(result), [&seen](std::int32_t number, std::int32_t version) {
    EXPECT_TRUE(seen.emplace(number, version).second) << "record " << number << " twice";
  });
  return seen;
}

class StatementReadPassProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  StatementReadPassProcessTest() {
    cursor_testing::InitializeProcessTestEngine(engine_);
    CreateTable(engine_, dir_.Path(), "Rows", kRecords);
  }

  static TDataCursorBase* Run(TQueryStatement& statement) {
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    return result;
  }

  TDataEngine engine_;
  testing_files::TScratchDir dir_;
};

struct TProbe {
  test::TChildProcess* Writer = nullptr;
  int Calls = 0;
  bool Refused = false;
};

TEST_P(StatementReadPassProcessTest, ChangesBetweenStatementsAreSeenAndNoWriterGetsIntoAStretch) {
  const bool strict = GetParam();
  // The smallest data cache: the scans miss it and so hold the lock.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxDataBufferSize = 8192; });
  test::TChildProcess writer(
      [&](test::TChildChannel& channel) { return RunWriter(engine_, dir_.Path(), "Rows", strict, channel); });
  ASSERT_EQ(writer.Receive(), 'r');

  TTableUser reader(engine_, dir_.Path(), "Rows", strict);
  TLocalQueryExecution execution;
  // A canned result in an order no index gives, and an indexed WHERE.
  TQueryStatement canned(*reader.directory, execution);
  canned.PrepareStatement("SELECT Number, Version, Text FROM Rows ORDER BY Text");
  TQueryStatement ranged(*reader.directory, execution);
  ranged.PrepareStatement("SELECT Number, Version, Text FROM Rows WHERE Number BETWEEN 5 AND 25");

  std::map<std::int32_t, std::int32_t> all = Versions(Run(canned));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(all.at(10), 0);
  std::map<std::int32_t, std::int32_t> range = Versions(Run(ranged));
  EXPECT_EQ(range.size(), 21u);

  // Between two executions.
  writer.Send('s');
  ASSERT_EQ(writer.Receive(), 'd');
  all = Versions(Run(canned));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(all.at(10), 1);
  EXPECT_FALSE(all.contains(20));
  EXPECT_TRUE(all.contains(601));
  range = Versions(Run(ranged));
  EXPECT_EQ(range.size(), 20u);
  EXPECT_EQ(range.at(10), 1);
  EXPECT_FALSE(range.contains(20));

  // Inside the first stretch of a long scan the writer is refused.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaxReadLockCount = 6; });
  TProbe probe{&writer};
  canned.SetAbortProgressCallback(&probe, [](void* data, std::uint16_t percent, bool&) {
    auto& p = *static_cast<TProbe*>(data);
    if (p.Calls++ != 0 || percent >= 100) return;
    p.Writer->Send('p');
    p.Refused = p.Writer->Receive() == 'b';
  });
  all = Versions(Run(canned));
  EXPECT_GT(probe.Calls, 1);
  EXPECT_TRUE(probe.Refused) << "a writer got in while the statement's scan held the lock";
  EXPECT_EQ(all.at(300), 0);
  EXPECT_TRUE(all.contains(301));

  writer.Send('l');
  ASSERT_EQ(writer.Receive(), 'd');
  all = Versions(Run(canned));
  EXPECT_EQ(all.at(400), 2);
  EXPECT_FALSE(all.contains(450));
  EXPECT_TRUE(all.contains(602));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecords));
  writer.Send('q');
  EXPECT_EQ(writer.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndStrict, StatementReadPassProcessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Strict") : std::string("Plain");
                         });

}  // namespace
}  // namespace vedrix
