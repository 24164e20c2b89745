#include "engine/components/blob_stream.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/components/engine_dataset.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine/cursor/cursor_interface.h"
#include "platform/db/db_error.h"

namespace vedrix {

namespace {

bool EditState(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey;
}

std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// A position or size the engine's 32-bit BLOB offsets can hold.
void CheckBlobPosition(std::int64_t value) {
  if (value < 0) DatabaseError(SNegativeBlobPosition);
  if (value > std::numeric_limits<std::int32_t>::max()) DatabaseError(SBlobPositionTooLarge);
}

}  // namespace

TVEDRIXBlobStream::TVEDRIXBlobStream(TField& field, TBlobStreamMode mode) : field_(field) {
  dataset_ = dynamic_cast<TVEDRIXBaseDataSet*>(field.DataSet());
  if (dataset_ == nullptr) DatabaseError(SNotEngineDataSet, {field.DisplayLabel()});
  field_no_ = static_cast<std::uint16_t>(field.FieldNo());
  physical_ = dataset_->UsesPhysicalFields();
  if (!dataset_->GetActiveRecBuf(record_)) return;
  TCursorInterface* cursor = dataset_->Handle();
  const TDataSetState state = dataset_->State();
  const bool side_state = state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
  if (mode != TBlobStreamMode::bmRead) {
    if (field.ReadOnly()) DatabaseError(SFieldCannotBeModified, {field.DisplayLabel()});
    if (!EditState(state)) {
      if (dynamic_cast<TVEDRIXDataSet*>(dataset_) != nullptr) DatabaseError(SNotEditingTable);
      // Another kind of engine dataset (the one-record dataset of a trigger
      // or an update error) outside an edit ignores writes, to its fields
      // and to its BLOBs alike: the stream only reads.
      mode = TBlobStreamMode::bmRead;
    }
  }
  // A BLOB a writing stream of this edit left open in the record buffer is
  // used as it is.
  const bool open_already = cursor != nullptr && cursor->ValidBlobHandle(field_no_, record_, physical_);
  if (side_state || !open_already) {
    if (cursor != nullptr) {
      cursor->OpenBlob(field_no_, record_, mode == TBlobStreamMode::bmRead ? 1 : 2, physical_);
      opened_here_ = true;
    }
  }
  opened_ = cursor != nullptr;
  if (opened_ && mode == TBlobStreamMode::bmWrite) {
    try {
      cursor->TruncateBlob(field_no_, record_, 0, physical_);
    } catch (...) {
      if (opened_here_) cursor->FreeBlob(field_no_, record_, physical_);
      throw;
    }
    modified_ = true;
  }
}

TVEDRIXBlobStream::~TVEDRIXBlobStream() {
  if (opened_ && opened_here_) {
    // A changed BLOB of a record being edited stays open until the record
    // is posted or cancelled; everything else is released now.
    if (!(modified_ && EditState(dataset_->State()))) {
      try {
        dataset_->Handle()->FreeBlob(field_no_, record_, physical_);
      } catch (...) {
        // Nothing can be reported from a destructor.
      }
    }
  }
  if (modified_) {
    try {
      dataset_->DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
    } catch (const std::exception& error) {
      if (dataset_->OnHandleException) dataset_->OnHandleException(error);
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
  }
}

std::size_t TVEDRIXBlobStream::Read(void* buffer, std::size_t count) {
  if (!opened_ || count == 0) return 0;
  std::int32_t n = dataset_->Handle()->GetBlob(field_no_, record_, Clamp32(position_), buffer,
                                               Clamp32(static_cast<std::int64_t>(count)), physical_);
  position_ += n;
  return static_cast<std::size_t>(n);
}

std::size_t TVEDRIXBlobStream::Write(const void* buffer, std::size_t count) {
  if (!opened_) return 0;
  dataset_->Handle()->PutBlob(field_no_, record_, Clamp32(position_), buffer,
                              Clamp32(static_cast<std::int64_t>(count)), physical_);
  position_ += static_cast<std::int64_t>(count);
  modified_ = true;
  return count;
}

std::int64_t TVEDRIXBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t target = position_;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = position_ + offset; break;
    case TSeekOrigin::soEnd: target = Size() + offset; break;
  }
  CheckBlobPosition(target);
  position_ = target;
  return position_;
}

std::int64_t TVEDRIXBlobStream::Size() const {
  if (!opened_) return 0;
  return dataset_->Handle()->GetBlobSize(field_no_, record_, physical_);
}

void TVEDRIXBlobStream::SetSize(std::int64_t size) {
  if (!opened_) return;
  CheckBlobPosition(size);
  const std::int64_t current = Size();
  if (size == current) return;
  if (size > current) {
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size - current), 0);
    dataset_->Handle()->PutBlob(field_no_, record_, Clamp32(current), zeros.data(), Clamp32(size - current),
                                physical_);
  } else {
    dataset_->Handle()->TruncateBlob(field_no_, record_, Clamp32(size), physical_);
  }
  position_ = std::min(position_, size);
  modified_ = true;
}

void TVEDRIXBlobStream::Truncate() {
  if (!opened_) return;
  dataset_->Handle()->TruncateBlob(field_no_, record_, Clamp32(position_), physical_);
  modified_ = true;
}

}  // namespace vedrix
