// TTabmendCore: the table maintenance tool without its window. It
// reorganises (optimises twice) every table of the program folder but the
// user table, offers to delete the backup copies afterwards, and repairs
// tables the user picks in any folder. Every question goes through the
// prompt; the log, the progress and the busy state reach the window through
// ITabmendView, which also pumps the window's events from the engine's
// progress callbacks so that a long run keeps repainting.
//
// A refused exclusive open stops the run at that table: the error dialog
// says the program ends, TerminateRequested() becomes true, and no further
// table is touched. The second optimisation of a table keeps no backups, so
// the backup copies hold the tables as they were before the run.
//
// REQUIRES: the process-wide objects (TVEDRIXGlobals) exist for the core's
// whole life. Thread-compatible: one thread at a time (the main thread).
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "apps/common/prompt.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"

namespace tabmend {

// What the window shows of the core's work.
class ITabmendView {
 public:
  virtual ~ITabmendView() = default;
  virtual void LogCleared() = 0;
  // Lines added at the end of the log.
  virtual void LogAdded(const QStringList& lines) = 0;
  virtual void ProgressChanged(int percent) = 0;
  // True while a run works on tables: the window is disabled and shows
  // the hourglass pointer.
  virtual void BusyChanged(bool busy) = 0;
  // Handles pending window events (repaints) in the middle of a run.
  virtual void ProcessPendingEvents() = 0;
};

// The texts the program shows, as they stand (Windows line breaks kept).
namespace texts {
QString MainCaption();
QString ApplicationTitle();
QString Information();
QString ReorganizeWarning();
QString NoTablesFound(const QString& database_path);
QString TableInUse(const QString& table_name);
// The log line of a table that cannot be opened for another reason than
// another program holding it, with the engine's message.
QString TableCannotBeOpened(const QString& upper_name, const QString& reason);
// The log line of a repair that failed, with the engine's message.
QString RepairFailed(const QString& upper_name, const QString& reason);
QString DeleteBackupsQuestion();
QString RepairWarning();
QString RepairDialogTitle();
QString RepairDialogFilter();
}  // namespace texts

class TTabmendCore {
 public:
  // `program_folder` is Windows-1252 text, with or without a trailing "/".
  // `view` may be null (nothing is shown); it must outlive the core.
  TTabmendCore(vedrix::qt::IPrompt& prompt, ITabmendView* view, const std::string& program_folder);
  ~TTabmendCore();
  TTabmendCore(const TTabmendCore&) = delete;
  TTabmendCore& operator=(const TTabmendCore&) = delete;

  // Opens the session, hands it the table password and connects the
  // database "Reorg" on the program folder (the window's first showing).
  void Start();

  // "Reorganisieren" and "Reparieren". False when refused because another
  // command still runs (a menu reached while the progress callback pumps
  // events); true otherwise, also when the user declined or a failure was
  // shown.
  bool Reorganize();
  bool Repair();

  bool Running() const { return running_; }
  // True once a table held by another program ended the run: the program
  // is to end.
  bool TerminateRequested() const { return terminate_requested_; }
  // The program folder with a trailing "/" (Windows-1252).
  const std::string& DatabasePath() const { return database_path_; }
  const QStringList& Log() const { return log_; }
  int Progress() const { return progress_; }

 private:
  class TRunning;
  class TBusy;

  // False when the table is held by another program (the run stops).
  bool ReorganizeTable(const std::string& table_name);
  void AskDeleteBackups();
  void RepairFile(const std::string& path);
  void ShowFailure(const std::exception& error);

  void ClearLog();
  // Adds `text` as lines ("\r\n" separates them; a trailing one adds an
  // empty line).
  void AddLog(const QString& text);
  void SetProgress(int percent);
  void SetBusy(bool busy);
  void ProcessPendingEvents();

  vedrix::qt::IPrompt& prompt_;
  ITabmendView* view_;
  std::string database_path_;
  vedrix::TVEDRIXSession session_;
  vedrix::TVEDRIXDatabase database_;
  vedrix::TVEDRIXTable table_;
  QStringList log_;
  int progress_ = 0;
  bool running_ = false;
  bool terminate_requested_ = false;
};

}  // namespace tabmend
