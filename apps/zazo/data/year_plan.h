// The year plan: the shown employee's day table as 12 months of up to 31
// days, each day with its short weekday name, its row key and the kind of
// day that gives its colour; the row of a day of the plan, and leave
// toggled on a day. Widget-free: the page paints what it gets here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/zazo/data/data_module.h"
#include "apps/zazo/rules/date_time.h"

namespace zazo {

// The kinds of day by colour, lowest precedence first: a later kind that
// applies wins.
enum class TDayKind { Normal, Weekend, Feiertag, Tarifurlaub, Sonderurlaub, Krank, Sondertag };

// The kind of a day row: Saturday and Sunday (WTNr 6, 7) are weekend; then
// each overriding the previous, TagArt "Feiertag", TagKategorie
// "Tarifurlaub", "Sonderurlaub", "Krank", TagArt "Sondertag" (exact).
TDayKind DayKindOf(std::int32_t wt_nr, std::string_view tag_art, std::string_view tag_kategorie);

struct TYearPlanCell {
  std::string WTKurz;      // UTF-8; empty where the month has no such day
  std::int32_t TagID = 0;  // 0: no day
  TDayKind Kind = TDayKind::Normal;
  // What the double-click decides from, as the plan read it.
  bool Leave = false;                       // Urlaubstag set
  std::optional<std::string> TagKategorie;  // Windows-1252; nullopt for null
};

struct TYearPlan {
  std::array<std::array<TYearPlanCell, 31>, 12> Cells;  // [month - 1][day - 1]
  // The day of the day table's current row when the plan was filled.
  int CurrentMonth = 1;
  int CurrentDay = 1;
  // The day table the plan was filled from; empty for an empty plan.
  std::string Table;
};

// Fills the plan from tblCurr; the table's position is kept by bookmark and
// restored, its controls disabled meanwhile. An empty plan when no day
// table is open.
TYearPlan FillYearPlan(Tdm& dm);

// Moves tblCurr to the row `tag_id` and answers its date; none when there
// is no such row. (The page then puts that day's week in view.)
// With `table` given, only while tblCurr is that table (the one the user
// sees): none otherwise.
std::optional<TDate> LocateTagID(Tdm& dm, std::int32_t tag_id, std::string_view table = {});

enum class TLeaveToggle { Added, Removed, Refused, NotFound, Changed };

// A double-click on the plan: a day without leave mark becomes a leave day
// (Urlaubstag 1, TagKategorie "Tarifurlaub"), a leave day loses both; the
// row is posted through the day rule. A refusal of the edit or of the post
// (shown already) answers Refused and leaves no edit; after any other
// failure no edit stays either, and the failure passes on. With `table` given, nothing is written unless tblCurr
// is that table: the days of every day table carry the same keys, so a plan
// of one employee must never write into another's (NotFound).
// The toggle is decided from `shown` (the cell as the plan shows it): when
// the row as stored differs from it (another program changed the day since
// the plan was filled), the user is told, nothing is stored and the answer
// is Changed (the page fills the plan anew). Without `shown` the row as
// located decides.
TLeaveToggle ToggleLeave(Tdm& dm, std::int32_t tag_id, std::string_view table = {},
                         const TYearPlanCell* shown = nullptr);

}  // namespace zazo
