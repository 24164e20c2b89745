// TVEDRIXServerControl: the administration of the database server that
// this process's engine runs (engine type etServer), through the engine
// object's administration facade: users, databases,
// procedures, their rights, scheduled events, settings, log, listeners and
// sessions. Every method first requires the active engine; on a client
// engine the calls do nothing (lists come back empty, numbers 0, answers
// false). The server's refusals raise EVEDRIXEngineError (11290-11307).
// TVEDRIXRemoteAdmin offers the same through a remote session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/definition_conversions.h"
#include "engine/components/event_schedule.h"
#include "engine/server/wire/admin_types.h"
#include "engine/server/wire/data_log_record.h"

namespace vedrix {

class TDataEngine;
class TDataServerBase;
class TVEDRIXEngineInstance;

class TVEDRIXServerControl {
 public:
  explicit TVEDRIXServerControl(TVEDRIXEngineInstance& instance) : instance_(instance) {}

  void GetServerUserNames(std::vector<std::string>& list);
  void GetServerUser(const std::string& user_name, std::string& user_password, std::string& user_description,
                     bool& is_administrator, std::uint16_t& max_connections);
  void AddServerUser(const std::string& user_name, const std::string& user_password,
                     const std::string& user_description, bool is_administrator, std::uint16_t max_connections);
  void ModifyServerUser(const std::string& user_name, const std::string& user_password,
                        const std::string& user_description, bool is_administrator, std::uint16_t max_connections);
  void ModifyServerUserPassword(const std::string& user_name, const std::string& user_password);
  void DeleteServerUser(const std::string& user_name);
  void GetServerDatabaseNames(std::vector<std::string>& list);
  void GetServerDatabase(const std::string& database_name, std::string& database_description, std::string& server_path);
  void AddServerDatabase(const std::string& database_name, const std::string& database_description,
                         const std::string& server_path);
  void ModifyServerDatabase(const std::string& database_name, const std::string& database_description,
                            const std::string& server_path);
  void DeleteServerDatabase(const std::string& database_name);
  void GetServerDatabaseUserNames(const std::string& database_name, std::vector<std::string>& list);
  void GetServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                             TDatabaseRights& user_rights);
  void AddServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                             const TDatabaseRights& rights_to_assign);
  void ModifyServerDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                const TDatabaseRights& rights_to_assign);
  void DeleteServerDatabaseUser(const std::string& database_name, const std::string& authorized_user);
  void GetServerProcedureNames(std::vector<std::string>& list);
  void GetServerProcedure(const std::string& procedure_name, std::string& procedure_description);
  void AddServerProcedure(const std::string& procedure_name, const std::string& procedure_description);
  void ModifyServerProcedure(const std::string& procedure_name, const std::string& procedure_description);
  void DeleteServerProcedure(const std::string& procedure_name);
  void GetServerProcedureUserNames(const std::string& procedure_name, std::vector<std::string>& list);
  void GetServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                              TProcedureRights& user_rights);
  void AddServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                              const TProcedureRights& rights_to_assign);
  void ModifyServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                 const TProcedureRights& rights_to_assign);
  void DeleteServerProcedureUser(const std::string& procedure_name, const std::string& authorized_user);
  void GetServerEventNames(std::vector<std::string>& list);
  void GetServerEvent(const std::string& event_name, TEventSchedule& event, TDateTime& event_last_run);
  void AddServerEvent(const std::string& event_name, const TEventSchedule& event);
  void ModifyServerEvent(const std::string& event_name, const TEventSchedule& event);
  void DeleteServerEvent(const std::string& event_name);
  void GetServerConfig(TServerSettings& config);
  void ModifyServerConfig(const TServerSettings& config);
  std::int32_t GetServerLogCount();
  TDataLogRecord GetServerLogRecord(std::int32_t number);
  TDateTime GetServerUTCDateTime();
  std::int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  std::int32_t GetServerSessionCount();
  std::int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(std::int32_t session_num, std::int32_t& session_id, TDateTime& created_on,
                            TDateTime& last_connected_on, std::string& user_name, std::string& user_address,
                            bool& is_encrypted_session, std::string& last_user_address);
  bool DisconnectServerSession(std::int32_t session_id);
  bool RemoveServerSession(std::int32_t session_id);
  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();

 private:
  // The engine object, whose administration facade does nothing on a
  // client engine. Raises when the engine is not active.
  TDataEngine& Engine();
  // The server for its log; null on a client engine. Raises when the
  // engine is not active.
  TDataServerBase* Server();

  TVEDRIXEngineInstance& instance_;
};

}  // namespace vedrix
