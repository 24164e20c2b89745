// TVEDRIXRecordDataSet and TVEDRIXRecord: one record that the engine hands
// to the application outside any dataset (the record a trigger is about to
// store, the record whose cached change failed), shown through fields. The
// record buffers belong to the engine; field writes go straight into the
// record buffer, so the engine sees them when it continues.
//
// The dataset is a one-record cursor: RecordCount 1, RecNo the record number
// given to LoadRecord; Next beyond the record answers the end, Prior the
// beginning. Field values are written only while editing (BeginRecordEdit).
//
// Thread-compatible: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_dataset.h"
#include "platform/db/db_stream.h"

namespace vedrix {

class TVEDRIXRecordDataSet : public TVEDRIXBaseDataSet {
 public:
  TVEDRIXRecordDataSet() = default;
  ~TVEDRIXRecordDataSet() override;

  // Stores the cursor, the record and its buffers; refreshes an open
  // dataset, else opens it.
  void LoadRecord(TCursorInterface* cursor, std::int32_t record_number, std::uint8_t* record_buffer,
                  std::uint8_t* old_record_buffer, bool physical_fields);
  void BeginRecordEdit();
  // Posts a modified edit, cancels an unmodified one.
  void EndRecordEdit();
  bool IsEditingRecord() const { return State() == TDataSetState::dsEdit; }
  std::int32_t RecordID() const;
  std::string RecordHash() const;
  int RecordSize() const;

  // ---- TDataSet ----
  int RecordCount() const override { return 1; }
  int RecNo() const override { return record_number_; }
  bool BookmarkValid(const TBookmark&) override { return false; }
  int CompareBookmarks(const TBookmark&, const TBookmark&) const override { return 0; }
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  bool GetActiveRecBuf(TRecordBuffer& buffer) const override;

 protected:
  TRecordBuffer AllocRecordBuffer() override { return record_buffer_; }
  void FreeRecordBuffer(TRecordBuffer& buffer) override { buffer = nullptr; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return handle_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer) override {}
  void InitRecord(TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  // Every buffer shows the one record.
  void InternalSetToRecord(TRecordBuffer) override { position_ = 1; }
  void InternalGotoBookmark(const TBookmark&) override {}
  void GetBookmarkData(TRecordBuffer, TBookmark& bookmark) const override { bookmark.clear(); }
  void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) const override { return TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void ClearCalcFields(TRecordBuffer) override {}
  TRecordBuffer GetActiveRecordBuffer() const override;

 private:
  void GetIndexInfo();

  int position_ = 0;
  std::array<std::uint16_t, kMaxIndexFields> index_field_map_{};
  bool case_ins_index_ = false;
  int key_size_ = 0;
  std::int32_t record_number_ = 0;
  std::uint8_t* record_buffer_ = nullptr;
  std::uint8_t* old_record_buffer_ = nullptr;
  int index_field_count_ = 0;
};

class TVEDRIXRecord {
 public:
  TVEDRIXRecord() : dataset_(std::make_unique<TVEDRIXRecordDataSet>()) {}

  int FieldCount() const { return dataset_->Fields().Count(); }
  TFields& Fields() const { return dataset_->Fields(); }
  bool Modified() const { return dataset_->Modified(); }
  int RecNo() const { return dataset_->RecNo(); }
  std::int32_t RecordID() const { return dataset_->RecordID(); }
  std::string RecordHash() const { return dataset_->RecordHash(); }
  std::uint16_t RecordSize() const { return static_cast<std::uint16_t>(dataset_->RecordSize()); }
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) {
    return dataset_->CreateBlobStream(field, mode);
  }
  TField& FieldByName(const std::string& name) const { return dataset_->FieldByName(name); }
  TField* FindField(const std::string& name) const { return dataset_->FindField(name); }
  int GetBlobFieldData(int field_no, std::vector<std::uint8_t>& buffer) {
    return dataset_->GetBlobFieldData(field_no, buffer);
  }
  void GetFieldNames(std::vector<std::string>& list) const;

  // For the engine callbacks that show a record.
  void LoadRecord(TCursorInterface* cursor, std::int32_t record_number, std::uint8_t* record_buffer,
                  std::uint8_t* old_record_buffer, bool physical_fields) {
    dataset_->LoadRecord(cursor, record_number, record_buffer, old_record_buffer, physical_fields);
  }
  void BeginRecordEdit() { dataset_->BeginRecordEdit(); }
  void EndRecordEdit() { dataset_->EndRecordEdit(); }
  bool IsEditingRecord() const { return dataset_->IsEditingRecord(); }
  TVEDRIXRecordDataSet& DataSet() const { return *dataset_; }

 private:
  std::unique_ptr<TVEDRIXRecordDataSet> dataset_;
};

}  // namespace vedrix
