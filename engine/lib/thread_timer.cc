// Timer threads. Each thread owns a copy of the handler and shares only its
// stop flag with the timer, so a timer may be changed or destroyed from its
// own handler without the thread touching freed memory afterwards.
#include "engine/lib/thread_timer.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace vedrix {

struct TThreadTimer::TTimerThread {
  std::mutex mutex;
  std::condition_variable event;
  bool stopped = false;  // set once by Stop; the thread ends at its next wait
  std::thread thread;
};

TThreadTimer::~TThreadTimer() {
  std::shared_ptr<TTimerThread> old;
  {
    std::lock_guard lock(mutex_);
    enabled_ = false;
    old = std::move(thread_);
  }
  Stop(old);
}

std::uint32_t TThreadTimer::Interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

void TThreadTimer::SetInterval(std::uint32_t value) {
  {
    std::lock_guard lock(mutex_);
    if (interval_ == value) return;
    interval_ = value;
  }
  UpdateTimer();
}

bool TThreadTimer::Enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void TThreadTimer::SetEnabled(bool value) {
  {
    std::lock_guard lock(mutex_);
    if (enabled_ == value) return;
    enabled_ = value;
  }
  UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent value) {
  {
    std::lock_guard lock(mutex_);
    on_timer_ = std::move(value);
  }
  UpdateTimer();
}

void TThreadTimer::DoTimer() {
  TNotifyEvent handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_timer_;
  }
  if (handler) handler(this);
}

void TThreadTimer::Stop(const std::shared_ptr<TTimerThread>& thread) {
  if (!thread) return;
  {
    std::lock_guard lock(thread->mutex);
    thread->stopped = true;
  }
  thread->event.notify_all();
  if (thread->thread.get_id() == std::this_thread::get_id()) {
    // Called from the handler: the thread ends when the handler returns.
    thread->thread.detach();
  } else {
    thread->thread.join();
  }
}

void TThreadTimer::UpdateTimer() {
  std::shared_ptr<TTimerThread> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(thread_);
  }
  Stop(old);

  std::lock_guard lock(mutex_);
  // Another thread may have restarted the timer meanwhile; its thread was
  // started from the current fields as well.
  if (thread_ || interval_ == 0 || !enabled_ || !on_timer_) return;
  auto state = std::make_shared<TTimerThread>();
  const auto interval = std::chrono::milliseconds(interval_);
  state->thread = std::thread([state, interval, handler = on_timer_, sender = this]() {
    std::unique_lock wait_lock(state->mutex);
    for (;;) {
      if (state->event.wait_for(wait_lock, interval, [&] { return state->stopped; })) return;
      wait_lock.unlock();
      try {
        handler(sender);
      } catch (...) {
        return;
      }
      wait_lock.lock();
    }
  });
  thread_ = std::move(state);
}

}  // namespace vedrix
