// TPreSessionGate: what connections that have not logged in may cost the
// server. A connection without a session (before its connect request was
// accepted) is counted per client address and in total; when a cap is
// reached the one that has waited longest without getting a session (the
// slowest) is closed to make room, so a flood of silent or dribbling
// connections cannot keep a well-behaved client out. Until a connection
// has logged in, the messages it may send are small and the bytes it
// buffers are reserved here against one budget for the whole server.
//
// Thread-safe. A connection registers itself when its thread starts
// serving it and leaves before it is destroyed; the gate closes other
// connections only while they are registered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vedrix {

class TConnection;

struct TPreSessionLimits {
  // The largest message (and inflated block) accepted before login: a
  // connect or login request is far smaller.
  std::size_t MessageLimit = 16384;
  // Bytes all connections that have not logged in may hold at once.
  std::size_t TotalBytes = std::size_t{4} << 20;
  // Connections without a session from one address, and in total.
  int PerAddress = 32;
  int Total = 256;
  // Before login a message must arrive whole within this, and a connection
  // without a session must start a message within FirstMessageMs.
  int WholeMessageMs = 10000;
  int FirstMessageMs = 10000;
};

class TPreSessionGate {
 public:
  explicit TPreSessionGate(TPreSessionLimits limits = {}) : limits_(limits) {}

  // Registers `connection` (no session yet) from `address`; closes the
  // slowest connections without a session of that address, or of all, when
  // their cap is reached.
  void Enter(TConnection& connection, const std::string& address);
  // The connection got a session: it no longer counts against the caps.
  void SessionBound(const TConnection& connection);
  // The connection logged in (or ended): it leaves the gate with its bytes.
  void Leave(const TConnection& connection);
  // Sets the bytes `connection` holds to `bytes`; false (nothing changed)
  // when the budget of all connections that have not logged in would be
  // exceeded, or the connection is not registered.
  bool Reserve(const TConnection& connection, std::size_t bytes);

  TPreSessionLimits Limits() const;
  void SetLimits(const TPreSessionLimits& limits);
  // Connections without a session now (closing ones included until they end).
  int WithoutSession() const;
  // Connections registered (without login) now.
  int Registered() const;
  std::size_t HeldBytes() const;
  // Connections closed to make room so far.
  std::int64_t Evicted() const;

 private:
  struct TEntry {
    TConnection* Connection = nullptr;
    std::string Address{};
    std::chrono::steady_clock::time_point Since{};
    std::size_t Bytes = 0;
    bool WithoutSession = true;
    bool Closing = false;
  };
  // Closes the oldest open entry without a session while more than `cap`
  // open entries without a session match `address` (empty: every address).
  // REQUIRES: mutex_ held.
  void MakeRoom(const std::string& address, int cap);

  mutable std::mutex mutex_;
  TPreSessionLimits limits_;
  std::map<const TConnection*, TEntry> entries_;
  std::size_t held_ = 0;
  std::int64_t evicted_ = 0;
};

}  // namespace vedrix
