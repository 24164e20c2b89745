// The calendar changes of the options page: rows of dates with a day type
// ("Feiertag", "Sondertag"), a name, a category ("Tarifurlaub",
// "Sonderurlaub") and a credit factor, entered in a grid and then written
// into the year's calendar template Y0 and into every employee's day table
// ("Änderungen eintragen"). Also the grid's editing rules, so that the page
// only shows what they decide.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/zazo/data/data_module.h"
#include "apps/zazo/rules/date_time.h"

namespace zazo {

struct TCalendarChange {
  std::optional<TDate> Datum;        // a row without date is left out
  std::string TagArt;                // "", "Feiertag" or "Sondertag" (UTF-8)
  std::string TagName;               // free text (UTF-8)
  std::string TagKategorie;          // "", "Tarifurlaub" or "Sonderurlaub"
  std::optional<double> Anrechnung;  // 0..1000 %, none: the day keeps its factor
};

// The grid's columns and their headers and widths.
inline constexpr const char* kCalendarChangeHeaders[] = {"Datum", "Tag-Art", "Tag-Bezeichnung", "Urlaub/Krank",
                                                         "Anrechnung %"};
inline constexpr int kCalendarChangeWidths[] = {85, 75, 105, 90, 90};
// The lists of the day-type and the category column (an empty entry first).
inline constexpr const char* kDayTypeChoices[] = {"", "Feiertag", "Sondertag"};
inline constexpr const char* kCategoryChoices[] = {"", "Tarifurlaub", "Sonderurlaub"};

inline constexpr const char* kDateCorrectedWarning =
    "Das Datum war außerhalb der gültigen Spanne und wurde korrigiert.";
inline constexpr const char* kDateMissingWarning = "Sie müssen noch ein Datum angeben.";

// The date picker's bounds: a date outside 1 January .. 31 December of
// `year` becomes the nearer bound; true when it was corrected.
bool ClampToYear(TDate& date, int year);
// The day type may be chosen only while the row has no category, and the
// category only while it has no day type.
inline bool DayTypeEditable(const TCalendarChange& row) { return row.TagKategorie.empty(); }
inline bool CategoryEditable(const TCalendarChange& row) { return row.TagArt.empty(); }

// How "Änderungen eintragen" ended.
struct TCalendarChangeReport {
  bool Ran = false;               // false: no row had a date, nothing was done
  std::vector<std::string> Done;  // the tables changed, "Kalendervorlage" then employees' names (UTF-8)
  std::string Stopped;            // the table whose change was refused (and rolled back); empty when all went through
};

// Writes the dated rows into Y0 and then into every employee's day table:
// each row finds its day, takes day type, name and category (empty texts
// stored as null; "Tarifurlaub" also marks the day as leave, any other
// category clears that mark) and the credit factor when given, and is
// posted through the day rule. All rows of one table go in one
// transaction: a refusal of the rule rolls that table back and stops the
// command, telling which tables were done, so it can run again once the day
// is corrected. The session's forced flush and strict change detection are
// off meanwhile; the employee table, its position and the shown day table
// come back afterwards. Ends with "Bearbeitung beendet." when all went
// through.
TCalendarChangeReport ApplyCalendarChanges(Tdm& dm, const std::vector<TCalendarChange>& rows);

}  // namespace zazo
