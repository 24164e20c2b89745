// The replacement of a table by a built one, with its journal (see
// table_replace.h for the steps and what a killed process leaves).
#include "engine/core/table_replace.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_file.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

namespace {

// The journal's first line: what the file is.
constexpr const char* kJournalMark = "VEDRIX table replacement";

struct TJournal {
  std::string BuiltName;
  std::string AsideName;
  TReplacedFiles Old = TReplacedFiles::kDelete;
};

// The journal's last line.
char ReplacedFilesMark(TReplacedFiles Old) {
  switch (Old) {
    case TReplacedFiles::kBackups:
      return '1';
    case TReplacedFiles::kUpgradeCopies:
      return '2';
    case TReplacedFiles::kDelete:
      break;
  }
  return '0';
}

std::string JournalName(TDataDirectory& Directory, const std::string& TableName) {
  return Directory.TableFolder() + TableName + kReplaceJournalExtension;
}

bool DataFileExists(TDataDirectory& Directory, const std::string& TableName) {
  TEngineFile file;
  file.SetFileName(Directory.TableFolder() + TableName + Directory.Settings().DataExtension);
  file.SetInMemory(Directory.InMemory());
  return file.Exists();
}

std::string EncodeJournal(const TJournal& Journal) {
  return std::string(kJournalMark) + "\n" + Journal.BuiltName + "\n" + Journal.AsideName + "\n" +
         ReplacedFilesMark(Journal.Old) + "\n";
}

// False for anything but a whole journal (a writer killed while writing it
// had renamed nothing yet).
bool DecodeJournal(const std::string& Text, TJournal& Journal) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Text.substr(start, end - start));
  }
  if (lines.size() != 4 || lines[0] != kJournalMark || lines[1].empty() || lines[2].empty() ||
      (lines[3] != "0" && lines[3] != "1" && lines[3] != "2")) {
    return false;
  }
  const TReplacedFiles old = lines[3] == "2"   ? TReplacedFiles::kUpgradeCopies
                             : lines[3] == "1" ? TReplacedFiles::kBackups
                                               : TReplacedFiles::kDelete;
  Journal = {lines[1], lines[2], old};
  return true;
}

// Steps 1 and 2 from wherever they stand; false when step 1 had not begun
// (the built table is dropped then, the old one stays).
bool CompleteRenames(TDataDirectory& Directory, const std::string& TableName,
                     const TJournal& Journal) {
  const bool old_in_place = DataFileExists(Directory, TableName);
  const bool built_waiting = DataFileExists(Directory, Journal.BuiltName);
  if (old_in_place && built_waiting) {
    Directory.DeleteDataTable(Journal.BuiltName);
    return false;
  }
  if (built_waiting) {
    // Step 1 began with the data file: the old files still under the name
    // follow it aside, then the built ones take the name.
    Directory.RenameDataTable(TableName, Directory, Journal.AsideName, false);
    Directory.RenameDataTable(Journal.BuiltName, Directory, TableName, false);
  } else if (old_in_place) {
    // Step 2 began: the rest of the built files follow.
    Directory.RenameDataTable(Journal.BuiltName, Directory, TableName, false);
  }
  return true;
}

// The old files of AsideName become TableName's upgrade copies, each one
// replacing an earlier copy.
void MakeUpgradeCopies(TDataDirectory& Directory, const std::string& TableName,
                       const std::string& AsideName) {
  const TEngineSettings& engine = Directory.Settings();
  const std::pair<const std::string&, const std::string&> kinds[] = {
      {engine.DataExtension, engine.DataUpgradeExtension},
      {engine.IndexExtension, engine.IndexUpgradeExtension},
      {engine.BlobExtension, engine.BlobUpgradeExtension}};
  for (const auto& [extension, upgrade_extension] : kinds) {
    TEngineFile file;
    file.SetFileName(Directory.TableFolder() + AsideName + extension);
    file.SetInMemory(Directory.InMemory());
    if (!file.Exists()) continue;
    TEngineFile earlier;
    earlier.SetFileName(Directory.TableFolder() + TableName + upgrade_extension);
    earlier.SetInMemory(Directory.InMemory());
    if (earlier.Exists()) earlier.DeleteFile();
    file.RenameFile(earlier.FileName());
  }
}

// Step 4.
void DisposeOldFiles(TDataDirectory& Directory, const std::string& TableName,
                     const TJournal& Journal) {
  switch (Journal.Old) {
    case TReplacedFiles::kBackups:
      Directory.RenameDataTable(Journal.AsideName, Directory, TableName, true);
      break;
    case TReplacedFiles::kUpgradeCopies:
      MakeUpgradeCopies(Directory, TableName, Journal.AsideName);
      break;
    case TReplacedFiles::kDelete:
      Directory.DeleteDataTable(Journal.AsideName);
      break;
  }
}

}  // namespace

void ReplaceTable(TDataDirectory& Directory, const std::string& TableName,
                  const std::string& BuiltName, const std::string& AsideName, TReplacedFiles Old) {
  const TJournal journal{BuiltName, AsideName, Old};
  if (Directory.InMemory()) {
    // Nothing survives the process in memory: no journal.
    Directory.RenameDataTable(TableName, Directory, AsideName, false);
    Directory.RenameDataTable(BuiltName, Directory, TableName, false);
    DisposeOldFiles(Directory, TableName, journal);
    return;
  }
  TEngineFile file;
  file.SetFileName(JournalName(Directory, TableName));
  file.CreateFile();
  try {
    const std::string text = EncodeJournal(journal);
    file.WriteAt(0, text.data(), static_cast<std::int32_t>(text.size()));
    file.Flush();
    Directory.RenameDataTable(TableName, Directory, AsideName, false);
    Directory.RenameDataTable(BuiltName, Directory, TableName, false);
  } catch (...) {
    // Finished or undone as the next open would, when that can be done now.
    file.CloseFile();
    try {
      FinishTableReplacement(Directory, TableName);
    } catch (const EVEDRIXEngineError&) {
    }
    throw;
  }
  file.CloseFile();
  file.DeleteFile();
  DisposeOldFiles(Directory, TableName, journal);
}

void FinishTableReplacement(TDataDirectory& Directory, const std::string& TableName) {
  if (Directory.InMemory()) return;
  TEngineFile file;
  file.SetFileName(JournalName(Directory, TableName));
  if (!file.Exists()) return;
  // Held by a process that still works on it: 11013.
  file.SetExclusive(true);
  file.OpenFile();
  TJournal journal;
  bool whole = false;
  try {
    std::string text(static_cast<std::size_t>(std::min<std::int64_t>(file.GetSize(), 1024)), '\0');
    if (!text.empty()) file.ReadAt(0, text.data(), static_cast<std::int32_t>(text.size()), true);
    whole = DecodeJournal(text, journal);
    if (whole) whole = CompleteRenames(Directory, TableName, journal);
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  file.DeleteFile();
  if (whole) DisposeOldFiles(Directory, TableName, journal);
}

}  // namespace vedrix
