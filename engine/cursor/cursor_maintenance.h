// The table operations of a cursor beside its row operations, in two
// interfaces every cursor kind may implement:
//
// - TTableMaintenance: create, delete, rename, alter, empty, optimise,
//   copy, repair and upgrade a table, import and export text, the binary
//   stream, index changes and the full-text index's word rules. Both the
//   local and the remote cursor implement all of it; a remote cursor runs
//   each operation on the server with one request.
// - TCachedUpdatesCapability: cached updates. The cache is always a local
//   cursor; a remote cursor's cache holds the server's records and sends
//   its changes one per request. A cursor answers
//   CachedUpdatesCapability() (cursor_interface.h) with itself when it
//   has them and with nullptr when not; callers ask before they start.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/index_slots.h"
#include "engine/cursor/table_alter.h"
#include "platform/string_utils.h"

namespace vedrix {

class TCursorInterface;
struct TFieldDefinition;
struct TIndexDefinition;
struct TTableParams;

// What a create is asked to do besides the structure.
struct TCreateTableOptions {
  // Replace a table of the same name instead of failing with 13060.
  bool ReplaceExisting = false;
  // Leave the cursor open on the new table.
  bool OpenAfterCreate = false;
};

// What an index build is asked to do besides the definition.
struct TIndexBuildOptions {
  bool SuppressKeyViolation = false;  // drop colliding records without asking
  bool SendProgress = false;          // remote cursors only: relay progress
  bool SendDataLost = false;          // remote cursors only: relay data-lost questions
};

// The word rules of a table's full-text index as stored (or the engine's
// defaults when the table stores none).
struct TTextWordRules {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

class TTableMaintenance {
 public:
  // Open, close and structure. Each guard the local cursor makes (closed,
  // exclusive, writable) a remote cursor makes before its request.
  virtual void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                           std::uint8_t IndexCount, TIndexSlots& Indexes,
                           const TCreateTableOptions& Options = {}) = 0;
  virtual void DeleteTable() = 0;
  virtual void RenameTable(const std::string& NewTableName) = 0;
  virtual void AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                          std::uint8_t IndexCount, TIndexSlots& Indexes,
                          const TAlterTableOptions& Options = {}) = 0;
  virtual void EmptyTable() = 0;
  virtual std::int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                     bool SendProgress = false) = 0;
  virtual void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool CopyIndexes, bool SendProgress = false) = 0;
  // REQUIRES: RecoverDeletedRecords only on a cursor that
  // CanRecoverDeletedRecords() (a repair that cannot bring them back raises
  // 11308 before it starts instead of running without them).
  virtual bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress,
                           bool SendLog, bool ForceIndexRebuild, bool RecoverDeletedRecords) = 0;
  // Whether a repair can turn deleted records back into live ones: a local
  // cursor can, a remote one cannot (the server's repair request carries
  // no such option). Callers ask before they offer or pass the option.
  virtual bool CanRecoverDeletedRecords() const = 0;
  // Whether a conversion ran to its end (it then removes the cursor's
  // stepped-progress and log hooks); false for a table that needed none.
  virtual bool UpgradeTable(bool SendProgress, bool SendLog) = 0;
  virtual std::int32_t ImportTable(const std::string& FileName, char Delimiter,
                                   std::uint16_t FieldCount,
                                   const TFieldDefinition* const* FieldList,
                                   const std::string& DateFormat, const std::string& TimeFormat,
                                   char DecimalSeparator, bool ReadHeaders, bool SendProgress) = 0;
  virtual std::int32_t ExportTable(const std::string& FileName, char Delimiter,
                                   std::uint16_t FieldCount,
                                   const TFieldDefinition* const* FieldList,
                                   const std::string& DateFormat, const std::string& TimeFormat,
                                   char DecimalSeparator, bool WriteHeaders, bool SendProgress) = 0;

  // Index changes.
  virtual void AddPrimaryIndex(TIndexDefinition NewIndexDefinition,
                               const TIndexBuildOptions& Options = {}) = 0;
  virtual void AddSecondaryIndex(TIndexDefinition NewIndexDefinition,
                                 const TIndexBuildOptions& Options = {}) = 0;
  virtual void DeleteIndex(const std::string& DeleteIndexName) = 0;
  // Every secondary index goes and a declared primary index becomes the
  // RecordID index; the cursor ends on position 0.
  virtual void DeleteAllIndexes() = 0;
  // The word rules of the table's full-text index.
  virtual TTextWordRules TextWordRules() = 0;

  // The binary stream of the table's records (modes as the stream format
  // states).
  virtual void SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode,
                            bool SendProgress) = 0;
  virtual void LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                              std::uint8_t Mode, bool SendProgress, bool SendErrors) = 0;

 protected:
  ~TTableMaintenance() = default;
};

// Answers a change that cached updates could not apply: the record number
// (0 for an insert), the record's size, its new values, the record as it is
// stored now (nullptr for an insert), the error, the operation (0 insert, 1
// update, 2 delete) and whether this is a retry. Response: 0 fail, 1 abort,
// 2 retry, 3 or more skip.
using TCacheErrorCallback = void (*)(void* ClientData, std::int32_t RecordNumber,
                                     std::uint16_t RecordSize, std::uint8_t* RecordBuffer,
                                     std::uint8_t* OldRecordBuffer, const std::exception& E,
                                     std::uint8_t OperationType, bool Retrying,
                                     std::uint8_t& Response);

class TCachedUpdatesCapability {
 public:
  // The cache cursor (created on the first call, refilled from this one);
  // owned by this cursor until it closes.
  virtual TCursorInterface* GetCachedUpdatesCursor() = 0;
  virtual void PopulateCachedUpdates() = 0;
  // The mode 1 stream a cache of this cursor fills from: its records in
  // its order with their numbers, IDs and hashes; a result set's carries
  // after its columns the table fields its computed columns read that no
  // column shows, so that the cache computes those columns as well.
  virtual void SaveCachedUpdatesSource(std::vector<std::uint8_t>& DestBuffer) = 0;
  // Called on a cache cursor: writes its changes into DestCursor.
  virtual void ApplyCachedUpdatesToCursor(TCursorInterface& DestCursor, bool SendErrors) = 0;
  virtual void SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) = 0;

 protected:
  ~TCachedUpdatesCapability() = default;
};

}  // namespace vedrix
