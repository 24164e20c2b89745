// The administration of a database server through a remote session.
#include "engine/components/remote_admin.h"

#include "engine/components/session.h"
#include "engine/server/client/admin_client.h"

namespace vedrix {

// Keeps a reference to the session, which must therefore outlive this object.
TVEDRIXRemoteAdmin::TVEDRIXRemoteAdmin(TVEDRIXSession& session) : session_(session) {}
// Defaulted here, where admin_client.h is included, so that admin_ is destroyed while TAdminClient
// is a complete type.
TVEDRIXRemoteAdmin::~TVEDRIXRemoteAdmin() = default;

// Gives the client for one request, or null when the session has no remote connection. Nearly all
// methods below start here and treat null as nothing to do. Each successful call replaces admin_
// and destroys the client before it, so a pointer from an earlier call must not be kept.
TAdminClient* TVEDRIXRemoteAdmin::Admin() {
  session_.CheckActive();
  if (session_.Remote() == nullptr) return nullptr;
  admin_ = std::make_unique<TAdminClient>(session_.Remote());
  return admin_.get();
}

void TVEDRIXRemoteAdmin::GetRemoteUserNames(std::vector<std::string>& list) {
  auto* a = Admin();
  // Clearing comes after Admin(), so an exception from the session check leaves the caller's list
  // as it was. Without a remote connection the list ends up empty.
  list.clear();
  if (a != nullptr) a->GetUserNames(list);
}

// The four outputs are assigned only after GetUser has returned. Without a remote connection, or
// when GetUser throws, they keep the caller's values, so callers should initialize them first.
void TVEDRIXRemoteAdmin::GetRemoteUser(const std::string& user_name, std::string& user_password,
                                       std::string& user_description, bool& is_administrator,
                                       std::uint16_t& max_connections) {
  if (auto* a = Admin()) {
    TAdminUser user;
    a->GetUser(user_name, user);
    user_password = user.Password;
    user_description = user.Description;
    is_administrator = user.Administrator;
    max_connections = user.MaxConnections;
  }
}

// Without a remote connection nothing is sent and the caller gets no sign of it; the other add,
// modify and delete methods behave the same way.
void TVEDRIXRemoteAdmin::AddRemoteUser(const std::string& user_name, const std::string& user_password,
                                       const std::string& user_description, bool is_administrator,
                                       std::uint16_t max_connections) {
  if (auto* a = Admin()) a->AddUser(user_name, user_password, user_description, is_administrator, max_connections);
}

void TVEDRIXRemoteAdmin::ModifyRemoteUser(const std::string& user_name, const std::string& user_password,
                                          const std::string& user_description, bool is_administrator,
                                          std::uint16_t max_connections) {
  if (auto* a = Admin()) a->ModifyUser(user_name, user_password, user_description, is_administrator, max_connections);
}

// Sends just the name and the new password, whereas ModifyRemoteUser also sends the description,
// the administrator flag and the connection limit.
void TVEDRIXRemoteAdmin::ModifyRemoteUserPassword(const std::string& user_name, const std::string& user_password) {
  if (auto* a = Admin()) a->ModifyUserPassword(user_name, user_password);
}

void TVEDRIXRemoteAdmin::DeleteRemoteUser(const std::string& user_name) {
  if (auto* a = Admin()) a->DeleteUser(user_name);
}

// An empty list can mean either that the server reported no databases or that the session is not
// remote.
void TVEDRIXRemoteAdmin::GetRemoteDatabaseNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetDatabaseNames(list);
}

// The caller's strings go directly to the client, without local copies as in GetRemoteUser. They
// stay unchanged when there is no remote connection.
void TVEDRIXRemoteAdmin::GetRemoteDatabase(const std::string& database_name, std::string& database_description,
                                           std::string& server_path) {
  if (auto* a = Admin()) a->GetDatabase(database_name, database_description, server_path);
}

void TVEDRIXRemoteAdmin::AddRemoteDatabase(const std::string& database_name, const std::string& database_description,
                                           const std::string& server_path) {
  if (auto* a = Admin()) a->AddDatabase(database_name, database_description, server_path);
}

void TVEDRIXRemoteAdmin::ModifyRemoteDatabase(const std::string& database_name, const std::string& database_description,
                                              const std::string& server_path) {
  if (auto* a = Admin()) a->ModifyDatabase(database_name, database_description, server_path);
}

void TVEDRIXRemoteAdmin::DeleteRemoteDatabase(const std::string& database_name) {
  if (auto* a = Admin()) a->DeleteDatabase(database_name);
}

// The list is emptied even when no request can be made, so names from a previously queried
// database never remain in it.
void TVEDRIXRemoteAdmin::GetRemoteDatabaseUserNames(const std::string& database_name, std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetDatabaseUserNames(database_name, list);
}

// Rights arrive as a 32-bit number and are turned into the component's set. user_rights is written
// only after the request returns, and not at all without a remote connection.
void TVEDRIXRemoteAdmin::GetRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                               TDatabaseRights& user_rights) {
  if (auto* a = Admin()) {
    std::uint32_t rights = 0;
    a->GetDatabaseUser(database_name, authorized_user, rights);
    // Only the low 16 bits take part: a value of 0x00010003 would be decoded as 0x0003.
    user_rights = WordToDatabaseRights(static_cast<std::uint16_t>(rights));
  }
}

// The set is packed into a word before sending, the reverse of the conversion in
// GetRemoteDatabaseUser. Both conversions must agree on the meaning of each bit.
void TVEDRIXRemoteAdmin::AddRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                               const TDatabaseRights& rights_to_assign) {
  if (auto* a = Admin()) a->AddDatabaseUser(database_name, authorized_user, DatabaseRightsToWord(rights_to_assign));
}

// Sends the complete set given by the caller, not a difference from the present rights. To change
// one right, read the set with GetRemoteDatabaseUser, alter it and send it back whole.
void TVEDRIXRemoteAdmin::ModifyRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                                  const TDatabaseRights& rights_to_assign) {
  if (auto* a = Admin()) a->ModifyDatabaseUser(database_name, authorized_user, DatabaseRightsToWord(rights_to_assign));
}

void TVEDRIXRemoteAdmin::DeleteRemoteDatabaseUser(const std::string& database_name,
                                                  const std::string& authorized_user) {
  if (auto* a = Admin()) a->DeleteDatabaseUser(database_name, authorized_user);
}

void TVEDRIXRemoteAdmin::GetRemoteProcedureNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetProcedureNames(list);
}

// The description is left as passed in when the session is not remote.
void TVEDRIXRemoteAdmin::GetRemoteProcedure(const std::string& procedure_name, std::string& procedure_description) {
  if (auto* a = Admin()) a->GetProcedure(procedure_name, procedure_description);
}

void TVEDRIXRemoteAdmin::AddRemoteProcedure(const std::string& procedure_name,
                                            const std::string& procedure_description) {
  if (auto* a = Admin()) a->AddProcedure(procedure_name, procedure_description);
}

void TVEDRIXRemoteAdmin::ModifyRemoteProcedure(const std::string& procedure_name,
                                               const std::string& procedure_description) {
  if (auto* a = Admin()) a->ModifyProcedure(procedure_name, procedure_description);
}

void TVEDRIXRemoteAdmin::DeleteRemoteProcedure(const std::string& procedure_name) {
  if (auto* a = Admin()) a->DeleteProcedure(procedure_name);
}

// Follows the same order as the other list methods: session check, clear, then request.
void TVEDRIXRemoteAdmin::GetRemoteProcedureUserNames(const std::string& procedure_name,
                                                     std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetProcedureUserNames(procedure_name, list);
}

// Works like GetRemoteDatabaseUser, but procedure rights are held in one byte instead of a word.
void TVEDRIXRemoteAdmin::GetRemoteProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                                TProcedureRights& user_rights) {
  if (auto* a = Admin()) {
    std::uint32_t rights = 0;
    a->GetProcedureUser(procedure_name, authorized_user, rights);
    // Only the low 8 bits are kept, so 0x0103 would be decoded as 0x03.
    user_rights = ByteToProcedureRights(static_cast<std::uint8_t>(rights));
  }
}

// Rights travel as one byte here; the database helpers produce a word and are not interchangeable
// with these.
void TVEDRIXRemoteAdmin::AddRemoteProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                                const TProcedureRights& rights_to_assign) {
  if (auto* a = Admin()) a->AddProcedureUser(procedure_name, authorized_user, ProcedureRightsToByte(rights_to_assign));
}

void TVEDRIXRemoteAdmin::ModifyRemoteProcedureUser(const std::string& procedure_name,
                                                   const std::string& authorized_user,
                                                   const TProcedureRights& rights_to_assign) {
  if (auto* a = Admin())
    a->ModifyProcedureUser(procedure_name, authorized_user, ProcedureRightsToByte(rights_to_assign));
}

void TVEDRIXRemoteAdmin::DeleteRemoteProcedureUser(const std::string& procedure_name,
                                                   const std::string& authorized_user) {
  if (auto* a = Admin()) a->DeleteProcedureUser(procedure_name, authorized_user);
}

void TVEDRIXRemoteAdmin::GetRemoteEventNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetEventNames(list);
}

// The engine's settings are read into locals and converted to the component's schedule afterwards,
// so a failing request leaves both outputs unchanged. Without a remote connection they are not
// written either.
void TVEDRIXRemoteAdmin::GetRemoteEvent(const std::string& event_name, TEventSchedule& event,
                                        TDateTime& event_last_run) {
  if (auto* a = Admin()) {
    TEventSettings settings;
    double last_run = 0;
    a->GetEvent(event_name, settings, last_run);
    event = ScheduleFromEngine(settings);
    event_last_run = last_run;
  }
}

// ScheduleToEngine turns the component's schedule into the engine's form, the counterpart of
// ScheduleFromEngine in GetRemoteEvent. A field added to the schedule has to be handled in both
// directions.
void TVEDRIXRemoteAdmin::AddRemoteEvent(const std::string& event_name, const TEventSchedule& event) {
  if (auto* a = Admin()) a->AddEvent(event_name, ScheduleToEngine(event));
}

// The whole schedule is sent, so a caller changing one setting should start from the schedule that
// GetRemoteEvent returns.
void TVEDRIXRemoteAdmin::ModifyRemoteEvent(const std::string& event_name, const TEventSchedule& event) {
  if (auto* a = Admin()) a->ModifyEvent(event_name, ScheduleToEngine(event));
}

void TVEDRIXRemoteAdmin::DeleteRemoteEvent(const std::string& event_name) {
  if (auto* a = Admin()) a->DeleteEvent(event_name);
}

// Both address lists are emptied before the request, and also when there is none. The other
// settings keep the caller's values if the session is not remote, so config is then a mixture and
// not a default configuration.
void TVEDRIXRemoteAdmin::GetRemoteConfig(TServerSettings& config) {
  auto* a = Admin();
  config.AuthAddresses.clear();
  config.BlockAddresses.clear();
  if (a != nullptr) a->GetConfig(config);
}

void TVEDRIXRemoteAdmin::ModifyRemoteConfig(const TServerSettings& config) {
  if (auto* a = Admin()) a->ModifyConfig(config);
}

// 0 stands both for an empty log and for a session without a remote connection.
std::int32_t TVEDRIXRemoteAdmin::GetRemoteLogCount() {
  auto* a = Admin();
  return a != nullptr ? a->GetLogCount() : 0;
}

// Without a remote connection the answer is a value-initialized record, which the caller cannot
// tell apart by a separate status.
TDataLogRecord TVEDRIXRemoteAdmin::GetRemoteLogRecord(std::int32_t number) {
  auto* a = Admin();
  return a != nullptr ? a->GetLogRecord(number) : TDataLogRecord{};
}

// Falls back to 0, which is a TDateTime value like any other, so callers should not take it as a
// real server time.
TDateTime TVEDRIXRemoteAdmin::GetRemoteUTCDateTime() {
  auto* a = Admin();
  return a != nullptr ? a->GetUTCDateTime() : 0;
}

std::int64_t TVEDRIXRemoteAdmin::GetRemoteUpTime() {
  auto* a = Admin();
  return a != nullptr ? a->GetUpTime() : 0;
}

double TVEDRIXRemoteAdmin::GetRemoteMemoryUsage() {
  auto* a = Admin();
  return a != nullptr ? a->GetMemoryUsage() : 0;
}

// A count of 0 does not prove that a server answered, because it is also the result without a
// remote connection.
std::int32_t TVEDRIXRemoteAdmin::GetRemoteSessionCount() {
  auto* a = Admin();
  return a != nullptr ? a->GetSessionCount() : 0;
}

std::int32_t TVEDRIXRemoteAdmin::GetRemoteConnectedSessionCount() {
  auto* a = Admin();
  return a != nullptr ? a->GetConnectedSessionCount() : 0;
}

// Returns false without a remote connection or when the client reports no session for session_num,
// and the outputs then stay unchanged. On success session_id receives the identifier, which need
// not equal session_num.
bool TVEDRIXRemoteAdmin::GetRemoteSessionInfo(std::int32_t session_num, std::int32_t& session_id, TDateTime& created_on,
                                              TDateTime& last_connected_on, std::string& user_name,
                                              std::string& user_address, bool& is_encrypted_session,
                                              std::string& last_user_address) {
  auto* a = Admin();
  TServerSessionInfo info;
  // The null test comes first and short-circuits, so the client is used only when it exists.
  if (a == nullptr || !a->GetSessionInfo(session_num, info)) return false;
  session_id = info.Id;
  created_on = info.Created;
  last_connected_on = info.LastConnected;
  user_name = info.UserName;
  user_address = info.UserAddress;
  is_encrypted_session = info.Encrypted;
  last_user_address = info.LastAddress;
  return true;
}

// Takes the session identifier, as given by GetRemoteSessionInfo, not the number used to look a
// session up. False covers both a missing remote connection and a refusal by the client.
bool TVEDRIXRemoteAdmin::DisconnectRemoteSession(std::int32_t session_id) {
  auto* a = Admin();
  return a != nullptr && a->DisconnectSession(session_id);
}

// Sends a separate request from DisconnectRemoteSession, with the same identifier and the same
// meaning of false.
bool TVEDRIXRemoteAdmin::RemoveRemoteSession(std::int32_t session_id) {
  auto* a = Admin();
  return a != nullptr && a->RemoveSession(session_id);
}

// Returns nothing, so a call made without a remote connection looks the same as one that was sent.
void TVEDRIXRemoteAdmin::StartRemoteServer() {
  if (auto* a = Admin()) a->StartServer();
}

void TVEDRIXRemoteAdmin::StopRemoteServer() {
  if (auto* a = Admin()) a->StopServer();
}

TDateTime TVEDRIXRemoteAdmin::GetRemoteDateTime() {
  auto* a = Admin();
  return a != nullptr ? a->GetDateTime() : 0;
}

std::string TVEDRIXRemoteAdmin::GetRemoteEngineVersion() {
  session_.CheckActive();
  return TAdminClient(session_.Remote()).GetEngineVersion();
}

// An empty string is the answer without a remote connection, and also when the server's name is
// itself empty.
std::string TVEDRIXRemoteAdmin::GetRemoteServerName() {
  auto* a = Admin();
  return a != nullptr ? a->GetServerName() : std::string();
}

std::string TVEDRIXRemoteAdmin::GetRemoteServerDescription() {
  auto* a = Admin();
  return a != nullptr ? a->GetServerDescription() : std::string();
}

std::string TVEDRIXRemoteAdmin::GetRemoteMainAddress() {
  auto* a = Admin();
  return a != nullptr ? a->GetMainAddress() : std::string();
}

// Port 0 is the fallback without a remote connection and should not be used to connect.
std::int32_t TVEDRIXRemoteAdmin::GetRemoteMainPort() {
  auto* a = Admin();
  return a != nullptr ? a->GetMainPort() : 0;
}

std::int32_t TVEDRIXRemoteAdmin::GetRemoteMainThreadCacheSize() {
  auto* a = Admin();
  return a != nullptr ? a->GetMainThreadCacheSize() : 0;
}

std::string TVEDRIXRemoteAdmin::GetRemoteAdminAddress() {
  auto* a = Admin();
  return a != nullptr ? a->GetAdminAddress() : std::string();
}

std::int32_t TVEDRIXRemoteAdmin::GetRemoteAdminPort() {
  auto* a = Admin();
  return a != nullptr ? a->GetAdminPort() : 0;
}

// Like the other numeric settings, this is requested anew on each call and not cached in the
// object.
std::int32_t TVEDRIXRemoteAdmin::GetRemoteAdminThreadCacheSize() {
  auto* a = Admin();
  return a != nullptr ? a->GetAdminThreadCacheSize() : 0;
}

}  // namespace vedrix
