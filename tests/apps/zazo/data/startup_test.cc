// Start-up and shut-down: the search for the data root (zazo.ini, the
// dialog and its file dialog), the session's private folder and password,
// opening the year and reading its settings, and zazo.ini at exit.
#include <fstream>

#include "apps/zazo/data/login.h"
#include "apps/zazo/data/year_database.h"
#include "apps/zazo/data/zazo_ini.h"
#include "child_process.h"
#include "other_program.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

TEST_F(ZazoDataTest, WithoutZazoIniTheProgramFolderIsTheDataRoot) {
  root_ = home_;
  Build();
  std::vector<std::string> names;
  EXPECT_EQ(Start(&names), TStartResult::Running);
  EXPECT_TRUE(prompt_.Asked().empty());
  EXPECT_EQ(defs_.App.DirSysFile, home_);
  EXPECT_EQ(defs_.App.Jahrgang, "2024");
  EXPECT_EQ(defs_.App.DirDB, home_ + "2024/");
  EXPECT_EQ(defs_.App.TempBLand, -1);
  EXPECT_TRUE(Dm().tblSys.Active());
  EXPECT_TRUE(Dm().DBDatabase.Connected());
  // The enciphered tables opened with the program's password.
  EXPECT_TRUE(Dm().tblDB.Active());
  EXPECT_TRUE(Dm().tblMA.Active());
  EXPECT_TRUE(Dm().tblModell.Active());
  EXPECT_EQ(names, (std::vector<std::string>{"Mitarbeiter 1"}));
}

TEST_F(ZazoDataTest, APathWithoutDelimiterStillNamesTheDataRoot) {
  Build({.Employees = 3});
  WriteIni("[Main]\r\nPath=" + root_.substr(0, root_.size() - 1) + "\r\nBLand=7\r\n");
  std::vector<std::string> names;
  EXPECT_EQ(Start(&names), TStartResult::Running);
  EXPECT_EQ(defs_.App.DirSysFile, root_);
  EXPECT_EQ(defs_.App.TempBLand, 7);
  EXPECT_EQ(defs_.App.DirReport, root_ + "Reports/");
  EXPECT_EQ(defs_.App.DirAusgabe, root_ + "Ausgabe/");
  EXPECT_EQ(defs_.App.DirListen, root_ + "Listen/");
  EXPECT_EQ(defs_.App.DirService, root_ + "Service/");
  EXPECT_EQ(defs_.App.DirBilder, root_ + "2024/Bilder/");
  EXPECT_EQ(names, (std::vector<std::string>{"Mitarbeiter 1", "Mitarbeiter 2", "Mitarbeiter 3"}));
}

TEST_F(ZazoDataTest, TheEmployeeNamesIgnoreAQuickFinderFilterLeftOn) {
  Build({.Employees = 3});
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  defs_.App.FinderText = "2";
  Dm().tblMA.SetFiltered(true);
  ASSERT_EQ(Dm().tblMA.RecordCount(), 1);
  // Starting again with the filter still on lists every employee and
  // leaves the filter as it was.
  std::vector<std::string> names;
  EXPECT_EQ(Start(&names), TStartResult::Running);
  EXPECT_EQ(names, (std::vector<std::string>{"Mitarbeiter 1", "Mitarbeiter 2", "Mitarbeiter 3"}));
  EXPECT_TRUE(Dm().tblMA.Filtered());
  EXPECT_EQ(Dm().tblMA.FieldByName("Name").AsString(), "Mitarbeiter 2");
}

TEST_F(ZazoDataTest, TheDialogRepeatsUntilTheSystemTableIsFoundAndZazoIniRemembersIt) {
  Build();
  prompt_.AnswerTaskDialog(100);
  prompt_.AnswerOpenFiles({});  // cancelled: asked again
  prompt_.AnswerTaskDialog(7);  // any other answer: asked again
  prompt_.AnswerTaskDialog(100);
  prompt_.AnswerOpenFiles({QString::fromStdString(root_ + "mv-zazo.dat")});
  EXPECT_EQ(Start(), TStartResult::Running);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_EQ(prompt_.Asked().size(), 5u);
  const auto& dialog = prompt_.Asked()[0].TaskDialog;
  EXPECT_EQ(dialog.Icon, vedrix::qt::TTaskDialogIcon::tdiError);
  EXPECT_EQ(dialog.Title.toStdString(), "Steuerdatei nicht gefunden");
  EXPECT_EQ(dialog.Instruction.toStdString(), "Die notwendige Steuerdatei mv-zazo.dat wurde nicht gefunden.");
  EXPECT_EQ(dialog.Content.toStdString(), "Bestimmen Sie wie jetzt weiter verfahren werden soll!");
  ASSERT_EQ(dialog.CustomButtons.size(), 2u);
  EXPECT_EQ(dialog.CustomButtons[0].Id, 100);
  EXPECT_EQ(dialog.CustomButtons[0].Caption.toStdString(), "Steuerdatei suchen");
  EXPECT_EQ(dialog.CustomButtons[1].Id, 101);
  EXPECT_EQ(dialog.CustomButtons[1].Caption.toStdString(), "Programm beenden");
  EXPECT_EQ(prompt_.Asked()[1].File.InitialFolder.toStdString(), home_);
  EXPECT_EQ(defs_.App.DirSysFile, root_);

  // zazo.ini is written at exit only.
  EXPECT_FALSE(Exists(home_ + "zazo.ini"));
  ShutdownProgram(Dm());
  EXPECT_EQ(ReadZazoIni(home_).Path, root_);
  EXPECT_FALSE(Dm().DBDatabase.Connected());
  EXPECT_FALSE(Dm().tblSys.Active());
}

TEST_F(ZazoDataTest, EndingTheProgramInTheDialogStopsStartUp) {
  prompt_.AnswerTaskDialog(101);
  EXPECT_EQ(Start(), TStartResult::Terminated);
  EXPECT_FALSE(Dm().tblSys.Active());
  EXPECT_FALSE(Dm().DBDatabase.Connected());
}

TEST_F(ZazoDataTest, AMissingYearFolderLeavesTheProgramRunningWithoutAYear) {
  Build({.Year = 2023});
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(StartOnRoot(), TStartResult::NoYear);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Jahrgang nicht gefunden"}));
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(),
            "Der Ordner für den aktuellen Jahrgang (" + root_ + "2024/) wurde nicht gefunden.");
  EXPECT_TRUE(Dm().tblSys.Active());
  EXPECT_FALSE(Dm().DBDatabase.Connected());
}

// A program started while another one asks whether to create the next year
// (and holds the year meanwhile) says that the year is in use by the other
// program; once that one is done, the login opens the year and logs in,
// without a restart.
TEST_F(ZazoDataTest, AYearHeldByAnotherProgramsYearCreationIsToldAndOpensAtTheNextLogin) {
  Build({.Employees = 2});
  WriteIni("[Main]\r\nPath=" + root_ + "\r\n");
  {
    // ma2's password, stored before the other program starts.
    ASSERT_EQ(Start(), TStartResult::Running);
    ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant("ma2"), 0));
    Dm().tblMA.Edit();
    Dm().tblMA.FieldByName("LoginPasswort").SetAsString("pw2");
    Dm().tblMA.Post();
    ShutdownProgram(Dm());
    dm_.reset();
  }
  std::unique_ptr<vedrix::test::TChildProcess> other = StartYearCreatingProgram(globals_, home_, clock_.Today());
  ASSERT_EQ(other->Receive(), 's');
  other->Send('c');
  ASSERT_EQ(other->Receive(), 'a');

  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(Start(), TStartResult::NoYear);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Title.toStdString(), "Jahrgangs Datenbank");
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(),
            "Die Jahrgangsdatenbank wird gerade von einer weiteren Instanz von Morvane:Zazo verwendet!");
  // Still held: the login tells the same again and lets nobody in.
  TLogin login(Dm());
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(login.LogIn("ma2", "pw2"), TLoginResult::Failed);
  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[1].TaskDialog.Instruction.toStdString(),
            prompt_.Asked()[0].TaskDialog.Instruction.toStdString());

  // The other program creates the year and lets go of this one.
  other->Send('y');
  ASSERT_EQ(other->Receive(), 'd');
  EXPECT_EQ(login.LogIn("ma2", "pw2"), TLoginResult::LoggedIn);
  EXPECT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  EXPECT_EQ(defs_.App.DirReport, root_ + "Reports/");  // the year's settings read
  other->Send('q');
  EXPECT_EQ(other->Wait(), 0);
}

TEST_F(ZazoDataTest, AColourThatIsNoColourFallsBackToTheDefaultWithAWarning) {
  Build({.ColorKrank = "Rot"});
  prompt_.AnswerMessage();
  EXPECT_EQ(StartOnRoot(), TStartResult::Running);
  EXPECT_TRUE(TaskDialogTitles().empty());
  ASSERT_EQ(Messages(), (std::vector<std::string>{
                            "Die Farbe \"Rot\" (ColorKrank) ist unbekannt, es wird die Standardfarbe verwendet."}));
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkWarning);
  EXPECT_EQ(defs_.App.ColorKrank, kDefaultColor);
  // The other colours are read as stored.
  EXPECT_EQ(defs_.App.ColorWE, 0x00C0C0C0u);
  EXPECT_EQ(defs_.App.ColorUrlaub, 0x0000FF00u);
}

TEST_F(ZazoDataTest, ColourNamesAndNumbersReachTheSettingsRecord) {
  Build({.ColorWE = "clRed", .ColorKrank = "255", .ColorUrlaub = "$00FF00", .ColorSonderurlaub = "clbtnface"});
  EXPECT_EQ(StartOnRoot(), TStartResult::Running);
  EXPECT_EQ(defs_.App.ColorWE, 0x000000FFu);
  EXPECT_EQ(defs_.App.ColorKrank, 0x000000FFu);
  EXPECT_EQ(defs_.App.ColorUrlaub, 0x0000FF00u);
  EXPECT_EQ(defs_.App.ColorSonderurlaub, 0xFF00000Fu);
  EXPECT_EQ(defs_.App.ColorFeiertag, 0x0000FFFFu);
  EXPECT_TRUE(defs_.App.ExportAllowed);
  EXPECT_FALSE(defs_.App.LoginSkip);

  // A bad word written into the row later costs only its colour.
  Dm().tblDB.Edit();
  Dm().tblDB.FieldByName("ColorFeiertag").SetAsString("gelb");
  Dm().tblDB.Post();
  prompt_.AnswerMessage();
  EXPECT_TRUE(ReadDatabaseSettings(Dm()));
  EXPECT_EQ(defs_.App.ColorFeiertag, kDefaultColor);
  EXPECT_EQ(defs_.App.ColorWE, 0x000000FFu);
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ZazoDataTest, TheSessionWorksInThePrivateFolderWhichShutDownClearsOfReportTables) {
  Build();
  EXPECT_EQ(StartOnRoot(), TStartResult::Running);
  EXPECT_EQ(defs_.App.DirTemp, temp_.Path());
  EXPECT_EQ(vedrix::NormalizeDatabaseName(Dm().DBSession.PrivateDir()), vedrix::NormalizeDatabaseName(temp_.Path()));
  std::ofstream(temp_.Path() + "azAll.dat") << "x";
  std::ofstream(temp_.Path() + "azAll.idx") << "x";
  std::ofstream(temp_.Path() + "andere.dat") << "x";
  ShutdownProgram(Dm());
  EXPECT_FALSE(Exists(temp_.Path() + "azAll.dat"));
  EXPECT_FALSE(Exists(temp_.Path() + "azAll.idx"));
  EXPECT_TRUE(Exists(temp_.Path() + "andere.dat"));
}

TEST_F(ZazoDataTest, ShutDownPostsAPendingEdit) {
  Build();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  Dm().tblMA.Edit();
  Dm().tblMA.FieldByName("Vorname").SetAsString("Erika");
  ShutdownProgram(Dm());
  auto table = YearTable("mitarbeiter");
  Dm().DBDatabase.Open();
  table->Open();
  EXPECT_EQ(table->FieldByName("Vorname").AsString(), "Erika");
}

}  // namespace
}  // namespace zazo::testing
