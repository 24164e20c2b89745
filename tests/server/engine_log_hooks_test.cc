// The server reports its log and runs its scheduled events through the
// engine object's hooks, with no component in between: every log record
// reaches the engine's log hook in its packed form, administrators read the
// log from the engine's count and record hooks, and a due event runs
// through the engine's scheduled-event hook, whose answer decides whether
// the run counts. A client engine's hooks hear nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "configuration_test_support.h"
#include "engine/core/engine.h"
#include "engine/server/wire/data_log_record.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/scheduled_events.h"
#include "platform/date_utils.h"

namespace vedrix {
namespace {

// What the engine's hooks saw.
struct THookLog {
  std::mutex Lock;
  std::vector<TDataLogRecord> Records;
  std::vector<std::string> Events;
  std::int32_t Count = 0;
};

void InstallHooks(TDataEngine& engine, THookLog& log) {
  engine.SetServerLogEventCallback(&log, [](void* c, const TServerLogRecordBytes& bytes) {
    auto& log = *static_cast<THookLog*>(c);
    std::lock_guard guard(log.Lock);
    log.Records.push_back(DecodeLogRecord(bytes));
  });
  engine.SetServerLogCountCallback(&log, [](void* c, std::int32_t& count) {
    auto& log = *static_cast<THookLog*>(c);
    std::lock_guard guard(log.Lock);
    count = static_cast<std::int32_t>(log.Records.size());
  });
  engine.SetServerLogRecordCallback(&log, [](void* c, std::int32_t number, TServerLogRecordBytes& bytes) {
    auto& log = *static_cast<THookLog*>(c);
    std::lock_guard guard(log.Lock);
    if (number >= 1 && number <= static_cast<std::int32_t>(log.Records.size()))
      bytes = EncodeLogRecord(log.Records[static_cast<std::size_t>(number - 1)]);
  });
  engine.SetServerScheduledEventCallback(&log, [](void* c, const std::string& name, bool& completed) {
    auto& log = *static_cast<THookLog*>(c);
    std::lock_guard guard(log.Lock);
    log.Events.push_back(name + (completed ? " completed on entry" : ""));
    completed = name != "Stuck";
  });
}

class EngineLogHooks : public testing::Test {
 protected:
  void SetUp() override {
    engine_.Initialize(folder_ / "vedrix.lck");
    // The server below is this test's own, not one the engine starts.
    engine_.IsServer = true;
    InstallHooks(engine_, log_);
    TServerParams params;
    params.ServerName = "Hooks";
    params.ServerMainAddress = "127.0.0.1";
    params.ServerConfigFileName = folder_ / "hooks";
    server_ = std::make_unique<TDataServer>(engine_, params);
  }

  std::vector<TDataLogRecord> Records() {
    std::lock_guard guard(log_.Lock);
    return log_.Records;
  }
  std::vector<std::string> Events() {
    std::lock_guard guard(log_.Lock);
    return log_.Events;
  }
  std::vector<std::string> EventLog() {
    std::vector<std::string> out;
    for (const TDataLogRecord& record : Records())
      if (record.EventType == leScheduledEvent) out.push_back(std::to_string(record.Category) + " " + record.Text);
    return out;
  }

  static TEventSettings EveryMinute() {
    TEventSettings event;
    event.RunType = skMinute;
    event.Interval = 1;
    const double today = std::floor(LocalNow());
    event.StartDate = today - 1;
    event.EndDate = today + 2;
    event.EndTime = 0.99999;
    return event;
  }

  test::TScratchFolder folder_;
  TDataEngine engine_;
  THookLog log_;
  std::unique_ptr<TDataServer> server_;
};

TEST_F(EngineLogHooks, EveryLogRecordReachesTheEngineAndIsReadBackThroughIt) {
  server_->StartMainServer();
  server_->StopMainServer();
  const std::vector<TDataLogRecord> records = Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().Text.rfind("Starting server on address 127.0.0.1", 0), 0u);
  EXPECT_EQ(records.front().EventType, leServerStart);
  EXPECT_EQ(records.front().ServerVersion, kWireEngineVersion);
  EXPECT_EQ(records.back().Text.rfind("Stopping server on address 127.0.0.1", 0), 0u);

  // What administrators read is what the engine's hooks answer.
  EXPECT_EQ(server_->LogCount(), static_cast<std::int32_t>(records.size()));
  EXPECT_EQ(server_->LogRecordBytes(1), EncodeLogRecord(records.front()));
  EXPECT_EQ(server_->LogRecordBytes(999), TServerLogRecordBytes{});

  // A store of the server's own takes precedence over the engine's hooks.
  server_->SetLogStore({.Count = [] { return 7; }, .Record = {}});
  EXPECT_EQ(server_->LogCount(), 7);
}

TEST_F(EngineLogHooks, AScheduledEventRunsThroughTheEngineAndItsAnswerCounts) {
  server_->Configuration().AddEvent("Tally", EveryMinute());
  server_->Configuration().AddEvent("Stuck", EveryMinute());
  server_->ScheduledEvents().CheckScheduledEvents();
  server_->ScheduledEvents().WaitForRuns();
  std::vector<std::string> events = Events();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"Stuck", "Tally"}));  // Completed is false on entry

  // Only the completed run becomes the event's last run.
  TEventSettings read;
  double last_run = -1;
  bool running = true;
  ASSERT_TRUE(server_->Configuration().GetEvent("Tally", read, last_run, running));
  EXPECT_NEAR(last_run, LocalNow(), 1.0 / 24 / 60);
  ASSERT_TRUE(server_->Configuration().GetEvent("Stuck", read, last_run, running));
  EXPECT_EQ(last_run, 0);
  const std::vector<std::string> log = EventLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "0 Scheduled event Tally completed"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "1 Scheduled event Stuck did not complete"), log.end());
}

TEST(EngineLogHooksClient, AClientEngineHearsNothing) {
  test::TScratchFolder folder;
  TDataEngine engine;
  engine.Initialize(folder / "vedrix.lck");
  THookLog log;
  InstallHooks(engine, log);
  TServerParams params;
  params.ServerMainAddress = "127.0.0.1";
  params.ServerConfigFileName = folder / "client";
  TDataServer server(engine, params);
  server.Configuration().AddEvent("Tally", TEventSettings{});
  EXPECT_FALSE(engine.ServerScheduledEvent("Tally"));
  EXPECT_TRUE(log.Records.empty());
  EXPECT_TRUE(log.Events.empty());
  EXPECT_EQ(server.LogCount(), 0);
  EXPECT_EQ(server.LogRecordBytes(1), TServerLogRecordBytes{});
  // Starting the server makes the engine a server while it runs.
  server.StartMainServer();
  EXPECT_TRUE(engine.IsServer);
  server.StopMainServer();
  EXPECT_FALSE(engine.IsServer);
}

}  // namespace
}  // namespace vedrix
