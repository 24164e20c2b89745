// Moving the shown day table by date, without widgets: to a day with its
// week in view, a week forward and back. The day table (tblCurr) is in date
// order; rows are found by their date through its index.
#pragma once

#include "apps/zazo/data/data_module.h"

namespace zazo::ui {

// Finds the row of `date` by key; false (and no move) when there is none.
bool FindDay(Tdm& dm, TDate date);

// Positions the day table on `date` so that its week is in view: the row
// of the week's Monday (1 January when that Monday lies in the previous
// year) is found first, then, unless that is within three days of the
// year's end, the row three days later, and from there the table moves to
// `date`. When the first row is not found nothing moves; when `date` is not
// in the open year the table stays on its first day.
void LocateDay(Tdm& dm, TDate date);

// "Woche vor": to the Monday (or, when that stays within the year, the
// Thursday) of the week seven days after the current row; nothing moves
// when that row is not in the table.
void WeekForward(Tdm& dm);
// "Woche zurück": to the Monday, then the Thursday, of the week seven days
// before the current row, each only when its row exists.
void WeekBack(Tdm& dm);

// Whether the open year is the current year of the clock (compared as
// text without regard to case).
bool TodayInOpenYear(Tdm& dm);

// The date of the current day row.
TDate CurrentDay(Tdm& dm);

}  // namespace zazo::ui
