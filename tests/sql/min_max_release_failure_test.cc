// MIN and MAX over an indexed column read from the index's end and switch
// the source cursor back to its index afterwards. When the read fails and
// switching back fails as well (its reads and its release of the table read
// lock), the read's error reaches the caller and the process goes on; a
// switch back that failed on the normal way out would be reported. Reads
// behind the data file's header and every unlock fail through the file
// layer's seam; a sweep lets them begin at every step of the statement, so
// that some begin inside the MIN/MAX read and the switch back fails while
// that read's error is on its way out.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_test_util.h"
#include "cursor/cursor_fixture.h"
#include "cursor/release_faults.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;

constexpr std::int32_t kRows = 60;

class MinMaxReleaseFailureTest : public ::testing::Test {
 protected:
  MinMaxReleaseFailureTest() : installed_(faults_) {
    cursor_testing::InitializeProcessTestEngine(engine_);
    session_ = StartLocalDataSession(engine_);
    directory_ = session_->OpenDataDirectory("db", dir_.Path(), false, false, false);
    Run("CREATE TABLE T (A INTEGER, B INTEGER)");
    Run("CREATE INDEX IB ON T (B)");
    for (std::int32_t n = 1; n <= kRows; ++n) {
      Run("INSERT INTO T (A, B) VALUES (" + std::to_string(n) + ", " + std::to_string(1000 - n * 7) + ")");
    }
  }
  ~MinMaxReleaseFailureTest() override { faults_.Heal(); }

  TDataCursorBase* Run(TQueryStatement& statement) {
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    return result;
  }
  void Run(const std::string& sql) {
    TQueryStatement statement(*directory_, execution_);
    statement.PrepareStatement(sql);
    Run(statement);
  }
  // The one integer of a one-row result.
  static std::int32_t Value(TDataCursorBase* result) {
    auto& cursor = dynamic_cast<TCursorInterface&>(*result);
    std::vector<std::uint8_t> row(cursor.Layout().RecordSize(), 0);
    cursor.SetToBegin();
    EXPECT_EQ(cursor.GetNextRecord(row.data()), 0);
    std::int32_t value = 0;
    bool blank = true;
    cursor.Layout().GetField(1, row.data(), &value, blank);
    EXPECT_FALSE(blank);
    return value;
  }
  // Drops the table's cached blocks (all cursors of the directory share
  // them), so that the next read goes to the file and takes the lock.
  void DropCaches() {
    TLocalDataCursor cursor(*directory_);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    cursor.FreeBuffers(false, false, false);
  }

  cursor_testing::TFailingReleases faults_;
  TScopedFileOperations installed_;
  TDataEngine engine_;
  testing_files::TScratchDir dir_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  TLocalQueryExecution execution_;
};

TEST_F(MinMaxReleaseFailureTest, TheReadErrorReachesTheCallerWhenSwitchingBackFailsToo) {
  struct TCase {
    const char* sql;
    std::int32_t expected;
  };
  for (const TCase c : {TCase{"SELECT MIN(B) FROM T", 1000 - kRows * 7}, TCase{"SELECT MAX(B) FROM T", 993}}) {
    SCOPED_TRACE(c.sql);
    TQueryStatement statement(*directory_, execution_);
    statement.PrepareStatement(c.sql);
    EXPECT_EQ(Value(Run(statement)), c.expected);

    DropCaches();
    const int unlocks_before = faults_.FailedUnlocks();
    faults_.Arm(".dat");
    const std::int32_t code = CodeOf([&] { Run(statement); });
    faults_.Heal();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, VEDRIX_READUNLOCK);
    EXPECT_GT(faults_.FailedUnlocks(), unlocks_before);

    // Healed, the same statement answers again.
    DropCaches();
    EXPECT_EQ(Value(Run(statement)), c.expected);
  }
}

// The failures begin at every step of the statement in turn: among them
// the steps inside the MIN/MAX read, whose error is then under way while
// the switch back fails as well. Each run ends with the right value or with
// the error, never by ending the process, and the statement answers again.
TEST_F(MinMaxReleaseFailureTest, FailuresFromEveryStepOnLeaveTheProcessRunning) {
  for (const bool strict : {false, true}) {
    for (const char* sql : {"SELECT MIN(B) FROM T", "SELECT MAX(B) FROM T"}) {
      SCOPED_TRACE(std::string(sql) + (strict ? ", strict change detection" : ""));
      session_->SetStrictChangeDetection(strict);
      TQueryStatement statement(*directory_, execution_);
      statement.PrepareStatement(sql);
      const std::int32_t expected = Value(Run(statement));
      int failed_runs = 0;
      bool answered = false;
      for (int after = 0; after < 400 && !answered; ++after) {
        SCOPED_TRACE("failing after " + std::to_string(after) + " steps");
        DropCaches();
        faults_.Arm(".dat", after);
        TDataCursorBase* result = nullptr;
        const std::int32_t code = CodeOf([&] { result = Run(statement); });
        faults_.Heal();
        if (code == 0) {
          answered = true;
          EXPECT_EQ(Value(result), expected);
        } else {
          ++failed_runs;
        }
        DropCaches();
        EXPECT_EQ(Value(Run(statement)), expected);
      }
      EXPECT_TRUE(answered);
      EXPECT_GT(failed_runs, 0);
    }
  }
}

}  // namespace
}  // namespace vedrix
