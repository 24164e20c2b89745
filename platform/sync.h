// Threads and synchronisation: re-entrant critical sections, auto-reset
// events and the process and thread IDs.
//
// A critical section excludes other threads and may be entered again by the
// thread that holds it; every Enter needs its Leave. An event is auto-reset:
// one successful wait consumes the signal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vedrix {

// Re-entrant critical section. Also BasicLockable (lock/unlock), so
// std::lock_guard and std::unique_lock work on it.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for the lifetime of the guard.
class TSectionGuard {
 public:
  explicit TSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
  ~TSectionGuard() { section_.Leave(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TCriticalSection& section_;
};

// Results of TSignalEvent::WaitFor (the numbers of the original wait
// routine, which also knew 0 for an abandoned and 3 for a failed wait; a
// condition variable can do neither).
inline constexpr int WAIT_SIGNALED = 1;
inline constexpr int WAIT_TIMED_OUT = 2;

// Milliseconds value that makes WaitFor wait without a time limit.
inline constexpr std::uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

// Unnamed auto-reset event, created not signalled.
class TSignalEvent {
 public:
  TSignalEvent() = default;
  TSignalEvent(const TSignalEvent&) = delete;
  TSignalEvent& operator=(const TSignalEvent&) = delete;

  // Signals the event; wakes one waiter, or the next one to wait.
  void Set();
  // Clears a pending signal.
  void Reset();
  // Waits until the event is signalled (and clears it) or `milliseconds`
  // pass. Returns WAIT_SIGNALED or WAIT_TIMED_OUT; WAIT_INFINITE waits
  // without a limit.
  int WaitFor(std::uint32_t milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable signalled_cv_;
  bool signalled_ = false;
};

// The current process ID (getpid) and the calling thread's ID (gettid).
std::uint32_t GetProcessID();
std::uint32_t GetThreadID();

}  // namespace vedrix
