/*
 * Runs two maintenance commands, optimising and repairing, over database tables and reports to an
 * optional view. Start opens the session with its password and connects the database, so it comes
 * before the commands. Reorganize hands the folder's tables one by one to ReorganizeTable, and
 * Repair hands the picked files to RepairFile; both use the single table_ and point it at its
 * folder each time. The table's callbacks bring progress and log lines back and pump window events
 * in mid-run, which is why running_ refuses a second command. A database error ends the command
 * and is shown in a dialog.
 */
#include "apps/tabmend/tabmend_core.h"

#include <QByteArray>
#include <exception>
#include <vector>

#include "apps/common/qt_text.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/file_masks.h"
#include "platform/os_error.h"
#include "platform/ansi_text.h"

namespace tabmend {

using vedrix::qt::cbNo;
using vedrix::qt::cbYes;
using vedrix::qt::FromAnsi;
using vedrix::qt::mrYes;
using vedrix::qt::TMessageKind;

namespace {

// Session, database and table are tied together by these two names, so the constructor must give
// the same ones to all of them.
constexpr const char* kSessionName = "MainSession";
constexpr const char* kDatabaseName = "Reorg";
// The table password as the program stores it (standard base64, 13 bytes).
constexpr const char* kStoredPassword = "pR6iIn3FhL9vYv4FuI==";
// The user table stays out of a reorganisation.
constexpr const char* kUserTable = "USER.DAT";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// "C:/Data" becomes "C:/Data/", while a folder already ending in either kind of slash is kept.
// Reorganize relies on the delimiter when it cuts the folder off a path.
std::string WithDelimiter(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder;
}

// Upper-cases while the text is still ANSI and converts afterwards; the result serves the log
// lines, not file access.
QString UpperName(const std::string& name) { return FromAnsi(vedrix::AnsiUpperText(name)); }

// Whether an exclusive open failed because another program has the table
// open or locked (not because a file is damaged, missing or not writable).
bool HeldByAnotherProgram(const vedrix::EDatabaseError& error) {
  // An error without an engine code gives no cause to examine and counts as held, so the caller
  // ends the run and asks for termination.
  const auto* engine = dynamic_cast<const vedrix::EVEDRIXEngineError*>(&error);
  if (engine == nullptr) return true;
  switch (engine->ErrorCode()) {
    // Access denied has several causes, and the operating system's code tells them apart: a
    // sharing or lock violation means another program, any other code a problem with the file
    // itself.
    case vedrix::VEDRIX_OSEACCES:
      return engine->OSErrorCode() == vedrix::OS_SHARING_VIOLATION ||
             engine->OSErrorCode() == vedrix::OS_LOCK_VIOLATION;
    case vedrix::VEDRIX_NEEDEXCLACCESS:
    case vedrix::VEDRIX_LOCKED:
    case vedrix::VEDRIX_READLOCK:
    case vedrix::VEDRIX_WRITELOCK:
    case vedrix::VEDRIX_TRANSLOCK:
      return true;
    // Any other engine code makes ReorganizeTable log the reason and stop without asking the
    // program to end.
    default:
      return false;
  }
}

}  // namespace

namespace texts {
QString MainCaption() { return Text("Datenbank Reorganisation V4"); }
QString ApplicationTitle() { return Text("Morvane:Reorganisation V4"); }
QString Information() {
  return Text(
      "Reorganisation der Datenbanken!\r\n  \r\nVon Zazo zu Zazo sollten Sie die Datenreorganisation starten. "
      "Durch die \r\nReorganisation wird der Zugriff auf die Daten beschleunigt. Führen Sie die \r\n"
      "Reoganisation ca. 3 mal im Jahr durch, oder  wenn Sie viele Daten gelöscht \r\nhaben! Und nachdem die "
      "Datenbanken repariert wurden. Bei großen \r\nDatenbeständen kann die Reorganisation einige Zazo in "
      "Anspruch nehmen.\r\n  \r\nWICHTIG: Starten Sie die Reorganisation nur, wenn Sie über eine aktuelle \r\n"
      "Datensicherung der Daten verfügen. Unterbrechen Sie den Reorgansiations-\r\nlauf auf keinen Fall, dies "
      "kann zu Datenverlusten führen. Solange die Fest-\r\nplatte arbeitet und die Fortschrittsanzeige läuft, "
      "arbeitet das Programm.\r\nEs wird empfohlen keine weiteren Programme auszuführen.");
}
QString ReorganizeWarning() {
  return Text(
      "Starten Sie die Reorganisation nur, \r\nwenn Sie über eine aktuelle Datensicherung verfügen.\r\n"
      "Reorganisation jetzt starten?");
}
QString NoTablesFound(const QString& database_path) {
  return Text("Es wurden keine Dateien zur Reorganisation gefunden!\r\nDatenbankpfad: ") + database_path;
}
// The last sentence announces the end of the program, so whoever shows this text must also set
// terminate_requested_.
QString TableInUse(const QString& table_name) {
  return Text("Die Tabelle \"") + table_name +
         Text("\" ist im Zugriff eines Programms. Sie kann nicht bearbeitet\r\n"
              "werden. Schließen Sie alle Programme, die auf die Datenbank zugreifen und versuchen Sie es "
              "erneut!\r\nDas Programm wird beendet!");
}
QString TableCannotBeOpened(const QString& upper_name, const QString& reason) {
  return Text("Tabelle ") + upper_name + Text(" kann nicht geöffnet werden: ") + reason;
}
QString RepairFailed(const QString& upper_name, const QString& reason) {
  return Text("Tabelle: ") + upper_name + Text(" Reparatur fehlgeschlagen: ") + reason;
}
QString DeleteBackupsQuestion() {
  return Text(
      "Sollen die während der Reorganisation angelegten\r\nSicherungskopien gelöscht werden?\r\n"
      "Die Sicherungskopien verdoppeln den Platzbedarf\r\nauf der Festplatte!");
}
QString RepairWarning() {
  return Text(
      "Starten Sie die Reparatur nur, \r\nwenn Sie über eine aktuelle Datensicherung verfügen.\r\n"
      "Reparatur jetzt starten?");
}
QString RepairDialogTitle() { return Text("Tabelle zur Reparatur auswählen"); }
QString RepairDialogFilter() { return Text("Datenbanktabelle (*.DAT)|*.DAT"); }
}  // namespace texts

// Marks one command as running, so that a menu reached while a progress
// callback pumps events cannot start a second one.
class TTabmendCore::TRunning {
 public:
  // The destructor clears the flag on every way out, early returns and exceptions included. Create
  // it only after running_ was found false: a refused command that created one would clear the
  // flag of the command still running.
  explicit TRunning(TTabmendCore& core) : core_(core) { core_.running_ = true; }
  ~TRunning() { core_.running_ = false; }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;

 private:
  TTabmendCore& core_;
};

// The window disabled with the hourglass pointer for a scope.
class TTabmendCore::TBusy {
 public:
  // The core keeps no count of busy scopes, so they must not be nested: the end of an inner one
  // would report the window as free while the outer one still works.
  explicit TBusy(TTabmendCore& core) : core_(core) { core_.SetBusy(true); }
  ~TBusy() { core_.SetBusy(false); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  TTabmendCore& core_;
};

TTabmendCore::TTabmendCore(vedrix::qt::IPrompt& prompt, ITabmendView* view, const std::string& program_folder)
    : prompt_(prompt), view_(view), database_path_(WithDelimiter(program_folder)), session_(kSessionName) {
  database_.SetSessionName(kSessionName);
  database_.SetDatabaseName(kDatabaseName);
  table_.SetSessionName(kSessionName);
  table_.SetDatabaseName(kDatabaseName);
  // The callbacks capture this, which stays valid because the core cannot be copied or moved.
  // Pumping events here lets the user reach the menu during a run; running_ then turns the command
  // away.
  table_.OnOptimizeProgress = [this](vedrix::TVEDRIXTable&, std::uint16_t percent) {
    SetProgress(percent);
    ProcessPendingEvents();
  };
  table_.OnRepairProgress = [this](vedrix::TVEDRIXTable&, const std::string&, std::uint16_t percent) {
    SetProgress(percent);
    ProcessPendingEvents();
  };
  table_.OnRepairLog = [this](vedrix::TVEDRIXTable&, const std::string& message) {
    AddLog(FromAnsi(message) + QStringLiteral("..."));
  };
}

TTabmendCore::~TTabmendCore() {
  // Closed from the inside out, the table before the database it belongs to. The session goes
  // last, as members are destroyed in reverse order of declaration.
  table_.Close();
  database_.Close();
}

void TTabmendCore::Start() {
  session_.Open();
  const QByteArray password = QByteArray::fromBase64(kStoredPassword);
  // The length is passed along because the decoded bytes are binary: built from the pointer alone,
  // the string would end at the first zero byte.
  session_.AddPassword(std::string(password.constData(), static_cast<std::size_t>(password.size())));
  database_.SetDirectory(database_path_);
  database_.Open();
}

bool TTabmendCore::Reorganize() {
  if (running_) return false;
  TRunning running(*this);
  if (prompt_.Confirm(TMessageKind::mkWarning, texts::ReorganizeWarning(), cbYes | cbNo) != mrYes) return true;
  std::vector<std::string> paths;
  vedrix::FindFiles(database_path_, "*.dat", paths, /*clear=*/true, /*recursive=*/false);
  if (paths.empty()) {
    prompt_.Message(TMessageKind::mkInformation, texts::NoTablesFound(FromAnsi(database_path_)));
    return true;
  }
  try {
    // Declared inside the try block so that the window is released before the handler below shows
    // its dialog.
    TBusy busy(*this);
    std::vector<std::string> names;
    for (const std::string& path : paths) {
      // FindFiles returns paths that begin with the folder, so cutting its length leaves the bare
      // name: with "C:/Data/" (8 characters), "C:/Data/A.DAT" gives "A.DAT". The name is compared
      // in upper case, so kUserTable must be written in upper case too.
      std::string name = path.substr(database_path_.size());
      if (vedrix::AnsiUpperText(name) != kUserTable) names.push_back(std::move(name));
    }
    ClearLog();
    AddLog(QStringLiteral("Beginne Reorganisation...\r\n"));
    for (const std::string& name : names) {
      ProcessPendingEvents();
      // A table that cannot be opened ends the whole run: neither the closing log line nor the
      // question about the backups follows, so the copies made so far stay.
      if (!ReorganizeTable(name)) return true;
    }
    AddLog(QStringLiteral("Reorganisation beendet\r\n"));
    AskDeleteBackups();
  } catch (const vedrix::EDatabaseError& error) {
    ShowFailure(error);
  }
  return true;
}

bool TTabmendCore::ReorganizeTable(const std::string& table_name) {
  // A repair may have pointed the table at another folder.
  table_.SetDatabaseName(kDatabaseName);
  table_.SetTableName(table_name);
  // The exclusive open is only a probe. It shows whether the table is free before any work begins,
  // and the table is closed again before it is optimised.
  table_.SetExclusive(true);
  try {
    table_.Open();
  } catch (const vedrix::EDatabaseError& error) {
    table_.Close();
    if (!HeldByAnotherProgram(error)) {
      // Damaged, missing or not to be written: the log and the dialog say
      // why in the engine's words; the run ends, so that the table can be
      // repaired first.
      AddLog(texts::TableCannotBeOpened(UpperName(table_name), FromAnsi(error.what())));
      ShowFailure(error);
      return false;
    }
    // Another program holds the table: optimising it now could only fail
    // half-way through the run, so the run ends here, as the dialog says.
    prompt_.Message(TMessageKind::mkError, texts::TableInUse(FromAnsi(table_name)));
    terminate_requested_ = true;
    return false;
  }
  table_.Close();
  AddLog(QStringLiteral("Bearbeite Tabelle: ") + UpperName(table_name));
  SetProgress(0);
  table_.FieldDefs().Update();
  table_.IndexDefs().Update();
  table_.OptimizeTable({}, /*suppress_backups=*/false);
  ProcessPendingEvents();
  // The first pass has moved the progress to its end, so it starts again from zero for the second.
  SetProgress(0);
  AddLog(QStringLiteral("Reindexierung abgeschlossen.\r\nBeginne Optimierung..."));
  // The backups of the first pass hold the table as it was before the run;
  // the second pass must not replace them with the first pass's result.
  table_.OptimizeTable({}, /*suppress_backups=*/true);
  AddLog(QStringLiteral("Bearbeitung beendet: ") + UpperName(table_name));
  AddLog(QString());
  return true;
}

void TTabmendCore::AskDeleteBackups() {
  if (prompt_.Confirm(TMessageKind::mkConfirmation, texts::DeleteBackupsQuestion(), cbYes | cbNo) == mrYes) {
    // Files are chosen by extension alone, one character followed by "bk", so matching copies left
    // in this folder by an earlier run go as well.
    vedrix::DeleteFiles(database_path_, "*.?bk");
  }
}

bool TTabmendCore::Repair() {
  // Checked before the guard below is created, for the reason given at TRunning.
  if (running_) return false;
  TRunning running(*this);
  if (prompt_.Confirm(TMessageKind::mkWarning, texts::RepairWarning(), cbYes | cbNo) != mrYes) return true;
  vedrix::qt::TFileRequest request;
  request.Title = texts::RepairDialogTitle();
  request.Filter = texts::RepairDialogFilter();
  request.InitialFolder = FromAnsi(database_path_);
  request.DefaultExtension = QStringLiteral("DAT");
  request.AllowMultiple = true;
  const QStringList files = prompt_.OpenFiles(request);
  if (files.isEmpty()) return true;
  ClearLog();
  AddLog(QStringLiteral("Beginne Reparatur...\r\n"));
  try {
    // The files are repaired in the order picked. The first failure leaves the loop through the
    // handler, so the files after it are not touched.
    for (const QString& file : files) RepairFile(vedrix::qt::ToAnsi(file));
  } catch (const vedrix::EDatabaseError& error) {
    ShowFailure(error);
  }
  return true;
}

void TTabmendCore::RepairFile(const std::string& path) {
  // Both kinds of slash are accepted: "C:/Data/A.DAT" splits into "C:/Data/" and "A.DAT". A bare
  // name is looked for in the current folder.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The folder takes the place of the database name, so a table outside the program folder can be
  // repaired. ReorganizeTable sets the name back before its own work.
  table_.SetDatabaseName(folder);
  table_.SetTableName(name);
  TBusy busy(*this);
  ProcessPendingEvents();
  SetProgress(0);
  // Lets the window paint the emptied progress bar before the repair takes over the thread.
  ProcessPendingEvents();
  try {
    table_.RepairTable(/*force_index_rebuild=*/false);
  } catch (const vedrix::EDatabaseError& error) {
    // The log line names the table; the rethrown error makes Repair show the dialog and stop. The
    // busy scope ends on the way there.
    AddLog(texts::RepairFailed(UpperName(name), FromAnsi(error.what())));
    throw;
  }
  AddLog(QStringLiteral("Tabelle: ") + UpperName(name) + QStringLiteral(" Reparatur abgeschlossen\r\n"));
}

void TTabmendCore::ShowFailure(const std::exception& error) {
  prompt_.Message(TMessageKind::mkError, FromAnsi(error.what()));
}

void TTabmendCore::ClearLog() {
  log_.clear();
  if (view_ != nullptr) view_->LogCleared();
}

void TTabmendCore::AddLog(const QString& text) {
  // Empty parts are kept: "Beginne Reparatur...\r\n" gives two entries, the text and a blank line,
  // and an empty string gives one blank line.
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  log_ += lines;
  if (view_ != nullptr) view_->LogAdded(lines);
}

void TTabmendCore::SetProgress(int percent) {
  // Stored even without a view, so Progress() answers in either case.
  progress_ = percent;
  if (view_ != nullptr) view_->ProgressChanged(percent);
}

void TTabmendCore::SetBusy(bool busy) {
  if (view_ != nullptr) view_->BusyChanged(busy);
}

void TTabmendCore::ProcessPendingEvents() {
  // Without a view nothing is pumped, and a run then goes through without handling events in
  // between.
  if (view_ != nullptr) view_->ProcessPendingEvents();
}

}  // namespace tabmend
