// Many clients at once: one killed with SIGKILL in the middle of its work
// and one sending a broken frame; the server keeps serving the others.
#include <gtest/gtest.h>

#include <atomic>

#include "child_process.h"
#include "server_test_support.h"

namespace vedrix::test {
namespace {

constexpr int kClients = 32;
constexpr int kRounds = 40;

TEST(ServerLoad, ThirtyTwoClientsKeepWorkingWhileOneIsKilled) {
  // The victim is forked before the server starts any thread; it learns
  // the port over its channel and then runs requests until it is killed.
  TChildProcess victim([](TChildChannel& channel) {
    const int high = channel.ReceiveByte();
    const int low = channel.ReceiveByte();
    if (high < 0 || low < 0) return 1;
    TDataEngine engine;  // the child's own, for its error messages
    TRemoteSettings settings;
    settings.Port = static_cast<std::uint16_t>(high << 8 | low);
    settings.UserName = "alice";
    settings.Password = "secret";
    TRemoteSession client(settings);
    client.Connect();
    client.Login();
    channel.Send('r');
    for (;;) Request(client, REQUEST_GETDATETIME);
  });
  TServerRig rig;
  victim.Send(static_cast<char>(rig.Port() >> 8));
  victim.Send(static_cast<char>(rig.Port() & 0xFF));
  ASSERT_EQ(victim.Receive(), 'r');

  std::atomic<int> failures{0};
  std::atomic<int> done{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      try {
        auto client = rig.LoggedInClient();
        while (!go) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
          Request(*client, round % 2 == 0 ? REQUEST_GETSERVERNAME : REQUEST_GETUTCDATETIME);
          client->CheckForException();
          if (round % 2 == 0) {
            std::string name;
            client->Reply().UnpackString(name);
            if (name != "Rig") ++failures;
          }
          ++done;
        }
        client->Logout();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  go = true;
  ASSERT_TRUE(TServerRig::WaitFor([&] { return done.load() >= kClients * kRounds / 4; }));
  victim.Kill();
  victim.Wait();
  EXPECT_EQ(victim.TermSignal(), SIGKILL);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(done.load(), kClients * kRounds);
  // Only the victim's session is left, dead; the sweep removes it.
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().SessionCount() == 1; }));
  EXPECT_EQ(rig.Server().ConnectedSessionCount(), 0);
  rig.ChangeSettings([](auto& s) { s.MaxDead = 0; });
  rig.Server().RemoveDeadSessions();
  EXPECT_EQ(rig.Server().SessionCount(), 0);
  EXPECT_EQ(rig.LogCount("Dead session removed"), 1);
  EXPECT_EQ(rig.Configuration().Snapshot().Users.at("alice").CurConnections, 0);
}

TEST(ServerLoad, ABrokenFrameClosesOnlyItsOwnConnection) {
  TServerRig rig;
  auto good = rig.LoggedInClient();
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
  };
  TSignatureCheck signatures;
  std::vector<std::uint8_t> framed(signatures.Own().begin(), signatures.Own().end());
  // Accepted signature, total size 64, then a block size far past the end.
  const std::vector<std::uint8_t> tail = {64, 0, 0, 0, 0, 0xE8, 0x03, 0xFF, 0xFF, 0xFF, 0x7F};
  framed.insert(framed.end(), tail.begin(), tail.end());
  framed.resize(64, 0);
  std::vector<std::uint8_t> huge(signatures.Own().begin(), signatures.Own().end());
  for (std::uint8_t b : {0xF8, 0xFF, 0xFF, 0x7F}) huge.push_back(b);
  for (const TCase& c : {TCase{"wrong signature", std::vector<std::uint8_t>(32, 0x41)},
                         TCase{"block past the end", framed}, TCase{"size above the limit", huge}}) {
    SCOPED_TRACE(c.Name);
    TRawClient raw(rig.Port());
    raw.Connect();
    ASSERT_TRUE(raw.Receive());
    raw.SendBytes(c.Bytes);
    EXPECT_TRUE(raw.ClosedByServer());
    Request(*good, REQUEST_GETSERVERNAME);
    EXPECT_EQ(good->GetResultCode(), 0);
  }
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().SessionCount() == 1; }));
  EXPECT_EQ(rig.Server().ConnectedSessionCount(), 1);
}

}  // namespace
}  // namespace vedrix::test
