// Opening a year: the connect handler's federal state and schema version,
// a folder without settings table, the template built on the way, and the
// dialogs of a failed open.
#include <filesystem>

#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/year_database.h"
#include "child_process.h"
#include "process_side_fixture.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

// The settings row's BLand as stored (-100 for null).
int StoredBLand(ZazoDataTest& test, Tdm& dm) {
  (void)test;
  if (!dm.DBDatabase.Connected()) dm.DBDatabase.Open();
  vedrix::TVEDRIXTable table;
  table.SetSessionName(std::string(kSessionName));
  table.SetDatabaseName(std::string(kDatabaseName));
  table.SetTableName("db");
  table.Open();
  return table.FieldByName("BLand").IsNull() ? -100 : table.FieldByName("BLand").AsInteger();
}

TEST_F(ZazoDataTest, ANullFederalStateTakesTheOneOfZazoIniAtTheNextConnect) {
  Build();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  EXPECT_EQ(StoredBLand(*this, Dm()), -100);  // no BLand in zazo.ini: stays null
  ShutdownProgram(Dm());
  dm_.reset();

  WriteIni("[Main]\r\nPath=" + root_ + "\r\nBLand=5\r\n");
  ASSERT_EQ(Start(), TStartResult::Running);
  EXPECT_EQ(StoredBLand(*this, Dm()), 5);
  EXPECT_EQ(Dm().tblDB.FieldByName("BLand").AsInteger(), 5);
}

// Another program has the settings row in its edit while this one starts:
// the federal state of zazo.ini cannot be written this time (the user is
// asked whether to try again and says No), and the year opens all the same;
// the state is written at a later connect.
TEST_F(ZazoDataTest, ASettingsRowAnotherProgramEditsDoesNotKeepTheYearClosed) {
  Build();
  WriteIni("[Main]\r\nPath=" + root_ + "\r\nBLand=5\r\n");
  const std::string year = YearFolder();
  globals_.reset();  // the other program makes its own engine objects
  vedrix::test::TChildProcess other([year](vedrix::test::TChildChannel& parent) {
    TProcessSide side(year);
    side.globals.Session().Open();
    side.globals.Session().AddPassword(TablePassword());
    vedrix::TVEDRIXTable row;
    side.OpenTable(row, "db");
    row.Edit();
    parent.Send('h');
    if (parent.Receive() != 'r') return 51;
    row.Cancel();
    row.Close();
    return 0;
  });
  globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
  ASSERT_EQ(other.Receive(), 'h') << other.Wait();
  Dm().DBSession.SetLockRetryCount(1);
  Dm().DBSession.SetLockWaitTime(5);
  prompt_.AnswerConfirm(vedrix::qt::mrNo);
  ASSERT_EQ(Start(), TStartResult::Running);
  EXPECT_TRUE(Dm().DBDatabase.Connected());
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].Kind, TPromptKind::pkConfirm);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  other.Send('r');
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(StoredBLand(*this, Dm()), -100);
  Dm().DBDatabase.Close();
  Dm().DBDatabase.Open();
  EXPECT_EQ(StoredBLand(*this, Dm()), 5);
}

TEST_F(ZazoDataTest, AStoredFederalStateIsKept) {
  Build({.BLand = 2});
  WriteIni("[Main]\r\nPath=" + root_ + "\r\nBLand=5\r\n");
  ASSERT_EQ(Start(), TStartResult::Running);
  EXPECT_EQ(StoredBLand(*this, Dm()), 2);
}

TEST_F(ZazoDataTest, SchemaVersionZeroAsksForTheUpdateOncePerConnect) {
  Build({.DBVersion = 0});
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  ASSERT_EQ(updater_.calls.size(), 1u);
  EXPECT_EQ(updater_.calls[0].first, YearFolder());
  EXPECT_EQ(updater_.calls[0].second, 0);
  // Opening the year again connects again.
  EXPECT_TRUE(OpenYearDatabase(Dm()));
  EXPECT_EQ(updater_.calls.size(), 2u);
  // The settings row is open afterwards as the data module's table db.
  EXPECT_EQ(Dm().tblDB.DatabaseName(), std::string(kDatabaseName));
  EXPECT_EQ(Dm().tblDB.TableName(), "db");
  EXPECT_TRUE(Dm().tblDB.Active());
}

TEST_F(ZazoDataTest, ADeclinedOrFailedUpdateEndsTheStartWithoutConnecting) {
  Build({.DBVersion = 0});
  updater_.answer = false;
  EXPECT_EQ(StartOnRoot(), TStartResult::Terminated);
  ASSERT_EQ(updater_.calls.size(), 1u);
  EXPECT_TRUE(Dm().YearUpdateRefused);
  EXPECT_FALSE(Dm().DBDatabase.Connected());
  EXPECT_FALSE(Dm().tblMA.Active());
  // The update dialog has said everything: nothing more is asked.
  EXPECT_TRUE(prompt_.Asked().empty());

  // Once the update runs through, the year opens.
  updater_.answer = true;
  EXPECT_TRUE(OpenYearDatabase(Dm()));
  EXPECT_FALSE(Dm().YearUpdateRefused);
  EXPECT_TRUE(Dm().DBDatabase.Connected());
  EXPECT_TRUE(Dm().tblMA.Active());
}

TEST_F(ZazoDataTest, APositiveOrNegativeSchemaVersion) {
  for (std::int32_t version : {-3, 1, 7}) {
    SCOPED_TRACE(version);
    std::filesystem::remove_all(root_);
    dm_.reset();
    updater_.calls.clear();
    Build({.DBVersion = version});
    ASSERT_EQ(StartOnRoot(), TStartResult::Running);
    EXPECT_EQ(updater_.calls.size(), version <= 0 ? 1u : 0u);
    if (!updater_.calls.empty()) {
      EXPECT_EQ(updater_.calls[0].second, version);
    }
    ShutdownProgram(Dm());
  }
}

TEST_F(ZazoDataTest, TheSessionOptionsComeFromTheSettingsRow) {
  Build();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  Dm().tblDB.Edit();
  Dm().tblDB.FieldByName("BufferFlush").SetAsBoolean(true);
  Dm().tblDB.FieldByName("ChangeDetection").SetAsBoolean(true);
  Dm().tblDB.Post();
  EXPECT_FALSE(defs_.DB.ForceBufferFlush);
  ASSERT_TRUE(OpenYearDatabase(Dm()));
  EXPECT_TRUE(defs_.DB.ForceBufferFlush);
  EXPECT_TRUE(defs_.DB.StrictChangeDetection);
}

TEST_F(ZazoDataTest, AYearFolderWithoutSettingsTableConnectsWithoutReadingIt) {
  Build();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  std::filesystem::create_directories(root_ + "2025");
  defs_.App.Jahrgang = "2025";
  defs_.DB.ForceBufferFlush = true;
  // The template is built on the way, with the announcement.
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  // The tables of the connect are missing: each is reported.
  prompt_.AnswerMessage();
  prompt_.AnswerMessage();
  prompt_.AnswerMessage();
  EXPECT_TRUE(OpenYearDatabase(Dm()));
  EXPECT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Jahrgang erstellen"}));
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_TRUE(updater_.calls.empty());
  EXPECT_TRUE(defs_.DB.ForceBufferFlush);
  EXPECT_TRUE(Dm().DBDatabase.Connected());
  EXPECT_TRUE(Exists(root_ + "2025/Y0.dat"));
  // Building the template switched the session's flush off and back.
  EXPECT_TRUE(Dm().DBSession.ForceBufferFlush());
}

TEST_F(ZazoDataTest, AYearThatCannotBeOpenedIsReportedAndAnswersFalse) {
  Build({.DayTables = false});
  // The template cannot be made: a folder stands where its index file goes.
  std::filesystem::create_directories(YearFolder() + "Y0.idx");
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);  // "Jahrgang erstellen"
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);  // the failure
  defs_.DB.ForceBufferFlush = true;
  EXPECT_EQ(StartOnRoot(), TStartResult::NoYear);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Jahrgang erstellen", "Jahrgangs Datenbank"}));
  const auto& dialog = prompt_.Asked()[1].TaskDialog;
  EXPECT_EQ(dialog.Icon, vedrix::qt::TTaskDialogIcon::tdiError);
  EXPECT_EQ(dialog.Instruction.toStdString(), "Die Jahrgangsdatenbank konnte nicht geöffnet werden!");
  EXPECT_EQ(dialog.Content.toStdString(), "Bitte überprüfen Sie, ob die Datenbank existiert.");
  EXPECT_FALSE(Dm().DBDatabase.Connected());
  // The session options came back although the template failed.
  EXPECT_TRUE(Dm().DBSession.ForceBufferFlush());
}

}  // namespace
}  // namespace zazo::testing
