// TDataDirectory: one open database directory of a session - a folder of
// tables (or the in-memory database "Memory"), its lock file, the registry of
// table objects that all cursors of the directory share, the cursors and SQL
// statements opened on it, its transaction, and backup and restore.
//
// Guarantees of the local directory (TLocalDataDirectory):
// - one table object per table name, kept in a list sorted by the trimmed,
//   case-insensitive name, found by binary search;
// - a failed open or create frees the new table object and leaves the list
//   as it was;
// - table transactions start in ascending TableID order, so two restricted
//   transactions over overlapping tables take the transaction bytes in the
//   same order;
// - a restricted commit takes every table's write lock before it writes any
//   table: when a lock cannot be had, nothing is written, the locks taken are
//   released and every table stays in its transaction;
// - backup and restore answer false and a log line instead of raising.
//
// TDataDirectory is the interface; a remote proxy implements it later over
// the session transport. A directory belongs to one session and is used by
// one thread at a time; between processes only the lock file counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_services.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/lib/hook.h"
#include "platform/date_utils.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

// What a directory needs of an SQL statement opened on it (the SQL engine's
// TQueryStatement derives from this, engine/sql/query_statement.h).
class TDataStatementBase {
 public:
  virtual ~TDataStatementBase() = default;
  // Frees the statement's query, parameters, parser, checker and plan (a
  // remote statement asks the server); never raises.
  virtual void Reset() = 0;
  // Gives the statement's installed hooks the new client data.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

// Backup and restore report through TSteppedProgressCallback (hook.h): the
// step text is a table name followed by " (data)", " (indexes)" or
// " (BLOBs)"; and through TLogCallback, one line each.

// How a directory opens one of its tables (OpenDataTable).
struct TOpenTableOptions {
  bool IsExclusive = false;     // the table is wanted exclusively
  bool IsTemporary = false;     // a temporary table (temporary extensions)
  bool IsResultSet = false;     // opened for a result set
  bool IsSourceTable = false;   // opened as the source of a result set
  bool IsSystemOpen = false;    // the engine's own open: no use count
  bool DoHeaderChecks = true;   // check the headers strictly after opening
  bool RecreateDamagedFiles = false;  // a repair's open: new files for a missing BLOB file and an unreadable index file
};

// How a directory closes one open of a table (CloseDataTable); the flags
// name the open being closed.
struct TCloseTableOptions {
  bool FreeIfTemporary = false;  // a temporary table's caches are discarded
  bool IsResultSet = false;
  bool IsSourceTable = false;
  bool IsSystemOpen = false;
};

// Longest database and table name the directory keeps.
inline constexpr std::size_t kMaxNameLength = 60;

class TDataDirectory : public TSafeObject, public TDataTableDirectory {
 public:
  static constexpr THandleType kHandleType = THandleType::Directory;

  // Stores the session, the name (its first 60 characters) and the folder.
  TDataDirectory(TDataSession& Owner, const std::string& NewName, const std::string& NewDirectory);
  ~TDataDirectory() override;

  TDataSession* DataSession() const { return data_session_; }
  // The engine's settings when the directory opened; the directory keeps
  // them while it stays open.
  const TEngineSettings& Settings() const { return *settings_; }
  const std::string& Name() const { return name_; }
  // Folder with a trailing "/"; empty for "Memory" without a path.
  const std::string& Directory() const { return directory_; }
  bool ReadOnly() const { return read_only_; }
  bool KeepTablesOpen() const { return keep_tables_open_; }
  void SetKeepTablesOpen(bool Value) { keep_tables_open_ = Value; }
  bool IsRemote() const { return data_session_->IsRemote(); }
  // True when Name is "Memory" (any case).
  bool InMemory() const;
  // The name used in every error message: the folder without its trailing
  // "/" (the name for a remote directory or on the server side).
  std::string ProperDataDirectoryName() const override;
  std::uint16_t ProgressPercent() const { return data_session_->ProgressPercent(); }
  // The lock file; nullptr for a remote directory.
  virtual TDataDirectoryLocks* Locks() const { return nullptr; }

  // ---- what the table objects read (TDataTableDirectory) -------------------
  std::string TableFolder() const override { return directory_; }
  bool TablesInMemory() const override { return InMemory(); }
  TDataDirectoryLocks* DirectoryLocks() override { return Locks(); }
  // Set from the start of a restricted transaction's start (its tables
  // take their own transaction bytes) until it has ended.
  bool InRestrictedTransaction() const override { return restricted_transaction_; }
  bool KeepsTablesOpen() const override { return keep_tables_open_; }
  TEngineSettingsPtr EngineSettings() const override;
  TDataSessionBase* TableSession() override { return data_session_; }
  std::uint16_t SessionLockRetries() const override { return data_session_->LockRetries(); }
  std::uint16_t SessionLockWait() const override { return data_session_->LockWait(); }
  bool SessionStrictChangeDetection() const override {
    return data_session_->StrictChangeDetection();
  }
  bool SessionForceBufferFlush() const override { return data_session_->ForceBufferFlush(); }
  TDataPassword* FindPasswordForDigest(const TMD5Digest& Digest) override {
    return data_session_->FindPasswordForDigest(Digest);
  }
  TDataPassword* FindPasswordByText(const std::string& Password) override {
    return data_session_->GetDataPassword(Password);
  }
  void AddSessionPassword(const std::string& Password) override {
    data_session_->AddPassword(Password);
  }
  bool AskForPassword() override { return data_session_->AskForPassword(); }

  std::uint16_t UseCount() const { return use_count_; }
  void IncUseCount() { ++use_count_; }
  void DecUseCount() { if (use_count_ > 0) --use_count_; }
  // Rights of the logged-in user on this database (server side).
  std::int32_t ServerRights = 0;
  // The server's handle of this directory (remote sessions).
  std::int32_t RemoteID = 0;
  // Freed with the directory.
  std::unique_ptr<TCallbackObject> CallbackDatabaseObject;

  // ---- cursors and statements --------------------------------------------
  // Removals are ignored while the directory frees its lists and for
  // objects not listed. Objects still listed when the directory is freed
  // are deleted with it.
  void AddDataCursor(TDataCursorBase* Value);
  void RemoveDataCursor(TDataCursorBase* Value);
  void AddQueryStatement(TDataStatementBase* Value);
  void RemoveQueryStatement(TDataStatementBase* Value);
  std::size_t DataCursorCount() const { return data_cursor_list_.size(); }
  std::size_t QueryStatementCount() const { return query_statement_list_.size(); }
  // Resets every statement, then every cursor (table objects need nothing).
  void Reset();
  // Gives the stepped-progress hook the new client data (the log hook keeps
  // its own), then every cursor and statement.
  void CheckCallbacks(void* NewClientData);

  // ---- table objects -----------------------------------------------------
  bool HasOpenTables() const { return !data_table_list_.empty(); }
  std::size_t DataTableCount() const { return data_table_list_.size(); }
  // REQUIRES: Index < DataTableCount(). List order is by name.
  TDataTable* DataTable(std::size_t Index) const { return data_table_list_[Index].get(); }
  // The table object of that name (trimmed, case-insensitive), else nullptr.
  TDataTable* FindDataTable(const std::string& TableName) const;

  // Clears the list and fills it with the table names of the folder (file
  // names without folder and data-file extension). With PartialDirectory the
  // names come from the folder's subfolders.
  virtual void ListTableNames(std::vector<std::string>& TableNameList,
                              bool PartialDirectory) = 0;

  // Returns the table object of ExistingTableName, opened once more. A client
  // open (neither a result set nor a source table, or both) raises the
  // table's client use count. Fails with 11013 when the table is wanted
  // exclusively, or is open exclusively, while in use (or kept open outside
  // a transaction).
  virtual TDataTable* OpenDataTable(const std::string& ExistingTableName,
                                    const std::string& ExistingErrorTableName,
                                    const TOpenTableOptions& Options) = 0;
  // Closes one open of the table object, and frees it when nothing uses or
  // keeps it. 11010 for a table object the directory does not hold.
  virtual void CloseDataTable(TDataTable* ExistingDataTable, const TCloseTableOptions& Options) = 0;
  // The older forms with the flags in a row; use the options.
  [[deprecated]] TDataTable* OpenDataTable(const std::string& ExistingTableName,
                                           const std::string& ExistingErrorTableName,
                                           bool IsExclusive, bool IsTemporary, bool IsResultSet,
                                           bool IsSourceTable, bool IsSystemOpen,
                                           bool DoHeaderChecks) {
    return OpenDataTable(ExistingTableName, ExistingErrorTableName,
                         TOpenTableOptions{.IsExclusive = IsExclusive,
                                           .IsTemporary = IsTemporary,
                                           .IsResultSet = IsResultSet,
                                           .IsSourceTable = IsSourceTable,
                                           .IsSystemOpen = IsSystemOpen,
                                           .DoHeaderChecks = DoHeaderChecks});
  }
  [[deprecated]] void CloseDataTable(TDataTable* ExistingDataTable, bool FreeIfTemporary,
                                     bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) {
    CloseDataTable(ExistingDataTable, TCloseTableOptions{.FreeIfTemporary = FreeIfTemporary,
                                                         .IsResultSet = IsResultSet,
                                                         .IsSourceTable = IsSourceTable,
                                                         .IsSystemOpen = IsSystemOpen});
  }
  // Creates the table files from the description (validated by the cursor)
  // on an exclusive table object, and returns it open. 11013 in a read-only
  // directory or when a table object of that name is in use or in a
  // transaction. A failed create frees a new table object.
  virtual TDataTable* CreateDataTable(const std::string& NewTableName,
                                      const std::string& NewErrorTableName, bool IsTemporary,
                                      bool IsResultSet,
                                      const TDataTableDescription& Description) = 0;
  // 11013 in a read-only directory or when the table object is in use.
  virtual void RenameDataTable(const std::string& ExistingTableName,
                               TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                               bool BackupExtensions) = 0;
  virtual void DeleteDataTable(const std::string& ExistingTableName) = 0;
  // True for an open table object of that name (folder and data-file
  // extension ignored); unless OpenOnly also for a table file in the folder.
  virtual bool DataTableExists(const std::string& SearchTableName, bool OpenOnly,
                               bool IsTemporary) = 0;
  // The first free name "<five digits of the thread ID><N><data extension>".
  std::string GetTempDataTableName();
  // 11013 (table and database name) when the directory is read-only.
  void CheckNotReadOnly(const std::string& TableName) const;

  // ---- transactions ------------------------------------------------------
  bool InTransaction() const { return in_transaction_; }
  bool RestrictedTransaction() const { return restricted_transaction_; }
  // With TablesList (not empty) a restricted transaction over those tables,
  // else a full one over every table, also those opened while it runs.
  // Nothing when read-only or already in a transaction. A failed start rolls
  // back the tables started and propagates.
  virtual void StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList) = 0;
  // Writes every table's changes. With ReleaseLocks the transaction ends and
  // its locks go; without, the transaction and its locks stay.
  virtual void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) = 0;
  // Discards every table's changes and ends the transaction.
  virtual void RollbackTransaction(bool NoRemoteCall) = 0;
  // Commits a running transaction with ForceFlush and ReleaseLocks.
  void CheckTransaction();
  // The tables of the running restricted transaction, in TableID order.
  const std::vector<TDataTable*>& TransactionDataTables() const {
    return transaction_data_table_list_;
  }

  // ---- backup and restore ------------------------------------------------
  void SetSteppedProgressCallback(void* ClientData, TSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, TLogCallback Callback);
  // Report through the installed hooks; nothing without one.
  void DoSteppedProgress(const std::string& StepText, std::uint16_t PercentDone);
  void DoLog(const std::string& Text);
  // Writes the chosen tables into one new backup file; Compression 0 stores
  // the files raw, 1 to 9 zlib-compressed. True on success; a failure is a
  // log line and false, never an exception.
  virtual bool Backup(const std::string& BackupName, const std::string& BackupDescription,
                      std::uint8_t Compression, const std::vector<std::string>& BackupTables,
                      bool SendProgress, bool SendLog) = 0;
  // The description, date and table names of a backup file; false for a
  // file that is not a backup or cannot be read.
  virtual bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                          TDateTime& BackupDateTime, std::vector<std::string>& BackupTables) = 0;
  // Restores the chosen tables of a backup file; the others stay untouched.
  virtual bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables,
                       bool SendProgress, bool SendLog) = 0;

 protected:
  // Binary search by trimmed, case-insensitive name: true with the index
  // when found, else false with the insertion point.
  bool FindDataTablePos(const std::string& TableName, std::size_t& Index) const;
  // Deletes the statements and cursors still listed and frees every table
  // object, with removals from inside those frees ignored.
  void FreeLists();

  TDataSession* data_session_;
  // The engine's settings when the directory opened: its lock file, lock
  // layout and waits, and the extensions it lists and names tables by.
  TEngineSettingsPtr settings_;
  std::string name_;
  std::string directory_;
  bool read_only_ = false;
  bool keep_tables_open_ = false;
  bool freeing_ = false;
  std::uint16_t use_count_ = 0;
  bool in_transaction_ = false;
  bool restricted_transaction_ = false;
  std::vector<std::unique_ptr<TDataTable>> data_table_list_;
  std::vector<TDataTable*> transaction_data_table_list_;
  std::vector<TDataCursorBase*> data_cursor_list_;
  std::vector<TDataStatementBase*> query_statement_list_;

 private:
  THook<TSteppedProgressCallback> stepped_progress_hook_;
  THook<TLogCallback> log_hook_;
};

// The directory of a local session: a folder (or memory) with its lock file.
class TLocalDataDirectory final : public TDataDirectory {
 public:
  // Opens the lock file, creating it when missing; a lock file that cannot
  // be opened or created makes the directory read-only.
  TLocalDataDirectory(TDataSession& Owner, const std::string& NewName,
                      const std::string& NewDirectory);
  // Rolls back a running transaction, resets, frees the table objects and
  // then the lock file.
  ~TLocalDataDirectory() override;

  TDataDirectoryLocks* Locks() const override { return locks_.get(); }

  void ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory) override;
  using TDataDirectory::CloseDataTable;
  using TDataDirectory::OpenDataTable;
  TDataTable* OpenDataTable(const std::string& ExistingTableName,
                            const std::string& ExistingErrorTableName,
                            const TOpenTableOptions& Options) override;
  void CloseDataTable(TDataTable* ExistingDataTable, const TCloseTableOptions& Options) override;
  TDataTable* CreateDataTable(const std::string& NewTableName,
                              const std::string& NewErrorTableName, bool IsTemporary,
                              bool IsResultSet, const TDataTableDescription& Description) override;
  void RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                       const std::string& NewTableName, bool BackupExtensions) override;
  void DeleteDataTable(const std::string& ExistingTableName) override;
  bool DataTableExists(const std::string& SearchTableName, bool OpenOnly,
                       bool IsTemporary) override;

  void StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList) override;
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) override;
  void RollbackTransaction(bool NoRemoteCall) override;

  // directory_backup.cc
  bool Backup(const std::string& BackupName, const std::string& BackupDescription,
              std::uint8_t Compression, const std::vector<std::string>& BackupTables,
              bool SendProgress, bool SendLog) override;
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                  TDateTime& BackupDateTime, std::vector<std::string>& BackupTables) override;
  bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables,
               bool SendProgress, bool SendLog) override;

 private:
  // Closes every table object whose use count is 0 (end of a transaction).
  void CloseUnusedTables();
  // Frees and removes the table object at Index.
  void FreeDataTableAt(std::size_t Index);
  std::unique_ptr<TDataDirectoryLocks> locks_;
};

}  // namespace vedrix
