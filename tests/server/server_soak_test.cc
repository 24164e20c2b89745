// The server under a mixed attack for a bounded time while a well-behaved
// client runs SQL queries: floods of connections that declare huge
// messages before any session, slow senders, compression bombs, reconnect
// guesses and random frames, each from its own threads. The good client's
// latency and the server's resident memory must stay bounded, and once the
// attack stops every connection, thread, descriptor and reserved byte of
// the attackers must be given back. A short run in every test run; set
// VEDRIX_LONG_TESTS=1 for a minute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "engine/server/server/data_handlers.h"
#include "engine/server/client/remote_statement.h"
#include "engine/server/server/statement_handlers.h"
#include "long_tests.h"
#include "server_test_support.h"

// Under AddressSanitizer freed memory waits in a quarantine (256 MiB by
// default) before it is reused, which the resident size would show as
// growth; a small quarantine lets the figures show the server's own use.
// GCC names the sanitizer by a macro of its own, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VEDRIX_SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEDRIX_SOAK_UNDER_ASAN 1
#endif
#endif
#if defined(VEDRIX_SOAK_UNDER_ASAN)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace vedrix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A connect request whose block inflates to `inflated` bytes.
std::vector<std::uint8_t> Bomb(std::size_t inflated) {
  const TSignatureCheck signatures;
  TMessageWriter writer(signatures.Own());
  writer.BeginPack();
  writer.PackCurrency(kWireEngineVersion);
  const std::vector<std::uint8_t> zeros(inflated, 0);
  writer.Pack(zeros.data(), zeros.size());
  const auto message = writer.EndPack(REQUEST_CONNECTPARAMS, {.PreferredLevel = 9});
  return {message.begin(), message.end()};
}

// One attacker: runs `round` until told to stop, at most `limit` times.
class TAttackers {
 public:
  void Add(int threads, int limit, std::function<void(std::mt19937&, std::atomic<bool>&)> round) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, limit, round, seed = static_cast<unsigned>(threads_.size() + 1)] {
        std::mt19937 random(seed);
        for (int i = 0; i < limit && !stop_.load(); ++i) {
          try {
            round(random, stop_);
          } catch (const std::exception&) {
            // A refused attack is what the server should do.
          }
          ++rounds_;
        }
      });
    }
  }
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  std::int64_t Rounds() const { return rounds_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> rounds_{0};
};

TSocket Open(std::uint16_t port) {
  TSocket socket;
  socket.Connect("127.0.0.1", port, 2000);
  return socket;
}

// Sleeps `wait` unless told to stop.
void Pause(std::chrono::milliseconds wait, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + wait;
  while (!stop.load() && Clock::now() < end) std::this_thread::sleep_for(10ms);
}

TEST(ServerSoak, AMixedAttackLeavesAGoodClientServedAndEveryResourceBack) {
  const bool long_run = LongTestsWanted();
  const auto duration = long_run ? 60s : 4s;
  TScratchFolder data;
  TServerRig rig;
  rig.Server().Engine().ChangeSettings([&](TEngineSettings& s) { s.LockFileName = "vedrix.lck"; });
  bool directory_error = false;
  rig.Configuration().AddDatabase("db", "", data.Path().string(), directory_error);
  rig.Configuration().AddDatabaseUser("db", "alice", kAllDatabaseRights);
  auto handlers = StandardDataHandlers();
  RegisterStatementHandlers(*handlers);
  InstallDataHandlers(rig.Server(), handlers);

  // The good client and its table.
  auto good = rig.LoggedInClient();
  Request(*good, REQUEST_OPENDATADIR, [](TMessageWriter& w) {
    w.PackString("db");
    w.PackBoolean(false);
  });
  good->CheckForException();
  const std::int32_t db = good->Reply().UnpackInt32();
  std::string plan;
  {
    TRemoteStatement create(*good, db);
    create.PrepareStatement("CREATE TABLE t (id INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
    create.ExecuteStatement(TParameterList{}, false, plan);
    for (int i = 1; i <= 50; ++i) {
      TRemoteStatement insert(*good, db);
      insert.PrepareStatement("INSERT INTO t VALUES (" + std::to_string(i) + ", 'row')");
      insert.ExecuteStatement(TParameterList{}, false, plan);
    }
  }
  // The query runs once first: its result's files are open from then on.
  TRemoteStatement query(*good, db);
  query.PrepareStatement("SELECT COUNT(*) FROM t WHERE id > 10");
  query.ExecuteStatement(TParameterList{}, false, plan);
  // The rig keeps every log record for the tests to search; hundreds of
  // thousands of attack records would be the rig's memory, not the server's.
  rig.Server().SetLogSink({});
  const std::size_t rss_before = ResidentBytes();
  const std::size_t descriptors_before = OpenDescriptors();
  const int threads_before = rig.Server().MainThreadCount();
  const std::uint16_t port = rig.Port();

  TAttackers attackers;
  // Floods before any session: declare 60 MiB, send a little, hold on.
  attackers.Add(4, 100000, [port](std::mt19937& random, std::atomic<bool>& stop) {
    TSocket socket = Open(port);
    std::vector<std::uint8_t> bytes = Prefix(60 << 20);
    bytes.resize(20 + random() % 4000, 0x33);
    socket.SendAll(bytes);
    Pause(std::chrono::milliseconds(random() % 300), stop);
  });
  // Slow senders: frames dribbled a byte at a time over six connections
  // each, more than the server lets wait without a session.
  attackers.Add(8, 100000, [port](std::mt19937& random, std::atomic<bool>& stop) {
    std::vector<TSocket> sockets;
    for (int i = 0; i < 6; ++i) sockets.push_back(Open(port));
    const std::vector<std::uint8_t> bytes = Prefix(64);
    for (const std::uint8_t byte : bytes) {
      bool any = false;
      for (TSocket& socket : sockets) any = socket.SendAll({&byte, 1}) || any;
      if (stop.load() || !any) break;
      Pause(std::chrono::milliseconds(100 + random() % 200), stop);
    }
  });
  // Compression bombs of 8 MiB.
  const std::vector<std::uint8_t> bomb = Bomb(8u << 20);
  attackers.Add(2, 100000, [port, &bomb](std::mt19937&, std::atomic<bool>&) {
    TSocket socket = Open(port);
    socket.SendAll(bomb);
    std::uint8_t byte = 0;
    socket.ReceiveExact({&byte, 1}, 2000);
  });
  // Reconnect guesses: sessions 1..20 with random secrets (bounded, so the
  // address keeps failures left for the good client).
  attackers.Add(1, 200, [port](std::mt19937& random, std::atomic<bool>& stop) {
    TRawClient raw(port);
    std::vector<std::uint8_t> secret(kReconnectSecretSize);
    for (auto& b : secret) b = static_cast<std::uint8_t>(random());
    const bool sent = raw.Post(REQUEST_RECONNECT, [&](TMessageWriter& w) {
      w.PackCurrency(kWireEngineVersion);
      w.PackInt32(static_cast<std::int32_t>(1 + random() % 20));
      w.PackBoolean(false);
      w.PackString(ClientProcessIdentity());
      w.PackInt32(ClientThreadValue());
      w.Pack(secret.data(), secret.size());
    });
    if (sent) raw.Receive();
    Pause(20ms, stop);
  });
  // Random frames: random codes with random items, and raw garbage.
  attackers.Add(2, 100000, [port](std::mt19937& random, std::atomic<bool>&) {
    TRawClient raw(port);
    for (int i = 0; i < 8; ++i) {
      if (random() % 4 == 0) {
        std::vector<std::uint8_t> garbage(random() % 200);
        for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
        if (!raw.PostBytes(garbage)) break;
      } else {
        std::vector<std::uint8_t> item(random() % 64);
        for (auto& b : item) b = static_cast<std::uint8_t>(random());
        if (!raw.Post(static_cast<TRequestCode>(random() % 1400), [&](TMessageWriter& w) {
              w.Pack(item.data(), item.size());
            })) {
          break;
        }
      }
    }
  });

  // The good client queries while the attack runs.
  std::vector<double> micros;
  std::size_t rss_peak = rss_before;
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    query.ExecuteStatement(TParameterList{}, false, plan);
    ASSERT_EQ(query.RowsAffected(), 1);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    rss_peak = std::max(rss_peak, ResidentBytes());
    std::this_thread::sleep_for(5ms);
  }
  attackers.Stop();
  const std::int64_t evicted = rig.Server().PreSessionGate().Evicted();

  // Every attacker's connection ends on the server: none stays registered,
  // no byte stays reserved, the threads go back to the cache and the
  // descriptors are closed.
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().PreSessionGate().Registered() == 0; }))
      << rig.Server().PreSessionGate().Registered() << " registered, "
      << rig.Server().PreSessionGate().WithoutSession() << " without a session, "
      << rig.Server().MainThreadCount() << " threads";
  EXPECT_EQ(rig.Server().PreSessionGate().HeldBytes(), 0u);
  EXPECT_TRUE(TServerRig::WaitFor([&] { return rig.Server().MainThreadCount() <= std::max(threads_before, 4) + 1; }))
      << rig.Server().MainThreadCount();
  EXPECT_TRUE(TServerRig::WaitFor([&] { return OpenDescriptors() <= descriptors_before + 2; }))
      << OpenDescriptors() << " of " << descriptors_before;
  // Only the good client's session is left (its connection may have gone
  // idle meanwhile; it comes back with the next query).
  EXPECT_EQ(rig.Server().SessionCount(), 1);
  const std::size_t rss_after = ResidentBytes();

  std::sort(micros.begin(), micros.end());
  ASSERT_FALSE(micros.empty());
  const double p50 = micros[micros.size() / 2];
  const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  std::cout << "soak " << std::chrono::duration_cast<std::chrono::seconds>(duration).count() << " s: "
            << attackers.Rounds() << " attack rounds, " << evicted << " connections closed to make room, "
            << micros.size() << " queries, p50 " << p50 / 1000 << " ms, p99 " << p99 / 1000 << " ms, resident "
            << rss_before / (1 << 20) << " MiB before, peak " << rss_peak / (1 << 20) << " MiB, after "
            << rss_after / (1 << 20) << " MiB" << std::endl;
  // Bounds far above what the server needs and far below what the attacks
  // reached before they were bounded (a gigabyte and more).
  EXPECT_LT(p99, 1e6);
  EXPECT_LT(rss_peak, rss_before + (256u << 20));
  // What the allocator keeps for reuse stays; it does not grow with time.
  EXPECT_LT(rss_after, rss_before + (128u << 20));
  // The good client still works after the attack.
  query.ExecuteStatement(TParameterList{}, false, plan);
  EXPECT_EQ(query.RowsAffected(), 1);
}

}  // namespace
}  // namespace vedrix::test
