// The engine datasets: TVEDRIXBaseDataSet plugs an engine cursor into the
// dataset framework, TVEDRIXDataSet supplies every storage step of the
// framework through the cursor (fetching, field values, posts, deletes,
// bookmarks, BLOBs, cached updates, filters, Locate and Lookup, key buffers
// and ranges). Tables and queries derive from it and create the cursor.
//
// Record buffer of a TVEDRIXDataSet (RecBufSize bytes, zero-filled):
//   0 .. RecordSize-1              the engine record as the cursor reads it
//   RecordSize .. RecInfoOfs-1      calculated and lookup fields (per field a
//                                  flag byte, 1 = has a value, and the value)
//   RecInfoOfs .. +3               record number at the time of the fetch
//   RecInfoOfs+4                   bookmark flag (0 current, 1 beginning,
//                                  2 end, 3 inserted)
//   BookmarkOfs ..                 the cursor bookmark of the record
// Buffers are allocated for the largest bookmark of the table's indexes, so
// that an index switch (which changes BookmarkSize) needs no new buffers.
//
// Key buffer: byte 0 Modified flag, bytes 4..7 FieldCount, from byte 8 an
// engine record with the key field values. Six of them: lookup key, range
// start, range end, range start in effect, range end in effect, save.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"

namespace vedrix {

class TFilter;
class TCursorInterface;
class TVEDRIXRecord;
class TVEDRIXDataSet;

enum class TUpdateType : std::uint8_t { utInsert, utUpdate, utDelete };
enum class TFilterOptimizeLevel : std::uint8_t { foNone, foPartial, foFull };

// Field numbers of the hidden key fields in an index field map.
inline constexpr std::uint16_t kRecordIDFieldNo = 65535;
inline constexpr std::uint16_t kRecordHashFieldNo = 65534;
inline constexpr int kMaxIndexFields = 128;
inline constexpr int kMaxLocateFields = 128;

// The update object of a dataset (statements that apply cached changes);
// it points back to the one dataset it serves.
class TVEDRIXDataSetUpdateObject {
 public:
  virtual ~TVEDRIXDataSetUpdateObject() = default;
  virtual TVEDRIXDataSet* DataSet() const = 0;
  virtual void SetDataSet(TVEDRIXDataSet* value) = 0;
  virtual void Apply(TUpdateKind update_kind) = 0;
};

class TVEDRIXBaseDataSet : public TDataSet {
 public:
  TCursorInterface* Handle() const { return handle_; }
  // The buffer field access uses in the current state; false without one.
  virtual bool GetActiveRecBuf(TRecordBuffer& buffer) const = 0;
  // Adds one field definition from converted engine values; nothing for
  // ftUnknown. Required is never set for auto-increment fields.
  virtual void AddEngineFieldDef(std::uint16_t field_no, const std::string& name, std::uint8_t compression,
                                 std::uint8_t char_case, const std::string& description,
                                 const std::string& max_value, const std::string& min_value,
                                 const std::string& default_value, bool required, int size, TFieldType data_type);
  // Whether field numbers are physical (stored) ones.
  bool UsesPhysicalFields() const { return physical_fields_; }
  // The whole BLOB of field `field_no` in the active buffer into `buffer`
  // (grown when smaller); answers its size (0 without a buffer or value).
  int GetBlobFieldData(int field_no, std::vector<std::uint8_t>& buffer);

 protected:
  // Raises the engine error `code` for this dataset's table.
  [[noreturn]] void RaiseCursorError(std::uint16_t code) const;
  // Reports an exception through OnHandleException; without a handler it
  // propagates.
  void HandleException(const std::exception& error);
  // Adds the field definitions of the cursor's fields (logical or physical).
  void AddCursorFieldDefs(bool physical);

  TCursorInterface* handle_ = nullptr;
  bool physical_fields_ = false;
};

class TVEDRIXDataSet : public TVEDRIXBaseDataSet {
 public:
  using TCachedUpdateErrorEvent = std::function<void(TVEDRIXDataSet& sender, TVEDRIXRecord& current_record,
                                                     const std::exception& error, TUpdateType update_type,
                                                     TUpdateAction& action)>;
  using TUpdateRecordEvent =
      std::function<void(TDataSet& dataset, TUpdateKind update_kind, TUpdateAction& update_action)>;

  TVEDRIXDataSet();
  ~TVEDRIXDataSet() override;

  // ---- TDataSet ----
  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int value) override;
  bool CanModify() const override { return can_modify_; }
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  void Post() override;
  void Cancel() override;
  bool Locate(std::string_view key_fields, const TVariant& key_values, TLocateOptions options) override;
  TVariant Lookup(std::string_view key_fields, const TVariant& key_values, std::string_view result_fields) override;
  void SetFiltered(bool value) override;
  void SetFilterText(std::string text) override;
  void SetFilterOptions(TFilterOptions options) override;
  bool GetActiveRecBuf(TRecordBuffer& buffer) const override;

  // ---- Core ----
  // The same record read without a lock into `buffer`; false when the
  // dataset has no current stored record.
  bool GetCurrentRecord(TRecordBuffer buffer);
  void FlushBuffers();
  std::int32_t RecordID() const;
  std::string RecordHash() const;
  int FilterRecordCount() const;
  double FilterExecutionTime() const { return filter_execution_time_; }
  TFilterOptimizeLevel FilterOptimizeLevel() const;
  bool IsSequenced() const;
  int KeySize() const { return key_size_; }
  int RemoteReadSize() const { return remote_read_size_; }
  void SetRemoteReadSize(int value);
  bool AutoDisplayLabels() const { return auto_display_labels_; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return copy_on_append_; }
  void SetCopyOnAppend(bool value) { copy_on_append_ = value; }
  // Index operations of the table.
  void SwitchToIndex(const std::string& name);
  TField& GetIndexField(int index) const;
  void SetIndexField(int index, const TVariant& value);
  int IndexFieldCount() const { return index_field_count_; }
  bool IsIndexField(const TField& field) const;

  // ---- Editing and BLOBs ----
  void CloseBlob(TField& field);

  // ---- Cached updates ----
  bool CachingUpdates() const { return caching_updates_; }
  void BeginCachedUpdates();
  // Writes every cached change. A failure leaves the dataset caching with
  // every change not yet applied and raises (EAbort after an uaAbort answer
  // of OnCachedUpdateError); success leaves cached mode.
  void ApplyCachedUpdates();
  void CancelCachedUpdates();
  TCachedUpdateErrorEvent OnCachedUpdateError;
  TUpdateRecordEvent OnUpdateRecord;
  TVEDRIXDataSetUpdateObject* UpdateObject() const { return update_object_; }
  void SetUpdateObject(TVEDRIXDataSetUpdateObject* value);

  // ---- Filters ----
  // Replaces the OnFilterRecord handler; on an open filtered dataset the
  // engine filter follows and the dataset moves to its first record.
  void SetOnFilterRecord(TFilterRecordEvent handler);

  // ---- Keys and ranges ----
  void SetKey();
  void EditKey();
  bool FindKey(const std::vector<TVariant>& key_values);
  void FindNearest(const std::vector<TVariant>& key_values);
  bool GotoKey();
  void GotoNearest();
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TVariant>& start_values, const std::vector<TVariant>& end_values);
  int KeyFieldCount() const;
  void SetKeyFieldCount(int value);
  bool Ranged() const;

 protected:
  // ---- Hooks of tables and queries ----
  // The cursor of the dataset (opened); nullptr raises "Error creating
  // table handle".
  virtual TCursorInterface* CreateHandle() { return nullptr; }
  // Closes and frees the cursor unless it belongs to a statement.
  virtual void DestroyHandle();
  virtual void CursorOpened() {}
  virtual void UpdateDisplayLabels();
  virtual void SaveViewState();
  virtual void ClearViewState();
  virtual void RestoreViewState();
  // Whether RecordCount counts what the filters pass (the engine
  // component's setting).
  virtual bool FilterRecordCounts() const;

  // ---- TDataSet storage steps ----
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return handle_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) const override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool go_forward) override;
  void InternalFieldsBound() override;
  void DoOnNewRecord() override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  TRecordBuffer GetActiveRecordBuffer() const override;
  int GetNextRecords(int count) override;
  int GetPriorRecords(int count) override;

  // Sets the range start and end both to `values` (the first key fields,
  // in order) and puts the range in effect; answers whether it changed. No
  // browse-mode check and no move: the caller decides (a table following
  // its master, also while it opens).
  bool SetRangeValues(const std::vector<TVariant>& values);

  // Record buffer geometry.
  int RecordSize() const { return record_size_; }
  int RecInfoOfs() const { return rec_info_ofs_; }
  int BookmarkOfs() const { return bookmark_ofs_; }
  TRecordBuffer OldRecordBuffer() const { return old_record_buffer_.get(); }

 private:
  friend class TVEDRIXBlobStream;
  struct TKeyBuffer {
    std::vector<std::uint8_t> Bytes;  // RecordSize + 8
    bool Modified() const { return Bytes[0] != 0; }
    void SetModified(bool value) { Bytes[0] = value ? 1 : 0; }
    std::int32_t FieldCount() const;
    void SetFieldCount(std::int32_t value);
    std::uint8_t* Record() { return Bytes.data() + 8; }
  };
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave, kKeyBufferCount };

  struct TSavedView {
    bool Filtered = false;
    bool InternalFiltered = false;
    std::string Text;
    TFilterOptions Options = 0;
    TFilter* ExprFilter = nullptr;
    TFilter* FuncFilter = nullptr;
    double ExecutionTime = 0;
  };

  // Core helpers.
  void ComputeGeometry();
  void GetIndexInfo();
  std::int32_t RecNoSlot(TRecordBuffer buffer) const;
  void SetRecNoSlot(TRecordBuffer buffer, std::int32_t value) const;
  TRecordBuffer ReadBuffer() const;

  // Filters (engine_dataset_search.cc).
  void ActivateFilters();
  void DeactivateFilters();
  void ReplaceFilter(TFilter*& slot, TFilter* replacement);
  TFilter* MakeExprFilter(const std::string& text, TFilterOptions options);
  TFilter* MakeFuncFilter();
  void SetInternalFiltered(bool value);
  static bool FilterCallback(void* client_data, std::int32_t record_size, const std::uint8_t* record,
                             std::int32_t record_number);
  bool InternalLocate(std::string_view key_fields, const TVariant& key_values, TLocateOptions options);
  void WriteLocateValue(TField& field, const TVariant& value);

  // Keys (engine_dataset_search.cc).
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void ResetKeyBuffer(TKeyBuffer& key);
  void StartKeyEdit(int index, bool clear);
  void EndKeyEdit(bool commit);
  void FillKeyBuffer(int index, const std::vector<TVariant>& values);
  bool ApplyRangeStep();
  bool CancelRangeStep();
  bool FindWithLookupKey(bool soft_seek);

  // Cached updates (engine_dataset_edit.cc).
  void LeaveCachedUpdates();
  static void CacheErrorCallback(void* client_data, std::int32_t record_number, std::uint16_t record_size,
                                 std::uint8_t* record, std::uint8_t* old_record, const std::exception& error,
                                 std::uint8_t operation, bool retrying, std::uint8_t& response);

  // Geometry.
  int record_size_ = 0;
  int bookmark_size_ = 0;
  int max_bookmark_size_ = 0;
  int rec_info_ofs_ = 0;
  int bookmark_ofs_ = 0;
  int rec_buf_size_ = 0;

  bool can_modify_ = false;
  int key_size_ = 0;
  bool case_ins_index_ = false;
  int index_field_count_ = 0;
  std::array<std::uint16_t, kMaxIndexFields> index_field_map_{};
  int remote_read_size_ = 1;
  bool auto_display_labels_ = false;
  bool copy_on_append_ = false;
  std::unique_ptr<std::uint8_t[]> old_record_buffer_;

  // Filters.
  bool internal_filtered_ = false;
  TFilter* expr_filter_ = nullptr;
  TFilter* func_filter_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  double filter_execution_time_ = 0;
  // Lookup reads the calculated fields of its located record in dsFilter.
  bool lookup_reading_ = false;
  TSavedView saved_view_;

  // Keys.
  std::vector<TKeyBuffer> key_buffers_;
  std::vector<TKeyBuffer> save_key_buffers_;
  TKeyBuffer* key_buffer_ = nullptr;

  // Cached updates.
  bool caching_updates_ = false;
  TCursorInterface* cached_handle_ = nullptr;
  std::unique_ptr<TVEDRIXRecord> cache_error_record_;
  bool apply_aborted_ = false;  // the update-error event answered uaAbort
  TVEDRIXDataSetUpdateObject* update_object_ = nullptr;
};

}  // namespace vedrix
