// TCP sockets of the client/server layer: blocking POSIX sockets with `poll`
// for every wait, TCP_NODELAY on each connection, MSG_NOSIGNAL on every send
// (a peer that went away is a failed send, never a SIGPIPE), close-on-exec
// descriptors. Each class owns its descriptor.
//
// Thread-safety: one thread reads and writes a TSocket; Shutdown may be
// called from any other thread to wake a blocked reader (the server's stop
// and the admin disconnect do that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vedrix {

// Outcome of a wait or a read.
enum class TSocketWait : std::uint8_t { kReady, kTimeout, kFailed };

class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int fd);
  ~TSocket();
  TSocket(TSocket&& other) noexcept;
  TSocket& operator=(TSocket&& other) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Connects to `address` (numeric IPv4, or a host name that resolves to
  // one) on `port`, waiting at most `timeout_ms`. False when it fails.
  bool Connect(const std::string& address, std::uint16_t port, int timeout_ms);

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // Waits until the socket is readable (or the peer closed it). kTimeout
  // after `timeout_ms`; a negative time-out waits without limit.
  TSocketWait WaitForData(int timeout_ms) const;
  // One receive call that waits at most `timeout_ms` (negative: without
  // limit, 0: not at all) for something to arrive and reads what has, up
  // to `buffer.size()` bytes: the bytes read, 0 after the time-out, -1 when
  // the connection is closed or broken.
  std::ptrdiff_t ReceiveWaiting(std::span<std::uint8_t> buffer, int timeout_ms) const;
  // Reads exactly `buffer.size()` bytes, each wait bounded by `timeout_ms`.
  // kFailed on end of stream or an error.
  TSocketWait ReceiveExact(std::span<std::uint8_t> buffer, int timeout_ms) const;
  // Writes the whole message; one send call unless the kernel takes only
  // part of it. False when the connection failed.
  bool SendAll(std::span<const std::uint8_t> message) const;

  // Stops both directions; a thread blocked in a wait on this socket wakes
  // up and sees the end of the stream. The descriptor stays open.
  void Shutdown() const;
  void Close();

  // The peer's numeric address, empty when unknown.
  std::string PeerAddress() const;

 private:
  int fd_ = -1;
  // The receive time-out set on the descriptor (kNoTimeoutSet: none yet).
  static constexpr int kNoTimeoutSet = -2;
  mutable int receive_timeout_ms_ = kNoTimeoutSet;
};

// A listening socket on a numeric IPv4 address (empty: every address).
class TListenSocket {
 public:
  TListenSocket() = default;
  ~TListenSocket();
  TListenSocket(const TListenSocket&) = delete;
  TListenSocket& operator=(const TListenSocket&) = delete;

  // Binds and listens; port 0 takes an ephemeral port. Raises
  // std::system_error when it fails.
  void Listen(const std::string& address, std::uint16_t port);
  // The bound port.
  std::uint16_t Port() const { return port_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Waits at most `timeout_ms` for a connection; an invalid socket when none
  // arrived or the listener was shut down.
  TSocket Accept(int timeout_ms) const;
  // Wakes a thread blocked in Accept.
  void Shutdown() const;
  void Close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vedrix
