// The balances of the shown day table: five SQL queries over the employee's
// day table (week, month and year balance, leave days entered, sick days,
// working days of the month) whose :KW and :Monat come from the current day
// row, so that moving to another day runs them again. The statements are
// rebuilt with the table's name every time a day table opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/zazo/data/data_module.h"

namespace zazo {

// The bound of the month queries: the days from the first of the shown
// day's month to 30 days after it (the month itself is kept by Monat).
inline constexpr std::string_view kMonthDays =
    "Datum BETWEEN :Datum - EXTRACT(DAY FROM :Datum) + 1 AND :Datum - EXTRACT(DAY FROM :Datum) + 31";

// The SQL lines of the five queries over day table `table`, in the order
// week, month, year, sick days, working days; `working_days` is the model's
// number of working days per week.
std::vector<std::vector<std::string>> BalanceQueryLines(const std::string& table, int working_days);

// Attaches tblCurr's after-open step (read the model, build, prepare and
// open the five queries) and after-close step (close and unprepare them and
// the general query).
void AttachBalanceHandlers(Tdm& dm);

// The captions of the time-entry page for the current day row (UTF-8).
struct TBalanceCaptions {
  std::string Woche;        // "Wochensaldo KW 12:"
  std::string Monat;        // "Monatssaldo März:"
  std::string Jahr;         // "Jahressaldo 2024:"
  std::string Arbeitstage;  // "Arbeitstage im März:"
  std::string ArbeitstageHtml;  // the last one + " <B><#Arbeitstage></B>"
};
TBalanceCaptions BalanceCaptions(Tdm& dm);

// The German name of month 1..12 ("März"); empty for any other number.
std::string LongMonthName(int month);

}  // namespace zazo
