// Auto-reset events and process/thread IDs.
#include "platform/sync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace vedrix {

void TSignalEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  signalled_cv_.notify_one();
}

void TSignalEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

int TSignalEvent::WaitFor(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (milliseconds == WAIT_INFINITE) {
    signalled_cv_.wait(lock, [this] { return signalled_; });
  } else if (!signalled_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this] { return signalled_; })) {
    return WAIT_TIMED_OUT;
  }
  signalled_ = false;  // auto-reset: this wait consumes the signal
  return WAIT_SIGNALED;
}

namespace {

// The process ID, asked of the kernel once per process: file operations
// compare it on every call to refuse handles a forked child inherited. A
// fork gives the child the parent's value, so the child's side of the fork
// asks again.
std::atomic<pid_t> cached_pid{0};

void ForgetProcessID() { cached_pid.store(0, std::memory_order_relaxed); }

}  // namespace

std::uint32_t GetProcessID() {
  pid_t pid = cached_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool registered = [] { return ::pthread_atfork(nullptr, nullptr, &ForgetProcessID) == 0; }();
    pid = ::getpid();
    // Without the fork hook the value cannot be trusted after a fork.
    if (registered) cached_pid.store(pid, std::memory_order_relaxed);
  }
  return static_cast<std::uint32_t>(pid);
}

std::uint32_t GetThreadID() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace vedrix
