// TDataServer: the server object of an engine that runs as a database
// server. It owns the configuration, the main listener (remote sessions
// working with data) and the admin listener (administrators), each with its
// thread cache and its session list, the log, and the dead-session sweep.
//
// Neither listener runs after construction; StartAdminServer and
// StartMainServer start them. Destruction stops both listeners, joins every
// thread the server started and frees every session.
//
// Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/engine.h"
#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/data_log_record.h"
#include "engine/server/server/listener.h"
#include "engine/server/server/login_throttle.h"
#include "engine/server/server/pre_session_gate.h"
#include "engine/server/server/request_memory.h"
#include "engine/server/server/scheduled_events.h"
#include "engine/server/server/server_configuration.h"
#include "engine/server/server/session_list.h"
#include "engine/server/wire/record_stream.h"

namespace vedrix {

inline constexpr std::uint16_t kDefaultMainPort = 12005;
// How often the scheduled events are checked.
inline constexpr std::chrono::milliseconds kScheduledEventInterval{60000};

// The configuration file's name: `name` trimmed of blanks and control
// characters, with ".scf" appended unless that is already its extension
// (any letter case); "quorve.scf" when empty.
std::string ConfigurationFileNameFor(const std::string& name);

// Handles the requests past the session handlers (the data requests). It
// returns false for a code it does not serve, which then gets the
// invalid-request reply.
using TDataRequestHandler = std::function<bool(TConnection& connection, TRequest& request)>;

// Receives every log record.
using TServerLogSink = std::function<void(const TDataLogRecord& record)>;

// Where the administrators read the log from: the number of stored records
// and the record of a number (from 1). Either may be empty.
struct TServerLogStore {
  std::function<std::int32_t()> Count;
  std::function<TDataLogRecord(std::int32_t number)> Record;
};

class TServerAdministration;

class TDataServer : public TDataServerBase {
 public:
  // `engine`: the engine whose sessions serve the clients. The settings are
  // those of TServerParams (ports 0 take ephemeral ports).
  TDataServer(TDataEngine& engine, const TServerParams& params, TServerLogSink log = {});
  ~TDataServer() override;
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  // Both raise when the listener cannot start (after logging it).
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  bool MainServerActive() const { return !stopped_.load(); }
  std::uint16_t MainPort() const { return main_listener_.Port(); }
  std::uint16_t AdminPort() const { return admin_listener_.Port(); }
  // Threads of the main listener alive now (serving or idle in its cache).
  int MainThreadCount() const { return main_listener_.ThreadCount(); }
  const std::string& MainAddress() const { return params_.ServerMainAddress; }
  const std::string& AdminAddress() const { return params_.ServerAdminAddress; }

  TConfiguration& Configuration() { return *configuration_; }
  // The administration the engine object's facade forwards to.
  TServerAdministrationBase* Administration() override;
  const std::string& Name() const { return params_.ServerName; }
  const std::string& Description() const { return params_.ServerDescription; }
  bool EncryptedOnly() const { return params_.ServerEncryptedOnly; }
  bool ReconnectWithoutSecret() const { return params_.ServerReconnectWithoutSecret; }
  // The feature bits the connect reply announces (record_stream.h): all of
  // them unless a test makes the server answer as an older one would.
  std::int32_t AnnouncedFeatures() const { return announced_features_.load(); }
  void SetAnnouncedFeatures(std::int32_t features) { announced_features_.store(features); }
  const std::string& EncryptionPassword() const { return encryption_password_; }
  const TSignatureCheck& Signatures() const { return signatures_; }
  const TMD5Digest& Signature() const { return signatures_.Own(); }
  TDataEngine& Engine() const { return engine_; }

  TSessionList& Sessions(TServerKind kind) { return kind == TServerKind::kMain ? sessions_ : admin_sessions_; }
  // Connected main sessions; 0 while the main listener is stopped.
  std::int32_t ConnectedSessionCount() const;
  std::int32_t SessionCount() const { return sessions_.Count(); }
  // Room for one more connected main session.
  bool CheckMaxConnections() const;
  // Room for one more connected admin session (at most kMaxAdminConnections).
  bool CheckMaxAdminConnections() const;
  // Seconds the main listener has been running; -1 when stopped.
  std::int64_t GetUpTime() const;

  // One dead-session sweep (the timer runs it every dead-session interval).
  void RemoveDeadSessions();
  // Starts the sweep's wait anew with the configured interval (after the
  // interval was changed).
  void RestartDeadSessionTimer();
  // Deletes the in-memory table files of every process of the computer
  // `computer_name`; an empty name deletes nothing.
  void DeleteMemoryTablesOf(const std::string& computer_name);

  void LogEvent(const TDataLogRecord& record);
  // Runs one of the engine's server hooks; what it raises is logged under
  // `event` and goes no further.
  void RunServerHook(std::uint8_t event, const std::function<void()>& call);
  // Replaces the receiver of the log records given at construction; may be
  // called while the server runs. Every record also reaches the engine
  // object's log hook.
  void SetLogSink(TServerLogSink sink);
  // Replaces the engine object's log count and record hooks as the store
  // administrators read; may be called while the server runs.
  void SetLogStore(TServerLogStore store);
  // The store's count, else the engine object's (0 without a hook).
  std::int32_t LogCount() const override;
  // The record `number` as it travels, from the store, else from the engine
  // object (all zero without a hook).
  std::array<std::uint8_t, kDataLogRecordSize> LogRecordBytes(std::int32_t number) const override;

  // The memory the messages of logged-in connections may take, each
  // session's, each user's and all sessions' together (received bytes and
  // inflated blocks while a request runs; request_memory.h). A message
  // beyond one of them is refused with kRequestMemoryError and the
  // connection goes on.
  TRequestMemory& RequestMemory() { return request_memory_; }
  void SetRequestMemoryLimits(const TRequestMemoryLimits& limits) { request_memory_.SetLimits(limits); }
  // The server's budget: what all of them hold together.
  TByteBudget& RequestBudget() { return request_memory_.Server(); }

  TLoginThrottle& LoginThrottle() { return login_throttle_; }
  // The caps and byte budget of connections that have not logged in.
  TPreSessionGate& PreSessionGate() { return pre_session_gate_; }

  // The scheduled events, checked every minute from construction on; a due
  // event runs through the engine object's scheduled-event hook unless a
  // handler replaces it (without either no run completes).
  TScheduledEvents& ScheduledEvents() { return *events_; }
  void StopScheduledEvents() override;
  void WaitForScheduledRuns() override;
  void SetScheduledEventHandler(TScheduledEventHandler handler) { events_->SetHandler(std::move(handler)); }

  void SetDataRequestHandler(TDataRequestHandler handler) { data_handler_ = std::move(handler); }
  const TDataRequestHandler& DataRequestHandler() const { return data_handler_; }

  // Serves one connection of the given listener (the listeners call it;
  // tests and the fuzz target hand it connected sockets too).
  void ServeConnection(TServerKind kind, TSocket& socket, std::int32_t thread_id);

 private:
  void SweepLoop();
  void LogServerText(std::uint8_t category, std::uint8_t event, const std::string& text);
  std::unique_ptr<TServerSession> NewMainSession(std::int32_t id);

  TDataEngine& engine_;
  TServerParams params_;
  std::string encryption_password_;
  TSignatureCheck signatures_;
  TServerLogSink log_sink_;
  mutable std::mutex log_store_lock_;
  TServerLogStore log_store_;
  std::mutex log_lock_;
  std::unique_ptr<TConfiguration> configuration_;
  TDataRequestHandler data_handler_;
  TLoginThrottle login_throttle_;
  TPreSessionGate pre_session_gate_;
  TRequestMemory request_memory_;

  TSessionList sessions_;
  TSessionList admin_sessions_;
  TListener main_listener_;
  TListener admin_listener_;
  std::atomic<bool> stopped_{true};
  // The engine's IsServer before the main listener started.
  bool was_server_ = false;
  std::atomic<std::int64_t> start_seconds_{0};
  std::mutex lifecycle_;

  std::mutex sweep_lock_;
  std::condition_variable sweep_wake_;
  bool sweep_stop_ = false;
  bool sweep_restart_ = false;
  std::thread sweep_thread_;

  std::unique_ptr<TScheduledEvents> events_;
  std::unique_ptr<TServerAdministration> administration_;
  std::atomic<std::int32_t> announced_features_{kFeatureRecordStream | kFeatureIndexChange | kFeatureIndexFailure};
};

}  // namespace vedrix
