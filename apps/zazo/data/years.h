// The year commands of the options page: the list of year folders, the
// years a new one can be made for, creating a new year from the open one
// (employees, models, settings and pictures copied, the calendar of the
// chosen federal state and one day table per employee built), and switching
// to another year. Widget-free: the page hands in what it shows.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "apps/zazo/data/data_module.h"

namespace zazo {

// The folders of the data root whose names start with "2" (the year
// folders), in name order.
std::vector<std::string> AvailableYears(const TApp& app);

// The years a new year can be created for: the current calendar year - 1,
// + 1 and + 2; the page preselects the second.
std::array<int, 3> NewYearChoices(int current_year);

// What the page shows while a year is made: the progress bar (shown with
// its maximum, stepped to each position, hidden at the end) and the refill
// of its year list once the open year is back. Every member may be empty.
struct TYearCreationView {
  std::function<void(int maximum)> ShowProgress;
  std::function<void(int position)> StepProgress;
  std::function<void()> HideProgress;
  std::function<void()> RefillYears;
};

enum class TCreateYearResult {
  Created,   // the new year is complete; the old one is open again
  InUse,     // another program holds the employees: nothing changed
  Declined,  // the user answered No: nothing changed
  Exists,    // the year's folder exists: nothing changed
  Failed,    // a step failed after the folder was made: the half-made folder is gone again
};

// Creates the year `year` from the open one. `state` is the federal state
// the page shows (0..15, -1 when none is chosen): the user confirms it, it
// is stored in the open year's settings row first and so the new year's
// calendar is computed with it. The open year is connected again
// afterwards, whatever happened.
TCreateYearResult CreateYear(Tdm& dm, int year, int state, const TYearCreationView& view = {});

// Switches to the year `year` after the user's confirmation. True when the
// year is open (with its settings read); the caller then logs the user out
// and shows the login page. False when the user declined (nothing changed)
// or the year could not be opened (its message has been shown and no year is
// open).
bool ChangeYear(Tdm& dm, const std::string& year);

}  // namespace zazo
