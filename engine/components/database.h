// TVEDRIXDatabase: the connection object of the component layer. It names
// one database (a local folder, or "Memory" for the in-memory database),
// belongs to one session component, opens and closes the engine directory
// for it, and offers transactions, SQL execution, and backup, backup
// inspection and restore with progress and log events. Datasets register
// with it as clients of the connection base.
//
// Names given with "/" are stored with "\" (the engine reads both as path
// delimiters). Component checks raise EDatabaseError; engine failures arrive
// as EVEDRIXEngineError and leave the component as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/date_utils.h"
#include "platform/db/connection.h"

namespace vedrix {

class TDataDirectory;
class TVEDRIXParams;
class TVEDRIXQuery;
class TVEDRIXSession;

// The database name with every "/" turned into "\".
std::string NormalizeDatabaseName(const std::string& name);

class TVEDRIXDatabase : public TCustomConnection {
 public:
  using TDatabaseNotifyEvent = std::function<void(TVEDRIXDatabase& sender)>;
  using TSteppedProgressEvent =
      std::function<void(TVEDRIXDatabase& sender, const std::string& step, std::uint16_t percent_done)>;
  using TLogEvent = std::function<void(TVEDRIXDatabase& sender, const std::string& log_message)>;

  // Bound to `session`, or to the default session when null.
  explicit TVEDRIXDatabase(TVEDRIXSession* session = nullptr);
  ~TVEDRIXDatabase() override;

  TDataDirectory* Handle() const { return handle_; }
  TVEDRIXSession* Session() const { return session_; }
  std::string EngineVersion() const;
  bool InTransaction() const;

  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return remote_database_; }
  void SetRemoteDatabase(const std::string& value);
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return keep_tables_open_; }
  void SetKeepTablesOpen(bool value);

  bool Temporary = false;
  std::int32_t RefCount = 0;

  // ---- operations ---------------------------------------------------------------
  // Connects when needed, runs one SQL statement, returns the rows affected.
  std::int32_t Execute(const std::string& sql);
  // Runs `sql` (a statement or a script, with ":Name" parameters) through a
  // query component: `query` when given (it keeps the session and database
  // names set here, and stays open on a SELECT's result), else a temporary
  // one. `params`, when given, become the query's parameters. Answers the
  // rows affected.
  std::int32_t Execute(const std::string& sql, const TVEDRIXParams* params, TVEDRIXQuery* query);
  // Restricted to the listed tables when `tables` is given.
  void StartTransaction(const std::vector<std::string>* tables = nullptr);
  void Commit(bool force_flush = true);
  void Rollback();
  // Commits (with `force_flush`) or rolls back without the OnCommit and
  // OnRollback events; "Database '%s' has no active transaction" without one.
  void EndTransaction(bool commit, bool force_flush);
  bool Backup(const std::string& backup_name, const std::string& backup_description,
              std::uint8_t compression, const std::vector<std::string>& backup_tables);
  bool BackupInfo(const std::string& backup_name, std::string& backup_description,
                  TDateTime& backup_date_time, std::vector<std::string>& backup_tables);
  bool Restore(const std::string& backup_name, const std::vector<std::string>& backup_tables);
  // Another database of the session with this name: a temporary one nobody
  // holds is freed, any other raises "Database name '%s' already exists".
  void ValidateName(const std::string& name);
  // Asks every registered dataset (last first) to close, once each. A
  // dataset still open afterwards makes it raise instead of looping.
  void CloseDataSets();
  // Wraps a directory that is open already; it is never closed here.
  void AttachHandle(TDataDirectory* directory);

  TSteppedProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;
  TDatabaseNotifyEvent OnStartTransaction, OnCommit, OnRollback;

  // Moves the database into the session its SessionName names when that
  // session exists and is not the one it is in. With `activate` a session
  // name that names no session raises, and the session is started.
  void BindSession(bool activate);

  // ---- for the session component -------------------------------------------------
  // The session is being destroyed: disconnect and forget it.
  void SessionGone();
  void SetSessionNameDirect(const std::string& value) { session_name_ = value; }

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return handle_ != nullptr; }

 private:
  void CheckActive() const;
  void CheckInactive() const;
  void CheckDatabaseName() const;
  static void SteppedProgressCallback(void* client_data, const std::string& step,
                                      std::uint16_t percent_done);
  static void LogCallback(void* client_data, const std::string& text);

  bool keep_connection_ = true;
  bool keep_tables_open_ = false;
  bool acquired_handle_ = false;
  bool destroying_ = false;
  bool restoring_ = false;  // which events the callbacks feed
  TDataDirectory* handle_ = nullptr;
  TVEDRIXSession* session_ = nullptr;
  std::string session_name_;
  std::string database_name_;
  std::string directory_;
  std::string remote_database_;
};

}  // namespace vedrix
