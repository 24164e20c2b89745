// The employees, models and options pages and the shown-employee header as
// the main window shows them: reached by their tabs after an administrator's
// login, posting or storing when they are left, and the password change
// opened from the login page.
#include <QApplication>
#include <QTimer>

#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/models_page.h"
#include "apps/zazo/ui/options_page.h"
#include "apps/zazo/ui/password_dialog.h"
#include "apps/zazo/ui/print_page.h"
#include "apps/common/dataset_grid.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

class MainWindowPagesTest : public ZazoUiTest {
 protected:
  template <typename Page>
  Page& PageAt(int index) {
    return dynamic_cast<Page&>(*window_->Page(index));
  }
  template <typename Read>
  void Stored(const std::string& name, Read read) {
    vedrix::TVEDRIXTable table;
    table.SetSessionName(std::string(kSessionName));
    table.SetDatabaseName(std::string(kDatabaseName));
    table.SetTableName(name);
    table.Open();
    read(table);
  }
};

TEST_F(MainWindowPagesTest, TheAdministratorsPagesPostAndStoreWhenTheyAreLeft) {
  Open();
  Show();
  TEmployeeHeader& header = *window_->EmployeeHeader();
  EXPECT_EQ(header.NameLabel()->text(), "keiner");
  TypeLogin("ma1", "chef");
  ASSERT_EQ(PageStates(), "EEEEEE");
  EXPECT_EQ(header.NameLabel()->text(), "Mitarbeiter 1, Vorname 1 - 2024");

  // Employees: the finder and a pending edit, posted when the page is left.
  GoToPage(tabMA);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabMA);
  auto& employees = PageAt<TEmployeesPage>(tabMA);
  QTest::keyClicks(employees.Finder(), "3");
  EXPECT_EQ(employees.Grid()->model()->rowCount(), 1);
  EXPECT_EQ(header.NameLabel()->text(), "Mitarbeiter 3, Vorname 3 - 2024");
  employees.Finder()->clear();
  EXPECT_EQ(employees.Grid()->model()->rowCount(), 3);
  QTest::keyClicks(employees.FirstNameEdit(), "a");
  ASSERT_EQ(Dm().tblMA.State(), vedrix::TDataSetState::dsEdit);
  GoToPage(tabModelle);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabModelle);
  EXPECT_EQ(Dm().tblMA.State(), vedrix::TDataSetState::dsBrowse);

  // Models: a new name, posted when the page is left.
  auto& models = PageAt<TModelsPage>(tabModelle);
  EXPECT_EQ(models.Grid()->model()->rowCount(), 1);
  QTest::keyClicks(models.NameEdit(), " 40");
  GoToPage(tabOptions);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);
  Stored("modell", [](auto& t) { EXPECT_EQ(t.FieldByName("ModellName").AsString(), "Vollzeit 40"); });

  // Options: shown on entering, stored on leaving.
  auto& options = PageAt<TOptionsPage>(tabOptions);
  EXPECT_TRUE(options.ExportAllowed()->isChecked());
  // On the box itself (a wide check box takes clicks on box and text only).
  QTest::mouseClick(options.LoginSkip(), Qt::LeftButton, {}, QPoint(6, options.LoginSkip()->height() / 2));
  options.State()->setCurrentIndex(-1);
  GoToPage(tabZeiten);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_TRUE(Dm().Defs().App.LoginSkip);
  Stored("db", [](auto& t) {
    EXPECT_TRUE(t.FieldByName("LoginSkip").AsBoolean());
    EXPECT_EQ(t.FieldByName("BLand").AsInteger(), -1);
  });

  ClickLogout();
  EXPECT_EQ(header.NameLabel()->text(), "keiner");
  EXPECT_EQ(PageStates(), "---hhh");
}

// The pages are made when first shown or asked for: a page made after a
// login, a logout or an administrator's login shows what it would have shown
// had it been made with the window, and an employee's first login shows no
// administrator's controls (the employee list of the print page).
TEST_F(MainWindowPagesTest, APageMadeLaterCatchesUpOnLoginAndAdministrator) {
  Open();
  Show();
  auto admin_grid = [this] {
    return PageAt<TPrintPage>(tabPrint).findChild<vedrix::qt::TDBGrid*>(QStringLiteral("grdMitarbeiter"));
  };
  TypeLogin("ma2", "pw2");
  ASSERT_EQ(PageStates(), "EEEhhh");
  GoToPage(tabPrint);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabPrint);
  EXPECT_FALSE(admin_grid()->isVisible());
  ClickLogout();

  // The models page, first made after an administrator's login and a logout.
  TypeLogin("ma1", "chef");
  ASSERT_EQ(PageStates(), "EEEEEE");
  // Asked for before it is shown: the employees page shows the logged-in one.
  EXPECT_EQ(PageAt<TEmployeesPage>(tabMA).NameEdit()->text(), "Mitarbeiter 1");
  GoToPage(tabPrint);
  EXPECT_TRUE(admin_grid()->isVisible());
  GoToPage(tabModelle);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabModelle);
  auto& models = PageAt<TModelsPage>(tabModelle);
  EXPECT_TRUE(models.isVisible());
  EXPECT_EQ(models.Grid()->model()->rowCount(), 1);
  ClickLogout();
  EXPECT_EQ(PageStates(), "---hhh");
}

TEST_F(MainWindowPagesTest, ARefusedModelKeepsTheModelsPage) {
  Open();
  Show();
  TypeLogin("ma1", "chef");
  GoToPage(tabModelle);
  auto& models = PageAt<TModelsPage>(tabModelle);
  models.NameEdit()->clear();
  QTest::keyClicks(models.NameEdit(), "x");
  models.Day(0).End->setFocus();
  QTest::keyClick(models.Day(0).End, Qt::Key_X);
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  GoToPage(tabMA);
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabModelle);
  EXPECT_EQ(Dm().tblModell.State(), vedrix::TDataSetState::dsEdit);
  ASSERT_FALSE(prompt_.Asked().empty());
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Title.toStdString(), "Unvollständige Eingabe");
}

TEST_F(MainWindowPagesTest, PasswortAendernOpensThePasswordChange) {
  Open();
  window_->PasswordChange = [this] { ShowPasswordChange(*context_, window_.get()); };
  Show();
  TypeLogin("ma2", "pw2");
  ASSERT_TRUE(window_->LoginPage()->btnPasswortAendern()->isEnabled());
  QTimer::singleShot(0, [] {
    auto* dialog = dynamic_cast<TPasswordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->OldEdit(), "pw2");
    QTest::keyClicks(dialog->NewEdit(), "anders");
    QTest::keyClicks(dialog->AgainEdit(), "anders");
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
  });
  QTest::mouseClick(window_->LoginPage()->btnPasswortAendern(), Qt::LeftButton);
  EXPECT_EQ(Dm().tblMA.FieldByName("LoginName").AsString(), "ma2");
  EXPECT_EQ(Dm().tblMA.FieldByName("LoginPasswort").AsString(), "anders");
}

}  // namespace
}  // namespace zazo::ui::testing
