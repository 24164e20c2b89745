// The administration of this process's database server, through the engine
// object's administration facade.
#include "engine/components/server_control.h"

#include "engine/components/engine_instance.h"

namespace vedrix {

// Forwards administration calls to the engine object of this process. Nearly every method goes
// through Engine(), which checks for an active engine and returns the engine object; the two log
// methods go through Server() instead and read the server's own store. Names, texts and settings
// pass unchanged, while rights and event schedules are converted between the component types and
// the engine's forms on the way. No engine or server pointer is kept between calls, so each call
// works on whatever engine is active at that moment.
TDataEngine& TVEDRIXServerControl::Engine() {
  instance_.CheckActive();
  return instance_.Handle();
}

// The check comes before Handle() so that an inactive engine raises instead of being asked for its
// server. Callers must test the result for null.
TDataServerBase* TVEDRIXServerControl::Server() {
  instance_.CheckActive();
  return instance_.Handle().Server();
}

// The list goes to the facade as it is; nothing is cleared here, so its final content is entirely
// the facade's doing. The other name lists work the same way.
void TVEDRIXServerControl::GetServerUserNames(std::vector<std::string>& list) {
  Engine().GetServerUserNames(list);
}

// The facade writes the caller's variables directly. With nothing to convert, no IsServer() test
// is needed here, unlike in the rights and event getters.
void TVEDRIXServerControl::GetServerUser(const std::string& user_name, std::string& user_password,
                                         std::string& user_description, bool& is_administrator,
                                         std::uint16_t& max_connections) {
  Engine().GetServerUser(user_name, user_password, user_description, is_administrator, max_connections);
}

// The three strings share a type, so swapping two of them would still compile; keep the order
// name, password, description.
void TVEDRIXServerControl::AddServerUser(const std::string& user_name, const std::string& user_password,
                                         const std::string& user_description, bool is_administrator,
                                         std::uint16_t max_connections) {
  Engine().AddServerUser(user_name, user_password, user_description, is_administrator, max_connections);
}

void TVEDRIXServerControl::ModifyServerUser(const std::string& user_name, const std::string& user_password,
                                            const std::string& user_description, bool is_administrator,
                                            std::uint16_t max_connections) {
  Engine().ModifyServerUser(user_name, user_password, user_description, is_administrator, max_connections);
}

// Changes the password without needing the description, administrator flag and connection limit
// that ModifyServerUser asks for.
void TVEDRIXServerControl::ModifyServerUserPassword(const std::string& user_name, const std::string& user_password) {
  Engine().ModifyServerUserPassword(user_name, user_password);
}

void TVEDRIXServerControl::DeleteServerUser(const std::string& user_name) { Engine().DeleteServerUser(user_name); }

void TVEDRIXServerControl::GetServerDatabaseNames(std::vector<std::string>& list) {
  Engine().GetServerDatabaseNames(list);
}

void TVEDRIXServerControl::GetServerDatabase(const std::string& database_name, std::string& database_description,
                                             std::string& server_path) {
  Engine().GetServerDatabase(database_name, database_description, server_path);
}

// Again three strings of one type in a row: name, description, path.
void TVEDRIXServerControl::AddServerDatabase(const std::string& database_name, const std::string& database_description,
                                             const std::string& server_path) {
  Engine().AddServerDatabase(database_name, database_description, server_path);
}

void TVEDRIXServerControl::ModifyServerDatabase(const std::string& database_name,
                                                const std::string& database_description,
                                                const std::string& server_path) {
  Engine().ModifyServerDatabase(database_name, database_description, server_path);
}

void TVEDRIXServerControl::DeleteServerDatabase(const std::string& database_name) {
  Engine().DeleteServerDatabase(database_name);
}

void TVEDRIXServerControl::GetServerDatabaseUserNames(const std::string& database_name,
                                                      std::vector<std::string>& list) {
  Engine().GetServerDatabaseUserNames(database_name, list);
}

// Fetches the rights as a number and unpacks them into the caller's structure. The output is
// assigned last, so if the facade raises, user_rights keeps its earlier value.
void TVEDRIXServerControl::GetServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                                 TDatabaseRights& user_rights) {
  TDataEngine& engine = Engine();
  // On a client engine the facade would leave the local number at 0, and converting that would
  // overwrite the caller's rights with a made-up answer. Returning early leaves them as they were.
  if (!engine.IsServer()) return;
  std::uint32_t rights = 0;
  engine.GetServerDatabaseUser(database_name, authorized_user, rights);
  // The facade reports 32 bits but database rights use the low 16, so the cast drops the rest:
  // 0x00012345 becomes 0x2345.
  user_rights = WordToDatabaseRights(static_cast<std::uint16_t>(rights));
}

void TVEDRIXServerControl::AddServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                                 const TDatabaseRights& rights_to_assign) {
  // Packs the rights with the inverse of the conversion in GetServerDatabaseUser. No IsServer()
  // test is needed: on a client engine the packed word goes to a facade that does nothing.
  Engine().AddServerDatabaseUser(database_name, authorized_user, DatabaseRightsToWord(rights_to_assign));
}

void TVEDRIXServerControl::ModifyServerDatabaseUser(const std::string& database_name,
                                                    const std::string& authorized_user,
                                                    const TDatabaseRights& rights_to_assign) {
  Engine().ModifyServerDatabaseUser(database_name, authorized_user, DatabaseRightsToWord(rights_to_assign));
}

void TVEDRIXServerControl::DeleteServerDatabaseUser(const std::string& database_name,
                                                    const std::string& authorized_user) {
  Engine().DeleteServerDatabaseUser(database_name, authorized_user);
}

void TVEDRIXServerControl::GetServerProcedureNames(std::vector<std::string>& list) {
  Engine().GetServerProcedureNames(list);
}

void TVEDRIXServerControl::GetServerProcedure(const std::string& procedure_name, std::string& procedure_description) {
  Engine().GetServerProcedure(procedure_name, procedure_description);
}

void TVEDRIXServerControl::AddServerProcedure(const std::string& procedure_name,
                                              const std::string& procedure_description) {
  Engine().AddServerProcedure(procedure_name, procedure_description);
}

void TVEDRIXServerControl::ModifyServerProcedure(const std::string& procedure_name,
                                                 const std::string& procedure_description) {
  Engine().ModifyServerProcedure(procedure_name, procedure_description);
}

void TVEDRIXServerControl::DeleteServerProcedure(const std::string& procedure_name) {
  Engine().DeleteServerProcedure(procedure_name);
}

void TVEDRIXServerControl::GetServerProcedureUserNames(const std::string& procedure_name,
                                                       std::vector<std::string>& list) {
  Engine().GetServerProcedureUserNames(procedure_name, list);
}

// Follows the same steps as GetServerDatabaseUser, including the early return that leaves
// user_rights untouched on a client engine.
void TVEDRIXServerControl::GetServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                                  TProcedureRights& user_rights) {
  TDataEngine& engine = Engine();
  if (!engine.IsServer()) return;
  std::uint32_t rights = 0;
  engine.GetServerProcedureUser(procedure_name, authorized_user, rights);
  // Procedure rights fit in one byte, against two for a database, so only the low 8 bits count:
  // 0x0134 becomes 0x34. Using the database conversion here would misread them.
  user_rights = ByteToProcedureRights(static_cast<std::uint8_t>(rights));
}

void TVEDRIXServerControl::AddServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                                  const TProcedureRights& rights_to_assign) {
  // Packs to a byte, matching what GetServerProcedureUser unpacks; the two conversions must stay a
  // pair.
  Engine().AddServerProcedureUser(procedure_name, authorized_user, ProcedureRightsToByte(rights_to_assign));
}

void TVEDRIXServerControl::ModifyServerProcedureUser(const std::string& procedure_name,
                                                     const std::string& authorized_user,
                                                     const TProcedureRights& rights_to_assign) {
  Engine().ModifyServerProcedureUser(procedure_name, authorized_user, ProcedureRightsToByte(rights_to_assign));
}

void TVEDRIXServerControl::DeleteServerProcedureUser(const std::string& procedure_name,
                                                     const std::string& authorized_user) {
  Engine().DeleteServerProcedureUser(procedure_name, authorized_user);
}

void TVEDRIXServerControl::GetServerEventNames(std::vector<std::string>& list) { Engine().GetServerEventNames(list); }

// Reads into local variables first and converts afterwards, so the caller's schedule and last run
// time stay unchanged if the facade raises.
void TVEDRIXServerControl::GetServerEvent(const std::string& event_name, TEventSchedule& event,
                                          TDateTime& event_last_run) {
  TDataEngine& engine = Engine();
  // Without this return a client engine would hand back a default schedule and a last run of 0 as
  // if they had been read from a server.
  if (!engine.IsServer()) return;
  TEventSettings settings;
  double last_run = 0;
  engine.GetServerEvent(event_name, settings, last_run);
  event = ScheduleFromEngine(settings);
  event_last_run = last_run;
}

// Engine() runs before the test, so an inactive engine still raises. On a client engine the
// schedule is then not even converted.
void TVEDRIXServerControl::AddServerEvent(const std::string& event_name, const TEventSchedule& event) {
  TDataEngine& engine = Engine();
  if (engine.IsServer()) engine.AddServerEvent(event_name, ScheduleToEngine(event));
}

void TVEDRIXServerControl::ModifyServerEvent(const std::string& event_name, const TEventSchedule& event) {
  TDataEngine& engine = Engine();
  if (engine.IsServer()) engine.ModifyServerEvent(event_name, ScheduleToEngine(event));
}

void TVEDRIXServerControl::DeleteServerEvent(const std::string& event_name) {
  Engine().DeleteServerEvent(event_name);
}

// TServerSettings is used on both sides of the facade, so settings need no conversion, unlike
// rights and schedules.
void TVEDRIXServerControl::GetServerConfig(TServerSettings& config) { Engine().GetServerConfig(config); }

void TVEDRIXServerControl::ModifyServerConfig(const TServerSettings& config) {
  Engine().ModifyServerConfig(config);
}

// The log is not part of the engine object's facade: the server's own log
// store answers.
std::int32_t TVEDRIXServerControl::GetServerLogCount() {
  // Null means a client engine, which has no log to count and so answers 0.
  const TDataServerBase* server = Server();
  return server != nullptr ? server->LogCount() : 0;
}

// The store hands out a record as raw bytes, decoded here into the structure. The number is passed
// on without a range check in this method. A client engine gets a value-initialized record, so
// callers can't tell it from a real one by an error.
TDataLogRecord TVEDRIXServerControl::GetServerLogRecord(std::int32_t number) {
  const TDataServerBase* server = Server();
  return server != nullptr ? DecodeLogRecord(server->LogRecordBytes(number)) : TDataLogRecord{};
}

TDateTime TVEDRIXServerControl::GetServerUTCDateTime() { return Engine().GetServerUTCDateTime(); }

std::int64_t TVEDRIXServerControl::GetServerUpTime() { return Engine().GetServerUpTime(); }

double TVEDRIXServerControl::GetServerMemoryUsage() { return Engine().GetServerMemoryUsage(); }

std::int32_t TVEDRIXServerControl::GetServerSessionCount() { return Engine().GetServerSessionCount(); }

std::int32_t TVEDRIXServerControl::GetServerConnectedSessionCount() {
  return Engine().GetServerConnectedSessionCount();
}

// Gathers the facade's answer in one structure, then spreads it over the separate outputs.
bool TVEDRIXServerControl::GetServerSessionInfo(std::int32_t session_num, std::int32_t& session_id,
                                                TDateTime& created_on, TDateTime& last_connected_on,
                                                std::string& user_name, std::string& user_address,
                                                bool& is_encrypted_session, std::string& last_user_address) {
  TServerSessionInfo info;
  // A false answer leaves every output as the caller had it, so read them only after true.
  if (!Engine().GetServerSessionInfo(session_num, info)) return false;
  // This id, not session_num, is what DisconnectServerSession and RemoveServerSession take.
  session_id = info.Id;
  created_on = info.Created;
  last_connected_on = info.LastConnected;
  user_name = info.UserName;
  user_address = info.UserAddress;
  is_encrypted_session = info.Encrypted;
  last_user_address = info.LastAddress;
  return true;
}

// The facade's answer is returned unchanged, so callers should check it: false comes without an
// exception, as on a client engine.
bool TVEDRIXServerControl::DisconnectServerSession(std::int32_t session_id) {
  return Engine().DisconnectServerSession(session_id);
}

bool TVEDRIXServerControl::RemoveServerSession(std::int32_t session_id) {
  return Engine().RemoveServerSession(session_id);
}

// Activating the engine already starts both listeners, so this serves to bring the admin listener
// back after StopAdminServer.
void TVEDRIXServerControl::StartAdminServer() { Engine().StartAdminServer(); }

void TVEDRIXServerControl::StopAdminServer() { Engine().StopAdminServer(); }

// The main listener is switched separately from the admin one; nothing here ties the two together
// or sets an order between them.
void TVEDRIXServerControl::StartMainServer() { Engine().StartMainServer(); }

void TVEDRIXServerControl::StopMainServer() { Engine().StopMainServer(); }

}  // namespace vedrix
