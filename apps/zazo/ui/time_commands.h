// The commands of the time page, without widgets: each edits the current
// day row of the shown day table and posts it, so the day rule checks and
// computes the change; a refusal of the rule (shown by the rule) leaves the
// row in edit with the command's values for the user to correct or cancel.
// Questions go through the data module's prompt.
#pragma once

#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/record_store.h"

namespace zazo::ui {

// The copy buffer of "Eingabe wie Vortag": one day's entries, nulls kept.
struct TVortagTemp {
  std::optional<TTimeOfDay> Beginn, Ende, AbwesendBeginn, AbwesendEnde;
  std::optional<std::int32_t> Pause1, Pause2;
  bool IstArbeit = false;
  double SollArbeit = 0;  // a null target is copied as 0
  std::string Bemerkung;
  bool BemerkungNull = true;
};

class TTimeCommands {
 public:
  explicit TTimeCommands(Tdm& dm) : dm_(dm) {}

  // "Heute": today's week in view, or the error that today lies in another
  // year.
  void Heute();
  void WocheVor();
  void WocheZurueck();
  // The model's times and target of the day's weekday; nothing on a free
  // day of the model (its begin 00:00).
  void Standardeingabe();
  void Tarifurlaub();
  void Sonderurlaub();
  void Krankentag();
  // Ask for the day's name (prefilled with the last one) and mark the day.
  void Feiertag();
  void Sondertag();
  // After a Yes: clear every entry of the day (the credit factor stays).
  void Ruecksetzen();
  // After a Yes: clear the absence.
  void AbwesenheitRuecksetzen();
  // Copies the previous day's entries onto the current day; on the first
  // day of the year, which has no previous day, nothing changes.
  void EingabeWieVortag();

  // The last copy buffer "Eingabe wie Vortag" filled.
  const TVortagTemp& Vortag() const { return vortag_; }

 private:
  // Stores `change` on the day row through StoreRecord, checked against
  // the day as the page shows it (or `shown`, taken before the table
  // moved): a day another program changed since is shown anew and nothing
  // is stored. False when nothing was stored; a post the rule refused
  // leaves the row in edit. The commands of kind WithoutCategory are those
  // the page offers only for a day without category.
  enum class TDayKind { Any, WithoutCategory };
  template <class Change>
  bool EditAndPost(Change change, TDayKind kind = TDayKind::Any, const TShownRecord* shown = nullptr);
  void MarkDay(const char* tag_art);

  Tdm& dm_;
  TVortagTemp vortag_;
};

}  // namespace zazo::ui
