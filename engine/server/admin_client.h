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

#include "engine/server/admin_types.h"
#include "engine/server/data_log_record.h"
#include "engine/server/server_administration.h"
#include "engine/server/server_session.h"

namespace vedrix {

class TRemoteSession;
class TMessageReader;
class TMessageWriter;

class TAdminClient final : public IServerAdministration {
 public:
  explicit TAdminClient(TRemoteSession* session) : session_(session) {}

  // ---- users
  void GetUserNames(std::vector<std::string>& list) override;
  void GetUser(const std::string& name, TAdminUser& user) override;
  void AddUser(const std::string& name, const std::string& password, const std::string& description, bool administrator,
               std::uint16_t max_connections) override;
  void ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                  bool administrator, std::uint16_t max_connections) override;
  // Sent to the main listener: the logged-in user's own password.
  void ModifyUserPassword(const std::string& name, const std::string& password) override;
  void DeleteUser(const std::string& name) override;

  // ---- databases
  void GetDatabaseNames(std::vector<std::string>& list) override;
  void GetDatabase(const std::string& name, std::string& description, std::string& path) override;
  void AddDatabase(const std::string& name, const std::string& description, const std::string& path) override;
  void ModifyDatabase(const std::string& name, const std::string& description, const std::string& path) override;
  void DeleteDatabase(const std::string& name) override;
  void GetDatabaseUserNames(const std::string& database, std::vector<std::string>& list) override;
  void GetDatabaseUser(const std::string& database, const std::string& user, std::uint32_t& rights) override;
  void AddDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) override;
  void ModifyDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) override;
  void DeleteDatabaseUser(const std::string& database, const std::string& user) override;

  // ---- procedures
  void GetProcedureNames(std::vector<std::string>& list) override;
  void GetProcedure(const std::string& name, std::string& description) override;
  void AddProcedure(const std::string& name, const std::string& description) override;
  void ModifyProcedure(const std::string& name, const std::string& description) override;
  void DeleteProcedure(const std::string& name) override;
  void GetProcedureUserNames(const std::string& procedure, std::vector<std::string>& list) override;
  void GetProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t& rights) override;
  void AddProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) override;
  void ModifyProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) override;
  void DeleteProcedureUser(const std::string& procedure, const std::string& user) override;

  // ---- scheduled events
  void GetEventNames(std::vector<std::string>& list) override;
  void GetEvent(const std::string& name, TEventSettings& event, double& last_run) override;
  void AddEvent(const std::string& name, const TEventSettings& event) override;
  void ModifyEvent(const std::string& name, const TEventSettings& event) override;
  void DeleteEvent(const std::string& name) override;

  // ---- settings: the address lists are appended to, never cleared
  void GetConfig(TServerSettingsSnapshot& settings) override;
  void ModifyConfig(const TServerSettingsSnapshot& settings) override;

  // ---- the server
  std::int32_t GetLogCount() override;
  TDataLogRecord GetLogRecord(std::int32_t number) override;
  void StartServer() override;
  void StopServer() override;
  double GetDateTime();
  double GetUTCDateTime() override;
  std::int64_t GetUpTime() override;
  double GetMemoryUsage() override;
  std::string GetServerName();
  std::string GetServerDescription();
  std::string GetMainAddress();
  std::int32_t GetMainPort();
  std::int32_t GetMainThreadCacheSize();
  std::string GetAdminAddress();
  std::int32_t GetAdminPort();
  std::int32_t GetAdminThreadCacheSize();
  std::int32_t GetSessionCount() override;
  std::int32_t GetConnectedSessionCount() override;
  // False (nothing changed) for a number that names no session.
  bool GetSessionInfo(std::int32_t number, TServerSessionInfo& info) override;
  bool DisconnectSession(std::int32_t id) override;
  bool RemoveSession(std::int32_t id) override;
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
