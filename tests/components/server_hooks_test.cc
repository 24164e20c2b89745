// A server engine's administration facade and server events through the
// engine component, with clients on 127.0.0.1: the facade's error codes
// with the server's name as remote name, the connect time-out floor, the
// order in which OnServerConnect, OnServerLogin, OnServerProcedure,
// OnServerDisconnect, OnServerReconnect and OnServerLogout see a client's
// session with the program's user data, a procedure answered from
// RemoteParams with progress reported to the client, and handlers that
// raise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component_test_util.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_params.h"
#include "engine/components/server/in_process_server.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"
#include "engine/server/client/remote_procedure.h"
#include "engine/server/server/server_administration.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::TScratchDir;

// The program's object for one client session.
struct TClientNote {
  // The address given at connect. The later handlers compare the address they receive with it,
  // which shows that they were handed the same session's note.
  std::string Address;
};

// Each test gets one running server named Harbour and a list of notes. The handlers add to the
// list and the test thread compares it with the expected order, so both go through `lock_`. A test
// sets its own handlers before it connects a client.
class ServerHooksTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    TVEDRIXEngineInstance& instance = Instance();
    UseInProcessServer(instance);
    instance.SetEngineType(TEngineType::etServer);
    instance.SetServerName("Harbour");
    instance.SetServerMainAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, so Client() has to ask the running server for the
    // real one with MainPort().
    instance.SetServerMainPort(0);
    instance.SetServerAdminAddress("127.0.0.1");
    instance.SetServerAdminPort(0);
    instance.SetServerConfigFileName(dir_.File("server"));
    // Both handlers have to be in place before SetActive(true). That call starts the server, and
    // the "start" it notes is the first entry in every expected list and is included in the counts
    // passed to WaitForNotes.
    instance.SetOnServerStart([this](TVEDRIXEngineInstance&) { Note("start"); });
    instance.SetOnServerStop([this](TVEDRIXEngineInstance&) { Note("stop"); });
    instance.SetActive(true);

    TDataEngine& engine = Core();
    TServerSettings settings;
    // The settings are read first and then changed, so the fields not set here keep the server's
    // own values.
    engine.GetServerConfig(settings);
    settings.MaxConnect = 10;
    settings.DeadInterval = 0;
    settings.TempDirectory = dir_.Path();
    engine.ModifyServerConfig(settings);
    // Client() logs in as this user, and the remote calls need the procedure and its right for
    // alice. The error cases also count on these entries when they add "ALICE", "calc" and alice's
    // procedure right a second time.
    engine.AddServerUser("alice", "secret", "", false, 10);
    engine.AddServerProcedure("Calc", "answers from its parameters");
    engine.AddServerProcedureUser("Calc", "alice", 1);
  }

  void Note(const std::string& what) {
    std::lock_guard guard(lock_);
    notes_.push_back(what);
  }
  std::vector<std::string> Notes() {
    // Returns a copy made under the lock, so the caller can compare it while server threads go on
    // adding notes. Two calls give two separate vectors.
    std::lock_guard guard(lock_);
    return notes_;
  }
  // Waits (bounded) until `count` notes were made; the server notes a
  // connection's end on its own thread.
  bool WaitForNotes(std::size_t count) {
    // At most 500 rounds of 10 ms, about five seconds in all. `count` is the total since SetUp,
    // with "start" included, not the number of new notes. More notes than asked for also end the
    // wait.
    for (int i = 0; i < 500; ++i) {
      if (Notes().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Records every session event; the user data is a TClientNote made at
  // connect and freed at logout.
  void WatchSessions() {
    // Call this before the first client connects. The login, reconnect and disconnect handlers
    // read the note through the user data without a null check, and the connect handler is what
    // puts it there.
    TVEDRIXEngineInstance& instance = Instance();
    instance.SetOnServerConnect([this](TVEDRIXEngineInstance&, bool, const std::string& address, void*& data) {
      // A new session must arrive with null user data. Anything else gives the text "connect with
      // data", which fails the comparison of the notes.
      Note(data == nullptr ? "connect" : "connect with data");
      data = new TClientNote{address};
    });
    instance.SetOnServerLogin([this](TVEDRIXEngineInstance&, const std::string& user, void* data) {
      Note("login " + user + " from " + static_cast<TClientNote*>(data)->Address);
    });
    instance.SetOnServerReconnect([this](TVEDRIXEngineInstance&, bool, const std::string& address, void* data) {
      Note("reconnect " + address + (static_cast<TClientNote*>(data)->Address == address ? " same" : " other"));
    });
    instance.SetOnServerDisconnect([this](TVEDRIXEngineInstance&, void* data, const std::string& address) {
      Note("disconnect " + address + (static_cast<TClientNote*>(data)->Address == address ? " same" : " other"));
    });
    // The logout handler is the one place that frees the note. It gets the pointer by reference,
    // so it can also reset the session's copy to null. A disconnect must not free the note,
    // because the session can be bound again and still needs it.
    instance.SetOnServerLogout([this](TVEDRIXEngineInstance&, void*& data) {
      Note(data != nullptr ? "logout" : "logout without data");
      delete static_cast<TClientNote*>(data);
      data = nullptr;
    });
  }

  // Gives back a client that is already connected and logged in as alice. Each call makes a
  // session of its own, so with WatchSessions active it adds one "connect" and one "login" note.
  std::unique_ptr<TRemoteSession> Client() {
    TRemoteSettings settings;
    settings.Address = "127.0.0.1";
    settings.Port = ServerOf(Core())->MainPort();
    settings.UserName = "alice";
    settings.Password = "secret";
    settings.TimeOut = std::chrono::seconds(10);
    auto client = std::make_unique<TRemoteSession>(settings);
    client->Connect();
    client->Login();
    return client;
  }
  TScratchDir dir_;
  std::mutex lock_;
  std::vector<std::string> notes_;
};

// Runs `call` and returns the engine error it raised, so that the caller can check its code and
// remote name. Exceptions of other types pass through. When nothing is raised, the test is marked
// as failed and an error with VEDRIX_NONE comes back, so the remaining cases still run.
template <typename Call>
EVEDRIXEngineError Raised(Call&& call) {
  try {
    call();
  } catch (const EVEDRIXEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error raised";
  return EVEDRIXEngineError(VEDRIX_NONE);
}

TEST_F(ServerHooksTest, TheFacadeRaisesTheServersCodesUnderItsName) {
  TDataEngine& engine = Core();
  const std::string sales = dir_.File("sales");
  // This database must exist before the cases run: "sales" has to meet it as a duplicate whatever
  // the case of its letters (11295), and the lookup of "nobody" has to get past the database to
  // report the missing user (11297).
  engine.AddServerDatabase("Sales", "figures", sales);
  std::string description;
  std::string path;
  std::uint32_t rights = 0;
  const struct {
    const char* what;
    std::function<void()> call;
    TEngineErrorCode code;
  } cases[] = {
      {"empty user name", [&] { engine.AddServerUser("", "pw", "", false, 1); }, 11290},
      {"missing user", [&] { engine.DeleteServerUser("nobody"); }, 11291},
      {"user exists", [&] { engine.AddServerUser("ALICE", "pw", "", false, 1); }, 11292},
      {"memory", [&] { engine.AddServerDatabase("memory", "", sales); }, 11293},
      {"Memory", [&] { engine.AddServerDatabase("MeMoRy", "", sales); }, 11293},
      {"remote query", [&] { engine.AddServerDatabase("remote_query", "", sales); }, 11293},
      {"empty database name", [&] { engine.AddServerDatabase("", "", sales); }, 11293},
      {"database exists", [&] { engine.AddServerDatabase("sales", "", sales); }, 11295},
      {"missing database", [&] { engine.GetServerDatabase("Nowhere", description, path); }, 11294},
      // The database is looked up before its user: a missing database with
      // a missing user is 11294, never 11297.
      {"user of a missing database", [&] { engine.GetServerDatabaseUser("Nowhere", "nobody", rights); }, 11294},
      {"missing database user", [&] { engine.GetServerDatabaseUser("Sales", "nobody", rights); }, 11297},
      {"empty procedure name", [&] { engine.AddServerProcedure("", ""); }, 11299},
      {"missing procedure", [&] { engine.GetServerProcedure("Nothing", description); }, 11300},
      {"procedure exists", [&] { engine.AddServerProcedure("calc", ""); }, 11301},
      {"missing procedure user", [&] { engine.DeleteServerProcedureUser("Calc", "bob"); }, 11303},
      {"procedure user exists", [&] { engine.AddServerProcedureUser("Calc", "alice", 1); }, 11304},
      {"empty event name", [&] { engine.AddServerEvent("", {}); }, 11305},
      {"missing event", [&] { engine.DeleteServerEvent("Nightly"); }, 11306},
  };
  // All cases share one server, and each is expected to fail without changing it, so no case
  // depends on the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EVEDRIXEngineError error = Raised(c.call);
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_EQ(error.ErrorRemoteName(), "Harbour");
  }
  // The refused adds must have left nothing behind: of all the names tried, only "Sales" is
  // listed.
  std::vector<std::string> names;
  engine.GetServerDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Sales"});
}

TEST_F(ServerHooksTest, TheConnectTimeOutHasAFloorOfSixtySeconds) {
  TDataEngine& engine = Core();
  // Pairs of the value given and the value stored: 30 and 0 are raised to 60, while 60 and 90 stay
  // as they are. The first pair spells out its type because the element type of the list is
  // deduced from it.
  for (const auto& [given, stored] : {std::pair<int, int>{30, 60}, {0, 60}, {60, 60}, {90, 90}}) {
    TServerSettings settings;
    engine.GetServerConfig(settings);
    settings.ConnectTimeout = static_cast<std::uint16_t>(given);
    engine.ModifyServerConfig(settings);
    // Reads into a fresh object, so the check sees what the server stored and not the value passed
    // in.
    TServerSettings read;
    engine.GetServerConfig(read);
    EXPECT_EQ(read.ConnectTimeout, stored) << "given " << given;
  }
}

TEST_F(ServerHooksTest, ListenersStartAndStopWithTheirEvents) {
  TDataEngine& engine = Core();
  EXPECT_EQ(Notes(), std::vector<std::string>{"start"});
  EXPECT_GE(engine.GetServerUpTime(), 0);
  EXPECT_GT(engine.GetServerUTCDateTime(), 0);
  EXPECT_GT(engine.GetServerMemoryUsage(), 0);
  engine.StopMainServer();
  // While the main server is stopped the up time is -1, which keeps it apart from the 0 of a
  // server that has just started.
  EXPECT_EQ(engine.GetServerUpTime(), -1);
  engine.StartMainServer();
  // There is no wait here: the stop and start handlers must have run by the time StopMainServer
  // and StartMainServer return.
  EXPECT_EQ(Notes(), (std::vector<std::string>{"start", "stop", "start"}));
}

TEST_F(ServerHooksTest, SessionEventsSeeOneClientsLifeWithItsUserData) {
  WatchSessions();
  Instance().SetOnServerProcedure(
      [this](TVEDRIXEngineInstance&, TVEDRIXSession&, const std::string& name) { Note("procedure " + name); });
  auto client = Client();
  CallRemoteProcedure(*client, "Calc", {});
  EXPECT_EQ(Core().GetServerSessionCount(), 1);
  EXPECT_EQ(Core().GetServerConnectedSessionCount(), 1);
  TServerSessionInfo info;
  // Sessions are numbered from 1 here, so 1 is the only one. `info.Id` is kept for the removal
  // further down and must still name the session after the reconnect.
  ASSERT_TRUE(Core().GetServerSessionInfo(1, info));
  EXPECT_EQ(info.UserName, "alice");

  // The connection ends without a logout: a dead session stays, which the
  // same client binds again.
  client->Disconnect();
  // Five notes: start, connect, login, procedure and disconnect. The counts below are right only
  // once the server has seen the connection end.
  ASSERT_TRUE(WaitForNotes(5));
  EXPECT_EQ(Core().GetServerConnectedSessionCount(), 0);
  EXPECT_EQ(Core().GetServerSessionCount(), 1);
  client->Reconnect();
  EXPECT_EQ(Core().GetServerConnectedSessionCount(), 1);
  client->Disconnect();
  // Seven notes, with the reconnect and the second disconnect added. Without this wait the removal
  // could come first and "logout" could be noted before "disconnect".
  ASSERT_TRUE(WaitForNotes(7));
  // Removing it ends it, with its user data handed to the logout.
  EXPECT_TRUE(Core().RemoveServerSession(info.Id));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"start", "connect", "login alice from 127.0.0.1",
                                               "procedure Calc", "disconnect 127.0.0.1 same", "reconnect 127.0.0.1 same",
                                               "disconnect 127.0.0.1 same", "logout"}));

  // A client that logs out ends its session at once: no disconnect.
  auto second = Client();
  second->Logout();
  // Eight notes from the first client's life plus connect, login and logout of the second make
  // eleven.
  ASSERT_TRUE(WaitForNotes(11));
  EXPECT_EQ(Core().GetServerSessionCount(), 0);
  // One copy is kept because both iterators below must come from the same vector. The first eight
  // entries, checked above, are skipped.
  const std::vector<std::string> notes = Notes();
  EXPECT_EQ(std::vector<std::string>(notes.begin() + 8, notes.end()),
            (std::vector<std::string>{"connect", "login alice from 127.0.0.1", "logout"}));
}

TFieldDefinition Parameter(const std::string& name, TEngineDataType type, std::uint16_t size,
                           TEngineSubType sub_type = stNONE) {
  TFieldDefinition definition;
  definition.FieldName = name;
  definition.DataType = type;
  definition.SubType = sub_type;
  definition.DataSize = size;
  return definition;
}

// The index of the parameter `name` in `list`; fails the test when absent.
std::size_t IndexOf(const TParameterList& list, const std::string& name) {
  for (std::size_t i = 0; i < list.Count(); ++i)
    if (list.Definitions()[i].FieldName == name) return i;
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

std::string TextOf(const TParameterList& list, const std::string& name) {
  // The value is held in a local vector so that its bytes outlive the conversion. strnlen stops at
  // the first NUL or at the value's size, so text that fills its whole buffer is not read past the
  // end.
  const std::vector<std::uint8_t> value = list.Value(IndexOf(list, name));
  return std::string(reinterpret_cast<const char*>(value.data()), strnlen(reinterpret_cast<const char*>(value.data()), value.size()));
}

TEST_F(ServerHooksTest, AProcedureAnswersFromRemoteParamsAndReportsProgress) {
  std::string seen;
  bool abort_answer = false;
  Instance().SetOnServerProcedure(
      [&](TVEDRIXEngineInstance&, TVEDRIXSession& session, const std::string& name) {
        // This one list carries the parameters in and the answer out.
        TVEDRIXParams& params = session.RemoteParams();
        seen = name + ": " + std::to_string(params.Count()) + " in, I=" +
               std::to_string(session.RemoteParamByName("I").AsInteger()) + " S=" +
               session.RemoteParamByName("S").AsString() + " M=" + session.RemoteParamByName("M").AsString() +
               (session.RemoteParamByName("N").IsNull() ? " N null" : " N set");
        // Everything needed from the input is copied into locals before Clear() empties the list.
        // With I=21, F=5.5 and B true this gives 42, 2.75 and false.
        const std::int32_t doubled = session.RemoteParamByName("I").AsInteger() * 2;
        const double half = session.RemoteParamByName("F").AsFloat() / 2;
        const bool negated = !session.RemoteParamByName("B").AsBoolean();
        const std::string greeting = "hello " + session.RemoteParamByName("S").AsString();
        const std::string memo = session.RemoteParamByName("M").AsString() + "!";
        // The client's answer comes back in `abort_answer`. It is only a request: this handler
        // goes on after a true and still sends its full reply.
        session.SendProcedureProgress("half way", 50, abort_answer);
        // Without this the six input parameters would still be in the list next to the five
        // results, and the reply's count of 5 would not hold.
        params.Clear();
        params.CreateParam(TFieldType::ftInteger, "Doubled").SetAsInteger(doubled);
        params.CreateParam(TFieldType::ftFloat, "Half").SetAsFloat(half);
        params.CreateParam(TFieldType::ftBoolean, "Not").SetAsBoolean(negated);
        params.CreateParam(TFieldType::ftString, "Greeting").SetAsString(greeting);
        params.CreateParam(TFieldType::ftMemo, "Memo").SetAsMemo(memo);
      });
  auto client = Client();
  std::vector<std::string> progress;
  client->OnProcedureProgress = [&](const std::string& status, std::uint16_t percent, bool& abort) {
    progress.push_back(status + " " + std::to_string(percent));
    abort = true;
  };

  // Add returns the index of the new parameter, which SetValue and SetBlob then fill. The byte
  // count passed with each value matches the size in its definition.
  TParameterList sent;
  std::uint8_t four[4];
  EncodeInt32(four, 21);
  sent.SetValue(sent.Add(Parameter("I", dtINTEGER, 4)), four, 4);
  std::uint8_t eight[8];
  EncodeDouble(eight, 5.5);
  sent.SetValue(sent.Add(Parameter("F", dtFLOAT, 8)), eight, 8);
  // A boolean travels as a 16-bit integer, 1 for true. The negated result is decoded the same way
  // below and comes back as 0.
  std::uint8_t two[2];
  EncodeInt16(two, 1);
  sent.SetValue(sent.Add(Parameter("B", dtBOOLEAN, 2)), two, 2);
  // Six bytes: the five letters and the closing NUL, which is sent as part of the value.
  const char text[6] = "world";
  sent.SetValue(sent.Add(Parameter("S", dtSTRING, 6)), text, 6);
  sent.SetBlob(sent.Add(Parameter("M", dtBLOB, 8, stMEMO)), "a memo");
  sent.Add(Parameter("N", dtINTEGER, 4));  // NULL

  const TParameterList reply = CallRemoteProcedure(*client, "Calc", sent);
  EXPECT_EQ(seen, "Calc: 6 in, I=21 S=world M=a memo N null");
  EXPECT_EQ(progress, std::vector<std::string>{"half way 50"});
  EXPECT_TRUE(abort_answer);
  ASSERT_EQ(reply.Count(), 5u);
  EXPECT_EQ(DecodeInt32(reply.Value(IndexOf(reply, "Doubled")).data()), 42);
  EXPECT_EQ(DecodeDouble(reply.Value(IndexOf(reply, "Half")).data()), 2.75);
  EXPECT_EQ(DecodeInt16(reply.Value(IndexOf(reply, "Not")).data()), 0);
  EXPECT_EQ(TextOf(reply, "Greeting"), "hello world");
  EXPECT_EQ(reply.Blob(IndexOf(reply, "Memo")), "a memo!");
}

TEST_F(ServerHooksTest, WithoutAHandlerNoParametersComeBack) {
  auto client = Client();
  TParameterList sent;
  std::uint8_t four[4];
  EncodeInt32(four, 7);
  sent.SetValue(sent.Add(Parameter("I", dtINTEGER, 4)), four, 4);
  // One parameter goes in and none comes back, so the input is not echoed when no handler is set.
  EXPECT_EQ(CallRemoteProcedure(*client, "Calc", sent).Count(), 0u);
}

TEST_F(ServerHooksTest, HandlersThatRaiseLeaveTheServerServing) {
  // The two handlers raise different types, a database error and a plain std::runtime_error, and
  // neither may keep the client from connecting or logging in.
  Instance().SetOnServerConnect(
      [](TVEDRIXEngineInstance&, bool, const std::string&, void*&) { throw EDatabaseError("no display"); });
  Instance().SetOnServerLogin(
      [](TVEDRIXEngineInstance&, const std::string&, void*) { throw std::runtime_error("no display"); });
  int calls = 0;
  Instance().SetOnServerProcedure([&](TVEDRIXEngineInstance&, TVEDRIXSession&, const std::string&) {
    // Only the first call raises. The second returns normally, which shows that the same handler
    // is called again after a failure.
    if (++calls == 1) throw EDatabaseError("the ledger is locked");
  });
  // Connect and login go through although their handlers raise.
  auto client = Client();
  EXPECT_TRUE(client->LoggedIn());

  // The procedure's error reaches the client as the call's error: an
  // engine error "unknown remote error" with the handler's message.
  try {
    CallRemoteProcedure(*client, "Calc", {});
    ADD_FAILURE() << "the call did not fail";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_REMOTEUNKNOWN);
    EXPECT_EQ(e.ErrorMessage(), "the ledger is locked");
  }
  // The same session and the server go on.
  EXPECT_EQ(CallRemoteProcedure(*client, "Calc", {}).Count(), 0u);
  EXPECT_EQ(calls, 2);
  // The failed call must not have cost the client its connection.
  EXPECT_EQ(Core().GetServerConnectedSessionCount(), 1);
}

}  // namespace
}  // namespace vedrix
