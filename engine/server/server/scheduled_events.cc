// Scheduled events: the due rules and the runs.
#include "engine/server/server/scheduled_events.h"

#include <cmath>
#include <exception>
#include <vector>

#include "engine/server/wire/data_log_record.h"
#include "platform/date_utils.h"

namespace vedrix {
namespace {

// Decides which scheduled events are due and runs each due one on its own thread. A check, made by
// the timer thread or by a direct caller, reads the events from the configuration, tests them with
// IsEventDue, marks a due one through BeginEventRun and hands it to Execute. Execute calls the
// handler, records a completed run, clears the mark and sets Done; a later check or the destructor
// then joins the thread. Separate locks guard the handler, the list of runs and the timer.
struct TMoment {
  std::int32_t Day = 0;   // day count, 1 January of year 1 = 1
  std::int32_t Time = 0;  // milliseconds of the day
};

// A value that cannot be converted becomes day 0, time 0.
TMoment Split(double value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp)) return {};
  return {stamp.Date, stamp.Time};
}

enum class TUnit : std::uint8_t { kMinutes, kHours, kDays, kWeeks };

// Whole units from `earlier` to `later`, truncated towards zero.
double Elapsed(const TMoment& later, const TMoment& earlier, TUnit unit) {
  // A negative time part corrects the day part: from 23:50 to 00:05 the next day, d is 1 and m is
  // -1425 minutes, so the result is 1440 - 1425 = 15 minutes.
  const double d = static_cast<double>(later.Day) - earlier.Day;
  const double m = static_cast<double>(later.Time) - earlier.Time;
  switch (unit) {
    case TUnit::kMinutes:
      return std::trunc(d * 1440 + m / 60000);
    case TUnit::kHours:
      return std::trunc(d * 24 + m / 3600000);
    case TUnit::kDays:
      return std::trunc(d + m / 86400000);
    case TUnit::kWeeks:
      return std::trunc(d / 7 + m / 604800000);
  }
  return 0;
}

bool IntervalPassed(const TEventSettings& event, double last_run, const TMoment& now, TUnit unit) {
  if (last_run == 0) return true;
  return Elapsed(now, Split(last_run), unit) >= event.Interval;
}

// 0 Sunday .. 6 Saturday; day 1 (1 January of year 1) was a Monday.
int WeekDay(std::int32_t day) { return day % 7; }

// Day rule of a monthly event for the date `day`.
bool MonthDayMatches(const TEventSettings& event, std::int32_t day) {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day_of_month = 0;
  if (!DecodeDate(day, year, month, day_of_month)) return false;
  const std::uint8_t rule = event.DayOfMonth;
  if (rule >= 1 && rule <= 31) return day_of_month == rule;
  if (rule < 32 || rule > 36 || event.DayOfWeek < 1 || event.DayOfWeek > 7) return false;
  // DayOfWeek counts from 1 for Sunday but WeekDay from 0, hence the shift by one.
  if (WeekDay(day) != event.DayOfWeek - 1) return false;
  // Rule 36 is the last such weekday: in a month of 31 days that is day 25 or later, as 25 + 7 >
  // 31.
  if (rule == 36) return day_of_month + 7 > DaysInMonth(year, month);
  // Rules 32 to 35 are the first to fourth such weekday: day 10 gives (10 - 1) / 7 + 1 = 2, which
  // matches rule 33.
  return (day_of_month - 1) / 7 + 1 == rule - 31;
}

}  // namespace

bool IsEventDue(const TEventSettings& event, double last_run, double now_value) {
  const TMoment now = Split(now_value);
  const TMoment start_date = Split(event.StartDate);
  const TMoment end_date = Split(event.EndDate);
  const TMoment start_time = Split(event.StartTime);
  const TMoment end_time = Split(event.EndTime);
  // The date window compares days only and the time window the time of day only, so the event is
  // open during the same hours on each day in range; both ends count.
  const bool date_window = now.Day >= start_date.Day && now.Day <= end_date.Day;
  const bool time_window = now.Time >= start_time.Time && now.Time <= end_time.Time;
  if (!date_window || !time_window) return false;
  switch (event.RunType) {
    case skOnce:
      // Only a completed run sets the last run, so a one-time event that failed stays due at the
      // next check.
      return last_run == 0;
    case skMinute:
      return IntervalPassed(event, last_run, now, TUnit::kMinutes);
    case skHourly:
      return IntervalPassed(event, last_run, now, TUnit::kHours);
    case skDaily:
      return IntervalPassed(event, last_run, now, TUnit::kDays);
    case skWeekly:
      return event.Days[static_cast<std::size_t>(WeekDay(now.Day))] &&
             IntervalPassed(event, last_run, now, TUnit::kWeeks);
    case skMonthly: {
      std::int32_t year = 0;
      std::int32_t month = 0;
      std::int32_t day = 0;
      DecodeDate(now.Day, year, month, day);
      if (month < 1 || !event.Months[static_cast<std::size_t>(month - 1)]) return false;
      if (!MonthDayMatches(event, now.Day)) return false;
      // Once per matching day: a run that completed today (its start moment
      // is today's start time) is not repeated at the next check.
      return last_run == 0 || Split(last_run).Day < now.Day;
    }
    default:
      return false;
  }
}

// For a daily event at 08:00 that is checked at 08:03 this gives 08:00, so at 08:00 the next day a
// whole day has elapsed; counted from 08:03 it would still be 0 days.
double EventRunStart(const TEventSettings& event, double now_value) {
  if (event.RunType == skHourly || event.RunType == skMinute) return now_value;
  const TMoment now = Split(now_value);
  const TMoment start_time = Split(event.StartTime);
  const std::int32_t day = now.Time >= start_time.Time ? now.Day : now.Day - 1;
  return TimeStampToDateTime({.Time = start_time.Time, .Date = day});
}

TScheduledEvents::TScheduledEvents(TConfiguration& configuration, TScheduledEventLog log, TEventClock clock)
    : configuration_(configuration), log_(std::move(log)), clock_(std::move(clock)) {}

TScheduledEvents::~TScheduledEvents() {
  // The timer goes first so that it starts no further runs; the threads are joined last, because
  // destroying a joinable std::thread ends the process.
  Stop();
  WaitForRuns();
  ReapFinished();
}

void TScheduledEvents::SetHandler(TScheduledEventHandler handler) {
  std::lock_guard guard(handler_lock_);
  handler_ = std::move(handler);
}

void TScheduledEvents::Start(std::chrono::milliseconds interval) {
  std::lock_guard guard(timer_lock_);
  // A second Start while the timer exists changes nothing, not even the interval.
  if (timer_.joinable()) return;
  timer_stop_ = false;
  timer_ = std::thread([this, interval] { TimerLoop(interval); });
}

void TScheduledEvents::Stop() {
  std::thread timer;
  {
    std::lock_guard guard(timer_lock_);
    timer_stop_ = true;
    // Taken out under the lock but joined after it: TimerLoop needs timer_lock_ to wake up and
    // return, so joining with the lock held would deadlock.
    timer = std::move(timer_);
  }
  timer_wake_.notify_all();
  if (timer.joinable()) timer.join();
}

void TScheduledEvents::TimerLoop(std::chrono::milliseconds interval) {
  std::unique_lock lock(timer_lock_);
  // Waits before the first check, so that one comes a full interval after Start. The lock is
  // released during a check so that Stop can set its flag meanwhile.
  while (!timer_wake_.wait_for(lock, interval, [this] { return timer_stop_; })) {
    lock.unlock();
    CheckScheduledEvents();
    lock.lock();
  }
}

void TScheduledEvents::CheckScheduledEvents() {
  ReapFinished();
  std::vector<std::string> names;
  configuration_.GetEventList(names);
  for (const std::string& name : names) {
    TEventSettings event;
    double last_run = 0;
    bool in_progress = false;
    // The names are a copy, so an event may have been deleted since; it is then passed over.
    if (!configuration_.GetEvent(name, event, last_run, in_progress) || in_progress) continue;
    const double now = clock_();
    if (!IsEventDue(event, last_run, now)) continue;
    // Marked before the thread starts: the next check sees it running.
    if (!configuration_.BeginEventRun(name, EventRunStart(event, now))) continue;
    // Held until run.Thread is assigned. Execute needs this lock to set Done, so even a very short
    // run cannot be reaped before its thread object is in place. A std::list keeps the address of
    // the run stable for the thread.
    std::lock_guard guard(runs_lock_);
    TRun& run = runs_.emplace_back();
    try {
      run.Thread = std::thread([this, name, &run] { Execute(name, &run); });
    } catch (const std::exception&) {
      // Without a thread nothing would ever set Done and WaitForRuns would not return; the mark is
      // cleared so that a later check can try the event again.
      runs_.pop_back();
      configuration_.ModifyEventInProgress(name, false, 0);
      throw;
    }
  }
}

void TScheduledEvents::Execute(const std::string& name, TRun* run) {
  const std::string prefix = "Scheduled event " + name;
  try {
    log_(lcInformation, prefix + " started");
    TScheduledEventHandler handler;
    {
      std::lock_guard guard(handler_lock_);
      // Works on a copy, so SetHandler can replace the handler during a run, which goes on with
      // the old one.
      handler = handler_;
    }
    // The handler runs without any server lock held.
    const bool completed = handler && handler(name);
    if (completed) {
      // Recorded before the in-progress mark is cleared; in the other order a check in between
      // could find the event idle with its old last run and start it again.
      configuration_.ModifyEventLastRun(name);
      log_(lcInformation, prefix + " completed");
    } else {
      log_(lcWarning, prefix + " did not complete");
    }
  } catch (const std::exception& e) {
    log_(lcError, prefix + " error [" + e.what() + "]");
  } catch (...) {
    // Whatever a handler throws must not end the process from this thread.
    log_(lcError, prefix + " error [unknown exception]");
  }
  configuration_.ModifyEventInProgress(name, false, 0);
  std::lock_guard guard(runs_lock_);
  run->Done = true;
  runs_changed_.notify_all();
}

// Finished runs are moved to a local list under the lock and joined without it, so that other runs
// can report their end meanwhile.
void TScheduledEvents::ReapFinished() {
  std::list<TRun> finished;
  {
    std::lock_guard guard(runs_lock_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      auto next = std::next(it);
      if (it->Done) finished.splice(finished.end(), runs_, it);
      it = next;
    }
  }
  for (TRun& run : finished) run.Thread.join();
}

// Waits for Done, not for the joins. A handler must not call this from its own run, whose Done is
// set only after the handler returns.
void TScheduledEvents::WaitForRuns() {
  std::unique_lock guard(runs_lock_);
  runs_changed_.wait(guard, [this] {
    for (const TRun& run : runs_) {
      if (!run.Done) return false;
    }
    return true;
  });
}

}  // namespace vedrix
