// TLoginThrottle: limits password guessing. Every failed login of an
// address is remembered for a window; while an address has used up its
// failures in the window its logins are refused without looking at the
// password, and each failure on one connection makes the next refusal of
// that connection come later.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vedrix {

struct TLoginLimits {
  // Failed logins one connection may make; the connection then closes.
  int PerConnection = 5;
  // Failed logins one address may make within `Window`.
  int PerAddress = 20;
  std::chrono::seconds Window{60};
  // The delay before the reply to the n-th failure of a connection is
  // `FirstDelay` x 2^(n-1), at most `MaxDelay`.
  std::chrono::milliseconds FirstDelay{100};
  std::chrono::milliseconds MaxDelay{2000};
};

class TLoginThrottle {
 public:
  explicit TLoginThrottle(TLoginLimits limits = {}) : limits_(limits) {}

  // False while `address` has no failures left in the window.
  bool Admits(const std::string& address);
  // Counts a failure of `address`.
  void Failed(const std::string& address);
  // Forgets the failures of `address` (after a good login).
  void Succeeded(const std::string& address);
  // The pause before answering a connection's `failures`-th failure.
  std::chrono::milliseconds DelayFor(int failures) const;
  const TLoginLimits& Limits() const { return limits_; }
  void SetLimits(const TLoginLimits& limits);

 private:
  struct TFailures {
    int Count = 0;
    std::chrono::steady_clock::time_point WindowStart{};
  };
  std::mutex mutex_;
  TLoginLimits limits_;
  std::map<std::string, TFailures> failures_;
};

}  // namespace vedrix
