// The remote session's transport.
#include "engine/server/client/client_transport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/fixed_codec.h"
#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/session_messages.h"
#include "engine/server/wire/wire_blocks.h"
#include "platform/date_utils.h"
#include "platform/exceptions.h"
#include "platform/system_info.h"

namespace vedrix {

// The largest finished request whose storage is kept for the next one.
constexpr std::size_t kKeptRequestBytes = 1 << 20;

namespace {

// Counts logins the server refused as invalid. Stored credentials use up the first attempt, which
// leaves two questions to the user.
constexpr int kLoginAttempts = 3;

// Requests whose repetition changes nothing beyond what the first run did:
// a reconnect may send them again.
bool IsRepeatable(std::uint16_t code) {
  // A code that is not listed counts as unsafe to repeat. Leaving one out costs only an error
  // after a broken connection, while a wrong entry could run a change twice, so add a code only
  // when a second run has no further effect.
  switch (code) {
    case REQUEST_PING:
    case REQUEST_SESSIONPARAMS:
    case REQUEST_DELALLMEMTABLES:
    case REQUEST_GETTABLENAMES:
    case REQUEST_ADDPASSWORD:
    case REQUEST_DELPASSWORD:
    case REQUEST_DELALLPASSWORDS:
    case REQUEST_BACKUPINFO:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLEEXISTS:
    case REQUEST_TABLESIZE:
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES:
    case REQUEST_GETDBUSER:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
      return true;
    default:
      return false;
  }
}

// Caps the wait at the largest 32-bit int, 2147483647 ms or about 24.8 days, so a longer duration
// does not wrap to a negative number in the cast.
int WaitMs(std::chrono::milliseconds value) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(value.count(), 0x7FFFFFFF));
}

}  // namespace

// At most 15 characters of the computer name, then the process id: "WORKSTATION-LONG" and 4321
// give "WORKSTATION-LON4321". RemoveAllRemoteMemoryTables cuts the name at the same length, so
// change both together.
std::string ClientProcessIdentity() {
  return GetComputerNameText().substr(0, 15) + std::to_string(::getpid());
}

std::int32_t ClientThreadValue() {
  static const std::int32_t value = static_cast<std::int32_t>(::getpid());
  return value;
}

// Opens no connection. Block grants have a writer of their own, so GrantBlocks and DropAhead leave
// a request packed in writer_ untouched.
TRemoteSession::TRemoteSession(TRemoteSettings settings)
    : settings_(std::move(settings)),
      writer_(signatures_.Own()),
      grant_writer_(signatures_.Own()),
      tracing_(settings_.Tracing) {}

// The ping thread goes first: it uses the socket and could reconnect after Disconnect, and
// destroying a std::thread that is still joinable terminates the program.
TRemoteSession::~TRemoteSession() {
  StopPinging();
  Disconnect();
}

std::string TRemoteSession::GetRemoteLocation() const {
  return settings_.Host.empty() ? settings_.Address : settings_.Host;
}

void TRemoteSession::RaiseRemote(TEngineErrorCode code, const std::string& user) const {
  GetEngineBase().RaiseError(code, {.RemoteName = GetRemoteLocation(), .UserName = user});
}

// No cipher is used while initializing_ is set, so connect and reconnect messages are not
// enciphered; ReceiveReply applies the same condition to their replies. Both places must agree or
// messages cannot be read.
TPackOptions TRemoteSession::PackOptions() {
  return {.PreferredLevel = settings_.Compression,
          .PeerVersion = remote_version_,
          .Cipher = settings_.Encrypted && !initializing_ ? cipher_.get() : nullptr};
}

// ---- connection ----------------------------------------------------------

std::uint16_t TRemoteSession::TargetPort() const {
  // A service name wins over the numeric port. It is looked up with a fixed numeric address, so
  // only the service is resolved and no host lookup happens. An unknown service gives 0, which
  // OpenSocket treats as a failed connection.
  if (settings_.Service.empty()) return settings_.Port;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo("127.0.0.1", settings_.Service.c_str(), &hints, &found) != 0 || found == nullptr) return 0;
  std::uint16_t port = 0;
  if (found->ai_addr != nullptr && found->ai_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port);
  ::freeaddrinfo(found);
  return port;
}

std::uint32_t TRemoteSession::OpenSocket() {
  // Bytes left from an earlier connection would otherwise be read as the start of the first reply
  // on the new one.
  channel_.Clear();
  const std::uint32_t start = GetTicks();
  const std::string& target = settings_.Host.empty() ? settings_.Address : settings_.Host;
  const std::uint16_t port = TargetPort();
  if (port == 0 || !socket_.Connect(target, port, WaitMs(settings_.TimeOut))) {
    Disconnect();
    RaiseRemote(VEDRIX_REMOTECONNECT);
  }
  connected_ = true;
  return TicksElapsed(start, GetTicks());
}

void TRemoteSession::Trace(TTraceEventType type, std::uint32_t elapsed, std::uint16_t request,
                           std::int32_t request_size, std::uint16_t result, std::int32_t reply_size) {
  // Without a hook, or with tracing off, the record is not even built.
  if (!tracing_.load() || !OnTrace) return;
  try {
    TDataTraceRecord record;
    record.DateTime = TimeStampToDateTime(CurrentLocalTimeStamp());
    record.EventType = type;
    record.ElapsedTime = elapsed;
    record.RemoteEncryption = settings_.Encrypted;
    record.RemoteCompression = settings_.Compression;
    record.RemoteHost = settings_.Host;
    record.RemoteAddress = settings_.Address;
    record.RemotePort = settings_.Port;
    record.RemoteService = settings_.Service;
    record.RemoteUser = settings_.UserName;
    if (type == teRequest) {
      record.RemoteRequestID = request;
      record.RemoteRequestName = RequestCodeName(request);
      record.RemoteRequestSize = request_size;
    } else if (type == teReply) {
      record.RemoteReplyResultID = result;
      record.RemoteReplyResultName = TDataEngineBase::TranslateErrorConstant(result);
      record.RemoteReplySize = reply_size;
    }
    OnTrace(record);
  } catch (...) {
    // A trace hook never disturbs the request it reports.
  }
}

void TRemoteSession::Connect() {
  if (connected_) return;
  // A new connection forgets an earlier refusal to reconnect and the old session number. Reconnect
  // keeps the number, because it resumes that session.
  stop_asking_ = false;
  remote_id_ = 0;
  const std::uint32_t opening = OpenSocket();
  Trace(teConnect, opening);
  cipher_ = std::make_unique<TWireCipher>(settings_.EncryptPassword);
  initializing_ = true;
  // Clears the flag also when the exchange throws; left set, it would keep later messages from
  // being enciphered.
  const TScopeExit initialized([this] { initializing_ = false; });
  SendConnectParams();
}

void TRemoteSession::SendConnectParams() {
  std::lock_guard lock(session_lock_);
  writer_.BeginPack();
  PackMessage(writer_, TConnectRequest{.Version = kWireEngineVersion,
                                        .Encrypted = settings_.Encrypted,
                                        .Process = ClientProcessIdentity(),
                                        .Thread = ClientThreadValue()});
  // Set before EndPack, which puts request_code_ into the message.
  request_code_ = REQUEST_CONNECTPARAMS;
  EndPack();
  Send();
  std::uint16_t callback = 0;
  Receive(callback);
  if (reader_.Code() != 0) {
    const TEngineErrorCode code = reader_.Code();
    Disconnect();
    RaiseRemote(code);
  }
  const auto reply = UnpackMessage<TConnectReply>(reader_);
  // Kept beyond the connection: SendReconnectParams uses this number to name the session to
  // resume.
  remote_id_ = reply.Session;
  remote_version_ = reply.Version;
  // Servers that read more than their version's requests say what after
  // the build number.
  const auto build = UnpackMessage<TServerBuildItems>(reader_, remote_version_);
  remote_build_ = build.Build.Value;
  // A server that sends no feature item counts as having none.
  remote_features_ = build.Features.Value.value_or(0);
}

void TRemoteSession::Reconnect() {
  if (connected_) return;
  const std::uint32_t opening = OpenSocket();
  Trace(teReconnect, opening);
  initializing_ = true;
  const TScopeExit initialized([this] { initializing_ = false; });
  SendReconnectParams();
}

void TRemoteSession::SendReconnectParams() {
  // Runs inside the interrupted request: its finished message stays in
  // request_message_, and the exchange packs into a writer of its own.
  TMessageWriter exchange(signatures_.Own());
  exchange.BeginPack();
  TReconnectRequest request{.Version = kWireEngineVersion,
                            .Session = remote_id_,
                            .Encrypted = settings_.Encrypted,
                            .Process = ClientProcessIdentity(),
                            .Thread = ClientThreadValue()};
  // Only sent when the login reply contained one, so servers that gave no secret get a request
  // without it.
  if (!reconnect_secret_.empty()) request.Secret = reconnect_secret_;
  PackMessage(exchange, request);
  if (!SendMessage(exchange.EndPack(REQUEST_RECONNECT, PackOptions()), REQUEST_RECONNECT)) {
    Disconnect();
    RaiseRemote(VEDRIX_REMOTECOMMLOST);
  }
  std::uint16_t callback = 0;
  Receive(callback);
  if (reader_.Code() != 0) {
    const TEngineErrorCode code = reader_.Code();
    Disconnect();
    RaiseRemote(code);
  }
}

// Can be called repeatedly: the exchange on connected_ lets only the first call close the socket
// and trace. Dropping the ticket makes a reply still awaited unclaimable. The session number,
// secret and logged_in_ stay, so that Reconnect can resume the session.
void TRemoteSession::Disconnect() {
  ahead_ticket_ = 0;
  const bool was_connected = connected_.exchange(false);
  if (was_connected) socket_.Close();
  channel_.Clear();
  if (was_connected) Trace(teDisconnect, 0);
}

// Interactive lets the reconnect hook decide first. The ping passes false, so its background
// thread never asks the user.
void TRemoteSession::CheckForConnection(bool Interactive) {
  if (connected_) return;
  if (Interactive) {
    HandleReconnect();
  } else {
    Reconnect();
  }
}

void TRemoteSession::HandleReconnect() {
  // Once the hook has refused and asked not to be called again, every later attempt aborts at
  // once, until Connect resets the flag.
  if (stop_asking_) throw EAbort();
  if (OnReconnect) {
    bool stop_asking = false;
    const bool go_on = OnReconnect(stop_asking);
    stop_asking_ = stop_asking;
    if (!go_on) throw EAbort();
  }
  // Consent cancels the flag, so "stop asking" lasts only together with a refusal.
  stop_asking_ = false;
  Disconnect();
  Reconnect();
}

void TRemoteSession::Login() {
  if (!connected_ || cipher_ == nullptr) RaiseRemote(VEDRIX_REMOTECONNECT);
  std::string user = settings_.UserName;
  std::string password = settings_.Password;
  // Complete stored credentials are tried without asking. After a refusal the loop sets ask, so
  // each later round needs OnLogin; a missing hook, or one that returns false, ends in the invalid
  // login error.
  bool ask = user.empty() || password.empty();
  int failures = 0;
  for (;;) {
    if (ask && !(OnLogin && OnLogin(user, password))) break;
    ask = true;
    const std::size_t user_length = std::min<std::size_t>(user.size(), 255);
    const std::size_t password_length = std::min<std::size_t>(password.size(), 255);
    // Two length bytes plus both texts, rounded up to a multiple of 8. For "anna" and "secret": 4
    // + 6 + 2 = 12, so 16 bytes: 4, the name, 6, the password, then four zero bytes. Each text is
    // cut at 255 because its length is one byte; the size counts the full texts, so the copies
    // always fit.
    const std::size_t size = (user.size() + password.size() + 2 + 7) / 8 * 8;
    std::vector<std::uint8_t> block(size, 0);
    block[0] = static_cast<std::uint8_t>(user_length);
    std::memcpy(block.data() + 1, user.data(), user_length);
    block[1 + user_length] = static_cast<std::uint8_t>(password_length);
    std::memcpy(block.data() + 2 + user_length, password.data(), password_length);
    cipher_->EncipherBuffer(block.data(), block.size());
    {
      std::lock_guard lock(session_lock_);
      writer_.BeginPack();
      PackMessage(writer_, TLoginRequest{static_cast<std::int32_t>(size), std::move(block)});
      request_code_ = REQUEST_LOGIN;
      EndPack();
      Send();
      std::uint16_t callback = 0;
      Receive(callback);
    }
    const TEngineErrorCode result = reader_.Code();
    if (result == 0) {
      // Servers that hand out a reconnect secret send it as the only item.
      reconnect_secret_ = UnpackMessage<TLoginReply>(reader_).Secret.value_or(TWireBytes{});
      settings_.UserName = user;
      settings_.Password = password;
      // Must be set before StartPinging, which does nothing for a session that is not logged in.
      logged_in_ = true;
      StartPinging();
      return;
    }
    // Only an invalid login may be tried again; any other error ends the connection and is raised
    // with the user's name.
    if (result != VEDRIX_REMOTEINVLOGIN) {
      Disconnect();
      RaiseRemote(result, user);
    }
    // Refused credentials are removed, so a later Login asks for new ones and does not send them
    // again.
    settings_.UserName.clear();
    settings_.Password.clear();
    if (++failures >= kLoginAttempts) break;
  }
  Disconnect();
  RaiseRemote(VEDRIX_REMOTEINVLOGIN, user);
}

void TRemoteSession::Logout() {
  if (!logged_in_) return;
  // Before the lock is taken: the ping thread needs session_lock_ for its ping, and joining it
  // while holding that lock could wait forever.
  StopPinging();
  try {
    std::lock_guard lock(session_lock_);
    CheckForConnection(true);
    writer_.BeginPack();
    request_code_ = REQUEST_LOGOUT;
    EndPack();
    // One resend on a new connection, and no reply is read in either case, because the connection
    // is closed right after.
    if (!SendMessage(request_message_, REQUEST_LOGOUT)) {
      HandleReconnect();
      SendMessage(request_message_, REQUEST_LOGOUT);
    }
  } catch (const std::exception&) {
    // A logout never fails: the session ends on the server either way.
  }
  logged_in_ = false;
  Disconnect();
}

void TRemoteSession::SetSessionParams() {
  std::lock_guard lock(session_lock_);
  CheckForConnection(true);
  writer_.BeginPack();
  PackMessage(writer_, TSessionParamsRequest{.ForceBufferFlush = settings_.ForceBufferFlush,
                                              .StrictChangeDetection = settings_.StrictChangeDetection,
                                              .LockRetries = settings_.LockRetries,
                                              .LockWait = settings_.LockWait,
                                              .LockProtocol = settings_.LockProtocol,
                                              .Progress = settings_.Progress});
  request_code_ = REQUEST_SESSIONPARAMS;
  EndPack();
  SendReceive();
  CheckForException();
}

void TRemoteSession::RemoveAllRemoteMemoryTables() {
  // Older servers do not know this request; for them the call does nothing and raises nothing.
  if (remote_version_ < kMemoryTablesVersion) return;
  std::lock_guard lock(session_lock_);
  CheckForConnection(true);
  writer_.BeginPack();
  PackMessage(writer_, TRemoveMemoryTablesRequest{GetComputerNameText().substr(0, 15)});
  request_code_ = REQUEST_DELALLMEMTABLES;
  EndPack();
  SendReceive();
  CheckForException();
}

// ---- requests ------------------------------------------------------------

void TRemoteSession::StartRemoteRequest() {
  // Stays locked after return. Each start must be paired with EndRemoteRequest on the same thread,
  // on error paths too.
  session_lock_.lock();
  // The reply to a read sent ahead is still to come on this connection; if it were not consumed
  // first, the next request would take it for its own.
  DropAhead();
}

bool TRemoteSession::StartRemoteRequestClaiming(std::uint64_t ticket) {
  session_lock_.lock();
  // A matching ticket means the reply on its way belongs to this caller, who gets true and should
  // receive without sending. Ticket 0 stands for "nothing sent ahead" and never matches. With
  // false the pending reply has been dropped and the request must be sent normally.
  if (ticket != 0 && ticket == ahead_ticket_) {
    // A stream's ticket claims reply after reply until its last.
    if (!ahead_streamed_) ahead_ticket_ = 0;
    return true;
  }
  DropAhead();
  return false;
}

// Sends the packed request without waiting; the ticket claims its reply later. Returns 0 and does
// not throw on failure, so the caller simply falls back to an ordinary request.
std::uint64_t TRemoteSession::SendAhead() {
  EndPack();
  if (!connected_ || !SendMessage(request_message_, request_code_)) {
    // Nothing is waiting; the next request finds the connection broken.
    Disconnect();
    return 0;
  }
  // Incremented before use, so the first ticket is 1 and an old ticket does not match a newer
  // read.
  ahead_ticket_ = ++last_ticket_;
  ahead_streamed_ = false;
  return ahead_ticket_;
}

bool TRemoteSession::StreamEnded() const {
  if (reader_.Code() != 0) return true;
  // A streamed reply starts with a Byte item: 1 while more follow.
  const std::span<const std::uint8_t> unread = reader_.Unread();
  // The item is a 4-byte length followed by its value, hence the 5 bytes. Length 1 and value 1
  // mean more replies follow; value 0, another length or too few bytes count as the end. Unread
  // only looks, so the item is still there for the caller.
  return unread.size() < 5 || DecodeInt32(unread.data()) != 1 || unread[4] != 1;
}

// Called when the first reply of a stream has been received; a reply that is already the last
// needs no ticket.
std::uint64_t TRemoteSession::AdoptStream() {
  if (StreamEnded()) return 0;
  ahead_ticket_ = ++last_ticket_;
  ahead_streamed_ = true;
  return ahead_ticket_;
}

// To be called after each claimed reply. It retires the ticket at the last one; otherwise
// DropAhead would wait for replies that never come.
void TRemoteSession::NoteClaimedReply() {
  if (ahead_streamed_ && ahead_ticket_ != 0 && StreamEnded()) ahead_ticket_ = 0;
}

// Refuses a ticket that is not the current stream's, so a late caller cannot extend someone else's
// stream. No reply to the grant itself is awaited.
bool TRemoteSession::GrantBlocks(std::uint64_t ticket, std::int32_t blocks) {
  if (ticket == 0 || ticket != ahead_ticket_ || !ahead_streamed_) return false;
  grant_writer_.BeginPack();
  PackMessage(grant_writer_, TGrantBlocksRequest{blocks});
  if (!connected_ || !SendMessage(grant_writer_.EndPack(REQUEST_GRANTBLOCKS, PackOptions()), REQUEST_GRANTBLOCKS)) {
    Disconnect();
    return false;
  }
  return true;
}

void TRemoteSession::DropAhead() {
  if (ahead_ticket_ == 0) return;
  const bool streamed = ahead_streamed_;
  // Cleared before any traffic, so the ticket is gone whichever way this function ends.
  ahead_ticket_ = 0;
  try {
    // A stream is told to end; its replies up to the last are read and
    // dropped.
    if (streamed) {
      grant_writer_.BeginPack();
      PackMessage(grant_writer_, TGrantBlocksRequest{0});
      if (!connected_ || !SendMessage(grant_writer_.EndPack(REQUEST_GRANTBLOCKS, PackOptions()), REQUEST_GRANTBLOCKS)) {
        Disconnect();
        return;
      }
    }
    for (;;) {
      const TReceiveResult r = connected_ ? ReceiveReply() : TReceiveResult::kFailed;
      // A read sent ahead asks the client nothing; a question now has
      // nobody to answer it, and the connection cannot go on in step.
      if (r != TReceiveResult::kComplete || reader_.Code() == VEDRIX_REMOTECALLBACK) break;
      // An ordinary read has one reply; a stream is read until its end marker. Only this return
      // keeps the connection, every break leads to the Disconnect below.
      if (!streamed || StreamEnded()) return;
    }
  } catch (...) {
    // As a failed receive.
  }
  Disconnect();
}

void TRemoteSession::EndRemoteRequest() {
  // A large request (BLOB bytes) is not kept once it is answered.
  if (request_message_.capacity() > kKeptRequestBytes) std::vector<std::uint8_t>().swap(request_message_);
  session_lock_.unlock();
}

void TRemoteSession::Pack(const void* Buffer, std::int32_t BufferSize) {
  // A negative size is treated as 0 and packs an empty item, since the cast would turn it into a
  // huge length.
  writer_.Pack(Buffer, static_cast<std::size_t>(std::max(BufferSize, 0)));
}

void TRemoteSession::EndPack() {
  // The finished request is kept for a resend: it changes places with the
  // kept one instead of being copied.
  writer_.EndPack(request_code_, PackOptions());
  writer_.SwapMessage(request_message_);
}

// Reports failure by returning false and leaves the connection state alone; the callers decide
// whether to disconnect, resend or raise.
bool TRemoteSession::SendMessage(std::span<const std::uint8_t> message, std::uint16_t code) {
  const std::uint32_t start = GetTicks();
  if (!connected_ || !socket_.SendAll(message)) return false;
  Trace(teRequest, TicksElapsed(start, GetTicks()), code, static_cast<std::int32_t>(message.size()));
  // The ping runs on its own thread and reports nothing.
  if (code != REQUEST_PING) ReportProgress(OnSendProgress, message.size());
  return true;
}

// Tests an idle connection without consuming anything. Unread bytes, in the channel or on the
// socket, mean it is not treated as closed. MSG_PEEK leaves the byte for the real receive, a
// result of 0 is the peer's orderly close, and an interrupted call is repeated.
bool TRemoteSession::PeerClosed() const {
  if (!connected_ || channel_.Buffered() > 0) return false;
  if (socket_.WaitForData(0) != TSocketWait::kReady) return false;
  std::uint8_t byte = 0;
  ssize_t n = 0;
  do {
    n = ::recv(socket_.Descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void TRemoteSession::Send() {
  // A connection the server closed while it was idle is found before the
  // request goes out: nothing of it reached the server, so it is sent on a
  // new connection whatever it is.
  if (!initializing_ && logged_in_ && PeerClosed()) {
    Disconnect();
    CheckForConnection(true);
  }
  if (!SendMessage(request_message_, request_code_)) {
    Disconnect();
    RaiseRemote(VEDRIX_REMOTECOMMLOST);
  }
}

void TRemoteSession::ReportProgress(const TProgressHook& hook, std::size_t bytes) {
  if (!hook) return;
  try {
    hook(static_cast<std::uint32_t>(bytes), 100);
  } catch (...) {
    // A report must not break the exchange it reports on.
  }
}

TReceiveResult TRemoteSession::ReceiveReply() {
  const std::uint32_t start = GetTicks();
  const TReceiveResult r =
      channel_.Receive(signatures_, kDefaultMessageLimit, WaitMs(settings_.TimeOut), WaitMs(settings_.TimeOut), received_);
  if (r != TReceiveResult::kComplete) return r;
  try {
    // Swaps buffers with received_ and so avoids a copy; received_ no longer holds this message
    // afterwards.
    reader_.BeginUnpackSwapping(received_,
                        {.Signatures = &signatures_,
                         .Cipher = settings_.Encrypted && !initializing_ ? cipher_.get() : nullptr,
                         .Limit = kDefaultMessageLimit});
  } catch (const EVEDRIXEngineError&) {
    // A message that cannot be decoded is handled like a lost connection, because the position in
    // the byte stream can no longer be relied on.
    return TReceiveResult::kFailed;
  }
  Trace(teReply, TicksElapsed(start, GetTicks()), 0, 0, reader_.Code(), reader_.Header().TotalSize);
  ReportProgress(OnReceiveProgress, reader_.MessageBytes().size());
  return TReceiveResult::kComplete;
}

void TRemoteSession::AnswerCallback(const std::function<void(TMessageWriter&)>& pack) {
  // A writer of its own, so the request being answered stays in request_message_ for a possible
  // resend.
  TMessageWriter reply(signatures_.Own());
  reply.BeginPack();
  pack(reply);
  if (!SendMessage(reply.EndPack(REQUEST_CALLBACKRESPONSE, PackOptions()), REQUEST_CALLBACKRESPONSE)) {
    Disconnect();
    RaiseRemote(VEDRIX_REMOTECOMMLOST);
  }
}

// A hook may run requests on this same session, which would replace the finished message and its
// code. Both are set aside and put back even when the hook throws, so that a resend sends the
// right request.
void TRemoteSession::KeepingInterruptedRequest(const std::function<void()>& handler) {
  std::vector<std::uint8_t> interrupted;
  interrupted.swap(request_message_);
  const std::uint16_t interrupted_code = request_code_;
  const TScopeExit restore([&] {
    request_message_.swap(interrupted);
    request_code_ = interrupted_code;
  });
  handler();
}

TCallbackAnswer TRemoteSession::AnswerOf(std::uint16_t type, const TRemoteCallbackAnswer& answer) {
  const TEngineVersion server = remote_version_;
  if (type == kPasswordCallback) {
    bool given = false;
    KeepingInterruptedRequest([&] { given = OnPassword ? OnPassword() : false; });
    return AnswerWith(TPasswordAnswer{given}, server);
  }
  if (type == kProcedureProgressCallback) {
    // Unpacked before the hook runs: a request made inside the hook would overwrite reader_.
    auto call = UnpackMessage<TProcedureProgressCall>(reader_, server);
    KeepingInterruptedRequest([&] {
      if (OnProcedureProgress) OnProcedureProgress(call.Status, call.Percent, call.Stop);
    });
    return AnswerWith(TProcedureProgressAnswer{call.Stop}, server);
  }
  if (!answer) return {};
  return answer(type, reader_);
}

// Reads messages until one is a real reply and answers the server's callbacks in between. A
// handler's exception is kept and returned, not thrown at once, because the server is still in the
// middle of the request and its final reply must be read first.
std::exception_ptr TRemoteSession::ReceiveAnswering(const TRemoteCallbackAnswer& answer) {
  std::exception_ptr handler_error;
  for (;;) {
    const TReceiveResult r = connected_ ? ReceiveReply() : TReceiveResult::kFailed;
    if (r == TReceiveResult::kComplete) {
      if (reader_.Code() != VEDRIX_REMOTECALLBACK) return handler_error;
      std::uint16_t type = 0;
      try {
        type = UnpackMessage<TCallbackHead>(reader_).Type;
      } catch (const std::exception&) {
        // A head that cannot be read gets a type that is meant to fail the KnownCallback test
        // below.
        type = 0xFFFF;
      }
      if (!KnownCallback(type)) {
        // Whether the server waits for an answer is unknown: nothing keeps
        // the connection in step any more.
        Disconnect();
        GetEngineBase().RaiseError(VEDRIX_REMOTECALLBACKERR,
                                   {.RemoteName = GetRemoteLocation(),
                                    .Message = "unknown server callback " + std::to_string(type)});
      }
      TCallbackAnswer given;
      // After the first handler error no further handler runs; callbacks that wait still get the
      // default answer, so the server can finish.
      if (!handler_error) {
        try {
          given = AnswerOf(type, answer);
        } catch (...) {
          handler_error = std::current_exception();
          given = {};
        }
      }
      // Answering a callback that expects nothing would put an extra message on the connection and
      // bring both sides out of step.
      if (!CallbackWaits(type)) continue;
      const TEngineVersion server = remote_version_;
      AnswerCallback(given ? given : TCallbackAnswer([type, server](TMessageWriter& w) {
        PackDefaultCallbackAnswer(w, type, server);
      }));
      continue;
    }
    if (r == TReceiveResult::kTimeout && OnTimeout) {
      // The hook returning true means wait for another full timeout. Without a hook a timeout is
      // treated as a lost connection.
      if (OnTimeout()) continue;
      Disconnect();
      throw EAbort();
    }
    Disconnect();
    RaiseRemote(VEDRIX_REMOTECOMMLOST);
  }
}

void TRemoteSession::Receive(std::uint16_t& CallbackType) {
  CallbackType = 0;
  // No request-specific handler: callbacks other than password and procedure progress get the
  // default answer. CallbackType is always 0 on return, since callbacks are dealt with inside.
  const std::exception_ptr handler_error = ReceiveAnswering({});
  if (handler_error) std::rethrow_exception(handler_error);
}

void TRemoteSession::SendReceive() {
  bool retried = false;
  for (;;) {
    try {
      Send();
      std::uint16_t callback = 0;
      Receive(callback);
      return;
    } catch (const EAbort&) {
      // A refused reconnect or abandoned wait becomes a communication error. Thrown from a
      // handler, it is not caught by the one below, so it causes no retry.
      RaiseRemote(VEDRIX_REMOTECOMMLOST);
    } catch (const EVEDRIXEngineError& e) {
      // Only a lost connection is retried, and only once; any other error, or a second loss, goes
      // to the caller.
      if (retried || e.ErrorCode() != VEDRIX_REMOTECOMMLOST) throw;
      retried = true;
      // Copied because the reconnect hook may run requests of its own, which replace
      // request_message_ and request_code_.
      const std::vector<std::uint8_t> pending = request_message_;
      const std::uint16_t pending_code = request_code_;
      try {
        HandleReconnect();
      } catch (const EAbort&) {
        RaiseRemote(VEDRIX_REMOTECOMMLOST);
      }
      // The server may have run the request before the connection broke;
      // only a request that is safe to repeat goes out again.
      if (!IsRepeatable(pending_code)) RaiseRemote(VEDRIX_REMOTECOMMLOST);
      request_message_ = pending;
      request_code_ = pending_code;
    }
  }
}

void TRemoteSession::CheckForException() {
  // Must follow each receive before items are unpacked: with a code other than 0 the reply holds
  // error details, not results.
  if (reader_.Code() != 0) UnpackException();
}

void TRemoteSession::UnpackException() {
  TErrorContext context = UnpackErrorItems(reader_, remote_version_);
  // A silent abort on the server (a hook's or trigger's answer) stays a
  // silent abort here: the server sends it as an unknown error carrying the
  // abort's own text.
  if (reader_.Code() == VEDRIX_REMOTEUNKNOWN && context.Message == EAbort().what()) throw EAbort();
  // Names the server as this client addresses it, replacing any name that came with the error.
  context.RemoteName = GetRemoteLocation();
  GetEngineBase().RaiseError(reader_.Code(), context);
}

std::int32_t TRemoteSession::Unpack(void* Buffer, std::int32_t BufferSize) {
  return reader_.Unpack(Buffer, static_cast<std::size_t>(std::max(BufferSize, 0)));
}

std::int32_t TRemoteSession::UnpackString(std::string& Text) { return reader_.UnpackString(Text); }

// ---- ping ----------------------------------------------------------------

void TRemoteSession::SetPing(bool value) {
  if (settings_.Ping == value) return;
  settings_.Ping = value;
  if (value) {
    StartPinging();
  } else {
    StopPinging();
  }
}

void TRemoteSession::SetPingInterval(std::chrono::milliseconds value) {
  if (settings_.PingInterval == value) return;
  // The running ping thread is replaced by one with the new interval.
  StopPinging();
  // Changed only while no ping thread runs, since PingLoop reads the interval without a lock.
  // StartPinging then checks by itself whether pinging is wanted.
  settings_.PingInterval = value;
  StartPinging();
}

void TRemoteSession::StartPinging() {
  // The joinable test keeps a second call from assigning over a running thread, which would
  // terminate the program.
  if (!logged_in_ || !settings_.Ping || ping_thread_.joinable()) return;
  {
    std::lock_guard guard(ping_mutex_);
    // Reset before the thread starts; the flag left by the last StopPinging would end the new loop
    // at once.
    ping_stop_ = false;
  }
  ping_thread_ = std::thread([this] { PingLoop(); });
}

void TRemoteSession::StopPinging() {
  {
    std::lock_guard guard(ping_mutex_);
    ping_stop_ = true;
  }
  ping_wake_.notify_all();
  // Waits for a ping in progress, including its wait for the session lock. Do not call this while
  // holding that lock.
  if (ping_thread_.joinable()) ping_thread_.join();
}

void TRemoteSession::PingLoop() {
  std::unique_lock lock(ping_mutex_);
  const auto interval = settings_.PingInterval;
  // wait_for returns the predicate's value: false when the interval has passed and a ping is due,
  // true as soon as a stop is requested, which ends the loop without waiting out the interval.
  while (!ping_wake_.wait_for(lock, interval, [this] { return ping_stop_; })) {
    // Released during the ping, so StopPinging can set its flag while the ping waits for a long
    // request.
    lock.unlock();
    // A request in progress delays the ping; ticks meanwhile fold into one.
    pinging_ = true;
    try {
      std::lock_guard request(session_lock_);
      CheckForConnection(false);
      // Packed separately, so the last request's message stays as it is. It also outlives the
      // Reconnect below, which keeps the span valid for the second send.
      TMessageWriter ping(signatures_.Own());
      ping.BeginPack();
      const std::span<const std::uint8_t> message = ping.EndPack(REQUEST_PING, PackOptions());
      if (!SendMessage(message, REQUEST_PING)) {
        Disconnect();
        Reconnect();
        SendMessage(message, REQUEST_PING);
      }
      ++ping_count_;
    } catch (const std::exception&) {
      // A failed ping is left to the next request to notice.
    }
    pinging_ = false;
    lock.lock();
  }
}

}  // namespace vedrix
