// TAdminClient: the remote administration requests of a remote session that
// is connected and logged in to a server's admin listener (and the one
// request a user sends to the main listener: a new password of his own).
// Each method packs its request, sends it, raises the engine error the
// server reports and unpacks the reply into its results.
//
// Without a remote session (null) nothing is sent: results keep their
// values, numbers answer 0, lists documented as cleared are cleared, the
// log record is all zero.
//
// Thread-safety: as the remote session (each request takes its lock).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/server/configuration_data.h"
#include "engine/server/data_log_record.h"
#include "engine/server/server_configuration.h"
#include "engine/server/server_session.h"

namespace vedrix {

class TRemoteSession;
class TMessageReader;
class TMessageWriter;

// A server user as the administrator reads it (the password never comes
// back from the server, see the handlers).
struct TAdminUser {
  std::string Password{};
  std::string Description{};
  bool Administrator = false;
  std::uint16_t MaxConnections = 0;
};

class TAdminClient {
 public:
  explicit TAdminClient(TRemoteSession* session) : session_(session) {}

  // ---- users
  void GetUserNames(std::vector<std::string>& list);
  void GetUser(const std::string& name, TAdminUser& user);
  void AddUser(const std::string& name, const std::string& password, const std::string& description,
               bool administrator, std::uint16_t max_connections);
  void ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                  bool administrator, std::uint16_t max_connections);
  // Sent to the main listener: the logged-in user's own password.
  void ModifyUserPassword(const std::string& name, const std::string& password);
  void DeleteUser(const std::string& name);

  // ---- databases
  void GetDatabaseNames(std::vector<std::string>& list);
  void GetDatabase(const std::string& name, std::string& description, std::string& path);
  void AddDatabase(const std::string& name, const std::string& description, const std::string& path);
  void ModifyDatabase(const std::string& name, const std::string& description, const std::string& path);
  void DeleteDatabase(const std::string& name);
  void GetDatabaseUserNames(const std::string& database, std::vector<std::string>& list);
  void GetDatabaseUser(const std::string& database, const std::string& user, std::uint32_t& rights);
  void AddDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights);
  void ModifyDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights);
  void DeleteDatabaseUser(const std::string& database, const std::string& user);

  // ---- procedures
  void GetProcedureNames(std::vector<std::string>& list);
  void GetProcedure(const std::string& name, std::string& description);
  void AddProcedure(const std::string& name, const std::string& description);
  void ModifyProcedure(const std::string& name, const std::string& description);
  void DeleteProcedure(const std::string& name);
  void GetProcedureUserNames(const std::string& procedure, std::vector<std::string>& list);
  void GetProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t& rights);
  void AddProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights);
  void ModifyProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights);
  void DeleteProcedureUser(const std::string& procedure, const std::string& user);

  // ---- scheduled events
  void GetEventNames(std::vector<std::string>& list);
  void GetEvent(const std::string& name, TEventSettings& event, double& last_run);
  void AddEvent(const std::string& name, const TEventSettings& event);
  void ModifyEvent(const std::string& name, const TEventSettings& event);
  void DeleteEvent(const std::string& name);

  // ---- settings: the address lists are appended to, never cleared
  void GetConfig(TServerSettingsSnapshot& settings);
  void ModifyConfig(const TServerSettingsSnapshot& settings);

  // ---- the server
  std::int32_t GetLogCount();
  TDataLogRecord GetLogRecord(std::int32_t number);
  void StartServer();
  void StopServer();
  double GetDateTime();
  double GetUTCDateTime();
  std::int64_t GetUpTime();
  double GetMemoryUsage();
  std::string GetServerName();
  std::string GetServerDescription();
  std::string GetMainAddress();
  std::int32_t GetMainPort();
  std::int32_t GetMainThreadCacheSize();
  std::string GetAdminAddress();
  std::int32_t GetAdminPort();
  std::int32_t GetAdminThreadCacheSize();
  std::int32_t GetSessionCount();
  std::int32_t GetConnectedSessionCount();
  // False (nothing changed) for a number that names no session.
  bool GetSessionInfo(std::int32_t number, TServerSessionInfo& info);
  bool DisconnectSession(std::int32_t id);
  bool RemoveSession(std::int32_t id);
  // The server's version from the connect reply: "4.31 Build 3"; the zero
  // values ("0.00 Build 0") before a connect or without a session.
  std::string GetEngineVersion() const;

 private:
  // One exchange: false without a remote session.
  bool Call(std::uint16_t code, const std::function<void(TMessageWriter&)>& pack,
            const std::function<void(TMessageReader&)>& unpack);
  bool ServerSendsConnectionLimit() const;
  std::string AskText(std::uint16_t code);
  std::int32_t AskInt(std::uint16_t code);

  TRemoteSession* session_;
};

}  // namespace vedrix
