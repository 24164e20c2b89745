/*
 * Binds a control to a field by name and relays the dataset's notices as callbacks. Bind looks the
 * field up again on a new name or a change of activity or layout, and drops the pending flag.
 * EditForChange sets entering_edit_ around Edit(); meanwhile RecordChanged stays silent and
 * DataSetChanged only notes the refresh in read_anew_.
 */
#include "apps/common/field_data_link.h"

#include "platform/db/dataset.h"
#include "platform/db/field.h"

namespace vedrix::qt {

void TFieldDataLink::SetFieldName(std::string name) {
  if (name == field_name_) return;
  field_name_ = std::move(name);
  Bind();
}

void TFieldDataLink::Bind() {
  TField* field = Active() && DataSet() != nullptr ? DataSet()->FindField(field_name_) : nullptr;
  field_ = field;
  modified_ = false;
  if (OnActiveChange) OnActiveChange();
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() { Bind(); }

void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && DataSet() != nullptr && DataSet()->CanModify() && !field_->ReadOnly();
}

bool TFieldDataLink::EditForChange() {
  if (!CanModify()) return false;
  entering_edit_ = true;
  read_anew_ = false;
  bool editing = false;
  try {
    editing = Edit();
  } catch (...) {
    // Left set, the flag would keep silencing RecordChanged after the failed edit.
    entering_edit_ = false;
    throw;
  }
  entering_edit_ = false;
  return editing && !read_anew_;
}

void TFieldDataLink::DataSetChanged() {
  // Within EditForChange only a refresh of the records reports the whole
  // dataset changed; the edit itself changes one record.
  if (entering_edit_) {
    read_anew_ = true;
    return;
  }
  RecordChanged(nullptr);
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (entering_edit_) return;
  // A null field stands for the whole record, so it concerns this control too.
  if (field != nullptr && field != field_) return;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::UpdateData() {
  if (!modified_ || field_ == nullptr) return;
  if (OnUpdateData) OnUpdateData();
  modified_ = false;
}

}  // namespace vedrix::qt
