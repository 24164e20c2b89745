// The models page through its widgets: a new model, the day sums, the
// refusals before storing, a model in use, and the time pickers' keys.
#include <QAbstractItemModel>
#include <QTabBar>

#include "apps/zazo/data/models.h"
#include "apps/zazo/ui/models_page.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

using vedrix::qt::mrOk;
using vedrix::qt::mrYes;
using vedrix::qt::TNavigateBtn;

// Works the models page as a user would, with simulated keys and clicks, and checks both the
// controls and the stored row. A test calls StartYear() first and then Page(), which builds and
// enters the page on first use; the input helpers go through Page() as well. Typing into a control
// puts the table behind Models() into edit, and Post() clicks the navigator's post button. A
// refusal arrives through prompt_, so its answer must be queued before the post.
class ModelsPageTest : public ZazoPagesTest {
 protected:
  // Built on the first call and kept until TearDown. The window has to be active before the tests
  // move the focus, since focus events reach only an active window, and some pickers' behaviour
  // depends on them.
  ui::TModelsPage& Page() {
    if (!page_) {
      page_ = std::make_unique<ui::TModelsPage>(Context());
      page_->resize(900, 600);
      page_->show();
      page_->activateWindow();
      // EXPECT, not ASSERT: an ASSERT returns without a value, which a function returning a
      // reference cannot do.
      EXPECT_TRUE(QTest::qWaitForWindowActive(page_.get()));
      page_->PageEnter();
    }
    return *page_;
  }
  // The page was built on Context(), so it goes before the base fixture takes its own objects
  // down.
  void TearDown() override {
    page_.reset();
    ZazoPagesTest::TearDown();
  }
  TZazoTable& Models() { return Dm().tblModell; }
  void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  void Post() { Click(Page().Navigator()->Button(TNavigateBtn::nbPost)); }
  // Types `text` into a picker of day `day` as a user does: its tab shown,
  // focus on it (an empty picker shows 12:00 then), the time typed from the hours on.
  void TypeTime(int day, vedrix::qt::TTimePicker* picker, const char* text) {
    // The order matters: a picker on a hidden tab cannot take the focus, and the hours are
    // selected only after the focus has come, so typing starts there. The closing Tab leaves the
    // picker as a user would.
    Page().DayTabs()->setCurrentIndex(day);
    picker->setFocus();
    picker->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(picker, text);
    QTest::keyClick(picker, Qt::Key_Tab);
  }
  void SetSpin(QSpinBox* spin, int value) {
    spin->setFocus();
    // Without the selection the digits would be added to the old value instead of replacing it.
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
    QTest::keyClick(spin, Qt::Key_Tab);
  }
  // Counts what the grid shows, while Models().RecordCount() counts the table itself.
  int GridRows() { return Page().Grid()->model()->rowCount(); }

  std::unique_ptr<ui::TModelsPage> page_;
};

TEST_F(ModelsPageTest, TheWeekdayTabsShowTheModelInGermanFormats) {
  StartYear();
  Page();
  ASSERT_EQ(Page().DayTabs()->count(), 7);
  EXPECT_EQ(Page().DayTabs()->tabText(3), "Donerstag");
  EXPECT_EQ(Page().NameEdit()->text(), "Vollzeit");
  EXPECT_EQ(Page().Day(0).Begin->text(), "08:00");
  EXPECT_EQ(Page().Day(0).End->text(), "16:30");
  EXPECT_EQ(Page().Day(0).Pause1->value(), 30);
  // 08:00 to 16:30 is 8.5 hours, less the pause of 30 minutes.
  EXPECT_EQ(Page().Day(0).Sum->text(), "8");
  EXPECT_EQ(Page().WeekSum()->text(), "40");
  EXPECT_EQ(Page().Factor(0)->text(), "100,00");
  EXPECT_EQ(GridRows(), 1);
  // Saturday 00:00 is a time, not an empty picker.
  EXPECT_FALSE(Page().Day(5).Begin->IsEmpty());
  EXPECT_EQ(Page().Day(5).Begin->text(), "00:00");
}

TEST_F(ModelsPageTest, ANewModelStoredUnchangedSumsToNothingAndMondaySumsItsPauses) {
  StartYear();
  Page();
  Click(Page().NewButton());
  ASSERT_EQ(Models().State(), vedrix::TDataSetState::dsInsert);
  EXPECT_TRUE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbCancel));
  EXPECT_EQ(Page().Day(0).Begin->text(), "00:00");
  EXPECT_EQ(Page().WorkingDays()->value(), 5);
  QTest::keyClicks(Page().NameEdit(), "Teilzeit");
  Post();
  ASSERT_EQ(Models().State(), vedrix::TDataSetState::dsBrowse);
  // The table still stands on the new row after the post, so its key can be read here to find the
  // stored row.
  const int id = Models().FieldByName("ModellID").AsInteger();
  Stored("modell", "ModellID", id, [](auto& t) {
    for (std::string_view p : DayPrefixes) {
      EXPECT_EQ(t.FieldByName(std::string(p) + "Summe").AsFloat(), 0.0) << p;
      EXPECT_EQ(t.FieldByName(std::string(p) + "Begin").AsDateTime(), 0.0) << p;
    }
    EXPECT_EQ(t.FieldByName("WochenSumme").AsFloat(), 0.0);
  });
  EXPECT_EQ(GridRows(), 2);

  // Monday 08:00-16:30 with pauses 30 and 15: 7,75 hours, typed with ",".
  TypeTime(0, Page().Day(0).Begin, "08,00");
  // Typing alone has started the edit; no edit button is needed.
  EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsEdit);
  TypeTime(0, Page().Day(0).End, "16,30");
  SetSpin(Page().Day(0).Pause1, 30);
  SetSpin(Page().Day(0).Pause2, 15);
  Post();
  ASSERT_EQ(Models().State(), vedrix::TDataSetState::dsBrowse) << MessageTexts().size();
  // 8.5 hours are 510 minutes; less 30 and 15 that leaves 465, or 7.75 hours. The other days still
  // sum to 0, so the week shows the same.
  EXPECT_EQ(Page().Day(0).Sum->text(), "7,75");
  EXPECT_EQ(Page().WeekSum()->text(), "7,75");
  Stored("modell", "ModellID", id, [](auto& t) {
    // 7.75 has an exact binary form, so comparing for equality works.
    EXPECT_EQ(t.FieldByName("MoSumme").AsFloat(), 7.75);
    EXPECT_EQ(t.FieldByName("MoPause2").AsInteger(), 15);
  });
  // Covers both posts: the untouched new model with its 00:00 times is stored without any message
  // too.
  EXPECT_EQ(prompt_.Asked().size(), 0u);
}

// An empty required field is named by the label the page shows beside it,
// in German, and the new row stays in its insert.
TEST_F(ModelsPageTest, AnEmptyRequiredFieldIsNamedByItsLabel) {
  StartYear();
  Page();
  Click(Page().NewButton());
  const auto refused = [&](const char* label) {
    prompt_.AnswerMessage();
    Post();
    // An ASSERT in a lambda leaves only the lambda; the test itself goes on after it.
    ASSERT_FALSE(MessageTexts().empty());
    EXPECT_EQ(MessageTexts().back(), QStringLiteral("Das Feld \"") + QString::fromUtf8(label) +
                                         QStringLiteral("\" darf nicht leer sein, bitte machen Sie eine gültige "
                                                        "Eingabe und speichern Sie dann."));
    EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsInsert);
  };
  refused("Bezeichnung");
  QTest::keyClicks(Page().NameEdit(), "Teilzeit");
  // The working days emptied (below the lowest day count).
  SetSpin(Page().WorkingDays(), -1);
  // A value below the lowest day count ends up as null in the field, and that is what makes the
  // next post fail.
  ASSERT_TRUE(Models().FieldByName("WocheTage").IsNull());
  refused("Arbeitstage pro Woche");
  SetSpin(Page().WorkingDays(), 4);
  Post();
  EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsBrowse);
  EXPECT_EQ(GridRows(), 2);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(ModelsPageTest, RefusedDaysKeepTheRowInEditWithTheTypedValues) {
  StartYear();
  Page();
  // Begin after end on Monday, pauses longer than the hour between them.
  TypeTime(0, Page().Day(0).Begin, "08:00");
  TypeTime(0, Page().Day(0).End, "07:00");
  // 45 and 30 make 75 minutes, more than the 60 between 07:00 and 08:00.
  SetSpin(Page().Day(0).Pause1, 45);
  SetSpin(Page().Day(0).Pause2, 30);
  // One post reports both faults, so two answers are needed; the pauses are reported first.
  prompt_.AnswerMessage();
  prompt_.AnswerMessage();
  Post();
  EXPECT_EQ(MessageTexts(), (std::vector<QString>{"Pause länger als Arbeitszeit! Tag: Mo",
                                                  "Arbeitszeit: Beginn gleich oder nach Ende! Tag: Mo"}));
  EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsEdit);
  EXPECT_EQ(Page().Day(0).End->text(), "07:00");

  // Only an end on Thursday.
  TypeTime(0, Page().Day(0).End, "17:00");
  // The key x empties a picker, and the field becomes null, which differs from 00:00. Thursday
  // keeps its end, so the day is now half filled.
  QTest::keyClick(Page().Day(3).Begin, Qt::Key_X);
  EXPECT_TRUE(Page().Day(3).Begin->IsEmpty());
  EXPECT_TRUE(Models().FieldByName("DoBegin").IsNull());
  // A half-filled day is refused with a task dialog, not with a message like the faults above.
  prompt_.AnswerTaskDialog(mrOk);
  Post();
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Unvollständige Eingabe"}));
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Instruction.toStdString(),
            "Geben Sie gültige Werte für Arbeitsbeginn und Ende ein am: Do");
  EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsEdit);
  // Cancel drops the edit and hides itself.
  Click(Page().Navigator()->Button(TNavigateBtn::nbCancel));
  EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsBrowse);
  EXPECT_FALSE(Page().Navigator()->ButtonVisible(TNavigateBtn::nbCancel));
  // Cancel also brings back Monday's stored end, after 07:00 and 17:00 were typed over it.
  EXPECT_EQ(Page().Day(0).End->text(), "16:30");
}

TEST_F(ModelsPageTest, AModelInUseCannotBeDeletedAnUnusedOneCan) {
  StartYear({.Employees = 2});
  Page();
  Click(Page().NewButton());
  QTest::keyClicks(Page().NameEdit(), "Aushilfe");
  Post();
  ASSERT_EQ(GridRows(), 2);

  // Delete acts on the table's current row, which after the post is the new model, so the one in
  // use is looked up first.
  ASSERT_TRUE(Models().Locate("ModellName", vedrix::TVariant(std::string("Vollzeit")), 0));
  // The question comes before the check for use: even after a yes the model stays, and the task
  // dialog tells why.
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerTaskDialog(mrOk);
  Click(Page().DeleteButton());
  EXPECT_EQ(prompt_.Asked()[0].Text, "Arbeitszeitmodell löschen?");
  EXPECT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Löschen nicht möglich"}));
  EXPECT_EQ(Models().RecordCount(), 2);

  ASSERT_TRUE(Models().Locate("ModellName", vedrix::TVariant(std::string("Aushilfe")), 0));
  // A no leaves even the unused model in place.
  prompt_.AnswerConfirm(vedrix::qt::mrNo);
  Click(Page().DeleteButton());
  EXPECT_EQ(Models().RecordCount(), 2);
  prompt_.AnswerConfirm(mrYes);
  Click(Page().DeleteButton());
  EXPECT_EQ(Models().RecordCount(), 1);
  EXPECT_EQ(GridRows(), 1);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(ModelsPageTest, EnteringAnEmptyPickerSetsNoonAndLeavingThePagePosts) {
  StartYear();
  Page();
  auto* begin = Page().Day(6).Begin;
  Page().DayTabs()->setCurrentIndex(6);
  begin->setFocus();
  QTest::keyClick(begin, Qt::Key_X);
  ASSERT_TRUE(begin->IsEmpty());
  // The focus has to leave first: setFocus on a picker that already has it sends no focus event,
  // and noon would not be set.
  Page().NameEdit()->setFocus();
  begin->setFocus();
  EXPECT_EQ(begin->text(), "12:00");
  TypeTime(6, Page().Day(6).End, "13:00");
  ASSERT_EQ(Models().State(), vedrix::TDataSetState::dsEdit);
  // Leaving posts the open edit by itself; no post button is clicked here.
  EXPECT_TRUE(Page().PageLeave());
  EXPECT_EQ(Models().State(), vedrix::TDataSetState::dsBrowse);
  // Noon from entering the picker to the typed 13:00 gives 1 hour.
  Stored("modell", "ModellID", 1, [](auto& t) { EXPECT_EQ(t.FieldByName("SoSumme").AsFloat(), 1.0); });
}

}  // namespace
}  // namespace zazo::testing
