// Opening a year folder as the database "MainBase": the handlers that run
// while it connects and disconnects, and how the settings row of table db
// reaches the settings record.
#pragma once

#include "apps/zazo/data/data_module.h"

namespace zazo {

// Opens the year of Defs().App.Jahrgang: DirDB := data root + year; builds
// the calendar template Y0 when it is missing, then connects "MainBase".
// A missing folder or a failure on the way is shown as a task dialog and
// answers false, with the database closed; no exception leaves it. A year
// another program holds for itself alone (while it creates the next year
// from it, restores or updates it) is told as such. A year that needs the
// database update connects only once the update ran through: declined or
// failed, it answers false with dm.YearUpdateRefused set (nothing more is
// shown).
bool OpenYearDatabase(Tdm& dm);

// True when the year is open with its employees; otherwise opens the year
// of Defs().App.Jahrgang as the start-up does (OpenYearDatabase, then
// ReadDatabaseSettings), so that a year the start-up found held by another
// program opens once that program is done. False when it still cannot be
// opened (the reason was shown).
bool EnsureYearOpen(Tdm& dm);

// Fills the folders, colours and options of the settings record from the
// open settings row; a colour that is not a colour name or number becomes
// the default colour, with a warning. False (and nothing thrown) when
// anything else fails.
bool ReadDatabaseSettings(Tdm& dm);

// Reads the settings row anew from its file (another program may have
// changed it since the year was opened) and then as ReadDatabaseSettings.
bool RereadDatabaseSettings(Tdm& dm);

// Attaches the connect and disconnect handlers of "MainBase".
void AttachYearDatabaseHandlers(Tdm& dm);

}  // namespace zazo
