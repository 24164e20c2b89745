// TVEDRIXRemoteAdmin: the administration of a database server through a
// remote session connected and logged in to that server's admin listener,
// with the vocabulary of TVEDRIXServerControl. Every method first requires
// the active session; on a local session nothing is sent (lists come back
// empty, numbers 0, answers false, the log record all zero). The server's
// refusals raise EVEDRIXEngineError with the server's codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/definition_conversions.h"
#include "engine/components/event_schedule.h"
#include "engine/server/wire/admin_types.h"
#include "engine/server/wire/data_log_record.h"

namespace vedrix {

// Declares a client-side facade that turns administration calls into requests on a session the
// caller already owns. A call is meant to pass the session check first, then Admin(), whose null
// answer marks a local session with nobody to ask. Results come back through reference parameters
// or as return values, in the same types TVEDRIXServerControl uses, so code for one class carries
// over to the other with little change. The object keeps a reference to the session and owns one
// request client, both shared by its methods.
class TAdminClient;
class TVEDRIXSession;

class TVEDRIXRemoteAdmin {
 public:
  // Only a reference to the session is kept, so the session must outlive this object.
  explicit TVEDRIXRemoteAdmin(TVEDRIXSession& session);
  // Declared here and defined elsewhere because TAdminClient is only forward declared: destroying
  // admin_ needs the complete type, and an implicit inline destructor would fail to compile in
  // files that include just this header.
  ~TVEDRIXRemoteAdmin();
  // Deleting the copies also means no implicit moves, so an instance stays with the session it was
  // built on.
  TVEDRIXRemoteAdmin(const TVEDRIXRemoteAdmin&) = delete;
  TVEDRIXRemoteAdmin& operator=(const TVEDRIXRemoteAdmin&) = delete;

  void GetRemoteUserNames(std::vector<std::string>& list);
  void GetRemoteUser(const std::string& user_name, std::string& user_password, std::string& user_description,
                     bool& is_administrator, std::uint16_t& max_connections);
  // max_connections is 16 bits wide, so a larger integer is narrowed before the call sees it:
  // 70000 arrives as 4464.
  void AddRemoteUser(const std::string& user_name, const std::string& user_password,
                     const std::string& user_description, bool is_administrator, std::uint16_t max_connections);
  // Takes the whole user record, so a caller who wants to change one field has to supply the
  // others too, for example from GetRemoteUser.
  void ModifyRemoteUser(const std::string& user_name, const std::string& user_password,
                        const std::string& user_description, bool is_administrator, std::uint16_t max_connections);
  void ModifyRemoteUserPassword(const std::string& user_name, const std::string& user_password);
  void DeleteRemoteUser(const std::string& user_name);
  void GetRemoteDatabaseNames(std::vector<std::string>& list);
  void GetRemoteDatabase(const std::string& database_name, std::string& database_description, std::string& server_path);
  void AddRemoteDatabase(const std::string& database_name, const std::string& database_description,
                         const std::string& server_path);
  void ModifyRemoteDatabase(const std::string& database_name, const std::string& database_description,
                            const std::string& server_path);
  void DeleteRemoteDatabase(const std::string& database_name);
  void GetRemoteDatabaseUserNames(const std::string& database_name, std::vector<std::string>& list);
  void GetRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                             TDatabaseRights& user_rights);
  // The rights travel as one complete set; there is no call here to grant or withdraw a single
  // right.
  void AddRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                             const TDatabaseRights& rights_to_assign);
  void ModifyRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user,
                                const TDatabaseRights& rights_to_assign);
  void DeleteRemoteDatabaseUser(const std::string& database_name, const std::string& authorized_user);
  void GetRemoteProcedureNames(std::vector<std::string>& list);
  void GetRemoteProcedure(const std::string& procedure_name, std::string& procedure_description);
  void AddRemoteProcedure(const std::string& procedure_name, const std::string& procedure_description);
  void ModifyRemoteProcedure(const std::string& procedure_name, const std::string& procedure_description);
  void DeleteRemoteProcedure(const std::string& procedure_name);
  void GetRemoteProcedureUserNames(const std::string& procedure_name, std::vector<std::string>& list);
  void GetRemoteProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                              TProcedureRights& user_rights);
  void AddRemoteProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                              const TProcedureRights& rights_to_assign);
  void ModifyRemoteProcedureUser(const std::string& procedure_name, const std::string& authorized_user,
                                 const TProcedureRights& rights_to_assign);
  void DeleteRemoteProcedureUser(const std::string& procedure_name, const std::string& authorized_user);
  void GetRemoteEventNames(std::vector<std::string>& list);
  // event_last_run is output only: the add and modify calls below take a schedule and no last run
  // time.
  void GetRemoteEvent(const std::string& event_name, TEventSchedule& event, TDateTime& event_last_run);
  void AddRemoteEvent(const std::string& event_name, const TEventSchedule& event);
  void ModifyRemoteEvent(const std::string& event_name, const TEventSchedule& event);
  void DeleteRemoteEvent(const std::string& event_name);
  void GetRemoteConfig(TServerSettings& config);
  // Takes a full TServerSettings, so start from GetRemoteConfig when only some settings should
  // change.
  void ModifyRemoteConfig(const TServerSettings& config);
  std::int32_t GetRemoteLogCount();
  TDataLogRecord GetRemoteLogRecord(std::int32_t number);
  TDateTime GetRemoteUTCDateTime();
  std::int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::int32_t GetRemoteSessionCount();
  std::int32_t GetRemoteConnectedSessionCount();
  // session_num selects the entry to read, while session_id is an output; the two are not
  // interchangeable.
  bool GetRemoteSessionInfo(std::int32_t session_num, std::int32_t& session_id, TDateTime& created_on,
                            TDateTime& last_connected_on, std::string& user_name, std::string& user_address,
                            bool& is_encrypted_session, std::string& last_user_address);
  // Expects the session_id that GetRemoteSessionInfo returned, not the session_num passed to it.
  bool DisconnectRemoteSession(std::int32_t session_id);
  bool RemoveRemoteSession(std::int32_t session_id);
  // There is one start and stop pair here, where TVEDRIXServerControl has separate pairs for the
  // admin and main listeners.
  void StartRemoteServer();
  void StopRemoteServer();
  // The server's local clock.
  TDateTime GetRemoteDateTime();
  // "4.31 Build 3" from the connect reply; "0.00 Build 0" on a local session.
  std::string GetRemoteEngineVersion();
  // This getter and those after it have no direct counterpart in TVEDRIXServerControl.
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  std::int32_t GetRemoteMainPort();
  std::int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  std::int32_t GetRemoteAdminPort();
  std::int32_t GetRemoteAdminThreadCacheSize();

 private:
  // The session's administration requests; null on a local session.
  TAdminClient* Admin();

  // Not owned.
  TVEDRIXSession& session_;
  // Owned here and released with this object.
  std::unique_ptr<TAdminClient> admin_;
};

}  // namespace vedrix
