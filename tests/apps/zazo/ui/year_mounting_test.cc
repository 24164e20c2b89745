// The year parts in the main window: entering "Jahresplan" after a login
// fills the plan of the logged-in employee, the time page's export button
// opens the export pop-up, and the options page's year controls create a
// year with the state its combo shows and switch to it, logging the user
// out.
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <filesystem>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/ui/year_controls.h"
#include "apps/zazo/ui/year_page.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

TEST_F(ZazoUiTest, EnteringTheYearPlanShowsTheLoggedInEmployeesYear) {
  Open();
  Show();
  TypeLogin("ma1", "chef");
  auto* page = dynamic_cast<TYearPage*>(window_->Page(tabYear));
  ASSERT_NE(page, nullptr);
  GoToPage(tabZeiten);
  GoToPage(tabYear);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabYear);
  EXPECT_EQ(page->Grid()->item(0, 0)->text(), QStringLiteral("Mo"));
  EXPECT_EQ(page->Grid()->item(0, 0)->data(Qt::UserRole).toInt(), 1);
  EXPECT_EQ(page->PrintTexts().Title, QStringLiteral("Mitarbeiter 1, Vorname 1"));
  // Today's week was located on the way to the time page: the plan focuses
  // today, 15 March.
  EXPECT_EQ(page->Grid()->currentRow(), 2);
  EXPECT_EQ(page->Grid()->currentColumn(), 14);
}

TEST_F(ZazoUiTest, TheTimePagesExportButtonOpensTheExportPopup) {
  Open();
  Show();
  TypeLogin("ma1", "chef");
  GoToPage(tabZeiten);
  QPushButton* button = window_->findChild<QPushButton*>(QStringLiteral("btnExport"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Export");
  ASSERT_TRUE(button->isVisible());
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  QMenu* popup = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) popup = menu;
  }
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->actions().size(), 2);
  EXPECT_EQ(popup->actions()[0]->text(), QStringLiteral("Export XLS"));
  EXPECT_EQ(popup->actions()[1]->text(), QStringLiteral("Export CSV"));
  popup->hide();
}

TEST_F(ZazoUiTest, TheOptionsPageHoldsTheYearControlsAndASwitchLogsOut) {
  Open();
  std::filesystem::create_directories(root_ + "2023");
  Show();
  TypeLogin("ma1", "chef");
  GoToPage(tabOptions);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);
  TYearControls* controls = YearControlsOf(*window_->Page(tabOptions));
  ASSERT_TRUE(controls->isVisible());
  ASSERT_EQ(controls->YearList()->count(), 2);
  EXPECT_EQ(controls->YearList()->currentItem()->text(), QStringLiteral("2024"));
  EXPECT_EQ(controls->NewYear()->currentText(), QStringLiteral("2025"));

  // Next year made through the page (with the state its combo shows), then
  // switched to: the user is logged out and the login page shown.
  window_->findChild<QComboBox*>(QStringLiteral("cbxBLand"))->setCurrentIndex(12);
  prompt_.AnswerConfirm(vedrix::qt::mrYes);
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  prompt_.AnswerMessage();
  QTest::mouseClick(controls->CreateButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked()[0].Text.toStdString(), "Kalender für dieses Bundesland berechnen: Sachsen? ");
  ASSERT_EQ(controls->YearList()->count(), 3);
  controls->YearList()->setCurrentRow(2);
  prompt_.AnswerConfirm(vedrix::qt::mrYes);
  QTest::mouseClick(controls->ChangeButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  EXPECT_EQ(defs_.App.Jahrgang, "2025");
  EXPECT_FALSE(window_->LoggedIn());
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabLogin);
  // Leaving the options page stored the new year's own options into it.
  EXPECT_EQ(Dm().tblDB.FieldByName("BLand").AsInteger(), 12);
}

}  // namespace
}  // namespace zazo::ui::testing
