// The engine object's administration facade over the database server it
// runs, and the server hooks with their dispatchers.
#include <mutex>

#include "engine/core/data_file.h"
#include "engine/core/engine.h"

namespace vedrix {

// Passes administration calls on to the server this engine runs, and calls the host's server
// hooks. Each administration method looks its target up here; when the engine is not a server or
// has no server object the answer is null, and the method returns an empty list, zero or false, or
// does nothing. Hooks run the other way: the setters store a procedure with its client data under
// server_hooks_lock_, and the dispatchers from ServerStart on copy it through ServerHook and call
// the copy after the lock is released.
TServerAdministrationBase* TDataEngine::ServerAdministration() const {
  // Both tests count: server_ is dereferenced on the next line, and an engine outside the server
  // role has to answer null even while a server object exists.
  if (!IsServer() || server_ == nullptr) return nullptr;
  return server_->Administration();
}

// ---- users

void TDataEngine::GetServerUserNames(std::vector<std::string>& List) {
  // Cleared before the lookup, so a caller that reuses its vector does not mistake the names of an
  // earlier call for an answer when there is no server. The other name lists keep this order.
  List.clear();
  if (auto* admin = ServerAdministration()) admin->GetUserNames(List);
}

void TDataEngine::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                std::string& UserDescription, bool& IsAdministrator,
                                std::uint16_t& MaxConnections) {
  auto* admin = ServerAdministration();
  // Without a server the four outputs keep the values the caller gave them, so a caller that reads
  // them regardless must initialise them first.
  if (admin == nullptr) return;
  // The answer is gathered in a local record, so if GetUser raises, none of the caller's outputs
  // has changed.
  TAdminUser user;
  admin->GetUser(UserName, user);
  UserPassword = user.Password;
  UserDescription = user.Description;
  IsAdministrator = user.Administrator;
  MaxConnections = user.MaxConnections;
}

// Without a server this returns with no error and adds nothing. The same holds for the other add,
// modify and delete calls here.
void TDataEngine::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                const std::string& UserDescription, bool IsAdministrator,
                                std::uint16_t MaxConnections) {
  if (auto* admin = ServerAdministration())
    admin->AddUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

// Takes all the user's fields, with no way to mark one as unchanged; a caller that alters one
// passes the current values of the others, as GetServerUser gives them.
void TDataEngine::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                   const std::string& UserDescription, bool IsAdministrator,
                                   std::uint16_t MaxConnections) {
  if (auto* admin = ServerAdministration())
    admin->ModifyUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TDataEngine::ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) {
  if (auto* admin = ServerAdministration()) admin->ModifyUserPassword(UserName, UserPassword);
}

void TDataEngine::DeleteServerUser(const std::string& UserName) {
  if (auto* admin = ServerAdministration()) admin->DeleteUser(UserName);
}

// ---- databases

void TDataEngine::GetServerDatabaseNames(std::vector<std::string>& List) {
  List.clear();
  if (auto* admin = ServerAdministration()) admin->GetDatabaseNames(List);
}

void TDataEngine::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                    std::string& ServerPath) {
  // The outputs go straight to the administration object, without the local record GetServerUser
  // uses, so what they hold after a failure is decided by that call.
  if (auto* admin = ServerAdministration()) admin->GetDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TDataEngine::AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                    const std::string& ServerPath) {
  if (auto* admin = ServerAdministration()) admin->AddDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TDataEngine::ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                       const std::string& ServerPath) {
  if (auto* admin = ServerAdministration()) admin->ModifyDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TDataEngine::DeleteServerDatabase(const std::string& DatabaseName) {
  if (auto* admin = ServerAdministration()) admin->DeleteDatabase(DatabaseName);
}

void TDataEngine::GetServerDatabaseUserNames(const std::string& DatabaseName, std::vector<std::string>& List) {
  List.clear();
  if (auto* admin = ServerAdministration()) admin->GetDatabaseUserNames(DatabaseName, List);
}

void TDataEngine::GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                        std::uint32_t& UserRights) {
  if (auto* admin = ServerAdministration()) admin->GetDatabaseUser(DatabaseName, AuthorizedUser, UserRights);
}

void TDataEngine::AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                        std::uint32_t RightsToAssign) {
  if (auto* admin = ServerAdministration()) admin->AddDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
}

void TDataEngine::ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           std::uint32_t RightsToAssign) {
  if (auto* admin = ServerAdministration())
    admin->ModifyDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
}

void TDataEngine::DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) {
  if (auto* admin = ServerAdministration()) admin->DeleteDatabaseUser(DatabaseName, AuthorizedUser);
}

// ---- procedures

void TDataEngine::GetServerProcedureNames(std::vector<std::string>& List) {
  List.clear();
  if (auto* admin = ServerAdministration()) admin->GetProcedureNames(List);
}

void TDataEngine::GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
  if (auto* admin = ServerAdministration()) admin->GetProcedure(ProcedureName, ProcedureDescription);
}

void TDataEngine::AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  if (auto* admin = ServerAdministration()) admin->AddProcedure(ProcedureName, ProcedureDescription);
}

void TDataEngine::ModifyServerProcedure(const std::string& ProcedureName,
                                        const std::string& ProcedureDescription) {
  if (auto* admin = ServerAdministration()) admin->ModifyProcedure(ProcedureName, ProcedureDescription);
}

void TDataEngine::DeleteServerProcedure(const std::string& ProcedureName) {
  if (auto* admin = ServerAdministration()) admin->DeleteProcedure(ProcedureName);
}

void TDataEngine::GetServerProcedureUserNames(const std::string& ProcedureName, std::vector<std::string>& List) {
  List.clear();
  if (auto* admin = ServerAdministration()) admin->GetProcedureUserNames(ProcedureName, List);
}

void TDataEngine::GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                         std::uint32_t& UserRights) {
  if (auto* admin = ServerAdministration()) admin->GetProcedureUser(ProcedureName, AuthorizedUser, UserRights);
}

// Both names are strings, so the compiler does not notice swapped arguments. The order is the
// object first and the user second, as in the database user calls.
void TDataEngine::AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                         std::uint32_t RightsToAssign) {
  if (auto* admin = ServerAdministration())
    admin->AddProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
}

void TDataEngine::ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            std::uint32_t RightsToAssign) {
  if (auto* admin = ServerAdministration())
    admin->ModifyProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
}

void TDataEngine::DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) {
  if (auto* admin = ServerAdministration()) admin->DeleteProcedureUser(ProcedureName, AuthorizedUser);
}

// ---- scheduled events

void TDataEngine::GetServerEventNames(std::vector<std::string>& List) {
  List.clear();
  if (auto* admin = ServerAdministration()) admin->GetEventNames(List);
}

void TDataEngine::GetServerEvent(const std::string& EventName, TEventSettings& Event, double& EventLastRun) {
  // Event can be changed and handed to ModifyServerEvent as it is. EventLastRun only comes out:
  // neither the add nor the modify call takes it back.
  if (auto* admin = ServerAdministration()) admin->GetEvent(EventName, Event, EventLastRun);
}

void TDataEngine::AddServerEvent(const std::string& EventName, const TEventSettings& Event) {
  if (auto* admin = ServerAdministration()) admin->AddEvent(EventName, Event);
}

void TDataEngine::ModifyServerEvent(const std::string& EventName, const TEventSettings& Event) {
  if (auto* admin = ServerAdministration()) admin->ModifyEvent(EventName, Event);
}

void TDataEngine::DeleteServerEvent(const std::string& EventName) {
  if (auto* admin = ServerAdministration()) admin->DeleteEvent(EventName);
}

// ---- settings, listeners and state

void TDataEngine::GetServerConfig(TServerSettings& Config) {
  // To change one setting, read the structure here, alter the field and pass the whole to
  // ModifyServerConfig, which takes no partial set. Without a server Config keeps its contents.
  if (auto* admin = ServerAdministration()) admin->GetConfig(Config);
}

void TDataEngine::ModifyServerConfig(const TServerSettings& Config) {
  if (auto* admin = ServerAdministration()) admin->ModifyConfig(Config);
}

// The start and stop calls reach their target through server_, so they need a server object that
// exists already and cannot create one.
void TDataEngine::StartAdminServer() {
  if (auto* admin = ServerAdministration()) admin->StartAdminServer();
}

void TDataEngine::StopAdminServer() {
  if (auto* admin = ServerAdministration()) admin->StopAdminServer();
}

void TDataEngine::StartMainServer() {
  if (auto* admin = ServerAdministration()) admin->StartMainServer();
}

void TDataEngine::StopMainServer() {
  if (auto* admin = ServerAdministration()) admin->StopMainServer();
}

double TDataEngine::GetServerUTCDateTime() {
  auto* admin = ServerAdministration();
  // Zero also stands for no server, here and in the number getters below. A caller cannot tell it
  // from a real zero, such as the session count of an idle server.
  return admin != nullptr ? admin->GetUTCDateTime() : 0;
}

std::int64_t TDataEngine::GetServerUpTime() {
  auto* admin = ServerAdministration();
  return admin != nullptr ? admin->GetUpTime() : 0;
}

double TDataEngine::GetServerMemoryUsage() {
  auto* admin = ServerAdministration();
  return admin != nullptr ? admin->GetMemoryUsage() : 0;
}

std::int32_t TDataEngine::GetServerSessionCount() {
  auto* admin = ServerAdministration();
  return admin != nullptr ? admin->GetSessionCount() : 0;
}

std::int32_t TDataEngine::GetServerConnectedSessionCount() {
  auto* admin = ServerAdministration();
  return admin != nullptr ? admin->GetConnectedSessionCount() : 0;
}

bool TDataEngine::GetServerSessionInfo(std::int32_t SessionNum, TServerSessionInfo& Info) {
  auto* admin = ServerAdministration();
  // The null test short-circuits the call. False therefore covers both no server and a negative
  // answer from the administration object, and Info is worth reading only after true.
  return admin != nullptr && admin->GetSessionInfo(SessionNum, Info);
}

// Takes a SessionID, while GetServerSessionInfo takes a SessionNum. Both are std::int32_t, so the
// compiler does not notice one passed for the other.
bool TDataEngine::DisconnectServerSession(std::int32_t SessionID) {
  auto* admin = ServerAdministration();
  return admin != nullptr && admin->DisconnectSession(SessionID);
}

bool TDataEngine::RemoveServerSession(std::int32_t SessionID) {
  auto* admin = ServerAdministration();
  return admin != nullptr && admin->RemoveSession(SessionID);
}

// ---- hooks

template <typename Callback>
THook<Callback> TDataEngine::ServerHook(const THook<Callback>& hook) {
  // The lock covers the role test and the copy, since hook refers to the engine's own member and
  // the return value is made before the guard is destroyed. The dispatchers call their copy
  // unlocked, so a callback may itself install or clear a hook; under the lock it would lock the
  // same std::mutex twice, which is not allowed.
  std::lock_guard guard(server_hooks_lock_);
  // Outside the server role an installed hook stays stored but is answered as an empty one, so the
  // dispatchers skip it. It takes effect once IsServer() turns true, without being installed
  // again.
  if (!IsServer()) return {};
  return hook;
}

namespace {
template <typename Hook, typename Callback>
void StoreHook(std::mutex& lock, Hook& hook, void* ClientData, Callback Procedure) {
  // Both fields change under one lock, so ServerHook cannot pair a new procedure with old client
  // data. A null Procedure switches the hook off. A dispatcher that took its copy earlier may
  // still run the former procedure after this returns, so the former ClientData has to outlive
  // such calls.
  std::lock_guard guard(lock);
  hook.ClientData = ClientData;
  hook.Procedure = Procedure;
}
}  // namespace

// Each hook holds one procedure, so a second call replaces the first. The setters do not ask for
// the server role and can run before the engine becomes a server.
void TDataEngine::SetServerStartCallback(void* ClientData, TServerNotifyCallback Callback) {
  StoreHook(server_hooks_lock_, server_start_hook_, ClientData, Callback);
}
void TDataEngine::SetServerStopCallback(void* ClientData, TServerNotifyCallback Callback) {
  StoreHook(server_hooks_lock_, server_stop_hook_, ClientData, Callback);
}
void TDataEngine::SetServerConnectCallback(void* ClientData, TServerConnectCallback Callback) {
  StoreHook(server_hooks_lock_, server_connect_hook_, ClientData, Callback);
}
void TDataEngine::SetServerReconnectCallback(void* ClientData, TServerReconnectCallback Callback) {
  StoreHook(server_hooks_lock_, server_reconnect_hook_, ClientData, Callback);
}
void TDataEngine::SetServerLoginCallback(void* ClientData, TServerLoginCallback Callback) {
  StoreHook(server_hooks_lock_, server_login_hook_, ClientData, Callback);
}
void TDataEngine::SetServerLogoutCallback(void* ClientData, TServerLogoutCallback Callback) {
  StoreHook(server_hooks_lock_, server_logout_hook_, ClientData, Callback);
}
void TDataEngine::SetServerDisconnectCallback(void* ClientData, TServerDisconnectCallback Callback) {
  StoreHook(server_hooks_lock_, server_disconnect_hook_, ClientData, Callback);
}
void TDataEngine::SetServerProcedureCallback(void* ClientData, TServerProcedureCallback Callback) {
  StoreHook(server_hooks_lock_, server_procedure_hook_, ClientData, Callback);
}

void TDataEngine::SetServerLogEventCallback(void* ClientData, TServerLogEventCallback Callback) {
  StoreHook(server_hooks_lock_, server_log_event_hook_, ClientData, Callback);
}
void TDataEngine::SetServerLogCountCallback(void* ClientData, TServerLogCountCallback Callback) {
  StoreHook(server_hooks_lock_, server_log_count_hook_, ClientData, Callback);
}
void TDataEngine::SetServerLogRecordCallback(void* ClientData, TServerLogRecordCallback Callback) {
  StoreHook(server_hooks_lock_, server_log_record_hook_, ClientData, Callback);
}
void TDataEngine::SetServerScheduledEventCallback(void* ClientData, TServerScheduledEventCallback Callback) {
  StoreHook(server_hooks_lock_, server_scheduled_event_hook_, ClientData, Callback);
}

void TDataEngine::ServerStart() {
  // The copy is both tested and called, so a hook cleared by another thread in between cannot lead
  // to a call through null.
  const auto hook = ServerHook(server_start_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData);
}

void TDataEngine::ServerStop() {
  const auto hook = ServerHook(server_stop_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData);
}

void* TDataEngine::ServerConnect(bool IsEncrypted, const std::string& ConnectAddress) {
  // Null is what the caller gets when no hook is installed. The later dispatchers take such a
  // pointer as UserData and only pass it on, neither reading nor freeing it, so what it points to
  // stays the host's to manage.
  void* user_data = nullptr;
  const auto hook = ServerHook(server_connect_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, IsEncrypted, ConnectAddress, user_data);
  return user_data;
}

void TDataEngine::ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData) {
  const auto hook = ServerHook(server_reconnect_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, IsEncrypted, ConnectAddress, UserData);
}

void TDataEngine::ServerLogin(const std::string& UserName, void* UserData) {
  const auto hook = ServerHook(server_login_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, UserName, UserData);
}

void TDataEngine::ServerLogout(void*& UserData) {
  const auto hook = ServerHook(server_logout_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, UserData);
}

void TDataEngine::ServerDisconnect(void* UserData, const std::string& LastConnectAddress) {
  const auto hook = ServerHook(server_disconnect_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, UserData, LastConnectAddress);
}

void TDataEngine::LogServerEvent(const TServerLogRecordBytes& LogRecord) {
  const auto hook = ServerHook(server_log_event_hook_);
  if (hook.Procedure == nullptr) return;
  // The hook works on a copy made for this call, apart from the caller's LogRecord. It lives until
  // this method returns, so a hook that keeps the record must copy its contents and not its
  // address.
  const TServerLogRecordBytes copy = LogRecord;
  hook.Procedure(hook.ClientData, copy);
}

std::int32_t TDataEngine::GetServerLogCount() {
  std::int32_t count = 0;
  const auto hook = ServerHook(server_log_count_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, count);
  return count;
}

TServerLogRecordBytes TDataEngine::GetServerLogRecord(std::int32_t Number) {
  // Value-initialised, so without a hook the caller gets a defined record and no leftover memory.
  TServerLogRecordBytes record{};
  const auto hook = ServerHook(server_log_record_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, Number, record);
  return record;
}

bool TDataEngine::ServerScheduledEvent(const std::string& EventName) {
  // An event counts as not completed until the hook says otherwise, which also covers the case of
  // no hook.
  bool completed = false;
  const auto hook = ServerHook(server_scheduled_event_hook_);
  if (hook.Procedure != nullptr) hook.Procedure(hook.ClientData, EventName, completed);
  return completed;
}

bool TDataEngine::ServerProcedure(TDataSessionBase* Session, const std::string& ProcedureName,
                                  const TServerProcedureParams& Params, TServerProcedureParams& Result,
                                  const TServerProcedureProgress& Progress) {
  // Emptied before the hook is looked up, so no results of an earlier call remain even when the
  // answer is false. Params must be a different object from Result, or its values would be gone
  // before the hook reads them.
  Result.Definitions.clear();
  Result.Values.clear();
  Result.LongValues.clear();
  const auto hook = ServerHook(server_procedure_hook_);
  if (hook.Procedure == nullptr) return false;
  // Unlike the other dispatchers, this one runs its hook through RunInsideEngine with the session.
  // The lambda captures locals by reference, so it must not be kept for a call after this method
  // has returned.
  RunInsideEngine(Session,
                  [&] { hook.Procedure(hook.ClientData, Session, ProcedureName, Params, Result, Progress); });
  // True says only that a hook was found and called, not that the procedure succeeded.
  return true;
}

}  // namespace vedrix
