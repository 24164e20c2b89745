// The administration of this process's database server.
#include "engine/components/server_control.h"

#include "engine/components/engine_instance.h"
#include "engine/server/server_administration.h"

namespace vedrix {

IServerAdministration* TVEDRIXServerControl::Admin() {
  instance_.CheckActive();
  TDataServer* server = ServerOf(instance_.Handle());
  if (server == nullptr) return nullptr;
  admin_ = std::make_unique<TServerAdministration>(*server);
  return admin_.get();
}

void TVEDRIXServerControl::GetServerUserNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetUserNames(list);
}

void TVEDRIXServerControl::GetServerUser(const std::string& user_name, std::string& user_password,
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

void TVEDRIXServerControl::AddServerUser(const std::string& user_name, const std::string& user_password,
                                         const std::string& user_description, bool is_administrator,
                                         std::uint16_t max_connections) {
  if (auto* a = Admin()) a->AddUser(user_name, user_password, user_description, is_administrator, max_connections);
}

void TVEDRIXServerControl::ModifyServerUser(const std::string& user_name, const std::string& user_password,
                                            const std::string& user_description, bool is_administrator,
                                            std::uint16_t max_connections) {
  if (auto* a = Admin()) a->ModifyUser(user_name, user_password, user_description, is_administrator, max_connections);
}

void TVEDRIXServerControl::ModifyServerUserPassword(const std::string& user_name, const std::string& user_password) {
  if (auto* a = Admin()) a->ModifyUserPassword(user_name, user_password);
}

void TVEDRIXServerControl::DeleteServerUser(const std::string& user_name) {
  if (auto* a = Admin()) a->DeleteUser(user_name);
}

void TVEDRIXServerControl::GetServerDatabaseNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetDatabaseNames(list);
}

void TVEDRIXServerControl::GetServerDatabase(const std::string& database_name, std::string& database_description,
                                             std::string& server_path) {
  if (auto* a = Admin()) a->GetDatabase(database_name, database_description, server_path);
}

void TVEDRIXServerControl::AddServerDatabase(const std::string& database_name, const std::string& database_description,
                                             const std::string& server_path) {
  if (auto* a = Admin()) a->AddDatabase(database_name, database_description, server_path);
}

void TVEDRIXServerControl::ModifyServerDatabase(const std::string& database_name,
                                                const std::string& database_description,
                                                const std::string& server_path) {
  if (auto* a = Admin()) a->ModifyDatabase(database_name, database_description, server_path);
}

void TVEDRIXServerControl::DeleteServerDatabase(const std::string& database_name) {
  if (auto* a = Admin()) a->DeleteDatabase(database_name);
}

void TVEDRIXServerControl::GetServerDatabaseUserNames(const std::string& database_name,
                                                      std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetDatabaseUserNames(database_name, list);
}

void TVEDRIXServerControl::GetServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                                 TDatabaseRights& user_rights) {
  if (auto* a = Admin()) {
    std::uint32_t rights = 0;
    a->GetDatabaseUser(database_name, authorized_user, rights);
    user_rights = WordToDatabaseRights(static_cast<std::uint16_t>(rights));
  }
}

void TVEDRIXServerControl::AddServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                                 const TDatabaseRights& rights_to_assign) {
  if (auto* a = Admin()) a->AddDatabaseUser(database_name, authorized_user, DatabaseRightsToWord(rights_to_assign));
}

void TVEDRIXServerControl::ModifyServerDatabaseUser(const std::string& database_name,
                                                    const std::string& authorized_user,
                                                    const TDatabaseRights& rights_to_assign) {
  if (auto* a = Admin()) a->ModifyDatabaseUser(database_name, authorized_user, DatabaseRightsToWord(rights_to_assign));
}

void TVEDRIXServerControl::DeleteServerDatabaseUser(const std::string& database_name,
                                                    const std::string& authorized_user) {
  if (auto* a = Admin()) a->DeleteDatabaseUser(database_name, authorized_user);
}

void TVEDRIXServerControl::GetServerProcedureNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetProcedureNames(list);
}

void TVEDRIXServerControl::GetServerProcedure(const std::string& procedure_name, std::string& procedure_description) {
  if (auto* a = Admin()) a->GetProcedure(procedure_name, procedure_description);
}

void TVEDRIXServerControl::AddServerProcedure(const std::string& procedure_name,
                                              const std::string& procedure_description) {
  if (auto* a = Admin()) a->AddProcedure(procedure_name, procedure_description);
}

void TVEDRIXServerControl::ModifyServerProcedure(const std::string& procedure_name,
                                                 const std::string& procedure_description) {
  if (auto* a = Admin()) a->ModifyProcedure(procedure_name, procedure_description);
}

void TVEDRIXServerControl::DeleteServerProcedure(const std::string& procedure_name) {
  if (auto* a = Admin()) a->DeleteProcedure(procedure_name);
}

void TVEDRIXServerControl::GetServerProcedureUserNames(const std::string& procedure_name,
                                                       std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetProcedureUserNames(procedure_name, list);
}

void TVEDRIXServerControl::GetServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                                  TProcedureRights& user_rights) {
  if (auto* a = Admin()) {
    std::uint32_t rights = 0;
    a->GetProcedureUser(procedure_name, authorized_user, rights);
    user_rights = ByteToProcedureRights(static_cast<std::uint8_t>(rights));
  }
}

void TVEDRIXServerControl::AddServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                                  const TProcedureRights& rights_to_assign) {
  if (auto* a = Admin()) a->AddProcedureUser(procedure_name, authorized_user, ProcedureRightsToByte(rights_to_assign));
}

void TVEDRIXServerControl::ModifyServerProcedureUser(const std::string& procedure_name,
                                                     const std::string& authorized_user,
                                                     const TProcedureRights& rights_to_assign) {
  if (auto* a = Admin())
    a->ModifyProcedureUser(procedure_name, authorized_user, ProcedureRightsToByte(rights_to_assign));
}

void TVEDRIXServerControl::DeleteServerProcedureUser(const std::string& procedure_name,
                                                     const std::string& authorized_user) {
  if (auto* a = Admin()) a->DeleteProcedureUser(procedure_name, authorized_user);
}

void TVEDRIXServerControl::GetServerEventNames(std::vector<std::string>& list) {
  auto* a = Admin();
  list.clear();
  if (a != nullptr) a->GetEventNames(list);
}

void TVEDRIXServerControl::GetServerEvent(const std::string& event_name, TEventSchedule& event,
                                          TDateTime& event_last_run) {
  if (auto* a = Admin()) {
    TEventSettings settings;
    double last_run = 0;
    a->GetEvent(event_name, settings, last_run);
    event = ScheduleFromEngine(settings);
    event_last_run = last_run;
  }
}

void TVEDRIXServerControl::AddServerEvent(const std::string& event_name, const TEventSchedule& event) {
  if (auto* a = Admin()) a->AddEvent(event_name, ScheduleToEngine(event));
}

void TVEDRIXServerControl::ModifyServerEvent(const std::string& event_name, const TEventSchedule& event) {
  if (auto* a = Admin()) a->ModifyEvent(event_name, ScheduleToEngine(event));
}

void TVEDRIXServerControl::DeleteServerEvent(const std::string& event_name) {
  if (auto* a = Admin()) a->DeleteEvent(event_name);
}

void TVEDRIXServerControl::GetServerConfig(TServerSettingsSnapshot& config) {
  if (auto* a = Admin()) a->GetConfig(config);
}

void TVEDRIXServerControl::ModifyServerConfig(const TServerSettingsSnapshot& config) {
  if (auto* a = Admin()) a->ModifyConfig(config);
}

std::int32_t TVEDRIXServerControl::GetServerLogCount() {
  auto* a = Admin();
  return a != nullptr ? a->GetLogCount() : 0;
}

TDataLogRecord TVEDRIXServerControl::GetServerLogRecord(std::int32_t number) {
  auto* a = Admin();
  return a != nullptr ? a->GetLogRecord(number) : TDataLogRecord{};
}

TDateTime TVEDRIXServerControl::GetServerUTCDateTime() {
  auto* a = Admin();
  return a != nullptr ? a->GetUTCDateTime() : 0;
}

std::int64_t TVEDRIXServerControl::GetServerUpTime() {
  auto* a = Admin();
  return a != nullptr ? a->GetUpTime() : 0;
}

double TVEDRIXServerControl::GetServerMemoryUsage() {
  auto* a = Admin();
  return a != nullptr ? a->GetMemoryUsage() : 0;
}

std::int32_t TVEDRIXServerControl::GetServerSessionCount() {
  auto* a = Admin();
  return a != nullptr ? a->GetSessionCount() : 0;
}

std::int32_t TVEDRIXServerControl::GetServerConnectedSessionCount() {
  auto* a = Admin();
  return a != nullptr ? a->GetConnectedSessionCount() : 0;
}

bool TVEDRIXServerControl::GetServerSessionInfo(std::int32_t session_num, std::int32_t& session_id,
                                                TDateTime& created_on, TDateTime& last_connected_on,
                                                std::string& user_name, std::string& user_address,
                                                bool& is_encrypted_session, std::string& last_user_address) {
  auto* a = Admin();
  TServerSessionInfo info;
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

bool TVEDRIXServerControl::DisconnectServerSession(std::int32_t session_id) {
  auto* a = Admin();
  return a != nullptr && a->DisconnectSession(session_id);
}

bool TVEDRIXServerControl::RemoveServerSession(std::int32_t session_id) {
  auto* a = Admin();
  return a != nullptr && a->RemoveSession(session_id);
}

void TVEDRIXServerControl::StartAdminServer() {
  if (auto* a = static_cast<TServerAdministration*>(Admin())) a->StartAdminServer();
}

void TVEDRIXServerControl::StopAdminServer() {
  if (auto* a = static_cast<TServerAdministration*>(Admin())) a->StopAdminServer();
}

void TVEDRIXServerControl::StartMainServer() {
  if (auto* a = Admin()) a->StartServer();
}

void TVEDRIXServerControl::StopMainServer() {
  if (auto* a = Admin()) a->StopServer();
}

}  // namespace vedrix
