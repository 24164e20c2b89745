// Working-time models (table modell): the rules of the model table (a new
// model's defaults, the checks and sums before storing, the guard against
// deleting a model in use, the message for a duplicate name) and how the
// current employee's model reaches the settings record.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "apps/zazo/data/data_module.h"

namespace zazo {

// The day prefixes of the model's field names, Monday first.
inline constexpr std::array<std::string_view, 7> DayPrefixes = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// Copies the model of the employee table's current row into the User part
// of the settings record. ModellId becomes -1 first; when no model has the
// employee's number, everything else keeps its value.
void ModellzeitRead(Tdm& dm);

// The time page's lines of the shown employee's model (UTF-8 rich text):
// "Wochenregelarbeitszeit: <b> 40,00 </b>" (the weekly hours with two
// decimals in German form) and "Arbeitszeitmodell: <b> Vollzeit </b>".
struct TModelCaptions {
  std::string WeeklyHours;
  std::string Name;
};
TModelCaptions ModelCaptions(const TUser& user);

// Attaches the handlers of tblModell.
void AttachModelHandlers(Tdm& dm);

// The time of day a time field holds (00:00 when null).
TTimeOfDay TimeOfField(const vedrix::TField& field);

}  // namespace zazo
