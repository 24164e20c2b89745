// Failed-login bookkeeping.
#include "engine/server/server/login_throttle.h"

#include <algorithm>

#include "platform/ansi_text.h"

namespace vedrix {
namespace {
std::string UserKey(const std::string& address, const std::string& user) {
  return AnsiUpperText(user) + std::string(1, '\0') + address;
}
}  // namespace

bool TLoginThrottle::Below(std::map<std::string, TFailures>& table, const std::string& key, int limit) {
  const auto it = table.find(key);
  if (it == table.end()) return true;
  if (std::chrono::steady_clock::now() - it->second.WindowStart >= limits_.Window) {
    table.erase(it);
    return true;
  }
  return it->second.Count < limit;
}

void TLoginThrottle::Count(std::map<std::string, TFailures>& table, const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  TFailures& entry = table[key];
  if (entry.Count == 0 || now - entry.WindowStart >= limits_.Window) entry = {.Count = 0, .WindowStart = now};
  ++entry.Count;
}

bool TLoginThrottle::Admits(const std::string& address, const std::string& user) {
  std::lock_guard guard(mutex_);
  if (!Below(addresses_, address, limits_.PerAddress)) return false;
  return user.empty() || Below(users_, UserKey(address, user), limits_.PerUser);
}

void TLoginThrottle::Failed(const std::string& address, const std::string& user) {
  std::lock_guard guard(mutex_);
  // Entries whose window has passed go when the tables grow, so names a
  // guesser makes up do not pile up.
  if (users_.size() + addresses_.size() > kPruneAbove) Prune();
  // Once the address has used up its failures it is refused as a whole:
  // its further failures keep it so without a record per user.
  const bool address_open = Below(addresses_, address, limits_.PerAddress);
  Count(addresses_, address);
  if (!user.empty() && address_open) Count(users_, UserKey(address, user));
}

void TLoginThrottle::Prune() {
  const auto now = std::chrono::steady_clock::now();
  for (auto* table : {&users_, &addresses_}) {
    std::erase_if(*table, [&](const auto& entry) { return now - entry.second.WindowStart >= limits_.Window; });
  }
}

void TLoginThrottle::Succeeded(const std::string& address, const std::string& user) {
  std::lock_guard guard(mutex_);
  users_.erase(UserKey(address, user));
}

std::chrono::milliseconds TLoginThrottle::DelayFor(int failures) const {
  if (failures <= 0) return std::chrono::milliseconds(0);
  const int shift = std::min(failures - 1, 16);
  return std::min<std::chrono::milliseconds>(limits_.MaxDelay, limits_.FirstDelay * (1L << shift));
}

void TLoginThrottle::SetLimits(const TLoginLimits& limits) {
  std::lock_guard guard(mutex_);
  limits_ = limits;
}

}  // namespace vedrix
