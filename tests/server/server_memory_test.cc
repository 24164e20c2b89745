// The memory a logged-in user can make the database server take. The
// server runs in a process of its own (this program started once more,
// running only ServerMemoryChild.Serve); clients on 127.0.0.1 log in as one
// user over several connections and send requests whose block inflates to
// the largest message (a few KiB that become 64 MiB), or hold unfinished
// messages of the largest size. The server's resident memory, read from
// /proc, stays bounded while they run and falls back when they end; every
// request gets an answer the client can read: served, or refused for want
// of request memory with a message that says so; and whatever one user
// holds, the other users' requests are served.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/lib/request_codes.h"
#include "engine/server/server/database_server.h"
#include "engine/server/wire/wire_blocks.h"
#include "server_test_support.h"

namespace vedrix::test {
namespace {

// Set in the environment of the server process: "<read fd>,<write fd>".
constexpr const char* kServeVariable = "VEDRIX_MEMORY_SERVER";

// The server process: a database server with the user "alice" on an
// ephemeral port of 127.0.0.1; it writes the port to its parent and serves
// until the parent closes its end.
TEST(ServerMemoryChild, Serve) {
  const char* spec = std::getenv(kServeVariable);
  if (spec == nullptr) GTEST_SKIP() << "runs only as the server process of ServerMemoryTest";
  int from_parent = -1;
  int to_parent = -1;
  ASSERT_EQ(std::sscanf(spec, "%d,%d", &from_parent, &to_parent), 2);
  TScratchFolder folder;
  TDataEngine engine;
  engine.Initialize(folder / "vedrix.lck");
  TServerParams params;
  params.ServerName = "Memory";
  params.ServerMainAddress = "127.0.0.1";
  params.ServerAdminAddress = "127.0.0.1";
  params.ServerMainThreadCacheSize = 4;
  params.ServerConfigFileName = folder / "memory";
  TDataServer server(engine, params);
  TConfiguration& configuration = server.Configuration();
  configuration.AddUser("alice", "secret", "", false, 100);
  configuration.AddUser("bob", "bobpw", "", false, 100);
  configuration.AddUser("carol", "carolpw", "", false, 100);
  configuration.AddUser("root", "rootpw", "", true, 100);
  TServerSettings settings = configuration.GetServer();
  settings.MaxConnect = 100;
  settings.ConnectTimeout = 60;
  settings.DeadInterval = 0;
  settings.TempDirectory = folder.Path().string();
  configuration.ModifyServer(settings);
  server.StartMainServer();
  const std::uint16_t port = server.MainPort();
  ASSERT_EQ(::write(to_parent, &port, sizeof port), static_cast<ssize_t>(sizeof port));
  char byte = 0;
  while (::read(from_parent, &byte, 1) > 0) {
  }
}

// The server process, seen from outside.
class TServerProcess {
 public:
  TServerProcess() {
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
    // Freed memory goes back at once under the address sanitizer too
    // (its quarantine would otherwise keep the last 256 MiB freed).
    std::string asan = "quarantine_size_mb=0:detect_leaks=0";
    if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
    const std::string serve = std::to_string(down[0]) + "," + std::to_string(up[1]);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      ::setenv(kServeVariable, serve.c_str(), 1);
      ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
      ::execl("/proc/self/exe", "server_memory_test", "--gtest_filter=ServerMemoryChild.Serve", nullptr);
      std::_Exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    std::uint16_t port = 0;
    const bool got = ::read(up[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
    ::close(up[0]);
    if (!got) throw std::runtime_error("the server process did not start");
    port_ = port;
  }
  ~TServerProcess() {
    ::close(to_child_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  std::uint16_t Port() const { return port_; }
  // Resident memory now, and the most it has been, in bytes.
  std::size_t Resident() const { return StatusBytes("VmRSS:"); }
  std::size_t Peak() const { return StatusBytes("VmHWM:"); }

 private:
  std::size_t StatusBytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) {
        std::istringstream value(line.substr(field.size()));
        std::size_t kib = 0;
        value >> kib;
        return kib * 1024;
      }
    }
    throw std::runtime_error("no " + field + " for the server process");
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  std::uint16_t port_ = 0;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Request 1090 (the server's name: any logged-in user, no right needed)
// whose block is one item that inflates to just under the largest message.
std::vector<std::uint8_t> CompressedBomb() {
  return InflatingRequest(REQUEST_GETSERVERNAME, kDefaultMessageLimit - kMessageHeaderSize - 64);
}

struct TAnswers {
  std::mutex Lock;
  int Served = 0;
  int Refused = 0;
  std::vector<std::string> Other;
};

// One connection of the user: logs in, sends `bombs` bombs one after the
// other and files each answer.
void Bomber(std::uint16_t port, const std::vector<std::uint8_t>& bomb, int bombs, TAnswers& answers) {
  const auto other = [&](const std::string& what) {
    std::lock_guard guard(answers.Lock);
    answers.Other.push_back(what);
  };
  TRawClient client(port);
  client.Connect();
  if (!client.Receive() || client.Reply().Code() != 0) return other("connect refused");
  client.Login("alice", "secret");
  if (!client.Receive() || client.Reply().Code() != 0) return other("login refused");
  for (int i = 0; i < bombs; ++i) {
    if (!client.PostBytes(bomb)) return other("connection closed while sending");
    // The server may take its time under the load of the others.
    bool answered = false;
    for (int wait = 0; wait < 12 && !answered; ++wait) answered = client.Receive();
    if (!answered) return other("no answer");
    const std::uint16_t code = client.Reply().Code();
    if (code == 0) {
      std::string name;
      client.Reply().UnpackString(name);
      std::lock_guard guard(answers.Lock);
      if (name == "Memory") {
        ++answers.Served;
      } else {
        answers.Other.push_back("served with the name '" + name + "'");
      }
    } else {
      const TErrorContext error = UnpackErrorItems(client.Reply(), kWireEngineVersion);
      std::lock_guard guard(answers.Lock);
      if (code == VEDRIX_OSENOMEM && error.Message.find("memory") != std::string::npos) {
        ++answers.Refused;
      } else {
        answers.Other.push_back("answer " + std::to_string(code) + " '" + error.Message + "'");
      }
    }
  }
}

// Sixteen bombs from one user over eight connections at once: before, each
// inflated in full whatever the others held (the server went past 1 GiB
// and kept much of it); now what all of them hold at once is bounded, and
// it goes back when they end.
TEST(ServerMemoryTest, CompressedBombsFromOneUserStayBoundedAndGiveTheMemoryBack) {
  const std::vector<std::uint8_t> bomb = CompressedBomb();
  ASSERT_LT(bomb.size(), kMiB);
  TServerProcess server;
  const std::size_t before = server.Resident();
  constexpr int kConnections = 8;
  constexpr int kBombsEach = 2;
  TAnswers answers;
  {
    std::vector<std::thread> bombers;
    for (int i = 0; i < kConnections; ++i) {
      bombers.emplace_back([&] { Bomber(server.Port(), bomb, kBombsEach, answers); });
    }
    for (std::thread& bomber : bombers) bomber.join();
  }
  const std::size_t peak = server.Peak();
  // Freed memory may take a moment to leave the process.
  std::size_t after = server.Resident();
  for (int i = 0; i < 100 && after > before + 64 * kMiB; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = server.Resident();
  }
  std::printf("server resident: %zu MiB before, peak %zu MiB, %zu MiB after; %d served, %d refused\n",
              before / kMiB, peak / kMiB, after / kMiB, answers.Served, answers.Refused);
  EXPECT_TRUE(answers.Other.empty()) << answers.Other.front();
  EXPECT_EQ(answers.Served + answers.Refused, kConnections * kBombsEach);
  EXPECT_GT(answers.Served, 0);
  // The server's request memory (256 MiB) and what reading and answering
  // takes beside it.
  EXPECT_LT(peak, before + 400 * kMiB);
  EXPECT_LT(after, before + 64 * kMiB);

  // The server still serves a plain request.
  TRawClient client(server.Port());
  client.Connect();
  ASSERT_TRUE(client.Receive());
  client.Login("alice", "secret");
  ASSERT_TRUE(client.Receive());
  client.Send(REQUEST_GETSERVERNAME);
  ASSERT_TRUE(client.Receive());
  EXPECT_EQ(client.Reply().Code(), 0);
}

// A client of `user` logged in on `port`.
std::unique_ptr<TRawClient> LoggedIn(std::uint16_t port, const std::string& user, const std::string& password) {
  auto client = std::make_unique<TRawClient>(port);
  client->Connect();
  if (!client->Receive() || client->Reply().Code() != 0) throw std::runtime_error("connect refused");
  client->Login(user, password);
  if (!client->Receive() || client->Reply().Code() != 0) throw std::runtime_error("login refused for " + user);
  return client;
}

// Request 1090 with one plain item: the whole message is `total` bytes.
std::vector<std::uint8_t> PlainRequestOf(std::size_t total) {
  TMessageWriter writer(TSignatureCheck().Own());
  writer.BeginPack();
  const std::vector<std::uint8_t> zeros(total - kMessageHeaderSize - 4 - 5, 0);
  writer.Pack(zeros.data(), zeros.size());
  const auto message = writer.EndPack(REQUEST_GETSERVERNAME, {});
  return {message.begin(), message.end()};
}

// True when `client` sends `message` and the server's name comes back.
bool Served(TRawClient& client, const std::vector<std::uint8_t>& message) {
  if (!client.PostBytes(message) || !client.Receive() || client.Reply().Code() != 0) return false;
  std::string name;
  client.Reply().UnpackString(name);
  return name == "Memory";
}

// One holder: a connection of one user that sends all but the last KiB of
// a message of the largest size and then one byte every 2 s, until the
// server closes the connection (or for 60 s).
class THolder {
 public:
  THolder(std::uint16_t port, const std::vector<std::uint8_t>& message)
      : client_(LoggedIn(port, "alice", "secret")), message_(message) {}
  ~THolder() {
    if (sender_.joinable()) sender_.join();
  }
  void Start() {
    sender_ = std::thread([this] {
      std::size_t next = message_.size() - 1024;
      bool open = client_->PostBytes({message_.begin(), message_.begin() + static_cast<std::ptrdiff_t>(next)});
      sent_most_ = true;
      const auto start = std::chrono::steady_clock::now();
      while (open && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (client_->ClosedWithin(2000)) {
          open = false;
        } else {
          open = client_->PostBytes({message_.begin() + static_cast<std::ptrdiff_t>(next),
                                     message_.begin() + static_cast<std::ptrdiff_t>(next + 1)});
          ++next;
        }
      }
      closed_ = !open;
      done_ = true;
    });
  }
  bool SentMost() const { return sent_most_; }
  bool Done() const { return done_; }
  // The server closed the connection.
  bool Closed() const { return closed_; }

 private:
  std::unique_ptr<TRawClient> client_;
  const std::vector<std::uint8_t>& message_;
  std::thread sender_;
  std::atomic<bool> sent_most_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> closed_{false};
};

// One user ("alice") holds unfinished messages of the largest size on four
// connections, as much as would fill the server's request memory: before,
// every other user's request was refused for want of memory while they
// held (up to ten minutes a message). Now one user holds at most his share,
// the other users' requests (small and large, the administrator's too) are
// all served meanwhile, a holder that goes on with a byte now and then is
// dropped, and the memory goes back when the holders are gone.
TEST(ServerMemoryTest, OneUsersUnfinishedMessagesLeaveEveryOtherUserServed) {
  const std::vector<std::uint8_t> largest = PlainRequestOf(kDefaultMessageLimit);
  ASSERT_EQ(largest.size(), kDefaultMessageLimit);
  const std::vector<std::uint8_t> small = PlainRequestOf(256);
  const std::vector<std::uint8_t> large = PlainRequestOf(4 * kMiB);
  TServerProcess server;
  auto bob = LoggedIn(server.Port(), "bob", "bobpw");
  auto root = LoggedIn(server.Port(), "root", "rootpw");
  ASSERT_TRUE(Served(*bob, small));
  const std::size_t before = server.Resident();

  constexpr int kHolders = 4;
  std::vector<std::unique_ptr<THolder>> holders;
  for (int i = 0; i < kHolders; ++i) holders.push_back(std::make_unique<THolder>(server.Port(), largest));
  for (const auto& holder : holders) holder->Start();
  const auto sending_since = std::chrono::steady_clock::now();
  while (!std::all_of(holders.begin(), holders.end(), [](const auto& holder) { return holder->SentMost(); })) {
    ASSERT_LT(std::chrono::steady_clock::now() - sending_since, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::size_t holding = server.Resident();

  // Bob's and the administrator's requests while the holders hold, until
  // every holder is gone.
  int sent = 0;
  int served = 0;
  int while_all_held = 0;
  const auto all_done = [&] {
    return std::all_of(holders.begin(), holders.end(), [](const auto& holder) { return holder->Done(); });
  };
  const auto start = std::chrono::steady_clock::now();
  while (!all_done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(70)) {
    const bool all_held =
        std::none_of(holders.begin(), holders.end(), [](const auto& holder) { return holder->Done(); });
    for (const auto& [client, message] : {std::pair{bob.get(), &small}, std::pair{root.get(), &small},
                                          std::pair{bob.get(), &large}}) {
      ++sent;
      served += Served(*client, *message) ? 1 : 0;
    }
    while_all_held += all_held ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto& holder : holders) EXPECT_TRUE(holder->Closed()) << "a holder was not dropped";
  holders.clear();

  std::size_t after = server.Resident();
  for (int i = 0; i < 100 && after > before + 16 * kMiB; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = server.Resident();
  }
  std::printf("server resident: %zu MiB before, %zu MiB holding, %zu MiB after; %d of %d served (%d rounds while "
              "all four held)\n",
              before / kMiB, holding / kMiB, after / kMiB, served, sent, while_all_held);
  // The holders did hold: at least the share of one user.
  EXPECT_GT(holding, before + 100 * kMiB);
  EXPECT_GT(while_all_held, 5);
  EXPECT_EQ(served, sent);
  EXPECT_LT(after, before + 16 * kMiB);
}

// A holder that keeps pace: a connection of `user` that sends all but the
// last 256 KiB of a message of the largest size at once and then 8 KiB a
// second (as much as the server demands of a large message, no more) until
// told to stop; it then closes its connection.
class TPacedHolder {
 public:
  TPacedHolder(std::uint16_t port, const std::string& user, const std::string& password,
               const std::vector<std::uint8_t>& message)
      : client_(LoggedIn(port, user, password)), message_(message) {}
  ~TPacedHolder() { Stop(); }
  void Start() {
    sender_ = std::thread([this] {
      constexpr std::size_t kPiece = 8 << 10;
      std::size_t next = message_.size() - (256 << 10);
      bool open = client_->PostBytes({message_.begin(), message_.begin() + static_cast<std::ptrdiff_t>(next)});
      sent_most_ = true;
      while (open && !stop_ && next + kPiece < message_.size()) {
        if (client_->ClosedWithin(1000)) break;
        open = client_->PostBytes({message_.begin() + static_cast<std::ptrdiff_t>(next),
                                   message_.begin() + static_cast<std::ptrdiff_t>(next + kPiece)});
        next += kPiece;
      }
      dropped_ = !stop_;
      client_.reset();
    });
  }
  // Stops sending and closes the connection.
  void Stop() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
  }
  bool SentMost() const { return sent_most_; }
  // The holder ended before it was told to (the server closed on it, or
  // the message was nearly sent).
  bool Dropped() const { return dropped_; }

 private:
  std::unique_ptr<TRawClient> client_;
  const std::vector<std::uint8_t>& message_;
  std::thread sender_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sent_most_{false};
  std::atomic<bool> dropped_{false};
};

// The answer code `client` gets for `message` (0 served), or -1 when none
// came.
int AnswerTo(TRawClient& client, const std::vector<std::uint8_t>& message) {
  if (!client.PostBytes(message) || !client.Receive()) return -1;
  return client.Reply().Code();
}

// Two users each hold their whole share of the request memory with
// unfinished messages that keep arriving at the pace the server demands,
// four connections each, so that all of the server's request memory is
// held: two rounds of messages of the largest size, then one of 25 MiB
// messages after a 31 MiB request went through. Before, the server's
// resident memory went up to twice its request memory while they held (the
// receive buffers were copied at every doubling, and the allocator kept
// the smaller copies in each connection thread's arena) and kept 200 MiB
// and more after the holders were gone. Now the peak stays within the
// request memory and a bounded overhead, the memory goes back after each
// round, and meanwhile a third user's large request is refused for want
// of memory (11016) while her small requests and the administrator's are
// served.
TEST(ServerMemoryTest, TwoUsersHoldingTheirSharesStayWithinTheRequestMemoryAndGiveItBack) {
  const std::vector<std::uint8_t> largest = PlainRequestOf(kDefaultMessageLimit);
  const std::vector<std::uint8_t> middle = PlainRequestOf(25 * kMiB);
  const std::vector<std::uint8_t> small = PlainRequestOf(256);
  const std::vector<std::uint8_t> large = PlainRequestOf(4 * kMiB);
  TServerProcess server;
  auto carol = LoggedIn(server.Port(), "carol", "carolpw");
  auto root = LoggedIn(server.Port(), "root", "rootpw");
  ASSERT_EQ(AnswerTo(*carol, small), 0);
  ASSERT_EQ(AnswerTo(*carol, large), 0);
  ASSERT_EQ(AnswerTo(*root, small), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t before = server.Resident();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool largest_messages = round < 2;
    // Five 25 MiB messages of each user fill the users' shares but leave
    // 6 MiB of the server's request memory.
    const int per_user = largest_messages ? 4 : 5;
    if (!largest_messages) {
      ASSERT_EQ(AnswerTo(*carol, PlainRequestOf(31 * kMiB)), 0);
    }
    std::vector<std::unique_ptr<TPacedHolder>> holders;
    for (int i = 0; i < per_user; ++i) {
      holders.push_back(
          std::make_unique<TPacedHolder>(server.Port(), "alice", "secret", largest_messages ? largest : middle));
      holders.push_back(
          std::make_unique<TPacedHolder>(server.Port(), "bob", "bobpw", largest_messages ? largest : middle));
    }
    for (const auto& holder : holders) holder->Start();
    const auto sending_since = std::chrono::steady_clock::now();
    while (!std::all_of(holders.begin(), holders.end(), [](const auto& holder) { return holder->SentMost(); })) {
      ASSERT_LT(std::chrono::steady_clock::now() - sending_since, std::chrono::seconds(60));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The holders hold for a while; the others' requests meanwhile.
    int refused_large = 0;
    int served_small = 0;
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
      if (largest_messages) {
        const int large_answer = AnswerTo(*carol, large);
        EXPECT_EQ(large_answer, VEDRIX_OSENOMEM);
        refused_large += large_answer == VEDRIX_OSENOMEM ? 1 : 0;
      }
      served_small += AnswerTo(*carol, small) == 0 ? 1 : 0;
      served_small += AnswerTo(*root, small) == 0 ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::size_t holding = server.Resident();
    const std::size_t peak = server.Peak();
    for (const auto& holder : holders) EXPECT_FALSE(holder->Dropped()) << "a holder that kept pace was dropped";
    holders.clear();
    std::size_t after = server.Resident();
    for (int i = 0; i < 100 && after > before + 16 * kMiB; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      after = server.Resident();
    }
    std::printf("round %d: server resident %zu MiB before, %zu MiB holding, peak %zu MiB, %zu MiB after; "
                "%d of %d large refused, %d of %d small served\n",
                round, before / kMiB, holding / kMiB, peak / kMiB, after / kMiB, refused_large, kRounds,
                served_small, 2 * kRounds);
    EXPECT_EQ(served_small, 2 * kRounds);
    // The holders did hold (nearly) the whole request memory.
    EXPECT_GT(holding, before + 200 * kMiB);
    EXPECT_LT(peak, before + 256 * kMiB + 48 * kMiB);
    EXPECT_LT(after, before + 16 * kMiB);
  }
}

}  // namespace
}  // namespace vedrix::test
