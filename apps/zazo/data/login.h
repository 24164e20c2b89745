// Logging an employee in without the main window: the entered login name
// and password are checked against the employee table and, when they fit,
// the employee's day table opens (made from the calendar template when it
// is missing) and his administrator right reaches the settings record.
// The windows call it from their login button.
#pragma once

#include <string_view>

#include "apps/zazo/data/data_module.h"

namespace zazo {

enum class TLoginResult {
  Failed,      // name or password wrong: "Login fehlgeschlagen" was shown
  NoDayTable,  // logged in, but the day table could not be opened
  LoggedIn,    // logged in with the day table open
};

// `login_name` and `password` are UTF-8 as typed. With the settings
// record's LoginSimple the password alone selects the employee. Names and
// passwords are compared exactly; an employee without a password cannot
// log in.
TLoginResult LoginEmployee(Tdm& dm, std::string_view login_name, std::string_view password);

}  // namespace zazo
