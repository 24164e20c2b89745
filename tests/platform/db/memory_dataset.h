// TMemoryDataSet: a dataset over an in-memory row list, used by the tests
// and benchmarks of the dataset framework. It supplies every storage step
// the way an engine dataset does: record buffers of its own layout, a
// cursor over the rows, bookmarks (the row's id), posts, deletes, BLOB
// streams, Locate and Lookup, filters through OnFilterRecord, a key range
// and a master link through which it follows a master dataset. A second
// dataset made with the sharing constructor is a second cursor on the same
// rows (as a grid's own view of a table is).
//
// Record buffer: the row's data (per column one flag byte, 1 = has a value,
// and the native value; BLOB columns only the flag), the calculated-field
// area, then the row id (4 bytes) and the bookmark flag (1 byte).
//
// Header-only so that benchmarks can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ansi_text.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "platform/db/data_link.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"
#include "platform/db/db_stream.h"
#include "platform/db/typed_fields.h"

namespace vedrix::testing {

// Size goes to CreateField and, for ftBCD, also into the value encoding. Required is passed on
// only when the field definitions are built.
struct TMemoryColumn {
  std::string Name;
  TFieldType Type;
  int Size = 0;
  bool Required = false;
};

// Data follows the dataset's offsets_ and has no calculated-field area, so calculated fields
// cannot be read from a stored row. BLOB bytes live in Blobs, with only their flag in Data.
struct TMemoryRow {
  std::uint32_t Id = 0;
  std::vector<std::uint8_t> Data;
  std::vector<std::vector<std::uint8_t>> Blobs;  // one per column (used by BLOB columns)
};

// The rows of one table; datasets made with the sharing constructor hold it
// together. Version counts changes of the row list (inserts, deletes).
struct TMemoryStore {
  std::vector<TMemoryRow> Rows;
  // Ids are handed out in rising order and a deleted row's id is not given out again, so an old
  // bookmark does not land on a newer row. Starting at 1 leaves 0, the id in a freshly zeroed
  // buffer, without a row.
  std::uint32_t NextId = 1;
  // Each dataset compares this with the version its own id index was built at. An edit in place
  // leaves it alone, because the row keeps both its id and its position.
  std::uint64_t Version = 0;
};

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(std::vector<TMemoryColumn> columns)
      : TMemoryDataSet(std::move(columns), std::make_shared<TMemoryStore>()) {}

 private:
  // Creates one field per column and lays the slots end to end. Two integer columns of 4 bytes get
  // offsets 0 and 5 and a record size of 10. Slots are later found by FieldNo - 1, so field
  // numbers must follow the column order.
  TMemoryDataSet(std::vector<TMemoryColumn> columns, std::shared_ptr<TMemoryStore> store)
      : columns_(std::move(columns)), store_(std::move(store)), master_link_(this) {
    for (const TMemoryColumn& c : columns_) {
      offsets_.push_back(record_size_);
      int size = CreateField(c.Type, c.Name, c.Size)->DataSize();
      sizes_.push_back(size);
      record_size_ += 1 + size;
    }
    // A move or key change in the master narrows the range to the new key and goes to the first
    // matching row.
    master_link_.OnMasterChange = [this] { ApplyMasterRange(true); };
    // Without an active master there is no key to restrict by, so all rows become visible again.
    master_link_.OnMasterDisable = [this] {
      range_.clear();
      First();
    };
  }

 public:
  // A second dataset over the rows of `share_with` (a second cursor on the
  // same table): each has its own position, ring and events; a change posted
  // through one is seen by the other after its next fetch or Refresh.
  explicit TMemoryDataSet(TMemoryDataSet& share_with)
      : TMemoryDataSet(share_with.columns_, share_with.store_) {}
  // Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's overrides.
  ~TMemoryDataSet() override { CloseForDestruction(); }

  // ---- Rows ----
  // Adds a row from plain values (Null, integers, floats, strings, booleans,
  // date-times as TVariant::DateTime, currency for BCD); works open or
  // closed, but an open dataset shows it only after Refresh.
  void AddRow(const std::vector<TVariant>& values) {
    TMemoryRow row;
    row.Id = store_->NextId++;
    // Zeroed data means every flag is 0, so a column without a value in the list stays null.
    row.Data.assign(static_cast<std::size_t>(record_size_), 0);
    row.Blobs.resize(columns_.size());
    // Stops at the shorter of the two lists, so surplus values are ignored.
    for (std::size_t i = 0; i < values.size() && i < columns_.size(); ++i) Encode(row, i, values[i]);
    rows_.push_back(std::move(row));
    ++store_->Version;
  }
  std::vector<TMemoryRow>& Rows() { return rows_; }
  // Must be called after entries are added, removed or reordered through Rows(). Otherwise
  // IndexOfId keeps answering from positions that no longer hold.
  void RowsChanged() { ++store_->Version; }

  // ---- Range: only rows whose fields equal the values are visible ----
  void SetRange(const std::vector<std::string>& fields, const std::vector<TVariant>& values) {
    range_.clear();
    // Fields and values pair by position. Too few values make at() throw std::out_of_range, while
    // extra ones are ignored. Neither the cursor nor the fetched records change here; the caller
    // moves or refreshes.
    for (std::size_t i = 0; i < fields.size(); ++i) range_.push_back({&FieldByName(fields[i]), values.at(i)});
  }
  void CancelRange() { range_.clear(); }

  // ---- Master-detail ----
  void SetMasterSource(TDataSource* source) { master_link_.SetDataSource(source); }
  void SetMasterFields(std::string names) { master_link_.SetFieldNames(std::move(names)); }
  // This dataset's fields that the master fields' values restrict.
  void SetDetailFields(std::string names) { detail_fields_ = SplitNameList(names); }
  TMasterDataLink& MasterLink() { return master_link_; }

  // Called at the start of InternalEdit, InternalPost and InternalDelete
  // with "edit", "post" or "delete"; tests raise from it to fail the step.
  std::function<void(std::string_view step)> BeforeStorageStep;
  // Called before the cursor is placed on a buffer's record; tests raise
  // from it to fail the placing (a read that fails).
  std::function<void()> BeforePositioning;
  // How often each storage step ran.
  int EditSteps = 0, PostSteps = 0, DeleteSteps = 0;

  // ---- TDataSet ----
  int RecordCount() const override {
    CheckActive();
    int n = 0;
    // Walks the whole row list on each call and applies the range only; OnFilterRecord is not
    // consulted.
    for (std::size_t i = 0; i < rows_.size(); ++i) n += InRange(rows_[i]) ? 1 : 0;
    return n;
  }
  // Gives the 1-based position of the active record among the rows in range, or -1 when the
  // dataset is closed, has no record, or the record's id is not among those rows.
  int RecNo() const override {
    if (!Active() || RingRecordCount() == 0) return -1;
    std::uint32_t id = IdOf(ActiveBuffer());
    int n = 0;
    for (const TMemoryRow& row : rows_) {
      if (!InRange(row)) continue;
      ++n;
      if (row.Id == id) return n;
    }
    return -1;
  }
  bool BookmarkValid(const TBookmark& bookmark) override {
    // A bookmark stays valid as long as its row exists, even when the range currently hides that
    // row.
    return bookmark.size() == 4 && IndexOfId(Decode32(bookmark.data())) >= 0;
  }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override {
    // An empty bookmark sorts after any non-empty one, and two empty ones are equal.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    // Order is the position in the row list, not the id. A deleted row has index -1 and so sorts
    // before the existing ones.
    int ia = IndexOfId(Decode32(a.data())), ib = IndexOfId(Decode32(b.data()));
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
  }

  // Reads from whatever GetActiveRecordBuffer selects: the active record, the old-value snapshot
  // or a probed row. A null buffer asks only whether the field has a value; false means null.
  bool GetFieldData(const TField& field, void* buffer) const override {
    const std::uint8_t* record = GetActiveRecordBuffer();
    if (record == nullptr) return false;
    // Data fields have a FieldNo from 1 up and sit at their column's offset. Calculated fields sit
    // in the area right behind the record data.
    const std::uint8_t* slot = field.FieldNo() > 0 ? record + offsets_[static_cast<std::size_t>(field.FieldNo() - 1)]
                                                   : record + record_size_ + field.Offset();
    if (field.FieldNo() <= 0 && probe_ != nullptr) return false;  // rows carry no calculated area
    if (slot[0] == 0) return false;
    if (buffer != nullptr && field.DataSize() > 0) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
    return true;
  }

  void SetFieldData(TField& field, const void* buffer) override {
    TDataSetState s = State();
    bool calc = field.FieldNo() <= 0;
    if (s == TDataSetState::dsOldValue || s == TDataSetState::dsCurValue) {
      DatabaseError(db_messages::SFieldReadOnly, {field.DisplayLabel()});
    }
    // Data fields can be written while editing, inserting or setting a new value; calculated
    // fields also while they are being computed.
    if (!(s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsNewValue ||
          (calc && s == TDataSetState::dsCalcFields))) {
      DatabaseError(db_messages::SNotEditing);
    }
    if (!calc && field.ReadOnly()) DatabaseError(db_messages::SFieldReadOnly, {field.DisplayLabel()});
    // Runs before the slot is touched, so a validation that raises leaves the record as it was.
    field.Validate(buffer);
    std::uint8_t* record = GetActiveRecordBuffer();
    std::uint8_t* slot = calc ? record + record_size_ + field.Offset() : record + offsets_[static_cast<std::size_t>(field.FieldNo() - 1)];
    slot[0] = buffer != nullptr ? 1 : 0;
    if (field.DataSize() > 0) {
      // Clearing a field also zeroes its value bytes, so no old value remains behind a flag of 0.
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
      else std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
    }
    // An empty pending entry makes the null take effect on the contents too: reads during the edit
    // see nothing, and Store overwrites the row's old bytes.
    if (!calc && field.IsBlob() && buffer == nullptr) pending_blobs_[field.FieldNo() - 1] = {};
    // Writes made while computing calculated fields or setting a new value do not announce a field
    // change.
    if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsNewValue) {
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
    }
  }

  TVariant GetStateFieldValue(TDataSetState state, const TField& field) override {
    if (state == TDataSetState::dsCurValue) {
      // The current value comes from the shared row list, so it shows what another cursor has
      // posted since this record was fetched. A row that has been deleted gives Null.
      int index = RingRecordCount() > 0 ? IndexOfId(IdOf(ActiveBuffer())) : -1;
      if (index < 0) return TVariant();
      probe_ = rows_[static_cast<std::size_t>(index)].Data.data();
      TVariant v = ProbeValue(field);
      probe_ = nullptr;
      return v;
    }
    return TDataSet::GetStateFieldValue(state, field);
  }

  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
    if (!field.IsBlob()) DatabaseError(db_messages::SNoBlobStream, {field.DisplayLabel()});
    std::size_t column = static_cast<std::size_t>(field.FieldNo() - 1);
    bool editing = State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert;
    if (mode != TBlobStreamMode::bmRead && !editing) DatabaseError(db_messages::SNotEditing);
    std::vector<std::uint8_t> contents;
    // Contents already changed in this edit win over the stored ones, so a second stream continues
    // from the first one's result.
    if (editing && pending_blobs_.count(static_cast<int>(column)) != 0) {
      // An inserted record has no stored row yet; without pending contents its stream starts
      // empty.
      contents = pending_blobs_[static_cast<int>(column)];
    } else if (State() != TDataSetState::dsInsert && GetActiveRecordBuffer() != nullptr) {
      int index = IndexOfId(IdOf(GetActiveRecordBuffer()));
      if (index >= 0) contents = rows_[static_cast<std::size_t>(index)].Blobs[column];
    }
    if (mode == TBlobStreamMode::bmRead) return std::make_unique<TBytesStream>(std::move(contents));
    // The writer keeps references to this dataset and the field, so both must outlive the stream.
    return std::make_unique<TBlobWriter>(*this, field, std::move(contents));
  }

  bool Locate(std::string_view key_fields, const TVariant& key_values, TLocateOptions options) override {
    CheckBrowseMode();
    int index = Find(key_fields, key_values, options);
    // A failed search fires no scroll events and leaves the cursor where it was.
    if (index < 0) return false;
    if (BeforeScroll) BeforeScroll(*this);
    // Resync rebuilds the fetched records around cursor_, so the cursor has to be set first.
    cursor_ = index;
    Resync(true);
    if (AfterScroll) AfterScroll(*this);
    return true;
  }

  // Reads the found row through probe_ without moving the cursor or firing events. One result
  // field gives its plain value, several give an array in the order of the names.
  TVariant Lookup(std::string_view key_fields, const TVariant& key_values, std::string_view result_fields) override {
    int index = Find(key_fields, key_values, 0);
    if (index < 0) return TVariant();
    probe_ = rows_[static_cast<std::size_t>(index)].Data.data();
    std::vector<std::string> names = SplitNameList(result_fields);
    std::vector<TVariant> values;
    for (const std::string& name : names) values.push_back(ProbeValue(FieldByName(name)));
    probe_ = nullptr;
    return values.size() == 1 ? values[0] : TVariant(std::move(values));
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // The trailing parentheses zero the buffer, so a new one starts with every field null.
    return new std::uint8_t[static_cast<std::size_t>(BufferSize())]();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }

  // Moves cursor_ to the nearest acceptable row in the asked direction and fills the buffer from
  // it. The cursor runs from -1 (before the first row) to the row count (after the last), and
  // running off either end parks it there.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override {
    int n = static_cast<int>(rows_.size());
    switch (mode) {
      case TGetMode::gmCurrent:
        // The bounds are tested first because Accepts indexes the row list directly.
        if (cursor_ < 0 || cursor_ >= n || !Accepts(cursor_, buffer)) {
          if (do_check) DatabaseError(db_messages::SDataSetEmpty);
          return TGetResult::grError;
        }
        break;
      case TGetMode::gmNext: {
        int i = std::max(cursor_ + 1, 0);
        while (i < n && !Accepts(i, buffer)) ++i;
        // The cursor can be beyond the end after another dataset deleted rows. With the cursor at
        // 5 and 3 rows left, i becomes 6 and the cursor is brought back to 3.
        cursor_ = std::min(i, n);
        if (i >= n) return TGetResult::grEOF;
        break;
      }
      case TGetMode::gmPrior: {
        // The upper limit handles the same case going backwards: with the cursor at 5 and 3 rows
        // left, the search starts at row 2.
        int i = std::min(cursor_ - 1, n - 1);
        while (i >= 0 && !Accepts(i, buffer)) --i;
        cursor_ = std::max(i, -1);
        if (i < 0) return TGetResult::grBOF;
        break;
      }
    }
    Load(cursor_, buffer);
    // Must follow Load, as calculated fields are worked out from the record data just copied in.
    GetCalcFields(buffer);
    return TGetResult::grOK;
  }

  // Parks before the first row, so the next gmNext fetch starts at row 0. InternalLast mirrors
  // this for gmPrior.
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
  void InternalOpen() override {
    open_ = true;
    cursor_ = -1;
  }
  void InternalClose() override {
    open_ = false;
    // A range does not survive closing; a linked detail gets its range again in
    // InternalFieldsBound.
    range_.clear();
    delete[] old_buffer_;
    old_buffer_ = nullptr;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    for (const TMemoryColumn& c : columns_) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }
  void InternalFieldsBound() override {
    delete[] old_buffer_;
    // The size includes the calculated-field area. The delete before it releases an earlier buffer
    // if the fields are bound again.
    old_buffer_ = new std::uint8_t[static_cast<std::size_t>(BufferSize())]();
    // A detail opened after its master must start on the master's key instead of showing all rows
    // until the master moves. The dataset is still opening, so First() is left out.
    if (master_link_.Active()) ApplyMasterRange(false);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Clears only the record data; the calculated area, id and bookmark flag keep their contents.
    std::memset(buffer, 0, static_cast<std::size_t>(record_size_));
    pending_blobs_.clear();
    has_old_ = false;
  }
  void InternalEdit() override {
    // Counted before the hook runs, so a step that a test makes fail is counted as well.
    ++EditSteps;
    if (BeforeStorageStep) BeforeStorageStep("edit");
    // Keeps the record as it was before the first change; reads in state dsOldValue are answered
    // from this copy.
    std::memcpy(old_buffer_, ActiveBuffer(), static_cast<std::size_t>(record_size_));
    pending_blobs_.clear();
    has_old_ = true;
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    ++PostSteps;
    if (BeforeStorageStep) BeforeStorageStep("post");
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == TDataSetState::dsEdit) {
      // The cursor must already be on the edited row. at() throws if it lies outside the list.
      TMemoryRow& row = rows_.at(static_cast<std::size_t>(cursor_));
      Store(row, buffer);
    } else {
      TMemoryRow row;
      row.Id = store_->NextId++;
      row.Blobs.resize(columns_.size());
      Store(row, buffer);
      // An appended record goes to the end, any other goes in front of the cursor's row. The clamp
      // covers a parked cursor: with no rows, -1 becomes 0.
      int at = GetBookmarkFlag(buffer) == TBookmarkFlag::bfEOF ? static_cast<int>(rows_.size())
                                                              : std::clamp(cursor_, 0, static_cast<int>(rows_.size()));
      rows_.insert(rows_.begin() + at, std::move(row));
      cursor_ = at;
      ++store_->Version;
    }
    // Reached only when the post succeeded. If the hook raises, the pending BLOBs and the old
    // values are still there for another attempt or a cancel.
    pending_blobs_.clear();
    has_old_ = false;
  }
  void InternalDelete() override {
    ++DeleteSteps;
    if (BeforeStorageStep) BeforeStorageStep("delete");
    // Needs the cursor on an existing row. Afterwards cursor_ names the row that followed, or
    // equals the row count if the last one was deleted.
    rows_.erase(rows_.begin() + cursor_);
    ++store_->Version;
    pending_blobs_.clear();
    has_old_ = false;
  }
  void InternalCancel() override {
    pending_blobs_.clear();
    has_old_ = false;
  }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    if (BeforePositioning) BeforePositioning();
    int index = IndexOfId(IdOf(buffer));
    // If the record's row is gone, the cursor parks after the last row: a gmCurrent fetch then
    // fails, and gmPrior finds the last acceptable row.
    cursor_ = index >= 0 ? index : static_cast<int>(rows_.size());
  }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int index = bookmark.size() == 4 ? IndexOfId(Decode32(bookmark.data())) : -1;
    // Unlike InternalSetToRecord, a bookmark whose row is gone raises, and the cursor stays put.
    if (index < 0) DatabaseError(db_messages::SRecordChanged);
    cursor_ = index;
  }
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) const override {
    bookmark.assign(buffer + InfoOffset(), buffer + InfoOffset() + 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override {
    // A bookmark of any other length, such as an empty one, leaves the id in the buffer unchanged.
    if (bookmark.size() == 4) std::memcpy(buffer + InfoOffset(), bookmark.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[InfoOffset() + 4] = static_cast<std::uint8_t>(flag);
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + record_size_, 0, static_cast<std::size_t>(CalcFieldsSize()));
  }
  // The one place that decides which record the fields read. A probed row comes first, so field
  // getters work on any stored row without moving the cursor. The const_cast only fits the return
  // type: a probed row must not be written through it.
  TRecordBuffer GetActiveRecordBuffer() const override {
    if (probe_ != nullptr) return const_cast<std::uint8_t*>(probe_);
    // Without a snapshot, as during an insert, old values have no buffer and read as null.
    if (State() == TDataSetState::dsOldValue) return has_old_ ? old_buffer_ : nullptr;
    return TDataSet::GetActiveRecordBuffer();
  }

 private:
  // Writes into the BLOB being edited as the caller writes.
  class TBlobWriter : public TBytesStream {
   public:
    TBlobWriter(TMemoryDataSet& owner, TField& field, std::vector<std::uint8_t> contents)
        : TBytesStream(std::move(contents)), owner_(owner), field_(field) {}
    // Publishes after each write, so the edit holds the new contents at once and nothing depends
    // on the stream being closed.
    std::size_t Write(const void* buffer, std::size_t count) override {
      std::size_t n = TBytesStream::Write(buffer, count);
      Publish();
      return n;
    }
    void SetSize(std::int64_t size) override {
      TBytesStream::SetSize(size);
      Publish();
    }

   private:
    // Contents and null flag are both updated before the event, so a listener that reads the field
    // sees the new state. Writing zero bytes in total makes the field null.
    void Publish() {
      owner_.pending_blobs_[field_.FieldNo() - 1] = Bytes();
      std::uint8_t flag = Bytes().empty() ? 0 : 1;
      owner_.ActiveBuffer()[owner_.offsets_[static_cast<std::size_t>(field_.FieldNo() - 1)]] = flag;
      owner_.DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
    }
    TMemoryDataSet& owner_;
    TField& field_;
  };

  struct TRangeItem {
    TField* Field;
    TVariant Value;
  };

  // Start of the id and bookmark flag. For a 10-byte record without calculated fields the id takes
  // bytes 10 to 13, the flag byte 14, and the buffer is 15 bytes long.
  int InfoOffset() const { return record_size_ + CalcFieldsSize(); }
  int BufferSize() const { return InfoOffset() + 5; }
  static std::uint32_t Decode32(const std::uint8_t* p) {
    std::uint32_t v;
    // Copied bytewise because the id can start at an unaligned address.
    std::memcpy(&v, p, 4);
    return v;
  }
  std::uint32_t IdOf(const std::uint8_t* buffer) const { return Decode32(buffer + InfoOffset()); }

  // Finds a row's position by its id, or -1 if there is none. The index is rebuilt in full when
  // the store's version has moved, which also picks up inserts and deletes made through another
  // dataset on the same rows.
  int IndexOfId(std::uint32_t id) const {
    if (index_version_ != store_->Version) {
      index_.clear();
      for (std::size_t i = 0; i < rows_.size(); ++i) index_[rows_[i].Id] = static_cast<int>(i);
      index_version_ = store_->Version;
    }
    auto it = index_.find(id);
    return it == index_.end() ? -1 : it->second;
  }

  // Expects probe_ to be set to the row being read. Calculated fields give Null, since rows do not
  // store them.
  TVariant ProbeValue(const TField& field) const {
    return field.FieldNo() > 0 ? field.AsVariant() : TVariant();
  }

  // Points probe_ at the row and compares through the normal field getters. It leaves probe_ null,
  // so a caller that needs its own probe has to set it after this call.
  bool InRange(const TMemoryRow& row) const {
    if (range_.empty()) return true;
    probe_ = row.Data.data();
    bool ok = true;
    for (const TRangeItem& item : range_) {
      // A null range value matches no row, not even one whose field is null. That is why a new
      // master record without a key shows no details.
      if (!(ProbeValue(*item.Field) == item.Value) || item.Value.IsNull()) {
        ok = false;
        break;
      }
    }
    probe_ = nullptr;
    return ok;
  }

  bool Accepts(int index, TRecordBuffer buffer) {
    const TMemoryRow& row = rows_[static_cast<std::size_t>(index)];
    // The range is checked first because it needs no copy; the filter reads from a loaded buffer.
    // A rejected row therefore leaves its data in the buffer until the next Load.
    if (!InRange(row)) return false;
    if (!FilteringActive()) return true;
    Load(index, buffer);
    return FilterAccepts(buffer);
  }

  void Load(int index, TRecordBuffer buffer) {
    const TMemoryRow& row = rows_[static_cast<std::size_t>(index)];
    // The calculated-field area between the data and the id is left untouched.
    std::memcpy(buffer, row.Data.data(), static_cast<std::size_t>(record_size_));
    std::memcpy(buffer + InfoOffset(), &row.Id, 4);
    buffer[InfoOffset() + 4] = static_cast<std::uint8_t>(TBookmarkFlag::bfCurrent);
  }

  void Store(TMemoryRow& row, TRecordBuffer buffer) {
    row.Data.assign(buffer, buffer + record_size_);
    // Only BLOB columns changed in this edit are replaced; the others keep the row's stored bytes.
    for (auto& [column, bytes] : pending_blobs_) row.Blobs[static_cast<std::size_t>(column)] = bytes;
  }

  // Returns the index of the first matching row in range, searching from the top whatever the
  // cursor, or -1. It serves both Locate and Lookup.
  int Find(std::string_view key_fields, const TVariant& key_values, TLocateOptions options) {
    std::vector<std::string> names = SplitNameList(key_fields);
    // With one name the key value is used as it is; with several it must be an array holding an
    // item for each name.
    std::vector<TVariant> values = names.size() == 1 ? std::vector<TVariant>{key_values} : key_values.Items();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!InRange(rows_[i])) continue;
      probe_ = rows_[i].Data.data();
      bool match = true;
      for (std::size_t k = 0; k < names.size() && match; ++k) {
        TVariant v = ProbeValue(FieldByName(names[k]));
        if (v.Kind() == TVariant::TKind::vkString && values[k].Kind() == TVariant::TKind::vkString) {
          std::string a = v.String(), b = values[k].String();
          // A partial key applies to the last named field only. For the key "emp 1", the value
          // "emp 12" is cut to its first 5 characters and matches.
          if ((options & static_cast<TLocateOptions>(TLocateOption::loPartialKey)) != 0 && k + 1 == names.size()) {
            a = a.substr(0, b.size());
          }
          match = (options & static_cast<TLocateOptions>(TLocateOption::loCaseInsensitive)) != 0 ? AnsiSameText(a, b) : a == b;
        } else {
          match = v == values[k];
        }
      }
      probe_ = nullptr;
      if (match) return static_cast<int>(i);
    }
    return -1;
  }

  // Turns the master's current field values into this dataset's range. With the master on employee
  // 3 the range becomes EmpNo = 3. There must be at least as many master fields as detail fields,
  // or SetRange throws.
  void ApplyMasterRange(bool move_first) {
    std::vector<TVariant> values;
    for (TField* f : master_link_.Fields()) values.push_back(f->AsVariant());
    SetRange(detail_fields_, values);
    if (move_first) First();
  }

  // Native encoding of fixture values.
  void Encode(TMemoryRow& row, std::size_t column, const TVariant& value) {
    // The row's data is already zeroed, so a null needs no writing.
    if (value.IsNull()) return;
    std::uint8_t* slot = row.Data.data() + offsets_[column];
    slot[0] = 1;
    std::uint8_t* p = slot + 1;
    // A value of another kind is stored as 0 in an integer column.
    auto integer = [&] { return value.Kind() == TVariant::TKind::vkInteger ? value.Integer() : 0; };
    switch (columns_[column].Type) {
      case TFieldType::ftString:
      case TFieldType::ftFixedChar:
      case TFieldType::ftGuid:
        // Copies at most one byte less than the slot holds, so longer text is cut and a zero byte
        // always ends it.
        std::memcpy(p, value.String().data(), std::min<std::size_t>(value.String().size(), static_cast<std::size_t>(sizes_[column] - 1)));
        break;
      case TFieldType::ftSmallint:
      case TFieldType::ftWord: { auto v = static_cast<std::int16_t>(integer()); std::memcpy(p, &v, 2); break; }
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc: { auto v = static_cast<std::int32_t>(integer()); std::memcpy(p, &v, 4); break; }
      case TFieldType::ftLargeint: { auto v = integer(); std::memcpy(p, &v, 8); break; }
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency: {
        double v = value.Kind() == TVariant::TKind::vkFloat ? value.Float() : static_cast<double>(integer());
        std::memcpy(p, &v, 8);
        break;
      }
      case TFieldType::ftBCD: CurrToBCDValue(static_cast<std::uint8_t>(columns_[column].Size), value.CurrencyValue(), p); break;
      case TFieldType::ftBoolean: { std::int16_t v = value.Boolean() ? 1 : 0; std::memcpy(p, &v, 2); break; }
      case TFieldType::ftDate: { auto v = DateTimeToTimeStamp(value.DateTimeValue()).Date; std::memcpy(p, &v, 4); break; }
      case TFieldType::ftTime: { auto v = DateTimeToTimeStamp(value.DateTimeValue()).Time; std::memcpy(p, &v, 4); break; }
      case TFieldType::ftDateTime: {
        TTimeStamp s = DateTimeToTimeStamp(value.DateTimeValue());
        double v = EncodeTimeStampValue(s.Date, s.Time);
        std::memcpy(p, &v, 8);
        break;
      }
      case TFieldType::ftBlob:
      case TFieldType::ftMemo:
      case TFieldType::ftGraphic:
      case TFieldType::ftFmtMemo:
        row.Blobs[column].assign(value.String().begin(), value.String().end());
        break;
      default:
        // A type without an encoding here is stored as null rather than as a flagged value with no
        // content.
        slot[0] = 0;
        break;
    }
  }

  std::vector<TMemoryColumn> columns_;
  std::vector<int> offsets_;
  std::vector<int> sizes_;
  // Counts flags and values of the columns only, without the calculated area, id and bookmark
  // flag.
  int record_size_ = 0;
  std::shared_ptr<TMemoryStore> store_;
  // Must stay declared after store_: members are initialized in declaration order and this one
  // dereferences it.
  std::vector<TMemoryRow>& rows_ = store_->Rows;
  mutable std::unordered_map<std::uint32_t, int> index_;
  // The starting value differs from a new store's version 0, so the first lookup builds the index.
  mutable std::uint64_t index_version_ = ~std::uint64_t{0};  // store version the index was built at
  int cursor_ = -1;
  bool open_ = false;
  std::uint8_t* old_buffer_ = nullptr;
  bool has_old_ = false;
  // Keyed by zero-based column. An entry with empty bytes means the BLOB was cleared; no entry
  // means it was not touched.
  std::unordered_map<int, std::vector<std::uint8_t>> pending_blobs_;
  // When set, field reads come from this stored row instead of the active record. It has to be
  // null again after each use, or later reads would stay on that row.
  mutable const std::uint8_t* probe_ = nullptr;
  std::vector<TRangeItem> range_;
  std::vector<std::string> detail_fields_;
  // As the last member it is destroyed first, while the range and the other members its callbacks
  // use still exist.
  TMasterDataLink master_link_;
};

}  // namespace vedrix::testing
