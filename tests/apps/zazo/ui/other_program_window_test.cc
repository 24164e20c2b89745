// The main window beside a second zazo program on the same data root, in a
// process of its own: a day the other program stored meanwhile is shown as
// stored once the change is noticed, and what this window types afterwards
// is all it stores; an employee the other program deleted is refused on
// every page, and the program goes on.
#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <memory>

#include "apps/zazo/data/mpv_table_messages.h"
#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/year_page.h"
#include "other_program_fixture.h"

namespace zazo::ui::testing {
namespace {

using std::chrono::hours;

class OtherProgramWindowTest : public OtherProgramTest {
 protected:
  // The window on this side, asking through `prompt`.
  void Start(vedrix::qt::IPrompt& prompt) {
    dm_ = std::make_unique<Tdm>(defs_, prompt, clock_);
    context_ = std::make_unique<TUiContext>(TUiContext{*dm_, prompt, clock_});
    window_ = std::make_unique<TfrmMain>(*context_, TStartOptions{home_, temp_.Path()});
    ASSERT_EQ(window_->StartResult(), TStartResult::Running);
    SetPassword("ma1", "chef");
    SetPassword("ma2", "pw2");
    Show();
  }
  // The administrator logged in, showing employee `employee`.
  void ShowAsAdministrator(int employee) {
    TypeLogin("ma1", "chef");
    ASSERT_TRUE(window_->LoggedIn());
    TEmployeeHeader& header = *window_->EmployeeHeader();
    QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
    header.ChooseEmployee(header.EmployeeSwitch()->findData(employee));
    ASSERT_EQ(Dm().tblMA.FieldByName("MitarbeiterID").AsInteger(), employee);
    ASSERT_EQ(Dm().tblCurr.TableName(), DayTableName(employee));
  }
  TYearPage& Year() { return *static_cast<TYearPage*>(window_->Page(tabYear)); }
  // Where the year plan shows day `day` of month `month`, in its viewport.
  QPoint PlanCell(int month, int day) {
    QTableWidget& grid = *Year().Grid();
    return grid.visualItemRect(grid.item(month - 1, day - 1)).center();
  }
  // The stored Urlaubstag of `date` in day table `table` (0 when null).
  int Leave(const std::string& table, TDate date) {
    auto t = YearTable(table);
    t->Open();
    EXPECT_TRUE(t->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    return t->FieldByName("Urlaubstag").IsNull() ? 0 : t->FieldByName("Urlaubstag").AsInteger();
  }
  void Post() { QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton); }
};

// The other program stores 10:00-18:00 on a day this window shows empty. A
// click into the empty begin picker starts an edit, which finds the day
// changed: the message, then the pickers show the day as stored (not the
// 12:00 an empty picker starts with), a post keeps the other program's
// times, and a begin typed afterwards is what is stored with its end.
TEST_F(OtherProgramWindowTest, ADayChangedElsewhereIsEditedFromWhatIsStored) {
  Start(prompt_);
  LoginAndShowTimes();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  const TDate today = clock_.Today();
  ClickDay(today);
  ASSERT_TRUE(Dm().tblCurr.FieldByName("Arbeitsbeginn").IsNull());
  ASSERT_TRUE(Other(zazo::testing::kStoreDay, 2));

  prompt_.AnswerMessage();
  ClickPicker(*Time().tpBeginn(), 1);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], std::string(SEditRecordChanged));
  EXPECT_EQ(Time().tpBeginn()->time().toString("hh:mm"), "10:00");
  EXPECT_EQ(Time().tpEnde()->time().toString("hh:mm"), "18:00");
  Post();
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Stored(today).Record.Arbeitsbeginn, hours(10));
  EXPECT_EQ(Stored(today).Record.Arbeitsende, hours(18));

  // Typed after the message: the new begin, and the end as stored.
  QTimeEdit& begin = *Time().tpBeginn();
  begin.setFocus(Qt::TabFocusReason);
  begin.setSelectedSection(QDateTimeEdit::HourSection);
  QTest::keyClicks(&begin, "07,00");
  QTest::keyClick(&begin, Qt::Key_Return);
  Post();
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Stored(today).Record.Arbeitsbeginn, hours(7));
  EXPECT_EQ(Stored(today).Record.Arbeitsende, hours(18));
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The same with "x", which empties a picker's field: typed on the times
// this window stored before the other program changed them, it is not
// taken once the day is read anew; the end stays as stored now.
TEST_F(OtherProgramWindowTest, AnXTypedOnADayChangedElsewhereIsNotTaken) {
  Start(prompt_);
  LoginAndShowTimes();
  const TDate today = clock_.Today();
  ClickDay(today);
  Click("Standardeingabe");
  ASSERT_EQ(Stored(today).Record.Arbeitsende, hours(16) + std::chrono::minutes(30));
  ASSERT_TRUE(Other(zazo::testing::kStoreDay, 2));

  prompt_.AnswerMessage();
  QTimeEdit& end = *Time().tpEnde();
  end.setFocus(Qt::TabFocusReason);
  QTest::keyClick(&end, Qt::Key_X);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], std::string(SEditRecordChanged));
  EXPECT_EQ(end.time().toString("hh:mm"), "18:00");
  Post();
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Stored(today).Record.Arbeitsbeginn, hours(10));
  EXPECT_EQ(Stored(today).Record.Arbeitsende, hours(18));
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The administrator's year plan shows an employee the other program then
// deletes: a double-click on a day is refused with a word, nothing is
// stored, and the window goes on (another click, another page).
TEST_F(OtherProgramWindowTest, ADoubleClickInTheYearPlanOfADeletedEmployeeIsRefused) {
  Start(prompt_);
  ShowAsAdministrator(2);
  GoToPage(tabYear);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabYear);
  ASSERT_TRUE(Other(zazo::testing::kDeleteEmployee, 2));

  const std::size_t asked_before = prompt_.Asked().size();
  prompt_.AnswerTaskDialog(mrOk);
  QTest::mouseClick(Year().Grid()->viewport(), Qt::LeftButton, {}, PlanCell(12, 17));
  QTest::mouseDClick(Year().Grid()->viewport(), Qt::LeftButton, {}, PlanCell(12, 17));
  ASSERT_EQ(prompt_.Asked().size(), asked_before + 1);
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Title, QString::fromUtf8("Mitarbeiter gelöscht"));
  EXPECT_EQ(Year().Plan().Cells[11][16].Kind, TDayKind::Normal);
  EXPECT_EQ(Dm().tblCurr.State(), vedrix::TDataSetState::dsBrowse);
  EXPECT_EQ(Leave("Y00002", Day(17, std::chrono::December)), 0);

  // Still running: a click positions the day table, the time page opens.
  QTest::mouseClick(Year().Grid()->viewport(), Qt::LeftButton, {}, PlanCell(12, 20));
  EXPECT_EQ(CurrentDay(Dm()), Day(20, std::chrono::December));
  GoToPage(tabZeiten);
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// Goes on whatever is asked, and keeps what was asked.
class TGoingOnPrompt : public zazo::testing::TAnsweringPrompt {
 public:
  int TaskDialog(const vedrix::qt::TTaskDialogRequest& request) override {
    Asked.push_back(request.Title.toStdString());
    return mrOk;
  }
  void Message(vedrix::qt::TMessageKind, const QString& text) override { Asked.push_back(text.toStdString()); }
  int Confirm(vedrix::qt::TMessageKind, const QString& text, vedrix::qt::TCommonButtons) override {
    Asked.push_back(text.toStdString());
    return mrYes;
  }
  std::vector<std::string> Asked;
};

// Clicks every visible, enabled button of `widget` except those whose
// object name or caption is in `skip` (each opens a dialog of its own).
void ClickEveryButton(QWidget& widget, const QStringList& skip = {}) {
  std::vector<QPointer<QAbstractButton>> buttons;
  for (QAbstractButton* button : widget.findChildren<QAbstractButton*>()) buttons.emplace_back(button);
  for (const QPointer<QAbstractButton>& button : buttons) {
    if (button.isNull() || !button->isVisible() || !button->isEnabled()) continue;
    if (skip.contains(button->objectName()) || skip.contains(button->text())) continue;
    QTest::mouseClick(button.data(), Qt::LeftButton);
  }
}

// The administrator shows an employee the other program then deletes, and
// uses every page on him: each action that would store something for him
// is refused with a word or ends quietly, none ends the program, and the
// window is still fully usable afterwards (log out, log in again).
TEST_F(OtherProgramWindowTest, EveryPageGoesOnAfterTheShownEmployeeWasDeletedElsewhere) {
  TGoingOnPrompt prompt;
  Start(prompt);
  ShowAsAdministrator(2);
  ASSERT_TRUE(Other(zazo::testing::kDeleteEmployee, 2));

  // Zeiten: the commands, the navigator, the pickers and their keys.
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  ClickDay(Day(13));
  ClickEveryButton(Time());
  ClickPicker(*Time().tpBeginn(), 1);
  QTest::keyClicks(Time().tpBeginn(), "07,00");
  QTest::keyClick(Time().tpBeginn(), Qt::Key_Return);
  QTest::keyClick(Time().tpEnde(), Qt::Key_X);
  QTest::keyClicks(Time().edBemerkung(), "Notiz");
  QTest::keyClick(Time().edBemerkung(), Qt::Key_Return);
  EXPECT_NE(std::count(prompt.Asked.begin(), prompt.Asked.end(), "Mitarbeiter gelöscht"), 0);

  // Jahresplan: a click, a double-click, printing.
  GoToPage(tabYear);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabYear);
  QTest::mouseClick(Year().Grid()->viewport(), Qt::LeftButton, {}, PlanCell(12, 17));
  QTest::mouseDClick(Year().Grid()->viewport(), Qt::LeftButton, {}, PlanCell(12, 17));
  ClickEveryButton(Year());
  EXPECT_EQ(Leave("Y00002", Day(17, std::chrono::December)), 0);

  // Drucken: the period and employee choices and the outputs (the mail
  // dialog opens a window of its own).
  GoToPage(tabPrint);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabPrint);
  ClickEveryButton(*window_->Page(tabPrint), {"btnPdfMail", "btnDesigner"});

  // Mitarbeiter: deleting him again, then editing the employee shown now.
  GoToPage(tabMA);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabMA);
  auto& employees = *static_cast<TEmployeesPage*>(window_->Page(tabMA));
  QTest::mouseClick(employees.findChild<QAbstractButton*>("tiMADelete"), Qt::LeftButton);
  QTest::keyClicks(employees.NameEdit(), "X");
  QTest::mouseClick(employees.Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
  ClickEveryButton(employees, {"tiMADelete", "tiResetPasswort", "sbAbteilung", "sbArbeitsplatz"});
  // "Neu" left a row without its required fields: the user cancels it.
  QTest::mouseClick(employees.Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);

  // Modelle and Optionen: entered and left.
  GoToPage(tabModelle);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabModelle);
  GoToPage(tabOptions);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);

  // Still running: nothing was stored for him, and a new login works.
  auto deleted = YearTable("Y00002");
  deleted->Open();
  for (deleted->First(); !deleted->Eof(); deleted->Next()) {
    ASSERT_TRUE(deleted->FieldByName("Arbeitsbeginn").IsNull());
    ASSERT_TRUE(deleted->FieldByName("TagKategorie").IsNull());
  }
  deleted->Close();
  ClickLogout();
  ASSERT_FALSE(window_->LoggedIn());
  TypeLogin("ma1", "chef");
  EXPECT_TRUE(window_->LoggedIn());
  EXPECT_TRUE(window_->isVisible());
}

}  // namespace
}  // namespace zazo::ui::testing
