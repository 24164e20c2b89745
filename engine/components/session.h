// TVEDRIXSession: one user's connection to the engine as a component. A
// local session owns one engine session (TLocalDataSession) while active,
// the database components bound to it (temporary ones it created itself are
// owned here), its table passwords and the settings the engine session
// reads: private folder, lock retries and wait, lock protocol, change
// detection, buffer flushing and progress steps.
//
// Every session registers with the engine instance of the process-wide
// objects (TVEDRIXGlobals), which must exist first.
//
// A session of type stRemote connects to a database server when it starts:
// it keeps its engine session for the settings, opens the connection with
// the Remote settings, logs in (asking OnRemoteLogin when user or password
// are missing or refused) and sends its session options; stopping it logs
// out. A failure on the way stops the session again before the error
// passes on. Its databases then open the server's databases through it.
//
// When the engine needs a table password the session asks, in this order,
// its OnPassword handler, else (client engine only) the password prompt
// installed on the process-wide objects. A handler or prompt that keeps
// answering "try again" without adding a new password is asked at most
// kMaxPasswordRetries times in a row; then the answer is no, so the engine
// raises its password error instead of looping. A remote session's
// passwords are kept by its session on the server, which opens its tables:
// AddPassword and the removals go there, and the server's question for a
// password reaches this session's handler through the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/wire/trace_record.h"

namespace vedrix {

class TDataSession;
class TLocalDataSession;
class TRemoteSession;
class TVEDRIXDatabase;
class TVEDRIXEngineInstance;
class TVEDRIXParam;
class TVEDRIXParams;
class TVEDRIXSession;

enum class TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };
enum class TSessionType : std::uint8_t { stLocal = 0, stRemote = 1 };

// The password dialog of a program: asked for a table password the session
// lacks. An implementation adds the entered password to the session
// (AddPassword) and answers true, or answers false to give up. A program
// implements it with a dialog; no engine or component code opens a window.
class IPasswordPrompt {
 public:
  virtual ~IPasswordPrompt() = default;
  virtual bool AskPassword(TVEDRIXSession& session) = 0;
};

inline constexpr int kMaxPasswordRetries = 3;

class TVEDRIXSession {
 public:
  using TNotifyEvent = std::function<void(TVEDRIXSession& sender)>;
  using TPasswordEvent = std::function<void(TVEDRIXSession& sender, bool& Continue)>;

  // Registers with the engine instance; `name` may be empty (set it before
  // activation). REQUIRES: the process-wide objects exist (else
  // EDatabaseError).
  explicit TVEDRIXSession(const std::string& name = {});
  ~TVEDRIXSession();
  TVEDRIXSession(const TVEDRIXSession&) = delete;
  TVEDRIXSession& operator=(const TVEDRIXSession&) = delete;

  // ---- state ----------------------------------------------------------------------
  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session; reading it activates the session.
  TLocalDataSession* Handle();
  void CheckActive() const;
  void CheckInactive() const;
  bool IsDefault() const;

  // ---- settings ------------------------------------------------------------------
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  // The automatic name is ComponentName + "_" + (session number + 1).
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool value);
  const std::string& ComponentName() const { return component_name_; }
  void SetComponentName(const std::string& value);
  int SessionNumber() const { return session_number_; }

  std::string EngineVersion() const;
  bool KeepConnections = true;
  const std::string& PrivateDir() const { return private_dir_; }
  void SetPrivateDir(const std::string& value);
  std::uint16_t ProgressSteps() const { return progress_steps_; }
  void SetProgressSteps(std::uint16_t value);
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool value);
  std::uint8_t LockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(std::uint8_t value);
  std::uint16_t LockWaitTime() const { return lock_wait_time_; }
  void SetLockWaitTime(std::uint16_t value);
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(TLockProtocol value);
  TSessionType SessionType() const { return session_type_; }
  void SetSessionType(TSessionType value);

  // ---- remote connection settings (the "only while inactive" ones refuse a
  // change on an active session; the others reach an active one at once)
  bool RemoteEncryption() const { return remote_encryption_; }
  void SetRemoteEncryption(bool value);
  const std::string& RemoteEncryptionPassword() const { return remote_encryption_password_; }
  void SetRemoteEncryptionPassword(const std::string& value);
  std::uint8_t RemoteCompression() const { return remote_compression_; }
  void SetRemoteCompression(std::uint8_t value);
  const std::string& RemoteHost() const { return remote_host_; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return remote_address_; }
  void SetRemoteAddress(const std::string& value);
  std::int32_t RemotePort() const { return remote_port_; }
  void SetRemotePort(std::int32_t value);
  // A TCP service name (or number) that gives the port instead of
  // RemotePort when set.
  const std::string& RemoteService() const { return remote_service_; }
  void SetRemoteService(const std::string& value);
  // OnRemoteTrace receives a record of every connect, reconnect,
  // disconnect, request and reply while this is set; any time.
  bool RemoteTrace() const { return remote_trace_; }
  void SetRemoteTrace(bool value);
  const std::string& RemoteUser() const { return remote_user_; }
  void SetRemoteUser(const std::string& value);
  const std::string& RemotePassword() const { return remote_password_; }
  void SetRemotePassword(const std::string& value);
  // Seconds; below 60 becomes 60.
  std::uint16_t RemoteTimeout() const { return remote_timeout_; }
  void SetRemoteTimeout(std::uint16_t value);
  bool RemotePing() const { return remote_ping_; }
  void SetRemotePing(bool value);
  // Seconds; below 30 becomes 30.
  std::uint16_t RemotePingInterval() const { return remote_ping_interval_; }
  void SetRemotePingInterval(std::uint16_t value);

  // ---- remote state
  // The connection of an active remote session, else null.
  TRemoteSession* Remote() const { return remote_.get(); }
  // The engine session on the server of an active remote session, else
  // null: the session's databases open their directories in it.
  TDataSession* RemoteHandle() const { return remote_handle_; }
  // Empty while inactive or local.
  std::string CurrentRemoteUser() const;
  // 0 while inactive or local.
  std::int32_t CurrentRemoteID() const;
  // Deletes this computer's in-memory tables on the server.
  void RemoveAllRemoteMemoryTables();

  using TLoginEvent = std::function<void(TVEDRIXSession& sender, std::string& UserName, std::string& Password,
                                         bool& Continue)>;
  using TTimeoutEvent = std::function<void(TVEDRIXSession& sender, bool& StayConnected)>;
  using TReconnectEvent = std::function<void(TVEDRIXSession& sender, bool& Continue, bool& StopAsking)>;
  // Set before the session starts: the keep-alive ping traces from its own
  // thread. What the handler raises is swallowed.
  using TTraceEvent = std::function<void(TVEDRIXSession& sender, const TDataTraceRecord& TraceRecord)>;
  // Set before the session starts. Bytes moved and percent done of each
  // request sent and reply received.
  using TSendReceiveProgressEvent =
      std::function<void(TVEDRIXSession& sender, std::uint32_t NumBytes, std::uint16_t PercentDone)>;
  // A server procedure this session called reports its progress; setting
  // Abort (false on entry) asks the procedure to stop.
  using TProcedureProgressEvent = std::function<void(TVEDRIXSession& sender, const std::string& Status,
                                                     std::uint16_t PercentDone, bool& Abort)>;
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;
  TTimeoutEvent OnRemoteTimeout;
  TReconnectEvent OnRemoteReconnect;
  TSendReceiveProgressEvent OnRemoteSendProgress;
  TSendReceiveProgressEvent OnRemoteReceiveProgress;
  TProcedureProgressEvent OnRemoteProcedureProgress;

  // ---- server procedures -----------------------------------------------------------
  // The parameters of a server procedure: on a client what CallRemoteProcedure
  // sends and, afterwards, what the procedure answered; on a server engine,
  // inside OnServerProcedure, what the client sent and what goes back.
  TVEDRIXParams& RemoteParams() { return *remote_params_; }
  // RemoteParams().ParamByName: an unknown name raises.
  TVEDRIXParam& RemoteParamByName(const std::string& name);
  // Calls the server procedure on the active remote session with
  // RemoteParams and replaces them with the procedure's result.
  void CallRemoteProcedure(const std::string& procedure_name);
  // Inside OnServerProcedure on a server engine: reports the procedure's
  // progress to the calling client, whose answer sets Abort. Anywhere else
  // nothing happens.
  void SendProcedureProgress(const std::string& status, std::uint16_t percent_done, bool& abort);
  // For the engine component's procedure bridge: where SendProcedureProgress
  // reports to while a procedure runs (empty otherwise).
  using TProcedureProgressSink = std::function<bool(const std::string& status, std::uint16_t percent)>;
  void SetProcedureProgressSink(TProcedureProgressSink sink) { procedure_progress_ = std::move(sink); }

  // ---- passwords -------------------------------------------------------------------
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // The engine session's password hook: see the file comment.
  bool GetPassword();

  // ---- databases --------------------------------------------------------------------
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TVEDRIXDatabase* Databases(int index) const { return databases_.at(static_cast<std::size_t>(index)); }
  TVEDRIXDatabase* FindDatabase(const std::string& database_name) const;
  // The database of that name, else a new temporary one (a path names its
  // directory); connected, its reference count raised.
  TVEDRIXDatabase* OpenDatabase(const std::string& database_name);
  // Lowers the reference count; at 0 a database that does not keep its
  // connection is closed (a temporary one freed).
  void CloseDatabase(TVEDRIXDatabase* database);
  // Frees the temporary databases nobody holds.
  void DropConnections();
  void GetDatabaseNames(std::vector<std::string>& list) const;
  void GetTableNames(const std::string& database_name, std::vector<std::string>& list);

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  TPasswordEvent OnPassword;

  // ---- for the database component and the engine instance --------------------------
  void AddDatabase(TVEDRIXDatabase* database);
  void RemoveDatabase(TVEDRIXDatabase* database);
  // Frees a temporary database of this session (closing it); does nothing
  // for any other database.
  void FreeTemporary(TVEDRIXDatabase* database);
  // The engine instance goes away: forget it (the session is inactive).
  void DetachInstance() { instance_ = nullptr; }
  TVEDRIXEngineInstance* Instance() const { return instance_; }

  // ---- for the event bridges ----------------------------------------------------------
  // Binds this inactive session component to an engine session that lives
  // already (the one a trigger runs in) and copies its name and settings.
  // The engine session stays its owner's: stopping this component only lets
  // go of it. The engine session's password hook stays as it was, so the
  // session component that started it keeps answering its questions.
  void AttachHandle(TLocalDataSession* handle);
  bool AcquiredHandle() const { return acquired_handle_; }

 private:
  static bool PasswordCallback(void* client_data);
  // The engine session that keeps the session's table passwords, and how
  // many it knows. REQUIRES: active.
  TDataSession& PasswordSession() const;
  std::size_t KnownPasswordCount() const;
  void StartSession();
  void StopSession();
  void PushSettings();
  void CheckPrivateDir() const;
  void ConnectRemote();
  void PushRemoteSessionParams();
  void AssignAutoName();

  TVEDRIXEngineInstance* instance_;
  TLocalDataSession* handle_ = nullptr;
  bool acquired_handle_ = false;
  std::vector<TVEDRIXDatabase*> databases_;
  std::vector<std::unique_ptr<TVEDRIXDatabase>> temporaries_;
  bool auto_session_name_ = false;
  bool updating_auto_session_name_ = false;
  std::string session_name_;
  std::string component_name_;
  int session_number_ = -1;
  std::string private_dir_;
  std::uint16_t progress_steps_ = 20;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  std::uint8_t lock_retry_count_ = 15;
  std::uint16_t lock_wait_time_ = 100;
  TLockProtocol lock_protocol_ = TLockProtocol::lpPessimistic;
  TSessionType session_type_ = TSessionType::stLocal;
  bool remote_encryption_ = false;
  std::string remote_encryption_password_ = "brindlequay";
  std::uint8_t remote_compression_ = 0;
  std::string remote_host_;
  std::string remote_address_ = "127.0.0.1";
  std::int32_t remote_port_ = 12005;
  std::string remote_service_;
  bool remote_trace_ = false;
  std::string remote_user_;
  std::string remote_password_;
  std::uint16_t remote_timeout_ = 300;
  bool remote_ping_ = false;
  std::uint16_t remote_ping_interval_ = 60;
  std::unique_ptr<TRemoteSession> remote_;
  TDataSession* remote_handle_ = nullptr;
  std::unique_ptr<TVEDRIXParams> remote_params_;
  TProcedureProgressSink procedure_progress_;
  // Passwords the session knew when the password hook last answered yes,
  // and how many yes answers in a row added none.
  std::size_t passwords_at_last_yes_ = 0;
  int fruitless_yes_answers_ = 0;
};

}  // namespace vedrix
