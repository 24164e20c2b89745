// TVEDRIXDataSet: filters as engine filters, the record search, Locate and
// Lookup, the key buffers behind SetKey/FindKey/GotoKey and ranges, and the
// view state that cached updates put aside.
#include <algorithm>
#include <cstring>

#include "engine/components/engine_dataset.h"
#include "engine/components/engine_dataset_messages.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

namespace {

// Lower bound for the scratch areas that receive key values: with a key_size_ of 300 they take
// 4096 bytes, with 5000 they take 5000.
constexpr std::size_t kKeyAreaSize = 4096;

bool Has(TLocateOptions options, TLocateOption option) {
  return (options & static_cast<TLocateOptions>(option)) != 0;
}

}  // namespace

// ---- Filters ----------------------------------------------------------------------

TFilter* TVEDRIXDataSet::MakeExprFilter(const std::string& text, TFilterOptions options) {
  // No text means no filter: ReplaceFilter takes the null as "drop the old one and leave the slot
  // empty".
  if (text.empty()) return nullptr;
  TAddFilterParams params;
  params.FilterExpr = text;
  params.CalculateCosts = true;
  // The options become part of the engine filter when it is made, so a later change of options
  // needs a new filter, which SetFilterOptions builds.
  params.CaseInsensitive = (options & static_cast<TFilterOptions>(TFilterOption::foCaseInsensitive)) != 0;
  params.NoPartialMatch = (options & static_cast<TFilterOptions>(TFilterOption::foNoPartialCompare)) != 0;
  return handle_->AddFilter(params);
}

// Registers the static FilterCallback with this dataset as client data, through which the callback
// finds its way back to the handler. Without a handler the result is null, as for an empty
// expression.
TFilter* TVEDRIXDataSet::MakeFuncFilter() {
  if (!OnFilterRecord) return nullptr;
  TAddFilterParams params;
  params.ClientData = this;
  params.FilterCallBack = &TVEDRIXDataSet::FilterCallback;
  params.UseExisting = true;
  params.CalculateCosts = true;
  return handle_->AddFilter(params);
}

// Swaps the filter in one of the two slots, expr_filter_ or func_filter_. Callers build the
// replacement before the call, so a text that AddFilter refuses with an exception leaves the old
// filter in place. The new one is activated only while filtering is in force, by Filtered() or by
// internal_filtered_.
void TVEDRIXDataSet::ReplaceFilter(TFilter*& slot, TFilter* replacement) {
  bool activate = Filtered() || internal_filtered_;
  if (activate) CursorPosChanged();
  // DropFilter without a handle would drop every filter of the cursor.
  if (slot != nullptr) handle_->DropFilter(slot);
  slot = replacement;
  if (activate && slot != nullptr) {
    handle_->ActivateFilter(slot);
  }
}

// Makes both filters afresh from the current text, options and handler and activates them, the
// expression first. filter_execution_time_ starts at 0 and adds up the time of each activation.
void TVEDRIXDataSet::ActivateFilters() {
  filter_execution_time_ = 0;
  if (handle_ == nullptr) return;
  CursorPosChanged();
  if (!Filter().empty()) {
    TFilter* made = MakeExprFilter(Filter(), FilterOptions());
    // The new filter exists before the old one is dropped, so an exception from MakeExprFilter
    // leaves the slot with a handle that is still valid.
    if (expr_filter_ != nullptr) handle_->DropFilter(expr_filter_);
    expr_filter_ = made;
    handle_->ActivateFilter(expr_filter_);
    filter_execution_time_ += handle_->FilterExecutionTime();
  }
  if (OnFilterRecord) {
    TFilter* made = MakeFuncFilter();
    if (func_filter_ != nullptr) handle_->DropFilter(func_filter_);
    func_filter_ = made;
    handle_->ActivateFilter(func_filter_);
    filter_execution_time_ += handle_->FilterExecutionTime();
  }
}

// The filters are only switched off: their handles stay in the slots until ActivateFilters or
// ReplaceFilter drops them.
void TVEDRIXDataSet::DeactivateFilters() {
  if (handle_ == nullptr) return;
  CursorPosChanged();
  if (func_filter_ != nullptr) handle_->DeactivateFilter(func_filter_);
  if (expr_filter_ != nullptr) handle_->DeactivateFilter(expr_filter_);
}

// Called by the engine for a record under test. It points filter_buffer_ at that record and
// switches to dsFilter while the handler runs, then puts both back.
bool TVEDRIXDataSet::FilterCallback(void* client_data, std::int32_t, const std::uint8_t* record, std::int32_t) {
  auto* self = static_cast<TVEDRIXDataSet*>(client_data);
  // A filter can outlive its handler, since an inactive or unfiltered dataset takes a new handler
  // without touching the slot; without a handler every record passes.
  if (!self->OnFilterRecord) return true;
  TDataSetState old = self->SetTempState(TDataSetState::dsFilter);
  TRecordBuffer saved = self->filter_buffer_;
  // Field reads of the handler see the engine's record; the callback has
  // no record of its own to offer.
  self->filter_buffer_ = const_cast<std::uint8_t*>(record);
  // A handler that leaves the flag alone accepts the record.
  bool accept = true;
  try {
    self->OnFilterRecord(*self, accept);
  } catch (const std::exception& error) {
    // A handler that raises does not stop the scan: the record keeps the
    // answer the handler had given, and the error goes to the
    // application's handler.
    if (self->OnHandleException) {
      try {
        self->OnHandleException(error);
      } catch (...) {
        // The application's handler cannot stop the engine's scan.
      }
    }
  } catch (...) {
  }
  // The earlier buffer comes back, not null: a scan started by InternalLocate runs while
  // filter_buffer_ points at its probe record.
  self->filter_buffer_ = saved;
  self->RestoreState(old);
  return accept;
}

void TVEDRIXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  // Any pending edit is settled before the set of visible records changes.
  CheckBrowseMode();
  if (value != Filtered()) {
    if (value) {
      // Filtered() turns true only in the base's setter below; the filters
      // are made and activated first.
      internal_filtered_ = true;
      try {
        ActivateFilters();
      } catch (...) {
        // After a failed activation neither flag is set, so the dataset still counts as
        // unfiltered.
        internal_filtered_ = false;
        throw;
      }
      internal_filtered_ = false;
    } else {
      DeactivateFilters();
    }
  }
  TDataSet::SetFiltered(value);
}

// On a live dataset the new engine filter is made before the base stores the text, so a refused
// expression raises and Filter() keeps its old value. An empty text only drops the expression
// filter.
void TVEDRIXDataSet::SetFilterText(std::string text) {
  bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    if (text != Filter()) {
      filter_execution_time_ = 0;
      ReplaceFilter(expr_filter_, MakeExprFilter(text, FilterOptions()));
      filter_execution_time_ = handle_->FilterExecutionTime();
    }
  }
  TDataSet::SetFilterText(std::move(text));
  // The current record may no longer pass the filter, so the view goes back to the start. This
  // happens on a live dataset even when the text is unchanged.
  if (live) First();
}

void TVEDRIXDataSet::SetFilterOptions(TFilterOptions options) {
  bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    if (options != FilterOptions()) {
      filter_execution_time_ = 0;
      // Only the expression filter is rebuilt, from the stored text and the new options;
      // MakeFuncFilter does not read the options.
      ReplaceFilter(expr_filter_, MakeExprFilter(Filter(), options));
      filter_execution_time_ = handle_->FilterExecutionTime();
    }
  }
  TDataSet::SetFilterOptions(options);
  if (live) First();
}

void TVEDRIXDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active() || !Filtered()) {
    OnFilterRecord = std::move(handler);
    return;
  }
  CheckBrowseMode();
  // The handler is stored first because MakeFuncFilter tests OnFilterRecord: a null handler makes
  // it return null, and ReplaceFilter then empties the slot.
  OnFilterRecord = std::move(handler);
  ReplaceFilter(func_filter_, MakeFuncFilter());
  filter_execution_time_ = handle_->FilterExecutionTime();
  First();
}

// Switches the filters on or off without changing Filtered(), which FindRecord uses for the length
// of one search. On a closed dataset only the flag is kept.
void TVEDRIXDataSet::SetInternalFiltered(bool value) {
  if (!Active()) {
    internal_filtered_ = value;
    return;
  }
  if (value == internal_filtered_) return;
  internal_filtered_ = value;
  if (value) ActivateFilters();
  else DeactivateFilters();
}

// ---- Record search ----------------------------------------------------------------------

bool TVEDRIXDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  SetFound(false);
  // A search without restart goes on from the cursor's position, so the cursor is brought into
  // line with the dataset before the first move.
  UpdateCursorPos();
  CursorPosChanged();
  // On an unfiltered dataset the filters apply just for this search, so the record found passes
  // them although Filtered() stays false.
  bool switched = !Filtered();
  if (switched) SetInternalFiltered(true);
  std::uint16_t code = 0;
  try {
    if (go_forward) {
      if (restart) handle_->SetToBegin();
      code = handle_->GetNextRecord(nullptr);
    } else {
      if (restart) handle_->SetToEnd();
      code = handle_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    // The temporary filters must go on the failing path too, or the dataset would stay filtered
    // with Filtered() still false.
    if (switched) SetInternalFiltered(false);
    throw;
  }
  // Switched off before Resync, so that the rows around the found record are read without the
  // filter.
  if (switched) SetInternalFiltered(false);
  bool found = false;
  if (code == 0) {
    try {
      Resync(true);
      found = true;
    } catch (const EVEDRIXEngineError& e) {
      // A record that is gone by the time of the Resync counts as not found; other engine errors
      // go on to the caller.
      if (e.ErrorCode() != VEDRIX_NOCURRREC) throw;
    }
  }
  SetFound(found);
  // AfterScroll fires only for a record found, while BeforeScroll has already fired in either
  // case.
  if (found && AfterScroll) AfterScroll(*this);
  return found;
}

// ---- Locate and Lookup -------------------------------------------------------------------

void TVEDRIXDataSet::WriteLocateValue(TField& field, const TVariant& value) {
  if (field.IsBlob()) DatabaseError(SBlobInLocate, {field.DisplayLabel()});
  // Null is tested first, so it clears a field of any permitted type. Integers for ftLargeint and
  // strings for ftString are written directly; other pairs take the conversion of SetAsVariant.
  if (value.IsNull()) {
    field.Clear();
  } else if (field.DataType() == TFieldType::ftLargeint && value.Kind() == TVariant::TKind::vkInteger) {
    field.SetAsLargeInt(value.Integer());
  } else if (field.DataType() == TFieldType::ftString && value.Kind() == TVariant::TKind::vkString) {
    field.SetAsString(value.String());
  } else {
    field.SetAsVariant(value);
  }
}

bool TVEDRIXDataSet::InternalLocate(std::string_view key_fields, const TVariant& key_values,
                                    TLocateOptions options) {
  // The search values are written through the ordinary field setters into a probe record, to which
  // filter_buffer_ points under dsFilter. The engine then compares records with that probe on the
  // listed field numbers.
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<std::string> names = SplitNameList(key_fields);
  if (names.empty()) DatabaseError(SNoLocateFields);
  // Must come before the field numbers are filled in: their array has room for kMaxLocateFields
  // entries.
  if (names.size() > static_cast<std::size_t>(kMaxLocateFields)) DatabaseError(STooManyLocateFields);
  std::vector<TField*> fields;
  for (const std::string& name : names) fields.push_back(&FieldByName(name));

  std::vector<std::uint8_t> probe(static_cast<std::size_t>(rec_buf_size_), 0);
  TRecordBuffer saved_buffer = filter_buffer_;
  filter_buffer_ = probe.data();
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  bool found = false;
  try {
    handle_->ClearRecord(probe.data());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // One name takes key_values itself, several names take its items in order. With too few
      // items, at() throws and the catch below restores the dataset.
      const TVariant& value = fields.size() == 1 ? key_values : key_values.Items().at(i);
      WriteLocateValue(*fields[i], value);
    }
    std::uint16_t partial = 0;
    // Only the last field may match on a prefix, and only if it is a string. The length is read
    // back from the probe: "Ber" gives 3, while 0 asks for a full match.
    if (Has(options, TLocateOption::loPartialKey) && fields.back()->DataType() == TFieldType::ftString) {
      partial = static_cast<std::uint16_t>(fields.back()->AsString().size());
    }
    std::array<std::uint16_t, kMaxLocateFields> numbers{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The engine wants the numbers of physical fields; a dataset field without a column in the
      // table ends in the error below.
      TFieldDefinition* def = handle_->Layout().GetPhysicalFieldDefinitionForFieldName(fields[i]->FieldName());
      if (def == nullptr) DatabaseError(db_messages::SFieldNotFound, {fields[i]->FieldName()});
      numbers[i] = def->FieldNum;
    }
    found = handle_->Locate(static_cast<std::uint16_t>(fields.size()), numbers.data(), probe.data(),
                            Has(options, TLocateOption::loCaseInsensitive), partial, probe.data());
  } catch (...) {
    // probe dies with this call, so filter_buffer_ must not keep pointing at it on any way out.
    filter_buffer_ = saved_buffer;
    RestoreState(old);
    throw;
  }
  filter_buffer_ = saved_buffer;
  RestoreState(old);
  return found;
}

bool TVEDRIXDataSet::Locate(std::string_view key_fields, const TVariant& key_values, TLocateOptions options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  bool found = InternalLocate(key_fields, key_values, options);
  if (found) {
    try {
      Resync(true);
    } catch (const EVEDRIXEngineError& e) {
      if (e.ErrorCode() != VEDRIX_NOCURRREC) throw;
      // The engine found a match but the dataset could not settle on it, so the caller is told
      // false and AfterScroll is left out.
      found = false;
    }
  }
  if (found && AfterScroll) AfterScroll(*this);
  return found;
}

TVariant TVEDRIXDataSet::Lookup(std::string_view key_fields, const TVariant& key_values,
                                std::string_view result_fields) {
  CheckBrowseMode();
  // Options of 0 ask for a full, case-sensitive match. No match gives an empty variant, not an
  // error.
  if (!InternalLocate(key_fields, key_values, 0)) return TVariant();
  // The located record, with its calculated fields, in a buffer of its own:
  // the dataset's current record stays as it is.
  std::vector<std::uint8_t> located(static_cast<std::size_t>(rec_buf_size_), 0);
  handle_->GetCurrentRecord(located.data(), false);
  GetCalcFields(located.data());
  TRecordBuffer saved = filter_buffer_;
  filter_buffer_ = located.data();
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  // Set only while the result fields are read; like filter_buffer_ and the state it is reset on
  // both ways out.
  lookup_reading_ = true;
  TVariant result;
  try {
    std::vector<std::string> names = SplitNameList(result_fields);
    std::vector<TVariant> values;
    for (const std::string& name : names) values.push_back(FieldByName(name).AsVariant());
    // One result field gives its plain value, several give an array in the order of the names.
    if (values.size() == 1) {
      result = std::move(values[0]);
    } else {
      result = TVariant(std::move(values));
    }
  } catch (...) {
    lookup_reading_ = false;
    filter_buffer_ = saved;
    RestoreState(old);
    throw;
  }
  lookup_reading_ = false;
  filter_buffer_ = saved;
  RestoreState(old);
  return result;
}

// ---- Key buffers ------------------------------------------------------------------------

std::int32_t TVEDRIXDataSet::TKeyBuffer::FieldCount() const {
  // The field count is a 32-bit integer at offset 4 of Bytes, copied with memcpy because the byte
  // vector promises no int32 access.
  std::int32_t value;
  std::memcpy(&value, Bytes.data() + 4, 4);
  return value;
}

void TVEDRIXDataSet::TKeyBuffer::SetFieldCount(std::int32_t value) { std::memcpy(Bytes.data() + 4, &value, 4); }

// Zeroing sets the field count to 0, after which the engine puts the record part into its cleared
// form. Buffers reset this way compare equal byte for byte, on which ApplyRangeStep relies.
void TVEDRIXDataSet::ResetKeyBuffer(TKeyBuffer& key) {
  std::fill(key.Bytes.begin(), key.Bytes.end(), 0);
  handle_->ClearRecord(key.Record());
}

void TVEDRIXDataSet::AllocKeyBuffers() {
  key_buffers_.assign(kKeyBufferCount, TKeyBuffer{});
  save_key_buffers_.assign(kKeyBufferCount, TKeyBuffer{});
  for (auto* list : {&key_buffers_, &save_key_buffers_}) {
    for (TKeyBuffer& key : *list) {
      // Each buffer is a record plus 8 bytes: a record_size_ of 100 gives 108. Both lists have the
      // same count and sizes, so SaveViewState can copy by index.
      key.Bytes.assign(static_cast<std::size_t>(record_size_) + 8, 0);
      ResetKeyBuffer(key);
    }
  }
}

void TVEDRIXDataSet::FreeKeyBuffers() {
  key_buffers_.clear();
  save_key_buffers_.clear();
  // key_buffer_ points into the list just cleared and would dangle.
  key_buffer_ = nullptr;
}

// Opens one key buffer for editing through the fields; Post or Cancel closes it by way of
// EndKeyEdit.
void TVEDRIXDataSet::StartKeyEdit(int index, bool clear) {
  CheckBrowseMode();
  key_buffer_ = &key_buffers_.at(static_cast<std::size_t>(index));
  // The copy is taken before the clearing, so that Cancel also brings back the values that SetKey
  // wiped.
  key_buffers_[kiSave].Bytes = key_buffer_->Bytes;
  if (clear) ResetKeyBuffer(*key_buffer_);
  SetState(TDataSetState::dsSetKey);
  SetModified(key_buffer_->Modified());
  DataEvent(TDataEvent::deDataSetChange);
}

void TVEDRIXDataSet::EndKeyEdit(bool commit) {
  // Sent before Modified() is read, so that a field changed by a receiver of the event still
  // counts.
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (commit) key_buffer_->SetModified(Modified());
  else key_buffer_->Bytes = key_buffers_[kiSave].Bytes;
  SetState(TDataSetState::dsBrowse);
  DataEvent(TDataEvent::deDataSetChange);
}

void TVEDRIXDataSet::Post() {
  TDataSet::Post();
  // The state is tested after the base call; only a key edit is ended here.
  if (State() == TDataSetState::dsSetKey) EndKeyEdit(true);
}

void TVEDRIXDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == TDataSetState::dsSetKey) EndKeyEdit(false);
}

// The Set forms begin with a cleared buffer, the Edit forms keep the values and field count from
// last time.
void TVEDRIXDataSet::SetKey() { StartKeyEdit(kiLookup, true); }
void TVEDRIXDataSet::EditKey() { StartKeyEdit(kiLookup, false); }
void TVEDRIXDataSet::SetRangeStart() { StartKeyEdit(kiRangeStart, true); }
void TVEDRIXDataSet::SetRangeEnd() { StartKeyEdit(kiRangeEnd, true); }
void TVEDRIXDataSet::EditRangeStart() { StartKeyEdit(kiRangeStart, false); }
void TVEDRIXDataSet::EditRangeEnd() { StartKeyEdit(kiRangeEnd, false); }

int TVEDRIXDataSet::KeyFieldCount() const {
  // Outside a key edit key_buffer_ may be null or point at a buffer edited earlier, so the state
  // is checked before it is used.
  if (State() != TDataSetState::dsSetKey) DatabaseError(SNotEditingTable);
  return key_buffer_->FieldCount();
}

void TVEDRIXDataSet::SetKeyFieldCount(int value) {
  if (State() != TDataSetState::dsSetKey) DatabaseError(SNotEditingTable);
  key_buffer_->SetFieldCount(value);
}

// Fills a key buffer in one go, without the events of a key edit: buffer pointer, Modified flag
// and state are borrowed and put back, also on an exception.
void TVEDRIXDataSet::FillKeyBuffer(int index, const std::vector<TVariant>& values) {
  if (index_field_count_ == 0) DatabaseError(SNoIndexFields);
  TKeyBuffer* saved_key = key_buffer_;
  bool saved_modified = Modified();
  TDataSetState old = SetTempState(TDataSetState::dsSetKey);
  key_buffer_ = &key_buffers_.at(static_cast<std::size_t>(index));
  try {
    ResetKeyBuffer(*key_buffer_);
    // Starting from false, the flag afterwards tells whether these values wrote anything. An empty
    // list leaves it false with a count of 0, which ApplyRangeStep takes as an open end.
    SetModified(false);
    for (std::size_t i = 0; i < values.size(); ++i) {
      TField& field = GetIndexField(static_cast<int>(i));
      if (field.DataType() == TFieldType::ftLargeint && values[i].Kind() == TVariant::TKind::vkInteger) {
        field.SetAsLargeInt(values[i].Integer());
      } else {
        field.SetAsVariant(values[i]);
      }
    }
    key_buffer_->SetFieldCount(static_cast<std::int32_t>(values.size()));
    key_buffer_->SetModified(Modified());
  } catch (...) {
    key_buffer_ = saved_key;
    SetModified(saved_modified);
    RestoreState(old);
    throw;
  }
  key_buffer_ = saved_key;
  SetModified(saved_modified);
  RestoreState(old);
}

// Has the engine build a key from the lookup buffer's record and searches with as many fields as
// the buffer's count says. GotoKey asks for an exact hit, GotoNearest for a soft seek.
bool TVEDRIXDataSet::FindWithLookupKey(bool soft_seek) {
  std::vector<std::uint8_t> key(std::max<std::size_t>(kKeyAreaSize, static_cast<std::size_t>(key_size_)), 0);
  TKeyBuffer& lookup = key_buffers_[kiLookup];
  handle_->GetKeyValues(lookup.Record(), key.data());
  return handle_->Find(true, key.data(), lookup.FieldCount(), soft_seek, 0, nullptr);
}

bool TVEDRIXDataSet::GotoKey() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  if (handle_ == nullptr) return false;
  if (!FindWithLookupKey(false)) return false;
  try {
    Resync(true);
  } catch (const EVEDRIXEngineError& e) {
    if (e.ErrorCode() != VEDRIX_NOCURRREC) throw;
    return false;
  }
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void TVEDRIXDataSet::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  if (handle_ == nullptr) return;
  // The result does not matter here: the view follows the cursor to wherever the soft seek left
  // it.
  FindWithLookupKey(true);
  Resync(true);
  if (AfterScroll) AfterScroll(*this);
}

bool TVEDRIXDataSet::FindKey(const std::vector<TVariant>& key_values) {
  CheckBrowseMode();
  // Needs the browse state ensured above, since FillKeyBuffer returns to the state it found.
  FillKeyBuffer(kiLookup, key_values);
  return GotoKey();
}

void TVEDRIXDataSet::FindNearest(const std::vector<TVariant>& key_values) {
  CheckBrowseMode();
  FillKeyBuffer(kiLookup, key_values);
  GotoNearest();
}

// ---- Ranges -----------------------------------------------------------------------------

bool TVEDRIXDataSet::ApplyRangeStep() {
  // Compares the wanted range with the one last applied and calls the engine only if they differ.
  // The result tells the caller whether the visible records changed.
  if (handle_ == nullptr) return false;
  // A cursor that let go of its range behind the dataset (every index
  // change does) has no range left that the keys of the last one describe.
  if (!handle_->RangeInEffect()) {
    ResetKeyBuffer(key_buffers_[kiCurRangeStart]);
    ResetKeyBuffer(key_buffers_[kiCurRangeEnd]);
  }
  if (key_buffers_[kiRangeStart].Bytes == key_buffers_[kiCurRangeStart].Bytes &&
      key_buffers_[kiRangeEnd].Bytes == key_buffers_[kiCurRangeEnd].Bytes) {
    return false;
  }
  std::vector<std::uint8_t> begin_key(std::max<std::size_t>(kKeyAreaSize, static_cast<std::size_t>(key_size_)), 0);
  std::vector<std::uint8_t> end_key(begin_key.size(), 0);
  TKeyBuffer& start = key_buffers_[kiRangeStart];
  TKeyBuffer& end = key_buffers_[kiRangeEnd];
  const std::uint8_t* begin_ptr = nullptr;
  const std::uint8_t* end_ptr = nullptr;
  // A side nobody has filled is passed as null and leaves the range open there; only a modified
  // side gets a key.
  if (start.Modified()) {
    handle_->GetKeyValues(start.Record(), begin_key.data());
    begin_ptr = begin_key.data();
  }
  if (end.Modified()) {
    handle_->GetKeyValues(end.Record(), end_key.data());
    end_ptr = end_key.data();
  }
  CursorPosChanged();
  handle_->SetRange(true, begin_ptr, start.FieldCount(), end_ptr, end.FieldCount());
  // Recorded only after SetRange has succeeded, so a range that raised is tried again by the next
  // call.
  key_buffers_[kiCurRangeStart].Bytes = start.Bytes;
  key_buffers_[kiCurRangeEnd].Bytes = end.Bytes;
  return true;
}

void TVEDRIXDataSet::ApplyRange() {
  CheckBrowseMode();
  // Applying the same keys twice does not move the current record.
  if (ApplyRangeStep()) First();
}

bool TVEDRIXDataSet::CancelRangeStep() {
  if (handle_ == nullptr || !handle_->RangeInEffect()) return false;
  CursorPosChanged();
  handle_->ResetRange();
  // Clears the wanted and the applied keys alike; the loop needs the range indexes to stay
  // adjacent in their enumeration.
  for (int i = kiRangeStart; i <= kiCurRangeEnd; ++i) ResetKeyBuffer(key_buffers_[static_cast<std::size_t>(i)]);
  return true;
}

void TVEDRIXDataSet::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  // Unlike ApplyRange this does not go to the first record: the view is rebuilt around the cursor.
  if (CancelRangeStep()) Resync(false);
}

void TVEDRIXDataSet::SetRange(const std::vector<TVariant>& start_values, const std::vector<TVariant>& end_values) {
  CheckBrowseMode();
  FillKeyBuffer(kiRangeStart, start_values);
  FillKeyBuffer(kiRangeEnd, end_values);
  ApplyRange();
}

// Uses one key for both ends and leaves the repositioning to the caller, which learns from the
// result whether the range changed.
bool TVEDRIXDataSet::SetRangeValues(const std::vector<TVariant>& values) {
  FillKeyBuffer(kiRangeStart, values);
  FillKeyBuffer(kiRangeEnd, values);
  return ApplyRangeStep();
}

bool TVEDRIXDataSet::Ranged() const { return handle_ != nullptr && handle_->RangeInEffect(); }

// ---- View state of cached updates ----------------------------------------------------------

void TVEDRIXDataSet::SaveViewState() {
  saved_view_ = {Filtered(), internal_filtered_, Filter(), FilterOptions(), expr_filter_, func_filter_,
                 filter_execution_time_};
  // The handles belong to the cursor being put aside. Emptying the slots keeps later filter
  // changes from dropping them on another cursor.
  expr_filter_ = nullptr;
  func_filter_ = nullptr;
  filter_execution_time_ = 0;
  internal_filtered_ = false;
  // The framework's own values, without touching the cursor (the cached
  // cursor carries no filters).
  if (Filtered()) {
    TDataSetState old = SetTempState(TDataSetState::dsInactive);
    TDataSet::SetFiltered(false);
    RestoreState(old);
  }
  TDataSet::SetFilterText(std::string());
  TDataSet::SetFilterOptions(0);
  for (std::size_t i = 0; i < key_buffers_.size(); ++i) {
    save_key_buffers_[i].Bytes = key_buffers_[i].Bytes;
    // Plain zeroing instead of ResetKeyBuffer, which would call the cursor.
    std::fill(key_buffers_[i].Bytes.begin(), key_buffers_[i].Bytes.end(), 0);
  }
}

void TVEDRIXDataSet::ClearViewState() {
  // The OnFilterRecord handler stays the application's: the saved filter
  // handles call it again once the view is restored.
  SetInternalFiltered(false);
  // Goes through this class's own setter, which deactivates the filters on the cursor; the base
  // setters below only change stored values.
  if (Filtered()) SetFiltered(false);
  TDataSet::SetFilterText(std::string());
  TDataSet::SetFilterOptions(0);
  CancelRangeStep();
}

void TVEDRIXDataSet::RestoreViewState() {
  // The saved handles go back into their slots without a new AddFilter, so the cursor they were
  // made on must be the current one again.
  expr_filter_ = saved_view_.ExprFilter;
  func_filter_ = saved_view_.FuncFilter;
  internal_filtered_ = saved_view_.InternalFiltered;
  filter_execution_time_ = saved_view_.ExecutionTime;
  TDataSet::SetFilterText(saved_view_.Text);
  TDataSet::SetFilterOptions(saved_view_.Options);
  if (saved_view_.Filtered) {
    TDataSetState old = SetTempState(TDataSetState::dsInactive);
    TDataSet::SetFiltered(true);
    RestoreState(old);
  }
  saved_view_ = {};
  for (std::size_t i = 0; i < key_buffers_.size(); ++i) key_buffers_[i].Bytes = save_key_buffers_[i].Bytes;
  // With the applied keys wiped, the saved range no longer looks applied, and ApplyRangeStep below
  // sets it on the cursor again.
  std::fill(key_buffers_[kiCurRangeStart].Bytes.begin(), key_buffers_[kiCurRangeStart].Bytes.end(), 0);
  std::fill(key_buffers_[kiCurRangeEnd].Bytes.begin(), key_buffers_[kiCurRangeEnd].Bytes.end(), 0);
  ApplyRangeStep();
}

}  // namespace vedrix
