// Backup and restore of a started program's data root: the archives and
// their contents, the update of a second run on one day, the restore's
// questions, and the restores that must write nothing.
#include "apps/zazo/service/backup.h"

#include <optional>

#include "apps/zazo/data/other_session.h"
#include "apps/zazo/data/process_side_fixture.h"
#include "apps/zazo/data/zazo_ini.h"
#include "apps/zazo/service/zip_archive.h"
#include "child_process.h"
#include "service_fixture.h"

namespace zazo::testing {
namespace {

using service::TBackup;
using service::TBackupGroups;
using vedrix::qt::mrNo;
using vedrix::qt::mrYes;

// Adds a backup target to the started program of ServiceTest. Tests queue the answers to dialogs
// in prompt_ before the call that will ask, then compare Texts() and PendingAnswers() to see that
// exactly the expected dialogs appeared.
class BackupTest : public ServiceTest {
 protected:
  // base_ is built from scratch_, so the inherited SetUp has to run first.
  void SetUp() override {
    ServiceTest::SetUp();
    base_ = scratch_ + "/sicherung/";
    fs::create_directories(base_);
  }
  // A data root with files in every folder the backup covers.
  void StartWithFiles() {
    // The files differ in size and type, and the two pictures have extensions in different letter
    // case, so the choice between storing and deflating is tested for .jpg as well as .PNG.
    StartProgram({.Employees = 3});
    WriteFile(App().DirListen + "Abteilung.txt", "Lager\r\nBüro\r\n");
    WriteFile(App().DirAusgabe + "zazo.pdf", std::string(3000, 'p'));
    WriteFile(App().DirService + "Prüfung.SVC", "abc\r\n");
    WriteFile(App().DirReport + "Monat.fr3", std::string(5000, 'r'));
    WriteFile(App().DirDB + "Bilder/Y00001.jpg", std::string(4000, 'j'));
    WriteFile(App().DirDB + "Bilder/Logo.PNG", std::string(100, 'g'));
  }
  // The name carries the day of the backup as day-month-year, so the fixture's program must run on
  // 15 March 2024. The closing slash lets tests append archive names directly.
  std::string Folder() const { return base_ + "MorvaneZazo15-03-2024/"; }
  // Queues exactly one message answer, so it fits runs that end with a single message. Tests that
  // need callbacks or expect failures create their own TBackup.
  bool BackUp(TBackupGroups groups = {}) {
    prompt_.AnswerMessage();  // "Die Bearbeitung ist abgeschlossen."
    TBackup backup(Dm());
    return backup.BackUp(base_, groups);
  }
  // The data root's files, without the backup.
  std::map<std::string, std::string> Root() { return Snapshot(root_); }
  // BackUp and Restore close the data while they work. This is checked after successes and
  // failures alike, since the program must be usable again either way.
  void ExpectReopened() {
    EXPECT_TRUE(Dm().DBDatabase.Connected());
    EXPECT_TRUE(Dm().tblSys.Active());
    EXPECT_TRUE(Dm().tblMA.Active());
  }
  std::string base_;
};

TEST_F(BackupTest, TheArchivesHoldTheirFoldersAndPackedFilesAreStored) {
  StartWithFiles();
  std::vector<int> percents;
  // Has to be queued before BackUp runs, because the closing message appears inside that call.
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  backup.OnProgress = [&](int percent) { percents.push_back(percent); };
  ASSERT_TRUE(backup.BackUp(base_, {}));
  EXPECT_EQ(Texts().back(), "Die Bearbeitung ist abgeschlossen.");
  ExpectReopened();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // Repeated values are allowed, but progress must never go backwards.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  // Each archive: the files of its folder (the lock file left out), packed
  // formats stored, the rest deflated.
  const std::pair<const char*, std::string> archives[] = {
      {"Daten.zip", App().DirDB},         {"Listen.zip", App().DirListen}, {"Ausgabe.zip", App().DirAusgabe},
      {"Service.zip", App().DirService},  {"Reports.zip", App().DirReport}};
  for (const auto& [archive, folder] : archives) {
    SCOPED_TRACE(archive);
    std::vector<std::pair<std::string, bool>> listing, expected;
    for (const service::TZipEntryInfo& entry : service::ListArchive(Folder() + archive)) {
      listing.emplace_back(entry.Name, entry.Stored);
    }
    // Snapshot gives a map sorted by name and the vectors are compared in order, so the archive
    // has to list its entries in that same order, with paths relative to the folder.
    for (const auto& [name, bytes] : Snapshot(folder)) {
      // The comparison is exact, which suffices for the two pictures StartWithFiles writes. The
      // PDF is expected to be deflated like any other file.
      const std::string ext = fs::path(name).extension().string();
      expected.emplace_back(name, ext == ".jpg" || ext == ".PNG");
    }
    EXPECT_EQ(listing, expected);
  }
  std::vector<std::string> daten;
  for (const auto& entry : service::ListArchive(Folder() + "Daten.zip")) daten.push_back(entry.Name);
  EXPECT_NE(std::find(daten.begin(), daten.end(), "Bilder/Y00001.jpg"), daten.end());
  EXPECT_NE(std::find(daten.begin(), daten.end(), "mitarbeiter.dat"), daten.end());
  EXPECT_NE(std::find(daten.begin(), daten.end(), "Y0.dat"), daten.end());
  // The archive comment records the year. Restore reads it to refuse the data of another year, so
  // its wording is part of the format.
  EXPECT_EQ(service::ArchiveComment(Folder() + "Daten.zip"), "zazo Jahrgang 2024");

  // The configuration: the system table's files of the root alone.
  std::vector<std::string> configuration, system_files;
  for (const auto& entry : service::ListArchive(Folder() + "Konfiguration.zip")) {
    configuration.push_back(entry.Name);
    EXPECT_FALSE(entry.Stored);
  }
  for (const auto& entry : fs::directory_iterator(root_)) {
    // The stem drops the extension, so each file belonging to the table counts. The iterator does
    // not descend, which keeps the year folders out.
    if (entry.is_regular_file() && entry.path().stem() == "mv-zazo") system_files.push_back(entry.path().filename());
  }
  std::sort(system_files.begin(), system_files.end());
  // Guards the comparison below, which two empty lists would also pass.
  EXPECT_FALSE(system_files.empty());
  EXPECT_EQ(configuration, system_files);
}

TEST_F(BackupTest, OnlyTheChosenGroupsAndTheConfigurationAreWritten) {
  StartWithFiles();
  // The configuration has no switch of its own in TBackupGroups; it is written whichever groups
  // are chosen.
  ASSERT_TRUE(BackUp({.DB = false, .Lists = false, .Reports = true}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Konfiguration.zip", "Reports.zip"}));
}

TEST_F(BackupTest, ARoundTripGivesEveryFileBackByteForByte) {
  StartWithFiles();
  const auto before = Root();
  ASSERT_TRUE(BackUp());
  // Change tables, a list and a picture, and lose a report.
  ExecGeneralQuery(Dm(), "UPDATE mitarbeiter SET Name = 'Geändert'");
  ExecGeneralQuery(Dm(), "DELETE FROM Y00002");
  WriteFile(App().DirListen + "Abteilung.txt", "anders");
  WriteFile(App().DirDB + "Bilder/Y00001.jpg", "x");
  fs::remove(App().DirReport + "Monat.fr3");
  // Makes sure the changes above really reached the disk. Without it, a Restore that did nothing
  // could pass the final comparison.
  ASSERT_NE(Differences(Root(), before), std::vector<std::string>{});

  prompt_.AnswerConfirm(mrYes);  // overwrite
  prompt_.AnswerMessage();       // done
  int restored_calls = 0;
  TBackup backup(Dm());
  backup.OnRestored = [&] { ++restored_calls; };
  ASSERT_TRUE(backup.Restore(Folder(), {}));
  EXPECT_EQ(restored_calls, 1);
  ExpectReopened();
  // Compared after the tables are open again, so reopening must not alter the restored files
  // either.
  EXPECT_EQ(Differences(Root(), before), std::vector<std::string>{});
  // Texts() collects from the start of the test; the first entry therefore belongs to the backup,
  // the other two to the restore.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Die Bearbeitung ist abgeschlossen.",
                                               "Vorhandene Dateien werden beim Rücksichern überschrieben! Weiter?",
                                               "Die Bearbeitung ist abgeschlossen."}));
}

// An office shares the data root through group rights: a restore keeps the
// rights of every folder it writes back (the year, its pictures, the lists,
// output, service and report folders), and a folder it makes anew gets the
// rights any new folder gets.
TEST_F(BackupTest, ARestoreKeepsTheRightsOfItsFolders) {
  StartWithFiles();
  WriteFile(App().DirDB + "Archiv/alt.txt", "alt");
  ASSERT_TRUE(BackUp());
  // Several modes differ from the common 0755, so folders recreated with default rights would be
  // noticed. The Archiv entry is a special case: that folder is deleted before the restore.
  const std::map<std::string, fs::perms> modes = {
      {App().DirDB, fs::perms(0755)},          {App().DirDB + "Bilder", fs::perms(0750)},
      {App().DirDB + "Archiv", fs::perms(0775)}, {App().DirListen, fs::perms(0755)},
      {App().DirAusgabe, fs::perms(0775)},     {App().DirService, fs::perms(0755)},
      {App().DirReport, fs::perms(0751)}};
  for (const auto& [folder, mode] : modes) fs::permissions(folder, mode);
  // A folder the archive holds and the data root no longer does.
  fs::remove_all(App().DirDB + "Archiv");
  // The mask 07777 also covers the set-user, set-group and sticky bits, so losing one of them
  // fails the test too.
  const auto mode_of = [](const std::string& folder) { return fs::status(folder).permissions() & fs::perms(07777); };
  fs::create_directories(scratch_ + "/neu");
  // Measured on a folder made just now rather than assumed, because the rights of a new folder
  // depend on the umask of the test run.
  const fs::perms fresh = mode_of(scratch_ + "/neu");

  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  ASSERT_TRUE(backup.Restore(Folder(), {}));
  for (const auto& [folder, mode] : modes) {
    SCOPED_TRACE(folder);
    // Archiv no longer exists when the restore starts, so its old mode 0775 cannot be known and it
    // gets the fresh rights. The other folders must keep the mode set above.
    EXPECT_EQ(mode_of(folder), folder.ends_with("Archiv") ? fresh : mode);
  }
  EXPECT_EQ(ReadFile(App().DirDB + "Archiv/alt.txt"), "alt");
}

TEST_F(BackupTest, ASecondBackupOnTheSameDayUpdatesTheArchives) {
  StartWithFiles();
  WriteFile(App().DirListen + "Bleibt.txt", "alt");
  WriteFile(App().DirListen + "Weg.txt", "wird gelöscht");
  ASSERT_TRUE(BackUp());
  WriteFile(App().DirListen + "Bleibt.txt", "neuer Inhalt");
  fs::remove(App().DirListen + "Weg.txt");
  WriteFile(App().DirListen + "Neu.txt", "neu");
  ASSERT_TRUE(BackUp());
  // The same folder, the archive updated: the changed file replaced, the
  // new one added, the deleted one still there.
  std::vector<std::string> names;
  for (const auto& entry : service::ListArchive(Folder() + "Listen.zip")) names.push_back(entry.Name);
  // Bleibt.txt is listed once: updating replaces an entry instead of adding a second one under the
  // same name. Weg.txt remains, so restoring this archive brings the deleted file back.
  EXPECT_EQ(names, (std::vector<std::string>{"Abteilung.txt", "Bleibt.txt", "Neu.txt", "Weg.txt"}));
  const std::string restore_to = scratch_ + "/auspack/";
  service::ExtractArchive(Folder() + "Listen.zip", restore_to);
  EXPECT_EQ(ReadFile(restore_to + "Bleibt.txt"), "neuer Inhalt");
  EXPECT_EQ(ReadFile(restore_to + "Weg.txt"), "wird gelöscht");
  // The second run must reuse the dated folder, leaving a single entry in the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_), fs::directory_iterator()), 1);
}

TEST_F(BackupTest, ABackupFolderThatCannotBeMadeStopsBeforeAnythingCloses) {
  StartProgram();
  // A regular file with the name of the dated folder makes creating that folder fail.
  WriteFile(base_ + "MorvaneZazo15-03-2024", "eine Datei, kein Ordner");
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  bool ran = false;
  backup.OnRunning = [&](bool) { ran = true; };
  EXPECT_FALSE(backup.BackUp(base_, {}));
  // OnRunning was never called, so the run ended before the phase in which the data is closed.
  EXPECT_FALSE(ran);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkError);
  EXPECT_EQ(Texts()[0], "Sicherungsordner konnte nicht erstellt werden! Aktion wird abgebrochen.");
  ExpectReopened();
}

TEST_F(BackupTest, AFailingArchiveIsToldAndEverythingIsOpenedAgain) {
  StartWithFiles();
  // A non-empty folder stands where the archive should go, so Daten.zip cannot be written there.
  // The call creates the dated folder as well, which is why it exists before the run.
  fs::create_directories(Folder() + "Daten.zip/kein Archiv");
  prompt_.AnswerMessage();  // the failure, and no "done" after it
  std::vector<bool> running;
  TBackup backup(Dm());
  backup.OnRunning = [&](bool on) { running.push_back(on); };
  EXPECT_FALSE(backup.BackUp(base_, {}));
  // The one queued answer went to the error. A closing message after it would have been a second
  // dialog, which the next check rules out.
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkError);
  EXPECT_TRUE(fs::is_directory(Folder()));  // made before the run: it stays
  // The false must follow after a failure too, or whoever listens to OnRunning would stay in the
  // running state.
  EXPECT_EQ(running, (std::vector<bool>{true, false}));
  ExpectReopened();

  // A damaged archive on restore: told, the data opened again.
  fs::remove_all(Folder());
  fs::create_directories(Folder());
  WriteFile(Folder() + "Reports.zip", "kein zip");
  // Just a message answer is queued and no confirmation: the damaged archive is reported before
  // the question about overwriting.
  prompt_.AnswerMessage();
  EXPECT_FALSE(backup.Restore(Folder(), {.DB = false, .Lists = false, .Reports = true}));
  EXPECT_EQ(prompt_.Asked().back().MessageKind, vedrix::qt::TMessageKind::mkError);
  ExpectReopened();
}

TEST_F(BackupTest, TheFolderNameAndTheStartRule) {
  // The base folder is given without a closing slash here; BackupFolder inserts the separator and
  // ends the result with one.
  EXPECT_EQ(service::BackupFolder("/daten/sich", TDate{std::chrono::year{2025} / 3 / 24}),
            "/daten/sich/MorvaneZazo24-03-2025/");
  fs::create_directories(scratch_ + "/da");
  // A start needs an existing target folder and at least one chosen group. Default groups count as
  // chosen, and an empty path is refused like a missing folder.
  EXPECT_TRUE(service::CanStart({}, scratch_ + "/da"));
  EXPECT_FALSE(service::CanStart({}, scratch_ + "/fehlt"));
  EXPECT_FALSE(service::CanStart({}, ""));
  EXPECT_FALSE(service::CanStart({.DB = false, .Lists = false, .Reports = false}, scratch_ + "/da"));
  EXPECT_TRUE(service::CanStart({.DB = false, .Lists = true, .Reports = false}, scratch_ + "/da"));
}

TEST_F(BackupTest, TheLastFolderIsKeptInZazoIni) {
  WriteIni("[Main]\r\nPath=/irgendwo/\r\n");
  EXPECT_EQ(service::ReadBackupPath(home_), "");
  // Writing adds to the existing zazo.ini. The last check shows that the entry already in the Main
  // section survives.
  service::WriteBackupPath(home_, "/mnt/sicherung");
  EXPECT_EQ(service::ReadBackupPath(home_), "/mnt/sicherung");
  EXPECT_EQ(TIniFile(home_ + "zazo.ini").ReadString("Main", "Path", ""), "/irgendwo/");
}

// ---- the restore's questions ---------------------------------------------------

struct TQuestionCase {
  const char* Name;
  // Left empty in a case, this means the default: the year, the lists and the reports are all
  // chosen.
  TBackupGroups Groups;
  std::vector<std::string> Missing;  // archives removed from the folder
  std::vector<int> Answers;          // to the questions, in order
  std::vector<std::string> Asked;    // the texts asked, in order
  bool Restored;                     // files were written
};

TEST_F(BackupTest, TheRestoreAsksAsItsRulesSay) {
  StartWithFiles();
  ASSERT_TRUE(BackUp());
  const std::string missing_db =
      "Die Datenbanken sollen zurückgesichert werden, aber das Achrchiv wurde nicht in " + Folder() +
      " gefunden! Evtl. falscher Ordner. Weiter mit der Rücksicherung?";
  const std::string missing_reports =
      "Die Reports sollen zurückgesichert werden, aber das Achrchiv wurde nicht in " + Folder() +
      " gefunden! Evtl. falscher Ordner. Weiter mit der Rücksicherung?";
  const std::string overwrite = "Vorhandene Dateien werden beim Rücksichern überschrieben! Weiter?";
  const std::string done = "Die Bearbeitung ist abgeschlossen.";
  // Going on without an archive depends on what is left. With the year alone chosen and Daten.zip
  // missing, "Yes" ends the run without further questions. With the reports alone chosen, the
  // configuration is still to be restored, so the overwrite question follows.
  const TQuestionCase cases[] = {
      {"everything there", {}, {}, {mrYes, 0}, {overwrite, done}, true},
      {"declined overwrite", {}, {}, {mrNo}, {overwrite}, false},
      {"year missing, only year chosen", {true, false, false}, {"Daten.zip"}, {mrYes}, {missing_db}, false},
      {"year missing, answered No", {}, {"Daten.zip"}, {mrNo}, {missing_db}, false},
      {"year missing, go on with the rest", {}, {"Daten.zip"}, {mrYes, mrYes, 0},
       {missing_db, overwrite, done}, true},
      // Reports alone and missing: the restore goes on with the
      // configuration and ends with its closing message.
      {"reports missing, only reports chosen", {false, false, true}, {"Reports.zip"}, {mrYes, mrYes, 0},
       {missing_reports, overwrite, done}, true},
      {"reports missing, only reports chosen, no overwrite", {false, false, true}, {"Reports.zip"}, {mrYes, mrNo},
       {missing_reports, overwrite}, false},
      {"configuration missing", {true, false, false}, {"Konfiguration.zip"}, {mrYes, 0}, {overwrite, done}, true},
  };
  const std::string saved = scratch_ + "/saved/";
  // Copies the files directly in the folder, which is enough because the archives lie there side
  // by side. Each case starts from this copy, so archives removed for one are back for the next.
  fs::copy(Folder(), saved);
  for (const TQuestionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Folder());
    fs::copy(saved, Folder());
    for (const std::string& name : c.Missing) fs::remove(Folder() + name);
    // Changed again for each case, so that finding the original contents later proves this case's
    // restore and not an earlier one.
    WriteFile(App().DirReport + "Monat.fr3", "verändert");
    // The prompt's record grows over all cases; this mark separates the current texts from the
    // earlier ones.
    const std::size_t asked_before = prompt_.Asked().size();
    for (int answer : c.Answers) {
      // 0 stands for a message that is merely acknowledged; other values answer a question.
      if (answer == 0) {
        prompt_.AnswerMessage();
      } else {
        prompt_.AnswerConfirm(answer);
      }
    }
    TBackup backup(Dm());
    backup.Restore(Folder(), c.Groups);
    // An answer left over would be used up by the next case and shift its whole sequence.
    EXPECT_EQ(prompt_.PendingAnswers(), 0u);
    const std::vector<std::string> all = Texts();
    const std::vector<std::string> asked(all.begin() + static_cast<long>(asked_before), all.end());
    EXPECT_EQ(asked, c.Asked);
    const bool reports_back = ReadFile(App().DirReport + "Monat.fr3") == std::string(5000, 'r');
    // The report returns when three things hold: files were written, the reports were chosen and
    // their archive was there. With the configuration missing and only the year chosen, Restored
    // is true but the report keeps its changed text.
    EXPECT_EQ(reports_back, c.Restored && c.Groups.Reports && c.Missing != std::vector<std::string>{"Reports.zip"});
    ExpectReopened();
  }
}

// Only the reports chosen and their archive missing: after "Ja" the restore
// goes on with what the folder holds, the system table's archive, and says
// it is done; the report folder stays as it was.
TEST_F(BackupTest, AMissingReportsArchiveStillWritesTheConfigurationBack) {
  StartWithFiles();
  ASSERT_TRUE(BackUp());
  fs::remove(Folder() + "Reports.zip");
  WriteFile(App().DirReport + "Monat.fr3", "verändert");
  prompt_.AnswerConfirm(mrYes);  // the missing archive: go on
  prompt_.AnswerConfirm(mrYes);  // overwrite
  prompt_.AnswerMessage();       // "Die Bearbeitung ist abgeschlossen."
  TBackup backup(Dm());
  std::vector<std::string> extracted;
  backup.OnExtract = [&extracted](const std::string& archive) { extracted.push_back(archive); };
  // The result is true although the one chosen group could not be restored, because the run itself
  // was completed.
  EXPECT_TRUE(backup.Restore(Folder(), {.DB = false, .Lists = false, .Reports = true}));
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  // OnExtract names each archive as it is unpacked, so this also shows that no unchosen archive
  // from the full backup was touched.
  EXPECT_EQ(extracted, std::vector<std::string>{"Konfiguration.zip"});
  EXPECT_EQ(ReadFile(App().DirReport + "Monat.fr3"), "verändert");
  ExpectReopened();
}

TEST_F(BackupTest, AnotherYearsArchiveIsRefused) {
  StartWithFiles();
  ASSERT_TRUE(BackUp());
  const std::string folder = scratch_ + "/2023/";
  WriteFile(folder + "mitarbeiter.dat", "aus einem anderen Jahr");
  // The comment is what marks this archive as belonging to 2023. The program has 2024 open, and
  // the mismatch must stop the restore.
  service::ZipFiles(Folder() + "Daten.zip", service::CollectFiles(folder, "*.*", true), "zazo Jahrgang 2023");
  const auto before = Root();
  // No confirmation is queued: the year is compared before the user is asked about overwriting.
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  EXPECT_FALSE(backup.Restore(Folder(), {.DB = true, .Lists = false, .Reports = false}));
  EXPECT_EQ(Texts().back(),
            "Die Datensicherung \"Daten.zip\" enthält den Jahrgang 2023, geöffnet ist der Jahrgang 2024. Öffnen Sie "
            "den Jahrgang 2023, um sie zurückzuschreiben. Die Rücksicherung wird abgebrochen.");
  EXPECT_EQ(Differences(Root(), before), std::vector<std::string>{});
}

// One archive entry that would end up outside the target folder, together with the name the
// refusal must show.
struct TUnsafeCase {
  const char* Name;
  THandEntry Entry;
  const char* Shown;  // the entry as the message names it
};

TEST_F(BackupTest, AnEntryLeavingItsFolderRefusesTheWholeArchive) {
  StartProgram();
  fs::create_directories(Folder());
  // Backslashes are treated as separators and shown as slashes. "a/../../" goes down one level and
  // up two, ending one above the target, so looking at the start of a name is not enough. For the
  // link, the second value is what it points to.
  const TUnsafeCase cases[] = {
      {"parent", {"../ausserhalb.txt", "x"}, "../ausserhalb.txt"},
      {"parent with backslash", {"..\\ausserhalb.txt", "x"}, "../ausserhalb.txt"},
      {"deeper parent", {"a/../../ausserhalb.txt", "x"}, "a/../../ausserhalb.txt"},
      {"absolute", {"/tmp/zazo_ausserhalb.txt", "x"}, "/tmp/zazo_ausserhalb.txt"},
      {"drive", {"C:\\ausserhalb.txt", "x"}, "C:/ausserhalb.txt"},
      {"link", {"verweis", "/etc", true}, "verweis"},
  };
  for (const TUnsafeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The bad entry stands between two good ones. Neither may be written, so the names have to be
    // checked before the first file is unpacked.
    MakeZip(Folder() + "Listen.zip", {{"gut.txt", "gut"}, c.Entry, {"danach.txt", "auch"}});
    // Covers the whole scratch folder, not just the lists, because an entry starting with "../"
    // would land beside them.
    const auto before = Snapshot(scratch_);
    prompt_.AnswerMessage();
    TBackup backup(Dm());
    EXPECT_FALSE(backup.Restore(Folder(), {.DB = false, .Lists = true, .Reports = false}));
    EXPECT_EQ(Texts().back(), "Das Archiv \"Listen.zip\" enthält den unzulässigen Eintrag \"" +
                                  std::string(c.Shown) + "\". Die Rücksicherung wird abgebrochen.");
    EXPECT_EQ(Differences(Snapshot(scratch_), before), std::vector<std::string>{});
    // An absolute path lies outside the snapshot and needs its own check. It relies on no such
    // file being there before the test.
    EXPECT_FALSE(fs::exists("/tmp/zazo_ausserhalb.txt"));
  }
}

TEST_F(BackupTest, ALinkInTheTargetFolderIsNotFollowed) {
  const std::string target = scratch_ + "/ziel/";
  const std::string elsewhere = scratch_ + "/anderswo/";
  fs::create_directories(target);
  fs::create_directories(elsewhere);
  // Here the entry name is harmless; the way out is a link that already sits in the target, so
  // checking names alone would miss it.
  fs::create_directory_symlink(elsewhere, target + "Unter");
  MakeZip(scratch_ + "/a.zip", {{"gut.txt", "gut"}, {"Unter/Liste.txt", "eins"}});
  EXPECT_THROW(service::ExtractArchive(scratch_ + "/a.zip", target), service::EUnsafeEntry);
  EXPECT_FALSE(fs::exists(elsewhere + "Liste.txt"));
  // This entry comes first in the archive and is still not written: the target paths are checked
  // for the whole archive before unpacking starts.
  EXPECT_FALSE(fs::exists(target + "gut.txt"));
}

TEST_F(BackupTest, BackslashNamesAreReadAndTheLockFileIsNeverWritten) {
  StartProgram();
  fs::create_directories(Folder());
  MakeZip(Folder() + "Listen.zip", {{"Unter\\Liste.txt", "eins"}, {"vedrix.lck", "fremde Sperren"}});
  const std::string lock = App().DirListen + "vedrix.lck";
  // Removed beforehand so that a lock file found at the end cannot be one that was there before
  // the restore.
  fs::remove(lock);
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  // The entry for the lock file is skipped rather than refused: the restore succeeds and the other
  // entry is written.
  EXPECT_TRUE(backup.Restore(Folder(), {.DB = false, .Lists = true, .Reports = false}));
  EXPECT_EQ(ReadFile(App().DirListen + "Unter/Liste.txt"), "eins");
  EXPECT_FALSE(fs::exists(lock));
}

// While the backup reads the year's tables, no other program changes them:
// an archive never holds a table whose files were copied half before and
// half after another program's change. Once the backup is done, the other
// program's edit goes through.
TEST_F(BackupTest, NoOtherProgramChangesTheYearWhileItIsBackedUp) {
  StartWithFiles();
  TOtherSession other(temp_.Path(), App().DirDB);
  std::unique_ptr<vedrix::TVEDRIXTable> days = other.Table("Y00001");
  // Tries a complete edit in the other session and tells whether it went through. After a failure
  // an open edit is cancelled, so the table is back in browse state and the same function can be
  // called again later.
  const auto other_edits = [&days] {
    try {
      days->First();
      days->Edit();
      days->FieldByName("TagBemerkung").SetAsString("vom anderen Programm");
      days->Post();
      return true;
    } catch (const std::exception&) {
      if (days->State() != vedrix::TDataSetState::dsBrowse) days->Cancel();
      return false;
    }
  };
  TBackup backup(Dm());
  // Empty means that progress was never reported and nothing was tried, which must not be taken
  // for a refused edit.
  std::optional<bool> edited_while_read;
  backup.OnProgress = [&](int) {
    // One attempt, at the first progress call, is enough; later calls leave the result alone.
    if (!edited_while_read) edited_while_read = other_edits();
  };
  prompt_.AnswerMessage();
  ASSERT_TRUE(backup.BackUp(base_, {}));
  ASSERT_TRUE(edited_while_read.has_value());
  EXPECT_FALSE(*edited_while_read);
  // The other session kept its table open throughout, so a backup tolerates other readers and just
  // holds off changes until it is done.
  EXPECT_TRUE(other_edits());
  ExpectReopened();
}

// A table another program is changing right now (a day in its edit) stops
// the backup before anything is written, and names the table; the backup
// is not told as done and leaves no dated folder behind.
TEST_F(BackupTest, ATableAnotherProgramIsChangingStopsTheBackup) {
  Build({.Employees = 2});
  const std::string year = YearFolder();
  // The globals are dropped before the child process is started and made anew afterwards, so this
  // process holds none at the moment the child begins.
  globals_.reset();
  test::TChildProcess child(HoldDayTable(year, /*edit_first_day=*/true));
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  // With the usual retries the locked table would be waited for much longer; a single short retry
  // brings the refusal quickly. The session exists only once the program has started, hence the
  // place after StartOnRoot.
  Dm().DBSession.SetLockRetryCount(1);
  Dm().DBSession.SetLockWaitTime(5);
  child.Send('g');
  // The backup may start only after this reply, when the child has its edit open. Without the wait
  // the two processes would race and the backup could succeed.
  ASSERT_EQ(child.Receive(), 'h');
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  EXPECT_FALSE(backup.BackUp(base_, {}));
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Die Tabelle \"" + year +
                                              "Y00001.dat\" wird gerade von einem anderen Anwender bearbeitet. Die "
                                              "Datensicherung wurde nicht erstellt, versuchen Sie es später noch "
                                              "einmal."});
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkError);
  // The tables are locked before the dated folder is made, so a refused backup leaves the target
  // as empty as it was.
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_TRUE(fs::is_empty(base_));
  ExpectReopened();
  child.Send('r');
  // Waiting for the child to end makes sure its edit is gone before the second backup, which has
  // to succeed.
  EXPECT_EQ(child.Wait(), 0);
  // Without the other program the backup is made.
  EXPECT_TRUE(BackUp());
  EXPECT_TRUE(fs::exists(Folder() + "Daten.zip"));
}

TEST_F(BackupTest, ATableAnotherProgramHoldsStopsTheRestore) {
  Build({.Employees = 2});
  const std::string year = YearFolder();
  globals_.reset();
  // The child merely keeps the table open here, without an edit. That is enough to stop a restore,
  // which needs the files exclusively.
  test::TChildProcess child(HoldDayTable(year, /*edit_first_day=*/false));
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  // The child has not been told to open the table yet, so this backup meets no obstacle.
  ASSERT_TRUE(BackUp());
  // Makes the data differ from the archive; otherwise a restore that wrote files after all would
  // leave no trace in the comparison.
  ExecGeneralQuery(Dm(), "UPDATE mitarbeiter SET Name = 'Geändert'");
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'h');
  const auto before = Root();
  // Both answers are used: the user agrees to overwriting first, and only then does opening the
  // table exclusively fail.
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  TBackup backup(Dm());
  EXPECT_FALSE(backup.Restore(Folder(), {.DB = true, .Lists = false, .Reports = false}));
  EXPECT_EQ(Texts().back(), "Die Datei \"" + year +
                                "Y00001.dat\" konnte nicht exklusiv geöffnet werden, da sie noch von einer "
                                "Anwendung geöffnet ist. Der Prozess kann nicht durchgeführt werden.");
  // Not one file may differ, including tables that nobody held: exclusive access is settled before
  // anything is written.
  EXPECT_EQ(Differences(Root(), before), std::vector<std::string>{});
  ExpectReopened();
  child.Send('r');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace zazo::testing
