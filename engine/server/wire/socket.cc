// POSIX socket wrappers.
#include "engine/server/wire/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vedrix {
namespace {

// poll on one descriptor, restarted after a signal with the time left.
int PollOne(int fd, short events, int timeout_ms) {
  pollfd pfd{.fd = fd, .events = events, .revents = 0};
  for (;;) {
    const int r = ::poll(&pfd, 1, timeout_ms);
    // With one descriptor the positive result is always 1. It also covers an error or a hang-up,
    // which poll reports without being asked, so callers learn which it was from their next call
    // on the descriptor.
    if (r >= 0 || errno != EINTR) return r < 0 ? -1 : (r == 0 ? 0 : 1);
  }
}

void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Numeric text is converted without a resolver lookup. Anything else goes to getaddrinfo, limited
// to IPv4, and the first address of its list is used.
bool ResolveIPv4(const std::string& address, in_addr& out) {
  if (::inet_pton(AF_INET, address.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(address.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  ::freeaddrinfo(list);
  return true;
}

}  // namespace

// Takes ownership of the descriptor. A negative value, such as the -1 of a failed accept4, gives a
// socket that is not open.
TSocket::TSocket(int fd) : fd_(fd) {
  if (fd_ >= 0) SetNoDelay(fd_);
}

TSocket::~TSocket() { Close(); }

// The remembered receive time-out moves along because it describes an option set on that very
// descriptor. The source is left at -1, so its destructor closes nothing.
TSocket::TSocket(TSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), receive_timeout_ms_(std::exchange(other.receive_timeout_ms_, kNoTimeoutSet)) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten while open. The self check keeps a
    // self-move from closing the socket it should keep.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    receive_timeout_ms_ = std::exchange(other.receive_timeout_ms_, kNoTimeoutSet);
  }
  return *this;
}

// Connects on a non-blocking descriptor so that poll can bound the handshake, then takes it over
// in blocking mode. The earlier connection is closed first, so this socket is not open after a
// false return.
bool TSocket::Connect(const std::string& address, std::uint16_t port, int timeout_ms) {
  Close();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (!ResolveIPv4(address, target.sin_addr)) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The guard owns the descriptor from here on, so each early return closes it.
  TSocket guard(fd);
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (r != 0 && errno != EINPROGRESS) return false;
  if (r != 0) {
    if (PollOne(fd, POLLOUT, timeout_ms) != 1) return false;
    // Writability only says that the attempt has ended. SO_ERROR says how: 0 for an established
    // connection, otherwise the error, such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  // Back to blocking: every wait below goes through poll.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return false;
  *this = std::move(guard);
  return true;
}

TSocketWait TSocket::WaitForData(int timeout_ms) const {
  if (fd_ < 0) return TSocketWait::kFailed;
  const int r = PollOne(fd_, POLLIN, timeout_ms);
  if (r < 0) return TSocketWait::kFailed;
  return r == 0 ? TSocketWait::kTimeout : TSocketWait::kReady;
}

// A zero time-out reads with MSG_DONTWAIT and leaves the option on the descriptor alone, so such a
// call between two waits of 500 ms causes no further setsockopt.
std::ptrdiff_t TSocket::ReceiveWaiting(std::span<std::uint8_t> buffer, int timeout_ms) const {
  if (fd_ < 0) return -1;
  // The wait is the receive's own time-out (set again only when it
  // changes), so a wait and its read are one call.
  if (timeout_ms != 0 && timeout_ms != receive_timeout_ms_) {
    timeval wait{};
    // 1500 ms becomes 1 s and 500000 us. A negative time-out leaves both fields zero, which
    // SO_RCVTIMEO takes as no limit.
    if (timeout_ms > 0) {
      wait.tv_sec = timeout_ms / 1000;
      wait.tv_usec = (timeout_ms % 1000) * 1000;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
      // Without it the wait goes through poll.
      const TSocketWait ready = WaitForData(timeout_ms);
      if (ready != TSocketWait::kReady) return ready == TSocketWait::kTimeout ? 0 : -1;
      // The wait is already over, and a time-out of 0 skips this block, so the recursion goes one
      // level deep.
      return ReceiveWaiting(buffer, 0);
    }
    receive_timeout_ms_ = timeout_ms;
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), timeout_ms == 0 ? MSG_DONTWAIT : 0);
    if (n > 0) return n;
    // End of stream is turned into -1 because 0 already means that the time-out ran out.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

TSocketWait TSocket::ReceiveExact(std::span<std::uint8_t> buffer, int timeout_ms) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const TSocketWait wait = WaitForData(timeout_ms);
    if (wait != TSocketWait::kReady) return wait;
    const ssize_t n = ::recv(fd_, buffer.data() + done, buffer.size() - done, 0);
    if (n == 0) return TSocketWait::kFailed;
    if (n < 0) {
      // EAGAIN can occur even on a blocking descriptor, since ReceiveWaiting may have left a
      // receive time-out on it. The loop then goes back to waiting.
      if (errno == EINTR || errno == EAGAIN) continue;
      return TSocketWait::kFailed;
    }
    done += static_cast<std::size_t>(n);
  }
  return TSocketWait::kReady;
}

bool TSocket::SendAll(std::span<const std::uint8_t> message) const {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < message.size()) {
    // The kernel may take only part: if it accepts 600 of 1000 bytes, the next round sends 400
    // from offset 600. An empty message succeeds without a call.
    const ssize_t n = ::send(fd_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TSocket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 in place a second Close, or the destructor, cannot close a descriptor number that the
  // system has since given to something else.
  fd_ = -1;
}

std::string TSocket::PeerAddress() const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

TListenSocket::~TListenSocket() { Close(); }

void TListenSocket::Listen(const std::string& address, std::uint16_t port) {
  Close();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // An empty address keeps INADDR_ANY. Host names are refused, as only the numeric form is parsed
  // here.
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    throw std::system_error(EINVAL, std::generic_category(), "invalid listen address " + address);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 128) != 0) {
    // Saved first, because close may overwrite errno before the exception is built.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot listen on port " + std::to_string(port));
  }
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  // Set only after every throwing step, so a failed Listen leaves the listener closed. The port
  // comes from getsockname, which gives the kernel's choice when port 0 was asked for.
  fd_ = fd;
  port_ = ntohs(local.sin_port);
}

TSocket TListenSocket::Accept(int timeout_ms) const {
  if (fd_ < 0 || PollOne(fd_, POLLIN, timeout_ms) != 1) return TSocket();
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // When accept4 fails, its -1 yields the same unopened socket as a time-out.
  return TSocket(fd);
}

void TListenSocket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TListenSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vedrix
