#include "apps/zazo/service/backup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/db_update.h"
#include "apps/zazo/data/db_update_messages.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/rules/file_helpers.h"
#include "engine/components/table.h"
#include "engine/lib/engine_error.h"
#include "apps/zazo/data/zazo_ini.h"
#include "apps/zazo/service/zip_archive.h"

namespace zazo::service {

namespace {

using vedrix::qt::TMessageKind;
namespace q = vedrix::qt;

using vedrix::qt::Utf8;

// `pattern` with each "%s" replaced by the next argument (UTF-8).
QString Fill(std::string_view pattern, std::initializer_list<QString> args) {
  QString text = Utf8(pattern);
  for (const QString& arg : args) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, arg);
  }
  return text;
}

constexpr std::string_view kYearComment = "zazo Jahrgang ";

// One archive of a run: its name, its folder and what it holds.
struct TArchivePlan {
  std::string Name;
  std::string Folder;
  std::string Mask = "*.*";
  bool Recursive = true;
};

std::vector<TArchivePlan> GroupArchives(const TApp& app, const TBackupGroups& groups) {
  std::vector<TArchivePlan> archives;
  if (groups.DB) archives.push_back({"Daten.zip", app.DirDB});
  if (groups.Lists) {
    archives.push_back({"Listen.zip", app.DirListen});
    archives.push_back({"Ausgabe.zip", app.DirAusgabe});
    archives.push_back({"Service.zip", app.DirService});
  }
  if (groups.Reports) archives.push_back({"Reports.zip", app.DirReport});
  return archives;
}

TArchivePlan ConfigurationArchive(const TApp& app) {
  return {"Konfiguration.zip", app.DirSysFile, std::string(kSystemTableName) + ".*", false};
}

// Closes the year database and the system table for the length of a run and
// opens again what was open, whatever happens in between.
class TDataHold {
 public:
  explicit TDataHold(Tdm& dm) : dm_(dm) {
    year_open_ = dm.DBDatabase.Connected();
    if (dm.tblMA.Active() && !dm.tblMA.IsEmpty()) shown_ = dm.tblMA.FieldByName("MitarbeiterID").AsInteger();
    system_open_ = dm.tblSys.Active();
    if (year_open_) dm.DBDatabase.Close();
    dm.tblSys.Close();
  }
  ~TDataHold() {
    try {
      if (year_open_) dm_.DBDatabase.Open();
      if (year_open_) ShowEmployeeAgain(dm_, shown_);
    } catch (const std::exception& error) {
      dm_.Prompt().Message(TMessageKind::mkError, q::FromAnsi(error.what()));
    }
    try {
      if (system_open_) dm_.OpenTable(dm_.tblSys);
    } catch (const std::exception& error) {
      dm_.Prompt().Message(TMessageKind::mkError, q::FromAnsi(error.what()));
    }
  }
  TDataHold(const TDataHold&) = delete;
  TDataHold& operator=(const TDataHold&) = delete;

 private:
  Tdm& dm_;
  bool year_open_ = false;
  std::int32_t shown_ = 0;  // the shown employee
  bool system_open_ = false;
};

// Tells the window a run goes on, for its length.
class TRunning {
 public:
  explicit TRunning(const std::function<void(bool)>& on) : on_(on) {
    if (on_) on_(true);
  }
  ~TRunning() {
    if (on_) on_(false);
  }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;

 private:
  const std::function<void(bool)>& on_;
};

// Feeds the run's percentage from the bytes done of a known total.
class TPercent {
 public:
  TPercent(const std::function<void(int)>& on, std::uint64_t total) : on_(on), total_(total) {}
  TZipProgress Part() {
    const std::uint64_t before = done_;
    return [this, before](std::uint64_t bytes) { Report(before + bytes); };
  }
  void Finish(std::uint64_t bytes) { done_ += bytes; Report(done_); }

 private:
  void Report(std::uint64_t bytes) {
    if (!on_) return;
    const int percent = total_ == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, bytes * 100 / total_));
    if (percent != last_) on_(last_ = percent);
  }
  const std::function<void(int)>& on_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int last_ = -1;
};

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The year named in a "Daten.zip" comment; empty when it names none.
std::string ArchiveYear(const std::string& archive) {
  const std::string comment = ArchiveComment(archive);
  if (comment.rfind(kYearComment, 0) != 0) return {};
  return comment.substr(kYearComment.size());
}

// A *.dat file of a folder (its Windows-1252 path) with an unopened table of
// this program's session on it.
struct TFolderTable {
  std::string Path;
  std::unique_ptr<vedrix::TVEDRIXTable> Table;
};

std::vector<TFolderTable> FolderTables(const std::string& folder_text) {
  const std::string folder = WithDelimiter(folder_text);
  std::vector<std::string> files;
  ListFiles(folder, "*.dat", files);
  std::vector<TFolderTable> tables;
  for (const std::string& name : files) {
    TFolderTable each{folder + name, std::make_unique<vedrix::TVEDRIXTable>()};
    each.Table->SetSessionName(std::string(kSessionName));
    each.Table->SetTableName(each.Path);
    tables.push_back(std::move(each));
  }
  return tables;
}

// Holds every table of a folder open exclusively for as long as it lives,
// so that nobody opens the folder while a restore writes it. The first table
// another program holds is named to the user and nothing more is taken.
class TExclusiveHold {
 public:
  TExclusiveHold(Tdm& dm, const std::string& folder_text) {
    for (TFolderTable& each : FolderTables(folder_text)) {
      each.Table->SetExclusive(true);
      try {
        each.Table->Open();
        tables_.push_back(std::move(each.Table));
      } catch (const vedrix::EVEDRIXEngineError& error) {
        if (error.ErrorCode() == vedrix::VEDRIX_OSEACCES) {
          dm.Prompt().Message(TMessageKind::mkError, Fill(SNotExclusive, {q::FromAnsi(each.Path)}));
          held_ = false;
          return;
        }
      } catch (const vedrix::Exception&) {
        // A file that does not open as a table holds nobody up.
      }
    }
  }
  TExclusiveHold(const TExclusiveHold&) = delete;
  TExclusiveHold& operator=(const TExclusiveHold&) = delete;
  bool Held() const { return held_; }

 private:
  std::vector<std::unique_ptr<vedrix::TVEDRIXTable>> tables_;
  bool held_ = true;
};

// Keeps every table of a folder from being changed by another program for
// as long as it lives (each one's whole-table lock; reading stays open to
// everybody), so that a backup copies each table as one consistent state.
// A table another program is changing right now is named and nothing more
// is taken.
class TChangeHold {
 public:
  explicit TChangeHold(const std::string& folder_text) {
    for (TFolderTable& each : FolderTables(folder_text)) {
      try {
        each.Table->Open();
      } catch (const vedrix::Exception&) {
        continue;  // a file that does not open as a table is copied as it is
      }
      try {
        each.Table->LockTable();
      } catch (const vedrix::EVEDRIXEngineError&) {
        refused_ = each.Path;
        return;
      }
      tables_.push_back(std::move(each.Table));
    }
  }
  ~TChangeHold() {
    for (const auto& table : tables_) {
      try {
        table->UnlockTable();
        table->Close();
      } catch (const std::exception&) {
        // Closing the table lets go of its lock in any case.
      }
    }
  }
  TChangeHold(const TChangeHold&) = delete;
  TChangeHold& operator=(const TChangeHold&) = delete;
  // The table (Windows-1252 path) another program was changing; empty when
  // every table is held.
  const std::string& Refused() const { return refused_; }

 private:
  std::vector<std::unique_ptr<vedrix::TVEDRIXTable>> tables_;
  std::string refused_;
};

}  // namespace

std::string BackupFolder(std::string_view base, TDate date) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02u-%02u-%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return WithDelimiter(base) + "MorvaneZazo" + stamp + "/";
}

bool CanStart(const TBackupGroups& groups, const std::string& folder) {
  std::error_code ec;
  return groups.Any() && !folder.empty() && std::filesystem::is_directory(folder, ec);
}

std::string ReadBackupPath(const std::string& dir_home) {
  return TIniFile(WithDelimiter(dir_home) + std::string(kZazoIniName)).ReadString("Backup", "DefPath", "");
}

std::string WriteBackupPath(const std::string& dir_home, std::string_view path) {
  TIniFile ini(WithDelimiter(dir_home) + std::string(kZazoIniName));
  ini.SetString("Backup", "DefPath", path);
  return ini.UpdateFile();
}

bool TBackup::BackUp(const std::string& base, const TBackupGroups& groups) {
  const TApp& app = dm_.Defs().App;
  const std::string folder = BackupFolder(base, dm_.Clock().Today());
  std::error_code ec;
  const bool folder_existed = std::filesystem::exists(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    dm_.Prompt().Message(TMessageKind::mkError, Utf8(SBackupFolderFailed));
    return false;
  }
  std::vector<TArchivePlan> archives = GroupArchives(app, groups);
  archives.push_back(ConfigurationArchive(app));
  bool written = false;
  {
    TRunning running(OnRunning);
    TDataHold hold(dm_);
    try {
      std::unique_ptr<TChangeHold> unchanged;
      if (groups.DB) {
        unchanged = std::make_unique<TChangeHold>(app.DirDB);
        if (!unchanged->Refused().empty()) {
          throw vedrix::Exception("Die Tabelle \"" + unchanged->Refused() +
                                  "\" wird gerade von einem anderen Anwender bearbeitet. Die Datensicherung wurde "
                                  "nicht erstellt, versuchen Sie es sp\xE4ter noch einmal.");
        }
      }
      std::vector<std::vector<TZipSource>> files;
      std::uint64_t total = 0;
      for (const TArchivePlan& archive : archives) {
        files.push_back(CollectFiles(archive.Folder, archive.Mask, archive.Recursive, {std::string(kLockFileName)}));
        for (const TZipSource& file : files.back()) total += file.Size;
      }
      TPercent percent(OnProgress, total);
      for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::string comment = archives[i].Name == "Daten.zip" ? std::string(kYearComment) + app.Jahrgang : "";
        ZipFiles(folder + archives[i].Name, files[i], comment, percent.Part());
        std::uint64_t bytes = 0;
        for (const TZipSource& file : files[i]) bytes += file.Size;
        percent.Finish(bytes);
      }
      written = true;
    } catch (const std::exception& error) {
      dm_.Prompt().Message(TMessageKind::mkError, q::FromAnsi(error.what()));
    }
  }
  if (!written) {
    // Refused or failed (and told so): a dated folder this run made stays
    // only when something was written into it.
    if (!folder_existed) std::filesystem::remove(folder, ec);
    return false;
  }
  if (groups.Any()) dm_.Prompt().Message(TMessageKind::mkInformation, Utf8(SDone));
  return true;
}

void TBackup::SetAsideDayTablesWithoutEmployee() {
  // The restored employee table may lack employees whose day tables stay in
  // the folder; its next number would hand such a table to the next new
  // employee. They are kept, out of the way.
  const std::string& folder = dm_.Defs().App.DirDB;
  std::vector<std::string> moved;
  for (const std::string& name : DayTablesWithoutEmployee(folder)) {
    try {
      const std::string aside = SetDayTableAside(folder, name);
      moved.push_back(aside == name ? name : name + " (" + aside + ")");
    } catch (const std::exception& error) {
      dm_.Prompt().Message(TMessageKind::mkError, q::FromAnsi(error.what()));
    }
  }
  if (!moved.empty()) dm_.Prompt().Message(TMessageKind::mkInformation, q::FromAnsi(SetAsideText(folder, moved)));
}

bool TBackup::Restore(const std::string& folder_text, const TBackupGroups& groups) {
  const TApp& app = dm_.Defs().App;
  const std::string folder = WithDelimiter(folder_text);
  // The chosen groups' count, the reports counting twice; each group whose
  // archive is missing takes one off. The restore goes on while some count
  // is left: the reports alone and missing still write the configuration
  // back, the year alone and missing ends here.
  int count = (groups.DB ? 1 : 0) + (groups.Lists ? 1 : 0) + (groups.Reports ? 2 : 0);
  struct TGroupCheck {
    bool Chosen;
    const char* Archive;
    const char* Name;
  };
  const TGroupCheck checks[] = {{groups.DB, "Daten.zip", "Datenbanken"},
                                {groups.Lists, "Listen.zip", "Klapplisten"},
                                {groups.Reports, "Reports.zip", "Reports"}};
  for (const TGroupCheck& check : checks) {
    if (!check.Chosen || Exists(folder + check.Archive)) continue;
    --count;
    if (dm_.Prompt().Confirm(TMessageKind::mkError, Fill(SArchiveMissing, {Utf8(check.Name), q::FromAnsi(folder)}),
                             q::cbYes | q::cbNo) == q::mrNo) {
      return false;
    }
  }
  if (count <= 0) return false;

  // What will be written: the chosen groups' archives that exist, and the
  // system table's archive when there is one.
  std::vector<TArchivePlan> archives;
  for (const TArchivePlan& archive : GroupArchives(app, groups)) {
    if (Exists(folder + archive.Name)) archives.push_back(archive);
  }
  const TArchivePlan configuration = ConfigurationArchive(app);
  if (Exists(folder + configuration.Name)) archives.push_back(configuration);

  try {
    for (const TArchivePlan& archive : archives) {
      if (archive.Name == "Daten.zip") {
        const std::string year = ArchiveYear(folder + archive.Name);
        if (!year.empty() && year != app.Jahrgang) {
          dm_.Prompt().Message(TMessageKind::mkError,
                               Fill(SOtherYear, {q::FromAnsi(year), q::FromAnsi(app.Jahrgang), q::FromAnsi(year)}));
          return false;
        }
      }
      CheckArchive(folder + archive.Name);
    }
  } catch (const EUnsafeEntry& error) {
    dm_.Prompt().Message(TMessageKind::mkError,
                         Fill(SUnsafeEntry, {q::FromAnsi(std::filesystem::path(error.Archive).filename().string()),
                                             q::FromAnsi(error.Entry)}));
    return false;
  } catch (const std::exception& error) {
    dm_.Prompt().Message(TMessageKind::mkError, q::FromAnsi(error.what()));
    return false;
  }

  if (dm_.Prompt().Confirm(TMessageKind::mkWarning, Utf8(SOverwrite), q::cbYes | q::cbNo) == q::mrNo) return false;

  bool restored = false;
  {
    TRunning running(OnRunning);
    TDataHold hold(dm_);
    // Held from the check to the end of the extraction, so that nobody
    // opens the year or the system table in between.
    std::vector<std::unique_ptr<TExclusiveHold>> holds;
    bool exclusive = true;
    for (const TArchivePlan& archive : archives) {
      if (exclusive && (archive.Name == "Daten.zip" || archive.Name == configuration.Name)) {
        holds.push_back(std::make_unique<TExclusiveHold>(dm_, archive.Folder));
        exclusive = holds.back()->Held();
      }
    }
    if (exclusive) {
      try {
        std::uint64_t total = 0;
        for (const TArchivePlan& archive : archives) total += ArchiveDataSize(folder + archive.Name);
        TPercent percent(OnProgress, total);
        for (const TArchivePlan& archive : archives) {
          // The data root holds the years: its files are replaced one by
          // one, every other folder as a whole.
          const TExtractMode mode =
              archive.Name == configuration.Name ? TExtractMode::ReplaceFiles : TExtractMode::ReplaceFolder;
          if (OnExtract) OnExtract(archive.Name);
          ExtractArchive(folder + archive.Name, archive.Folder, {std::string(kLockFileName)}, percent.Part(), mode);
          percent.Finish(ArchiveDataSize(folder + archive.Name));
        }
        restored = true;
      } catch (const std::exception& error) {
        dm_.Prompt().Message(TMessageKind::mkError, q::FromAnsi(error.what()));
      }
    }
    if (!exclusive) return false;
    holds.clear();
    if (restored && std::any_of(archives.begin(), archives.end(),
                                [](const TArchivePlan& archive) { return archive.Name == "Daten.zip"; })) {
      SetAsideDayTablesWithoutEmployee();
    }
  }
  if (OnRestored) OnRestored();
  dm_.Prompt().Message(TMessageKind::mkInformation, Utf8(SDone));
  return restored;
}

}  // namespace zazo::service
