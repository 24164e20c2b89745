// The admin listener's configuration and server handlers.
#include "engine/server/admin_handlers.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/request_codes.h"
#include "engine/server/database_server.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

// Decodes an administration request, carries it out on the server's configuration, log, main
// listener or main sessions, and packs the answer into the request's reply. HandleAdminRequest
// offers the request to five group handlers in turn; a group whose switch lacks the code returns
// false before it has read or packed an item, so the next one starts from the same state. A
// handled code returns true even when its reply stays empty. Refusals leave through Raise, so the
// code after a check can rely on its condition. The order of the Unpack and Pack calls is the
// message layout: moving one changes what a client must send or expect.
[[noreturn]] void Raise(TEngineErrorCode code, TErrorContext context = {}) {
  GetEngineBase().RaiseError(code, context);
}

// Carries no names in its error context: the helpers that call it see a single item and do not
// know which user, database or event the request is about.
[[noreturn]] void Malformed() { Raise(VEDRIX_REMOTEINVREQUEST); }

// The limit is inclusive and counts bytes, not characters: with a limit of 255 a text of 255 bytes
// passes and one of 256 raises the invalid-request error. The check follows the unpacking, so it
// bounds what reaches the configuration.
std::string ReadText(TRequest& request, std::size_t limit) {
  std::string text;
  request.Items.UnpackString(text);
  if (text.size() > limit) Malformed();
  return text;
}

// An empty name passes here. The add requests refuse it themselves with the error of their own
// kind, and the other requests leave it to the configuration's lookup.
std::string ReadName(TRequest& request) { return ReadText(request, kMaxAdminNameLength); }

// N comes from the array's type, so a change to the size of Days or Months in the event settings
// changes the message layout too. A block of another size is refused as a whole, before a single
// flag is set.
template <std::size_t N>
void ReadFlags(TRequest& request, std::array<bool, N>& flags) {
  // The block lands in bytes first because a bool may hold only 0 or 1, while a client can send
  // other values. Each nonzero byte counts as set: 0, 1, 5 becomes false, true, true.
  std::uint8_t bytes[N] = {};
  if (request.Items.Unpack(bytes, N) != static_cast<std::int32_t>(N)) Malformed();
  for (std::size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
}

// Mirror of ReadFlags, with normalised values: a flag that arrived as 5 goes back out as 1.
template <std::size_t N>
void PackFlags(TRequest& request, const std::array<bool, N>& flags) {
  std::uint8_t bytes[N] = {};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  request.Reply.Pack(bytes, N);
}

// Expects the layout PackList writes: a 32-bit count, then that many strings. Each entry has the
// length limit of a name, and an entry that breaks it abandons the whole list.
std::vector<std::string> ReadList(TRequest& request) {
  const std::int32_t count = request.Items.UnpackInt32();
  // Must precede the reserve: a count of -1 cast to size_t would ask for the largest possible
  // size. 0 gives an empty list, 1024 is still accepted, 1025 is refused.
  if (count < 0 || count > kMaxAdminListCount) Malformed();
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) list.push_back(ReadText(request, kMaxAdminNameLength));
  return list;
}

// The count limit of ReadList is not applied here; it bounds what a client sends, not how many
// names the server may list.
void PackList(TRequest& request, const std::vector<std::string>& list) {
  request.Reply.PackInt32(static_cast<std::int32_t>(list.size()));
  for (const std::string& item : list) request.Reply.PackString(item);
}

// Compares in upper case, so "Memory" and "remote_query" are refused like their capital forms. The
// empty name counts as reserved, which gives an added database its empty-name check as well.
bool IsReservedDatabaseName(const std::string& name) {
  const std::string upper = AnsiUpperText(name);
  return upper.empty() || upper == "MEMORY" || upper == "REMOTE_QUERY";
}

// The description is passed in because it comes before the schedule in the message and the caller
// has already read it. One statement per item keeps the reads in message order, which unpacking
// inside a single call's arguments would not guarantee. The order equals that of the
// REQUEST_GETEVENT reply up to the months, so both places have to change together.
TEventSettings ReadEvent(TRequest& request, std::string description) {
  TEventSettings event;
  event.Description = std::move(description);
  event.RunType = request.Items.UnpackByte();
  event.StartDate = request.Items.UnpackDouble();
  event.EndDate = request.Items.UnpackDouble();
  event.StartTime = request.Items.UnpackDouble();
  event.EndTime = request.Items.UnpackDouble();
  event.Interval = request.Items.UnpackWord();
  ReadFlags(request, event.Days);
  event.DayOfMonth = request.Items.UnpackByte();
  event.DayOfWeek = request.Items.UnpackByte();
  ReadFlags(request, event.Months);
  return event;
}

// ---- users

bool HandleUsers(TConnection& connection, TRequest& request) {
  TConfiguration& configuration = connection.Server().Configuration();
  // Decides the message layout in both directions: whether add and modify requests contain the
  // limit, and whether the user reply does. A client of version 40899 is served without the item,
  // one of 40900 with it.
  const bool limit_item = connection.ClientVersion >= kConnectionLimitVersion;
  switch (request.Code) {
    case REQUEST_GETUSERNAMES: {
      std::vector<std::string> names;
      configuration.GetUserList(names);
      PackList(request, names);
      return true;
    }
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      const std::string name = ReadName(request);
      std::string password = ReadText(request, kMaxAdminTextLength);
      const std::string description = ReadText(request, kMaxAdminTextLength);
      const bool administrator = request.Items.UnpackBoolean();
      // The item may be read only when the client sent it; for an older client the request ends at
      // the administrator flag and the limit becomes 100.
      const std::uint16_t limit = limit_item ? request.Items.UnpackWord() : kDefaultUserConnections;
      const TErrorContext context{.UserName = name};
      if (request.Code == REQUEST_ADDUSER) {
        // Tested after the whole request is read, so an overlong password or description is
        // reported as an invalid request even when the name is empty.
        if (name.empty()) Raise(VEDRIX_REMOTEINVUSER, context);
        if (!configuration.AddUser(name, password, description, administrator, limit))
          Raise(VEDRIX_REMOTEDUPUSER, context);
        return true;
      }
      // Passwords never travel to an administrator, so a client that read a
      // user and writes it back sends an empty one: the stored one stays.
      std::string stored;
      // These three only receive what GetUser hands out. The modify below stores the request's
      // values, and of the old record just the password can survive.
      std::string old_description;
      bool old_administrator = false;
      std::uint16_t old_limit = 0;
      if (!configuration.GetUser(name, stored, old_description, old_administrator, old_limit))
        Raise(VEDRIX_REMOTENOUSER, context);
      // As a result this request cannot blank a password: an empty one means "unchanged". Only
      // REQUEST_ADDUSER passes an empty password on as given.
      if (password.empty()) password = stored;
      if (!configuration.ModifyUser(name, password, description, administrator, limit))
        Raise(VEDRIX_REMOTENOUSER, context);
      return true;
    }
    case REQUEST_DELETEUSER: {
      const std::string name = ReadName(request);
      if (!configuration.DeleteUser(name)) Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
      return true;
    }
    case REQUEST_GETUSER: {
      const std::string name = ReadName(request);
      std::string password;
      std::string description;
      bool administrator = false;
      std::uint16_t limit = 0;
      if (!configuration.GetUser(name, password, description, administrator, limit))
        Raise(VEDRIX_REMOTENOUSER, {.UserName = name});
      // The password item stays in the reply's layout but carries nothing.
      request.Reply.PackString(std::string());
      request.Reply.PackString(description);
      request.Reply.PackBoolean(administrator);
      // Has to follow the same flag as the read in add and modify: an older client does not expect
      // a fourth item.
      if (limit_item) request.Reply.PackWord(limit);
      return true;
    }
    default:
      return false;
  }
}

// ---- databases and their users

void RequireDatabase(const TConfiguration& configuration, const std::string& database, const std::string& user) {
  std::string description;
  std::string path;
  if (!configuration.GetDatabase(database, description, path))
    Raise(VEDRIX_REMOTENODB, {.UserName = user, .DatabaseName = database});
}

bool HandleDatabases(TConnection& connection, TRequest& request) {
  TConfiguration& configuration = connection.Server().Configuration();
  switch (request.Code) {
    case REQUEST_GETDBNAMES: {
      std::vector<std::string> names;
      configuration.GetAllDatabaseList(names);
      PackList(request, names);
      return true;
    }
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const std::string name = ReadName(request);
      const TErrorContext context{.DatabaseName = name};
      // Only adding is restricted. A modify with a reserved name goes on to the configuration,
      // which refuses it if it has no such database.
      if (request.Code == REQUEST_ADDDB && IsReservedDatabaseName(name)) Raise(VEDRIX_REMOTEINVDB, context);
      const std::string description = ReadText(request, kMaxAdminTextLength);
      const std::string path = ReadText(request, kMaxAdminTextLength);
      // Separates the two reasons for a false result. With the flag set, add and modify both
      // report an invalid database; with it still false, add reports a duplicate and modify a
      // missing database.
      bool directory_error = false;
      if (request.Code == REQUEST_ADDDB) {
        if (!configuration.AddDatabase(name, description, path, directory_error))
          Raise(directory_error ? VEDRIX_REMOTEINVDB : VEDRIX_REMOTEDUPDB, context);
      } else if (!configuration.ModifyDatabase(name, description, path, directory_error)) {
        Raise(directory_error ? VEDRIX_REMOTEINVDB : VEDRIX_REMOTENODB, context);
      }
      return true;
    }
    case REQUEST_DELETEDB: {
      const std::string name = ReadName(request);
      if (!configuration.DeleteDatabase(name)) Raise(VEDRIX_REMOTENODB, {.DatabaseName = name});
      return true;
    }
    case REQUEST_GETDB: {
      const std::string name = ReadName(request);
      std::string description;
      std::string path;
      if (!configuration.GetDatabase(name, description, path)) Raise(VEDRIX_REMOTENODB, {.DatabaseName = name});
      request.Reply.PackString(description);
      request.Reply.PackString(path);
      return true;
    }
    case REQUEST_GETDBUSERNAMES: {
      const std::string name = ReadName(request);
      std::vector<std::string> names;
      // No RequireDatabase is needed here, since a false result is itself reported as the missing
      // database.
      if (!configuration.GetDatabaseUserList(name, names)) Raise(VEDRIX_REMOTENODB, {.DatabaseName = name});
      PackList(request, names);
      return true;
    }
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER: {
      const std::string database = ReadName(request);
      const std::string user = ReadName(request);
      const TErrorContext context{.UserName = user, .DatabaseName = database};
      // Comes before the database check, so an empty user in an unknown database is reported as an
      // invalid user, not as a missing database.
      if (request.Code == REQUEST_ADDDBUSER && user.empty()) Raise(VEDRIX_REMOTEINVDBUSER, context);
      // The signed item only transports the bits of the rights set. A set with its top bit on,
      // such as 0x80000001, travels as a negative number and the cast restores it;
      // REQUEST_GETDBUSER casts the other way.
      const auto rights = static_cast<TDatabaseRights>(request.Items.UnpackInt32());
      RequireDatabase(configuration, database, user);
      if (request.Code == REQUEST_ADDDBUSER) {
        if (!configuration.AddDatabaseUser(database, user, rights)) Raise(VEDRIX_REMOTEDUPDBUSER, context);
      } else if (!configuration.ModifyDatabaseUser(database, user, rights)) {
        Raise(VEDRIX_REMOTENODBUSER, context);
      }
      return true;
    }
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER: {
      const std::string database = ReadName(request);
      const std::string user = ReadName(request);
      const TErrorContext context{.UserName = user, .DatabaseName = database};
      RequireDatabase(configuration, database, user);
      // Both requests start with the same two names and need the same database check, so they part
      // only here. The delete answers with no items; the other goes on to pack the rights.
      if (request.Code == REQUEST_DELETEDBUSER) {
        if (!configuration.DeleteDatabaseUser(database, user)) Raise(VEDRIX_REMOTENODBUSER, context);
        return true;
      }
      TDatabaseRights rights = 0;
      if (!configuration.GetDatabaseUser(database, user, rights)) Raise(VEDRIX_REMOTENODBUSER, context);
      request.Reply.PackInt32(static_cast<std::int32_t>(rights));
      return true;
    }
    default:
      return false;
  }
}

// ---- procedures and their users

void RequireProcedure(const TConfiguration& configuration, const std::string& procedure, const std::string& user) {
  std::string description;
  if (!configuration.GetProcedure(procedure, description))
    Raise(VEDRIX_REMOTENOPROC, {.UserName = user, .ProcedureName = procedure});
}

bool HandleProcedures(TConnection& connection, TRequest& request) {
  TConfiguration& configuration = connection.Server().Configuration();
  switch (request.Code) {
    case REQUEST_GETPROCNAMES: {
      std::vector<std::string> names;
      configuration.GetAllProcedureList(names);
      PackList(request, names);
      return true;
    }
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
      const std::string name = ReadName(request);
      const std::string description = ReadText(request, kMaxAdminTextLength);
      const TErrorContext context{.ProcedureName = name};
      // Add and modify share the reads and differ in what a refusal means: a name already taken
      // for add, a name not found for modify. The empty name is checked for add alone.
      if (request.Code == REQUEST_ADDPROC) {
        if (name.empty()) Raise(VEDRIX_REMOTEINVPROC, context);
        if (!configuration.AddProcedure(name, description)) Raise(VEDRIX_REMOTEDUPPROC, context);
      } else if (!configuration.ModifyProcedure(name, description)) {
        Raise(VEDRIX_REMOTENOPROC, context);
      }
      return true;
    }
    case REQUEST_DELETEPROC: {
      const std::string name = ReadName(request);
      if (!configuration.DeleteProcedure(name)) Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = name});
      return true;
    }
    case REQUEST_GETPROC: {
      const std::string name = ReadName(request);
      std::string description;
      if (!configuration.GetProcedure(name, description)) Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = name});
      request.Reply.PackString(description);
      return true;
    }
    case REQUEST_GETPROCUSERNAMES: {
      const std::string name = ReadName(request);
      std::vector<std::string> names;
      if (!configuration.GetProcedureUserList(name, names)) Raise(VEDRIX_REMOTENOPROC, {.ProcedureName = name});
      PackList(request, names);
      return true;
    }
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER: {
      const std::string procedure = ReadName(request);
      const std::string user = ReadName(request);
      const TErrorContext context{.UserName = user, .ProcedureName = procedure};
      // Same order as for database users: the empty user is refused first, the missing procedure
      // next, and the configuration's own refusal last.
      if (request.Code == REQUEST_ADDPROCUSER && user.empty()) Raise(VEDRIX_REMOTEINVPROCUSER, context);
      const auto rights = static_cast<TProcedureRights>(request.Items.UnpackInt32());
      RequireProcedure(configuration, procedure, user);
      if (request.Code == REQUEST_ADDPROCUSER) {
        if (!configuration.AddProcedureUser(procedure, user, rights)) Raise(VEDRIX_REMOTEDUPPROCUSER, context);
      } else if (!configuration.ModifyProcedureUser(procedure, user, rights)) {
        Raise(VEDRIX_REMOTENOPROCUSER, context);
      }
      return true;
    }
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER: {
      const std::string procedure = ReadName(request);
      const std::string user = ReadName(request);
      const TErrorContext context{.UserName = user, .ProcedureName = procedure};
      RequireProcedure(configuration, procedure, user);
      if (request.Code == REQUEST_DELETEPROCUSER) {
        if (!configuration.DeleteProcedureUser(procedure, user)) Raise(VEDRIX_REMOTENOPROCUSER, context);
        return true;
      }
      TProcedureRights rights = 0;
      if (!configuration.GetProcedureUser(procedure, user, rights)) Raise(VEDRIX_REMOTENOPROCUSER, context);
      request.Reply.PackInt32(static_cast<std::int32_t>(rights));
      return true;
    }
    default:
      return false;
  }
}

// ---- scheduled events and settings

bool HandleEventsAndSettings(TConnection& connection, TRequest& request) {
  TDataServer& server = connection.Server();
  TConfiguration& configuration = server.Configuration();
  switch (request.Code) {
    case REQUEST_GETEVENTNAMES: {
      std::vector<std::string> names;
      configuration.GetEventList(names);
      PackList(request, names);
      return true;
    }
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
      const std::string name = ReadName(request);
      const TErrorContext context{.EventName = name};
      // Raised before the description and schedule are read, so here an empty name wins over a
      // malformed remainder, unlike in the user and procedure adds.
      if (request.Code == REQUEST_ADDEVENT && name.empty()) Raise(VEDRIX_REMOTEINVEVENT, context);
      std::string description = ReadText(request, kMaxAdminTextLength);
      const TEventSettings event = ReadEvent(request, std::move(description));
      if (request.Code == REQUEST_ADDEVENT) {
        if (!configuration.AddEvent(name, event)) Raise(VEDRIX_REMOTEDUPEVENT, context);
      } else if (!configuration.ModifyEvent(name, event)) {
        Raise(VEDRIX_REMOTENOEVENT, context);
      }
      return true;
    }
    case REQUEST_DELETEEVENT: {
      const std::string name = ReadName(request);
      if (!configuration.DeleteEvent(name)) Raise(VEDRIX_REMOTENOEVENT, {.EventName = name});
      return true;
    }
    case REQUEST_GETEVENT: {
      const std::string name = ReadName(request);
      TEventSettings event;
      double last_run = 0;
      // Filled because GetEvent hands it out, but not part of the reply.
      bool in_progress = false;
      if (!configuration.GetEvent(name, event, last_run, in_progress)) Raise(VEDRIX_REMOTENOEVENT, {.EventName = name});
      request.Reply.PackString(event.Description);
      request.Reply.PackByte(event.RunType);
      request.Reply.PackDouble(event.StartDate);
      request.Reply.PackDouble(event.EndDate);
      request.Reply.PackDouble(event.StartTime);
      request.Reply.PackDouble(event.EndTime);
      request.Reply.PackWord(event.Interval);
      PackFlags(request, event.Days);
      request.Reply.PackByte(event.DayOfMonth);
      request.Reply.PackByte(event.DayOfWeek);
      PackFlags(request, event.Months);
      // Follows the schedule as an extra last item. ReadEvent has no counterpart for it, so an add
      // or modify cannot set the last run.
      request.Reply.PackDouble(last_run);
      return true;
    }
    case REQUEST_MODIFYCONFIG: {
      // Collects the complete request before ModifyServer is called. A bad count or entry in the
      // second address list therefore leaves the running settings as they were, including the
      // items already read.
      TServerSettingsSnapshot settings;
      settings.DenyNewLogins = request.Items.UnpackBoolean();
      settings.MaxConnect = request.Items.UnpackWord();
      // Raises a short time-out without an error: 30 is stored as 60, while 300 stays 300. A
      // client that reads the settings back can thus see another value than it sent.
      settings.ConnectTimeout = std::max<std::uint16_t>(request.Items.UnpackWord(), kMinConnectTimeout);
      settings.DeadInterval = request.Items.UnpackWord();
      settings.DeadExpires = request.Items.UnpackWord();
      settings.MaxDead = request.Items.UnpackWord();
      settings.TempDirectory = ReadText(request, kMaxAdminTextLength);
      settings.AuthAddresses = ReadList(request);
      settings.BlockAddresses = ReadList(request);
      // The sweep reads the dead-session interval before every wait.
      configuration.ModifyServer(settings);
      return true;
    }
    // Packs the settings in the order REQUEST_MODIFYCONFIG reads them; a new setting needs the
    // same position in both.
    case REQUEST_GETCONFIG: {
      const TServerSettingsSnapshot settings = configuration.GetServer();
      request.Reply.PackBoolean(settings.DenyNewLogins);
      request.Reply.PackWord(settings.MaxConnect);
      request.Reply.PackWord(settings.ConnectTimeout);
      request.Reply.PackWord(settings.DeadInterval);
      request.Reply.PackWord(settings.DeadExpires);
      request.Reply.PackWord(settings.MaxDead);
      request.Reply.PackString(settings.TempDirectory);
      PackList(request, settings.AuthAddresses);
      PackList(request, settings.BlockAddresses);
      return true;
    }
    default:
      return false;
  }
}

// ---- the server, its log and its sessions

bool HandleServer(TConnection& connection, TRequest& request) {
  TDataServer& server = connection.Server();
  // Session info, disconnect and remove all work on this list, so a number or id in those requests
  // refers to a session of the main listener, not to the admin session that asks.
  TSessionList& sessions = server.Sessions(TServerKind::kMain);
  switch (request.Code) {
    case REQUEST_GETLOGCOUNT:
      request.Reply.PackInt32(server.LogCount());
      return true;
    case REQUEST_GETLOGRECORD: {
      const auto bytes = server.LogRecordBytes(request.Items.UnpackInt32());
      // The record goes out as one block with no separate fields, so the client has to know its
      // byte layout.
      request.Reply.Pack(bytes.data(), bytes.size());
      return true;
    }
    case REQUEST_STARTSERVER:
      server.StartMainServer();
      return true;
    case REQUEST_STOPSERVER:
      server.StopMainServer();
      return true;
    case REQUEST_GETUPTIME:
      request.Reply.PackInt64(server.GetUpTime());
      return true;
    case REQUEST_GETMEMORYUSAGE:
      request.Reply.PackDouble(0);
      return true;
    case REQUEST_GETMAINPORT:
      request.Reply.PackInt32(server.MainPort());
      return true;
    case REQUEST_GETADMINPORT:
      request.Reply.PackInt32(server.AdminPort());
      return true;
    case REQUEST_GETMAINADDRESS:
      request.Reply.PackString(server.MainAddress());
      return true;
    case REQUEST_GETADMINADDRESS:
      request.Reply.PackString(server.AdminAddress());
      return true;
    case REQUEST_GETSESSIONS:
      request.Reply.PackInt32(server.SessionCount());
      return true;
    case REQUEST_GETCONNECTEDSESSIONS:
      request.Reply.PackInt32(server.ConnectedSessionCount());
      return true;
    case REQUEST_GETSESSIONINFO: {
      TServerSessionInfo info;
      // The flag comes first so that the client knows whether anything follows. An unknown number
      // is an ordinary answer, not an error: the reply then holds the single false, and returning
      // true means the request was handled.
      const bool found = sessions.Info(request.Items.UnpackInt32(), info);
      request.Reply.PackBoolean(found);
      if (!found) return true;
      request.Reply.PackInt32(info.Id);
      request.Reply.PackDouble(info.Created);
      request.Reply.PackDouble(info.LastConnected);
      request.Reply.PackString(info.UserName);
      request.Reply.PackString(info.UserAddress);
      request.Reply.PackBoolean(info.Encrypted);
      request.Reply.PackString(info.LastAddress);
      return true;
    }
    case REQUEST_DISCONNECTSESSION:
      // An id without a session raises nothing here; the outcome of the call travels as the
      // reply's only item, and the same holds for remove.
      request.Reply.PackBoolean(sessions.Disconnect(request.Items.UnpackInt32(), nullptr));
      return true;
    case REQUEST_REMOVESESSION:
      request.Reply.PackBoolean(sessions.Remove(request.Items.UnpackInt32(), nullptr));
      return true;
    default:
      return false;
  }
}

}  // namespace

// The || chain stops at the first group that returns true, so at most one group acts on a request.
// False from all five tells the caller that the code is no admin request, with the items still
// unread.
bool HandleAdminRequest(TConnection& connection, TRequest& request) {
  return HandleUsers(connection, request) || HandleDatabases(connection, request) ||
         HandleProcedures(connection, request) || HandleEventsAndSettings(connection, request) ||
         HandleServer(connection, request);
}

}  // namespace vedrix
