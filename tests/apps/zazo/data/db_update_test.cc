// The database update of a year folder: backup copies, the exclusive check
// against a second real process, the ALTER script over every table (the
// calendar template and day tables included), the version update, and the
// failures that must leave the folder as it was.
#include "apps/zazo/data/db_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "../../../child_process.h"
#include "apps/zazo/data/db_update_messages.h"
#include "engine/components/table.h"
#include "process_side_fixture.h"

namespace zazo::testing {
namespace {

namespace fs = std::filesystem;
using qt::TMessageKind;
using qt::TPromptKind;

const std::vector<std::string> kTables = {"mitarbeiter", "modell", "db", "Y0", "Y00001"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of `folder` (not its subfolders) with its content.
std::map<std::string, std::string> FilesOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

// A year folder as the program finds it before the update: the three
// tables, the calendar template Y0 (with a memo, so a .blb file) and one
// day table, db holding `db_version`; a picture folder beside them.
class DBUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.Path() + "/";
    side_ = std::make_unique<TProcessSide>(dir_.Path());
  }

  void MakeYearFolder(int db_version, bool with_last_name = false) {
    TProcessSide& side = *side_;
    const std::string last_name = with_last_name ? ", LastName VARCHAR(25)" : "";
    side.db.Execute("CREATE TABLE mitarbeiter (MitarbeiterID AUTOINC, Name VARCHAR(25)" + last_name +
                    ", PRIMARY KEY (MitarbeiterID))");
    side.db.Execute("CREATE TABLE modell (ModellID AUTOINC, ModellName VARCHAR(40)" + last_name + ")");
    side.db.Execute("CREATE TABLE db (id AUTOINC, DBVersion INTEGER" + last_name + ")");
    side.db.Execute("CREATE TABLE Y0 (TagID AUTOINC, Datum DATE, TagBemerkung MEMO" + last_name + ")");
    side.db.Execute("CREATE TABLE Y00001 (TagID AUTOINC, Datum DATE" + last_name + ")");
    side.db.Execute("INSERT INTO db (DBVersion) VALUES (" + std::to_string(db_version) + ")");
    side.db.Execute("INSERT INTO mitarbeiter (Name) VALUES ('Muster')");
    side.db.Execute("INSERT INTO Y0 (Datum, TagBemerkung) VALUES ('2026-01-01', 'Neujahr')");
    side.db.Close();
    fs::create_directory(folder_ + "Bilder");
    std::ofstream(folder_ + "Bilder/foto.dat") << "kein Tisch";
  }

  // Whether `table` has the column LastName, and db's DBVersion.
  struct TState {
    std::map<std::string, bool> has_last_name;
    int db_version = 0;
    int field_count = 0;
  };
  TState ReadState() {
    TState state;
    TProcessSide& side = *side_;
    for (const std::string& name : kTables) {
      vedrix::TVEDRIXTable table;
      table.SetDatabaseName("Main");
      table.SetTableName(name);
      table.Open();
      state.has_last_name[name] = table.FindField("LastName") != nullptr;
      state.field_count += table.Fields().Count();
      if (name == "db") state.db_version = table.FieldByName("DBVersion").AsInteger();
      if (name == "mitarbeiter") {
        EXPECT_EQ(table.FieldByName("Name").AsString(), "Muster");
      }
      table.Close();
    }
    side.db.Close();
    return state;
  }

  static void ExpectAll(const TState& state, bool has_last_name) {
    for (const auto& [name, has] : state.has_last_name) {
      EXPECT_EQ(has, has_last_name) << name;
    }
  }

  TScratchDir dir_;
  std::string folder_;
  // This process's engine objects; the update runs on them too.
  std::unique_ptr<TProcessSide> side_;
};

TEST_F(DBUpdateTest, UpdateBacksUpAltersEveryTableAndRaisesTheVersion) {
  MakeYearFolder(0);
  const std::map<std::string, std::string> before = FilesOf(folder_);
  ASSERT_TRUE(before.count("Y0.blb"));
  // An older backup copy is overwritten.
  fs::create_directory(folder_ + "Backup");
  std::ofstream(folder_ + "Backup/db.dat") << "alte Kopie";

  THookedPrompt prompt;
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  TDBUpdate update(prompt);
  std::vector<int> progress;
  update.OnProgress = [&](std::uint16_t percent) { progress.push_back(percent); };
  EXPECT_TRUE(update.Run(dir_.Path(), 0));
  EXPECT_TRUE(update.Erfolgreich);
  EXPECT_EQ(update.DataBasePath, folder_);

  ASSERT_EQ(prompt.Asked().size(), 2u);
  const qt::TTaskDialogRequest& dialog = prompt.Asked()[0].TaskDialog;
  EXPECT_EQ(dialog.Title.toStdString(), "Automatisches Datenbank-Update");
  EXPECT_EQ(dialog.Content.toStdString(), std::string(SUpdateExplanation));
  ASSERT_EQ(dialog.CustomButtons.size(), 2u);
  EXPECT_EQ(dialog.CustomButtons[0].Caption.toStdString(), "Update starten");
  EXPECT_EQ(dialog.CustomButtons[1].Caption.toStdString(), "Update nicht starten und Programm verlassen");
  EXPECT_EQ(prompt.Asked()[1].MessageKind, TMessageKind::mkInformation);
  EXPECT_EQ(prompt.Texts()[1], "Das Datenbankupdate wurde erfolgreich beendet.");

  // Every table and index file is in the backup as it was before; the
  // picture folder is not copied.
  std::map<std::string, std::string> expected;
  for (const auto& [name, content] : before) {
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".dat" || ext == ".idx" || ext == ".blb") expected[name] = content;
  }
  EXPECT_EQ(expected.size(), 2 * kTables.size() + 1);  // data and index files, one BLOB file
  EXPECT_EQ(FilesOf(folder_ + "Backup"), expected);
  EXPECT_FALSE(fs::exists(folder_ + "Backup/Bilder"));

  const TState state = ReadState();
  ExpectAll(state, true);
  EXPECT_EQ(state.db_version, 1);
  EXPECT_FALSE(progress.empty());
}

TEST_F(DBUpdateTest, TheScriptNamesEveryDayTableAndRaisesEveryVersionBelowOne) {
  MakeYearFolder(0);
  THookedPrompt prompt;
  TDBUpdate update(prompt);
  update.DataBasePath = folder_;
  update.OldVersion = 0;
  const std::vector<std::vector<std::string>> script = update.UpdateScript();
  const std::vector<std::vector<std::string>> expected = {
      {"ALTER TABLE mitarbeiter", "ADD IF NOT EXISTS LastName VARCHAR(25)"},
      {"ALTER TABLE modell", "ADD IF NOT EXISTS LastName VARCHAR(25)"},
      {"ALTER TABLE db", "ADD IF NOT EXISTS LastName VARCHAR(25)"},
      {"ALTER TABLE Y0", "ADD IF NOT EXISTS LastName VARCHAR(25)"},
      {"ALTER TABLE Y00001", "ADD IF NOT EXISTS LastName VARCHAR(25)"},
      {"UPDATE db SET DBVersion=1"},
  };
  EXPECT_EQ(script, expected);
  update.OldVersion = -1;
  EXPECT_EQ(update.UpdateScript(), expected);
}

TEST_F(DBUpdateTest, TablesThatHaveTheColumnStayAsTheyAreAndTheVersionStillRises) {
  MakeYearFolder(0, true);
  const TState before = ReadState();
  THookedPrompt prompt;
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  TDBUpdate update(prompt);
  EXPECT_TRUE(update.Run(folder_, 0));
  const TState after = ReadState();
  ExpectAll(after, true);
  EXPECT_EQ(after.field_count, before.field_count);
  EXPECT_EQ(after.db_version, 1);
}

// A negative version is kept as read (no 16-bit wrap to 65535) and raised
// to 1, so the next connect does not offer the update again.
TEST_F(DBUpdateTest, VersionMinusOneAltersAndRaisesTheVersion) {
  MakeYearFolder(-1);
  THookedPrompt prompt;
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  TDBUpdate update(prompt);
  EXPECT_TRUE(update.Run(folder_, -1));
  EXPECT_EQ(update.OldVersion, -1);
  const TState state = ReadState();
  ExpectAll(state, true);
  EXPECT_EQ(state.db_version, 1);
}

TEST_F(DBUpdateTest, DecliningChangesNothing) {
  MakeYearFolder(0);
  THookedPrompt prompt;
  prompt.AnswerTaskDialog(qt::mrCancel);
  TDBUpdate update(prompt);
  EXPECT_FALSE(update.Run(folder_, 0));
  EXPECT_FALSE(update.Erfolgreich);
  EXPECT_FALSE(fs::exists(folder_ + "Backup"));
  const TState state = ReadState();
  ExpectAll(state, false);
  EXPECT_EQ(state.db_version, 0);
}

TEST_F(DBUpdateTest, ATableAnotherProcessHoldsStopsTheUpdateUntilItLetsGo) {
  MakeYearFolder(0);
  const std::string path = dir_.Path();
  // The child makes its own engine objects: fork before this process has any.
  side_.reset();
  test::TChildProcess child([path](test::TChildChannel& parent) {
    if (parent.Receive() != 'g') return 50;
    TProcessSide side(path);
    vedrix::TVEDRIXTable table;
    side.OpenTable(table, "Y00001");
    parent.Send('h');
    if (parent.Receive() != 'r') return 51;
    table.Close();
    side.db.Close();
    parent.Send('r');
    return 0;
  });
  side_ = std::make_unique<TProcessSide>(path);
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');

  THookedPrompt prompt;
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  // The third question is the dialog again: check that nothing changed,
  // then let the other process go before the user starts once more.
  bool checked = false;
  prompt.hook = [&](std::size_t asked_before) {
    if (asked_before == 2) {
      // The refused check came before any backup was taken.
      EXPECT_FALSE(fs::exists(folder_ + "Backup"));
      const TState state = ReadState();
      ExpectAll(state, false);
      EXPECT_EQ(state.db_version, 0);
      child.Send('r');
      EXPECT_EQ(child.Receive(), 'r');
      checked = true;
    }
  };
  TDBUpdate update(prompt);
  EXPECT_TRUE(update.Run(folder_, 0));
  EXPECT_TRUE(checked);
  ASSERT_EQ(prompt.Asked().size(), 4u);
  EXPECT_EQ(prompt.Asked()[1].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(prompt.Texts()[1], "Die Datei \"" + folder_ +
                                   "Y00001.dat\" konnte nicht exklusiv geöffnet werden, da sie noch von einer "
                                   "Anwendung geöffnet ist. Der Prozess kann nicht durchgeführt werden.");
  EXPECT_EQ(prompt.Texts()[3], "Das Datenbankupdate wurde erfolgreich beendet.");
  EXPECT_EQ(child.Wait(), 0);
  const TState state = ReadState();
  ExpectAll(state, true);
  EXPECT_EQ(state.db_version, 1);
}

TEST_F(DBUpdateTest, ABackupFolderThatCannotBeMadeChangesNothing) {
  MakeYearFolder(0);
  // A file where the folder should be: the folder cannot be created.
  std::ofstream(folder_ + "Backup") << "im Weg";
  THookedPrompt prompt;
  TDBUpdate update(prompt);
  update.DataBasePath = folder_;
  update.OldVersion = 0;
  update.Show();
  try {
    update.Start();
    ADD_FAILURE() << "no exception";
  } catch (const vedrix::Exception& error) {
    EXPECT_EQ(std::string(error.what()), "Verzeichnis " + folder_ + "Backup/ konnte nicht erstellt werden");
  }
  EXPECT_FALSE(update.Erfolgreich);
  EXPECT_TRUE(prompt.Asked().empty());
  const TState state = ReadState();
  ExpectAll(state, false);
  EXPECT_EQ(state.db_version, 0);

  // Through the dialog the same failure is shown and the dialog stays.
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  prompt.AnswerTaskDialog(qt::mrCancel);
  EXPECT_FALSE(update.Run(folder_, 0));
  ASSERT_EQ(prompt.Asked().size(), 3u);
  EXPECT_EQ(prompt.Asked()[1].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(prompt.Texts()[1], "Verzeichnis " + folder_ + "Backup/ konnte nicht erstellt werden");
}

TEST_F(DBUpdateTest, ABackupCopyThatFailsChangesNothing) {
  MakeYearFolder(0);
  // A folder in place of db.dat's copy: that copy cannot be written.
  fs::create_directories(folder_ + "Backup/db.dat");
  THookedPrompt prompt;
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  prompt.AnswerTaskDialog(qt::mrCancel);
  TDBUpdate update(prompt);
  EXPECT_FALSE(update.Run(folder_, 0));
  ASSERT_EQ(prompt.Asked().size(), 3u);
  EXPECT_EQ(prompt.Asked()[1].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(prompt.Texts()[1], "Die Datei \"db.dat\" konnte nicht gesichert werden. Das Update wurde nicht gestartet.");
  const TState state = ReadState();
  ExpectAll(state, false);
  EXPECT_EQ(state.db_version, 0);
}

TEST_F(DBUpdateTest, AFailingStatementIsShownAndNotReportedAsSuccess) {
  MakeYearFolder(0);
  // A day-table file that is no table: its ALTER fails after the others ran.
  std::ofstream(folder_ + "Y00002.dat") << std::string(64, 'x');
  THookedPrompt prompt;
  prompt.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt.AnswerMessage();
  prompt.AnswerTaskDialog(qt::mrCancel);
  TDBUpdate update(prompt);
  EXPECT_FALSE(update.Run(folder_, 0));
  EXPECT_FALSE(update.Erfolgreich);
  ASSERT_EQ(prompt.Asked().size(), 3u);
  EXPECT_EQ(prompt.Asked()[1].MessageKind, TMessageKind::mkError);
  EXPECT_NE(prompt.Texts()[1].find("VEDRIX Engine Error"), std::string::npos) << prompt.Texts()[1];
  // The tables altered before the failure stay altered; the version step
  // never ran, so the next connect offers the update again.
  const TState state = ReadState();
  ExpectAll(state, true);
  EXPECT_EQ(state.db_version, 0);
}

}  // namespace
}  // namespace zazo::testing
