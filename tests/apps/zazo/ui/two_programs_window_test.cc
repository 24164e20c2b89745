// The main window beside a second zazo program on the same data root (a
// process of its own, started before the window): a login with the name of
// an employee the other program deleted while the login page was open is
// refused; the time page computes every day with the model as the other
// program stored it; and choosing in the switch an employee the other
// program deleted, in the switch or in the list of employees, leaves the
// time page as it was; the all-employees report takes the employees as
// stored; a window started while the other program creates a year says so
// and logs in once it is done.
#include <QComboBox>
#include <QRadioButton>

#include "apps/zazo/ui/employee_header.h"
#include "other_program_fixture.h"

namespace zazo::ui::testing {
namespace {

using zazo::testing::kAddModel;
using zazo::testing::kDeleteEmployee;
using zazo::testing::kMondaySixHours;
using zazo::testing::kMoveToPartTime;

constexpr const char* kEmployeeGone = "Diesen Mitarbeiter gibt es nicht mehr, er wurde inzwischen gelöscht.";

class TwoProgramsWindowTest : public OtherProgramTest {
 protected:
  void SetUp() override {
    OtherProgramTest::SetUp();
    if (HasFatalFailure()) return;
    OpenWindow();
    Show();
  }
  // The number of the model `name` as stored now.
  int StoredModel(const char* name) {
    auto models = YearTable("modell");
    models->Open();
    models->Refresh();
    return models->Locate("ModellName", vedrix::TVariant(name), 0) ? models->FieldByName("ModellID").AsInteger()
                                                                    : 0;
  }
};

TEST_F(TwoProgramsWindowTest, ALoginAsAnEmployeeTheOtherProgramDeletedIsRefused) {
  // Typed while the login page is open; the other program deletes ma2,
  // then the button is pressed.
  TLoginPage& page = *window_->LoginPage();
  QTest::keyClicks(page.edLoginName(), "ma2");
  QTest::keyClicks(page.edPasswort(), "pw2");
  ASSERT_TRUE(Other(kDeleteEmployee, 2));
  prompt_.AnswerTaskDialog(mrOk);
  QTest::mouseClick(page.btnLogIn(), Qt::LeftButton);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  ASSERT_EQ(TaskDialogTitles(), std::vector<std::string>{"Login fehlgeschlagen"});
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(), "Benutzername oder Passwort falsch!");
  EXPECT_FALSE(window_->LoggedIn());
  EXPECT_EQ(PageStates(), "---hhh");
  EXPECT_EQ(page.btnLogIn()->text(), "Anmelden");
  EXPECT_EQ(window_->EmployeeLabel()->text(), "keiner");
}

TEST_F(TwoProgramsWindowTest, EveryDayIsComputedWithTheModelAsStored) {
  LoginAndShowTimes();
  EXPECT_EQ(Label("Wochenregelarbeitszeit"), "Wochenregelarbeitszeit: <b> 40,00 </b>");
  // The other program gives Vollzeit a Monday of 6 hours; entering the
  // page again reads the model as stored.
  ASSERT_TRUE(Other(kMondaySixHours, 1));
  GoToPage(tabYear);
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_EQ(Label("Wochenregelarbeitszeit"), "Wochenregelarbeitszeit: <b> 38,00 </b>");
  ClickDay(Day(11));
  Click("Standardeingabe");
  TStored monday = Stored(Day(11));
  EXPECT_EQ(monday.Record.SollArbeitszeit, 6.0);
  EXPECT_EQ(monday.Record.Arbeitsende, TTimeOfDay{(14 * 60 + 30) * 60000});
  EXPECT_EQ(monday.Ist, 6.0);

  // Moved to another model while logged out (Teilzeit: Monday 6 hours, no
  // other day): the next login reads it.
  ClickLogout();
  ASSERT_TRUE(Other(kAddModel));
  const int part_time = StoredModel("Teilzeit");
  ASSERT_GT(part_time, 1);
  ASSERT_TRUE(Other(kMondaySixHours, part_time));
  ASSERT_TRUE(Other(kMoveToPartTime, 2));
  LoginAndShowTimes();
  EXPECT_EQ(Label("Arbeitszeitmodell"), "Arbeitszeitmodell: <b> Teilzeit </b>");
  EXPECT_EQ(Label("Wochenregelarbeitszeit"), "Wochenregelarbeitszeit: <b> 6,00 </b>");
  EXPECT_EQ(defs_.User.ModellId, part_time);
  // Tuesday is free in Teilzeit: the standard entry stores nothing.
  ClickDay(Day(19));
  Click("Standardeingabe");
  EXPECT_FALSE(Stored(Day(19)).Record.Arbeitsbeginn);
  ClickDay(Day(18));
  Click("Standardeingabe");
  EXPECT_EQ(Stored(Day(18)).Record.SollArbeitszeit, 6.0);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TwoProgramsWindowTest, ChoosingAnEmployeeTheOtherProgramDeletedLeavesTheTimePageAsItWas) {
  LoginAndShowTimes("ma1", "chef");
  TEmployeeHeader& header = *window_->EmployeeHeader();
  QComboBox& list = *header.EmployeeSwitch();
  const QString shown = header.NameLabel()->text();
  ASSERT_EQ(shown, "Mitarbeiter 1, Vorname 1 - 2024");
  ClickDay(Day(12));
  Click("Standardeingabe");
  const QString year_balance = Label("SaldoJahr");
  const QString weekly = Label("Wochenregelarbeitszeit");
  ASSERT_FALSE(year_balance.isEmpty());

  // The list is open when the other program deletes ma3; he is chosen.
  QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
  ASSERT_TRUE(list.isVisible());
  ASSERT_TRUE(Other(kDeleteEmployee, 3));
  prompt_.AnswerMessage();
  header.ChooseEmployee(list.findData(3));
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ(Messages(), std::vector<std::string>{kEmployeeGone});

  // The page shows what it showed before: the same employee, his days, his
  // figures, and its commands work.
  EXPECT_EQ(header.NameLabel()->text(), shown);
  ASSERT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");
  EXPECT_EQ(Time().Grid()->model()->rowCount(), 366);
  EXPECT_EQ(Label("SaldoJahr"), year_balance);
  EXPECT_EQ(Label("Wochenregelarbeitszeit"), weekly);
  ClickDay(Day(13));
  Click("Standardeingabe");
  EXPECT_EQ(Stored(Day(13)).Record.SollArbeitszeit, 8.0);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The time page's list of employees (the year plan's too) was read before
// the other program deleted ma3: a click on him is told, shows the
// employee shown before, and makes no day table for the deleted one.
TEST_F(TwoProgramsWindowTest, ChoosingADeletedEmployeeInTheEmployeeListShowsTheOneShownBefore) {
  LoginAndShowTimes("ma1", "chef");
  TEmployeeHeader& header = *window_->EmployeeHeader();
  const QString shown = header.NameLabel()->text();
  Time().ShowEmployeePopup(QPoint(10, 10));
  vedrix::qt::TDBGrid& list = *Time().EmployeeList();
  const QModelIndex third = list.model()->index(2, 0);
  ASSERT_EQ(third.data().toString(), "Mitarbeiter 3");
  ASSERT_TRUE(Other(kDeleteEmployee, 3));
  ASSERT_FALSE(Exists(YearFolder() + "Y00003.dat"));
  prompt_.AnswerMessage();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(third).center());
  QCoreApplication::processEvents();
  EXPECT_EQ(Messages(), std::vector<std::string>{kEmployeeGone});
  EXPECT_EQ(Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(), 1);
  EXPECT_EQ(header.NameLabel()->text(), shown);
  ASSERT_TRUE(Dm().tblCurr.Active());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00001");
  EXPECT_EQ(Time().Grid()->model()->rowCount(), 366);
  EXPECT_TRUE(Time().Command(QStringLiteral("Standardeingabe"))->isEnabled());
  EXPECT_FALSE(Exists(YearFolder() + "Y00003.dat"));
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// "Alle Mitarbeiter" on the print page reads the employees as stored: one
// the other program deleted once the page showed is left out (his day
// table is gone with him).
TEST_F(TwoProgramsWindowTest, TheAllEmployeesReportTakesTheEmployeesAsStored) {
  LoginAndShowTimes("ma1", "chef");
  GoToPage(tabPrint);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabPrint);
  ASSERT_TRUE(Other(kDeleteEmployee, 2));
  ASSERT_FALSE(Exists(YearFolder() + "Y00002.dat"));
  auto* all = window_->Page(tabPrint)->findChild<QRadioButton*>(QStringLiteral("rbAlle"));
  ASSERT_NE(all, nullptr);
  QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
  EXPECT_TRUE(all->isChecked());
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  ASSERT_EQ(defs_.App.PrintCurrSourceFile, Dm().DBSession.PrivateDir() + "azAll");
  vedrix::TVEDRIXTable rows;
  rows.SetSessionName(std::string(kSessionName));
  rows.SetTableName(defs_.App.PrintCurrSourceFile);
  rows.Open();
  EXPECT_EQ(rows.RecordCount(), 2 * 366);
  rows.Close();
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// A window started while another program asks whether to create the next
// year (and holds this year meanwhile) says that the year is in use; its
// login then says the same instead of a wrong password, and logs in once
// the other program is done, without a restart.
TEST_F(ZazoUiTest, ALoginOpensTheYearAnotherProgramsYearCreationHeldAtStart) {
  BuildRoot();
  std::unique_ptr<vedrix::test::TChildProcess> other =
      zazo::testing::StartYearCreatingProgram(globals_, home_, clock_.Today());
  ASSERT_EQ(other->Receive(), 's');
  other->Send('c');
  ASSERT_EQ(other->Receive(), 'a');

  const std::string in_use =
      "Die Jahrgangsdatenbank wird gerade von einer weiteren Instanz von Morvane:Zazo verwendet!";
  dm_ = std::make_unique<Tdm>(defs_, prompt_, clock_);
  context_ = std::make_unique<TUiContext>(TUiContext{*dm_, prompt_, clock_});
  prompt_.AnswerTaskDialog(mrOk);
  window_ = std::make_unique<TfrmMain>(*context_, TStartOptions{home_, temp_.Path()});
  EXPECT_EQ(window_->StartResult(), TStartResult::NoYear);
  Show();
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(), in_use);
  const QString master = QString::fromStdString(MasterPassword());
  prompt_.AnswerTaskDialog(mrOk);
  TypeLogin("ma2", master);
  ASSERT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[1].TaskDialog.Instruction.toStdString(), in_use);
  EXPECT_FALSE(window_->LoggedIn());
  EXPECT_EQ(PageStates(), "---hhh");

  other->Send('y');
  ASSERT_EQ(other->Receive(), 'd');
  TypeLogin("ma2", master);
  EXPECT_EQ(prompt_.Asked().size(), 2u);
  EXPECT_TRUE(window_->LoggedIn());
  EXPECT_EQ(window_->UserLabel()->text(), "Vorname 2 Mitarbeiter 2");
  EXPECT_EQ(PageStates(), "EEEEEE");
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_EQ(CurrentDay(Dm()), clock_.Today());
  EXPECT_EQ(Dm().tblCurr.TableName(), "Y00002");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  other->Send('q');
  EXPECT_EQ(other->Wait(), 0);
}

}  // namespace
}  // namespace zazo::ui::testing
