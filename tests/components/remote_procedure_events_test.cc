// A server procedure between two processes, each with the engine of its
// kind: a child runs the server engine whose OnServerProcedure answers from
// its session's RemoteParams and reports progress; the parent's remote
// session component calls it with parameters of several types and sees
// OnRemoteProcedureProgress (its Abort answer reaching the procedure) and
// the send and receive progress of its messages; its login question
// supplies the password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../child_process.h"
#include "component_test_util.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_params.h"
#include "engine/components/server/in_process_server.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/server_administration.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::TScratchDir;

class RemoteProcedureEventsTest : public ComponentTest {
 protected:
  // The server process: serves until the parent sends 'q'. Exit 0 when the
  // procedure saw what the parent sent and the client's Abort answer.
  int ServeProcedures(test::TChildChannel& channel) {
    TVEDRIXEngineInstance& instance = Instance();
    UseInProcessServer(instance);
    instance.SetEngineType(TEngineType::etServer);
    instance.SetServerMainAddress("127.0.0.1");
    instance.SetServerMainPort(0);
    instance.SetServerAdminAddress("127.0.0.1");
    instance.SetServerAdminPort(0);
    instance.SetServerConfigFileName(dir_.File("server"));
    bool as_expected = false;
    instance.SetOnServerProcedure([&](TVEDRIXEngineInstance&, TVEDRIXSession& session, const std::string& name) {
      TVEDRIXParams& params = session.RemoteParams();
      const std::int32_t number = session.RemoteParamByName("I").AsInteger();
      const std::string text = session.RemoteParamByName("S").AsString();
      const std::string memo = session.RemoteParamByName("M").AsString();
      const double value = session.RemoteParamByName("F").AsFloat();
      bool abort = false;
      session.SendProcedureProgress("counting", 40, abort);
      as_expected = name == "Calc" && params.Count() == 4 && number == 21 && text == "world" &&
                    memo == "a memo" && value == 5.5 && abort;
      params.Clear();
      params.CreateParam(TFieldType::ftInteger, "Doubled").SetAsInteger(number * 2);
      params.CreateParam(TFieldType::ftString, "Greeting").SetAsString("hello " + text);
      params.CreateParam(TFieldType::ftMemo, "Memo").SetAsMemo(memo + "!");
      params.CreateParam(TFieldType::ftBoolean, "Aborted").SetAsBoolean(abort);
    });
    instance.SetActive(true);
    TDataEngine& engine = Core();
    TServerSettings settings;
    engine.GetServerConfig(settings);
    settings.MaxConnect = 10;
    settings.TempDirectory = dir_.Path();
    engine.ModifyServerConfig(settings);
    engine.AddServerUser("alice", "secret", "", false, 10);
    engine.AddServerProcedure("Calc", "");
    engine.AddServerProcedureUser("Calc", "alice", 1);
    const std::uint16_t port = ServerOf(engine)->MainPort();
    channel.Send(static_cast<char>(port & 0xFF));
    channel.Send(static_cast<char>(port >> 8));
    while (channel.Receive() != 'q') {
    }
    instance.SetActive(false);
    return as_expected ? 0 : 1;
  }

  TScratchDir dir_;
};

TEST_F(RemoteProcedureEventsTest, TheClientSeesTheProceduresProgressAndResult) {
  test::TChildProcess server([this](test::TChildChannel& channel) { return ServeProcedures(channel); });
  const int low = server.ReceiveByte();
  const int high = server.ReceiveByte();
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 0);

  std::vector<std::string> progress;
  int sends = 0;
  int receives = 0;
  bool sizes_positive = true;
  {
    TVEDRIXSession session("Caller");
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(low | (high << 8));
    session.SetRemoteUser("alice");
    // The login question supplies the password and leaves Continue as it
    // came: the login goes on.
    session.SetRemotePassword("");
    session.OnRemoteLogin = [](TVEDRIXSession&, std::string&, std::string& password, bool&) {
      password = "secret";
    };
    session.OnRemoteProcedureProgress = [&](TVEDRIXSession& sender, const std::string& status,
                                            std::uint16_t percent, bool& abort) {
      EXPECT_EQ(&sender, &session);
      EXPECT_FALSE(abort);
      progress.push_back(status + " " + std::to_string(percent));
      abort = true;
    };
    session.OnRemoteSendProgress = [&](TVEDRIXSession&, std::uint32_t bytes, std::uint16_t percent) {
      ++sends;
      sizes_positive = sizes_positive && bytes > 0 && percent == 100;
    };
    session.OnRemoteReceiveProgress = [&](TVEDRIXSession&, std::uint32_t bytes, std::uint16_t percent) {
      ++receives;
      sizes_positive = sizes_positive && bytes > 0 && percent == 100;
    };
    session.SetActive(true);
    const int sends_before = sends;
    const int receives_before = receives;

    TVEDRIXParams& params = session.RemoteParams();
    params.CreateParam(TFieldType::ftInteger, "I").SetAsInteger(21);
    params.CreateParam(TFieldType::ftString, "S").SetAsString("world");
    params.CreateParam(TFieldType::ftMemo, "M").SetAsMemo("a memo");
    params.CreateParam(TFieldType::ftFloat, "F").SetAsFloat(5.5);
    session.CallRemoteProcedure("Calc");

    EXPECT_EQ(progress, std::vector<std::string>{"counting 40"});
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(session.RemoteParamByName("Doubled").AsInteger(), 42);
    EXPECT_EQ(session.RemoteParamByName("Greeting").AsString(), "hello world");
    EXPECT_EQ(session.RemoteParamByName("Memo").AsString(), "a memo!");
    EXPECT_TRUE(session.RemoteParamByName("Aborted").AsBoolean());
    // The call and the answer to the progress question went out; the
    // question and the reply came in.
    EXPECT_EQ(sends - sends_before, 2);
    EXPECT_EQ(receives - receives_before, 2);
    EXPECT_TRUE(sizes_positive);
    session.SetActive(false);
  }
  server.Send('q');
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace vedrix
