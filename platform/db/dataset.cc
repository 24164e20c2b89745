/*
 * Implements the record ring of a dataset and the editing, navigation and notification built on
 * it. The ring keeps a run of consecutive records plus one spare buffer at its end. New records
 * are read into the spare, then rotated or swapped into place. The storage behind the Internal
 * steps has a single cursor, and current_record_ notes which ring row it stands on, or -1 when
 * that is unknown. Changes place that cursor on the active record, run the storage step, then
 * refill the ring through Resync. Links hear of it all through DataEvent.
 */
#include "platform/db/dataset.h"

#include <algorithm>
#include <exception>

#include "platform/db/data_link.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/db_stream.h"
#include "platform/db/typed_fields.h"

namespace vedrix {
namespace {

// dsSetKey does not count as editing here; callers that must settle it as well test for it
// separately.
bool IsEditState(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

}  // namespace

TDataSet::TDataSet() : fields_(this) {}

TDataSet::~TDataSet() {
  // The storage steps are gone by now (a subclass closes in its
  // destructor); nothing below may reach them.
  state_ = TDataSetState::dsInactive;
  buffers_.clear();
  // Walks a copy, since detaching a source may change data_sources_ during the loop.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->SetDataSet(nullptr);
  for (TMasterDataLink* link : master_links_) link->detail_ = nullptr;
}

void TDataSet::Fire(TDataSetNotifyEvent& event, TDataSet& dataset) {
  if (event) event(dataset);
}

// ---- State -----------------------------------------------------------------

void TDataSet::SetState(TDataSetState state) {
  // An unchanged state raises no event and leaves modified_ as it was.
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

// Switches the state without telling the links. Field access picks its buffer by state, so a short
// switch redirects reads and writes. Each caller must put the old state back, on an exception too.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(db_messages::SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (state_ != TDataSetState::dsInactive) DatabaseError(db_messages::SDataSetOpen);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(db_messages::SDataSetReadOnly);
}

void TDataSet::NotSupported() const { DatabaseError(db_messages::SNotSupported); }

void TDataSet::SetModified(bool modified) { modified_ = modified; }

// ---- Opening and closing ---------------------------------------------------

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Fire(BeforeOpen, *this);
    // Assigned directly, so the links get no deUpdateState for the opening phase; SetState
    // announces dsBrowse once the ring is filled.
    state_ = TDataSetState::dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      // OpenCursor can fail at any of its steps, so CloseCursor has to cope with a half-open
      // dataset. A second failure is swallowed to keep the first one for the rethrow below.
      try {
        CloseCursor();
      } catch (...) {
        // The open failure is the one to report.
      }
      state_ = TDataSetState::dsInactive;
      throw;
    }
    state_ = TDataSetState::dsInactive;
    SetState(TDataSetState::dsBrowse);
    Fire(AfterOpen, *this);
    // An empty dataset has no current record, so AfterScroll is left out.
    if (!IsEmpty()) Fire(AfterScroll, *this);
  } else {
    DoBeforeClose();
    Fire(BeforeClose, *this);
    // Links learn of the close while buffers and fields still exist; CloseCursor takes both away
    // next.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    Fire(AfterClose, *this);
  }
}

void TDataSet::CloseForDestruction() noexcept {
  try {
    if (IsEditState(state_)) Cancel();
  } catch (...) {
    // Cancelling failed (an event handler raised); close regardless.
  }
  try {
    // If Cancel failed, the edit state is still set. Forcing dsBrowse keeps DoBeforeClose from
    // posting the abandoned values through CheckBrowseMode.
    if (IsEditState(state_) || state_ == TDataSetState::dsSetKey) state_ = TDataSetState::dsBrowse;
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

void TDataSet::DoBeforeClose() {
  if (IsEditState(state_) || state_ == TDataSetState::dsSetKey) CheckBrowseMode();
}

// The order matters: definitions come from the opened storage, default fields from the
// definitions, and binding from both. BindFields settles calc_fields_size_ before the first record
// buffer is allocated, and the ring must exist before GetFirstRecords fills it.
void TDataSet::OpenCursor() {
  InternalOpen();
  field_defs_.Clear();
  InternalInitFieldDefs();
  field_defs_.SetUpdated(true);
  CreateDefaultFields();
  BindFields(true);
  InternalFieldsBound();
  UpdateBufferCount();
  SetBufferListSize(buffer_count_);
  GetFirstRecords();
}

// Also runs after a failed open, hence the IsCursorOpen test. Only fields that CreateDefaultFields
// made are removed; fields added by the program stay for the next open.
void TDataSet::CloseCursor() {
  SetBufferListSize(0);
  ClearBuffers();
  if (IsCursorOpen()) InternalClose();
  BindFields(false);
  if (default_fields_) {
    fields_.Clear();
    default_fields_ = false;
  }
}

void TDataSet::CreateDefaultFields() {
  // Fields that were added beforehand replace the default set entirely; the two are not mixed.
  if (fields_.Count() > 0) return;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& def = field_defs_[i];
    if ((def.Attributes() & faHiddenCol) != 0) continue;
    std::unique_ptr<TField> field = CreateField(def.DataType(), def.Name(), def.Size());
    field->SetRequired(def.Required());
    field->SetReadOnly((def.Attributes() & faReadonly) != 0);
    if (def.InternalCalcField()) field->field_kind_ = TFieldKind::fkInternalCalc;
    fields_.Add(std::move(field));
  }
  default_fields_ = true;
}

// Data and internally calculated fields get their number from the definitions. Calculated and
// lookup fields instead get an offset into a separate calc area, each taking one byte more than
// its data. With data sizes 4 and 8 the offsets are 0 and 5, and calc_fields_size_ ends at 14.
// Without binding, numbers and offsets return to 0.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  has_calc_or_lookup_ = false;
  for (const auto& field : fields_) {
    field->field_no_ = 0;
    field->offset_ = 0;
    if (!binding) continue;
    switch (field->FieldKind()) {
      case TFieldKind::fkData:
      case TFieldKind::fkInternalCalc:
        field->field_no_ = field_defs_.Find(field->FieldName()).FieldNo();
        break;
      case TFieldKind::fkLookup:
        if (field->LookupDataSet() == nullptr || field->KeyFields().empty() || field->LookupKeyFields().empty() ||
            field->LookupResultField().empty()) {
          DatabaseError(db_messages::SLookupInfoError, {field->DisplayLabel()});
        }
        [[fallthrough]];
      case TFieldKind::fkCalculated:
        field->offset_ = calc_fields_size_;
        calc_fields_size_ += 1 + field->DataSize();
        has_calc_or_lookup_ = true;
        break;
    }
  }
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (default_fields_) {
    fields_.Clear();
    default_fields_ = false;
  }
  return fields_.Add(std::move(field));
}

// ---- The ring ----------------------------------------------------------------

void TDataSet::UpdateBufferCount() {
  // The ring must satisfy the largest link: links wanting 1, 10 and 4 rows give 10.
  int wanted = 1;
  for (TDataSource* source : data_sources_) {
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
  }
  if (wanted == buffer_count_ && !buffers_.empty()) return;
  if (!Active()) {
    // With no ring yet, only the size is noted; OpenCursor allocates that many.
    if (buffers_.empty()) buffer_count_ = wanted;
    return;
  }
  if (state_ == TDataSetState::dsBrowse) {
    // Must come before the resize. Shrinking can clamp active_record_ to another row, but Resync
    // starts from the storage cursor, which by then stands on the true active record.
    UpdateCursorPos();
    SetBufferListSize(wanted);
    Resync(false);
  } else if (wanted > buffer_count_) {
    // While editing the ring only grows; it shrinks at the next resync.
    SetBufferListSize(wanted);
  }
}

// Resizes to count records plus the spare, reusing existing buffers so that rows at the front keep
// their contents. Going from 5 to 3 keeps buffers 0 to 2 and the spare, and frees 3 and 4. An
// active row 4 is clamped to 2. A count of 0 frees everything but keeps buffer_count_ at 1 or
// more.
void TDataSet::SetBufferListSize(int count) {
  std::vector<TRecordBuffer> old = std::move(buffers_);
  buffers_.clear();
  // The last buffer is the spare and does not count as a record row.
  int old_count = old.empty() ? 0 : static_cast<int>(old.size()) - 1;
  TRecordBuffer spare = old.empty() ? nullptr : old.back();
  if (count == 0) {
    for (TRecordBuffer& b : old) FreeRecordBuffer(b);
    buffer_count_ = std::max(buffer_count_, 1);
    record_count_ = 0;
    return;
  }
  try {
    buffers_.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
      buffers_.push_back(i < old_count ? old[static_cast<std::size_t>(i)] : nullptr);
      // A slot handed over is set to null so that the freeing loop below skips it.
      if (i < old_count) old[static_cast<std::size_t>(i)] = nullptr;
      if (buffers_.back() == nullptr) buffers_.back() = AllocRecordBuffer();
    }
    buffers_.push_back(spare != nullptr ? spare : AllocRecordBuffer());
    if (!old.empty()) old.back() = nullptr;
  } catch (...) {
    for (TRecordBuffer& b : buffers_) FreeRecordBuffer(b);
    buffers_.clear();
    throw;
  }
  for (TRecordBuffer& b : old) {
    if (b != nullptr) FreeRecordBuffer(b);
  }
  buffer_count_ = count;
  record_count_ = std::min(record_count_, count);
  active_record_ = std::min(active_record_, std::max(record_count_ - 1, 0));
  if (current_record_ >= count) current_record_ = -1;
}

// Empties the ring without freeing buffers. Both bof_ and eof_ are true, which is how an empty
// dataset reads; callers correct them once a record arrives.
void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<std::size_t>(active_record_)];
}

// Moves the storage cursor to a ring row, or does nothing if it stands there already. Code that
// moves the cursor by other means must set current_record_ to -1, or this shortcut would skip a
// needed move. An inserted row carries its successor's bookmark, so it leads to that record.
void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<std::size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// Reads the record after the last ring row. With room left it is swapped in behind the others. In
// a full ring A B C the new D gives B C D, and A's buffer becomes the spare; ring_shift_ drops by
// 1 and active_record_ follows its record.
bool TDataSet::GetNextRecord() {
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  current_record_ = -1;
  TRecordBuffer& spare = buffers_[static_cast<std::size_t>(buffer_count_)];
  // Reading into the spare leaves the visible rows untouched if there is no next record.
  if (GetRecord(spare, TGetMode::gmNext, true) != TGetResult::grOK) return false;
  if (record_count_ < buffer_count_) {
    std::swap(buffers_[static_cast<std::size_t>(record_count_)], spare);
    ++record_count_;
  } else {
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
    --ring_shift_;
    if (active_record_ > 0) --active_record_;
  }
  current_record_ = record_count_ - 1;
  return true;
}

// The mirror of GetNextRecord: the spare is rotated to the front, so A B C becomes Z A B and C's
// buffer turns into the spare. active_record_ moves up by one to stay on its record, unless that
// record fell out of the ring.
bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  current_record_ = -1;
  if (GetRecord(buffers_[static_cast<std::size_t>(buffer_count_)], TGetMode::gmPrior, true) != TGetResult::grOK) {
    return false;
  }
  std::rotate(buffers_.begin(), buffers_.end() - 1, buffers_.end());
  if (record_count_ == 0) {
    record_count_ = 1;
    active_record_ = 0;
  } else {
    if (record_count_ < buffer_count_) ++record_count_;
    ++ring_shift_;
    active_record_ = std::min(active_record_ + 1, record_count_ - 1);
  }
  current_record_ = 0;
  return true;
}

int TDataSet::GetNextRecords(int count) {
  int n = 0;
  while (n < count && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords(int count) {
  int n = 0;
  while (n < count && GetPriorRecord()) ++n;
  return n;
}

// InternalFirst must leave the cursor before the first record, because that record is then read
// with gmNext. If nothing is read, bof_ and eof_ both stay true.
void TDataSet::GetFirstRecords() {
  ClearBuffers();
  InternalFirst();
  if (GetNextRecord()) {
    GetNextRecords(buffer_count_ - 1);
    bof_ = true;
    eof_ = false;
  }
}

// ---- Navigation --------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  GetFirstRecords();
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterScroll, *this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  ClearBuffers();
  InternalLast();
  // Reads backwards from behind the last record, so the ring ends with the final rows and the
  // active one is the last of them.
  if (GetPriorRecord()) {
    GetPriorRecords(buffer_count_ - 1);
    active_record_ = record_count_ - 1;
    bof_ = false;
    eof_ = true;
  }
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterScroll, *this);
}

// Moves within the ring while it can and reads further records only at its edges. The result is
// signed and may be shorter than asked: MoveBy(5) with two records left returns 2 and sets eof_.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  Fire(BeforeScroll, *this);
  // Collects how far rows shift inside the ring during this one move, so it starts from zero.
  ring_shift_ = 0;
  bof_ = false;
  eof_ = false;
  int moved = 0;
  while (distance > 0) {
    if (active_record_ < record_count_ - 1) {
      ++active_record_;
    } else if (GetNextRecord()) {
      // A full ring has just rotated and lowered active_record_ by one; this puts it on the record
      // read last.
      active_record_ = record_count_ - 1;
    } else {
      eof_ = true;
      break;
    }
    --distance;
    ++moved;
  }
  while (distance < 0) {
    if (active_record_ > 0) {
      --active_record_;
    } else if (GetPriorRecord()) {
      active_record_ = 0;
    } else {
      bof_ = true;
      break;
    }
    ++distance;
    --moved;
  }
  DataEvent(TDataEvent::deDataSetScroll, moved);
  Fire(AfterScroll, *this);
  return moved;
}

// Refills the ring around the storage cursor, which the caller must have placed. If the current
// record cannot be read, the next and then the prior one stands in, as after a delete; if none
// can, the dataset becomes empty.
void TDataSet::Resync(bool center) {
  CheckActive();
  ring_shift_ = 0;
  TRecordBuffer& first = buffers_[0];
  current_record_ = -1;
  if (GetRecord(first, TGetMode::gmCurrent, false) != TGetResult::grOK &&
      GetRecord(first, TGetMode::gmNext, false) != TGetResult::grOK &&
      GetRecord(first, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // The number of rows wanted above the active record. Centred in a ring of 5 that is 2; otherwise
  // the active record keeps its row if enough records precede it.
  int keep = center ? (buffer_count_ - 1) / 2 : std::min(active_record_, buffer_count_ - 1);
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
  GetPriorRecords(keep);
  // Counts from what was really read: if only 1 of 3 prior rows existed in a ring of 5, the ring
  // holds 2 and asks for 3 more below.
  GetNextRecords(buffer_count_ - record_count_);
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::SetRecNo(int) { NotSupported(); }

// ---- Changes -------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& step, TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      step();
      return;
    } catch (EDatabaseError& error) {
      // The failed step may have left the cursor anywhere. Forgetting its row makes
      // UpdateCursorPos really move it on a retry.
      current_record_ = -1;
      if (!handler) throw;
      TDataAction action = TDataAction::daFail;
      handler(*this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    } catch (...) {
      current_record_ = -1;
      throw;
    }
  }
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Pending control values must arrive before modified_ is tested, because writing them may be
      // what sets it. An edit without changes is cancelled, not posted.
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != TDataSetState::dsSetKey) DatabaseError(db_messages::SNotEditing);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  CheckActive();
  // There is no record to edit in an empty dataset, so editing begins a new one.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckCanModify();
  Fire(BeforeEdit, *this);
  CheckOperation(
      [this] {
        // The cursor often stands on the row read last, not on the active one.
        UpdateCursorPos();
        InternalEdit();
      },
      OnEditError);
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  Fire(AfterEdit, *this);
}

void TDataSet::BeginInsertAppend() {
  // Settles a pending edit first, so it is posted or dropped before a new record begins.
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // OnNewRecord failed: leave insert state and read the ring again, which drops the new row.
    UpdateCursorPos();
    SetState(TDataSetState::dsBrowse);
    Resync(false);
    throw;
  }
  // Defaults assigned in OnNewRecord set modified_. Clearing it lets CheckBrowseMode cancel a new
  // record the user never touched.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterInsert, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord, *this); }

void TDataSet::DoBeforeDelete() { Fire(BeforeDelete, *this); }

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  InternalInsert();
  TBookmark successor;
  bool empty = record_count_ == 0;
  if (!empty) {
    UpdateCursorPos();
    // Taken before the rotation, which puts another buffer in the active place.
    GetBookmarkData(buffers_[static_cast<std::size_t>(active_record_)], successor);
    // The spare takes the active place; the records from there on move one
    // place down (the last drops out of a full ring).
    std::rotate(buffers_.begin() + active_record_, buffers_.end() - 1, buffers_.end());
    record_count_ = std::min(record_count_ + 1, buffer_count_);
  } else {
    record_count_ = 1;
    active_record_ = 0;
  }
  TRecordBuffer buffer = buffers_[static_cast<std::size_t>(active_record_)];
  InitRecord(buffer);
  if (empty) {
    // With no neighbour to point at, the flag sends SetCurrentRecord to InternalFirst. It must
    // follow InitRecord, which sets bfInserted.
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  } else {
    // An inserted buffer carries the bookmark of the record it precedes.
    SetBookmarkData(buffer, successor);
  }
  current_record_ = -1;
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  InternalInsert();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // This flag makes the first GetPriorRecord go to InternalLast, so the rows read are those before
  // the end. With records A to E and a ring of 4, the result is C, D, E and the new row, with
  // active_record_ 3.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = -1;
  GetPriorRecords(buffer_count_ - 1);
  active_record_ = record_count_ - 1;
  current_record_ = -1;
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

// Checks required data fields that are not read-only and stops at the first null one, after moving
// the focus there.
void TDataSet::InternalPost() {
  for (const auto& field : fields_) {
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData && field->IsNull()) {
      field->FocusControl();
      throw EFieldRequired(field->FieldName(), FormatDbMessage(db_messages::SFieldRequired, {field->DisplayLabel()}));
    }
  }
}

void TDataSet::Post() {
  if (state_ == TDataSetState::dsSetKey) return;
  // Raises SNotEditing outside an edit, and otherwise collects control values so that BeforePost
  // handlers see them.
  UpdateRecord();
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforePost, *this);
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalPost();
      },
      OnPostError);
  // Reached only if the storage step succeeded; after a failure the dataset stays in edit or
  // insert state with its values.
  SetState(TDataSetState::dsBrowse);
  Resync(false);
  Fire(AfterPost, *this);
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeCancel, *this);
  // Placing the cursor on the edited record reads, and a read can fail
  // where nothing was changed (the disk refuses the write that undoes an
  // unfinished change). The edit is dropped all the same: a dataset left in
  // edit or insert state would post the dropped values at its next move
  // and keep the record locked. The buffers are read again where the
  // cursor can read, else emptied, and the failure is raised.
  std::exception_ptr failure;
  try {
    UpdateCursorPos();
  } catch (...) {
    failure = std::current_exception();
    current_record_ = -1;
  }
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  if (failure) {
    try {
      Resync(false);
    } catch (...) {
      ClearBuffers();
      DataEvent(TDataEvent::deDataSetChange);
    }
    std::rethrow_exception(failure);
  }
  Resync(false);
  Fire(AfterCancel, *this);
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted record is not in storage yet, so deleting it means cancelling it.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(db_messages::SDataSetEmpty);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforeDelete();
  Fire(BeforeScroll, *this);
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  // Deleting from dsEdit drops the edit without posting it.
  SetState(TDataSetState::dsBrowse);
  Resync(false);
  Fire(AfterDelete, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh, *this);
  UpdateCursorPos();
  InternalRefresh();
  Resync(false);
  Fire(AfterRefresh, *this);
}

// ---- Fields and values -----------------------------------------------------------

TVariant TDataSet::FieldValues(std::string_view names) const {
  std::vector<std::string> list = SplitNameList(names);
  if (list.size() == 1) return FieldByName(list[0]).AsVariant();
  std::vector<TVariant> values;
  for (const std::string& name : list) values.push_back(FieldByName(name).AsVariant());
  return TVariant(std::move(values));
}

TVariant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
  TDataSetState old = SetTempState(state);
  TVariant value;
  try {
    value = field.AsVariant();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  TDataSetState old = SetTempState(state);
  try {
    field.SetAsVariant(value);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

// Decides which buffer field access works on. Browsing an empty dataset gives null, while an
// insert uses the active buffer. Calculation and filtering use the buffer being worked on, which
// need not be the active row.
TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  switch (state_) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc: return calc_buffer_;
    case TDataSetState::dsFilter: return filter_buffer_;
    default: return nullptr;
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!has_calc_or_lookup_) return;
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  // Saved and restored rather than cleared, so that a nested calculation leaves the outer one its
  // buffer.
  TRecordBuffer saved = calc_buffer_;
  calc_buffer_ = buffer;
  try {
    // Blanks the old results first: a lookup that is skipped, or a field the handler does not set,
    // must not keep a previous value.
    ClearCalcFields(buffer);
    CalculateLookups();
    Fire(OnCalcFields, *this);
  } catch (...) {
    calc_buffer_ = saved;
    RestoreState(old);
    throw;
  }
  calc_buffer_ = saved;
  RestoreState(old);
}

// Runs under dsCalcFields, so keys are read from calc_buffer_. Fields are filled in list order, so
// a key that is itself a lookup field must come earlier. A closed source or any null part of the
// key leaves the field blank.
void TDataSet::CalculateLookups() {
  for (const auto& field : fields_) {
    if (field->FieldKind() != TFieldKind::fkLookup) continue;
    TDataSet* source = field->LookupDataSet();
    if (source == nullptr || !source->Active()) continue;
    TVariant keys = FieldValues(field->KeyFields());
    bool has_null = keys.IsNull();
    if (keys.IsArray()) {
      for (const TVariant& key : keys.Items()) has_null = has_null || key.IsNull();
    }
    if (has_null) continue;
    field->SetAsVariant(source->Lookup(field->LookupKeyFields(), keys, field->LookupResultField()));
  }
}

// Without a handler every record passes. If the handler raises and OnHandleException is set, the
// error goes there and the record is judged by accept as the handler left it, which is true unless
// it changed it.
bool TDataSet::FilterAccepts(TRecordBuffer buffer) {
  if (!OnFilterRecord) return true;
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer saved = filter_buffer_;
  filter_buffer_ = buffer;
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (const std::exception& error) {
    filter_buffer_ = saved;
    RestoreState(old);
    if (!OnHandleException) throw;
    OnHandleException(error);
    return accept;
  }
  filter_buffer_ = saved;
  RestoreState(old);
  return accept;
}

void TDataSet::SetFiltered(bool value) {
  if (!Active()) {
    filtered_ = value;
    return;
  }
  // A pending edit is settled before the filter setting changes.
  CheckBrowseMode();
  filtered_ = value;
  First();
}

// ---- Bookmarks -------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  TBookmark bookmark;
  if (!Active() || record_count_ == 0) return bookmark;
  TRecordBuffer buffer = ActiveBuffer();
  if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfCurrent) GetBookmarkData(buffer, bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  current_record_ = -1;
  InternalGotoBookmark(bookmark);
  Resync(true);
  Fire(AfterScroll, *this);
}

// ---- Searching -------------------------------------------------------------------

bool TDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  found_ = false;
  UpdateCursorPos();
  // The search moves the cursor away from the active row. If nothing is found, the next
  // UpdateCursorPos brings it back.
  current_record_ = -1;
  if (restart) {
    if (go_forward) InternalFirst(); else InternalLast();
  }
  // Reads into the spare, so an unsuccessful search leaves the visible rows alone.
  TRecordBuffer probe = buffers_[static_cast<std::size_t>(buffer_count_)];
  TGetMode mode = go_forward ? TGetMode::gmNext : TGetMode::gmPrior;
  bool saved = internal_filtering_;
  internal_filtering_ = true;
  try {
    // With internal filtering on, the storage answers only records that
    // OnFilterRecord accepts.
    found_ = GetRecord(probe, mode, true) == TGetResult::grOK;
  } catch (...) {
    internal_filtering_ = saved;
    throw;
  }
  // Restored before Resync, so the rows around the match are read under the usual filter setting.
  internal_filtering_ = saved;
  if (found_) {
    Resync(true);
    Fire(AfterScroll, *this);
  }
  return found_;
}

bool TDataSet::Locate(std::string_view, const TVariant&, TLocateOptions) { NotSupported(); }

// Lookup fields call this on their source dataset, so a source class without its own version
// raises the error while fields are calculated.
TVariant TDataSet::Lookup(std::string_view, const TVariant&, std::string_view) { NotSupported(); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) { NotSupported(); }

// ---- Controls and notifications ----------------------------------------------------

void TDataSet::DisableControls() {
  if (disable_count_++ == 0) disable_state_ = state_;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored. The outermost one sends a single refresh in place of the events
  // held back.
  if (disable_count_ == 0 || --disable_count_ > 0) return;
  if (state_ != disable_state_) DataEvent(TDataEvent::deUpdateState);
  if (Active()) DataEvent(TDataEvent::deDataSetChange);
}

// A changed data field marks the record modified and recalculates before the links are told, so
// they see matching calculated values. Calculated and lookup fields do neither, and during
// GetCalcFields the state is dsCalcFields, so calculation does not start itself again. The field's
// own Change runs last, even with controls disabled.
void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == TDataEvent::deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc) {
      modified_ = true;
      if (auto_calc_fields_ && IsEditState(state_)) GetCalcFields(ActiveBuffer());
    }
  }
  if (disable_count_ == 0) NotifyLinks(event, info);
  if (event == TDataEvent::deFieldChange) reinterpret_cast<TField*>(info)->Change();
}

void TDataSet::NotifyLinks(TDataEvent event, std::intptr_t info) {
  // Walked by index: a handler may detach a source (the walk then skips at
  // most the one that moved into its place) without a copy per event.
  for (std::size_t i = 0; i < data_sources_.size(); ++i) data_sources_[i]->DataEvent(event, info);
}

// Follows the master links upwards, through masters of masters. A dataset depends on itself, so a
// link from a dataset to itself counts as circular too. The recursion ends only because circular
// links are refused when a source is set.
bool TDataSet::DependsOn(const TDataSet* other) const {
  if (this == other) return true;
  for (const TMasterDataLink* link : master_links_) {
    const TDataSet* master = link->DataSet();
    if (master != nullptr && master->DependsOn(other)) return true;
  }
  return false;
}

}  // namespace vedrix
