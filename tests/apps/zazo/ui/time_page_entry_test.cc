// Entering a day's times as an office user does, as an employee and as an
// administrator: clicks into the pickers and typed times, the navigator's
// cancel, and times that do not exist.
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimeEdit>

#include "apps/common/time_picker.h"
#include "time_page_fixture.h"

namespace zazo::ui::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

struct TUser {
  const char* Name;
  const char* Password;
};
constexpr TUser kUsers[] = {{"ma2", "pw2"}, {"ma1", "chef"}};  // an employee, the administrator

class TimePageEntryTest : public TimePageTest {
 protected:
  void Activate() {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void Logout() {
    GoToPage(tabLogin);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabLogin);
    ClickLogout();
  }
  // Another window comes to the front and goes again, as a message box or
  // another program does.
  void ReactivateWindow() {
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.hide();
    Activate();
    QApplication::processEvents();
  }
  void ClickCancel() {
    QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    QApplication::processEvents();
  }
  static QString Text(QDateTimeEdit& picker) { return picker.findChild<QLineEdit*>()->text().trimmed(); }
  bool Asked(const char* title) {
    for (const auto& asked : prompt_.Asked()) {
      if (asked.TaskDialog.Title == QString::fromUtf8(title)) return true;
    }
    return false;
  }
};

// A new begin on an empty day: the click sets 12:00 and starts the edit,
// "09,00" is typed, and the navigator's cancel, clicked while the picker
// still has the focus, leaves the edit at once: the row and the pickers
// show what is stored (nothing), and the user moves on without any
// "Unvollständige Eingabe".
TEST_F(TimePageEntryTest, CancellingANewEntryLeavesTheEditAtOnce) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    Activate();
    ClickDay(Day(13));
    ClickPicker(*Time().tpBeginn(), 1);
    EXPECT_EQ(Text(*Time().tpBeginn()), "12:00");
    EXPECT_TRUE(Editing());
    QTest::keyClicks(Time().tpBeginn(), "09,00");
    EXPECT_EQ(Text(*Time().tpBeginn()), "09:00");
    ASSERT_TRUE(Time().tpBeginn()->hasFocus());
    ClickCancel();
    EXPECT_FALSE(Editing());
    EXPECT_FALSE(Time().Navigator()->ButtonVisible(TNavigateBtn::nbCancel));
    EXPECT_EQ(Text(*Time().tpBeginn()), "");
    EXPECT_TRUE(Time().tpBeginn()->hasFocus());
    // Still out of the edit once the events are through, and when the
    // focus comes back to the picker with the window (after a message or
    // another program); another day, the year plan and back: nothing is
    // refused, nothing stored.
    QTest::qWait(20);
    EXPECT_FALSE(Editing());
    ReactivateWindow();
    EXPECT_TRUE(Time().tpBeginn()->hasFocus());
    EXPECT_EQ(Text(*Time().tpBeginn()), "");
    EXPECT_FALSE(Editing());
    ClickDay(Day(14));
    GoToPage(tabYear);
    EXPECT_EQ(window_->PageControl()->currentIndex(), tabYear);
    GoToPage(tabZeiten);
    EXPECT_FALSE(Asked("Unvollständige Eingabe"));
    EXPECT_FALSE(Stored(Day(13)).Record.Arbeitsbeginn);
    Logout();
  }
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// A filled day: a typed change is cancelled while the picker, or another
// control, has the focus; the pickers show the stored times again.
TEST_F(TimePageEntryTest, AfterACancelThePickersShowTheStoredTimesWhicheverControlHasTheFocus) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    Activate();
    ClickDay(Day(13));
    Click("Standardeingabe");
    ASSERT_EQ(Text(*Time().tpBeginn()), "08:00");
    for (QWidget* focus : std::initializer_list<QWidget*>{Time().tpBeginn(), Time().edBemerkung(), Time().tpEnde()}) {
      SCOPED_TRACE(focus->objectName().toStdString());
      ClickPicker(*Time().tpBeginn(), 1);
      QTest::keyClicks(Time().tpBeginn(), "09,30");
      ClickPicker(*Time().tpEnde(), 1);
      QTest::keyClicks(Time().tpEnde(), "18,15");
      EXPECT_TRUE(Editing());
      if (focus == Time().edBemerkung()) QTest::mouseClick(Time().edBemerkung(), Qt::LeftButton);
      if (focus == Time().tpBeginn()) ClickPicker(*Time().tpBeginn(), 4);
      ASSERT_TRUE(focus->hasFocus());
      ClickCancel();
      QTest::qWait(20);
      ReactivateWindow();
      EXPECT_FALSE(Editing());
      EXPECT_EQ(Text(*Time().tpBeginn()), "08:00");
      EXPECT_EQ(Text(*Time().tpEnde()), "16:30");
    }
    const TStored s = Stored(Day(13));
    EXPECT_EQ(s.Record.Arbeitsbeginn, hours(8));
    EXPECT_EQ(s.Record.Arbeitsende, hours(16) + minutes(30));
    Logout();
  }
  EXPECT_FALSE(Asked("Unvollständige Eingabe"));
}

// Wherever a click lands in a picker (most land right of the digits), the
// time typed next starts at the hours; "17" alone is 17:00.
TEST_F(TimePageEntryTest, ATimeTypedAfterAnyClickStartsAtTheHour) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    Activate();
    ClickDay(Day(13));
    QTimeEdit& begin = *Time().tpBeginn();
    QTimeEdit& end = *Time().tpEnde();
    // The pickers are as wide as their text needs.
    for (QTimeEdit* picker : {&begin, &end, Time().tpAbwesendBeginn(), Time().tpAbwesendEnde()}) {
      EXPECT_EQ(picker->width(), picker->sizeHint().width()) << picker->objectName().toStdString();
    }
    QLineEdit& begin_text = *begin.findChild<QLineEdit*>();
    QTest::mouseClick(&begin_text, Qt::LeftButton, {}, QPoint(begin_text.width() - 4, begin_text.height() / 2));
    QApplication::processEvents();
    QTest::keyClicks(&begin, "08,00");
    EXPECT_EQ(Text(begin), "08:00");
    QLineEdit& end_text = *end.findChild<QLineEdit*>();
    QTest::mouseClick(&end_text, Qt::LeftButton, {}, QPoint(end_text.width() - 4, end_text.height() / 2));
    QApplication::processEvents();
    QTest::keyClicks(&end, "17");
    QTest::keyClick(&end, Qt::Key_Return);
    EXPECT_EQ(Text(end), "17:00");
    QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    EXPECT_FALSE(Editing());
    const TStored s = Stored(Day(13));
    EXPECT_EQ(s.Record.Arbeitsbeginn, hours(8));
    EXPECT_EQ(s.Record.Arbeitsende, hours(17));
    // A click on the minutes, then ":" and "45": the minutes.
    ClickPicker(end, 4);
    QTest::keyClicks(&end, ":45");
    EXPECT_EQ(Text(end), "17:45");
    QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    Logout();
  }
}

// "24,00" typed into a picker is no time: a German message, and the
// picker and its field keep what they held.
TEST_F(TimePageEntryTest, AnImpossibleTimeIsRefusedWithAMessageAndTheFieldKeepsItsValue) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    Activate();
    ClickDay(Day(13));
    Click("Standardeingabe");
    const std::size_t asked = prompt_.Asked().size();
    prompt_.AnswerMessage();
    ClickPicker(*Time().tpBeginn(), 4);
    QTest::keyClicks(Time().tpBeginn(), "24,00");
    QTest::keyClick(Time().tpBeginn(), Qt::Key_Return);
    ASSERT_EQ(prompt_.Asked().size(), asked + 1);
    EXPECT_EQ(prompt_.Asked().back().Text, QString::fromUtf8("„24:00“ ist keine gültige Uhrzeit."));
    EXPECT_EQ(Text(*Time().tpBeginn()), "08:00");
    EXPECT_EQ(TimeOfField(Dm().tblCurr.FieldByName("Arbeitsbeginn")), hours(8));
    // An empty day: entering gives 12:00, the refused "25" leaves it there.
    ClickDay(Day(12));
    prompt_.AnswerMessage();
    ClickPicker(*Time().tpAbwesendBeginn(), 1);
    QTest::keyClicks(Time().tpAbwesendBeginn(), "25");
    EXPECT_EQ(prompt_.Asked().back().Text, QString::fromUtf8("„25:00“ ist keine gültige Uhrzeit."));
    EXPECT_EQ(Text(*Time().tpAbwesendBeginn()), "12:00");
    ClickCancel();
    EXPECT_EQ(Stored(Day(13)).Record.Arbeitsbeginn, hours(8));
    Logout();
  }
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The models page's pickers: as wide as their text (not the 450 pixels the
// form offers), a click anywhere on them and "08,00" is 08:00, "24,00" is
// refused with the message and the picker keeps its time.
TEST_F(TimePageEntryTest, TheModelPagesPickersReadATypedTimeFromTheHour) {
  TypeLogin("ma1", "chef");
  ASSERT_TRUE(window_->LoggedIn());
  GoToPage(tabModelle);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabModelle);
  Activate();
  QTabWidget* days = window_->Page(tabModelle)->findChild<QTabWidget*>(QStringLiteral("pcWochentage"));
  ASSERT_NE(days, nullptr);
  days->setCurrentIndex(1);  // Tuesday
  QApplication::processEvents();
  const QList<vedrix::qt::TTimePicker*> pickers = days->currentWidget()->findChildren<vedrix::qt::TTimePicker*>();
  ASSERT_EQ(pickers.size(), 2);
  vedrix::qt::TTimePicker& begin = *pickers[0];
  for (vedrix::qt::TTimePicker* picker : pickers) {
    EXPECT_EQ(picker->width(), picker->sizeHint().width());
    EXPECT_LT(picker->width(), 150);
  }
  ASSERT_EQ(Text(begin), "08:00");
  QLineEdit& text = *begin.findChild<QLineEdit*>();
  QTest::mouseClick(&text, Qt::LeftButton, {}, QPoint(text.width() - 4, text.height() / 2));
  QApplication::processEvents();
  QTest::keyClicks(&begin, "07,15");
  EXPECT_EQ(Text(begin), "07:15");
  prompt_.AnswerMessage();
  QTest::mouseClick(&text, Qt::LeftButton, {}, QPoint(text.width() - 4, text.height() / 2));
  QTest::keyClicks(&begin, "24,00");
  ASSERT_FALSE(prompt_.Asked().empty());
  // Refused at "24", with the minutes the picker held.
  EXPECT_EQ(prompt_.Asked().back().Text, QString::fromUtf8("„24:15“ ist keine gültige Uhrzeit."));
  EXPECT_EQ(Text(begin), "07:15");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

}  // namespace
}  // namespace zazo::ui::testing
