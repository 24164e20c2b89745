/*
 * Moves a session between inactive and active, where active means that handle_ points to an engine
 * session. Activation starts the engine, then the default session, then a local engine session
 * loaded with the stored settings, and for a remote session also the server connection; stopping
 * unwinds this in reverse, databases first. Settings live in plain fields, so they can be set
 * before activation, and several setters also pass a change on to the live handles. Databases are
 * tracked in databases_ whoever owns them, while temporaries_ owns those that OpenDatabase
 * creates. Password questions from the engine end up in GetPassword, which counts answers that
 * brought nothing new.
 */
#include "engine/components/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/components/component_messages.h"
#include "engine/components/database.h"
#include "engine/components/engine_params.h"
#include "engine/components/vedrix_params.h"
#include "engine/components/vedrix_engine.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/text/path_utils.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/wire/parameter_list.h"
#include "engine/server/client/remote_directory.h"
#include "engine/server/client/remote_procedure.h"
#include "platform/string_utils.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/system_info.h"

namespace vedrix {

namespace {

// "Memory", also with leading or trailing path delimiters, ignoring case.
bool IsMemoryName(const std::string& name) {
  // Blanks go first, then delimiters, so " \Memory/ " becomes "\Memory/" and then "Memory". Blanks
  // between a delimiter and the name are not removed.
  std::string stripped(TrimBlanks(name));
  while (!stripped.empty() && (stripped.front() == '\\' || stripped.front() == '/'))
    stripped.erase(stripped.begin());
  while (!stripped.empty() && (stripped.back() == '\\' || stripped.back() == '/'))
    stripped.pop_back();
  return AnsiSameText(stripped, kMemoryDirectoryName);
}

// A colon or slash marks a path, unless the delimiters merely surround the memory name: "C:\data"
// is a path, while "Sales" and "\Memory\" are not. OpenDatabase uses this to decide whether the
// name is also a directory.
bool IsPathName(const std::string& name) {
  return name.find_first_of(":\\/") != std::string::npos && !IsMemoryName(name);
}

}  // namespace

// The name is set before the session registers. If SetSessionName refuses a name already in use,
// the constructor throws with nothing registered, so the engine instance never holds a pointer to
// a half-built session.
TVEDRIXSession::TVEDRIXSession(const std::string& name)
    : instance_(&TVEDRIXGlobals::Current().EngineInstance()), remote_params_(std::make_unique<TVEDRIXParams>()) {
  private_dir_ = GetTempDirectory();
  if (!name.empty()) SetSessionName(name);
  instance_->AddSession(this);
}

TVEDRIXSession::~TVEDRIXSession() {
  try {
    SetActive(false);
  } catch (...) {
    // Stopping an engine session does not fail in practice; a destructor
    // must not throw either way.
  }
  temporaries_.clear();
  // Iterates over a copy, so databases_ may change while a database handles the loss of its
  // session.
  for (TVEDRIXDatabase* database : std::vector<TVEDRIXDatabase*>(databases_))
    database->SessionGone();
  // instance_ is null once DetachInstance has run; then there is no register left to take the
  // session or its number back.
  if (instance_ != nullptr) {
    if (auto_session_name_) instance_->ReleaseSessionNumber(session_number_);
    instance_->RemoveSession(this);
  }
}

// The default session is whichever one the instance finds under an empty name; no flag is kept
// here, so the answer can change as sessions register and leave.
bool TVEDRIXSession::IsDefault() const {
  return instance_ != nullptr && instance_->FindSession({}) == this;
}

void TVEDRIXSession::CheckActive() const {
  if (!Active()) DatabaseError(SSessionInactive);
}

void TVEDRIXSession::CheckInactive() const {
  if (Active()) DatabaseError(SSessionActive);
}

std::string TVEDRIXSession::EngineVersion() const { return std::string(kVedrixEngineVersion); }

TLocalDataSession* TVEDRIXSession::Handle() {
  SetActive(true);
  return handle_;
}

// Setting the current state again does nothing, so Handle and OpenDatabase can call this freely
// without a second start or a second OnStartup.
void TVEDRIXSession::SetActive(bool value) {
  if (value == Active()) return;
  if (value) StartSession();
  else StopSession();
}

// An empty folder setting passes. Otherwise the path is converted to UTF-8 for the system calls
// and must be an existing directory with both write and search permission, since POSIX needs both
// to create files in it.
void TVEDRIXSession::CheckPrivateDir() const {
  if (private_dir_.empty()) return;
  const std::string path = AnsiToUtf8(NormalizePathDelimiters(private_dir_));
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(path.c_str(), W_OK | X_OK) != 0)
    DatabaseError(SPrivateDirInvalid, {private_dir_});
}

void TVEDRIXSession::StartSession() {
  if (instance_ == nullptr) DatabaseError(SGlobalsMissing);
  if (session_type_ == TSessionType::stRemote && instance_->EngineType() == TEngineType::etServer)
    DatabaseError(SRemoteOnServerEngine);
  // A private folder that cannot hold temporary tables is refused before
  // anything starts, so a failed activation leaves the engine as it was.
  CheckPrivateDir();
  instance_->SetActive(true);
  // Runs while handle_ is still null, so the handler may still change settings that an active
  // session refuses. The name is tested only afterwards, which lets the handler supply a missing
  // one.
  if (OnStartup) OnStartup(*this);
  if (session_name_.empty()) DatabaseError(SSessionNameMissing);
  // Any other session brings the default session up first. The test keeps the default session from
  // activating itself again from inside its own start.
  if (!IsDefault()) {
    if (TVEDRIXSession* default_session = instance_->FindSession({})) default_session->SetActive(true);
  }
  // From this assignment on Active() is true, so a failure in the steps below has to go through
  // StopSession. The engine and the default session stay active after such a failure.
  handle_ = StartLocalDataSession(instance_->Handle());
  try {
    // The engine session's name carries the session number as a suffix: with automatic naming,
    // component name "Session1" and number 0, SessionName is "Session1_1" and the engine sees
    // "Session1_1_0".
    handle_->SetName(session_name_ + "_" + std::to_string(session_number_));
    PushSettings();
    handle_->SetPasswordCallback(this, &TVEDRIXSession::PasswordCallback);
    handle_->SetInsideEngine(true);
    if (session_type_ == TSessionType::stRemote) ConnectRemote();
  } catch (...) {
    StopSession();
    throw;
  }
}

// Builds the connection in a local pointer and hands it to remote_ only once login and the
// server's engine session have both succeeded. Until then Remote() is null and setters called from
// a handler change only the fields, not the settings copied here.
void TVEDRIXSession::ConnectRemote() {
  TRemoteSettings settings;
  settings.Host = remote_host_;
  settings.Address = remote_address_;
  settings.Port = static_cast<std::uint16_t>(remote_port_);
  settings.UserName = remote_user_;
  settings.Password = remote_password_;
  settings.Encrypted = remote_encryption_;
  settings.EncryptPassword = remote_encryption_password_;
  settings.Compression = remote_compression_;
  settings.TimeOut = std::chrono::seconds(remote_timeout_);
  settings.Ping = remote_ping_;
  settings.PingInterval = std::chrono::seconds(remote_ping_interval_);
  settings.ForceBufferFlush = force_buffer_flush_;
  settings.StrictChangeDetection = strict_change_detection_;
  settings.LockRetries = lock_retry_count_;
  settings.LockWait = lock_wait_time_;
  settings.LockProtocol = static_cast<std::uint8_t>(lock_protocol_);
  settings.Progress = progress_steps_;
  settings.Service = remote_service_;
  settings.Tracing = remote_trace_;
  auto remote = std::make_unique<TRemoteSession>(settings);
  // The callbacks capture this and look up the handler at each call, so a missing handler falls
  // back to the default set in the lambda: no staying connected after a timeout, but going on with
  // a reconnect.
  remote->OnTrace = [this](const TDataTraceRecord& record) {
    if (OnRemoteTrace) OnRemoteTrace(*this, record);
  };
  remote->OnTimeout = [this] {
    bool stay = false;
    if (OnRemoteTimeout) OnRemoteTimeout(*this, stay);
    return stay;
  };
  remote->OnReconnect = [this](bool& stop_asking) {
    bool go_on = true;
    if (OnRemoteReconnect) OnRemoteReconnect(*this, go_on, stop_asking);
    return go_on;
  };
  remote->OnPassword = [this] { return GetPassword(); };
  remote->OnProcedureProgress = [this](const std::string& status, std::uint16_t percent, bool& abort) {
    if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(*this, status, percent, abort);
  };
  remote->OnSendProgress = [this](std::uint32_t bytes, std::uint16_t percent) {
    if (OnRemoteSendProgress) OnRemoteSendProgress(*this, bytes, percent);
  };
  remote->OnReceiveProgress = [this](std::uint32_t bytes, std::uint16_t percent) {
    if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(*this, bytes, percent);
  };
  remote->Connect();
  // The login question is only asked during the login itself.
  // A handler that supplies what was missing and leaves Continue alone goes
  // on; without a handler (and no login dialog here) the login gives up.
  remote->OnLogin = [this](std::string& user, std::string& password) {
    if (!OnRemoteLogin) return false;
    bool go_on = true;
    OnRemoteLogin(*this, user, password, go_on);
    return go_on;
  };
  try {
    remote->Login();
    remote->OnLogin = nullptr;
    // The engine session on the server that this session's databases open
    // their directories in; it sends the session's settings (lock protocol,
    // flushing, change detection) as it begins.
    remote_handle_ = StartRemoteDataSession(instance_->Handle(), *remote);
  } catch (...) {
    // remote_ is still null here, so StopSession would not log this connection out; it has to
    // happen before the error passes on. StopSession then closes the local engine session.
    remote->OnLogin = nullptr;
    remote->Logout();
    throw;
  }
  // Moving the unique_ptr leaves the TRemoteSession at the same address, so the reference given to
  // StartRemoteDataSession stays valid.
  remote_ = std::move(remote);
}

// Copies the session options as a group and then sends them, whichever one changed. Without a
// connection it does nothing, which lets the setters call it unconditionally; ConnectRemote reads
// the fields later.
void TVEDRIXSession::PushRemoteSessionParams() {
  if (!remote_) return;
  TRemoteSettings& settings = remote_->Settings();
  settings.ForceBufferFlush = force_buffer_flush_;
  settings.StrictChangeDetection = strict_change_detection_;
  settings.LockRetries = lock_retry_count_;
  settings.LockWait = lock_wait_time_;
  settings.LockProtocol = static_cast<std::uint8_t>(lock_protocol_);
  settings.Progress = progress_steps_;
  remote_->SetSessionParams();
}

std::string TVEDRIXSession::CurrentRemoteUser() const {
  return remote_ ? remote_->Settings().UserName : std::string();
}

std::int32_t TVEDRIXSession::CurrentRemoteID() const { return remote_ ? remote_->RemoteId() : 0; }

TVEDRIXParam& TVEDRIXSession::RemoteParamByName(const std::string& name) {
  return remote_params_->ParamByName(name);
}

void TVEDRIXSession::CallRemoteProcedure(const std::string& procedure_name) {
  CheckActive();
  // On an active local session the call ends here without an error and leaves the parameters as
  // they were.
  if (!remote_) return;
  const TEngineParamRecords records = ParamsToEngine(*remote_params_);
  const TParameterList sent = ParameterListFromEngine(
      {.Definitions = records.Definitions, .Values = records.Buffer, .LongValues = records.BlobValues});
  // The qualifier is needed: inside the class the plain name finds this member function, which
  // hides the free function.
  const TParameterList reply = vedrix::CallRemoteProcedure(*remote_, procedure_name, sent);
  // The views point into the blobs held by reply, so reply has to outlive the ParamsFromEngine
  // call.
  std::vector<std::string_view> blobs(reply.Blobs().begin(), reply.Blobs().end());
  ParamsFromEngine(*remote_params_, reply.Definitions(), reply.Values(), blobs);
}

void TVEDRIXSession::SendProcedureProgress(const std::string& status, std::uint16_t percent_done, bool& abort) {
  // Reports only from a component attached to a borrowed engine session, with a sink installed, on
  // a server engine. In other cases abort keeps the value the caller passed in.
  if (!acquired_handle_ || !procedure_progress_ || instance_ == nullptr ||
      instance_->EngineType() != TEngineType::etServer)
    return;
  abort = procedure_progress_(status, percent_done);
}

void TVEDRIXSession::RemoveAllRemoteMemoryTables() {
  CheckActive();
  if (remote_) remote_->RemoveAllRemoteMemoryTables();
}

// Needs a live handle_. A setting added here also belongs in AttachHandle, which reads the same
// values back, and in its own setter, which updates a running session.
void TVEDRIXSession::PushSettings() {
  handle_->SetPrivateDirectory(private_dir_);
  handle_->SetStrictChangeDetection(strict_change_detection_);
  handle_->SetForceBufferFlush(force_buffer_flush_);
  handle_->SetLockRetries(lock_retry_count_);
  handle_->SetLockWait(lock_wait_time_);
  handle_->SetLockProtocol(static_cast<std::uint8_t>(lock_protocol_));
  handle_->SetProgress(progress_steps_);
}

// Teardown runs from the dependents down: databases, the session on the server, the connection,
// and last the local engine session. Also used by StartSession to undo a partial start, so each
// stage tests whether it was reached.
void TVEDRIXSession::StopSession() {
  for (auto it = databases_.rbegin(); it != databases_.rend();) {
    TVEDRIXDatabase* database = *it;
    ++it;
    if (database->Temporary) {
      FreeTemporary(database);
      // Starting over is needed because the iterators may no longer be valid, and the loop ends
      // only if the freed database has left databases_. Persistent databases already passed get
      // Close again.
      it = databases_.rbegin();  // the list changed
    } else {
      database->Close();
    }
  }
  if (remote_handle_ != nullptr) {
    TDataSession* remote_handle = remote_handle_;
    // Cleared before closing, so code that runs during the close no longer finds the handle
    // through this session. The local handle below is treated the same way.
    remote_handle_ = nullptr;
    if (instance_ != nullptr) instance_->Handle().CloseDataSession(remote_handle);
  }
  if (remote_) {
    // Never fails: the server ends the session either way.
    remote_->Logout();
    remote_.reset();
  }
  if (acquired_handle_) {
    // Borrowed: its owner closes it.
    acquired_handle_ = false;
    handle_ = nullptr;
  } else if (handle_ != nullptr) {
    TLocalDataSession* handle = handle_;
    handle_ = nullptr;
    if (instance_ != nullptr) instance_->Handle().CloseDataSession(handle);
  }
  // The handler sees an inactive session, and it also runs when a start fails after the engine
  // session was created.
  if (OnShutdown) OnShutdown(*this);
}

// Makes the component active without StartSession: no OnStartup, no folder check, no password
// callback. The name is taken as the engine session has it, without the uniqueness test of
// SetSessionName. acquired_handle_ is what makes StopSession let go instead of closing.
void TVEDRIXSession::AttachHandle(TLocalDataSession* handle) {
  CheckInactive();
  handle_ = handle;
  acquired_handle_ = true;
  session_name_ = handle->Name();
  private_dir_ = handle->PrivateDirectory();
  strict_change_detection_ = handle->StrictChangeDetection();
  force_buffer_flush_ = handle->ForceBufferFlush();
  lock_retry_count_ = handle->LockRetries();
  lock_wait_time_ = handle->LockWait();
  lock_protocol_ = static_cast<TLockProtocol>(handle->LockProtocol());
  progress_steps_ = handle->Progress();
}

// ---- settings --------------------------------------------------------------------

void TVEDRIXSession::SetSessionName(const std::string& value) {
  // Comes before the checks, so assigning the current name is accepted even on an active or
  // automatically named session.
  if (value == session_name_) return;
  // An automatic name can be changed only by AssignAutoName, which raises
  // updating_auto_session_name_ around its call.
  if (auto_session_name_ && !updating_auto_session_name_) DatabaseError(SAutoSessionActive);
  CheckInactive();
  if (!value.empty() && instance_ != nullptr) {
    TVEDRIXSession* other = instance_->FindSession(value);
    if (other != nullptr && other != this) DatabaseError(SSessionNameExists, {value});
  }
  session_name_ = value;
}

// Turning it on takes a number from the instance and renames the session; if the rename fails, for
// example because the name exists, the number goes back and the flag is cleared. Turning it off
// returns the number but keeps the current session name.
void TVEDRIXSession::SetAutoSessionName(bool value) {
  if (value == auto_session_name_) return;
  if (value) {
    CheckInactive();
    session_number_ = instance_->AcquireSessionNumber();
    auto_session_name_ = true;
    try {
      AssignAutoName();
    } catch (...) {
      auto_session_name_ = false;
      instance_->ReleaseSessionNumber(session_number_);
      throw;
    }
  } else {
    instance_->ReleaseSessionNumber(session_number_);
    auto_session_name_ = false;
  }
}

void TVEDRIXSession::SetComponentName(const std::string& value) {
  component_name_ = value;
  if (auto_session_name_) AssignAutoName();
}

// Component name "Session1" with number 0 gives "Session1_1". The updating flag is lowered on both
// ways out, or later manual renames would slip past the check. The databases then get the new name
// so that they keep referring to this session.
void TVEDRIXSession::AssignAutoName() {
  updating_auto_session_name_ = true;
  try {
    SetSessionName(component_name_ + "_" + std::to_string(session_number_ + 1));
  } catch (...) {
    updating_auto_session_name_ = false;
    throw;
  }
  updating_auto_session_name_ = false;
  for (TVEDRIXDatabase* database : databases_) database->SetSessionNameDirect(session_name_);
}

void TVEDRIXSession::SetPrivateDir(const std::string& value) {
  private_dir_ = value;
  if (handle_ != nullptr) handle_->SetPrivateDirectory(value);
}

void TVEDRIXSession::SetProgressSteps(std::uint16_t value) {
  // A percentage above 100 is ignored without an error: 100 is stored, 101 leaves the previous
  // value.
  if (value > 100) return;
  progress_steps_ = value;
  if (handle_ != nullptr) handle_->SetProgress(value);
  PushRemoteSessionParams();
}

void TVEDRIXSession::SetForceBufferFlush(bool value) {
  force_buffer_flush_ = value;
  if (handle_ != nullptr) handle_->SetForceBufferFlush(value);
  PushRemoteSessionParams();
}

void TVEDRIXSession::SetStrictChangeDetection(bool value) {
  strict_change_detection_ = value;
  if (handle_ != nullptr) handle_->SetStrictChangeDetection(value);
  PushRemoteSessionParams();
}

void TVEDRIXSession::SetLockRetryCount(std::uint8_t value) {
  lock_retry_count_ = value;
  if (handle_ != nullptr) handle_->SetLockRetries(value);
  PushRemoteSessionParams();
}

void TVEDRIXSession::SetLockWaitTime(std::uint16_t value) {
  lock_wait_time_ = value;
  if (handle_ != nullptr) handle_->SetLockWait(value);
  PushRemoteSessionParams();
}

void TVEDRIXSession::SetLockProtocol(TLockProtocol value) {
  lock_protocol_ = value;
  if (handle_ != nullptr) handle_->SetLockProtocol(static_cast<std::uint8_t>(value));
  PushRemoteSessionParams();
}

void TVEDRIXSession::SetSessionType(TSessionType value) {
  if (value == session_type_) return;
  CheckInactive();
  session_type_ = value;
}

namespace {

// A setting that may change only while the session is inactive.
template <typename T>
void ChangeInactive(const TVEDRIXSession& session, T& field, const T& value) {
  // Compared first, so writing back an unchanged value works on an active session; only a real
  // change raises.
  if (field == value) return;
  session.CheckInactive();
  field = value;
}

}  // namespace

void TVEDRIXSession::SetRemoteEncryption(bool value) { ChangeInactive(*this, remote_encryption_, value); }
void TVEDRIXSession::SetRemoteEncryptionPassword(const std::string& value) {
  ChangeInactive(*this, remote_encryption_password_, value);
}
void TVEDRIXSession::SetRemoteHost(const std::string& value) { ChangeInactive(*this, remote_host_, value); }
void TVEDRIXSession::SetRemoteAddress(const std::string& value) { ChangeInactive(*this, remote_address_, value); }
void TVEDRIXSession::SetRemotePort(std::int32_t value) { ChangeInactive(*this, remote_port_, value); }
void TVEDRIXSession::SetRemoteService(const std::string& value) { ChangeInactive(*this, remote_service_, value); }
void TVEDRIXSession::SetRemoteUser(const std::string& value) { ChangeInactive(*this, remote_user_, value); }
void TVEDRIXSession::SetRemotePassword(const std::string& value) { ChangeInactive(*this, remote_password_, value); }

void TVEDRIXSession::SetRemoteTrace(bool value) {
  remote_trace_ = value;
  if (remote_) remote_->SetTracing(value);
}

void TVEDRIXSession::SetRemoteCompression(std::uint8_t value) {
  remote_compression_ = value;
  if (remote_) remote_->Settings().Compression = value;
}

void TVEDRIXSession::SetRemoteTimeout(std::uint16_t value) {
  remote_timeout_ = std::max<std::uint16_t>(value, 60);
  if (remote_) remote_->Settings().TimeOut = std::chrono::seconds(remote_timeout_);
}

void TVEDRIXSession::SetRemotePing(bool value) {
  remote_ping_ = value;
  if (remote_) remote_->SetPing(value);
}

void TVEDRIXSession::SetRemotePingInterval(std::uint16_t value) {
  remote_ping_interval_ = std::max<std::uint16_t>(value, 30);
  if (remote_) remote_->SetPingInterval(std::chrono::seconds(remote_ping_interval_));
}

// ---- passwords ----------------------------------------------------------------------

// The tables of a remote session are opened by its session on the server,
// so its passwords go there (and the server asks this session's password
// hook through the connection); a local session keeps them itself.
TDataSession& TVEDRIXSession::PasswordSession() const {
  if (remote_handle_ != nullptr) return *remote_handle_;
  return *handle_;
}

std::size_t TVEDRIXSession::KnownPasswordCount() const {
  // The downcast holds because remote_handle_ is only ever assigned the result of
  // StartRemoteDataSession.
  if (remote_handle_ != nullptr) return static_cast<const TRemoteDataSession*>(remote_handle_)->PasswordCount();
  return handle_->PasswordCount();
}

void TVEDRIXSession::AddPassword(const std::string& password) {
  CheckActive();
  PasswordSession().AddPassword(password);
}

void TVEDRIXSession::RemovePassword(const std::string& password) {
  CheckActive();
  PasswordSession().DeletePassword(password);
}

void TVEDRIXSession::RemoveAllPasswords() {
  CheckActive();
  PasswordSession().DeleteAllPasswords();
}

// Plain static function for the engine's callback slot; client_data is the session pointer that
// StartSession registered with it.
bool TVEDRIXSession::PasswordCallback(void* client_data) {
  return static_cast<TVEDRIXSession*>(client_data)->GetPassword();
}

// Returns true when the engine should try again. An OnPassword handler decides alone, even if it
// says no; the prompt is not asked after it.
bool TVEDRIXSession::GetPassword() {
  bool answer = false;
  if (OnPassword) {
    OnPassword(*this, answer);
  } else if (instance_ != nullptr && instance_->EngineType() == TEngineType::etServer) {
    answer = false;
  } else if (IPasswordPrompt* prompt = TVEDRIXGlobals::Current().PasswordPrompt()) {
    answer = prompt->AskPassword(*this);
  }
  if (!answer || handle_ == nullptr) {
    fruitless_yes_answers_ = 0;
    return false;
  }
  // A yes without a new password would send the engine round again with
  // nothing changed; stop after a few of those in a row.
  const std::size_t passwords = KnownPasswordCount();
  // With three retries and no password ever added, the first two yes answers pass and the third
  // returns false and resets the count. If the second yes had come with a new password, the count
  // would have restarted at 0 there.
  if (passwords > passwords_at_last_yes_) {
    fruitless_yes_answers_ = 0;
  } else if (++fruitless_yes_answers_ >= kMaxPasswordRetries) {
    fruitless_yes_answers_ = 0;
    passwords_at_last_yes_ = passwords;
    return false;
  }
  // Stored even when the number fell, so after removals the next comparison starts from the
  // smaller count.
  passwords_at_last_yes_ = passwords;
  return true;
}

// ---- databases ---------------------------------------------------------------------------

void TVEDRIXSession::AddDatabase(TVEDRIXDatabase* database) {
  // A database is listed once however often it is added. Insertion order is kept, and StopSession
  // closes from the newest back.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
    databases_.push_back(database);
}

void TVEDRIXSession::RemoveDatabase(TVEDRIXDatabase* database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

TVEDRIXDatabase* TVEDRIXSession::FindDatabase(const std::string& database_name) const {
  for (TVEDRIXDatabase* database : databases_) {
    // Persistent databases without a name cannot be found, so an empty search name does not pick
    // up one that is still being set up.
    if (database->DatabaseName().empty() && !database->Temporary) continue;
    // Paths and names alike compare ignoring case in Windows-1252.
    if (AnsiSameText(database->DatabaseName(), NormalizeDatabaseName(database_name))) return database;
  }
  return nullptr;
}

// Setup and opening are guarded separately: a temporary created here is freed if either fails,
// while a database that already existed is left in place. The reference count rises only after
// Open succeeded, so a failed call needs no matching CloseDatabase.
TVEDRIXDatabase* TVEDRIXSession::OpenDatabase(const std::string& database_name) {
  SetActive(true);
  TVEDRIXDatabase* database = FindDatabase(database_name);
  bool created = false;
  if (database == nullptr) {
    temporaries_.push_back(std::make_unique<TVEDRIXDatabase>(this));
    database = temporaries_.back().get();
    created = true;
    try {
      database->Temporary = true;
      database->SetDatabaseName(database_name);
      // On a remote session the name is the server's database; locally a
      // path names the folder.
      if (SessionType() == TSessionType::stRemote) {
        database->SetRemoteDatabase(database_name);
      } else if (IsPathName(database_name)) {
        database->SetDirectory(database_name);
      }
      // KeepConnections is true by default, so a temporary then stays open after its last
      // CloseDatabase, ready for the next OpenDatabase of that name, until DropConnections or the
      // end of the session.
      database->SetKeepConnection(KeepConnections);
    } catch (...) {
      FreeTemporary(database);
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    if (created) FreeTemporary(database);
    throw;
  }
  database->RefCount += 1;
  return database;
}

void TVEDRIXSession::CloseDatabase(TVEDRIXDatabase* database) {
  if (database == nullptr) return;
  // The count stops at 0, so an extra close cannot push it below. Two opens and one close leave 1
  // and the database open.
  if (database->RefCount > 0) database->RefCount -= 1;
  if (database->RefCount == 0 && !database->KeepConnection()) {
    if (database->Temporary) FreeTemporary(database);
    else database->Close();
  }
}

void TVEDRIXSession::DropConnections() {
  for (auto it = temporaries_.rbegin(); it != temporaries_.rend();) {
    TVEDRIXDatabase* database = it->get();
    ++it;
    if (database->RefCount == 0) {
      FreeTemporary(database);
      // Erasing invalidates the iterators, so the scan restarts at the end. Each restart follows
      // the removal of one entry, and databases still in use are stepped over.
      it = temporaries_.rbegin();
    }
  }
}

void TVEDRIXSession::FreeTemporary(TVEDRIXDatabase* database) {
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(),
                         [&](const auto& owned) { return owned.get() == database; });
  if (it == temporaries_.end()) return;
  // Ownership moves out and the entry is erased before the database is destroyed, so a destructor
  // that calls back into the session finds temporaries_ already consistent.
  std::unique_ptr<TVEDRIXDatabase> doomed = std::move(*it);
  temporaries_.erase(it);
  doomed.reset();
}

void TVEDRIXSession::GetDatabaseNames(std::vector<std::string>& list) const {
  list.clear();
  for (TVEDRIXDatabase* database : databases_)
    if (!database->Temporary) list.push_back(database->DatabaseName());
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
}

// Holds a reference for the length of the listing and gives it back on failure too. The list is
// emptied first, so it stays empty if the database cannot be opened or has no directory handle.
void TVEDRIXSession::GetTableNames(const std::string& database_name, std::vector<std::string>& list) {
  list.clear();
  TVEDRIXDatabase* database = OpenDatabase(database_name);
  try {
    if (TDataDirectory* directory = database->Handle()) directory->ListTableNames(list, false);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

}  // namespace vedrix
