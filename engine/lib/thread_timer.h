// TThreadTimer: calls its OnTimer handler every Interval milliseconds on a
// thread of its own. Created disabled with Interval 1000 and no handler; it
// runs only while Enabled, Interval is not 0 and a handler is assigned.
// Every change of a property that leaves it runnable restarts the interval
// from zero on a new thread.
//
// Stopping (a property change, or destruction) joins the timer's thread, so
// once it returns no handler call of the old thread is running and none will
// start. Called from the handler itself (the handler disables, changes or
// destroys its own timer), it cannot wait for itself: the thread then ends
// as soon as the handler returns and never touches the timer again. The
// handler must not wait for a lock that the thread stopping the timer holds.
// An exception leaving the handler ends that thread, as an unhandled error
// in a timer thread does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vedrix {

class TThreadTimer {
 public:
  using TNotifyEvent = std::function<void(TThreadTimer* sender)>;

  TThreadTimer() = default;
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  std::uint32_t Interval() const;
  // Milliseconds; 0 stops the timer. A changed value restarts it.
  void SetInterval(std::uint32_t value);
  bool Enabled() const;
  void SetEnabled(bool value);
  // Stores the handler and always applies the state (restarting a running
  // timer). An empty handler stops it.
  void SetOnTimer(TNotifyEvent value);

  // Calls the handler with this timer as sender, when one is assigned.
  void DoTimer();

 private:
  struct TTimerThread;

  // Stops the running thread and starts a new one when runnable.
  void UpdateTimer();
  static void Stop(const std::shared_ptr<TTimerThread>& thread);

  mutable std::mutex mutex_;              // guards the fields below
  std::uint32_t interval_ = 1000;         // milliseconds
  bool enabled_ = false;
  TNotifyEvent on_timer_;
  std::shared_ptr<TTimerThread> thread_;  // the running thread, or null
};

}  // namespace vedrix
