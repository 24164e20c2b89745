// TConfiguration: what an administrator configures on a database server,
// with the lock that guards it and its file. Every change is written to the
// file before the operation returns; lookups of names and patterns ignore
// letter case, passwords compare exactly.
//
// Thread-safe: every operation, the server settings and the file
// operations included, runs under the configuration lock (re-entrant).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/wire/admin_types.h"
#include "engine/server/server/configuration_data.h"
#include "engine/server/wire/wire_cipher.h"

namespace vedrix {

inline constexpr std::string_view kDefaultConfigurationFileName = "quorve.scf";
inline constexpr std::string_view kDefaultConfigurationPassword = "brindlequay";
inline constexpr std::string_view kConfigWriteFailedText = "Server could not save configuration file to disk - ";

// Receives the texts of configuration failures (the server logs them as
// errors of the configuration).
using TConfigurationLog = std::function<void(const std::string& text)>;

class TConfiguration {
 public:
  // A configuration with the built-in defaults (no users, no addresses)
  // kept in `file_name`, keyed with the default configuration password.
  explicit TConfiguration(std::string file_name = std::string(kDefaultConfigurationFileName),
                          TConfigurationLog log = {});
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // ---- Users
  bool AddUser(const std::string& user_name, const std::string& user_password, const std::string& user_description,
               bool is_administrator, std::uint16_t max_connect);
  bool ModifyUser(const std::string& user_name, const std::string& user_password,
                  const std::string& user_description, bool is_administrator, std::uint16_t max_connect);
  bool ModifyUserPassword(const std::string& user_name, const std::string& user_password);
  bool DeleteUser(const std::string& user_name);
  bool GetUser(const std::string& user_name, std::string& user_password, std::string& user_description,
               bool& is_administrator, std::uint16_t& max_connect) const;
  void GetUserList(std::vector<std::string>& list) const;
  bool LoginUser(const std::string& user_to_login, const std::string& password_to_use) const;
  bool CheckForAdministrator(const std::string& user_name) const;
  bool CheckUserMaxConnections(const std::string& user_name);
  void DisconnectUser(const std::string& user_name);

  // ---- Databases
  bool AddDatabase(const std::string& database_name, const std::string& database_description,
                   const std::string& data_path, bool& directory_error);
  bool ModifyDatabase(const std::string& database_name, const std::string& database_description,
                      const std::string& data_path, bool& directory_error);
  bool DeleteDatabase(const std::string& database_name);
  bool GetDatabase(const std::string& database_name, std::string& database_description, std::string& data_path) const;
  void GetAllDatabaseList(std::vector<std::string>& list) const;
  void GetDatabaseList(const std::string& user_name, bool check_for_admin, std::vector<std::string>& list) const;
  bool GetDatabaseUserList(const std::string& database_name, std::vector<std::string>& list) const;
  bool AddDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                       TDatabaseRights rights_to_assign);
  bool ModifyDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                          TDatabaseRights rights_to_assign);
  bool DeleteDatabaseUser(const std::string& database_name, const std::string& authorized_user);
  bool GetDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                       TDatabaseRights& user_rights) const;
  // True when the database exists and the user may read it; `data_path` is
  // then its folder made absolute (relative to the current folder).
  bool CheckForDatabase(const std::string& user_name, const std::string& database_name, std::string& data_path) const;
  TDatabaseRights GetDatabaseRights(const std::string& user_name, const std::string& database_name) const;
  static TDatabaseRights GetAdminRights() { return kAllDatabaseRights; }

  // ---- Procedures
  bool AddProcedure(const std::string& procedure_name, const std::string& procedure_description);
  bool ModifyProcedure(const std::string& procedure_name, const std::string& procedure_description);
  bool DeleteProcedure(const std::string& procedure_name);
  bool GetProcedure(const std::string& procedure_name, std::string& procedure_description) const;
  void GetAllProcedureList(std::vector<std::string>& list) const;
  void GetProcedureList(const std::string& user_name, bool check_for_admin, std::vector<std::string>& list) const;
  bool GetProcedureUserList(const std::string& procedure_name, std::vector<std::string>& list) const;
  bool AddProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                        TProcedureRights rights_to_assign);
  bool ModifyProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                           TProcedureRights rights_to_assign);
  bool DeleteProcedureUser(const std::string& procedure_name, const std::string& authorized_user);
  bool GetProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                        TProcedureRights& user_rights) const;
  bool CheckForProcedure(const std::string& user_name, const std::string& procedure_name) const;

  // ---- Scheduled events
  bool AddEvent(const std::string& event_name, const TEventSettings& settings);
  bool ModifyEvent(const std::string& event_name, const TEventSettings& settings);
  bool DeleteEvent(const std::string& event_name);
  bool GetEvent(const std::string& event_name, TEventSettings& settings, double& event_last_run,
                bool& event_in_progress) const;
  void GetEventList(std::vector<std::string>& list) const;
  // Sets the in-progress flag and, when set, the run's start moment `now`
  // (a TDateTime). Not written to the file.
  bool ModifyEventInProgress(const std::string& event_name, bool event_in_progress, double now);
  bool ModifyEventLastRun(const std::string& event_name);
  // Marks the event in progress with the run's start moment `start_run`
  // unless it is in progress already (or missing): false then. One step
  // under the lock, so that two checks cannot both start a run.
  bool BeginEventRun(const std::string& event_name, double start_run);

  // ---- Server settings and addresses
  TServerSettings GetServer() const;
  // The idle time-out of a connection in seconds (read for every request).
  std::uint16_t ConnectionTimeout() const;
  void ModifyServer(const TServerSettings& settings);
  // True when an allowed pattern matches and no blocked pattern does; an
  // empty allowed list refuses every address.
  bool CheckIPAddress(const std::string& remote_ip_address) const;
  // Creates the temporary folder when missing; falls back to the system's
  // temporary folder when that fails.
  void CheckTemporaryDirectory();

  // ---- Defaults and file
  // The default settings plus the allowed pattern "*" and the default
  // administrator "Admin".
  void SetDefault();
  // Sets the configuration password; a value equal to the current one
  // exactly (letter case included) changes nothing.
  void ApplyPassword(const std::string& value);
  // Loads the file. A missing file gives the defaults. A file that exists
  // but cannot be read (damaged, or another password) raises
  // EConfigurationFileError, logs it, and leaves the configuration without
  // users; until a later read succeeds no change is written over that file.
  void ReadFromFile();
  // Saves when there are unsaved changes: the new file is written under a
  // temporary name, flushed and renamed into place, after the previous file
  // was copied to the backup. Failures are logged and keep the changes
  // unsaved. Returns true when nothing is left unsaved.
  bool WriteToFile();

  bool IsDirty() const;
  const std::string& FileName() const { return file_name_; }
  // A copy of the whole configuration (for tests and the admin handlers).
  TConfigurationData Snapshot() const;

 private:
  // Marks a change and writes it. REQUIRES: section_ held.
  void Changed();
  void Log(const std::string& text) const;

  mutable std::recursive_mutex section_;
  std::string file_name_{};
  TConfigurationLog log_;
  std::string password_{};
  std::unique_ptr<TWireCipher> cipher_;
  TConfigurationData data_;
  bool is_dirty_ = false;
  // Set when an existing file could not be read: it must not be replaced.
  bool file_refused_ = false;
};

}  // namespace vedrix
