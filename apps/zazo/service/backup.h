// Backup and restore of zazo's data as zip archives, without a window: the
// dated backup folder, one archive per folder of the settings record, the
// restore's questions, and the year database and system table closed while
// a run goes on and always opened again afterwards.
//
// Archives and their folders:
//   "Daten.zip"         the open year's folder with its subfolders
//   "Listen.zip", "Ausgabe.zip", "Service.zip"  lists, output, service data
//   "Reports.zip"       the report folder
//   "Konfiguration.zip" the system table's files of the data root, always
// "Daten.zip" carries the year it was made from in its comment; a restore
// refuses another year's archive. The engine's lock file is neither saved
// nor written back.
//
// Questions and messages go through the data module's prompt (UTF-8 texts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "apps/zazo/data/data_module.h"

namespace zazo::service {

inline constexpr std::string_view SBackupFolderFailed =
    "Sicherungsordner konnte nicht erstellt werden! Aktion wird abgebrochen.";
inline constexpr std::string_view SDone = "Die Bearbeitung ist abgeschlossen.";
inline constexpr std::string_view SArchiveMissing =
    "Die %s sollen zurückgesichert werden, aber das Achrchiv wurde nicht in %s gefunden! Evtl. falscher Ordner. "
    "Weiter mit der Rücksicherung?";
inline constexpr std::string_view SOverwrite = "Vorhandene Dateien werden beim Rücksichern überschrieben! Weiter?";
inline constexpr std::string_view SOtherYear =
    "Die Datensicherung \"Daten.zip\" enthält den Jahrgang %s, geöffnet ist der Jahrgang %s. Öffnen Sie den "
    "Jahrgang %s, um sie zurückzuschreiben. Die Rücksicherung wird abgebrochen.";
inline constexpr std::string_view SUnsafeEntry =
    "Das Archiv \"%s\" enthält den unzulässigen Eintrag \"%s\". Die Rücksicherung wird abgebrochen.";

inline constexpr std::string_view kLockFileName = "vedrix.lck";

// Which groups a run covers.
struct TBackupGroups {
  bool DB = true;       // the open year ("Daten.zip")
  bool Lists = true;    // lists, output and service data
  bool Reports = true;  // reports
  bool Any() const { return DB || Lists || Reports; }
};

// `base` with a delimiter, then "MorvaneZazo" and the date as dd-mm-yyyy.
std::string BackupFolder(std::string_view base, TDate date);

// The enable rule of both start buttons: a group chosen and `folder` names
// an existing folder.
bool CanStart(const TBackupGroups& groups, const std::string& folder);

// zazo.ini's Backup/DefPath in `dir_home`.
std::string ReadBackupPath(const std::string& dir_home);
// Empty when written, else the German reason.
std::string WriteBackupPath(const std::string& dir_home, std::string_view path);

class TBackup {
 public:
  explicit TBackup(Tdm& dm) : dm_(dm) {}

  // The run's total percentage, 0 to 100.
  std::function<void(int percent)> OnProgress;
  // A run starts (true: hourglass, bar shown) and ends (false).
  std::function<void(bool running)> OnRunning;
  // After a restore wrote files: the options page shows them again.
  std::function<void()> OnRestored;
  // An archive is about to be written back (while the data is held
  // exclusively).
  std::function<void(const std::string& archive)> OnExtract;

  // Backs the chosen groups and the system table up into the dated folder
  // under `base`. While the year's tables are read, other programs cannot
  // change them (they may read); a table another program is changing when
  // the backup starts stops it before anything is written. False when
  // the backup was not made (the folder could not be made, such a table, a
  // zip failure: each told to the user, and "done" is not said); a dated
  // folder it made is removed again when nothing was written into it.
  bool BackUp(const std::string& base, const TBackupGroups& groups);
  // Writes the archives of `folder` back. False when the user or a check
  // stopped it, or an archive failed.
  bool Restore(const std::string& folder, const TBackupGroups& groups);

 private:
  // After "Daten.zip" was written back: the year's day tables that belong
  // to no employee of the restored employee table are moved aside (never
  // deleted) and the user is told which.
  void SetAsideDayTablesWithoutEmployee();

  Tdm& dm_;
};

}  // namespace zazo::service
