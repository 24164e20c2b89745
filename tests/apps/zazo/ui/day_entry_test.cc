// What the main window shows of numbers and refuses of entries, through its
// widgets as an employee and an administrator use them: a pause that
// outlasts the working time is refused at the post and keeps the row in
// edit; every number on every page reads with a decimal comma.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <optional>

#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/ui/time_page.h"
#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

using vedrix::qt::mrOk;
using vedrix::qt::TNavigateBtn;

class DayEntryTest : public ZazoUiTest {
 protected:
  void SetUp() override {
    ZazoUiTest::SetUp();
    Open();
    Show();
  }
  void LoginAndShowTimes(const QString& name, const QString& password) {
    TypeLogin(name, password);
    ASSERT_TRUE(window_->LoggedIn());
    GoToPage(tabZeiten);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  }
  TTimePage& Time() { return *static_cast<TTimePage*>(window_->Page(tabZeiten)); }
  // Chooses the row of `day` March 2024 in the grid as a click does.
  void ClickDay(unsigned day) {
    vedrix::qt::TDBGrid& grid = *Time().Grid();
    const QModelIndex index = grid.model()->index(static_cast<int>(31 + 29 + day - 1), 1);
    grid.scrollTo(index);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
    ASSERT_EQ(CurrentDay(Dm()), (TDate{std::chrono::year{2024} / std::chrono::March / day}));
  }
  void Click(const char* command) {
    QPushButton* button = Time().Command(QString::fromUtf8(command));
    ASSERT_NE(button, nullptr) << command;
    ASSERT_TRUE(button->isEnabled()) << command;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Types `text` over the whole of a spin box, as a user selects and types.
  static void TypeOver(QAbstractSpinBox& box, const QString& text) {
    box.setFocus();
    box.selectAll();
    QTest::keyClicks(&box, text);
  }
  bool Editing() { return Dm().tblCurr.State() == vedrix::TDataSetState::dsEdit; }
  // The stored value of `field` on `day` March 2024 (read through a table
  // of its own); empty when null.
  std::optional<double> Stored(unsigned day, const char* field) {
    vedrix::TVEDRIXTable table;
    table.SetSessionName(std::string(kSessionName));
    table.SetDatabaseName(std::string(kDatabaseName));
    table.SetTableName(Dm().tblCurr.TableName());
    table.Open();
    EXPECT_TRUE(table.Locate("TagID", vedrix::TVariant(static_cast<int>(31 + 29 + day)), 0));
    const vedrix::TField& f = table.FieldByName(field);
    if (f.IsNull()) return std::nullopt;
    return f.AsFloat();
  }
};

// 02:00 to 08:00 with a pause of 600 minutes would store -4 hours worked.
TEST_F(DayEntryTest, APauseLongerThanTheWorkIsRefusedAndTheRowStaysInEdit) {
  LoginAndShowTimes("ma2", "pw2");
  ClickDay(13);
  Click("Standardeingabe");  // 08:00-16:30, 30 minutes' pause: stored
  ASSERT_EQ(Stored(13, "Pause1"), 30.0);
  const std::optional<double> worked = Stored(13, "IstArbeitszeit");
  const QString balance = Time().BalanceLabel("SaldoWoche")->text();

  TypeOver(*Time().sePause1(), "600");
  EXPECT_TRUE(Editing());
  prompt_.AnswerTaskDialog(mrOk);
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  ASSERT_EQ(prompt_.Asked().size(), 1u);
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Icon, vedrix::qt::TTaskDialogIcon::tdiError);
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Title, "Unrichtige Eingabe");
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction, "Pause länger als Arbeitszeit!");
  // The row keeps what was typed, in edit; nothing of it is stored.
  EXPECT_TRUE(Editing());
  EXPECT_EQ(Time().sePause1()->value(), 600);
  EXPECT_EQ(Stored(13, "Pause1"), 30.0);
  EXPECT_EQ(Stored(13, "IstArbeitszeit"), worked);
  EXPECT_EQ(Time().BalanceLabel("SaldoWoche")->text(), balance);

  // Leaving the page tries the post again: refused, the page stays.
  prompt_.AnswerTaskDialog(mrOk);
  GoToPage(tabYear);
  EXPECT_EQ(window_->PageControl()->currentIndex(), tabZeiten);
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Instruction, "Pause länger als Arbeitszeit!");

  // A pause that fits (all of the 8.5 hours but one) is stored.
  TypeOver(*Time().sePause1(), "509");
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Stored(13, "Pause1"), 509.0);
  EXPECT_EQ(Stored(13, "IstArbeitszeit"), 0.02);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// Every number a page shows, enabled or greyed, in an edit, a spin box, a
// combo box, a label or a grid cell, reads with a decimal comma: a number
// with a single point ("8.00") is a number in the wrong form (dates, with
// two points, are not).
TEST_F(DayEntryTest, EveryNumberOnEveryPageReadsWithADecimalComma) {
  static const QRegularExpression point(QStringLiteral("(?<![\\d.])\\d+\\.\\d+(?![\\d.])"));
  std::vector<std::string> wrong;
  const auto look = [&](const std::string& where, const QString& text) {
    if (point.match(text).hasMatch()) wrong.push_back(where + ": " + text.toStdString());
  };
  const auto look_at_page = [&](const std::string& who, int index) {
    GoToPage(index);
    ASSERT_EQ(window_->PageControl()->currentIndex(), index);
    QWidget& page = *window_->PageControl()->currentWidget();
    const std::string where = who + " page " + std::to_string(index);
    for (QLabel* label : page.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&page)) look(where + " label " + label->objectName().toStdString(), label->text());
    }
    for (QAbstractSpinBox* box : page.findChildren<QAbstractSpinBox*>()) {
      if (box->isVisibleTo(&page)) look(where + " box " + box->objectName().toStdString(), box->text());
    }
    for (QLineEdit* edit : page.findChildren<QLineEdit*>()) {
      if (edit->isVisibleTo(&page)) look(where + " edit " + edit->objectName().toStdString(), edit->text());
    }
    for (QComboBox* combo : page.findChildren<QComboBox*>()) {
      if (combo->isVisibleTo(&page)) look(where + " combo " + combo->objectName().toStdString(), combo->currentText());
    }
    for (QAbstractItemView* view : page.findChildren<QAbstractItemView*>()) {
      QAbstractItemModel* model = view->model();
      if (model == nullptr || !view->isVisibleTo(&page)) continue;
      for (int row = 0; row < std::min(model->rowCount(), 80); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
          look(where + " cell", model->data(model->index(row, column)).toString());
        }
      }
    }
  };

  // ma2 as employee on a day with times, a target and a pause, and a day
  // of fractional hours (7,75 worked, -0,25 balance).
  LoginAndShowTimes("ma2", "pw2");
  ClickDay(12);
  Click("Standardeingabe");
  TypeOver(*Time().sePause1(), "45");
  QTest::mouseClick(Time().Navigator()->Button(TNavigateBtn::nbPost), Qt::LeftButton);
  ASSERT_EQ(Stored(12, "IstArbeitszeit"), 7.75);
  ClickDay(13);
  Click("Standardeingabe");
  EXPECT_FALSE(Time().seTagesSoll()->isEnabled());
  EXPECT_EQ(Time().seTagesSoll()->text(), "8,00");
  EXPECT_EQ(Time().seAnrechnung()->text(), "100 %");
  for (int index : {tabZeiten, tabYear, tabPrint}) look_at_page("ma2", index);
  GoToPage(tabLogin);
  ClickLogout();

  // ma1 as administrator on the same kind of day, every page.
  LoginAndShowTimes("ma1", "chef");
  ClickDay(13);
  Click("Standardeingabe");
  EXPECT_TRUE(Time().seTagesSoll()->isEnabled());
  EXPECT_EQ(Time().seTagesSoll()->text(), "8,00");
  for (int index : {tabZeiten, tabYear, tabPrint, tabMA, tabModelle, tabOptions}) look_at_page("ma1", index);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

}  // namespace
}  // namespace zazo::ui::testing
