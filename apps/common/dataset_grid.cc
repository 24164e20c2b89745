#include "apps/common/dataset_grid.h"

#include <algorithm>

#include <QHeaderView>
#include <QItemSelectionModel>

#include "platform/exceptions.h"

namespace vedrix::qt {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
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
  if (model == nullptr) return;
  // A column is never narrower than its caption, so no header is cut.
  QHeaderView& header = *horizontalHeader();
  for (int column = 0; column < header.count(); ++column) {
    header.resizeSection(column, std::max(header.sectionSize(column), header.sectionSizeHint(column)));
  }
  connect(model, &TDataSetTableModel::currentRowChanged, this, [this](int row) { FollowDataSet(row); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { FollowUser(current); });
  FollowDataSet(model->CurrentRow());
}

void TDBGrid::FollowDataSet(int row) {
  if (following_) return;
  following_ = true;
  if (row < 0) {
    selectionModel()->clearCurrentIndex();
    clearSelection();
  } else {
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    QModelIndex index = model_->index(row, column);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  }
  following_ = false;
}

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
  if (failed) FollowDataSet(model_->CurrentRow());
}

}  // namespace vedrix::qt
