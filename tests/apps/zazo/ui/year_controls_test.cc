// The options page's year controls on the offscreen platform: the year
// list and the new-year choice, "Erstellen" with the state the options page
// shows, "Jahrgang wechseln", and the calendar-change grid edited through
// its editors and applied with "Änderungen eintragen".
#include "apps/zazo/ui/year_controls.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;
using vedrix::qt::mrOk;
using vedrix::qt::mrYes;

// Runs the year controls on their own, without the main window, against a data root built anew for
// the test. SetUp lays out year folders, starts the data layer and shows the widget. The tests
// queue their answers in prompt_, click or edit, and then compare the questions asked with the
// widget, defs_ and the stored tables. Answers have to be queued before the action, because the
// dialogs come up while the click or commit is still running. Callbacks such as StoreOptions and
// YearChanged stand for the page and window around the controls and are set by the test that needs
// them.
class YearControlsTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 2, .BLand = 14});
    // Both folders must be there before ShowYears reads the root. The empty 2019 is expected in
    // the list, while "Archiv" is not, as its name is no year.
    std::filesystem::create_directories(root_ + "2019");
    std::filesystem::create_directories(root_ + "Archiv");
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    context_ = std::make_unique<ui::TUiContext>(ui::TUiContext{Dm(), prompt_, clock_});
    controls_ = std::make_unique<ui::TYearControls>(*context_);
    controls_->resize(700, 700);
    controls_->show();
    // Edit finds the cell editor through the application's focus widget, which needs an active
    // window.
    QApplication::setActiveWindow(controls_.get());
    controls_->ShowYears();
  }
  void TearDown() override {
    // The controls refer to context_ and the data behind it, so they go before the base class
    // takes its fixture down.
    controls_.reset();
    ZazoDataTest::TearDown();
  }
  // Columns as the tests use them: 0 date, 1 day type, 2 day name, 3 category, 4 credit.
  QTableWidget& Grid() { return *controls_->CalendarChanges()->Grid(); }
  // Opens the editor of cell (row, column) as the user does with F2.
  QWidget* Edit(int row, int column) {
    Grid().setFocus();
    Grid().setCurrentCell(row, column);
    QTest::keyClick(&Grid(), Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    // Focus still on the grid means that no editor opened. The tests read this nullptr as "the
    // cell is closed".
    return editor == &Grid() ? nullptr : editor;
  }
  // Return commits; the view takes the data on its next event round.
  void Commit(QWidget* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
  }
  // The cell must hold an item: QTableWidget::item gives null for a cell without one.
  QString Cell(int row, int column) { return Grid().item(row, column)->text(); }
  std::string Y0Name(TDate date) {
    auto table = YearTable("Y0");
    table->Open();
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. A missing date fails
    // the test, but the read below still runs.
    EXPECT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    return table->FieldByName("TagName").AsString();
  }

  // Declared before controls_, so that it is destroyed after the widget that refers to it.
  std::unique_ptr<ui::TUiContext> context_;
  std::unique_ptr<ui::TYearControls> controls_;
};

TEST_F(YearControlsTest, TheYearListAndTheNewYearChoice) {
  QListWidget& years = *controls_->YearList();
  ASSERT_EQ(years.count(), 2);
  EXPECT_EQ(years.item(0)->text(), QStringLiteral("2019"));
  EXPECT_EQ(years.item(1)->text(), QStringLiteral("2024"));
  EXPECT_EQ(years.currentItem()->text(), QStringLiteral("2024"));
  QComboBox& choice = *controls_->NewYear();
  ASSERT_EQ(choice.count(), 3);
  EXPECT_EQ(choice.itemText(0), QStringLiteral("2023"));
  // With three entries, 2023 first and 2026 last, the chosen 2025 must be the middle one, so the
  // open year 2024 is not offered.
  EXPECT_EQ(choice.currentText(), QStringLiteral("2025"));
  EXPECT_EQ(choice.itemText(2), QStringLiteral("2026"));
  EXPECT_TRUE(controls_->Progress()->isHidden());
}

TEST_F(YearControlsTest, CreatingAndSwitchingThroughTheButtons) {
  // The state as the options page would show it. For 12 the question below has to name Sachsen.
  controls_->ShownState = [] { return 12; };
  int progress_seen = 0;
  QObject::connect(controls_->Progress(), &QProgressBar::valueChanged, [&](int) {
    // Counts steps of the bar only while it is visible, so progress made behind a hidden bar would
    // not satisfy the check below.
    if (controls_->Progress()->isVisible()) ++progress_seen;
  });
  prompt_.AnswerConfirm(mrYes);
  prompt_.AnswerTaskDialog(mrOk);
  prompt_.AnswerMessage();
  QTest::mouseClick(controls_->CreateButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  EXPECT_EQ(prompt_.Asked()[0].Text.toStdString(), "Kalender für dieses Bundesland berechnen: Sachsen? ");
  EXPECT_GE(progress_seen, 2);
  EXPECT_TRUE(controls_->Progress()->isHidden());
  EXPECT_TRUE(controls_->isEnabled());
  ASSERT_EQ(controls_->YearList()->count(), 3);
  EXPECT_EQ(controls_->YearList()->item(2)->text(), QStringLiteral("2025"));
  // Creating a year does not switch to it: 2025 joins the list, but 2024 stays chosen.
  EXPECT_EQ(controls_->YearList()->currentItem()->text(), QStringLiteral("2024"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "2025/Y00002.dat"));

  // The options page stores first and shows the new year's options before
  // the main window logs out.
  std::vector<std::string> steps;
  // Each callback notes the year open at the moment of its call. "store 2024" followed by "show
  // 2025" proves that the switch happens between the two.
  controls_->StoreOptions = [&] {
    steps.push_back("store " + defs_.App.Jahrgang);
    return true;
  };
  controls_->ShowOptions = [&] { steps.push_back("show " + defs_.App.Jahrgang); };
  controls_->YearChanged = [&] { steps.push_back("logout " + defs_.App.Jahrgang); };
  controls_->YearList()->setCurrentRow(2);
  prompt_.AnswerConfirm(mrYes);
  QTest::mouseClick(controls_->ChangeButton(), Qt::LeftButton);
  EXPECT_EQ(steps, (std::vector<std::string>{"store 2024", "show 2025", "logout 2025"}));
  EXPECT_EQ(defs_.App.Jahrgang, "2025");
  EXPECT_EQ(controls_->YearList()->currentItem()->text(), QStringLiteral("2025"));

  // A store that fails stops the command before anything is asked.
  controls_->StoreOptions = [] { return false; };
  const std::size_t asked = prompt_.Asked().size();
  QTest::mouseClick(controls_->CreateButton(), Qt::LeftButton);
  QTest::mouseClick(controls_->ChangeButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().size(), asked);
}

TEST_F(YearControlsTest, TheCalendarGridsEditorsAndRules) {
  // A day type entered in a row without date asks for the date.
  QWidget* editor = Edit(0, 1);
  auto* day_type = qobject_cast<QComboBox*>(editor);
  ASSERT_NE(day_type, nullptr);
  EXPECT_EQ(day_type->count(), 3);
  EXPECT_EQ(day_type->itemText(0), QString());
  EXPECT_EQ(day_type->itemText(2), QStringLiteral("Sondertag"));
  day_type->setCurrentIndex(1);
  // Queued before Commit, because storing the day type is what raises the message.
  prompt_.AnswerMessage();
  Commit(editor);
  EXPECT_EQ(Cell(0, 1), QStringLiteral("Feiertag"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Sie müssen noch ein Datum angeben."});
  // The current cell has moved to the date column, where the entry is missing.
  EXPECT_EQ(Grid().currentColumn(), 0);

  // The picker opens on 30 June and corrects a date outside the year.
  auto* date = qobject_cast<QDateEdit*>(Edit(0, 0));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->date(), QDate(2024, 6, 30));
  // Five days past the year's end: the commit pulls it back to the last valid day, 31.12.2024.
  date->setDate(QDate(2025, 1, 5));
  prompt_.AnswerMessage();
  Commit(date);
  EXPECT_EQ(Cell(0, 0), QStringLiteral("31.12.2024"));
  EXPECT_EQ(Messages().back(), "Das Datum war außerhalb der gültigen Spanne und wurde korrigiert.");
  date = qobject_cast<QDateEdit*>(Edit(0, 0));
  ASSERT_NE(date, nullptr);
  date->setDate(QDate(2024, 10, 3));
  Commit(date);
  EXPECT_EQ(Cell(0, 0), QStringLiteral("03.10.2024"));

  // The category is closed while a day type is set, and the other way round.
  EXPECT_EQ(Edit(0, 3), nullptr);
  // A double click on the day type empties it, which opens the category again.
  QTest::mouseDClick(Grid().viewport(), Qt::LeftButton, {}, Grid().visualItemRect(Grid().item(0, 1)).center());
  EXPECT_EQ(Cell(0, 1), QString());
  auto* category = qobject_cast<QComboBox*>(Edit(0, 3));
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->itemText(1), QStringLiteral("Tarifurlaub"));
  category->setCurrentIndex(2);
  Commit(category);
  EXPECT_EQ(Cell(0, 3), QStringLiteral("Sonderurlaub"));
  EXPECT_EQ(Edit(0, 1), nullptr);

  auto* credit = qobject_cast<QSpinBox*>(Edit(0, 4));
  ASSERT_NE(credit, nullptr);
  EXPECT_EQ(credit->minimum(), 0);
  EXPECT_EQ(credit->maximum(), 1000);
  EXPECT_EQ(credit->singleStep(), 5);
  credit->setValue(50);
  Commit(credit);
  EXPECT_EQ(Cell(0, 4), QStringLiteral("50"));

  const std::vector<TCalendarChange> rows = controls_->CalendarChanges()->Rows();
  // The day type was cleared, so the row comes back with date, category and credit alone.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Datum, TDate(year{2024} / October / 3));
  EXPECT_EQ(rows[0].TagKategorie, "Sonderurlaub");
  EXPECT_EQ(rows[0].Anrechnung, 50.0);
}

TEST_F(YearControlsTest, ApplyingTheGridMarksThirdOctoberEverywhere) {
  ui::TCalendarChangeGrid& changes = *controls_->CalendarChanges();
  // Fills the cells directly, past the editors, so no message about a missing date comes up and
  // one queued answer is enough.
  changes.StoreDate(0, QDate(2024, 10, 3));
  Grid().item(0, 1)->setText(QStringLiteral("Feiertag"));
  Grid().item(0, 2)->setText(QStringLiteral("Einheitstag"));
  prompt_.AnswerMessage();
  QTest::mouseClick(changes.ApplyButton(), Qt::LeftButton);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Bearbeitung beendet."});
  EXPECT_EQ(Y0Name(year{2024} / October / 3), "Einheitstag");
  // The change must reach the day table of both employees as well as Y0: column 2 arrives as
  // TagName, column 1 as TagArt.
  for (int employee : {1, 2}) {
    auto table = YearTable(DayTableName(employee));
    table->Open();
    ASSERT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(year{2024} / October / 3)), 0));
    EXPECT_EQ(table->FieldByName("TagName").AsString(), "Einheitstag");
    EXPECT_EQ(table->FieldByName("TagArt").AsString(), "Feiertag");
  }
}

}  // namespace
}  // namespace zazo::testing
