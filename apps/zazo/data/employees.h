// Employees (table mitarbeiter): the handlers that keep the shown day table
// in step with the current employee, guarantee at least one administrator,
// give a new employee his defaults and day table, and remove an employee's
// day table and picture with him.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "apps/zazo/data/data_module.h"

namespace zazo {

// Shows the day table of the current employee in tblCurr, making it from
// the calendar template when it is missing, and reads his model. An
// employee whose row is no longer stored (another program deleted him
// after this one read the table) gets no day table: tblCurr stays closed.
void EmployeeAfterScroll(Tdm& dm);

// The after-scroll step of the employee table (attached by OpenUserFile):
// EmployeeAfterScroll; when the employee scrolled to is gone (a list read
// before another program deleted him), the user is told and the employee
// shown before the scroll is shown again, with his day table.
void EmployeeScrolled(Tdm& dm);

// Whether employee `id` has his row as stored now, read through a table of
// its own that is refreshed first (what this program read before may be
// cached); `read`, when given, reads that row.
bool ReadStoredEmployee(Tdm& dm, std::int32_t id, const std::function<void(const vedrix::TDataSet& row)>& read = {});

// The MitarbeiterID of the employee table's current row; 0 when it has
// none.
std::int32_t CurrentEmployee(const TZazoTable& ma);

// After the year database was closed and connected again (a backup or a
// restore ran; a restore may bring back an employee table without the
// employee shown before): shows the employee `shown` when he still exists,
// else the logged-in one, else the first, with his day table open when the
// after-scroll step is attached (a user is logged in); no day table when
// there is no employee.
void ShowEmployeeAgain(Tdm& dm, std::int32_t shown);

// Whether the employee whose day table tblCurr shows still has his row,
// read anew from the employee table's file, so that a delete by another
// program counts. The calendar template, a closed tblCurr and a table that
// names no employee number count as owned.
bool DayTableOwnerExists(Tdm& dm);

// Refuses a change of the shown day table when its employee was deleted
// meanwhile (by another program: his day table is still open here, so it
// stayed behind): tells the user that nothing more is stored for him,
// cancels an edit of the day table and ends with the silent abort.
// Otherwise does nothing.
void RefuseDaysOfDeletedEmployee(Tdm& dm);

// Reads the employee table anew from its file (a pending edit is posted
// first), so that what other programs renamed, added or deleted shows; when
// the shown employee is gone, another one is shown as ShowEmployeeAgain
// chooses.
void RefreshEmployees(Tdm& dm);

// The stored password of employee `id` (empty when he has none), read anew
// from the employee table's file, so that a change by another program
// counts; none when the employee no longer exists.
std::optional<std::string> StoredPassword(std::int32_t id);

// Makes employee `id` the shown one, as the employee table is stored now
// (read anew first). False when he is gone (another program deleted him):
// the employee shown before stays shown, with his day table, as
// ShowEmployeeAgain chooses.
bool ShowEmployee(Tdm& dm, std::int32_t id);

// Attaches the other handlers of tblMA.
void AttachEmployeeHandlers(Tdm& dm);

}  // namespace zazo
