// TConnection: one accepted client connection, served by one thread of a
// listener's thread cache from its first request to its end. It reads one
// request at a time, lets the server's dispatcher build the reply and sends
// it, until the client goes away, stays silent past the configured time-out,
// sends a broken message, or the server ends the connection.
//
// A handler may ask the client something in the middle of a request (a
// server-to-client callback): CallClient sends the question and reads
// requests until the answer comes; requests that arrive meanwhile are
// served as nested requests under the session lock the interrupted request
// holds. Nesting is bounded, and nested requests that would end the session
// or free what the interrupted request may be using are refused.
//
// Thread-safety: everything runs on the serving thread except
// CloseConnection, which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/wire/message_channel.h"
#include "engine/server/wire/socket.h"
#include "engine/server/server/server_session.h"
#include "engine/server/wire/wire_cipher.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {

class TDataServer;

// Which listener accepted the connection.
enum class TServerKind : std::uint8_t { kMain, kAdmin };

// How deep server-to-client callbacks may nest inside one request.
inline constexpr int kMaxCallbackDepth = 4;

// One request being handled and the reply being built for it.
struct TRequest {
  explicit TRequest(const TMD5Digest& signature) : Reply(signature) {}
  TMessageReader Items;
  TMessageWriter Reply;
  std::uint16_t Code = 0;
  // Set for a request that arrived while a callback waited for its answer.
  bool Nested = false;
  // Result code of the reply; 0 unless a check or an error sets it.
  std::uint16_t Result = 0;
  // Cleared when no reply goes back (ping, logout).
  bool SendReply = true;
  // Set by a handler whose answer is a stream of replies (record_stream.h):
  // packs the next reply after the one before went out, and answers
  // whether further replies follow. StreamWindow is how many replies the
  // client allows after the first before it grants more.
  std::function<bool(TConnection&, TRequest&)> NextReply;
  std::int32_t StreamWindow = 0;
};

class TConnection {
 public:
  TConnection(TDataServer& server, TServerKind kind, TSocket& socket, std::int32_t thread_id);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Serves the connection until it ends, then unbinds its session.
  void Serve();
  // Ends the connection: a thread blocked on it wakes up. Any thread.
  void CloseConnection();
  // True when the client has closed its end (or the connection broke),
  // whether or not this connection's thread has noticed yet. Any thread.
  bool PeerGone() const;

  TDataServer& Server() const { return server_; }
  TServerKind Kind() const { return kind_; }
  std::int32_t ThreadId() const { return thread_id_; }

  // ---- state the handlers read and set
  TEngineVersion ClientVersion = 0;
  bool ClientEncrypted = false;
  std::string ClientProcess{};
  std::int32_t ClientThread = 0;
  const std::string& ClientAddress() const { return client_address_; }
  TClientIdentity Identity() const;
  // The reply closes the connection after it is sent (refused connects).
  bool CloseAfterSend = false;
  // Failed logins on this connection.
  int LoginFailures = 0;
  // The bound session, or null. Only this connection's thread touches it.
  std::shared_ptr<TServerSession> Session;
  // The session is bound to this connection (an administrator may have
  // unbound it meanwhile).
  bool HasLiveSession() const { return Session != nullptr && Session->IsBoundTo(this); }
  std::string CurrentUserName() const { return Session ? Session->UserName() : std::string(); }

  // ---- replies
  // Starts the reply of `request` over: no items, result 0.
  void BeginReply(TRequest& request) const;
  // Turns the reply into the invalid-request reply (11308).
  void InvalidRequest(TRequest& request) const;
  // Turns the reply into the error reply of `error` and logs it.
  void ErrorReply(TRequest& request, const std::exception& error);

  // Asks the client: sends a callback of `type` with the items `pack` adds
  // and, when `wait_for_answer`, reads requests until the client's answer
  // arrives (nested requests are served meanwhile). Returns the answer's
  // reader, or null when the client did not answer within the connection's
  // time-out, went away, sent a broken message, or the callback could not
  // be sent; each of those ends the connection (the request then runs to
  // its end on the answers that stand for none, and asks nothing more).
  // Raises 11285 when callbacks are already nested kMaxCallbackDepth deep.
  // The handlers ask through AskClient and TellClient (client_callbacks.h).
  std::unique_ptr<TMessageReader> CallClient(std::uint16_t type, const std::function<void(TMessageWriter&)>& pack,
                                             bool wait_for_answer);
  int CallbackDepth() const { return callback_depth_; }

  // Writes a log record with this connection's client details.
  void Log(std::uint8_t category, std::uint8_t event, const std::string& text, std::uint16_t request,
           std::int32_t session_id) const;

 private:
  // One message off the socket: complete, time-out or failure. Before
  // login the message is small, must arrive whole in a short time and its
  // bytes are reserved in the server's pre-session budget.
  TReceiveResult ReceiveRequest(std::vector<std::uint8_t>& message);
  // Logged in on this connection: no pre-session bounds apply.
  bool PastLogin() const { return past_login_; }
  // Updates the connection's standing in the pre-session gate after a
  // request: bound to a session, logged in, or still without either (its
  // buffers then go back).
  void UpdateGate(std::vector<std::uint8_t>& message);
  // The largest message (and inflated block) accepted now.
  std::size_t MessageLimit() const;
  // How a received message is read: the cipher, the limit and, after
  // login, the session's and the server's request memory.
  TUnpackOptions UnpackOptions();
  // Answers a message the request memory had no room for with
  // kRequestMemoryError; false when the reply could not be sent.
  bool RefuseRequest();
  // After a request that took much memory: the buffers it grew go, and a
  // give-back to the system is due (memory_give_back.h); it happens at
  // once only when the allocator holds far more free memory than before.
  void GiveMemoryBack(std::vector<std::uint8_t>& message);
  // A give-back that is due happens when no request arrives within a short
  // wait.
  void GiveMemoryBackWhenIdle();
  // The request memory that all connections of the logged-in user share;
  // null before login.
  TByteBudget* UserBudget();
  // Unpacks, dispatches and answers one request; false when the
  // connection must close.
  bool ProcessRequest(std::vector<std::uint8_t>&& message, bool nested);
  // After the first reply of a streamed answer: the further replies while
  // the client's window allows, then the end of the stream. A message
  // other than a grant or a ping ends the stream and is kept in pending_
  // for the serving loop. False when the connection failed.
  bool StreamReplies(TRequest& request);
  bool SendReply(TRequest& request);
  TPackOptions PackOptions();
  void Reset();

  TDataServer& server_;
  const TServerKind kind_;
  TSocket& socket_;
  TMessageChannel channel_;
  const std::int32_t thread_id_;
  std::string client_address_;
  TWireCipher cipher_;
  std::uint8_t client_compression_ = 0;
  // True until the first reply went out: the opening exchange is plain.
  bool initializing_ = true;
  int callback_depth_ = 0;
  // Set when a call's answer did not come: the connection is closing.
  bool callbacks_broken_ = false;
  bool past_login_ = false;
  // What the message being received holds in the request memory; the
  // reader of the request takes over when it is complete.
  TBudgetHold receiving_;
  // The most memory the last request's messages took.
  std::size_t last_request_bytes_ = 0;
  // Memory large requests freed has not been given back since.
  bool give_back_due_ = false;
  // The user's request memory and the name it was found by.
  TByteBudget* user_budget_ = nullptr;
  std::string user_budget_name_{};
  // A request that arrived while a stream waited for a grant.
  std::vector<std::uint8_t> pending_;
  bool has_pending_ = false;
};

}  // namespace vedrix
