/*
 * Keeps a table's current row and a dataset's current record in step. When the model reports a new
 * row, the grid moves its current index there and scrolls vertically; when the user moves the
 * current index, the grid asks the model to move the dataset. Each direction sets following_ while
 * it works, so the signals it causes do not start the other one. A separate selection model ties
 * the highlight to the current index, and an optional second view, sharing model and selection
 * model, draws the leading columns over the grid.
 */
#include "apps/common/dataset_grid.h"

#include <algorithm>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyle>

#include "platform/exceptions.h"

namespace vedrix::qt {

TCurrentRowSelection::TCurrentRowSelection(QAbstractItemModel* model, QObject* parent)
    : QItemSelectionModel(model, parent) {
  // setCurrentIndex asks for the selection before it changes the current index, so select() alone
  // would still highlight the old row; this signal arrives after the change.
  connect(this, &QItemSelectionModel::currentChanged, this, [this] { SelectCurrentRow(); });
}

void TCurrentRowSelection::select(const QItemSelection&, QItemSelectionModel::SelectionFlags) { SelectCurrentRow(); }

void TCurrentRowSelection::SelectCurrentRow() {
  const QModelIndex current = currentIndex();
  QItemSelection row;
  if (current.isValid() && model() != nullptr) {
    const QModelIndex parent = current.parent();
    const int last = model()->columnCount(parent) - 1;
    row.select(model()->index(current.row(), 0, parent), model()->index(current.row(), last, parent));
  }
  if (row == selection()) return;
  // The base version is named because the override above would call back into this method without
  // end.
  QItemSelectionModel::select(row, QItemSelectionModel::ClearAndSelect);
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The scroll bar counts rows: ShowRows relies on it.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  verticalHeader()->setDefaultSectionSize(20);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

// The model may be a child of the grid and outlive this part of it.
TDBGrid::~TDBGrid() {
  if (model_ != nullptr) disconnect(model_, nullptr, this, nullptr);
}

void TDBGrid::SetDataSetModel(TDataSetTableModel* model) {
  if (model_ != nullptr) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  setModel(model);
  if (model != nullptr) {
    // In place of the selection model the view made (which nothing shares
    // yet); it goes with the model, as the view's own would.
    QItemSelectionModel* made = selectionModel();
    auto* rows = new TCurrentRowSelection(model, this);
    connect(model, &QObject::destroyed, rows, &QObject::deleteLater);
    setSelectionModel(rows);
    delete made;
  }
  UpdateFixedView();
  if (model == nullptr) return;
  // A column is never narrower than its caption, so no header is cut.
  QHeaderView& header = *horizontalHeader();
  for (int column = 0; column < header.count(); ++column) {
    // With a 100-pixel section and a caption needing 130, the column becomes 130; a fixed column's
    // new width also reaches the fixed view through sectionResized.
    header.resizeSection(column, std::max(header.sectionSize(column), HeaderWidth(*this, column)));
  }
  connect(model, &TDataSetTableModel::currentRowChanged, this, [this](int row) { FollowDataSet(row); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { FollowUser(current); });
  // The model signals later moves only, so the present record is fetched once here.
  FollowDataSet(model->CurrentRow());
}

void TDBGrid::FollowDataSet(int row) {
  if (following_) return;
  following_ = true;
  if (row < 0) {
    selectionModel()->clearCurrentIndex();
    clearSelection();
  } else {
    // Keeps the user's column when the dataset moves: from row 3, column 2, a move to row 7 ends
    // at row 7, column 2.
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    QModelIndex index = model_->index(row, column);
    // The selection moves without scrolling sideways: ShowCurrentRow
    // scrolls up or down only.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setAutoScroll(scrolls);
    ShowCurrentRow();
  }
  following_ = false;
}

// Moving the dataset makes the model emit currentRowChanged, which FollowDataSet ignores while
// following_ is set. Failures are caught here because this runs inside a Qt signal, which
// exceptions must not cross.
void TDBGrid::FollowUser(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  following_ = true;
  bool failed = false;
  try {
    model_->SetCurrentRow(current.row());
  } catch (const EAbort&) {
    failed = true;
  } catch (const std::exception& error) {
    failed = true;
    if (OnError) OnError(error);
    else qWarning("%s", error.what());
  }
  following_ = false;
  // following_ has to be false by now, or FollowDataSet would return at once and leave the
  // highlight on the refused row.
  if (failed) FollowDataSet(model_->CurrentRow());
}

void TDBGrid::ShowCurrentRow() {
  if (model() == nullptr || !currentIndex().isValid()) return;
  const int row = currentIndex().row();
  std::pair<int, int> rows{row, row};
  if (RowsInView) rows = RowsInView(row);
  // A handler's range that leaves out the current row is stretched to it: 4 to 6 for row 8 becomes
  // 4 to 8.
  ShowRows(std::min(rows.first, row), std::max(rows.second, row), row);
}

void TDBGrid::ShowRows(int first, int last, int row) {
  const int count = model() != nullptr ? model()->rowCount() : 0;
  if (count == 0) return;
  first = std::clamp(first, 0, count - 1);
  last = std::clamp(last, first, count - 1);
  const int height = std::max(1, rowHeight(row) > 0 ? rowHeight(row) : verticalHeader()->defaultSectionSize());
  const int visible = std::max(1, viewport()->height() / height);  // whole rows
  if (last - first + 1 > visible) {
    // Rows 10 to 30 with 10 visible: for row 25, last becomes 25 and first 16; for row 12, last
    // becomes 19 and first stays 10.
    last = std::min(last, std::max(row, first + visible - 1));
    first = last - visible + 1;
  }
  QScrollBar& bar = *verticalScrollBar();
  int top = bar.value();  // the first row shown
  // Scrolls no further than needed: with 10 rows visible from row 0, showing row 12 puts row 3 on
  // top, and rows already in view move nothing.
  if (first < top) {
    top = first;
  } else if (last > top + visible - 1) {
    top = last - visible + 1;
  }
  bar.setValue(top);
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (fixed_ != nullptr && index.isValid() && index.column() < fixed_columns_) {
    // A fixed column is always in view: only its row may need scrolling.
    ShowRows(index.row(), index.row(), index.row());
    return;
  }
  QTableView::scrollTo(index, hint);
}

void TDBGrid::updateGeometries() {
  QTableView::updateGeometries();
  if (fixed_ != nullptr) PlaceFixedView();
  // Laid out first, or resized: the current row comes (back) into view.
  if (viewport()->size() != shown_size_) {
    shown_size_ = viewport()->size();
    ShowCurrentRow();
  }
}

void TDBGrid::SetFixedColumns(int count) {
  fixed_columns_ = std::max(0, count);
  UpdateFixedView();
}

// Creates the second view on first need and then keeps it: with no fixed columns or no model it is
// hidden and stripped of its model, ready for reuse.
void TDBGrid::UpdateFixedView() {
  if (fixed_columns_ == 0 || model() == nullptr) {
    if (fixed_ != nullptr) {
      fixed_->hide();
      fixed_->setModel(nullptr);
    }
    return;
  }
  if (fixed_ == nullptr) {
    fixed_ = new QTableView(this);
    fixed_->setObjectName(QStringLiteral("FixedColumns"));
    fixed_->setFocusPolicy(Qt::NoFocus);
    fixed_->setFrameShape(QFrame::NoFrame);
    fixed_->verticalHeader()->hide();
    fixed_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fixed_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fixed_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    fixed_->setSelectionBehavior(selectionBehavior());
    fixed_->setSelectionMode(selectionMode());
    fixed_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fixed_->setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->stackUnder(fixed_);
    // Both scroll together, whichever the wheel turns.
    connect(fixed_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
    // The two connections do not loop: setValue with the value already held emits nothing.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, fixed_->verticalScrollBar(), &QAbstractSlider::setValue);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
      if (fixed_ == nullptr || column >= fixed_columns_) return;
      fixed_->setColumnWidth(column, size);
      PlaceFixedView();
    });
    // A right-click there is one on the grid.
    connect(fixed_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
      if (contextMenuPolicy() != Qt::CustomContextMenu) return;
      // pos is relative to the fixed view's viewport, while listeners on the grid expect its own
      // viewport's coordinates, hence the way through the screen.
      emit customContextMenuRequested(viewport()->mapFromGlobal(fixed_->viewport()->mapToGlobal(pos)));
    });
  }
  if (fixed_->model() != model()) {
    fixed_->setModel(model());
    // setModel gives the view a selection model of its own, so the shared one has to be set after
    // it.
    fixed_->setSelectionModel(selectionModel());
  }
  fixed_->setItemDelegate(itemDelegate());
  QHeaderView& header = *fixed_->horizontalHeader();
  header.setDefaultAlignment(horizontalHeader()->defaultAlignment());
  fixed_->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
  for (int column = 0; column < model()->columnCount(); ++column) {
    // Later columns are hidden rather than left out, so column numbers mean the same in both
    // views.
    fixed_->setColumnHidden(column, column >= fixed_columns_);
    if (column < fixed_columns_) fixed_->setColumnWidth(column, columnWidth(column));
  }
  fixed_->show();
  PlaceFixedView();
}

void TDBGrid::PlaceFixedView() {
  int width = 0;
  for (int column = 0; column < fixed_columns_ && model() != nullptr && column < model()->columnCount(); ++column) {
    width += columnWidth(column);
  }
  const QRect view = viewport()->geometry();
  const QHeaderView& header = *horizontalHeader();
  const int top = header.isVisible() ? header.geometry().top() : view.top();
  fixed_->horizontalHeader()->setFixedHeight(header.isVisible() ? header.height() : 0);
  fixed_->horizontalHeader()->setVisible(header.isVisible());
  // Spans header and rows: with the header at 1 and the viewport at 25, 200 high, the bottom is
  // 224 and the height 224, which is 24 for the header plus 200.
  fixed_->setGeometry(view.left(), top, std::min(width, view.width()), view.bottom() - top + 1);
  fixed_->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

int HeaderWidth(const QTableView& view, int column) {
  const QHeaderView& header = *view.horizontalHeader();
  QFont bold = header.font();
  bold.setBold(true);
  const QString text = view.model() != nullptr ? view.model()->headerData(column, Qt::Horizontal).toString() : QString();
  // The header draws its text inside a margin on either side, and the
  // section's grid line takes a pixel.
  const int margins = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + 2;
  // A 60-pixel caption with a header margin of 4 gives 60 + 8 + 2 = 70.
  return QFontMetrics(bold).horizontalAdvance(text) + margins;
}

}  // namespace vedrix::qt
