// TSessionList: the server sessions of one listener in creation order, with
// their ids and the two counters (sessions, connected sessions). Every
// operation that ends or unbinds a session frees it only after leaving the
// list lock, and never waits for a busy session while holding the lock: it
// backs off and tries again, so a request in progress is never cut under
// its session.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/server/server_session.h"

namespace vedrix {

class TConfiguration;

// What a reconnect shows besides its identity.
struct TReconnectProof {
  // The secret the client got at login; null when it sent none (an older
  // client).
  const TReconnectSecret* Secret = nullptr;
  // Whether a client without a secret may bind a session.
  bool AllowWithoutSecret = false;
};

class TSessionList {
 public:
  // Creates a new session for an id. `configuration` keeps the users'
  // connection counts.
  using TFactory = std::function<std::unique_ptr<TServerSession>(std::int32_t id)>;
  TSessionList(TFactory factory, TConfiguration& configuration);
  ~TSessionList();
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // A new session bound to `connection`.
  std::shared_ptr<TServerSession> Connect(TConnection& connection, const TClientIdentity& identity);

  // Reserves one of the user's connections and marks the session logged in
  // as `user`, with a fresh reconnect secret from the system's random
  // generator. False (nothing changed) when the user has no connection left.
  bool Login(TServerSession& session, const std::string& user);

  enum class TReconnect : std::uint8_t { kNotFound, kBound, kBoundWithoutSlot, kWrongSecret };
  // Binds the session `id` to `connection` when it was created by the same
  // client process and thread and `proof` carries its secret.
  // kBoundWithoutSlot: bound, but its user has no connection left (the
  // caller refuses and closes). kWrongSecret: the session exists but the
  // secret is missing or wrong. A session still bound to a connection is
  // never taken from it: kNotFound.
  // With `strict` (administrators) the client must also come from the
  // session's last address.
  TReconnect Reconnect(TConnection& connection, std::int32_t id, const TClientIdentity& identity,
                       std::shared_ptr<TServerSession>& session, bool strict = false,
                       const TReconnectProof& proof = {});

  // Unbinds the session `id`. With `expected` set only when it is bound to
  // that connection (the connection's own teardown); otherwise from any
  // connection, whose socket is shut down (an administrator's disconnect).
  // A logged-in session stays as a dead session; one that never logged in
  // is removed and freed. True when the session was found, also a dead one.
  bool Disconnect(std::int32_t id, const TConnection* expected);
  // Ends the session `id` (logout, administrator): the user's connection is
  // given back, a bound connection is shut down unless it is `expected`
  // (the logging-out connection itself), and the session is freed. With
  // `expected` set only a session bound to it is removed.
  bool Remove(std::int32_t id, const TConnection* expected);

  // Removes the dead sessions past the first `max_dead` ones (in creation
  // order) and those dead for more than `expires_seconds` (0: no expiry).
  // The removed sessions are returned, to be freed by the caller after it
  // logged them; an empty list removes nothing.
  std::vector<std::shared_ptr<TServerSession>> TakeDeadSessions(std::uint16_t max_dead,
                                                                std::uint16_t expires_seconds);
  // Removes every session (server shutdown); returned for freeing.
  std::vector<std::shared_ptr<TServerSession>> TakeAll();

  std::int32_t Count() const;
  // Runs `work` under the list lock when the list is empty (no session can
  // be made meanwhile); true when it ran.
  bool WhileEmpty(const std::function<void()>& work);
  std::int32_t ConnectedCount() const;
  // The n-th session from 1 in list order; false outside 1..Count().
  bool Info(std::int32_t number, TServerSessionInfo& info) const;
  // The session of `id`, or null.
  std::shared_ptr<TServerSession> Find(std::int32_t id) const;

  // Pause before another try when a session is busy (200 ms by default).
  void SetBackOff(std::chrono::milliseconds value) { back_off_ = value; }

 private:
  // REQUIRES: list_ held.
  std::size_t IndexOf(std::int32_t id) const;
  std::int32_t NextId();
  // Locks `guard` (on list_) and the session `id` when it is listed (and
  // bound to `expected`, when given), waiting while another thread holds
  // the session; answers its index. kNotListed otherwise, with `guard`
  // still locked.
  std::size_t LockListed(std::unique_lock<std::mutex>& guard, std::int32_t id, const TConnection* expected);
  // Unbinds under the session's state lock; gives back the user's slot.
  // REQUIRES: list_ held, the session's state lock held.
  void UnbindLocked(TServerSession& session, bool shut_down);

  TFactory factory_;
  TConfiguration& configuration_;
  mutable std::mutex list_;
  std::vector<std::shared_ptr<TServerSession>> sessions_;
  std::int32_t connected_ = 0;
  std::int32_t last_id_ = 0;
  std::chrono::milliseconds back_off_{200};
};

}  // namespace vedrix
