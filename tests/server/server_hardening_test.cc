// The server under attack over real connections on 127.0.0.1: what
// connections without a login may cost (declared sizes, slow senders,
// compression bombs, their number), reconnects that need the secret handed
// out at login and never take a live session, the failed-login limits per
// user and per address, padding, and the client after the server dropped
// an idle connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/fixed_codec.h"
#include "engine/server/wire/wire_blocks.h"
#include "server_test_support.h"

namespace vedrix::test {
namespace {

using namespace std::chrono_literals;

// A raw connection that sends whatever bytes it is given.
TSocket Open(std::uint16_t port) {
  TSocket socket;
  if (!socket.Connect("127.0.0.1", port, 5000)) throw std::runtime_error("connect failed");
  return socket;
}

// True when the server closes `socket` within `wait`.
bool ClosedWithin(const TSocket& socket, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::uint8_t buffer[256];
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (socket.WaitForData(static_cast<int>(left.count())) != TSocketWait::kReady) continue;
    const ssize_t n = ::recv(socket.Descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

// A connect request with `extra` more bytes in one trailing item, at
// compression level `level`.
std::vector<std::uint8_t> ConnectFrame(std::size_t extra = 0, std::uint8_t level = 0) {
  const TSignatureCheck signatures;
  TMessageWriter writer(signatures.Own());
  writer.BeginPack();
  writer.PackCurrency(kWireEngineVersion);
  writer.PackBoolean(false);
  writer.PackString(ClientProcessIdentity());
  writer.PackInt32(ClientThreadValue());
  if (extra > 0) {
    const std::vector<std::uint8_t> zeros(extra, 0);
    writer.Pack(zeros.data(), zeros.size());
  }
  const auto message = writer.EndPack(REQUEST_CONNECTPARAMS, {.PreferredLevel = level});
  return {message.begin(), message.end()};
}

// A rig whose pre-session bounds are small enough to reach in a test.
void SmallGate(TServerRig& rig, int per_address, int total, int first_message_ms = 1500) {
  TPreSessionLimits limits;
  limits.PerAddress = per_address;
  limits.Total = total;
  limits.WholeMessageMs = 800;
  limits.FirstMessageMs = first_message_ms;
  rig.Server().PreSessionGate().SetLimits(limits);
}

// A well-behaved client: connects, logs in, asks the server's name.
bool GoodClientServed(TServerRig& rig) {
  auto client = rig.LoggedInClient();
  Request(*client, REQUEST_GETSERVERNAME);
  std::string name;
  client->Reply().UnpackString(name);
  client->Logout();
  return name == "Rig";
}

TEST(ServerHardening, DeclaredSizesBeforeLoginAreCappedAndNothingIsBufferedAhead) {
  TServerRig rig;
  const std::size_t before = ResidentBytes();
  // Sixteen connections each declare 60 MiB and send one byte more.
  std::vector<TSocket> floods;
  for (int i = 0; i < 16; ++i) {
    floods.push_back(Open(rig.Port()));
    std::vector<std::uint8_t> bytes = Prefix(60 << 20);
    bytes.push_back(1);
    ASSERT_TRUE(floods.back().SendAll(bytes));
  }
  for (const TSocket& socket : floods) EXPECT_TRUE(ClosedWithin(socket, 3000ms));
  EXPECT_LT(ResidentBytes(), before + (64u << 20));
  // After login a large message is fine, but its buffer grows with what
  // arrives: 64 KiB of a declared 60 MiB hold far less than 60 MiB.
  TRawClient raw(rig.Port());
  raw.Connect();
  ASSERT_TRUE(raw.Receive());
  raw.Login("alice", "secret");
  ASSERT_TRUE(raw.Receive());
  ASSERT_EQ(raw.Reply().Code(), 0);
  const std::size_t logged_in = ResidentBytes();
  std::vector<std::uint8_t> bytes = Prefix(60 << 20);
  bytes.resize(65536, 0);
  raw.SendBytes(bytes);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(ResidentBytes(), logged_in + (24u << 20));
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().PreSessionGate().HeldBytes() == 0; }));
  EXPECT_TRUE(GoodClientServed(rig));
}

TEST(ServerHardening, SlowSendersAreCappedAndTheSlowestClosedFirst) {
  struct TCase {
    int PerAddress;
    int Total;
  };
  for (const TCase c : {TCase{4, 100}, TCase{100, 4}}) {
    SCOPED_TRACE(c.PerAddress);
    TServerRig rig;
    // The first-message deadline is long enough that the four waiting
    // connections are still open when they are checked, however slowly a
    // busy machine opens the ten.
    SmallGate(rig, c.PerAddress, c.Total, 5000);
    // Ten connections that never send a request.
    std::vector<TSocket> slow;
    for (int i = 0; i < 10; ++i) {
      slow.push_back(Open(rig.Port()));
      ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().PreSessionGate().Registered() >= std::min(i + 1, 4); }));
      std::this_thread::sleep_for(20ms);
    }
    // The oldest six were closed to make room; the last four wait.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(ClosedWithin(slow[static_cast<std::size_t>(i)], 2000ms)) << i;
    for (int i = 6; i < 10; ++i) EXPECT_FALSE(ClosedWithin(slow[static_cast<std::size_t>(i)], 100ms)) << i;
    EXPECT_GE(rig.Server().PreSessionGate().Evicted(), 6);
    // A well-behaved client is still served, and the silent ones end when
    // their first message does not come.
    EXPECT_TRUE(GoodClientServed(rig));
    for (int i = 6; i < 10; ++i) EXPECT_TRUE(ClosedWithin(slow[static_cast<std::size_t>(i)], 8000ms)) << i;
    EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().PreSessionGate().Registered() == 0; }));
  }
}

TEST(ServerHardening, AMessageDribbledByteByByteEndsAtItsDeadline) {
  TServerRig rig;
  SmallGate(rig, 32, 256);
  TSocket socket = Open(rig.Port());
  const std::vector<std::uint8_t> frame = ConnectFrame();
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (const std::uint8_t byte : frame) {
    if (!socket.SendAll({&byte, 1})) break;
    if (ClosedWithin(socket, 150ms)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(ServerHardening, CompressionBombsBeforeLoginAreRefused) {
  TServerRig rig;
  const std::size_t before = ResidentBytes();
  // Eight connect requests whose blocks inflate to 8 MiB each.
  const std::vector<std::uint8_t> bomb = ConnectFrame(8u << 20, 9);
  ASSERT_LT(bomb.size(), 64u << 10);
  std::vector<std::unique_ptr<TRawClient>> bombers;
  for (int i = 0; i < 8; ++i) {
    bombers.push_back(std::make_unique<TRawClient>(rig.Port()));
    bombers.back()->SendBytes(bomb);
  }
  for (auto& bomber : bombers) {
    EXPECT_FALSE(bomber->Receive());  // no reply: the connection closes
  }
  EXPECT_LT(ResidentBytes(), before + (32u << 20));
  // A small compressed connect request is still fine.
  TRawClient fine(rig.Port());
  fine.SendBytes(ConnectFrame(2000, 6));
  ASSERT_TRUE(fine.Receive());
  EXPECT_EQ(fine.Reply().Code(), 0);
}

// A logged-in client of user "alice" on `port`.
std::unique_ptr<TRawClient> LoggedInRawClient(std::uint16_t port) {
  auto client = std::make_unique<TRawClient>(port);
  client->Connect();
  if (!client->Receive() || client->Reply().Code() != 0) throw std::runtime_error("connect refused");
  client->Login("alice", "secret");
  if (!client->Receive() || client->Reply().Code() != 0) throw std::runtime_error("login refused");
  return client;
}

// The answer to `message`: 0 when the server's name came back, the error
// code otherwise; `error` gets the error's message.
int Answer(TRawClient& client, const std::vector<std::uint8_t>& message, std::string& error) {
  if (!client.PostBytes(message) || !client.Receive()) return -1;
  const int code = client.Reply().Code();
  error = code == 0 ? std::string() : UnpackErrorItems(client.Reply(), kWireEngineVersion).Message;
  return code;
}

// After login the request memory bounds what the messages of one session,
// and of all sessions together, hold while they are read: a message that
// does not fit what is left is answered with a readable error and the
// connection goes on; once the memory is free the same message is served.
// Here another connection of the same user holds most of the server's
// request memory with a large message it is still sending.
TEST(ServerHardening, AfterLoginMessagesBeyondTheRequestMemoryAreRefusedReadably) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  TServerRig rig;
  // The holder's unfinished message pauses while the other connection is
  // answered: a pace that a loaded machine cannot break.
  rig.Server().SetRequestMemoryLimits({.SessionBytes = 80 * kMiB, .ServerBytes = 96 * kMiB, .PaceMs = 60000});
  const std::vector<std::uint8_t> bomb = InflatingRequest(REQUEST_GETSERVERNAME, 60 * kMiB);
  const std::vector<std::uint8_t> small = InflatingRequest(REQUEST_GETSERVERNAME, 4096);
  const std::vector<std::uint8_t> large = [] {
    TMessageWriter writer(TSignatureCheck().Own());
    writer.BeginPack();
    const std::vector<std::uint8_t> zeros(60 * kMiB, 0);
    writer.Pack(zeros.data(), zeros.size());
    const auto message = writer.EndPack(REQUEST_GETSERVERNAME, {});
    return std::vector<std::uint8_t>(message.begin(), message.end());
  }();
  // The messages are made first, and the other connection logs in once
  // the holder holds: the rig closes connections idle for 5 s.
  auto holder = LoggedInRawClient(rig.Port());
  const auto split = large.begin() + static_cast<std::ptrdiff_t>(48 * kMiB);
  ASSERT_TRUE(holder->PostBytes({large.begin(), split}));
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().RequestBudget().Held() >= 48 * kMiB; }));
  auto bomber = LoggedInRawClient(rig.Port());

  std::string error;
  EXPECT_EQ(Answer(*bomber, bomb, error), VEDRIX_OSENOMEM);
  EXPECT_NE(error.find("memory for requests"), std::string::npos) << error;
  EXPECT_EQ(Answer(*bomber, small, error), 0) << error;

  ASSERT_TRUE(holder->PostBytes({split, large.end()}));
  ASSERT_TRUE(holder->Receive());
  EXPECT_EQ(holder->Reply().Code(), 0);
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().RequestBudget().Held() == 0; }));
  EXPECT_EQ(Answer(*bomber, bomb, error), 0) << error;
  EXPECT_LE(rig.Server().RequestBudget().Peak(), 96 * kMiB);

  // One session's limit holds with the server's memory free (new limits
  // apply from a connection's next message on).
  rig.Server().SetRequestMemoryLimits({.SessionBytes = 32 * kMiB, .ServerBytes = 256 * kMiB});
  EXPECT_EQ(Answer(*holder, small, error), 0) << error;
  EXPECT_EQ(Answer(*bomber, bomb, error), VEDRIX_OSENOMEM);
  EXPECT_EQ(Answer(*bomber, small, error), 0) << error;
  // A plain message beyond it is read and dropped, and answered the same.
  EXPECT_EQ(Answer(*holder, large, error), VEDRIX_OSENOMEM);
  EXPECT_EQ(Answer(*holder, small, error), 0) << error;
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().RequestBudget().Held() == 0; }));
}

TEST(ServerHardening, PaddingBeyondTheNextMultipleOfEightIsIgnored) {
  TServerRig rig;
  std::vector<std::uint8_t> frame = ConnectFrame();
  frame.resize(frame.size() + 24, 0xA5);
  EncodeInt32(frame.data() + 16, static_cast<std::int32_t>(frame.size()));
  TRawClient raw(rig.Port());
  raw.SendBytes(frame);
  ASSERT_TRUE(raw.Receive());
  EXPECT_EQ(raw.Reply().Code(), 0);
}

// A reconnect request for session `id` with the client's identity and, when
// given, a secret.
void SendReconnect(TRawClient& raw, std::int32_t id, const std::vector<std::uint8_t>* secret) {
  raw.Send(REQUEST_RECONNECT, [&](TMessageWriter& w) {
    w.PackCurrency(kWireEngineVersion);
    w.PackInt32(id);
    w.PackBoolean(false);
    w.PackString(ClientProcessIdentity());
    w.PackInt32(ClientThreadValue());
    if (secret != nullptr) w.Pack(secret->data(), secret->size());
  });
}

int ReconnectResult(TServerRig& rig, std::int32_t id, const std::vector<std::uint8_t>* secret) {
  TRawClient raw(rig.Port());
  SendReconnect(raw, id, secret);
  if (!raw.Receive()) return -1;
  return raw.Reply().Code();
}

TEST(ServerHardening, AReconnectShowsTheSecretHandedOutAtLogin) {
  TServerRig rig;
  auto client = rig.LoggedInClient();
  const std::int32_t id = client->RemoteId();
  const TReconnectSecret secret = rig.Server().Sessions(TServerKind::kMain).Find(id)->ReconnectSecret();
  EXPECT_NE(secret, TReconnectSecret{});
  // Live: nobody takes the session, not even with the secret.
  const std::vector<std::uint8_t> right(secret.begin(), secret.end());
  EXPECT_EQ(ReconnectResult(rig, id, &right), VEDRIX_REMOTECONNECT);
  Request(*client, REQUEST_GETSERVERNAME);
  EXPECT_EQ(rig.LogCount("Re-connection accepted"), 0);
  EXPECT_EQ(rig.LogCount("Connection closed"), 0);

  // Dead: only the secret binds it.
  client->Disconnect();
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  std::vector<std::uint8_t> wrong = right;
  wrong[7] ^= 1;
  const std::vector<std::uint8_t> short_one(right.begin(), right.begin() + 8);
  EXPECT_EQ(ReconnectResult(rig, id, nullptr), VEDRIX_REMOTECONNECT);
  EXPECT_EQ(ReconnectResult(rig, id, &wrong), VEDRIX_REMOTECONNECT);
  EXPECT_EQ(ReconnectResult(rig, id, &short_one), VEDRIX_REMOTECONNECT);
  // The client that logged in gets it back by itself.
  Request(*client, REQUEST_GETSERVERNAME);
  std::string name;
  client->Reply().UnpackString(name);
  EXPECT_EQ(name, "Rig");
  EXPECT_EQ(rig.LogCount("Re-connection accepted"), 1);
}

TEST(ServerHardening, OlderClientsReconnectWithoutASecretOnlyWhenTheServerAllowsIt) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    TServerRig rig;
    rig.RestartWith([&](TServerParams& params) { params.ServerReconnectWithoutSecret = allowed; });
    auto client = rig.LoggedInClient();
    const std::int32_t id = client->RemoteId();
    client->Disconnect();
    ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
    EXPECT_EQ(ReconnectResult(rig, id, nullptr), allowed ? 0 : VEDRIX_REMOTECONNECT);
  }
}

TEST(ServerHardening, FailedReconnectsCountWithTheFailedLoginsOfTheAddress) {
  TServerRig rig;
  TLoginLimits limits;
  limits.PerAddress = 4;
  limits.FirstDelay = 1ms;
  limits.MaxDelay = 2ms;
  rig.Server().LoginThrottle().SetLimits(limits);
  auto client = rig.LoggedInClient();
  const std::int32_t id = client->RemoteId();
  client->Disconnect();
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  const std::vector<std::uint8_t> guess(kReconnectSecretSize, 0x11);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReconnectResult(rig, id, &guess), VEDRIX_REMOTECONNECT);
  // The address has used up its failures: even the right login is refused.
  TRemoteSession late(rig.ClientSettings());
  late.Connect();
  EXPECT_EQ(ErrorOf([&] { late.Login(); }), VEDRIX_REMOTEINVLOGIN);
}

TEST(ServerHardening, OneUsersMistakesDoNotLockOutTheOffice) {
  TServerRig rig;
  // Alice mistypes ten times and someone tries fifteen names that do not
  // exist, all from the office's one address, five connections at once.
  std::vector<std::thread> typists;
  for (int c = 0; c < 5; ++c) {
    typists.emplace_back([&rig, c] {
      TRawClient raw(rig.Port());
      raw.Connect();
      if (!raw.Receive()) return;
      for (int i = 0; i < 5; ++i) {
        raw.Login(c < 2 ? "alice" : "nobody" + std::to_string(c), "typo");
        if (!raw.Receive()) return;
      }
    });
  }
  for (std::thread& typist : typists) typist.join();
  EXPECT_EQ(rig.LogCount("Invalid login"), 25);
  // Alice is locked out from this address for the window; root is not.
  TRemoteSession alice(rig.ClientSettings());
  alice.Connect();
  EXPECT_EQ(ErrorOf([&] { alice.Login(); }), VEDRIX_REMOTEINVLOGIN);
  TRemoteSettings settings = rig.ClientSettings();
  settings.UserName = "root";
  settings.Password = "rootpw";
  TRemoteSession root(settings);
  root.Connect();
  EXPECT_EQ(ErrorOf([&] { root.Login(); }), 0);
}

TEST(ServerHardening, TheClientReconnectsBeforeSendingOnAConnectionTheServerDroppedIdle) {
  TServerRig rig;
  rig.ChangeSettings([](TServerSettings& settings) { settings.ConnectTimeout = 1; });
  std::atomic<int> appends{0};
  rig.Server().SetDataRequestHandler([&](TConnection&, TRequest& request) {
    if (request.Code != REQUEST_APPENDRECORD) return false;
    ++appends;
    return true;
  });
  auto client = rig.LoggedInClient();
  // The server drops the idle connection after its time-out.
  ASSERT_TRUE(TServerRig::WaitFor([&] { return rig.Server().ConnectedSessionCount() == 0; }));
  // A request that must not run twice goes out once, on a new connection.
  Request(*client, REQUEST_APPENDRECORD);
  EXPECT_EQ(client->GetResultCode(), 0);
  EXPECT_EQ(appends.load(), 1);
  EXPECT_EQ(rig.LogCount("Re-connection accepted"), 1);
}

}  // namespace
}  // namespace vedrix::test
