// A small HTTP server on 127.0.0.1 for the download and version-page tests:
// each path answers a fixed body with a status, or keeps the connection
// open without answering (a silent server) until the server stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zazo::testing {

class TLoopbackHttp {
 public:
  struct TRoute {
    std::string Body;
    int Status = 200;
    bool Silent = false;  // accept and read the request, never answer
  };

  // A list of (path, answer) pairs rather than a map: a map parameter lets
  // `{{"/path", {"body"}}}` also read as a map built from two `const char*`
  // iterators, which GCC reports as an ambiguous call.
  explicit TLoopbackHttp(std::initializer_list<std::pair<const std::string, TRoute>> routes) : routes_(routes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TLoopbackHttp() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  TLoopbackHttp(const TLoopbackHttp&) = delete;
  TLoopbackHttp& operator=(const TLoopbackHttp&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Requests() const { return requests_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Answer(fd);
    }
  }
  void Answer(int fd) {
    std::string request;
    char buffer[1024];
    // Reads the head of the request, for at most two seconds.
    for (int rounds = 0; rounds < 40 && request.find("\r\n\r\n") == std::string::npos; ++rounds) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    const std::size_t start = request.find(' ');
    const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    const std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    auto route = routes_.find(path);
    if (route != routes_.end() && route->second.Silent) {
      held_.push_back(fd);
      return;
    }
    const TRoute answer = route == routes_.end() ? TRoute{"nicht gefunden", 404} : route->second;
    const std::string reply = "HTTP/1.1 " + std::to_string(answer.Status) + " X\r\nContent-Length: " +
                              std::to_string(answer.Body.size()) + "\r\nConnection: close\r\n\r\n" + answer.Body;
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  }

  std::map<std::string, TRoute> routes_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace zazo::testing
