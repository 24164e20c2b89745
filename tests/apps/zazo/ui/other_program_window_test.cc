// The main window beside a second zazo program on the same data root, in a
// process of its own: a day the other program stored meanwhile is shown as
// stored once the change is noticed, and what this window types afterwards
// is all it stores.
#include <memory>

#include "apps/zazo/data/mpv_table_messages.h"
#include "apps/zazo/data/other_program.h"
#include "time_page_fixture.h"

namespace zazo::ui::testing {
namespace {

using std::chrono::hours;

class OtherProgramWindowTest : public TimePageTest {
 protected:
  void SetUp() override {
    ZazoUiTest::SetUp();
    BuildRoot();
    // The other program makes its own engine objects: fork before this
    // process has any.
    globals_.reset();
    const std::string home = home_;
    const TDate today = clock_.Today();
    other_ = std::make_unique<vedrix::test::TChildProcess>(
        [home, today](vedrix::test::TChildChannel& parent) { return zazo::testing::OtherProgram(parent, home, today); });
    globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
    other_->Send('g');
    ASSERT_EQ(other_->Receive(), 's');
    OpenWindow();
    Show();
  }
  void TearDown() override {
    if (other_) {
      other_->Send('q');
      EXPECT_EQ(other_->Wait(), 0);
    }
    TimePageTest::TearDown();
  }
  // Runs a command in the other program; true when it went through.
  bool Other(char command, int number) {
    other_->Send(command);
    other_->Send(static_cast<char>(number));
    return other_->Receive() == 'k';
  }
  void Post() { QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton); }

  std::unique_ptr<vedrix::test::TChildProcess> other_;
};

// The other program stores 10:00-18:00 on a day this window shows empty. A
// click into the empty begin picker starts an edit, which finds the day
// changed: the message, then the pickers show the day as stored (not the
// 12:00 an empty picker starts with), a post keeps the other program's
// times, and a begin typed afterwards is what is stored with its end.
TEST_F(OtherProgramWindowTest, ADayChangedElsewhereIsEditedFromWhatIsStored) {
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

}  // namespace
}  // namespace zazo::ui::testing
