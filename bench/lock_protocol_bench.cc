// The locking protocol's cost of one record change outside a transaction:
// table write lock with its transaction byte, record lock, write and
// flush, record unlock, write unlock. Measured with ForceBufferFlush off
// and on (lock and unlock calls per change reported as counters), and with
// 2 and 4 processes changing different records of one table (changes per
// second over all processes, failed lock attempts per change).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {
namespace {

// A directory of one session with the session's defaults.
using bench::TBenchDirectory;

constexpr std::int32_t kRecords = 64;

// A scratch folder holding table "t" with kRecords records.
class TBenchFolder {
 public:
  TBenchFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string pattern = std::string(env != nullptr && env[0] != '\0' ? env : "/tmp") +
                          "/vedrix_lock_protocol_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
    TBenchDirectory directory(path_, false);
    TDataTableDescription d;
    TFieldDefinition name;
    name.FieldName = "Name";
    name.DataType = dtSTRING;
    name.Length = 40;
    SetFieldDataSize(name);
    name.FieldNum = 1;
    name.Offset = kRecordPrefixSize;
    d.FieldDefinitions.push_back(name);
    TDataTable table(directory, "t", {}, true);
    table.CreateTable(d);
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      TRecord* record = nullptr;
      table.Blocks().GetRecord(nullptr, n, false, 0, record);
      record->SetID(n);
      record->SetIsDirty(true);
      table.Blocks().PutRecord(record);
      table.Headers().IncRecordCount();
    }
    table.Blocks().FlushBuffers(TFlushOptions{.AdjustBuffers = true});
  }
  ~TBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One record change as a cursor makes it outside a transaction.
void ChangeRecord(TDataTable& table, std::int32_t record_number, std::uint8_t value) {
  table.Locks().WriteLockTable();
  table.Locks().LockRecord(record_number);
  table.Locks().ReadUnlockTable();
  TRecord* record = nullptr;
  table.Blocks().GetRecord(nullptr, record_number, false, 0, record);
  record->Buffer()[kRecordPrefixSize + 1] = value;
  record->SetIsDirty(true);
  table.Blocks().PutRecord(record);
  table.Blocks().FlushBuffers();
  table.Locks().UnlockRecord(record_number);
  table.Locks().WriteUnlockTable();
}

std::int64_t LockCalls(TBenchDirectory& directory, TDataTable& table) {
  return directory.DirectoryLocks()->LockCalls() + table.Locks().DataLockCalls();
}
std::int64_t UnlockCalls(TBenchDirectory& directory, TDataTable& table) {
  return directory.DirectoryLocks()->UnlockCalls() + table.Locks().DataUnlockCalls();
}

void BM_RecordChange(benchmark::State& state) {
  TDataEngine engine;
  engine.Initialize("vedrix.lck");
  TBenchFolder folder;
  TBenchDirectory directory(folder.Path(), state.range(0) != 0);
  TDataTable table(directory, "t");
  table.OpenTable(false, true);
  const std::int64_t locks_before = LockCalls(directory, table);
  const std::int64_t unlocks_before = UnlockCalls(directory, table);
  std::int64_t changes = 0;
  for (auto _ : state) {
    ChangeRecord(table, static_cast<std::int32_t>(changes % kRecords) + 1,
                 static_cast<std::uint8_t>(changes));
    ++changes;
  }
  state.counters["lock_calls_per_change"] =
      static_cast<double>(LockCalls(directory, table) - locks_before) / static_cast<double>(changes);
  state.counters["unlock_calls_per_change"] =
      static_cast<double>(UnlockCalls(directory, table) - unlocks_before) /
      static_cast<double>(changes);
  state.SetItemsProcessed(changes);
}
BENCHMARK(BM_RecordChange)->Arg(0)->Arg(1)->ArgName("ForceBufferFlush");

// N processes, each changing its own records `kChangesPerProcess` times.
void BM_ProcessesChangingDifferentRecords(benchmark::State& state) {
  constexpr int kChangesPerProcess = 400;
  const int processes = static_cast<int>(state.range(0));
  TDataEngine engine;
  engine.Initialize("vedrix.lck");
  TBenchFolder folder;
  std::int64_t total_changes = 0;
  std::int64_t total_failed_attempts = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        std::int64_t failed = -1;
        try {
          TBenchDirectory directory(folder.Path(), false);
          TDataTable table(directory, "t");
          table.OpenTable(false, true);
          const std::int64_t opened = LockCalls(directory, table);
          const std::int32_t per_process = kRecords / processes;
          for (int n = 0; n < kChangesPerProcess; ++n) {
            ChangeRecord(table, p * per_process + (n % per_process) + 1, static_cast<std::uint8_t>(n));
          }
          // Every change needs 2 lock-file locks (transaction byte, write
          // range) and 1 record lock when nothing is in the way; the rest
          // were failed attempts.
          failed = LockCalls(directory, table) - opened - 3LL * kChangesPerProcess;
        } catch (...) {
          failed = -1;
        }
        if (write(fds[1], &failed, sizeof failed) != sizeof failed) _exit(2);
        _exit(failed < 0 ? 1 : 0);
      }
      children.push_back(pid);
    }
    close(fds[1]);
    bool ok = true;
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (int p = 0; p < processes; ++p) {
      std::int64_t failed = 0;
      if (read(fds[0], &failed, sizeof failed) == sizeof failed && failed > 0) {
        total_failed_attempts += failed;
      }
    }
    close(fds[0]);
    if (!ok) {
      state.SkipWithError("a process failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    total_changes += std::int64_t{processes} * kChangesPerProcess;
  }
  state.SetItemsProcessed(total_changes);
  state.counters["failed_attempts_per_change"] =
      static_cast<double>(total_failed_attempts) / static_cast<double>(total_changes);
}
BENCHMARK(BM_ProcessesChangingDifferentRecords)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("processes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
