// The rig of zazo's window tests: the data-layer rig (scratch folder, fixed
// clock, scripted prompt) with a data root of three employees (ma1 the
// administrator) and the main window on it, on the offscreen platform. The
// passwords: ma1 "chef", ma2 "pw2", ma3 none.
#pragma once

#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/qt_test_app.h"
#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/zazo_data_fixture.h"
#include "apps/zazo/ui/main_window.h"
#include "engine/components/vedrix_engine.h"

namespace zazo::ui::testing {

using vedrix::qt::TAskedPrompt;
using vedrix::qt::TPromptKind;

class ZazoUiTest : public zazo::testing::ZazoDataTest {
 protected:
  void TearDown() override {
    window_.reset();
    context_.reset();
    ZazoDataTest::TearDown();
  }

  // Builds the data root of the clock's year and makes the window on it
  // (not shown yet), with the passwords of the rig.
  void Open(TDataRootPlan plan = {.Employees = 3}) {
    BuildRoot(plan);
    OpenWindow(plan.Employees);
  }
  // The two halves of Open: the data root with its zazo.ini, then the window
  // on it.
  void BuildRoot(TDataRootPlan plan = {.Employees = 3}) {
    plan.Folder = root_;
    plan.Year = clock_.CurrentYear();
    BuildDataRoot(plan);
    std::ofstream(home_ + "zazo.ini", std::ios::binary) << "[Main]\r\nPath=" << root_ << "\r\n";
  }
  void OpenWindow(int employees = 3) {
    dm_ = std::make_unique<Tdm>(defs_, prompt_, clock_);
    context_ = std::make_unique<TUiContext>(TUiContext{*dm_, prompt_, clock_});
    window_ = std::make_unique<TfrmMain>(*context_, TStartOptions{home_, temp_.Path()});
    ASSERT_EQ(window_->StartResult(), TStartResult::Running);
    window_->PasswordChange = [this] { password_changes_.push_back(Dm().tblMA.FieldByName("LoginName").AsString()); };
    SetPassword("ma1", "chef");
    if (employees >= 2) SetPassword("ma2", "pw2");
  }
  void Show() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void SetPassword(const char* login, const char* password) {
    ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant(login), 0));
    Dm().tblMA.Edit();
    Dm().tblMA.FieldByName("LoginPasswort").SetAsString(password);
    Dm().tblMA.Post();
  }
  // Types name and password into the login page and presses the button.
  void TypeLogin(const QString& name, const QString& password) {
    TLoginPage& page = *window_->LoginPage();
    page.edLoginName()->clear();
    page.edPasswort()->clear();
    QTest::keyClicks(page.edLoginName(), name);
    QTest::keyClicks(page.edPasswort(), password);
    QTest::mouseClick(page.btnLogIn(), Qt::LeftButton);
  }
  void ClickLogout() { QTest::mouseClick(window_->LoginPage()->btnLogIn(), Qt::LeftButton); }
  // Which of pages 1..6 the user can reach: "E" enabled and visible, "-"
  // disabled, "h" hidden.
  std::string PageStates() const {
    std::string states;
    for (int i = 1; i < kPageCount; ++i) {
      QTabWidget& pages = *window_->PageControl();
      states += !pages.isTabVisible(i) ? 'h' : pages.isTabEnabled(i) ? 'E' : '-';
    }
    return states;
  }
  // Goes to page `index` as a click on its tab does.
  void GoToPage(int index) {
    QTabBar* bar = window_->PageControl()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }

  std::unique_ptr<TUiContext> context_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<std::string> password_changes_;  // login names offered a password
};

}  // namespace zazo::ui::testing
