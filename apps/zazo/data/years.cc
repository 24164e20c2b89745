#include "apps/zazo/data/years.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/year_database.h"
#include "apps/zazo/rules/file_helpers.h"
#include "apps/zazo/rules/holidays.h"
#include "platform/cp1252.h"
#include "platform/file_names.h"

namespace zazo {

namespace {

using vedrix::qt::cbOK;
using vedrix::qt::TMessageKind;
using vedrix::qt::TTaskDialogIcon;

using vedrix::qt::Utf8;

void Call(const std::function<void()>& f) {
  if (f) f();
}

// The employee table while a year is made: its after-scroll handler is
// detached (the walk opens the new year's day tables itself) and comes back
// with EnsureRestored, after which it runs once so that the shown day table
// follows the current employee again.
class TEmployeeTableGuard {
 public:
  explicit TEmployeeTableGuard(Tdm& dm) : dm_(dm), handler_(dm.tblMA.AfterScroll) {
    if (dm.tblMA.Active() && !dm.tblMA.IsEmpty()) shown_ = dm.tblMA.FieldByName("MitarbeiterID").AsInteger();
    if (dm.tblCurr.Active() && !dm.tblCurr.IsEmpty()) shown_day_ = dm.tblCurr.FieldByName("Datum").AsDateTime();
    dm.tblMA.AfterScroll = nullptr;
  }
  ~TEmployeeTableGuard() {
    try {
      Reattach();
    } catch (const std::exception&) {
      // Nothing to report to while unwinding; the table stays closed.
    }
  }
  TEmployeeTableGuard(const TEmployeeTableGuard&) = delete;
  TEmployeeTableGuard& operator=(const TEmployeeTableGuard&) = delete;

  // Re-attaches the handler (once).
  void Reattach() {
    if (reattached_) return;
    reattached_ = true;
    dm_.tblMA.AfterScroll = handler_;
  }
  // Reopens the employee table shared, re-attaches the handler and shows
  // the employee shown before.
  void ReopenShared() {
    TZazoTable& ma = dm_.tblMA;
    ma.Close();
    ma.SetExclusive(false);
    Reattach();
    if (dm_.DBDatabase.Connected()) dm_.OpenTable(ma);
    ShowAgain();
  }
  // The employee shown before (the year's connect opened the table on its
  // first row), with his day table on the day shown before.
  void ShowAgain() {
    if (!dm_.DBDatabase.Connected()) return;
    ShowEmployeeAgain(dm_, shown_);
    if (shown_day_ && dm_.tblCurr.Active()) dm_.tblCurr.FindKey({vedrix::TVariant::DateTime(*shown_day_)});
  }

 private:
  Tdm& dm_;
  vedrix::TDataSet::TDataSetNotifyEvent handler_;
  std::int32_t shown_ = 0;
  std::optional<double> shown_day_;  // the date of the day row shown before
  bool reattached_ = false;
};

// The employee table opened exclusively, so that no other program can open
// this year until it is let go; none when another program has the year
// open. The data module's employee table is closed first (and stays
// closed), so that the grids' views, which follow it, let go of the table
// too; the exclusive open is made by a component of its own, on which no
// view hangs that would try to follow it.
std::unique_ptr<vedrix::TVEDRIXTable> TakeExclusive(Tdm& dm) {
  TZazoTable& ma = dm.tblMA;
  ma.Close();
  ma.SetExclusive(false);
  auto hold = std::make_unique<vedrix::TVEDRIXTable>();
  hold->SetSessionName(ma.SessionName());
  hold->SetDatabaseName(ma.DatabaseName());
  hold->SetTableName(ma.TableName());
  hold->SetExclusive(true);
  try {
    hold->Open();
  } catch (const std::exception&) {
    return nullptr;
  }
  return hold;
}

// Stores the confirmed federal state in the open year's settings row, so
// that the copy carries it into the new year.
void StoreState(Tdm& dm, int state) {
  TZazoTable& db = dm.tblDB;
  if (!db.Active()) dm.OpenTable(db);
  if (!db.Active() || db.IsEmpty()) return;
  const vedrix::TField& stored = db.FieldByName("BLand");
  if (!stored.IsNull() && stored.AsInteger() == state) return;
  db.Edit();
  db.FieldByName("BLand").SetAsInteger(state);
  db.Post();
}

void CopyOrThrow(const std::string& source, const std::string& destination) {
  if (!CopyFileTo(source, destination)) {
    throw std::runtime_error("Die Datei \"" + vedrix::Cp1252ToUtf8(source) + "\" konnte nicht nach \"" +
                             vedrix::Cp1252ToUtf8(destination) + "\" kopiert werden.");
  }
}

// Copies the employees, models and settings (every file of those tables,
// masks without regard to case) and the pictures (not recursive).
void CopyYearFiles(const std::string& old_folder, const std::string& new_folder) {
  std::vector<std::string> names;
  for (const char* mask : {"mitarbeiter.*", "modell.*", "db.*"}) {
    ListFiles(old_folder, mask, names, {.KeepEntries = true});
  }
  for (const std::string& name : names) {
    if (FolderExists(old_folder + name)) continue;
    CopyOrThrow(old_folder + name, new_folder + name);
  }
  const std::string new_pictures = new_folder + "Bilder/";
  if (::mkdir(vedrix::Cp1252ToUtf8(new_pictures).c_str(), 0777) != 0) return;
  std::vector<std::string> pictures;
  FindFiles(old_folder + "Bilder/", "*.*", pictures, true, false);
  for (const std::string& picture : pictures) {
    CopyOrThrow(picture, new_pictures + picture.substr(picture.find_last_of('/') + 1));
  }
}

// Makes the day table of every employee of the new year (the employee
// table's filter is off meanwhile, so nobody is left out).
void MakeDayTables(Tdm& dm, const TYearCreationView& view) {
  TZazoTable& ma = dm.tblMA;
  const bool filtered = ma.Filtered();
  ma.DisableControls();
  struct TRestore {
    TZazoTable& ma;
    bool filtered;
    ~TRestore() {
      try {
        if (filtered && ma.Active()) ma.SetFiltered(true);
      } catch (const std::exception&) {
      }
      ma.EnableControls();
    }
  } restore{ma, filtered};
  if (filtered) ma.SetFiltered(false);
  const int count = ma.RecordCount();
  if (view.ShowProgress) view.ShowProgress(count);
  int position = 0;
  for (ma.First(); !ma.Eof(); ma.Next()) {
    MakeUserDB(dm);
    if (view.StepProgress) view.StepProgress(++position);
  }
}

}  // namespace

std::vector<std::string> AvailableYears(const TApp& app) {
  std::vector<std::string> entries;
  ListFiles(app.DirSysFile, "2*", entries);
  std::vector<std::string> years;
  for (const std::string& entry : entries) {
    if (FolderExists(app.DirSysFile + entry)) years.push_back(entry);
  }
  return years;
}

std::array<int, 3> NewYearChoices(int current_year) { return {current_year - 1, current_year + 1, current_year + 2}; }

TCreateYearResult CreateYear(Tdm& dm, int year, int state, const TYearCreationView& view) {
  TApp& app = dm.Defs().App;
  TEmployeeTableGuard employees(dm);  // before the day table closes: it keeps the day shown
  dm.tblCurr.Close();
  // Held while the user confirms and up to the copy: a program that
  // opened the year meanwhile could change what is copied.
  std::unique_ptr<vedrix::TVEDRIXTable> exclusive = TakeExclusive(dm);
  if (!exclusive) {
    dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Erstellen nicht möglich",
                  "Die Datenbank ist noch durch eine weitere Instanz von Morvane:Zazo geöffnet!",
                  "Sorgen Sie dafür, dass alle anderen Anwender Morvane:Zazo schliessen.");
    employees.ReopenShared();
    return TCreateYearResult::InUse;
  }
  const std::string state_name = state >= 0 && state < static_cast<int>(BLandNames.size())
                                     ? std::string(BLandNames[static_cast<std::size_t>(state)])
                                     : std::string();
  if (dm.Prompt().Confirm(TMessageKind::mkConfirmation, Utf8("Kalender für dieses Bundesland berechnen: " + state_name +
                                                             "? ")) != vedrix::qt::mrYes) {
    exclusive.reset();
    employees.ReopenShared();
    return TCreateYearResult::Declined;
  }
  StoreState(dm, state);

  const std::string new_folder = app.DirSysFile + std::to_string(year) + "/";
  const std::string old_folder = app.DirDB;
  const bool made = ::mkdir(vedrix::Cp1252ToUtf8(new_folder).c_str(), 0777) == 0;
  const int error = errno;
  // The copy opens the files itself (shared).
  exclusive.reset();
  if (!made) {
    dm.DBDatabase.Close();
    employees.Reattach();
    dm.DBDatabase.Open();
    employees.ShowAgain();
    if (error == EEXIST) {
      dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Erstellen nicht möglich",
                    "Eine Datenbank für dieses Jahr existiert bereits!", "Sie können zu diesem Jahrgang wechseln.");
      return TCreateYearResult::Exists;
    }
    dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Erstellen nicht möglich",
                  "Der Ordner für den neuen Jahrgang konnte nicht angelegt werden!", vedrix::Cp1252ToUtf8(new_folder));
    return TCreateYearResult::Failed;
  }

  const std::string old_year = app.Jahrgang;
  std::string failure;
  try {
    dm.DBDatabase.Close();
    CopyYearFiles(old_folder, new_folder);
    app.DirDB = new_folder;
    dm.DBDatabase.SetDirectory(new_folder);
    dm.DBDatabase.Open();
    app.Jahrgang = std::to_string(year);
    MakeCalDB(dm);
    MakeDayTables(dm, view);
  } catch (const std::exception& error) {
    failure = vedrix::Cp1252ToUtf8(error.what());
    if (failure.empty()) failure = "Unbekannter Fehler.";
  }
  // Always: the old year comes back.
  employees.Reattach();
  Call(view.HideProgress);
  app.Jahrgang = old_year;
  dm.tblCurr.Close();
  dm.DBDatabase.Close();
  dm.DBDatabase.SetDirectory(old_folder);
  app.DirDB = old_folder;
  std::string reconnect_failure;
  try {
    dm.DBDatabase.Open();
    employees.ShowAgain();
  } catch (const std::exception& error) {
    reconnect_failure = vedrix::Cp1252ToUtf8(error.what());
  }
  if (!failure.empty()) {
    // A half-made year would block the next attempt and could be opened as
    // a broken year: the folder made here goes again.
    std::error_code ignored;
    std::filesystem::remove_all(vedrix::Cp1252ToUtf8(new_folder), ignored);
  }
  Call(view.RefillYears);
  dm.Prompt().Message(TMessageKind::mkInformation, Utf8("Erstellung beendet."));
  if (!failure.empty()) {
    dm.Prompt().Message(TMessageKind::mkError,
                        Utf8("Der Jahrgang " + std::to_string(year) + " konnte nicht erstellt werden: " + failure));
  }
  if (!reconnect_failure.empty()) {
    dm.Prompt().Message(TMessageKind::mkError, Utf8("Der Jahrgang " + old_year +
                                                    " konnte nicht wieder geöffnet werden: " + reconnect_failure));
  }
  return failure.empty() ? TCreateYearResult::Created : TCreateYearResult::Failed;
}

bool ChangeYear(Tdm& dm, const std::string& year) {
  if (year.empty()) return false;
  if (dm.Prompt().Confirm(TMessageKind::mkConfirmation,
                          Utf8("Nach dem Wechsel müssen Sie sich neu anmelden. Wechsel durchführen?")) !=
      vedrix::qt::mrYes) {
    return false;
  }
  dm.Defs().App.Jahrgang = year;
  if (!OpenYearDatabase(dm)) return false;
  // The new year's colours, folders and options.
  ReadDatabaseSettings(dm);
  return true;
}

}  // namespace zazo
