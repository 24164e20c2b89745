/*
 * Keeps rows in memory as two images of one layout, the values as read and the client's, and shows
 * them through the dataset framework. A record buffer holds no column data, just the calculated
 * fields, a row number and a bookmark flag. Field access goes from the buffer to the row and on to
 * the side that the dataset state selects. Loading uses the same field setters, while Store sets
 * loading_row_ and loading_ to direct the value to a chosen row and side. The methods that change
 * rows end by refetching the buffers, since these refer to rows by number.
 */
#include "platform/db/delta_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/db_stream.h"
#include "platform/db/typed_fields.h"

namespace vedrix {

// Writes into one BLOB of a row as the caller writes.
class TDeltaDataSet::TBlobWriter : public TBytesStream {
 public:
  // The stream edits its own copy of the BLOB but keeps references to the row and image, so it
  // must be gone before rows_ grows or shrinks.
  TBlobWriter(TRow& row, TImage& image, std::size_t column, int offset, std::vector<std::uint8_t> contents)
      : TBytesStream(std::move(contents)), row_(row), image_(image), column_(column), offset_(offset) {}
  std::size_t Write(const void* buffer, std::size_t count) override {
    const std::size_t n = TBytesStream::Write(buffer, count);
    Publish();
    return n;
  }
  void SetSize(std::int64_t size) override {
    TBytesStream::SetSize(size);
    Publish();
  }

 private:
  // Copies the whole stream into the image after a write or resize, so the row is current without
  // a closing step. Empty contents clear the flag byte, which makes the field null. An inserted
  // row keeps its status.
  void Publish() {
    image_.Blobs[column_] = Bytes();
    image_.Data[static_cast<std::size_t>(offset_)] = Bytes().empty() ? 0 : 1;
    if (&image_ == &row_.New) {
      row_.Assigned[column_] = true;
      if (row_.Status == TUpdateStatus::usUnmodified) row_.Status = TUpdateStatus::usModified;
    }
  }
  TRow& row_;
  TImage& image_;
  std::size_t column_;
  int offset_;
};

TDeltaDataSet::TDeltaDataSet(std::vector<TDeltaColumn> columns) : columns_(std::move(columns)) {
  // A column takes one flag byte plus the field's data size, which a temporary field object is
  // created to tell. Data sizes of 4 and 8 give offsets 0 and 5 and a data_size_ of 14.
  for (const TDeltaColumn& column : columns_) {
    offsets_.push_back(data_size_);
    data_size_ += 1 + CreateField(column.DataType, column.Name, column.Size)->DataSize();
  }
  Open();
}

// Closing has to happen here, while this class's overrides can still be called; in the base
// destructor they no longer can.
TDeltaDataSet::~TDeltaDataSet() { CloseForDestruction(); }

// ---- rows ------------------------------------------------------------------------------------

TDeltaDataSet::TRow TDeltaDataSet::NewRow() const {
  TRow row;
  // Zeroed flag bytes make every column null on both sides.
  row.Old.Data.assign(static_cast<std::size_t>(data_size_), 0);
  row.Old.Blobs.resize(columns_.size());
  row.New = row.Old;
  row.Assigned.assign(columns_.size(), false);
  return row;
}

void TDeltaDataSet::CheckRow(int row) const {
  if (row < 0 || row >= RowCount()) DatabaseError(db_messages::SDeltaRowNotFound, {std::to_string(row)});
}

// SetAsVariant ends in SetFieldData or a BLOB stream, which find loading_ set and write there
// instead of to the current row. The pointers are cleared on failure too, since a leftover one
// would divert later field access to this row.
void TDeltaDataSet::Store(TRow& row, TImage& image, TField& field, const TVariant& value) {
  loading_row_ = &row;
  loading_ = &image;
  try {
    field.SetAsVariant(value);
  } catch (...) {
    loading_row_ = nullptr;
    loading_ = nullptr;
    throw;
  }
  loading_row_ = nullptr;
  loading_ = nullptr;
}

void TDeltaDataSet::Reposition() {
  // Takes cursor_ back to the active record first, because fetching for the ring may have left it
  // on another row.
  UpdateCursorPos();
  Resync(false);
}

int TDeltaDataSet::AddOriginal(const std::vector<TVariant>& values) {
  rows_.push_back(NewRow());
  TRow& row = rows_.back();
  try {
    // Surplus values are ignored and columns without a value stay null. Storing into Old leaves
    // Assigned and the status alone, so the row stays unmodified.
    for (std::size_t i = 0; i < values.size() && i < columns_.size(); ++i)
      Store(row, row.Old, FieldByName(columns_[i].Name), values[i]);
  } catch (...) {
    // A value that cannot be converted takes the half-filled row away again.
    rows_.pop_back();
    throw;
  }
  Reposition();
  return RowCount() - 1;
}

void TDeltaDataSet::ModifyRow(int row, std::string_view field, const TVariant& value) {
  CheckRow(row);
  TRow& target = rows_[static_cast<std::size_t>(row)];
  // A deleted row is refused with the same error as a row number out of range.
  if (target.Status == TUpdateStatus::usDeleted) DatabaseError(db_messages::SDeltaRowNotFound, {std::to_string(row)});
  Store(target, target.New, FieldByName(field), value);
  // An inserted row can be given new values as well and stays inserted.
  if (target.Status == TUpdateStatus::usUnmodified) target.Status = TUpdateStatus::usModified;
  Reposition();
}

int TDeltaDataSet::InsertRow(const std::vector<std::pair<std::string, TVariant>>& values) {
  rows_.push_back(NewRow());
  TRow& row = rows_.back();
  // Set before the values are stored, because SetFieldData turns an unmodified row into a modified
  // one.
  row.Status = TUpdateStatus::usInserted;
  try {
    for (const auto& [name, value] : values) Store(row, row.New, FieldByName(name), value);
  } catch (...) {
    rows_.pop_back();
    throw;
  }
  Reposition();
  return RowCount() - 1;
}

void TDeltaDataSet::DeleteRow(int row) {
  CheckRow(row);
  TRow& target = rows_[static_cast<std::size_t>(row)];
  if (target.Status == TUpdateStatus::usInserted) {
    rows_.erase(rows_.begin() + row);
    // Rows behind the dropped one move down by one: with cursor_ at 3, dropping row 1 makes it 2,
    // which is still the same row. Reposition would not do here, as it takes the row number from a
    // buffer filled before the erase.
    if (cursor_ >= row) cursor_ = std::max(cursor_ - 1, -1);
    CursorPosChanged();
    Resync(false);
    return;
  }
  // What is deleted is the row as it was read: new values it was given
  // before are dropped.
  target.Status = TUpdateStatus::usDeleted;
  target.New = NewRow().New;
  // Assigned must be reset along with New, since ImageFor would otherwise choose the emptied New
  // side and show null instead of the old value.
  std::fill(target.Assigned.begin(), target.Assigned.end(), false);
  Reposition();
}

TUpdateStatus TDeltaDataSet::RowStatus(int row) const {
  CheckRow(row);
  return rows_[static_cast<std::size_t>(row)].Status;
}

void TDeltaDataSet::GotoRow(int row) {
  CheckRow(row);
  CheckBrowseMode();
  cursor_ = row;
  Resync(true);
}

// Asks the active buffer and not cursor_, which moves on whenever the ring is filled.
int TDeltaDataSet::CurrentRow() const { return RingRecordCount() > 0 ? RowOfBuffer(ActiveBuffer()) : -1; }

bool TDeltaDataSet::NewValueAssigned(const TField& field) const {
  const int row = CurrentRow();
  // FieldNo is 1-based; fields without a column, such as calculated ones, have 0 or less and hold
  // no new value.
  if (row < 0 || field.FieldNo() <= 0) return false;
  return rows_[static_cast<std::size_t>(row)].Assigned[static_cast<std::size_t>(field.FieldNo() - 1)];
}

// ---- field access -----------------------------------------------------------------------------

int TDeltaDataSet::RowOfBuffer(TRecordBuffer buffer) const {
  std::int32_t row;
  // Copied bytewise because the row number follows the calculated fields and may not be aligned.
  std::memcpy(&row, buffer + InfoOffset(), 4);
  return row;
}

// Callers must have ruled out fields with FieldNo 0 or less, which would index before the first
// column. During a Store the answer is the loading image and `row` stays -1, so a writer has to
// take the row from loading_row_.
TDeltaDataSet::TImage* TDeltaDataSet::ImageFor(const TField& field, int& row) const {
  row = -1;
  if (loading_ != nullptr) return loading_;
  TRecordBuffer record = nullptr;
  const TDataSetState state = State();
  if (state == TDataSetState::dsOldValue || state == TDataSetState::dsNewValue) {
    // Old and new values belong to the active record; other states leave the choice of buffer to
    // the framework.
    record = RingRecordCount() > 0 ? ActiveBuffer() : nullptr;
  } else {
    record = GetActiveRecordBuffer();
  }
  if (record == nullptr) return nullptr;
  row = RowOfBuffer(record);
  if (row < 0 || row >= RowCount()) return nullptr;
  auto& target = const_cast<TRow&>(rows_[static_cast<std::size_t>(row)]);
  if (state == TDataSetState::dsOldValue) return &target.Old;
  if (state == TDataSetState::dsNewValue) return &target.New;
  // The merged view is chosen per column: after a change to one field of a row, that field comes
  // from New and its neighbours from Old.
  return target.Assigned[static_cast<std::size_t>(field.FieldNo() - 1)] ? &target.New : &target.Old;
}

bool TDeltaDataSet::GetFieldData(const TField& field, void* buffer) const {
  const auto size = static_cast<std::size_t>(field.DataSize());
  // A calculated field has its flag byte and value in the record buffer itself, at the field's
  // Offset.
  if (field.FieldNo() <= 0) {
    const TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr || record[field.Offset()] == 0) return false;
    if (buffer != nullptr && size > 0) std::memcpy(buffer, record + field.Offset() + 1, size);
    return true;
  }
  int row;
  const TImage* image = ImageFor(field, row);
  if (image == nullptr) return false;
  const std::uint8_t* slot = image->Data.data() + offsets_[static_cast<std::size_t>(field.FieldNo() - 1)];
  if (slot[0] == 0) return false;
  // A null `buffer` just asks whether there is a value, as TField::IsNull does.
  if (buffer != nullptr && size > 0) std::memcpy(buffer, slot + 1, size);
  return true;
}

void TDeltaDataSet::SetFieldData(TField& field, const void* buffer) {
  const auto size = static_cast<std::size_t>(field.DataSize());
  if (field.FieldNo() <= 0) {
    if (State() != TDataSetState::dsCalcFields) DatabaseError(db_messages::SNotEditing);
    // Validation comes before the slot is touched, so a handler that raises leaves the previous
    // value in place.
    field.Validate(buffer);
    std::uint8_t* slot = GetActiveRecordBuffer() + field.Offset();
    slot[0] = buffer != nullptr ? 1 : 0;
    if (size > 0) {
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, size);
      else std::memset(slot + 1, 0, size);
    }
    return;
  }
  TRow* row = loading_row_;
  TImage* image = loading_;
  if (image == nullptr) {
    // Outside the row builders only a new value of the current row can be
    // written.
    if (State() != TDataSetState::dsNewValue) DatabaseError(db_messages::SNotEditing);
    const int index = CurrentRow();
    if (index < 0) DatabaseError(db_messages::SDataSetEmpty);
    row = &rows_[static_cast<std::size_t>(index)];
    if (row->Status == TUpdateStatus::usDeleted) DatabaseError(db_messages::SNotEditing);
    image = &row->New;
  }
  field.Validate(buffer);
  const auto column = static_cast<std::size_t>(field.FieldNo() - 1);
  std::uint8_t* slot = image->Data.data() + offsets_[column];
  slot[0] = buffer != nullptr ? 1 : 0;
  if (size > 0) {
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, size);
    else std::memset(slot + 1, 0, size);
  }
  if (field.IsBlob() && buffer == nullptr) image->Blobs[column].clear();
  if (image == &row->New) {
    // Null counts as a given value too: the flag byte is 0 but Assigned is true, which tells a
    // client's null from a field left alone.
    row->Assigned[column] = true;
    if (row->Status == TUpdateStatus::usUnmodified) row->Status = TUpdateStatus::usModified;
  }
}

std::unique_ptr<TStream> TDeltaDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob() || field.FieldNo() <= 0) DatabaseError(db_messages::SNoBlobStream, {field.DisplayLabel()});
  const auto column = static_cast<std::size_t>(field.FieldNo() - 1);
  const int offset = offsets_[column];
  int index;
  TImage* image = ImageFor(field, index);
  if (mode == TBlobStreamMode::bmRead) {
    // A reader gets its own copy of the bytes, empty when the field is null.
    std::vector<std::uint8_t> bytes;
    if (image != nullptr && image->Data[static_cast<std::size_t>(offset)] != 0) bytes = image->Blobs[column];
    return std::make_unique<TBytesStream>(std::move(bytes));
  }
  TRow* row = loading_row_;
  if (image == nullptr || (loading_ == nullptr && State() != TDataSetState::dsNewValue))
    DatabaseError(db_messages::SNotEditing);
  if (row == nullptr) {
    // `index` is valid here: without a Store in progress, a non-null image means that ImageFor
    // found a row.
    row = &rows_[static_cast<std::size_t>(index)];
    if (row->Status == TUpdateStatus::usDeleted) DatabaseError(db_messages::SNotEditing);
  }
  return std::make_unique<TBlobWriter>(*row, *image, column, offset, image->Blobs[column]);
}

// ---- navigation ------------------------------------------------------------------------------

int TDeltaDataSet::RecordCount() const {
  CheckActive();
  // Rows marked as deleted are counted, as they stay in rows_ for the provider.
  return RowCount();
}

int TDeltaDataSet::RecNo() const {
  const int row = Active() ? CurrentRow() : -1;
  return row < 0 ? -1 : row + 1;
}

// Record numbers start at 1, so 3 goes to row 2; a number out of range raises in CheckRow.
void TDeltaDataSet::SetRecNo(int value) { GotoRow(value - 1); }

bool TDeltaDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 4) return false;
  std::int32_t row;
  std::memcpy(&row, bookmark.data(), 4);
  // A bookmark is the row's number, so dropping an inserted row changes what bookmarks behind it
  // point to.
  return row >= 0 && row < RowCount();
}

int TDeltaDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // An empty bookmark sorts after a filled one, and two empty ones are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  std::int32_t ra, rb;
  std::memcpy(&ra, a.data(), 4);
  std::memcpy(&rb, b.data(), 4);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

TRecordBuffer TDeltaDataSet::AllocRecordBuffer() {
  // The 5 extra bytes are the row number (4) and the bookmark flag (1). With 10 bytes of
  // calculated fields the buffer has 15 bytes, the row number at 10 to 13 and the flag at 14.
  return new std::uint8_t[static_cast<std::size_t>(InfoOffset() + 5)]();
}

void TDeltaDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

TGetResult TDeltaDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  const int n = RowCount();
  switch (mode) {
    case TGetMode::gmCurrent:
      if (cursor_ < 0 || cursor_ >= n) {
        if (do_check) DatabaseError(db_messages::SDataSetEmpty);
        return TGetResult::grError;
      }
      break;
    case TGetMode::gmNext:
      cursor_ = std::max(cursor_ + 1, 0);
      if (cursor_ >= n) {
        // cursor_ runs from -1 (before the first row) to n (behind the last). With 3 rows, going
        // on from row 2 stops at 3, however often it is repeated, and gmPrior then answers row 2
        // again.
        cursor_ = n;
        return TGetResult::grEOF;
      }
      break;
    case TGetMode::gmPrior:
      cursor_ = std::min(cursor_ - 1, n - 1);
      if (cursor_ < 0) {
        cursor_ = -1;
        return TGetResult::grBOF;
      }
      break;
  }
  const std::int32_t row = cursor_;
  std::memcpy(buffer + InfoOffset(), &row, 4);
  buffer[InfoOffset() + 4] = static_cast<std::uint8_t>(TBookmarkFlag::bfCurrent);
  // The row number must already be in the buffer, since calculating reads the other fields through
  // it.
  GetCalcFields(buffer);
  return TGetResult::grOK;
}

void TDeltaDataSet::InternalInitFieldDefs() {
  // Definitions go in column order, because field access uses FieldNo - 1 as the column index.
  for (const TDeltaColumn& column : columns_) FieldDefs().Add(column.Name, column.DataType, column.Size, column.Required);
}

void TDeltaDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(InfoOffset() + 5));
}

void TDeltaDataSet::InternalSetToRecord(TRecordBuffer buffer) { cursor_ = RowOfBuffer(buffer); }

void TDeltaDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // Checked before cursor_ changes, so a stale bookmark leaves the position as it was.
  if (!BookmarkValid(bookmark)) DatabaseError(db_messages::SRecordChanged);
  std::int32_t row;
  std::memcpy(&row, bookmark.data(), 4);
  cursor_ = row;
}

void TDeltaDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) const {
  bookmark.assign(buffer + InfoOffset(), buffer + InfoOffset() + 4);
}

void TDeltaDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  if (bookmark.size() == 4) std::memcpy(buffer + InfoOffset(), bookmark.data(), 4);
}

TBookmarkFlag TDeltaDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
}

void TDeltaDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[InfoOffset() + 4] = static_cast<std::uint8_t>(flag);
}

void TDeltaDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Stops short of the row number and flag, so the buffer stays tied to its row.
  std::memset(buffer, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

}  // namespace vedrix
