// Serving one connection: receive, dispatch, reply; callbacks and their
// nested requests.
#include "engine/server/connection_thread.h"

#include <exception>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/server/database_server.h"
#include "engine/server/dispatcher.h"
#include "engine/server/wire_blocks.h"

namespace vedrix {
namespace {

// Engine errors that are part of ordinary work and not worth a log record.
bool IsQuietError(TEngineErrorCode code) {
  // Compares the code only: ErrorReply still sends these errors to the client and leaves out just
  // the log record.
  return code == VEDRIX_KEYORRECDELETED || code == VEDRIX_NOCURRREC || code == VEDRIX_RECNOTFOUND ||
         code == VEDRIX_KEYVIOL;
}

// Pieces of a message that has started must follow within this time.
constexpr int kRestOfMessageMs = 30000;

}  // namespace

// The peer address is read once here and kept, so that Reset can still log it after Serve has shut
// the socket down.
TConnection::TConnection(TDataServer& server, TServerKind kind, TSocket& socket, std::int32_t thread_id)
    : server_(server),
      kind_(kind),
      socket_(socket),
      channel_(socket),
      thread_id_(thread_id),
      client_address_(socket.PeerAddress()),
      cipher_(server.EncryptionPassword()) {}

TConnection::~TConnection() = default;

// Thread here is the ClientThread member, while the event built in Log carries thread_id_ from the
// constructor; the two are not interchangeable.
TClientIdentity TConnection::Identity() const {
  return {.Address = client_address_, .Process = ClientProcess, .Thread = ClientThread, .Encrypted = ClientEncrypted};
}

// Shuts down the socket and leaves Session alone. A callback can therefore close the connection
// while an outer request is still running; the session goes later, in Reset.
void TConnection::CloseConnection() { socket_.Shutdown(); }

void TConnection::Log(std::uint8_t category, std::uint8_t event, const std::string& text, std::uint16_t request,
                      std::int32_t session_id) const {
  server_.LogEvent({.DateTime = LocalNow(),
                    .Category = category,
                    .EventType = event,
                    .Text = text,
                    .ClientVersion = ClientVersion,
                    .ClientAddress = client_address_,
                    .ClientEncrypted = ClientEncrypted,
                    .ClientUser = CurrentUserName(),
                    .ClientRequest = request,
                    .ClientThread = thread_id_,
                    .ClientSession = session_id});
}

TReceiveResult TConnection::ReceiveRequest(std::vector<std::uint8_t>& message) {
  // The configured timeout is in seconds and the channel takes milliseconds: 180 becomes 180000.
  const int timeout_ms = static_cast<int>(server_.Configuration().ConnectionTimeout()) * 1000;
  return channel_.Receive(server_.Signatures(), kDefaultMessageLimit, timeout_ms, kRestOfMessageMs, message);
}

TPackOptions TConnection::PackOptions() {
  // A null cipher means the message goes out in plain form. That holds until the first reply has
  // been sent, even when ClientEncrypted is set while that first request is being handled.
  return {.PreferredLevel = client_compression_,
          .PeerVersion = ClientVersion,
          .Cipher = !initializing_ && ClientEncrypted ? &cipher_ : nullptr};
}

void TConnection::BeginReply(TRequest& request) const {
  request.Reply.BeginPack();
  request.Result = 0;
}

void TConnection::InvalidRequest(TRequest& request) const {
  request.Reply.BeginPack();
  PackErrorItems(request.Reply, {}, ClientVersion);
  request.Result = VEDRIX_REMOTEINVREQUEST;
}

// Turns an exception into the request's reply. An exception that is not an engine error is always
// logged; session 0 in the record means that no session exists yet.
void TConnection::ErrorReply(TRequest& request, const std::exception& error) {
  const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error);
  if (engine_error == nullptr || !IsQuietError(engine_error->ErrorCode())) {
    Log(lcError, leNone, std::string("Engine error [") + error.what() + "]", request.Code,
        Session ? Session->Id() : 0);
  }
  // BeginReply has already started this reply, so packing starts over before the error items go
  // in.
  request.Reply.BeginPack();
  request.Result = PackExceptionItems(request.Reply, error, ClientVersion);
}

bool TConnection::SendReply(TRequest& request) {
  const std::span<const std::uint8_t> message = request.Reply.EndPack(request.Result, PackOptions());
  const bool sent = socket_.SendAll(message);
  // Cleared only after EndPack has taken its options, so the first reply is still plain and later
  // messages follow ClientEncrypted.
  initializing_ = false;
  return sent;
}

// Returns true when the connection may go on to its next message, false when the reply could not
// be sent or CloseAfterSend is set. Without a reply the result is true and CloseAfterSend is not
// consulted.
bool TConnection::ProcessRequest(std::vector<std::uint8_t>&& message, bool nested) {
  TRequest request(server_.Signature());
  request.Nested = nested;
  request.Items.BeginUnpack(std::move(message), {.Signatures = &server_.Signatures(),
                                                 .Cipher = !initializing_ && ClientEncrypted ? &cipher_ : nullptr,
                                                 .Limit = kDefaultMessageLimit});
  request.Code = request.Items.Code();
  // Shared by the whole connection: a nested request overwrites it, so the outer request's reply
  // is then packed at the nested request's level.
  client_compression_ = request.Items.PreferredLevel();
  BeginReply(request);
  DispatchRequest(*this, request);
  if (!request.SendReply || !socket_.IsOpen()) return true;
  if (!SendReply(request)) return false;
  return !CloseAfterSend;
}

// Runs until a receive is incomplete, ProcessRequest returns false or an exception arrives. All
// these ways out reach the shutdown and Reset below.
void TConnection::Serve() {
  std::vector<std::uint8_t> message;
  try {
    for (;;) {
      const TReceiveResult r = ReceiveRequest(message);
      if (r != TReceiveResult::kComplete) break;
      try {
        if (!ProcessRequest(std::move(message), false)) break;
      } catch (const std::exception& e) {
        // A request that cannot even be read (a broken frame) ends the
        // connection without a reply.
        Log(lcError, leNone, std::string("Internal error processing request [") + e.what() + "]", 0,
            Session ? Session->Id() : 0);
        break;
      }
      // The vector was moved from, which leaves its content unspecified; clearing gives the next
      // receive a known empty buffer.
      message.clear();
    }
  } catch (const std::exception& e) {
    Log(lcError, leNone, std::string("Internal error receiving request [") + e.what() + "]", 0,
        Session ? Session->Id() : 0);
  }
  CloseConnection();
  Reset();
}

// Does nothing without a session, so a second call is harmless. The log record and Disconnect both
// need the session's id and must come before the pointer is dropped.
void TConnection::Reset() {
  if (Session == nullptr) return;
  if (kind_ == TServerKind::kMain) Log(lcInformation, leDisconnect, "Connection closed", 0, Session->Id());
  server_.Sessions(kind_).Disconnect(Session->Id(), this);
  Session.reset();
}

// Returns the client's answer, or null when none was wanted, the send or receive failed, or a
// nested request ended the connection. Null alone does not tell these cases apart.
std::unique_ptr<TMessageReader> TConnection::CallClient(std::uint16_t type,
                                                        const std::function<void(TMessageWriter&)>& pack,
                                                        bool wait_for_answer) {
  // Checked before sending, so at the limit even a callback that waits for no answer raises the
  // error. Only waiting callbacks add to the depth.
  if (callback_depth_ >= kMaxCallbackDepth) {
    GetEngineBase().RaiseError(VEDRIX_REMOTECALLBACKERR, {.Message = "callbacks nested too deeply"});
  }
  TMessageWriter question(server_.Signature());
  question.BeginPack();
  question.PackWord(type);
  if (pack) pack(question);
  const bool sent = socket_.SendAll(question.EndPack(VEDRIX_REMOTECALLBACK, PackOptions()));
  if (!sent) {
    // A failed send closes the connection only if an answer was expected; otherwise the message is
    // dropped and the caller is not told.
    if (wait_for_answer) CloseConnection();
    return nullptr;
  }
  if (!wait_for_answer) return nullptr;
  ++callback_depth_;
  // Lowers the depth on each way out of the wait, exceptions included.
  struct TDepth {
    int& depth;
    ~TDepth() { --depth; }
  } depth_guard{callback_depth_};
  std::vector<std::uint8_t> message;
  for (;;) {
    if (ReceiveRequest(message) != TReceiveResult::kComplete) return nullptr;
    // The answer ends the wait; anything else is served as a nested request.
    auto answer = std::make_unique<TMessageReader>();
    try {
      // Unpacked from a view, not moved, because the same bytes go to ProcessRequest if this turns
      // out to be a request.
      answer->BeginUnpack(std::span<const std::uint8_t>(message),
                          {.Signatures = &server_.Signatures(),
                           .Cipher = ClientEncrypted ? &cipher_ : nullptr,
                           .Limit = kDefaultMessageLimit});
    } catch (const std::exception&) {
      CloseConnection();
      return nullptr;
    }
    if (answer->Code() == REQUEST_CALLBACKRESPONSE) return answer;
    try {
      if (!ProcessRequest(std::move(message), true)) {
        CloseConnection();
        return nullptr;
      }
    } catch (const std::exception&) {
      CloseConnection();
      return nullptr;
    }
    message.clear();
  }
}

}  // namespace vedrix
