// Server session state and its engine session.
#include "engine/server/server/server_session.h"

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "platform/ansi_text.h"
#include "platform/date_utils.h"

namespace vedrix {

std::string SessionMemoryFolderPrefix() { return "server-session-"; }

// The closing dot ends the number, so the folder of session 1, "server-session-1.", is not the
// start of the folder of session 12, "server-session-12.".
std::string SessionMemoryFolder(std::int32_t id) { return SessionMemoryFolderPrefix() + std::to_string(id) + "."; }

double LocalNow() { return TimeStampToDateTime(CurrentLocalTimeStamp()); }

TServerSession::TServerSession(std::int32_t id, TDataEngine* engine, const std::string& private_directory)
    : id_(id), engine_(engine) {
  // Two clocks record the same moment: the local date and time go into Info(), while the steady
  // clock serves SecondsSinceLastConnected(), so setting the system clock does not distort the
  // idle time.
  created_ = last_connected_ = LocalNow();
  last_connected_clock_ = std::chrono::steady_clock::now();
  if (engine_ != nullptr) {
    TLocalDataSession* session = StartLocalDataSession(*engine_);
    session->SetPrivateDirectory(private_directory);
    // Every name a client gives is confined to the server's databases.
    session->SetServesClients(true);
    engine_session_ = session;
  }
}

TServerSession::~TServerSession() {
  // A session freed on a path that did not report its end yet.
  DisplayLogout();
  // Members are destroyed only after this body ends, so without the explicit reset the data
  // objects would outlive the engine session closed on the next line.
  DataObjects.reset();
  if (engine_ != nullptr && engine_session_ != nullptr) engine_->CloseDataSession(engine_session_);
}

void TServerSession::Lock() {
  request_lock_.lock();
  // Set only once the lock is held, so waiting for a request does not itself mark the session
  // busy.
  busy_.store(true, std::memory_order_release);
}

void TServerSession::Unlock() {
  // Cleared before the release: the other way round, a thread that took the lock in between could
  // have its own true overwritten with false.
  busy_.store(false, std::memory_order_release);
  request_lock_.unlock();
}

bool TServerSession::TryLock() {
  if (!request_lock_.try_lock()) return false;
  busy_.store(true, std::memory_order_release);
  return true;
}

std::string TServerSession::UserName() const {
  std::lock_guard guard(state_);
  return user_name_;
}

TReconnectSecret TServerSession::ReconnectSecret() const {
  std::lock_guard guard(state_);
  return reconnect_secret_;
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
  // A null argument never matches, even when the session is unbound and connection_ is null too.
  return connection != nullptr && connection_ == connection;
}

TServerSessionInfo TServerSession::Info() const {
  std::lock_guard guard(state_);
  // All fields are read under one hold of the state lock, so they belong together. Calling
  // UserName() here would lock the non-recursive state_ twice.
  return {.Id = id_,
          .Created = created_,
          .LastConnected = last_connected_,
          .UserName = user_name_,
          .UserAddress = user_address_,
          .Encrypted = encrypted_,
          .LastAddress = last_address_};
}

namespace {

// The program's hook may raise; the session's bookkeeping goes on.
template <typename Call>
void RunDisplayHook(Call call) {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

void TServerSession::DisplayConnect() {
  if (engine_ == nullptr) return;
  bool encrypted = false;
  std::string address;
  {
    // The fields are copied and the state lock released before the hook runs, so the hook can take
    // its time without blocking the state getters.
    std::lock_guard guard(state_);
    encrypted = encrypted_;
    address = user_address_;
  }
  std::lock_guard display(display_lock_);
  // If the hook raises, the assignment does not happen and user_data_ keeps its earlier value,
  // null at first.
  RunDisplayHook([&] { user_data_ = engine_->ServerConnect(encrypted, address); });
}

void TServerSession::DisplayReconnect() {
  if (engine_ == nullptr) return;
  bool encrypted = false;
  std::string address;
  {
    std::lock_guard guard(state_);
    encrypted = encrypted_;
    address = user_address_;
  }
  std::lock_guard display(display_lock_);
  RunDisplayHook([&] { engine_->ServerReconnect(encrypted, address, user_data_); });
}

void TServerSession::DisplayLogin() {
  if (engine_ == nullptr) return;
  const std::string user = UserName();
  std::lock_guard display(display_lock_);
  RunDisplayHook([&] { engine_->ServerLogin(user, user_data_); });
}

void TServerSession::DisplayLogout() {
  if (engine_ == nullptr) return;
  std::lock_guard display(display_lock_);
  if (logged_out_) return;
  // Set before the call, so a hook that raises is not run again when the destructor calls this
  // method.
  logged_out_ = true;
  RunDisplayHook([&] { engine_->ServerLogout(user_data_); });
}

void TServerSession::DisplayDisconnect() {
  if (engine_ == nullptr) return;
  std::string address;
  {
    std::lock_guard guard(state_);
    address = last_address_;
  }
  std::lock_guard display(display_lock_);
  // After the logout hook has received the user data, it is not passed to the disconnect hook.
  if (logged_out_) return;
  RunDisplayHook([&] { engine_->ServerDisconnect(user_data_, address); });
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
