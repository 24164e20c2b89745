// Remote administration requests.
#include "engine/server/client/admin_client.h"

#include <cstdio>

#include "engine/lib/request_codes.h"
#include "engine/server/wire/admin_types.h"
#include "engine/server/client/client_transport.h"

namespace vedrix {
namespace {

void ReadList(TMessageReader& reply, std::vector<std::string>& list) {
  const std::int32_t count = reply.UnpackInt32();
  for (std::int32_t i = 0; i < count; ++i) {
    std::string item;
    reply.UnpackString(item);
    list.push_back(std::move(item));
  }
}

void PackList(TMessageWriter& request, const std::vector<std::string>& list) {
  request.PackInt32(static_cast<std::int32_t>(list.size()));
  for (const std::string& item : list) request.PackString(item);
}

template <std::size_t N>
void PackFlags(TMessageWriter& request, const std::array<bool, N>& flags) {
  std::uint8_t bytes[N] = {};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  request.Pack(bytes, N);
}

template <std::size_t N>
void ReadFlags(TMessageReader& reply, std::array<bool, N>& flags) {
  std::uint8_t bytes[N] = {};
  reply.Unpack(bytes, N);
  for (std::size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
}

void PackEvent(TMessageWriter& request, const std::string& name, const TEventSettings& event) {
  request.PackString(name);
  request.PackString(event.Description);
  request.PackByte(event.RunType);
  request.PackDouble(event.StartDate);
  request.PackDouble(event.EndDate);
  request.PackDouble(event.StartTime);
  request.PackDouble(event.EndTime);
  request.PackWord(event.Interval);
  PackFlags(request, event.Days);
  request.PackByte(event.DayOfMonth);
  request.PackByte(event.DayOfWeek);
  PackFlags(request, event.Months);
}

}  // namespace

bool TAdminClient::Call(std::uint16_t code, const std::function<void(TMessageWriter&)>& pack,
                        const std::function<void(TMessageReader&)>& unpack) {
  if (session_ == nullptr) return false;
  session_->StartRemoteRequest();
  try {
    session_->CheckForConnection(true);
    session_->SetRequestCode(code);
    session_->BeginPack();
    if (pack) pack(session_->Request());
    session_->EndPack();
    session_->SendReceive();
    session_->CheckForException();
    if (unpack) unpack(session_->Reply());
  } catch (...) {
    session_->EndRemoteRequest();
    throw;
  }
  session_->EndRemoteRequest();
  return true;
}

bool TAdminClient::ServerSendsConnectionLimit() const {
  return session_ != nullptr && session_->RemoteVersion() >= kConnectionLimitVersion;
}

// ---- users

void TAdminClient::GetUserNames(std::vector<std::string>& list) {
  list.clear();
  Call(REQUEST_GETUSERNAMES, {}, [&](TMessageReader& r) { ReadList(r, list); });
}

void TAdminClient::GetUser(const std::string& name, TAdminUser& user) {
  Call(
      REQUEST_GETUSER, [&](TMessageWriter& w) { w.PackString(name); },
      [&](TMessageReader& r) {
        r.UnpackString(user.Password);
        r.UnpackString(user.Description);
        user.Administrator = r.UnpackBoolean();
        user.MaxConnections = ServerSendsConnectionLimit() ? r.UnpackWord() : kDefaultUserConnections;
      });
}

void TAdminClient::AddUser(const std::string& name, const std::string& password, const std::string& description,
                           bool administrator, std::uint16_t max_connections) {
  Call(REQUEST_ADDUSER,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(password);
         w.PackString(description);
         w.PackBoolean(administrator);
         if (ServerSendsConnectionLimit()) w.PackWord(max_connections);
       },
       {});
}

void TAdminClient::ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                              bool administrator, std::uint16_t max_connections) {
  Call(REQUEST_MODIFYUSER,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(password);
         w.PackString(description);
         w.PackBoolean(administrator);
         if (ServerSendsConnectionLimit()) w.PackWord(max_connections);
       },
       {});
}

void TAdminClient::ModifyUserPassword(const std::string& name, const std::string& password) {
  Call(REQUEST_MODIFYUSERPASSWORD,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(password);
       },
       {});
}

void TAdminClient::DeleteUser(const std::string& name) {
  Call(REQUEST_DELETEUSER, [&](TMessageWriter& w) { w.PackString(name); }, {});
}

// ---- databases

void TAdminClient::GetDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  Call(REQUEST_GETDBNAMES, {}, [&](TMessageReader& r) { ReadList(r, list); });
}

void TAdminClient::GetDatabase(const std::string& name, std::string& description, std::string& path) {
  Call(
      REQUEST_GETDB, [&](TMessageWriter& w) { w.PackString(name); },
      [&](TMessageReader& r) {
        r.UnpackString(description);
        r.UnpackString(path);
      });
}

void TAdminClient::AddDatabase(const std::string& name, const std::string& description, const std::string& path) {
  Call(REQUEST_ADDDB,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(description);
         w.PackString(path);
       },
       {});
}

void TAdminClient::ModifyDatabase(const std::string& name, const std::string& description, const std::string& path) {
  Call(REQUEST_MODIFYDB,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(description);
         w.PackString(path);
       },
       {});
}

void TAdminClient::DeleteDatabase(const std::string& name) {
  Call(REQUEST_DELETEDB, [&](TMessageWriter& w) { w.PackString(name); }, {});
}

void TAdminClient::GetDatabaseUserNames(const std::string& database, std::vector<std::string>& list) {
  list.clear();
  Call(
      REQUEST_GETDBUSERNAMES, [&](TMessageWriter& w) { w.PackString(database); },
      [&](TMessageReader& r) { ReadList(r, list); });
}

void TAdminClient::GetDatabaseUser(const std::string& database, const std::string& user, std::uint32_t& rights) {
  Call(
      REQUEST_GETDBUSER,
      [&](TMessageWriter& w) {
        w.PackString(database);
        w.PackString(user);
      },
      [&](TMessageReader& r) { rights = static_cast<std::uint32_t>(r.UnpackInt32()); });
}

void TAdminClient::AddDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) {
  Call(REQUEST_ADDDBUSER,
       [&](TMessageWriter& w) {
         w.PackString(database);
         w.PackString(user);
         w.PackInt32(static_cast<std::int32_t>(rights));
       },
       {});
}

void TAdminClient::ModifyDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) {
  Call(REQUEST_MODIFYDBUSER,
       [&](TMessageWriter& w) {
         w.PackString(database);
         w.PackString(user);
         w.PackInt32(static_cast<std::int32_t>(rights));
       },
       {});
}

void TAdminClient::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  Call(REQUEST_DELETEDBUSER,
       [&](TMessageWriter& w) {
         w.PackString(database);
         w.PackString(user);
       },
       {});
}

// ---- procedures

void TAdminClient::GetProcedureNames(std::vector<std::string>& list) {
  list.clear();
  Call(REQUEST_GETPROCNAMES, {}, [&](TMessageReader& r) { ReadList(r, list); });
}

void TAdminClient::GetProcedure(const std::string& name, std::string& description) {
  Call(
      REQUEST_GETPROC, [&](TMessageWriter& w) { w.PackString(name); },
      [&](TMessageReader& r) { r.UnpackString(description); });
}

void TAdminClient::AddProcedure(const std::string& name, const std::string& description) {
  Call(REQUEST_ADDPROC,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(description);
       },
       {});
}

void TAdminClient::ModifyProcedure(const std::string& name, const std::string& description) {
  Call(REQUEST_MODIFYPROC,
       [&](TMessageWriter& w) {
         w.PackString(name);
         w.PackString(description);
       },
       {});
}

void TAdminClient::DeleteProcedure(const std::string& name) {
  Call(REQUEST_DELETEPROC, [&](TMessageWriter& w) { w.PackString(name); }, {});
}

void TAdminClient::GetProcedureUserNames(const std::string& procedure, std::vector<std::string>& list) {
  list.clear();
  Call(
      REQUEST_GETPROCUSERNAMES, [&](TMessageWriter& w) { w.PackString(procedure); },
      [&](TMessageReader& r) { ReadList(r, list); });
}

void TAdminClient::GetProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t& rights) {
  Call(
      REQUEST_GETPROCUSER,
      [&](TMessageWriter& w) {
        w.PackString(procedure);
        w.PackString(user);
      },
      [&](TMessageReader& r) { rights = static_cast<std::uint32_t>(r.UnpackInt32()); });
}

void TAdminClient::AddProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) {
  Call(REQUEST_ADDPROCUSER,
       [&](TMessageWriter& w) {
         w.PackString(procedure);
         w.PackString(user);
         w.PackInt32(static_cast<std::int32_t>(rights));
       },
       {});
}

void TAdminClient::ModifyProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) {
  Call(REQUEST_MODIFYPROCUSER,
       [&](TMessageWriter& w) {
         w.PackString(procedure);
         w.PackString(user);
         w.PackInt32(static_cast<std::int32_t>(rights));
       },
       {});
}

void TAdminClient::DeleteProcedureUser(const std::string& procedure, const std::string& user) {
  Call(REQUEST_DELETEPROCUSER,
       [&](TMessageWriter& w) {
         w.PackString(procedure);
         w.PackString(user);
       },
       {});
}

// ---- scheduled events

void TAdminClient::GetEventNames(std::vector<std::string>& list) {
  list.clear();
  Call(REQUEST_GETEVENTNAMES, {}, [&](TMessageReader& r) { ReadList(r, list); });
}

void TAdminClient::GetEvent(const std::string& name, TEventSettings& event, double& last_run) {
  Call(
      REQUEST_GETEVENT, [&](TMessageWriter& w) { w.PackString(name); },
      [&](TMessageReader& r) {
        r.UnpackString(event.Description);
        event.RunType = r.UnpackByte();
        event.StartDate = r.UnpackDouble();
        event.EndDate = r.UnpackDouble();
        event.StartTime = r.UnpackDouble();
        event.EndTime = r.UnpackDouble();
        event.Interval = r.UnpackWord();
        ReadFlags(r, event.Days);
        event.DayOfMonth = r.UnpackByte();
        event.DayOfWeek = r.UnpackByte();
        ReadFlags(r, event.Months);
        last_run = r.UnpackDouble();
      });
}

void TAdminClient::AddEvent(const std::string& name, const TEventSettings& event) {
  Call(REQUEST_ADDEVENT, [&](TMessageWriter& w) { PackEvent(w, name, event); }, {});
}

void TAdminClient::ModifyEvent(const std::string& name, const TEventSettings& event) {
  Call(REQUEST_MODIFYEVENT, [&](TMessageWriter& w) { PackEvent(w, name, event); }, {});
}

void TAdminClient::DeleteEvent(const std::string& name) {
  Call(REQUEST_DELETEEVENT, [&](TMessageWriter& w) { w.PackString(name); }, {});
}

// ---- settings

void TAdminClient::GetConfig(TServerSettingsSnapshot& settings) {
  Call(REQUEST_GETCONFIG, {}, [&](TMessageReader& r) {
    settings.DenyNewLogins = r.UnpackBoolean();
    settings.MaxConnect = r.UnpackWord();
    settings.ConnectTimeout = r.UnpackWord();
    settings.DeadInterval = r.UnpackWord();
    settings.DeadExpires = r.UnpackWord();
    settings.MaxDead = r.UnpackWord();
    r.UnpackString(settings.TempDirectory);
    ReadList(r, settings.AuthAddresses);
    ReadList(r, settings.BlockAddresses);
  });
}

void TAdminClient::ModifyConfig(const TServerSettingsSnapshot& settings) {
  Call(REQUEST_MODIFYCONFIG,
       [&](TMessageWriter& w) {
         w.PackBoolean(settings.DenyNewLogins);
         w.PackWord(settings.MaxConnect);
         w.PackWord(settings.ConnectTimeout);
         w.PackWord(settings.DeadInterval);
         w.PackWord(settings.DeadExpires);
         w.PackWord(settings.MaxDead);
         w.PackString(settings.TempDirectory);
         PackList(w, settings.AuthAddresses);
         PackList(w, settings.BlockAddresses);
       },
       {});
}

// ---- the server

std::int32_t TAdminClient::GetLogCount() {
  std::int32_t count = 0;
  Call(REQUEST_GETLOGCOUNT, {}, [&](TMessageReader& r) { count = r.UnpackInt32(); });
  return count;
}

TDataLogRecord TAdminClient::GetLogRecord(std::int32_t number) {
  std::array<std::uint8_t, kDataLogRecordSize> bytes{};
  Call(
      REQUEST_GETLOGRECORD, [&](TMessageWriter& w) { w.PackInt32(number); },
      [&](TMessageReader& r) { r.Unpack(bytes.data(), bytes.size()); });
  return DecodeLogRecord(bytes);
}

void TAdminClient::StartServer() { Call(REQUEST_STARTSERVER, {}, {}); }
void TAdminClient::StopServer() { Call(REQUEST_STOPSERVER, {}, {}); }

double TAdminClient::GetDateTime() {
  double value = 0;
  Call(REQUEST_GETDATETIME, {}, [&](TMessageReader& r) { value = r.UnpackDouble(); });
  return value;
}

double TAdminClient::GetUTCDateTime() {
  double value = 0;
  Call(REQUEST_GETUTCDATETIME, {}, [&](TMessageReader& r) { value = r.UnpackDouble(); });
  return value;
}

std::int64_t TAdminClient::GetUpTime() {
  std::int64_t value = 0;
  Call(REQUEST_GETUPTIME, {}, [&](TMessageReader& r) { value = r.UnpackInt64(); });
  return value;
}

double TAdminClient::GetMemoryUsage() {
  double value = 0;
  Call(REQUEST_GETMEMORYUSAGE, {}, [&](TMessageReader& r) { value = r.UnpackDouble(); });
  return value;
}

std::string TAdminClient::AskText(std::uint16_t code) {
  std::string value;
  Call(code, {}, [&](TMessageReader& r) { r.UnpackString(value); });
  return value;
}

std::int32_t TAdminClient::AskInt(std::uint16_t code) {
  std::int32_t value = 0;
  Call(code, {}, [&](TMessageReader& r) { value = r.UnpackInt32(); });
  return value;
}

std::string TAdminClient::GetServerName() { return AskText(REQUEST_GETSERVERNAME); }
std::string TAdminClient::GetServerDescription() { return AskText(REQUEST_GETSERVERDESC); }
std::string TAdminClient::GetMainAddress() { return AskText(REQUEST_GETMAINADDRESS); }
std::int32_t TAdminClient::GetMainPort() { return AskInt(REQUEST_GETMAINPORT); }
std::int32_t TAdminClient::GetMainThreadCacheSize() { return AskInt(REQUEST_GETMAINTHREADCACHESIZE); }
std::string TAdminClient::GetAdminAddress() { return AskText(REQUEST_GETADMINADDRESS); }
std::int32_t TAdminClient::GetAdminPort() { return AskInt(REQUEST_GETADMINPORT); }
std::int32_t TAdminClient::GetAdminThreadCacheSize() { return AskInt(REQUEST_GETADMINTHREADCACHESIZE); }
std::int32_t TAdminClient::GetSessionCount() { return AskInt(REQUEST_GETSESSIONS); }
std::int32_t TAdminClient::GetConnectedSessionCount() { return AskInt(REQUEST_GETCONNECTEDSESSIONS); }

bool TAdminClient::GetSessionInfo(std::int32_t number, TServerSessionInfo& info) {
  bool found = false;
  Call(
      REQUEST_GETSESSIONINFO, [&](TMessageWriter& w) { w.PackInt32(number); },
      [&](TMessageReader& r) {
        found = r.UnpackBoolean();
        if (!found) return;
        info.Id = r.UnpackInt32();
        info.Created = r.UnpackDouble();
        info.LastConnected = r.UnpackDouble();
        r.UnpackString(info.UserName);
        r.UnpackString(info.UserAddress);
        info.Encrypted = r.UnpackBoolean();
        r.UnpackString(info.LastAddress);
      });
  return found;
}

bool TAdminClient::DisconnectSession(std::int32_t id) {
  bool found = false;
  Call(
      REQUEST_DISCONNECTSESSION, [&](TMessageWriter& w) { w.PackInt32(id); },
      [&](TMessageReader& r) { found = r.UnpackBoolean(); });
  return found;
}

bool TAdminClient::RemoveSession(std::int32_t id) {
  bool found = false;
  Call(
      REQUEST_REMOVESESSION, [&](TMessageWriter& w) { w.PackInt32(id); },
      [&](TMessageReader& r) { found = r.UnpackBoolean(); });
  return found;
}

std::string TAdminClient::GetEngineVersion() const {
  const std::int64_t version = session_ != nullptr ? session_->RemoteVersion() : 0;
  const std::int32_t build = session_ != nullptr ? session_->RemoteBuildNumber() : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%02lld Build %d", static_cast<long long>(version / 10000),
                static_cast<long long>(version % 10000 / 100), build);
  return text;
}

}  // namespace vedrix
