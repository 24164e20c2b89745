// "Reorganisieren" end to end on fixture folders, every dialog answered by
// script: the log text, the tables after the run, the backup copies, the
// folders without tables, a table held by another process and a second
// command reached while a run pumps events.
#include <gtest/gtest.h>

#include "../../child_process.h"
#include "tabmend_fixture.h"

namespace tabmend::testing {
namespace {

using vedrix::qt::mrNo;
using vedrix::qt::mrYes;
using vedrix::qt::TMessageKind;
using vedrix::qt::TPromptKind;

// The log lines of one table's reorganisation.
QStringList TableLines(const char* upper_name) {
  return {QStringLiteral("Bearbeite Tabelle: ") + QString::fromUtf8(upper_name),
          QStringLiteral("Reindexierung abgeschlossen."), QStringLiteral("Beginne Optimierung..."),
          QStringLiteral("Bearbeitung beendet: ") + QString::fromUtf8(upper_name), QString()};
}

class ReorganizeTest : public TabmendTest {
 protected:
  TTabmendCore& Core() {
    if (!core_) {
      core_ = std::make_unique<TTabmendCore>(prompt_, &view_, dir_.Path());
      core_->Start();
    }
    return *core_;
  }
  void TearDown() override {
    core_.reset();
    TabmendTest::TearDown();
  }
  std::unique_ptr<TTabmendCore> core_;
};

TEST_F(ReorganizeTest, OptimisesEveryTableButTheUserTableKeepingTheOldFilesAsBackups) {
  MakeProgramFolder();
  std::ofstream(dir_.File("Alt.DBK")) << "from an earlier run";
  const std::string customers_before = FileBytes(dir_.File("Kunden.dat"));
  const std::string customer_blobs_before = FileBytes(dir_.File("Kunden.blb"));
  const std::string user_before = FileBytes(dir_.File("User.dat"));
  const std::vector<std::string> rows_before = Customers(dir_.Path());

  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerConfirm(mrNo);
  EXPECT_TRUE(Core().Reorganize());

  QStringList expected = {QStringLiteral("Beginne Reorganisation..."), QString()};
  expected += TableLines("ARTIKEL.DAT");
  expected += TableLines("KUNDEN.DAT");
  expected += TableLines("ZEITEN.DAT");
  expected += QStringList{QStringLiteral("Reorganisation beendet"), QString()};
  EXPECT_EQ(Core().Log(), expected);
  EXPECT_EQ(view_.Log, expected);

  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[0].Kind, TPromptKind::pkConfirm);
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, TMessageKind::mkWarning);
  EXPECT_EQ(prompt_.Asked()[0].Text, texts::ReorganizeWarning());
  EXPECT_EQ(prompt_.Asked()[1].MessageKind, TMessageKind::mkConfirmation);
  EXPECT_EQ(prompt_.Asked()[1].Text, texts::DeleteBackupsQuestion());
  EXPECT_FALSE(Core().TerminateRequested());
  // Progress reached the window (each pass ends at 100) and the window was
  // busy for the run and enabled again afterwards.
  EXPECT_NE(std::find(view_.Progress.begin(), view_.Progress.end(), 100), view_.Progress.end());
  EXPECT_EQ(view_.BusyChanges, (std::vector<bool>{true, false}));
  EXPECT_GT(view_.Pumps, 0);

  // The tables verify and hold their records; the deleted records are gone
  // from the data file.
  for (const char* name : {"Artikel", "Kunden", "zeiten", "User"}) EXPECT_TRUE(Verifies(dir_.Path(), name)) << name;
  EXPECT_EQ(Customers(dir_.Path()), rows_before);
  EXPECT_LT(FileBytes(dir_.File("Kunden.dat")).size(), customers_before.size());

  // "No" keeps every backup, and the backups hold the tables as they were
  // before the run, not the result of the first pass.
  for (const char* file : {"Artikel.dbk", "Artikel.ibk", "Kunden.dbk", "Kunden.ibk", "Kunden.bbk", "zeiten.dbk",
                           "zeiten.ibk", "Alt.DBK"}) {
    EXPECT_TRUE(FileExists(dir_.File(file))) << file;
  }
  EXPECT_EQ(FileBytes(dir_.File("Kunden.dbk")), customers_before);
  EXPECT_EQ(FileBytes(dir_.File("Kunden.bbk")), customer_blobs_before);
  // The user table is left alone.
  EXPECT_FALSE(FileExists(dir_.File("User.dbk")));
  EXPECT_EQ(FileBytes(dir_.File("User.dat")), user_before);

  // A second run answered "Yes" deletes every backup, the older one too,
  // and nothing else (the engine's lock file "vedrix.lck" stays).
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerConfirm(mrYes);
  EXPECT_TRUE(Core().Reorganize());
  EXPECT_EQ(Core().Log(), expected);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Artikel.dat", "Artikel.idx", "Kunden.blb", "Kunden.dat", "Kunden.idx",
                                            "User.dat", "User.idx", "vedrix.lck", "zeiten.dat", "zeiten.idx"}));
  EXPECT_EQ(Customers(dir_.Path()), rows_before);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(ReorganizeTest, FoldersWithoutTablesToWorkOn) {
  struct TCase {
    const char* Name;
    std::vector<std::string> UserFiles;  // user tables present ("" none)
    bool Information;                    // the "nothing found" dialog
  };
  for (const TCase& c : {TCase{"empty folder", {}, true}, TCase{"user.dat lower case", {"user"}, false},
                         TCase{"USER.DAT upper case", {"USER"}, false}}) {
    SCOPED_TRACE(c.Name);
    TScratchDir folder;
    for (const std::string& user : c.UserFiles) {
      MakePlain(folder.Path(), "Benutzer", 2);
      std::filesystem::rename(folder.File("Benutzer.dat"), folder.File(user + ".dat"));
      std::filesystem::rename(folder.File("Benutzer.idx"), folder.File(user + ".idx"));
    }
    vedrix::qt::TScriptedPrompt prompt;
    TRecordingView view;
    view.Log = {QStringLiteral("left from before")};
    TTabmendCore core(prompt, &view, folder.Path());
    core.Start();
    prompt.AnswerConfirm(mrYes);
    if (c.Information) {
      prompt.AnswerMessage();
    } else {
      prompt.AnswerConfirm(mrNo);
    }
    EXPECT_TRUE(core.Reorganize());
    ASSERT_EQ(prompt.Asked().size(), 2u);
    if (c.Information) {
      EXPECT_EQ(prompt.Asked()[1].Kind, TPromptKind::pkMessage);
      EXPECT_EQ(prompt.Asked()[1].MessageKind, TMessageKind::mkInformation);
      EXPECT_EQ(prompt.Asked()[1].Text,
                QStringLiteral("Es wurden keine Dateien zur Reorganisation gefunden!\r\nDatenbankpfad: ") +
                    QString::fromStdString(folder.Path()) + QStringLiteral("/"));
      EXPECT_EQ(view.Log, QStringList{QStringLiteral("left from before")});
      EXPECT_TRUE(view.BusyChanges.empty());
    } else {
      // The run starts and ends without a table, then asks about backups.
      EXPECT_EQ(prompt.Asked()[1].Text, texts::DeleteBackupsQuestion());
      EXPECT_EQ(view.Log, (QStringList{QStringLiteral("Beginne Reorganisation..."), QString(),
                                       QStringLiteral("Reorganisation beendet"), QString()}));
      EXPECT_FALSE(FileExists(folder.File(c.UserFiles[0] + ".dbk")));
    }
  }
}

TEST_F(ReorganizeTest, DecliningTheWarningChangesNothing) {
  MakeProgramFolder();
  const std::string before = FileBytes(dir_.File("Kunden.dat"));
  prompt_.AnswerConfirm(mrNo);
  EXPECT_TRUE(Core().Reorganize());
  EXPECT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_TRUE(Core().Log().isEmpty());
  EXPECT_FALSE(FileExists(dir_.File("Artikel.dbk")));
  EXPECT_EQ(FileBytes(dir_.File("Kunden.dat")), before);
}

TEST_F(ReorganizeTest, ATableHeldByAnotherProcessStopsTheRunThere) {
  MakeProgramFolder();
  const std::string path = dir_.Path();
  globals_.reset();  // the child starts without the parent's engine objects
  vedrix::test::TChildProcess child([path](vedrix::test::TChildChannel& parent) {
    vedrix::TVEDRIXGlobals globals;
    TCheck hold(path, "Kunden");
    hold.table.SetExclusive(true);
    hold.table.Open();
    parent.Send('o');
    return parent.Receive() == 'q' ? 0 : 51;
  });
  ASSERT_EQ(child.Receive(), 'o');
  globals_.emplace();
  const std::string customers = FileBytes(dir_.File("Kunden.dat"));
  const std::string customer_index = FileBytes(dir_.File("Kunden.idx"));
  const std::string times = FileBytes(dir_.File("zeiten.dat"));

  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  EXPECT_TRUE(Core().Reorganize());

  // The error dialog, then nothing more: no table after the held one, no
  // backup question, and the program is to end.
  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[1].Kind, TPromptKind::pkMessage);
  EXPECT_EQ(prompt_.Asked()[1].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(prompt_.Asked()[1].Text,
            QString::fromUtf8("Die Tabelle \"Kunden.dat\" ist im Zugriff eines Programms. Sie kann nicht bearbeitet\r\n"
                              "werden. Schließen Sie alle Programme, die auf die Datenbank zugreifen und versuchen "
                              "Sie es erneut!\r\nDas Programm wird beendet!"));
  EXPECT_TRUE(Core().TerminateRequested());
  QStringList expected = {QStringLiteral("Beginne Reorganisation..."), QString()};
  expected += TableLines("ARTIKEL.DAT");
  EXPECT_EQ(Core().Log(), expected);
  EXPECT_EQ(view_.BusyChanges, (std::vector<bool>{true, false}));

  EXPECT_TRUE(FileExists(dir_.File("Artikel.dbk")));
  EXPECT_FALSE(FileExists(dir_.File("Kunden.dbk")));
  EXPECT_FALSE(FileExists(dir_.File("zeiten.dbk")));
  EXPECT_EQ(FileBytes(dir_.File("Kunden.dat")), customers);
  EXPECT_EQ(FileBytes(dir_.File("Kunden.idx")), customer_index);
  EXPECT_EQ(FileBytes(dir_.File("zeiten.dat")), times);

  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(Verifies(dir_.Path(), "Kunden"));
}

// A table that cannot be opened for another reason than another program
// holding it: the log and the dialog give the engine's message, the run ends
// there, and the program goes on (so that the table can be repaired).
TEST_F(ReorganizeTest, ATableThatCannotBeOpenedIsLoggedWithTheEnginesMessage) {
  MakeProgramFolder();
  // Kunden's index header cut short.
  std::filesystem::resize_file(dir_.File("Kunden.idx"), 100);

  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerMessage();
  EXPECT_TRUE(Core().Reorganize());

  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[1].MessageKind, TMessageKind::mkError);
  EXPECT_EQ(prompt_.Asked()[1].Text.indexOf(QStringLiteral("im Zugriff")), -1) << prompt_.Asked()[1].Text.toStdString();
  EXPECT_NE(prompt_.Asked()[1].Text.indexOf(QStringLiteral("8961")), -1) << prompt_.Asked()[1].Text.toStdString();
  EXPECT_FALSE(Core().TerminateRequested());
  QStringList expected = {QStringLiteral("Beginne Reorganisation..."), QString()};
  expected += TableLines("ARTIKEL.DAT");
  ASSERT_EQ(Core().Log().size(), expected.size() + 1);
  EXPECT_EQ(Core().Log().mid(0, expected.size()), expected);
  const QString line = Core().Log().back();
  EXPECT_TRUE(line.startsWith(QString::fromUtf8("Tabelle KUNDEN.DAT kann nicht geöffnet werden: "))) << line.toStdString();
  EXPECT_NE(line.indexOf(QStringLiteral("Header information corrupt")), -1) << line.toStdString();
}

TEST_F(ReorganizeTest, NoSecondCommandStartsWhileARunPumpsEvents) {
  MakeProgramFolder();
  std::vector<bool> started;
  view_.OnPump = [&] {
    if (!started.empty()) return;
    started.push_back(Core().Reorganize());
    started.push_back(Core().Repair());
    EXPECT_TRUE(Core().Running());
  };
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerConfirm(mrNo);
  EXPECT_TRUE(Core().Reorganize());
  EXPECT_EQ(started, (std::vector<bool>{false, false}));
  // Only the run's own two questions were asked.
  EXPECT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_FALSE(Core().Running());
}

}  // namespace
}  // namespace tabmend::testing
