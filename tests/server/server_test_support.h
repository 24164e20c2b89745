// A database server on 127.0.0.1 with ephemeral ports for the client/server
// tests: an engine, a scratch folder for the configuration and the
// temporary tables, the user "alice" (password "secret"), and a log that
// the tests can search. TRawClient speaks the message format directly, for
// requests the remote session never sends.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configuration_test_support.h"
#include "engine/core/engine.h"
#include "engine/lib/crypto/compression.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/request_codes.h"
#include "engine/server/client/client_transport.h"
#include "engine/server/server/database_server.h"
#include "engine/server/wire/message_channel.h"
#include "engine/server/server/server_administration.h"

namespace vedrix::test {

// The process's resident memory in bytes: the server runs in this process.
inline std::size_t ResidentBytes() { return static_cast<std::size_t>(ProcessMemoryUsage()); }

// The 20 plain bytes of a frame that declares `total` bytes.
inline std::vector<std::uint8_t> Prefix(std::int32_t total) {
  std::vector<std::uint8_t> prefix(20);
  const TSignatureCheck signatures;
  std::copy(signatures.Own().begin(), signatures.Own().end(), prefix.begin());
  EncodeInt32(prefix.data() + 16, total);
  return prefix;
}

// The request `code` whose block is one item of `item` zero bytes,
// compressed at level 9 (a few KiB on the wire for many MiB inflated).
inline std::vector<std::uint8_t> InflatingRequest(TRequestCode code, std::size_t item) {
  std::vector<std::uint8_t> block(4 + item, 0);
  EncodeInt32(block.data(), static_cast<std::int32_t>(item));
  const std::vector<std::uint8_t> packed = CompressBuffer(block.data(), block.size(), 9);
  std::vector<std::uint8_t> message(FramedSize(packed.size()), 0);
  TMessageHeader header;
  header.Signature = TSignatureCheck().Own();
  header.TotalSize = static_cast<std::int32_t>(message.size());
  header.Compression = EncodeCompressionByte(9, 9);
  header.Code = code;
  header.BlockSize = static_cast<std::int32_t>(packed.size());
  header.EncodeTo(message.data());
  std::copy(packed.begin(), packed.end(), message.begin() + kMessageHeaderSize);
  return message;
}

class TServerRig {
 public:
  explicit TServerRig(bool encrypted_only = false, bool start = true) {
    if (!engine_.Initialized()) engine_.Initialize(folder_ / "vedrix.lck");
    params_.ServerName = "Rig";
    params_.ServerDescription = "Test server";
    params_.ServerMainAddress = "127.0.0.1";
    params_.ServerAdminAddress = "127.0.0.1";
    params_.ServerMainThreadCacheSize = 4;
    params_.ServerAdminThreadCacheSize = 2;
    params_.ServerEncryptedOnly = encrypted_only;
    params_.ServerConfigFileName = folder_ / "rig";
    CreateServer();
    TConfiguration& configuration = server_->Configuration();
    configuration.AddUser("alice", "secret", "", false, 100);
    configuration.AddUser("root", "rootpw", "", true, 100);
    TServerSettings settings = configuration.GetServer();
    settings.MaxConnect = 100;
    settings.ConnectTimeout = 5;
    settings.DeadInterval = 0;  // sweeps only when a test asks
    settings.TempDirectory = folder_.Path().string();
    configuration.ModifyServer(settings);
    if (start) server_->StartMainServer();
  }

  // A new server over the same configuration file (the old one saves and
  // ends first); neither listener runs.
  void Restart() {
    server_.reset();
    CreateServer();
  }
  // A new server with changed start parameters over the same configuration
  // file, its main listener started.
  void RestartWith(const std::function<void(TServerParams&)>& change) {
    change(params_);
    Restart();
    server_->StartMainServer();
  }
  void StartAdmin() { server_->StartAdminServer(); }
  std::uint16_t AdminPort() { return server_->AdminPort(); }
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // A client logged in to the admin listener as `user`.
  std::unique_ptr<TRemoteSession> AdminSession(const std::string& user = "root", const std::string& password = "rootpw") {
    TRemoteSettings settings = ClientSettings();
    settings.Port = AdminPort();
    settings.Encrypted = true;
    settings.UserName = user;
    settings.Password = password;
    auto client = std::make_unique<TRemoteSession>(settings);
    client->Connect();
    client->Login();
    return client;
  }
  // The log as the server wrote it so far.
  std::vector<TDataLogRecord> Log() {
    std::lock_guard guard(log_mutex_);
    return log_;
  }

  TDataServer& Server() { return *server_; }
  TConfiguration& Configuration() { return server_->Configuration(); }
  std::uint16_t Port() { return server_->MainPort(); }
  void ChangeSettings(const std::function<void(TServerSettings&)>& change) {
    TServerSettings settings = Configuration().GetServer();
    change(settings);
    Configuration().ModifyServer(settings);
  }

  TRemoteSettings ClientSettings() {
    TRemoteSettings settings;
    settings.Port = Port();
    settings.UserName = "alice";
    settings.Password = "secret";
    settings.TimeOut = std::chrono::seconds(10);
    return settings;
  }
  std::unique_ptr<TRemoteSession> LoggedInClient() {
    auto client = std::make_unique<TRemoteSession>(ClientSettings());
    client->Connect();
    client->Login();
    return client;
  }

  // Log records with `text`.
  int LogCount(const std::string& text) {
    std::lock_guard guard(log_mutex_);
    int n = 0;
    for (const auto& record : log_) n += record.Text == text ? 1 : 0;
    return n;
  }

  // Waits (at most 10 s) until `done` holds.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void CreateServer() {
    server_ = std::make_unique<TDataServer>(engine_, params_, [this](const TDataLogRecord& record) {
      std::lock_guard guard(log_mutex_);
      log_.push_back(record);
    });
  }

  TScratchFolder folder_;
  TDataEngine engine_;
  TServerParams params_;
  std::mutex log_mutex_;
  std::vector<TDataLogRecord> log_;
  std::unique_ptr<TDataServer> server_;
};

// The request `code` with the items that `pack` adds, sent through the
// session's transport; the reply is left in client.Reply().
inline void Request(TRemoteSession& client, TRequestCode code, const std::function<void(TMessageWriter&)>& pack = {}) {
  client.StartRemoteRequest();
  try {
    client.CheckForConnection(true);
    client.SetRequestCode(code);
    client.BeginPack();
    if (pack) pack(client.Request());
    client.EndPack();
    client.SendReceive();
  } catch (...) {
    client.EndRemoteRequest();
    throw;
  }
  client.EndRemoteRequest();
}

// The engine error code `call` raises, 0 when it raises none.
inline int ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EVEDRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class TRawClient {
 public:
  explicit TRawClient(std::uint16_t port) {
    if (!socket_.Connect("127.0.0.1", port, 5000)) throw std::runtime_error("connect failed");
  }
  void Send(TRequestCode code, const std::function<void(TMessageWriter&)>& pack = {}) {
    writer_.BeginPack();
    if (pack) pack(writer_);
    ASSERT_TRUE(socket_.SendAll(writer_.EndPack(code, {.Cipher = cipher_})));
  }
  void SendBytes(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(PostBytes(bytes)); }
  // Sends without checking: false when the server has closed the connection.
  bool Post(TRequestCode code, const std::function<void(TMessageWriter&)>& pack) {
    writer_.BeginPack();
    if (pack) pack(writer_);
    return socket_.SendAll(writer_.EndPack(code, {.Cipher = cipher_}));
  }
  bool PostBytes(const std::vector<std::uint8_t>& bytes) { return socket_.SendAll(bytes); }
  // The next reply; false when the connection ended or nothing came in 5 s.
  bool Receive() {
    std::vector<std::uint8_t> message;
    if (ReceiveMessage(socket_, signatures_, kDefaultMessageLimit, 5000, 5000, message) !=
        TReceiveResult::kComplete) {
      return false;
    }
    reader_.BeginUnpack(std::move(message), {.Signatures = &signatures_, .Cipher = cipher_});
    return true;
  }
  // True when the server closes the connection within `wait_ms` (what it
  // sends meanwhile is read and dropped).
  bool ClosedWithin(int wait_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    std::uint8_t buffer[256];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      const TSocketWait wait = socket_.WaitForData(static_cast<int>(left));
      if (wait != TSocketWait::kReady) return wait == TSocketWait::kFailed;
      const ssize_t n = ::recv(socket_.Descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    }
  }
  // True when the server closed the connection (within 5 s).
  bool ClosedByServer() {
    std::uint8_t byte = 0;
    return socket_.ReceiveExact({&byte, 1}, 5000) == TSocketWait::kFailed;
  }
  void Connect(TEngineVersion version = kWireEngineVersion, const std::string& identity = ClientProcessIdentity(),
               std::int32_t thread = ClientThreadValue(), bool encrypted = false) {
    Send(REQUEST_CONNECTPARAMS, [&](TMessageWriter& w) {
      w.PackCurrency(version);
      w.PackBoolean(encrypted);
      w.PackString(identity);
      w.PackInt32(thread);
    });
  }
  void Login(const std::string& user, const std::string& password) {
    std::vector<std::uint8_t> block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = static_cast<std::uint8_t>(user.size());
    std::copy(user.begin(), user.end(), block.begin() + 1);
    block[1 + user.size()] = static_cast<std::uint8_t>(password.size());
    std::copy(password.begin(), password.end(), block.begin() + 2 + static_cast<std::ptrdiff_t>(user.size()));
    TWireCipher cipher;
    cipher.EncipherBuffer(block.data(), block.size());
    Send(REQUEST_LOGIN, [&](TMessageWriter& w) {
      w.PackInt32(static_cast<std::int32_t>(block.size()));
      w.Pack(block.data(), block.size());
    });
  }
  TMessageReader& Reply() { return reader_; }
  // Messages after the connect exchange of an encrypted connection are
  // enciphered with `cipher` both ways (null: plain).
  void UseCipher(TWireCipher* cipher) { cipher_ = cipher; }
  // Reads whatever the server still sends until it closes the connection
  // or stays silent for 2 s; the connection is then closed.
  void Drain() {
    ::shutdown(socket_.Descriptor(), SHUT_WR);
    std::uint8_t buffer[4096];
    while (socket_.WaitForData(2000) == TSocketWait::kReady) {
      if (::recv(socket_.Descriptor(), buffer, sizeof buffer, 0) <= 0) break;
    }
    socket_.Close();
  }

 private:
  TSocket socket_;
  TSignatureCheck signatures_;
  TMessageWriter writer_{signatures_.Own()};
  TMessageReader reader_;
  TWireCipher* cipher_ = nullptr;
};

}  // namespace vedrix::test
