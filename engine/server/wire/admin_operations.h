// The operations that administer a database server, listed once.
// VEDRIX_ADMIN_OPERATIONS(X) expands X(result, name, (parameters)) for each
// of them: the administration interface declares them pure virtual with
// it, and each implementation (the server's own, the remote client)
// declares its overrides with it, so that an operation added here is
// declared everywhere alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/wire/admin_types.h"
#include "engine/server/wire/data_log_record.h"
#include "engine/core/server_admin.h"

// Declares a whole administration interface from one table, so the operations of the interface and
// of its implementers cannot drift apart. A row does nothing until a generator macro is passed as
// X and turns it into one member declaration. Parameters are wrapped in parentheses because the
// preprocessor would otherwise split them at their commas; a result type with a comma outside
// parentheses would be split too. Every line but the last ends in a backslash, and notes between
// rows must be block comments, since a line comment would swallow the rows joined after it. Void
// Get operations answer through non-const reference parameters.
#define VEDRIX_ADMIN_OPERATIONS(X)                                                                             \
  /* ---- users */                                                                                             \
  X(void, GetUserNames, (std::vector<std::string> & list))                                                     \
  X(void, GetUser, (const std::string& name, TAdminUser& user))                                                \
  X(void, AddUser,                                                                                             \
    (const std::string& name, const std::string& password, const std::string& description, bool administrator, \
     std::uint16_t max_connections))                                                                           \
  /* An empty password keeps the stored one. */                                                                \
  X(void, ModifyUser,                                                                                          \
    (const std::string& name, const std::string& password, const std::string& description, bool administrator, \
     std::uint16_t max_connections))                                                                           \
  X(void, ModifyUserPassword, (const std::string& name, const std::string& password))                          \
  X(void, DeleteUser, (const std::string& name))                                                               \
  /* ---- databases */                                                                                         \
  X(void, GetDatabaseNames, (std::vector<std::string> & list))                                                 \
  X(void, GetDatabase, (const std::string& name, std::string& description, std::string& path))                 \
  X(void, AddDatabase, (const std::string& name, const std::string& description, const std::string& path))     \
  X(void, ModifyDatabase, (const std::string& name, const std::string& description, const std::string& path))  \
  X(void, DeleteDatabase, (const std::string& name))                                                           \
  X(void, GetDatabaseUserNames, (const std::string& database, std::vector<std::string>& list))                 \
  X(void, GetDatabaseUser, (const std::string& database, const std::string& user, std::uint32_t& rights))      \
  X(void, AddDatabaseUser, (const std::string& database, const std::string& user, std::uint32_t rights))       \
  X(void, ModifyDatabaseUser, (const std::string& database, const std::string& user, std::uint32_t rights))    \
  X(void, DeleteDatabaseUser, (const std::string& database, const std::string& user))                          \
  /* ---- procedures */                                                                                        \
  X(void, GetProcedureNames, (std::vector<std::string> & list))                                                \
  X(void, GetProcedure, (const std::string& name, std::string& description))                                   \
  X(void, AddProcedure, (const std::string& name, const std::string& description))                             \
  X(void, ModifyProcedure, (const std::string& name, const std::string& description))                          \
  X(void, DeleteProcedure, (const std::string& name))                                                          \
  X(void, GetProcedureUserNames, (const std::string& procedure, std::vector<std::string>& list))               \
  X(void, GetProcedureUser, (const std::string& procedure, const std::string& user, std::uint32_t& rights))    \
  X(void, AddProcedureUser, (const std::string& procedure, const std::string& user, std::uint32_t rights))     \
  X(void, ModifyProcedureUser, (const std::string& procedure, const std::string& user, std::uint32_t rights))  \
  X(void, DeleteProcedureUser, (const std::string& procedure, const std::string& user))                        \
  /* ---- scheduled events (day of month and day of week as stored: 1-based) */                                \
  X(void, GetEventNames, (std::vector<std::string> & list))                                                    \
  X(void, GetEvent, (const std::string& name, TEventSettings& event, double& last_run))                        \
  X(void, AddEvent, (const std::string& name, const TEventSettings& event))                                    \
  X(void, ModifyEvent, (const std::string& name, const TEventSettings& event))                                 \
  X(void, DeleteEvent, (const std::string& name))                                                              \
  /* ---- settings (a time-out below 60 s is stored as 60; the address lists are appended to) */               \
  X(void, GetConfig, (TServerSettings & settings))                                                     \
  X(void, ModifyConfig, (const TServerSettings& settings))                                             \
  /* ---- the server */                                                                                        \
  X(std::int32_t, GetLogCount, ())                                                                             \
  X(TDataLogRecord, GetLogRecord, (std::int32_t number))                                                       \
  X(void, StartServer, ())                                                                                     \
  X(void, StopServer, ())                                                                                      \
  X(double, GetUTCDateTime, ())                                                                                \
  /* Seconds the main listener has been running, -1 while stopped. */                                          \
  X(std::int64_t, GetUpTime, ())                                                                               \
  /* The server process's memory in use, in bytes; the admin listener answers 0 to a remote administrator. */  \
  X(double, GetMemoryUsage, ())                                                                                \
  X(std::int32_t, GetSessionCount, ())                                                                         \
  X(std::int32_t, GetConnectedSessionCount, ())                                                                \
  /* False (nothing changed) for a number that names no session. */                                            \
  X(bool, GetSessionInfo, (std::int32_t number, TServerSessionInfo & info))                                    \
  X(bool, DisconnectSession, (std::int32_t id))                                                                \
  X(bool, RemoveSession, (std::int32_t id))

// Generator for the interface class: the parenthesised parameter list is placed straight after the
// name, so X(std::int64_t, GetUpTime, ()) becomes virtual std::int64_t GetUpTime () = 0; and an
// empty pair of parentheses still works as a list. The semicolon belongs to the expansion, which
// is why neither the rows nor the place of use add one. No access specifier is produced, so the
// operations get the access of the section they are expanded in, which is public in
// IServerAdministration. A class that leaves one of them without an override stays abstract and
// cannot be instantiated.
#define VEDRIX_ADMIN_PURE_VIRTUAL(Result, Name, Parameters) virtual Result Name Parameters = 0;
// Generator for an implementing class: X(bool, RemoveSession, (std::int32_t id)) becomes bool
// RemoveSession (std::int32_t id) override; with the body left to be defined elsewhere. The
// override keyword makes the compiler reject the expansion in a class that does not inherit a
// matching virtual function. Because this and the pure virtual form read the same row, changing a
// parameter there changes both declarations together, and a definition still written with the old
// parameters then no longer matches its class and fails to compile.
#define VEDRIX_ADMIN_OVERRIDE(Result, Name, Parameters) Result Name Parameters override;
