// TCursorInterface: the cursor as the layers above it see it. The SQL
// engine and the component layer hold every cursor through this class; the
// local cursor (TLocalDataCursor, local_data_cursor.h) implements it, and
// the cursor of a remote session implements it with one request to the
// database server per operation. NewDataCursor creates the cursor that
// fits a directory.
//
// The interface inherits no implementation: the names, open flags, table
// facts and hooks are operations here like the row operations, and the
// field definitions with the field access on record buffers are a value of
// the cursor's own (TRecordLayout, record_layout.h) that Layout() answers.
// Both kinds of cursor share their implementation of the state in
// TDataCursor (data_cursor.h). The table maintenance is TTableMaintenance
// (cursor_maintenance.h); cached updates and the work on local table files
// are capabilities a cursor may lack (CachedUpdatesCapability,
// LocalFilesCapability).
//
// Signatures take and return values and caller-owned buffers (records,
// keys, bookmarks and BLOB bytes of the sizes the cursor states), so that a
// remote cursor can honour them by copying to and from its replies. The few
// handles in them are the cursor's own objects that a remote cursor keeps
// on the client side too: filter handles (TFilter, mirrored by the
// filter's server-side handle), the stored field definitions and the
// current record (the remote cursor keeps copies of both from its replies).
//
// The remote requests of each group (request codes of request_codes.h; the
// reply of every positioning or changing request ends with the cursor
// state, record number, physical number, count, header counters, bookmark
// and the two crack flags):
// - open, close and structure: REQUEST_OPENCURSOR, REQUEST_CLOSECURSOR,
//   REQUEST_GETDATAHEADER, REQUEST_CREATETABLE, REQUEST_DELETETABLE,
//   REQUEST_RENAMETABLE, REQUEST_ALTERTABLE, REQUEST_EMPTYTABLE,
//   REQUEST_OPTIMIZETABLE, REQUEST_COPYTABLE, REQUEST_REPAIRTABLE,
//   REQUEST_UPGRADETABLE, REQUEST_IMPORTTABLE, REQUEST_EXPORTTABLE,
//   REQUEST_ADDPRIMARYINDEX, REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX,
//   REQUEST_SETINDEXNAME. SetIndexPos goes as REQUEST_SETINDEXNAME with the
//   name of the slot. IndexExists, IndexCount and AutoPrimaryIndex answer
//   from the definitions the open sent (or, after an index change, the
//   change's reply); SetFieldMapping is client-side
//   (a result set's definitions arrive with the statement's reply).
//   Long operations keep the request open while the server sends progress,
//   log and data-lost callbacks, each answered on the requesting thread.
// - change detection and buffers: Refresh and ForceRefresh are
//   REQUEST_REFRESH, FlushBuffers REQUEST_FLUSHBUFFERS, FlushOSBuffers
//   REQUEST_FLUSHOSBUFFERS. The change stamps and the read pass are local
//   matters (LocalFilesCapability): a remote cursor's requests each take
//   the server's read lock.
// - navigation: REQUEST_SETTOBEGIN, REQUEST_SETTOEND, REQUEST_SETTORECNO,
//   REQUEST_GETCURRECORD, REQUEST_GETNEXTRECORD, REQUEST_GETPRIORRECORD. A
//   reply that reads ahead serves the next reads in the same direction from
//   the saved reply without a new request; the counts and numbers answer
//   from the cursor state of the last reply.
// - search and ranges: REQUEST_FIND (Find, ExactFind), REQUEST_LOCATE,
//   REQUEST_SETRANGE, REQUEST_RESETRANGE, REQUEST_SETTOBOOKMARK. Keys,
//   key comparisons, bookmarks sizes and index look-ups answer from the
//   index definitions the open sent.
// - filters: REQUEST_ADDEXPRFILTER (the packed expression tree),
//   REQUEST_ADDCALLBACKFILTER (the server calls back for each record),
//   REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER, REQUEST_DEACTIVATEFILTER,
//   REQUEST_GETFILTEROPTIMIZELEVEL. ResetFilter and the rating of an
//   expression are used where the statement runs, on the server.
// - records and locks: REQUEST_APPENDRECORD, REQUEST_MODIFYRECORD,
//   REQUEST_DELETERECORD, REQUEST_CANCELRECORD; BeginEdit with LockIt is
//   REQUEST_GETCURRECORD with the lock flag; SetCurrentRecordForChange is
//   REQUEST_SETTORECNO in physical order. REQUEST_LOCKTABLE,
//   REQUEST_UNLOCKTABLE and REQUEST_UNLOCKRECORD carry the locks.
//   ClearRecord, InitRecord, CanonicalizeRecord and CalcRecordHash work on
//   the caller's buffer with the definitions alone.
// - BLOBs: REQUEST_OPENBLOB, REQUEST_GETBLOB, REQUEST_PUTBLOB,
//   REQUEST_TRUNCATEBLOB, REQUEST_GETBLOBSIZE, REQUEST_FREEBLOB,
//   REQUEST_FREEALLBLOBS; a handle check, cancel and copies are client-side.
// - stream: REQUEST_SAVETOSTREAM, REQUEST_LOADFROMSTREAM (mode 2 with the
//   server's cached-update error callback). The cache of a remote
//   cursor's cached updates is a local in-memory cursor that sends its
//   changes one per REQUEST_LOADFROMSTREAM.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/cursor_services.h"
#include "engine/cursor/cursor_capabilities.h"
#include "engine/cursor/cursor_maintenance.h"
#include "engine/cursor/cursor_types.h"
#include "engine/lib/crypto/md5.h"
#include "engine/lib/hook.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

struct TAddFilterParams;
class TDataDirectory;
class TDataSession;
class TDataTable;
class TRecordLayout;
struct TCursorIndexDescription;
struct TDataHeader;
struct TFieldDefinition;
struct TIndexDefinition;
class TExpToken;
class TFilter;
// As filter_state.h, expr/builtins.h and expr/token.h declare them.
using TFilterFunction = bool (*)(void* ClientData, std::int32_t RecordSize,
                                 const std::uint8_t* RecordBuffer, std::int32_t RecordNumber);
using pEvaluateFieldCallback = bool (*)(void* ClientData, const std::uint8_t* RecordData,
                                        TExpToken* FieldToken);
enum TOptimizeLevel : std::uint8_t;

// What a flush writes. The request of a remote cursor carries the five
// flags in this order.
struct TCursorFlushOptions {
  // Write the changed buffers even on an exclusive cursor (which otherwise
  // only renews the stamps of the headers asked for).
  bool ForceFlush = false;
  bool AdjustBuffers = false;     // shrink the table's caches to their budget
  bool ForceDataHeader = false;   // the data header, changed or not
  bool ForceIndexHeader = false;  // the same for the index header
  bool ForceBlobHeader = false;   // the same for the BLOB header
};

// An open table's facts that callers read through a cursor: its record
// size and the header counters as of the cursor's last read or change.
struct TTableInfo {
  std::int32_t RecordSize = 0;           // bytes of a stored record
  std::int32_t PhysicalRecordsUsed = 0;  // record slots in use, free ones too
  std::int32_t LastAutoIncID = 0;
  double LastUpdated = 0;                // local date-time of the last header write
  bool operator==(const TTableInfo&) const = default;
};

class TCursorInterface : public TDataCursorBase, public TTableMaintenance {
 public:
  virtual ~TCursorInterface() = default;

  // What an insert is asked to do besides storing the record.
  struct TAppendOptions {
    bool SetRecordHash = true;   // store the record's hash
    bool SkipKeyChecks = false;  // no unique checks before the insert
    bool SkipAutoInc = false;    // keep auto-increment fields as given
    bool CopyRecordNo = false;   // keep the record-number slot as given
    // The record goes in without its index and word keys; the caller fills
    // the indexes afterwards (TIndexBulkBuild). Exclusive use only.
    bool SkipIndexKeys = false;
  };

  // The level of an AND of two conditions rated LeftLevel and RightLevel
  // (the filter optimiser's rule, shared by the SQL engine's rating).
  static TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel LeftLevel,
                                                  TOptimizeLevel RightLevel);

  // ==== names, open flags and facts ================================================
  virtual TDataDirectory& DataDirectory() const = 0;
  virtual TDataSession& DataSession() const = 0;
  virtual bool IsRemote() const = 0;
  virtual const std::string& TableName() const = 0;
  // 10031 while open. Stores the name without folder and data-file
  // extension, cut to 60 characters.
  virtual void SetTableName(const std::string& Value) = 0;
  virtual const std::string& ErrorTableName() const = 0;
  virtual void SetErrorTableName(const std::string& Value) = 0;
  // ErrorTableName when set, else TableName: the name every error gives.
  virtual const std::string& ProperTableName() const = 0;
  virtual std::string ProperDataDirectoryName() const = 0;
  virtual bool IsOpen() const = 0;
  // The setters of the open flags raise 10031 while open.
  virtual bool Exclusive() const = 0;
  virtual void SetExclusive(bool Value) = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  virtual bool MarkedReadOnly() const = 0;
  virtual bool ResultSet() const = 0;
  virtual void SetResultSet(bool Value) = 0;
  virtual bool SourceTable() const = 0;
  virtual void SetSourceTable(bool Value) = 0;
  virtual bool Temporary() const = 0;
  virtual void SetTemporary(bool Value) = 0;
  virtual void SetSystemOpen(bool Value) = 0;
  virtual void SetNoCursorChangeDetection(bool Value) = 0;

  // The field definitions and the field access on record buffers; lives as
  // long as the cursor.
  virtual TRecordLayout& Layout() = 0;
  virtual const TRecordLayout& Layout() const = 0;

  // The current index (255 physical order) and its description.
  virtual std::uint8_t IndexPos() const = 0;
  virtual bool IsPhysicalNavigation() const = 0;
  virtual const TCursorIndexDescription& IndexDescription() const = 0;
  virtual bool Bof() const = 0;
  virtual bool Eof() const = 0;

  // Table facts: the open table's, else read from the table file. The
  // version as text, "1.00" to "4.00"; LastUpdated the local date-time of
  // the last header write.
  virtual std::int32_t LocaleID() = 0;
  virtual std::uint16_t UserMajorVersion() = 0;
  virtual std::uint16_t UserMinorVersion() = 0;
  virtual std::string VersionNum() = 0;
  virtual std::int32_t BlobBlockSize() = 0;
  virtual std::int32_t IndexPageSize() = 0;
  virtual std::int32_t LastAutoIncID() = 0;
  virtual std::string Description() = 0;
  virtual double LastUpdated() = 0;
  virtual bool Encrypted() = 0;
  virtual std::string Password() = 0;
  // The table's index definition of a slot (0 primary, 1-30, 31 full text).
  virtual const TIndexDefinition& GetIndexDefinition(std::uint8_t CurIndexPos) = 0;
  // The open table's record size and header counters (all zero while
  // closed).
  virtual TTableInfo TableInfo() const = 0;
  // Bytes of the table's data, index and BLOB files (0 while closed). A
  // remote cursor asks the server (REQUEST_TABLESIZE).
  virtual std::int64_t TableSize() = 0;
  // The open cursor becomes a result its client reads (ResultSet set): the
  // table counts it among its clients' opens, as its close counts it off.
  virtual void MarkAsLiveResult() = 0;

  // Guards of the maintenance operations: 10253 when shared, 11013 when
  // read-only, 10031 when open; CheckTransaction commits a running
  // transaction of the directory first (forced flush, locks released)
  // unless the cursor is a result set of a query.
  virtual void CheckExclusive() const = 0;
  virtual void CheckNotReadOnly() const = 0;
  virtual void CheckNotOpen() const = 0;
  virtual void CheckTransaction() = 0;

  // Hooks of long operations; DoLog and DoProgress report through them
  // (nothing without one).
  virtual void SetSteppedProgressCallback(void* ClientData, TSteppedProgressCallback Callback) = 0;
  virtual void SetLogCallback(void* ClientData, TLogCallback Callback) = 0;
  virtual void SetProgressCallback(void* ClientData, TProgressCallback Callback) = 0;
  virtual void SetDataLostCallback(void* ClientData, TDataLostCallback Callback) = 0;
  virtual void DoLog(const std::string& Text) = 0;
  virtual void DoProgress(std::uint16_t PercentDone) = 0;
  // Reset (closing the cursor) and CheckCallbacks (new client data for
  // every installed hook) are TDataCursorBase's, what a directory asks of
  // the cursors opened on it.

  // The cursor's handle among the engine's objects (safe_object.h).
  virtual THandle Handle() const = 0;

  // ==== open, close and structure =================================================
  // Opens the table named by TableName. With InitializeOnly the caller has
  // set the table object itself. A failed open closes the cursor fully
  // before the exception propagates.
  virtual void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false) = 0;
  // Nothing when closed; otherwise returns the table to the directory and
  // clears the cursor's state.
  virtual void CloseCursor(bool FreeIfTemporary) = 0;
  // The data header in the current layout whatever the table's version, and
  // the table's password (empty when not enciphered). An open cursor
  // answers from its table; a closed one reads the table file, and an
  // enciphered table needs a session password (asking the session's
  // password hook), else 10498.
  virtual std::string GetDataHeader(TDataHeader& Header) = 0;
  // The structure changes are TTableMaintenance's (cursor_maintenance.h).
  // Whether an index (slots 0..IndexCount) has that name, ignoring case.
  virtual bool IndexExists(const std::string& NewName) = 0;
  virtual std::uint8_t IndexCount() const = 0;
  virtual bool AutoPrimaryIndex() const = 0;
  virtual void SetIndexName(const std::string& Name) = 0;
  virtual void SetIndexPos(std::uint8_t Position) = 0;
  // The logical definitions of a result set or cache (computed fields
  // behind the record); the current-record buffer follows the new size.
  virtual void SetFieldMapping(std::span<const TFieldDefinition> Definitions) = 0;
  // The table's stored field definitions in field order.
  virtual std::vector<const TFieldDefinition*> StoredFieldDefinitions() const = 0;

  // ==== change detection and buffers ================================================
  virtual bool Refresh() = 0;
  virtual void ForceRefresh() = 0;
  virtual void FlushBuffers(const TCursorFlushOptions& Options) = 0;
  virtual void FlushOSBuffers() = 0;

  // ==== navigation and position (reads answer 0, 8705 BOF, 8706 EOF, 8709) ==========
  virtual std::int32_t RecordCount() const = 0;
  virtual std::int32_t RecordNumber() const = 0;
  virtual std::int32_t PhysicalRecordNumber() const = 0;
  virtual std::int32_t TotalRecordCount() const = 0;
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual bool SetToRecordNumber(std::int32_t Value) = 0;
  virtual std::uint16_t GetCurrentRecord(std::uint8_t* RecordBuffer, bool LockIt = false) = 0;
  virtual std::uint16_t GetNextRecord(std::uint8_t* RecordBuffer) = 0;
  virtual std::uint16_t GetPriorRecord(std::uint8_t* RecordBuffer) = 0;
  // The cursor's copy of its current record (RecordSize bytes).
  virtual const std::vector<std::uint8_t>& CurrentRecord() const = 0;

  // ==== keys, search, ranges and bookmarks ===========================================
  virtual void GetKeyValues(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const = 0;
  virtual int CompareKeys(const std::uint8_t* Key1, const std::uint8_t* Key2,
                          std::int32_t Length) const = 0;
  virtual bool Find(bool KeyProvided, const std::uint8_t* Buffer, std::int32_t SearchFieldCount,
                    bool IsSoftSeek, std::uint16_t PartialLength,
                    std::uint8_t* NewRecordBuffer) = 0;
  virtual bool ExactFind(const std::uint8_t* Buffer, std::uint8_t* NewRecordBuffer) = 0;
  virtual bool Locate(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                      const std::uint8_t* RecordBuffer, bool IsCaseInsensitive,
                      std::uint16_t LastPartialLength, std::uint8_t* NewRecordBuffer) = 0;
  virtual bool IndexAvailableForFields(std::uint16_t NumberOfFields, const std::uint16_t* Fields,
                                       bool IsCaseInsensitive, bool MatchDescending,
                                       std::uint8_t& AvailableIndexPos) = 0;
  virtual bool CompareIndexDefinitions(const TIndexDefinition& FirstIndexDefinition,
                                       const TIndexDefinition& SecondIndexDefinition,
                                       bool PartialFieldsMatch, bool DescendingFieldsMatch) = 0;
  virtual void SetRange(bool KeysProvided, const std::uint8_t* BeginBuffer,
                        std::int32_t BeginFieldCount, const std::uint8_t* EndBuffer,
                        std::int32_t EndFieldCount) = 0;
  virtual void ResetRange() = 0;
  virtual bool RangeInEffect() const = 0;
  virtual std::int32_t BookmarkSize() const = 0;
  virtual void GetBookmark(std::uint8_t* BookmarkBuffer) const = 0;
  virtual int CompareBookmarks(const std::uint8_t* FirstBuffer,
                               const std::uint8_t* SecondBuffer) const = 0;
  virtual bool SetToBookmark(const std::uint8_t* BookmarkBuffer, bool NearSet,
                             bool SuppressChangeDetection = false) = 0;

  // ==== filters ======================================================================
  virtual TFilter* AddFilter(void* ClientData, TFilterFunction FilterCallBack,
                             bool UseExisting = false) = 0;
  virtual TFilter* AddFilter(const TAddFilterParams& Params) = 0;
  virtual void DropFilter(TFilter* FilterHandle) = 0;
  virtual void ActivateFilter(TFilter* FilterHandle) = 0;
  virtual void DeactivateFilter(TFilter* FilterHandle) = 0;
  virtual void ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer,
                           void* ClientData, pEvaluateFieldCallback FieldCallback,
                           std::int32_t LocaleID) = 0;
  virtual bool FiltersInEffect() const = 0;
  virtual TOptimizeLevel FilterOptimizeLevel() const = 0;
  virtual TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* NextToken,
                                                    bool CalculateCosts) = 0;
  virtual double FilterExecutionTime() const = 0;

  // ==== records and locks ============================================================
  virtual void ClearRecord(std::uint8_t* RecordBuffer) const = 0;
  virtual void InitRecord(std::uint8_t* RecordBuffer) = 0;
  virtual void CanonicalizeRecord(std::uint8_t* RecordBuffer) const = 0;
  virtual TMD5Digest CalcRecordHash(const std::uint8_t* RecordBuffer) const = 0;
  virtual void AppendRecord(std::uint8_t* RecordBuffer, const TAppendOptions& Options) = 0;
  void AppendRecord(std::uint8_t* RecordBuffer) { AppendRecord(RecordBuffer, TAppendOptions{}); }
  virtual void ModifyRecord(std::uint8_t* RecordBuffer, bool UnlockIt = true,
                            bool SkipKeyChecks = false) = 0;
  virtual void DeleteRecord(std::uint8_t* RecordBuffer) = 0;
  virtual void CancelRecord() = 0;
  virtual void BeginEdit(std::uint8_t* RecordBuffer, bool LockIt) = 0;
  virtual void SetCurrentRecordForChange(std::int32_t RecordNumber) = 0;
  virtual void LockRecord(std::int32_t RecordToLock) = 0;
  virtual void UnlockRecord(std::int32_t RecordToUnlock) = 0;
  virtual void LockTable() = 0;
  virtual void UnlockTable() = 0;
  // Inside a transaction: the whole-table lock in one attempt, kept until
  // the transaction ends; false when another user holds a record lock.
  virtual bool TryLockTableForTransaction() = 0;
  // Whether this cursor holds the lock of its current record, or of the
  // table; semaphores are numbered locks of the table that users agree on.
  // (A remote cursor: REQUEST_LOCKSEMAPHORE, REQUEST_UNLOCKSEMAPHORE; the
  // lock states answer from the locks it took.)
  virtual bool RecordIsLocked() const = 0;
  virtual bool TableIsLocked() const = 0;
  virtual bool LockSemaphore(std::int32_t SemaphoreToLock) = 0;
  virtual bool UnlockSemaphore(std::int32_t SemaphoreToUnlock) = 0;
  // Moves to the record current in Source, a cursor of the same kind on the
  // same table (REQUEST_SETTOCURSOR); 8710 when this cursor's index cannot
  // find it.
  virtual void SetToCursor(TCursorInterface& Source) = 0;

  // ==== BLOBs ========================================================================
  virtual std::int32_t OpenBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                                std::uint8_t Mode, bool UsePhysicalFields = false,
                                bool SystemBlob = false) = 0;
  virtual std::int32_t GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                               std::int32_t Offset, void* Buffer, std::int32_t ReadBytes,
                               bool UsePhysicalFields = false) = 0;
  virtual void PutBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer, std::int32_t Offset,
                       const void* Buffer, std::int32_t WriteBytes,
                       bool UsePhysicalFields = false) = 0;
  virtual void TruncateBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                            std::int32_t NewBytes, bool UsePhysicalFields = false) = 0;
  virtual std::int32_t GetBlobSize(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                   bool UsePhysicalFields = false) = 0;
  virtual void FreeBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                        bool UsePhysicalFields = false, bool SystemBlob = false) = 0;
  virtual bool ValidBlobHandle(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                               bool UsePhysicalFields = false) = 0;
  virtual void CancelAllBlobs(std::uint8_t* RecordBuffer) = 0;
  virtual void CreateBlobCopies(std::uint8_t* RecordBuffer, bool UsePhysicalFields = false) = 0;

  // ==== capabilities ================================================================
  // The cursor's cached updates, or nullptr when it has none (a cache
  // cursor of a remote cursor's cached updates is a local one).
  virtual TCachedUpdatesCapability* CachedUpdatesCapability() = 0;
  // The same, raising 11308 naming the operation when the cursor has none.
  TCachedUpdatesCapability& RequireCachedUpdates();
  // The work on the table's own files (change stamps, read passes, the
  // record writer's switches: cursor_capabilities.h), or nullptr when the
  // table lives elsewhere (a cursor of a remote session).
  virtual TLocalFilesCapability* LocalFilesCapability() = 0;
  // The same, raising 11308 naming the operation when the cursor has none.
  TLocalFilesCapability& RequireLocalFiles(const char* Operation);
  // Raises 11308 when a repair asked to recover deleted records on a cursor
  // that cannot (CanRecoverDeletedRecords, cursor_maintenance.h).
  void CheckRepairOptions(bool VerifyOnly, bool RecoverDeletedRecords) const;
};

// Implemented by a directory whose cursors are not the local kind (the
// directory of a remote session): NewDataCursor asks it for the cursor.
class TCursorFactory {
 public:
  virtual ~TCursorFactory() = default;
  virtual std::unique_ptr<TCursorInterface> NewCursor() = 0;
};

// A new, closed cursor on Directory: the directory's own kind when it is a
// TCursorFactory, else the local cursor.
std::unique_ptr<TCursorInterface> NewDataCursor(TDataDirectory& Directory);

}  // namespace vedrix
