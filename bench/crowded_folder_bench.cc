// Short queries on a table in a folder of many other files against the same
// queries in a folder that holds only the table: the five balance queries
// of the time recording per day change on a day table (p50 and p95), in a
// folder beside 0 and 1,000 other files, locally and through a remote
// session of a loopback server in this process. Every query takes the
// table's read lock on its way; what that lock costs must not grow with
// the files of the folder (a year folder of a firm with a few hundred
// employees, a server's database of many tables). A RATIO line per pair
// gives crowded / empty.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_setup.h"
#include "bench/day_change_timing.h"
#include "bench/engine_balance_queries.h"
#include "bench/ratio_reporter.h"
#include "bench/sql_bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/client/remote_directory.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "tests/sql/day_table_fixture.h"

namespace {

using namespace vedrix;
namespace dt = vedrix::day_table;

constexpr const char* kTable = "Y00001";

// A folder with the day table and `others` other files (small files named
// like the other tables and pictures of a year folder), opened as the
// directory of a local session of the shared engine.
class TDayFolder {
 public:
  TDayFolder(const char* name, std::int32_t others)
      : folder_(bench::FreshFolder("vedrix_crowded_", name)),
        private_(bench::FreshFolder("vedrix_crowded_", (std::string(name) + "_private").c_str())),
        days_(dt::MakeYear()) {
    for (std::int32_t n = 0; n < others; ++n) {
      char file[32];
      std::snprintf(file, sizeof file, "X%05d.%s", n, n % 3 == 0 ? "dat" : n % 3 == 1 ? "idx" : "jpg");
      std::FILE* f = std::fopen((folder_ + file).c_str(), "wb");
      if (f == nullptr) std::abort();
      std::fputs("not a table", f);
      std::fclose(f);
    }
    session_ = StartLocalDataSession(bench::SharedEngine());
    session_->SetPrivateDirectory(private_);
    directory_ = session_->OpenDataDirectory(name, folder_, false, false, false);
    TLocalQueryExecution execution;
    std::vector<std::string> sql{dt::CreateTableSql(kTable)};
    for (const std::string& s : dt::CreateIndexSql(kTable)) sql.push_back(s);
    for (const dt::TDay& d : days_) sql.push_back(dt::InsertSql(kTable, d));
    for (const std::string& s : sql) {
      TQueryStatement statement(*directory_, execution);
      statement.PrepareStatement(s);
      TDataCursorBase* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    }
  }
  ~TDayFolder() {
    bench::SharedEngine().CloseDataSession(session_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove_all(private_, ignored);
  }
  TDayFolder(const TDayFolder&) = delete;
  TDayFolder& operator=(const TDayFolder&) = delete;

  TDataDirectory& Directory() { return *directory_; }
  const std::string& Folder() const { return folder_; }
  const std::vector<dt::TDay>& Days() const { return days_; }

 private:
  std::string folder_;
  std::string private_;
  std::vector<dt::TDay> days_;
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

// The two folders, made by the first benchmark that runs; main removes them.
std::unique_ptr<TDayFolder> g_folders[2];

TDayFolder& FolderOf(benchmark::State& state) {
  const std::int64_t others = state.range(0);
  std::unique_ptr<TDayFolder>& folder = g_folders[others == 0 ? 0 : 1];
  if (!folder) folder = std::make_unique<TDayFolder>(others == 0 ? "empty" : "crowded", static_cast<std::int32_t>(others));
  state.SetLabel(std::to_string(others) + " other files");
  return *folder;
}

void BM_BalanceQueries_Local(benchmark::State& state) {
  TDayFolder& folder = FolderOf(state);
  bench::RunLocalBalanceQueries(state, folder.Directory(), kTable, folder.Days());
}

// The same statements through a remote session: they run on the server,
// which takes the read locks, and the rows come back through the result
// cursor.
void BM_BalanceQueries_Remote(benchmark::State& state) {
  TDayFolder& folder = FolderOf(state);
  bench::RunRemoteBalanceQueries(state, "vedrix_crowded_", "Days", folder.Folder(), kTable, folder.Days());
}

// Empty first, then crowded, alternating local and remote.
void Folders(benchmark::internal::Benchmark* b) { b->ArgName("others")->Arg(0)->Arg(1000); }

BENCHMARK(BM_BalanceQueries_Local)->Apply(Folders)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceQueries_Remote)->Apply(Folders)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Each crowded run against the empty run of the same path.
  vedrix::bench::TRatioReporter reporter(
      {}, {.Ours = "/others:1000",
           .Base = "/others:0",
           .Heading = "Ratios beside 1,000 other files / in an empty folder (one run, same machine):"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_folders[0].reset();
  g_folders[1].reset();
  return 0;
}
