/*
 * Wraps one TDataEngine as a component that keeps its own copy of the settings, server parameters
 * and event handlers. Most setters go through Change, which refuses a new value while the engine
 * runs, stores it and passes it on; server parameters and the lock file name reach the engine when
 * SetActive starts it. In the other direction the engine calls small bridges that get the instance
 * back from a client pointer and run the application's handler. Sessions register here without
 * being owned, and stopping ends scheduled events first, then sessions, then the engine.
 */
#include "engine/components/engine_instance.h"

#include <algorithm>
#include <type_traits>

#include "engine/components/component_messages.h"
#include "engine/components/session.h"
#include "engine/core/data_file.h"
#include "engine/components/engine_params.h"
#include "engine/lib/scope_exit.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"

namespace vedrix {

namespace {

// Indexed by TExtension, so the order must follow that enumeration. The loops in PushSettings and
// ResetDefaults repeat the count of 12.
const char* const kExtensionDefaults[12] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                            ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};

// Makes a new settings value of the engine with one setting changed.
template <typename T>
void SetEngineSetting(TDataEngine& engine, T TEngineSettings::*field, std::type_identity_t<T> value) {
  // type_identity_t keeps the value out of template deduction: T comes from the member pointer
  // alone, and the argument is converted to the member's type.
  engine.ChangeSettings([&](TEngineSettings& settings) { settings.*field = value; });
}

// The one place that ties an extension to its engine setting, shared by PushSettings for all of
// them and SetExtension for one.
std::string& EngineExtension(TEngineSettings& engine, TVEDRIXEngineInstance::TExtension which) {
  using E = TVEDRIXEngineInstance::TExtension;
  switch (which) {
    case E::Data: return engine.DataExtension;
    case E::Index: return engine.IndexExtension;
    case E::Blob: return engine.BlobExtension;
    case E::DataBackup: return engine.DataBackupExtension;
    case E::IndexBackup: return engine.IndexBackupExtension;
    case E::BlobBackup: return engine.BlobBackupExtension;
    case E::DataUpgrade: return engine.DataUpgradeExtension;
    case E::IndexUpgrade: return engine.IndexUpgradeExtension;
    case E::BlobUpgrade: return engine.BlobUpgradeExtension;
    case E::DataTemp: return engine.DataTempExtension;
    case E::IndexTemp: return engine.IndexTempExtension;
    case E::BlobTemp: return engine.BlobTempExtension;
  }
  // Reached only by a value outside the enumeration; the function must still return a reference.
  return engine.DataExtension;
}

// "name.ext" -> "name.scf"; "name" -> "name.scf". Only the last path part's
// extension counts.
std::string WithConfigExtension(const std::string& value) {
  // A dot in a directory name does not count: in "dir.v2/quorve" the dot is at 3 and the delimiter
  // at 6, so the result is "dir.v2/quorve.scf". An empty value becomes ".scf".
  const std::size_t delimiter = value.find_last_of("\\/:");
  const std::size_t dot = value.find_last_of('.');
  if (dot != std::string::npos && (delimiter == std::string::npos || dot > delimiter))
    return value.substr(0, dot) + ".scf";
  return value + ".scf";
}

}  // namespace

// The bridges are installed before ResetDefaults, which clears the handlers and, as the engine is
// not running yet, pushes a full set of settings into it.
TVEDRIXEngineInstance::TVEDRIXEngineInstance() : handle_(std::make_unique<TDataEngine>()) {
  // These bridges stay installed for the instance's life and look at the
  // events each time.
  handle_->SetTriggerCallback(this, &TriggerBridge);
  handle_->SetErrorCallback(this, &ErrorBridge);
  InstallServerHooks();
  handle_->SetGetCustomFunctionsCallback(
      this, [](void* client, std::vector<TFunctionDefinition>& definitions, std::size_t max_count) {
        // The list is converted anew at each request, so the engine gets the functions as they are
        // at that moment.
        auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
        std::vector<TFunctionDefinition> made = FunctionsToEngine(self.functions_);
        // Functions beyond the engine's limit are cut from the end: with 5 defined and a max_count
        // of 3 the first 3 are passed on.
        if (made.size() > max_count) made.resize(max_count);
        for (auto& definition : made) definitions.push_back(std::move(definition));
      });
  ResetDefaults();
}

TVEDRIXEngineInstance::~TVEDRIXEngineInstance() {
  try {
    // Takes the normal way down, so sessions are deactivated and OnShutdown fires while the
    // instance is still whole.
    SetActive(false);
  } catch (...) {
    // Stopping must not throw out of a destructor; the core's Reset below
    // (through its destructor) still releases everything.
  }
  std::lock_guard lock(session_section_);
  // The sessions are not owned: they are told, newest first, to let go of this instance and live
  // on without it.
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) (*it)->DetachInstance();
  sessions_.clear();
}

template <typename T, typename Push>
void TVEDRIXEngineInstance::Change(T& field, const T& value, const T& normalised, Push push) {
  // The given value is compared: one that only its normalisation makes
  // equal to the stored value is still a change.
  if (field == value) return;
  // Checked only after the comparison, so setting the stored value again is allowed on a running
  // engine.
  CheckInactive();
  field = normalised;
  // Runs after the field is stored, because several of the push functions read the normalised
  // value back from it.
  push();
}

// Hands the engine the complete set at once. The lock file name and server_ are absent because
// Initialize receives them as arguments.
void TVEDRIXEngineInstance::PushSettings() {
  handle_->SetIsServer(engine_type_ == TEngineType::etServer);
  handle_->SetSignature(engine_signature_);
  handle_->ChangeSettings([&](TEngineSettings& settings) {
    settings.LargeFileSupport = large_file_support_;
    settings.MaxDataBufferSize = max_data_buffer_size_;
    settings.MaxDataBufferCount = max_data_buffer_count_;
    settings.MaxIndexBufferSize = max_index_buffer_size_;
    settings.MaxIndexBufferCount = max_index_buffer_count_;
    settings.MaxBlobBufferSize = max_blob_buffer_size_;
    settings.MaxBlobBufferCount = max_blob_buffer_count_;
    // Relies on the values 0 to 11 being the TExtension values, in the order of extensions_.
    for (int i = 0; i < 12; ++i) EngineExtension(settings, static_cast<TExtension>(i)) = extensions_[i];
    settings.TempTablesInDataDirectory = temp_tables_in_database_;
    settings.FilterIndexThreshhold = filter_index_threshhold_;
    settings.ReadLockWaitTime = read_lock_wait_time_;
    settings.ReadLockRetries = read_lock_retry_count_;
    settings.WriteLockWaitTime = write_lock_wait_time_;
    settings.WriteLockRetries = write_lock_retry_count_;
    settings.TransLockWaitTime = trans_lock_wait_time_;
    settings.TransLockRetries = trans_lock_retry_count_;
    settings.MaxReadLockCount = max_read_lock_count_;
  });
  // Cleared last: if a step above throws, the settings stay pending and the next start pushes them
  // again.
  settings_pending_ = false;
}

// ---- state -------------------------------------------------------------------

bool TVEDRIXEngineInstance::Active() {
  std::lock_guard lock(section_);
  return handle_->Initialized();
}

// Starts or stops the engine under section_. Asking for the state it is already in does nothing
// and fires no event.
void TVEDRIXEngineInstance::SetActive(bool value) {
  // Must stay ahead of the lock, since a scheduled handler that is still running may need it to
  // finish.
  if (!value) StopServerEvents();
  std::lock_guard lock(section_);
  if (value == handle_->Initialized()) return;
  if (value) {
    // Runs before Initialize, so the handler can still change settings; the checks in the setters
    // pass until the engine is initialised. An exception from it leaves the engine stopped.
    if (OnStartup) OnStartup(*this);
    // Pending only after ResetDefaults on a running engine, which could not take the defaults at
    // that time.
    if (settings_pending_) PushSettings();
    handle_->Initialize(lock_file_name_, server_);
  } else {
    // Sessions work on the engine, so they are closed before its Reset. OnShutdown follows when
    // the engine is already down.
    DeactivateAllSessions();
    handle_->Reset();
    if (OnShutdown) OnShutdown(*this);
  }
}

void TVEDRIXEngineInstance::StopServerEvents() {
  // A running event's handler may start sessions, which takes the settings
  // lock and needs the sessions alive: the runs end before the lock is
  // taken and before anything is stopped. No new run starts meanwhile.
  TDataServerBase* server = nullptr;
  {
    std::lock_guard lock(section_);
    if (handle_->Initialized()) server = handle_->Server();
    // New runs are blocked under the lock, while the server is known to exist.
    if (server != nullptr) server->StopScheduledEvents();
  }
  // Waits without section_, so that a handler in mid-run can take the lock and end; waiting inside
  // it could block both sides for good.
  if (server != nullptr) server->WaitForScheduledRuns();
}

void TVEDRIXEngineInstance::SetServerFactory(TServerFactory factory) { handle_->SetServerFactory(factory); }

// Like the other server event setters it takes server_events_lock_, because a server thread may be
// copying the handler in ServerHandler at the same moment. It may be called while the engine runs.
void TVEDRIXEngineInstance::SetOnServerScheduledEvent(TServerScheduledEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_scheduled_event_ = std::move(handler);
}

template <typename T>
T TVEDRIXEngineInstance::ServerHandler(const T& handler) {
  // Returns a copy made under the lock, and the caller runs it after the lock is released. A slow
  // handler therefore holds up no setter, and a handler may replace itself; a run already begun
  // goes on with the old copy.
  std::lock_guard lock(server_events_lock_);
  return handler;
}

void TVEDRIXEngineInstance::SetOnServerLogEvent(TServerLogEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_log_event_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerLogCount(TServerLogCountEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_log_count_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerLogRecord(TServerLogRecordEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_log_record_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerStart(TNotifyEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_start_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerStop(TNotifyEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_stop_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerConnect(TServerConnectEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_connect_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerReconnect(TServerReconnectEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_reconnect_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerLogin(TServerLoginEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_login_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerLogout(TServerLogoutEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_logout_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerDisconnect(TServerDisconnectEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_disconnect_ = std::move(handler);
}

void TVEDRIXEngineInstance::SetOnServerProcedure(TServerProcedureEvent handler) {
  std::lock_guard lock(server_events_lock_);
  on_server_procedure_ = std::move(handler);
}

// Installs the server bridges once for the instance's life. Each looks up its handler when the
// event comes, so setting or clearing a handler needs no new installation.
void TVEDRIXEngineInstance::InstallServerHooks() {
  TDataEngine& core = *handle_;
  core.SetServerStartCallback(this, [](void* client) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    if (auto handler = self.ServerHandler(self.on_server_start_)) handler(self);
  });
  core.SetServerStopCallback(this, [](void* client) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    if (auto handler = self.ServerHandler(self.on_server_stop_)) handler(self);
  });
  core.SetServerConnectCallback(this, [](void* client, bool encrypted, const std::string& address, void*& data) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // data is passed by reference, so the handler can attach a value of its own to the connection.
    // The reconnect, login and disconnect events receive such a value as a plain pointer.
    if (auto handler = self.ServerHandler(self.on_server_connect_)) handler(self, encrypted, address, data);
  });
  core.SetServerReconnectCallback(this, [](void* client, bool encrypted, const std::string& address, void* data) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    if (auto handler = self.ServerHandler(self.on_server_reconnect_)) handler(self, encrypted, address, data);
  });
  core.SetServerLoginCallback(this, [](void* client, const std::string& user, void* data) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    if (auto handler = self.ServerHandler(self.on_server_login_)) handler(self, user, data);
  });
  core.SetServerLogoutCallback(this, [](void* client, void*& data) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // By reference again, so the handler can clear or exchange the pointer at logout.
    if (auto handler = self.ServerHandler(self.on_server_logout_)) handler(self, data);
  });
  core.SetServerDisconnectCallback(this, [](void* client, void* data, const std::string& address) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    if (auto handler = self.ServerHandler(self.on_server_disconnect_)) handler(self, data, address);
  });
  core.SetServerScheduledEventCallback(this, [](void* client, const std::string& name, bool& completed) {
    // Always written: without a handler ServerScheduledEvent answers false.
    completed = static_cast<TVEDRIXEngineInstance*>(client)->ServerScheduledEvent(name);
  });
  // The records travel in their packed form below the server layer.
  core.SetServerLogEventCallback(this, [](void* client, const TServerLogRecordBytes& bytes) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // The packed record is decoded only if somebody listens.
    if (auto handler = self.ServerHandler(self.on_server_log_event_)) handler(self, DecodeLogRecord(bytes));
  });
  core.SetServerLogCountCallback(this, [](void* client, std::int32_t& count) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // Without a handler count keeps the value the caller put in.
    if (auto handler = self.ServerHandler(self.on_server_log_count_)) handler(self, count);
  });
  core.SetServerLogRecordCallback(this, [](void* client, std::int32_t number, TServerLogRecordBytes& bytes) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    const auto handler = self.ServerHandler(self.on_server_log_record_);
    // bytes is left as it came in; only a handler's record is encoded into it.
    if (!handler) return;
    TDataLogRecord record;
    record.ServerVersion = 0;  // all zero unless the handler fills it
    handler(self, number, record);
    bytes = EncodeLogRecord(record);
  });
  core.SetServerProcedureCallback(this, [](void* client, TDataSessionBase* session, const std::string& name,
                                           const TServerProcedureParams& params, TServerProcedureParams& result,
                                           const TServerProcedureProgress& progress) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    const TServerProcedureEvent handler = self.ServerHandler(self.on_server_procedure_);
    if (!handler) return;
    // Finds the session component that belongs to the engine session, since the handler works with
    // components.
    TVEDRIXSession& component = SessionComponentFor(session);
    // One parameter set serves both directions: it is loaded with the client's values, the handler
    // reads and changes it, and the result is taken from it afterwards.
    TVEDRIXParams& remote_params = component.RemoteParams();
    // These are views into params.LongValues, not copies, so they must not be used after the call.
    const std::vector<std::string_view> blobs(params.LongValues.begin(), params.LongValues.end());
    ParamsFromEngine(remote_params, params.Definitions, params.Values, blobs);
    component.SetProcedureProgressSink(progress);
    // Takes the sink away on every way out, exceptions included, so that the session cannot report
    // progress to a call that has ended.
    const TScopeExit stop_reporting([&] { component.SetProcedureProgressSink({}); });
    try {
      handler(self, component, name);
    } catch (const std::exception&) {
      throw;  // reaches the client as the call's error
    } catch (...) {
      // Anything else would end the serving thread.
      throw EDatabaseError("The server procedure '" + name + "' raised an unknown error");
    }
    // Reached only if the handler returned normally; after an exception result is not touched.
    TEngineParamRecords records = ParamsToEngine(remote_params);
    result.Definitions = std::move(records.Definitions);
    result.Values = std::move(records.Buffer);
    result.LongValues = std::move(records.BlobValues);
  });
}

bool TVEDRIXEngineInstance::ServerScheduledEvent(const std::string& event_name) {
  TServerScheduledEvent handler = ServerHandler(on_server_scheduled_event_);
  // Stays false when there is no handler or the handler does not set it, so the event is not
  // reported as done.
  bool completed = false;
  if (handler) handler(*this, event_name, completed);
  return completed;
}

void TVEDRIXEngineInstance::CheckActive() {
  if (!handle_->Initialized()) DatabaseError(SEngineNotActive);
}

// The gate for Change and the setters that do without it: a real change needs a stopped engine.
void TVEDRIXEngineInstance::CheckInactive() {
  if (handle_->Initialized()) DatabaseError(SEngineActive);
}

std::string TVEDRIXEngineInstance::EngineVersion() const { return std::string(kVedrixEngineVersion); }

// Assigns the fields directly instead of through Change, so it works on a running engine as well.
// The instance then shows the defaults at once, while the engine goes on with its old settings
// until the next start.
void TVEDRIXEngineInstance::ResetDefaults() {
  engine_type_ = TEngineType::etClient;
  engine_signature_ = std::string(kDefaultSignature);
  large_file_support_ = false;
  filter_record_counts_ = true;
  lock_file_name_ = "vedrix.lck";
  max_data_buffer_size_ = 32768;
  max_data_buffer_count_ = 8192;
  max_index_buffer_size_ = 65536;
  max_index_buffer_count_ = 8192;
  max_blob_buffer_size_ = 32768;
  max_blob_buffer_count_ = 8192;
  // Fills all extensions from the table; the engine sees them only with PushSettings.
  for (int i = 0; i < 12; ++i) extensions_[i] = kExtensionDefaults[i];
  // The engine events go; their bridges with them.
  SetOnCompress(nullptr);
  SetOnDecompress(nullptr);
  SetOnTextIndexFilter(nullptr);
  SetOnTextIndexTokenFilter(nullptr);
  SetOnCryptoInit(nullptr);
  SetOnEncryptBlock(nullptr);
  SetOnDecryptBlock(nullptr);
  SetOnCryptoReset(nullptr);
  SetOnCustomFunction(nullptr);
  // Plain members without setters: the trigger and error bridges stay installed and look at them
  // at each event, so clearing them is enough.
  BeforeInsertTrigger = AfterInsertTrigger = nullptr;
  BeforeUpdateTrigger = AfterUpdateTrigger = nullptr;
  BeforeDeleteTrigger = AfterDeleteTrigger = nullptr;
  OnInsertError = OnUpdateError = OnDeleteError = nullptr;
  SetOnServerScheduledEvent(nullptr);
  SetOnServerLogEvent(nullptr);
  SetOnServerLogCount(nullptr);
  SetOnServerLogRecord(nullptr);
  SetOnServerStart(nullptr);
  SetOnServerStop(nullptr);
  SetOnServerConnect(nullptr);
  SetOnServerReconnect(nullptr);
  SetOnServerLogin(nullptr);
  SetOnServerLogout(nullptr);
  SetOnServerDisconnect(nullptr);
  SetOnServerProcedure(nullptr);
  functions_.ClearUnchecked();
  temp_tables_in_database_ = false;
  filter_index_threshhold_ = 1;
  read_lock_wait_time_ = 3;
  // 32768 is one above the signed 16-bit maximum of 32767; the setters for these counts take an
  // unsigned 16-bit value.
  read_lock_retry_count_ = 32768;
  write_lock_wait_time_ = 3;
  write_lock_retry_count_ = 32768;
  trans_lock_wait_time_ = 3;
  trans_lock_retry_count_ = 32768;
  max_read_lock_count_ = 100;
  // Replaced as a whole, so the parameters not named below, such as the two addresses, return to
  // the defaults of TServerParams.
  server_ = TServerParams{};
  server_.ServerName = "QUORVE";
  server_.ServerDescription = "VEDRIX Database Server";
  server_.ServerMainPort = 12005;
  server_.ServerMainThreadCacheSize = 10;
  server_.ServerAdminPort = 12006;
  server_.ServerAdminThreadCacheSize = 1;
  server_.ServerEncryptedOnly = false;
  server_.ServerEncryptionPassword = "brindlequay";
  // Gives "quorve.scf", the same form that SetServerConfigFileName stores.
  server_.ServerConfigFileName = WithConfigExtension("quorve");
  server_.ServerConfigPassword = "brindlequay";
  // The engine core takes the defaults too, so that both sides agree and a
  // default set again later is no change for either. A running engine
  // core keeps its settings until it stops.
  if (handle_->Initialized()) settings_pending_ = true;
  else PushSettings();
}

// ---- settings ------------------------------------------------------------------

void TVEDRIXEngineInstance::SetEngineType(TEngineType value) {
  // The engine knows only server or not server, so the type is reduced to a flag, here as in
  // PushSettings.
  Change(engine_type_, value, [&] { handle_->SetIsServer(value == TEngineType::etServer); });
}

void TVEDRIXEngineInstance::SetEngineSignature(const std::string& value) {
  Change(engine_signature_, value, [&] { handle_->SetSignature(value); });
}

void TVEDRIXEngineInstance::SetLargeFileSupport(bool value) {
  Change(large_file_support_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::LargeFileSupport, value); });
}

void TVEDRIXEngineInstance::SetLockFileName(const std::string& value) {
  // Nothing to push: SetActive passes the name to Initialize at the next start.
  Change(lock_file_name_, value, [] {});
}

void TVEDRIXEngineInstance::SetMaxTableDataBufferSize(std::int32_t value) {
  // Raised to at least 8192, and the push reads the field so that the engine gets the raised
  // value. With 8192 stored, a call with 4096 still counts as a change: it needs a stopped engine
  // and stores 8192 again.
  Change(max_data_buffer_size_, value, std::max(value, 8192),
         [&] { SetEngineSetting(*handle_, &TEngineSettings::MaxDataBufferSize, max_data_buffer_size_); });
}
void TVEDRIXEngineInstance::SetMaxTableDataBufferCount(std::int32_t value) {
  // The counts have floors as well: 0 or a negative value stores 16 here.
  Change(max_data_buffer_count_, value, std::max(value, 16),
         [&] { SetEngineSetting(*handle_, &TEngineSettings::MaxDataBufferCount, max_data_buffer_count_); });
}
void TVEDRIXEngineInstance::SetMaxTableIndexBufferSize(std::int32_t value) {
  // Index buffers have a higher floor than data and blob buffers: 8192 becomes 32768 here but
  // would be kept for the other two.
  Change(max_index_buffer_size_, value, std::max(value, 32768),
         [&] { SetEngineSetting(*handle_, &TEngineSettings::MaxIndexBufferSize, max_index_buffer_size_); });
}
void TVEDRIXEngineInstance::SetMaxTableIndexBufferCount(std::int32_t value) {
  Change(max_index_buffer_count_, value, std::max(value, 8),
         [&] { SetEngineSetting(*handle_, &TEngineSettings::MaxIndexBufferCount, max_index_buffer_count_); });
}
void TVEDRIXEngineInstance::SetMaxTableBlobBufferSize(std::int32_t value) {
  Change(max_blob_buffer_size_, value, std::max(value, 8192),
         [&] { SetEngineSetting(*handle_, &TEngineSettings::MaxBlobBufferSize, max_blob_buffer_size_); });
}
void TVEDRIXEngineInstance::SetMaxTableBlobBufferCount(std::int32_t value) {
  Change(max_blob_buffer_count_, value, std::max(value, 32),
         [&] { SetEngineSetting(*handle_, &TEngineSettings::MaxBlobBufferCount, max_blob_buffer_count_); });
}

const std::string& TVEDRIXEngineInstance::Extension(TExtension which) const {
  return extensions_[static_cast<int>(which)];
}

void TVEDRIXEngineInstance::SetExtension(TExtension which, const std::string& value) {
  // An empty value stays empty: there is no first character to look at.
  const std::string normalised = value.empty() || value[0] == '.' ? value : "." + value;
  // "dat" is stored as ".dat". Change compares the value as given, so passing "dat" when ".dat" is
  // stored is refused on a running engine although the result would be the same.
  std::string& field = extensions_[static_cast<int>(which)];
  Change(field, value, normalised, [&] {
    // Captures by reference, which holds because Change runs the push before it returns.
    handle_->ChangeSettings([&](TEngineSettings& settings) { EngineExtension(settings, which) = normalised; });
  });
}

void TVEDRIXEngineInstance::SetCreateTempTablesInDatabase(bool value) {
  Change(temp_tables_in_database_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::TempTablesInDataDirectory, value); });
}

void TVEDRIXEngineInstance::SetTableFilterIndexThreshhold(std::uint8_t value) {
  // A value above 100 keeps the old one, which is pushed again.
  if (value == filter_index_threshhold_) return;
  CheckInactive();
  // With 1 stored, a call with 150 leaves 1 in place, but only after the check above: on a running
  // engine it raises like a valid value.
  if (value <= 100) filter_index_threshhold_ = value;
  SetEngineSetting(*handle_, &TEngineSettings::FilterIndexThreshhold, filter_index_threshhold_);
}

void TVEDRIXEngineInstance::SetTableReadLockWaitTime(std::uint16_t value) {
  // The lock wait and retry setters take any 16-bit value, 0 included, without a floor; only
  // SetTableMaxReadLockCount treats 0 differently.
  Change(read_lock_wait_time_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::ReadLockWaitTime, value); });
}
void TVEDRIXEngineInstance::SetTableReadLockRetryCount(std::uint16_t value) {
  Change(read_lock_retry_count_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::ReadLockRetries, value); });
}
void TVEDRIXEngineInstance::SetTableWriteLockWaitTime(std::uint16_t value) {
  Change(write_lock_wait_time_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::WriteLockWaitTime, value); });
}
void TVEDRIXEngineInstance::SetTableWriteLockRetryCount(std::uint16_t value) {
  Change(write_lock_retry_count_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::WriteLockRetries, value); });
}
void TVEDRIXEngineInstance::SetTableTransLockWaitTime(std::uint16_t value) {
  Change(trans_lock_wait_time_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::TransLockWaitTime, value); });
}
void TVEDRIXEngineInstance::SetTableTransLockRetryCount(std::uint16_t value) {
  Change(trans_lock_retry_count_, value,
         [&] { SetEngineSetting(*handle_, &TEngineSettings::TransLockRetries, value); });
}
void TVEDRIXEngineInstance::SetTableMaxReadLockCount(std::uint16_t value) {
  // 0 keeps the old value, but is a change like any other value.
  if (value == max_read_lock_count_) return;
  CheckInactive();
  // Comes after CheckInactive, so 0 on a running engine raises instead of being ignored.
  if (value == 0) return;
  max_read_lock_count_ = value;
  SetEngineSetting(*handle_, &TEngineSettings::MaxReadLockCount, value);
}

void TVEDRIXEngineInstance::SetServerName(const std::string& value) {
  // The server setters have an empty push: the engine gets server_ as a whole in Initialize, so a
  // change takes effect at the next start.
  Change(server_.ServerName, value, [] {});
}
void TVEDRIXEngineInstance::SetServerDescription(const std::string& value) {
  Change(server_.ServerDescription, value, [] {});
}
void TVEDRIXEngineInstance::SetServerMainAddress(const std::string& value) {
  Change(server_.ServerMainAddress, value, [] {});
}
void TVEDRIXEngineInstance::SetServerMainPort(std::int32_t value) {
  Change(server_.ServerMainPort, value, [] {});
}
void TVEDRIXEngineInstance::SetServerMainThreadCacheSize(std::int32_t value) {
  Change(server_.ServerMainThreadCacheSize, value, [] {});
}
void TVEDRIXEngineInstance::SetServerAdminAddress(const std::string& value) {
  Change(server_.ServerAdminAddress, value, [] {});
}
void TVEDRIXEngineInstance::SetServerAdminPort(std::int32_t value) {
  Change(server_.ServerAdminPort, value, [] {});
}
void TVEDRIXEngineInstance::SetServerAdminThreadCacheSize(std::int32_t value) {
  Change(server_.ServerAdminThreadCacheSize, value, [] {});
}
void TVEDRIXEngineInstance::SetServerEncryptedOnly(bool value) {
  Change(server_.ServerEncryptedOnly, value, [] {});
}
void TVEDRIXEngineInstance::SetServerEncryptionPassword(const std::string& value) {
  Change(server_.ServerEncryptionPassword, value, [] {});
}
void TVEDRIXEngineInstance::SetServerConfigFileName(const std::string& value) {
  // The name is stored with its extension but compared as given: "quorve" against a stored
  // "quorve.scf" is a change that stores the same name again.
  Change(server_.ServerConfigFileName, value, WithConfigExtension(value), [] {});
}
void TVEDRIXEngineInstance::SetServerConfigPassword(const std::string& value) {
  Change(server_.ServerConfigPassword, value, [] {});
}

// ---- engine hooks ----------------------------------------------------------------

void TVEDRIXEngineInstance::SetOnCompress(TCompressEvent handler) {
  // The handler is stored before the bridge goes in, and the bridge is taken out when the handler
  // is empty. The bridge therefore calls on_compress_ without a test. It uses the member itself,
  // not a copy as the server events do, so replace it only while the engine is not calling it. The
  // other hook setters below follow the same pattern.
  on_compress_ = std::move(handler);
  if (!on_compress_) {
    handle_->SetCompressCallback(nullptr, nullptr);
    return;
  }
  handle_->SetCompressCallback(this, [](void* client, const void* in, std::size_t bytes, std::int32_t level,
                                        std::vector<std::uint8_t>& out) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // The engine's size and level are narrowed to the 32-bit and 8-bit types of the event; the
    // handler writes its output into the engine's vector.
    self.on_compress_(self, in, static_cast<std::uint32_t>(bytes), static_cast<std::uint8_t>(level), out);
  });
}

void TVEDRIXEngineInstance::SetOnDecompress(TDecompressEvent handler) {
  // Set apart from the compress handler, yet the two belong together: this one must be able to
  // read what the other has written.
  on_decompress_ = std::move(handler);
  if (!on_decompress_) {
    handle_->SetDecompressCallback(nullptr, nullptr);
    return;
  }
  handle_->SetDecompressCallback(this, [](void* client, const void* in, std::size_t bytes,
                                          std::vector<std::uint8_t>& out) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    self.on_decompress_(self, in, static_cast<std::uint32_t>(bytes), out);
  });
}

void TVEDRIXEngineInstance::SetOnTextIndexFilter(TTextIndexFilterEvent handler) {
  on_text_index_filter_ = std::move(handler);
  if (!on_text_index_filter_) {
    handle_->SetTextIndexFilterCallback(nullptr, nullptr);
    return;
  }
  handle_->SetTextIndexFilterCallback(this, [](void* client, const std::string& table,
                                               const std::string& field, std::string& text) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // text is the engine's own string, so the handler filters by changing it in place.
    self.on_text_index_filter_(self, table, field, text);
  });
}

void TVEDRIXEngineInstance::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
  on_text_index_token_filter_ = std::move(handler);
  if (!on_text_index_token_filter_) {
    handle_->SetTextIndexTokenFilterCallback(nullptr, nullptr);
    return;
  }
  handle_->SetTextIndexTokenFilterCallback(this, [](void* client, const std::string& table,
                                                    const std::string& field, const std::string& token,
                                                    bool& include) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // include goes through by reference: a handler that does not touch it leaves the engine's
    // answer standing.
    self.on_text_index_token_filter_(self, table, field, token, include);
  });
}

void TVEDRIXEngineInstance::SetOnCryptoInit(TCryptoInitEvent handler) {
  on_crypto_init_ = std::move(handler);
  if (!on_crypto_init_) {
    handle_->SetCryptoInitCallback(nullptr, nullptr);
    return;
  }
  handle_->SetCryptoInitCallback(this, [](void* client, const void* key, std::int32_t key_len, TCipherState& out) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // The handler prepares the cipher state from the key; the block and reset handlers receive a
    // state of the same type, so the four crypto events should be set as a matching group.
    self.on_crypto_init_(self, key, key_len, out);
  });
}

void TVEDRIXEngineInstance::SetOnEncryptBlock(TCipherBlockEvent handler) {
  on_encrypt_block_ = std::move(handler);
  if (!on_encrypt_block_) {
    handle_->SetEncryptBlockCallback(nullptr, nullptr);
    return;
  }
  handle_->SetEncryptBlockCallback(this, [](void* client, TCipherState& data, std::uint8_t* block) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    // Works in place on block. No length is passed, so the handler must know the engine's block
    // size.
    self.on_encrypt_block_(self, data, block);
  });
}

void TVEDRIXEngineInstance::SetOnDecryptBlock(TCipherBlockEvent handler) {
  on_decrypt_block_ = std::move(handler);
  if (!on_decrypt_block_) {
    handle_->SetDecryptBlockCallback(nullptr, nullptr);
    return;
  }
  handle_->SetDecryptBlockCallback(this, [](void* client, TCipherState& data, std::uint8_t* block) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    self.on_decrypt_block_(self, data, block);
  });
}

void TVEDRIXEngineInstance::SetOnCryptoReset(TCryptoResetEvent handler) {
  on_crypto_reset_ = std::move(handler);
  if (!on_crypto_reset_) {
    handle_->SetCryptoResetCallback(nullptr, nullptr);
    return;
  }
  handle_->SetCryptoResetCallback(this, [](void* client, TCipherState& data) {
    auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
    self.on_crypto_reset_(self, data);
  });
}

void TVEDRIXEngineInstance::SetOnCustomFunction(TCustomFunctionEvent handler) {
  on_custom_function_ = std::move(handler);
  if (!on_custom_function_) {
    handle_->SetCustomFunctionCallback(nullptr, nullptr);
    return;
  }
  handle_->SetCustomFunctionCallback(
      this, [](void* client, const std::string& name, std::int32_t param_count,
               std::span<const TFieldDefinition> definitions, std::span<const std::uint8_t> values,
               std::span<const std::string_view> long_values, TEngineDataType result_type,
               TEngineSubType result_sub_type, std::optional<std::vector<std::uint8_t>>& result) {
        auto& self = *static_cast<TVEDRIXEngineInstance*>(client);
        // A fresh set for each call, unlike the server procedures, which use the one kept by the
        // session; nested or parallel calls do not share values.
        TVEDRIXParams params;
        // first() must not be asked for more than the span holds, so the count is limited on both
        // sides: 5 with 3 definitions gives 3, and -1 gives 0.
        const std::size_t count = std::min(definitions.size(), static_cast<std::size_t>(std::max(param_count, 0)));
        ParamsFromEngine(params, definitions.first(count), values, long_values);
        TVariant answer;
        self.on_custom_function_(self, name, params, answer);
        // The answer is converted to the type the engine expects for this function, whatever kind
        // of value the handler has set.
        result = CustomFunctionResult(answer, result_type, result_sub_type);
      });
}

// ---- session registry -------------------------------------------------------------

void TVEDRIXEngineInstance::AddSession(TVEDRIXSession* session) {
  std::lock_guard lock(session_section_);
  // The first session to enter an empty registry becomes the default, the one FindSession returns
  // for an empty name.
  if (sessions_.empty()) default_session_ = session;
  sessions_.push_back(session);
}

void TVEDRIXEngineInstance::RemoveSession(TVEDRIXSession* session) {
  std::lock_guard lock(session_section_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  // No other session moves up: the default stays null until a session is added to an empty
  // registry.
  if (default_session_ == session) default_session_ = nullptr;
}

void TVEDRIXEngineInstance::DeactivateAllSessions() {
  std::lock_guard lock(session_section_);
  // Walks over a copy, newest first, so that a change of sessions_ during a deactivation cannot
  // invalidate the iterators.
  const std::vector<TVEDRIXSession*> sessions = sessions_;
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) (*it)->SetActive(false);
}

int TVEDRIXEngineInstance::SessionCount() {
  std::lock_guard lock(session_section_);
  return static_cast<int>(sessions_.size());
}

TVEDRIXSession* TVEDRIXEngineInstance::FindSession(const std::string& session_name) {
  std::lock_guard lock(session_section_);
  // An empty name asks for the default session, which may be null. Other names are compared
  // without regard to case, and the earliest match wins.
  if (session_name.empty()) return default_session_;
  for (TVEDRIXSession* session : sessions_)
    if (AnsiSameText(session->SessionName(), session_name)) return session;
  return nullptr;
}

// FindSession for callers that need a session: a missing one becomes a database error, so the
// result is never null.
TVEDRIXSession* TVEDRIXEngineInstance::GetSessionByName(const std::string& session_name) {
  TVEDRIXSession* session = FindSession(session_name);
  if (session == nullptr) DatabaseError(SSessionNameInvalid, {session_name});
  return session;
}

void TVEDRIXEngineInstance::GetSessionNames(std::vector<std::string>& list) {
  std::lock_guard lock(session_section_);
  // What the caller's list held before is discarded; the names follow in the order of
  // registration.
  list.clear();
  for (TVEDRIXSession* session : sessions_) list.push_back(session->SessionName());
}

int TVEDRIXEngineInstance::AcquireSessionNumber() {
  std::lock_guard lock(session_section_);
  // Hands out the lowest free number: with 0 and 2 in use the answer is 1, with 0 and 1 in use the
  // list grows and the answer is 2.
  auto free = std::find(session_numbers_.begin(), session_numbers_.end(), false);
  // Worked out before push_back, which may invalidate the iterator.
  const auto number = static_cast<int>(free - session_numbers_.begin());
  if (free == session_numbers_.end()) session_numbers_.push_back(true);
  else *free = true;
  return number;
}

void TVEDRIXEngineInstance::ReleaseSessionNumber(int number) {
  // A negative number stands for none and is ignored, as is one beyond the list. The list never
  // shrinks; a released entry is only marked free for AcquireSessionNumber.
  if (number < 0) return;
  std::lock_guard lock(session_section_);
  if (static_cast<std::size_t>(number) < session_numbers_.size())
    session_numbers_[static_cast<std::size_t>(number)] = false;
}

}  // namespace vedrix
