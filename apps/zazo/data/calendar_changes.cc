/*
 * Writes a list of dated day changes into the calendar template and then into each employee's day
 * table. ApplyCalendarChanges opens these tables one after another in the shared tblCurr and lets
 * ApplyToDayTable change each in its own transaction. The first refusal stops the walk, but tables
 * already committed keep their changes. The employee table's handler, filter and position are set
 * aside for the walk and put back on every way out.
 */
#include "apps/zazo/data/calendar_changes.h"

#include <chrono>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/employees.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"

namespace zazo {

namespace {

using vedrix::qt::TMessageKind;

using vedrix::qt::Utf8;

// Empty text becomes null because the working-days query counts only days whose TagArt IS NULL.
void SetText(vedrix::TField& field, const std::string& utf8) {
  if (utf8.empty()) {
    field.Clear();
  } else {
    field.SetAsString(Ansi(utf8));
  }
}

// Applies the rows to the day table open in tblCurr, in one transaction.
// False when the day rule refused a row (it has said why): nothing of this
// table changed. Other failures roll back and pass on.
bool ApplyToDayTable(Tdm& dm, const std::vector<TCalendarChange>& rows) {
  TZazoTable& day = dm.tblCurr;
  const std::vector<std::string> tables{day.TableName()};
  dm.DBDatabase.StartTransaction(&tables);
  const auto roll_back = [&] {
    // A refused Post leaves the row in edit state, so the edit is dropped before the rollback.
    // Refresh then rereads the rows as they were.
    if (day.State() == vedrix::TDataSetState::dsEdit) day.Cancel();
    if (dm.DBDatabase.InTransaction()) dm.DBDatabase.Rollback();
    day.Refresh();
  };
  try {
    for (const TCalendarChange& row : rows) {
      if (!row.Datum) continue;
      // A date the table does not hold is passed over and does not count as a refusal.
      if (!day.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(*row.Datum)), 0)) continue;
      day.Edit();
      SetText(day.FieldByName("TagArt"), row.TagArt);
      SetText(day.FieldByName("TagName"), row.TagName);
      SetText(day.FieldByName("TagKategorie"), row.TagKategorie);
      // Leave entered here counts as leave, as the time page's command
      // marks it.
      if (row.TagKategorie == "Tarifurlaub") {
        day.FieldByName("Urlaubstag").SetAsInteger(1);
      } else {
        // Null, not 0: the year query uses COUNT(Urlaubstag), which would count a 0 as a leave
        // day.
        day.FieldByName("Urlaubstag").Clear();
      }
      // With two rows for one date the later texts win, but a factor of 50 from the first stays if
      // the second gives none.
      if (row.Anrechnung) day.FieldByName("Anrechnung").SetAsFloat(*row.Anrechnung);
      day.Post();
    }
    dm.DBDatabase.Commit(true);
  } catch (const vedrix::EAbort&) {
    // EAbort is the silent refusal: the user has been told, so it becomes a plain false.
    roll_back();
    return false;
  } catch (...) {
    roll_back();
    throw;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string EmployeeLabel(const TZazoTable& ma) {
  const std::string name = vedrix::Cp1252ToUtf8(ma.FieldByName("Name").AsString());
  const std::string first = vedrix::Cp1252ToUtf8(ma.FieldByName("Vorname").AsString());
  return first.empty() ? name : name + " " + first;
}

}  // namespace

// For 2024, 3 January 2025 becomes 31 December 2024 and gives true; the bounds themselves pass
// unchanged.
bool ClampToYear(TDate& date, int year) {
  using namespace std::chrono;
  const TDate first{std::chrono::year{year} / January / 1};
  const TDate last{std::chrono::year{year} / December / 31};
  if (sys_days{date} < sys_days{first}) {
    date = first;
    return true;
  }
  if (sys_days{date} > sys_days{last}) {
    date = last;
    return true;
  }
  return false;
}

TCalendarChangeReport ApplyCalendarChanges(Tdm& dm, const std::vector<TCalendarChange>& rows) {
  TCalendarChangeReport report;
  bool any = false;
  for (const TCalendarChange& row : rows) any = any || row.Datum.has_value();
  if (!any) return report;
  report.Ran = true;

  TSessionOptionsGuard options(dm);
  TZazoTable& ma = dm.tblMA;
  const auto handler = ma.AfterScroll;
  const bool filtered = ma.Filtered();
  const vedrix::TBookmark mark = ma.Active() && !ma.IsEmpty() ? ma.GetBookmark() : vedrix::TBookmark{};
  ma.DisableControls();
  // Detached so that moving through the employees does not run it; the loop calls
  // EmployeeAfterScroll itself.
  ma.AfterScroll = nullptr;
  const auto restore = [&] {
    ma.AfterScroll = handler;
    try {
      if (ma.Active()) {
        // The filter comes back before the bookmark, so the position is set within the filtered
        // rows.
        if (filtered) ma.SetFiltered(true);
        if (!mark.empty()) ma.GotoBookmark(mark);
      }
    } catch (const std::exception&) {
      // The employee went meanwhile: the table stays where it is.
    }
    ma.EnableControls();
    // The shown day table follows the current employee again.
    dm.tblCurr.Close();
    if (ma.Active() && !ma.IsEmpty()) EmployeeAfterScroll(dm);
  };
  try {
    dm.tblCurr.Close();
    // The template goes first, so a row refused there stops the command before any employee's
    // table is touched.
    dm.tblCurr.SetTableName("Y0");
    dm.OpenTable(dm.tblCurr);
    if (!dm.tblCurr.Active()) {
      report.Stopped = "Kalendervorlage";
    } else if (!ApplyToDayTable(dm, rows)) {
      report.Stopped = "Kalendervorlage";
    } else {
      report.Done.push_back("Kalendervorlage");
      // Employees hidden by the filter must get the changes too.
      if (filtered) ma.SetFiltered(false);
      for (ma.First(); !ma.Eof(); ma.Next()) {
        const std::string label = EmployeeLabel(ma);
        EmployeeAfterScroll(dm);
        if (!dm.tblCurr.Active() || !ApplyToDayTable(dm, rows)) {
          // With employees A, B and C and a refusal at B, Done holds the template and A, Stopped
          // is B, and C is never opened.
          report.Stopped = label;
          break;
        }
        report.Done.push_back(label);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  // Restored before the message, so the page behind the dialog shows the current employee again.
  restore();
  if (report.Stopped.empty()) {
    dm.Prompt().Message(TMessageKind::mkInformation, Utf8("Bearbeitung beendet."));
  } else {
    const std::string done = report.Done.empty() ? "keine" : Joined(report.Done);
    dm.Prompt().Message(TMessageKind::mkWarning,
                        Utf8("Die Änderungen wurden nicht vollständig eingetragen. Eingetragen: " + done +
                             ". Abgebrochen bei: " + report.Stopped +
                             " (dort und danach ist nichts geändert). Korrigieren Sie den Tag und führen Sie "
                             "\"Änderungen eintragen\" erneut aus."));
  }
  return report;
}

}  // namespace zazo
