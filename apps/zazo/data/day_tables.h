// Day tables: one per employee and year ("Y" and the employee number in five
// digits), one row for every day of the year, copied from the year's
// calendar template Y0, which holds the weekdays, ISO weeks and the holidays
// of the federal state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/zazo/data/data_module.h"

namespace zazo {

// "Y00007" for employee 7.
std::string DayTableName(std::int32_t employee);
// The employee number a day table's name ("Y" or "y" and five digits)
// gives, or 0 for any other name (the calendar template "Y0" among them).
std::int32_t EmployeeOfDayTable(std::string_view name);

// Fills the definitions of the closed `table` with the day table's fields
// and indexes and creates it with the day table's attributes (German locale,
// not encrypted, 4096-byte index pages, 512-byte BLOB blocks).
void CreateDayTableDefinition(vedrix::TVEDRIXTable& table);

// Appends to the open day table one row for every day of `year`, in date
// order: date, weekday names and number, ISO week, month, credit factor
// 100, balance 0, the employee number and, by the holiday code of the day
// in federal state `state`, day type and name of holidays and special days.
void FillCalendar(vedrix::TVEDRIXTable& table, int year, std::int32_t state, std::int32_t employee,
                  const TCompanyCalendar& company);

// Creates the day table `name` in the open year's folder unless it exists.
void CreateDayTable(Tdm& dm, const std::string& name);
// Creates and fills Y0 of the open year's folder unless it exists. The
// session's forced flush and strict change detection are off while the
// rows are written and come back from the settings record afterwards, also
// after a failure (which then passes on). The template is built under a
// name of this process and moved into place whole, so that no other program
// ever copies a half-filled one; when another program's template arrived
// first, that one is kept.
void MakeCalDB(Tdm& dm);
// Makes the day table of the employee table's current row from Y0 unless it
// exists, sets its employee number in every row and opens it in tblCurr.
void MakeUserDB(Tdm& dm);
// Day tables that belong to no employee of their year (a restore brought
// back an older employee table) are never deleted and never handed to a
// new employee who gets the same number: they are moved, with all their
// files, into this folder of the year folder, where nothing of the program
// reads them.
inline constexpr std::string_view kOrphanDayTableFolder = "Tagesdateien ohne Mitarbeiter";

// Moves the day table `name` (all its files) of `year_folder` into the
// folder above and answers the name it has there: `name`, or `name` with
// "_2", "_3", ... when that folder holds one of the name already. Raises
// vedrix::Exception, with every file back in place, when a file cannot be
// moved (another program has it open).
std::string SetDayTableAside(const std::string& year_folder, const std::string& name);
// The day tables of `year_folder` ("Y" and five digits) whose number no
// row of its employee table has, in name order; none when the employee
// table cannot be read.
std::vector<std::string> DayTablesWithoutEmployee(const std::string& year_folder);
// The German sentence that tells the user which day tables (`names`, with
// the names they got in the folder above) were moved aside, and where.
std::string SetAsideText(const std::string& year_folder, const std::vector<std::string>& names);

// Switches the employee table to name order, attaches the after-scroll
// handler that keeps the shown day table in step with the current
// employee, and runs it once.
void OpenUserFile(Tdm& dm);

// Bulk writes: switches the session's forced buffer flush and strict change
// detection off and, when it goes (also after a failure), back to the
// settings record's values.
class TSessionOptionsGuard {
 public:
  explicit TSessionOptionsGuard(Tdm& dm);
  ~TSessionOptionsGuard();
  TSessionOptionsGuard(const TSessionOptionsGuard&) = delete;
  TSessionOptionsGuard& operator=(const TSessionOptionsGuard&) = delete;

 private:
  Tdm& dm_;
};

// The engine's file extension of data, index and BLOB files.
std::string DataExtension();
std::string IndexExtension();
std::string BlobExtension();

}  // namespace zazo
