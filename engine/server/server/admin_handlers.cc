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

namespace vedrix {
namespace {

[[noreturn]] void Raise(TEngineErrorCode code, TErrorContext context = {}) {
  GetEngineBase().RaiseError(code, context);
}

[[noreturn]] void Malformed() { Raise(VEDRIX_REMOTEINVREQUEST); }

std::string ReadText(TRequest& request, std::size_t limit) {
  std::string text;
  request.Items.UnpackString(text);
  if (text.size() > limit) Malformed();
  return text;
}

std::string ReadName(TRequest& request) { return ReadText(request, kMaxAdminNameLength); }

template <std::size_t N>
void ReadFlags(TRequest& request, std::array<bool, N>& flags) {
  std::uint8_t bytes[N] = {};
  if (request.Items.Unpack(bytes, N) != static_cast<std::int32_t>(N)) Malformed();
  for (std::size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
}

template <std::size_t N>
void PackFlags(TRequest& request, const std::array<bool, N>& flags) {
  std::uint8_t bytes[N] = {};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  request.Reply.Pack(bytes, N);
}

std::vector<std::string> ReadList(TRequest& request) {
  const std::int32_t count = request.Items.UnpackInt32();
  if (count < 0 || count > kMaxAdminListCount) Malformed();
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) list.push_back(ReadText(request, kMaxAdminNameLength));
  return list;
}

void PackList(TRequest& request, const std::vector<std::string>& list) {
  request.Reply.PackInt32(static_cast<std::int32_t>(list.size()));
  for (const std::string& item : list) request.Reply.PackString(item);
}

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

void PackEvent(TRequest& request, const TEventSettings& event, double last_run) {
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
  request.Reply.PackDouble(last_run);
}

// The configuration requests: items read and checked, the work done by the
// server's administration, the results packed.
bool HandleConfiguration(TConnection& connection, TRequest& request) {
  TServerAdministration admin(connection.Server());
  const bool limit_item = connection.ClientVersion >= kConnectionLimitVersion;
  std::vector<std::string> names;
  switch (request.Code) {
    case REQUEST_GETUSERNAMES:
      admin.GetUserNames(names);
      PackList(request, names);
      return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      const std::string name = ReadName(request);
      const std::string password = ReadText(request, kMaxAdminTextLength);
      const std::string description = ReadText(request, kMaxAdminTextLength);
      const bool administrator = request.Items.UnpackBoolean();
      const std::uint16_t limit = limit_item ? request.Items.UnpackWord() : kDefaultUserConnections;
      if (request.Code == REQUEST_ADDUSER) {
        admin.AddUser(name, password, description, administrator, limit);
      } else {
        admin.ModifyUser(name, password, description, administrator, limit);
      }
      return true;
    }
    case REQUEST_DELETEUSER:
      admin.DeleteUser(ReadName(request));
      return true;
    case REQUEST_GETUSER: {
      TAdminUser user;
      admin.GetUser(ReadName(request), user);
      // The password item stays in the reply's layout but carries nothing.
      request.Reply.PackString(std::string());
      request.Reply.PackString(user.Description);
      request.Reply.PackBoolean(user.Administrator);
      if (limit_item) request.Reply.PackWord(user.MaxConnections);
      return true;
    }
    case REQUEST_GETDBNAMES:
      admin.GetDatabaseNames(names);
      PackList(request, names);
      return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const std::string name = ReadName(request);
      const std::string description = ReadText(request, kMaxAdminTextLength);
      const std::string path = ReadText(request, kMaxAdminTextLength);
      if (request.Code == REQUEST_ADDDB) {
        admin.AddDatabase(name, description, path);
      } else {
        admin.ModifyDatabase(name, description, path);
      }
      return true;
    }
    case REQUEST_DELETEDB:
      admin.DeleteDatabase(ReadName(request));
      return true;
    case REQUEST_GETDB: {
      std::string description;
      std::string path;
      admin.GetDatabase(ReadName(request), description, path);
      request.Reply.PackString(description);
      request.Reply.PackString(path);
      return true;
    }
    case REQUEST_GETDBUSERNAMES:
      admin.GetDatabaseUserNames(ReadName(request), names);
      PackList(request, names);
      return true;
    case REQUEST_GETPROCNAMES:
      admin.GetProcedureNames(names);
      PackList(request, names);
      return true;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
      const std::string name = ReadName(request);
      const std::string description = ReadText(request, kMaxAdminTextLength);
      if (request.Code == REQUEST_ADDPROC) {
        admin.AddProcedure(name, description);
      } else {
        admin.ModifyProcedure(name, description);
      }
      return true;
    }
    case REQUEST_DELETEPROC:
      admin.DeleteProcedure(ReadName(request));
      return true;
    case REQUEST_GETPROC: {
      std::string description;
      admin.GetProcedure(ReadName(request), description);
      request.Reply.PackString(description);
      return true;
    }
    case REQUEST_GETPROCUSERNAMES:
      admin.GetProcedureUserNames(ReadName(request), names);
      PackList(request, names);
      return true;
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER: {
      const std::string owner = ReadName(request);
      const std::string user = ReadName(request);
      const auto rights = static_cast<std::uint32_t>(request.Items.UnpackInt32());
      switch (request.Code) {
        case REQUEST_ADDDBUSER:
          admin.AddDatabaseUser(owner, user, rights);
          break;
        case REQUEST_MODIFYDBUSER:
          admin.ModifyDatabaseUser(owner, user, rights);
          break;
        case REQUEST_ADDPROCUSER:
          admin.AddProcedureUser(owner, user, rights);
          break;
        default:
          admin.ModifyProcedureUser(owner, user, rights);
          break;
      }
      return true;
    }
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER:
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER: {
      const std::string owner = ReadName(request);
      const std::string user = ReadName(request);
      std::uint32_t rights = 0;
      switch (request.Code) {
        case REQUEST_DELETEDBUSER:
          admin.DeleteDatabaseUser(owner, user);
          return true;
        case REQUEST_DELETEPROCUSER:
          admin.DeleteProcedureUser(owner, user);
          return true;
        case REQUEST_GETDBUSER:
          admin.GetDatabaseUser(owner, user, rights);
          break;
        default:
          admin.GetProcedureUser(owner, user, rights);
          break;
      }
      request.Reply.PackInt32(static_cast<std::int32_t>(rights));
      return true;
    }
    case REQUEST_GETEVENTNAMES:
      admin.GetEventNames(names);
      PackList(request, names);
      return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
      const std::string name = ReadName(request);
      std::string description = ReadText(request, kMaxAdminTextLength);
      const TEventSettings event = ReadEvent(request, std::move(description));
      if (request.Code == REQUEST_ADDEVENT) {
        admin.AddEvent(name, event);
      } else {
        admin.ModifyEvent(name, event);
      }
      return true;
    }
    case REQUEST_DELETEEVENT:
      admin.DeleteEvent(ReadName(request));
      return true;
    case REQUEST_GETEVENT: {
      TEventSettings event;
      double last_run = 0;
      admin.GetEvent(ReadName(request), event, last_run);
      PackEvent(request, event, last_run);
      return true;
    }
    case REQUEST_MODIFYCONFIG: {
      TServerSettingsSnapshot settings;
      settings.DenyNewLogins = request.Items.UnpackBoolean();
      settings.MaxConnect = request.Items.UnpackWord();
      settings.ConnectTimeout = request.Items.UnpackWord();
      settings.DeadInterval = request.Items.UnpackWord();
      settings.DeadExpires = request.Items.UnpackWord();
      settings.MaxDead = request.Items.UnpackWord();
      settings.TempDirectory = ReadText(request, kMaxAdminTextLength);
      settings.AuthAddresses = ReadList(request);
      settings.BlockAddresses = ReadList(request);
      admin.ModifyConfig(settings);
      return true;
    }
    case REQUEST_GETCONFIG: {
      TServerSettingsSnapshot settings;
      admin.GetConfig(settings);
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
  TSessionList& sessions = server.Sessions(TServerKind::kMain);
  switch (request.Code) {
    case REQUEST_GETLOGCOUNT:
      request.Reply.PackInt32(server.LogCount());
      return true;
    case REQUEST_GETLOGRECORD: {
      const auto bytes = server.LogRecordBytes(request.Items.UnpackInt32());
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

bool HandleAdminRequest(TConnection& connection, TRequest& request) {
  return HandleConfiguration(connection, request) || HandleServer(connection, request);
}

}  // namespace vedrix
