// The remote half of the session component against a database server in
// this process on 127.0.0.1: connect, login with its question, session
// options, logout, and the remote settings' rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "component_test_util.h"
#include "engine/components/session.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/server/client_transport.h"
#include "engine/server/database_server.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::TScratchDir;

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
    TServerSettingsSnapshot settings = server_->Configuration().GetServer();
    settings.MaxConnect = 10;
    settings.DeadInterval = 0;
    settings.TempDirectory = scratch_.Path();
    server_->Configuration().ModifyServer(settings);
    server_->StartMainServer();
  }
  void TearDown() override {
    server_.reset();
    ComponentTest::TearDown();
  }
  void Prepare(TVEDRIXSession& session, const std::string& password = "secret") {
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(server_->MainPort());
    session.SetRemoteUser("alice");
    session.SetRemotePassword(password);
  }
  // The server session of `session`, null when it has none.
  std::shared_ptr<TServerSession> ServerSide(const TVEDRIXSession& session) {
    return server_->Sessions(TServerKind::kMain).Find(session.CurrentRemoteID());
  }

  TScratchDir scratch_;
  std::unique_ptr<TDataServer> server_;
};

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
  session.SetLockWaitTime(321);
  session.Open();
  ASSERT_TRUE(session.Active());
  ASSERT_NE(session.Remote(), nullptr);
  EXPECT_EQ(session.CurrentRemoteUser(), "alice");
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
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  EXPECT_EQ(session.Remote()->Settings().TimeOut, std::chrono::seconds(60));
  session.Close();
  EXPECT_EQ(session.Remote(), nullptr);
  EXPECT_EQ(session.CurrentRemoteID(), 0);
  // The logout ended the server session.
  EXPECT_TRUE([&] {
    for (int i = 0; i < 500 && server_->SessionCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->SessionCount() == 0;
  }());
}

TEST_F(RemoteSessionTest, ALoginFailureLeavesTheSessionInactive) {
  TVEDRIXSession session("Remote");
  Prepare(session, "wrong");
  int asked = 0;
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
  asking.OnRemoteLogin = [](TVEDRIXSession&, std::string&, std::string& password, bool& go_on) {
    password = "secret";
    go_on = true;
  };
  asking.Open();
  EXPECT_EQ(asking.CurrentRemoteUser(), "alice");
}

TEST_F(RemoteSessionTest, ARefusedConnectLeavesTheSessionInactive) {
  TVEDRIXSession session("Remote");
  Prepare(session);
  server_->StopMainServer();
  EXPECT_NE(EngineErrorOf([&] { session.Open(); }), 0);
  EXPECT_FALSE(session.Active());
}

TEST_F(ComponentTest, RemoteSettingsKeepTheirBounds) {
  TVEDRIXSession session("S");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemoteEncryptionPassword(), "brindlequay");
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  session.SetRemotePingInterval(0);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  session.SetRemotePingInterval(45);
  EXPECT_EQ(session.RemotePingInterval(), 45);
}

}  // namespace
}  // namespace vedrix
