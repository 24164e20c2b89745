/*
 * Presents a single engine-owned record as a dataset with fields. LoadRecord stores the cursor and
 * buffer pointers and then opens or refreshes; from there GetFieldData and SetFieldData go through
 * GetActiveRecBuf to pick a buffer and let the cursor's layout decode or encode the value in
 * place. handle_ doubles as the open flag and is dropped on close, while position_ simulates
 * movement over the one record. The buffers are borrowed, so they must stay valid as long as
 * fields are read or written.
 */
#include "engine/components/record_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/core/index_file.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/crypto/md5.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

// Closes here because a base class destructor could no longer reach this class's overrides.
TVEDRIXRecordDataSet::~TVEDRIXRecordDataSet() { CloseForDestruction(); }

void TVEDRIXRecordDataSet::LoadRecord(TCursorInterface* cursor, std::int32_t record_number,
                                      std::uint8_t* record_buffer, std::uint8_t* old_record_buffer,
                                      bool physical_fields) {
  const bool layout_changed = cursor != handle_ || physical_fields != physical_fields_;
  // Close must come before the new pointers are stored: InternalClose sets handle_ to null and
  // would wipe the new cursor. Another cursor or field mode needs reopening because the field
  // definitions depend on both.
  if (Active() && layout_changed) Close();
  handle_ = cursor;
  record_number_ = record_number;
  record_buffer_ = record_buffer;
  old_record_buffer_ = old_record_buffer;
  physical_fields_ = physical_fields;
  if (Active()) {
    Refresh();
  } else {
    Open();
  }
}

void TVEDRIXRecordDataSet::BeginRecordEdit() {
  CheckActive();
  SetState(TDataSetState::dsEdit);
}

void TVEDRIXRecordDataSet::EndRecordEdit() {
  if (State() != TDataSetState::dsEdit) return;
  // An edit writes straight into record_buffer_, so posting has nothing left to copy and
  // InternalPost is empty.
  if (Modified()) Post();
  else Cancel();
}

std::int32_t TVEDRIXRecordDataSet::RecordID() const {
  return record_buffer_ == nullptr ? 0 : TRecordLayout::GetRecordID(record_buffer_);
}

std::string TVEDRIXRecordDataSet::RecordHash() const {
  TMD5Digest digest{};
  // The hash is copied from its place in the record, not computed from the current field values.
  if (record_buffer_ != nullptr) std::memcpy(digest.data(), record_buffer_ + kRecordHashOffset, digest.size());
  return MD5DigestToHex(digest);
}

int TVEDRIXRecordDataSet::RecordSize() const { return handle_ == nullptr ? 0 : handle_->Layout().RecordSize(); }

void TVEDRIXRecordDataSet::InternalOpen() {
  position_ = 0;
  GetIndexInfo();
}

void TVEDRIXRecordDataSet::InternalClose() {
  index_field_count_ = 0;
  key_size_ = 0;
  case_ins_index_ = false;
  handle_ = nullptr;
}

void TVEDRIXRecordDataSet::InternalInitFieldDefs() { AddCursorFieldDefs(physical_fields_); }

void TVEDRIXRecordDataSet::GetIndexInfo() {
  index_field_map_.fill(0);
  index_field_count_ = 0;
  key_size_ = 0;
  case_ins_index_ = false;
  if (handle_ == nullptr) return;
  // Position 255 is mapped to 0, so index definition 0 supplies the key description in that case.
  std::uint8_t pos = handle_->IndexPos() == 255 ? 0 : handle_->IndexPos();
  const TIndexDefinition& def = handle_->GetIndexDefinition(pos);
  case_ins_index_ = def.KeyCaseInsensitive;
  index_field_count_ = def.KeyFieldCount;
  // The copy is limited to the smaller of the two arrays; entries beyond it keep the 0 set above.
  std::copy_n(def.KeyFields.begin(), std::min<std::size_t>(def.KeyFields.size(), index_field_map_.size()),
              index_field_map_.begin());
  key_size_ = def.KeySize;
}

// position_ is 0 before the record, 1 on it and 2 after it. After opening, gmNext gives 1 and
// grOK, a second gmNext gives 2 and grEOF, and gmPrior then returns to 1 and grOK.
TGetResult TVEDRIXRecordDataSet::GetRecord(TRecordBuffer, TGetMode mode, bool) {
  if (handle_ == nullptr) return TGetResult::grError;
  switch (mode) {
    case TGetMode::gmCurrent:
      if (position_ == 1) return TGetResult::grOK;
      return position_ > 1 ? TGetResult::grEOF : TGetResult::grBOF;
    case TGetMode::gmNext:
      ++position_;
      return position_ <= 1 ? TGetResult::grOK : TGetResult::grEOF;
    case TGetMode::gmPrior:
      --position_;
      return position_ < 1 ? TGetResult::grBOF : TGetResult::grOK;
  }
  return TGetResult::grError;
}

bool TVEDRIXRecordDataSet::GetActiveRecBuf(TRecordBuffer& buffer) const {
  buffer = State() == TDataSetState::dsOldValue ? old_record_buffer_ : record_buffer_;
  return true;
}

TRecordBuffer TVEDRIXRecordDataSet::GetActiveRecordBuffer() const {
  TRecordBuffer buffer = nullptr;
  GetActiveRecBuf(buffer);
  return buffer;
}

bool TVEDRIXRecordDataSet::GetFieldData(const TField& field, void* buffer) const {
  TRecordBuffer record = nullptr;
  if (handle_ == nullptr || field.FieldNo() <= 0 || !GetActiveRecBuf(record) || record == nullptr) return false;
  std::uint8_t blob_slot[8];
  // For a blob the layout writes into a local slot, so the caller's buffer stays untouched and
  // only the blank answer counts. A null buffer asks just whether the field is blank.
  void* target = field.IsBlob() ? (buffer != nullptr ? blob_slot : nullptr) : buffer;
  bool blank = true;
  if (physical_fields_) handle_->Layout().GetPhysicalField(field.FieldNo(), record, target, blank);
  else handle_->Layout().GetField(field.FieldNo(), record, target, blank);
  return !blank;
}

void TVEDRIXRecordDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState s = State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert && s != TDataSetState::dsSetKey) return;
  TRecordBuffer record = nullptr;
  if (field.FieldNo() > 0 && handle_ != nullptr && GetActiveRecBuf(record) && record != nullptr) {
    if (physical_fields_) handle_->Layout().PutPhysicalField(field.FieldNo(), record, buffer, false);
    else handle_->Layout().PutField(field.FieldNo(), record, buffer, false, false);
  }
  // The event is sent even when no record bytes were written, for example for a field whose
  // FieldNo is 0.
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

void TVEDRIXRecordDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  // Writes to old values are dropped, since in dsOldValue the active buffer is old_record_buffer_.
  if (state == TDataSetState::dsOldValue) return;
  TDataSet::SetStateFieldValue(state, field, value);
}

std::unique_ptr<TStream> TVEDRIXRecordDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseError(db_messages::SNoBlobStream, {field.DisplayLabel()});
  return std::make_unique<TVEDRIXBlobStream>(field, mode);
}

void TVEDRIXRecord::GetFieldNames(std::vector<std::string>& list) const {
  list.clear();
  for (const auto& field : dataset_->Fields()) list.push_back(field->FieldName());
}

}  // namespace vedrix
