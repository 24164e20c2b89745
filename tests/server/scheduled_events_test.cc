// Scheduled events: when each kind of event is due, and the runs a test
// clock drives through the checks (completion, the last run, overlap).
#include "engine/server/server/scheduled_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "configuration_test_support.h"
#include "engine/server/wire/data_log_record.h"
#include "platform/date_utils.h"

namespace vedrix::test {
namespace {

// Tests event schedules first as plain calculations on settings, last run and current time, then
// as real runs driven by a clock the test sets. Times are doubles that count days, with the time
// of day as the fraction. For the runs, a rig joins a configuration in a scratch folder, the
// scheduler and a log that counts equal texts. A test adds an event, sets the handler, moves the
// clock and asks for a check; it must wait for the runs before it reads the log or the stored last
// run.
double At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::int32_t date = 0;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. An invalid date
  // is reported and the calculation goes on with day 0.
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  // Shifts the encoded day number by kDateDelta and adds the time as a fraction of a day: 2:17 is
  // 8220 seconds, or 8220 / 86400, about 0.0951.
  return date - kDateDelta + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

double TimeOfDay(int hour, int minute = 0) { return (hour * 60.0 + minute) / 1440.0; }

// The date range encloses the dates used by the tests, so only the schedule itself decides. Weekly
// events still need Days, and monthly ones Months and DayOfMonth, set by the caller.
TEventSettings Event(std::uint8_t type, double from_time, double to_time, std::uint16_t interval = 1) {
  TEventSettings event;
  event.RunType = type;
  event.StartDate = At(2020, 1, 1);
  event.EndDate = At(2030, 12, 31);
  event.StartTime = from_time;
  event.EndTime = to_time;
  event.Interval = interval;
  return event;
}

TEST(ScheduledEventRules, WhenAnEventIsDue) {
  TEventSettings daily = Event(skDaily, TimeOfDay(2), TimeOfDay(3));
  TEventSettings hourly = Event(skHourly, 0, TimeOfDay(23, 59));
  TEventSettings weekly = Event(skWeekly, 0, TimeOfDay(23, 59));
  weekly.Days[1] = true;  // Monday
  TEventSettings last_friday = Event(skMonthly, 0, TimeOfDay(23, 59));
  last_friday.Months.fill(true);
  last_friday.DayOfMonth = 36;
  // DayOfWeek counts from 1 at Sunday, so Friday is 6 and Tuesday 3, while Days counts from 0 and
  // has Monday at 1.
  last_friday.DayOfWeek = 6;
  TEventSettings second_tuesday = last_friday;
  second_tuesday.DayOfMonth = 33;
  second_tuesday.DayOfWeek = 3;
  // The copy keeps DayOfWeek 6, yet 31 July 2025, a Thursday, must be due: with a plain day number
  // the weekday does not count.
  TEventSettings the_31st = last_friday;
  the_31st.DayOfMonth = 31;
  TEventSettings reversed = Event(skOnce, 0, TimeOfDay(23, 59));
  reversed.StartDate = At(2025, 6, 2);
  reversed.EndDate = At(2025, 6, 1);
  struct TCase {
    const char* Name;
    // A reference, so the events above must outlive the table.
    const TEventSettings& Event;
    double LastRun;
    double Now;
    bool Due;
  };
  // The hourly rows show that elapsed time counts, not the clock hour: after a run at 10:20:30 the
  // event is not due at 11:20:29, 3599 seconds later, but is due one second after that.
  const TCase cases[] = {
      {"daily before its window", daily, At(2025, 6, 1, 2), At(2025, 6, 2, 1, 59), false},
      {"daily at its start", daily, At(2025, 6, 1, 2), At(2025, 6, 2, 2), true},
      {"daily after its window", daily, At(2025, 6, 1, 2), At(2025, 6, 2, 3, 1), false},
      {"daily again the same day", daily, At(2025, 6, 2, 2), At(2025, 6, 2, 2, 30), false},
      {"daily never run", daily, 0, At(2025, 6, 2, 2, 30), true},
      {"hourly within the hour", hourly, At(2025, 6, 2, 10, 20, 30), At(2025, 6, 2, 11, 20, 29), false},
      {"hourly after a full hour", hourly, At(2025, 6, 2, 10, 20, 30), At(2025, 6, 2, 11, 20, 30), true},
      {"hourly last run in the future", hourly, At(2025, 6, 3), At(2025, 6, 2, 12), false},
      {"weekly on a Monday", weekly, At(2025, 5, 26), At(2025, 6, 2, 9), true},
      {"weekly on a Tuesday", weekly, At(2025, 5, 26), At(2025, 6, 3, 9), false},
      {"weekly within the week", weekly, At(2025, 6, 2), At(2025, 6, 2, 9), false},
      {"last Friday, the 27th", last_friday, 0, At(2025, 6, 27, 9), true},
      {"last Friday, the 20th", last_friday, 0, At(2025, 6, 20, 9), false},
      {"second Tuesday, the 10th", second_tuesday, 0, At(2025, 6, 10, 9), true},
      {"second Tuesday, the 3rd", second_tuesday, 0, At(2025, 6, 3, 9), false},
      {"the 31st in a 30-day month", the_31st, 0, At(2025, 6, 30, 9), false},
      {"the 31st in July", the_31st, 0, At(2025, 7, 31, 9), true},
      {"monthly again the same day", the_31st, At(2025, 7, 31), At(2025, 7, 31, 10), false},
      {"end date before start date", reversed, 0, At(2025, 6, 1, 9), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsEventDue(c.Event, c.LastRun, c.Now), c.Due);
  }
}

TEST(ScheduledEventRules, RunsCountFromTheScheduledStart) {
  const TEventSettings daily = Event(skDaily, TimeOfDay(2), TimeOfDay(3));
  EXPECT_DOUBLE_EQ(EventRunStart(daily, At(2025, 6, 2, 2, 17)), At(2025, 6, 2, 2));
  // At 1:00 today's 2:00 start is still ahead, so the run belongs to the start on the day before.
  EXPECT_DOUBLE_EQ(EventRunStart(daily, At(2025, 6, 2, 1, 0)), At(2025, 6, 1, 2));
  const TEventSettings minute = Event(skMinute, 0, TimeOfDay(23, 59));
  EXPECT_DOUBLE_EQ(EventRunStart(minute, At(2025, 6, 2, 2, 17)), At(2025, 6, 2, 2, 17));
}

// A configuration with one event and a clock the test moves.
class TEventRig {
 public:
  TEventRig()
      : configuration_((folder_.Path() / "events.scf").string()),
        events_(
            configuration_,
            [this](std::uint8_t, const std::string& text) {
              // Runs have their own threads, so log texts can arrive while the test reads the
              // counts.
              std::lock_guard guard(lock_);
              ++log_[text];
            },
            [this] { return now_.load(); }) {}

  TConfiguration& Configuration() { return configuration_; }
  TScheduledEvents& Events() { return events_; }
  void SetNow(double now) { now_ = now; }
  int Logged(const std::string& text) {
    std::lock_guard guard(lock_);
    // A text that was never logged gives 0, as the map inserts a zero count for it.
    return log_[text];
  }
  // Checks every `step` (a TDateTime span) from `from` up to `to`, each
  // check's runs finished before the next check.
  void Drive(double from, double to, double step) {
    // Multiplying by the index keeps rounding errors from adding up over many steps. The 1e-9 of a
    // day, about 86 microseconds, keeps the last check at `to` from being lost to rounding.
    for (int i = 0; from + i * step <= to + 1e-9; ++i) {
      SetNow(from + i * step);
      events_.CheckScheduledEvents();
      events_.WaitForRuns();
    }
  }

 private:
  TScratchFolder folder_;
  TConfiguration configuration_;
  std::atomic<double> now_{0};
  std::mutex lock_;
  std::map<std::string, int> log_;
  // Declared last so that it is built after the configuration, clock, lock and log it uses, and
  // destroyed before them.
  TScheduledEvents events_;
};

TEST(ScheduledEventRuns, EachKindRunsAsOftenAsItsScheduleSays) {
  const double minute = 1.0 / 1440;
  TEventSettings once = Event(skOnce, 0, TimeOfDay(23, 59));
  TEventSettings every_5_minutes = Event(skMinute, TimeOfDay(8), TimeOfDay(9), 5);
  TEventSettings every_2_hours = Event(skHourly, 0, TimeOfDay(23, 59), 2);
  TEventSettings daily = Event(skDaily, TimeOfDay(2), TimeOfDay(3));
  TEventSettings weekly = Event(skWeekly, 0, TimeOfDay(23, 59));
  weekly.Days[1] = true;
  TEventSettings monthly = Event(skMonthly, TimeOfDay(2), TimeOfDay(5));
  monthly.Months.fill(true);
  monthly.DayOfMonth = 15;
  struct TCase {
    const char* Name;
    TEventSettings Event;
    double From;
    double To;
    double Step;
    int Runs;
  };
  // Both ends of a window count: 8:00 to 9:00 every 5 minutes gives 13 runs, not 12. The four
  // weekly runs fall on the Mondays 2, 9, 16 and 23 June. The daily window is checked seven times
  // a day, from 2:00 to 3:00, but gives one run.
  const TCase cases[] = {
      {"once over a day", once, At(2025, 6, 1), At(2025, 6, 1, 23), 60 * minute, 1},
      {"every 5 minutes from 8:00 to 9:00", every_5_minutes, At(2025, 6, 1, 7, 30), At(2025, 6, 1, 9, 30), minute, 13},
      {"every 2 hours over a day", every_2_hours, At(2025, 6, 1), At(2025, 6, 1, 23, 59), 10 * minute, 12},
      {"daily over ten days", daily, At(2025, 6, 1), At(2025, 6, 10, 23, 50), 10 * minute, 10},
      {"weekly over four weeks", weekly, At(2025, 6, 1), At(2025, 6, 28, 23), 60 * minute, 4},
      {"monthly over three months", monthly, At(2025, 6, 1), At(2025, 8, 31, 23), 60 * minute, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new rig for each case, so that no last run or log count carries over.
    TEventRig rig;
    ASSERT_TRUE(rig.Configuration().AddEvent("job", c.Event));
    std::atomic<int> runs{0};
    rig.Events().SetHandler([&](const std::string& name) {
      EXPECT_EQ(name, "job");
      ++runs;
      return true;
    });
    rig.Drive(c.From, c.To, c.Step);
    EXPECT_EQ(runs.load(), c.Runs);
    EXPECT_EQ(rig.Logged("Scheduled event job completed"), c.Runs);
  }
}

TEST(ScheduledEventRuns, AnIncompleteRunStaysDueAndKeepsItsLastRun) {
  TEventRig rig;
  ASSERT_TRUE(rig.Configuration().AddEvent("job", Event(skDaily, TimeOfDay(2), TimeOfDay(3))));
  rig.Events().SetHandler([](const std::string&) { return false; });
  // Three checks, at 2:00, 2:01 and 2:02, each start a run, because a handler that returns false
  // leaves the event due.
  rig.Drive(At(2025, 6, 1, 2), At(2025, 6, 1, 2, 2), 1.0 / 1440);
  EXPECT_EQ(rig.Logged("Scheduled event job did not complete"), 3);
  rig.Events().SetHandler([](const std::string&) -> bool { throw std::runtime_error("disk full"); });
  // Equal ends give exactly one check. The exception must end up as a log text and not escape the
  // run.
  rig.Drive(At(2025, 6, 1, 2, 3), At(2025, 6, 1, 2, 3), 1);
  EXPECT_EQ(rig.Logged("Scheduled event job error [disk full]"), 1);
  TEventSettings settings;
  // Both start with values the test does not expect, so the checks pass only if GetEvent fills
  // them in.
  double last_run = -1;
  bool in_progress = true;
  ASSERT_TRUE(rig.Configuration().GetEvent("job", settings, last_run, in_progress));
  EXPECT_EQ(last_run, 0);
  EXPECT_FALSE(in_progress);
  // A completed run records its scheduled start, and is kept in the file.
  rig.Events().SetHandler([](const std::string&) { return true; });
  // The run happens at 2:40 but is recorded as 2:00, the start of the window.
  rig.Drive(At(2025, 6, 1, 2, 40), At(2025, 6, 1, 2, 40), 1);
  ASSERT_TRUE(rig.Configuration().GetEvent("job", settings, last_run, in_progress));
  EXPECT_DOUBLE_EQ(last_run, At(2025, 6, 1, 2));
  EXPECT_FALSE(rig.Configuration().IsDirty());
}

TEST(ScheduledEventRuns, ARunningEventIsNotStartedAgain) {
  TEventRig rig;
  ASSERT_TRUE(rig.Configuration().AddEvent("job", Event(skMinute, 0, TimeOfDay(23, 59))));
  std::mutex gate;
  // Taken before any check, so the first run blocks in the handler. Drive cannot be used here,
  // since its wait for the runs would never end.
  std::unique_lock hold(gate);
  std::atomic<int> started{0};
  rig.Events().SetHandler([&](const std::string&) {
    // Counted before the gate, so a second run would show even while it is blocked.
    ++started;
    std::lock_guard wait(gate);
    return true;
  });
  // Checks in quick succession while the first run is held: the run is
  // marked before its thread starts, so none of them starts a second one.
  for (int minute = 0; minute < 5; ++minute) {
    rig.SetNow(At(2025, 6, 1, 10, minute));
    rig.Events().CheckScheduledEvents();
  }
  // Must come before WaitForRuns, as the held run cannot finish without the gate. The wait then
  // makes the count final and ends the use of these locals by the run.
  hold.unlock();
  rig.Events().WaitForRuns();
  EXPECT_EQ(started.load(), 1);
}

}  // namespace
}  // namespace vedrix::test
