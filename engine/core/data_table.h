// TDataTable: what every cursor of one directory shares about one table -
// its data, index and BLOB files with their block caches, its entry in the
// directory's lock file, the record, whole-table and semaphore locks this
// process holds, its transaction state and its password. The directory
// creates one object per table name and hands it to every cursor.
//
// This object is the local table: it always works on the files. A remote
// session's table will be an implementation of its own behind the same
// operations, never branches in here.
//
// data_table.cc: the object, open/close with use counts, create, delete,
// rename, empty, index backup for maintenance, headers and passwords.
// data_table_caches.cc: transactions, flushing, change detection.
// The locks are a part of their own, TTableLocks (table_locks.h), reached
// as Locks(); data_table_types.h holds the types around the object.
//
// Guarantees:
// - A missing or unreadable index file does not stop an open: the table
//   opens with MissingIndex set and a new, empty index file.
// - A failed create deletes only the files this create made; a failed open
//   closes what it opened.
// - Flushing writes data, index, BLOB in that order; whenever the index or
//   BLOB header is written the data header is written too, so the data
//   file's update stamp moves with every change of the table (the stamp is
//   all that change detection compares). The operating system's buffers are
//   forced to disk only when asked or with the session's ForceBufferFlush.
// - Inside a transaction nothing reaches the files until the commit; a
//   rollback leaves the files and the record count as they were, also for an
//   exclusive table whose transaction outgrew its cache (the cache grows
//   instead of writing).
// - Record and whole-table locks exclude each other within the process and
//   across processes; unlocked inside a transaction they stay held until the
//   transaction ends. A transaction's many record locks share one kernel
//   lock over the stretch of records they span (so the cost of one more
//   lock does not grow with the locks held); another process still finds
//   every held record locked. A rollback gives the transaction's locks back even
//   when reading the files back fails, and then reports the failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_table_types.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/data_file.h"
#include "engine/core/engine_settings.h"
#include "engine/core/index_file.h"
#include "engine/core/index_page.h"
#include "engine/core/lock_file.h"
#include "engine/core/record_buffer.h"
#include "engine/core/table_password.h"
#include "engine/core/table_backups.h"
#include "engine/core/table_blocks.h"
#include "engine/core/table_headers.h"
#include "engine/core/table_locks.h"
#include "engine/core/table_undo_journal.h"
#include "engine/lib/data_bitmap.h"
#include "platform/string_utils.h"

namespace vedrix {

// Thread-compatible: one thread at a time (the session's); other users of
// the files are kept apart by the byte-range locks.
class TDataTable : public TDataTableFiles {
 public:
  // A closed table object. The lock-file entry, the files and the caches
  // come with OpenTable or CreateTable.
  TDataTable(TDataTableDirectory& Owner, std::string TableName, std::string ErrorTableName = {},
             bool Exclusive = false, bool Temporary = false, bool ReadOnly = false);
  // Closes the table (non-system, FreeIfTemporary).
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- use counts and state ------------------------------------------------
  void Reset() {}
  void IncUseCount() { ++use_count_; }
  void DecUseCount() {
    if (use_count_ > 0) --use_count_;
  }
  void IncClientUseCount() { ++client_use_count_; }
  void DecClientUseCount() {
    if (client_use_count_ > 0) --client_use_count_;
  }
  std::uint16_t UseCount() const { return use_count_; }
  std::uint16_t ClientUseCount() const { return client_use_count_; }

  TDataTableDirectory& DataDirectory() const { return owner_; }
  const std::string& ErrorTableName() const { return error_table_name_; }
  void SetErrorTableName(std::string Value) { error_table_name_ = std::move(Value); }
  // ErrorTableName when set, else TableName.
  std::string ProperTableName() const;
  bool IsOpen() const { return is_open_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }
  bool MarkedReadOnly() const { return marked_read_only_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  bool MissingIndex() const { return missing_index_; }
  bool HasBlobFields() const { return data_file_->BlobFieldCount() > 0; }
  // The table name without folder and data-file extension.
  std::string BareName() const;
  // Raises Code naming this table and its directory.
  [[noreturn]] void RaiseTableError(std::int32_t Code) const;
  // The BLOB file was missing and this open made an empty one.
  bool MissingBlobFile() const { return missing_blob_; }
  // The lock-file entry; nullptr for exclusive or marked read-only tables.
  TDataTableLocks* DataTableLocks() const { return locks_.DataTableLocks(); }

  // ---- parts ---------------------------------------------------------------
  TTableLocks& Locks() { return locks_; }
  const TTableLocks& Locks() const { return locks_; }
  TTableHeaders& Headers() { return headers_; }
  const TTableHeaders& Headers() const { return headers_; }
  TTableBlocks& Blocks() { return blocks_; }
  const TTableBlocks& Blocks() const { return blocks_; }
  TTableBackups& Backups() { return backups_; }

  // The file objects, for the core's own whole-file work (backup, copy,
  // header checks) and for tests. A cursor does not use them: it goes
  // through this object's operations (see "blocks" below).
  TDataFile& DataFile() { return *data_file_; }
  TIndexFile& IndexFile() { return *index_file_; }
  TBlobFile& BlobFile() { return *blob_file_; }
  TDataPassword& DataPassword() { return data_password_; }

  // ---- TBufferedFileTable / TDataTableFiles --------------------------------
  std::string TableName() const override { return table_name_; }
  std::string ProperDataDirectoryName() const override;
  bool InTransaction() const override { return in_transaction_; }
  bool WrittenTo() const override { return written_to_; }
  void MarkWrittenTo() override { written_to_ = true; }
  bool ForceFlush() const override;
  bool StrictChangeDetection() const override;
  TDataPassword& VerifyDigest(const TMD5Digest& StoredDigest) override;
  // The settings the table's files opened with; they stay while the files
  // stay open, whatever the engine's settings change to meanwhile.
  const TEngineSettings& EngineSettings() const override { return *settings_; }
  TEngineSettingsPtr CurrentEngineSettings() const override { return owner_.EngineSettings(); }

  // ---- open, close, create (data_table.cc) ---------------------------------
  // File names, exclusive, read-only and in-memory flags of the three files
  // (temporary flag only with UseTemporaryFlag); a result set keeps every
  // index page in memory unless the files are in memory.
  void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
  // A missing BLOB file fails the open (11010 naming the file) unless
  // RecreateDamagedFiles (a repair's open): then an empty one is made and
  // MissingBlobFile() says so; such an open also makes a new index file for
  // one whose header cannot be read, as for a missing one (MissingIndex).
  void OpenTable(bool SystemOpen, bool DoHeaderChecks, bool RecreateDamagedFiles = false);
  void CloseTable(bool FreeIfTemporary, bool SystemOpen);
  void CreateTable(const TDataTableDescription& Description, bool UseTemporaryFlag = true,
                   bool IsResultSet = false);
  void DeleteTable();
  // NewDataDirectory nullptr: the table's own directory.
  void RenameTable(TDataTableDirectory* NewDataDirectory, const std::string& NewTableName,
                   bool BackupExtensions);
  // Cuts the three files back to their headers and drops their caches.
  // `InPlace` (a private table only: nothing else reads its files) keeps
  // the files' lengths and writes nothing; the counters in memory alone say
  // the table is empty.
  void EmptyTable(bool InPlace = false);
  void EmptyIndex();

  // ---- passwords ----------------------------------------------------------------
  // The enciphered digest of the session password with this text (asking
  // the password hook while none fits); 10498 when none is given.
  TMD5Digest GetDigestForPassword(const std::string& Value);
  TDataPassword* CheckForDigest(const TMD5Digest& Value);
  TDataPassword* GetDataPassword(const std::string& Value);
  bool AskForPassword();
  std::string Password() const { return data_password_.Password(); }
  void Encrypt(void* Buffer, std::size_t BufferSize) const;
  void Decrypt(void* Buffer, std::size_t BufferSize) const;

  // ---- index keys held back (see TDeferredIndexWork) -----------------------------
  TDeferredIndexWork* DeferredIndexWork() const { return deferred_index_work_.get(); }
  void SetDeferredIndexWork(std::unique_ptr<TDeferredIndexWork> Work) { deferred_index_work_ = std::move(Work); }
  void ApplyDeferredIndexWork() {
    if (deferred_index_work_ != nullptr) deferred_index_work_->Apply(-1);
  }
  void DiscardDeferredIndexWork() { deferred_index_work_.reset(); }

  // ---- transactions -------------------------------------------------------------
  void StartTransaction();
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  void RollbackTransaction();

 private:
  // The file name of one of the table's files in `Folder`.
  std::string TableFileName(const std::string& Folder, const std::string& Name,
                            const std::string& Extension) const;
  // Recreates a missing index file empty and opens it.
  void RecreateIndexFile();
  void RecreateBlobFile();
  // Closes the open files (index, BLOB, data).
  void CloseFiles();
  // Closes whatever the use counts say (destruction, a failed open):
  // flushes an exclusive writable table, gives every lock back, closes.
  void CloseTableFinally(bool FreeIfTemporary);

  TDataTableDirectory& owner_;
  TEngineSettingsPtr settings_;
  std::uint16_t use_count_ = 0;
  std::uint16_t client_use_count_ = 0;
  std::string table_name_;
  std::string error_table_name_;
  bool is_open_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool directory_read_only_ = false;
  bool marked_read_only_ = false;
  bool temporary_ = false;
  TDataPassword data_password_;
  std::unique_ptr<TDataFile> data_file_{std::make_unique<TDataFile>(this)};
  std::unique_ptr<TIndexFile> index_file_{std::make_unique<TIndexFile>(this, *data_file_)};
  std::unique_ptr<TBlobFile> blob_file_{std::make_unique<TBlobFile>(this, *data_file_)};
  bool missing_index_ = false;
  bool missing_blob_ = false;
  bool in_transaction_ = false;
  std::unique_ptr<TDeferredIndexWork> deferred_index_work_;
  bool written_to_ = false;
  // The parts, made after the files they work on.
  TTableLocks locks_{*this};
  TTableHeaders headers_{*this, *data_file_, *index_file_, *blob_file_};
  TTableBlocks blocks_{*this, *data_file_, *index_file_, *blob_file_};
  TTableBackups backups_{*this};
};

}  // namespace vedrix
