// Server sessions across connections: a dropped connection and the
// reconnect that takes the session up again, which requests a reconnect may
// repeat, ping and time-out, callbacks with nested requests, the user's
// connection slots, the dead-session sweep and the server's stop.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/core/data_session.h"
#include "engine/core/file_registry.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/wire/callback_types.h"
#include "server_test_support.h"

namespace vedrix::test {
namespace {

std::string ServerName(TRemoteSession& client) {
  Request(client, REQUEST_GETSERVERNAME);
  client.CheckForException();
  std::string name;
  client.Reply().UnpackString(name);
  return name;
}

TEST(ServerSession, SurvivesADroppedConnectionAndIsTakenUpByReconnect) {
  TServerRig rig;
  auto client = rig.LoggedInClient();
  Request(*client, REQUEST_ADDPASSWORD, [](TMessageWriter& w) { w.PackString("tablepw"); });
  client->CheckForException();
  const std::int32_t id = client->RemoteId();
  // The client's side of the connection breaks.
  client->Disconnect();
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  EXPECT_EQ(rig.Server().SessionCount(), 1);  // dead, not gone
  int asked = 0;
  client->OnReconnect = [&](bool&) {
    ++asked;
    return true;
  };
  EXPECT_EQ(ServerName(*client), "Rig");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(client->RemoteId(), id);
  EXPECT_EQ(rig.Server().SessionCount(), 1);
  EXPECT_EQ(rig.Server().ConnectedSessionCount(), 1);
  // The engine session came along with what the client had set up in it.
  const auto session = rig.Server().Sessions(TServerKind::kMain).Find(id);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->EngineSession()->CheckForPassword("tablepw"));
  EXPECT_EQ(rig.LogCount("Re-connection accepted"), 1);

  // The server's side breaks (an administrator's disconnect): the next
  // request reconnects by itself and is sent again.
  ASSERT_TRUE(rig.Server().Sessions(TServerKind::kMain).Disconnect(id, nullptr));
  EXPECT_EQ(ServerName(*client), "Rig");
  EXPECT_EQ(rig.LogCount("Re-connection accepted"), 2);

  // A reconnect the user declines ends in the lost-connection error.
  client->Disconnect();
  client->OnReconnect = [](bool& stop_asking) {
    stop_asking = true;
    return false;
  };
  EXPECT_THROW(ServerName(*client), EAbort);
  // Asked never again: the next request gives up without asking.
  client->OnReconnect = [&](bool&) {
    ADD_FAILURE() << "asked again";
    return true;
  };
  EXPECT_THROW(ServerName(*client), EAbort);
}

TEST(ServerSession, APasswordThatNeverReachedTheServerIsSentWhenAddedAgain) {
  TServerRig rig;
  auto client = rig.LoggedInClient();
  // The server's engine serves the client's session too (one per process).
  TRemoteDataSession* data = StartRemoteDataSession(rig.Server().Engine(), *client);
  const auto server_side = rig.Server().Sessions(TServerKind::kMain).Find(client->RemoteId());
  ASSERT_NE(server_side, nullptr);
  client->Disconnect();
  client->OnReconnect = [](bool&) { return false; };
  EXPECT_THROW(data->AddPassword("tablepw"), EAbort);
  EXPECT_FALSE(data->CheckForPassword("tablepw"));
  client->OnReconnect = [](bool&) { return true; };
  data->AddPassword("tablepw");
  EXPECT_TRUE(data->CheckForPassword("tablepw"));
  EXPECT_TRUE(server_side->EngineSession()->CheckForPassword("tablepw"));
  rig.Server().Engine().CloseDataSession(data);
}

TEST(ServerSession, ALostReplyResendsOnlyARepeatableRequest) {
  TServerRig rig;
  std::atomic<int> appends{0};
  std::atomic<int> lookups{0};
  // Both handlers run the request, then lose the connection before the
  // reply goes out (the first time only).
  rig.Server().SetDataRequestHandler([&](TConnection& connection, TRequest& request) {
    if (request.Code == REQUEST_APPENDRECORD) {
      if (++appends == 1) connection.CloseConnection();
      return true;
    }
    if (request.Code == REQUEST_TABLEEXISTS) {
      if (++lookups == 1) connection.CloseConnection();
      request.Reply.PackBoolean(true);
      return true;
    }
    return false;
  });
  auto client = rig.LoggedInClient();
  EXPECT_EQ(ErrorOf([&] { Request(*client, REQUEST_APPENDRECORD); }), VEDRIX_REMOTECOMMLOST);
  EXPECT_EQ(appends.load(), 1);  // never run twice
  // The session is back for the next request.
  EXPECT_TRUE(client->Connected());
  Request(*client, REQUEST_APPENDRECORD);
  EXPECT_EQ(appends.load(), 2);

  Request(*client, REQUEST_TABLEEXISTS);
  EXPECT_EQ(lookups.load(), 2);
  EXPECT_TRUE(client->Reply().UnpackBoolean());
  EXPECT_EQ(rig.Server().SessionCount(), 1);
}

TEST(ServerSession, ARequestAPasswordAnswerSendsIsNotTheOneALostReplyRepeats) {
  TServerRig rig;
  std::atomic<int> appends{0};
  // The append asks the client for a table password, then loses the
  // connection before its reply goes out (the first time only).
  rig.Server().SetDataRequestHandler([&](TConnection& connection, TRequest& request) {
    if (request.Code != REQUEST_APPENDRECORD) return false;
    connection.CallClient(kPasswordCallback, {}, true);
    if (++appends == 1) connection.CloseConnection();
    return true;
  });
  auto client = rig.LoggedInClient();
  int asked = 0;
  // The answer adds a password first: a request of its own, which a
  // reconnect could repeat safely.
  client->OnPassword = [&] {
    ++asked;
    Request(*client, REQUEST_ADDPASSWORD, [](TMessageWriter& w) { w.PackString("tablepw"); });
    client->CheckForException();
    return true;
  };
  EXPECT_EQ(ErrorOf([&] { Request(*client, REQUEST_APPENDRECORD); }), VEDRIX_REMOTECOMMLOST);
  EXPECT_EQ(appends.load(), 1);  // never run twice
  EXPECT_EQ(asked, 1);
  Request(*client, REQUEST_APPENDRECORD);
  EXPECT_EQ(client->GetResultCode(), 0);
  EXPECT_EQ(appends.load(), 2);
  EXPECT_EQ(asked, 2);
}

TEST(ServerSession, TimeOutOfTheClientAndItsCallback) {
  TServerRig rig;
  rig.Server().SetDataRequestHandler([&](TConnection&, TRequest& request) {
    if (request.Code != REQUEST_APPENDRECORD) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return true;
  });
  TRemoteSettings settings = rig.ClientSettings();
  settings.TimeOut = std::chrono::milliseconds(150);
  TRemoteSession client(settings);
  client.Connect();
  client.Login();
  EXPECT_EQ(ErrorOf([&] { Request(client, REQUEST_APPENDRECORD); }), VEDRIX_REMOTECOMMLOST);
  int waits = 0;
  client.OnTimeout = [&] {
    ++waits;
    return true;  // stay connected, keep waiting
  };
  ASSERT_TRUE(TServerRig::WaitFor([&] { return !rig.Server().Sessions(TServerKind::kMain).Find(client.RemoteId())->IsBusy(); }));
  Request(client, REQUEST_APPENDRECORD);
  EXPECT_EQ(client.GetResultCode(), 0);
  EXPECT_GE(waits, 2);
  client.OnTimeout = [] { return false; };
  EXPECT_EQ(ErrorOf([&] { Request(client, REQUEST_APPENDRECORD); }), VEDRIX_REMOTECOMMLOST);
}

TEST(ServerSession, PingKeepsAnIdleConnectionOpen) {
  TServerRig rig;
  rig.ChangeSettings([](auto& s) { s.ConnectTimeout = 1; });
  TRemoteSettings settings = rig.ClientSettings();
  settings.Ping = true;
  settings.PingInterval = std::chrono::milliseconds(200);
  TRemoteSession pinging(settings);
  pinging.Connect();
  pinging.Login();
  auto silent = rig.LoggedInClient();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_GE(pinging.PingCount(), 5u);
  // The silent client's connection was closed by the server's time-out; the
  // pinging one was not.
  EXPECT_EQ(rig.Server().ConnectedSessionCount(), 1);
  EXPECT_EQ(rig.LogCount("Connection closed"), 1);
  EXPECT_EQ(ServerName(pinging), "Rig");
  EXPECT_EQ(ServerName(*silent), "Rig");  // after a reconnect
  EXPECT_EQ(rig.LogCount("Re-connection accepted"), 1);
  pinging.Logout();
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().SessionCount() == 1; }));
}

// A procedure handler that asks the client (procedure progress) and waits.
bool ProcedureAsking(TConnection& connection, TRequest& request, std::atomic<int>& answers) {
  if (request.Code != REQUEST_PROCEDURE) return false;
  auto answer = connection.CallClient(7, [](TMessageWriter& w) {
    w.PackString("running");
    w.PackWord(50);
    w.PackBoolean(false);
  }, true);
  if (answer != nullptr) {
    ++answers;
    request.Reply.PackBoolean(answer->UnpackBoolean());
  }
  return true;
}

TEST(ServerSession, CallbacksServeNestedRequestsButNotThoseThatEndTheSession) {
  TServerRig rig;
  std::atomic<int> answers{0};
  rig.Server().SetDataRequestHandler(
      [&](TConnection& c, TRequest& r) { return ProcedureAsking(c, r, answers); });
  // The remote session answers the progress callback itself.
  auto client = rig.LoggedInClient();
  int progress = 0;
  client->OnProcedureProgress = [&](const std::string& status, std::uint16_t percent, bool& abort) {
    ++progress;
    EXPECT_EQ(status, "running");
    EXPECT_EQ(percent, 50);
    abort = true;
  };
  Request(*client, REQUEST_PROCEDURE);
  EXPECT_EQ(progress, 1);
  EXPECT_TRUE(client->Reply().UnpackBoolean());

  // A client that sends requests while the callback waits.
  TRawClient raw(rig.Port());
  raw.Connect();
  ASSERT_TRUE(raw.Receive());
  raw.Login("alice", "secret");
  ASSERT_TRUE(raw.Receive());
  raw.Send(REQUEST_PROCEDURE);
  ASSERT_TRUE(raw.Receive());
  ASSERT_EQ(raw.Reply().Code(), VEDRIX_REMOTECALLBACK);
  for (TRequestCode code : {REQUEST_LOGOUT, REQUEST_FREECURSOR, REQUEST_CONNECTPARAMS}) {
    raw.Send(code);
    ASSERT_TRUE(raw.Receive());
    EXPECT_EQ(raw.Reply().Code(), VEDRIX_REMOTEINVREQUEST) << code;
  }
  raw.Send(REQUEST_GETSERVERNAME);
  ASSERT_TRUE(raw.Receive());
  std::string name;
  raw.Reply().UnpackString(name);
  EXPECT_EQ(name, "Rig");
  // Nested procedures nest callbacks, up to the bound.
  int callbacks = 1;
  int refused = 0;
  for (int i = 0; i < kMaxCallbackDepth; ++i) {
    raw.Send(REQUEST_PROCEDURE);
    ASSERT_TRUE(raw.Receive());
    if (raw.Reply().Code() == VEDRIX_REMOTECALLBACK) ++callbacks;
    if (raw.Reply().Code() == VEDRIX_REMOTECALLBACKERR) ++refused;
  }
  EXPECT_EQ(callbacks, kMaxCallbackDepth);
  EXPECT_EQ(refused, 1);
  // Each waiting callback gets its answer, innermost first.
  for (int i = 0; i < callbacks; ++i) {
    raw.Send(REQUEST_CALLBACKRESPONSE, [](TMessageWriter& w) { w.PackBoolean(false); });
    ASSERT_TRUE(raw.Receive());
    EXPECT_EQ(raw.Reply().Code(), 0);
  }
  EXPECT_EQ(answers.load(), 1 + callbacks);
  EXPECT_EQ(rig.Server().SessionCount(), 2);
}

TEST(ServerSession, UserSlotsAreGivenBackExactlyOnce) {
  TServerRig rig;
  rig.Configuration().ModifyUser("alice", "secret", "", false, 1);
  auto connections = [&] { return rig.Configuration().Snapshot().Users.at("alice").CurConnections; };
  auto first = rig.LoggedInClient();
  EXPECT_EQ(connections(), 1);
  TRemoteSession second(rig.ClientSettings());
  second.Connect();
  EXPECT_EQ(ErrorOf([&] { second.Login(); }), VEDRIX_REMOTEMAXCONNECT);
  // An administrator's disconnect gives the slot back.
  ASSERT_TRUE(rig.Server().Sessions(TServerKind::kMain).Disconnect(first->RemoteId(), nullptr));
  EXPECT_EQ(connections(), 0);
  auto third = rig.LoggedInClient();
  EXPECT_EQ(connections(), 1);
  // The first client's reconnect finds no slot: refused, and the refused
  // reconnect's teardown gives back nothing it did not take.
  EXPECT_EQ(ErrorOf([&] { ServerName(*first); }), VEDRIX_REMOTEMAXCONNECT);
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 1; }));
  EXPECT_EQ(connections(), 1);
  third->Logout();
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().SessionCount() == 1; }));
  EXPECT_EQ(connections(), 0);
}

TEST(ServerSession, SweepRemovesDeadSessionsBeyondTheLimitAndByAge) {
  TServerRig rig;
  std::vector<std::unique_ptr<TRemoteSession>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(rig.LoggedInClient());
  auto live = rig.LoggedInClient();
  for (auto& client : clients) client->Disconnect();
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 1; }));
  rig.ChangeSettings([](auto& s) {
    s.MaxDead = 2;
    s.DeadExpires = 0;
  });
  rig.Server().RemoveDeadSessions();
  EXPECT_EQ(rig.Server().SessionCount(), 3);
  // The last dead session in creation order went.
  EXPECT_EQ(rig.Server().Sessions(TServerKind::kMain).Find(clients[2]->RemoteId()), nullptr);
  EXPECT_NE(rig.Server().Sessions(TServerKind::kMain).Find(clients[0]->RemoteId()), nullptr);
  rig.ChangeSettings([](auto& s) {
    s.MaxDead = 0;
  });
  rig.Server().RemoveDeadSessions();
  EXPECT_EQ(rig.Server().SessionCount(), 1);  // the live one stays
  EXPECT_EQ(rig.LogCount("Dead session removed"), 3);
  EXPECT_EQ(ErrorOf([&] { ServerName(*clients[0]); }), VEDRIX_REMOTECONNECT);
}

TEST(ServerSession, MemoryTablesGoOnlyForTheNamedComputer) {
  TServerRig rig(false, false);
  TFileRegistry& registry = rig.Server().Engine().FileRegistry();
  for (const char* name : {"PCONE123/a.dat", "PCONE123/a.idx", "PCTWO456/b.dat"}) {
    TBaseFile* file = nullptr;
    const std::int32_t handle = registry.CreateFile(name, true, file, false, false);
    ASSERT_GT(handle, 0) << name;
    registry.CloseFile(file, true, handle);
  }
  // No session at all: the sweep deletes nothing; an empty name neither.
  rig.Server().RemoveDeadSessions();
  rig.Server().DeleteMemoryTablesOf("");
  EXPECT_EQ(registry.Count(true), 3u);
  rig.Server().DeleteMemoryTablesOf("PCONE");
  EXPECT_FALSE(registry.FileExists("PCONE123/a.dat", true, false));
  EXPECT_FALSE(registry.FileExists("PCONE123/a.idx", true, false));
  EXPECT_TRUE(registry.FileExists("PCTWO456/b.dat", true, false));
}

TEST(ServerSession, TheSweepDeletesTheSessionsMemoryTablesOnceNoSessionIsLeft) {
  TServerRig rig;
  TFileRegistry& registry = rig.Server().Engine().FileRegistry();
  auto alice = rig.LoggedInClient();
  const std::string mine = SessionMemoryFolder(alice->RemoteId()) + "/scratch.dat";
  const std::string ended = SessionMemoryFolder(alice->RemoteId() + 1000) + "/left.idx";
  const std::string host = "HOSTPROGRAM/own.dat";
  for (const std::string& name : {mine, ended, host}) {
    TBaseFile* file = nullptr;
    const std::int32_t handle = registry.CreateFile(name, true, file, false, false);
    ASSERT_GT(handle, 0) << name;
    registry.CloseFile(file, true, handle);
  }
  alice->Disconnect();
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  // A dead session may come back: its tables stay while it is kept.
  rig.Server().RemoveDeadSessions();
  ASSERT_EQ(rig.Server().SessionCount(), 1);
  EXPECT_TRUE(registry.FileExists(mine, true, false));
  EXPECT_TRUE(registry.FileExists(ended, true, false));
  rig.ChangeSettings([](auto& s) { s.MaxDead = 0; });
  rig.Server().RemoveDeadSessions();
  EXPECT_EQ(rig.Server().SessionCount(), 0);
  EXPECT_FALSE(registry.FileExists(mine, true, false));
  EXPECT_FALSE(registry.FileExists(ended, true, false));
  // The hosting program's own in-memory tables are not the sessions'.
  EXPECT_TRUE(registry.FileExists(host, true, false));
}

TEST(ServerSession, StoppingTheServerEndsEveryConnectionAndJoinsItsThreads) {
  TServerRig rig;
  std::vector<std::unique_ptr<TRemoteSession>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(rig.LoggedInClient());
  EXPECT_EQ(rig.Server().ConnectedSessionCount(), 6);
  rig.Server().StopMainServer();
  EXPECT_FALSE(rig.Server().MainServerActive());
  EXPECT_EQ(rig.Server().ConnectedSessionCount(), 0);
  EXPECT_EQ(rig.Server().Sessions(TServerKind::kMain).ConnectedCount(), 0);
  EXPECT_EQ(rig.Server().SessionCount(), 6);  // dead, kept for a reconnect
  EXPECT_EQ(ErrorOf([&] { ServerName(*clients[0]); }), VEDRIX_REMOTECONNECT);
  rig.Server().StartMainServer();
  // The same port is not promised after a restart; a client that follows it
  // takes its session up again.
  clients[1]->Settings().Port = rig.Port();
  clients[1]->Disconnect();
  EXPECT_EQ(ServerName(*clients[1]), "Rig");
}

}  // namespace
}  // namespace vedrix::test
