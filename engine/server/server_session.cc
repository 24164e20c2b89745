// Server session state and its engine session.
#include "engine/server/server_session.h"

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "platform/ansi_text.h"
#include "platform/date_utils.h"

namespace vedrix {

// Holds one client session's state and the engine session opened for it. Two locks divide the
// work: request_lock_ is held from Lock or a successful TryLock until Unlock, with busy_ mirroring
// it, while state_ guards the user and connection fields for the short queries below.
std::string SessionMemoryFolder(std::int32_t id) { return "server-session-" + std::to_string(id) + "."; }

double LocalNow() { return TimeStampToDateTime(CurrentLocalTimeStamp()); }

TServerSession::TServerSession(std::int32_t id, TDataEngine* engine, const std::string& private_directory)
    : id_(id), engine_(engine) {
  created_ = last_connected_ = LocalNow();
  // Idle time is measured on the steady clock, so setting the system time does not distort it.
  last_connected_clock_ = std::chrono::steady_clock::now();
  if (engine_ != nullptr) {
    TLocalDataSession* session = StartLocalDataSession(*engine_);
    session->SetPrivateDirectory(private_directory);
    engine_session_ = session;
  }
}

TServerSession::~TServerSession() {
  // The data objects go first, while the engine session still exists.
  DataObjects.reset();
  if (engine_ != nullptr && engine_session_ != nullptr) engine_->CloseDataSession(engine_session_);
}

void TServerSession::Lock() {
  request_lock_.lock();
  busy_.store(true, std::memory_order_release);
}

void TServerSession::Unlock() {
  // Cleared before the lock is released; the other way round, this store could overwrite the true
  // set by the next holder.
  busy_.store(false, std::memory_order_release);
  request_lock_.unlock();
}

bool TServerSession::TryLock() {
  // A failed attempt leaves busy_ alone, as it belongs to the current holder.
  if (!request_lock_.try_lock()) return false;
  busy_.store(true, std::memory_order_release);
  return true;
}

std::string TServerSession::UserName() const {
  std::lock_guard guard(state_);
  return user_name_;
}

bool TServerSession::IsLoggedIn() const {
  std::lock_guard guard(state_);
  return !user_name_.empty();
}

bool TServerSession::IsConnected() const {
  std::lock_guard guard(state_);
  return connection_ != nullptr;
}

bool TServerSession::IsBoundTo(const TConnection* connection) const {
  std::lock_guard guard(state_);
  // Without the null test, a null argument would match a session that has no connection.
  return connection != nullptr && connection_ == connection;
}

TServerSessionInfo TServerSession::Info() const {
  // One lock covers the whole copy, so the fields belong together.
  std::lock_guard guard(state_);
  return {.Id = id_,
          .Created = created_,
          .LastConnected = last_connected_,
          .UserName = user_name_,
          .UserAddress = user_address_,
          .Encrypted = encrypted_,
          .LastAddress = last_address_};
}

bool TServerSession::Matches(const std::string& process, std::int32_t thread) const {
  std::lock_guard guard(state_);
  return user_thread_ == thread && AnsiUpperText(user_process_) == AnsiUpperText(process);
}

std::int64_t TServerSession::SecondsSinceLastConnected() const {
  std::lock_guard guard(state_);
  // The cast drops fractions: 59.9 seconds count as 59.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          last_connected_clock_)
      .count();
}

}  // namespace vedrix
