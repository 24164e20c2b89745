/*
 * Ties one named database to a session and to the engine directory behind it, held in handle_; a
 * null handle_ means closed. DoConnect binds and starts the session before it asks for the
 * directory, and DoDisconnect closes the datasets before it gives the directory up. Setters that
 * decide what gets opened refuse a change while a handle is held. Transactions, SQL, backup and
 * restore are passed on to the directory or to a query, with the component's events fired along
 * the way.
 */
#include "engine/components/database.h"

#include <algorithm>

#include "engine/components/component_messages.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_engine.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "platform/string_utils.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_interface.h"
#include "platform/ansi_text.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"

namespace vedrix {

namespace {

std::string StripDelimiters(std::string_view value, bool leading, bool trailing) {
  std::string text(value);
  if (leading)
    while (!text.empty() && text.front() == '\\') text.erase(text.begin());
  if (trailing)
    while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// Looks for a colon or a backslash but not for "/". SetDatabaseName passes the normalized name, so
// "a/b" arrives as "a\b" and still counts as a path.
bool IsPath(const std::string& name) { return name.find_first_of(":\\") != std::string::npos; }

}  // namespace

std::string NormalizeDatabaseName(const std::string& name) {
  std::string text = name;
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

TVEDRIXDatabase::TVEDRIXDatabase(TVEDRIXSession* session) {
  session_ = session != nullptr ? session : &TVEDRIXGlobals::Current().Session();
  // The name has to follow the session in use, because BindSession looks the session up by this
  // name on connect and would otherwise move the database elsewhere.
  session_name_ = session_->SessionName();
  session_->AddDatabase(this);
}

TVEDRIXDatabase::~TVEDRIXDatabase() {
  // Set before Close, so that BindSession does nothing from here on. Close has to run in this
  // destructor, while the DoDisconnect override is still in effect; in the base destructor it no
  // longer would be.
  destroying_ = true;
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the engine session frees the directory
    // when it closes.
  }
  // The session is left last because DoDisconnect still needs it to close the directory.
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

void TVEDRIXDatabase::SessionGone() {
  try {
    Close();
  } catch (...) {
  }
  // Both pointers are cleared even when Close failed, since the session is going away. With
  // session_ null, the destructor does not try to unregister from it later.
  handle_ = nullptr;
  session_ = nullptr;
}

std::string TVEDRIXDatabase::EngineVersion() const { return std::string(kVedrixEngineVersion); }

bool TVEDRIXDatabase::InTransaction() const {
  return handle_ != nullptr && handle_->InTransaction();
}

void TVEDRIXDatabase::CheckActive() const {
  if (handle_ == nullptr) DatabaseError(SDatabaseClosed);
}

void TVEDRIXDatabase::CheckInactive() const {
  if (handle_ != nullptr) DatabaseError(SDatabaseOpen);
}

void TVEDRIXDatabase::CheckDatabaseName() const {
  // A temporary database may connect without a name.
  if (database_name_.empty() && !Temporary) DatabaseError(SDatabaseNameMissing);
}

// ---- names --------------------------------------------------------------------------

void TVEDRIXDatabase::SetDatabaseName(const std::string& value) {
  const std::string name = NormalizeDatabaseName(value);
  if (name == database_name_) return;
  CheckInactive();
  if (!name.empty() && !Temporary && IsPath(name)) DatabaseError(SDatabaseNameInvalid, {name});
  // Runs before the assignment, so a clash leaves the old name in place. It can also free a
  // temporary database that held the new name.
  ValidateName(name);
  database_name_ = name;
}

void TVEDRIXDatabase::SetDirectory(const std::string& value) {
  const std::string directory = StripDelimiters(NormalizeDatabaseName(value), false, true);
  if (directory == directory_) return;
  CheckInactive();
  directory_ = directory;
}

void TVEDRIXDatabase::SetRemoteDatabase(const std::string& value) {
  const std::string name = StripDelimiters(NormalizeDatabaseName(value), true, true);
  if (name == remote_database_) return;
  CheckInactive();
  remote_database_ = name;
}

void TVEDRIXDatabase::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  CheckInactive();
  session_name_ = value;
  // Passing false tolerates a name that no session has yet. The database then stays in its present
  // session until DoConnect binds again, which raises if the name is still unknown.
  BindSession(false);
}

void TVEDRIXDatabase::SetKeepTablesOpen(bool value) {
  // The value is read when DoConnect opens the directory, so a change on an open database would
  // not reach it and is refused.
  CheckInactive();
  keep_tables_open_ = value;
}

void TVEDRIXDatabase::SetKeepConnection(bool value) {
  if (value == keep_connection_) return;
  keep_connection_ = value;
  // This setting may change while the database is open. Turning it off closes the connection at
  // once when RefCount is 0; otherwise the connection stays for its holders.
  if (!value && RefCount == 0) Close();
}

void TVEDRIXDatabase::ValidateName(const std::string& name) {
  // Without a session there is no other database to clash with. BindSession repeats the check when
  // the database enters a session.
  if (name.empty() || session_ == nullptr) return;
  TVEDRIXDatabase* other = session_->FindDatabase(name);
  if (other == nullptr || other == this) return;
  if (!other->Temporary || other->RefCount != 0) DatabaseError(SDatabaseNameExists, {name});
  // The named database takes the place of the temporary one, which goes
  // even though it would keep its connection.
  session_->FreeTemporary(other);
}

void TVEDRIXDatabase::BindSession(bool activate) {
  if (destroying_) return;
  TVEDRIXEngineInstance& instance = TVEDRIXGlobals::Current().EngineInstance();
  TVEDRIXSession* found =
      activate ? instance.GetSessionByName(session_name_) : instance.FindSession(session_name_);
  if (found != nullptr && found != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = found;
    session_->AddDatabase(this);
    // The database has already joined the new session, where its name may be taken. On a clash the
    // name is dropped, the move stands and the error goes on to the caller. Unless it is
    // temporary, the database then needs a new name before it can connect.
    try {
      ValidateName(database_name_);
    } catch (...) {
      database_name_.clear();
      throw;
    }
  }
  // DoConnect takes the session's engine handle right after this call, so the session has to be
  // running by then.
  if (activate && session_ != nullptr) session_->SetActive(true);
}

// ---- connect and disconnect ----------------------------------------------------------

void TVEDRIXDatabase::DoConnect() {
  if (handle_ != nullptr) return;
  CheckDatabaseName();
  BindSession(true);
  TLocalDataSession* engine_session = session_->Handle();
  const std::string stripped = StripDelimiters(database_name_, true, true);
  if (TDataSession* remote = session_->RemoteHandle()) {
    // On a remote session the directory is the server's database of that
    // name, or of this database's own name.
    const std::string name = remote_database_.empty() ? stripped : remote_database_;
    handle_ = remote->OpenDataDirectory(name, std::string(), keep_tables_open_, false, false);
  } else if (AnsiSameText(stripped, kMemoryDirectoryName)) {
    // The in-memory database gets its path from the engine session, and directory_ is ignored.
    std::string path;
    engine_session->DoGetPath(stripped, path);
    handle_ = engine_session->OpenDataDirectory(stripped, path, keep_tables_open_, false, false);
  } else {
    handle_ = engine_session->OpenDataDirectory(stripped, directory_, keep_tables_open_, false, false);
  }
  // Marks the directory as opened here, so that DoDisconnect closes it. If one of the open calls
  // above raises, handle_ is still null and the component stays closed.
  acquired_handle_ = false;
}

void TVEDRIXDatabase::DoDisconnect() {
  if (handle_ == nullptr) return;
  // This raises when a dataset stays open. The handle is then kept and the database remains
  // connected.
  CloseDataSets();
  // A directory taken over by AttachHandle is let go without being closed. The same happens to an
  // own directory when the session is missing or inactive: the pointer is simply dropped.
  if (acquired_handle_) {
    acquired_handle_ = false;
  } else if (session_ != nullptr && session_->Active()) {
    // A remote directory belongs to the session's engine session on the server.
    TDataSession* owner = session_->RemoteHandle();
    // The directory goes back to the engine session it belongs to. Its own DataSession decides
    // this, so a directory that is not the remote session's is closed through the local handle.
    if (owner != nullptr && handle_->DataSession() == owner) {
      owner->CloseDataDirectory(handle_, false);
    } else {
      session_->Handle()->CloseDataDirectory(handle_, false);
    }
  }
  handle_ = nullptr;
  RefCount = 0;
}

void TVEDRIXDatabase::CloseDataSets() {
  // One request to each client: a dataset that refuses must not keep this
  // loop going forever.
  std::vector<TDataSet*> clients;
  // The clients are copied first because closing one may change the registered list and shift its
  // indexes.
  for (int i = 0; i < DataSetCount(); ++i) clients.push_back(DataSets(i));
  for (auto it = clients.rbegin(); it != clients.rend(); ++it)
    if ((*it)->Active()) CloseClient(**it);
  // This pass reads the live list again, so a dataset registered while the others were closing
  // counts too.
  for (int i = 0; i < DataSetCount(); ++i)
    if (DataSets(i)->Active()) DatabaseError(SDataSetsRemainOpen, {database_name_});
}

void TVEDRIXDatabase::AttachHandle(TDataDirectory* directory) {
  handle_ = directory;
  acquired_handle_ = true;
  // The name and directory come from the open directory itself and bypass the setters, whose
  // inactive check would fail now that handle_ is set.
  database_name_ = directory->Name();
  directory_ = directory->Directory();
}

// ---- transactions -------------------------------------------------------------------

void TVEDRIXDatabase::StartTransaction(const std::vector<std::string>* tables) {
  CheckActive();
  if (handle_->InTransaction()) DatabaseError(SActiveTransaction, {database_name_});
  // The event runs before the engine starts the transaction, so a handler that raises prevents it.
  // OnCommit and OnRollback run after their engine call and are skipped when it raises.
  if (OnStartTransaction) OnStartTransaction(*this);
  handle_->StartTransaction(false, tables);
}

void TVEDRIXDatabase::Commit(bool force_flush) {
  CheckActive();
  EndTransaction(true, force_flush);
  if (OnCommit) OnCommit(*this);
}

void TVEDRIXDatabase::Rollback() {
  CheckActive();
  EndTransaction(false, false);
  if (OnRollback) OnRollback(*this);
}

void TVEDRIXDatabase::EndTransaction(bool commit, bool force_flush) {
  // The handle is tested here because callers can reach this method without CheckActive. A closed
  // database then gives the same error as an open one without a transaction.
  if (handle_ == nullptr || !handle_->InTransaction())
    DatabaseError(SNoActiveTransaction, {database_name_});
  if (commit) handle_->CommitTransaction(force_flush, true, false);
  else handle_->RollbackTransaction(false);
}

// ---- SQL ------------------------------------------------------------------------------

std::int32_t TVEDRIXDatabase::Execute(const std::string& sql) {
  Open();
  // Declared before the statement and therefore destroyed after it, since the statement is created
  // with this object and may refer to it.
  TLocalQueryExecution execution;
  // The directory makes the statement: on a remote session it runs on the
  // database server.
  std::unique_ptr<TStatementInterface> statement = NewDataStatement(*handle_, execution);
  statement->PrepareStatement(sql);
  std::string plan;
  statement->ExecuteStatement(TStatementParameters{}, false, plan);
  return statement->RowsAffected();
}

std::int32_t TVEDRIXDatabase::Execute(const std::string& sql, const TVEDRIXParams* params, TVEDRIXQuery* query) {
  Open();
  std::unique_ptr<TVEDRIXQuery> temporary;
  if (query == nullptr) {
    temporary = std::make_unique<TVEDRIXQuery>();
    query = temporary.get();
  }
  // The query is closed before its names and SQL are replaced. The parameters follow SetSQL, so
  // the caller's values are the last ones written before ExecSQL runs.
  query->Close();
  query->SetSessionName(session_name_);
  query->SetDatabaseName(database_name_);
  query->SetSQL(sql);
  if (params != nullptr) query->Params().Assign(*params);
  query->ExecSQL();
  return query->RowsAffected();
}

// ---- backup and restore -----------------------------------------------------------------

void TVEDRIXDatabase::SteppedProgressCallback(void* client_data, const std::string& step,
                                              std::uint16_t percent_done) {
  // The pointer is the one Backup or Restore handed to the hooks, so the cast has to name this
  // same class. A step without a matching handler is dropped.
  auto& self = *static_cast<TVEDRIXDatabase*>(client_data);
  const TSteppedProgressEvent& event = self.restoring_ ? self.OnRestoreProgress : self.OnBackupProgress;
  if (event) event(self, step, percent_done);
}

void TVEDRIXDatabase::LogCallback(void* client_data, const std::string& text) {
  auto& self = *static_cast<TVEDRIXDatabase*>(client_data);
  const TLogEvent& event = self.restoring_ ? self.OnRestoreLog : self.OnBackupLog;
  if (event) event(self, text);
}

namespace {

// Installs the directory's progress and log hooks for one call and removes
// them again however the call ends.
class TBackupHooks {
 public:
  TBackupHooks(TDataDirectory& directory, void* client_data, TSteppedProgressCallback progress,
               TLogCallback log)
      : directory_(directory) {
    // From here on the directory holds a raw pointer to the component, which must stay alive until
    // the destructor takes it out again.
    directory_.SetSteppedProgressCallback(client_data, progress);
    directory_.SetLogCallback(client_data, log);
  }
  ~TBackupHooks() {
    directory_.SetSteppedProgressCallback(nullptr, nullptr);
    directory_.SetLogCallback(nullptr, nullptr);
  }
  TBackupHooks(const TBackupHooks&) = delete;
  TBackupHooks& operator=(const TBackupHooks&) = delete;

 private:
  TDataDirectory& directory_;
};

}  // namespace

bool TVEDRIXDatabase::Backup(const std::string& backup_name, const std::string& backup_description,
                             std::uint8_t compression, const std::vector<std::string>& backup_tables) {
  CheckActive();
  // Set before the hooks go in, because both callbacks read it to choose their event. The engine
  // call in the return statement finishes before the hooks object is destroyed, so the callbacks
  // stay installed throughout.
  restoring_ = false;
  TBackupHooks hooks(*handle_, this, &SteppedProgressCallback, &LogCallback);
  return handle_->Backup(backup_name, backup_description, compression, backup_tables,
                         static_cast<bool>(OnBackupProgress), static_cast<bool>(OnBackupLog));
}

bool TVEDRIXDatabase::BackupInfo(const std::string& backup_name, std::string& backup_description,
                                 TDateTime& backup_date_time, std::vector<std::string>& backup_tables) {
  CheckActive();
  // Feeds no events, so it installs no hooks and leaves restoring_ as it is.
  return handle_->BackupInfo(backup_name, backup_description, backup_date_time, backup_tables);
}

bool TVEDRIXDatabase::Restore(const std::string& backup_name,
                              const std::vector<std::string>& backup_tables) {
  CheckActive();
  restoring_ = true;
  TBackupHooks hooks(*handle_, this, &SteppedProgressCallback, &LogCallback);
  // Whether handlers exist is determined once, at the start. Assigning one during the restore does
  // not alter these flags, although the callbacks look at the current event each time they are
  // called.
  return handle_->Restore(backup_name, backup_tables, static_cast<bool>(OnRestoreProgress),
                          static_cast<bool>(OnRestoreLog));
}

}  // namespace vedrix
