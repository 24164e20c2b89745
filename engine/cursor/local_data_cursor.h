// TLocalDataCursor: the cursor of a local session. It opens its table
// through the directory (sharing the table object with every other cursor
// of the directory), keeps the update stamps it last synchronised with for
// change detection, and creates, deletes and renames tables.
//
// Guarantees:
// - A failed open returns the table to the directory and leaves the cursor
//   closed and reusable.
// - Change detection: with the session's strict change detection every
//   read takes the table read lock (which discards stale caches); otherwise
//   the cursor compares the table's update stamps with its own. The
//   cursor's own flush synchronises its stamps, so its own changes never
//   count as another user's.
// - A table whose index file was missing opens with the default primary
//   and full-text definitions, and the loss of its other indexes is
//   reported to the engine's log hook and the cursor's log callback.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definitions.h"

namespace vedrix {

// What a create is asked to do besides the structure.
struct TCreateTableOptions {
  // Replace a table of the same name instead of failing with 13060.
  bool ReplaceExisting = false;
  // Leave the cursor open on the new table.
  bool OpenAfterCreate = false;
};

class TLocalDataCursor final : public TDataCursor {
 public:
  explicit TLocalDataCursor(TDataDirectory& Owner);
  // Closes the cursor (FreeIfTemporary).
  ~TLocalDataCursor() override;

  void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false) override;
  void CloseCursor(bool FreeIfTemporary) override;

  // ---- change detection ---------------------------------------------------------
  // Copies the table's data, index and BLOB update stamps.
  void SynchLastUpdateStamps();
  // False on an exclusive cursor or a table marked read-only; otherwise
  // whether any of the table's stamps differs from the cursor's.
  bool PerformChangeDetection() const;
  // Unless the cursor ignores others' changes: when the stamps differ, takes
  // the table's stamps and answers true (the cursor refreshes).
  bool RefreshIfChanged();
  // The first step of every read: the table read lock with strict change
  // detection, else RefreshIfChanged. End every read with EndRead.
  // Answers whether the cursor found the table changed.
  bool BeginRead();
  void EndRead();
  // Detects another user's change now (read lock taken and released).
  bool Refresh();
  // Writes the table's changed buffers and the headers asked for; an
  // exclusive cursor without ForceFlush only renews the stamps of those
  // headers. Then synchronises the cursor's stamps.
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                    bool ForceIndexHeader, bool ForceBlobHeader);

  // ---- TBufferCursor --------------------------------------------------------------
  bool TryReadLockTable() override;
  // The cursor does not walk records or BLOB chains ahead yet: one block.
  std::int32_t ReadAheadHint(TReadDirection direction) override;

  // ---- table definitions ---------------------------------------------------------
  // Creates the table named by TableName (closed, exclusive, writable
  // cursor). Page and block sizes are rounded up to multiples of 8, then the
  // structure is checked (TTableDefinitionChecker); the normalised
  // definitions are stored back into Fields and Indexes.
  void CreateTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                   std::uint8_t IndexCount, TIndexSlots& Indexes,
                   const TCreateTableOptions& Options = {});
  // Deletes the closed table's files; its password must be known.
  void DeleteTable();
  // Renames the closed table within its directory; its password must be
  // known.
  void RenameTable(const std::string& NewTableName);
  // Maintenance renames. The cursor's (closed) table becomes its backup
  // copies (data, index and BLOB backup extensions) in its own directory,
  // replacing older ones.
  void InternalBackupTable();
  // The cursor's (closed, rebuilt) table takes the place of ActualTableName
  // in ActualDataDirectory.
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                            const std::string& ActualTableName);
  // The open table's index file copied to (and back from) the index backup
  // name in TempDataDirectory; 10253 on a closed cursor.
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                            bool RemoveBackup);

  std::string GetDataHeader(TDataHeader& Header) override;

  // ---- facts -----------------------------------------------------------------------
  // The table's missing index file was recreated at this open.
  bool IndexRebuiltAtOpen() const { return index_rebuilt_; }

 private:
  // Steps of the open after the table object is known.
  void InitializeOpen();
  // The header of a table whose index file was missing: default primary and
  // full-text definitions, written under the table write lock.
  void RebuildMissingIndex();
  std::string ReadClosedDataHeader(TDataHeader& Header);
  // The session password whose digest matches, asking the hook while none
  // does; 10498 when none is given.
  std::string FindTablePassword(const TMD5Digest& Digest);

  // Deletes the index file this open recreated but could not set up, when
  // nobody else uses it.
  void DropRecreatedIndexFile();

  bool index_rebuilt_ = false;
  bool index_rebuild_failed_ = false;
  // ReadOnly as the user set it before the open.
  bool requested_read_only_ = false;
};

}  // namespace vedrix
