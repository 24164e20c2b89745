// A run of a few hundred small table operations without forced flush: each
// round creates a table, opens it, inserts three records, reads them back
// and closes it. Reports the wall time of the run and how many times the
// file layer synced a file to disk (fsync/fdatasync, counted through the
// file operations) and renamed one (each rename syncs its folder), per run.
// Nothing here asks for a sync: what the counters show is what the engine
// does of its own accord.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "platform/file_ops.h"

namespace vedrix {
namespace {

constexpr int kRounds = 300;

class TCountingSyncs : public TFileOperationsWrapper {
 public:
  TCountingSyncs() : TFileOperationsWrapper(PosixFileOperations()) {}
  bool FlushFileHandle(TOSHandle Handle) override {
    ++syncs;
    return inner_.FlushFileHandle(Handle);
  }
  bool RenameFileByName(const std::string& OldName, const std::string& NewName) override {
    ++renames;
    return inner_.RenameFileByName(OldName, NewName);
  }
  std::int64_t syncs = 0;
  std::int64_t renames = 0;
};

void BM_SmallOperations_Ours(benchmark::State& state) {
  std::int64_t syncs = 0;
  std::int64_t renames = 0;
  for (auto _ : state) {
    const std::string folder = bench::FreshFolder("vedrix_sync_bench_", "small");
    TCountingSyncs counter;
    TScopedFileOperations installed(counter);
    TLocalDataSession* session = StartLocalDataSession(bench::SharedEngine());
    TDataDirectory* directory = session->OpenDataDirectory("bench", folder, false, false, false);
    std::vector<TFieldDefinition> fields = {bench::FieldDef("Id", dtINTEGER, 0, 1),
                                            bench::FieldDef("Name", dtSTRING, 20, 2)};
    TIndexSlots slots{};
    slots[1].IndexName = "ByName";
    slots[1].KeyFields[0] = 2;
    for (int round = 0; round < kRounds; ++round) {
      const std::string name = "t" + std::to_string(round);
      {
        TLocalDataCursor creator(*directory);
        creator.SetTableName(name);
        creator.SetExclusive(true);
        creator.CreateTable({}, fields, 1, slots);
      }
      TLocalDataCursor cursor(*directory);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      std::vector<std::uint8_t> r(cursor.Layout().RecordSize(), 0);
      for (std::int32_t id = 1; id <= 3; ++id) {
        cursor.InitRecord(r.data());
        cursor.Layout().PutField(1, r.data(), &id);
        cursor.Layout().PutField(2, r.data(), ("n" + std::to_string(id)).c_str());
        cursor.AppendRecord(r.data());
      }
      std::int32_t read = 0;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(r.data()) == 0) ++read;
      benchmark::DoNotOptimize(read);
    }
    session->CloseDataDirectory(directory, false);
    bench::SharedEngine().CloseDataSession(session);
    syncs += counter.syncs;
    renames += counter.renames;
    std::filesystem::remove_all(folder);
  }
  state.counters["syncs_per_run"] = static_cast<double>(syncs) / static_cast<double>(state.iterations());
  state.counters["renames_per_run"] = static_cast<double>(renames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SmallOperations_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
