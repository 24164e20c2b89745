#include "apps/zazo/data/db_update.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/db_update_messages.h"
#include "apps/zazo/rules/file_helpers.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"

namespace zazo {

namespace qt = vedrix::qt;

namespace {

constexpr std::string_view kAddColumn = "ADD IF NOT EXISTS LastName VARCHAR(25)";

using vedrix::qt::Utf8;

// A UTF-8 sentence with its one "%s" filled by the engine's Windows-1252 text.
QString Fill(std::string_view utf8_text, std::string_view ansi_value) {
  const std::size_t hole = utf8_text.find("%s");
  return Utf8(utf8_text.substr(0, hole)) + qt::FromAnsi(ansi_value) + Utf8(utf8_text.substr(hole + 2));
}

std::string WithDelimiter(std::string folder) {
  if (folder.empty() || (folder.back() != vedrix::PathDelimiter && folder.back() != vedrix::AltPathDelimiter)) {
    folder += vedrix::PathDelimiter;
  }
  return folder;
}

// True when `folder` (Windows-1252) exists as a folder or could be created.
bool MakeFolder(const std::string& folder) {
  const std::filesystem::path native(vedrix::AnsiToUtf8(vedrix::ResolveFileName(folder)));
  std::error_code ec;
  if (std::filesystem::is_directory(native, ec)) return true;
  return std::filesystem::create_directory(native, ec) && !ec;
}

}  // namespace

std::vector<std::vector<std::string>> TDBUpdate::UpdateScript() const {
  std::vector<std::vector<std::string>> script;
  for (const char* table : {"mitarbeiter", "modell", "db"}) {
    script.push_back({std::string("ALTER TABLE ") + table, std::string(kAddColumn)});
  }
  // The day tables and the calendar template Y0.
  std::vector<std::string> day_tables;
  ListFiles(DataBasePath, "Y*.dat", day_tables);
  for (const std::string& file : day_tables) {
    script.push_back({"ALTER TABLE " + FileNameOnly(file), std::string(kAddColumn)});
  }
  if (OldVersion <= 0) script.push_back({"UPDATE db SET DBVersion=" + std::to_string(1)});
  return script;
}

bool TDBUpdate::BackUp(const std::string& backup_folder) {
  std::vector<std::string> files;
  for (const char* mask : {"*.dat", "*.idx", "*.blb"}) {
    ListFiles(DataBasePath, mask, files, {.KeepEntries = true});
  }
  for (const std::string& name : files) {
    // A table without its backup copy is not changed: a failed copy ends
    // the start before the first statement.
    if (!CopyFileTo(DataBasePath + name, backup_folder + name)) {
      prompt_.Message(qt::TMessageKind::mkError, Fill(SBackupCopyFailed, name));
      return false;
    }
  }
  return true;
}

bool TDBUpdate::Start() {
  // Backups of tables another program is still writing would be worthless,
  // and the update could not run anyway: check first.
  if (!CheckExclusiveAccess()) return Erfolgreich;
  const std::string backup_folder = DataBasePath + "Backup" + vedrix::PathDelimiter;
  if (!MakeFolder(backup_folder)) {
    throw vedrix::Exception(std::string(SBackupFolderBefore) + backup_folder + std::string(SBackupFolderAfter));
  }
  bool backed_up = false;
  try {
    backed_up = BackUp(backup_folder);
  } catch (const vedrix::Exception& error) {
    prompt_.Message(qt::TMessageKind::mkError, qt::FromAnsi(error.what()));
  }
  if (!backed_up) return Erfolgreich;
  try {
    RunUpdateScript();
  } catch (const vedrix::Exception& error) {
    // Tables altered so far stay altered; DBVersion is raised only by the
    // last step, so the next connect offers the update again.
    prompt_.Message(qt::TMessageKind::mkError, qt::FromAnsi(error.what()));
    return Erfolgreich;
  }
  prompt_.Message(qt::TMessageKind::mkInformation, Utf8(SUpdateDone));
  return Erfolgreich;
}

bool TDBUpdate::CheckExclusiveAccess() {
  std::vector<std::string> files;
  ListFiles(DataBasePath, "*.dat", files);
  vedrix::TVEDRIXTable table;
  table.SetSessionName(SessionName);
  for (const std::string& name : files) {
    const std::string table_name = DataBasePath + name;
    try {
      table.Close();
      table.SetTableName(table_name);
      table.SetExclusive(true);
      table.Open();
    } catch (const vedrix::EVEDRIXEngineError& error) {
      if (error.ErrorCode() == vedrix::VEDRIX_OSEACCES) {
        table.Close();
        prompt_.Message(qt::TMessageKind::mkError, Fill(SNotExclusive, table_name));
        return false;
      }
    } catch (const vedrix::Exception&) {
      // A file that does not open as a table holds nobody up.
    }
  }
  table.Close();
  return true;
}

void TDBUpdate::RunUpdateScript() {
  Erfolgreich = true;
  auto query = std::make_unique<vedrix::TVEDRIXQuery>();
  query->SetSessionName(SessionName);
  query->SetDatabaseName(DataBasePath);
  query->OnQueryProgress = [this](vedrix::TVEDRIXQuery&, std::uint16_t percent_done, bool&) {
    if (OnProgress) OnProgress(percent_done);
  };
  // The ALTER steps report through the alter event; the bar follows them too.
  query->OnAlterProgress = [this](vedrix::TVEDRIXQuery&, std::uint16_t percent_done) {
    if (OnProgress) OnProgress(percent_done);
  };
  try {
    for (const std::vector<std::string>& step : UpdateScript()) {
      query->SetSQLLines(step);
      if (!query->Prepared()) query->Prepare();
      query->ExecSQL();
      query->Close();
    }
  } catch (...) {
    Erfolgreich = false;
    query->Close();
    if (query->Prepared()) query->UnPrepare();
    throw;
  }
  if (query->Prepared()) query->UnPrepare();
}

bool TDBUpdate::Run(const std::string& folder, std::int32_t old_version) {
  DataBasePath = WithDelimiter(folder);
  OldVersion = old_version;
  Show();
  qt::TTaskDialogRequest request;
  request.Icon = qt::TTaskDialogIcon::tdiWarning;
  request.Title = Utf8(SUpdateCaption);
  request.Content = Utf8(SUpdateExplanation);
  request.CustomButtons = {{kStartButton, Utf8(SUpdateStart)}, {qt::mrCancel, Utf8(SUpdateCancel)}};
  // The dialog stays until the update succeeded or the user leaves it.
  while (prompt_.TaskDialog(request) == kStartButton) {
    try {
      if (Start()) return true;
    } catch (const vedrix::Exception& error) {
      prompt_.Message(qt::TMessageKind::mkError, qt::FromAnsi(error.what()));
    }
  }
  Erfolgreich = false;
  return false;
}

}  // namespace zazo
