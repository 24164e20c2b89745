// TDataSetTableModel: a dataset as a Qt table model, for grids. It follows
// the application's dataset through a data link on its data source (which
// record is current, edits, posts, deletes, refreshes) and reads the rows it
// shows through its own view (a second dataset over the same records, see
// TRowCache), so painting any row never scrolls the application's dataset
// and never fires its scroll events. Only SetCurrentRow, the user choosing a
// row, moves the application's dataset, through its bookmark. A result
// that a second dataset could only show by running its statement again is
// read through the application's dataset itself (the second constructor,
// see TRowCache): the model then reads it back to its record after every
// read.
//
// While the application's dataset is editing, the current row shows the
// values of its edit buffer; a new record being inserted is not shown until
// it is posted. Texts are the fields' display texts.
//
// Thread-compatible: the program's main thread.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/row_cache.h"
#include "platform/db/data_link.h"
#include "platform/db/dataset.h"

namespace vedrix::qt {

class TDataSetTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `source` joins the application's dataset; `view` is the model's own
  // dataset over the same records (open; it must outlive the model).
  // `columns` names the fields shown, by default every visible field of the
  // view in order. Raises std::invalid_argument when `view` is the source's
  // own dataset.
  TDataSetTableModel(TDataSource& source, TDataSet& view, std::vector<std::string> columns = {},
                     QObject* parent = nullptr, int page_size = 64);
  // Rows read through the source's own dataset (open, without scroll
  // handlers: they would run on every read). Raises std::invalid_argument
  // when the source has no dataset or its dataset has scroll handlers.
  explicit TDataSetTableModel(TDataSource& source, std::vector<std::string> columns = {}, QObject* parent = nullptr,
                              int page_size = 64);
  ~TDataSetTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The row of the application's current record; -1 when it has none or is
  // inserting a new one.
  int CurrentRow() const;
  // Makes row `row` the application's current record (a scroll of that
  // dataset, with its events). Does nothing when it is already current.
  void SetCurrentRow(int row);
  TRowCache& Cache() const { return *cache_; }
  // The application's dataset (null while the source has none).
  TDataSet* DataSet() const;

 signals:
  // The application's dataset moved to another record.
  void currentRowChanged(int row);

 private:
  class TLink;
  friend class TLink;
  void Init(TDataSource& source, TRowSource rows, int page_size);
  // A notice of the application's dataset that the model's own read caused.
  bool OwnRead() const { return cache_ != nullptr && cache_->Reading(); }
  void OnActiveChanged();
  void OnDataSetChanged();
  void OnScrolled();
  void OnCurrentRecordChanged();
  bool Editing() const;

  TDataSet& view_;
  std::unique_ptr<TRowCache> cache_;
  std::vector<std::string> columns_;
  std::vector<int> alignments_;  // per column
  std::unique_ptr<TLink> link_;
  int row_count_ = 0;       // as last told to the views
  mutable int current_row_ = -2;  // -2: not known yet
  bool detaching_ = false;        // the destructor leaves the data source
};

}  // namespace vedrix::qt
