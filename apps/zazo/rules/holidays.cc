// Easter by Gauss's rule and the holiday rules of the federal states.
#include "apps/zazo/rules/holidays.h"

namespace zazo {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr int kFirstHolidayYear = 1900;
constexpr int kLastYear = 9999;

TDate Day(int year, unsigned month, unsigned day) {
  return TDate{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

TDate Shift(TDate date, int offset) { return TDate{sys_days{date} + days{offset}}; }

}  // namespace

std::string_view HolidayCodeName(THolidayCode code) {
  if (code >= 1 && code <= HolidayNames.size()) return HolidayNames[code - 1];
  if (code == CompanyHolidayCode) return SpecialDayNames[0];
  if (code == SpecialDayCode) return SpecialDayNames[1];
  return {};
}

int DayOfYear(TDate date) {
  if (!date.ok()) return 0;
  return static_cast<int>((sys_days{date} - sys_days{Day(int(date.year()), 1, 1)}).count()) + 1;
}

std::optional<TDate> EasterSunday(int year) {
  if (year < 1 || year > kLastYear) return std::nullopt;
  // Gauss's rule. m and n depend on the century; from 1900 to 2099 they are
  // 24 and 5.
  const int k = year / 100;
  const int p = (13 + 8 * k) / 25;
  const int q = k / 4;
  const int m = (15 - p + k - q) % 30;
  const int n = (4 + k - q) % 7;
  const int b = ((year % 19) * 19 + m) % 30;  // days from 21 March to the full moon
  const int c = ((year % 4) * 2 + (year % 7) * 4 + b * 6 + n) % 7;  // on to Sunday
  int day = b + c + 22;
  unsigned month = 3;
  if (day - 31 > 0) {
    day -= 31;
    month = 4;
  }
  // The two April corrections: Easter never falls after 25 April.
  if (month == 4 && day == 26) day = 19;
  if (month == 4 && day == 25 && b == 28 && c == 6 && (11 * m + 11) % 30 < 19) day = 18;
  return Day(year, month, static_cast<unsigned>(day));
}

THolidayCode HolidayOfDate(int state, TDate date, const TCompanyCalendar& company) {
  if (!date.ok()) return NoHoliday;
  const int year = static_cast<int>(date.year());
  if (year < kFirstHolidayYear || year > kLastYear) return NoHoliday;

  const int today = DayOfYear(date);
  const auto is = [today](TDate candidate) { return DayOfYear(candidate) == today; };

  THolidayCode code = NoHoliday;
  if (is(Day(year, 1, 1))) code = 1;
  if (is(Day(year, 5, 1))) code = 2;
  if (is(Day(year, 10, 3))) code = 3;
  if (state != 14 && is(Day(year, 11, 1))) code = 4;

  const TDate christmas = Day(year, 12, 25);
  const int christmas_weekday =
      static_cast<int>(std::chrono::weekday{sys_days{christmas}}.iso_encoding());
  if (is(christmas)) code = 7;
  if (is(Day(year, 12, 26))) code = 8;

  if (const std::optional<TDate> easter = EasterSunday(year)) {
    if (is(Shift(*easter, -2))) code = 9;
    if (is(*easter)) code = 10;
    if (is(Shift(*easter, 1))) code = 11;
    if (is(Shift(*easter, 39))) code = 12;
    if (is(Shift(*easter, 49))) code = 13;
    if (is(Shift(*easter, 50))) code = 14;
    const bool corpus_christi_state = state == 6 || state == 9 || state == 10 || state == 11 ||
                                      state == 12 || state == 15 || state < 2;
    if (corpus_christi_state && is(Shift(*easter, 60))) code = 15;
  }

  if ((state == 0 || state == 1 || state == 13) && is(Day(year, 1, 6))) code = 16;
  if ((state == 1 || state == 11) && is(Day(year, 8, 15))) code = 17;
  if ((state == 3 || state == 7 || state == 12 || state == 13 || state == 15) &&
      is(Day(year, 10, 31))) {
    code = 18;
  }
  // Christmas minus its weekday is the fourth Sunday of Advent; 21 days
  // earlier is the first, and Buß- und Bettag is the Wednesday 11 days before
  // that. The two Sundays before Advent (minus 28 and 35) are not marked.
  if (state == 12 && is(Shift(christmas, -christmas_weekday - 32))) code = 19;

  const sys_days day{date};
  for (const TCompanyHolidayRange& range : company.CompanyHolidays) {
    if (range.Start.ok() && range.End.ok() && sys_days{range.Start} <= day &&
        day <= sys_days{range.End}) {
      code = CompanyHolidayCode;
    }
  }
  for (const TDate& special : company.SpecialDays) {
    if (special == date) code = SpecialDayCode;
  }
  return code;
}

}  // namespace zazo
