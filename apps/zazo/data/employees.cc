#include "apps/zazo/data/employees.h"

#include <memory>
#include <utility>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/rules/helpers.h"
#include "engine/components/query.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/scope_exit.h"
#include "platform/exceptions.h"
#include "platform/file_ops.h"

namespace zazo {

namespace {

using vedrix::qt::cbOK;
using vedrix::qt::TMessageKind;
using vedrix::qt::TTaskDialogIcon;

using vedrix::qt::Utf8;

constexpr std::string_view kEmployeeGone = "Diesen Mitarbeiter gibt es nicht mehr, er wurde inzwischen gelöscht.";

// Reads the employee table anew from its file. The refresh's own follow-up
// is left to the caller, so that a deleted employee's neighbour's day table
// is not opened on the way.
void ReadEmployeesAnew(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  const vedrix::TScopeExit restore_handler(
      [&ma, after = std::exchange(ma.AfterRefresh, nullptr)] { ma.AfterRefresh = after; });
  ma.Refresh();
}

// Shows the day table of the current employee; `may_make` allows one
// attempt to make a missing table. False when the employee's row is no
// longer stored: neither his day table nor a new one is opened.
bool ShowDayTable(Tdm& dm, bool may_make) {
  if (!dm.tblMA.Active() || dm.tblMA.IsEmpty()) return true;
  const vedrix::TField& id = dm.tblMA.FieldByName("MitarbeiterID");
  if (id.IsNull() || id.AsInteger() < 1) return true;
  if (!ReadStoredEmployee(dm, id.AsInteger())) {
    dm.tblCurr.Close();
    return false;
  }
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
    return ShowDayTable(dm, false);
  }
  return true;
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

// A new employee's number may name a day table already (a restore brought
// back an employee table whose next number lies below the tables of
// employees it does not hold): that table is nobody's, and its days must
// never count for him. It is set aside whole and he gets a fresh one from
// the calendar template; when it cannot be moved, his row goes again and
// the table stays where it is.
void SetOldDayTableAside(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  const TApp& app = dm.Defs().App;
  const std::string name = DayTableName(ma.FieldByName("MitarbeiterID").AsInteger());
  if (!FileExists(app.DirDB + name + DataExtension())) return;
  if (dm.tblCurr.TableName() == name) dm.tblCurr.Close();
  try {
    const std::string aside = SetDayTableAside(app.DirDB, name);
    dm.Prompt().Message(TMessageKind::mkInformation,
                        vedrix::qt::FromAnsi(SetAsideText(app.DirDB, {aside == name ? name : name + " (" + aside + ")"})));
  } catch (const vedrix::Exception& error) {
    dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Mitarbeiter nicht gespeichert",
                  "Unter seiner Nummer liegt noch die Tagesdatei eines anderen Mitarbeiters.",
                  vedrix::qt::FromAnsi(error.what()).toStdString());
    // The row goes without its handlers: they would delete that table.
    {
      const vedrix::TScopeExit restore_handlers(
          [&ma, before = std::exchange(ma.BeforeDelete, nullptr), after = std::exchange(ma.AfterDelete, nullptr)] {
            ma.BeforeDelete = before;
            ma.AfterDelete = after;
          });
      ma.Delete();
    }
    throw vedrix::EAbort();
  }
}

void AfterPost(Tdm& dm, bool inserted) {
  if (inserted) SetOldDayTableAside(dm);
  MakeUserDB(dm);
  // A new employee is the one shown from now on: his table, his model and
  // his balances at once.
  if (inserted && dm.tblMA.AfterScroll) ShowDayTable(dm, false);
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

// Whether an employee row names the picture `name` (file names compare
// without letter case, as the folder finds them), read anew from the
// employee table's file: a picture chosen from the pictures folder, here
// or by another program, may be another employee's too.
bool PictureInUse(const std::string& name) {
  vedrix::TVEDRIXQuery query;
  query.SetSessionName(std::string(kSessionName));
  query.SetDatabaseName(std::string(kDatabaseName));
  query.SetSQL("SELECT COUNT(MitarbeiterID) AS Anzahl FROM mitarbeiter WHERE UPPER(Bilddatei) = UPPER(:Bild)");
  query.ParamByName("Bild").SetAsString(name);
  query.Open();
  const vedrix::TField& count = query.FieldByName("Anzahl");
  const bool in_use = !query.IsEmpty() && !count.IsNull() && count.AsInteger() > 0;
  query.Close();
  return in_use;
}

void AfterDelete(Tdm& dm) {
  const std::string picture = dm.Defs().App.DirBilder + dm.DeletedPicture;
  if (!dm.DeletedPicture.empty() && FileExists(picture) && !PictureInUse(dm.DeletedPicture)) {
    vedrix::DeleteFileByName(picture);
  }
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

// Shows the day table of tblMA's current row unless it shows already (a
// move to the row the table stood on scrolls nothing), and none when the
// table has no row.
void ShowCurrentRowsDayTable(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  if (!ma.Active() || ma.IsEmpty()) {
    dm.tblCurr.Close();
    return;
  }
  if (!ma.AfterScroll) return;
  const std::string name = DayTableName(ma.FieldByName("MitarbeiterID").AsInteger());
  if (!dm.tblCurr.Active() || dm.tblCurr.TableName() != name) EmployeeAfterScroll(dm);
}

// A refresh that no longer finds the shown employee (another program
// deleted him) stands on another row: the day table and the model shown
// follow it, as after a scroll. Not while nobody is logged in, nor during a
// walk over the rows (both without the after-scroll step).
void AfterRefresh(Tdm& dm) {
  if (dm.tblMA.AfterScroll) ShowCurrentRowsDayTable(dm);
}

void NewRecord(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  ma.FieldByName("Eintrittsdatum").SetAsDateTime(DateNumber(dm.Clock().Today()));
  ma.FieldByName("IstAdmin").SetAsBoolean(false);
  ma.FieldByName("Urlaubstage").SetAsFloat(0);
}

void PostError(Tdm& dm, vedrix::EDatabaseError& error, vedrix::TDataAction& action) {
  if (dm.tblMA.ExplainRequiredField(error)) {
    action = vedrix::TDataAction::daAbort;
    return;
  }
  const auto* engine_error = dynamic_cast<const vedrix::EVEDRIXEngineError*>(&error);
  if (engine_error == nullptr) return;
  if (engine_error->ErrorCode() == 9729) ShowDuplicateLogin(dm);
  action = vedrix::TDataAction::daAbort;
}

}  // namespace

void EmployeeAfterScroll(Tdm& dm) { ShowDayTable(dm, true); }

std::int32_t CurrentEmployee(const TZazoTable& ma) {
  return ma.Active() && !ma.IsEmpty() ? ma.FieldByName("MitarbeiterID").AsInteger() : 0;
}

void EmployeeScrolled(Tdm& dm) {
  if (ShowDayTable(dm, true)) return;
  dm.Prompt().Message(TMessageKind::mkWarning, Utf8(kEmployeeGone));
  ReadEmployeesAnew(dm);
  ShowEmployeeAgain(dm, dm.ShownBeforeScroll);
}

bool ReadStoredEmployee(Tdm& dm, std::int32_t id, const std::function<void(const vedrix::TDataSet& row)>& read) {
  const TZazoTable& ma = dm.tblMA;
  vedrix::TVEDRIXTable stored;
  stored.SetSessionName(ma.SessionName());
  stored.SetDatabaseName(ma.DatabaseName());
  stored.SetTableName(ma.TableName());
  stored.Open();
  // The refresh takes in what other programs wrote since this process read
  // the table.
  stored.Refresh();
  if (!stored.Locate("MitarbeiterID", vedrix::TVariant(static_cast<int>(id)), 0)) return false;
  if (read) read(stored);
  return true;
}

void RefreshEmployees(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  if (!ma.Active()) return;
  ma.Browse(true);
  const std::int32_t shown = CurrentEmployee(ma);
  ReadEmployeesAnew(dm);
  if (CurrentEmployee(ma) != shown) ShowEmployeeAgain(dm, shown);
}

bool DayTableOwnerExists(Tdm& dm) {
  if (!dm.tblCurr.Active()) return true;
  const std::int32_t id = EmployeeOfDayTable(dm.tblCurr.TableName());
  if (id == 0) return true;
  // A query of its own: the general query may be open for its caller.
  vedrix::TVEDRIXQuery query;
  query.SetSessionName(std::string(kSessionName));
  query.SetDatabaseName(std::string(kDatabaseName));
  query.SetSQL("SELECT COUNT(MitarbeiterID) AS Anzahl FROM mitarbeiter WHERE MitarbeiterID = " +
               std::to_string(id));
  query.Open();
  const vedrix::TField& count = query.FieldByName("Anzahl");
  const bool exists = !query.IsEmpty() && !count.IsNull() && count.AsInteger() > 0;
  query.Close();
  return exists;
}

std::optional<std::string> StoredPassword(std::int32_t id) {
  vedrix::TVEDRIXQuery query;
  query.SetSessionName(std::string(kSessionName));
  query.SetDatabaseName(std::string(kDatabaseName));
  query.SetSQL("SELECT LoginPasswort FROM mitarbeiter WHERE MitarbeiterID = " + std::to_string(id));
  query.Open();
  std::optional<std::string> password;
  if (!query.IsEmpty()) password = query.FieldByName("LoginPasswort").AsString();
  query.Close();
  return password;
}

void RefuseDaysOfDeletedEmployee(Tdm& dm) {
  if (DayTableOwnerExists(dm)) return;
  dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Mitarbeiter gelöscht",
                "Dieser Mitarbeiter wurde inzwischen gelöscht, seine Tage werden nicht mehr gespeichert.",
                "Die Eingabe wurde verworfen. Was vorher gespeichert wurde, bleibt in seiner Tagesdatei erhalten.");
  dm.tblCurr.Cancel();
  throw vedrix::EAbort();
}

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
  ShowCurrentRowsDayTable(dm);
}

bool ShowEmployee(Tdm& dm, std::int32_t id) {
  TZazoTable& ma = dm.tblMA;
  if (!ma.Active()) return false;
  RefreshEmployees(dm);
  const std::int32_t shown = CurrentEmployee(ma);
  if (id > 0 && ma.Locate("MitarbeiterID", vedrix::TVariant(static_cast<int>(id)), 0)) return true;
  // The search closed the shown day table on its way (the before-scroll
  // step) and found nobody to show instead.
  ShowEmployeeAgain(dm, shown);
  return false;
}

void AttachEmployeeHandlers(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  ma.BeforeScroll = [&dm](vedrix::TDataSet&) {
    dm.ShownBeforeScroll = CurrentEmployee(dm.tblMA);
    dm.tblCurr.Close();
  };
  // Whether the row being stored is new, from before the post to after it.
  auto inserting = std::make_shared<bool>(false);
  ma.BeforePost = [&dm, inserting](vedrix::TDataSet& dataset) {
    *inserting = dataset.State() == vedrix::TDataSetState::dsInsert;
    BeforePost(dm);
  };
  ma.AfterPost = [&dm, inserting](vedrix::TDataSet&) { AfterPost(dm, std::exchange(*inserting, false)); };
  ma.BeforeDelete = [&dm](vedrix::TDataSet&) { BeforeDelete(dm); };
  ma.AfterDelete = [&dm](vedrix::TDataSet&) { AfterDelete(dm); };
  ma.AfterRefresh = [&dm](vedrix::TDataSet&) { AfterRefresh(dm); };
  ma.OnNewRecord = [&dm](vedrix::TDataSet&) { NewRecord(dm); };
  // The required fields by the employees page's labels, so that a refusal
  // names what the user sees (Name, Eintrittsdatum, Urlaubstage and
  // Zeitmodell are labelled with their own names).
  ma.AfterOpen = [&dm](vedrix::TDataSet&) { dm.tblMA.SetDisplayLabels({{"LoginName", "Anmelde-Name"}}); };
  ma.OnFilterRecord = [&dm](vedrix::TDataSet& dataset, bool& accept) {
    accept = TextContains(dm.Defs().App.FinderText, dataset.FieldByName("Name").AsString(), false);
  };
  ma.OnPostError = [&dm](vedrix::TDataSet&, vedrix::EDatabaseError& error, vedrix::TDataAction& action) {
    PostError(dm, error, action);
  };
}

}  // namespace zazo
