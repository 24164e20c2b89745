// TDataSet: the dataset framework's base class. It owns the fields, the ring
// of record buffers that the linked controls show, the dataset state and
// the event sequence of every public operation (open, scroll, edit, insert,
// post, cancel, delete, refresh, search), and tells its data sources about
// every change. A subclass supplies storage and navigation through the
// protected "storage steps" below: it allocates record buffers, fetches the
// record before, at or after its cursor into a buffer, and carries out
// posts, deletes and bookmark moves on its storage.
//
// The ring: BufferCount() buffers (the largest BufferCount of the linked
// data links, at least 1) hold the records around the active one, plus one
// spare for fetching and one for calculations. Scrolling inside the ring
// fetches nothing; the subclass's cursor is moved with InternalSetToRecord
// only when an operation needs it on the active record.
//
// Event order of the public operations (each "Before" handler may raise
// EAbort to stop the operation silently, any exception stops it):
//   Open    BeforeOpen, (links: active changed), AfterOpen, AfterScroll
//   Close   (pending edit posted or cancelled, see CheckBrowseMode),
//           BeforeClose, (links: active changed), AfterClose
//   Scroll  (CheckBrowseMode), BeforeScroll, (links: scrolled), AfterScroll
//   Edit    BeforeEdit, (links: state, record change), AfterEdit; on an
//           empty dataset Edit is Insert
//   Insert  (CheckBrowseMode), BeforeInsert, BeforeScroll, (links: state),
//           OnNewRecord, (links: dataset change), AfterInsert, AfterScroll
//   Post    (links: update record, check browse mode), BeforePost,
//           (links: state, dataset change), AfterPost
//   Cancel  (links: check browse mode), BeforeCancel, (links: state,
//           dataset change), AfterCancel
//   Delete  (links: check browse mode), BeforeDelete, BeforeScroll, (links:
//           state, dataset change), AfterDelete, AfterScroll
//   Refresh (CheckBrowseMode), BeforeRefresh, (links: dataset change),
//           AfterRefresh
// A failing edit, post or delete step goes to OnEditError, OnPostError or
// OnDeleteError when the failure is a database error: daFail raises it,
// daAbort raises the silent EAbort, daRetry runs the step again.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/db/variant.h"
#include "platform/exceptions.h"

namespace vedrix {

class TDataSource;
class TDataLink;
class TMasterDataLink;
class TStream;

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet& dataset)>;
  using TDataSetErrorEvent = std::function<void(TDataSet& dataset, EDatabaseError& error, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TDataSet& dataset, bool& accept)>;

  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  // Subclasses close the dataset in their own destructor (Close() needs
  // their storage steps); the base only releases what is left.
  virtual ~TDataSet();

  // ---- Opening and closing ----
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
  void SetActive(bool active);
  TDataSetState State() const { return state_; }

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records (negative: backwards) and answers how far
  // it moved; stops at the beginning or end, which sets Bof or Eof.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return record_count_ == 0 && state_ != TDataSetState::dsInsert; }

  // ---- Changes ----
  void Edit();
  void Insert();
  void Append();
  // Post and Cancel end an edit or insert (Post raises outside them); in
  // dsSetKey they do nothing here: datasets with key edits override them.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // Re-reads the records around the cursor's record; `center` puts it in the
  // middle of the ring, else it keeps the active record's place.
  void Resync(bool center = false);
  // A pending edit or insert is posted when modified and cancelled when not;
  // in browse mode nothing happens. Requires an open dataset.
  void CheckBrowseMode();
  // Asks the linked controls to write their pending values into the fields.
  void UpdateRecord();
  bool Modified() const { return modified_; }
  // Framework state for the storage steps: marks the edit as changed.
  void SetModified(bool modified);
  virtual bool CanModify() const { return true; }
  // The name a field's read error gives for where the value came from (a
  // table's name); empty when the dataset has none.
  virtual std::string SourceName() const { return {}; }

  // ---- Fields ----
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField& FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // Adds a persistent field (one that outlives Open and Close). REQUIRES:
  // the dataset is closed.
  TField& AddField(std::unique_ptr<TField> field);
  TFieldDefs& FieldDefs() { return field_defs_; }
  // True while the fields were made from FieldDefs at Open (they are
  // destroyed again at Close).
  bool DefaultFields() const { return default_fields_; }
  // Values of several fields (";"-separated): one value, or an array.
  TVariant FieldValues(std::string_view names) const;
  // Bytes of the calculated-field area (slots of calculated and lookup
  // fields); known while the dataset is open.
  int CalcFieldsSize() const { return calc_fields_size_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool value) { auto_calc_fields_ = value; }

  // ---- Counting and positions ----
  virtual int RecordCount() const = 0;
  // 1-based number of the active record; -1 when not known.
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int value);

  // ---- Bookmarks ----
  TBookmark GetBookmark() const;
  // Empty when the dataset is closed or empty.
  TBookmark Bookmark() const { return GetBookmark(); }
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) const { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark) = 0;
  // <0, 0, >0; an empty bookmark sorts after a given one, two empty ones
  // are equal.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const = 0;

  // ---- Controls ----
  // Nested: notifications are held back until the outermost EnableControls,
  // which then sends one dataset change (or, when the dataset opened or
  // closed meanwhile, one state change).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // ---- Searching ----
  // Record search through OnFilterRecord (also when Filtered is off).
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  // Answered by the subclass; the base raises "not supported".
  virtual bool Locate(std::string_view key_fields, const TVariant& key_values, TLocateOptions options);
  virtual TVariant Lookup(std::string_view key_fields, const TVariant& key_values, std::string_view result_fields);

  // ---- Filtering (the subclass applies it while fetching, see
  // FilterAccepts) ----
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(std::string text) { filter_text_ = std::move(text); }
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options) { filter_options_ = options; }

  // ---- BLOBs ----
  // A stream over the BLOB field of the active record. The base raises "not
  // supported".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // ---- Field data (called by the fields) ----
  // The native value of `field` in the buffer of the current state into
  // `buffer` (may be null); false when null or when there is no buffer.
  virtual bool GetFieldData(const TField& field, void* buffer) const = 0;
  // Stores the native value (nullptr: null). The subclass checks the state
  // and the field's ReadOnly, runs field.Validate, stores, and sends
  // DataEvent(deFieldChange, &field) unless the state is dsCalcFields,
  // dsFilter or dsNewValue.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // The value of `field` read in `state` (dsOldValue, dsCurValue,
  // dsNewValue).
  virtual TVariant GetStateFieldValue(TDataSetState state, const TField& field);
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value);

  // ---- Data sources and links ----
  // Sends `event` to every data source (and so to every link); `info` is
  // the field of deFieldChange/deFocusControl or the distance of
  // deDataSetScroll.
  void DataEvent(TDataEvent event, std::intptr_t info = 0);
  int BufferCount() const { return buffer_count_; }
  // Index of the active record in the ring, and the number of valid records
  // there.
  int ActiveRecord() const { return active_record_; }
  int RingRecordCount() const { return record_count_; }
  TRecordBuffer ActiveBuffer() const;
  // The buffer of ring position `index` (for controls that show several rows).
  TRecordBuffer RingBuffer(int index) const { return buffers_.at(static_cast<std::size_t>(index)); }
  // True when this dataset is `other` or follows it through its master
  // links (directly or through their masters); master links use it to
  // refuse circular links.
  bool DependsOn(const TDataSet* other) const;

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
  // The application's handler of exceptions that an operation cannot pass
  // on (an OnFilterRecord handler that raises during a scan). Without one
  // such an exception propagates.
  std::function<void(const std::exception& error)> OnHandleException;

 protected:
  // ==== Storage steps a subclass supplies ====
  // A zero-filled buffer of the subclass's layout, and its release.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Reads the record before (gmPrior), at (gmCurrent) or after (gmNext) the
  // storage cursor into `buffer` and moves the cursor onto it. grBOF/grEOF
  // when there is none in that direction; on failure grError, or a raised
  // error when `do_check` is set. On grOK the subclass fills the buffer's
  // bookmark and flag bfCurrent, and calls GetCalcFields(buffer).
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  // Cursor before the first record / after the last.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Opens the storage. The framework then clears FieldDefs, calls
  // InternalInitFieldDefs, makes the default fields when there are no
  // persistent ones, binds the fields, calls InternalFieldsBound and fills
  // the ring from InternalFirst.
  virtual void InternalOpen() = 0;
  // Closes the storage; the ring is already freed, the fields are unbound
  // (and default fields destroyed) afterwards.
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Fills FieldDefs() from the storage.
  virtual void InternalInitFieldDefs() = 0;
  // Clears `buffer` for a new record.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Before an edit starts (e.g. re-reads and locks the record).
  virtual void InternalEdit() {}
  // Before an insert or append buffer is initialised.
  virtual void InternalInsert() {}
  // Stores the active buffer (state dsEdit or dsInsert; Eof tells append).
  // Leaves the cursor on the stored record. Overrides call this base first:
  // it checks the required fields.
  virtual void InternalPost();
  // Removes the active record; leaves the cursor on its successor (or where
  // gmCurrent/gmPrior find the record before when it was the last).
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  // Positions the cursor on the record of `buffer` / of `bookmark`.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Zeroes the calculated-field area of `buffer`.
  virtual void ClearCalcFields(TRecordBuffer buffer) = 0;
  // The record search behind FindFirst and its relatives. The base walks the
  // storage with GetRecord in the filter state and OnFilterRecord.
  virtual bool FindRecord(bool restart, bool go_forward);
  // Runs after the fields were made and bound while opening (labels,
  // origins, buffers that depend on the fields).
  virtual void InternalFieldsBound() {}
  // A fresh record (framework level): InternalInitRecord, calculated area
  // cleared, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  // Fires OnNewRecord; subclasses may prepare the new record first.
  virtual void DoOnNewRecord();
  // Runs before the BeforeClose event while the dataset is still open; the
  // base calls CheckBrowseMode (a modified edit is posted).
  virtual void DoBeforeClose();
  // Fires BeforeDelete; subclasses may keep the record first.
  virtual void DoBeforeDelete();

  // ==== Helpers for subclasses ====
  // For a subclass's destructor: a pending edit or insert is cancelled (never
  // posted) and the dataset closed; errors are dropped, as a destructor
  // cannot raise.
  void CloseForDestruction() noexcept;
  // The buffer that field access uses in the current state: the active
  // buffer in dsBrowse (none when empty), dsEdit, dsInsert and dsNewValue;
  // the calculation buffer in dsCalcFields and dsInternalCalc; the filter
  // buffer in dsFilter; none in other states. Subclasses extend it (old
  // values, keys).
  virtual TRecordBuffer GetActiveRecordBuffer() const;
  // Computes calculated and lookup fields of `buffer` (state dsCalcFields
  // for the duration): lookups first, then OnCalcFields.
  void GetCalcFields(TRecordBuffer buffer);
  // Runs OnFilterRecord for `buffer` in the dsFilter state; true without a
  // handler. A handler that raises goes to OnHandleException (without one
  // it propagates) and leaves `accept` as it stood.
  bool FilterAccepts(TRecordBuffer buffer);
  // The subclass applies filters while fetching: Filtered and an assigned
  // OnFilterRecord.
  bool FilteringActive() const { return (filtered_ || internal_filtering_) && static_cast<bool>(OnFilterRecord); }
  // Switches the state for the duration of a read and back.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState state);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  // Raises "not supported".
  [[noreturn]] void NotSupported() const;
  // Buffer of the calculation in progress and the filter buffer.
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer FilterBuffer() const { return filter_buffer_; }
  // Positions the storage cursor on the active record when it is not there.
  void UpdateCursorPos();
  // The subclass moved its cursor behind the framework's back: the next
  // UpdateCursorPos positions it again.
  void CursorPosChanged() { current_record_ = -1; }
  // The answer Found() gives, for subclasses with a record search of their own.
  void SetFound(bool value) { found_ = value; }
  // Makes the fields of FieldDefs when there are no persistent fields.
  void CreateDefaultFields();
  // Gives every field its field number (data fields, by name from
  // FieldDefs) or calculated-area slot.
  void BindFields(bool binding);
  // Fill the ring with up to `count` records after its last / before its
  // first one and answer how many came. Subclasses that fetch in blocks wrap
  // them (raise their block size, call the base, put it back).
  virtual int GetNextRecords(int count);
  virtual int GetPriorRecords(int count);
  // Recomputes BufferCount from the links' wishes.
  void UpdateBufferCount();

 private:
  void OpenCursor();
  void CloseCursor();
  void SetBufferListSize(int count);
  void ClearBuffers();
  void ActivateBuffers();
  void FillRingForward();
  void GetFirstRecords();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int index);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckOperation(const std::function<void()>& step, TDataSetErrorEvent& handler);
  void NotifyLinks(TDataEvent event, std::intptr_t info);
  // Data sources, links and master links attach themselves.
  friend class TDataSource;
  friend class TDataLink;
  friend class TMasterDataLink;
  void CalculateLookups();
  static void Fire(TDataSetNotifyEvent& event, TDataSet& dataset);

  TDataSetState state_ = TDataSetState::dsInactive;
  TFields fields_;
  TFieldDefs field_defs_;
  bool default_fields_ = false;
  bool auto_calc_fields_ = true;
  int calc_fields_size_ = 0;
  bool has_calc_or_lookup_ = false;
  std::vector<TDataSource*> data_sources_;
  std::vector<TMasterDataLink*> master_links_;  // links this dataset follows

  // The ring: buffers_[0 .. buffer_count_-1], buffers_[buffer_count_] the
  // spare used while fetching.
  std::vector<TRecordBuffer> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;  // ring index the storage cursor is on; -1 unknown
  int ring_shift_ = 0;        // ring positions the records moved during this scroll
  TRecordBuffer calc_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool filtered_ = false;
  bool internal_filtering_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_ = 0;
  int disable_count_ = 0;
  TDataSetState disable_state_ = TDataSetState::dsInactive;
};

}  // namespace vedrix
