// TDeltaDataSet: the rows a data provider (provider.h) read from a dataset,
// with the changes a client made to them. Every row keeps its old values
// (as read) and the new values the client gave; a row is unmodified,
// modified, inserted or deleted. The provider applies the changed rows back
// through the dataset's provider answers, with the delta positioned on the
// row, so that the dataset reads the row as the framework shows it:
//
//   Field.OldValue()  the value as read (Null in an inserted row)
//   Field.NewValue()  the value the client gave, Null when it gave none
//                     (NewValueAssigned tells the two apart)
//   Field.Value()     the new value where one was given, else the old one
//
// The delta is open from its construction and cannot be edited through
// Edit/Insert: rows change through ModifyRow, InsertRow and DeleteRow, or
// through Field.SetNewValue on the current row.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/dataset.h"

namespace vedrix {

struct TDeltaColumn {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
};

enum class TUpdateStatus : std::uint8_t { usUnmodified, usModified, usInserted, usDeleted };

class TDeltaDataSet : public TDataSet {
 public:
  explicit TDeltaDataSet(std::vector<TDeltaColumn> columns);
  ~TDeltaDataSet() override;

  const std::vector<TDeltaColumn>& Columns() const { return columns_; }

  // ---- rows (0-based) ----
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // A row as read: unmodified, with `values` (in column order) as old values.
  int AddOriginal(const std::vector<TVariant>& values);
  // Gives `field` of an unmodified or modified row a new value; the row
  // becomes modified.
  void ModifyRow(int row, std::string_view field, const TVariant& value);
  // A new row with the given field values (the others unassigned).
  int InsertRow(const std::vector<std::pair<std::string, TVariant>>& values);
  // Marks a row as read as deleted (an inserted row is dropped instead:
  // there is nothing to delete).
  void DeleteRow(int row);
  TUpdateStatus RowStatus(int row) const;
  // Moves the dataset onto the row.
  void GotoRow(int row);
  // The row the dataset is on, -1 when none.
  int CurrentRow() const;
  TUpdateStatus UpdateStatus() const { return RowStatus(CurrentRow()); }
  // Whether the current row gives `field` a new value.
  bool NewValueAssigned(const TField& field) const;

  // ---- TDataSet ----
  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int value) override;
  bool CanModify() const override { return false; }
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = RowCount(); }
  void InternalOpen() override { open_ = true; }
  void InternalClose() override { open_ = false; }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalDelete() override { NotSupported(); }
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) const override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void ClearCalcFields(TRecordBuffer buffer) override;

 private:
  // One side of a row: per column a flag byte (1 = has a value) and the
  // field's native bytes; BLOB columns keep their bytes aside.
  struct TImage {
    std::vector<std::uint8_t> Data;
    std::vector<std::vector<std::uint8_t>> Blobs;
  };
  struct TRow {
    TUpdateStatus Status = TUpdateStatus::usUnmodified;
    TImage Old;
    TImage New;
    std::vector<bool> Assigned;  // per column: New holds a value given by the client
  };
  class TBlobWriter;

  TRow NewRow() const;
  // The row and side that field access reads or writes in the current
  // state; nullptr image when there is no row.
  TImage* ImageFor(const TField& field, int& row) const;
  int RowOfBuffer(TRecordBuffer buffer) const;
  int InfoOffset() const { return CalcFieldsSize(); }
  void CheckRow(int row) const;
  // Writes `value` into `image` through the field's own conversion.
  void Store(TRow& row, TImage& image, TField& field, const TVariant& value);
  void Reposition();

  std::vector<TDeltaColumn> columns_;
  std::vector<int> offsets_;  // per column, into TImage::Data
  int data_size_ = 0;
  std::vector<TRow> rows_;
  int cursor_ = -1;
  bool open_ = false;
  // While a value is stored through Store: the row and side it goes to.
  TRow* loading_row_ = nullptr;
  TImage* loading_ = nullptr;
};

}  // namespace vedrix
