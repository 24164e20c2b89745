// TServerSession: the server's record of one client session. It outlives
// its TCP connection: a logged-in session whose connection ends stays as a
// dead session that the same client process can bind again with a
// reconnect. Clients and administrators name a session by its id, a number
// the session list hands out; ids never carry an object address.
//
// Locks, in the only order they are taken: the session's request lock
// (held by the serving connection for a whole top-level request), then the
// session list's lock, then the session's state lock (a leaf guarding the
// fields below), then the configuration's lock. Code holding the list lock
// never waits for a request lock; it tries it and backs off.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/server_admin.h"
#include "engine/server/wire/byte_budget.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

class TConnection;
class TDataEngine;
class TDataSession;

// What the data handlers keep for a session (its open objects); freed
// before the engine session closes.
class TSessionExtension {
 public:
  virtual ~TSessionExtension() = default;
};

// What the connection tells a session when it binds it.
struct TClientIdentity {
  std::string Address{};
  std::string Process{};  // computer name followed by the process id
  std::int32_t Thread = 0;
  bool Encrypted = false;
};

class TServerSession {
 public:
  // `engine` null: a session without an engine session (admin server).
  // `private_directory`: the engine session's folder of temporary tables.
  TServerSession(std::int32_t id, TDataEngine* engine, const std::string& private_directory);
  // Closes the engine session with every directory, cursor and statement
  // the client left open.
  ~TServerSession();
  TServerSession(const TServerSession&) = delete;
  TServerSession& operator=(const TServerSession&) = delete;

  std::int32_t Id() const { return id_; }
  // The engine session that runs the client's requests (null on the admin
  // server). Used only under the request lock.
  TDataSession* EngineSession() const { return engine_session_; }
  // The memory its connection's messages take (TDataServer's request
  // memory limits).
  TByteBudget& RequestBudget() { return request_budget_; }

  // The data handlers' objects of this session, or null. Used only under
  // the request lock.
  std::unique_ptr<TSessionExtension> DataObjects;

  // ---- the request lock
  void Lock();
  void Unlock();
  bool TryLock();
  // A hint for list operations: a request is running on the session.
  bool IsBusy() const { return busy_.load(std::memory_order_acquire); }

  // ---- state (each call takes the state lock)
  std::string UserName() const;
  bool IsLoggedIn() const;
  bool IsConnected() const;
  // True when `connection` is the one bound to the session.
  bool IsBoundTo(const TConnection* connection) const;
  TServerSessionInfo Info() const;
  // The bound connection's identity must equal these (process compared
  // without regard to case) for a reconnect to take the session.
  bool Matches(const std::string& process, std::int32_t thread) const;
  // The secret handed out at the session's login (all zero before).
  TReconnectSecret ReconnectSecret() const;
  // Seconds since the session was last connected or disconnected.
  std::int64_t SecondsSinceLastConnected() const;

  // ---- the engine's server hooks for this session (nothing on the admin
  // server). The session list calls them outside its locks; the program's
  // user data for the session is kept here between them.
  void DisplayConnect();
  void DisplayReconnect();
  void DisplayLogin();
  // The session ends: its user data goes to the logout hook once.
  void DisplayLogout();
  void DisplayDisconnect();

 private:
  friend class TSessionList;

  const std::int32_t id_;
  TDataEngine* engine_;
  TDataSession* engine_session_ = nullptr;

  std::mutex request_lock_;
  std::atomic<bool> busy_{false};
  TByteBudget request_budget_{0};

  mutable std::mutex state_;
  double created_ = 0;
  double last_connected_ = 0;
  std::chrono::steady_clock::time_point last_connected_clock_;
  TConnection* connection_ = nullptr;
  std::string user_name_{};
  std::string user_address_{};
  std::string last_address_{};
  std::string user_process_{};
  std::int32_t user_thread_ = 0;
  bool encrypted_ = false;
  TReconnectSecret reconnect_secret_{};
  bool has_secret_ = false;
  // Set while the session holds one of its user's connections in the
  // configuration: from a granted login or reconnect until the connection
  // ends, the session logs out or an administrator disconnects it. Every
  // reservation is given back exactly once.
  bool holds_user_slot_ = false;
  // The connect hook's user data; touched only by the hook calls, which
  // never run at the same time for one session.
  std::mutex display_lock_;
  void* user_data_ = nullptr;
  bool logged_out_ = false;
};

// The in-memory folder of the server session `id`: the session's own, which
// no client can name by a computer name or process identity.
std::string SessionMemoryFolder(std::int32_t id);
// What the in-memory folder of every server session starts with.
std::string SessionMemoryFolderPrefix();

// The local date and time as a TDateTime.
double LocalNow();

}  // namespace vedrix
