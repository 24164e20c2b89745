// Client/server round trips over loopback against a bare TCP echo of the
// same message sizes in the same program (the physical limit): a request
// with no items (REQUEST_GETDATETIME, the smallest exchange, standing in
// for a ping, which is never answered) and a small request with items
// (REQUEST_SESSIONPARAMS), each plain, compressed (preferred level 6) and
// encrypted, with p50 and p99 in microseconds as counters. Also connect
// plus login plus logout (with its p50 and p99), requests per second of 2, 8 and 32 concurrent
// clients, and the heap of one idle session (server and client side
// together, from malloc's statistics).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"

namespace vedrix {
namespace {

// One engine and one server for the whole program.
struct TBenchServer {
  TBenchServer() {
    folder = std::filesystem::temp_directory_path() / ("vedrix-server-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    engine.Initialize((folder / "vedrix.lck").string());
    TServerParams params;
    params.ServerName = "Bench";
    params.ServerMainAddress = "127.0.0.1";
    params.ServerMainThreadCacheSize = 40;
    params.ServerConfigFileName = (folder / "bench").string();
    server = std::make_unique<TDataServer>(engine, params);
    server->Configuration().AddUser("bench", "pw", "", false, 1000);
    TServerSettings settings = server->Configuration().GetServer();
    settings.MaxConnect = 1000;
    settings.TempDirectory = folder.string();
    server->Configuration().ModifyServer(settings);
    server->StartMainServer();
  }
  ~TBenchServer() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  TRemoteSettings Client(bool encrypted = false, std::uint8_t compression = 0) const {
    TRemoteSettings settings;
    settings.Port = server->MainPort();
    settings.UserName = "bench";
    settings.Password = "pw";
    settings.Encrypted = encrypted;
    settings.Compression = compression;
    return settings;
  }
  std::filesystem::path folder;
  TDataEngine engine;
  std::unique_ptr<TDataServer> server;
};

TBenchServer& Server() {
  static TBenchServer server;
  return server;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void Exchange(TRemoteSession& client, TRequestCode code) {
  client.StartRemoteRequest();
  client.SetRequestCode(code);
  client.BeginPack();
  if (code == REQUEST_SESSIONPARAMS) {
    TMessageWriter& w = client.Request();
    w.PackBoolean(false);
    w.PackBoolean(false);
    w.PackByte(15);
    w.PackWord(100);
    w.PackByte(0);
    w.PackWord(20);
  }
  client.EndPack();
  client.SendReceive();
  client.CheckForException();
  client.EndRemoteRequest();
}

// range(0): 0 plain, 1 compressed, 2 encrypted; range(1): request code.
void BM_RemoteRoundTrip(benchmark::State& state) {
  TBenchServer& bench = Server();
  TRemoteSession client(bench.Client(state.range(0) == 2, state.range(0) == 1 ? 6 : 0));
  client.Connect();
  client.Login();
  const auto code = static_cast<TRequestCode>(state.range(1));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Exchange(client, code);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
  client.Logout();
}
BENCHMARK(BM_RemoteRoundTrip)
    ->ArgNames({"mode", "code"})
    ->ArgsProduct({{0, 1, 2}, {REQUEST_GETDATETIME, REQUEST_SESSIONPARAMS}})
    ->UseRealTime();

// The bare limit: a thread echoing fixed-size messages back over loopback.
// range(0) request bytes, range(1) reply bytes (the frame sizes of the
// requests above: 32 and 40 for the empty request, 80 and 32 with items).
void BM_BareEcho(benchmark::State& state) {
  const auto request_size = static_cast<std::size_t>(state.range(0));
  const auto reply_size = static_cast<std::size_t>(state.range(1));
  TListenSocket listener;
  listener.Listen("127.0.0.1", 0);
  std::thread echo([&] {
    TSocket peer = listener.Accept(5000);
    std::vector<std::uint8_t> in(request_size);
    const std::vector<std::uint8_t> out(reply_size, 7);
    while (peer.ReceiveExact(in, 5000) == TSocketWait::kReady) {
      if (!peer.SendAll(out)) break;
    }
  });
  TSocket client;
  if (!client.Connect("127.0.0.1", listener.Port(), 5000)) {
    state.SkipWithError("connect failed");
    echo.join();
    return;
  }
  const std::vector<std::uint8_t> out(request_size, 3);
  std::vector<std::uint8_t> in(reply_size);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    client.SendAll(out);
    client.ReceiveExact(in, 5000);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
  client.Close();
  echo.join();
}
BENCHMARK(BM_BareEcho)->ArgNames({"request", "reply"})->Args({32, 40})->Args({80, 32})->UseRealTime();

void BM_ConnectLoginLogout(benchmark::State& state) {
  TBenchServer& bench = Server();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRemoteSession client(bench.Client());
    client.Connect();
    client.Login();
    client.Logout();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
}
BENCHMARK(BM_ConnectLoginLogout)->UseRealTime();

// Requests per second of range(0) clients, each on its own thread.
void BM_ConcurrentClients(benchmark::State& state) {
  TBenchServer& bench = Server();
  const int clients = static_cast<int>(state.range(0));
  constexpr int kRequests = 500;
  std::vector<std::unique_ptr<TRemoteSession>> sessions;
  for (int i = 0; i < clients; ++i) {
    sessions.push_back(std::make_unique<TRemoteSession>(bench.Client()));
    sessions.back()->Connect();
    sessions.back()->Login();
  }
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& session : sessions) {
      threads.emplace_back([&session] {
        for (int i = 0; i < kRequests; ++i) Exchange(*session, REQUEST_GETDATETIME);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  state.SetItemsProcessed(state.iterations() * clients * kRequests);
  for (auto& session : sessions) session->Logout();
}
BENCHMARK(BM_ConcurrentClients)->Arg(2)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// Heap per idle logged-in session, server and client objects together.
void BM_IdleSessionMemory(benchmark::State& state) {
  TBenchServer& bench = Server();
  constexpr int kSessions = 100;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<TRemoteSession>> sessions;
    for (int i = 0; i < kSessions; ++i) {
      sessions.push_back(std::make_unique<TRemoteSession>(bench.Client()));
      sessions.back()->Connect();
      sessions.back()->Login();
    }
    const std::size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_session"] = static_cast<double>(after - before) / kSessions;
    state.PauseTiming();
    for (auto& session : sessions) session->Logout();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
