// TEventRecorder: records, in order, the events a dataset fires and the
// notifications a data link receives, as short names ("BeforePost",
// "link:DataSetChanged", ...), so that tests compare whole sequences.
#pragma once

#include <string>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"

namespace vedrix::testing {

class TRecordingLink : public TDataLink {
 public:
  explicit TRecordingLink(std::vector<std::string>& log) : log_(log) {}

 protected:
  void ActiveChanged() override { log_.push_back(Active() ? "link:Active" : "link:Inactive"); }
  void CheckBrowseMode() override { log_.push_back("link:CheckBrowseMode"); }
  void DataSetChanged() override { log_.push_back("link:DataSetChanged"); }
  void DataSetScrolled(int distance) override { log_.push_back("link:Scrolled(" + std::to_string(distance) + ")"); }
  void EditingChanged() override { log_.push_back(Editing() ? "link:Editing" : "link:NotEditing"); }
  void FocusControl(TField* field) override { log_.push_back("link:Focus(" + field->FieldName() + ")"); }
  void LayoutChanged() override { log_.push_back("link:LayoutChanged"); }
  void RecordChanged(TField* field) override {
    log_.push_back(field == nullptr ? "link:RecordChanged" : "link:FieldChanged(" + field->FieldName() + ")");
  }
  void UpdateData() override { log_.push_back("link:UpdateData"); }

 private:
  std::vector<std::string>& log_;
};

// Hooks every event of `dataset` and a link on its own data source.
class TEventRecorder {
 public:
  explicit TEventRecorder(TDataSet& dataset) : source_(&dataset), link_(log) {
    link_.SetDataSource(&source_);
    auto hook = [this](TDataSet::TDataSetNotifyEvent& event, const char* name) {
      event = [this, name](TDataSet&) { log.push_back(name); };
      hooked_.push_back(&event);
    };
    hook(dataset.BeforeOpen, "BeforeOpen");
    hook(dataset.AfterOpen, "AfterOpen");
    hook(dataset.BeforeClose, "BeforeClose");
    hook(dataset.AfterClose, "AfterClose");
    hook(dataset.BeforeInsert, "BeforeInsert");
    hook(dataset.AfterInsert, "AfterInsert");
    hook(dataset.BeforeEdit, "BeforeEdit");
    hook(dataset.AfterEdit, "AfterEdit");
    hook(dataset.BeforePost, "BeforePost");
    hook(dataset.AfterPost, "AfterPost");
    hook(dataset.BeforeCancel, "BeforeCancel");
    hook(dataset.AfterCancel, "AfterCancel");
    hook(dataset.BeforeDelete, "BeforeDelete");
    hook(dataset.AfterDelete, "AfterDelete");
    hook(dataset.BeforeScroll, "BeforeScroll");
    hook(dataset.AfterScroll, "AfterScroll");
    hook(dataset.BeforeRefresh, "BeforeRefresh");
    hook(dataset.AfterRefresh, "AfterRefresh");
    hook(dataset.OnNewRecord, "OnNewRecord");
  }

  // The dataset may outlive the recorder: its events stop recording.
  ~TEventRecorder() {
    for (TDataSet::TDataSetNotifyEvent* event : hooked_) *event = nullptr;
  }
  TEventRecorder(const TEventRecorder&) = delete;
  TEventRecorder& operator=(const TEventRecorder&) = delete;

  // The log since the last call, and cleared.
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    result.swap(log);
    return result;
  }
  TRecordingLink& Link() { return link_; }

  std::vector<std::string> log;

 private:
  std::vector<TDataSet::TDataSetNotifyEvent*> hooked_;
  TDataSource source_;
  TRecordingLink link_;
};

}  // namespace vedrix::testing
