// The admin listener's configuration and server handlers.
#include "engine/server/server/admin_handlers.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/request_codes.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/server_administration.h"
#include "engine/server/wire/admin_messages.h"

namespace vedrix {
namespace {

// Reads the request's items as `T` (sent by the connection's client).
template <typename T>
T Read(TConnection& connection, TRequest& request) {
  // The client's version decides how the items are read, and Reply passes the same version, so
  // both directions of a request agree. T appears in no parameter, so callers must name it.
  return UnpackMessage<T>(request.Items, connection.ClientVersion);
}

// Here T is deduced from the argument, so the type of the object handed in selects the message
// that is packed.
template <typename T>
void Reply(TConnection& connection, TRequest& request, const T& reply) {
  PackMessage(request.Reply, reply, connection.ClientVersion);
}

// Reads a request whose items are a single name. No result of CheckAdminName is looked at, so an
// exception is its one way to keep a bad name from the administration call. The items are
// consumed, so call this once per request.
std::string ReadName(TConnection& connection, TRequest& request) {
  std::string name = Read<TAdminNameRequest>(connection, request).Name;
  CheckAdminName(name);
  return name;
}

// Takes the list by value so that callers can move theirs in; they must not use it afterwards.
void ReplyNames(TConnection& connection, TRequest& request, std::vector<std::string> names) {
  Reply(connection, request, TAdminNamesReply{{std::move(names)}});
}

// The configuration requests: items read and checked, the work done by the
// server's administration, the results packed.
bool HandleConfiguration(TConnection& connection, TRequest& request) {
  // Both locals stand before the switch because several cases use the list and a jump to a case
  // label may not skip an initialisation. Cases with locals of their own have braces for the same
  // reason.
  TServerAdministration admin(connection.Server());
  std::vector<std::string> names;
  switch (request.Code) {
    case REQUEST_GETUSERNAMES:
      admin.GetUserNames(names);
      ReplyNames(connection, request, std::move(names));
      return true;
    case REQUEST_ADDUSER:
    // Adding and modifying share one message and one set of checks. The checks come before the
    // administration call, so a refused text leaves the user as it was.
    case REQUEST_MODIFYUSER: {
      const auto user = Read<TAdminUserRequest>(connection, request);
      CheckAdminName(user.Name);
      CheckAdminText(user.Password);
      CheckAdminText(user.Description);
      // For a client older than kConnectionLimitVersion the item's value is not used: the default
      // limit is passed instead, on a modify as well as on an add.
      const std::uint16_t limit = connection.ClientVersion >= kConnectionLimitVersion ? user.MaxConnections.Value
                                                                                      : kDefaultUserConnections;
      if (request.Code == REQUEST_ADDUSER) {
        admin.AddUser(user.Name, user.Password, user.Description, user.Administrator, limit);
      } else {
        admin.ModifyUser(user.Name, user.Password, user.Description, user.Administrator, limit);
      }
      return true;
    }
    case REQUEST_DELETEUSER:
      // The argument is evaluated first, so the name has been read and checked before DeleteUser
      // starts. The other calls that take ReadName as an argument rely on this too.
      admin.DeleteUser(ReadName(connection, request));
      return true;
    case REQUEST_GETUSER: {
      TAdminUser user;
      admin.GetUser(ReadName(connection, request), user);
      // The password item stays in the reply's layout but carries nothing.
      Reply(connection, request,
            TAdminUserReply{std::string(), user.Description, user.Administrator, {user.MaxConnections}});
      return true;
    }
    case REQUEST_GETDBNAMES:
      admin.GetDatabaseNames(names);
      ReplyNames(connection, request, std::move(names));
      return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const auto database = Read<TAdminDatabaseRequest>(connection, request);
      // The name goes through the name check, the description and path through the text check.
      CheckAdminName(database.Name);
      CheckAdminText(database.Description);
      CheckAdminText(database.Path);
      if (request.Code == REQUEST_ADDDB) {
        admin.AddDatabase(database.Name, database.Description, database.Path);
      } else {
        admin.ModifyDatabase(database.Name, database.Description, database.Path);
      }
      return true;
    }
    case REQUEST_DELETEDB:
      admin.DeleteDatabase(ReadName(connection, request));
      return true;
    case REQUEST_GETDB: {
      TAdminDatabaseReply reply;
      // The results are written straight into the reply's fields, and the reply is packed only
      // after the call has come back without an exception.
      admin.GetDatabase(ReadName(connection, request), reply.Description, reply.Path);
      Reply(connection, request, reply);
      return true;
    }
    case REQUEST_GETDBUSERNAMES:
      admin.GetDatabaseUserNames(ReadName(connection, request), names);
      ReplyNames(connection, request, std::move(names));
      return true;
    case REQUEST_GETPROCNAMES:
      admin.GetProcedureNames(names);
      ReplyNames(connection, request, std::move(names));
      return true;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
      const auto procedure = Read<TAdminProcedureRequest>(connection, request);
      CheckAdminName(procedure.Name);
      CheckAdminText(procedure.Description);
      if (request.Code == REQUEST_ADDPROC) {
        admin.AddProcedure(procedure.Name, procedure.Description);
      } else {
        admin.ModifyProcedure(procedure.Name, procedure.Description);
      }
      return true;
    }
    case REQUEST_DELETEPROC:
      admin.DeleteProcedure(ReadName(connection, request));
      return true;
    case REQUEST_GETPROC: {
      TAdminTextReply reply;
      admin.GetProcedure(ReadName(connection, request), reply.Value);
      Reply(connection, request, reply);
      return true;
    }
    case REQUEST_GETPROCUSERNAMES:
      admin.GetProcedureUserNames(ReadName(connection, request), names);
      ReplyNames(connection, request, std::move(names));
      return true;
    // The four grant requests share one layout: Owner is the database or the procedure, depending
    // on the code.
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER: {
      const auto grant = Read<TAdminGrantRequest>(connection, request);
      CheckAdminName(grant.Owner);
      CheckAdminName(grant.User);
      // The conversion keeps the low 32 bits, so a 32-bit item of -1 becomes 4294967295, all bits
      // set.
      const auto rights = static_cast<std::uint32_t>(grant.Rights);
      switch (request.Code) {
        case REQUEST_ADDDBUSER:
          admin.AddDatabaseUser(grant.Owner, grant.User, rights);
          break;
        case REQUEST_MODIFYDBUSER:
          admin.ModifyDatabaseUser(grant.Owner, grant.User, rights);
          break;
        case REQUEST_ADDPROCUSER:
          admin.AddProcedureUser(grant.Owner, grant.User, rights);
          break;
        // Stands for REQUEST_MODIFYPROCUSER, the one outer label left. A new label added to the
        // outer case needs its own inner one, or it would end up here.
        default:
          admin.ModifyProcedureUser(grant.Owner, grant.User, rights);
          break;
      }
      return true;
    }
    // Deleting and reading a grant need just the owner and the user. The deletes return from
    // inside the inner switch, so the rights reply below is packed for the two reads alone.
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER:
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER: {
      const auto grantee = Read<TAdminGranteeRequest>(connection, request);
      CheckAdminName(grantee.Owner);
      CheckAdminName(grantee.User);
      std::uint32_t rights = 0;
      switch (request.Code) {
        case REQUEST_DELETEDBUSER:
          admin.DeleteDatabaseUser(grantee.Owner, grantee.User);
          return true;
        case REQUEST_DELETEPROCUSER:
          admin.DeleteProcedureUser(grantee.Owner, grantee.User);
          return true;
        case REQUEST_GETDBUSER:
          admin.GetDatabaseUser(grantee.Owner, grantee.User, rights);
          break;
        default:
          admin.GetProcedureUser(grantee.Owner, grantee.User, rights);
          break;
      }
      // The cast reverses the one made when a grant is stored: rights with the top bit set go out
      // as a negative number, and the bits stay the same.
      Reply(connection, request, TAdminInt32Reply{static_cast<std::int32_t>(rights)});
      return true;
    }
    case REQUEST_GETEVENTNAMES:
      admin.GetEventNames(names);
      ReplyNames(connection, request, std::move(names));
      return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
      const auto event = Read<TAdminEventRequest>(connection, request);
      CheckAdminName(event.Name);
      // The description travels inside the schedule, so it is checked there before ToSettings
      // converts the whole.
      CheckAdminText(event.Schedule.Description);
      if (request.Code == REQUEST_ADDEVENT) {
        admin.AddEvent(event.Name, event.Schedule.ToSettings());
      } else {
        admin.ModifyEvent(event.Name, event.Schedule.ToSettings());
      }
      return true;
    }
    case REQUEST_DELETEEVENT:
      admin.DeleteEvent(ReadName(connection, request));
      return true;
    case REQUEST_GETEVENT: {
      TEventSettings event;
      double last_run = 0;
      admin.GetEvent(ReadName(connection, request), event, last_run);
      // TAdminSchedule::Of converts the other way from ToSettings. The last run is a separate
      // item: it is reported here but is not among the arguments of AddEvent or ModifyEvent.
      Reply(connection, request, TAdminEventReply{TAdminSchedule::Of(event), last_run});
      return true;
    }
    case REQUEST_MODIFYCONFIG: {
      const TServerSettings settings = Read<TModifyConfigRequest>(connection, request).Settings;
      CheckAdminText(settings.TempDirectory);
      // The address patterns are checked one by one, and an empty list passes. ModifyConfig comes
      // after both loops, so one refused pattern keeps all the new settings from being applied.
      for (const std::string& pattern : settings.AuthAddresses) CheckAdminName(pattern);
      for (const std::string& pattern : settings.BlockAddresses) CheckAdminName(pattern);
      admin.ModifyConfig(settings);
      return true;
    }
    case REQUEST_GETCONFIG: {
      TServerSettings settings;
      admin.GetConfig(settings);
      Reply(connection, request, TGetConfigReply{std::move(settings)});
      return true;
    }
    default:
      // Nothing has been read from the items on this path, so HandleServer can still read them
      // from their start.
      return false;
  }
}

// ---- the server, its log and its sessions

bool HandleServer(TConnection& connection, TRequest& request) {
  TDataServer& server = connection.Server();
  // The session requests below work on the main server's sessions, not on those of the admin
  // listener.
  TSessionList& sessions = server.Sessions(TServerKind::kMain);
  // A lambda, so the number is unpacked only in the cases that carry one. Each call reads from the
  // items again, so a case must call it once.
  const auto number = [&] { return Read<TAdminNumberRequest>(connection, request).Number; };
  switch (request.Code) {
    case REQUEST_GETLOGCOUNT:
      Reply(connection, request, TAdminInt32Reply{server.LogCount()});
      return true;
    case REQUEST_GETLOGRECORD: {
      const auto bytes = server.LogRecordBytes(number());
      // Copies the record's bytes into the wire type, so the reply holds its own copy.
      Reply(connection, request, TAdminLogRecordReply{TWireBytes(bytes.begin(), bytes.end())});
      return true;
    }
    case REQUEST_STARTSERVER:
      server.StartMainServer();
      return true;
    case REQUEST_STOPSERVER:
      server.StopMainServer();
      return true;
    case REQUEST_GETUPTIME:
      Reply(connection, request, TAdminInt64Reply{server.GetUpTime()});
      return true;
    case REQUEST_GETMEMORYUSAGE:
      Reply(connection, request, TAdminDoubleReply{0});
      return true;
    case REQUEST_GETMAINPORT:
      Reply(connection, request, TAdminInt32Reply{server.MainPort()});
      return true;
    case REQUEST_GETADMINPORT:
      Reply(connection, request, TAdminInt32Reply{server.AdminPort()});
      return true;
    case REQUEST_GETMAINADDRESS:
      Reply(connection, request, TAdminTextReply{server.MainAddress()});
      return true;
    case REQUEST_GETADMINADDRESS:
      Reply(connection, request, TAdminTextReply{server.AdminAddress()});
      return true;
    case REQUEST_GETSESSIONS:
      Reply(connection, request, TAdminInt32Reply{server.SessionCount()});
      return true;
    case REQUEST_GETCONNECTEDSESSIONS:
      Reply(connection, request, TAdminInt32Reply{server.ConnectedSessionCount()});
      return true;
    case REQUEST_GETSESSIONINFO: {
      TServerSessionInfo info;
      TAdminSessionInfoReply reply;
      // An unknown session number is no error here: the reply is still sent, with Found false and
      // Info left at its defaults.
      reply.Found = sessions.Info(number(), info);
      if (reply.Found) reply.Info = TAdminSessionInfoItems::Of(info);
      Reply(connection, request, reply);
      return true;
    }
    case REQUEST_DISCONNECTSESSION:
      // Whether the session was found goes back as the reply, so the client can tell a missing
      // session from a disconnected one.
      Reply(connection, request, TAdminFoundReply{sessions.Disconnect(number(), nullptr)});
      return true;
    case REQUEST_REMOVESESSION:
      Reply(connection, request, TAdminFoundReply{sessions.Remove(number(), nullptr)});
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tries the configuration requests first and the server requests only if those returned false, so
// a code handled by both would go to the first. False means that neither knows the code;
// exceptions from the checks and the administration calls pass through to the caller.
bool HandleAdminRequest(TConnection& connection, TRequest& request) {
  return HandleConfiguration(connection, request) || HandleServer(connection, request);
}

}  // namespace vedrix
