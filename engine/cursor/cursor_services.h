// TCursorServices: what the database server's handlers ask of a local
// cursor beyond TCursorInterface: the record blocks a client reads and
// writes in one request, the bookmark check before a client's positioning,
// the cache-error answer, and the few table facts the wire carries. The
// local cursor (local_data_cursor.h) is the one that implements it; the
// handlers see a cursor through this face only, so they neither compile nor
// depend on the local cursor's parts.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>

#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/cursor_maintenance.h"
#include "engine/lib/text/locale_string_list.h"
#include "platform/string_utils.h"

namespace vedrix {

class TDataDirectory;
class TDataTable;

class TCursorServices : public virtual TCursorInterface {
 public:

  // ---- record blocks (results 0, 8705 BOF, 8706 EOF; NumRecords: slots
  // filled). RecordsBuffer: NumRecords slots of RecordSize bytes;
  // BookmarksBuffer: NumRecords slots of BookmarkSize bytes.
  virtual std::uint16_t ReadFirstRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                             std::uint8_t* BookmarksBuffer) = 0;
  virtual std::uint16_t ReadNextRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                            std::uint8_t* BookmarksBuffer) = 0;
  virtual std::uint16_t ReadPriorRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                             std::uint8_t* BookmarksBuffer) = 0;
  virtual std::uint16_t ReadLastRecordBlock(std::int32_t& NumRecords, std::uint8_t* RecordsBuffer,
                                            std::uint8_t* BookmarksBuffer) = 0;
  // The block starts with logical record ReadOffset.
  virtual std::uint16_t ReadAbsoluteRecordBlock(std::int32_t ReadOffset, std::int32_t& NumRecords,
                                                std::uint8_t* RecordsBuffer,
                                                std::uint8_t* BookmarksBuffer) = 0;
  // The block starts ReadOffset records after the bookmarked one (1: the
  // next); 8706 with no slot filled when the bookmark's record is gone.
  virtual std::uint16_t ReadBookmarkRecordBlock(std::int32_t ReadOffset, const std::uint8_t* BookmarkBuffer,
                                                bool ResetPosition, std::int32_t& NumRecords,
                                                std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) = 0;
  // Re-reads every slot by its bookmark; the status byte of a slot says 0
  // read, 1 gone (8708 in the record-number slot), 2 failed (the error code).
  virtual void RefreshRecordBlock(std::int32_t NumRecords, std::uint8_t* RecordsBuffer,
                                  std::uint8_t* BookmarksBuffer) = 0;

  // ---- record-block changes: one record change each, reported in the
  // record's status byte instead of raised (record_block_writes.cc says
  // how the parameters and BLOB data are laid out).
  virtual void AddRecordBlock(std::int32_t& RecordsAdded, const std::uint8_t* ParamRecordBuffer,
                              std::span<const std::span<const std::uint8_t>> BlobData,
                              std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) = 0;
  virtual void UpdateRecordBlock(std::int32_t& RecordsUpdated, const std::uint8_t* ParamRecordBuffer,
                                 std::span<const std::span<const std::uint8_t>> BlobData,
                                 std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) = 0;
  virtual void DeleteRecordBlock(std::int32_t NumRecords, std::int32_t& RecordsDeleted,
                                 std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) = 0;

  // ---- positioning on behalf of a client
  // The check before a client's positioning request: the cursor stands
  // where the client's bookmark and cracks say.
  virtual void VerifyBookmarkPosition(const std::uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) = 0;
  // Whether the client's view of the position is the cursor's.
  virtual bool ServerSynched() const = 0;
  virtual void SetServerSynched(bool Value) = 0;

  // ---- the rest of what the handlers need
  // Frees the engine-allocated BLOB buffers, or every buffer with ForceFree.
  virtual void FreeAllBlobs(bool ForceFree) = 0;
  // Response := 0, then the cache-error callback's answer (0 fail, 1 abort,
  // 2 retry, 3 or more skip).
  virtual void CacheError(std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                          std::uint8_t* OldRecordBuffer, const std::exception& E,
                          std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) = 0;
  // The callback a stream load in mode 2 puts each failed change to
  // (nullptr: none).
  virtual void SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) = 0;
  // Index slot CurIndexPos set (all key attributes, the index emptied).
  virtual void SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) = 0;
  // Every secondary index goes and a declared primary index becomes the
  // RecordID index; the cursor ends on position 0.
  virtual void DeleteAllIndexes() = 0;
  // The table's full-text word rules, loaded once per open.
  virtual void GetTextIndexParams() = 0;
  virtual const TLocaleStringList& TextStopWords() = 0;
  virtual const TCharSet& TextSpaceChars() = 0;
  virtual const TCharSet& TextIncludeChars() = 0;
};

// A new local cursor on Directory, seen through its services face.
std::unique_ptr<TCursorServices> NewLocalCursorServices(TDataDirectory& Directory);

// The table a served cursor has open: the server's own local table, whose
// headers and client count the server's replies carry; 8709 while the
// cursor is closed.
TDataTable& ServedTable(TCursorServices& Cursor);

}  // namespace vedrix
