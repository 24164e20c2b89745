/*
 * Turns the open day table into a month grid and carries a click on that grid back to a table row.
 * FillYearPlan walks tblCurr once and copies each row into a cell, along with the leave mark and
 * category that ToggleLeave later holds against the stored row. LocateTagID and ToggleLeave find
 * the row again by its TagID, after checking that tblCurr still is the table the caller names. All
 * of them move the one cursor of dm.tblCurr; only filling puts it back.
 */
#include "apps/zazo/data/year_plan.h"

#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/record_store.h"
#include "apps/zazo/rules/holidays.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"

namespace zazo {

TDayKind DayKindOf(std::int32_t wt_nr, std::string_view tag_art, std::string_view tag_kategorie) {
  TDayKind kind = TDayKind::Normal;
  // The order of these tests is the precedence, so they must not become an else-if chain. A
  // Saturday (6) with TagArt "Feiertag" and TagKategorie "Krank" passes through Weekend and
  // Feiertag and ends as Krank.
  if (wt_nr == 6 || wt_nr == 7) kind = TDayKind::Weekend;
  if (tag_art == "Feiertag") kind = TDayKind::Feiertag;
  if (tag_kategorie == "Tarifurlaub") kind = TDayKind::Tarifurlaub;
  if (tag_kategorie == "Sonderurlaub") kind = TDayKind::Sonderurlaub;
  if (tag_kategorie == "Krank") kind = TDayKind::Krank;
  if (tag_art == "Sondertag") kind = TDayKind::Sondertag;
  return kind;
}

TYearPlan FillYearPlan(Tdm& dm) {
  TYearPlan plan;
  TZazoTable& day = dm.tblCurr;
  if (!day.Active() || day.IsEmpty()) return plan;
  day.Browse(true);
  plan.Table = day.TableName();
  const vedrix::TBookmark mark = day.GetBookmark();
  // Read before the walk below, while the cursor still stands on the row the user had.
  const vedrix::TField& datum = day.FieldByName("Datum");
  if (!datum.IsNull()) {
    const TDate current = DateOfNumber(datum.AsDateTime());
    plan.CurrentMonth = static_cast<int>(static_cast<unsigned>(current.month()));
    plan.CurrentDay = static_cast<int>(static_cast<unsigned>(current.day()));
  }
  day.DisableControls();
  try {
    const vedrix::TField& monat = day.FieldByName("Monat");
    const vedrix::TField& wt_kurz = day.FieldByName("WTKurz");
    const vedrix::TField& tag_id = day.FieldByName("TagID");
    const vedrix::TField& wt_nr = day.FieldByName("WTNr");
    const vedrix::TField& tag_art = day.FieldByName("TagArt");
    const vedrix::TField& kategorie = day.FieldByName("TagKategorie");
    const vedrix::TField& leave = day.FieldByName("Urlaubstag");
    int month = 0;
    int column = 0;
    for (day.First(); !day.Eof(); day.Next()) {
      const int row_month = monat.AsInteger();
      // The column counts rows and is not taken from the date, so the rows must come in date order
      // without gaps: the third row of January lands in Cells[0][2].
      if (row_month > month) {
        month = row_month;
        column = 0;
      }
      ++column;
      // Keeps the indexes within 0..11 and 0..30; a surplus row is passed over.
      if (month < 1 || month > 12 || column > 31) continue;
      TYearPlanCell& cell = plan.Cells[static_cast<std::size_t>(month - 1)][static_cast<std::size_t>(column - 1)];
      cell.WTKurz = vedrix::Cp1252ToUtf8(wt_kurz.AsString());
      cell.TagID = tag_id.AsInteger();
      cell.Kind = DayKindOf(wt_nr.IsNull() ? 0 : wt_nr.AsInteger(), tag_art.AsString(), kategorie.AsString());
      cell.Leave = !leave.IsNull();
      cell.TagKategorie = ShownValue(kategorie);
    }
  } catch (...) {
    // The same two steps as on the normal way out, so a failed read neither moves the user's row
    // nor leaves the controls disabled.
    day.GotoBookmark(mark);
    day.EnableControls();
    throw;
  }
  day.GotoBookmark(mark);
  day.EnableControls();
  return plan;
}

namespace {

bool IsShownTable(const TZazoTable& day, std::string_view table) {
  return day.Active() && (table.empty() || day.TableName() == table);
}

}  // namespace

std::optional<TDate> LocateTagID(Tdm& dm, std::int32_t tag_id, std::string_view table) {
  TZazoTable& day = dm.tblCurr;
  // 0 is the TagID of a cell without a day, so it is turned away before any search.
  if (!IsShownTable(day, table) || tag_id <= 0) return std::nullopt;
  day.Browse(true);
  if (!day.Locate("TagID", vedrix::TVariant(static_cast<int>(tag_id)), 0)) return std::nullopt;
  const vedrix::TField& datum = day.FieldByName("Datum");
  if (datum.IsNull()) return std::nullopt;
  return DateOfNumber(datum.AsDateTime());
}

TLeaveToggle ToggleLeave(Tdm& dm, std::int32_t tag_id, std::string_view table, const TYearPlanCell* shown) {
  TZazoTable& day = dm.tblCurr;
  if (!IsShownTable(day, table) || tag_id <= 0) return TLeaveToggle::NotFound;
  day.Browse(true);
  if (!day.Locate("TagID", vedrix::TVariant(static_cast<int>(tag_id)), 0)) return TLeaveToggle::NotFound;
  // Decided from the cell the user sees, checked against the row as stored.
  TShownRecord expected;
  // Without a shown cell the located row decides by its own mark.
  bool add = day.FieldByName("Urlaubstag").IsNull();
  if (shown != nullptr) {
    // From here the cell decides, and its values become what the stored row must still hold.
    // Adding also expects an empty Urlaubstag; removing compares the category alone.
    add = !shown->Leave;
    expected.Add("TagKategorie", shown->TagKategorie);
    if (add) expected.Add("Urlaubstag", std::nullopt);
  }
  switch (StoreRecord(
      day, expected,
      [add](TMPVTable& row) {
        if (add) {
          row.FieldByName("Urlaubstag").SetAsInteger(1);
          row.FieldByName("TagKategorie").SetAsString("Tarifurlaub");
        } else {
          row.FieldByName("TagKategorie").Clear();
          row.FieldByName("Urlaubstag").Clear();
        }
      },
      true)) {
    case TStoreResult::Stored:
      return add ? TLeaveToggle::Added : TLeaveToggle::Removed;
    case TStoreResult::Changed:
      return TLeaveToggle::Changed;
    case TStoreResult::Refused:
      break;
  }
  return TLeaveToggle::Refused;
}

}  // namespace zazo
