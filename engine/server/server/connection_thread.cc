// Serving one connection: receive, dispatch, reply; callbacks and their
// nested requests.
#include "engine/server/server/connection_thread.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/request_codes.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/dispatcher.h"
#include "engine/server/server/memory_give_back.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/wire_blocks.h"

namespace vedrix {
namespace {

// Engine errors that are part of ordinary work and not worth a log record.
bool IsQuietError(TEngineErrorCode code) {
  return code == VEDRIX_KEYORRECDELETED || code == VEDRIX_NOCURRREC || code == VEDRIX_RECNOTFOUND ||
         code == VEDRIX_KEYVIOL;
}

// Pieces of a message that has started must follow within this time, and
// the whole message (after login) within kWholeMessageMs.
constexpr int kRestOfMessageMs = 30000;
// Streamed replies are sent in batches of about this many bytes.
constexpr std::size_t kStreamBatchBytes = 65536;
constexpr int kWholeMessageMs = 600000;
// A request whose messages took at least this much gives its buffers up
// when it is done; the memory they freed goes back to the system when the
// allocator then holds kGiveBackAboveBytes more free memory than after the
// last give-back, else when the connection has been idle for
// kIdleGiveBackMs (or ends).
constexpr std::size_t kGiveBackBytes = std::size_t{1} << 20;
constexpr std::size_t kGiveBackAboveBytes = std::size_t{64} << 20;
constexpr int kIdleGiveBackMs = 500;

}  // namespace

TConnection::TConnection(TDataServer& server, TServerKind kind, TSocket& socket, std::int32_t thread_id)
    : server_(server),
      kind_(kind),
      socket_(socket),
      channel_(socket),
      thread_id_(thread_id),
      client_address_(socket.PeerAddress()),
      cipher_(server.EncryptionPassword()) {}

TConnection::~TConnection() { server_.PreSessionGate().Leave(*this); }

TClientIdentity TConnection::Identity() const {
  return {.Address = client_address_, .Process = ClientProcess, .Thread = ClientThread, .Encrypted = ClientEncrypted};
}

void TConnection::CloseConnection() { socket_.Shutdown(); }

bool TConnection::PeerGone() const {
  const int fd = socket_.Descriptor();
  if (fd < 0) return true;
  pollfd pfd{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if ((pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  // Readable: a request waiting, or the end of the stream.
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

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

std::size_t TConnection::MessageLimit() const {
  return past_login_ ? kDefaultMessageLimit : server_.PreSessionGate().Limits().MessageLimit;
}

TReceiveResult TConnection::ReceiveRequest(std::vector<std::uint8_t>& message) {
  const int timeout_ms = static_cast<int>(server_.Configuration().ConnectionTimeout()) * 1000;
  if (past_login_) {
    TRequestMemory& memory = server_.RequestMemory();
    TByteBudget* session_budget = Session != nullptr ? &Session->RequestBudget() : nullptr;
    TByteBudget* user_budget = UserBudget();
    receiving_ = TBudgetHold();
    // The limits are taken when the message's first bytes arrive, not when
    // the wait for it began: a change of the limits made while this
    // connection waited applies to the message that comes next.
    bool limits_taken = false;
    auto admit = [this, &memory, session_budget, user_budget, &limits_taken](std::size_t bytes) {
      if (!limits_taken) {
        const TRequestMemoryLimits limits = memory.Limits();
        if (session_budget != nullptr) session_budget->SetCapacity(limits.SessionBytes);
        receiving_ = TBudgetHold(memory.DrawsFor(session_budget, user_budget, limits));
        limits_taken = true;
      }
      return receiving_.HoldAtLeast(bytes);
    };
    const TRequestMemoryLimits limits = memory.Limits();
    return channel_.Receive(server_.Signatures(),
                            {.Limit = kDefaultMessageLimit,
                             .FirstWaitMs = timeout_ms,
                             .RestWaitMs = kRestOfMessageMs,
                             .WholeMessageMs = kWholeMessageMs,
                             .Admit = admit,
                             .DiscardRefused = true,
                             .PacedAbove = limits.SmallBytes,
                             .PaceBytes = limits.PaceBytes,
                             .PaceMs = limits.PaceMs},
                            message);
  }
  const TPreSessionLimits limits = server_.PreSessionGate().Limits();
  const int first_ms = Session == nullptr ? std::min(timeout_ms, limits.FirstMessageMs) : timeout_ms;
  return channel_.Receive(server_.Signatures(),
                          {.Limit = limits.MessageLimit,
                           .FirstWaitMs = first_ms,
                           .RestWaitMs = std::min(kRestOfMessageMs, limits.WholeMessageMs),
                           .WholeMessageMs = limits.WholeMessageMs,
                           .Admit = [this](std::size_t total) { return server_.PreSessionGate().Reserve(*this, total); }},
                          message);
}

void TConnection::UpdateGate(std::vector<std::uint8_t>& message) {
  if (past_login_) return;
  TPreSessionGate& gate = server_.PreSessionGate();
  if (Session != nullptr && Session->IsLoggedIn() && Session->IsBoundTo(this)) {
    past_login_ = true;
    gate.Leave(*this);
    return;
  }
  if (Session != nullptr) gate.SessionBound(*this);
  // Nothing is kept between the small messages before login (but a
  // message that has already arrived stays).
  if (channel_.Buffered() == 0) channel_.Release();
  message.clear();
  message.shrink_to_fit();
  gate.Reserve(*this, channel_.Capacity());
}

TUnpackOptions TConnection::UnpackOptions() {
  TUnpackOptions options{.Signatures = &server_.Signatures(),
                         .Cipher = !initializing_ && ClientEncrypted ? &cipher_ : nullptr,
                         .Limit = MessageLimit()};
  if (past_login_) {
    TRequestMemory& memory = server_.RequestMemory();
    options.Budgets = memory.DrawsFor(Session != nullptr ? &Session->RequestBudget() : nullptr, UserBudget(),
                                      memory.Limits());
  }
  return options;
}

TByteBudget* TConnection::UserBudget() {
  const std::string user = Session != nullptr ? Session->UserName() : std::string();
  if (user.empty()) return nullptr;
  if (user_budget_ == nullptr || user != user_budget_name_) {
    user_budget_ = &server_.RequestMemory().OfUser(user);
    user_budget_name_ = user;
  }
  return user_budget_;
}

bool TConnection::RefuseRequest() {
  TRequest request(server_.Signature());
  try {
    RaiseRequestMemoryError();
  } catch (const std::exception& e) {
    ErrorReply(request, e);
  }
  return SendReply(request);
}

void TConnection::GiveMemoryBack(std::vector<std::uint8_t>& message) {
  const std::size_t took = std::max(last_request_bytes_, message.capacity());
  last_request_bytes_ = 0;
  if (took < kGiveBackBytes) return;
  message.clear();
  message.shrink_to_fit();
  if (channel_.Buffered() == 0) channel_.Release();
  give_back_due_ = true;
  GiveFreeMemoryBackAbove(kGiveBackAboveBytes);
}

void TConnection::GiveMemoryBackWhenIdle() {
  if (!give_back_due_ || channel_.Buffered() > 0) return;
  if (socket_.WaitForData(kIdleGiveBackMs) != TSocketWait::kTimeout) return;
  give_back_due_ = false;
  GiveFreeMemoryBack();
}

TPackOptions TConnection::PackOptions() {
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

void TConnection::ErrorReply(TRequest& request, const std::exception& error) {
  const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error);
  if (engine_error == nullptr || !IsQuietError(engine_error->ErrorCode())) {
    Log(lcError, leNone, std::string("Engine error [") + error.what() + "]", request.Code,
        Session ? Session->Id() : 0);
  }
  request.Reply.BeginPack();
  request.Result = PackExceptionItems(request.Reply, error, ClientVersion);
}

bool TConnection::SendReply(TRequest& request) {
  const std::span<const std::uint8_t> message = request.Reply.EndPack(request.Result, PackOptions());
  const bool sent = socket_.SendAll(message);
  initializing_ = false;
  return sent;
}

bool TConnection::ProcessRequest(std::vector<std::uint8_t>&& message, bool nested) {
  // The session whose request memory the request's messages hold stays
  // until the request is gone, also when the request ends the session
  // (logout) or binds another.
  const std::shared_ptr<TServerSession> holding = Session;
  TRequest request(server_.Signature());
  request.Nested = nested;
  // The reader holds the message in the request memory from here on.
  receiving_.Release();
  try {
    request.Items.BeginUnpack(std::move(message), UnpackOptions());
  } catch (const EVEDRIXEngineError& e) {
    // A block the request memory has no room for is answered; any other
    // failure to read the message ends the connection.
    if (e.ErrorCode() != kRequestMemoryError) throw;
    ErrorReply(request, e);
    return SendReply(request);
  }
  request.Code = request.Items.Code();
  client_compression_ = request.Items.PreferredLevel();
  // An answer to a call no longer waiting (a second answer, or one that
  // came after the request ended) is dropped unanswered: a reply would be
  // read by the client as that of its next request.
  if (request.Code == REQUEST_CALLBACKRESPONSE) return true;
  BeginReply(request);
  DispatchRequest(*this, request);
  last_request_bytes_ = std::max(last_request_bytes_, request.Items.BufferBytes() + request.Reply.BufferBytes());
  if (!request.SendReply || !socket_.IsOpen()) return true;
  if (!SendReply(request)) return false;
  if (request.NextReply && !StreamReplies(request)) return false;
  return !CloseAfterSend;
}

bool TConnection::StreamReplies(TRequest& request) {
  // Replies go out together once kStreamBatchBytes of them are ready, and
  // always before the stream waits for the client or ends: small blocks
  // then cost one send for many.
  std::vector<std::uint8_t> batch;
  const auto flush = [&] {
    const bool sent = batch.empty() || socket_.SendAll(batch);
    batch.clear();
    return sent;
  };
  std::int32_t window = request.StreamWindow;
  bool open = true;
  while (open) {
    while (open && window == 0) {
      if (!flush()) return false;
      // The client grants more blocks, or ends the stream; a ping changes
      // nothing.
      std::vector<std::uint8_t> message;
      if (ReceiveRequest(message) != TReceiveResult::kComplete) return false;
      TMessageReader control;
      std::int32_t blocks = -1;
      try {
        control.BeginUnpack(std::span<const std::uint8_t>(message),
                            {.Signatures = &server_.Signatures(),
                             .Cipher = !initializing_ && ClientEncrypted ? &cipher_ : nullptr,
                             .Limit = MessageLimit()});
        if (control.Code() == REQUEST_PING) continue;
        if (control.Code() == REQUEST_GRANTBLOCKS) blocks = UnpackMessage<TGrantBlocksRequest>(control).Blocks;
      } catch (const std::exception&) {
        return false;
      }
      receiving_.Release();
      if (control.Code() != REQUEST_GRANTBLOCKS) {
        pending_ = std::move(message);
        has_pending_ = true;
        open = false;
      } else if (blocks < 0 || blocks > kMaxStreamWindow) {
        return false;
      } else if (blocks == 0) {
        open = false;
      } else {
        window = blocks;
      }
    }
    BeginReply(request);
    if (open) {
      open = ContinueRequest(*this, request);
      --window;
    } else {
      // The end of the stream alone.
      request.Reply.PackByte(0);
    }
    const std::span<const std::uint8_t> reply = request.Reply.EndPack(request.Result, PackOptions());
    batch.insert(batch.end(), reply.begin(), reply.end());
    if (batch.size() >= kStreamBatchBytes && !flush()) return false;
  }
  return flush();
}

void TConnection::Serve() {
  std::vector<std::uint8_t> message;
  TPreSessionGate& gate = server_.PreSessionGate();
  gate.Enter(*this, client_address_);
  try {
    for (;;) {
      if (has_pending_) {
        message = std::move(pending_);
        has_pending_ = false;
      } else {
        GiveMemoryBackWhenIdle();
        const TReceiveResult received = ReceiveRequest(message);
        if (received == TReceiveResult::kRefused) {
          last_request_bytes_ = receiving_.Bytes();
          receiving_.Release();
          const bool answered = RefuseRequest();
          GiveMemoryBack(message);
          if (!answered) break;
          continue;
        }
        if (received != TReceiveResult::kComplete) break;
      }
      try {
        const bool go_on = ProcessRequest(std::move(message), false);
        UpdateGate(message);
        GiveMemoryBack(message);
        if (!go_on) break;
      } catch (const std::exception& e) {
        // A request that cannot even be read (a broken frame) ends the
        // connection without a reply.
        Log(lcError, leNone, std::string("Internal error processing request [") + e.what() + "]", 0,
            Session ? Session->Id() : 0);
        break;
      }
      message.clear();
    }
  } catch (const std::exception& e) {
    Log(lcError, leNone, std::string("Internal error receiving request [") + e.what() + "]", 0,
        Session ? Session->Id() : 0);
  }
  gate.Leave(*this);
  // What an unfinished message held (one dropped for its pace, or cut off)
  // goes back with the connection's buffers.
  const bool held_much = give_back_due_ || receiving_.Bytes() >= kGiveBackBytes ||
                         channel_.Capacity() >= kGiveBackBytes || message.capacity() >= kGiveBackBytes;
  receiving_.Release();
  CloseConnection();
  channel_.Release();
  message = {};
  pending_ = {};
  Reset();
  if (held_much) GiveFreeMemoryBack();
}

void TConnection::Reset() {
  // Every admin connection's end is logged, also one that never had a
  // session or ended it by a logout; a main connection's only while it
  // serves a session.
  if (kind_ == TServerKind::kAdmin) {
    Log(lcInformation, leDisconnect, "Admin connection closed", 0, Session ? Session->Id() : 0);
  }
  if (Session == nullptr) return;
  if (kind_ == TServerKind::kMain) Log(lcInformation, leDisconnect, "Connection closed", 0, Session->Id());
  server_.Sessions(kind_).Disconnect(Session->Id(), this);
  Session.reset();
}

std::unique_ptr<TMessageReader> TConnection::CallClient(std::uint16_t type,
                                                        const std::function<void(TMessageWriter&)>& pack,
                                                        bool wait_for_answer) {
  if (callback_depth_ >= kMaxCallbackDepth) {
    GetEngineBase().RaiseError(VEDRIX_REMOTECALLBACKERR, {.Message = "callbacks nested too deeply"});
  }
  // A connection that lost step with its client asks nothing more: the
  // request runs to its end on the answers that stand for none.
  if (callbacks_broken_ || !socket_.IsOpen()) return nullptr;
  // Whatever ends the exchange without its answer (the call cannot go out,
  // the client stays silent past the time-out, breaks the message or goes
  // away) ends the connection: an answer that came later would be read as
  // the next request, and the reply of this one as the answer to the next
  // call. The client's session comes back by a reconnect.
  const auto lost_step = [this]() -> std::unique_ptr<TMessageReader> {
    callbacks_broken_ = true;
    CloseConnection();
    return nullptr;
  };
  TMessageWriter question(server_.Signature());
  question.BeginPack();
  PackMessage(question, TCallbackHead{type});
  if (pack) pack(question);
  if (!socket_.SendAll(question.EndPack(VEDRIX_REMOTECALLBACK, PackOptions()))) return lost_step();
  if (!wait_for_answer) return nullptr;
  ++callback_depth_;
  struct TDepth {
    int& depth;
    ~TDepth() { --depth; }
  } depth_guard{callback_depth_};
  std::vector<std::uint8_t> message;
  for (;;) {
    // The wait ends at the connection's time-out or when the client goes.
    if (ReceiveRequest(message) != TReceiveResult::kComplete) return lost_step();
    // The answer ends the wait; anything else is served as a nested request.
    auto answer = std::make_unique<TMessageReader>();
    receiving_.Release();
    try {
      answer->BeginUnpack(std::span<const std::uint8_t>(message), UnpackOptions());
    } catch (const std::exception&) {
      return lost_step();
    }
    if (answer->Code() == REQUEST_CALLBACKRESPONSE) return answer;
    answer.reset();
    try {
      if (!ProcessRequest(std::move(message), true)) return lost_step();
    } catch (const std::exception&) {
      return lost_step();
    }
    if (callbacks_broken_) return nullptr;
    message.clear();
  }
}

}  // namespace vedrix
