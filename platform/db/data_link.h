// Data sources and data links: how controls and detail datasets follow a
// dataset. A TDataSource joins one dataset to any number of TDataLink
// objects; the dataset's notifications reach every link as calls of its
// virtual hooks. A link sees a window of the dataset's record ring of its
// own BufferCount (the rows a control shows); the dataset's ring is as large
// as its largest link wants.
//
// TMasterDataLink is the link through which a detail dataset follows its
// master: it resolves the master's link fields and tells the detail, through
// OnMasterChange, whenever the master's current record (or one of the link
// fields) changed, and through OnMasterDisable when the master closed or no
// link fields are set. The detail restricts itself (range or filter) in
// those handlers.
//
// Thread-compatible: one thread at a time (the dataset's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/db_types.h"

namespace vedrix {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
 public:
  using TNotifyEvent = std::function<void(TDataSource& source)>;
  using TDataChangeEvent = std::function<void(TDataSource& source, TField* field)>;

  explicit TDataSource(TDataSet* dataset = nullptr);
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  // Detaches the links (they become inactive) and the dataset.
  ~TDataSource();

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  // A disabled source reports its links inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Links may put the dataset into edit mode on their own (TDataLink::Edit).
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  TDataSetState State() const;
  int LinkCount() const { return static_cast<int>(links_.size()); }

  // Fired after the dataset's state changed; after a field, the record or
  // the dataset changed (field null unless one field changed); when the
  // links are asked to write their pending values.
  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void NotifyLinksOfState();

  TDataSet* dataset_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState last_state_ = TDataSetState::dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return source_; }
  virtual void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The source is enabled and its dataset open.
  bool Active() const { return active_; }
  // The dataset is in dsEdit or dsInsert.
  bool Editing() const { return editing_; }
  // Rows the linked control shows; at least 1.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  // Records in this link's window (at most BufferCount), and the position of
  // the active record in it.
  int RecordCount() const;
  int ActiveRecord() const;
  // Makes row `index` of the window the dataset's active record, for a
  // control that reads its rows one by one; the control puts the old value
  // back when done.
  void SetActiveRecord(int index);
  // Puts the dataset into edit mode when the source allows it (AutoEdit) and
  // answers whether it is editing.
  bool Edit();
  // Asks this link to write its control's pending value (UpdateData).
  void UpdateRecord();
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }

 protected:
  // Hooks, one per notification.
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance) {
    (void)distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field) { (void)field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void AdjustWindow();

  TDataSource* source_ = nullptr;
  int buffer_count_ = 1;
  int first_record_ = 0;  // ring index of the window's first row
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  bool read_only_ = false;
};

// A link that belongs to a detail dataset.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const = 0;
};

class TMasterDataLink : public TDetailDataLink {
 public:
  using TNotify = std::function<void()>;
  // `detail` follows the dataset of DataSource().
  explicit TMasterDataLink(TDataSet* detail);
  ~TMasterDataLink() override;

  TDataSet* DetailDataSet() const override { return detail_; }
  // Refuses a source whose dataset follows `detail` already
  // (SCircularDataLink).
  void SetDataSource(TDataSource* source) override;
  // ";"-separated names of the master's link fields.
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(std::string names);
  // The master's link fields while the link is active.
  const std::vector<TField*>& Fields() const { return fields_; }

  TNotify OnMasterChange;
  TNotify OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  friend class TDataSet;  // clears detail_ when the detail goes first
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace vedrix
