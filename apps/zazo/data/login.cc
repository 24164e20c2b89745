#include "apps/zazo/data/login.h"

#include "apps/zazo/data/day_tables.h"

namespace zazo {

namespace {

// Moves the employee table to the row whose `field` is exactly `value`
// (the indexes compare names without letter case, so a found row is
// compared again).
bool LocateExactly(TZazoTable& ma, const char* field, const std::string& value) {
  if (!ma.Locate(field, vedrix::TVariant(value), 0)) return false;
  return ma.FieldByName(field).AsString() == value;
}

}  // namespace

TLoginResult LoginEmployee(Tdm& dm, std::string_view login_name, std::string_view password) {
  TZazoTable& ma = dm.tblMA;
  const std::string entered_password = Ansi(password);
  bool found = false;
  if (ma.Active() && !entered_password.empty()) {
    found = dm.Defs().App.LoginSimple ? LocateExactly(ma, "LoginPasswort", entered_password)
                                      : LocateExactly(ma, "LoginName", Ansi(login_name)) &&
                                            ma.FieldByName("LoginPasswort").AsString() == entered_password;
  }
  if (!found) {
    dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiError, vedrix::qt::cbOK, "Login fehlgeschlagen",
                  "Benutzername oder Passwort falsch!", "");
    return TLoginResult::Failed;
  }
  const vedrix::TField& admin = ma.FieldByName("IstAdmin");
  dm.Defs().User.UserIsAdmin = !admin.IsNull() && admin.AsBoolean();
  OpenUserFile(dm);
  return dm.tblCurr.Active() ? TLoginResult::LoggedIn : TLoginResult::NoDayTable;
}

}  // namespace zazo
