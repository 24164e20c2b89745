// TVEDRIXBaseDataSet and the core of TVEDRIXDataSet: open and close, the
// record buffer geometry, fetching through the cursor, field values,
// bookmarks, counts and the index switch.
#include "engine/components/engine_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/component_messages.h"
#include "engine/components/definition_conversions.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine/components/engine_instance.h"
#include "engine/components/record_dataset.h"
#include "engine/components/vedrix_engine.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/index_file.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/crypto/md5.h"
#include "engine/lib/engine_error.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

// ---- TVEDRIXBaseDataSet ------------------------------------------------------

void TVEDRIXBaseDataSet::AddEngineFieldDef(std::uint16_t field_no, const std::string& name, std::uint8_t,
                                           std::uint8_t, const std::string&, const std::string&,
                                           const std::string&, const std::string&, bool required, int size,
                                           TFieldType data_type) {
  // A field whose type the framework lacks gets no definition. The others keep their numbers,
  // since field_no is passed in and not counted here.
  if (data_type == TFieldType::ftUnknown) return;
  // An auto-increment field is not marked required even when the engine's definition says so, so
  // leaving it blank does not fail the framework's required check.
  FieldDefs().Add(name, data_type, size, data_type == TFieldType::ftAutoInc ? false : required, field_no);
}

void TVEDRIXBaseDataSet::AddCursorFieldDefs(bool physical) {
  if (handle_ == nullptr) return;
  const int count = physical ? static_cast<int>(handle_->StoredFieldDefinitions().size()) : handle_->Layout().FieldCount();
  for (int i = 1; i <= count; ++i) {
    TFieldDefinition* def =
        physical ? handle_->Layout().GetPhysicalFieldDefinitionByPos(i) : handle_->Layout().GetFieldDefinitionByPos(i);
    // A skipped field still uses up its position: with three fields and the second hidden, the
    // definitions get the numbers 1 and 3.
    if (def == nullptr || def->Hidden) continue;
    TConvertedFieldDefinition c = ConvertFieldDefinition(*def);
    // The framework's field number is the position the cursor's field
    // access takes.
    AddEngineFieldDef(static_cast<std::uint16_t>(i), c.Name, c.Compression, c.CharCase, c.Description, c.MaxValue,
                      c.MinValue, c.DefaultValue, c.Required, c.Size, c.DataType);
  }
}

// Needs an open cursor, since the engine that raises the error and the names put into it both come
// from handle_.
void TVEDRIXBaseDataSet::RaiseCursorError(std::uint16_t code) const {
  TDataEngine& engine = handle_->DataSession().DataEngine();
  engine.RaiseError(code, {.DatabaseName = handle_->ProperDataDirectoryName(), .TableName = handle_->ErrorTableName()});
}

void TVEDRIXBaseDataSet::HandleException(const std::exception& error) {
  // The bare throw passes on the exception now being handled, with its full type. This method must
  // therefore be called from within a catch block; elsewhere the throw would end the program.
  if (!OnHandleException) throw;
  OnHandleException(error);
}

// ---- TVEDRIXDataSet: construction ----------------------------------------------

TVEDRIXDataSet::TVEDRIXDataSet() = default;

TVEDRIXDataSet::~TVEDRIXDataSet() {
  SetUpdateObject(nullptr);
  CloseForDestruction();
}

bool TVEDRIXDataSet::FilterRecordCounts() const {
  return TVEDRIXGlobals::Current().EngineInstance().FilterRecordCounts();
}

// ---- Buffers ----------------------------------------------------------------------

void TVEDRIXDataSet::ComputeGeometry() {
  // A buffer holds the record, the calculated fields, 8 bytes of record information (a 4-byte
  // record number, then the bookmark flag) and the bookmark. With a 100-byte record, 20 bytes of
  // calculated fields and a largest bookmark of 12, the information starts at 120, the bookmark at
  // 128, and the buffer takes 140 bytes.
  rec_info_ofs_ = record_size_ + CalcFieldsSize();
  bookmark_ofs_ = rec_info_ofs_ + 8;
  rec_buf_size_ = rec_info_ofs_ + max_bookmark_size_ + 8;
}

// The trailing parentheses zero the buffer, so its calculated fields start out as null. The size
// comes from ComputeGeometry, which must have run before.
TRecordBuffer TVEDRIXDataSet::AllocRecordBuffer() { return new std::uint8_t[static_cast<std::size_t>(rec_buf_size_)](); }

void TVEDRIXDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// The record information follows the calculated fields at any byte offset:
// it is copied, never read in place.
std::int32_t TVEDRIXDataSet::RecNoSlot(TRecordBuffer buffer) const {
  std::int32_t value = 0;
  std::memcpy(&value, buffer + rec_info_ofs_, sizeof value);
  return value;
}

void TVEDRIXDataSet::SetRecNoSlot(TRecordBuffer buffer, std::int32_t value) const {
  std::memcpy(buffer + rec_info_ofs_, &value, sizeof value);
}

void TVEDRIXDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) const {
  // Only the current index's bookmark size is copied, not the larger room the buffer reserves for
  // other indexes.
  bookmark.assign(buffer + bookmark_ofs_, buffer + bookmark_ofs_ + bookmark_size_);
}

void TVEDRIXDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  // A longer bookmark is cut to the current size, and a shorter one leaves the rest of the slot as
  // it was. The test for zero avoids a memcpy from the pointer of an empty vector, which may be
  // null.
  std::size_t n = std::min<std::size_t>(bookmark.size(), static_cast<std::size_t>(bookmark_size_));
  if (n > 0) std::memcpy(buffer + bookmark_ofs_, bookmark.data(), n);
}

TBookmarkFlag TVEDRIXDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[rec_info_ofs_ + 4]);
}

void TVEDRIXDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[rec_info_ofs_ + 4] = static_cast<std::uint8_t>(flag);
}

void TVEDRIXDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Each calculated slot starts with a byte that says whether it has a value, so zeroing the area
  // makes these fields null. The record before it and the information after it are untouched.
  std::memset(buffer + record_size_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TVEDRIXDataSet::InternalInitRecord(TRecordBuffer buffer) { handle_->InitRecord(buffer); }

void TVEDRIXDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // A new row has record number 0, and its bfInserted flag makes GetCurrentRecord refuse it until
  // it has been fetched as a stored row.
  std::memset(buffer + rec_info_ofs_, 0, 4);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// ---- Open and close ------------------------------------------------------------------

void TVEDRIXDataSet::InternalOpen() {
  // A handle that is already set is used as it stands; CreateHandle is asked only when there is
  // none.
  if (handle_ == nullptr) {
    handle_ = CreateHandle();
    if (handle_ == nullptr) DatabaseError(SErrorCreatingTableHandle);
  }
  record_size_ = handle_->Layout().RecordSize();
  bookmark_size_ = handle_->BookmarkSize();
  max_bookmark_size_ = std::max(bookmark_size_, 4);
  // The loop runs through IndexCount() inclusive, since position 0 has a definition too. Room is
  // reserved for the largest key of them all: a current bookmark of 4 with key sizes 4, 24 and 60
  // gives 60, so SwitchToIndex can change among these indexes without new buffers.
  for (int pos = 0; pos <= handle_->IndexCount(); ++pos) {
    max_bookmark_size_ = std::max<int>(max_bookmark_size_, handle_->GetIndexDefinition(static_cast<std::uint8_t>(pos)).KeySize);
  }
  can_modify_ = !handle_->ReadOnly();
  GetIndexInfo();
}

void TVEDRIXDataSet::InternalInitFieldDefs() { AddCursorFieldDefs(false); }

void TVEDRIXDataSet::InternalFieldsBound() {
  UpdateDisplayLabels();
  // The geometry depends on the size of the calculated fields, so it is worked out once the fields
  // are bound, and before the old-record buffer is allocated from rec_buf_size_.
  ComputeGeometry();
  old_record_buffer_.reset(new std::uint8_t[static_cast<std::size_t>(rec_buf_size_)]());
  AllocKeyBuffers();
  CursorOpened();
  // Filters are activated before the cursor goes to the beginning, so the first fetch already
  // respects them.
  if (Filtered()) ActivateFilters();
  handle_->SetToBegin();
}

void TVEDRIXDataSet::DoBeforeClose() {
  TDataSetState s = State();
  if (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert) {
    // A pending edit or insert is dropped, not posted, and a key edit ends the same way. This
    // happens while the cursor and the key buffers still exist.
    Cancel();
  } else if (s == TDataSetState::dsSetKey) {
    EndKeyEdit(false);
  }
  TDataSet::DoBeforeClose();
}

void TVEDRIXDataSet::InternalClose() {
  // Cached updates are left first, while handle_ is still valid; the filters, buffers and cursor
  // they may rely on go after that.
  LeaveCachedUpdates();
  expr_filter_ = nullptr;
  func_filter_ = nullptr;
  FreeKeyBuffers();
  old_record_buffer_.reset();
  DestroyHandle();
  // DestroyHandle leaves a result set's cursor alone, so the pointer is dropped here for that case
  // as well.
  handle_ = nullptr;
  index_field_count_ = 0;
  key_size_ = 0;
  can_modify_ = false;
  case_ins_index_ = false;
}

void TVEDRIXDataSet::DestroyHandle() {
  // A result set's cursor is neither closed nor deleted by the dataset; other cursors are owned
  // here and end here.
  if (handle_ != nullptr && !handle_->ResultSet()) {
    TCursorInterface* cursor = handle_;
    // The member is cleared before the cursor closes, so code that runs during the close finds no
    // handle instead of one half gone.
    handle_ = nullptr;
    cursor->CloseCursor(true);
    delete cursor;
  }
}

void TVEDRIXDataSet::UpdateDisplayLabels() {
  if (handle_ == nullptr || !auto_display_labels_) return;
  for (const auto& field : Fields()) {
    if (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkLookup) continue;
    if (field->FieldNo() <= 0) continue;
    TFieldDefinition* def = handle_->Layout().GetFieldDefinitionByPos(field->FieldNo());
    // A field without a description keeps the label it has.
    if (def != nullptr && !def->Description.empty()) field->SetDisplayLabel(def->Description);
  }
}

void TVEDRIXDataSet::SetAutoDisplayLabels(bool value) {
  if (auto_display_labels_ == value) return;
  auto_display_labels_ = value;
  // Turning the option off does not bring earlier labels back: UpdateDisplayLabels then returns at
  // once, and the labels already set stay.
  UpdateDisplayLabels();
}

void TVEDRIXDataSet::SetRemoteReadSize(int value) {
  // Zero and negative sizes are ignored without an error, so the previous size stays in force.
  if (value == remote_read_size_ || value <= 0) return;
  remote_read_size_ = value;
}

// ---- Fetching ---------------------------------------------------------------------------

TGetResult TVEDRIXDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  if (handle_ == nullptr) return TGetResult::grError;
  std::uint16_t code = 0;
  std::exception_ptr failure;
  try {
    switch (mode) {
      case TGetMode::gmCurrent: code = handle_->GetCurrentRecord(buffer, false); break;
      case TGetMode::gmNext: code = handle_->GetNextRecord(buffer); break;
      case TGetMode::gmPrior: code = handle_->GetPriorRecord(buffer); break;
    }
  } catch (const std::exception& e) {
    // An exception is turned into a code so that one switch serves both ways a fetch can fail. The
    // exception itself is kept and, with do_check, thrown again in its original form; without
    // do_check the caller only sees grError.
    code = static_cast<std::uint16_t>(TDataEngineBase::ConvertExceptionToCode(e));
    failure = std::current_exception();
  }
  switch (code) {
    case 0:
      // The flag and record number are written before GetCalcFields because calculation code may
      // ask for RecNo, which reads the number from the buffer being calculated.
      SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
      SetRecNoSlot(buffer, handle_->RecordNumber());
      GetCalcFields(buffer);
      handle_->GetBookmark(buffer + bookmark_ofs_);
      return TGetResult::grOK;
    case VEDRIX_BOF:
      SetRecNoSlot(buffer, handle_->RecordNumber());
      return TGetResult::grBOF;
    case VEDRIX_EOF:
      SetRecNoSlot(buffer, handle_->RecordNumber());
      return TGetResult::grEOF;
    case VEDRIX_NOCURRREC:
      // With no current record the number is still noted, and then the case is treated like any
      // other error.
      SetRecNoSlot(buffer, handle_->RecordNumber());
      [[fallthrough]];
    default:
      if (do_check) {
        if (failure) std::rethrow_exception(failure);
        RaiseCursorError(code);
      }
      return TGetResult::grError;
  }
}

void TVEDRIXDataSet::InternalFirst() { handle_->SetToBegin(); }

void TVEDRIXDataSet::InternalLast() { handle_->SetToEnd(); }

void TVEDRIXDataSet::InternalRefresh() {
  if (caching_updates_) {
    handle_->Refresh();
    // The cached updates are populated again only after handle_ has been refreshed, so that they
    // are not filled ahead of the refresh.
    cached_handle_->RequireCachedUpdates().PopulateCachedUpdates();
  } else {
    handle_->Refresh();
  }
}

void TVEDRIXDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  handle_->SetToBookmark(buffer + bookmark_ofs_, false);
}

void TVEDRIXDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark taken under an index with a smaller key can be too short for the current one.
  // Without this test the cursor would read past its end.
  if (static_cast<int>(bookmark.size()) < bookmark_size_) DatabaseError(db_messages::SRecordChanged);
  handle_->SetToBookmark(bookmark.data(), false, false);
}

int TVEDRIXDataSet::GetNextRecords(int count) { return TDataSet::GetNextRecords(count); }

int TVEDRIXDataSet::GetPriorRecords(int count) { return TDataSet::GetPriorRecords(count); }

// ---- Active buffer and field values -------------------------------------------------------

TRecordBuffer TVEDRIXDataSet::GetActiveRecordBuffer() const {
  TRecordBuffer buffer = nullptr;
  return GetActiveRecBuf(buffer) ? buffer : nullptr;
}

// Each dataset state reads its fields from a different buffer, and this is where the choice is
// made. False means that there is no row, which GetFieldData reports as a null value.
bool TVEDRIXDataSet::GetActiveRecBuf(TRecordBuffer& buffer) const {
  switch (State()) {
    case TDataSetState::dsSetKey:
      buffer = key_buffer_ != nullptr ? key_buffer_->Record() : nullptr;
      break;
    case TDataSetState::dsCalcFields: buffer = CalcBuffer(); break;
    case TDataSetState::dsFilter: buffer = filter_buffer_; break;
    case TDataSetState::dsOldValue: buffer = old_record_buffer_.get(); break;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: buffer = ActiveBuffer(); break;
    case TDataSetState::dsInactive:
    case TDataSetState::dsBrowse:
    // An empty dataset may still have an active buffer, but no row is in it, so the answer is
    // null.
    case TDataSetState::dsBlockRead: buffer = IsEmpty() ? nullptr : ActiveBuffer(); break;
    default: buffer = nullptr; break;
  }
  return buffer != nullptr;
}

bool TVEDRIXDataSet::GetFieldData(const TField& field, void* buffer) const {
  // Positive field numbers are positions in the cursor's record. Other fields are calculated by
  // the dataset and live in the area behind that record.
  if (field.FieldNo() > 0) {
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record) || handle_ == nullptr) return false;
    // BLOB fields have no native form here; only their null-ness is asked.
    std::uint8_t blob_slot[8];
    // A null buffer asks only whether the field has a value, and that stays so for BLOB fields:
    // the local slot is passed only when the caller gave a buffer.
    void* target = field.IsBlob() ? (buffer != nullptr ? blob_slot : nullptr) : buffer;
    bool blank = true;
    handle_->Layout().GetField(field.FieldNo(), record, target, blank);
    return !blank;
  }
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsBlockRead: break;
    case TDataSetState::dsFilter:
      // While a filter is evaluated, calculated fields read as null unless lookup_reading_ is set.
      if (lookup_reading_) break;
      return false;
    default: return false;
  }
  TRecordBuffer record = nullptr;
  if (!GetActiveRecBuf(record)) return false;
  // The slot is one byte for "has a value" followed by the data. With a record size of 100 and a
  // field offset of 9, the byte is at 109 and the value starts at 110.
  const std::uint8_t* slot = record + record_size_ + field.Offset();
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

bool TVEDRIXDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (handle_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  // The cursor may stand on another row of the buffered set, so it is moved to the active one
  // before the record is read.
  UpdateCursorPos();
  return handle_->GetCurrentRecord(buffer, false) == 0;
}

// ---- Counts and numbers ------------------------------------------------------------------

int TVEDRIXDataSet::RecordCount() const {
  CheckActive();
  if (handle_ == nullptr) return 0;
  // A live result is its source table's cursor with the statement's WHERE
  // as filter: it counts as a filtered cursor does.
  bool live_result = handle_->ResultSet() && handle_->SourceTable();
  // With 1000 rows of which a filter passes 40, the answer is 1000 while the engine's
  // FilterRecordCounts is off and 40 while it is on. FilterRecordCount gives 40 either way.
  if (!FilterRecordCounts() && (handle_->FiltersInEffect() || live_result)) return handle_->TotalRecordCount();
  return handle_->RecordCount();
}

int TVEDRIXDataSet::FilterRecordCount() const {
  CheckActive();
  return handle_ == nullptr ? 0 : handle_->RecordCount();
}

bool TVEDRIXDataSet::IsSequenced() const {
  if (handle_ == nullptr) return false;
  // This follows RecordCount: without filtered counts the dataset always counts as sequenced, and
  // with them only while no filter or live result narrows the rows.
  if (!FilterRecordCounts()) return true;
  return !handle_->FiltersInEffect() && !(handle_->ResultSet() && handle_->SourceTable());
}

TRecordBuffer TVEDRIXDataSet::ReadBuffer() const {
  return State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
}

int TVEDRIXDataSet::RecNo() const {
  CheckActive();
  TRecordBuffer buffer = ReadBuffer();
  return buffer == nullptr ? 0 : RecNoSlot(buffer);
}

void TVEDRIXDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Setting the number the row already has fires no scroll events and does not move the cursor.
  if (value == RecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  handle_->SetToRecordNumber(value);
  // The cursor has moved on its own, so the buffers are filled again around its new row before
  // AfterScroll sees them.
  Resync(true);
  if (AfterScroll) AfterScroll(*this);
}

std::int32_t TVEDRIXDataSet::RecordID() const {
  CheckActive();
  TRecordBuffer buffer = ReadBuffer();
  return buffer == nullptr ? 0 : TRecordLayout::GetRecordID(buffer);
}

std::string TVEDRIXDataSet::RecordHash() const {
  CheckActive();
  TRecordBuffer buffer = ReadBuffer();
  TMD5Digest digest{};
  if (buffer != nullptr) std::memcpy(digest.data(), buffer + kRecordHashOffset, digest.size());
  // A statement's canned result is filled without stored hashes (nothing
  // of the engine reads them): its row's hash is computed from the values,
  // as the result would have stored it.
  const bool stored = std::any_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b != 0; });
  // Only result sets get a computed hash. For a table the stored bytes are returned as they are,
  // and without a row the digest stays zero and is still given as hex text.
  if (buffer != nullptr && !stored && handle_ != nullptr && handle_->ResultSet()) {
    digest = handle_->CalcRecordHash(buffer);
  }
  return MD5DigestToHex(digest);
}

TFilterOptimizeLevel TVEDRIXDataSet::FilterOptimizeLevel() const {
  CheckActive();
  if (handle_ == nullptr) return TFilterOptimizeLevel::foNone;
  switch (handle_->FilterOptimizeLevel()) {
    case 1: return TFilterOptimizeLevel::foPartial;
    case 2: return TFilterOptimizeLevel::foFull;
    default: return TFilterOptimizeLevel::foNone;
  }
}

void TVEDRIXDataSet::FlushBuffers() {
  CheckActive();
  // The forced flush needs exclusive use and no running transaction, whose changes can still be
  // rolled back. The operating system's buffers are flushed in either case.
  if (handle_->Exclusive() && !handle_->DataDirectory().InTransaction()) {
    handle_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true});
  }
  handle_->FlushOSBuffers();
}

// ---- Bookmarks ------------------------------------------------------------------------------

bool TVEDRIXDataSet::BookmarkValid(const TBookmark& bookmark) {
  // The length is checked first because the cursor gets only a pointer and cannot tell how many
  // bytes lie behind it.
  if (handle_ == nullptr || static_cast<int>(bookmark.size()) < bookmark_size_) return false;
  UpdateCursorPos();
  // The test is made by setting the cursor to the bookmark, so the cursor may stand on another row
  // afterwards than the active one.
  return handle_->SetToBookmark(bookmark.data(), false);
}

int TVEDRIXDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // An empty bookmark sorts after any other, and two empty ones are equal. These cases are settled
  // before the cursor sees a pointer, so it is not handed an empty bookmark.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (handle_ == nullptr) return 0;
  return handle_->CompareBookmarks(a.data(), b.data());
}

// ---- Index information and switch ------------------------------------------------------------

void TVEDRIXDataSet::GetIndexInfo() {
  case_ins_index_ = false;
  index_field_count_ = 0;
  key_size_ = 0;
  index_field_map_.fill(0);
  // Result sets and physical navigation have no index order to describe. The count stays 0, and
  // GetIndexField then refuses any position.
  if (handle_ == nullptr || handle_->ResultSet() || handle_->IsPhysicalNavigation()) return;
  const TIndexDefinition& def = handle_->GetIndexDefinition(handle_->IndexPos());
  case_ins_index_ = def.KeyCaseInsensitive;
  index_field_count_ = def.KeyFieldCount;
  // The copy stops at the shorter of the two arrays, and the fill above leaves 0 in whatever is
  // not overwritten.
  std::copy_n(def.KeyFields.begin(), std::min<std::size_t>(def.KeyFields.size(), index_field_map_.size()),
              index_field_map_.begin());
  key_size_ = def.KeySize;
}

void TVEDRIXDataSet::SwitchToIndex(const std::string& name) {
  CheckBrowseMode();
  CancelRangeStep();
  // The cursor is put on the active row before the index changes, so that the switch starts from
  // the row the user sees.
  UpdateCursorPos();
  handle_->SetIndexName(name);
  key_size_ = 0;
  case_ins_index_ = false;
  index_field_count_ = 0;
  record_size_ = handle_->Layout().RecordSize();
  bookmark_size_ = handle_->BookmarkSize();
  // The buffers were sized at open for the largest key known then. A larger bookmark would be
  // written past their end, so the dataset closes before the error is raised.
  if (bookmark_size_ > max_bookmark_size_) {
    // An index added while open: buffers cannot hold its bookmarks.
    Close();
    DatabaseError(db_messages::SNotSupported);
  }
  ComputeGeometry();
  GetIndexInfo();
  // The buffered rows still carry bookmarks of the old index, so they are fetched again under the
  // new one.
  Resync(true);
}

TField& TVEDRIXDataSet::GetIndexField(int index) const {
  if (index < 0 || index >= index_field_count_) DatabaseError(SFieldIndexOutOfRange);
  // The position within the index is turned into a field number first: with key fields 3 and 1,
  // index 0 finds the data field numbered 3.
  std::uint16_t number = index_field_map_[static_cast<std::size_t>(index)];
  for (const auto& field : Fields()) {
    if (field->FieldNo() == number && field->FieldKind() == TFieldKind::fkData) return *field;
  }
  std::string name;
  // Only the error text needs the name. The record ID and record hash have field numbers of their
  // own and are named here instead of through the layout.
  if (number == kRecordIDFieldNo) name = "RecordID";
  else if (number == kRecordHashFieldNo) name = "RecordHash";
  else if (handle_ != nullptr) name = handle_->Layout().GetFieldDefinitionByPos(number)->FieldName;
  DatabaseError(SCannotAccessIndexField, {name});
}

void TVEDRIXDataSet::SetIndexField(int index, const TVariant& value) { GetIndexField(index).SetAsVariant(value); }

bool TVEDRIXDataSet::IsIndexField(const TField& field) const {
  // Calculated fields have no positive number and so cannot be part of an index; this also keeps
  // them from matching a 0 in the map.
  if (field.FieldNo() <= 0) return false;
  for (int i = 0; i < index_field_count_; ++i) {
    if (index_field_map_[static_cast<std::size_t>(i)] == field.FieldNo()) return true;
  }
  return false;
}

}  // namespace vedrix
