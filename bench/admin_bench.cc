// Admin listener round trips against a data-listener request in the same
// run: listing the server's users (50 of them) and changing a setting
// (which saves the configuration file every time) on the admin listener,
// next to the smallest answered request on the main listener
// (REQUEST_GETDATETIME, standing in for a ping, which is never answered),
// plain and encrypted (admin connections are always encrypted). p50 and
// p99 in microseconds as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/admin_client.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"

namespace vedrix {
namespace {

// Both listeners run inside the benchmark process, in one server that the first benchmark to need
// it builds and the later ones share. Each benchmark logs in a session of its own, wraps it in a
// TAdminClient and hands a single request to Measure, which times every call separately and turns
// the samples into counters. Connecting, logging in and logging out stay outside the timed loop.
// The server's settings outlive a benchmark, so the timeout last sent by BM_AdminChangeSetting
// stays in force.
struct TAdminBenchServer {
  TAdminBenchServer() {
    folder = std::filesystem::temp_directory_path() / ("vedrix-admin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    engine.Initialize((folder / "vedrix.lck").string());
    TServerParams params;
    params.ServerName = "Bench";
    params.ServerMainAddress = "127.0.0.1";
    params.ServerAdminAddress = "127.0.0.1";
    params.ServerMainThreadCacheSize = 4;
    params.ServerAdminThreadCacheSize = 2;
    params.ServerConfigFileName = (folder / "bench").string();
    server = std::make_unique<TDataServer>(engine, params);
    TConfiguration& configuration = server->Configuration();
    configuration.AddUser("root", "pw", "", true, 100);
    // With root these make 49 names, while BM_AdminListUsers expects 50: it counts on one more
    // that is not added here. Change this loop and that check together.
    for (int i = 0; i < 48; ++i) configuration.AddUser("user" + std::to_string(i), "pw", "", false, 100);
    // Start from the current settings so that the fields not set here keep their values.
    TServerSettings settings = configuration.GetServer();
    settings.MaxConnect = 100;
    settings.TempDirectory = folder.string();
    configuration.ModifyServer(settings);
    server->StartMainServer();
    server->StartAdminServer();
  }
  ~TAdminBenchServer() {
    // The server goes first, since its configuration and temporary files lie in the folder removed
    // next.
    server.reset();
    // With an error code the removal cannot throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::unique_ptr<TRemoteSession> Client(bool admin, bool encrypted) const {
    TRemoteSettings settings;
    // No port is set in the parameters, so it is asked of the server, which must be started by
    // then.
    settings.Port = admin ? server->AdminPort() : server->MainPort();
    settings.UserName = "root";
    settings.Password = "pw";
    settings.Encrypted = encrypted;
    auto client = std::make_unique<TRemoteSession>(settings);
    client->Connect();
    client->Login();
    return client;
  }
  std::filesystem::path folder;
  TDataEngine engine;
  std::unique_ptr<TDataServer> server;
};

TAdminBenchServer& Server() {
  static TAdminBenchServer server;
  return server;
}

template <typename Call>
void Measure(benchmark::State& state, Call call) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // A run without samples has no element to index below.
  if (micros.empty()) return;
  // Integer division picks the index: 200 sorted samples give index 100 here and 198 for p99,
  // while 10 samples give 5 and 9, so p99 of a short run is simply its slowest call.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// range(0): 1 encrypted.
void BM_MainListenerDateTime(benchmark::State& state) {
  auto client = Server().Client(false, state.range(0) == 1);
  // The session stays owned by client, which is declared first and therefore outlives this
  // wrapper.
  TAdminClient requests(client.get());
  Measure(state, [&] { benchmark::DoNotOptimize(requests.GetDateTime()); });
  client->Logout();
}
// Real time is used because the calling thread mostly waits for the server's answer, which its own
// CPU time would not show.
BENCHMARK(BM_MainListenerDateTime)->ArgName("encrypted")->Arg(0)->Arg(1)->UseRealTime();

void BM_AdminListUsers(benchmark::State& state) {
  auto client = Server().Client(true, true);
  TAdminClient admin(client.get());
  std::vector<std::string> names;
  Measure(state, [&] { admin.GetUserNames(names); });
  // Checked once after the loop, on the list the last call left, so it adds nothing to the
  // samples.
  if (names.size() != 50) state.SkipWithError("unexpected user count");
  client->Logout();
}
BENCHMARK(BM_AdminListUsers)->UseRealTime();

void BM_AdminChangeSetting(benchmark::State& state) {
  auto client = Server().Client(true, true);
  TAdminClient admin(client.get());
  TServerSettings settings;
  admin.GetConfig(settings);
  std::uint16_t timeout = 60;
  Measure(state, [&] {
    // The value alternates, 61 on the first call, 60 on the second, so that each request differs
    // from the one before it.
    settings.ConnectTimeout = timeout = timeout == 60 ? 61 : 60;
    admin.ModifyConfig(settings);
  });
  client->Logout();
}
BENCHMARK(BM_AdminChangeSetting)->UseRealTime();

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
