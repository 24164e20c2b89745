/*
 * Carries state changes and data events from a dataset through data sources to the links attached
 * to them. A source sits on its dataset's list and keeps its own list of links; both sides are
 * updated whenever either is reattached. Each link caches whether it is active and editing, and
 * maintains a window of buffer_count_ records over the dataset's ring that has to contain the
 * active record. The master link builds on this to tell a detail dataset when the master fields it
 * follows have changed.
 */
#include "platform/db/data_link.h"

#include <algorithm>

#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

// ---- TDataSource -------------------------------------------------------------

TDataSource::TDataSource(TDataSet* dataset) { SetDataSet(dataset); }

TDataSource::~TDataSource() {
  // Each call removes the link from links_, so the loop runs over a copy. Links are detached
  // first, while the dataset is still attached.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) {
    auto& list = dataset_->data_sources_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    TDataSet* old = dataset_;
    dataset_ = nullptr;
    old->UpdateBufferCount();
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    dataset_->data_sources_.push_back(this);
    dataset_->UpdateBufferCount();
  }
  // Comes last so that links asking for the dataset already see the new one, or null.
  NotifyLinksOfState();
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  NotifyLinksOfState();
}

TDataSetState TDataSource::State() const {
  return dataset_ == nullptr ? TDataSetState::dsInactive : dataset_->State();
}

// Links are brought up to date before OnStateChange fires, so a handler finds them current. The
// event depends on the dataset state alone: toggling Enabled updates the links but does not fire
// it by itself.
void TDataSource::NotifyLinksOfState() {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
  if (State() != last_state_) {
    last_state_ = State();
    if (OnStateChange) OnStateChange(*this);
  }
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  // State changes go through UpdateState, since TDataLink::DataEvent ignores everything while a
  // link is inactive and could not activate it.
  if (event == TDataEvent::deUpdateState) {
    NotifyLinksOfState();
    return;
  }
  // By index, not over a copy: a link may leave during its own handler.
  for (std::size_t i = 0; i < links_.size(); ++i) links_[i]->DataEvent(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      // For this event info carries a TField pointer; the group below passes null, meaning that no
      // single field is named.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

// ---- TDataLink -----------------------------------------------------------------

TDataLink::~TDataLink() {
  // Only leaves the source's list; UpdateState is not called on an object that is being destroyed.
  if (source_ != nullptr) source_->RemoveLink(this);
}

TDataSet* TDataLink::DataSet() const { return source_ == nullptr ? nullptr : source_->DataSet(); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  // A window holds at least one record; AdjustWindow relies on this for valid clamp bounds.
  count = std::max(count, 1);
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (DataSet() != nullptr) DataSet()->UpdateBufferCount();
  AdjustWindow();
}

void TDataLink::UpdateState() {
  TDataSet* dataset = DataSet();
  bool active = source_ != nullptr && source_->Enabled() && dataset != nullptr && dataset->Active();
  bool editing = active && (dataset->State() == TDataSetState::dsEdit || dataset->State() == TDataSetState::dsInsert);
  // A change of activity takes precedence: editing_ is then stored without EditingChanged, and
  // ActiveChanged alone reports both. The window is positioned beforehand so that ActiveChanged
  // can already use it.
  if (active != active_) {
    active_ = active;
    editing_ = editing;
    first_record_ = 0;
    if (active_) AdjustWindow();
    ActiveChanged();
  } else if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::AdjustWindow() {
  TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) return;
  int active = dataset->ActiveRecord();
  int count = dataset->RingRecordCount();
  // Moves the window as little as needed to show the active record: with 5 buffers, first record 0
  // and active record 7, the start becomes 3.
  first_record_ = std::clamp(first_record_, std::max(0, active - buffer_count_ + 1), std::max(active, 0));
  // Avoids empty rows at the end while enough records exist: with 10 records and 5 buffers the
  // start is at most 5.
  first_record_ = std::min(first_record_, std::max(0, count - buffer_count_));
}

int TDataLink::RecordCount() const {
  TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) return 0;
  return std::clamp(dataset->RingRecordCount() - first_record_, 0, buffer_count_);
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) return 0;
  // Relative to the window: ring record 7 in a window starting at 3 is row 4.
  return dataset->ActiveRecord() - first_record_;
}

void TDataLink::SetActiveRecord(int index) {
  TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) return;
  int ring_index = first_record_ + index;
  // Sets the dataset's position directly, without raising an event here; an index outside the ring
  // is ignored.
  if (ring_index >= 0 && ring_index < dataset->RingRecordCount()) dataset->active_record_ = ring_index;
}

bool TDataLink::Edit() {
  TDataSet* dataset = DataSet();
  if (!read_only_ && active_ && source_->AutoEdit() && dataset->State() == TDataSetState::dsBrowse) dataset->Edit();
  // The answer is the cached flag, which UpdateState sets once the dataset's state change arrives.
  // A link already editing or inserting gets true without a new Edit call.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While UpdateData writes to the dataset, the resulting field events must not come back as
  // RecordChanged. The flag is also cleared on an exception, or the link would ignore all later
  // record changes.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
      AdjustWindow();
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      // The window first shifts along with the ring, and AdjustWindow then corrects it around the
      // active record.
      first_record_ += DataSet()->ring_shift_;
      AdjustWindow();
      DataSetScrolled(static_cast<int>(info));
      break;
    case TDataEvent::deLayoutChange:
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink -------------------------------------------------------------

TMasterDataLink::TMasterDataLink(TDataSet* detail) : detail_(detail) {
  if (detail_ != nullptr) detail_->master_links_.push_back(this);
}

TMasterDataLink::~TMasterDataLink() {
  if (detail_ != nullptr) {
    auto& list = detail_->master_links_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TMasterDataLink::SetDataSource(TDataSource* source) {
  // A master that itself depends on the detail would form a loop, so this is tested before the
  // base class changes the link.
  if (source != nullptr && source->DataSet() != nullptr && source->DataSet()->DependsOn(detail_)) {
    DatabaseError(db_messages::SCircularDataLink);
  }
  TDetailDataLink::SetDataSource(source);
}

void TMasterDataLink::SetFieldNames(std::string names) {
  if (names == field_names_) return;
  field_names_ = std::move(names);
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Field pointers are looked up afresh each time and dropped when the link is inactive, so none
  // are kept from a closed or replaced master.
  fields_.clear();
  if (Active()) {
    for (const std::string& name : SplitNameList(field_names_)) fields_.push_back(&DataSet()->FieldByName(name));
  }
  if (detail_ == nullptr || !detail_->Active()) return;
  // An active master without field names counts as disabled, so clearing the names on an open
  // detail raises OnMasterDisable.
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (detail_ == nullptr || !detail_->Active() || fields_.empty()) return;
  // A null field stands for the whole record and passes; a change to a field outside the master
  // fields does not affect the detail.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace vedrix
