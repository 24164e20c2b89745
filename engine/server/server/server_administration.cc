// The administration of the server in this process.
#include "engine/server/server/server_administration.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "engine/lib/engine_base.h"
#include "engine/server/server/admin_handlers.h"
#include "engine/server/server/database_server.h"
#include "platform/ansi_text.h"
#include "platform/system_info.h"

namespace vedrix {
namespace {

// Carries out administration operations on the server of this process. Users, databases,
// procedures, events and settings go to the server's TConfiguration; listeners, sessions and log
// records go to the server object itself. The configuration reports failure as a plain false, and
// the methods here turn that into an engine error through Raise, which does not return. Where one
// false can have two causes, as with a user's rights on a database, the owning entry is looked up
// first so that the error names the right one. The functions at the end find the server of an
// engine or build a new one.
bool IsReservedDatabaseName(const std::string& name) {
  const std::string upper = AnsiUpperText(name);
  return upper.empty() || upper == "MEMORY" || upper == "REMOTE_QUERY";
}

}  // namespace

// Reads the second number of the line and multiplies it by the page size: "5000 1200 300" with
// pages of 4096 bytes gives 1200 * 4096 = 4915200.
double ProcessMemoryUsage() {
  // /proc/self/statm: the total program size, then the resident pages.
  std::ifstream statm("/proc/self/statm");
  std::string text;
  std::getline(statm, text);
  const std::size_t blank = text.find(' ');
  // Also the path taken when the file cannot be opened, since the text then stays empty.
  if (blank == std::string::npos) return 0;
  // from_chars skips no leading blanks, so the range has to begin right at the digits; it stops by
  // itself at the next blank.
  const char* first = text.data() + blank + 1;
  const char* last = text.data() + text.size();
  std::uint64_t resident = 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which would otherwise turn into a negative size.
  if (std::from_chars(first, last, resident).ec != std::errc() || page <= 0) return 0;
  return static_cast<double>(resident) * static_cast<double>(page);
}

// Takes the context by value, so callers can pass a const or temporary one and the server's name
// is filled in here. Callers rely on this not returning: they carry on after a failed check as if
// it had succeeded.
void TServerAdministration::Raise(std::uint16_t code, TErrorContext context) const {
  context.RemoteName = server_.Name();
  GetEngineBase().RaiseError(code, context);
}

// ---- users

void TServerAdministration::GetUserNames(std::vector<std::string>& list) {
  // The configuration appends to the list without emptying it, so old names have to go first.
  list.clear();
  server_.Configuration().GetUserList(list);
}

// The configuration hands out the stored password along with the rest; it ends in a local variable
// and the caller's field is emptied, so an administrator reads back everything but the password.
void TServerAdministration::GetUser(const std::string& name, TAdminUser& user) {
  std::string password;
  if (!server_.Configuration().GetUser(name, password, user.Description, user.Administrator, user.MaxConnections))
    Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
  user.Password.clear();
}

void TServerAdministration::AddUser(const std::string& name, const std::string& password,
                                    const std::string& description, bool administrator, std::uint16_t max_connections) {
  // Checked here because the configuration itself would accept an empty name; its false then means
  // a duplicate and nothing else.
  if (name.empty()) Raise(VEDRIX_REMOTEINVUSER, {.UserName = name});
  if (!server_.Configuration().AddUser(name, password, description, administrator, max_connections))
    Raise(VEDRIX_REMOTEDUPUSER, {.UserName = name});
}

void TServerAdministration::ModifyUser(const std::string& name, const std::string& password,
                                       const std::string& description, bool administrator,
                                       std::uint16_t max_connections) {
  TConfiguration& configuration = server_.Configuration();
  std::string stored;
  std::string old_description;
  bool old_administrator = false;
  std::uint16_t old_limit = 0;
  // This first read fetches the stored password and also settles whether the user exists.
  if (!configuration.GetUser(name, stored, old_description, old_administrator, old_limit))
    Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
  // A user read back carries no password: writing it back keeps the stored one.
  if (!configuration.ModifyUser(name, password.empty() ? stored : password, description, administrator,
                                max_connections))
    Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
}

// Writes the password as given, an empty one included, whereas ModifyUser takes an empty one to
// mean no change.
void TServerAdministration::ModifyUserPassword(const std::string& name, const std::string& password) {
  if (!server_.Configuration().ModifyUserPassword(name, password)) Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
}

// Removes the user's own entry only. Entries under the same name in the user lists of databases
// and procedures stay.
void TServerAdministration::DeleteUser(const std::string& name) {
  if (!server_.Configuration().DeleteUser(name)) Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
}

// ---- databases

void TServerAdministration::GetDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  server_.Configuration().GetAllDatabaseList(list);
}

// The path comes back in its stored form, with backslashes, not as a folder of this machine.
void TServerAdministration::GetDatabase(const std::string& name, std::string& description, std::string& path) {
  if (!server_.Configuration().GetDatabase(name, description, path)) Raise(VEDRIX_REMOTENODB, {.DatabaseName = name});
}

void TServerAdministration::AddDatabase(const std::string& name, const std::string& description,
                                        const std::string& path) {
  // The comparison is made in upper case, so "Memory" is refused as well as "MEMORY". Only adding
  // needs the check, since ModifyDatabase cannot change a name.
  if (IsReservedDatabaseName(name)) Raise(VEDRIX_REMOTEINVDB, {.DatabaseName = name});
  bool directory_error = false;
  // The flag tells the two failures apart: set, the folder could not be used; clear, the name is
  // already taken.
  if (!server_.Configuration().AddDatabase(name, description, path, directory_error))
    Raise(directory_error ? VEDRIX_REMOTEINVDB : VEDRIX_REMOTEDUPDB, {.DatabaseName = name});
}

void TServerAdministration::ModifyDatabase(const std::string& name, const std::string& description,
                                           const std::string& path) {
  bool directory_error = false;
  // As in AddDatabase the flag separates the causes, but here a clear flag means that the database
  // does not exist.
  if (!server_.Configuration().ModifyDatabase(name, description, path, directory_error))
    Raise(directory_error ? VEDRIX_REMOTEINVDB : VEDRIX_REMOTENODB, {.DatabaseName = name});
}

// Drops the configuration entry together with its user list; the folder and its files are not
// touched.
void TServerAdministration::DeleteDatabase(const std::string& name) {
  if (!server_.Configuration().DeleteDatabase(name)) Raise(VEDRIX_REMOTENODB, {.DatabaseName = name});
}

void TServerAdministration::GetDatabaseUserNames(const std::string& database, std::vector<std::string>& list) {
  // Emptied before the lookup, so the list is empty too when an unknown database raises the error.
  list.clear();
  if (!server_.Configuration().GetDatabaseUserList(database, list))
    Raise(VEDRIX_REMOTENODB, {.DatabaseName = database});
}

// The configuration's GetDatabaseUser returns false both for a missing database and for a missing
// user, so the database is looked up first. The description and path are read only for that test.
void TServerAdministration::GetDatabaseUser(const std::string& database, const std::string& user,
                                            std::uint32_t& rights) {
  std::string description;
  std::string path;
  const TErrorContext context{.UserName = user, .DatabaseName = database};
  if (!server_.Configuration().GetDatabase(database, description, path)) Raise(VEDRIX_REMOTENODB, context);
  // Filled in a local first, so the caller's rights stay as they were when the error is raised.
  TDatabaseRights found = 0;
  if (!server_.Configuration().GetDatabaseUser(database, user, found)) Raise(VEDRIX_REMOTENODBUSER, context);
  rights = found;
}

void TServerAdministration::AddDatabaseUser(const std::string& database, const std::string& user,
                                            std::uint32_t rights) {
  const TErrorContext context{.UserName = user, .DatabaseName = database};
  // The checks run from the argument to the database to the duplicate, so with several causes the
  // earliest one is reported.
  if (user.empty()) Raise(VEDRIX_REMOTEINVDBUSER, context);
  std::string description;
  std::string path;
  if (!server_.Configuration().GetDatabase(database, description, path)) Raise(VEDRIX_REMOTENODB, context);
  // The database was found just above, so false is reported as a duplicate entry. The name need
  // not belong to a configured user: entries are matched against user names as patterns when
  // rights are worked out.
  if (!server_.Configuration().AddDatabaseUser(database, user, rights)) Raise(VEDRIX_REMOTEDUPDBUSER, context);
}

void TServerAdministration::ModifyDatabaseUser(const std::string& database, const std::string& user,
                                               std::uint32_t rights) {
  const TErrorContext context{.UserName = user, .DatabaseName = database};
  std::string description;
  std::string path;
  // Settles the database first, so that a false from the next call can be put down to the user.
  if (!server_.Configuration().GetDatabase(database, description, path)) Raise(VEDRIX_REMOTENODB, context);
  if (!server_.Configuration().ModifyDatabaseUser(database, user, rights)) Raise(VEDRIX_REMOTENODBUSER, context);
}

// Takes away one entry from the database's list. The user may still have rights afterwards, as an
// administrator or through another entry whose pattern matches.
void TServerAdministration::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  const TErrorContext context{.UserName = user, .DatabaseName = database};
  std::string description;
  std::string path;
  if (!server_.Configuration().GetDatabase(database, description, path)) Raise(VEDRIX_REMOTENODB, context);
  if (!server_.Configuration().DeleteDatabaseUser(database, user)) Raise(VEDRIX_REMOTENODBUSER, context);
}

// ---- procedures

void TServerAdministration::GetProcedureNames(std::vector<std::string>& list) {
  // Emptied here for the same reason as the user names: the configuration only appends.
  list.clear();
  server_.Configuration().GetAllProcedureList(list);
}

void TServerAdministration::GetProcedure(const std::string& name, std::string& description) {
  if (!server_.Configuration().GetProcedure(name, description)) Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = name});
}

void TServerAdministration::AddProcedure(const std::string& name, const std::string& description) {
  // Only an empty name is refused; procedures have no reserved names as databases do.
  if (name.empty()) Raise(VEDRIX_REMOTEINVPROC, {.ProcedureName = name});
  // With the empty name ruled out, false can only mean that the procedure already exists.
  if (!server_.Configuration().AddProcedure(name, description)) Raise(VEDRIX_REMOTEDUPPROC, {.ProcedureName = name});
}

// Replaces the description alone; the procedure's list of users is kept.
void TServerAdministration::ModifyProcedure(const std::string& name, const std::string& description) {
  if (!server_.Configuration().ModifyProcedure(name, description)) Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = name});
}

// The procedure's user list goes with its entry.
void TServerAdministration::DeleteProcedure(const std::string& name) {
  if (!server_.Configuration().DeleteProcedure(name)) Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = name});
}

// An existing procedure without users gives an empty list and no error; only an unknown procedure
// raises one.
void TServerAdministration::GetProcedureUserNames(const std::string& procedure, std::vector<std::string>& list) {
  list.clear();
  if (!server_.Configuration().GetProcedureUserList(procedure, list))
    Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = procedure});
}

// Follows GetDatabaseUser: the procedure is looked up first to choose the error, and the rights
// are handed over only when found.
void TServerAdministration::GetProcedureUser(const std::string& procedure, const std::string& user,
                                             std::uint32_t& rights) {
  const TErrorContext context{.UserName = user, .ProcedureName = procedure};
  std::string description;
  if (!server_.Configuration().GetProcedure(procedure, description)) Raise(VEDRIX_REMOTENOPROC, context);
  TProcedureRights found = 0;
  if (!server_.Configuration().GetProcedureUser(procedure, user, found)) Raise(VEDRIX_REMOTENOPROCUSER, context);
  rights = found;
}

void TServerAdministration::AddProcedureUser(const std::string& procedure, const std::string& user,
                                             std::uint32_t rights) {
  const TErrorContext context{.UserName = user, .ProcedureName = procedure};
  // An empty user name is reported ahead of an unknown procedure.
  if (user.empty()) Raise(VEDRIX_REMOTEINVPROCUSER, context);
  std::string description;
  if (!server_.Configuration().GetProcedure(procedure, description)) Raise(VEDRIX_REMOTENOPROC, context);
  if (!server_.Configuration().AddProcedureUser(procedure, user, rights)) Raise(VEDRIX_REMOTEDUPPROCUSER, context);
}

void TServerAdministration::ModifyProcedureUser(const std::string& procedure, const std::string& user,
                                                std::uint32_t rights) {
  const TErrorContext context{.UserName = user, .ProcedureName = procedure};
  std::string description;
  // Needed because the following call gives the same false for an unknown procedure and an unknown
  // user.
  if (!server_.Configuration().GetProcedure(procedure, description)) Raise(VEDRIX_REMOTENOPROC, context);
  if (!server_.Configuration().ModifyProcedureUser(procedure, user, rights)) Raise(VEDRIX_REMOTENOPROCUSER, context);
}

// Deletes the entry with exactly this name; it is not applied as a pattern to other entries.
void TServerAdministration::DeleteProcedureUser(const std::string& procedure, const std::string& user) {
  const TErrorContext context{.UserName = user, .ProcedureName = procedure};
  std::string description;
  if (!server_.Configuration().GetProcedure(procedure, description)) Raise(VEDRIX_REMOTENOPROC, context);
  if (!server_.Configuration().DeleteProcedureUser(procedure, user)) Raise(VEDRIX_REMOTENOPROCUSER, context);
}

// ---- scheduled events

void TServerAdministration::GetEventNames(std::vector<std::string>& list) {
  list.clear();
  server_.Configuration().GetEventList(list);
}

// The in-progress state is read because the configuration delivers it, but it is not passed on to
// the caller.
void TServerAdministration::GetEvent(const std::string& name, TEventSettings& event, double& last_run) {
  bool in_progress = false;
  if (!server_.Configuration().GetEvent(name, event, last_run, in_progress))
    Raise(VEDRIX_REMOTENOEVENT, {.EventName = name});
}

// The settings are stored as given. An event whose run type is none of the known ones is accepted
// and then never found due by IsEventDue.
void TServerAdministration::AddEvent(const std::string& name, const TEventSettings& event) {
  if (name.empty()) Raise(VEDRIX_REMOTEINVEVENT, {.EventName = name});
  if (!server_.Configuration().AddEvent(name, event)) Raise(VEDRIX_REMOTEDUPEVENT, {.EventName = name});
}

// Changes the schedule only: the last run and a run in progress are kept, so the new interval
// still counts from the last completed run.
void TServerAdministration::ModifyEvent(const std::string& name, const TEventSettings& event) {
  if (!server_.Configuration().ModifyEvent(name, event)) Raise(VEDRIX_REMOTENOEVENT, {.EventName = name});
}

// Does not stop a run that is going on. When that run ends, the configuration no longer finds the
// event and leaves its result unrecorded.
void TServerAdministration::DeleteEvent(const std::string& name) {
  if (!server_.Configuration().DeleteEvent(name)) Raise(VEDRIX_REMOTENOEVENT, {.EventName = name});
}

// ---- settings

void TServerAdministration::GetConfig(TServerSettings& settings) {
  // One copy taken under the configuration's lock, so the settings and both address lists belong
  // to the same state.
  const TServerSettings current = server_.Configuration().GetServer();
  // The caller's own addresses are kept and put ahead of the stored ones: a list holding A read
  // against a stored B comes back as A, B. They have to be moved out before the assignment below
  // replaces them. A caller that wants just the stored addresses passes empty lists.
  std::vector<std::string> allowed = std::move(settings.AuthAddresses);
  std::vector<std::string> blocked = std::move(settings.BlockAddresses);
  settings = current;
  allowed.insert(allowed.end(), current.AuthAddresses.begin(), current.AuthAddresses.end());
  blocked.insert(blocked.end(), current.BlockAddresses.begin(), current.BlockAddresses.end());
  settings.AuthAddresses = std::move(allowed);
  settings.BlockAddresses = std::move(blocked);
}

void TServerAdministration::ModifyConfig(const TServerSettings& settings) {
  TServerSettings stored = settings;
  // A timeout below the minimum is raised to it rather than refused, so reading the settings back
  // can show a larger value than was written.
  stored.ConnectTimeout = std::max(stored.ConnectTimeout, kMinConnectTimeout);
  server_.Configuration().ModifyServer(stored);
  // The sweep waits anew with the new interval from now on.
  server_.RestartDeadSessionTimer();
}

// ---- the server

std::int32_t TServerAdministration::GetLogCount() { return server_.LogCount(); }

// The server keeps log records as bytes; they are decoded here into the structure the caller sees.
TDataLogRecord TServerAdministration::GetLogRecord(std::int32_t number) {
  return DecodeLogRecord(server_.LogRecordBytes(number));
}

// Acts on the main listener only, and StartMainServer in the class forwards here. The admin
// listener has its own pair of calls below.
void TServerAdministration::StartServer() { server_.StartMainServer(); }
void TServerAdministration::StopServer() { server_.StopMainServer(); }
void TServerAdministration::StartAdminServer() { server_.StartAdminServer(); }
void TServerAdministration::StopAdminServer() { server_.StopAdminServer(); }
std::int32_t TServerAdministration::GetMainPort() const { return server_.MainPort(); }
std::int32_t TServerAdministration::GetAdminPort() const { return server_.AdminPort(); }
double TServerAdministration::GetUTCDateTime() { return GetUTCNow(); }
std::int64_t TServerAdministration::GetUpTime() { return server_.GetUpTime(); }
double TServerAdministration::GetMemoryUsage() { return ProcessMemoryUsage(); }
std::int32_t TServerAdministration::GetSessionCount() { return server_.SessionCount(); }
std::int32_t TServerAdministration::GetConnectedSessionCount() { return server_.ConnectedSessionCount(); }

// Looks among the sessions of the main server, not those of the admin server. The record is filled
// in a local first, so info is unchanged when the result is false.
bool TServerAdministration::GetSessionInfo(std::int32_t number, TServerSessionInfo& info) {
  TServerSessionInfo found;
  if (!server_.Sessions(TServerKind::kMain).Info(number, found)) return false;
  info = found;
  return true;
}

bool TServerAdministration::DisconnectSession(std::int32_t id) {
  return server_.Sessions(TServerKind::kMain).Disconnect(id, nullptr);
}

bool TServerAdministration::RemoveSession(std::int32_t id) {
  return server_.Sessions(TServerKind::kMain).Remove(id, nullptr);
}

// An engine without a server gives null here, because the dynamic_cast in AsDataServer passes a
// null pointer through; a server of another class gives null as well.
TDataServer* ServerOf(TDataEngine& engine) { return AsDataServer(engine.Server()); }

TDataServer* AsDataServer(TDataServerBase* server) { return dynamic_cast<TDataServer*>(server); }

// The admin listener is started before the main one. If either start throws, the unique_ptr
// destroys the half-started server and the exception reaches the caller.
std::unique_ptr<TDataServerBase> CreateDatabaseServer(const TServerParams& params) {
  auto server = std::make_unique<TDataServer>(GetDataEngine(), params);
  server->StartAdminServer();
  server->StartMainServer();
  return server;
}

}  // namespace vedrix
