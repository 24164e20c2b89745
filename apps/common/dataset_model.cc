// The table model: rows from the row cache, the application's dataset
// followed through a data link.
#include "apps/common/dataset_model.h"

#include <stdexcept>

#include "apps/common/qt_text.h"
#include "platform/db/field.h"

namespace vedrix::qt {

// Forwards the data link's notices to the model. A changed layout is handled like a change of
// activity and resets the whole model, while a changed field or editing state only refreshes the
// current row.
class TDataSetTableModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataSetTableModel& model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_.OnActiveChanged(); }
  void DataSetChanged() override { model_.OnDataSetChanged(); }
  void DataSetScrolled(int) override { model_.OnScrolled(); }
  void RecordChanged(TField*) override { model_.OnCurrentRecordChanged(); }
  void EditingChanged() override { model_.OnCurrentRecordChanged(); }
  void LayoutChanged() override { model_.OnActiveChanged(); }

 private:
  TDataSetTableModel& model_;
};

namespace {

// Decides a column's alignment in Init: the listed types go right, other types left.
bool IsNumeric(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftAutoInc:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return true;
    default:
      return false;
  }
}

}  // namespace

TDataSetTableModel::TDataSetTableModel(TDataSource& source, TDataSet& view, std::vector<std::string> columns,
                                       QObject* parent, int page_size)
    : QAbstractTableModel(parent), view_(view), columns_(std::move(columns)) {
  if (source.DataSet() == &view) {
    // Reading rows would scroll the dataset the program's events hang on.
    throw std::invalid_argument("the model's view must be a dataset of its own, not the application's");
  }
  Init(source, TRowSource::OwnView, page_size);
}

namespace {

// Runs in the constructor's initializer list, since view_ is a reference and needs a checked
// dataset before the body starts.
TDataSet& SourceDataSet(TDataSource& source) {
  TDataSet* dataset = source.DataSet();
  if (dataset == nullptr) throw std::invalid_argument("the model's data source has no dataset");
  if (dataset->BeforeScroll || dataset->AfterScroll) {
    // Every read of rows would run them.
    throw std::invalid_argument("a dataset with scroll handlers needs a view of its own");
  }
  return *dataset;
}

}  // namespace

TDataSetTableModel::TDataSetTableModel(TDataSource& source, std::vector<std::string> columns, QObject* parent,
                                       int page_size)
    : QAbstractTableModel(parent), view_(SourceDataSet(source)), columns_(std::move(columns)) {
  Init(source, TRowSource::ApplicationDataSet, page_size);
}

// Completes columns_ first, as the alignments and the cache are built from it, then makes the
// cache before the link, because attaching the link can bring notices whose handlers use the
// cache.
void TDataSetTableModel::Init(TDataSource& source, TRowSource rows, int page_size) {
  if (columns_.empty()) {
    for (int i = 0; i < view_.Fields().Count(); ++i) {
      TField& field = view_.Fields()[i];
      if (field.Visible()) columns_.push_back(field.FieldName());
    }
  }
  for (const std::string& name : columns_) {
    alignments_.push_back(IsNumeric(view_.FieldByName(name).DataType()) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                                         : int(Qt::AlignLeft | Qt::AlignVCenter));
  }
  cache_ = std::make_unique<TRowCache>(view_, columns_, page_size, 16, rows);
  link_ = std::make_unique<TLink>(*this);
  link_->SetDataSource(&source);
  row_count_ = link_->Active() ? cache_->RowCount() : 0;
}

TDataSetTableModel::~TDataSetTableModel() {
  // Leaving the data source is no news for the views: they are going too.
  detaching_ = true;
  // Detaching can report the link inactive; detaching_ makes OnActiveChanged return instead of
  // resetting a model under destruction.
  link_->SetDataSource(nullptr);
}

TDataSet* TDataSetTableModel::DataSet() const { return link_->DataSet(); }

// Zero below a valid parent marks a flat table. row_count_ is the count last announced to the
// views, so they do not see a new one before the change signals.
int TDataSetTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : row_count_; }

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

bool TDataSetTableModel::Editing() const {
  TDataSet* dataset = link_->DataSet();
  return dataset != nullptr && dataset->State() == TDataSetState::dsEdit;
}

// Takes the text from one of two places: while the dataset is in edit on row 4, row 4 shows the
// unposted text of its edit buffer, and row 5 comes from the cache.
QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= row_count_ || index.column() >= static_cast<int>(columns_.size())) return {};
  if (role == Qt::TextAlignmentRole) return alignments_[static_cast<std::size_t>(index.column())];
  if (role != Qt::DisplayRole) return {};
  std::size_t column = static_cast<std::size_t>(index.column());
  if (Editing() && index.row() == CurrentRow()) {
    // The edit buffer of the application's dataset: reading a field of the
    // active record moves nothing.
    return FromAnsi(link_->DataSet()->FieldByName(columns_[column]).DisplayText());
  }
  const TCachedRow& row = cache_->Row(index.row());
  if (column >= row.Texts.size()) return {};
  return FromAnsi(row.Texts[column]);
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const std::string& name = columns_[static_cast<std::size_t>(section)];
    const TField* field = view_.FindField(name);
    return FromAnsi(field != nullptr ? field->DisplayLabel() : name);
  }
  // Vertical headers count from 1: section 0 is labelled 1.
  return section + 1;
}

// Resolves the row on the first request after a handler has set it to -2 and keeps the answer, so
// painting many cells looks the bookmark up once. An answer of -1 is kept too.
int TDataSetTableModel::CurrentRow() const {
  if (current_row_ == -2) {
    TDataSet* dataset = link_->DataSet();
    if (!link_->Active() || dataset == nullptr || dataset->State() == TDataSetState::dsInsert || dataset->IsEmpty()) {
      current_row_ = -1;
    } else {
      current_row_ = cache_->RowOf(dataset->GetBookmark());
    }
  }
  return current_row_;
}

void TDataSetTableModel::SetCurrentRow(int row) {
  if (row < 0 || row >= row_count_ || row == CurrentRow() || link_->DataSet() == nullptr) return;
  // A copy, since the notices of the move can lead to the cache being invalidated while the
  // bookmark is in use. current_row_ is not set here; OnScrolled renews it when the dataset
  // reports the scroll.
  TBookmark bookmark = cache_->Row(row).Bookmark;
  if (!bookmark.empty()) link_->DataSet()->GotoBookmark(bookmark);
}

void TDataSetTableModel::OnActiveChanged() {
  // Without the OwnRead test, a notice caused by the cache's own reading would invalidate the
  // cache in the middle of that read.
  if (detaching_ || OwnRead()) return;
  beginResetModel();
  cache_->Invalidate();
  current_row_ = -2;
  row_count_ = link_->Active() ? cache_->RowCount() : 0;
  endResetModel();
  // Sent even when the number is the same, because a reset clears the views' current index, and
  // after endResetModel, so that a listener can set a new one.
  emit currentRowChanged(CurrentRow());
}

void TDataSetTableModel::OnDataSetChanged() {
  if (!link_->Active() || OwnRead()) return;
  int old_current = current_row_;
  cache_->Invalidate();
  current_row_ = -2;
  int count = cache_->RowCount();
  // Going from 10 rows to 9 takes this branch; a count that stays 10 marks rows 0 to 9 as changed
  // instead, since their texts may differ.
  if (count != row_count_) {
    // Rows came or went: the views ask for the count again and keep their
    // scroll position.
    emit layoutAboutToBeChanged();
    row_count_ = count;
    emit layoutChanged();
  } else if (count > 0) {
    emit dataChanged(index(0, 0), index(count - 1, static_cast<int>(columns_.size()) - 1));
  }
  int now = CurrentRow();
  if (now != old_current) emit currentRowChanged(now);
}

void TDataSetTableModel::OnScrolled() {
  if (OwnRead()) return;
  int old_current = current_row_;
  // The cache stays as it is: a scroll changes which record is current, not the rows.
  current_row_ = -2;
  int now = CurrentRow();
  if (now != old_current) emit currentRowChanged(now);
}

void TDataSetTableModel::OnCurrentRecordChanged() {
  if (OwnRead()) return;
  int row = CurrentRow();
  // A row of -1, as during an insert, leaves nothing to repaint.
  if (row >= 0 && !columns_.empty()) emit dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
}

}  // namespace vedrix::qt
