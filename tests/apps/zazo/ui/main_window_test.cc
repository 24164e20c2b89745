// The main window: login and logout through the login page's widgets, the
// pages each leaves reachable, the master password, the simple login, the
// automatic login, the password offer and the new-year reminder.
#include <QFocusEvent>

#include "apps/zazo/service/launcher.h"
#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/data/login.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

using vedrix::qt::mrOk;

// Plays a user at the main window: TypeLogin and ClickLogout work the login page, GoToPage changes
// the page, and the expectations read labels, page states and the tables behind Dm(). Settings in
// defs_ and the date in clock_ are changed within a test to steer what the window does next.
// Answers are queued on prompt_ before the step that asks. The list of asked prompts grows through
// a test, so later counts include the earlier ones.
TEST_F(ZazoUiTest, LoginAndLogoutLeaveThePagesOfTheUser) {
  Open();
  Show();
  struct TCase {
    const char* what;
    bool simple;
    QString name;
    QString password;
    const char* user;  // nullptr: refused
    bool admin;
  };
  const QString master = QString::fromStdString(MasterPassword());
  const TCase cases[] = {
      {"employee", false, "ma2", "pw2", "Vorname 2 Mitarbeiter 2", false},
      {"administrator", false, "ma1", "chef", "Vorname 1 Mitarbeiter 1", true},
      {"wrong password", false, "ma2", "Pw2", nullptr, false},
      {"wrong-case name", false, "MA2", "pw2", nullptr, false},
      {"another's password", false, "ma2", "chef", nullptr, false},
      {"unknown name", false, "niemand", "pw2", nullptr, false},
      {"master password", false, "ma2", master, "Vorname 2 Mitarbeiter 2", true},
      {"simple login, employee", true, "", "pw2", "Vorname 2 Mitarbeiter 2", false},
      {"simple login, administrator", true, "ma2", "chef", "Vorname 1 Mitarbeiter 1", true},
      {"simple login, wrong case", true, "", "PW2", nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // defs_ outlives a turn of the loop, so the setting is written for every case, not only for
    // the simple ones.
    defs_.App.LoginSimple = c.simple;
    const std::size_t asked = prompt_.Asked().size();
    // Queued only for a refusal: a prompt at a successful login shows in the count below, and an
    // unused answer in PendingAnswers() at the end.
    if (c.user == nullptr) prompt_.AnswerTaskDialog(mrOk);
    TypeLogin(c.name, c.password);
    TLoginPage& page = *window_->LoginPage();
    if (c.user == nullptr) {
      ASSERT_EQ(prompt_.Asked().size(), asked + 1);
      const auto& dialog = prompt_.Asked().back().TaskDialog;
      EXPECT_EQ(dialog.Title, "Login fehlgeschlagen");
      EXPECT_EQ(dialog.Instruction, "Benutzername oder Passwort falsch!");
      EXPECT_FALSE(window_->LoggedIn());
      EXPECT_EQ(PageStates(), "---hhh");
      EXPECT_EQ(page.btnLogIn()->text(), "Anmelden");
      EXPECT_TRUE(page.edPasswort()->isEnabled());
      EXPECT_EQ(page.edLoginName()->text(), c.name);  // nothing else changes
      EXPECT_EQ(window_->UserLabel()->text(), "-");
      continue;
    }
    EXPECT_EQ(prompt_.Asked().size(), asked);
    EXPECT_TRUE(window_->LoggedIn());
    // The first three characters turn to E with any login, the last three only with administrator
    // rights. The master password gives those too: ma2 gets EEEEEE with it but EEEhhh with pw2.
    EXPECT_EQ(PageStates(), c.admin ? "EEEEEE" : "EEEhhh");
    EXPECT_EQ(defs_.User.UserIsAdmin, c.admin);
    // In the simple login the password alone picks the employee: the name ma2 with the password
    // chef shows employee 1.
    EXPECT_EQ(window_->UserLabel()->text(), c.user);
    EXPECT_EQ(page.btnLogIn()->text(), "Abmelden");
    EXPECT_TRUE(page.btnPasswortAendern()->isEnabled());
    EXPECT_FALSE(page.edLoginName()->isEnabled());
    EXPECT_FALSE(page.edPasswort()->isEnabled());
    EXPECT_TRUE(page.edPasswort()->text().isEmpty());
    EXPECT_TRUE(Dm().tblCurr.Active());

    ClickLogout();
    EXPECT_FALSE(window_->LoggedIn());
    EXPECT_EQ(PageStates(), "---hhh");
    EXPECT_EQ(page.btnLogIn()->text(), "Anmelden");
    EXPECT_EQ(window_->UserLabel()->text(), "-");
    EXPECT_EQ(window_->EmployeeLabel()->text(), "keiner");
    EXPECT_FALSE(page.btnPasswortAendern()->isEnabled());
    EXPECT_TRUE(page.edLoginName()->isEnabled());
    EXPECT_TRUE(page.edLoginName()->text().isEmpty());
    EXPECT_EQ(Dm().tblMA.IndexName(), "LoginName_sx");
    // The next case relies on this: the master password makes ma2 an administrator, and right
    // after it the same ma2 must log in without those rights.
    EXPECT_FALSE(defs_.User.UserIsAdmin);
  }
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(ZazoUiTest, AnEmployeeWithoutPasswordCannotLogInButIsOfferedOne) {
  Open();
  Show();
  prompt_.AnswerTaskDialog(mrOk);  // the failure
  prompt_.AnswerMessage();         // the offer, when the password edit gets the focus back
  TypeLogin("ma3", "");
  EXPECT_FALSE(window_->LoggedIn());
  EXPECT_EQ(PageStates(), "---hhh");
  // The failure was a task dialog and is not among the messages, so the offer is the only one.
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Es ist kein Passwort für Sie hinterlegt. Bestimmen Sie jetzt Ihr Passwort.");
  EXPECT_EQ(password_changes_, std::vector<std::string>{"ma3"});
}

TEST_F(ZazoUiTest, ThePasswordOfferGoesOnlyToTheEmployeeTheNameNames) {
  Open({.Employees = 4});  // ma3 and ma4 without password
  // Puts the table on an employee who would qualify for the offer, so a failed lookup that still
  // used the current row would be noticed.
  ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant("ma4"), 0));
  TLoginPage& page = *window_->LoginPage();
  const auto enter_password = [&](const QString& name) {
    page.edLoginName()->setText(name);
    // The window is not shown in this test, so the focus event is made by hand. sendEvent delivers
    // it before returning, so it can live on the stack and the checks can follow at once.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(page.edPasswort(), &focus);
  };
  // Not found: the current employee (ma4, without password) is not offered
  // one.
  enter_password("niemand");
  // ma3 has no password, so only the upper case keeps the offer away: the name must match by case,
  // as in the login.
  enter_password("MA3");
  // Found, with a password.
  enter_password("ma2");
  EXPECT_TRUE(prompt_.Asked().empty());
  EXPECT_TRUE(password_changes_.empty());
  // Found, without one.
  prompt_.AnswerMessage();
  enter_password("ma3");
  EXPECT_EQ(password_changes_, std::vector<std::string>{"ma3"});
  // The lookup has also moved the table from ma4 to ma3.
  EXPECT_EQ(Dm().tblMA.FieldByName("LoginName").AsString(), "ma3");
}

TEST_F(ZazoUiTest, LoginSkipLogsTheFirstEmployeeInAndShowsTheTimePage) {
  Open();
  // Set before Show(), because the automatic login is already done when Show() returns.
  defs_.App.LoginSkip = true;
  Show();
  EXPECT_TRUE(window_->LoggedIn());
  EXPECT_EQ(window_->UserLabel()->text(), "Vorname 1 Mitarbeiter 1");
  EXPECT_EQ(PageStates(), "EEEEEE");
  // The test never calls GoToPage: the automatic login itself leads to this page.
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  // Today's row.
  EXPECT_EQ(CurrentDay(Dm()), clock_.Today());
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(ZazoUiTest, InDecemberEveryAdministratorLoginAndEveryLogoutRemindOfTheNewYear) {
  clock_.Set(TDate{std::chrono::year{2024} / std::chrono::December / 3});
  Open();
  Show();
  const std::string reminder = "Vergessen Sie nicht vor Beginn des neuen Jahres den neuen Jahrgang anzulegen.";
  TypeLogin("ma2", "pw2");  // an employee: no reminder at login
  EXPECT_TRUE(Messages().empty());
  prompt_.AnswerMessage();
  ClickLogout();
  EXPECT_EQ(Messages(), std::vector<std::string>{reminder});
  prompt_.AnswerMessage();
  TypeLogin("ma1", "chef");
  prompt_.AnswerMessage();
  ClickLogout();
  // One at the logout of ma2, one at the login of ma1 and one at his logout make three.
  EXPECT_EQ(Messages().size(), 3u);
  // With next year's folder nobody is reminded.
  std::filesystem::create_directories(root_ + "2025");
  // No answer is queued from here on, and the count has to stay at three.
  TypeLogin("ma1", "chef");
  ClickLogout();
  EXPECT_EQ(Messages().size(), 3u);
  // Nor in another month.
  std::filesystem::remove(root_ + "2025");
  // The folder is gone again, so the month alone must hold the reminder back; 30 November is the
  // last day before December.
  clock_.Set(TDate{std::chrono::year{2024} / std::chrono::November / 30});
  TypeLogin("ma1", "chef");
  ClickLogout();
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(ZazoUiTest, LeavingTheLoginPageShowsTodaysWeekOrTheFirstDayOfAnotherYear) {
  Open();
  Show();
  TypeLogin("ma2", "pw2");
  GoToPage(tabZeiten);
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_EQ(CurrentDay(Dm()), clock_.Today());
  // Logout is a button of the login page, so the test goes back there first.
  GoToPage(tabLogin);
  ClickLogout();
  // The program ran into the next year: today has no row in the open year.
  clock_.Set(TDate{std::chrono::year{2025} / std::chrono::February / 20});
  TypeLogin("ma2", "pw2");
  // Takes the table off the row the login left it on, so that 1 January below has to come from
  // entering the page.
  Dm().tblCurr.MoveBy(40);
  GoToPage(tabZeiten);
  EXPECT_EQ(CurrentDay(Dm()), (TDate{std::chrono::year{2024} / std::chrono::January / 1}));
}

TEST_F(ZazoUiTest, TheDateLabelShowsTodayInGermanForm) {
  Open();
  EXPECT_EQ(window_->DateLabel()->text(), "15.03.2024");
  clock_.Set(TDate{std::chrono::year{2024} / std::chrono::April / 2});
  // Calls the timer's handler directly instead of waiting for the timer. The second date, 2 April,
  // also shows that day and month are padded to two digits.
  window_->DateTimerTimer();
  EXPECT_EQ(window_->DateLabel()->text(), "02.04.2024");
  EXPECT_EQ(MasterPassword().size(), 12u);
}

TEST_F(ZazoUiTest, AClickOnTheProductLabelOpensTheMakersPage) {
  Open();
  service::TRecordingLauncher launcher;
  // The window already exists, so the click must read the launcher from the context each time. The
  // context holds a plain pointer to this local object, which is why it must not stay there after
  // the test body ends.
  context_->launcher = &launcher;
  QTest::mouseClick(window_->ProductLabel(), Qt::RightButton);
  EXPECT_TRUE(launcher.Opened.empty());
  QTest::mouseClick(window_->ProductLabel(), Qt::LeftButton);
  EXPECT_EQ(launcher.Opened, std::vector<std::string>{"https://www.morvane.de"});
  // Without a launcher installed the click does nothing.
  context_->launcher = nullptr;
  QTest::mouseClick(window_->ProductLabel(), Qt::LeftButton);
  // Still the one entry of the left click above.
  EXPECT_EQ(launcher.Opened.size(), 1u);
}

}  // namespace
}  // namespace zazo::ui::testing
