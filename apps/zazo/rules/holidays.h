// Public holidays of the German federal states, Easter and the day of the
// year: the rules the calendar template of a year marks its days with.
//
// The holiday rules are the program's own, not current German law: all
// states but Schleswig-Holstein keep All Saints' Day, Reformation Day
// belongs to five states only, Corpus Christi to six plus Baden-Wuerttemberg
// and Bavaria, and so on. Calendars and reports already stored follow these
// rules, so a change here would make new years disagree with old ones.
//
// Texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/zazo/rules/date_time.h"

namespace zazo {

// Federal states, numbered 0..15 in this order (the options page lists them
// so). Numbers outside 0..15 are accepted by HolidayOfDate and follow its
// rules ("below 2", "every state but 14").
inline constexpr std::array<std::string_view, 16> BLandNames = {"Baden-Württemberg",
                                                                "Bayern",
                                                                "Berlin",
                                                                "Brandenburg",
                                                                "Bremen",
                                                                "Hamburg",
                                                                "Hessen",
                                                                "Mecklenburg-Vorpommern",
                                                                "Niedersachsen",
                                                                "Nordrhein-Westfalen",
                                                                "Rheinland-Pfalz",
                                                                "Saarland",
                                                                "Sachsen",
                                                                "Sachsen-Anhalt",
                                                                "Schleswig-Holstein",
                                                                "Thüringen"};

// Holiday code: 0 no holiday, 1..19 a public holiday (HolidayNames[code -
// 1]), 100 a company holiday, 101 a special day.
using THolidayCode = std::uint16_t;
inline constexpr THolidayCode NoHoliday = 0;
inline constexpr THolidayCode CompanyHolidayCode = 100;
inline constexpr THolidayCode SpecialDayCode = 101;

// Names of the codes 1..19. Codes 5 and 6 (Sundays before Advent) have a name
// but HolidayOfDate never gives them.
inline constexpr std::array<std::string_view, 19> HolidayNames = {
    "Neujahr",           "Maifeiertag",     "Tag der Dt. Einheit", "Allerheiligen",
    "Totensonntag",      "Volkstrauertag",  "1. Weihnachtstag",    "2. Weihnachtstag",
    "Karfreitag",        "Ostersonntag",    "Ostermontag",         "Christi Himmelfahrt",
    "Pfingstsonntag",    "Pfingstmontag",   "Fronleichnam",        "Heilige 3 Könige",
    "Mariä Himmelfahrt", "Reformationstag", "Buß- und Bettag"};

// Names of the codes 100 and 101.
inline constexpr std::array<std::string_view, 2> SpecialDayNames = {"Betriebsferien", "Sondertag"};

// The name of a holiday code; empty for 0 and every code without a name.
std::string_view HolidayCodeName(THolidayCode code);

// One range of company holidays, both ends included. A range whose Start is
// not a valid date is unused (the settings start with all three unused).
struct TCompanyHolidayRange {
  TDate Start{};
  TDate End{};
};

// The firm's own days off that HolidayOfDate consults after the public
// holidays. Nothing in the program fills them yet; an empty calendar adds
// nothing.
struct TCompanyCalendar {
  std::array<TCompanyHolidayRange, 3> CompanyHolidays{};  // code 100
  std::vector<TDate> SpecialDays;                         // code 101
};

// Number of `date` within its year, 1 January = 1; 0 when `date` is not a
// valid date.
int DayOfYear(TDate date);

// Easter Sunday of `year` (Gregorian); none outside years 1..9999.
std::optional<TDate> EasterSunday(int year);

// The holiday code of `date` in federal state `state`. 0 when `date` is not a
// valid date or lies before 1900 or after 9999. The rules run in a fixed
// order and a later one that matches replaces the code of an earlier one
// (1 May 2008 was Ascension Day, so it gets 12, not 2; a listed special day
// gets 101 whatever else it is).
THolidayCode HolidayOfDate(int state, TDate date, const TCompanyCalendar& company = {});

}  // namespace zazo
