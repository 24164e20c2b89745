// Working-time models (table modell): the rules of the model table (a new
// model's defaults, the checks and sums before storing, the guard against
// deleting a model in use, the message for a duplicate name) and how the
// current employee's model reaches the settings record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/zazo/data/data_module.h"

namespace zazo {

// The day prefixes of the model's field names, Monday first.
inline constexpr std::array<std::string_view, 7> DayPrefixes = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// Moves tblModell to the model of the employee table's current row as both
// are stored now (another program may have changed the model or moved him
// to another since this program read either table) and answers its number;
// none when he has no model, no row any more, or his model is gone.
std::optional<std::int32_t> LocateStoredModel(Tdm& dm);

// Copies the model of the employee table's current row, as stored now
// (LocateStoredModel), into the User part of the settings record. ModellId
// becomes -1 and the other model values are cleared first, so nothing of
// another employee's model stays when none is found.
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
