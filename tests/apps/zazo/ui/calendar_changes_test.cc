// The calendar-change grid of the options page as the administrator uses
// it in the window: a date typed into the date editor, a date that does not
// exist refused with a message, and columns wide enough for their editor
// and their headers (also the bold header of the current column).
#include "apps/zazo/ui/calendar_changes.h"

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyleOptionHeader>

#include "zazo_ui_fixture.h"

namespace zazo::ui::testing {
namespace {

class CalendarChangesTest : public ZazoUiTest {
 protected:
  void SetUp() override {
    ZazoUiTest::SetUp();
    Open();
    Show();
    TypeLogin("ma1", "chef");
    ASSERT_TRUE(window_->LoggedIn());
    GoToPage(tabOptions);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);
    for (QWidget* child : window_->Page(tabOptions)->findChildren<QWidget*>()) {
      if (auto* grid = dynamic_cast<TCalendarChangeGrid*>(child)) changes_ = grid;
    }
    ASSERT_NE(changes_, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  QTableWidget& Grid() { return *changes_->Grid(); }
  QString Cell(int row, int column) { return Grid().item(row, column)->text(); }
  // Opens the date editor of `row`: a click on the cell, then F2.
  QDateEdit* EditDate(int row) {
    const QRect cell = Grid().visualItemRect(Grid().item(row, 0));
    QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, cell.center());
    QTest::qWait(QApplication::doubleClickInterval() + 20);  // a click on the current cell may open it too
    const auto open_editor = [this]() -> QDateEdit* {
      for (QDateEdit* editor : Grid().findChildren<QDateEdit*>()) {
        if (editor->isVisible()) return editor;
      }
      return nullptr;
    };
    if (open_editor() == nullptr) QTest::keyClick(Grid().viewport(), Qt::Key_F2);
    QApplication::processEvents();
    return open_editor();
  }
  // Types into the open editor, after a click on its text, and commits.
  void Type(QDateEdit& editor, const char* typed) {
    QLineEdit& text = *editor.findChild<QLineEdit*>();
    QTest::mouseClick(&text, Qt::LeftButton, {}, QPoint(text.width() / 2, text.height() / 2));
    QTest::keyClicks(&editor, QString::fromLatin1(typed));
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::qWait(20);
  }

  TCalendarChangeGrid* changes_ = nullptr;
};

TEST_F(CalendarChangesTest, ADateThatDoesNotExistIsRefusedAndTheCellKeepsWhatItHeld) {
  QDateEdit* editor = EditDate(0);
  ASSERT_NE(editor, nullptr);
  Type(*editor, "15.05.2024");
  EXPECT_EQ(Cell(0, 0), "15.05.2024");
  // Over that date, and into an empty cell.
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    const QString held = Cell(row, 0);
    editor = EditDate(row);
    ASSERT_NE(editor, nullptr);
    prompt_.AnswerMessage();
    Type(*editor, "31.02.2024");
    ASSERT_FALSE(prompt_.Asked().empty());
    EXPECT_EQ(prompt_.Asked().back().Text, QString::fromUtf8("„31.02.2024“ ist kein gültiges Datum."));
    EXPECT_EQ(Cell(row, 0), held);
  }
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  EXPECT_EQ(changes_->Rows().size(), 1u);
}

TEST_F(CalendarChangesTest, TheDateEditorAndTheHeadersHaveTheRoomTheirTextsNeed) {
  QDateEdit* editor = EditDate(2);
  ASSERT_NE(editor, nullptr);
  QLineEdit& text = *editor->findChild<QLineEdit*>();
  EXPECT_EQ(text.text(), "30.06.2024");
  // The whole date shows beside the editor's button.
  EXPECT_GE(editor->width(), editor->sizeHint().width());
  const int room = text.contentsRect().width() - text.textMargins().left() - text.textMargins().right() -
                   4;  // the line edit's own margin of 2 pixels on either side
  EXPECT_GE(room, text.fontMetrics().horizontalAdvance(text.text()));
  QTest::keyClick(editor, Qt::Key_Escape);
  // Every header fits its column, in the bold font of the current column's
  // header too ("Tag-Bezeichnung" selected).
  Grid().setCurrentCell(0, 2);
  QHeaderView& header = *Grid().horizontalHeader();
  QFont bold = header.font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  for (int c = 0; c < header.count(); ++c) {
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.rect = QRect(0, 0, header.sectionSize(c), header.height());
    option.section = c;
    option.text = header.model()->headerData(c, Qt::Horizontal).toString();
    const QRect label = header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
    EXPECT_LE(metrics.horizontalAdvance(option.text), label.width())
        << option.text.toStdString() << " in " << header.sectionSize(c) << " pixels";
  }
}

}  // namespace
}  // namespace zazo::ui::testing
