#include "apps/zazo/data/employees.h"

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/rules/helpers.h"
#include "engine/lib/engine_error.h"
#include "platform/exceptions.h"
#include "platform/file_ops.h"

namespace zazo {

namespace {

using vedrix::qt::cbOK;
using vedrix::qt::TMessageKind;
using vedrix::qt::TTaskDialogIcon;

using vedrix::qt::Utf8;

// Shows the day table of the current employee; `may_make` allows one
// attempt to make a missing table.
void ShowDayTable(Tdm& dm, bool may_make) {
  if (!dm.tblMA.Active() || dm.tblMA.IsEmpty()) return;
  const vedrix::TField& id = dm.tblMA.FieldByName("MitarbeiterID");
  if (id.IsNull() || id.AsInteger() < 1) return;
  TDefs& defs = dm.Defs();
  defs.User.UserFileName = DayTableName(id.AsInteger());
  if (FileExists(defs.App.DirDB + defs.User.UserFileName + DataExtension())) {
    dm.tblCurr.Close();
    dm.tblCurr.SetTableName(defs.User.UserFileName);
    dm.OpenTable(dm.tblCurr);
    defs.App.PrintCurrSourceFile = dm.tblCurr.TableName();
    ModellzeitRead(dm);
  } else if (may_make) {
    MakeUserDB(dm);
    // Once: when the template is missing the table cannot be made, and
    // asking again would never end.
    ShowDayTable(dm, false);
  }
}

// The number of administrators; 0 when the count has no value.
std::int32_t AdminCount(Tdm& dm) {
  OpenGeneralQuery(dm, {"SELECT COUNT(MitarbeiterID) AS Anzahl FROM Mitarbeiter", "WHERE IstAdmin=true"});
  const vedrix::TField& count = dm.qry.FieldByName("Anzahl");
  const std::int32_t result = dm.qry.IsEmpty() || count.IsNull() ? 0 : count.AsInteger();
  dm.qry.Close();
  return result;
}

constexpr std::string_view kDuplicateLogin =
    "Ein Datensatz mit dem selben Anmelde-Namen oder Passwort existiert bereits! Bitte ändern Sie den "
    "Anmelde-Namen/Passwort, damit er eindeutig (nur einmal vorkommend) ist.";

void ShowDuplicateLogin(Tdm& dm) { dm.Prompt().Message(TMessageKind::mkError, Utf8(kDuplicateLogin)); }

// True when an employee other than the row being stored has `password`
// (compared exactly, as the login compares it).
bool PasswordTaken(Tdm& dm, const std::string& password, const vedrix::TField& id) {
  OpenGeneralQuery(dm, {"SELECT MitarbeiterID, LoginPasswort FROM mitarbeiter", "WHERE LoginPasswort IS NOT NULL"});
  const bool own_id = !id.IsNull();
  const std::int32_t own = own_id ? id.AsInteger() : 0;
  bool taken = false;
  for (; !taken && !dm.qry.Eof(); dm.qry.Next()) {
    if (own_id && dm.qry.FieldByName("MitarbeiterID").AsInteger() == own) continue;
    taken = dm.qry.FieldByName("LoginPasswort").AsString() == password;
  }
  dm.qry.Close();
  return taken;
}

// The login finds an employee by his password alone when the simple login
// is on, so a password is as unique as a login name: a row whose new
// password another employee already has is refused with the message of a
// duplicate login name, and the row stays in its edit.
void BeforePost(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  const vedrix::TField& password = ma.FieldByName("LoginPasswort");
  if (password.IsNull() || password.AsString().empty()) return;
  const vedrix::TVariant before = password.OldValue();
  if (ma.State() == vedrix::TDataSetState::dsEdit && before.Kind() == vedrix::TVariant::TKind::vkString &&
      before.String() == password.AsString()) {
    return;
  }
  if (!PasswordTaken(dm, password.AsString(), ma.FieldByName("MitarbeiterID"))) return;
  ShowDuplicateLogin(dm);
  throw vedrix::EAbort();
}

void AfterPost(Tdm& dm) {
  MakeUserDB(dm);
  if (AdminCount(dm) > 0) return;
  dm.TaskDialog(TTaskDialogIcon::tdiWarning, cbOK, "Änderung nicht möglich",
                "Es muss mindestens 1 Administrator unter den Mitarbeitern geben! Dieser Mitarbeiter wurde nun als "
                "Administrator bestimmt.",
                "Sie können jederzeit einen anderen Mitarbeiter bstimmen.");
  dm.tblMA.Edit();
  dm.tblMA.FieldByName("IstAdmin").SetAsBoolean(true);
  dm.tblMA.Post();
}

void BeforeDelete(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  const vedrix::TField& admin = ma.FieldByName("IstAdmin");
  if (!admin.IsNull() && admin.AsBoolean() && AdminCount(dm) < 2) {
    dm.TaskDialog(TTaskDialogIcon::tdiWarning, cbOK, "Löschen nicht möglich",
                  "Dieser Mitarbeiter kann nicht gelöscht werden, da er der einzige Administrator ist!",
                  "Bestimmen Sie zunächst einen anderen Mitarbeiter als Administrator.");
    throw vedrix::EAbort();
  }
  dm.DeletedPicture = ma.FieldByName("Bilddatei").AsString();
  // The day table goes only after the row: a delete the engine refuses
  // (another program holds the row) leaves the employee and his days whole.
  dm.DeletedDayTable = DayTableName(ma.FieldByName("MitarbeiterID").AsInteger());
}

void AfterDelete(Tdm& dm) {
  const std::string picture = dm.Defs().App.DirBilder + dm.DeletedPicture;
  if (!dm.DeletedPicture.empty() && FileExists(picture)) vedrix::DeleteFileByName(picture);
  dm.DeletedPicture.clear();
  const std::string day_table = std::move(dm.DeletedDayTable);
  dm.DeletedDayTable.clear();
  if (day_table.empty()) return;
  try {
    if (dm.tblCurr.TableName() == day_table) dm.tblCurr.Close();
    if (FileExists(dm.Defs().App.DirDB + day_table + DataExtension())) {
      vedrix::TVEDRIXTable table;
      table.SetSessionName(std::string(kSessionName));
      table.SetDatabaseName(std::string(kDatabaseName));
      table.SetTableName(day_table);
      table.DeleteTable();
    }
  } catch (const std::exception&) {
    // The row is gone already; the leftover file names nobody and is only
    // reported.
    dm.TaskDialog(TTaskDialogIcon::tdiWarning, cbOK, "Tagesdatei nicht gelöscht",
                  "Der Mitarbeiter wurde gelöscht, seine Tagesdatei " + day_table +
                      " konnte aber nicht gelöscht werden.",
                  "Wahrscheinlich ist die Datei noch auf einem anderen Computer geöffnet. Sie kann später gelöscht "
                  "werden.");
  }
}

void NewRecord(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  ma.FieldByName("Eintrittsdatum").SetAsDateTime(DateNumber(dm.Clock().Today()));
  ma.FieldByName("IstAdmin").SetAsBoolean(false);
  ma.FieldByName("Urlaubstage").SetAsFloat(0);
}

void PostError(Tdm& dm, vedrix::EDatabaseError& error, vedrix::TDataAction& action) {
  const auto* engine_error = dynamic_cast<const vedrix::EVEDRIXEngineError*>(&error);
  if (engine_error == nullptr) return;
  if (engine_error->ErrorCode() == 9729) ShowDuplicateLogin(dm);
  action = vedrix::TDataAction::daAbort;
}

}  // namespace

void EmployeeAfterScroll(Tdm& dm) { ShowDayTable(dm, true); }

void ShowEmployeeAgain(Tdm& dm, std::int32_t shown) {
  TZazoTable& ma = dm.tblMA;
  if (!ma.Active() || ma.IsEmpty()) {
    dm.tblCurr.Close();
    return;
  }
  bool found = false;
  for (const std::int32_t id : {shown, dm.LoggedInEmployee}) {
    if (id > 0 && ma.Locate("MitarbeiterID", vedrix::TVariant(static_cast<int>(id)), 0)) {
      found = true;
      break;
    }
  }
  if (!found) ma.First();
  if (!ma.AfterScroll) return;
  // A move to the row the table stood on already scrolls nothing: the day
  // table shown must be this employee's all the same.
  const std::string name = DayTableName(ma.FieldByName("MitarbeiterID").AsInteger());
  if (!dm.tblCurr.Active() || dm.tblCurr.TableName() != name) EmployeeAfterScroll(dm);
}

void AttachEmployeeHandlers(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  ma.BeforeScroll = [&dm](vedrix::TDataSet&) { dm.tblCurr.Close(); };
  ma.BeforePost = [&dm](vedrix::TDataSet&) { BeforePost(dm); };
  ma.AfterPost = [&dm](vedrix::TDataSet&) { AfterPost(dm); };
  ma.BeforeDelete = [&dm](vedrix::TDataSet&) { BeforeDelete(dm); };
  ma.AfterDelete = [&dm](vedrix::TDataSet&) { AfterDelete(dm); };
  ma.OnNewRecord = [&dm](vedrix::TDataSet&) { NewRecord(dm); };
  ma.OnFilterRecord = [&dm](vedrix::TDataSet& dataset, bool& accept) {
    accept = TextContains(dm.Defs().App.FinderText, dataset.FieldByName("Name").AsString(), false);
  };
  ma.OnPostError = [&dm](vedrix::TDataSet&, vedrix::EDatabaseError& error, vedrix::TDataAction& action) {
    PostError(dm, error, action);
  };
}

}  // namespace zazo
