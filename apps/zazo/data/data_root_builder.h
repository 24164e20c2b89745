// Builds a data root as zazo finds it delivered: the system table
// "mv-zazo.dat" that marks the folder, the folders Reports, Ausgabe, Listen
// and Service, and a year folder with its settings table db, the employees
// (mitarbeiter) and working-time models (modell), all three enciphered with
// the program's table password, the calendar template Y0 and the day tables
// of the employees. Tests, benchmarks and the README's example use it.
//
// The indexes of the three tables: db by id; mitarbeiter by MitarbeiterID,
// "LoginName_sx" (unique login name) and "Name_sx"; modell by ModellID and
// "ModellName_sx" (unique model name).
//
// The process-wide objects of the component layer must exist; the builder
// works in a session of its own, which it ends before it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zazo {

struct TDataRootPlan {
  std::string Folder{};       // the data root (Windows-1252); made when missing
  int Year = 2024;            // the year folder to make
  int Employees = 1;          // employees 1..N; employee 1 is the administrator
  bool DayTables = true;      // make Y0 and the employees' day tables
  std::optional<std::int32_t> BLand = std::nullopt;  // the settings row's federal state; none: null
  std::int32_t DBVersion = 1;
  // The settings row's colours, as stored (names or numbers).
  std::string ColorWE = "clSilver", ColorKrank = "clRed", ColorUrlaub = "clLime", ColorSonderurlaub = "clAqua",
              ColorFeiertag = "clYellow", ColorSondertag = "clFuchsia";
};

// The working-time model every built employee gets (ModellID 1,
// "Vollzeit"): Monday to Friday 08:00-16:30 with a pause of 30 minutes (8
// hours a day, 40 a week), Saturday and Sunday free, every factor 100 %.
inline constexpr double kBuiltModelDayHours = 8.0;

void BuildDataRoot(const TDataRootPlan& plan);

// The three tables of a year folder, empty: db, mitarbeiter, modell.
void CreateYearTables(const std::string& year_folder, const std::string& session_name);

}  // namespace zazo
