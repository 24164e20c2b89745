// Waiting for a byte-range lock that somebody else holds. A lock is tried;
// after a failure it is tried again up to `Retries` times, `Wait`
// milliseconds apart, so that at most Retries + 1 counted tries are made
// and a lock that stays held is given up after the same time as ever.
//
// During each wait the range is watched with a check that takes nothing
// (`Lockable`), first every few tens of microseconds, then less often; when
// it looks free the lock is tried at once, so that a waiter follows the
// holder's release within a fraction of a millisecond instead of sleeping
// out the rest of the wait. Such an early try that fails (another waiter
// came first) is no retry of its own: the wait goes on to its end.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vedrix {

inline constexpr std::chrono::microseconds kLockWatchFirstStep{25};
inline constexpr std::chrono::microseconds kLockWatchLongestStep{400};

// `Attempt` () -> bool tries the lock; `Lockable` () -> bool checks it.
// Answers whether a try succeeded.
template <class TAttempt, class TLockable>
bool RetryLock(std::uint32_t Retries, std::uint16_t Wait, TAttempt&& Attempt,
               TLockable&& Lockable) {
  using Clock = std::chrono::steady_clock;
  if (Attempt()) return true;
  for (std::uint32_t retry = 1; retry <= Retries; ++retry) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Wait);
    Clock::duration step = kLockWatchFirstStep;
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
      std::this_thread::sleep_for(std::min(step, deadline - now));
      step = std::min<Clock::duration>(step * 2, kLockWatchLongestStep);
      if (Clock::now() < deadline && Lockable() && Attempt()) return true;
    }
    if (Attempt()) return true;
  }
  return false;
}

}  // namespace vedrix
