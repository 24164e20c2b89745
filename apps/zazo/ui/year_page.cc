/*
 * Shows a year as a table of 12 month rows and 31 day columns, with plan_ as the data behind it.
 * FillTimeGrid loads plan_ and paints it; clicks take the day's id from plan_ and pass it on with
 * the name of the table the plan came from. A data link reports changes of the day table: a plan
 * of another table is dropped at once and refilled later from the event loop. Printing draws
 * plan_, not the widget.
 */
#include "apps/zazo/ui/year_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "apps/zazo/ui/day_colors.h"
#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/ui/page_tools.h"
#include "platform/cp1252.h"

namespace zazo::ui {

// Forwards both kinds of notification to the page. Repeated or irrelevant ones do no harm, because
// DayTableChanged compares table names before it acts.
class TYearPage::TDayTableLink : public vedrix::TDataLink {
 public:
  explicit TDayTableLink(TYearPage& page) : page_(page) {}

 protected:
  void ActiveChanged() override { page_.DayTableChanged(); }
  void LayoutChanged() override { page_.DayTableChanged(); }

 private:
  TYearPage& page_;
};

namespace {

// For names and the year, which are held in code page 1252. The weekday text in the plan's cells
// is read as UTF-8 in PaintCell and must not go through this.
QString FromAnsi(const std::string& text) { return QString::fromStdString(vedrix::Cp1252ToUtf8(text)); }

}  // namespace

// The first printer that is not null is taken: the argument, then the context's, then the page's
// own no_printer_. So printer_ is never null and Print uses it without a check.
TYearPage::TYearPage(TUiContext& context, reports::IReportPrinter* printer, QWidget* parent)
    : TZazoPage(context, parent),
      printer_(printer != nullptr ? printer : context.printer != nullptr ? context.printer : &no_printer_) {
  auto* layout = new QVBoxLayout(this);
  auto* legend = new QHBoxLayout;
  // legend_ has room for six labels, so kLegend may not grow beyond six entries without it.
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    legend_[i] = new QLabel(QString::fromUtf8(kLegend[i].Caption), this);
    legend_[i]->setAlignment(Qt::AlignCenter);
    legend_[i]->setAutoFillBackground(true);
    legend_[i]->setMinimumWidth(90);
    legend->addWidget(legend_[i]);
  }
  legend->addStretch();
  layout->addLayout(legend);

  grid_ = new QTableWidget(12, 31, this);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList days, months;
  for (int day = 1; day <= 31; ++day) days << QString::number(day);
  for (int month = 1; month <= 12; ++month) months << MonthName(month);
  grid_->setHorizontalHeaderLabels(days);
  grid_->setVerticalHeaderLabels(months);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // QTableWidget answers null for a cell that was never given an item, and PaintCell uses the item
  // unchecked, so all 372 are created here.
  for (int row = 0; row < 12; ++row) {
    for (int column = 0; column < 31; ++column) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      grid_->setItem(row, column, item);
    }
  }
  layout->addWidget(grid_, 1);

  auto* buttons = new QHBoxLayout;
  print_button_ = new QPushButton(QStringLiteral("Drucken"), this);
  buttons->addStretch();
  buttons->addWidget(print_button_);
  layout->addLayout(buttons);

  vedrix::qt::IPrompt& prompt = context.prompt;
  connect(grid_, &QTableWidget::cellClicked, this,
          Guarded(prompt, [this](int row, int column) { CellClicked(row, column); }));
  connect(grid_, &QTableWidget::cellDoubleClicked, this,
          Guarded(prompt, [this](int row, int column) { CellDoubleClicked(row, column); }));
  connect(grid_, &QWidget::customContextMenuRequested, this,
          Guarded(prompt, [this](const QPoint& at) { ShowPopup(at); }));
  connect(print_button_, &QPushButton::clicked, this, Guarded(prompt, [this] { Print(); }));
  // Attached last, so that a notification finds the grid and its items already built.
  link_ = std::make_unique<TDayTableLink>(*this);
  link_->SetDataSource(&context.dm.dsCurr);
}

// Detaches the link while the page's members still exist, so no notification can reach a
// half-destroyed page.
TYearPage::~TYearPage() { link_->SetDataSource(nullptr); }

// Does nothing while no plan is loaded or when the plan's own table is open, so reopening the same
// table keeps the plan. A closed table or one with another name drops it. refill_pending_ folds
// several notifications into one refill, and a hidden page is filled by PageEnter instead.
void TYearPage::DayTableChanged() {
  Tdm& dm = Context().dm;
  if (plan_.Table.empty() || (dm.tblCurr.Active() && dm.tblCurr.TableName() == plan_.Table)) return;
  Reset();
  // Filled once the day table is open with its handlers run, not from
  // within its opening.
  if (!isVisible() || refill_pending_) return;
  refill_pending_ = true;
  QTimer::singleShot(0, this, Guarded(Context().prompt, [this] {
                       // Cleared before the fill, so a failure in FillTimeGrid does not block
                       // later refills.
                       refill_pending_ = false;
                       // Asked again because the page may have been hidden or the table closed
                       // since the timer was queued.
                       if (isVisible() && Context().dm.tblCurr.Active()) FillTimeGrid();
                     }));
}

void TYearPage::Reset() {
  plan_ = TYearPlan{};
  for (int row = 0; row < 12; ++row) {
    for (int column = 0; column < 31; ++column) PaintCell(row + 1, column + 1);
  }
}

// The legend is coloured here and not in the constructor because its colours come from the
// settings; a changed colour thus shows at the next fill.
void TYearPage::FillTimeGrid() {
  const TApp& app = Context().dm.Defs().App;
  const QColor window = palette().color(QPalette::Base);
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    QPalette colours = legend_[i]->palette();
    colours.setColor(QPalette::Window, DayKindColor(app, kLegend[i].Kind, window));
    colours.setColor(QPalette::WindowText, Qt::black);
    legend_[i]->setPalette(colours);
  }
  plan_ = FillYearPlan(Context().dm);
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 31; ++day) PaintCell(month, day);
  }
  // The plan counts from 1 and the table from 0, so 3 March is cell (2, 2). Setting the current
  // cell does not emit cellClicked, so the day table is not moved by it.
  grid_->setCurrentCell(plan_.CurrentMonth - 1, plan_.CurrentDay - 1);
  grid_->setFocus();
}

// Takes month and day counted from 1: 31 December reads Cells[11][30] and paints the item at the
// same place.
void TYearPage::PaintCell(int month, int day) {
  const TYearPlanCell& cell = plan_.Cells[static_cast<std::size_t>(month - 1)][static_cast<std::size_t>(day - 1)];
  QTableWidgetItem* item = grid_->item(month - 1, day - 1);
  item->setText(QString::fromUtf8(cell.WTKurz.c_str()));
  item->setData(Qt::UserRole, cell.TagID);
  const QColor window = palette().color(QPalette::Base);
  // A TagID of 0 or less means no day, as for 30 February; such a cell gets the colour of a normal
  // day whatever its Kind says.
  item->setBackground(DayKindColor(Context().dm.Defs().App, cell.TagID > 0 ? cell.Kind : TDayKind::Normal, window));
}

// Takes table positions counted from 0. Outside the 12 by 31 cells it answers 0, which the click
// handlers treat as no day.
std::int32_t TYearPage::TagIdAt(int row, int column) const {
  if (row < 0 || row >= 12 || column < 0 || column >= 31) return 0;
  return plan_.Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)].TagID;
}

void TYearPage::CellClicked(int row, int column) {
  const std::int32_t id = TagIdAt(row, column);
  if (id <= 0) return;
  if (const std::optional<TDate> date = LocateTagID(Context().dm, id, plan_.Table)) LocateDay(Context().dm, *date);
}

// Qt reports the click before the double-click, so CellClicked has already run for this cell.
// After adding or removing leave, the cell in plan_ is adjusted by hand and repainted alone, which
// spares a full refill; all three fields must change together to match the stored day.
void TYearPage::CellDoubleClicked(int row, int column) {
  const std::int32_t id = TagIdAt(row, column);
  if (id <= 0) return;
  TYearPlanCell& cell = plan_.Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  switch (ToggleLeave(Context().dm, id, plan_.Table, &cell)) {
    case TLeaveToggle::Added:
      cell.Kind = TDayKind::Tarifurlaub;
      cell.Leave = true;
      cell.TagKategorie = "Tarifurlaub";
      break;
    case TLeaveToggle::Removed:
      cell.Kind = TDayKind::Normal;
      cell.Leave = false;
      cell.TagKategorie.reset();
      break;
    case TLeaveToggle::Changed:
      // Another program changed the day: the plan shows the year as stored.
      FillTimeGrid();
      return;
    case TLeaveToggle::Refused:
    case TLeaveToggle::NotFound:
      return;
  }
  PaintCell(row + 1, column + 1);
}

void TYearPage::ShowPopup(const QPoint& position) {
  if (!Context().dm.Defs().User.UserIsAdmin || !EmployeePopup) return;
  // For a scroll area the requested position is relative to the viewport. Mapping it from the grid
  // itself would shift the pop-up by the size of the headers.
  EmployeePopup(grid_->viewport()->mapToGlobal(position));
}

// The title stays empty when there is no employee row; year and date are filled regardless.
TYearPlanPrintTexts TYearPage::PrintTexts() const {
  TYearPlanPrintTexts texts;
  Tdm& dm = Context().dm;
  if (dm.tblMA.Active() && !dm.tblMA.IsEmpty()) {
    texts.Title = FromAnsi(dm.tblMA.FieldByName("Name").AsString()) + QStringLiteral(", ") +
                  FromAnsi(dm.tblMA.FieldByName("Vorname").AsString());
  }
  texts.Year = QStringLiteral("Jahrgang ") + FromAnsi(dm.Defs().App.Jahrgang);
  const TDate today = Context().clock.Today();
  char date[16];
  // Day and month are padded to two digits, as in 05.03.2024: ten characters and the closing zero,
  // which fit into the 16.
  std::snprintf(date, sizeof date, "%02u.%02u.%04d", static_cast<unsigned>(today.day()),
                static_cast<unsigned>(today.month()), static_cast<int>(today.year()));
  texts.Date = QString::fromLatin1(date);
  return texts;
}

bool TYearPage::Print() {
  QPrinter printer(QPrinter::HighResolution);
  // Set before the dialog, so that the user's choices there are made on top of these settings and
  // are not overwritten by them.
  PrepareYearPlanPrinter(printer);
  if (!printer_->ChoosePrinter(printer)) return false;
  PaintYearPlan(printer, plan_, Context().dm.Defs().App, PrintTexts());
  return true;
}

}  // namespace zazo::ui
