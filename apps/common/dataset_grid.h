// TDBGrid: a table view over a TDataSetTableModel whose current row follows
// the application's dataset both ways: the dataset moving selects its row
// and scrolls it into view (up or down only), the user choosing a row moves
// the dataset there. The highlighted row is always the current row and
// nothing else (TCurrentRowSelection): a click, a key or a scroll can never
// highlight one row while the dataset stands on another record. Painting
// reads rows through the model's own view only.
// The first columns can stay at the left edge while the others scroll
// right beneath them (SetFixedColumns).
#pragma once

#include <QItemSelectionModel>
#include <QTableView>
#include <exception>
#include <functional>
#include <utility>

#include "apps/common/dataset_model.h"

namespace vedrix::qt {

// The selection model of a TDBGrid (and of its fixed columns): whatever a
// view asks to select, the selection is the current index's row, and it
// follows every change of the current index. A view that scrolls while the
// mouse is pressed (as the other view sharing this model does to show the
// clicked row whole) therefore never highlights the row that moved under the
// mouse instead of the one clicked.
class TCurrentRowSelection : public QItemSelectionModel {
 public:
  explicit TCurrentRowSelection(QAbstractItemModel* model, QObject* parent = nullptr);
  using QItemSelectionModel::select;
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

 private:
  // Selects the current index's row alone, or nothing without one.
  void SelectCurrentRow();
};

class TDBGrid : public QTableView {
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;
  // The grid does not own the model.
  void SetDataSetModel(TDataSetTableModel* model);
  TDataSetTableModel* DataSetModel() const { return model_; }
  // Receives a failure of moving the dataset to the row the user chose (a
  // scroll handler that refused); the selection goes back to the dataset's
  // record. Without a handler the failure is written to Qt's warning log.
  // A silent abort (EAbort) only puts the selection back.
  std::function<void(const std::exception& error)> OnError;

  // Keeps the first `count` columns at the grid's left edge when it scrolls
  // right (0: none). They are drawn by a second view over the same model
  // and selection, with the grid's delegate, headers and row heights.
  void SetFixedColumns(int count);
  int FixedColumns() const { return fixed_columns_; }
  // The view that draws the fixed columns (null without any).
  QTableView* FixedView() const { return fixed_; }

  // The rows kept in view together with the current row, given its number:
  // the first and the last (by default the row alone). When they do not
  // all fit, the current row stays in view.
  std::function<std::pair<int, int>(int row)> RowsInView;
  // Scrolls up or down so that the current row and its RowsInView are in
  // view; the grid does so whenever the dataset moves and whenever its
  // viewport changes size (as when it is laid out first).
  void ShowCurrentRow();

  // As the table view's, but a cell of a fixed column scrolls only up or down.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  void updateGeometries() override;

 private:
  void FollowDataSet(int row);
  void FollowUser(const QModelIndex& current);
  // Shows the rows first..last (keeping `row` among them when they do not
  // all fit), scrolling vertically only.
  void ShowRows(int first, int last, int row);
  // The fixed view follows the grid's model, columns and geometry.
  void UpdateFixedView();
  void PlaceFixedView();

  TDataSetTableModel* model_ = nullptr;
  QTableView* fixed_ = nullptr;
  int fixed_columns_ = 0;
  bool following_ = false;  // true while the grid moves its own selection
  QSize shown_size_;        // the viewport's size the current row was last shown in
};

// The width a column needs to show its whole header, also in the bold font
// the header of the current column is drawn in.
int HeaderWidth(const QTableView& view, int column);

}  // namespace vedrix::qt
