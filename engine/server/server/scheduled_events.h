// Scheduled events: once a minute the server looks at every event of its
// configuration, decides from the event's schedule and last run whether it
// is due, and runs each due event on a thread of its own through the
// server's scheduled-event handler, which reports whether the run
// completed. A completed run becomes the event's last run.
//
// Moments are TDateTime values of the local clock. A run's start moment is
// "now" for minute and hourly events and the scheduled start time (today,
// or yesterday before that time) for the others, so that their intervals
// count from the schedule rather than from the minute of the check.
//
// An event runs at most once at a time: the check marks it in progress
// before it starts the run, under the configuration lock. A monthly event
// runs once per matching day.
//
// Thread-safe. Destruction stops the timer and waits for the runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/server/server/server_configuration.h"

namespace vedrix {

// The run types of an event as stored.
enum TScheduleKind : std::uint8_t { skOnce = 0, skHourly = 1, skDaily = 2, skWeekly = 3, skMonthly = 4, skMinute = 5 };

// Whether `event`, last completed at `last_run` (0: never), is due at `now`.
bool IsEventDue(const TEventSettings& event, double last_run, double now);
// The start moment of a run of `event` that begins at `now`.
double EventRunStart(const TEventSettings& event, double now);

// Runs one event; true when it completed.
using TScheduledEventHandler = std::function<bool(const std::string& event_name)>;
// Writes one log record of the events (category, text).
using TScheduledEventLog = std::function<void(std::uint8_t category, const std::string& text)>;
// The local date and time now, as a TDateTime.
using TEventClock = std::function<double()>;

class TScheduledEvents {
 public:
  TScheduledEvents(TConfiguration& configuration, TScheduledEventLog log, TEventClock clock);
  ~TScheduledEvents();
  TScheduledEvents(const TScheduledEvents&) = delete;
  TScheduledEvents& operator=(const TScheduledEvents&) = delete;

  // Without a handler no run completes.
  void SetHandler(TScheduledEventHandler handler);
  // Checks every `interval` on a timer thread until Stop or destruction.
  void Start(std::chrono::milliseconds interval);
  void Stop();
  // One check: starts every due event that is not running.
  void CheckScheduledEvents();
  // Waits until no run is going on.
  void WaitForRuns();

 private:
  struct TRun {
    std::thread Thread;
    bool Done = false;
  };
  void Execute(const std::string& name, TRun* run);
  void ReapFinished();
  void TimerLoop(std::chrono::milliseconds interval);

  TConfiguration& configuration_;
  TScheduledEventLog log_;
  TEventClock clock_;

  std::mutex handler_lock_;
  TScheduledEventHandler handler_;

  std::mutex runs_lock_;
  std::condition_variable runs_changed_;
  std::list<TRun> runs_;

  std::mutex timer_lock_;
  std::condition_variable timer_wake_;
  bool timer_stop_ = false;
  std::thread timer_;
};

}  // namespace vedrix
