// TVEDRIXDataSet: field writes, edit, insert, post, cancel and delete on the
// cursor, BLOB reads, and cached updates.
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/engine_dataset.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine/components/record_dataset.h"
#include "engine/core/data_file.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/record_layout.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/exceptions.h"

namespace vedrix {

// ---- Field writes ----------------------------------------------------------------

void TVEDRIXDataSet::SetFieldData(TField& field, const void* buffer) {
  // The state decides both which buffer is written and what follows. Calculated and lookup fields
  // go behind the engine record, stored fields go into it through the layout, and a null buffer
  // stores a blank in either place.
  const TDataSetState s = State();
  switch (s) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc: break;
    default: DatabaseError(SNotEditingTable);
  }
  // Key values exist only for stored fields, and once an index field list is known the field must
  // be in it. With index_field_count_ at 0, any stored field passes.
  if (s == TDataSetState::dsSetKey && (field.FieldNo() <= 0 || (index_field_count_ > 0 && !IsIndexField(field)))) {
    DatabaseError(SFieldNotInIndex, {field.DisplayLabel()});
  }
  TRecordBuffer record = nullptr;
  if (!GetActiveRecBuf(record)) DatabaseError(SNotEditingTable);
  if (field.FieldNo() < 1) {
    // A calculated field takes one flag byte and then its value. With a record size of 100 and an
    // offset of 10, the flag is byte 110 and the value starts at byte 111. The blank case zeroes
    // the value too, so no stale bytes remain behind a cleared flag.
    std::uint8_t* slot = record + record_size_ + field.Offset();
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    else std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
  } else {
    // While calculated fields are being computed, only they may be written; a stored field raises
    // here.
    if (s == TDataSetState::dsCalcFields) DatabaseError(SNotEditingTable);
    // Read-only guards the table's data. Writes in dsSetKey and dsFilter only fill search values,
    // so they are let through.
    if (field.ReadOnly() && s != TDataSetState::dsSetKey && s != TDataSetState::dsFilter) {
      DatabaseError(SFieldCannotBeModified, {field.DisplayLabel()});
    }
    // Validation comes before the write, so an exception from it leaves the record as it was.
    field.Validate(buffer);
    if (field.FieldKind() != TFieldKind::fkInternalCalc) handle_->Layout().PutField(field.FieldNo(), record, buffer, false, false);
  }
  // These three states write without announcing a change, so no field change event goes out for
  // them.
  if (s == TDataSetState::dsCalcFields || s == TDataSetState::dsFilter || s == TDataSetState::dsNewValue) return;
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
  if (field.FieldNo() > 0 && handle_->Layout().HasExpressionFields()) {
    // Computed columns follow the field: their displays refresh too.
    for (const auto& other : Fields()) {
      if (other.get() == &field || other->FieldNo() <= 0) continue;
      if (other->FieldKind() != TFieldKind::fkData && other->FieldKind() != TFieldKind::fkInternalCalc) continue;
      TFieldDefinition* def = handle_->Layout().GetFieldDefinitionByPos(other->FieldNo());
      if (def != nullptr && def->ExpressionField) {
        DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(other.get()));
      }
    }
  }
}

// Old values come from the copy taken when the edit began and can't be written; every other state
// takes the base path, which may come back through SetFieldData.
void TVEDRIXDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  if (state == TDataSetState::dsOldValue) DatabaseError(SFieldCannotBeModified, {field.DisplayLabel()});
  TDataSet::SetStateFieldValue(state, field, value);
}

// ---- Edit, post, cancel, delete ----------------------------------------------------------

void TVEDRIXDataSet::InternalEdit() {
  TRecordBuffer record = ActiveBuffer();
  // Re-read with the record lock: a lock held by another user or a record
  // changed since it was read raises here, before the dataset edits.
  std::uint16_t code = handle_->GetCurrentRecord(record, true);
  // Copied after the re-read, so the old values are those the cursor just delivered, not the
  // possibly older ones on display. Only the engine record is kept, without calculated fields,
  // record number or bookmark.
  std::memcpy(old_record_buffer_.get(), record, static_cast<std::size_t>(record_size_));
  if (code != 0) RaiseCursorError(code);
}

void TVEDRIXDataSet::DoBeforeDelete() {
  TRecordBuffer record = ActiveBuffer();
  // The copy is made before the base step, so whatever that step runs already finds the old values
  // of the record about to go.
  if (record != nullptr) std::memcpy(old_record_buffer_.get(), record, static_cast<std::size_t>(record_size_));
  TDataSet::DoBeforeDelete();
}

// The base step runs first, so an exception there keeps the record from the cursor. In cached mode
// handle_ is the cache cursor, and the change lands there instead of in the table.
void TVEDRIXDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer record = ActiveBuffer();
  if (State() == TDataSetState::dsEdit) {
    handle_->ModifyRecord(record, true, false);
  } else {
    TCursorInterface::TAppendOptions options;
    options.SetRecordHash = true;
    handle_->AppendRecord(record, options);
  }
}

void TVEDRIXDataSet::InternalCancel() {
  // CancelRecord pairs with the locked read in InternalEdit, so an insert skips it. BLOBs opened
  // in the buffer are dropped in both cases.
  if (State() == TDataSetState::dsEdit) handle_->CancelRecord();
  if (ActiveBuffer() != nullptr) handle_->CancelAllBlobs(ActiveBuffer());
}

void TVEDRIXDataSet::InternalDelete() {
  // Reuses the cancel step to drop the buffer's open BLOBs, and the edit if one is active, before
  // the record is deleted.
  InternalCancel();
  handle_->DeleteRecord(ActiveBuffer());
  // The cursor still holds the deleted record; repositioning finds the
  // record after its place, where the framework expects the cursor.
  handle_->ForceRefresh();
}

void TVEDRIXDataSet::DoOnNewRecord() {
  TRecordBuffer record = ActiveBuffer();
  bool copied = false;
  if (copy_on_append_ && record != nullptr) {
    // The values of the record that was current; BLOBs and counters stay
    // the new record's own (a BLOB's blocks belong to one record only).
    std::vector<std::uint8_t> current(static_cast<std::size_t>(record_size_), 0);
    // The framework is told first that the cursor position may no longer match its own, since the
    // read below goes to the cursor directly.
    CursorPosChanged();
    // A nonzero code means there is no record to copy from; the new record then keeps its initial
    // values and the old buffer is cleared below.
    if (handle_->GetCurrentRecord(current.data(), false) == 0) {
      std::vector<std::uint8_t> value(static_cast<std::size_t>(record_size_), 0);
      for (int i = 1; i <= handle_->Layout().FieldCount(); ++i) {
        TFieldDefinition* def = handle_->Layout().GetFieldDefinitionByPos(i);
        if (def == nullptr || def->DataType == dtBLOB || def->ExpressionField || def->SubType == stAUTOINC) continue;
        bool blank = true;
        handle_->Layout().GetField(i, current.data(), value.data(), blank);
        handle_->Layout().PutField(i, record, blank ? nullptr : value.data(), false, false);
      }
      // The copied values also become the old values, so the new record starts out equal to its
      // old record.
      std::memcpy(old_record_buffer_.get(), record, static_cast<std::size_t>(record_size_));
      copied = true;
    }
  }
  if (!copied) handle_->ClearRecord(old_record_buffer_.get());
  TDataSet::DoOnNewRecord();
}

// ---- BLOBs ------------------------------------------------------------------------------

std::unique_ptr<TStream> TVEDRIXDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseError(db_messages::SNoBlobStream, {field.DisplayLabel()});
  return std::make_unique<TVEDRIXBlobStream>(field, mode);
}

void TVEDRIXDataSet::CloseBlob(TField& field) {
  TRecordBuffer record = nullptr;
  // Does nothing on a closed dataset or in a state without an active buffer.
  if (handle_ != nullptr && GetActiveRecBuf(record)) handle_->FreeBlob(static_cast<std::uint16_t>(field.FieldNo()), record);
}

int TVEDRIXBaseDataSet::GetBlobFieldData(int field_no, std::vector<std::uint8_t>& buffer) {
  TRecordBuffer record = nullptr;
  if (handle_ == nullptr || !GetActiveRecBuf(record)) return 0;
  auto number = static_cast<std::uint16_t>(field_no);
  std::int32_t size = handle_->OpenBlob(number, record, 1, physical_fields_);
  try {
    // The buffer only grows: a 40-byte BLOB read into a 100-byte buffer leaves it at 100 bytes, so
    // callers must go by the returned size, not by buffer.size().
    if (size > 0) {
      if (buffer.size() < static_cast<std::size_t>(size)) buffer.resize(static_cast<std::size_t>(size));
      size = handle_->GetBlob(number, record, 0, buffer.data(), size, physical_fields_);
    }
  } catch (...) {
    // The BLOB opened above is released on both ways out, here before the exception travels on.
    handle_->FreeBlob(number, record, physical_fields_);
    throw;
  }
  handle_->FreeBlob(number, record, physical_fields_);
  return size;
}

// ---- Cached updates -------------------------------------------------------------------------

void TVEDRIXDataSet::BeginCachedUpdates() {
  CheckActive();
  // A second call changes nothing. Pending edits are settled next, while handle_ is still the real
  // cursor.
  if (caching_updates_) return;
  CheckBrowseMode();
  TCursorInterface* real = handle_;
  try {
    TCursorInterface* cache = real->RequireCachedUpdates().GetCachedUpdatesCursor();
    cached_handle_ = real;
    // The view state is saved before handle_ changes, so it describes the real cursor.
    SaveViewState();
    handle_ = cache;
    caching_updates_ = true;
    cache->SetToBegin();
    CursorPosChanged();
    Resync(false);
  } catch (...) {
    // Undoes the switch. The view is restored only if caching_updates_ was already set, that is,
    // once SaveViewState had finished and the cache cursor was in place.
    handle_ = real;
    cached_handle_ = nullptr;
    if (caching_updates_) RestoreViewState();
    caching_updates_ = false;
    throw;
  }
}

void TVEDRIXDataSet::ApplyCachedUpdates() {
  if (!caching_updates_) return;
  CheckBrowseMode();
  TCursorInterface* cache = handle_;
  TCursorInterface* real = cached_handle_;
  // Both cursors offer cached updates: the cache came from the real one.
  TCachedUpdatesCapability& real_cache = real->RequireCachedUpdates();
  TCachedUpdatesCapability& cache_updates = cache->RequireCachedUpdates();
  // The real cursor is in place while changes are written, because CacheErrorCallback takes
  // handle_ as the table's cursor.
  handle_ = real;
  if (OnCachedUpdateError) real_cache.SetCacheErrorCallback(this, &TVEDRIXDataSet::CacheErrorCallback);
  // Cleared on each run, so an abort from an earlier attempt can't fail this one.
  apply_aborted_ = false;
  try {
    cache_updates.ApplyCachedUpdatesToCursor(*real, false);
    // An abort answer stops the engine quietly; the change it stopped at
    // and those after it are still in the cache and must not be dropped.
    if (apply_aborted_) throw EAbort();
  } catch (...) {
    // Every change that did not reach the table stays in the cache, and the
    // dataset keeps caching, so the caller can repair and apply again.
    real_cache.SetCacheErrorCallback(nullptr, nullptr);
    // Goes back to the cache cursor and rereads the rows from it before the exception goes on.
    handle_ = cache;
    CursorPosChanged();
    Resync(false);
    throw;
  }
  real_cache.SetCacheErrorCallback(nullptr, nullptr);
  handle_ = cache;
  // With everything written, leaving cached mode is the same work as cancelling: the real cursor
  // returns, is refreshed and the dataset stands on its first record.
  CancelCachedUpdates();
}

void TVEDRIXDataSet::CancelCachedUpdates() {
  if (!caching_updates_) return;
  // A pending edit or key entry belongs to the cache cursor, so it is ended before handle_ is
  // switched back.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
  if (State() == TDataSetState::dsSetKey) EndKeyEdit(false);
  ClearViewState();
  handle_ = cached_handle_;
  cached_handle_ = nullptr;
  caching_updates_ = false;
  RestoreViewState();
  handle_->Refresh();
  CursorPosChanged();
  handle_->SetToBegin();
  Resync(false);
}

void TVEDRIXDataSet::LeaveCachedUpdates() {
  // Unlike CancelCachedUpdates, this neither refreshes nor repositions; it only puts back the real
  // cursor and the saved filter settings.
  if (!caching_updates_) return;
  handle_ = cached_handle_;
  cached_handle_ = nullptr;
  caching_updates_ = false;
  // The filter handles die with the cursor; the settings stay the dataset's.
  TDataSet::SetFilterText(saved_view_.Text);
  // The base class setters are named explicitly to store the values without running this class's
  // overrides, which deal with engine filters.
  TDataSet::SetFilterOptions(saved_view_.Options);
  if (saved_view_.Filtered) {
    // The dataset poses as inactive while Filtered is set, then gets its former state back.
    TDataSetState old = SetTempState(TDataSetState::dsInactive);
    TDataSet::SetFiltered(true);
    RestoreState(old);
  }
  saved_view_ = {};
}

void TVEDRIXDataSet::CacheErrorCallback(void* client_data, std::int32_t record_number, std::uint16_t,
                                        std::uint8_t* record, std::uint8_t* old_record, const std::exception& error,
                                        std::uint8_t operation, bool retrying, std::uint8_t& response) {
  auto* self = static_cast<TVEDRIXDataSet*>(client_data);
  response = 0;
  if (!self->OnCachedUpdateError) return;
  TCursorInterface* real = self->handle_;
  // Created on the first error and reused for later ones.
  if (!self->cache_error_record_) self->cache_error_record_ = std::make_unique<TVEDRIXRecord>();
  TVEDRIXRecord& wrapper = *self->cache_error_record_;
  // The engine hands new buffers on every call, a retry included: the
  // wrapper is loaded with them each time and released afterwards, so it
  // never points into buffers the engine has freed.
  if (!retrying) {
    // BLOB copies are made on the first call for a change, not on retries, and only when the table
    // has a BLOB field.
    bool has_blobs = false;
    for (const TFieldDefinition* def : real->StoredFieldDefinitions()) has_blobs = has_blobs || def->DataType == dtBLOB;
    if (has_blobs) real->CreateBlobCopies(record, false);
  }
  wrapper.LoadRecord(real, record_number, record, old_record, false);
  wrapper.BeginRecordEdit();
  // A handler that sets no action therefore counts as a failure, response 0.
  TUpdateAction action = TUpdateAction::uaFail;
  try {
    self->OnCachedUpdateError(*self, wrapper, error, static_cast<TUpdateType>(operation), action);
  } catch (...) {
    // The wrapper lets go of the engine's buffers even when the handler throws.
    wrapper.DataSet().Close();
    throw;
  }
  // Ends the edit opened above unless the handler already did, so its corrections are complete
  // before the engine gets the answer.
  if (wrapper.IsEditingRecord()) wrapper.EndRecordEdit();
  wrapper.DataSet().Close();
  switch (action) {
    case TUpdateAction::uaAbort:
      response = 1;
      // Remembered because the engine stops without an exception; ApplyCachedUpdates turns the
      // flag into EAbort.
      self->apply_aborted_ = true;
      break;
    case TUpdateAction::uaRetry: response = 2; break;
    case TUpdateAction::uaSkip:
    case TUpdateAction::uaApplied: response = 3; break;
    default: response = 0; break;
  }
}

void TVEDRIXDataSet::SetUpdateObject(TVEDRIXDataSetUpdateObject* value) {
  if (value == update_object_) return;
  // Detaches the former object only if it still points here, so a link it has since made to
  // another dataset survives.
  if (update_object_ != nullptr && update_object_->DataSet() == this) update_object_->SetDataSet(nullptr);
  update_object_ = value;
  if (value != nullptr) {
    // An object serves one dataset, so its previous owner drops it first. That nested call gets
    // nullptr and goes no deeper.
    if (value->DataSet() != nullptr && value->DataSet() != this) value->DataSet()->SetUpdateObject(nullptr);
    value->SetDataSet(this);
  }
}

}  // namespace vedrix
