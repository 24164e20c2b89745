// The rig of the page and dialog tests: the data-layer rig (a data root
// from the builder, a fixed clock, the scripted prompt, the data module), a
// started year with the shown-employee handler attached, and the page
// context over them. Runs on the offscreen platform.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/zazo_data_fixture.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::testing {

class ZazoPagesTest : public ZazoDataTest {
 protected:
  void TearDown() override {
    context_.reset();
    ZazoDataTest::TearDown();
  }
  // Builds `plan`, starts the program on it and shows the first employee
  // (as a login does); the user is an administrator unless `admin` is false.
  void StartYear(TDataRootPlan plan = {}, bool admin = true) {
    Build(std::move(plan));
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    defs_.User.UserIsAdmin = admin;
  }
  ui::TUiContext& Context() {
    if (!context_) context_ = std::make_unique<ui::TUiContext>(ui::TUiContext{Dm(), prompt_, clock_});
    return *context_;
  }
  TZazoTable& Ma() { return Dm().tblMA; }
  void Go(int employee) { ASSERT_TRUE(Ma().Locate("MitarbeiterID", vedrix::TVariant(employee), 0)); }
  // A row of the stored table `name`, read through a table of its own.
  template <typename Read>
  void Stored(const std::string& name, const char* key, int id, Read read) {
    auto table = YearTable(name);
    table->Open();
    ASSERT_TRUE(table->Locate(key, vedrix::TVariant(id), 0));
    read(*table);
  }
  // Runs `act` on the modal dialog once it is shown (call before the
  // command that opens it).
  static void WhenModal(std::function<void(QWidget& dialog)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr) {
        ADD_FAILURE() << "no modal dialog";
        return;
      }
      act(*dialog);
    });
  }
  // The texts of the messages asked so far.
  std::vector<QString> MessageTexts() const {
    std::vector<QString> texts;
    for (const TAskedPrompt& asked : prompt_.Asked()) {
      if (asked.Kind == TPromptKind::pkMessage) texts.push_back(asked.Text);
    }
    return texts;
  }

  std::unique_ptr<ui::TUiContext> context_;
};

}  // namespace zazo::testing
