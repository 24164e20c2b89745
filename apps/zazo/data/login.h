// Logging in and out without the main window: the entered login name and
// password are checked against the employee table and, when they fit, the
// employee's day table opens (made from the calendar template when it is
// missing) and his administrator right reaches the settings record. The
// master password logs the employee the name names (without a name the
// current one) in as administrator. The window shows what TLogin answers
// and asks what it needs (the password offer, the automatic login). Every
// look-up reads the employee table anew, so that an employee another
// program deleted meanwhile is not found (and nobody else is logged in in
// his place).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/zazo/data/data_module.h"

namespace zazo {

enum class TLoginResult {
  Failed,      // name or password wrong ("Login fehlgeschlagen" was shown), or no
               // year could be opened (its reason was shown)
  NoDayTable,  // logged in, but the day table could not be opened
  LoggedIn,    // logged in with the day table open
};

// The 12-character master password (UTF-8), unscrambled on each call; only
// its scrambled form is kept in the program.
std::string MasterPassword();

// `login_name` and `password` are UTF-8 as typed. With the settings
// record's LoginSimple the password alone selects the employee. Names and
// passwords are compared exactly; an employee without a password cannot
// log in.
TLoginResult LoginEmployee(Tdm& dm, std::string_view login_name, std::string_view password);

class TLogin {
 public:
  explicit TLogin(Tdm& dm) : dm_(dm) {}

  // The login button while nobody is logged in (texts UTF-8 as typed). A
  // year not open (the start-up or a year switch could not open it) is
  // opened first (EnsureYearOpen); when it still cannot be, the login fails
  // with that reason shown. The master password logs in as administrator
  // (a name that names nobody is refused as a wrong login); otherwise
  // LoginEmployee. On success the logged-in employee is remembered
  // (Tdm::LoggedInEmployee).
  TLoginResult LogIn(std::string_view login_name, std::string_view password);
  // Forgets the user: no administrator right, the employees back in login
  // order.
  void LogOut();
  bool LoggedIn() const { return logged_in_; }

  // The password edit gained the focus: true when the employee the name
  // names exactly has no password yet (he is then the current row, for the
  // password change to set one). Nobody else is ever offered one.
  bool OffersPassword(std::string_view login_name);

  // With LoginSkip: the first employee's login name and password (UTF-8),
  // which the window enters and logs in with; none without LoginSkip or
  // employees.
  struct TCredentials {
    std::string LoginName;
    std::string Password;
  };
  std::optional<TCredentials> SkipCredentials();

  // "Vorname Name" of the current employee (UTF-8; no blank without a first
  // name): the user label after a login.
  std::string UserCaption() const;

 private:
  Tdm& dm_;
  bool logged_in_ = false;
};

}  // namespace zazo
