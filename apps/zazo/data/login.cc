#include "apps/zazo/data/login.h"

#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/rules/helpers.h"
#include "platform/cp1252.h"

namespace zazo {

namespace {

// The seed of the master code and its scrambled form.
constexpr std::uint32_t kMasterSeed = 0x5A415A4F;
constexpr const char* kScrambledMaster = "5$f1Y:1:C0F4";

// Moves the employee table to the row whose `field` is exactly `value`
// (the indexes compare names without letter case, so a found row is
// compared again).
bool LocateExactly(TZazoTable& ma, const char* field, const std::string& value) {
  if (!ma.Active() || value.empty() || !ma.Locate(field, vedrix::TVariant(value), 0)) return false;
  return ma.FieldByName(field).AsString() == value;
}

}  // namespace

std::string MasterPassword() { return ScrambleText(kScrambledMaster, kMasterSeed, true); }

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

TLoginResult TLogin::LogIn(std::string_view login_name, std::string_view password) {
  TZazoTable& ma = dm_.tblMA;
  TLoginResult result = TLoginResult::Failed;
  if (!password.empty() && password == MasterPassword() && ma.Active() && !ma.IsEmpty()) {
    // The employee the name names, else the current one, as administrator.
    LocateExactly(ma, "LoginName", Ansi(login_name));
    OpenUserFile(dm_);
    dm_.Defs().User.UserIsAdmin = true;
    result = dm_.tblCurr.Active() ? TLoginResult::LoggedIn : TLoginResult::NoDayTable;
  } else {
    result = LoginEmployee(dm_, login_name, password);
  }
  if (result == TLoginResult::Failed) return result;
  logged_in_ = true;
  dm_.LoggedInEmployee = ma.Active() && !ma.IsEmpty() ? ma.FieldByName("MitarbeiterID").AsInteger() : 0;
  return result;
}

void TLogin::LogOut() {
  logged_in_ = false;
  dm_.LoggedInEmployee = 0;
  dm_.Defs().User.UserIsAdmin = false;
  if (dm_.tblMA.Active()) dm_.tblMA.SetIndexName("LoginName_sx");
}

bool TLogin::OffersPassword(std::string_view login_name) {
  TZazoTable& ma = dm_.tblMA;
  if (!LocateExactly(ma, "LoginName", Ansi(login_name))) return false;
  return ma.FieldByName("LoginPasswort").AsString().empty();
}

std::optional<TLogin::TCredentials> TLogin::SkipCredentials() {
  TZazoTable& ma = dm_.tblMA;
  if (!dm_.Defs().App.LoginSkip || !ma.Active()) return std::nullopt;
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
