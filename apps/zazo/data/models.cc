/*
 * Sets defaults, checks and sums for the rows of dm.tblModell, and carries the stored model of the
 * current employee into dm.Defs().User. AttachModelHandlers hooks the anonymous functions to the
 * table's events, so they run when a row is created, posted or deleted. ModelBeforePost writes
 * each day's hours and the weekly total into the row; ModellzeitRead later copies these stored
 * sums instead of working them out again. It relies on LocateStoredModel to place tblModell on the
 * right row first. ModelCaptions then turns the copied values into display text.
 */
#include "apps/zazo/data/models.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <system_error>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/rules/helpers.h"
#include "engine/lib/engine_error.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"

namespace zazo {

namespace {

using vedrix::qt::cbOK;
using vedrix::qt::TMessageKind;
using vedrix::qt::TTaskDialogIcon;

// Builds a day's field name from its prefix, e.g. "Mo" and "Begin" give "MoBegin".
std::string Field(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + std::string(suffix);
}

std::int32_t IntOrZero(const vedrix::TField& field) { return field.IsNull() ? 0 : field.AsInteger(); }

using vedrix::qt::Utf8;

// Begin and End get their values together, so a day the user leaves untouched meets the
// both-or-neither rule that ModelBeforePost enforces.
void NewModel(Tdm& dm) {
  TZazoTable& model = dm.tblModell;
  for (std::string_view p : DayPrefixes) {
    model.FieldByName(Field(p, "Begin")).SetAsDateTime(0);
    model.FieldByName(Field(p, "End")).SetAsDateTime(0);
    model.FieldByName(Field(p, "Pause1")).SetAsInteger(0);
    model.FieldByName(Field(p, "Pause2")).SetAsInteger(0);
  }
  for (const char* name : {"AnrUrlaub", "AnrSamstag", "AnrSonntag", "AnrFeiertag", "AnrSondertag"}) {
    model.FieldByName(name).SetAsFloat(100);
  }
  model.FieldByName("WocheTage").SetAsInteger(5);
}

// Goes through the days in order and stops at the first one refused: the user gets a message, then
// EAbort leaves the handler. The sums of the days before it are already in the record by then, but
// WochenSumme is written only after all seven have passed.
void ModelBeforePost(Tdm& dm) {
  TZazoTable& model = dm.tblModell;
  double total = 0;
  for (std::string_view p : DayPrefixes) {
    const vedrix::TField& begin = model.FieldByName(Field(p, "Begin"));
    const vedrix::TField& end = model.FieldByName(Field(p, "End"));
    // This must be tested on the fields themselves, because TimeOfField turns null into 00:00 and
    // a missing time could no longer be told from midnight.
    if (begin.IsNull() != end.IsNull()) {
      dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Unvollständige Eingabe",
                    "Geben Sie gültige Werte für Arbeitsbeginn und Ende ein am: " + std::string(p),
                    "Oder leeren Sie die entsprechenden Felder.");
      throw vedrix::EAbort();
    }
    const TTimeOfDay b = TimeOfField(begin), e = TimeOfField(end);
    const std::int32_t pauses =
        IntOrZero(model.FieldByName(Field(p, "Pause1"))) + IntOrZero(model.FieldByName(Field(p, "Pause2")));
    const std::int32_t minutes = MinutesBetween(b, e);
    // Both checks run before the throw, so a day that breaks both rules shows both messages.
    bool refused = false;
    if (pauses > minutes) {
      dm.Prompt().Message(TMessageKind::mkError, Utf8("Pause länger als Arbeitszeit! Tag: " + std::string(p)));
      refused = true;
    }
    if (b > e) {
      dm.Prompt().Message(TMessageKind::mkError,
                          Utf8("Arbeitszeit: Beginn gleich oder nach Ende! Tag: " + std::string(p)));
      refused = true;
    }
    if (refused) throw vedrix::EAbort();
    // Hours are decimal, not hours and minutes: 08:00 to 16:20 with a 30 minute pause is 500 - 30
    // = 470 minutes, stored as 7.83.
    const double day_sum = RoundDecimals(2, static_cast<double>(minutes - pauses) / 60.0);
    vedrix::TField& sum = model.FieldByName(Field(p, "Summe"));
    sum.SetAsFloat(RoundDecimals(2, day_sum));
    // The week adds up the rounded day values, so it matches the days shown: five days of 7.83
    // give 39.15, where the exact minutes would give 39.17.
    total += sum.AsFloat();
  }
  model.FieldByName("WochenSumme").SetAsFloat(RoundDecimals(2, total));
}

void ModelBeforeDelete(Tdm& dm) {
  OpenGeneralQuery(dm, {"SELECT MitarbeiterID FROM Mitarbeiter",
                        "WHERE Zeitmodell=" + dm.tblModell.FieldByName("ModellID").AsString()});
  // The answer is kept in a local so that the data module's query is closed before the dialog
  // opens and before the throw.
  const bool in_use = !dm.qry.IsEmpty();
  dm.qry.Close();
  if (in_use) {
    dm.TaskDialog(TTaskDialogIcon::tdiWarning, cbOK, "Löschen nicht möglich",
                  "Dieses Zeitmodell kann nicht gelöscht werden, da es noch bei Mitarbeitern verwendet wird!",
                  "Weisen Sie den betroffenen Mitarbeitern ein anderes Zeitmodell zu.");
    throw vedrix::EAbort();
  }
}

void ModelPostError(Tdm& dm, vedrix::EDatabaseError& error, vedrix::TDataAction& action) {
  // ExplainRequiredField has already shown the message when it answers true, so only the post
  // remains to be ended.
  if (dm.tblModell.ExplainRequiredField(error)) {
    action = vedrix::TDataAction::daAbort;
    return;
  }
  const auto* engine_error = dynamic_cast<const vedrix::EVEDRIXEngineError*>(&error);
  // For an error that is not the engine's, action stays as the caller set it.
  if (engine_error == nullptr) return;
  if (engine_error->ErrorCode() == 9729) {
    dm.Prompt().Message(TMessageKind::mkError,
                        Utf8("Ein Datensatz mit der selben Modell-Bezeichnung existiert bereits! Bitte ändern Sie "
                             "die Modell-Bezeichnung, damit sie eindeutig (nur einmal vorkommend) ist."));
  }
  action = vedrix::TDataAction::daAbort;
}

void ModelAfterOpen(Tdm& dm) {
  for (int i = 0; i < dm.tblModell.Fields().Count(); ++i) {
    vedrix::TField& field = dm.tblModell.Fields()[i];
    if (field.DataType() == vedrix::TFieldType::ftTime) field.SetDisplayFormat("hh:nn");
  }
  // The required fields by the models page's labels, so that a refusal
  // names what the user sees.
  dm.tblModell.SetDisplayLabels({{"ModellName", "Bezeichnung"}, {"WocheTage", "Arbeitstage pro Woche"}});
}

}  // namespace

// The fraction of a date-time value is the time of day, here turned into milliseconds: 0.25 gives
// 21600000, which is 06:00. The absolute value makes -1.25 give 06:00 as well. The remainder at
// the end turns a fraction that rounds up to a full 86400000 into 0, keeping the result below one
// day.
TTimeOfDay TimeOfField(const vedrix::TField& field) {
  if (field.IsNull()) return TTimeOfDay{0};
  const double value = field.AsDateTime();
  const double fraction = std::fabs(value - std::trunc(value));
  return TTimeOfDay{static_cast<std::int64_t>(std::llround(fraction * 86400000.0)) % 86400000};
}

std::optional<std::int32_t> LocateStoredModel(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  TZazoTable& model = dm.tblModell;
  if (!ma.Active() || ma.IsEmpty() || !model.Active()) return std::nullopt;
  const vedrix::TField& employee = ma.FieldByName("MitarbeiterID");
  if (employee.IsNull()) return std::nullopt;
  // His row as stored: the employee table itself, refreshed, would move
  // the shown employee when another program deleted him.
  std::optional<std::int32_t> id;
  // The id stays empty when the row has no Zeitmodell or the callback is not run, and both end in
  // the same "none" below.
  ReadStoredEmployee(dm, employee.AsInteger(), [&id](const vedrix::TDataSet& row) {
    const vedrix::TField& zeitmodell = row.FieldByName("Zeitmodell");
    if (!zeitmodell.IsNull()) id = zeitmodell.AsInteger();
  });
  if (!id) return std::nullopt;
  // The refresh comes before Locate so that the search and the later field reads see current rows.
  // It is left out while a model is being edited or inserted.
  if (model.State() == vedrix::TDataSetState::dsBrowse) model.Refresh();
  if (!model.Locate("ModellID", vedrix::TVariant(*id), 0)) return std::nullopt;
  return id;
}

void ModellzeitRead(Tdm& dm) {
  TUser& user = dm.Defs().User;
  // Nothing of a model read before (another employee's week) may stay when
  // this employee's model is not found.
  user.ModellId = -1;
  user.WDaysTemp = {};
  user.Wochenzeit = 0;
  user.ModellName.clear();
  user.ModellWTage = 0;
  const std::optional<std::int32_t> id = LocateStoredModel(dm);
  if (!id) return;
  TZazoTable& model = dm.tblModell;
  user.ModellId = *id;
  user.Wochenzeit = model.FieldByName("WochenSumme").IsNull() ? 0 : model.FieldByName("WochenSumme").AsFloat();
  user.ModellName = model.FieldByName("ModellName").AsString();
  user.ModellWTage = static_cast<std::uint16_t>(IntOrZero(model.FieldByName("WocheTage")));
  // The index ties both arrays together: WDaysTemp[0] is "Mo" and WDaysTemp[6] is "So", so the
  // order of DayPrefixes must not change on its own.
  for (std::size_t i = 0; i < DayPrefixes.size(); ++i) {
    const std::string_view p = DayPrefixes[i];
    TWorkDay& day = user.WDaysTemp[i];
    day.Begin = TimeOfField(model.FieldByName(Field(p, "Begin")));
    day.End = TimeOfField(model.FieldByName(Field(p, "End")));
    const vedrix::TField& sum = model.FieldByName(Field(p, "Summe"));
    day.Hours = sum.IsNull() ? 0 : sum.AsFloat();
    day.Pause1 = static_cast<std::uint16_t>(IntOrZero(model.FieldByName(Field(p, "Pause1"))));
    day.Pause2 = static_cast<std::uint16_t>(IntOrZero(model.FieldByName(Field(p, "Pause2"))));
  }
}

TModelCaptions ModelCaptions(const TUser& user) {
  char hours[64];
  // std::to_chars ignores the locale and writes a point, which the loop below turns into a comma:
  // 38.5 becomes "38,50". If the number does not fit the buffer, the text is left empty.
  const std::to_chars_result done =
      std::to_chars(std::begin(hours), std::end(hours), user.Wochenzeit, std::chars_format::fixed, 2);
  std::string weekly(hours, done.ec == std::errc() ? done.ptr : hours);
  for (char& c : weekly) {
    if (c == '.') c = ',';
  }
  std::string name;
  // The name is user text inside rich text, so markup characters are escaped: "A<B" becomes
  // "A&lt;B". Going byte by byte is sound after the conversion, since UTF-8 never uses these three
  // values inside a longer character.
  for (const char c : vedrix::Cp1252ToUtf8(user.ModellName)) {
    switch (c) {
      case '<': name += "&lt;"; break;
      case '>': name += "&gt;"; break;
      case '&': name += "&amp;"; break;
      default: name += c;
    }
  }
  return {"Wochenregelarbeitszeit: <b> " + weekly + " </b>", "Arbeitszeitmodell: <b> " + name + " </b>"};
}

// The handlers keep a reference to dm, which must outlive them. Attach them before the table is
// opened, or AfterOpen misses that opening. TMPVTable::OpenTable fills only empty error events, so
// the OnPostError set here stays in place of the default one.
void AttachModelHandlers(Tdm& dm) {
  dm.tblModell.OnNewRecord = [&dm](vedrix::TDataSet&) { NewModel(dm); };
  dm.tblModell.BeforePost = [&dm](vedrix::TDataSet&) { ModelBeforePost(dm); };
  dm.tblModell.BeforeDelete = [&dm](vedrix::TDataSet&) { ModelBeforeDelete(dm); };
  dm.tblModell.OnPostError = [&dm](vedrix::TDataSet&, vedrix::EDatabaseError& error, vedrix::TDataAction& action) {
    ModelPostError(dm, error, action);
  };
  dm.tblModell.AfterOpen = [&dm](vedrix::TDataSet&) { ModelAfterOpen(dm); };
}

}  // namespace zazo
