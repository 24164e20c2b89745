// The remote half of the session component against a database server in
// this process on 127.0.0.1: connect, login with its question, session
// options, logout, and the remote settings' rules.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/request_table.h"
#include "engine/server/server/server_session.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::TScratchDir;

// Gives each test a database server of its own, built on the fixture's Core() and running in the
// test process with one user, alice. Sessions under test are locals of the test body, so they are
// gone before TearDown takes the server down. A test that needs more, such as a database or a
// stopped server, arranges it through server_.
class RemoteSessionTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    Instance().SetActive(true);
    TServerParams params;
    params.ServerName = "Loop";
    params.ServerMainAddress = "127.0.0.1";
    params.ServerAdminAddress = "127.0.0.1";
    params.ServerMainThreadCacheSize = 2;
    params.ServerAdminThreadCacheSize = 1;
    params.ServerConfigFileName = scratch_.File("loop");
    server_ = std::make_unique<TDataServer>(Core(), params);
    server_->Configuration().AddUser("alice", "secret", "", false, 100);
    // The settings are read as a whole, changed in three fields and written back, so the other
    // values stay as the server had them. This happens before the main server starts.
    TServerSettings settings = server_->Configuration().GetServer();
    settings.MaxConnect = 10;
    settings.DeadInterval = 0;
    settings.TempDirectory = scratch_.Path();
    server_->Configuration().ModifyServer(settings);
    server_->StartMainServer();
  }
  void TearDown() override {
    // The server was built on Core(), so it has to go before the base class tears the engine side
    // down.
    server_.reset();
    ComponentTest::TearDown();
  }
  // Fills in the remote settings but leaves the session inactive; the test opens it itself. SetUp
  // sets no port in the server parameters, so the port is asked of the server, which must already
  // be running.
  void Prepare(TVEDRIXSession& session, const std::string& password = "secret") {
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(server_->MainPort());
    session.SetRemoteUser("alice");
    session.SetRemotePassword(password);
  }
  // The server session of `session`, null when it has none.
  std::shared_ptr<TServerSession> ServerSide(const TVEDRIXSession& session) {
    // The lookup uses the ID the client holds, so a hit also shows that both sides agree on it.
    return server_->Sessions(TServerKind::kMain).Find(session.CurrentRemoteID());
  }

  // Declared before server_ and therefore destroyed after it: the server's configuration file and
  // temporary folder lie in here.
  TScratchDir scratch_;
  std::unique_ptr<TDataServer> server_;
};

// Turns an engine error into its code and a normal return into 0. Other exception types pass
// through and fail the test, so a nonzero answer proves that an engine error was raised.
int EngineErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EVEDRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST_F(RemoteSessionTest, ConnectsLogsInAndLogsOut) {
  TVEDRIXSession session("Remote");
  Prepare(session);
  EXPECT_EQ(session.CurrentRemoteUser(), "");
  EXPECT_EQ(session.CurrentRemoteID(), 0);
  // Set while the session is still inactive, so Open itself has to carry the 321 to the server;
  // the later 77 tests the other way, a change during a running connection.
  session.SetLockWaitTime(321);
  session.Open();
  ASSERT_TRUE(session.Active());
  ASSERT_NE(session.Remote(), nullptr);
  EXPECT_EQ(session.CurrentRemoteUser(), "alice");
  // This shared_ptr lives to the end of the test, so the server session object outlasts the
  // logout. The session count at the end must reach 0 all the same.
  auto server_session = ServerSide(session);
  ASSERT_NE(server_session, nullptr);
  EXPECT_EQ(server_session->UserName(), "alice");
  // The session options reached the server's engine session, and a change
  // on the active session goes there at once.
  EXPECT_EQ(server_session->EngineSession()->LockWait(), 321);
  session.SetLockWaitTime(77);
  EXPECT_EQ(server_session->EngineSession()->LockWait(), 77);
  session.RemoveAllRemoteMemoryTables();
  // Only-while-inactive settings refuse a change; the others take it.
  EXPECT_THROW(session.SetRemoteAddress("10.0.0.1"), Exception);
  // A timeout of 10 is not taken as it stands: 60 seconds results, both in the component's
  // property and in the settings of the live connection.
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  EXPECT_EQ(session.Remote()->Settings().TimeOut, std::chrono::seconds(60));
  session.Close();
  EXPECT_EQ(session.Remote(), nullptr);
  EXPECT_EQ(session.CurrentRemoteID(), 0);
  // The logout ended the server session.
  EXPECT_TRUE([&] {
    // The server may finish the logout after Close has returned, so the count is polled rather
    // than read once: at most 500 waits of 10 ms, about 5 seconds, before the test fails.
    for (int i = 0; i < 500 && server_->SessionCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->SessionCount() == 0;
  }());
}

TEST_F(RemoteSessionTest, ALoginFailureLeavesTheSessionInactive) {
  TVEDRIXSession session("Remote");
  Prepare(session, "wrong");
  int asked = 0;
  // The password "wrong" fails first. Question 1 answers yes with "still wrong", which fails too;
  // question 2 answers no, and Open ends with the login error. Hence two questions, not one.
  session.OnRemoteLogin = [&](TVEDRIXSession&, std::string& user, std::string& password, bool& go_on) {
    ++asked;
    go_on = asked == 1;
    user = "alice";
    password = "still wrong";
  };
  EXPECT_EQ(EngineErrorOf([&] { session.Open(); }), VEDRIX_REMOTEINVLOGIN);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(session.Remote(), nullptr);
  // The question can also supply what was missing.
  TVEDRIXSession asking("Asking");
  Prepare(asking, "");
  // Only the password is filled in. The user parameter is left alone, and the login still runs as
  // alice, the user Prepare set.
  asking.OnRemoteLogin = [](TVEDRIXSession&, std::string&, std::string& password, bool& go_on) {
    password = "secret";
    go_on = true;
  };
  asking.Open();
  EXPECT_EQ(asking.CurrentRemoteUser(), "alice");
}

TEST_F(RemoteSessionTest, ARefusedConnectLeavesTheSessionInactive) {
  TVEDRIXSession session("Remote");
  // Prepare reads the port from the server, so it comes before the stop; the session then has a
  // port on which the main server no longer answers.
  Prepare(session);
  server_->StopMainServer();
  EXPECT_NE(EngineErrorOf([&] { session.Open(); }), 0);
  EXPECT_FALSE(session.Active());
}

TEST_F(RemoteSessionTest, OpenDatabaseNamesTheServersDatabase) {
  TScratchDir data;
  bool directory_error = false;
  ASSERT_TRUE(server_->Configuration().AddDatabase("Shared", "", data.Path(), directory_error));
  // Without this grant alice would be a known user with no rights given on "Shared"; the test
  // needs her to connect to it.
  server_->Configuration().AddDatabaseUser("Shared", "alice", kAllDatabaseRights);
  TVEDRIXSession session("Remote");
  Prepare(session);
  // A name with path delimiters is still the server's database: it names
  // no folder of this machine.
  for (const std::string name : {"Shared", "\\Shared\\", "/Shared"}) {
    SCOPED_TRACE(name);
    TVEDRIXDatabase* database = session.OpenDatabase(name);
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Temporary);
    EXPECT_EQ(database->RemoteDatabase(), "Shared");
    EXPECT_EQ(database->Directory(), "");
    ASSERT_TRUE(database->Connected());
    EXPECT_EQ(database->Handle()->Name(), "Shared");
    session.CloseDatabase(database);
    // Close and drop leave the session with no database at all, so the next spelling of the name
    // cannot be answered by the object of the previous one.
    session.DropConnections();
    EXPECT_EQ(session.DatabaseCount(), 0);
  }
}

// "connect", "request NAME", "reply CODE NAME", "disconnect" per record.
std::string TraceLine(const TDataTraceRecord& r) {
  switch (r.EventType) {
    case teConnect: return "connect";
    case teReconnect: return "reconnect";
    case teDisconnect: return "disconnect";
    case teRequest: return "request " + r.RemoteRequestName;
    case teReply: return "reply " + std::to_string(r.RemoteReplyResultID) + " " + r.RemoteReplyResultName;
  }
  // Reached only by an event type outside the five cases; the "?" would then show up as a mismatch
  // in the expected lines.
  return "?";
}

TEST_F(RemoteSessionTest, TracesConnectsRequestsRepliesAndDisconnects) {
  TVEDRIXSession session("Traced");
  Prepare(session);
  // The service names the port; the port setting alone would fail.
  session.SetRemoteService(std::to_string(server_->MainPort()));
  session.SetRemotePort(1);
  session.SetRemoteTrace(true);
  std::vector<TDataTraceRecord> records;
  session.OnRemoteTrace = [&](TVEDRIXSession& sender, const TDataTraceRecord& record) {
    EXPECT_EQ(&sender, &session);
    // The hook only gets a reference, so each record is copied for the checks after Close.
    records.push_back(record);
  };
  session.Open();
  // Tracing is switched off around one option change. If the switch did not work on an active
  // session, the list below would hold a second REQUEST_SESSIONPARAMS pair.
  session.SetRemoteTrace(false);
  session.SetLockWaitTime(5);  // request 40 again, not traced
  session.SetRemoteTrace(true);
  session.Close();
  std::vector<std::string> lines;
  for (const TDataTraceRecord& record : records) lines.push_back(TraceLine(record));
  // Three requests with their replies, then a logout that is followed directly by the disconnect,
  // with no reply traced: 1 + 3 * 2 + 1 + 1 = 9 records.
  EXPECT_EQ(lines, (std::vector<std::string>{"connect", "request REQUEST_CONNECTPARAMS", "reply 0 VEDRIX_NONE",
                                             "request REQUEST_LOGIN", "reply 0 VEDRIX_NONE",
                                             "request REQUEST_SESSIONPARAMS", "reply 0 VEDRIX_NONE",
                                             "request REQUEST_LOGOUT", "disconnect"}));
  ASSERT_EQ(records.size(), 9u);
  for (const TDataTraceRecord& record : records) {
    EXPECT_EQ(record.RemoteAddress, "127.0.0.1");
    // The record repeats the port setting, which is 1 here, and not the port that was really used;
    // that one appears in RemoteService.
    EXPECT_EQ(record.RemotePort, 1);
    EXPECT_EQ(record.RemoteService, std::to_string(server_->MainPort()));
    // TDateTime counts in days, so 1.0 / 24 / 60 allows one minute between the record and now.
    EXPECT_NEAR(record.DateTime, LocalNow(), 1.0 / 24 / 60);
  }
  // Index 0 is the connect, 1 the first request, 2 its reply and 3 the login request. A reply
  // leaves the request ID at 0.
  EXPECT_EQ(records[1].RemoteRequestID, REQUEST_CONNECTPARAMS);
  EXPECT_GT(records[1].RemoteRequestSize, 27);
  EXPECT_GT(records[2].RemoteReplySize, 27);
  EXPECT_EQ(records[3].RemoteUser, "alice");
  EXPECT_EQ(records[2].RemoteRequestID, 0);

  // A refusal's reply carries its code and constant name; a hook that
  // raises changes nothing for the session.
  TVEDRIXSession refused("Refused");
  Prepare(refused, "wrong");
  refused.SetRemoteTrace(true);
  std::vector<std::string> refused_lines;
  refused.OnRemoteTrace = [&](TVEDRIXSession&, const TDataTraceRecord& record) {
    refused_lines.push_back(TraceLine(record));
    // Thrown after the line is stored, and for every record. The open must still end in the login
    // error, and the hook must still be called up to the disconnect.
    throw std::runtime_error("trace hook failed");
  };
  EXPECT_EQ(EngineErrorOf([&] { refused.Open(); }), VEDRIX_REMOTEINVLOGIN);
  // Guards the two accesses from the end of the list that follow.
  ASSERT_GE(refused_lines.size(), 2u);
  EXPECT_EQ(refused_lines[refused_lines.size() - 2], "reply 11287 VEDRIX_REMOTEINVLOGIN");
  EXPECT_EQ(refused_lines.back(), "disconnect");

  TVEDRIXSession unknown("Unknown");
  Prepare(unknown);
  // Prepare has set a working port, yet the open fails: a service name that cannot be resolved
  // does not fall back to the port.
  unknown.SetRemoteService("no-such-vedrix-service");
  EXPECT_EQ(EngineErrorOf([&] { unknown.Open(); }), VEDRIX_REMOTECONNECT);
  EXPECT_FALSE(unknown.Active());
}

// Needs no server and so uses the plain fixture: the session type is left at its default, and the
// remote settings follow their rules on such a session too.
TEST_F(ComponentTest, RemoteSettingsKeepTheirBounds) {
  TVEDRIXSession session("S");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemoteEncryptionPassword(), "brindlequay");
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  // An interval of 0 ends up as 30, while 45 is taken as given.
  session.SetRemotePingInterval(0);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  session.SetRemotePingInterval(45);
  EXPECT_EQ(session.RemotePingInterval(), 45);
  session.SetRemoteService("vedrix");
  session.SetRemoteTrace(true);
  session.Open();
  EXPECT_THROW(session.SetRemoteService("other"), Exception);
  session.SetRemoteTrace(false);  // tracing changes at any time
  EXPECT_FALSE(session.RemoteTrace());
  EXPECT_EQ(session.RemoteService(), "vedrix");
}

}  // namespace
}  // namespace vedrix
