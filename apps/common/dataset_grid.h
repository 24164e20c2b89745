// TDBGrid: a table view over a TDataSetTableModel whose current row follows
// the application's dataset both ways: the dataset moving selects its row,
// the user choosing a row moves the dataset there. Painting reads rows
// through the model's own view only.
#pragma once

#include <QTableView>
#include <exception>
#include <functional>

#include "apps/common/dataset_model.h"

namespace vedrix::qt {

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

 private:
  void FollowDataSet(int row);
  void FollowUser(const QModelIndex& current);

  TDataSetTableModel* model_ = nullptr;
  bool following_ = false;  // true while the grid moves its own selection
};

}  // namespace vedrix::qt
