// A server engine's own events and figures through the component layer:
// a due scheduled event runs through the engine component's
// OnServerScheduledEvent, whose handler here runs an SQL script on a
// server database; a handler that raises fails its run without stopping
// the other events or its own next run; the log handlers as the server's
// log store; and the server's memory figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component_test_util.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/server/in_process_server.h"
#include "engine/server/client/admin_client.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/server_administration.h"
#include "platform/date_utils.h"
#include "platform/exceptions.h"
#include "platform/system_info.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::TScratchDir;

class ServerEngineTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    TVEDRIXEngineInstance& instance = Instance();
    UseInProcessServer(instance);
    instance.SetEngineType(TEngineType::etServer);
    instance.SetServerMainAddress("127.0.0.1");
    instance.SetServerMainPort(0);
    instance.SetServerAdminAddress("127.0.0.1");
    instance.SetServerAdminPort(0);
    instance.SetServerConfigFileName(dir_.File("server"));
    instance.SetActive(true);
    server_ = ServerOf(Core());
    ASSERT_NE(server_, nullptr);
    Globals().Engine()->SetOnServerLogEvent(
        [this, expected = &instance](TVEDRIXEngineInstance& sender, const TDataLogRecord& record) {
          EXPECT_EQ(&sender, expected);
          std::lock_guard guard(log_lock_);
          log_.push_back(record);
        });
  }

  // The log records of the scheduled events, as "category text".
  std::vector<std::string> EventLog() {
    std::lock_guard guard(log_lock_);
    std::vector<std::string> out;
    for (const TDataLogRecord& record : log_) {
      if (record.EventType == leScheduledEvent) out.push_back(std::to_string(record.Category) + " " + record.Text);
    }
    return out;
  }

  // One check of the scheduled events, as the server's timer makes it, and
  // the end of the runs it started.
  void CheckEvents() {
    server_->ScheduledEvents().CheckScheduledEvents();
    server_->ScheduledEvents().WaitForRuns();
  }

  // Due at every check a minute after its last completed run, today.
  static TEventSettings EveryMinute() {
    TEventSettings event;
    event.RunType = skMinute;
    event.Interval = 1;
    const double today = std::floor(LocalNow());
    event.StartDate = today - 1;
    event.EndDate = today + 2;
    event.StartTime = 0;
    event.EndTime = 0.99999;
    return event;
  }

  TScratchDir dir_;
  TDataServer* server_ = nullptr;
  std::mutex log_lock_;
  std::vector<TDataLogRecord> log_;
};

TEST_F(ServerEngineTest, AScheduledEventRunsSqlThroughTheEngineComponent) {
  TServerAdministration control(*server_);
  const std::string sales = dir_.File("sales");
  std::filesystem::create_directories(sales);
  control.AddDatabase("Sales", "the sales figures", sales);
  {
    TVEDRIXDatabase setup;
    setup.SetDatabaseName("Setup");
    setup.SetDirectory(sales);
    setup.Execute("CREATE TABLE Tally (Id INTEGER, Note VARCHAR(20), PRIMARY KEY (Id))");
  }
  control.AddEvent("Tally", EveryMinute());
  control.AddEvent("Broken", EveryMinute());

  std::atomic<int> tally_runs{0};
  std::atomic<int> broken_runs{0};
  Globals().Engine()->SetOnServerScheduledEvent(
      [&](TVEDRIXEngineInstance& sender, const std::string& name, bool& completed) {
        EXPECT_FALSE(completed);
        if (name == "Broken") {
          ++broken_runs;
          throw EDatabaseError("the archive is gone");
        }
        ++tally_runs;
        // The event's own session on the server database named by the
        // configuration.
        std::string description;
        std::string path;
        TServerAdministration(*ServerOf(sender.Handle())).GetDatabase("Sales", description, path);
        TVEDRIXSession session("Event_" + name);
        TVEDRIXDatabase database;
        database.SetSessionName(session.SessionName());
        database.SetDatabaseName("EventDB");
        database.SetDirectory(path);
        TVEDRIXQuery script;
        script.SetSessionName(session.SessionName());
        script.SetDatabaseName("EventDB");
        script.SetSQL("INSERT INTO Tally (Id, Note) VALUES (" + std::to_string(tally_runs.load()) +
                      ", 'first');\nUPDATE Tally SET Note = 'done' WHERE Id = " + std::to_string(tally_runs.load()));
        script.ExecSQL();
        completed = true;
      });

  CheckEvents();
  EXPECT_EQ(tally_runs, 1);
  EXPECT_EQ(broken_runs, 1);
  TEventSettings read;
  double tally_last = 0;
  double broken_last = -1;
  control.GetEvent("Tally", read, tally_last);
  control.GetEvent("Broken", read, broken_last);
  EXPECT_NEAR(tally_last, LocalNow(), 1.0 / 24 / 60);
  EXPECT_EQ(broken_last, 0);  // a failed run is no run
  const std::vector<std::string> log = EventLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "2 Scheduled event Broken error [the archive is gone]"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "0 Scheduled event Tally completed"), log.end());

  {
    // The script's effect is in the server database for everyone.
    TVEDRIXDatabase reader;
    reader.SetDatabaseName("Reader");
    reader.SetDirectory(sales);
    TVEDRIXQuery count;
    count.SetDatabaseName("Reader");
    count.SetSQL("SELECT COUNT(*), MIN(Note) FROM Tally");
    count.Open();
    EXPECT_EQ(count.Fields()[0].AsString(), "1");
    EXPECT_EQ(count.Fields()[1].AsString(), "done");
  }

  // The next check runs the failed event again; the one that completed a
  // moment ago waits for its minute.
  CheckEvents();
  EXPECT_EQ(broken_runs, 2);
  EXPECT_EQ(tally_runs, 1);

  // Without a handler a due event does not complete and stays due.
  Globals().Engine()->SetOnServerScheduledEvent(nullptr);
  CheckEvents();
  control.GetEvent("Broken", read, broken_last);
  EXPECT_EQ(broken_last, 0);
  EXPECT_EQ(EventLog().back(), "1 Scheduled event Broken did not complete");
}

TEST_F(ServerEngineTest, StoppingTheEngineWaitsForARunningEvent) {
  TServerAdministration(*server_).AddEvent("Slow", EveryMinute());
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::string failure = "none";
  Globals().Engine()->SetOnServerScheduledEvent([&](TVEDRIXEngineInstance&, const std::string&, bool& completed) {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    try {
      // A session of its own, started while the engine is being stopped.
      TVEDRIXSession session("Late");
      session.Open();
      EXPECT_TRUE(session.Active());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    finished = true;
    completed = true;
  });
  server_->ScheduledEvents().CheckScheduledEvents();
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Instance().SetActive(false);
  EXPECT_TRUE(finished);
  EXPECT_EQ(failure, "none");
  EXPECT_FALSE(Instance().Active());
}

TEST_F(ServerEngineTest, TheLogHandlersAreTheServersLogStore) {
  TServerAdministration control(*server_);
  EXPECT_EQ(control.GetLogCount(), 0);
  EXPECT_EQ(EncodeLogRecord(control.GetLogRecord(1)), (std::array<std::uint8_t, kDataLogRecordSize>{}));

  Globals().Engine()->SetOnServerLogCount([this](TVEDRIXEngineInstance&, std::int32_t& count) {
    std::lock_guard guard(log_lock_);
    count = static_cast<std::int32_t>(log_.size());
  });
  Globals().Engine()->SetOnServerLogRecord([this](TVEDRIXEngineInstance&, std::int32_t number, TDataLogRecord& record) {
    std::lock_guard guard(log_lock_);
    if (number >= 1 && number <= static_cast<std::int32_t>(log_.size()))
      record = log_[static_cast<std::size_t>(number - 1)];
  });
  control.StopServer();
  control.StartServer();
  const std::int32_t count = control.GetLogCount();
  ASSERT_GE(count, 2);
  EXPECT_EQ(control.GetLogRecord(count - 1).Text.rfind("Stopping server on address 127.0.0.1", 0), 0u);
  EXPECT_EQ(control.GetLogRecord(count).Text.rfind("Starting server on address 127.0.0.1", 0), 0u);

  // An administrator reads the same log through the admin listener.
  TRemoteSettings settings;
  settings.Port = server_->AdminPort();
  settings.Encrypted = true;
  settings.UserName = "Admin";
  settings.Password = "QPOrelt";
  TRemoteSession remote(settings);
  remote.Connect();
  remote.Login();
  TAdminClient admin(&remote);
  EXPECT_GT(admin.GetLogCount(), count);  // the administrator's connect and login are logged too
  EXPECT_EQ(admin.GetLogRecord(count), control.GetLogRecord(count));
  remote.Logout();
}

TEST_F(ServerEngineTest, MemoryUsageIsTheProcessResidentSize) {
  TServerAdministration control(*server_);
  const double before = control.GetMemoryUsage();
  EXPECT_GT(before, 1 << 20);
  constexpr std::size_t kBlock = 64u << 20;
  std::vector<char> block(kBlock, 1);  // every page touched
  const double during = control.GetMemoryUsage();
  EXPECT_GE(during, before + 0.75 * kBlock);
  EXPECT_EQ(block[kBlock / 2], 1);
}

}  // namespace
}  // namespace vedrix
