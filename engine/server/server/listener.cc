// Listener with a thread cache.
#include "engine/server/server/listener.h"

#include <utility>
#include <vector>

namespace vedrix {
namespace {
// How often the accept thread looks at the stop flag.
constexpr int kAcceptPollMs = 200;
}  // namespace

TListener::TListener(TServe serve) : serve_(std::move(serve)) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined here
// first.
TListener::~TListener() { Stop(); }

void TListener::Start(const std::string& address, std::uint16_t port, int thread_cache_size) {
  // Ends an earlier run first: accept_thread_ must not be joinable when it is assigned below. If
  // Listen raises, active_ is still false and no thread has started.
  Stop();
  socket_.Listen(address, port);
  std::lock_guard guard(mutex_);
  stopping_ = false;
  active_ = true;
  cache_size_ = thread_cache_size < 0 ? 0 : thread_cache_size;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TListener::Stop() {
  {
    std::lock_guard guard(mutex_);
    if (!active_) return;
    stopping_ = true;
    active_ = false;
    // These pointers lead to locals of WorkerLoop. They are valid here because a worker takes its
    // socket off serving_ under the same mutex before that socket goes away.
    for (TSocket* socket : serving_) socket->Shutdown();
    pending_.clear();
  }
  wake_.notify_all();
  socket_.Shutdown();
  // The accept thread is the only one that adds to workers_, so once it has ended the list taken
  // below is complete.
  if (accept_thread_.joinable()) accept_thread_.join();
  socket_.Close();
  std::list<TWorker> workers;
  {
    std::lock_guard guard(mutex_);
    // The joins run on a private list without the mutex, which each worker needs to finish.
    // Swapping keeps the list nodes in place, so every worker's self pointer stays valid.
    workers.swap(workers_);
  }
  for (TWorker& worker : workers) {
    if (worker.Thread.joinable()) worker.Thread.join();
  }
  std::lock_guard guard(mutex_);
  idle_ = 0;
}

bool TListener::Active() const {
  std::lock_guard guard(mutex_);
  return active_;
}

std::uint16_t TListener::Port() const { return socket_.Port(); }

int TListener::ThreadCount() const {
  std::lock_guard guard(mutex_);
  int alive = 0;
  for (const TWorker& worker : workers_) alive += worker.Finished ? 0 : 1;
  return alive;
}

void TListener::ReapFinished(std::unique_lock<std::mutex>& lock) {
  std::list<TWorker> done;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->Finished) done.splice(done.end(), workers_, it);
    it = next;
  }
  if (done.empty()) return;
  // The join happens unlocked, so stopping_ may have changed by the time the lock is back;
  // AcceptLoop therefore tests it again after this call.
  lock.unlock();
  for (TWorker& worker : done) worker.Thread.join();
  lock.lock();
}

void TListener::AcceptLoop() {
  for (;;) {
    TSocket socket = socket_.Accept(kAcceptPollMs);
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    ReapFinished(lock);
    if (stopping_) return;
    if (!socket.IsOpen()) continue;
    pending_.push_back(std::move(socket));
    // Idle threads take queued connections; a connection no idle thread
    // will take gets a new thread.
    if (static_cast<int>(pending_.size()) > idle_) {
      // With 2 idle threads, a second queued connection only wakes one, while a third (3 > 2)
      // starts a thread. The list keeps element addresses stable, and the new thread blocks on
      // mutex_ until its Thread field is assigned.
      workers_.emplace_back();
      TWorker* worker = &workers_.back();
      worker->Thread = std::thread([this, worker] { WorkerLoop(worker); });
    } else {
      wake_.notify_one();
    }
  }
}

void TListener::WorkerLoop(TWorker* self) {
  std::unique_lock lock(mutex_);
  const std::int32_t thread_id = ++next_thread_id_;
  for (;;) {
    if (stopping_) break;
    if (pending_.empty()) {
      // Wait in the cache while it has room; otherwise end.
      if (idle_ >= cache_size_) break;
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      --idle_;
      continue;
    }
    TSocket socket = std::move(pending_.front());
    pending_.pop_front();
    serving_.push_back(&socket);
    lock.unlock();
    serve_(socket, thread_id);
    lock.lock();
    // Unlisted under the lock before closing, so Stop cannot reach a closed or destroyed socket.
    serving_.remove(&socket);
    socket.Close();
  }
  self->Finished = true;
}

}  // namespace vedrix
