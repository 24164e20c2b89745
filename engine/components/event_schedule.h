// The schedule of a server's scheduled event as the component layer writes
// it, and its conversion to and from the form the server stores: the run
// type as is, the day of the month and the day of the week one higher
// (the server counts them from 1).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/server/wire/admin_types.h"
#include "platform/date_utils.h"

namespace vedrix {

enum class TEventRunType : std::uint8_t { rtOnce = 0, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
using TEventDays = std::array<bool, 7>;     // Sunday first
using TEventMonths = std::array<bool, 12>;  // January first
enum class TEventDayOfMonth : std::uint8_t {
  md1st = 0,
  md2nd,
  md3rd,
  md4th,
  md5th,
  md6th,
  md7th,
  md8th,
  md9th,
  md10th,
  md11th,
  md12th,
  md13th,
  md14th,
  md15th,
  md16th,
  md17th,
  md18th,
  md19th,
  md20th,
  md21st,
  md22nd,
  md23rd,
  md24th,
  md25th,
  md26th,
  md27th,
  md28th,
  md29th,
  md30th,
  md31st,
  mdFirstDayOfWeek,
  mdSecondDayOfWeek,
  mdThirdDayOfWeek,
  mdFourthDayOfWeek,
  mdLastDayOfWeek
};
enum class TEventDayOfWeek : std::uint8_t {
  wdSunday = 0,
  wdMonday,
  wdTuesday,
  wdWednesday,
  wdThursday,
  wdFriday,
  wdSaturday
};

struct TEventSchedule {
  std::string Description{};
  TEventRunType RunType = TEventRunType::rtOnce;
  TDateTime StartDate = 0;
  TDateTime EndDate = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  std::uint16_t Interval = 0;
  TEventDays Days{};
  TEventDayOfMonth DayOfMonth = TEventDayOfMonth::md1st;
  TEventDayOfWeek DayOfWeek = TEventDayOfWeek::wdSunday;
  TEventMonths Months{};
};

TEventSettings ScheduleToEngine(const TEventSchedule& schedule);
// Stored values outside the component types' ranges come back as the
// first value of the type.
TEventSchedule ScheduleFromEngine(const TEventSettings& settings);

}  // namespace vedrix
