#include "apps/zazo/data/login.h"

#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/year_database.h"
#include "apps/zazo/rules/helpers.h"
#include "platform/cp1252.h"

namespace zazo {

namespace {

// The seed of the master code and its scrambled form.
constexpr std::uint32_t kMasterSeed = 0x5A415A4F;
constexpr const char* kScrambledMaster = "5$f1Y:1:C0F4";

// Moves the employee table to the row whose `field` is exactly `value`
// (the indexes compare names without letter case, so a found row is
// compared again). The table is read anew first: another program may have
// deleted or changed employees since this one read them, and a row it only
// remembers must never let anybody in.
bool LocateExactly(Tdm& dm, const char* field, const std::string& value) {
  TZazoTable& ma = dm.tblMA;
  if (!ma.Active() || value.empty()) return false;
  RefreshEmployees(dm);
  if (!ma.Locate(field, vedrix::TVariant(value), 0)) return false;
  return ma.FieldByName(field).AsString() == value;
}

TLoginResult Refuse(Tdm& dm) {
  dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiError, vedrix::qt::cbOK, "Login fehlgeschlagen",
                "Benutzername oder Passwort falsch!", "");
  return TLoginResult::Failed;
}

// Shows the day table of `employee`, the row the login found. Switching to
// the name order reads the row again; when another program deleted him in
// between, the table stands on somebody else, and the login is refused.
bool OpenDayTableOf(Tdm& dm, std::int32_t employee) {
  OpenUserFile(dm);
  return employee > 0 && CurrentEmployee(dm.tblMA) == employee;
}

}  // namespace

std::string MasterPassword() { return ScrambleText(kScrambledMaster, kMasterSeed, true); }

TLoginResult LoginEmployee(Tdm& dm, std::string_view login_name, std::string_view password) {
  TZazoTable& ma = dm.tblMA;
  const std::string entered_password = Ansi(password);
  bool found = false;
  if (ma.Active() && !entered_password.empty()) {
    found = dm.Defs().App.LoginSimple ? LocateExactly(dm, "LoginPasswort", entered_password)
                                      : LocateExactly(dm, "LoginName", Ansi(login_name)) &&
                                            ma.FieldByName("LoginPasswort").AsString() == entered_password;
  }
  if (!found) return Refuse(dm);
  const vedrix::TField& admin = ma.FieldByName("IstAdmin");
  const bool is_admin = !admin.IsNull() && admin.AsBoolean();
  if (!OpenDayTableOf(dm, CurrentEmployee(ma))) return Refuse(dm);
  dm.Defs().User.UserIsAdmin = is_admin;
  return dm.tblCurr.Active() ? TLoginResult::LoggedIn : TLoginResult::NoDayTable;
}

TLoginResult TLogin::LogIn(std::string_view login_name, std::string_view password) {
  TZazoTable& ma = dm_.tblMA;
  TLoginResult result = TLoginResult::Failed;
  // Without an open year nobody's name could be checked: the year is opened
  // first, and when it cannot be, the user has been told why.
  if (!EnsureYearOpen(dm_)) return TLoginResult::Failed;
  if (!password.empty() && password == MasterPassword() && ma.Active() && !ma.IsEmpty()) {
    // The employee the name names, as administrator; without a name the
    // current one. A name that names nobody (any more) lets nobody in.
    const std::string name = Ansi(login_name);
    if (name.empty()) {
      RefreshEmployees(dm_);
    } else if (!LocateExactly(dm_, "LoginName", name)) {
      return Refuse(dm_);
    }
    if (!OpenDayTableOf(dm_, CurrentEmployee(ma))) return Refuse(dm_);
    dm_.Defs().User.UserIsAdmin = true;
    result = dm_.tblCurr.Active() ? TLoginResult::LoggedIn : TLoginResult::NoDayTable;
  } else {
    result = LoginEmployee(dm_, login_name, password);
  }
  if (result == TLoginResult::Failed) return result;
  logged_in_ = true;
  dm_.LoggedInEmployee = CurrentEmployee(ma);
  return result;
}

void TLogin::LogOut() {
  logged_in_ = false;
  dm_.LoggedInEmployee = 0;
  dm_.Defs().User.UserIsAdmin = false;
  if (dm_.tblMA.Active()) dm_.tblMA.SetIndexName("LoginName_sx");
}

bool TLogin::OffersPassword(std::string_view login_name) {
  if (!LocateExactly(dm_, "LoginName", Ansi(login_name))) return false;
  return dm_.tblMA.FieldByName("LoginPasswort").AsString().empty();
}

std::optional<TLogin::TCredentials> TLogin::SkipCredentials() {
  TZazoTable& ma = dm_.tblMA;
  if (!dm_.Defs().App.LoginSkip || !ma.Active()) return std::nullopt;
  RefreshEmployees(dm_);
  ma.First();
  if (ma.IsEmpty()) return std::nullopt;
  return TCredentials{vedrix::Cp1252ToUtf8(ma.FieldByName("LoginName").AsString()),
                      vedrix::Cp1252ToUtf8(ma.FieldByName("LoginPasswort").AsString())};
}

std::string TLogin::UserCaption() const {
  const TZazoTable& ma = dm_.tblMA;
  if (!ma.Active() || ma.IsEmpty()) return {};
  const std::string first = ma.FieldByName("Vorname").AsString();
  return vedrix::Cp1252ToUtf8((first.empty() ? std::string() : first + " ") + ma.FieldByName("Name").AsString());
}

}  // namespace zazo
