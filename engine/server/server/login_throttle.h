// TLoginThrottle: limits password guessing. Every failed login is
// remembered for a window, per user and address and per address; while a
// user has used up the failures of an address, or the address those of all
// its users, logins are refused without looking at the password, and each
// failure on one connection makes the next refusal of that connection come
// later. The per-address limit lies far above what one office behind one
// address fails in a window, so one user's typing mistakes lock out only
// that user from that address. Failed reconnects count for the address.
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
  // Failed logins of one user from one address within `Window`.
  int PerUser = 10;
  // Failed logins and reconnects of one address within `Window`, all users.
  int PerAddress = 500;
  std::chrono::seconds Window{60};
  // The delay before the reply to the n-th failure of a connection is
  // `FirstDelay` x 2^(n-1), at most `MaxDelay`.
  std::chrono::milliseconds FirstDelay{100};
  std::chrono::milliseconds MaxDelay{2000};
};

class TLoginThrottle {
 public:
  explicit TLoginThrottle(TLoginLimits limits = {}) : limits_(limits) {}

  // False while `address`, or `user` at `address`, has no failures left in
  // the window. An empty user asks for the address alone (reconnects).
  bool Admits(const std::string& address, const std::string& user = {});
  // Counts a failure of `user` (empty: a reconnect) at `address`.
  void Failed(const std::string& address, const std::string& user = {});
  // Forgets the failures of `user` at `address` (after a good login); the
  // address keeps its count until its window ends.
  void Succeeded(const std::string& address, const std::string& user);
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
  // Drops the entries whose window has passed. REQUIRES: mutex_ held.
  void Prune();
  static constexpr std::size_t kPruneAbove = 4096;
  // Counts `key` in `table`, starting a new window when the old one ended.
  void Count(std::map<std::string, TFailures>& table, const std::string& key);
  // Whether `key` has failures left in `table` below `limit`.
  bool Below(std::map<std::string, TFailures>& table, const std::string& key, int limit);
  std::map<std::string, TFailures> addresses_;
  // Keyed by the upper-case user name, a 0 byte and the address.
  std::map<std::string, TFailures> users_;
};

}  // namespace vedrix
