// TListener: a TCP listener with a cache of connection threads. An accept
// thread takes connections; each goes to an idle cached thread or to a new
// one; a thread whose connection ended waits for the next one while fewer
// than the cache size are idle, and otherwise ends. Stop shuts down every
// open connection and joins every thread it started.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "engine/server/wire/socket.h"

namespace vedrix {

class TListener {
 public:
  // `serve` runs on a connection thread for each accepted connection, with
  // a small number that names the thread in logs.
  using TServe = std::function<void(TSocket& socket, std::int32_t thread_id)>;
  explicit TListener(TServe serve);
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Binds (port 0: an ephemeral port) and starts accepting. Raises when the
  // address cannot be bound; a running listener is restarted.
  void Start(const std::string& address, std::uint16_t port, int thread_cache_size);
  // Stops accepting, ends every connection and joins every thread.
  void Stop();
  bool Active() const;
  std::uint16_t Port() const;
  // Threads alive now (serving or idle in the cache).
  int ThreadCount() const;

 private:
  struct TWorker {
    std::thread Thread;
    bool Finished = false;
  };
  void AcceptLoop();
  void WorkerLoop(TWorker* self);
  // Joins workers that have ended. REQUIRES: mutex_ held by the caller's lock.
  void ReapFinished(std::unique_lock<std::mutex>& lock);

  TServe serve_;
  TListenSocket socket_;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TSocket> pending_;
  std::list<TWorker> workers_;
  std::list<TSocket*> serving_;
  int idle_ = 0;
  int cache_size_ = 0;
  std::int32_t next_thread_id_ = 0;
  bool stopping_ = false;
  bool active_ = false;
};

}  // namespace vedrix
