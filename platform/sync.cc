// Auto-reset events and process/thread IDs.
#include "platform/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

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

std::uint32_t GetProcessID() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t GetThreadID() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace vedrix
