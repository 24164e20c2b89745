// TRemoteDataCursor: the cursor of a table that lives on a database server.
// Every operation that needs the table sends one request over the
// directory's connection (the server-side cursor is named by RemoteID); what
// the definitions alone answer (field access, keys, bookmark sizes, index
// look-ups) is answered here from the description the open received.
//
// State. Each positioning or changing reply ends with the cursor state
// (record number, physical number, count, header counters, bookmark, BOF and
// EOF); the cursor keeps the last one, and sends its bookmark and flags with
// every request that depends on the position, so the server cursor stands
// where this one stands even after a read-ahead moved it on.
//
// Record blocks. A next or prior read asks for RecordsToRead records at
// once; the rest of that reply serves the following reads in the same
// direction without a new request. From a server that streams blocks the
// following blocks come without requests while this cursor keeps reading
// (record_stream.h). Any other request discards them.
//
// Replies are checked against what they must hold: a record or bookmark item
// of the wrong size, a count beyond the reply, an item running past the
// reply, or an open's description whose record is shorter than the record
// prefix raises 15002 and nothing is read out of bounds.
//
// Maintenance (create, alter, repair, streams, indexes and the like) runs on
// the server through TRemoteTableRequests. A remote cursor has no table
// files of its own: LocalFilesCapability() answers nullptr; its repair
// cannot recover deleted records (CanRecoverDeletedRecords() is false).
//
// The names, flags, table facts, hooks and the record layout are
// TDataCursor's (data_cursor.h), shared with the local cursor. What that
// shared code reads of the table is the description the open received, a
// value (TTableDefinitionValue: the stored field and index definitions and
// the data header, whose counters follow the replies), shared by the
// directory's cursors on the same table. No core table object is made on
// this side.
//
// Cached updates. The cache is a local cursor's cache: a local in-memory
// table of this table's structure owns a cache cursor filled with the
// server's records (a mode 1 stream); applying sends the cache's changes
// one per request, and each change the server took is marked in the cache
// at once (remote_cursor_cached.cc).
//
// Records. A new record takes the table's defaults from the description
// (no request). The server locks the current record inside the read of
// the record its cursor stands on; LockRecord of another record sends a
// request that names it by physical number (a server without that request
// leaves it refused with 11308). BLOB copies are opened on the server in
// copy mode.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/btree/key_compare.h"
#include "engine/core/table_definition.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/filter_state.h"
#include "engine/expr/token.h"
#include "engine/server/wire/cursor_messages.h"
#include "engine/server/client/remote_request.h"
#include "engine/server/wire/record_stream.h"
#include "engine/server/wire/wire_blocks.h"

namespace vedrix {

class TRemoteDataDirectory;
class TRemoteTableRequests;
class TCachedUpdates;
class TLocalDataCursor;
struct TFilterRequest;

class TRemoteDataCursor final : public TDataCursor, public TCachedUpdatesCapability {
 public:
  // Creates the server-side cursor (request 140).
  explicit TRemoteDataCursor(TRemoteDataDirectory& Owner);
  // Takes over the result cursor the server made for a prepared SELECT
  // (`Info`, read from the prepare reply), open: reads the rest of the
  // reply's result description from `Reply`. A live result lies on a table
  // of `Owner` and shares its table object; a canned result keeps its own.
  // The server's statement owns the server-side cursor, so closing or
  // freeing this one sends nothing.
  TRemoteDataCursor(TRemoteDataDirectory& Owner, const TResultSetInfo& Info, bool LiveResult,
                    bool SelectAllColumns, TMessageReader& Reply);
  // Closes and frees the server-side cursor; failures are dropped.
  ~TRemoteDataCursor() override;
  // Reads the cursor state an execution of the statement sent.
  void TakeExecutedState(TMessageReader& Reply);

  std::int32_t RemoteID() const { return remote_id_; }
  // Records asked for by one next or prior read (at least 1).
  std::int32_t RecordsToRead() const { return records_to_read_; }
  void SetRecordsToRead(std::int32_t Value) { records_to_read_ = Value < 1 ? 1 : Value; }
  // Requests sent by this cursor (the read-ahead tests and benchmarks count them).
  std::uint64_t RequestCount() const { return request_count_; }
  const TCursorInfo& State() const { return state_; }

  // ---- open, close and the cache's view
  void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false) override;
  void CloseCursor(bool FreeIfTemporary) override;
  std::string GetDataHeader(TDataHeader& Header) override;
  // The server's answer: its table's files as they are now.
  std::int64_t TableSize() override;
  void Reset() override;
  bool TryReadLockTable() override { return true; }
  std::int32_t ReadAheadHint(TReadDirection) override { return records_to_read_; }

  // ---- open, close and structure (maintenance: remote_cursor_maintenance.cc)
  void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields, std::uint8_t IndexCount,
                   TIndexSlots& Indexes, const TCreateTableOptions& Options = {}) override;
  void DeleteTable() override;
  void RenameTable(const std::string& NewTableName) override;
  void AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields, std::uint8_t IndexCount,
                  TIndexSlots& Indexes, const TAlterTableOptions& Options = {}) override;
  void EmptyTable() override;
  std::int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                             bool SendProgress = false) override;
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName, bool CopyIndexes,
                 bool SendProgress = false) override;
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog, bool ForceIndexRebuild,
                   bool RecoverDeletedRecords) override;
  // The server's repair request carries no such option.
  bool CanRecoverDeletedRecords() const override { return false; }
  bool UpgradeTable(bool SendProgress, bool SendLog) override;
  std::int32_t ImportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                           const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecimalSeparator, bool ReadHeaders,
                           bool SendProgress) override;
  std::int32_t ExportTable(const std::string& FileName, char Delimiter, std::uint16_t FieldCount,
                           const TFieldDefinition* const* FieldList, const std::string& DateFormat,
                           const std::string& TimeFormat, char DecimalSeparator, bool WriteHeaders,
                           bool SendProgress) override;
  void AddPrimaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {}) override;
  void AddSecondaryIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options = {}) override;
  void DeleteIndex(const std::string& DeleteIndexName) override;
  bool IndexExists(const std::string& NewName) override;
  std::uint8_t IndexCount() const override;
  bool AutoPrimaryIndex() const override;
  void SetIndexName(const std::string& Name) override;
  void SetIndexPos(std::uint8_t Position) override;
  void SetFieldMapping(std::span<const TFieldDefinition> Definitions) override;
  std::vector<const TFieldDefinition*> StoredFieldDefinitions() const override;

  // ---- change detection and buffers
  bool Refresh() override;
  void ForceRefresh() override;
  void FlushBuffers(const TCursorFlushOptions& Options) override;
  void FlushOSBuffers() override;

  // ---- navigation
  std::int32_t RecordCount() const override { return state_.RecordCount; }
  std::int32_t RecordNumber() const override { return state_.RecordNumber; }
  std::int32_t PhysicalRecordNumber() const override { return state_.PhysicalRecordNumber; }
  std::int32_t TotalRecordCount() const override { return state_.TotalRecordCount; }
  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecordNumber(std::int32_t Value) override;
  std::uint16_t GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt = false) override;
  std::uint16_t GetNextRecord(std::uint8_t* RecordBuffer) override;
  std::uint16_t GetPriorRecord(std::uint8_t* RecordBuffer) override;
  const std::vector<std::uint8_t>& CurrentRecord() const override { return current_record_; }

  // ---- keys, search, ranges and bookmarks
  void GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const override;
  int CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2, std::int32_t Length) const override;
  bool Find(bool KeyProvided, const std::uint8_t* Buffer, std::int32_t SearchFieldCount, bool IsSoftSeek,
            std::uint16_t PartialLength, std::uint8_t* NewRecordBuffer) override;
  bool ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) override;
  bool Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields, const std::uint8_t* RecordBuffer,
              bool IsCaseInsensitive, std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) override;
  bool IndexAvailableForFields(std::uint16_t NumberOfFields, const std::uint16_t* Fields, bool IsCaseInsensitive,
                               bool MatchDescending, std::uint8_t& AvailableIndexPos) override;
  bool CompareIndexDefinitions(const TIndexDefinition& FirstIndexDefinition,
                               const TIndexDefinition& SecondIndexDefinition, bool PartialFieldsMatch,
                               bool DescendingFieldsMatch) override;
  void SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer, std::int32_t BeginFieldCount,
                const std::uint8_t* EndBuffer, std::int32_t EndFieldCount) override;
  void ResetRange() override;
  bool RangeInEffect() const override { return range_in_effect_; }
  std::int32_t BookmarkSize() const override;
  void GetBookmark(std::uint8_t* BookmarkBuffer) const override;
  int CompareBookmarks(const std::uint8_t* FirstBuffer, const std::uint8_t* SecondBuffer) const override;
  bool SetToBookmark(const std::uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection = false) override;

  // ---- filters (remote_cursor_records.cc)
  TFilter* AddFilter(void* ClientData, TFilterFunction FilterCallBack, bool UseExisting = false) override;
  TFilter* AddFilter(const TAddFilterParams& Params) override;
  void DropFilter(TFilter* FilterHandle) override;
  void ActivateFilter(TFilter* FilterHandle) override;
  void DeactivateFilter(TFilter* FilterHandle) override;
  // New client data reaches the hooks and the callback filters, which the
  // server asks through this cursor.
  void CheckCallbacks(void* NewClientData) override;
  void ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                   pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) override;
  bool FiltersInEffect() const override;
  TOptimizeLevel FilterOptimizeLevel() const override;
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* NextToken, bool CalculateCosts) override;
  double FilterExecutionTime() const override { return filter_execution_time_; }

  // ---- records and locks (remote_cursor_records.cc)
  void ClearRecord(std::uint8_t* RecordBuffer) const override;
  void InitRecord(std::uint8_t* RecordBuffer) override;
  void CanonicalizeRecord(std::uint8_t* RecordBuffer) const override;
  TMD5Digest CalcRecordHash(const std::uint8_t* RecordBuffer) const override;
  using TCursorInterface::AppendRecord;
  void AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options) override;
  void ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt = true, bool SkipKeyChecks = false) override;
  void DeleteRecord(std::uint8_t* RecordBuffer) override;
  void CancelRecord() override;
  void BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) override;
  void SetCurrentRecordForChange(std::int32_t RecordNumber) override;
  void LockRecord(std::int32_t RecordToLock) override;
  void UnlockRecord(std::int32_t RecordToUnlock) override;
  void LockTable() override;
  void UnlockTable() override;
  bool TryLockTableForTransaction() override;
  bool RecordIsLocked() const override;
  bool TableIsLocked() const override { return table_locked_; }
  bool LockSemaphore(std::int32_t SemaphoreToLock) override;
  bool UnlockSemaphore(std::int32_t SemaphoreToUnlock) override;
  // Source must be a remote cursor of the same connection.
  void SetToCursor(TCursorInterface& Source) override;

  // ---- BLOBs (remote_cursor_records.cc)
  std::int32_t OpenBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::uint8_t Mode,
                        bool UsePhysicalFields = false, bool SystemBlob = false) override;
  std::int32_t GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer, std::int32_t Offset, void* Buffer,
                       std::int32_t ReadBytes, bool UsePhysicalFields = false) override;
  void PutBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t Offset, const void* Buffer,
               std::int32_t WriteBytes, bool UsePhysicalFields = false) override;
  void TruncateBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t NewBytes,
                    bool UsePhysicalFields = false) override;
  std::int32_t GetBlobSize(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                           bool UsePhysicalFields = false) override;
  void FreeBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, bool UsePhysicalFields = false,
                bool SystemBlob = false) override;
  bool ValidBlobHandle(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                       bool UsePhysicalFields = false) override;
  void CancelAllBlobs(std::uint8_t* RecordBuffer) override;

  void CreateBlobCopies(std::uint8_t* RecordBuffer, bool UsePhysicalFields = false) override;

  // ---- indexes, word rules and stream (remote_cursor_maintenance.cc)
  void DeleteAllIndexes() override;
  TTextWordRules TextWordRules() override;
  void SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, bool SendProgress) override;
  void LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize, std::uint8_t Mode,
                      bool SendProgress, bool SendErrors) override;

  // ---- capabilities: the table's files live on the server
  TLocalFilesCapability* LocalFilesCapability() override { return nullptr; }

  // ---- cached updates (remote_cursor_cached.cc)
  TCachedUpdatesCapability* CachedUpdatesCapability() override { return this; }
  // The cache cursor (a local one), created on the first call and refilled
  // from the server on every call; owned by this cursor until it closes.
  TCursorInterface* GetCachedUpdatesCursor() override;
  void PopulateCachedUpdates() override;
  void SaveCachedUpdatesSource(std::vector<std::uint8_t>& DestBuffer) override;
  // Called on a cache cursor only: nothing to do here.
  void ApplyCachedUpdatesToCursor(TCursorInterface& DestCursor, bool SendErrors) override;
  // Answers the changes a stream load (mode 2, SendErrors) or the cache's
  // apply could not make.
  void SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) override;

 private:
  friend class TRemoteCursorCall;

  TRemoteDataDirectory& RemoteDirectory() const;
  void CheckOpen() const;
  // The position prefix: cursor id, bookmark, BOF, EOF.
  // The cursor's handle and the position its state names, as requests
  // that act on that position begin.
  TPositionPrefix PositionPrefix() const;
  void PackPosition(TMessageWriter& Items) const;
  // The cursor state of a reply (its bookmark of this cursor's size).
  void UnpackState(TMessageReader& Reply);
  void TakeState(const TCursorInfo& Info);
  // A record item of exactly RecordSize bytes into `Record`.
  void UnpackRecord(TMessageReader& Reply, std::uint8_t* Record) const;
  // Reads the open reply's table description.
  TTableDefinitionValue UnpackTableInfo(TMessageReader& Reply);
  // 9498 or 9477 (as a table file's own check) for field definitions no
  // table holds: too many BLOB fields, or a record too long.
  void CheckReceivedFields(std::span<const TFieldDefinition> Fields) const;
  // The description the shared code reads (null: closed).
  void UseDefinition(TTableDefinitionValue* Definition) {
    definition_ = Definition;
    FDefinition = Definition;
  }
  // Loads the description of the index slot the server reports.
  void UseIndex(std::uint8_t Position);
  // A read of the current, next or prior record: from the saved reply, or
  // a request of RecordsToRead records.
  std::uint16_t ReadRecord(TRequestCode Code, std::uint8_t* RecordBuffer);
  // Blocks of reads (remote_cursor_reads.cc): the next block of a read
  // direction into the saved reads; an itemised reply (older servers) and
  // a fixed-layout one (true while its stream goes on); whether the server
  // reads the fixed layout and whether this cursor may read ahead; the
  // window of a stream kept open.
  void FetchBlock(TRequestCode Code);
  void TakeReadBlock(TMessageReader& Reply);
  bool TakeFixedBlock(TMessageReader& Reply);
  bool ReadsFixedBlocks() const;
  bool MayReadAhead() const;
  void GrantMore();
  // Answers the server's callbacks while a request runs.
  TCallbackAnswer AnswerCallback(std::uint16_t Type, TMessageReader& Reply);
  // Whether `Record` passes the callback filter the server names (0: the
  // first one).
  bool PassesCallbackFilter(std::span<const std::uint8_t> Record, std::int32_t RecordNumber, std::int32_t Filter);
  // Runs a request, answering the server's callbacks while it runs.
  // A request of this cursor on its connection, counted in RequestCount.
  TRemoteRequest NewRequest(TRequestCode Code) {
    ++request_count_;
    return TRemoteRequest(transport_, Code);
  }
  TMessageReader& RunAnswering(TRemoteRequest& Request);
  // RunAnswering for a record change: a change refused for want of a
  // current record clears the caller's buffer first.
  TMessageReader& RunChange(TRemoteRequest& Request, std::uint8_t* RecordBuffer);
  void NoteSessionAutoInc();
  void TakeStoredRecord(TMessageReader& Reply, std::uint8_t* RecordBuffer);
  bool CopyReturnedRecord(const std::optional<TWireBytes>& Record, std::uint8_t* RecordBuffer) const;
  // The reply of a find or locate: whether it found, the new state and
  // the record it stands on, kept and copied to NewRecordBuffer if given.
  bool ReadFoundRecord(TMessageReader& Reply, std::uint8_t* NewRecordBuffer);
  // A filter text parsed and checked into an evaluation tree.
  TExpTokenPtr ParseFilterText(const TAddFilterParams& Params);
  // Sends `Code` with the position prefix; reads the new state.
  void PositionRequest(TRequestCode Code);
  [[noreturn]] void RaiseNotAvailable(const char* What) const;
  void DropReadAhead() {
    saved_count_ = saved_next_ = 0;
    ahead_ticket_ = 0;
  }
  // Puts the server cursor back where this one stands (after a reply that
  // could not be read moved it on).
  void Resynchronise();
  void KeepCurrentRecord(const std::uint8_t* Record, bool FromServer);
  // The state and, when the reply carries it, the record of a positioning
  // reply become the cursor's.
  void TakePositionedReply(const TPositionedReply& Reply);
  // The position prefix of a request: this cursor where the client stands.
  TPositionPrefix Prefix() const;
  // `Info` after checking its bookmark has this cursor's bookmark size.
  const TCursorInfo& CheckedState(const TCursorInfo& Info) const;
  // Copies the table's header counters of a reply's state (records used,
  // last auto-increment value, last update) to the client's table object.
  void TakeHeaderCounters(const TCursorInfo& Info);
  // The field slot of a BLOB field (a negated handle when open).
  std::int32_t BlobSlotValue(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer, bool UsePhysicalFields,
                             bool* Blank = nullptr);
  // Any request that may change or free a server BLOB buffer drops the
  // copies; a later read then asks the server.
  void DropBlobCopies() { blob_copies_.clear(); }
  // One end of a range as SetRange sends it: the key of the buffer, or
  // none when the buffer is missing (that end stays open).
  void PackRangeEnd(const std::uint8_t* Buffer, bool KeysProvided, std::vector<std::uint8_t>& Key) const;

  // Maintenance (remote_cursor_maintenance.cc): the requests of this
  // cursor with its table, state and hooks; the state a positioned request
  // ended with; a reopen that takes the table's new description after a
  // structure change (an open cursor only; back on its index, or on the
  // primary one unless `KeepIndex`); whether the server is to send
  // progress (asked for, or a hook listens).
  TRemoteTableRequests MaintenanceRequests();
  void TakeMaintenanceState(const TRemoteTableRequests& Requests);
  void ReloadAfterFailure();
  void ReloadStructure(bool KeepIndex = true);
  // The index requests (remote_cursor_maintenance.cc): one addition; the
  // request `Send` makes and what the cursor takes from it (the server's
  // description of the change, or a reopen); the description taken; and
  // what follows a failed addition.
  void AddIndex(TIndexDefinition NewIndexDefinition, const TIndexBuildOptions& Options, bool Primary);
  void ChangeIndexes(const std::function<void(TRemoteTableRequests&)>& Send, bool Adds);
  void TakeIndexChange(const TRemoteTableRequests& Requests);
  void AfterFailedIndexAddition();
  bool WantsProgress(bool SendProgress) const;
  // The refusals a local cursor makes before the operation: an open
  // cursor (when `NeedsClosed`), a shared one, and a read-only one (when
  // the operation `Writes`).
  void CheckMaintenanceGuards(bool NeedsClosed, bool Writes) const;

  // Filters and ratings (remote_cursor_reads.cc): sends an evaluation tree
  // as a new server filter (REQUEST_ADDEXPRFILTER) and answers its remote
  // id and level; the expression filter at `Entry` replaced on the server
  // by its re-bound tree, keeping its activation.
  std::int32_t SendExpressionFilter(const TExpToken& Tree, bool UseExisting, bool CalculateCosts,
                                    TOptimizeLevel& Level);
  void ReplaceServerFilter(std::size_t Entry);
  // Physical record order (which has no index name): REQUEST_SETINDEXNAME
  // with the position item.
  void SetPhysicalOrder();

  using TSavedRead = TRecordRead;
  // The bytes of a BLOB opened here for reading, as the open's reply
  // brought them, under the field slot value (the server's negated handle)
  // the reply's record holds: reads of it are served from here.
  struct TBlobCopy {
    std::int32_t Slot = 0;
    // The bytes, inside the reply buffer Storage keeps.
    std::span<const std::uint8_t> Data;
    std::vector<std::uint8_t> Storage;
  };
  struct TRemoteFilter {
    std::unique_ptr<TFilter> Filter;
    std::int32_t RemoteID = 0;
  };
  // The open cursor's entry of a filter this cursor set, with the
  // read-ahead dropped for the request that follows; 10051 for another.
  std::vector<TRemoteFilter>::iterator ListedFilter(const TFilter* FilterHandle);
  TFilterRequest FilterRequestOf(std::vector<TRemoteFilter>::iterator Entry) const;

  // The description of a canned result (a table of the server's own,
  // never of the directory); null otherwise.
  std::unique_ptr<TTableDefinitionValue> result_table_;
  // The open table's description: result_table_'s, or the directory's
  // shared one; null while closed.
  TTableDefinitionValue* definition_ = nullptr;
  // The trees of a live result's expression fields.
  std::vector<TExpTokenPtr> result_trees_;
  // False for a statement's result: the server's statement owns the cursor.
  bool owns_server_cursor_ = true;
  // The directory's connection (kept here: a cursor the directory frees
  // last may outlive the directory's own members).
  TRemoteSession& transport_;
  std::int32_t remote_id_ = 0;
  std::int32_t records_to_read_ = 100;
  std::uint64_t request_count_ = 0;
  TCursorInfo state_;
  std::vector<std::uint8_t> current_record_;
  // The physical number of the record in current_record_ as a reply sent
  // it (0: the copy is the caller's, or none).
  std::int32_t current_record_number_ = 0;
  // The saved reads of the last read-ahead reply and their direction: the
  // first saved_count_ entries hold the reply, saved_next_ is the next one
  // to serve. Entries past saved_count_ are kept as storage for later
  // replies.
  std::vector<TSavedRead> read_ahead_;
  std::size_t saved_count_ = 0;
  std::size_t saved_next_ = 0;
  TRequestCode read_ahead_code_ = 0;
  // The ticket of the next block asked for ahead, or of the stream of
  // blocks (0: none).
  std::uint64_t ahead_ticket_ = 0;
  // Saved reads in the fixed layout: the entries of the last block as the
  // reply brought them (saved_fixed_ set), served from there.
  bool saved_fixed_ = false;
  std::vector<std::uint8_t> saved_entries_;
  TRecordEntryLayout saved_layout_;
  // The stream's blocks granted and not yet taken, and the window its
  // grants keep.
  std::int32_t stream_outstanding_ = 0;
  std::int32_t stream_window_ = 0;
  bool range_in_effect_ = false;
  TKeyComparer comparer_;
  std::vector<TRemoteFilter> filters_;
  std::vector<TBlobCopy> blob_copies_;
  double filter_execution_time_ = 0;
  bool table_locked_ = false;
  // The read-only setting the caller gave before the open; a table the
  // server marks read-only sets it only while the cursor is open.
  bool requested_read_only_ = false;
  // The physical numbers of the records this cursor locked: the one its
  // edit read, and those locked by number.
  std::set<std::int32_t> locked_records_;
  // Cached updates: the local table of this one's structure that owns the
  // cache cursor, its session and directory; and the error callback.
  std::unique_ptr<TCachedUpdates> cached_;
  // The cache cursor itself (owned by the local table in cached_).
  TLocalDataCursor* cache_cursor_ = nullptr;
  TCacheErrorCallback cache_error_callback_ = nullptr;
  void* cache_error_client_data_ = nullptr;
  // Closes the cache (CloseCursor and the destructor).
  void CloseCachedUpdates();
};

}  // namespace vedrix
