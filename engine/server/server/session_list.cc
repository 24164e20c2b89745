// Server session list operations.
#include "engine/server/server/session_list.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <limits>
#include <thread>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/server/server/connection_thread.h"
#include "engine/server/server/server_configuration.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {
// Moves server sessions through their life: Connect creates one bound to a connection, Login ties
// it to a user and a secret, Disconnect leaves a logged-in session unbound, and Reconnect can bind
// it again. Remove, TakeDeadSessions and TakeAll take sessions out for good. Locks are taken in
// one order: list_ first, then the session's own lock through TryLock, then its state_. A binding
// raises connected_ and UnbindLocked lowers it, returning the user's slot at the same time.
// Display hooks run once list_ is released.
constexpr std::size_t kNotListed = std::numeric_limits<std::size_t>::max();
// A reconnect that keeps finding its session bound to a connection that
// does not go away gives up after this many tries.
constexpr int kReconnectTries = 50;

// Random bytes from the kernel's generator; raises when it fails.
TReconnectSecret NewReconnectSecret() {
  TReconnectSecret secret{};
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues at offset `done` until
  // the array is full. A call interrupted by a signal is simply repeated.
  while (done < secret.size()) {
    const ssize_t n = ::getrandom(secret.data() + done, secret.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no random bytes for a reconnect secret");
    }
    done += static_cast<std::size_t>(n);
  }
  return secret;
}

// Compares in a time that does not depend on where the bytes differ.
bool SameSecret(const TReconnectSecret& a, const TReconnectSecret& b) {
  // Differing bits are gathered over the whole array with no early exit. Bytes 0x0F and 0x0E leave
  // a 1 that later equal bytes cannot clear, so the result is nonzero if even one bit differs.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}
}  // namespace

// `configuration` is kept by reference and must outlive the list: the destructor's TakeAll still
// returns user slots through it.
TSessionList::TSessionList(TFactory factory, TConfiguration& configuration)
    : factory_(std::move(factory)), configuration_(configuration) {}

TSessionList::~TSessionList() {
  // Freed here, outside the lock.
  auto sessions = TakeAll();
}

// A linear search by id. The index holds only while list_ stays locked, since an erase shifts the
// sessions behind it.
std::size_t TSessionList::IndexOf(std::int32_t id) const {
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i]->Id() == id) return i;
  }
  return kNotListed;
}

std::int32_t TSessionList::NextId() {
  for (;;) {
    // After 2147483647 the count restarts at 1, so 0 and negative ids are never given out.
    // Following a wrap, an id that is still listed is skipped: with session 1 still present, the
    // next id is 2.
    last_id_ = last_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : last_id_ + 1;
    if (IndexOf(last_id_) == kNotListed) return last_id_;
  }
}

std::shared_ptr<TServerSession> TSessionList::Connect(TConnection& connection, const TClientIdentity& identity) {
  std::int32_t id = 0;
  {
    std::lock_guard guard(list_);
    // last_id_ has already moved on when the lock is released, so two clients connecting at once
    // get different ids although neither session is listed yet. If the factory throws, the id is
    // merely skipped and the list is unchanged.
    id = NextId();
  }
  // The engine session is made outside the list lock; the id stays unique
  // because ids only grow until they wrap.
  std::shared_ptr<TServerSession> session = factory_(id);
  {
    std::lock_guard guard(list_);
    {
      // The session is filled in before push_back, so whoever finds it in the list sees it already
      // bound and with its client's identity, which Reconnect compares.
      std::lock_guard state(session->state_);
      session->connection_ = &connection;
      session->user_address_ = session->last_address_ = identity.Address;
      session->user_process_ = identity.Process;
      session->user_thread_ = identity.Thread;
      session->encrypted_ = identity.Encrypted;
      session->last_connected_ = LocalNow();
      session->last_connected_clock_ = std::chrono::steady_clock::now();
      if (session->engine_session_ != nullptr) session->engine_session_->SetName({});
    }
    sessions_.push_back(session);
    ++connected_;
  }
  // The program's hooks run outside the list lock.
  session->DisplayConnect();
  return session;
}

bool TSessionList::Login(TServerSession& session, const std::string& user) {
  // Drawn before any lock is taken or slot reserved, so a failing generator raises with the
  // session untouched.
  const TReconnectSecret secret = NewReconnectSecret();
  {
    std::lock_guard state(session.state_);
    // The new slot is reserved before the old one is returned. A refusal therefore leaves an
    // earlier login of this session, with its slot, name and secret, as it was.
    if (!configuration_.CheckUserMaxConnections(user)) return false;
    if (session.holds_user_slot_) configuration_.DisconnectUser(session.user_name_);
    session.holds_user_slot_ = true;
    session.user_name_ = user;
    session.reconnect_secret_ = secret;
    session.has_secret_ = true;
    if (session.engine_session_ != nullptr) {
      session.engine_session_->SetName(user + "_" + std::to_string(session.id_));
      session.engine_session_->SetClientUserName(user);
    }
  }
  session.DisplayLogin();
  return true;
}

TSessionList::TReconnect TSessionList::Reconnect(TConnection& connection, std::int32_t id,
                                                 const TClientIdentity& identity,
                                                 std::shared_ptr<TServerSession>& session, bool strict,
                                                 const TReconnectProof& proof) {
  // Binds the session under the list lock; the hook runs afterwards.
  auto bind = [&]() -> TReconnect {
    // Each try looks the session up again, because it may have been removed or bound by another
    // thread while list_ was free. With the default pause of 200 ms, 50 tries wait about 10
    // seconds in all.
    for (int attempt = 0; attempt < kReconnectTries; ++attempt) {
      {
        std::lock_guard guard(list_);
        const std::size_t index = IndexOf(id);
        if (index == kNotListed) return TReconnect::kNotFound;
        TServerSession& found = *sessions_[index];
        if (!found.Matches(identity.Process, identity.Thread)) return TReconnect::kNotFound;
        {
          std::lock_guard state(found.state_);
          // Only the client that logged in knows the secret; a session that
          // never logged in has none and is not kept past its connection.
          const bool shown = proof.Secret != nullptr && found.has_secret_ &&
                             SameSecret(*proof.Secret, found.reconnect_secret_);
          // A secret that was sent must match, even when AllowWithoutSecret is set; that flag
          // helps only a client that sent none. A wrong secret thus gives kWrongSecret either way.
          if (!shown && !(proof.Secret == nullptr && proof.AllowWithoutSecret)) return TReconnect::kWrongSecret;
          if (found.connection_ != nullptr) {
            // A session a live connection still serves is never taken from
            // it. One whose client has gone while the server has not
            // noticed yet is closed, and its teardown awaited.
            if (strict || !found.connection_->PeerGone()) return TReconnect::kNotFound;
            // Closing does not unbind. The code goes on to the check of connection_ below, and
            // while that is still set it pauses and tries again until the old connection's
            // teardown has cleared it.
            found.connection_->CloseConnection();
          } else if (strict && AnsiUpperText(found.last_address_) != AnsiUpperText(identity.Address)) {
            return TReconnect::kNotFound;
          }
        }
        // TryLock does not wait, so a busy session costs a pause with list_ released instead of
        // blocking the whole list.
        if (found.TryLock()) {
          std::lock_guard state(found.state_);
          // Checked afresh, since state_ was released after the tests above and a connection just
          // closed there may still be bound.
          if (found.connection_ == nullptr) {
            found.connection_ = &connection;
            found.user_address_ = found.last_address_ = identity.Address;
            found.encrypted_ = identity.Encrypted;
            found.last_connected_ = LocalNow();
            found.last_connected_clock_ = std::chrono::steady_clock::now();
            ++connected_;
            bool granted = true;
            if (!found.user_name_.empty()) {
              // Unbinding gave the user's slot back, so a new one is reserved here. When none is
              // left, holds_user_slot_ stays false and a later unbind does not return a slot that
              // was never taken.
              granted = configuration_.CheckUserMaxConnections(found.user_name_);
              found.holds_user_slot_ = granted;
            }
            session = sessions_[index];
            found.Unlock();
            return granted ? TReconnect::kBound : TReconnect::kBoundWithoutSlot;
          }
          found.Unlock();
        }
      }
      std::this_thread::sleep_for(back_off_);
    }
    return TReconnect::kNotFound;
  };
  const TReconnect result = bind();
  // The program's hook runs outside the list lock.
  if ((result == TReconnect::kBound || result == TReconnect::kBoundWithoutSlot) && session != nullptr) {
    session->DisplayReconnect();
  }
  return result;
}

// Does nothing on an unbound session, which keeps connected_ and the user's count from being
// lowered twice. last_address_ is left alone because a strict Reconnect compares it after
// user_address_ is cleared.
void TSessionList::UnbindLocked(TServerSession& session, bool shut_down) {
  if (session.connection_ == nullptr) return;
  if (shut_down) session.connection_->CloseConnection();
  session.connection_ = nullptr;
  --connected_;
  if (session.holds_user_slot_) configuration_.DisconnectUser(session.user_name_);
  session.holds_user_slot_ = false;
  session.user_address_.clear();
  session.encrypted_ = false;
  session.last_connected_ = LocalNow();
  // Restarts the clock at the moment of unbinding, so expiry in TakeDeadSessions counts from the
  // disconnect and not from the connect.
  session.last_connected_clock_ = std::chrono::steady_clock::now();
}

std::size_t TSessionList::LockListed(std::unique_lock<std::mutex>& guard, std::int32_t id,
                                     const TConnection* expected) {
  // There is no limit on tries: it goes on until the session is free, gone or no longer bound to
  // `expected`. The index is searched again each round because the list may change during the
  // pause.
  for (;;) {
    guard.lock();
    const std::size_t index = IndexOf(id);
    if (index == kNotListed) return kNotListed;
    TServerSession& session = *sessions_[index];
    if (expected != nullptr && !session.IsBoundTo(expected)) return kNotListed;
    if (session.TryLock()) return index;
    guard.unlock();
    std::this_thread::sleep_for(back_off_);
  }
}

bool TSessionList::Disconnect(std::int32_t id, const TConnection* expected) {
  std::shared_ptr<TServerSession> freed;  // freed after the locks are released
  std::unique_lock guard(list_, std::defer_lock);
  const std::size_t index = LockListed(guard, id, expected);
  if (index == kNotListed) return false;
  TServerSession& session = *sessions_[index];
  bool was_connected = false;
  bool logged_in = false;
  {
    std::lock_guard state(session.state_);
    was_connected = session.connection_ != nullptr;
    logged_in = !session.user_name_.empty();
    // Without `expected` the socket is shut down as well; a connection tearing itself down needs
    // only the unbinding.
    UnbindLocked(session, expected == nullptr);
  }
  session.Unlock();
  // The index is still valid because list_ has been held since LockListed. The extra reference
  // keeps the session alive for the hooks after the list is released.
  const std::shared_ptr<TServerSession> kept = sessions_[index];
  if (!logged_in) {
    freed = kept;
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  guard.unlock();
  // The program's hooks run outside the list lock: a session that never
  // logged in ends, a logged-in one stays as a dead session.
  if (!logged_in) {
    kept->DisplayLogout();
  } else if (was_connected) {
    kept->DisplayDisconnect();
  }
  return true;
}

bool TSessionList::Remove(std::int32_t id, const TConnection* expected) {
  std::shared_ptr<TServerSession> freed;  // freed after the locks are released
  std::unique_lock guard(list_, std::defer_lock);
  const std::size_t index = LockListed(guard, id, expected);
  if (index == kNotListed) return false;
  TServerSession& session = *sessions_[index];
  {
    std::lock_guard state(session.state_);
    // True for a bound session when `expected` is null, so its socket is shut down. When
    // `expected` is given, LockListed has already made sure it is the bound connection, and it is
    // left open.
    UnbindLocked(session, session.connection_ != expected);
    // Must follow UnbindLocked, which needs the name to return the user's slot.
    session.user_name_.clear();
  }
  session.Unlock();
  freed = sessions_[index];
  sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(index));
  guard.unlock();
  freed->DisplayLogout();
  return true;
}

std::vector<std::shared_ptr<TServerSession>> TSessionList::TakeDeadSessions(std::uint16_t max_dead,
                                                                            std::uint16_t expires_seconds) {
  std::vector<std::shared_ptr<TServerSession>> chosen;
  std::lock_guard guard(list_);
  int dead = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    TServerSession& session = **it;
    // Busy sessions are passed over rather than waited for, and they do not count as dead in this
    // pass.
    if (session.IsConnected() || !session.TryLock()) {
      ++it;
      continue;
    }
    ++dead;
    // With max_dead 2 and three dead sessions, the counter reaches 3 at the last created one and
    // only that one is taken. A session taken for its age has been counted too. With max_dead 0
    // each dead session is taken.
    const bool take = dead > max_dead ||
                      (expires_seconds != 0 && session.SecondsSinceLastConnected() > expires_seconds);
    session.Unlock();
    if (take) {
      chosen.push_back(*it);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return chosen;
}

std::vector<std::shared_ptr<TServerSession>> TSessionList::TakeAll() {
  std::lock_guard guard(list_);
  for (auto& session : sessions_) {
    std::lock_guard state(session->state_);
    UnbindLocked(*session, true);
  }
  // Leaves an empty list behind, so a later call, such as the destructor's, returns nothing. No
  // Display hook runs here.
  return std::exchange(sessions_, {});
}

std::int32_t TSessionList::Count() const {
  std::lock_guard guard(list_);
  return static_cast<std::int32_t>(sessions_.size());
}

bool TSessionList::WhileEmpty(const std::function<void()>& work) {
  std::lock_guard guard(list_);
  if (!sessions_.empty()) return false;
  // `work` must not call this list's locking methods: list_ is held and is not recursive, so the
  // thread would block on itself.
  work();
  return true;
}

std::int32_t TSessionList::ConnectedCount() const {
  std::lock_guard guard(list_);
  return connected_;
}

bool TSessionList::Info(std::int32_t number, TServerSessionInfo& info) const {
  std::lock_guard guard(list_);
  // Numbers are positions, not ids, and shift down when an earlier session is removed. The last
  // valid number equals the size, hence the minus 1 below.
  if (number < 1 || number > static_cast<std::int32_t>(sessions_.size())) return false;
  info = sessions_[static_cast<std::size_t>(number - 1)]->Info();
  return true;
}

std::shared_ptr<TServerSession> TSessionList::Find(std::int32_t id) const {
  std::lock_guard guard(list_);
  const std::size_t index = IndexOf(id);
  // The returned reference keeps the session alive even if it is removed from the list right
  // afterwards, so a caller may hold one that is no longer listed.
  return index == kNotListed ? nullptr : sessions_[index];
}

}  // namespace vedrix
