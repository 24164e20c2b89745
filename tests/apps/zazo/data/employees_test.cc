// The employee table's handlers: the shown day table follows the current
// employee, at least one administrator stays, a new employee gets his
// defaults and day table, deleting one removes his day table and picture.
#include <filesystem>
#include <fstream>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/mpv_table_messages.h"
#include "engine/components/session.h"
#include "other_session.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

class EmployeesTest : public ZazoDataTest {
 protected:
  // A year of `employees` with day tables, started, the employee table
  // switched to the shown-employee handler.
  void StartYear(int employees) {
    Build({.Employees = employees});
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  }
  TZazoTable& Ma() { return Dm().tblMA; }
  void Go(int employee) { ASSERT_TRUE(Ma().Locate("MitarbeiterID", vedrix::TVariant(employee), 0)); }
  void SetAdmin(int employee, bool admin) {
    Go(employee);
    Ma().Edit();
    Ma().FieldByName("IstAdmin").SetAsBoolean(admin);
    Ma().Post();
  }
};

TEST_F(EmployeesTest, TheShownDayTableFollowsTheCurrentEmployee) {
  StartYear(3);
  EXPECT_EQ(Ma().IndexName(), "Name_sx");
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");
  EXPECT_EQ(defs_.User.UserFileName, "Y00001");
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00001");
  EXPECT_EQ(defs_.User.ModellId, 1);
  Ma().Next();
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.FieldByName("MaID").AsInteger(), 2);
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00002");

  // A missing day table is made from the template on the way.
  std::filesystem::remove(YearFolder() + "Y00003.dat");
  std::filesystem::remove(YearFolder() + "Y00003.idx");
  std::filesystem::remove(YearFolder() + "Y00003.blb");
  Ma().Next();
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00003");
  EXPECT_TRUE(Exists(YearFolder() + "Y00003.dat"));
  EXPECT_EQ(Dm().tblCurr.FieldByName("MaID").AsInteger(), 3);
}

TEST_F(EmployeesTest, AfterTheYearIsOpenedAgainAnExistingEmployeeIsShown) {
  StartYear(3);
  // The shown employee still exists: he stays (the table opened on the
  // first row).
  Go(2);
  Dm().LoggedInEmployee = 1;
  Dm().DBDatabase.Close();
  Dm().DBDatabase.Open();
  ShowEmployeeAgain(Dm(), 2);
  EXPECT_EQ(Ma().FieldByName("MitarbeiterID").AsInteger(), 2);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  EXPECT_TRUE(Dm().qryJahr.Active());
  // He is gone: the logged-in one.
  Go(3);
  Ma().Delete();
  ShowEmployeeAgain(Dm(), 3);
  EXPECT_EQ(Ma().FieldByName("MitarbeiterID").AsInteger(), 1);
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");
  // Neither exists: the first.
  Dm().LoggedInEmployee = 7;
  Go(2);
  ShowEmployeeAgain(Dm(), 9);
  EXPECT_TRUE(Ma().Bof());
  EXPECT_EQ(Dm().tblCurr.TableName(), DayTableName(Ma().FieldByName("MitarbeiterID").AsInteger()));
  EXPECT_TRUE(Dm().qryWoche.Active());
}

TEST_F(EmployeesTest, WithoutTemplateAMissingDayTableIsTriedOnceNotForever) {
  StartYear(2);
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    std::filesystem::remove(YearFolder() + "Y0" + ext);
    std::filesystem::remove(YearFolder() + std::string("Y00002") + ext);
  }
  // The failed make reaches the general query (no table to update).
  EXPECT_ANY_THROW(Ma().Next());
  EXPECT_FALSE(Dm().tblCurr.Active());
}

TEST_F(EmployeesTest, TheOnlyAdministratorStaysOne) {
  StartYear(2);
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  SetAdmin(1, false);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"\xC3\x84nderung nicht m\xC3\xB6glich"}));
  const auto& dialog = prompt_.Asked()[0].TaskDialog;
  EXPECT_EQ(dialog.Icon, vedrix::qt::TTaskDialogIcon::tdiWarning);
  EXPECT_EQ(dialog.Instruction.toStdString(),
            "Es muss mindestens 1 Administrator unter den Mitarbeitern geben! Dieser Mitarbeiter wurde nun als "
            "Administrator bestimmt.");
  EXPECT_TRUE(Ma().FieldByName("IstAdmin").AsBoolean());
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
  auto stored = YearTable("mitarbeiter");
  stored->Open();
  ASSERT_TRUE(stored->Locate("MitarbeiterID", vedrix::TVariant(1), 0));
  EXPECT_TRUE(stored->FieldByName("IstAdmin").AsBoolean());

  // With a second administrator the first may give the flag up.
  SetAdmin(2, true);
  SetAdmin(1, false);
  EXPECT_EQ(prompt_.Asked().size(), 1u);
}

TEST_F(EmployeesTest, DeletingTheOnlyAdministratorIsRefusedOneOfTwoIsDeleted) {
  StartYear(3);
  Go(1);
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_THROW(Ma().Delete(), vedrix::EAbort);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"L\xC3\xB6schen nicht m\xC3\xB6glich"}));
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(),
            "Dieser Mitarbeiter kann nicht gelöscht werden, da er der einzige Administrator ist!");
  EXPECT_EQ(Ma().RecordCount(), 3);
  EXPECT_TRUE(Exists(YearFolder() + "Y00001.dat"));

  SetAdmin(2, true);
  Go(1);
  Ma().Delete();
  EXPECT_EQ(Ma().RecordCount(), 2);
  EXPECT_FALSE(Exists(YearFolder() + "Y00001.dat"));
  EXPECT_EQ(prompt_.Asked().size(), 1u);
}

// Another program made the shown employee the only administrator after this
// one read his row: the delete meets the changed row, is refused with the
// message that the row is read anew, and the year keeps its administrator.
TEST_F(EmployeesTest, AnEmployeeAnotherProgramMadeTheOnlyAdministratorIsNotDeleted) {
  StartYear(3);
  Go(2);
  ASSERT_FALSE(Ma().FieldByName("IstAdmin").AsBoolean());
  TOtherSession other(temp_.Path(), YearFolder());
  for (const auto& [employee, admin] : {std::pair{2, true}, std::pair{1, false}}) {
    const bool flag = admin;
    other.Change("mitarbeiter", "MitarbeiterID", employee,
                 [flag](vedrix::TVEDRIXTable& ma) { ma.FieldByName("IstAdmin").SetAsBoolean(flag); });
  }
  prompt_.AnswerMessage();
  EXPECT_THROW(Ma().Delete(), vedrix::EAbort);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(SDeleteRecordChanged)});
  EXPECT_EQ(Ma().RecordCount(), 3);
  EXPECT_TRUE(Exists(YearFolder() + "Y00002.dat"));
  // Read anew, the row says what the other program stored: he is the only
  // administrator, and a second attempt is refused as such.
  EXPECT_TRUE(Ma().FieldByName("IstAdmin").AsBoolean());
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_THROW(Ma().Delete(), vedrix::EAbort);
  EXPECT_EQ(TaskDialogTitles(), (std::vector<std::string>{"L\xC3\xB6schen nicht m\xC3\xB6glich"}));
  EXPECT_EQ(Ma().RecordCount(), 3);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(EmployeesTest, DeletingAnEmployeeRemovesHisDayTableAndPicture) {
  StartYear(3);
  std::ofstream(YearFolder() + "Bilder/erika.jpg") << "jpeg";
  std::ofstream(YearFolder() + "Bilder/andere.jpg") << "jpeg";
  Go(2);
  Ma().Edit();
  Ma().FieldByName("Bilddatei").SetAsString("erika.jpg");
  Ma().Post();
  Go(2);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  Ma().Delete();
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    EXPECT_FALSE(Exists(YearFolder() + "Y00002" + ext)) << ext;
    EXPECT_TRUE(Exists(YearFolder() + "Y00003" + ext)) << ext;
  }
  EXPECT_FALSE(Exists(YearFolder() + "Bilder/erika.jpg"));
  EXPECT_TRUE(Exists(YearFolder() + "Bilder/andere.jpg"));
  // The next employee is shown.
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), DayTableName(Ma().FieldByName("MitarbeiterID").AsInteger()));
}

// A picture another employee names too (another program gave it to him, or
// it was chosen from the pictures folder for both) stays when one of them
// is deleted; the last one to go takes it with him.
TEST_F(EmployeesTest, APictureAnotherEmployeeStillNamesIsKept) {
  StartYear(3);
  std::ofstream(YearFolder() + "Bilder/erika.jpg") << "jpeg";
  Go(2);
  Ma().Edit();
  Ma().FieldByName("Bilddatei").SetAsString("erika.jpg");
  Ma().Post();
  TOtherSession other(temp_.Path(), YearFolder());
  other.Change("mitarbeiter", "MitarbeiterID", 3,
               [](vedrix::TVEDRIXTable& ma) { ma.FieldByName("Bilddatei").SetAsString("Erika.jpg"); });
  Go(2);
  Ma().Delete();
  EXPECT_FALSE(Exists(YearFolder() + "Y00002.dat"));
  EXPECT_TRUE(Exists(YearFolder() + "Bilder/erika.jpg"));
  Go(3);
  Ma().Delete();
  EXPECT_FALSE(Exists(YearFolder() + "Bilder/erika.jpg"));
  EXPECT_EQ(prompt_.Asked().size(), 0u);
}

// The row goes first: a day table another program holds is left behind
// and reported, the employee is deleted.
TEST_F(EmployeesTest, ADayTableOpenElsewhereIsReportedAfterTheRowIsGone) {
  StartYear(3);
  SetAdmin(2, true);
  Go(3);
  // Another program holds the day table open.
  auto other = YearTable("Y00003");
  other->Open();
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  Ma().Delete();
  EXPECT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Tagesdatei nicht gel\xC3\xB6scht"}));
  EXPECT_EQ(Ma().RecordCount(), 2);
  // The next employee is shown.
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), DayTableName(Ma().FieldByName("MitarbeiterID").AsInteger()));
  EXPECT_FALSE(Ma().Locate("MitarbeiterID", vedrix::TVariant(3), 0));
  EXPECT_TRUE(Exists(YearFolder() + "Y00003.dat"));
  EXPECT_EQ(other->RecordCount(), 366);
}

// A row delete the engine refuses (another session holds the row) leaves
// the employee and his day table with all its days.
TEST_F(EmployeesTest, ARefusedRowDeleteKeepsTheDayTable) {
  StartYear(3);
  SetAdmin(2, true);
  vedrix::TVEDRIXSession other_session("Andere");
  other_session.SetPrivateDir(temp_.Path());
  other_session.SetLockRetryCount(1);
  other_session.SetLockWaitTime(5);
  other_session.Open();
  other_session.AddPassword(TablePassword());
  auto other = std::make_unique<vedrix::TVEDRIXTable>();
  other->SetSessionName("Andere");
  other->SetDatabaseName(YearFolder());
  other->SetTableName("mitarbeiter");
  other->Open();
  ASSERT_TRUE(other->Locate("MitarbeiterID", vedrix::TVariant(3), 0));
  other->Edit();
  Go(3);
  prompt_.AnswerConfirm(vedrix::qt::mrNo);
  EXPECT_ANY_THROW(Ma().Delete());
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].Kind, TPromptKind::pkConfirm);
  other->Cancel();
  other->Close();
  EXPECT_EQ(Ma().RecordCount(), 3);
  EXPECT_TRUE(Exists(YearFolder() + "Y00003.dat"));
  auto days = YearTable("Y00003");
  days->Open();
  EXPECT_EQ(days->RecordCount(), 366);
}

TEST_F(EmployeesTest, ANewEmployeeGetsHisDefaultsAndHisDayTable) {
  StartYear(1);
  Ma().Append();
  EXPECT_EQ(DateOfNumber(Ma().FieldByName("Eintrittsdatum").AsDateTime()), clock_.Today());
  EXPECT_FALSE(Ma().FieldByName("IstAdmin").AsBoolean());
  EXPECT_EQ(Ma().FieldByName("Urlaubstage").AsFloat(), 0);
  EXPECT_FALSE(Ma().FieldByName("Urlaubstage").IsNull());
  Ma().FieldByName("Name").SetAsString("Neu");
  Ma().FieldByName("LoginName").SetAsString("neu");
  Ma().FieldByName("Zeitmodell").SetAsInteger(1);
  Ma().Post();
  EXPECT_TRUE(Exists(YearFolder() + "Y00002.dat"));
  auto day_table = YearTable("Y00002");
  day_table->Open();
  EXPECT_EQ(day_table->RecordCount(), 366);
  EXPECT_EQ(day_table->FieldByName("MaID").AsInteger(), 2);
}

// ---- day tables that belong to nobody ------------------------------------------

// What a removed employee leaves when a restore brings back an older
// employee table: his day table under his number, with a work day and a
// sick day.
class LeftDayTableTest : public EmployeesTest {
 protected:
  void LeaveDayTable(int number) {
    const std::string name = DayTableName(number);
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      if (Exists(YearFolder() + "Y0" + extension)) {
        std::filesystem::copy_file(YearFolder() + "Y0" + extension, YearFolder() + name + extension);
      }
    }
    auto days = YearTable(name);
    days->Open();
    for (days->First(); !days->Eof(); days->Next()) {
      days->Edit();
      days->FieldByName("MaID").SetAsInteger(number);
      days->Post();
    }
    ASSERT_TRUE(days->Locate("TagID", vedrix::TVariant(10), 0));
    days->Edit();
    days->FieldByName("TagKategorie").SetAsString("Krank");
    days->FieldByName("TagBemerkung").SetAsString("Zander");
    days->Post();
    ASSERT_TRUE(days->Locate("TagID", vedrix::TVariant(11), 0));
    days->Edit();
    days->FieldByName("IstArbeitszeit").SetAsFloat(8);
    days->FieldByName("SaldoArbeitszeit").SetAsFloat(2.5);
    days->Post();
  }
  void AppendEmployee(const char* name) {
    Ma().Append();
    Ma().FieldByName("Name").SetAsString(name);
    Ma().FieldByName("LoginName").SetAsString(name);
    Ma().FieldByName("Zeitmodell").SetAsInteger(1);
    Ma().Post();
  }
  // The days of a day table with a category, a remark or a balance.
  int MarkedDays(vedrix::TVEDRIXTable& days) {
    int marked = 0;
    for (days.First(); !days.Eof(); days.Next()) {
      marked += !days.FieldByName("TagKategorie").IsNull() || !days.FieldByName("TagBemerkung").IsNull() ||
                days.FieldByName("SaldoArbeitszeit").AsFloat() != 0;
    }
    return marked;
  }
  std::string Aside() const { return YearFolder() + std::string(kOrphanDayTableFolder) + "/"; }
};

TEST_F(LeftDayTableTest, ANewEmployeeGetsAFreshDayTableAndTheLeftOneIsKeptAside) {
  StartYear(2);
  ASSERT_NO_FATAL_FAILURE(LeaveDayTable(3));
  EXPECT_EQ(DayTablesWithoutEmployee(YearFolder()), std::vector<std::string>{"Y00003"});

  prompt_.AnswerMessage();
  AppendEmployee("Neumann");
  ASSERT_EQ(Ma().FieldByName("MitarbeiterID").AsInteger(), 3);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], vedrix::qt::FromAnsi(SetAsideText(YearFolder(), {"Y00003"})).toStdString());
  EXPECT_NE(Messages()[0].find("Y00003"), std::string::npos);
  EXPECT_NE(Messages()[0].find("Tagesdateien ohne Mitarbeiter"), std::string::npos);

  // Her table is fresh from the template and shown at once, with her model.
  ASSERT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00003");
  EXPECT_EQ(defs_.User.UserFileName, "Y00003");
  EXPECT_EQ(defs_.App.PrintCurrSourceFile, "Y00003");
  EXPECT_EQ(defs_.User.ModellId, 1);
  auto own = YearTable("Y00003");
  own->Open();
  EXPECT_EQ(own->RecordCount(), 366);
  EXPECT_EQ(MarkedDays(*own), 0);
  EXPECT_EQ(own->FieldByName("MaID").AsInteger(), 3);
  EXPECT_TRUE(DayTablesWithoutEmployee(YearFolder()).empty());

  // The left table keeps every day, out of the way.
  vedrix::TVEDRIXTable left;
  left.SetSessionName(std::string(kSessionName));
  left.SetTableName(Aside() + "Y00003");
  left.Open();
  EXPECT_EQ(left.RecordCount(), 366);
  EXPECT_EQ(MarkedDays(left), 2);
  left.Close();

  // A second table of the same number goes beside the first, never over it.
  ASSERT_NO_FATAL_FAILURE(LeaveDayTable(4));
  std::filesystem::copy_file(YearFolder() + "Y00004.dat", Aside() + "Y00004.dat");
  prompt_.AnswerMessage();
  AppendEmployee("Nolte");
  ASSERT_EQ(Ma().FieldByName("MitarbeiterID").AsInteger(), 4);
  EXPECT_TRUE(Exists(Aside() + "Y00004_2.dat"));
  EXPECT_TRUE(Exists(Aside() + "Y00004_2.idx"));
  EXPECT_NE(Messages().back().find("Y00004 (Y00004_2)"), std::string::npos) << Messages().back();
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(LeftDayTableTest, OnlyTablesOfNumbersNoEmployeeHasAreLeft) {
  StartYear(3);
  EXPECT_TRUE(DayTablesWithoutEmployee(YearFolder()).empty());
  ASSERT_NO_FATAL_FAILURE(LeaveDayTable(12));
  ASSERT_NO_FATAL_FAILURE(LeaveDayTable(7));
  // Other tables of the folder are nobody's day tables.
  std::filesystem::copy_file(YearFolder() + "Y00001.dat", YearFolder() + "Y00001alt.dat");
  std::filesystem::copy_file(YearFolder() + "Y00001.dat", YearFolder() + "Y0001.dat");
  EXPECT_EQ(DayTablesWithoutEmployee(YearFolder()), (std::vector<std::string>{"Y00007", "Y00012"}));
  EXPECT_EQ(SetDayTableAside(YearFolder(), "Y00007"), "Y00007");
  EXPECT_FALSE(Exists(YearFolder() + "Y00007.dat"));
  EXPECT_EQ(DayTablesWithoutEmployee(YearFolder()), std::vector<std::string>{"Y00012"});
}

// A left table another program holds cannot be moved: the new employee is
// not stored, and the table stays where it was with all its days.
TEST_F(LeftDayTableTest, ALeftTableThatCannotBeMovedKeepsTheNewEmployeeOut) {
  StartYear(2);
  ASSERT_NO_FATAL_FAILURE(LeaveDayTable(3));
  auto other = YearTable("Y00003");
  other->Open();
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_THROW(AppendEmployee("Neumann"), vedrix::EAbort);
  EXPECT_EQ(TaskDialogTitles(), std::vector<std::string>{"Mitarbeiter nicht gespeichert"});
  EXPECT_EQ(Ma().RecordCount(), 2);
  EXPECT_FALSE(Ma().Locate("Name", vedrix::TVariant("Neumann"), 0));
  EXPECT_EQ(MarkedDays(*other), 2);
  other->Close();
  EXPECT_TRUE(Exists(YearFolder() + "Y00003.idx"));
  EXPECT_FALSE(Exists(Aside() + "Y00003.dat"));
  // Nobody shows her days.
  EXPECT_NE(Dm().tblCurr.TableName(), "Y00003");
}

TEST_F(EmployeesTest, ADuplicateLoginNameIsExplainedAndTheRowStaysInEdit) {
  StartYear(2);
  Go(2);
  Ma().Edit();
  Ma().FieldByName("LoginName").SetAsString("MA1");
  prompt_.AnswerMessage();
  EXPECT_THROW(Ma().Post(), vedrix::EAbort);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "Ein Datensatz mit dem selben Anmelde-Namen oder Passwort existiert bereits! Bitte ändern Sie den "
            "Anmelde-Namen/Passwort, damit er eindeutig (nur einmal vorkommend) ist.");
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsEdit);
  EXPECT_EQ(Ma().FieldByName("LoginName").AsString(), "MA1");
}

// The simple login finds an employee by his password alone: a password
// another employee has is refused like a duplicate login name, on every
// post (new row or edit); the row stays in its edit and nothing is stored.
TEST_F(EmployeesTest, APasswordAnotherEmployeeHasIsRefusedOnEveryPost) {
  StartYear(3);
  const auto set_password = [&](int employee, const char* password) {
    Go(employee);
    Ma().Edit();
    Ma().FieldByName("LoginPasswort").SetAsString(password);
    Ma().Post();
  };
  set_password(1, "geheim");
  set_password(2, "anders");
  const std::string refusal =
      "Ein Datensatz mit dem selben Anmelde-Namen oder Passwort existiert bereits! Bitte ändern Sie den "
      "Anmelde-Namen/Passwort, damit er eindeutig (nur einmal vorkommend) ist.";
  // An edit to another's password, and a new row with one.
  Go(3);
  Ma().Edit();
  Ma().FieldByName("LoginPasswort").SetAsString("geheim");
  prompt_.AnswerMessage();
  EXPECT_THROW(Ma().Post(), vedrix::EAbort);
  ASSERT_EQ(Messages(), std::vector<std::string>{refusal});
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsEdit);
  Ma().Cancel();
  Ma().Append();
  Ma().FieldByName("Name").SetAsString("Neu");
  Ma().FieldByName("LoginName").SetAsString("neu");
  Ma().FieldByName("Zeitmodell").SetAsInteger(1);
  Ma().FieldByName("LoginPasswort").SetAsString("anders");
  prompt_.AnswerMessage();
  EXPECT_THROW(Ma().Post(), vedrix::EAbort);
  EXPECT_EQ(Messages().size(), 2u);
  Ma().Cancel();
  auto stored = YearTable("mitarbeiter");
  stored->Open();
  EXPECT_EQ(stored->RecordCount(), 3);
  ASSERT_TRUE(stored->Locate("MitarbeiterID", vedrix::TVariant(3), 0));
  EXPECT_TRUE(stored->FieldByName("LoginPasswort").IsNull());
  stored->Close();

  // Passwords differing in letter case are different; storing a row again
  // with its own password, and several rows without one, are no duplicates.
  set_password(3, "GEHEIM");
  set_password(3, "GEHEIM");
  Go(1);
  Ma().Edit();
  Ma().FieldByName("LoginPasswort").Clear();
  Ma().Post();
  Go(2);
  Ma().Edit();
  Ma().FieldByName("LoginPasswort").Clear();
  Ma().Post();
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(EmployeesTest, TheFinderShowsNamesContainingItsTextInAnyCase) {
  Build({.Employees = 2});
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  for (const char* name : {"Schmidt", "Schmitz", "Lehmann", "MEHMET"}) {
    Ma().Append();
    Ma().FieldByName("Name").SetAsString(name);
    Ma().FieldByName("LoginName").SetAsString(name);
    Ma().FieldByName("Zeitmodell").SetAsInteger(1);
    Ma().Post();
  }
  defs_.App.FinderText = "MIT";
  Ma().SetFiltered(true);
  std::vector<std::string> shown;
  for (Ma().First(); !Ma().Eof(); Ma().Next()) shown.push_back(Ma().FieldByName("Name").AsString());
  EXPECT_EQ(shown, (std::vector<std::string>{"Mitarbeiter 1", "Mitarbeiter 2", "Schmitz"}));
  defs_.App.FinderText = "meh";
  Ma().SetFiltered(false);
  Ma().SetFiltered(true);
  shown.clear();
  for (Ma().First(); !Ma().Eof(); Ma().Next()) shown.push_back(Ma().FieldByName("Name").AsString());
  EXPECT_EQ(shown, (std::vector<std::string>{"MEHMET"}));
}

}  // namespace
}  // namespace zazo::testing
