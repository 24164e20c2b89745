// Request dispatch and the session handlers.
#include "engine/server/server/dispatcher.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/server/server/admin_handlers.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/request_table.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/admin_messages.h"
#include "engine/server/wire/directory_messages.h"
#include "engine/server/wire/session_messages.h"
#include "platform/ansi_text.h"
#include "platform/system_info.h"

namespace vedrix {
namespace {

// The login block holds two short strings: at most 2 + 255 + 255 bytes,
// rounded up to the cipher's block size.
constexpr std::int32_t kMaxLoginBlockSize = 512;
// The build number this server sends after its version.
constexpr std::int32_t kServerBuildNumber = 3;

bool IsAdmin(const TConnection& connection) { return connection.Kind() == TServerKind::kAdmin; }

// Ends the handler by exception. DispatchRequest turns it into the error reply, so code after a
// call may rely on the failed condition being ruled out.
[[noreturn]] void Raise(TEngineErrorCode code, TErrorContext context = {}) {
  GetEngineBase().RaiseError(code, context);
}

// Reads a connect or reconnect and takes the client's identity from it.
// The items read before a broken one count as well: the error reply is
// written for the version the client named.
template <typename TIdentity>
TIdentity ReadIdentity(TConnection& connection, TRequest& request) {
  // Starts from what the connection already holds, so an item that unpacking never reaches is
  // written back unchanged by take() instead of being reset to a default.
  TIdentity identity;
  identity.Version = connection.ClientVersion;
  identity.Encrypted = connection.ClientEncrypted;
  identity.Process = connection.ClientProcess;
  identity.Thread = connection.ClientThread;
  const auto take = [&] {
    connection.ClientVersion = identity.Version;
    connection.ClientEncrypted = identity.Encrypted;
    connection.ClientProcess = identity.Process;
    connection.ClientThread = identity.Thread;
  };
  // Catches everything and rethrows, because the fields must reach the connection before
  // DispatchRequest builds the error reply from it.
  try {
    UnpackMessage(request.Items, identity);
  } catch (...) {
    take();
    throw;
  }
  take();
  return identity;
}

// Only sets the result code and logs a warning; it neither sends nor closes. On a connect or
// reconnect the caller's false return makes Dispatch close the connection after the reply.
void Refuse(TConnection& connection, TRequest& request, TEngineErrorCode code, std::uint8_t event,
            const std::string& text, std::int32_t session_id) {
  request.Result = code;
  connection.Log(lcWarning, event, text, request.Code, session_id);
}

// Tests version, encryption, free room and address in that order, and the first failure decides
// the reply. A session is created only when all four pass, so a refused client leaves nothing to
// clean up in the session list. Returns true only with connection.Session set.
bool ConnectClient(TConnection& connection, TRequest& request) {
  // The returned identity is dropped because the call has stored it in the connection, where the
  // tests below read it.
  ReadIdentity<TConnectRequest>(connection, request);
  TDataServer& server = connection.Server();
  const std::string prefix = IsAdmin(connection) ? "Admin connection" : "Connection";
  // Integer division keeps the major version: 40000 to 49999 give 4 and pass, while 39999 gives 3
  // and 50000 gives 5, and both are refused.
  if (connection.ClientVersion / 10000 != 4) {
    // No session exists yet at any of these refusals, so the log record carries session 0.
    Refuse(connection, request, VEDRIX_REMOTEVERSION, leVersionMismatch,
           "Connection rejected, incorrect client version", 0);
  } else if (!connection.ClientEncrypted && (IsAdmin(connection) || server.EncryptedOnly())) {
    // The admin listener demands encryption whatever the configuration says; the main listener
    // does so only when EncryptedOnly is set.
    Refuse(connection, request, VEDRIX_REMOTEENCRYPTREQ, leEncryptionMismatch,
           prefix + " rejected, encrypted connection required", 0);
  } else if (IsAdmin(connection) ? !server.CheckMaxAdminConnections() : !server.CheckMaxConnections()) {
    Refuse(connection, request, VEDRIX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached",
           0);
  } else if (!server.Configuration().CheckIPAddress(connection.ClientAddress())) {
    Refuse(connection, request, VEDRIX_REMOTEADDRESSBLOCK, leAddressBlock, prefix + " rejected, address is blocked",
           0);
  } else {
    // The session must exist before the log record and the reply, since both carry its id.
    connection.Session = server.Sessions(connection.Kind()).Connect(connection, connection.Identity());
    connection.Log(lcInformation, leConnect, prefix + " accepted", request.Code, connection.Session->Id());
    // The id and engine version come first in the reply and the build items are appended behind
    // them; the client reads them in this order.
    PackMessage(request.Reply, TConnectReply{connection.Session->Id(), kWireEngineVersion});
    TServerBuildItems build;
    build.Build.Value = kServerBuildNumber;
    // What this server reads beyond the version's requests.
    if (!IsAdmin(connection)) build.Features.Value = server.AnnouncedFeatures();
    PackMessage(request.Reply, build, connection.ClientVersion);
    return true;
  }
  return false;
}

// Runs the encryption, room and address tests before the session list is touched, then the
// throttle, then the secret. Returns true only when the session is bound and has a slot; each
// false makes Dispatch close the connection after the reply.
bool ReconnectClient(TConnection& connection, TRequest& request) {
  const auto identity = ReadIdentity<TReconnectRequest>(connection, request);
  const std::int32_t session_id = identity.Session;
  // Clients that got a reconnect secret at login send it last; older
  // clients send nothing there.
  TReconnectSecret secret{};
  // Three cases are kept apart: no item leaves both flags false, an item of the exact size sets
  // has_secret, and any other size, even zero, sets malformed_secret. A malformed secret must not
  // pass for a missing one, because ReconnectWithoutSecret may admit a client that sends none.
  bool has_secret = false;
  bool malformed_secret = false;
  if (identity.Secret) {
    has_secret = identity.Secret->size() == secret.size();
    malformed_secret = !has_secret;
    if (has_secret) std::copy(identity.Secret->begin(), identity.Secret->end(), secret.begin());
  }
  TDataServer& server = connection.Server();
  const std::string prefix = IsAdmin(connection) ? "Admin re-connection" : "Re-connection";
  // Up to the lookup below, session_id is merely the number the client sent; it serves the log
  // record and proves nothing about a session.
  if (!connection.ClientEncrypted && (IsAdmin(connection) || server.EncryptedOnly())) {
    Refuse(connection, request, VEDRIX_REMOTEENCRYPTREQ, leEncryptionMismatch,
           prefix + " rejected, encrypted connection required", session_id);
    return false;
  }
  if (IsAdmin(connection) ? !server.CheckMaxAdminConnections() : !server.CheckMaxConnections()) {
    Refuse(connection, request, VEDRIX_REMOTEMAXCONNECT, leMaxConnect, "Re-connection rejected, max connections reached",
           session_id);
    return false;
  }
  if (!server.Configuration().CheckIPAddress(connection.ClientAddress())) {
    Refuse(connection, request, VEDRIX_REMOTEADDRESSBLOCK, leAddressBlock, prefix + " rejected, address is blocked",
           session_id);
    return false;
  }
  // Guesses are counted with the failed logins of the address: once it
  // has used them up it gets no answer but the refusal.
  TLoginThrottle& throttle = server.LoginThrottle();
  // An unknown session, a wrong or malformed secret and a throttled address all get this one
  // answer, so the client cannot tell from the reply whether the session exists. Each of them
  // counts as a failure of the address, including attempts made while it is already throttled.
  const auto not_found = [&] {
    throttle.Failed(connection.ClientAddress());
    Refuse(connection, request, VEDRIX_REMOTECONNECT, leNoSession, prefix + " rejected, session not found",
           session_id);
    return false;
  };
  // Stops before the session list is asked, so a throttled address cannot reach a session even
  // with the right secret.
  if (malformed_secret || !throttle.Admits(connection.ClientAddress())) return not_found();
  std::shared_ptr<TServerSession> session;
  // An administrator's session is taken back only from the address it was
  // last used from; no session is taken from a connection that serves it.
  const TReconnectProof proof{.Secret = has_secret ? &secret : nullptr,
                                            .AllowWithoutSecret = server.ReconnectWithoutSecret()};
  switch (server.Sessions(connection.Kind())
              .Reconnect(connection, session_id, connection.Identity(), session, IsAdmin(connection), proof)) {
    // Both outcomes must keep sharing one reply; separate ones would reveal which session numbers
    // are in use.
    case TSessionList::TReconnect::kNotFound:
    case TSessionList::TReconnect::kWrongSecret:
      return not_found();
    case TSessionList::TReconnect::kBoundWithoutSlot:
      // Bound; the close after the reply unbinds it again.
      connection.Session = std::move(session);
      Refuse(connection, request, VEDRIX_REMOTEMAXCONNECT, leMaxConnect,
             "Connection rejected, max user connections reached", session_id);
      return false;
    case TSessionList::TReconnect::kBound:
      connection.Session = std::move(session);
      connection.Log(lcInformation, leReconnect, prefix + " accepted", request.Code, session_id);
      return true;
  }
  // A result without a case above counts as a refusal, and the connection is closed after the
  // reply.
  return false;
}

// Takes the user name and password out of the login block.
bool ReadLoginBlock(TConnection& connection, TRequest& request, std::string& user, std::string& password) {
  auto login = UnpackMessage<TLoginRequest>(request.Items);
  const std::int32_t size = login.Size;
  // The announced size must match the bytes received and lie between 2 and 512. Two bytes are the
  // least a block can hold, the length bytes of an empty name and an empty password, so block[0]
  // below exists.
  if (size < 2 || size > kMaxLoginBlockSize || static_cast<std::size_t>(size) != login.Block.size()) return false;
  std::vector<std::uint8_t> block = std::move(login.Block);
  TWireCipher cipher(connection.Server().EncryptionPassword());
  // Deciphers in place. The plain text is a length byte, the user name, a second length byte, the
  // password, and possibly padding.
  cipher.DecipherBuffer(block.data(), block.size());
  const std::size_t user_length = block[0];
  // Makes sure the second length byte lies inside the block before it is read. With 16 bytes and a
  // name of 5, that byte is block[6]; a name of 15 would put it at block[16], past the end.
  if (1 + user_length >= block.size()) return false;
  const std::size_t password_length = block[1 + user_length];
  // In the same 16-byte block a name of 5 leaves room for a password of at most 9, since 2 + 5 + 9
  // = 16. A shorter one is fine, as the bytes behind it are ignored as padding.
  if (2 + user_length + password_length > block.size()) return false;
  // Both strings are assigned only after every length test, so they stay as the caller passed them
  // when the block is unreadable.
  user.assign(reinterpret_cast<const char*>(block.data() + 1), user_length);
  password.assign(reinterpret_cast<const char*>(block.data() + 2 + user_length), password_length);
  return true;
}

// Runs under the session lock on the main listener. None of the refusals resets
// connection.Session, so the client may try again on the same connection until its failures reach
// the per-connection limit.
void LoginClient(TConnection& connection, TRequest& request) {
  TDataServer& server = connection.Server();
  TConfiguration& configuration = server.Configuration();
  TLoginThrottle& throttle = server.LoginThrottle();
  std::string user;
  std::string password;
  const bool readable = ReadLoginBlock(connection, request, user, password);
  const std::int32_t session_id = connection.Session->Id();
  // Builds the record itself because connection.Log takes no user argument. The name comes from
  // the login block, so refused logins are logged with it too; it is empty when the block was
  // unreadable.
  auto log = [&](std::uint8_t category, std::uint8_t event, const std::string& text) {
    server.LogEvent({.DateTime = LocalNow(), .Category = category, .EventType = event, .Text = text,
                     .ClientVersion = connection.ClientVersion, .ClientAddress = connection.ClientAddress(),
                     .ClientEncrypted = connection.ClientEncrypted, .ClientUser = user, .ClientRequest = request.Code,
                     .ClientThread = connection.ThreadId(), .ClientSession = session_id});
  };
  const std::string invalid = IsAdmin(connection) ? "Invalid admin login" : "Invalid login";
  // Applies to the main listener alone, so administrators can still log in while new logins are
  // denied. Such a denial is not counted as a failed login.
  if (!IsAdmin(connection) && configuration.GetServer().DenyNewLogins) {
    request.Result = VEDRIX_REMOTENOLOGIN;
    log(lcWarning, leLoginDenied, "Login denied");
    return;
  }
  // The throttle is asked before the password is checked. When it refuses, LoginUser is not
  // called, and the client gets the same reply as for a wrong password.
  const bool admitted = throttle.Admits(connection.ClientAddress(), user);
  if (!readable || !admitted || !configuration.LoginUser(user, password)) {
    request.Result = VEDRIX_REMOTEINVLOGIN;
    log(lcWarning, leInvalidLogin, invalid);
    // Guessing is slowed on every connection and limited per connection
    // and per address.
    ++connection.LoginFailures;
    // LoginFailures is raised first, so the delay and the limit both include this attempt: with a
    // limit of 3, the third failure sleeps for DelayFor(3) and then closes. The sleep comes before
    // the reply, so the client waits for its answer.
    throttle.Failed(connection.ClientAddress(), user);
    std::this_thread::sleep_for(throttle.DelayFor(connection.LoginFailures));
    if (connection.LoginFailures >= throttle.Limits().PerConnection) connection.CloseAfterSend = true;
    return;
  }
  // The password was right here, so the attempt does not count as a failure; it does not reach
  // throttle.Succeeded either, so earlier failures are not cleared by it.
  if (IsAdmin(connection) && !configuration.CheckForAdministrator(user)) {
    request.Result = VEDRIX_REMOTENOTADMIN;
    log(lcWarning, leInvalidLogin, invalid);
    return;
  }
  // Reported before the session list is asked: a user turned away for lack of a free slot has
  // still given valid credentials.
  throttle.Succeeded(connection.ClientAddress(), user);
  if (!server.Sessions(connection.Kind()).Login(*connection.Session, user)) {
    request.Result = VEDRIX_REMOTEMAXCONNECT;
    log(lcWarning, leMaxConnect, "Connection rejected, max user connections reached");
    return;
  }
  // The secret a reconnect of this session must show; older clients read
  // no item here.
  const TReconnectSecret secret = connection.Session->ReconnectSecret();
  PackMessage(request.Reply, TLoginReply{TWireBytes(secret.begin(), secret.end())});
  log(lcInformation, leLogin, IsAdmin(connection) ? "Admin login" : "Login");
}

// Sends no reply. Without a session it does nothing and leaves the connection open. Otherwise the
// id is read and logged first, because the session is removed from its list and released before
// the connection closes.
void LogoutClient(TConnection& connection, TRequest& request) {
  request.SendReply = false;
  if (connection.Session == nullptr) return;
  const std::int32_t id = connection.Session->Id();
  connection.Log(lcInformation, leLogout, "Logout", request.Code, id);
  connection.Server().Sessions(connection.Kind()).Remove(id, &connection);
  connection.Session.reset();
  connection.CloseConnection();
}

// Packs for the version the client named when it connected or reconnected.
template <typename T>
void PackReply(TConnection& connection, TRequest& request, const T& reply) {
  PackMessage(request.Reply, reply, connection.ClientVersion);
}

// The handlers of a logged-in session; false for a code they do not serve.
bool HandleSessionRequest(TConnection& connection, TRequest& request) {
  TDataServer& server = connection.Server();
  TServerSession& session = *connection.Session;
  // May be null on the admin listener, so each use below stands behind a null test or the test of
  // main; a new case needs one of the two.
  TDataSession* data = session.EngineSession();
  const bool main = !IsAdmin(connection);
  switch (request.Code) {
    case REQUEST_SESSIONPARAMS: {
      // The whole message is unpacked before the first setter runs, so a broken one leaves the
      // session's options as they were.
      const auto params = UnpackMessage<TSessionParamsRequest>(request.Items);
      if (data == nullptr) return true;  // the admin server ignores them
      data->SetForceBufferFlush(params.ForceBufferFlush);
      data->SetStrictChangeDetection(params.StrictChangeDetection);
      data->SetLockRetries(params.LockRetries);
      data->SetLockWait(params.LockWait);
      data->SetLockProtocol(params.LockProtocol);
      data->SetProgress(params.Progress);
      return true;
    }
    case REQUEST_DELALLMEMTABLES: {
      // On the admin listener false does not yet refuse the code: Dispatch offers it to
      // HandleAdminRequest next. The same holds for the other tests of main below.
      if (!main) return false;
      // The session's in-memory tables only: the computer name it sends
      // could be another client's.
      UnpackMessage<TRemoveMemoryTablesRequest>(request.Items);
      server.DeleteMemoryTablesOf(SessionMemoryFolder(session.Id()));
      return true;
    }
    case REQUEST_ADDPASSWORD:
    case REQUEST_DELPASSWORD: {
      if (!main) return false;
      const auto password = UnpackMessage<TPasswordRequest>(request.Items);
      if (request.Code == REQUEST_ADDPASSWORD) {
        data->AddPassword(password.Password);
      } else {
        data->DeletePassword(password.Password);
      }
      return true;
    }
    case REQUEST_DELALLPASSWORDS:
      if (!main) return false;
      data->DeleteAllPasswords();
      return true;
    case REQUEST_MODIFYUSERPASSWORD: {
      if (!main) return false;
      const auto change = UnpackMessage<TAdminPasswordRequest>(request.Items, connection.ClientVersion);
      // A user may change only their own password; names compare without regard to case. For
      // another name ModifyUserPassword is not called, and the error equals that of a failed
      // change.
      if (AnsiUpperText(change.Name) != AnsiUpperText(session.UserName()) ||
          !server.Configuration().ModifyUserPassword(change.Name, change.Password)) {
        Raise(VEDRIX_REMOTENOUSER, {.UserName = change.Name});
      }
      return true;
    }
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES: {
      if (!main) return false;
      std::vector<std::string> names;
      TConfiguration& configuration = server.Configuration();
      if (request.Code == REQUEST_GETDBNAMES) {
        // Only the databases the user has a right on (administrators have
        // every right on all).
        configuration.GetDatabaseList(session.UserName(), false, names);
        std::erase_if(names, [&](const std::string& name) {
          return configuration.GetDatabaseRights(session.UserName(), name) == 0;
        });
      } else {
        // Only the procedures the user may run.
        configuration.GetProcedureList(session.UserName(), true, names);
      }
      PackReply(connection, request, TAdminNamesReply{{std::move(names)}});
      return true;
    }
    case REQUEST_GETDBUSER: {
      if (!main) return false;
      const auto grantee = UnpackMessage<TAdminGranteeRequest>(request.Items, connection.ClientVersion);
      const std::string& database = grantee.Owner;
      const std::string& user = grantee.User;
      const TErrorContext context{.UserName = user, .DatabaseName = database};
      // Tested before the database is looked up, so a question about another user gets the same
      // error whether or not the database exists.
      if (AnsiUpperText(user) != AnsiUpperText(session.UserName())) Raise(VEDRIX_REMOTENODBUSER, context);
      std::string description;
      std::string path;
      // The description and path are required by the call but not used; the lookup serves to tell
      // a missing database from a user without an entry in it.
      if (!server.Configuration().GetDatabase(database, description, path)) Raise(VEDRIX_REMOTENODB, context);
      TDatabaseRights rights = 0;
      if (!server.Configuration().GetDatabaseUser(database, user, rights)) Raise(VEDRIX_REMOTENODBUSER, context);
      PackReply(connection, request, TAdminInt32Reply{static_cast<std::int32_t>(rights)});
      return true;
    }
    case REQUEST_GETSERVERNAME:
      PackReply(connection, request, TAdminTextReply{server.Name()});
      return true;
    case REQUEST_GETSERVERDESC:
      PackReply(connection, request, TAdminTextReply{server.Description()});
      return true;
    case REQUEST_GETDATETIME:
      PackReply(connection, request, TAdminDoubleReply{LocalNow()});
      return true;
    case REQUEST_GETUTCDATETIME:
      PackReply(connection, request, TAdminDoubleReply{GetUTCNow()});
      return true;
    // Not an error yet: Dispatch goes on to the admin handlers and the data request handler.
    default:
      return false;
  }
}

// Holds the session's request lock for a top-level request.
class TSessionLockGuard {
 public:
  // With take false the pointer stays null, so the destructor does not release a lock that an
  // interrupted request still holds.
  TSessionLockGuard(TServerSession* session, bool take) : session_(take ? session : nullptr) {
    if (session_ != nullptr) session_->Lock();
  }
  // Also runs when a handler raises, so the session is unlocked before DispatchRequest writes the
  // error reply.
  ~TSessionLockGuard() {
    if (session_ != nullptr) session_->Unlock();
  }
  TSessionLockGuard(const TSessionLockGuard&) = delete;
  TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;

 private:
  // Does not own the session; connection.Session must stay set while the guard lives. Logout,
  // which resets it, returns from Dispatch before a guard is made and is refused while nested.
  TServerSession* session_;
};

// The order of the gates matters: nested refusals first, then the codes that need no session, then
// a live session, the lock, login, and last the codes that need a logged-in user. A handler called
// further down may therefore rely on the gates before it.
void Dispatch(TConnection& connection, TRequest& request) {
  const TRequestCode code = request.Code;
  if (request.Nested && RefusedWhileNested(code)) {
    connection.InvalidRequest(request);
    return;
  }
  switch (code) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT:
      // One session per connection: a second connect would leave the first
      // session bound to a connection that no longer serves it.
      if (connection.Session != nullptr) {
        connection.InvalidRequest(request);
        return;
      }
      // The refusal itself must still reach the client, so the connection is marked to close after
      // the reply rather than closed here.
      if (!(code == REQUEST_CONNECTPARAMS ? ConnectClient(connection, request) : ReconnectClient(connection, request))) {
        connection.CloseAfterSend = true;
      }
      return;
    case REQUEST_PING:
    // A grant that arrives after its stream ended has nothing left to do.
    case REQUEST_GRANTBLOCKS:
      request.SendReply = false;
      return;
    case REQUEST_LOGOUT:
      LogoutClient(connection, request);
      return;
    default:
      break;
  }
  // From here on connection.Session is dereferenced, by the lock guard first, so this test must
  // stay ahead of it.
  if (!connection.HasLiveSession()) {
    connection.InvalidRequest(request);
    return;
  }
  // The main server serialises every top-level request of a session; a
  // nested request runs under the lock its interrupted request holds.
  const bool take_lock = !IsAdmin(connection) && !request.Nested;
  TSessionLockGuard lock(connection.Session.get(), take_lock);
  // Must precede the test of IsLoggedIn, which a session that is just logging in cannot pass yet.
  if (code == REQUEST_LOGIN) {
    LoginClient(connection, request);
    return;
  }
  if (!connection.Session->IsLoggedIn()) {
    connection.InvalidRequest(request);
    return;
  }
  // Each handler returns false for a code it does not serve, and the next one is tried; the first
  // true ends the search.
  if (HandleSessionRequest(connection, request)) return;
  if (IsAdmin(connection) && HandleAdminRequest(connection, request)) return;
  // The listener's own table decides before the data handler is asked, so a code the table lacks
  // is refused even if the handler could serve it.
  const bool dispatched = IsAdmin(connection) ? AdminServerDispatches(code) : MainServerDispatches(code);
  const TDataRequestHandler& handler = connection.Server().DataRequestHandler();
  // The handler is tested for being set before the call, since calling an empty std::function
  // throws. A missing table entry, a missing handler and a false return all end in the
  // invalid-request reply.
  if (!dispatched || !handler || !handler(connection, request)) connection.InvalidRequest(request);
}

}  // namespace

// A code not listed here runs under the lock of the interrupted request. A new request that ends
// the session or frees an object such a request may be using needs its own case.
bool RefusedWhileNested(TRequestCode code) {
  switch (code) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT:
    case REQUEST_LOGIN:
    case REQUEST_LOGOUT:
    case REQUEST_CLOSEDATADIR:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_DROPFILTER:
    case REQUEST_FREESTMT:
      return true;
    default:
      return false;
  }
}

bool ContinueRequest(TConnection& connection, TRequest& request) {
  try {
    // Tested again for every reply, because the lock is not held between two calls and the session
    // may have gone in the meantime.
    if (request.NextReply && connection.HasLiveSession() && connection.Session->IsLoggedIn()) {
      TSessionLockGuard lock(connection.Session.get(), !IsAdmin(connection));
      return request.NextReply(connection, request);
    }
  } catch (const std::exception&) {
    // The stream ends here; the client's next read asks anew and gets the
    // error then.
  }
  // Reached when the test above fails and after a caught exception. The single byte 0 marks the
  // end of the stream, and false tells the caller not to ask for another reply.
  connection.BeginReply(request);
  request.Reply.PackByte(0);
  return false;
}

// Keeps standard exceptions of the handlers from reaching the caller by turning them into the
// error reply. Dispatch has unwound by then, so ErrorReply runs without the lock Dispatch took.
void DispatchRequest(TConnection& connection, TRequest& request) {
  try {
    Dispatch(connection, request);
  } catch (const std::exception& e) {
    connection.ErrorReply(request, e);
  }
}

}  // namespace vedrix
