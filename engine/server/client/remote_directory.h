// The engine session and database directories of a client whose tables live
// on a database server. TRemoteDataSession is a TDataSession over one
// TRemoteSession (the connection); each TRemoteDataDirectory is one database
// the server opened for it (request 60, closed with 70). The directory
// hands out TRemoteDataCursor objects through NewDataCursor and
// TRemoteStatement objects through NewDataStatement, so that the SQL engine
// and the components get the remote kinds without naming them.
//
// Table descriptions. The first open of a table on a server directory sends
// the table's description (headers, field and index definitions); later
// opens of the same table through the same directory do not. The directory
// keeps that description as a value (TTableDefinitionValue), shared by its
// cursors and counted by them, so that every cursor reads its definitions
// from it. No core table object is made on this side: the directory hands
// out none (OpenDataTable and CreateDataTable raise).
//
// Thread-compatible: one thread at a time (the session's); the requests
// take the connection's request lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table_definition.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/server/client/client_transport.h"
#include "engine/sql/statement_interface.h"

namespace vedrix {

class TRemoteRequest;

class TRemoteDataSession final : public TDataSession {
 public:
  // `Transport` must be connected and logged in, and outlive the session.
  TRemoteDataSession(TDataEngine& Owner, TRemoteSession& Transport);
  ~TRemoteDataSession() override;

  bool IsRemote() const override { return true; }
  TRemoteSession& Transport() const { return transport_; }

  // The passwords a remote session knows are the server's business; the
  // client keeps the texts to answer the server's password question.
  void AddPassword(const std::string& Value) override;
  void DeletePassword(const std::string& Value) override;
  void DeleteAllPasswords() override;
  bool CheckForPassword(const std::string& Value) const override;
  std::size_t PasswordCount() const { return passwords_.size(); }
  TDataPassword* GetDataPassword(const std::string&) const override { return nullptr; }
  TDataPassword* FindPasswordForDigest(const TMD5Digest&) const override { return nullptr; }

  // The path is the server's to know: only the database name is sent.
  TDataDirectory* OpenDataDirectory(const std::string& DataDirectoryName,
                                    const std::string& DataDirectoryPath,
                                    bool KeepSharedTablesOpen, bool NoRemoteCall,
                                    bool CompareNames) override;

 protected:
  // Sends the session's settings (lock protocol, flushing, change
  // detection, lock retries and wait, progress) to the server.
  void SessionParamsChanged() override;

 private:
  TRemoteSession& transport_;
  std::vector<std::string> passwords_;
  // False while the constructor takes over the transport's settings.
  bool send_params_ = false;
};

class TRemoteDataDirectory final : public TDataDirectory, public TCursorFactory, public TStatementFactory {
 public:
  // Opens the database `Name` on the server (request 60); with
  // `NoRemoteCall` only the client's mirror of a database the server opened
  // already (its handle, RemoteID, is set by who got it).
  TRemoteDataDirectory(TRemoteDataSession& Owner, const std::string& Name, bool KeepSharedTablesOpen,
                       bool NoRemoteCall = false);
  // Closes it on the server (request 70) when it has a handle; a failure is
  // dropped, the server closes what is left with the session.
  ~TRemoteDataDirectory() override;

  TRemoteSession& Transport() const { return transport_; }

  // ---- TCursorFactory
  std::unique_ptr<TCursorInterface> NewCursor() override;
  // ---- TStatementFactory: statements that run on the server
  std::unique_ptr<TStatementInterface> NewStatement() override;

  // ---- the table descriptions of the remote cursors
  // The description of `TableName` with its use count raised, or nullptr
  // when this directory has none (the server then sends the description).
  TTableDefinitionValue* AcquireRemoteTable(const std::string& TableName);
  // Keeps a description just received; use count 1.
  TTableDefinitionValue* AddRemoteTable(const std::string& TableName, TTableDefinitionValue Definition);
  // One use less; at 0 the description is dropped.
  void ReleaseRemoteTable(const TTableDefinitionValue* Definition);

  // ---- TDataDirectory
  void ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory) override;
  // A remote directory has no table objects: opening or creating one
  // raises, and a close has nothing to release.
  TDataTable* OpenDataTable(const std::string& ExistingTableName,
                            const std::string& ExistingErrorTableName,
                            const TOpenTableOptions& Options) override;
  void CloseDataTable(TDataTable* ExistingDataTable, const TCloseTableOptions& Options) override;
  TDataTable* CreateDataTable(const std::string& NewTableName, const std::string& NewErrorTableName,
                              bool IsTemporary, bool IsResultSet,
                              const TDataTableDescription& Description) override;
  void RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                       const std::string& NewTableName, bool BackupExtensions) override;
  void DeleteDataTable(const std::string& ExistingTableName) override;
  // Request 450 (OpenOnly and IsTemporary are the server's matter).
  bool DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary) override;
  // Requests 110 (with the table list), 120 and 130.
  void StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList) override;
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) override;
  void RollbackTransaction(bool NoRemoteCall) override;
  // Requests 131 to 133: the backup file lies in the database's folder on
  // the server. With SendProgress and SendLog the server sends its steps
  // and log lines back while it works; they reach this directory's stepped
  // progress and log hooks as a local backup's or restore's would.
  bool Backup(const std::string& BackupName, const std::string& BackupDescription, std::uint8_t Compression,
              const std::vector<std::string>& BackupTables, bool SendProgress, bool SendLog) override;
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, TDateTime& BackupDateTime,
                  std::vector<std::string>& BackupTables) override;
  bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables, bool SendProgress,
               bool SendLog) override;

 private:
  [[noreturn]] void RaiseNotAvailable(const std::string& What) const;
  // Runs a backup or restore request, passing the server's reports to the
  // hooks; the request's result.
  bool RunReporting(TRemoteRequest& Request);

  struct TTableEntry {
    // Held apart so that the cursors' pointers stay valid as entries come
    // and go.
    std::unique_ptr<TTableDefinitionValue> Definition;
    int Uses = 0;
  };
  TRemoteSession& transport_;
  // By upper-cased table name.
  std::map<std::string, TTableEntry> tables_;
};

// Starts a remote engine session over `Transport` and hands it to the
// engine's session list (CloseDataSession frees it).
TRemoteDataSession* StartRemoteDataSession(TDataEngine& Engine, TRemoteSession& Transport);

}  // namespace vedrix
