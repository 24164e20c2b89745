// The main window keeps the size it is made with while the time page is
// used as a user does: rows chosen, commands run, employees with long names
// switched in the header, and every page visited. Whatever a page shows, it
// fits the window; the window never widens to make room.
#include <QApplication>
#include <QLayout>
#include <sstream>

#include "apps/zazo/ui/employee_header.h"
#include "apps/zazo/ui/time_page.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

class MainWindowSizeTest : public ZazoUiTest {
 protected:
  void SetUp() override {
    ZazoUiTest::SetUp();
    Open({.Employees = 3});
    // Long names and a long model name: texts the header and the balance
    // box show.
    for (const char* login : {"ma2", "ma3"}) {
      ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant(login), 0));
      Dm().tblMA.Edit();
      Dm().tblMA.FieldByName("Name").SetAsString("Wolfeschlegelsteinhausenb");
      Dm().tblMA.FieldByName("Vorname").SetAsString("Maximiliane-Friederi");
      Dm().tblMA.Post();
    }
    Dm().tblModell.First();
    Dm().tblModell.Edit();
    Dm().tblModell.FieldByName("ModellName").SetAsString("Vollzeit verlaengerte Kernarbeitszeit N");
    Dm().tblModell.Post();
    Show();
    initial_ = window_->size();
  }
  TTimePage& Time() { return *static_cast<TTimePage*>(window_->Page(tabZeiten)); }
  void ClickRow(int row) {
    vedrix::qt::TDBGrid& grid = *Time().Grid();
    const QModelIndex index = grid.model()->index(row, 1);
    grid.scrollTo(index);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
  }
  void Click(const char* command) {
    QPushButton* button = Time().Command(QString::fromUtf8(command));
    ASSERT_NE(button, nullptr) << command;
    if (!button->isEnabled()) return;
    if (std::string(command) == "Rücksetzen") prompt_.AnswerConfirm(vedrix::qt::mrYes);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The window's size after `step`, with the minimum widths of the
  // widgets when it changed (which one asks for more room).
  void ExpectSameSize(const std::string& step) {
    QApplication::processEvents();
    if (window_->size() == initial_) return;
    std::ostringstream wider;
    for (QWidget* child : window_->findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      const int need = child->minimumSizeHint().width();
      if (need > 150 || (child->inherits("QGroupBox") && need > 0)) {
        wider << "\n  " << child->metaObject()->className() << " " << child->objectName().toStdString() << ": "
              << need;
      }
    }
    ADD_FAILURE() << "after " << step << " the window is " << window_->width() << " x " << window_->height()
                  << " in place of " << initial_.width() << " x " << initial_.height() << wider.str();
  }

  QSize initial_;
};

TEST_F(MainWindowSizeTest, TheTimePageInUseNeverWidensTheWindow) {
  EXPECT_EQ(initial_, QSize(1100, 720));
  TypeLogin("ma1", "chef");
  ASSERT_TRUE(window_->LoggedIn());
  ExpectSameSize("the login");
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  ExpectSameSize("the time page");

  TEmployeeHeader& header = *window_->EmployeeHeader();
  for (int employee : {1, 2, 0, 2}) {
    QTest::mouseClick(header.NameLabel(), Qt::LeftButton);
    ASSERT_TRUE(header.EmployeeSwitch()->isVisible());
    QTest::keyClick(header.EmployeeSwitch(), Qt::Key_Home);
    for (int i = 0; i < employee; ++i) QTest::keyClick(header.EmployeeSwitch(), Qt::Key_Down);
    ExpectSameSize("switching to employee " + std::to_string(employee + 1));
    for (int row : {0, 72, 73, 80, 200, 365}) {
      ClickRow(row);
      ExpectSameSize("row " + std::to_string(row));
    }
    for (const char* command : {"Standardeingabe", "Woche vor", "Krankentag", "Woche zurück", "Heute",
                                "Eingabe wie Vortag", "Rücksetzen"}) {
      Click(command);
      ExpectSameSize(command);
    }
  }
  for (int page = tabZeiten; page < kPageCount; ++page) {
    GoToPage(page);
    ExpectSameSize("page " + std::to_string(page));
    GoToPage(tabZeiten);
    ExpectSameSize("back on the time page from page " + std::to_string(page));
  }
  GoToPage(tabLogin);
  ClickLogout();
  ExpectSameSize("the logout");
}

}  // namespace
}  // namespace zazo::ui::testing
