// The year plan page and the grid export in the main window: entering
// "Jahresplan" after a login fills the plan of the logged-in employee, and
// the time page's export button opens the export pop-up.
#include <QMenu>
#include <QTest>

#include "apps/common/qt_test_app.h"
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

}  // namespace
}  // namespace zazo::ui::testing
