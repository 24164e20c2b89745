// Employees (table mitarbeiter): the handlers that keep the shown day table
// in step with the current employee, guarantee at least one administrator,
// give a new employee his defaults and day table, and remove an employee's
// day table and picture with him.
#pragma once

#include "apps/zazo/data/data_module.h"

namespace zazo {

// The after-scroll step of the employee table (attached by OpenUserFile):
// shows the day table of the current employee in tblCurr, making it from
// the calendar template when it is missing, and reads his model.
void EmployeeAfterScroll(Tdm& dm);

// After the year database was closed and connected again (a backup or a
// restore ran; a restore may bring back an employee table without the
// employee shown before): shows the employee `shown` when he still exists,
// else the logged-in one, else the first, with his day table open when the
// after-scroll step is attached (a user is logged in); no day table when
// there is no employee.
void ShowEmployeeAgain(Tdm& dm, std::int32_t shown);

// Attaches the other handlers of tblMA.
void AttachEmployeeHandlers(Tdm& dm);

}  // namespace zazo
