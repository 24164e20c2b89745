/*
 * Carries out the time page's commands on the row where dm_.tblCurr stands. Commands that write
 * hand a small function to EditAndPost, which passes it to StoreRecord together with the day as it
 * was shown; the navigation commands store nothing. Questions are asked before the store, and any
 * answer but consent ends the command with the day unchanged. EingabeWieVortag has to leave the
 * row to read another, so it captures the shown day before moving.
 */
#include "apps/zazo/ui/time_commands.h"

#include "apps/common/qt_text.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/ui/day_navigation.h"
#include "platform/exceptions.h"

namespace zazo::ui {

namespace {

using vedrix::TField;
constexpr double kMsPerDay = 86400000.0;

// Writes the time as a fraction of a day: 06:00 is 21600000 ms, and 21600000 / 86400000 gives
// 0.25. No value clears the field, so a missing time stays distinct from 00:00.
void SetTime(TField& field, const std::optional<TTimeOfDay>& time) {
  if (time) {
    field.SetAsDateTime(static_cast<double>(time->count()) / kMsPerDay);
  } else {
    field.Clear();
  }
}

void SetInt(TField& field, const std::optional<std::int32_t>& value) {
  if (value) {
    field.SetAsInteger(*value);
  } else {
    field.Clear();
  }
}

std::optional<TTimeOfDay> TimeOf(const TField& field) {
  if (field.IsNull()) return std::nullopt;
  return TimeOfField(field);
}

std::optional<std::int32_t> IntOf(const TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsInteger();
}

}  // namespace

// Returns true only when StoreRecord reports Stored; an inactive or empty table gives false at
// once. When `shown` is null the row is captured here, which is right only if the table has not
// moved since the page displayed it.
template <class Change>
bool TTimeCommands::EditAndPost(Change change, TDayKind kind, const TShownRecord* shown) {
  TZazoTable& day = dm_.tblCurr;
  if (!day.Active() || day.IsEmpty()) return false;
  // The day as the page shows it now, unless the caller took it before it
  // moved the table.
  const TShownRecord now = shown == nullptr ? TShownRecord::Of(day) : TShownRecord{};
  return StoreRecord(day, shown == nullptr ? now : *shown, [&change, kind](TMPVTable& row) {
           // Offered only for a day without category: one the row has now
           // (entered while the page edited it) ends the command.
           if (kind == TDayKind::WithoutCategory && !row.FieldByName("TagKategorie").IsNull()) {
             // The edit is cancelled before throwing, so the row does not stay in edit when the
             // exception leaves.
             row.Cancel();
             throw vedrix::EAbort();
           }
           change(static_cast<TZazoTable&>(row));
         }) == TStoreResult::Stored;
}

void TTimeCommands::Heute() {
  if (TodayInOpenYear(dm_)) {
    LocateDay(dm_, dm_.Clock().Today());
    return;
  }
  dm_.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiError, vedrix::qt::cbOK, "Fehler",
                 "Das aktuelle Datum liegt nicht in diesem Jahrgang.", "Anzeige ist nicht möglich.");
}

void TTimeCommands::WocheVor() {
  if (dm_.tblCurr.Active() && !dm_.tblCurr.IsEmpty()) WeekForward(dm_);
}

void TTimeCommands::WocheZurueck() {
  if (dm_.tblCurr.Active() && !dm_.tblCurr.IsEmpty()) WeekBack(dm_);
}

void TTimeCommands::Standardeingabe() {
  if (!dm_.tblCurr.Active() || dm_.tblCurr.IsEmpty()) return;
  // iso_encoding runs from 1 for Monday to 7 for Sunday while WDaysTemp counts from 0, so a
  // Wednesday gives 3 and reads entry 2.
  const unsigned iso = std::chrono::weekday{std::chrono::sys_days{CurrentDay(dm_)}}.iso_encoding();
  // The model as stored now, not as the page read it when it was entered.
  ModellzeitRead(dm_);
  const TWorkDay w = dm_.Defs().User.WDaysTemp[iso - 1];
  if (w.Begin <= TTimeOfDay{0}) return;  // a free day of the model
  EditAndPost([&w](TZazoTable& day) {
    SetTime(day.FieldByName("Arbeitsbeginn"), w.Begin);
    SetTime(day.FieldByName("Arbeitsende"), w.End);
    day.FieldByName("SollArbeitszeit").SetAsFloat(w.Hours);
    day.FieldByName("Pause1").SetAsInteger(w.Pause1);
    day.FieldByName("Pause2").SetAsInteger(w.Pause2);
  }, TDayKind::WithoutCategory);
}

// Sets Urlaubstag to 1 beside the category; Sonderurlaub and Krankentag write the category alone.
void TTimeCommands::Tarifurlaub() {
  EditAndPost([](TZazoTable& day) {
    day.FieldByName("TagKategorie").SetAsString("Tarifurlaub");
    day.FieldByName("Urlaubstag").SetAsInteger(1);
  }, TDayKind::WithoutCategory);
}

void TTimeCommands::Sonderurlaub() {
  EditAndPost([](TZazoTable& day) { day.FieldByName("TagKategorie").SetAsString("Sonderurlaub"); },
              TDayKind::WithoutCategory);
}

void TTimeCommands::Krankentag() {
  EditAndPost([](TZazoTable& day) { day.FieldByName("TagKategorie").SetAsString("Krank"); },
              TDayKind::WithoutCategory);
}

// The store below uses kind Any, so a day that already has a category can be marked too.
void TTimeCommands::MarkDay(const char* tag_art) {
  if (!dm_.tblCurr.Active() || dm_.tblCurr.IsEmpty()) return;
  std::string& remembered = dm_.Defs().User.Tagname;
  QString name = vedrix::qt::FromAnsi(remembered);
  if (!dm_.Prompt().Input(QStringLiteral("Tag-Bezeichnung"), QStringLiteral("Geben Sie eine Tag-Bezeichnung an:"),
                          name)) {
    return;
  }
  // Remembered before the store, so the name is offered next time even if the day is not stored;
  // cancelling the prompt keeps the old one.
  remembered = vedrix::qt::ToAnsi(name);
  EditAndPost([&](TZazoTable& day) {
    day.FieldByName("TagArt").SetAsString(tag_art);
    // An empty name leaves the field null, never an empty text.
    if (remembered.empty()) {
      day.FieldByName("TagName").Clear();
    } else {
      day.FieldByName("TagName").SetAsString(remembered);
    }
  });
}

void TTimeCommands::Feiertag() { MarkDay("Feiertag"); }
void TTimeCommands::Sondertag() { MarkDay("Sondertag"); }

void TTimeCommands::Ruecksetzen() {
  if (!dm_.tblCurr.Active() || dm_.tblCurr.IsEmpty()) return;
  if (dm_.Prompt().Confirm(vedrix::qt::TMessageKind::mkConfirmation,
                           QString::fromUtf8("Tag zurücksetzen? Alle Eintragungen des Tages werden gelöscht.")) !=
      vedrix::qt::mrYes) {
    return;
  }
  // Kind Any lets a day with a category be reset too. AbwesendArbeitszeit becomes false rather
  // than null, and Anrechnung is not among the cleared fields.
  EditAndPost([](TZazoTable& day) {
    for (const char* name : {"TagArt", "TagName", "TagKategorie", "Arbeitsbeginn", "Arbeitsende", "AbwesendBeginn",
                             "AbwesendEnde"}) {
      day.FieldByName(name).Clear();
    }
    day.FieldByName("AbwesendArbeitszeit").SetAsBoolean(false);
    for (const char* name : {"Pause1", "Pause2", "SaldoArbeitszeit", "IstArbeitszeit", "SollArbeitszeit",
                             "TagBemerkung", "Urlaubstag"}) {
      day.FieldByName(name).Clear();
    }
  });
}

void TTimeCommands::AbwesenheitRuecksetzen() {
  if (!dm_.tblCurr.Active() || dm_.tblCurr.IsEmpty()) return;
  if (dm_.Prompt().Confirm(vedrix::qt::TMessageKind::mkConfirmation, QString::fromUtf8("Abwesenheit zurücksetzen?")) !=
      vedrix::qt::mrYes) {
    return;
  }
  EditAndPost([](TZazoTable& day) {
    day.FieldByName("AbwesendBeginn").Clear();
    day.FieldByName("AbwesendEnde").Clear();
    day.FieldByName("AbwesendArbeitszeit").SetAsBoolean(false);
  }, TDayKind::WithoutCategory);
}

// Reads the previous row into a buffer, returns to the day and writes the buffer there. TagArt,
// TagName, TagKategorie and Urlaubstag are not copied, so the previous day's marking does not
// carry over.
void TTimeCommands::EingabeWieVortag() {
  TZazoTable& day = dm_.tblCurr;
  if (!day.Active() || day.IsEmpty()) return;
  day.Browse(true);
  // The day as the page shows it, before the table moves and reads it anew.
  const TShownRecord shown = TShownRecord::Of(day);
  // Controls stay off while the table steps back and forth, and each way out has to enable them
  // again: the early return, the catch and the normal end.
  day.DisableControls();
  try {
    day.Prior();
    // Relies on Bof being true only when Prior found no earlier row: from the second day Prior
    // lands on the first, and that day must still be copied.
    if (day.Bof()) {
      // The first day of the year has no previous day.
      day.EnableControls();
      return;
    }
    // The previous day as stored now, not as the table last read it.
    day.Refresh();
    TVortagTemp temp;
    temp.Beginn = TimeOf(day.FieldByName("Arbeitsbeginn"));
    temp.Ende = TimeOf(day.FieldByName("Arbeitsende"));
    temp.Pause1 = IntOf(day.FieldByName("Pause1"));
    temp.Pause2 = IntOf(day.FieldByName("Pause2"));
    temp.AbwesendBeginn = TimeOf(day.FieldByName("AbwesendBeginn"));
    temp.AbwesendEnde = TimeOf(day.FieldByName("AbwesendEnde"));
    const TField& counts = day.FieldByName("AbwesendArbeitszeit");
    temp.IstArbeit = !counts.IsNull() && counts.AsBoolean();
    const TField& target = day.FieldByName("SollArbeitszeit");
    temp.SollArbeit = target.IsNull() ? 0 : target.AsFloat();
    const TField& remark = day.FieldByName("TagBemerkung");
    temp.BemerkungNull = remark.IsNull();
    temp.Bemerkung = remark.AsString();
    // Kept before the store, so Vortag() returns this buffer even when the day is not stored.
    vortag_ = temp;
    day.Next();
    // `shown` is passed because a capture made now would describe the row as read after the move,
    // and a change by another program could go unnoticed.
    EditAndPost([&temp](TZazoTable& row) {
      SetTime(row.FieldByName("Arbeitsbeginn"), temp.Beginn);
      SetTime(row.FieldByName("Arbeitsende"), temp.Ende);
      SetInt(row.FieldByName("Pause1"), temp.Pause1);
      SetInt(row.FieldByName("Pause2"), temp.Pause2);
      SetTime(row.FieldByName("AbwesendBeginn"), temp.AbwesendBeginn);
      SetTime(row.FieldByName("AbwesendEnde"), temp.AbwesendEnde);
      row.FieldByName("AbwesendArbeitszeit").SetAsBoolean(temp.IstArbeit);
      row.FieldByName("SollArbeitszeit").SetAsFloat(temp.SollArbeit);
      if (temp.BemerkungNull) {
        row.FieldByName("TagBemerkung").Clear();
      } else {
        row.FieldByName("TagBemerkung").SetAsString(temp.Bemerkung);
      }
    }, TDayKind::WithoutCategory, &shown);
  } catch (...) {
    day.EnableControls();
    throw;
  }
  day.EnableControls();
}

}  // namespace zazo::ui
