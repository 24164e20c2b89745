// TRequestMemory: what the messages of logged-in connections may hold while
// they are received and read (received bytes and inflated blocks). Three
// limits apply to every message at once: its session's, its user's (all
// connections that logged in as that user share one) and the whole
// server's. A small message takes nothing from the server's limit, so that
// whatever some users hold, the others' ordinary requests are read; and a
// large message must keep arriving at a pace any network manages, so that
// memory cannot be held by a sender that stalls.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "engine/server/server/configuration_data.h"
#include "engine/server/wire/byte_budget.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

// The default limits: one session may hold its largest message and that
// message inflated; one user, over all his connections, no more than one
// session may (half of the server's request memory).
inline constexpr std::size_t kSessionRequestBytes = 2 * kDefaultMessageLimit;
inline constexpr std::size_t kUserRequestBytes = kSessionRequestBytes;
inline constexpr std::size_t kServerRequestBytes = std::size_t{256} << 20;
// A message that holds no more than this (inflated block included) is
// not drawn from the server's request memory; what such messages take
// together is bounded by the connections the server accepts.
inline constexpr std::size_t kSmallRequestBytes = std::size_t{64} << 10;
// A larger message must deliver each further 64 KiB within 10 s (about
// 50 kbit/s), or it is dropped and its connection ends.
inline constexpr std::size_t kRequestPaceBytes = std::size_t{64} << 10;
inline constexpr int kRequestPaceMs = 10000;

struct TRequestMemoryLimits {
  std::size_t SessionBytes = kSessionRequestBytes;
  std::size_t UserBytes = kUserRequestBytes;
  std::size_t ServerBytes = kServerRequestBytes;
  std::size_t SmallBytes = kSmallRequestBytes;
  std::size_t PaceBytes = kRequestPaceBytes;
  int PaceMs = kRequestPaceMs;
};

class TRequestMemory {
 public:
  TRequestMemory() = default;
  TRequestMemory(const TRequestMemory&) = delete;
  TRequestMemory& operator=(const TRequestMemory&) = delete;

  TRequestMemoryLimits Limits() const;
  // New limits apply from each connection's next message on; holds above a
  // lowered limit stay until they are given back.
  void SetLimits(const TRequestMemoryLimits& limits);

  // The budget of all logged-in connections together.
  TByteBudget& Server() { return server_; }
  // The budget all connections of `user` share (names compared without
  // regard to case). It lives as long as this object.
  TByteBudget& OfUser(const std::string& user);
  // The budgets a message of a connection draws from under `limits`:
  // `session` and `user` (either may be null) and the server's, the
  // server's not while the message is small.
  TBudgetDraws DrawsFor(TByteBudget* session, TByteBudget* user, const TRequestMemoryLimits& limits);

 private:
  mutable std::mutex lock_;
  TRequestMemoryLimits limits_{};
  TByteBudget server_{kServerRequestBytes};
  TNamedList<std::unique_ptr<TByteBudget>> users_;
};

}  // namespace vedrix
