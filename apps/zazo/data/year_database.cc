#include "apps/zazo/data/year_database.h"

#include <optional>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "engine/lib/engine_error.h"
#include "platform/os_error.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"

namespace zazo {

namespace {

using vedrix::qt::cbOK;
using vedrix::qt::TTaskDialogIcon;

// Raised by the connect when the year needs the update and it did not run
// through: the connect stops and the year stays closed.
class EUpdateRefused : public vedrix::EAbort {};

// Reads the settings row of `folder`'s db table into the session options,
// sets its federal state from zazo.ini when it has none and answers the
// schema version when it asks for the database update.
std::optional<std::int32_t> ReadSettingsRowBeforeConnect(Tdm& dm, const std::string& folder) {
  std::optional<std::int32_t> old_version;
  TZazoTable& db = dm.tblDB;
  try {
    db.Close();
    db.SetDatabaseName("");
    db.SetTableName(folder + "db.dat");
    dm.OpenTable(db);
    if (db.Active()) {
      TDefs& defs = dm.Defs();
      defs.DB.ForceBufferFlush = db.FieldByName("BufferFlush").AsBoolean();
      defs.DB.StrictChangeDetection = db.FieldByName("ChangeDetection").AsBoolean();
      if (db.FieldByName("BLand").IsNull() && defs.App.TempBLand >= 0) {
        // The state of zazo.ini only fills a gap: while another program
        // has the row in its edit (the user was asked whether to try
        // again), it is written at a later connect and the year opens all
        // the same.
        try {
          db.Edit();
          db.FieldByName("BLand").SetAsInteger(defs.App.TempBLand);
          db.Post();
        } catch (const std::exception&) {
          if (db.State() != vedrix::TDataSetState::dsBrowse) db.Cancel();
        }
      }
      const vedrix::TField& version = db.FieldByName("DBVersion");
      if (version.AsInteger() <= 0) old_version = version.AsInteger();
    }
  } catch (...) {
    db.Close();
    db.SetDatabaseName(std::string(kDatabaseName));
    db.SetTableName("db");
    throw;
  }
  db.Close();
  db.SetDatabaseName(std::string(kDatabaseName));
  db.SetTableName("db");
  return old_version;
}

void BeforeConnect(Tdm& dm) {
  const std::string folder = WithDelimiter(vedrix::NormalizeSeparators(dm.DBDatabase.Directory()));
  std::optional<std::int32_t> old_version;
  if (FileExists(folder + "db.dat")) old_version = ReadSettingsRowBeforeConnect(dm, folder);
  if (old_version && dm.Updater() != nullptr && !dm.Updater()->Run(folder, *old_version)) throw EUpdateRefused();
}

void AfterConnect(Tdm& dm) {
  dm.OpenTable(dm.tblDB);
  dm.OpenTable(dm.tblModell);
  dm.OpenTable(dm.tblMA);
}

void BeforeDisconnect(Tdm& dm) {
  for (vedrix::TVEDRIXQuery* query : {&dm.qryWoche, &dm.qryMonat, &dm.qryJahr, &dm.qryKrank, &dm.qryArbeitstage}) {
    query->Close();
  }
  if (dm.qry.Active()) dm.qry.Close();
  for (vedrix::TVEDRIXQuery* query : {&dm.qryWoche, &dm.qryMonat, &dm.qryJahr, &dm.qryKrank, &dm.qryArbeitstage}) {
    query->UnPrepare();
  }
  if (dm.qry.Prepared()) dm.qry.UnPrepare();
}

void ShowNotOpened(Tdm& dm) {
  dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Jahrgangs Datenbank",
                "Die Jahrgangsdatenbank konnte nicht geöffnet werden!",
                "Bitte überprüfen Sie, ob die Datenbank existiert.");
}

// A connect that failed half-way (a table of the year that did not open)
// leaves no year open: the next attempt starts from a closed database.
void CloseHalfOpenYear(Tdm& dm) {
  try {
    if (dm.DBDatabase.Connected()) dm.DBDatabase.Close();
  } catch (const std::exception&) {
    // Closing lets go of every table in any case.
  }
}

}  // namespace

bool OpenYearDatabase(Tdm& dm) {
  TApp& app = dm.Defs().App;
  dm.YearUpdateRefused = false;
  if (dm.DBDatabase.Connected()) dm.DBDatabase.Close();
  app.DirDB = app.DirSysFile + app.Jahrgang + "/";
  if (!FolderExists(app.DirDB)) {
    dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Jahrgang nicht gefunden",
                  "Der Ordner für den aktuellen Jahrgang (" + vedrix::Cp1252ToUtf8(app.DirDB) +
                      ") wurde nicht gefunden.",
                  "");
    return false;
  }
  try {
    dm.DBDatabase.SetDirectory(app.DirDB);
    MakeCalDB(dm);
    dm.DBDatabase.Open();
    return true;
  } catch (const EUpdateRefused&) {
    // The update dialog has told the user everything already.
    dm.YearUpdateRefused = true;
    CloseHalfOpenYear(dm);
    return false;
  } catch (const vedrix::EVEDRIXEngineError& error) {
    CloseHalfOpenYear(dm);
    if (error.ErrorCode() == vedrix::VEDRIX_OSEACCES && error.OSErrorCode() == vedrix::OS_SHARING_VIOLATION) {
      // Another program holds a table of the year for itself alone: it
      // creates the next year from this one, restores it or updates it.
      dm.TaskDialog(TTaskDialogIcon::tdiError, cbOK, "Jahrgangs Datenbank",
                    "Die Jahrgangsdatenbank wird gerade von einer weiteren Instanz von Morvane:Zazo verwendet!",
                    "Dort wird sie gerade exklusiv bearbeitet (etwa beim Erstellen eines neuen Jahrgangs oder bei "
                    "einer Rücksicherung). Melden Sie sich an, sobald diese Bearbeitung abgeschlossen ist.");
      return false;
    }
    ShowNotOpened(dm);
    return false;
  } catch (const std::exception&) {
    CloseHalfOpenYear(dm);
    ShowNotOpened(dm);
    return false;
  }
}

bool EnsureYearOpen(Tdm& dm) {
  if (dm.DBDatabase.Connected() && dm.tblMA.Active()) return true;
  if (!OpenYearDatabase(dm)) return false;
  // As after a year switch: a colour that is no colour was warned of, and
  // the folders and options are those of the year now open.
  ReadDatabaseSettings(dm);
  return true;
}

bool ReadDatabaseSettings(Tdm& dm) {
  try {
    TApp& app = dm.Defs().App;
    app.DirReport = app.DirSysFile + "Reports/";
    app.DirAusgabe = app.DirSysFile + "Ausgabe/";
    app.DirListen = app.DirSysFile + "Listen/";
    app.DirBilder = app.DirDB + "Bilder/";
    app.DirService = app.DirSysFile + "Service/";
    TZazoTable& db = dm.tblDB;
    const std::pair<const char*, TColor*> colors[] = {
        {"ColorWE", &app.ColorWE},           {"ColorKrank", &app.ColorKrank},
        {"ColorUrlaub", &app.ColorUrlaub},   {"ColorSonderurlaub", &app.ColorSonderurlaub},
        {"ColorFeiertag", &app.ColorFeiertag}, {"ColorSondertag", &app.ColorSondertag}};
    for (const auto& [name, target] : colors) {
      const std::string text = db.FieldByName(name).AsString();
      const std::optional<TColor> color = ColorFromText(text);
      if (color) {
        *target = *color;
        continue;
      }
      // A colour word the platform does not know only costs its colour:
      // the grid draws that kind of day in its default colour.
      *target = kDefaultColor;
      const std::string warning = "Die Farbe \"" + vedrix::Cp1252ToUtf8(text) + "\" (" + name +
                                  ") ist unbekannt, es wird die Standardfarbe verwendet.";
      dm.Prompt().Message(vedrix::qt::TMessageKind::mkWarning,
                          QString::fromUtf8(warning.data(), static_cast<qsizetype>(warning.size())));
    }
    app.MinPassLength = db.FieldByName("MinPassLength").AsInteger();
    app.ExportAllowed = db.FieldByName("ExportAllowed").AsBoolean();
    app.LoginSkip = db.FieldByName("LoginSkip").AsBoolean();
    app.LoginSimple = db.FieldByName("LoginSimple").AsBoolean();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RereadDatabaseSettings(Tdm& dm) {
  TZazoTable& db = dm.tblDB;
  try {
    if (db.Active()) {
      db.Browse(true);
      db.Refresh();
    }
  } catch (const std::exception&) {
    return false;
  }
  return ReadDatabaseSettings(dm);
}

void AttachYearDatabaseHandlers(Tdm& dm) {
  dm.DBDatabase.BeforeConnect = [&dm](vedrix::TCustomConnection&) { BeforeConnect(dm); };
  dm.DBDatabase.AfterConnect = [&dm](vedrix::TCustomConnection&) { AfterConnect(dm); };
  dm.DBDatabase.BeforeDisconnect = [&dm](vedrix::TCustomConnection&) { BeforeDisconnect(dm); };
}

}  // namespace zazo
