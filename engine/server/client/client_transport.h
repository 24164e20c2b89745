// TRemoteSession: the client half of a remote engine session. It keeps one
// TCP connection to the main server and carries every request of the
// session, its directories, cursors and statements: the connect, login,
// reconnect and logout exchanges, the request lock, sending and receiving
// with a time-out, the server-to-client callbacks the session answers
// itself (password, procedure progress), one automatic reconnect, and the
// keep-alive ping thread.
//
// After a broken connection a request is sent again only when repeating it
// cannot change anything twice (reads, settings, pings); any other request
// reconnects the session and reports the lost connection, because the
// server may already have run it.
//
// Thread-safety: requests take the request lock (StartRemoteRequest), and
// the ping thread takes it too; settings and callbacks are set before
// Connect.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/session_transport.h"
#include "engine/server/wire/message_channel.h"
#include "engine/server/wire/socket.h"
#include "engine/server/wire/trace_record.h"
#include "engine/server/wire/wire_cipher.h"
#include "engine/server/wire/wire_fields.h"
#include "engine/server/wire/wire_reader.h"
#include "engine/server/wire/wire_writer.h"

namespace vedrix {

inline constexpr std::uint16_t kDefaultServerPort = 12005;
inline constexpr std::string_view kDefaultServerAddress = "127.0.0.1";

struct TRemoteSettings {
  std::string Host{};  // used instead of Address when set
  std::string Address{kDefaultServerAddress};
  std::uint16_t Port = kDefaultServerPort;
  // A TCP service name (or number) used instead of Port when set.
  std::string Service{};
  std::string UserName{};
  std::string Password{};
  bool Encrypted = false;
  std::string EncryptPassword{kDefaultEncryptionPassword};
  std::uint8_t Compression = 0;  // preferred level 0-9
  // Wait for the start of a reply (300 s).
  std::chrono::milliseconds TimeOut{300000};
  bool Ping = false;
  std::chrono::milliseconds PingInterval{60000};
  // Trace records from the start (SetTracing changes it later).
  bool Tracing = false;
  // Session options sent by SetSessionParams.
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  std::uint8_t LockRetries = 15;
  std::uint16_t LockWait = 100;
  std::uint8_t LockProtocol = 0;
  std::uint16_t Progress = 20;
};

// The identity every connect and reconnect of this process sends: the
// computer name (at most 15 characters) followed by the process id.
std::string ClientProcessIdentity();
// One value for every connect and reconnect of the process, whichever
// thread sends it.
std::int32_t ClientThreadValue();

// The answer to a server callback: packs the answer's items, which go back
// with request 780; empty when the request's handler has none to give.
using TCallbackAnswer = std::function<void(TMessageWriter&)>;
// A request's handler of the server callbacks the session does not answer
// itself: given the callback type and the call's items, runs the caller's
// hook and returns the answer.
using TRemoteCallbackAnswer = std::function<TCallbackAnswer(std::uint16_t, TMessageReader&)>;

// The answer of `answer`'s description (callback_messages.h) for a server
// of version `peer`.
template <typename T>
TCallbackAnswer AnswerWith(const T& answer, TEngineVersion peer) {
  return [answer, peer](TMessageWriter& writer) { PackMessage(writer, answer, peer); };
}

class TRemoteSession final : public TSessionTransport {
 public:
  explicit TRemoteSession(TRemoteSettings settings = {});
  ~TRemoteSession() override;
  TRemoteSession(const TRemoteSession&) = delete;
  TRemoteSession& operator=(const TRemoteSession&) = delete;

  // ---- callbacks (set before Connect)
  // Supplies user name and password; false ends the login.
  std::function<bool(std::string& user, std::string& password)> OnLogin;
  // No reply within the time-out: true keeps waiting.
  std::function<bool()> OnTimeout;
  // Before a reconnect: false stops it; `stop_asking` asks never again.
  std::function<bool(bool& stop_asking)> OnReconnect;
  // The server asks for a table password: true when one was added.
  std::function<bool()> OnPassword;
  std::function<void(const std::string& status, std::uint16_t percent, bool& abort)> OnProcedureProgress;
  // A whole message went out or came in (bytes, percent done): every
  // request and callback answer sent, every reply and callback received,
  // on the thread that moved it; the keep-alive ping reports nothing.
  // What the hook raises is swallowed.
  using TProgressHook = std::function<void(std::uint32_t bytes, std::uint16_t percent)>;
  TProgressHook OnSendProgress;
  TProgressHook OnReceiveProgress;
  // While tracing: one record per connect, reconnect, disconnect, request
  // sent and reply received (on the thread that did it, the ping thread
  // too). What the hook raises is swallowed.
  std::function<void(const TDataTraceRecord& record)> OnTrace;

  // ---- connection
  // Opens the connection and runs the connect exchange; nothing when
  // connected. Raises the server's refusal code, or 11280.
  void Connect();
  // Opens a new connection and binds the server session again.
  void Reconnect();
  // Up to three tries with 11287 (asking OnLogin after the first).
  void Login();
  // Ends the server session; never raises.
  void Logout();
  bool Connected() const { return connected_.load(); }
  bool LoggedIn() const { return logged_in_.load(); }
  std::int32_t RemoteId() const { return remote_id_; }
  TEngineVersion RemoteVersion() const { return remote_version_; }
  std::int32_t RemoteBuildNumber() const { return remote_build_; }
  // The feature bits the server sent at connect (record_stream.h).
  std::int32_t RemoteFeatures() const { return remote_features_; }
  TRemoteSettings& Settings() { return settings_; }
  const TRemoteSettings& Settings() const { return settings_; }

  bool Tracing() const { return tracing_.load(); }
  void SetTracing(bool value) { tracing_.store(value); }
  void SetPing(bool value);
  void SetPingInterval(std::chrono::milliseconds value);
  // Pings sent so far.
  std::uint32_t PingCount() const { return ping_count_.load(); }
  // Request 41 for this computer (servers of 4.20 and later).
  void RemoveAllRemoteMemoryTables();

  // ---- TSessionTransport
  void StartRemoteRequest() override;
  void EndRemoteRequest() override;
  void CheckForConnection(bool Interactive) override;
  void HandleReconnect() override;
  void SetRequestCode(std::uint16_t Value) override { request_code_ = Value; }
  std::uint16_t GetRequestCode() const override { return request_code_; }
  void BeginPack() override { writer_.BeginPack(); }
  void Pack(const void* Buffer, std::int32_t BufferSize) override;
  void PackString(const std::string& Text) override { writer_.PackString(Text); }
  void EndPack() override;
  void Send() override;
  // Sends the answer to a call the server made in the middle of a request,
  // packed by `pack`, on the connection that request uses (never a new one).
  void AnswerCallback(const std::function<void(TMessageWriter&)>& pack);
  // Reads replies until the final one of the request sent, answering every
  // server callback on the way (see ReceiveAnswering); raises what a
  // handler raised once the final reply is in.
  void Receive(std::uint16_t& CallbackType) override;
  // The one way a request's replies are read: until the final one, every
  // callback the server makes meanwhile is answered here, exactly once when
  // the server waits for it and never when it only reports. The session
  // answers the password and procedure-progress calls itself, `answer` the
  // others. A call nobody handles, a handler that raises (or whose call
  // cannot be read) gets the answer that stands for none (no, abort, stop,
  // fail); after a handler raised, the rest of the request's calls get it
  // without asking the handlers again. Returns the first exception a
  // handler raised, for the caller to raise after it has read the final
  // reply. A call of a type this client does not know cannot be answered
  // in step: the connection is dropped and 11285 raised.
  std::exception_ptr ReceiveAnswering(const TRemoteCallbackAnswer& answer);
  void SendReceive() override;
  std::uint16_t GetResultCode() const override { return reader_.Code(); }
  void CheckForException() override;
  void UnpackException() override;
  std::int32_t Unpack(void* Buffer, std::int32_t BufferSize) override;
  std::int32_t UnpackString(std::string& Text) override;
  std::span<const std::uint8_t> GetReceiveBuffer() const override { return reader_.MessageBytes(); }
  std::string GetRemoteLocation() const override;
  void SetSessionParams() override;
  void Disconnect() override;

  // ---- a request sent ahead (the next block of a read-ahead), and the
  // stream of blocks a read asked for (record_stream.h)
  // Under the request lock, after packing: sends the request and leaves its
  // reply waiting. Returns the ticket that claims the reply, 0 when the
  // request could not go out. The next request of the session reads the
  // waiting reply and drops it, unless it is the claim of that ticket.
  std::uint64_t SendAhead();
  // Under the request lock, right after the first reply of a read that
  // asked for a stream: when that reply says further replies follow, they
  // wait under the returned ticket (0: the stream has ended). Each claim of
  // the ticket reads the next one; any other request of the session first
  // ends the stream and drops what it still sends.
  std::uint64_t AdoptStream();
  // Takes the request lock; true when the reply of `ticket` is waiting (it
  // is then the next reply Receive reads), else any waiting reply is
  // dropped as by StartRemoteRequest.
  bool StartRemoteRequestClaiming(std::uint64_t ticket);
  // After a claimed reply has been received: a stream whose last reply it
  // was is over, and its ticket claims nothing more.
  void NoteClaimedReply();
  // Under the request lock: lets the open stream of `ticket` send `blocks`
  // more replies. False when the stream is not open or the grant could not
  // go out (the connection is then dropped).
  bool GrantBlocks(std::uint64_t ticket, std::int32_t blocks);

  // The request being packed and the reply read (typed items).
  TMessageWriter& Request() { return writer_; }
  TMessageReader& Reply() { return reader_; }

 private:
  // Opens the socket; returns the milliseconds that took.
  std::uint32_t OpenSocket();
  // The port of the settings: the service's when a service is named.
  std::uint16_t TargetPort() const;
  void Trace(TTraceEventType type, std::uint32_t elapsed, std::uint16_t request = 0, std::int32_t request_size = 0,
             std::uint16_t result = 0, std::int32_t reply_size = 0);
  void SendConnectParams();
  void SendReconnectParams();
  TReceiveResult ReceiveReply();
  // Runs the handler of a server callback. What it sends on this session
  // (a password the password handler adds) are requests of their own: the
  // interrupted request stays the one a reconnect would send again.
  void KeepingInterruptedRequest(const std::function<void()>& handler);
  // Runs the handler of the call of `type` in reader_ (the session's own,
  // or `answer`) and returns its answer; empty for none.
  TCallbackAnswer AnswerOf(std::uint16_t type, const TRemoteCallbackAnswer& answer);
  [[noreturn]] void RaiseRemote(TEngineErrorCode code, const std::string& user = {}) const;
  TPackOptions PackOptions();
  // True when the server has closed the connection while it was idle (the
  // socket reads its end, or fails) and nothing of a reply is waiting.
  bool PeerClosed() const;
  // Sends the finished message `message` of request `code`; false when the
  // connection failed.
  bool SendMessage(std::span<const std::uint8_t> message, std::uint16_t code);
  // Reads the reply of a request sent ahead that nobody claimed and drops
  // it; ends an open stream and drops its replies up to the last.
  void DropAhead();
  // Whether the reply in reader_ is the last of its stream.
  bool StreamEnded() const;
  static void ReportProgress(const TProgressHook& hook, std::size_t bytes);
  void StartPinging();
  void StopPinging();
  void PingLoop();

  TRemoteSettings settings_;
  TSignatureCheck signatures_;
  std::unique_ptr<TWireCipher> cipher_;
  TSocket socket_;
  TMessageChannel channel_{socket_};
  std::recursive_mutex session_lock_;
  TMessageWriter writer_;
  TMessageReader reader_;
  std::vector<std::uint8_t> request_message_;  // the finished request, kept for a resend
  std::vector<std::uint8_t> received_;
  std::uint16_t request_code_ = 0;
  // The ticket of the request sent ahead whose reply waits, or of the
  // stream whose further replies come (0: none).
  std::uint64_t ahead_ticket_ = 0;
  bool ahead_streamed_ = false;
  // Packs the grants of a stream (the request being sent stays in writer_
  // and request_message_).
  TMessageWriter grant_writer_;
  std::uint64_t last_ticket_ = 0;

  std::atomic<bool> connected_{false};
  std::atomic<bool> tracing_{false};
  std::atomic<bool> logged_in_{false};
  bool initializing_ = false;
  bool stop_asking_ = false;
  std::int32_t remote_id_ = 0;
  TEngineVersion remote_version_ = 0;
  std::int32_t remote_build_ = 0;
  std::int32_t remote_features_ = 0;
  // Handed out by the server at login; shown on every reconnect (empty for
  // servers that hand out none).
  std::vector<std::uint8_t> reconnect_secret_;

  std::atomic<bool> pinging_{false};
  std::atomic<std::uint32_t> ping_count_{0};
  std::mutex ping_mutex_;
  std::condition_variable ping_wake_;
  bool ping_stop_ = false;
  std::thread ping_thread_;
};

}  // namespace vedrix
