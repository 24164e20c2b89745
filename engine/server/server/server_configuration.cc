// The configuration model's operations.
#include "engine/server/server/server_configuration.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vedrix {
namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// Holds the server's configuration in memory and answers questions about it: users, databases,
// procedures, scheduled events and server settings. The public operations here take the recursive
// lock section_, find their entry by name and return false when it is missing or, on adding,
// already there. Changes to stored settings end in Changed, which writes the file while the lock
// is still held; connection counts and the marks of running events are changed without it. Rights
// are worked out in one place for each kind, with administrators passing and others matched by
// pattern. Database paths are stored with backslashes and turned into local folders when used.
std::string BackslashPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The stored path as a folder of this machine, made absolute.
std::filesystem::path AbsoluteFolder(const std::string& stored) {
  std::string path = stored;
  // On a POSIX system a backslash is an ordinary character of a file name, so without this
  // "data\sales" would be one folder name instead of two levels.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // A relative path is resolved against the current directory of the process; if that fails, the
  // path is used as it stands.
  return error ? std::filesystem::path(path) : absolute;
}

// An empty path passes; otherwise the folder must exist or be created.
bool FolderUsable(const std::string& data_path) {
  if (data_path.empty()) return true;
  const auto folder = AbsoluteFolder(data_path);
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  // The return value is not used, since create_directories also returns false when there was
  // nothing to create. The test that follows decides, and it fails too when a plain file has the
  // name.
  std::filesystem::create_directories(folder, error);
  return !error && std::filesystem::is_directory(folder, error);
}

std::string SystemTemporaryFolder() {
  // The overload with an error code reports a missing or unusable temporary folder instead of
  // throwing, and /tmp takes its place.
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : folder.string();
}

template <typename T>
void AppendNames(const TNamedList<T>& list, std::vector<std::string>& out) {
  // Appends without clearing, so a caller can gather several lists and one that wants a fresh list
  // has to empty it first.
  for (const auto& entry : list) out.push_back(entry.first);
}

}  // namespace

// The cipher is built from password_, and members are initialized in the order of their
// declaration, so password_ has to stay declared ahead of cipher_. Nothing is read from the file
// here; the only setting filled in is the temporary folder.
TConfiguration::TConfiguration(std::string file_name, TConfigurationLog log)
    : file_name_(std::move(file_name)),
      log_(std::move(log)),
      password_(kDefaultConfigurationPassword),
      cipher_(std::make_unique<TWireCipher>(password_)) {
  data_.Server.TempDirectory = SystemTemporaryFolder();
}

// Called at the end of a change with section_ still held, so no other thread's change can come
// between the change and the writing of the file.
void TConfiguration::Changed() {
  is_dirty_ = true;
  WriteToFile();
}

void TConfiguration::Log(const std::string& text) const {
  // The log function is optional; calling an empty std::function would throw.
  if (log_) log_(text);
}

bool TConfiguration::IsDirty() const {
  TGuard guard(section_);
  return is_dirty_;
}

// Returns a full copy, which stays consistent while other threads go on changing the
// configuration.
TConfigurationData TConfiguration::Snapshot() const {
  TGuard guard(section_);
  return data_;
}

// ---- Users

bool TConfiguration::AddUser(const std::string& user_name, const std::string& user_password,
                             const std::string& user_description, bool is_administrator, std::uint16_t max_connect) {
  TGuard guard(section_);
  // A name already taken leaves the existing user as it is, and nothing is written.
  if (data_.Users.contains(user_name)) return false;
  data_.Users.emplace(user_name, TConfigUser{.Password = user_password,
                                             .Description = user_description,
                                             .Administrator = is_administrator,
                                             .MaxConnections = max_connect});
  Changed();
  return true;
}

// Sets the fields one by one instead of replacing the entry, so the user's count of current
// connections survives. The password is stored as given, even when empty; keeping the old one is
// up to the caller.
bool TConfiguration::ModifyUser(const std::string& user_name, const std::string& user_password,
                                const std::string& user_description, bool is_administrator,
                                std::uint16_t max_connect) {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_name);
  if (it == data_.Users.end()) return false;
  it->second.Password = user_password;
  it->second.Description = user_description;
  it->second.Administrator = is_administrator;
  it->second.MaxConnections = max_connect;
  Changed();
  return true;
}

bool TConfiguration::ModifyUserPassword(const std::string& user_name, const std::string& user_password) {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_name);
  if (it == data_.Users.end()) return false;
  it->second.Password = user_password;
  Changed();
  return true;
}

// The count of open connections goes with the entry, and a later DisconnectUser for this name
// finds nothing and does nothing. Rights granted under the name elsewhere remain.
bool TConfiguration::DeleteUser(const std::string& user_name) {
  TGuard guard(section_);
  if (data_.Users.erase(user_name) == 0) return false;
  Changed();
  return true;
}

// Hands out the stored password too, so a caller that passes the user on has to drop it, as
// TServerAdministration::GetUser does. On false the output arguments are unchanged.
bool TConfiguration::GetUser(const std::string& user_name, std::string& user_password,
                             std::string& user_description, bool& is_administrator,
                             std::uint16_t& max_connect) const {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_name);
  if (it == data_.Users.end()) return false;
  user_password = it->second.Password;
  user_description = it->second.Description;
  is_administrator = it->second.Administrator;
  max_connect = it->second.MaxConnections;
  return true;
}

void TConfiguration::GetUserList(std::vector<std::string>& list) const {
  TGuard guard(section_);
  AppendNames(data_.Users, list);
}

// An unknown user and a wrong password give the same false. No connection is counted here;
// CheckUserMaxConnections does that.
bool TConfiguration::LoginUser(const std::string& user_to_login, const std::string& password_to_use) const {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_to_login);
  return it != data_.Users.end() && it->second.Password == password_to_use;
}

// An unknown user counts as no administrator, so the rights functions can ask about any name.
bool TConfiguration::CheckForAdministrator(const std::string& user_name) const {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_name);
  return it != data_.Users.end() && it->second.Administrator;
}

// Not a mere check: true also takes one connection, which has to be given back by one call of
// DisconnectUser.
bool TConfiguration::CheckUserMaxConnections(const std::string& user_name) {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_name);
  if (it == data_.Users.end()) return false;
  // With a limit of 2 the first two calls raise the count to 1 and 2, and the third is refused
  // because 2 + 1 > 2. A limit of 0 refuses each call.
  if (it->second.CurConnections + 1 > it->second.MaxConnections) return false;
  ++it->second.CurConnections;
  return true;
}

void TConfiguration::DisconnectUser(const std::string& user_name) {
  TGuard guard(section_);
  const auto it = data_.Users.find(user_name);
  // The count stops at 0, so an extra call, or one for a user deleted and added again, cannot take
  // it below.
  if (it != data_.Users.end() && it->second.CurConnections > 0) --it->second.CurConnections;
}

// ---- Databases

bool TConfiguration::AddDatabase(const std::string& database_name, const std::string& database_description,
                                 const std::string& data_path, bool& directory_error) {
  TGuard guard(section_);
  // Reset first, because callers read false together with a clear flag as a name that is already
  // taken.
  directory_error = false;
  if (data_.Databases.contains(database_name)) return false;
  // Tested after the name, as this may create the folder: a refused duplicate leaves nothing
  // behind on disk.
  if (!FolderUsable(data_path)) {
    directory_error = true;
    return false;
  }
  data_.Databases.emplace(database_name,
                          TConfigDatabase{.Path = BackslashPath(data_path), .Description = database_description});
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(const std::string& database_name, const std::string& database_description,
                                    const std::string& data_path, bool& directory_error) {
  TGuard guard(section_);
  directory_error = false;
  // An unknown database returns with the flag clear, which callers use to tell it from a folder
  // that cannot be used.
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  if (!FolderUsable(data_path)) {
    directory_error = true;
    return false;
  }
  // Nothing is changed until the folder has passed, so a failure keeps the old description and
  // path. The user list is kept, and files in the old folder are not moved.
  it->second.Description = database_description;
  it->second.Path = BackslashPath(data_path);
  Changed();
  return true;
}

// Erases the entry with its user list; the data folder stays on disk.
bool TConfiguration::DeleteDatabase(const std::string& database_name) {
  TGuard guard(section_);
  if (data_.Databases.erase(database_name) == 0) return false;
  Changed();
  return true;
}

// Gives the path as stored, with backslashes. CheckForDatabase gives the form that can be opened
// on this machine.
bool TConfiguration::GetDatabase(const std::string& database_name, std::string& database_description,
                                 std::string& data_path) const {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  database_description = it->second.Description;
  data_path = it->second.Path;
  return true;
}

void TConfiguration::GetAllDatabaseList(std::vector<std::string>& list) const {
  TGuard guard(section_);
  AppendNames(data_.Databases, list);
}

void TConfiguration::GetDatabaseList(const std::string& user_name, bool check_for_admin,
                                     std::vector<std::string>& list) const {
  TGuard guard(section_);
  for (const auto& [name, database] : data_.Databases) {
    // With check_for_admin false each database is listed whoever the user is; with true only those
    // the user may read, which for an administrator is all of them. GetDatabaseRights takes
    // section_ again, which works only because the mutex is recursive.
    if (!check_for_admin || (GetDatabaseRights(user_name, name) & RightBit(TDatabaseRight::drRead)) != 0) {
      list.push_back(name);
    }
  }
}

// False means an unknown database; a database without users gives true and adds no names.
bool TConfiguration::GetDatabaseUserList(const std::string& database_name, std::vector<std::string>& list) const {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  AppendNames(it->second.AuthorizedUsers, list);
  return true;
}

bool TConfiguration::AddDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                     TDatabaseRights rights_to_assign) {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  // One false covers both an unknown database and an entry already present; a caller that has to
  // tell them apart looks up the database first.
  if (it == data_.Databases.end() || it->second.AuthorizedUsers.contains(authorized_user)) return false;
  it->second.AuthorizedUsers.emplace(authorized_user, rights_to_assign);
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                        TDatabaseRights rights_to_assign) {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  const auto user = it->second.AuthorizedUsers.find(authorized_user);
  if (user == it->second.AuthorizedUsers.end()) return false;
  // Replaces the whole set of rights; nothing is merged with the old value.
  user->second = rights_to_assign;
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabaseUser(const std::string& database_name, const std::string& authorized_user) {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  // The erase runs only when the database was found, since || stops at the first true operand.
  if (it == data_.Databases.end() || it->second.AuthorizedUsers.erase(authorized_user) == 0) return false;
  Changed();
  return true;
}

// Reads the entry with exactly this name. What a user may really do, with administrators and
// patterns taken into account, comes from GetDatabaseRights.
bool TConfiguration::GetDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                     TDatabaseRights& user_rights) const {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  const auto user = it->second.AuthorizedUsers.find(authorized_user);
  if (user == it->second.AuthorizedUsers.end()) return false;
  user_rights = user->second;
  return true;
}

bool TConfiguration::CheckForDatabase(const std::string& user_name, const std::string& database_name,
                                      std::string& data_path) const {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  // Reading is the least right needed to open a database; without it the result is the same false
  // as for an unknown one.
  if ((GetDatabaseRights(user_name, database_name) & RightBit(TDatabaseRight::drRead)) == 0) return false;
  // The caller gets an absolute local folder instead of the stored path with backslashes.
  data_path = AbsoluteFolder(it->second.Path).string();
  return true;
}

// An unknown database gives 0 even to an administrator. Otherwise an administrator has every right
// whatever the user list says, and anyone else gets what the matching entries grant.
TDatabaseRights TConfiguration::GetDatabaseRights(const std::string& user_name,
                                                  const std::string& database_name) const {
  TGuard guard(section_);
  const auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return 0;
  if (CheckForAdministrator(user_name)) return kAllDatabaseRights;
  return AuthorizeByPattern(it->second.AuthorizedUsers, user_name);
}

// ---- Procedures

bool TConfiguration::AddProcedure(const std::string& procedure_name, const std::string& procedure_description) {
  TGuard guard(section_);
  // A duplicate is refused before anything is changed, so no file is written for it.
  if (data_.Procedures.contains(procedure_name)) return false;
  data_.Procedures.emplace(procedure_name, TConfigProcedure{.Description = procedure_description});
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(const std::string& procedure_name, const std::string& procedure_description) {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  // Only the description is replaced, so the users authorized for the procedure stay.
  it->second.Description = procedure_description;
  Changed();
  return true;
}

// The rights granted on the procedure are part of its entry and go with it.
bool TConfiguration::DeleteProcedure(const std::string& procedure_name) {
  TGuard guard(section_);
  if (data_.Procedures.erase(procedure_name) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedure(const std::string& procedure_name, std::string& procedure_description) const {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  procedure_description = it->second.Description;
  return true;
}

void TConfiguration::GetAllProcedureList(std::vector<std::string>& list) const {
  TGuard guard(section_);
  AppendNames(data_.Procedures, list);
}

void TConfiguration::GetProcedureList(const std::string& user_name, bool check_for_admin,
                                      std::vector<std::string>& list) const {
  TGuard guard(section_);
  for (const auto& entry : data_.Procedures) {
    // Uses the same test that guards a call, so a checked list names exactly the procedures the
    // user may execute at that moment.
    if (!check_for_admin || CheckForProcedure(user_name, entry.first)) list.push_back(entry.first);
  }
}

bool TConfiguration::GetProcedureUserList(const std::string& procedure_name, std::vector<std::string>& list) const {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  AppendNames(it->second.AuthorizedUsers, list);
  return true;
}

bool TConfiguration::AddProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                      TProcedureRights rights_to_assign) {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  // As with databases, false does not say whether the procedure is missing or the entry exists
  // already. The name is not looked up among the configured users.
  if (it == data_.Procedures.end() || it->second.AuthorizedUsers.contains(authorized_user)) return false;
  it->second.AuthorizedUsers.emplace(authorized_user, rights_to_assign);
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                         TProcedureRights rights_to_assign) {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  // Finds the entry by its own name and does not apply patterns, so an entry holding a pattern is
  // changed by giving that pattern.
  const auto user = it->second.AuthorizedUsers.find(authorized_user);
  if (user == it->second.AuthorizedUsers.end()) return false;
  user->second = rights_to_assign;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedureUser(const std::string& procedure_name, const std::string& authorized_user) {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  // False when either the procedure or the entry is missing; then nothing is written.
  if (it == data_.Procedures.end() || it->second.AuthorizedUsers.erase(authorized_user) == 0) return false;
  Changed();
  return true;
}

// Returns the rights stored in this one entry, not the effective ones; user_rights is unchanged on
// false.
bool TConfiguration::GetProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                      TProcedureRights& user_rights) const {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  const auto user = it->second.AuthorizedUsers.find(authorized_user);
  if (user == it->second.AuthorizedUsers.end()) return false;
  user_rights = user->second;
  return true;
}

// The procedure has to exist even for an administrator. Other users need the execute right from a
// matching entry; further rights do not stand in for it.
bool TConfiguration::CheckForProcedure(const std::string& user_name, const std::string& procedure_name) const {
  TGuard guard(section_);
  const auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  if (CheckForAdministrator(user_name)) return true;
  return (AuthorizeByPattern(it->second.AuthorizedUsers, user_name) & RightBit(TProcedureRight::prExecute)) != 0;
}

// ---- Scheduled events

namespace {

// Copies the schedule only and leaves LastRun, StartRun and InProgress alone, so an edit does not
// disturb a run or its history. A new setting has to be added both here and in GetEvent, or it is
// lost on one of the two ways.
void AssignEventSettings(TConfigEvent& event, const TEventSettings& settings) {
  event.Description = settings.Description;
  event.RunType = settings.RunType;
  event.StartDate = settings.StartDate;
  event.EndDate = settings.EndDate;
  event.StartTime = settings.StartTime;
  event.EndTime = settings.EndTime;
  event.Interval = settings.Interval;
  event.Days = settings.Days;
  event.DayOfMonth = settings.DayOfMonth;
  event.DayOfWeek = settings.DayOfWeek;
  event.Months = settings.Months;
}

}  // namespace

bool TConfiguration::AddEvent(const std::string& event_name, const TEventSettings& settings) {
  TGuard guard(section_);
  if (data_.Events.contains(event_name)) return false;
  TConfigEvent event;
  AssignEventSettings(event, settings);
  data_.Events.emplace(event_name, std::move(event));
  Changed();
  return true;
}

// May be called while the event is running; the run still finds its start moment in the entry when
// it completes.
bool TConfiguration::ModifyEvent(const std::string& event_name, const TEventSettings& settings) {
  TGuard guard(section_);
  const auto it = data_.Events.find(event_name);
  if (it == data_.Events.end()) return false;
  AssignEventSettings(it->second, settings);
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(const std::string& event_name) {
  TGuard guard(section_);
  if (data_.Events.erase(event_name) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetEvent(const std::string& event_name, TEventSettings& settings, double& event_last_run,
                              bool& event_in_progress) const {
  TGuard guard(section_);
  const auto it = data_.Events.find(event_name);
  if (it == data_.Events.end()) return false;
  const TConfigEvent& event = it->second;
  // The counterpart of AssignEventSettings; the run state is returned separately and is not part
  // of the settings.
  settings = TEventSettings{.Description = event.Description,
                            .RunType = event.RunType,
                            .StartDate = event.StartDate,
                            .EndDate = event.EndDate,
                            .StartTime = event.StartTime,
                            .EndTime = event.EndTime,
                            .Interval = event.Interval,
                            .Days = event.Days,
                            .DayOfMonth = event.DayOfMonth,
                            .DayOfWeek = event.DayOfWeek,
                            .Months = event.Months};
  event_last_run = event.LastRun;
  event_in_progress = event.InProgress;
  return true;
}

void TConfiguration::GetEventList(std::vector<std::string>& list) const {
  TGuard guard(section_);
  AppendNames(data_.Events, list);
}

// Sets the mark without looking at its old value, unlike BeginEventRun. The moment counts only
// when the mark is set: clearing it keeps StartRun, so callers may pass 0. Nothing is written to
// the file.
bool TConfiguration::ModifyEventInProgress(const std::string& event_name, bool event_in_progress, double now) {
  TGuard guard(section_);
  const auto it = data_.Events.find(event_name);
  if (it == data_.Events.end()) return false;
  it->second.InProgress = event_in_progress;
  if (event_in_progress) it->second.StartRun = now;
  return true;
}

bool TConfiguration::BeginEventRun(const std::string& event_name, double start_run) {
  TGuard guard(section_);
  const auto it = data_.Events.find(event_name);
  // Test and mark happen under one hold of the lock, so of two checks that find the same event due
  // only one gets true and starts it.
  if (it == data_.Events.end() || it->second.InProgress) return false;
  it->second.InProgress = true;
  it->second.StartRun = start_run;
  return true;
}

bool TConfiguration::ModifyEventLastRun(const std::string& event_name) {
  TGuard guard(section_);
  const auto it = data_.Events.find(event_name);
  if (it == data_.Events.end()) return false;
  // The last run is the moment the run was counted from, not its end: a daily event of 08:00 that
  // finishes at 08:40 gets 08:00 and is due again at 08:00 the next day.
  it->second.LastRun = it->second.StartRun;
  Changed();
  return true;
}

// ---- Server settings and addresses

TServerSettings TConfiguration::GetServer() const {
  TGuard guard(section_);
  return data_.Server;
}

// Replaces the whole record, both address lists included, so a caller that changes one value
// starts from GetServer. The values are stored unchecked; the minimum timeout is applied by
// TServerAdministration::ModifyConfig.
void TConfiguration::ModifyServer(const TServerSettings& settings) {
  TGuard guard(section_);
  data_.Server = settings;
  Changed();
}

bool TConfiguration::CheckIPAddress(const std::string& remote_ip_address) const {
  TGuard guard(section_);
  const auto matches = [&remote_ip_address](const std::string& pattern) {
    return NameMatchesPattern(remote_ip_address, pattern);
  };
  const auto& server = data_.Server;
  // An address has to match at least one allowed pattern, so an empty allowed list turns everyone
  // away.
  if (std::none_of(server.AuthAddresses.begin(), server.AuthAddresses.end(), matches)) return false;
  // A blocked pattern wins over an allowed one: with "*" allowed, an address that matches a
  // blocked entry is still refused. An empty blocked list refuses nobody.
  return std::none_of(server.BlockAddresses.begin(), server.BlockAddresses.end(), matches);
}

void TConfiguration::CheckTemporaryDirectory() {
  TGuard guard(section_);
  // FolderUsable accepts an empty path, so emptiness is tested on its own. The replacement is made
  // in memory only and does not write the file.
  if (!FolderUsable(data_.Server.TempDirectory) || data_.Server.TempDirectory.empty()) {
    data_.Server.TempDirectory = SystemTemporaryFolder();
  }
}

// ---- Defaults

std::uint16_t TConfiguration::ConnectionTimeout() const {
  TGuard guard(section_);
  return data_.Server.ConnectTimeout;
}

// Replaces the server settings but only adds to the users; databases, procedures and events are
// left as they are. Nothing is written to the file here.
void TConfiguration::SetDefault() {
  TGuard guard(section_);
  TServerSettings defaults;
  defaults.TempDirectory = SystemTemporaryFolder();
  // Needed for the server to be reachable at all, as CheckIPAddress refuses each address when no
  // allowed pattern is present.
  defaults.AuthAddresses = {"*"};
  data_.Server = std::move(defaults);
  // emplace does nothing when the name exists, so an administrator already configured under it
  // keeps its own settings.
  data_.Users.emplace("Admin",
                      TConfigUser{.FullName = "Server Administrator",
                                  .Password = "QPOrelt",
                                  .Description = "Default Administrator - For security reasons please remove after "
                                                 "establishing existing users and administrators",
                                  .Administrator = true,
                                  .MaxConnections = 100});
}

}  // namespace vedrix
