// Lock/unlock pairs per second: the engine's byte-range locks (in-process
// range table plus open-file-description lock) against the bare kernel lock
// on the same file, and with many other ranges already held.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/file_ops.h"

namespace {

// One file per process, so that two runs side by side never lock each
// other's bytes.
std::string BenchFileName() {
  const char* env = std::getenv("TMPDIR");
  return std::string(env != nullptr && env[0] != '\0' ? env : "/tmp") + "/vedrix_lock_bench_" +
         std::to_string(::getpid()) + ".dat";
}

void BM_EngineLockUnlock(benchmark::State& state) {
  const std::string name = BenchFileName();
  const vedrix::TOSHandle h = vedrix::CreateFileHandle(name, false, false);
  if (h == vedrix::INVALID_OS_HANDLE) {
    state.SkipWithError("cannot create the lock file");
    return;
  }
  // ranges other sessions hold, spread over the record area
  const std::int64_t held = state.range(0);
  for (std::int64_t i = 0; i < held; ++i) vedrix::LockFileRegion(h, 1000 + i * 2, 1);
  std::int64_t offset = 0;
  for (auto _ : state) {
    const std::int64_t at = 1000 + (offset++ % (held + 1)) * 2 + 1;  // between held ranges
    if (!vedrix::LockFileRegion(h, at, 1) || !vedrix::UnlockFileRegion(h, at, 1)) {
      state.SkipWithError("lock refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  vedrix::CloseFileHandle(h);
  ::unlink(name.c_str());
}
BENCHMARK(BM_EngineLockUnlock)->Arg(0)->Arg(1000);

void BM_BareOFDLockUnlock(benchmark::State& state) {
  const std::string name = BenchFileName();
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot create the lock file");
    return;
  }
  const std::int64_t held = state.range(0);
  auto set = [fd](short type, std::int64_t at) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  };
  for (std::int64_t i = 0; i < held; ++i) set(F_WRLCK, 1000 + i * 2);
  std::int64_t offset = 0;
  for (auto _ : state) {
    const std::int64_t at = 1000 + (offset++ % (held + 1)) * 2 + 1;
    if (!set(F_WRLCK, at) || !set(F_UNLCK, at)) {
      state.SkipWithError("lock refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
  ::unlink(name.c_str());
}
BENCHMARK(BM_BareOFDLockUnlock)->Arg(0)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
