// Caps and budget of connections that have not logged in.
#include "engine/server/server/pre_session_gate.h"

#include "engine/server/server/connection_thread.h"

namespace vedrix {

// Expects mutex_ to be held. Closes the oldest matching connections until at most `cap` count as
// open; an empty address matches all. With a cap of 2 and 3 open, one pass marks the oldest and
// the next counts 2 and returns.
void TPreSessionGate::MakeRoom(const std::string& address, int cap) {
  for (;;) {
    int open = 0;
    TEntry* oldest = nullptr;
    for (auto& [key, entry] : entries_) {
      if (!entry.WithoutSession || entry.Closing) continue;
      if (!address.empty() && entry.Address != address) continue;
      ++open;
      if (oldest == nullptr || entry.Since < oldest->Since) oldest = &entry;
    }
    if (open <= cap || oldest == nullptr) return;
    // Its thread wakes up, ends the connection and leaves the gate.
    oldest->Closing = true;
    // The pointer is still good: Leave needs the same mutex to erase the entry.
    oldest->Connection->CloseConnection();
    ++evicted_;
  }
}

void TPreSessionGate::Enter(TConnection& connection, const std::string& address) {
  std::lock_guard guard(mutex_);
  entries_[&connection] = {.Connection = &connection, .Address = address, .Since = std::chrono::steady_clock::now()};
  // The newcomer is already in the map and counts itself, so a cap below 1 is raised to 1. The
  // address's own limit comes first, so a crowded address gives up its own connections before the
  // total is looked at.
  MakeRoom(address, limits_.PerAddress < 1 ? 1 : limits_.PerAddress);
  MakeRoom({}, limits_.Total < 1 ? 1 : limits_.Total);
}

void TPreSessionGate::SessionBound(const TConnection& connection) {
  // The entry stays until Leave, and its reserved bytes go on counting against the budget.
  std::lock_guard guard(mutex_);
  const auto it = entries_.find(&connection);
  if (it != entries_.end()) it->second.WithoutSession = false;
}

void TPreSessionGate::Leave(const TConnection& connection) {
  std::lock_guard guard(mutex_);
  const auto it = entries_.find(&connection);
  if (it == entries_.end()) return;
  // Returns the connection's reservation to the budget; a second Leave finds no entry and changes
  // nothing.
  held_ -= it->second.Bytes;
  entries_.erase(it);
}

// Sets the connection's reservation to `bytes` instead of adding to it. With a budget of 100 and
// 60 held, 20 of them its own, others is 40: asking for 50 succeeds and makes held_ 90, asking for
// 70 fails and keeps the 20.
bool TPreSessionGate::Reserve(const TConnection& connection, std::size_t bytes) {
  std::lock_guard guard(mutex_);
  const auto it = entries_.find(&connection);
  if (it == entries_.end()) return false;
  const std::size_t others = held_ - it->second.Bytes;
  // The first test keeps the subtraction in the second from going below zero.
  if (bytes > limits_.TotalBytes || others > limits_.TotalBytes - bytes) return false;
  held_ = others + bytes;
  it->second.Bytes = bytes;
  return true;
}

TPreSessionLimits TPreSessionGate::Limits() const {
  std::lock_guard guard(mutex_);
  return limits_;
}

void TPreSessionGate::SetLimits(const TPreSessionLimits& limits) {
  std::lock_guard guard(mutex_);
  // Connections already over a lowered cap stay until the next Enter makes room.
  limits_ = limits;
}

int TPreSessionGate::WithoutSession() const {
  std::lock_guard guard(mutex_);
  int n = 0;
  // Counts entries that are closing too, which MakeRoom leaves out.
  for (const auto& [key, entry] : entries_) n += entry.WithoutSession ? 1 : 0;
  return n;
}

int TPreSessionGate::Registered() const {
  std::lock_guard guard(mutex_);
  return static_cast<int>(entries_.size());
}

std::size_t TPreSessionGate::HeldBytes() const {
  std::lock_guard guard(mutex_);
  return held_;
}

std::int64_t TPreSessionGate::Evicted() const {
  std::lock_guard guard(mutex_);
  return evicted_;
}

}  // namespace vedrix
