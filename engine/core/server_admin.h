// What the engine object knows of the database server it runs: the values
// that administering a server exchanges (settings, a scheduled event's
// schedule, a user's details, a session's details), the abstract
// administration that the server layer implements and hands to the engine
// object, and the hooks through which the server reports connections,
// logins and server procedures to the program that embeds it.
//
// The engine core sits below the server layer, so everything here is
// declared without it: the server object answers Administration() with its
// implementation once it exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace vedrix {

class TDataSessionBase;
struct TFieldDefinition;

using TConfigDays = std::array<bool, 7>;     // Sunday first
using TConfigMonths = std::array<bool, 12>;  // January first

// The server settings as a whole, read and replaced together. A new value
// holds the settings of a new configuration (the temporary folder is filled
// in when the configuration is set up). kFields lists them in the order
// they travel between an administrator and the server.
struct TServerSettings {
  bool DenyNewLogins = false;
  std::uint16_t MaxConnect = 5;
  std::uint16_t ConnectTimeout = 300;      // seconds
  std::uint16_t DeadInterval = 30;         // seconds between dead-session sweeps, 0: none
  std::uint16_t DeadExpires = 43200;       // seconds
  std::uint16_t MaxDead = 64;
  std::string TempDirectory{};
  std::vector<std::string> AuthAddresses{};  // address patterns, in the order given
  std::vector<std::string> BlockAddresses{};

  bool operator==(const TServerSettings&) const = default;
  static constexpr auto kFields =
      std::tuple{&TServerSettings::DenyNewLogins, &TServerSettings::MaxConnect,    &TServerSettings::ConnectTimeout,
                 &TServerSettings::DeadInterval,  &TServerSettings::DeadExpires,   &TServerSettings::MaxDead,
                 &TServerSettings::TempDirectory, &TServerSettings::AuthAddresses, &TServerSettings::BlockAddresses};
};

struct TEventSettings {
  std::string Description{};
  std::uint8_t RunType = 0;
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  std::uint16_t Interval = 0;
  TConfigDays Days{};
  std::uint8_t DayOfMonth = 0;
  std::uint8_t DayOfWeek = 0;
  TConfigMonths Months{};
};

// A server user as the administrator reads it. The password never comes
// back to an administrator: it is empty when read.
struct TAdminUser {
  std::string Password{};
  std::string Description{};
  bool Administrator = false;
  std::uint16_t MaxConnections = 0;
};

// A session's details for listings.
struct TServerSessionInfo {
  std::int32_t Id = 0;
  double Created = 0;        // TDateTime
  double LastConnected = 0;  // TDateTime
  std::string UserName{};
  std::string UserAddress{};  // empty while not connected
  bool Encrypted = false;
  std::string LastAddress{};
};

// The administration of the server of this process. Failures raise the
// engine errors 11290-11307 through the engine's error routine, with the
// server's name as the remote name and the object's name.
class TServerAdministrationBase {
 public:
  virtual ~TServerAdministrationBase() = default;

  virtual void GetUserNames(std::vector<std::string>& list) = 0;
  virtual void GetUser(const std::string& name, TAdminUser& user) = 0;
  virtual void AddUser(const std::string& name, const std::string& password, const std::string& description,
                       bool administrator, std::uint16_t max_connections) = 0;
  virtual void ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                          bool administrator, std::uint16_t max_connections) = 0;
  virtual void ModifyUserPassword(const std::string& name, const std::string& password) = 0;
  virtual void DeleteUser(const std::string& name) = 0;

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

  virtual void GetEventNames(std::vector<std::string>& list) = 0;
  virtual void GetEvent(const std::string& name, TEventSettings& event, double& last_run) = 0;
  virtual void AddEvent(const std::string& name, const TEventSettings& event) = 0;
  virtual void ModifyEvent(const std::string& name, const TEventSettings& event) = 0;
  virtual void DeleteEvent(const std::string& name) = 0;

  // A connect time-out below 60 s is stored as 60; the address lists are
  // appended to when read.
  virtual void GetConfig(TServerSettings& settings) = 0;
  virtual void ModifyConfig(const TServerSettings& settings) = 0;

  virtual void StartAdminServer() = 0;
  virtual void StopAdminServer() = 0;
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;
  virtual double GetUTCDateTime() = 0;
  // Seconds the main listener has been running, -1 while stopped.
  virtual std::int64_t GetUpTime() = 0;
  virtual double GetMemoryUsage() = 0;
  virtual std::int32_t GetSessionCount() = 0;
  virtual std::int32_t GetConnectedSessionCount() = 0;
  // False (nothing changed) for a number that names no session.
  virtual bool GetSessionInfo(std::int32_t number, TServerSessionInfo& info) = 0;
  virtual bool DisconnectSession(std::int32_t id) = 0;
  virtual bool RemoveSession(std::int32_t id) = 0;
};

// ---- server hooks -------------------------------------------------------------
// Each is installed on the engine object with a client-data pointer that is
// passed back unchanged. UserData is the program's own object for one
// server session: what the connect hook returns is kept with the session
// and handed to the later hooks; every session that ends reaches the
// logout hook once, which may free it and clear it.
using TServerNotifyCallback = void (*)(void* ClientData);
using TServerConnectCallback = void (*)(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress,
                                        void*& UserData);
using TServerReconnectCallback = void (*)(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress,
                                          void* UserData);
using TServerLoginCallback = void (*)(void* ClientData, const std::string& UserName, void* UserData);
using TServerLogoutCallback = void (*)(void* ClientData, void*& UserData);
using TServerDisconnectCallback = void (*)(void* ClientData, void* UserData,
                                           const std::string& LastConnectAddress);

// A server log record as it travels: 416 packed bytes (the server layer
// reads and writes its fields). The log hook receives a copy of each record
// the server writes, to store; the count and record hooks answer what an
// administrator reads back (0 and all zero without them).
inline constexpr std::size_t kServerLogRecordSize = 416;
using TServerLogRecordBytes = std::array<std::uint8_t, kServerLogRecordSize>;
using TServerLogEventCallback = void (*)(void* ClientData, const TServerLogRecordBytes& LogRecord);
using TServerLogCountCallback = void (*)(void* ClientData, std::int32_t& LogCount);
using TServerLogRecordCallback = void (*)(void* ClientData, std::int32_t Number, TServerLogRecordBytes& LogRecord);
// Runs a due scheduled event; Completed (false on entry) tells the server
// whether the run finished.
using TServerScheduledEventCallback = void (*)(void* ClientData, const std::string& EventName, bool& Completed);

// The parameters of a server procedure in their engine form: one field
// definition per parameter, the value record (per parameter at its Offset a
// flag byte, 1 = has a value, then the value; a BLOB as an Int32 length and
// an Int32 1-based index into LongValues) and the BLOBs' bytes.
struct TServerProcedureParams {
  std::vector<TFieldDefinition> Definitions;
  std::vector<std::uint8_t> Values;
  std::vector<std::string> LongValues;
};
// A running procedure's progress report to its client; true when the
// client asks to stop.
using TServerProcedureProgress = std::function<bool(const std::string& Status, std::uint16_t PercentDone)>;
// Runs the procedure on the calling client's engine session; Result is
// empty on entry and goes back to the client.
using TServerProcedureCallback = void (*)(void* ClientData, TDataSessionBase* Session,
                                          const std::string& ProcedureName, const TServerProcedureParams& Params,
                                          TServerProcedureParams& Result, const TServerProcedureProgress& Progress);

}  // namespace vedrix
