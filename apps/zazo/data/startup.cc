/*
 * Brings the data module from nothing open to a readable year, and takes it down again. Start-up
 * builds in layers, each relying on the one before: the data root, the session, the system table,
 * the year database, then its settings. A step that fails ends the sequence with a result telling
 * the caller how far it came.
 */
#include "apps/zazo/data/startup.h"

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/year_database.h"
#include "apps/zazo/data/zazo_ini.h"
#include "apps/zazo/rules/file_helpers.h"
#include "platform/file_names.h"

namespace zazo {

TStartResult StartProgram(Tdm& dm, const TStartOptions& options, std::vector<std::string>* employee_names) {
  TApp& app = dm.Defs().App;
  app.DirTemp = options.DirTemp.substr(0, 250);
  app.DirHome = WithDelimiter(options.DirHome);
  if (FindDataRoot(app, dm.Prompt()) == TDataRootSearch::Terminated) return TStartResult::Terminated;

  if (dm.DBSession.Active()) dm.DBSession.Close();
  dm.DBSession.SetPrivateDir(app.DirTemp);
  dm.ApplySessionOptions();
  dm.DBSession.Open();
  // Added before the first table is opened, so that the session already has it for tblSys and the
  // year's tables.
  dm.DBSession.AddPassword(TablePassword());

  dm.tblSys.Close();
  dm.tblSys.SetDatabaseName(app.DirSysFile);
  dm.tblSys.SetTableName(std::string(kSystemTableFile));
  dm.OpenTable(dm.tblSys);

  // Must precede OpenYearDatabase, which builds the year's folder from Jahrgang.
  app.Jahrgang = std::to_string(dm.Clock().CurrentYear());
  if (!OpenYearDatabase(dm)) {
    // Without its update the year's tables do not fit the program.
    return dm.YearUpdateRefused ? TStartResult::Terminated : TStartResult::NoYear;
  }
  // An unknown colour only warns; false means that reading a settings field threw.
  if (!ReadDatabaseSettings(dm)) {
    dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiError, vedrix::qt::cbOK, "Schwerer Fehler",
                  "Morvane:Zazo wird wegen eines schweren Fehlers beendet!",
                  "Falls dieser Fehler mehrfach auftritt wenden Sie sich an Morvane:it.");
    return TStartResult::Terminated;
  }
  if (employee_names != nullptr) {
    employee_names->clear();
    TZazoTable& ma = dm.tblMA;
    // With the table closed the caller gets an empty list.
    if (ma.Active()) {
      ma.DisableControls();
      const vedrix::TBookmark mark = ma.GetBookmark();
      // Every employee, whatever the quick finder left filtered.
      const bool filtered = ma.Filtered();
      // The filter returns before the bookmark is sought, and the controls wake last, so they
      // don't follow the walk through the table.
      const auto restore = [&] {
        if (filtered) ma.SetFiltered(true);
        if (!mark.empty()) ma.GotoBookmark(mark);
        ma.EnableControls();
      };
      try {
        if (filtered) ma.SetFiltered(false);
        for (ma.First(); !ma.Eof(); ma.Next()) employee_names->push_back(ma.FieldByName("Name").AsString());
      } catch (...) {
        restore();
        throw;
      }
      restore();
    }
  }
  return TStartResult::Running;
}

void ShutdownProgram(Tdm& dm) {
  const TApp& app = dm.Defs().App;
  if (!app.DirTemp.empty()) DeleteFiles(app.DirTemp, "azAll.*");
  // Falls back to DirSysFile when start-up ended before tblSys was given its folder.
  const std::string root = dm.tblSys.DatabaseName().empty()
                               ? app.DirSysFile
                               : WithDelimiter(vedrix::NormalizeSeparators(dm.tblSys.DatabaseName()));
  // A failed write is shown, but closing goes on.
  if (const std::string error = WriteZazoIniPath(app.DirHome, root); !error.empty()) {
    dm.Prompt().Message(vedrix::qt::TMessageKind::mkError, vedrix::qt::Utf8(error));
  }
  // Has to run before the database closes, while the tables can still post.
  for (TZazoTable* table : {&dm.tblCurr, &dm.tblMA, &dm.tblModell, &dm.tblDB}) table->Browse(true);
  dm.DBDatabase.Close();
  dm.tblSys.Close();
}

}  // namespace zazo
