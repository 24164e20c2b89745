// The engine object's server side without a server: the administration
// facade of an engine that is no server does nothing, and the server hooks'
// dispatchers run their hooks only on a server engine, hand the connect
// hook's user data on, and mark the session as inside the engine while a
// procedure runs, also when it raises.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_file.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"

namespace vedrix {
namespace {

// What the hooks saw, in order.
struct THookLog {
  // One line of text per hook call, with the arguments the hook saw folded into it, so comparing
  // the whole vector checks order, arguments and the absence of extra calls in one go.
  std::vector<std::string> Calls;
  // Only the address counts: the hooks compare the pointer they are given with &Object and write
  // "own" or "other".
  int Object = 0;  // the user data the connect hook hands out
  // The procedure hook overwrites this on each run, so a test must set it back to false before a
  // second run, or a stale true would pass.
  bool InsideDuringProcedure = false;
  // Makes the procedure hook throw after it has logged its call but before it adds the Answer
  // definition.
  bool RaiseInProcedure = false;
};

// The lambdas capture nothing and reach the log through the client pointer c, so the log must be
// alive whenever a dispatcher runs a hook.
void InstallHooks(TDataEngine& engine, THookLog& log) {
  engine.SetServerStartCallback(&log, [](void* c) { static_cast<THookLog*>(c)->Calls.push_back("start"); });
  engine.SetServerStopCallback(&log, [](void* c) { static_cast<THookLog*>(c)->Calls.push_back("stop"); });
  engine.SetServerConnectCallback(&log, [](void* c, bool encrypted, const std::string& address, void*& data) {
    auto& log = *static_cast<THookLog*>(c);
    log.Calls.push_back(std::string("connect ") + (encrypted ? "encrypted " : "") + address +
                        (data == nullptr ? " nil" : " set"));
    // data is a reference to the pointer, so this assignment decides what ServerConnect returns.
    data = &log.Object;
  });
  engine.SetServerReconnectCallback(&log, [](void* c, bool, const std::string& address, void* data) {
    auto& log = *static_cast<THookLog*>(c);
    log.Calls.push_back("reconnect " + address + (data == &log.Object ? " own" : " other"));
  });
  engine.SetServerLoginCallback(&log, [](void* c, const std::string& user, void* data) {
    auto& log = *static_cast<THookLog*>(c);
    log.Calls.push_back("login " + user + (data == &log.Object ? " own" : " other"));
  });
  engine.SetServerLogoutCallback(&log, [](void* c, void*& data) {
    auto& log = *static_cast<THookLog*>(c);
    log.Calls.push_back(std::string("logout") + (data == &log.Object ? " own" : " other"));
    // Clears the caller's own pointer through the reference; that is how user_data becomes null
    // after ServerLogout.
    data = nullptr;
  });
  engine.SetServerDisconnectCallback(&log, [](void* c, void* data, const std::string& address) {
    auto& log = *static_cast<THookLog*>(c);
    log.Calls.push_back("disconnect " + address + (data == &log.Object ? " own" : " other"));
  });
  engine.SetServerProcedureCallback(
      &log, [](void* c, TDataSessionBase* session, const std::string& name, const TServerProcedureParams& params,
               TServerProcedureParams& result, const TServerProcedureProgress& progress) {
        auto& log = *static_cast<THookLog*>(c);
        // Sampled in the middle of the call, because the mark has its old value again once the
        // dispatcher has returned.
        log.InsideDuringProcedure = session->InsideEngine();
        // The result size is taken before the answer is added, so the text tells what was handed
        // in: two parameter definitions and an empty result give "2 in, 0 out before".
        log.Calls.push_back("procedure " + name + " " + std::to_string(params.Definitions.size()) + " in, " +
                            std::to_string(result.Definitions.size()) + " out before");
        // The raising runs pass {} as progress, so it is tested before it is called. A true answer
        // is logged as a request to stop.
        if (progress && progress("working", 10)) log.Calls.push_back("asked to stop");
        if (log.RaiseInProcedure) throw std::runtime_error("procedure failed");
        TFieldDefinition answer;
        answer.FieldName = "Answer";
        result.Definitions.push_back(answer);
      });
}

TEST(EngineServerFacade, AClientEngineAnswersNothingAndChangesNothing) {
  TDataEngine engine;
  engine.Initialize("client");
  ASSERT_FALSE(engine.IsServer());
  // Starts filled, so that an empty list afterwards proves the call cleared it and did not merely
  // leave it alone.
  std::vector<std::string> list{"left over"};
  engine.GetServerUserNames(list);
  EXPECT_TRUE(list.empty());
  // Adding a user is accepted without an error but leaves no trace: the list read right after it
  // is still empty.
  engine.AddServerUser("alice", "secret", "", false, 5);
  list = {"left over"};
  engine.GetServerUserNames(list);
  EXPECT_TRUE(list.empty());
  list = {"left over"};
  engine.GetServerDatabaseUserNames("Sales", list);
  EXPECT_TRUE(list.empty());

  // Lookups of things that do not exist raise nothing here.
  std::string description = "unchanged";
  std::string path;
  // Unlike the list getters, which empty their output, this one leaves the caller's values as they
  // were.
  engine.GetServerDatabase("Missing", description, path);
  EXPECT_EQ(description, "unchanged");
  std::uint32_t rights = 7;
  engine.GetServerDatabaseUser("Missing", "nobody", rights);
  EXPECT_EQ(rights, 7u);
  engine.AddServerDatabase("Memory", "", "/tmp");

  TServerSessionInfo info;
  // A marker value: the false answer must come with the record untouched.
  info.Id = 42;
  EXPECT_FALSE(engine.GetServerSessionInfo(1, info));
  EXPECT_EQ(info.Id, 42);
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
  EXPECT_EQ(engine.GetServerConnectedSessionCount(), 0);
  EXPECT_EQ(engine.GetServerUpTime(), 0);
  EXPECT_EQ(engine.GetServerUTCDateTime(), 0);
  EXPECT_EQ(engine.GetServerMemoryUsage(), 0);
  EXPECT_FALSE(engine.DisconnectServerSession(1));
  EXPECT_FALSE(engine.RemoveServerSession(1));
  // Nothing is checked after these two calls; the test fails here only if one of them raises.
  engine.StartMainServer();
  engine.StopAdminServer();
}

TEST(EngineServerHooks, DispatchersRunTheirHooksOnlyOnAServerEngine) {
  TDataEngine engine;
  THookLog log;
  // The hooks are in place before the engine becomes a server, so the server flag alone decides
  // between the silent first half and the logged second half.
  InstallHooks(engine, log);
  engine.ServerStart();
  EXPECT_EQ(engine.ServerConnect(false, "10.0.0.1"), nullptr);
  // Goes in non-null because the logout hook would set it to null; an unchanged pointer proves the
  // hook was skipped.
  void* data = &log.Object;
  engine.ServerLogout(data);
  EXPECT_EQ(data, &log.Object);
  EXPECT_TRUE(log.Calls.empty());

  engine.SetIsServer(true);
  engine.ServerStart();
  // The pointer from the connect hook comes back here, and the test itself carries it to the later
  // dispatchers.
  void* user_data = engine.ServerConnect(true, "127.0.0.1");
  EXPECT_EQ(user_data, &log.Object);
  engine.ServerLogin("alice", user_data);
  engine.ServerDisconnect(user_data, "127.0.0.1");
  // The same user data is used after the disconnect: only the logout hook clears it, so a
  // reconnect still finds its "own" object.
  engine.ServerReconnect(false, "127.0.0.2", user_data);
  engine.ServerLogout(user_data);
  EXPECT_EQ(user_data, nullptr);
  engine.ServerStop();
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"start", "connect encrypted 127.0.0.1 nil", "login alice own",
                                                 "disconnect 127.0.0.1 own", "reconnect 127.0.0.2 own",
                                                 "logout own", "stop"}));

  // A removed hook gives the defaults: no user data, nothing called.
  log.Calls.clear();
  engine.SetServerConnectCallback(nullptr, nullptr);
  // The engine is still a server here, so the null comes from the missing hook and not from the
  // rule for client engines.
  EXPECT_EQ(engine.ServerConnect(false, "127.0.0.1"), nullptr);
  EXPECT_TRUE(log.Calls.empty());
}

TEST(EngineServerHooks, AProcedureRunsInsideTheEngineAndTheMarkIsRestored) {
  TDataEngine engine;
  engine.Initialize("procedures");
  TLocalDataSession* session = StartLocalDataSession(engine);
  // Sets a known starting value, so that the later check can tell a restored mark from one that
  // was left set.
  session->SetInsideEngine(false);
  THookLog log;
  TServerProcedureParams params;
  params.Definitions.resize(2);
  TServerProcedureParams result;
  result.Definitions.resize(3);  // left from elsewhere: cleared first
  result.Values.resize(10);

  // Not a server: nothing runs and nothing comes back.
  InstallHooks(engine, log);
  // The stale definitions go even on this refused call, so a caller that ignores the false answer
  // reads no leftovers.
  EXPECT_FALSE(engine.ServerProcedure(session, "Calc", params, result, {}));
  EXPECT_TRUE(result.Definitions.empty());
  EXPECT_TRUE(log.Calls.empty());

  engine.SetIsServer(true);
  bool asked = false;
  const TServerProcedureProgress progress = [&](const std::string& status, std::uint16_t percent) {
    asked = status == "working" && percent == 10;
    // True is the answer that makes the hook log "asked to stop"; the procedure itself still runs
    // to its end.
    return true;
  };
  EXPECT_TRUE(engine.ServerProcedure(session, "Calc", params, result, progress));
  EXPECT_TRUE(log.InsideDuringProcedure);
  EXPECT_FALSE(session->InsideEngine());
  EXPECT_TRUE(asked);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"procedure Calc 2 in, 0 out before", "asked to stop"}));
  ASSERT_EQ(result.Definitions.size(), 1u);
  EXPECT_EQ(result.Definitions[0].FieldName, "Answer");
  EXPECT_TRUE(result.Values.empty());

  log.RaiseInProcedure = true;
  // Cleared so that the true expected below must come from the raising run and not from the one
  // before it.
  log.InsideDuringProcedure = false;
  // The hook's exception reaches the caller with its type kept, and the session's mark is put back
  // on the way out.
  EXPECT_THROW(engine.ServerProcedure(session, "Calc", params, result, {}), std::runtime_error);
  EXPECT_TRUE(log.InsideDuringProcedure);
  EXPECT_FALSE(session->InsideEngine());

  // A session that was inside the engine already stays so.
  session->SetInsideEngine(true);
  // The hook still raises, so this takes the exception path again. A dispatcher that wrote false
  // instead of the previous value would pass the check above and fail here.
  EXPECT_THROW(engine.ServerProcedure(session, "Calc", params, result, {}), std::runtime_error);
  EXPECT_TRUE(session->InsideEngine());
}

// The log and scheduled-event dispatchers: nothing on a client engine, the
// defaults without hooks (count 0, an all-zero record, no completed run),
// and on a server engine the hooks' answers, the record handed to the
// count-and-record hook zero-filled first.
TEST(EngineServerHooks, LogAndScheduledEventDispatchers) {
  struct TSeen {
    std::vector<std::string> Calls;
    bool RecordZeroOnEntry = false;
  } seen;
  TDataEngine engine;
  engine.SetServerLogEventCallback(&seen, [](void* c, const TServerLogRecordBytes& record) {
    // Two bytes far apart stand for the whole record: 1 at index 0 and 2 at index 415 are logged
    // as "log 1,2".
    static_cast<TSeen*>(c)->Calls.push_back("log " + std::to_string(record[0]) + "," + std::to_string(record[415]));
  });
  engine.SetServerLogCountCallback(&seen, [](void* c, std::int32_t& count) {
    // Logged before the value is replaced, so "count 0" shows that the dispatcher hands the hook a
    // zeroed count.
    static_cast<TSeen*>(c)->Calls.push_back("count " + std::to_string(count));
    count = 12;
  });
  engine.SetServerLogRecordCallback(&seen, [](void* c, std::int32_t number, TServerLogRecordBytes& record) {
    auto& seen = *static_cast<TSeen*>(c);
    // Must be compared before record[0] is written, or the hook's own change would spoil the
    // check.
    seen.RecordZeroOnEntry = record == TServerLogRecordBytes{};
    seen.Calls.push_back("record " + std::to_string(number));
    record[0] = 9;
  });
  engine.SetServerScheduledEventCallback(&seen, [](void* c, const std::string& name, bool& completed) {
    static_cast<TSeen*>(c)->Calls.push_back("event " + name + (completed ? " true" : " false"));
    // completed arrives as false, as the logged text shows. Only "Nightly" is answered with true,
    // so the two calls below must give different results.
    completed = name == "Nightly";
  });
  TServerLogRecordBytes record{};
  record[0] = 1;
  record[415] = 2;

  engine.LogServerEvent(record);
  EXPECT_EQ(engine.GetServerLogCount(), 0);
  EXPECT_EQ(engine.GetServerLogRecord(1), TServerLogRecordBytes{});
  EXPECT_FALSE(engine.ServerScheduledEvent("Nightly"));
  EXPECT_TRUE(seen.Calls.empty());

  engine.SetIsServer(true);
  engine.LogServerEvent(record);
  EXPECT_EQ(engine.GetServerLogCount(), 12);
  const TServerLogRecordBytes read = engine.GetServerLogRecord(3);
  EXPECT_TRUE(seen.RecordZeroOnEntry);
  EXPECT_EQ(read[0], 9);
  // The hook set only byte 0, so this byte still has the zero it was handed over with.
  EXPECT_EQ(read[1], 0);
  EXPECT_TRUE(engine.ServerScheduledEvent("Nightly"));
  EXPECT_FALSE(engine.ServerScheduledEvent("Weekly"));
  EXPECT_EQ(seen.Calls, (std::vector<std::string>{"log 1,2", "count 0", "record 3", "event Nightly false",
                                                  "event Weekly false"}));

  // Removed hooks give the defaults again.
  engine.SetServerLogCountCallback(nullptr, nullptr);
  engine.SetServerLogRecordCallback(nullptr, nullptr);
  engine.SetServerScheduledEventCallback(nullptr, nullptr);
  EXPECT_EQ(engine.GetServerLogCount(), 0);
  EXPECT_EQ(engine.GetServerLogRecord(3), TServerLogRecordBytes{});
  EXPECT_FALSE(engine.ServerScheduledEvent("Nightly"));
}

}  // namespace
}  // namespace vedrix
