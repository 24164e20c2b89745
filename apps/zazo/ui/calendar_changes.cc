/*
 * Edits a table of calendar changes in place and hands its filled rows to the command that stores
 * them. The delegate picks an editor by column and asks the grid whether the cell may open; dates
 * go back through StoreDate, which holds them to the year, while the other editors write straight
 * into the model. The cells' texts are the only store, so Rows parses them again when ApplyChanges
 * runs. Changed cells are reported to CellChanged, which asks for a missing date.
 */
#include "apps/zazo/ui/calendar_changes.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "apps/common/dataset_grid.h"
#include "apps/common/german.h"
#include "apps/common/typed_entry.h"
#include "apps/zazo/ui/page_tools.h"

namespace zazo::ui {

namespace {

// The column numbers also index the header and width tables, so a new column order has to change
// all of them together.
constexpr int kDate = 0, kDayType = 1, kName = 2, kCategory = 3, kCredit = 4;
// The date a date editor went back to when its typing was refused: while
// it still shows that date, closing it stores nothing.
const char* const kRefused = "vedrixRefusedAt";

QDateEdit* NewDateEditor(QWidget* parent) {
  auto* editor = new QDateEdit(parent);
  editor->setCalendarPopup(true);
  editor->setDisplayFormat(vedrix::qt::kGermanDateFormat);
  return editor;
}

// A cell without an item reads the same as an empty one, so callers need only one test.
QString Text(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item == nullptr ? QString() : item->text();
}

// The grid is both the delegate's QObject parent and the object it refers to, so the delegate is
// deleted with the grid.
class TCalendarChangeDelegate : public QStyledItemDelegate {
 public:
  TCalendarChangeDelegate(TCalendarChangeGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Returning no editor is what keeps the cell closed; the view then leaves its text alone.
    if (!grid_.CellEditable(index.row(), index.column())) return nullptr;
    switch (index.column()) {
      case kDate: {
        auto* editor = NewDateEditor(parent);
        // A date that does not exist is refused with a message; the cell
        // keeps what it held.
        vedrix::qt::TTypedEntry::Attach(editor)->OnRefused = [this, editor](const QString& message) {
          // Notes the date on show at the refusal, so that setModelData can tell an untouched
          // editor from one in which another date was picked afterwards. Refused at 30 June and
          // then set to 1 July, the editor stores 1 July.
          editor->setProperty(kRefused, editor->date());
          grid_.Warn(message);
        };
        return editor;
      }
      case kDayType:
      case kCategory: {
        auto* editor = new QComboBox(parent);
        if (index.column() == kDayType) {
          for (const char* choice : kDayTypeChoices) editor->addItem(QString::fromUtf8(choice));
        } else {
          for (const char* choice : kCategoryChoices) editor->addItem(QString::fromUtf8(choice));
        }
        return editor;
      }
      case kCredit: {
        auto* editor = new QSpinBox(parent);
        editor->setRange(0, 1000);
        editor->setSingleStep(5);
        return editor;
      }
      default:
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const QString text = index.data().toString();
    if (auto* date = qobject_cast<QDateEdit*>(editor)) {
      const QDate value = QDate::fromString(text, vedrix::qt::kGermanDateFormat);
      // An empty cell, or one whose text is no date in this format, gives an invalid QDate and
      // opens on the start date instead.
      date->setDate(value.isValid() ? value : grid_.PickerStart());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // findText returns -1 for a text that is not in the list; the maximum turns that into 0, the
      // first choice.
      combo->setCurrentIndex(std::max(0, combo->findText(text)));
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      // An empty cell starts at 100, so confirming the untouched editor writes 100 into it.
      spin->setValue(text.isEmpty() ? 100 : text.toInt());
    } else {
      QStyledItemDelegate::setEditorData(editor, index);
    }
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* date = qobject_cast<QDateEdit*>(editor)) {
      // A typing still in progress ends here; a refused one stores nothing.
      vedrix::qt::TTypedEntry* entry = vedrix::qt::TTypedEntry::Of(date);
      if (entry != nullptr && !entry->Finish()) return;
      const QVariant refused = date->property(kRefused);
      if (refused.isValid() && refused.toDate() == date->date()) return;
      // The date takes the way through the grid and not through the model, because it has to be
      // held to the open year before it is shown.
      grid_.StoreDate(index.row(), date->date());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, combo->currentText());
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      model->setData(index, QString::number(spin->value()));
    } else {
      QStyledItemDelegate::setModelData(editor, model, index);
    }
  }

 private:
  TCalendarChangeGrid& grid_;
};

}  // namespace

TCalendarChangeGrid::TCalendarChangeGrid(TUiContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  grid_ = new QTableWidget(kRows, 5, this);
  QStringList headers;
  for (const char* header : kCalendarChangeHeaders) headers << QString::fromUtf8(header);
  grid_->setHorizontalHeaderLabels(headers);
  SizeColumns();
  for (int row = 0; row < kRows; ++row) {
    // Each cell gets its item up front: StoreDate writes to the date item without testing it for
    // null.
    for (int column = 0; column < 5; ++column) grid_->setItem(row, column, new QTableWidgetItem);
  }
  grid_->setItemDelegate(new TCalendarChangeDelegate(*this));
  grid_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(grid_, 1);
  apply_ = new QPushButton(QString::fromUtf8("Änderungen eintragen"), this);
  layout->addWidget(apply_, 0, Qt::AlignRight);

  connect(grid_, &QTableWidget::cellChanged, this,
          Guarded(context_.prompt, [this](int row, int column) { CellChanged(row, column); }));
  // A double-click empties the cell (and opens no editor).
  grid_->viewport()->installEventFilter(this);
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyChanges(); });
}

// Handles the double-click before the table sees it; returning true ends the event there, also
// when the click hit no cell. Setting the empty text reports a changed cell, but CellChanged
// ignores empty cells, so clearing brings no warning.
bool TCalendarChangeGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const QModelIndex index = grid_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (QTableWidgetItem* item = index.isValid() ? grid_->item(index.row(), index.column()) : nullptr) {
      item->setText(QString());
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TCalendarChangeGrid::SizeColumns() {
  // This pass sets the widths outright and has to come first. The later steps only widen: each
  // takes the larger of the present width and what its editor needs.
  for (int column = 0; column < 5; ++column) {
    grid_->setColumnWidth(column, std::max(kCalendarChangeWidths[column], vedrix::qt::HeaderWidth(*grid_, column)));
  }
  // The date column holds the whole date beside the editor's button.
  const std::unique_ptr<QDateEdit> probe(NewDateEditor(nullptr));
  // The probe has no parent widget, so the unique_ptr alone frees it when the method ends.
  probe->setDate(QDate(2000, 12, 31));
  // (The cell's editor leaves the column's grid line free.)
  const int grid_line = grid_->showGrid() ? 1 : 0;
  grid_->setColumnWidth(kDate, std::max(grid_->columnWidth(kDate), probe->sizeHint().width() + grid_line));
  // A list column is as wide as its longest choice in its list's box.
  const auto fit_list = [this, grid_line](int column, const auto& choices) {
    QComboBox combo;
    for (const char* choice : choices) combo.addItem(QString::fromUtf8(choice));
    grid_->setColumnWidth(column, std::max(grid_->columnWidth(column), combo.sizeHint().width() + grid_line));
  };
  fit_list(kDayType, kDayTypeChoices);
  fit_list(kCategory, kCategoryChoices);
}

int TCalendarChangeGrid::Year() const {
  // The year is kept as text: "2024" gives 2024, and an empty text falls back to the clock's
  // current year.
  const std::string& year = context_.dm.Defs().App.Jahrgang;
  return year.empty() ? context_.clock.CurrentYear() : std::atoi(year.c_str());
}

// Each of the two columns looks at the other's cell. With a day type set, the category stays
// closed until the day type is emptied, and the reverse; with both empty, both can be opened.
bool TCalendarChangeGrid::CellEditable(int row, int column) const {
  if (column == kDayType) return Text(*grid_, row, kCategory).isEmpty();
  if (column == kCategory) return Text(*grid_, row, kDayType).isEmpty();
  return true;
}

// ClampToYear changes the value in place and tells whether it had to, so the cell's text is built
// from the value after that call and not from the picked date. The cell is written before the
// warning appears, so the grid already shows the stored date while the message is open.
void TCalendarChangeGrid::StoreDate(int row, const QDate& date) {
  TDate value{std::chrono::year{date.year()}, std::chrono::month{static_cast<unsigned>(date.month())},
              std::chrono::day{static_cast<unsigned>(date.day())}};
  const bool corrected = ClampToYear(value, Year());
  const QDate stored(static_cast<int>(value.year()), static_cast<int>(static_cast<unsigned>(value.month())),
                     static_cast<int>(static_cast<unsigned>(value.day())));
  grid_->item(row, kDate)->setText(stored.toString(vedrix::qt::kGermanDateFormat));
  if (corrected) Warn(kDateCorrectedWarning);
}

void TCalendarChangeGrid::Warn(const char* utf8) { Warn(QString::fromUtf8(utf8)); }

void TCalendarChangeGrid::Warn(const QString& text) {
  context_.prompt.Message(vedrix::qt::TMessageKind::mkWarning, text);
}

// Warns when a cell other than the date holds text and its row has no date. A name typed into an
// undated row stays there, and the row's date cell becomes the current one.
void TCalendarChangeGrid::CellChanged(int row, int column) {
  if (storing_ || column == kDate) return;
  if (Text(*grid_, row, column).isEmpty() || !Text(*grid_, row, kDate).isEmpty()) return;
  // The flag covers the message and the move to the date cell: a change reported in the meantime
  // returns at the first test and cannot raise a second warning.
  storing_ = true;
  Warn(kDateMissingWarning);
  grid_->setCurrentCell(row, kDate);
  grid_->setFocus();
  storing_ = false;
}

// Drops only rows in which nothing could be read. A row with just a name is returned without a
// date, and so is one whose date text does not parse but which holds other entries.
std::vector<TCalendarChange> TCalendarChangeGrid::Rows() const {
  std::vector<TCalendarChange> rows;
  for (int row = 0; row < kRows; ++row) {
    TCalendarChange change;
    const QDate date = QDate::fromString(Text(*grid_, row, kDate), vedrix::qt::kGermanDateFormat);
    if (date.isValid()) {
      change.Datum = TDate{std::chrono::year{date.year()}, std::chrono::month{static_cast<unsigned>(date.month())},
                           std::chrono::day{static_cast<unsigned>(date.day())}};
    }
    change.TagArt = Text(*grid_, row, kDayType).toStdString();
    change.TagName = Text(*grid_, row, kName).toStdString();
    change.TagKategorie = Text(*grid_, row, kCategory).toStdString();
    const QString credit = Text(*grid_, row, kCredit);
    // An empty credit stays unset, which is not the same as an entered 0: a row holding only a 0
    // still counts as filled.
    if (!credit.isEmpty()) change.Anrechnung = credit.toDouble();
    const bool empty = !change.Datum && change.TagArt.empty() && change.TagName.empty() &&
                       change.TagKategorie.empty() && !change.Anrechnung;
    if (!empty) rows.push_back(change);
  }
  return rows;
}

TCalendarChangeReport TCalendarChangeGrid::ApplyChanges() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TCursor {
    // The destructor takes the wait cursor back on each way out, an exception included. Qt stacks
    // override cursors, so each one set needs exactly one restore.
    ~TCursor() { QApplication::restoreOverrideCursor(); }
  } cursor;
  // A refusal of the day rule was shown where it happened; any other
  // failure is shown here.
  TCalendarChangeReport report;
  // The report is filled only when the command returns; if it throws, the caller gets the report
  // as it was constructed.
  RunCommand(context_.prompt, [&] { report = ApplyCalendarChanges(context_.dm, Rows()); });
  return report;
}

}  // namespace zazo::ui
