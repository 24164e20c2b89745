// Remote administration requests.
#include "engine/server/client/admin_client.h"

#include <cstdio>

#include "engine/lib/request_codes.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/wire/admin_messages.h"
#include "engine/server/wire/admin_types.h"

namespace vedrix {

// Turns each administration call into one exchange with the server over the remote session. Send
// and Ask pack a described message for the server's version and hand it to Call, which holds the
// session from start to end, so packing, sending, error check and unpacking of one request never
// mix with another's. The name lists and the plain facts go through AskNames, AskText and AskInt,
// which are thin layers over Ask. A server error leaves Call as an exception before anything is
// unpacked, so result parameters filled from a reply are assigned only after a successful
// exchange.
bool TAdminClient::Call(std::uint16_t code, const std::function<void(TMessageWriter&)>& pack,
                        const std::function<void(TMessageReader&)>& unpack) {
  if (session_ == nullptr) return false;
  // Stands outside the try: it takes the session lock, and the handler below may only end a
  // request that was started.
  session_->StartRemoteRequest();
  try {
    session_->CheckForConnection(true);
    // The code must be set before EndPack, which writes it into the finished message.
    session_->SetRequestCode(code);
    session_->BeginPack();
    if (pack) pack(session_->Request());
    session_->EndPack();
    session_->SendReceive();
    session_->CheckForException();
    // Unpacking has to finish before EndRemoteRequest: the reply sits in the session's one reader,
    // which the next request overwrites once the lock is free.
    if (unpack) unpack(session_->Reply());
  } catch (...) {
    // Without this a failed request would leave the session locked for every later one.
    session_->EndRemoteRequest();
    throw;
  }
  session_->EndRemoteRequest();
  return true;
}

bool TAdminClient::ServerSendsConnectionLimit() const {
  return session_ != nullptr && session_->RemoteVersion() >= kConnectionLimitVersion;
}

// ---- one exchange with a described request and reply

namespace {

// The request of an exchange that sends no items.
constexpr const TAdminNameRequest* kNoItems = nullptr;

}  // namespace

// For requests whose reply matters only for its error code. Call's result is dropped, so without a
// session the request is silently skipped.
template <typename TRequest>
void TAdminClient::Send(std::uint16_t code, const TRequest& request) {
  // PeerVersion is asked inside the lambda, which runs after the connection check and under the
  // session lock.
  Call(code, [&](TMessageWriter& w) { PackMessage(w, request, PeerVersion()); }, {});
}

// The reply starts value-initialized and is filled in place by the unpack lambda, so a skipped
// exchange returns it unchanged. Callers name only TReply; TRequest follows from the pointer,
// which is why a request without items passes the typed null kNoItems and not a bare nullptr.
template <typename TReply, typename TRequest>
TReply TAdminClient::Ask(std::uint16_t code, const TRequest* request) {
  TReply reply{};
  Call(
      code,
      [&](TMessageWriter& w) {
        if (request != nullptr) PackMessage(w, *request, PeerVersion());
      },
      [&](TMessageReader& r) { UnpackMessage(r, reply, PeerVersion()); });
  return reply;
}

// Falls back to this engine's own wire version without a session.
TEngineVersion TAdminClient::PeerVersion() const {
  return session_ != nullptr ? session_->RemoteVersion() : kWireEngineVersion;
}

// The list is cleared before the exchange, so it is empty, not stale, when Ask throws. A null name
// sends no item at all, while an empty string still sends one item.
void TAdminClient::AskNames(std::uint16_t code, const std::string* name, std::vector<std::string>& list) {
  list.clear();
  const TAdminNameRequest request{name != nullptr ? *name : std::string()};
  list = Ask<TAdminNamesReply>(code, name != nullptr ? &request : nullptr).Names.Items;
}

// ---- users

void TAdminClient::GetUserNames(std::vector<std::string>& list) { AskNames(REQUEST_GETUSERNAMES, nullptr, list); }

void TAdminClient::GetUser(const std::string& name, TAdminUser& user) {
  // Ask would return a default reply without a session, and copying that would overwrite the
  // caller's values; the getters with several results return early for this reason.
  if (session_ == nullptr) return;
  const TAdminNameRequest request{name};
  const auto reply = Ask<TAdminUserReply>(REQUEST_GETUSER, &request);
  user.Password = reply.Password;
  user.Description = reply.Description;
  user.Administrator = reply.Administrator;
  // A server older than kConnectionLimitVersion does not send the limit, so its item in the reply
  // says nothing and the default number of connections is reported instead.
  user.MaxConnections = ServerSendsConnectionLimit() ? reply.MaxConnections.Value : kDefaultUserConnections;
}

// Nothing is returned: a refusal by the server arrives as an exception from Call, and a missing
// session gives no sign at all.
void TAdminClient::AddUser(const std::string& name, const std::string& password, const std::string& description,
                           bool administrator, std::uint16_t max_connections) {
  Send(REQUEST_ADDUSER, TAdminUserRequest{name, password, description, administrator, {max_connections}});
}

// All values go out every time and none can be marked as unchanged, so a caller changing one of
// them must pass the current values of the others, for instance from GetUser.
void TAdminClient::ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                              bool administrator, std::uint16_t max_connections) {
  Send(REQUEST_MODIFYUSER, TAdminUserRequest{name, password, description, administrator, {max_connections}});
}

void TAdminClient::ModifyUserPassword(const std::string& name, const std::string& password) {
  Send(REQUEST_MODIFYUSERPASSWORD, TAdminPasswordRequest{name, password});
}

void TAdminClient::DeleteUser(const std::string& name) { Send(REQUEST_DELETEUSER, TAdminNameRequest{name}); }

// ---- databases

void TAdminClient::GetDatabaseNames(std::vector<std::string>& list) { AskNames(REQUEST_GETDBNAMES, nullptr, list); }

void TAdminClient::GetDatabase(const std::string& name, std::string& description, std::string& path) {
  if (session_ == nullptr) return;
  const TAdminNameRequest request{name};
  // Not const, so that the two strings below can be moved out of the reply.
  auto reply = Ask<TAdminDatabaseReply>(REQUEST_GETDB, &request);
  description = std::move(reply.Description);
  path = std::move(reply.Path);
}

void TAdminClient::AddDatabase(const std::string& name, const std::string& description, const std::string& path) {
  Send(REQUEST_ADDDB, TAdminDatabaseRequest{name, description, path});
}

// The request holds a single name, the one that selects the database, so a database cannot be
// renamed through it.
void TAdminClient::ModifyDatabase(const std::string& name, const std::string& description, const std::string& path) {
  Send(REQUEST_MODIFYDB, TAdminDatabaseRequest{name, description, path});
}

void TAdminClient::DeleteDatabase(const std::string& name) { Send(REQUEST_DELETEDB, TAdminNameRequest{name}); }

void TAdminClient::GetDatabaseUserNames(const std::string& database, std::vector<std::string>& list) {
  AskNames(REQUEST_GETDBUSERNAMES, &database, list);
}

// The rights travel as a signed Int32 and are cast back bit for bit: 0x80000001 is sent as
// -2147483647 and returns as 0x80000001. The high bit is therefore usable.
void TAdminClient::GetDatabaseUser(const std::string& database, const std::string& user, std::uint32_t& rights) {
  if (session_ == nullptr) return;
  const TAdminGranteeRequest request{database, user};
  rights = static_cast<std::uint32_t>(Ask<TAdminInt32Reply>(REQUEST_GETDBUSER, &request).Value);
}

// Database first, user second: both are strings, so swapped arguments would compile and name the
// wrong pair.
void TAdminClient::AddDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) {
  Send(REQUEST_ADDDBUSER, TAdminGrantRequest{database, user, static_cast<std::int32_t>(rights)});
}

void TAdminClient::ModifyDatabaseUser(const std::string& database, const std::string& user, std::uint32_t rights) {
  Send(REQUEST_MODIFYDBUSER, TAdminGrantRequest{database, user, static_cast<std::int32_t>(rights)});
}

void TAdminClient::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  Send(REQUEST_DELETEDBUSER, TAdminGranteeRequest{database, user});
}

// ---- procedures

void TAdminClient::GetProcedureNames(std::vector<std::string>& list) { AskNames(REQUEST_GETPROCNAMES, nullptr, list); }

void TAdminClient::GetProcedure(const std::string& name, std::string& description) {
  if (session_ == nullptr) return;
  const TAdminNameRequest request{name};
  description = Ask<TAdminTextReply>(REQUEST_GETPROC, &request).Value;
}

void TAdminClient::AddProcedure(const std::string& name, const std::string& description) {
  Send(REQUEST_ADDPROC, TAdminProcedureRequest{name, description});
}

void TAdminClient::ModifyProcedure(const std::string& name, const std::string& description) {
  Send(REQUEST_MODIFYPROC, TAdminProcedureRequest{name, description});
}

void TAdminClient::DeleteProcedure(const std::string& name) { Send(REQUEST_DELETEPROC, TAdminNameRequest{name}); }

void TAdminClient::GetProcedureUserNames(const std::string& procedure, std::vector<std::string>& list) {
  AskNames(REQUEST_GETPROCUSERNAMES, &procedure, list);
}

// Uses the same messages as the database grants; the request code alone tells the server that the
// first name is a procedure.
void TAdminClient::GetProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t& rights) {
  if (session_ == nullptr) return;
  const TAdminGranteeRequest request{procedure, user};
  rights = static_cast<std::uint32_t>(Ask<TAdminInt32Reply>(REQUEST_GETPROCUSER, &request).Value);
}

void TAdminClient::AddProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) {
  Send(REQUEST_ADDPROCUSER, TAdminGrantRequest{procedure, user, static_cast<std::int32_t>(rights)});
}

void TAdminClient::ModifyProcedureUser(const std::string& procedure, const std::string& user, std::uint32_t rights) {
  Send(REQUEST_MODIFYPROCUSER, TAdminGrantRequest{procedure, user, static_cast<std::int32_t>(rights)});
}

void TAdminClient::DeleteProcedureUser(const std::string& procedure, const std::string& user) {
  Send(REQUEST_DELETEPROCUSER, TAdminGranteeRequest{procedure, user});
}

// ---- scheduled events

void TAdminClient::GetEventNames(std::vector<std::string>& list) { AskNames(REQUEST_GETEVENTNAMES, nullptr, list); }

// The schedule is replaced as a whole through ToSettings, the counterpart of the Of conversion
// used when an event is added or modified.
void TAdminClient::GetEvent(const std::string& name, TEventSettings& event, double& last_run) {
  if (session_ == nullptr) return;
  const TAdminNameRequest request{name};
  const auto reply = Ask<TAdminEventReply>(REQUEST_GETEVENT, &request);
  event = reply.Schedule.ToSettings();
  last_run = reply.LastRun;
}

void TAdminClient::AddEvent(const std::string& name, const TEventSettings& event) {
  Send(REQUEST_ADDEVENT, TAdminEventRequest{name, TAdminSchedule::Of(event)});
}

void TAdminClient::ModifyEvent(const std::string& name, const TEventSettings& event) {
  Send(REQUEST_MODIFYEVENT, TAdminEventRequest{name, TAdminSchedule::Of(event)});
}

void TAdminClient::DeleteEvent(const std::string& name) { Send(REQUEST_DELETEEVENT, TAdminNameRequest{name}); }

// ---- settings

void TAdminClient::GetConfig(TServerSettings& settings) {
  if (session_ == nullptr) return;
  // Read into a separate object, so an exception leaves the caller's settings as they were.
  TServerSettings read = Ask<TGetConfigReply>(REQUEST_GETCONFIG, kNoItems).Settings;
  // The address lists are appended to.
  read.AuthAddresses.insert(read.AuthAddresses.begin(), settings.AuthAddresses.begin(), settings.AuthAddresses.end());
  // The caller's entries come first: with A in settings and B on the server the result is A, B. A
  // second call with the same object gives A, B, B, so pass a fresh object for the server's list
  // alone.
  read.BlockAddresses.insert(read.BlockAddresses.begin(), settings.BlockAddresses.begin(),
                             settings.BlockAddresses.end());
  settings = std::move(read);
}

// Sends the lists as they stand, including entries GetConfig kept from the caller's object.
void TAdminClient::ModifyConfig(const TServerSettings& settings) {
  Send(REQUEST_MODIFYCONFIG, TModifyConfigRequest{settings});
}

// ---- the server

std::int32_t TAdminClient::GetLogCount() { return AskInt(REQUEST_GETLOGCOUNT); }

// Without a session the zeroed bytes are decoded like a real record, so the caller gets a record
// and no error.
TDataLogRecord TAdminClient::GetLogRecord(std::int32_t number) {
  std::array<std::uint8_t, kDataLogRecordSize> bytes{};
  if (session_ != nullptr) {
    const TAdminNumberRequest request{number};
    const auto reply = Ask<TAdminLogRecordReply>(REQUEST_GETLOGRECORD, &request);
    // Must come before the copy: std::copy writes as many bytes as the item holds, and the target
    // array has a fixed size.
    CheckItemSize(reply.Record, bytes.size(), "log record");
    std::copy(reply.Record.begin(), reply.Record.end(), bytes.begin());
  }
  return DecodeLogRecord(bytes);
}

// Empty functions mean no items either way; only the reply's error code is looked at.
void TAdminClient::StartServer() { Call(REQUEST_STARTSERVER, {}, {}); }
void TAdminClient::StopServer() { Call(REQUEST_STOPSERVER, {}, {}); }

double TAdminClient::GetDateTime() { return Ask<TAdminDoubleReply>(REQUEST_GETDATETIME, kNoItems).Value; }
double TAdminClient::GetUTCDateTime() { return Ask<TAdminDoubleReply>(REQUEST_GETUTCDATETIME, kNoItems).Value; }
std::int64_t TAdminClient::GetUpTime() { return Ask<TAdminInt64Reply>(REQUEST_GETUPTIME, kNoItems).Value; }
double TAdminClient::GetMemoryUsage() { return Ask<TAdminDoubleReply>(REQUEST_GETMEMORYUSAGE, kNoItems).Value; }
std::string TAdminClient::AskText(std::uint16_t code) { return Ask<TAdminTextReply>(code, kNoItems).Value; }
std::int32_t TAdminClient::AskInt(std::uint16_t code) { return Ask<TAdminInt32Reply>(code, kNoItems).Value; }

// Each of these getters is an exchange of its own, so values read one after another are not a
// snapshot of a single moment.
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
  const TAdminNumberRequest request{number};
  const auto reply = Ask<TAdminSessionInfoReply>(REQUEST_GETSESSIONINFO, &request);
  if (!reply.Found) return false;
  // A reply that says the session was found must carry its details; without them the message is
  // malformed, and the optional must not be dereferenced.
  if (!reply.Info) RaiseFramingError("session details");
  info = reply.Info->ToInfo();
  return true;
}

// The result is the flag in the server's reply; a server error is thrown and not reported as
// false.
bool TAdminClient::DisconnectSession(std::int32_t id) {
  const TAdminNumberRequest request{id};
  return Ask<TAdminFoundReply>(REQUEST_DISCONNECTSESSION, &request).Value;
}

bool TAdminClient::RemoveSession(std::int32_t id) {
  const TAdminNumberRequest request{id};
  return Ask<TAdminFoundReply>(REQUEST_REMOVESESSION, &request).Value;
}

// Splits the version number by decimal places: 43100 gives 43100 / 10000 = 4 and 3100 / 100 = 31,
// so "4.31". The last two digits are not shown, so 43107 prints the same.
std::string TAdminClient::GetEngineVersion() const {
  const std::int64_t version = session_ != nullptr ? session_->RemoteVersion() : 0;
  const std::int32_t build = session_ != nullptr ? session_->RemoteBuildNumber() : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%02lld Build %d", static_cast<long long>(version / 10000),
                static_cast<long long>(version % 10000 / 100), build);
  return text;
}

}  // namespace vedrix
