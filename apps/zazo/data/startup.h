// Start-up and shut-down of zazo without its window: finding the data root,
// setting up the session, opening the system table and the current year and
// reading its settings; at the end removing the temporary report tables,
// remembering the data root in zazo.ini and closing everything.
#pragma once

#include <string>
#include <vector>

#include "apps/zazo/data/data_module.h"

namespace zazo {

enum class TStartResult {
  Running,      // the year is open and its settings read
  NoYear,       // running without an open year (the year could not be opened)
  Terminated,   // the user ended the program, or a fatal error did
};

struct TStartOptions {
  std::string DirHome;  // the program folder (Windows-1252)
  std::string DirTemp;  // the session's private folder (Windows-1252)
};

// Runs the start-up steps. On Running, `employee_names` (when given) gets
// the Name of every employee in the employee table's order.
TStartResult StartProgram(Tdm& dm, const TStartOptions& options, std::vector<std::string>* employee_names = nullptr);

// Runs the shut-down steps: deletes azAll.* in the private folder, writes
// Main/Path of zazo.ini, posts pending edits of the day, employee, model
// and settings tables and closes the year database and the system table.
void ShutdownProgram(Tdm& dm);

}  // namespace zazo
