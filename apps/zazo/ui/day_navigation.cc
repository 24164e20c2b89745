#include "apps/zazo/ui/day_navigation.h"

#include "platform/ansi_text.h"

namespace zazo::ui {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

sys_days MondayOf(sys_days day) {
  const unsigned iso = std::chrono::weekday{day}.iso_encoding();
  return day - days{iso - 1};
}

sys_days YearEnd(sys_days day) { return sys_days{TDate{day}.year() / std::chrono::December / 31}; }

// Keeps the day table's data sources quiet while it moves in steps, so that
// the balance queries and the page follow only the row it ends on.
class TQuietMoves {
 public:
  explicit TQuietMoves(TZazoTable& table) : table_(table) { table_.DisableControls(); }
  ~TQuietMoves() { table_.EnableControls(); }
  TQuietMoves(const TQuietMoves&) = delete;
  TQuietMoves& operator=(const TQuietMoves&) = delete;

 private:
  TZazoTable& table_;
};

int DayOfYear(sys_days day) {
  return static_cast<int>((day - sys_days{TDate{day}.year() / std::chrono::January / 1}).count());
}

}  // namespace

bool FindDay(Tdm& dm, TDate date) {
  TZazoTable& day = dm.tblCurr;
  if (!day.Active()) return false;
  return day.FindKey({vedrix::TVariant::DateTime(DateNumber(date))});
}

TDate CurrentDay(Tdm& dm) { return DateOfNumber(dm.tblCurr.FieldByName("Datum").AsDateTime()); }

void LocateDay(Tdm& dm, TDate date) {
  TZazoTable& table = dm.tblCurr;
  if (!table.Active()) return;
  const sys_days d{date};
  if (std::to_string(static_cast<int>(date.year())) != dm.Defs().App.Jahrgang) {
    // Another year is open: no row of that date exists here.
    table.First();
    return;
  }
  sys_days s = MondayOf(d);
  if (TDate{s}.year() != date.year()) s = sys_days{date.year() / std::chrono::January / 1};
  const TQuietMoves quiet(table);
  if (!FindDay(dm, TDate{s})) return;
  if (s + days{3} < YearEnd(s)) {
    s += days{3};
    if (!FindDay(dm, TDate{s})) return;
  }
  table.MoveBy(DayOfYear(d) - DayOfYear(s));
}

void WeekForward(Tdm& dm) {
  const sys_days d = sys_days{CurrentDay(dm)} + days{7};
  sys_days s = MondayOf(d);
  if (s + days{3} < YearEnd(s)) s += days{3};
  // Quiet while the key is looked for: the search fills its key into the
  // table's fields first, and a miss (no row in the next year) would leave
  // the captions showing that half-empty key instead of the day that stays.
  const TQuietMoves quiet(dm.tblCurr);
  FindDay(dm, TDate{s});
}

void WeekBack(Tdm& dm) {
  const sys_days d = sys_days{CurrentDay(dm)} - days{7};
  const sys_days s = MondayOf(d);
  const TQuietMoves quiet(dm.tblCurr);
  FindDay(dm, TDate{s});
  FindDay(dm, TDate{s + days{3}});
}

bool TodayInOpenYear(Tdm& dm) {
  return vedrix::AnsiSameText(std::to_string(dm.Clock().CurrentYear()), dm.Defs().App.Jahrgang);
}

}  // namespace zazo::ui
