// Conversions of an event's schedule.
#include "engine/components/event_schedule.h"

namespace vedrix {

TEventSettings ScheduleToEngine(const TEventSchedule& schedule) {
  TEventSettings settings;
  settings.Description = schedule.Description;
  settings.RunType = static_cast<std::uint8_t>(schedule.RunType);
  settings.StartDate = schedule.StartDate;
  settings.EndDate = schedule.EndDate;
  settings.StartTime = schedule.StartTime;
  settings.EndTime = schedule.EndTime;
  settings.Interval = schedule.Interval;
  settings.Days = schedule.Days;
  // The inner cast takes the enum's number, since a scoped enum has no arithmetic of its own:
  // md1st, 0, is stored as 1 and mdLastDayOfWeek, 35, as 36.
  settings.DayOfMonth = static_cast<std::uint8_t>(static_cast<std::uint8_t>(schedule.DayOfMonth) + 1);
  settings.DayOfWeek = static_cast<std::uint8_t>(static_cast<std::uint8_t>(schedule.DayOfWeek) + 1);
  settings.Months = schedule.Months;
  return settings;
}

// Starts from the default schedule and overwrites an enum member only when the stored number is in
// range, so no cast yields a value outside its enum.
TEventSchedule ScheduleFromEngine(const TEventSettings& settings) {
  TEventSchedule schedule;
  schedule.Description = settings.Description;
  if (settings.RunType <= static_cast<std::uint8_t>(TEventRunType::rtMinute))
    schedule.RunType = static_cast<TEventRunType>(settings.RunType);
  schedule.StartDate = settings.StartDate;
  schedule.EndDate = settings.EndDate;
  schedule.StartTime = settings.StartTime;
  schedule.EndTime = settings.EndTime;
  schedule.Interval = settings.Interval;
  schedule.Days = settings.Days;
  // The lower bound also keeps 0 from becoming -1 in the subtraction. 36 maps back to
  // mdLastDayOfWeek, while 0 or 37 leaves md1st.
  if (settings.DayOfMonth >= 1 && settings.DayOfMonth <= 36)
    schedule.DayOfMonth = static_cast<TEventDayOfMonth>(settings.DayOfMonth - 1);
  if (settings.DayOfWeek >= 1 && settings.DayOfWeek <= 7)
    schedule.DayOfWeek = static_cast<TEventDayOfWeek>(settings.DayOfWeek - 1);
  schedule.Months = settings.Months;
  return schedule;
}

}  // namespace vedrix
