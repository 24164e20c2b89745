// What the time page shows where, as an employee and as an administrator:
// the current day and its week in view after every move to a day, "Tag"
// and "Datum" in view when the grid scrolls right, texts that fit their
// columns, groups that keep their places whatever their texts say, and
// the day shown before a refused "Erstellen" shown again after it.
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <filesystem>

#include "apps/zazo/ui/time_grid.h"
#include "apps/zazo/ui/year_controls.h"
#include "time_page_fixture.h"

namespace zazo::ui::testing {
namespace {

using std::chrono::December;
using std::chrono::February;
using std::chrono::January;

struct TUser {
  const char* Name;
  const char* Password;
};
constexpr TUser kUsers[] = {{"ma2", "pw2"}, {"ma1", "chef"}};  // an employee, the administrator

TDate NextDay(TDate date) { return TDate{std::chrono::sys_days{date} + std::chrono::days{1}}; }

int RowOf(TDate date) {
  return static_cast<int>(
      (std::chrono::sys_days{date} - std::chrono::sys_days{date.year() / std::chrono::January / 1}).count());
}

class TimePageViewTest : public TimePageTest {
 protected:
  void Logout() {
    GoToPage(tabLogin);
    ASSERT_EQ(window_->PageControl()->currentIndex(), tabLogin);
    ClickLogout();
  }
  // The row of `date` is the current, selected row, and it and every day of
  // its week (within the year) lie whole inside the grid's viewport.
  void ExpectWeekInView(TDate date) {
    QApplication::processEvents();
    vedrix::qt::TDBGrid& grid = *Time().Grid();
    const int row = RowOf(date);
    EXPECT_EQ(CurrentDay(Dm()), date);
    EXPECT_EQ(grid.currentIndex().row(), row);
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(row, {}));
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{date}}.iso_encoding();
    const int first = std::max(0, row - static_cast<int>(weekday - 1));
    const int last = std::min(grid.model()->rowCount() - 1, row + static_cast<int>(7 - weekday));
    const QRect view = grid.viewport()->rect();
    for (int r = first; r <= last; ++r) {
      const QRect cell = grid.visualRect(grid.model()->index(r, 1));
      EXPECT_TRUE(view.contains(cell)) << "row " << r << " of the week of row " << row << " at y " << cell.y()
                                       << ", the viewport " << view.height() << " pixels high";
    }
  }
  // The texts of a column as drawn: none is cut.
  void ExpectColumnTextsWhole(int column) {
    vedrix::qt::TDBGrid& grid = *Time().Grid();
    QStyleOptionViewItem option;
    option.initFrom(grid.viewport());
    const QFontMetrics metrics(grid.font());
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    for (int row = 0; row < grid.model()->rowCount(); ++row) {
      const QString text = TimeGridCellText(column, grid.model()->index(row, column).data().toString());
      if (text.isEmpty()) continue;
      EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, grid.columnWidth(column))
          << text.toStdString() << " in column " << column;
    }
  }
};

TEST_F(TimePageViewTest, TheCurrentDayAndItsWeekAreInViewAfterEveryMoveToADay) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    ExpectWeekInView(Day(15));  // today, on entering the page
    ClickDay(Day(1, February));
    Click("Heute");
    ExpectWeekInView(Day(15));
    Click("Woche vor");
    ExpectWeekInView(Day(21));
    Click("Woche zurück");
    ExpectWeekInView(Day(14));
    Logout();
  }
  // Today a Saturday in December, its week running to Sunday the 15th. In
  // December every administrator's login and every logout remind of next
  // year.
  clock_.Set(Day(14, December));
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    if (std::string(user.Name) == "ma1") prompt_.AnswerMessage();
    LoginAndShowTimes(user.Name, user.Password);
    ExpectWeekInView(Day(14, December));
    ClickDay(Day(2, January));
    Click("Heute");
    ExpectWeekInView(Day(14, December));
    Click("Woche vor");
    ExpectWeekInView(Day(19, December));
    Click("Woche vor");
    ExpectWeekInView(Day(26, December));
    Click("Woche vor");
    ExpectWeekInView(Day(30, December));
    prompt_.AnswerMessage();
    Logout();
  }
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

TEST_F(TimePageViewTest, TagAndDatumStayInViewWhenTheGridScrollsRight) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    vedrix::qt::TDBGrid& grid = *Time().Grid();
    ClickDay(Day(13));
    // Dragged to the balance columns.
    QScrollBar& bar = *grid.horizontalScrollBar();
    ASSERT_GT(bar.maximum(), 0);
    bar.setValue(bar.maximum());
    QApplication::processEvents();
    const QRect view = grid.viewport()->geometry();
    const QRect saldo = grid.visualRect(grid.model()->index(RowOf(Day(13)), 15));
    ASSERT_TRUE(grid.viewport()->rect().contains(saldo));
    // A view of the same rows at the viewport's left edge shows "Tag" and
    // "Datum" over the columns scrolled beneath it.
    auto* fixed = grid.findChild<QTableView*>(QStringLiteral("FixedColumns"));
    ASSERT_NE(fixed, nullptr);
    ASSERT_TRUE(fixed->isVisible());
    EXPECT_EQ(fixed->geometry().left(), view.left());
    EXPECT_GE(fixed->geometry().bottom(), view.bottom());
    QStringList headers;
    for (int c = 0; c < fixed->model()->columnCount(); ++c) {
      if (!fixed->isColumnHidden(c)) headers << fixed->model()->headerData(c, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers.join("|"), "Tag|Datum");
    EXPECT_EQ(fixed->width(), grid.columnWidth(0) + grid.columnWidth(1));
    EXPECT_LE(fixed->geometry().right(), view.left() + saldo.left());  // the figures stay beside it
    // The same rows: the first shown, the current row marked.
    EXPECT_EQ(fixed->rowAt(0), grid.rowAt(0));
    EXPECT_TRUE(fixed->selectionModel()->isRowSelected(RowOf(Day(13)), {}));
    const QModelIndex date = fixed->model()->index(RowOf(Day(14)), 1);
    EXPECT_EQ(date.data().toString(), "14.03.2024");
    // A click on a date there chooses the day.
    QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, fixed->visualRect(date).center());
    EXPECT_EQ(CurrentDay(Dm()), Day(14));
    // Scrolled down, both follow.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->value() + 30);
    QApplication::processEvents();
    EXPECT_EQ(fixed->rowAt(0), grid.rowAt(0));
    Logout();
  }
}

TEST_F(TimePageViewTest, HolidayNamesAndCategoriesFitTheirColumns) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    ExpectColumnTextsWhole(3);
    ExpectColumnTextsWhole(4);
    ClickDay(Day(13));
    Click("Sonderurlaub");
    ClickDay(Day(12));
    prompt_.AnswerInput(QString::fromUtf8("Betriebsausflug Nord"));
    Click("Feiertag");
    QTest::qWait(20);
    ExpectColumnTextsWhole(4);
    ExpectColumnTextsWhole(5);
    Logout();
  }
}

// A click on the last row of the grid, shown only in part (on a time
// column, or on "Tag" or "Datum" of the columns that stay in view), makes
// that day the highlighted row and the day every command works on, however
// the grid scrolls to show it whole; a key moves both together.
TEST_F(TimePageViewTest, TheHighlightedRowIsAlwaysTheDayTheCommandsWorkOn) {
  LoginAndShowTimes();
  vedrix::qt::TDBGrid& grid = *Time().Grid();
  QApplication::processEvents();
  // A viewport of whole rows and half a row.
  const int row_height = grid.rowHeight(0);
  const int rest = grid.viewport()->height() % row_height;
  window_->resize(window_->width(), window_->height() + (row_height / 2 - rest));
  QApplication::processEvents();
  ASSERT_EQ(grid.viewport()->height() % row_height, row_height / 2);
  const int whole_rows = grid.viewport()->height() / row_height;
  const auto expect_highlighted = [&](TDate date) {
    QApplication::processEvents();
    const int row = RowOf(date);
    EXPECT_EQ(CurrentDay(Dm()), date);
    EXPECT_EQ(grid.currentIndex().row(), row);
    const QModelIndexList selected = grid.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    const auto date_of = [](const QModelIndex& index) {
      return index.siblingAtColumn(1).data().toString().toStdString();
    };
    EXPECT_EQ(selected[0].row(), row) << "highlighted " << date_of(selected[0]) << ", current "
                                      << date_of(grid.currentIndex());
  };
  struct TClick {
    const char* Where;
    QAbstractItemView* View;
    int Column;
    TDate Date;  // the half-shown day clicked: a weekday before a weekday
  };
  const TClick clicks[] = {{"Arbeits Beginn", &grid, 6, Day(21)},
                           {"Datum", grid.FixedView(), 1, Day(12)},
                           {"Tag", grid.FixedView(), 0, Day(26)}};
  for (const TClick& click : clicks) {
    SCOPED_TRACE(click.Where);
    ASSERT_NE(click.View, nullptr);
    grid.verticalScrollBar()->setValue(RowOf(click.Date) - whole_rows);
    QApplication::processEvents();
    const QRect cell = click.View->visualRect(grid.model()->index(RowOf(click.Date), click.Column));
    const int bottom = click.View->viewport()->height();
    ASSERT_LT(cell.top(), bottom);
    ASSERT_GT(cell.bottom(), bottom - 1);  // shown in part
    QTest::mouseClick(click.View->viewport(), Qt::LeftButton, {}, QPoint(cell.center().x(), (cell.top() + bottom) / 2));
    expect_highlighted(click.Date);
    Click("Standardeingabe");
    EXPECT_EQ(Stored(click.Date).Record.Arbeitsbeginn, TTimeOfDay{8 * 3600000});
    EXPECT_EQ(Stored(NextDay(click.Date)).Record.Arbeitsbeginn, std::nullopt);
    expect_highlighted(click.Date);
    QTest::keyClick(&grid, Qt::Key_Down);
    expect_highlighted(NextDay(click.Date));
  }
}

// A refused "Erstellen" (the state not confirmed, the year there already)
// brings the time page back on the day shown before.
TEST_F(TimePageViewTest, AfterARefusedErstellenTheTimePageShowsTheDayShownBefore) {
  LoginAndShowTimes("ma1", "chef");
  ClickDay(Day(20, std::chrono::May));
  GoToPage(tabOptions);
  ASSERT_EQ(window_->PageControl()->currentIndex(), tabOptions);
  TYearControls& years = *YearControlsOf(*window_->Page(tabOptions));
  prompt_.AnswerConfirm(vedrix::qt::mrNo);
  QTest::mouseClick(years.CreateButton(), Qt::LeftButton);
  GoToPage(tabZeiten);
  ExpectWeekInView(Day(20, std::chrono::May));
  // The year there already.
  ClickDay(Day(7, std::chrono::August));
  GoToPage(tabOptions);
  std::filesystem::create_directories(root_ + "2025");
  ASSERT_EQ(years.NewYear()->currentText(), "2025");
  prompt_.AnswerConfirm(vedrix::qt::mrYes);
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  QTest::mouseClick(years.CreateButton(), Qt::LeftButton);
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Instruction, "Eine Datenbank für dieses Jahr existiert bereits!");
  GoToPage(tabZeiten);
  ExpectWeekInView(Day(7, std::chrono::August));
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

// The page's groups and its grid keep their places whatever their texts
// say: a month with a long name, a model with a long name. Every text
// still shows whole, the model's name on its lines.
TEST_F(TimePageViewTest, TheGroupsKeepTheirPlacesWhateverTheTexts) {
  for (const TUser& user : kUsers) {
    SCOPED_TRACE(user.Name);
    LoginAndShowTimes(user.Name, user.Password);
    const auto places = [this] {
      std::vector<QRect> rects;
      rects.push_back(QRect(Time().Grid()->mapTo(window_.get(), QPoint()), Time().Grid()->size()));
      for (QGroupBox* box : Time().findChildren<QGroupBox*>()) {
        rects.push_back(QRect(box->mapTo(window_.get(), QPoint()), box->size()));
      }
      return rects;
    };
    ClickDay(Day(2, std::chrono::May));
    QApplication::processEvents();
    const std::vector<QRect> before = places();
    ASSERT_GE(before.size(), 4u);
    // The first month and the last, whose balances and day counts differ.
    for (const TDate date : {Day(15, January), Day(16, December), Day(2, January), Day(30, December)}) {
      SCOPED_TRACE(static_cast<unsigned>(date.month()));
      ClickDay(date);
      QApplication::processEvents();
      EXPECT_EQ(places(), before);
    }
    // A long model name and the longest month.
    ASSERT_TRUE(Dm().tblModell.Locate("ModellName", vedrix::TVariant("Vollzeit"), 0));
    Dm().tblModell.Edit();
    Dm().tblModell.FieldByName("ModellName").SetAsString("Vollzeit Verwaltung Gleitzeit Rufdienste");
    Dm().tblModell.Post();
    GoToPage(tabYear);  // entering the time page reads the model again
    GoToPage(tabZeiten);
    ClickDay(Day(18, std::chrono::September));
    QApplication::processEvents();
    EXPECT_TRUE(Time().BalanceLabel("Arbeitszeitmodell")->text().contains("Rufdienst"));
    EXPECT_EQ(places(), before);
    // Back to the short name for the next user.
    ASSERT_TRUE(Dm().tblModell.Locate("ModellName", vedrix::TVariant("Vollzeit Verwaltung Gleitzeit Rufdienste"), 0));
    Dm().tblModell.Edit();
    Dm().tblModell.FieldByName("ModellName").SetAsString("Vollzeit");
    Dm().tblModell.Post();
    Logout();
  }
}

}  // namespace
}  // namespace zazo::ui::testing
