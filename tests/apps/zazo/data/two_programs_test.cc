// Two zazo programs on one data root, each in its own process, as a small
// office runs them: what one program types for an employee or a model that
// the other deleted meanwhile never lands on another record, an employee
// deleted while he works is told and stores no more days, and a login with
// the name or password of an employee deleted after the login page opened
// is refused instead of logging in another person.
#include <array>
#include <filesystem>
#include <ostream>
#include <map>
#include <string>

#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/login.h"
#include "apps/zazo/data/mpv_table_messages.h"
#include "other_program.h"
#include "platform/exceptions.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

class TwoProgramsTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 3});
    WriteIni("[Main]\r\nPath=" + root_ + "\r\n");
    other_ = StartOtherProgram(globals_, home_, clock_.Today());
    ASSERT_EQ(other_->Receive(), 's');
  }
  void TearDown() override {
    if (other_) {
      other_->Send('q');
      EXPECT_EQ(other_->Wait(), 0);
    }
    ZazoDataTest::TearDown();
  }
  // Runs a command in the other program; true when it went through.
  bool Other(char command, int number = 0) {
    return RunInOtherProgram(*other_, command, number);
  }
  TZazoTable& Ma() { return Dm().tblMA; }
  // What a field link does with a typed value: enter edit, set, post; false
  // when the edit or the post ended with the silent abort.
  template <class Set>
  bool Type(TZazoTable& table, Set set) {
    try {
      table.Edit();
      set(table);
      table.Post();
    } catch (const vedrix::EAbort&) {
      return false;
    }
    return true;
  }
  // Reads `field` of every row of table `name` of the open year anew, keyed
  // by `key`.
  std::map<std::string, std::string> Column(const std::string& name, const std::string& key,
                                            const std::string& field) {
    std::map<std::string, std::string> values;
    auto table = YearTable(name);
    table->Open();
    for (table->First(); !table->Eof(); table->Next()) {
      values[table->FieldByName(key).AsString()] = table->FieldByName(field).AsString();
    }
    table->Close();
    return values;
  }

  std::unique_ptr<vedrix::test::TChildProcess> other_;
};

TEST_F(TwoProgramsTest, AValueTypedForAnEmployeeTheOtherProgramDeletedLandsNowhere) {
  ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  ASSERT_TRUE(Ma().Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  const std::map<std::string, std::string> before = Column("mitarbeiter", "MitarbeiterID", "Urlaubstage");
  ASSERT_EQ(before.size(), 3u);
  // Both show employee 2; the other program deletes him (his day table is
  // open here, so it stays: the other program is told, not this one).
  ASSERT_TRUE(Other(kDeleteEmployee, 2));

  prompt_.AnswerMessage();
  EXPECT_FALSE(Type(Ma(), [](TZazoTable& ma) { ma.FieldByName("Urlaubstage").SetAsFloat(25); }));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], std::string(SEditRecordChanged));
  // The edit ended; the table shows the rows there are now.
  EXPECT_EQ(Ma().State(), vedrix::TDataSetState::dsBrowse);
  const int now_shown = Ma().FieldByName("MitarbeiterID").AsInteger();
  EXPECT_NE(now_shown, 2);
  // The day table shown is the one of the employee the table stands on now.
  EXPECT_EQ(Dm().tblCurr.TableName(), DayTableName(now_shown));
  EXPECT_TRUE(Dm().tblCurr.Active());
  EXPECT_FALSE(Ma().Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  // Nothing typed reached another employee.
  std::map<std::string, std::string> after = Column("mitarbeiter", "MitarbeiterID", "Urlaubstage");
  std::map<std::string, std::string> expected = before;
  expected.erase("2");
  EXPECT_EQ(after, expected);

  // An employee the other program only changed is edited again, himself.
  ASSERT_TRUE(Ma().Locate("MitarbeiterID", vedrix::TVariant(3), 0));
  ASSERT_TRUE(Other(kRenameEmployee, 3));
  prompt_.AnswerMessage();
  EXPECT_TRUE(Type(Ma(), [](TZazoTable& ma) { ma.FieldByName("Urlaubstage").SetAsFloat(25); }));
  EXPECT_EQ(Messages().size(), 2u);
  after = Column("mitarbeiter", "MitarbeiterID", "Urlaubstage");
  expected["3"] = "25";
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Column("mitarbeiter", "MitarbeiterID", "Name")["3"], "Umbenannt");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TwoProgramsTest, AValueTypedForAModelTheOtherProgramDeletedLandsNowhere) {
  ASSERT_TRUE(Other(kAddModel));
  ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  TZazoTable& models = Dm().tblModell;
  models.Refresh();
  ASSERT_TRUE(models.Locate("ModellName", vedrix::TVariant("Teilzeit"), 0));
  const int part_time = models.FieldByName("ModellID").AsInteger();
  const std::map<std::string, std::string> before = Column("modell", "ModellID", "AnrUrlaub");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_TRUE(Other(kDeleteModel, part_time));

  prompt_.AnswerMessage();
  EXPECT_FALSE(Type(models, [](TZazoTable& m) { m.FieldByName("AnrUrlaub").SetAsFloat(5); }));
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(SEditRecordChanged)});
  EXPECT_EQ(models.State(), vedrix::TDataSetState::dsBrowse);
  // "Vollzeit", the model every employee has, keeps its leave credit.
  std::map<std::string, std::string> expected = before;
  expected.erase(std::to_string(part_time));
  EXPECT_EQ(Column("modell", "ModellID", "AnrUrlaub"), expected);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TwoProgramsTest, AnEmployeeDeletedWhileHeWorksIsToldAndStoresNothingMore) {
  ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
  ASSERT_TRUE(Ma().Locate("MitarbeiterID", vedrix::TVariant(2), 0));
  TZazoTable& day = Dm().tblCurr;
  ASSERT_EQ(day.TableName(), "Y00002");
  const auto work = [](TZazoTable& d) {
    d.FieldByName("Arbeitsbeginn").SetAsDateTime(8.0 / 24.0);
    d.FieldByName("Arbeitsende").SetAsDateTime(16.5 / 24.0);
    d.FieldByName("Pause1").SetAsInteger(30);
  };
  const auto go = [&](unsigned d) {
    const TDate date{std::chrono::year{2024} / std::chrono::March / d};
    return day.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0);
  };
  ASSERT_TRUE(go(11));
  ASSERT_TRUE(Type(day, work));
  // An entry begun before the delete and stored after it.
  ASSERT_TRUE(go(12));
  day.Edit();
  work(day);
  ASSERT_TRUE(Other(kDeleteEmployee, 2));

  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_THROW(day.Post(), vedrix::EAbort);
  EXPECT_EQ(day.State(), vedrix::TDataSetState::dsBrowse);
  // The next entry is refused before anything is typed.
  ASSERT_TRUE(go(13));
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_FALSE(Type(day, work));
  EXPECT_EQ(day.State(), vedrix::TDataSetState::dsBrowse);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Mitarbeiter gelöscht", "Mitarbeiter gelöscht"}));
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(),
            "Dieser Mitarbeiter wurde inzwischen gelöscht, seine Tage werden nicht mehr gespeichert.");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);

  // What he stored before the delete stays in his day table; nothing after.
  auto stored = YearTable("Y00002");
  stored->Open();
  int with_times = 0;
  for (stored->First(); !stored->Eof(); stored->Next()) {
    if (!stored->FieldByName("Arbeitsbeginn").IsNull()) ++with_times;
  }
  EXPECT_EQ(with_times, 1);
  const TDate eleventh{std::chrono::year{2024} / std::chrono::March / 11};
  ASSERT_TRUE(stored->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(eleventh)), 0));
  EXPECT_FALSE(stored->FieldByName("Arbeitsbeginn").IsNull());
  stored->Close();
  // Another employee's days are stored as ever.
  ASSERT_TRUE(Ma().Locate("MitarbeiterID", vedrix::TVariant(3), 0));
  ASSERT_EQ(day.TableName(), "Y00003");
  ASSERT_TRUE(go(11));
  EXPECT_TRUE(Type(day, work));

  // Once no program holds it, the table is one of no employee, which is
  // set aside whole (never deleted nor handed to another), his day with it.
  EXPECT_EQ(DayTablesWithoutEmployee(YearFolder()), std::vector<std::string>{"Y00002"});
  const std::string aside = SetDayTableAside(YearFolder(), "Y00002");
  vedrix::TVEDRIXTable kept;
  kept.SetSessionName(std::string(kSessionName));
  kept.SetDatabaseName(YearFolder() + std::string(kOrphanDayTableFolder));
  kept.SetTableName(aside);
  kept.Open();
  ASSERT_TRUE(kept.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(eleventh)), 0));
  EXPECT_FALSE(kept.FieldByName("Arbeitsbeginn").IsNull());
  kept.Close();
}

// A login typed while the login page was open: with name and password,
// with the password alone (the simple login), with the master password
// and the name.
struct TDeletedLogin {
  bool simple;
  const char* name;
  std::string password;
};
void PrintTo(const TDeletedLogin& c, std::ostream* out) {
  *out << (c.simple ? "simple " : "") << '"' << c.name << '"';
}

std::string DeletedLoginName(const ::testing::TestParamInfo<TDeletedLogin>& info) {
  const std::array<const char*, 3> names = {"NameAndPassword", "PasswordAlone", "MasterPassword"};
  return names.at(info.index);
}

class DeletedLoginTest : public TwoProgramsTest, public ::testing::WithParamInterface<TDeletedLogin> {};

TEST_P(DeletedLoginTest, ALoginAsAnEmployeeTheOtherProgramDeletedIsRefused) {
  const TDeletedLogin& c = GetParam();
  ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  for (const auto& [login, password] : {std::pair{"ma1", "chef"}, {"ma2", "pw2"}}) {
    ASSERT_TRUE(Ma().Locate("LoginName", vedrix::TVariant(login), 0));
    Ma().Edit();
    Ma().FieldByName("LoginPasswort").SetAsString(password);
    Ma().Post();
  }
  // The login page is open and this program has read every employee; the
  // other program deletes ma2.
  ASSERT_TRUE(Other(kDeleteEmployee, 2));
  defs_.App.LoginSimple = c.simple;
  TLogin login(Dm());
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(login.LogIn(c.name, c.password), TLoginResult::Failed);
  EXPECT_FALSE(login.LoggedIn());
  EXPECT_EQ(Dm().LoggedInEmployee, 0);
  EXPECT_FALSE(defs_.User.UserIsAdmin);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Title.toStdString(), "Login fehlgeschlagen");
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(), "Benutzername oder Passwort falsch!");

  // The one who is left logs in as himself.
  defs_.App.LoginSimple = false;
  EXPECT_EQ(login.LogIn("ma1", "chef"), TLoginResult::LoggedIn);
  EXPECT_EQ(Dm().LoggedInEmployee, 1);
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Logins, DeletedLoginTest,
                         ::testing::Values(TDeletedLogin{false, "ma2", "pw2"}, TDeletedLogin{true, "", "pw2"},
                                           TDeletedLogin{false, "ma2", MasterPassword()}),
                         DeletedLoginName);

}  // namespace
}  // namespace zazo::testing
