// Failed-login bookkeeping.
#include "engine/server/login_throttle.h"

#include <algorithm>

namespace vedrix {

// Keeps one failure count per address in a map under a mutex: the window starts at the first
// failure and does not slide, and Admits refuses once the count reaches PerAddress, until the
// window ends.
bool TLoginThrottle::Admits(const std::string& address) {
  std::lock_guard guard(mutex_);
  const auto it = failures_.find(address);
  if (it == failures_.end()) return true;
  if (std::chrono::steady_clock::now() - it->second.WindowStart >= limits_.Window) {
    failures_.erase(it);
    return true;
  }
  return it->second.Count < limits_.PerAddress;
}

void TLoginThrottle::Failed(const std::string& address) {
  std::lock_guard guard(mutex_);
  const auto now = std::chrono::steady_clock::now();
  TFailures& entry = failures_[address];
  // A Count of 0 marks an entry that operator[] has just made; an expired one starts over the same
  // way.
  if (entry.Count == 0 || now - entry.WindowStart >= limits_.Window) entry = {.Count = 0, .WindowStart = now};
  ++entry.Count;
}

void TLoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard guard(mutex_);
  failures_.erase(address);
}

std::chrono::milliseconds TLoginThrottle::DelayFor(int failures) const {
  if (failures <= 0) return std::chrono::milliseconds(0);
  // With the default limits 3 failures give 100 ms x 4 = 400 ms, and 6 give 3200, cut to 2000.
  const int shift = std::min(failures - 1, 16);
  return std::min<std::chrono::milliseconds>(limits_.MaxDelay, limits_.FirstDelay * (1L << shift));
}

void TLoginThrottle::SetLimits(const TLoginLimits& limits) {
  std::lock_guard guard(mutex_);
  limits_ = limits;
}

}  // namespace vedrix
