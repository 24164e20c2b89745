/*
 * Checks which maintenance events a cursor sends while it optimises, repairs or indexes a small
 * table, and what the handlers' answers do to that table. Each test fills an event set with
 * handlers and ties it to an exclusive cursor through a scope object. The scope's Send answers are
 * then passed into the maintenance call as its switches. Afterwards the rows are read back to see
 * whether the table was kept, rebuilt or thinned out.
 */
#include "engine/components/maintenance_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lib/engine_error.h"
#include "engine_table_util.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::EngineTableTest;

class MaintenanceEventsTest : public EngineTableTest {
 protected:
  // Leaves ids 1 to 50, so each code from 0 to 9 occurs five times; the row and question counts in
  // the tests rest on this.
  void SetUp() override {
    EngineTableTest::SetUp();
    db_->Execute("CREATE TABLE stock (id INTEGER, code INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    for (int i = 1; i <= 60; ++i) {
      // Codes repeat every 10 records.
      db_->Execute("INSERT INTO stock (id, code, name) VALUES (" + std::to_string(i) + ", " +
                   std::to_string(i % 10) + ", 'item " + std::to_string(i) + "')");
    }
    db_->Execute("DELETE FROM stock WHERE id > 50");
  }
};

TEST_F(MaintenanceEventsTest, OptimiseReportsProgressOnlyWhileTheScopeLasts) {
  std::vector<std::uint16_t> progress;
  TMaintenanceEvents events;
  events.OnProgress = [&](std::uint16_t percent) { progress.push_back(percent); };
  auto cursor = Cursor("stock", true, false);
  {
    TCursorEventScope scope(*cursor, events);
    // A Send answer is true just for an event that has a handler, here progress alone.
    EXPECT_TRUE(scope.SendProgress());
    EXPECT_FALSE(scope.SendLog());
    EXPECT_FALSE(scope.SendDataLost());
    EXPECT_EQ(cursor->OptimizeTable("", true, scope.SendProgress()), 50);
  }
  // Stops the test here when nothing was reported, because back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Gone with the scope.
  progress.clear();
  cursor->OptimizeTable("", true);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(Rows("stock").size(), 50u);
}

TEST_F(MaintenanceEventsTest, AProgressHandlerThatRaisesFailsTheOptimiseAndKeepsTheTable) {
  // Read through a cursor that is gone before the exclusive one is made.
  const std::vector<std::string> before = Rows("stock");
  TMaintenanceEvents events;
  events.OnProgress = [](std::uint16_t percent) {
    // Raises part-way, after lower percentages have been let through.
    if (percent >= 50) throw EDatabaseError("stopped by the user");
  };
  auto cursor = Cursor("stock", true, false);
  {
    TCursorEventScope scope(*cursor, events);
    EXPECT_ANY_THROW(cursor->OptimizeTable("", true, true));
  }
  EXPECT_EQ(Rows("stock"), before);
}

TEST_F(MaintenanceEventsTest, RepairSendsItsStepsAndLogLines) {
  std::vector<std::string> steps;
  std::vector<std::string> lines;
  TMaintenanceEvents events;
  events.OnSteppedProgress = [&](const std::string& step, std::uint16_t percent) {
    steps.push_back(step + " " + std::to_string(percent));
  };
  events.OnLog = [&](const std::string& line) { lines.push_back(line); };
  auto cursor = Cursor("stock", true, false);
  // Declared after the cursor and the events, so it is destroyed before both.
  TCursorEventScope scope(*cursor, events);
  EXPECT_TRUE(cursor->RepairTable(false, false, scope.SendProgress(), scope.SendLog(), true, false));
  EXPECT_FALSE(steps.empty());
  ASSERT_FALSE(lines.empty());
  const bool names_table = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("stock") != std::string::npos;
  });
  EXPECT_TRUE(names_table) << lines.front();
}

TEST_F(MaintenanceEventsTest, DataLostQuestionsStopOrGoOnWithTheIndexBuild) {
  struct Case {
    bool go_on;
    bool stop_asking;
    int expected_questions;
    bool index_added;
  };
  // 50 records, codes 0..9 five times: 40 later duplicates.
  const Case cases[] = {{false, false, 1, false}, {true, true, 1, true}, {true, false, 40, true}};
  for (const Case& c : cases) {
    int questions = 0;
    TMaintenanceEvents events;
    events.OnDataLost = [&](TDataLossCause cause, const std::string& context, bool& go_on, bool& stop_asking) {
      ++questions;
      EXPECT_EQ(cause, dlKeyViolation);
      EXPECT_EQ(context, "ByCode");
      // The question arrives with go_on already true, so a handler that leaves it alone lets the
      // build continue.
      EXPECT_TRUE(go_on);
      go_on = c.go_on;
      stop_asking = c.stop_asking;
    };
    auto cursor = Cursor("stock", true);
    TIndexDefinition index;
    index.IndexName = "ByCode";
    index.KeyUnique = true;
    // Field numbers start at 1, so 2 is the code column.
    index.KeyFields[0] = 2;
    {
      TCursorEventScope scope(*cursor, events);
      TIndexBuildOptions options;
      options.SendDataLost = scope.SendDataLost();
      try {
        cursor->AddSecondaryIndex(index, options);
      } catch (const EVEDRIXEngineError&) {
        // A stopped build may report its stop.
      }
    }
    EXPECT_EQ(questions, c.expected_questions) << c.go_on << c.stop_asking;
    // The primary key is not in this count: a stopped build must not give 1.
    const bool added = cursor->DataTable()->Headers().IndexCount() == 1;
    EXPECT_EQ(added, c.index_added) << c.go_on << c.stop_asking;
    if (added) {
      EXPECT_EQ(Rows(*cursor).size(), 10u);
      // Has to go before the duplicates return, since its unique key would refuse them and the
      // next case adds the same name.
      cursor->DeleteIndex("ByCode");
    } else {
      EXPECT_EQ(Rows(*cursor).size(), 50u);
    }
    // Ends the exclusive use of the table before the inserts below.
    cursor.reset();
    if (added) {
      // Put the dropped duplicates back for the next case.
      for (int i = 11; i <= 50; ++i)
        db_->Execute("INSERT INTO stock (id, code, name) VALUES (" + std::to_string(i) + ", " +
                     std::to_string(i % 10) + ", 'item " + std::to_string(i) + "')");
    }
  }
}

}  // namespace
}  // namespace vedrix
