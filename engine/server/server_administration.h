// IServerAdministration: every operation that administers a database
// server, with one meaning whether it acts on the server of this process
// (TServerAdministration) or goes to a server's admin listener through a
// remote session (TAdminClient). Failures raise the engine errors
// 11290-11307 with the object's name; the server's name (locally) or the
// server's location (remotely) is the remote name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/server/admin_types.h"
#include "engine/server/data_log_record.h"
#include "engine/server/server_session.h"

namespace vedrix {

class TDataServer;

class IServerAdministration {
 public:
  virtual ~IServerAdministration() = default;

  // ---- users
  virtual void GetUserNames(std::vector<std::string>& list) = 0;
  virtual void GetUser(const std::string& name, TAdminUser& user) = 0;
  virtual void AddUser(const std::string& name, const std::string& password, const std::string& description,
                       bool administrator, std::uint16_t max_connections) = 0;
  // An empty password keeps the stored one.
  virtual void ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                          bool administrator, std::uint16_t max_connections) = 0;
  virtual void ModifyUserPassword(const std::string& name, const std::string& password) = 0;
  virtual void DeleteUser(const std::string& name) = 0;

  // ---- databases
  virtual void GetDatabaseNames(std::vector<std::string>& list) = 0;
  virtual void GetDatabase(const std::string& name, std::string& description, std::string& path) = 0;
  virtual void AddDatabase(const std::string& name, const std::string& description, const std::string& path) = 0;
  virtual void ModifyDatabase(const std::string& name, const std::string& description, const std::string& path) = 0;
  virtual void DeleteDatabase(const std::string& name) = 0;
  virtual void GetDatabaseUserNames(const std::string& database, std::vector<std::string>& list) = 0;
  virtual void GetDatabaseUser(const std::string& database, const std::string& user, std::uint32_t& rights) = 0;
  virtual void AddDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) = 0;
  virtual void ModifyDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) = 0;
  virtual void DeleteDatabaseUser(const std::string& database, const std::string& user) = 0;

  // ---- procedures
  virtual void GetProcedureNames(std::vector<std::string>& list) = 0;
  virtual void GetProcedure(const std::string& name, std::string& description) = 0;
  virtual void AddProcedure(const std::string& name, const std::string& description) = 0;
  virtual void ModifyProcedure(const std::string& name, const std::string& description) = 0;
  virtual void DeleteProcedure(const std::string& name) = 0;
  virtual void GetProcedureUserNames(const std::string& procedure, std::vector<std::string>& list) = 0;
  virtual void GetProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t& rights) = 0;
  virtual void AddProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) = 0;
  virtual void ModifyProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) = 0;
  virtual void DeleteProcedureUser(const std::string& procedure, const std::string& user) = 0;

  // ---- scheduled events (day of month and day of week as stored: 1-based)
  virtual void GetEventNames(std::vector<std::string>& list) = 0;
  virtual void GetEvent(const std::string& name, TEventSettings& event, double& last_run) = 0;
  virtual void AddEvent(const std::string& name, const TEventSettings& event) = 0;
  virtual void ModifyEvent(const std::string& name, const TEventSettings& event) = 0;
  virtual void DeleteEvent(const std::string& name) = 0;

  // ---- settings (a time-out below 60 s is stored as 60; the address lists
  // are appended to)
  virtual void GetConfig(TServerSettingsSnapshot& settings) = 0;
  virtual void ModifyConfig(const TServerSettingsSnapshot& settings) = 0;

  // ---- the server
  virtual std::int32_t GetLogCount() = 0;
  virtual TDataLogRecord GetLogRecord(std::int32_t number) = 0;
  virtual void StartServer() = 0;
  virtual void StopServer() = 0;
  virtual double GetUTCDateTime() = 0;
  // Seconds the main listener has been running, -1 while stopped.
  virtual std::int64_t GetUpTime() = 0;
  // The server process's memory in use, in bytes; the admin listener
  // answers 0 to a remote administrator.
  virtual double GetMemoryUsage() = 0;
  virtual std::int32_t GetSessionCount() = 0;
  virtual std::int32_t GetConnectedSessionCount() = 0;
  // False (nothing changed) for a number that names no session.
  virtual bool GetSessionInfo(std::int32_t number, TServerSessionInfo& info) = 0;
  virtual bool DisconnectSession(std::int32_t id) = 0;
  virtual bool RemoveSession(std::int32_t id) = 0;
};

// The administration of the server `server` in this process.
// Both the administration interface of the server layer and the one the
// engine object's facade forwards to.
class TServerAdministration final : public IServerAdministration, public TServerAdministrationBase {
 public:
  explicit TServerAdministration(TDataServer& server) : server_(server) {}

  void GetUserNames(std::vector<std::string>& list) override;
  void GetUser(const std::string& name, TAdminUser& user) override;
  void AddUser(const std::string& name, const std::string& password, const std::string& description, bool administrator,
               std::uint16_t max_connections) override;
  void ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                  bool administrator, std::uint16_t max_connections) override;
  void ModifyUserPassword(const std::string& name, const std::string& password) override;
  void DeleteUser(const std::string& name) override;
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
  void GetEventNames(std::vector<std::string>& list) override;
  void GetEvent(const std::string& name, TEventSettings& event, double& last_run) override;
  void AddEvent(const std::string& name, const TEventSettings& event) override;
  void ModifyEvent(const std::string& name, const TEventSettings& event) override;
  void DeleteEvent(const std::string& name) override;
  void GetConfig(TServerSettingsSnapshot& settings) override;
  void ModifyConfig(const TServerSettingsSnapshot& settings) override;
  std::int32_t GetLogCount() override;
  TDataLogRecord GetLogRecord(std::int32_t number) override;
  void StartServer() override;
  void StopServer() override;
  double GetUTCDateTime() override;
  std::int64_t GetUpTime() override;
  // The process's resident memory in bytes.
  double GetMemoryUsage() override;
  std::int32_t GetSessionCount() override;
  std::int32_t GetConnectedSessionCount() override;
  bool GetSessionInfo(std::int32_t number, TServerSessionInfo& info) override;
  bool DisconnectSession(std::int32_t id) override;
  bool RemoveSession(std::int32_t id) override;
  // The admin listener is started and stopped only on the server itself.
  void StartAdminServer() override;
  void StopAdminServer() override;
  void StartMainServer() override { StartServer(); }
  void StopMainServer() override { StopServer(); }
  std::int32_t GetMainPort() const;
  std::int32_t GetAdminPort() const;

 private:
  [[noreturn]] void Raise(std::uint16_t code, TErrorContext context) const;

  TDataServer& server_;
};

// The resident memory of this process in bytes (0 when the system does not
// tell).
double ProcessMemoryUsage();

// The server of `engine`, or null (a client engine, or an engine not yet
// started).
TDataServer* ServerOf(TDataEngine& engine);
// `server` as the database server it is, or null.
TDataServer* AsDataServer(TDataServerBase* server);
// Builds the database server for the engine that is starting as a server
// and starts its admin and main listeners; the engine core calls it
// through its server factory.
std::unique_ptr<TDataServerBase> CreateDatabaseServer(const TServerParams& params);

}  // namespace vedrix
