// TFieldDataLink: the link between one data-aware control and one field of
// a data source, without widgets. It resolves the field by name while the
// dataset is open and turns the dataset's notifications into the control's
// three duties: show the field's value (OnDataChange: another record, the
// field changed, the edit began, posted or was cancelled), write a pending
// value into the field (OnUpdateData, when the dataset posts or the control
// commits) and follow the dataset's editing state (OnEditingChange).
//
// A control calls Edit() when the user starts changing its value (which puts
// the dataset into edit mode when the data source allows it), Modified()
// after each change and UpdateRecord() when its value is to be written now.
//
// Thread-compatible: the program's main thread.
#pragma once

#include <functional>
#include <string>

#include "platform/db/data_link.h"

namespace vedrix::qt {

class TFieldDataLink : public TDataLink {
 public:
  using TNotify = std::function<void()>;

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name);
  // The field while the link is active and the name resolves; else null.
  TField* Field() const { return field_; }
  // The control holds a value that is not yet in the field.
  bool IsModified() const { return modified_; }
  void Modified() { modified_ = true; }
  // Drops a pending value (the control shows the field again).
  void Reset();
  // Whether the user may change the value: active link on a modifiable
  // dataset, a field that is not read-only, and the link not read-only.
  bool CanModify() const;
  // Puts the dataset into edit mode (when allowed) and answers whether the
  // control may take the user's change. While it runs, the data change
  // notification the edit causes is not passed on, so the control keeps
  // what the user typed. When the record had to be read anew on the way
  // (another user changed it and the edit was tried again on what is
  // stored now), the change the user began on the old values is not
  // taken: the answer is false, and the control shows the field as stored.
  bool EditForChange();

  TNotify OnDataChange;
  TNotify OnUpdateData;
  TNotify OnEditingChange;
  TNotify OnActiveChange;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void DataSetChanged() override;
  void RecordChanged(TField* field) override;
  void EditingChanged() override;
  void UpdateData() override;

 private:
  void Bind();

  std::string field_name_;
  TField* field_ = nullptr;
  bool modified_ = false;
  bool entering_edit_ = false;
  bool read_anew_ = false;  // the records were read anew during EditForChange
};

}  // namespace vedrix::qt
