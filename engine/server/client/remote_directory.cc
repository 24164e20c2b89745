// The engine session and directories of a remote client.
#include "engine/server/client/remote_directory.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "engine/core/engine.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_request.h"
#include "engine/server/client/remote_statement.h"
#include "engine/server/wire/transaction_messages.h"
#include "engine/server/wire/backup_messages.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/directory_messages.h"

namespace vedrix {
namespace {

// Names compare trimmed (characters below 33 at both ends) and ignoring case.
std::string TableKey(const std::string& name) {
  // For "\tOrders " the size is 8, first stops at 1 and last at 7, so the six characters between
  // are upper-cased to "ORDERS". The unsigned cast keeps characters from 128 up from comparing as
  // negative and being trimmed. A name of blanks alone leaves first equal to last and gives an
  // empty key.
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && static_cast<unsigned char>(name[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(name[last - 1]) < 33) --last;
  return AnsiUpperText(std::string_view(name).substr(first, last - first));
}

}  // namespace

// ---------------------------------------------------------------------------
// Session

TRemoteDataSession::TRemoteDataSession(TDataEngine& Owner, TRemoteSession& Transport)
    : TDataSession(Owner), transport_(Transport) {
  // The session starts with the settings the connection was made with, and
  // the server's session gets them now, whatever was sent before.
  const TRemoteSettings& settings = transport_.Settings();
  // These values are read through a reference to the very object SessionParamsChanged writes all
  // six fields back to. Syncing after the first setter would overwrite settings not yet read, so
  // send_params_ is raised only after the last one.
  SetForceBufferFlush(settings.ForceBufferFlush);
  SetStrictChangeDetection(settings.StrictChangeDetection);
  SetLockRetries(settings.LockRetries);
  SetLockWait(settings.LockWait);
  SetLockProtocol(settings.LockProtocol);
  SetProgress(settings.Progress);
  send_params_ = true;
  SessionParamsChanged();
}

void TRemoteDataSession::SessionParamsChanged() {
  // Until the constructor has taken over all the settings, a change is neither copied nor sent.
  if (!send_params_) return;
  TRemoteSettings& settings = transport_.Settings();
  // The whole set is copied and sent whichever value changed, so the transport's settings match
  // this session's each time they go out.
  settings.ForceBufferFlush = ForceBufferFlush();
  settings.StrictChangeDetection = StrictChangeDetection();
  settings.LockRetries = LockRetries();
  settings.LockWait = LockWait();
  settings.LockProtocol = LockProtocol();
  settings.Progress = Progress();
  transport_.SetSessionParams();
}

// The directories' destructors send close requests through the transport, so they are freed here,
// while this session is still whole. The transport must outlive the session.
TRemoteDataSession::~TRemoteDataSession() { FreeDataDirectories(); }

void TRemoteDataSession::AddPassword(const std::string& Value) {
  // An empty password or one already held succeeds without a request, so the list never gets a
  // duplicate from here.
  if (Value.empty() || CheckForPassword(Value)) return;
  // The server's session knows it too, as it knows the passwords of the
  // tables this client created. Kept here only once the server has it, so
  // that adding it again after a failure sends it again.
  TRemoteRequest request(transport_, REQUEST_ADDPASSWORD);
  PackMessage(request.Items(), TPasswordRequest{Value});
  request.Run();
  passwords_.push_back(Value);
}

void TRemoteDataSession::DeletePassword(const std::string& Value) {
  // The reverse of AddPassword's order: the local copy goes first, so it is gone even when the
  // request fails. The request is sent even if the list did not hold the value, since the server
  // may know passwords this list does not.
  const auto it = std::find(passwords_.begin(), passwords_.end(), Value);
  if (it != passwords_.end()) passwords_.erase(it);
  // The server's session forgets it as well: a password the server learned
  // at a create must not keep opening the table for this client.
  TRemoteRequest request(transport_, REQUEST_DELPASSWORD);
  PackMessage(request.Items(), TPasswordRequest{Value});
  request.Run();
}

void TRemoteDataSession::DeleteAllPasswords() {
  passwords_.clear();
  // Request 100: the server's session forgets every password too, those it
  // learned at a create included.
  TRemoteRequest request(transport_, REQUEST_DELALLPASSWORDS);
  request.Run();
}

bool TRemoteDataSession::CheckForPassword(const std::string& Value) const {
  // Passwords match exactly, case and blanks included, unlike directory and table names, which go
  // through TableKey.
  return std::find(passwords_.begin(), passwords_.end(), Value) != passwords_.end();
}

TDataDirectory* TRemoteDataSession::OpenDataDirectory(const std::string& DataDirectoryName,
                                                      const std::string& /*DataDirectoryPath*/,
                                                      bool KeepSharedTablesOpen, bool NoRemoteCall,
                                                      bool /*CompareNames*/) {
  // A directory already open under the same key is shared: its use count rises and nothing is
  // sent. KeepSharedTablesOpen and NoRemoteCall of this call have no effect on it.
  for (auto& directory : data_directory_list_) {
    if (TableKey(directory->Name()) != TableKey(DataDirectoryName)) continue;
    directory->IncUseCount();
    return directory.get();
  }
  // The constructor may run the open request and throw; the list is then unchanged, as the
  // directory joins it only once it is complete and counted as used. The list owns it and the
  // caller gets a plain pointer.
  auto directory =
      std::make_unique<TRemoteDataDirectory>(*this, DataDirectoryName, KeepSharedTablesOpen, NoRemoteCall);
  directory->IncUseCount();
  data_directory_list_.push_back(std::move(directory));
  return data_directory_list_.back().get();
}

TRemoteDataSession* StartRemoteDataSession(TDataEngine& Engine, TRemoteSession& Transport) {
  auto session = std::make_unique<TRemoteDataSession>(Engine, Transport);
  // Taken before the move, which leaves session null; from then on the engine owns the object.
  TRemoteDataSession* result = session.get();
  Engine.AddDataSession(std::move(session));
  return result;
}

// ---------------------------------------------------------------------------
// Directory

TRemoteDataDirectory::TRemoteDataDirectory(TRemoteDataSession& Owner, const std::string& Name,
                                           bool KeepSharedTablesOpen, bool NoRemoteCall)
    : TDataDirectory(Owner, Name, {}), transport_(Owner.Transport()) {
  SetKeepTablesOpen(KeepSharedTablesOpen);
  // Without the remote call no server id is fetched, and the destructor sends no close for a
  // directory whose RemoteID is 0.
  if (NoRemoteCall) return;
  TRemoteRequest request(transport_, REQUEST_OPENDATADIR);
  PackMessage(request.Items(), TOpenDirectoryRequest{Name, {KeepSharedTablesOpen}}, transport_.RemoteVersion());
  // If this throws, the object was never constructed, so its destructor does not run and no close
  // is sent.
  const auto reply = UnpackMessage<TOpenDirectoryReply>(request.Run());
  RemoteID = reply.Directory;
  read_only_ = reply.ReadOnly;
}

TRemoteDataDirectory::~TRemoteDataDirectory() {
  // Cursors still registered go first: they close on the server through
  // this directory's connection.
  Reset();
  if (RemoteID == 0) return;
  // An exception leaving a destructor would end the program, so a failed close, for instance on a
  // lost connection, stops here.
  try {
    TRemoteRequest request(transport_, REQUEST_CLOSEDATADIR);
    PackMessage(request.Items(), TDirectoryRequest{RemoteID});
    request.Run();
  } catch (...) {
    // The server closes what is left with the session.
  }
}

std::unique_ptr<TCursorInterface> TRemoteDataDirectory::NewCursor() {
  return std::make_unique<TRemoteDataCursor>(*this);
}

std::unique_ptr<TStatementInterface> TRemoteDataDirectory::NewStatement() {
  return std::make_unique<TRemoteStatement>(*this);
}

TTableDefinitionValue* TRemoteDataDirectory::AcquireRemoteTable(const std::string& TableName) {
  // Null means no definition is held under this name. A found one counts one more use, which the
  // caller gives back with ReleaseRemoteTable.
  const auto it = tables_.find(TableKey(TableName));
  if (it == tables_.end()) return nullptr;
  ++it->second.Uses;
  return it->second.Definition.get();
}

TTableDefinitionValue* TRemoteDataDirectory::AddRemoteTable(const std::string& TableName,
                                                           TTableDefinitionValue Definition) {
  // An entry already under this key would have its definition destroyed and its count set back to
  // 1, leaving earlier pointers dangling. The name must therefore be free, which a null from
  // AcquireRemoteTable shows.
  TTableEntry& entry = tables_[TableKey(TableName)];
  entry.Definition = std::make_unique<TTableDefinitionValue>(std::move(Definition));
  entry.Uses = 1;
  return entry.Definition.get();
}

void TRemoteDataDirectory::ReleaseRemoteTable(const TTableDefinitionValue* Definition) {
  // The caller holds only the pointer, so entries are searched by address. After one add and one
  // acquire the count is 2: the first release leaves 1, the second reaches 0 and destroys the
  // definition. Returning at once matters, as the erase invalidates the iterator. An unknown
  // pointer changes nothing.
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->second.Definition.get() != Definition) continue;
    if (--it->second.Uses <= 0) tables_.erase(it);
    return;
  }
}

void TRemoteDataDirectory::ListTableNames(std::vector<std::string>& TableNameList, bool /*PartialDirectory*/) {
  // Cleared before the request, so a failure leaves an empty list and not the old names.
  TableNameList.clear();
  TRemoteRequest request(transport_, REQUEST_GETTABLENAMES);
  PackMessage(request.Items(), TDirectoryRequest{RemoteID});
  TableNameList = std::move(UnpackMessage<TTableNamesReply>(request.Run()).Names.Items);
}

void TRemoteDataDirectory::RaiseNotAvailable(const std::string& What) const {
  // This has to throw: OpenDataTable and CreateDataTable return nothing after calling it.
  GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST,
                             {.DatabaseName = Name(),
                              .Message = What + " is not available on a remote database directory"});
}

TDataTable* TRemoteDataDirectory::OpenDataTable(const std::string&, const std::string&, const TOpenTableOptions&) {
  RaiseNotAvailable("Opening a table object");
}

// Nothing to close, since OpenDataTable and CreateDataTable raise and never hand out a table
// object.
void TRemoteDataDirectory::CloseDataTable(TDataTable*, const TCloseTableOptions&) {}

TDataTable* TRemoteDataDirectory::CreateDataTable(const std::string&, const std::string&, bool, bool,
                                                  const TDataTableDescription&) {
  RaiseNotAvailable("Creating a table object");
}

void TRemoteDataDirectory::RenameDataTable(const std::string&, TDataDirectory&, const std::string&, bool) {
  RaiseNotAvailable("Renaming a table object");
}

void TRemoteDataDirectory::DeleteDataTable(const std::string&) { RaiseNotAvailable("Deleting a table object"); }

bool TRemoteDataDirectory::DataTableExists(const std::string& SearchTableName, bool, bool) {
  // The server is asked each time; tables_ holds only definitions in use by this client and cannot
  // tell that a table is absent.
  TRemoteRequest request(transport_, REQUEST_TABLEEXISTS);
  PackMessage(request.Items(), TTableExistsRequest{RemoteID, SearchTableName});
  return UnpackMessage<TTableExistsReply>(request.Run()).Exists;
}

void TRemoteDataDirectory::StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList) {
  if (!NoRemoteCall) {
    TRemoteRequest request(transport_, REQUEST_STARTTRANS);
    TStartTransactionRequest items{RemoteID, {}};
    // A null list sends an empty one.
    if (TablesList != nullptr) items.Tables.Value.Items = *TablesList;
    PackMessage(request.Items(), items, transport_.RemoteVersion());
    request.Run();
  }
  // Reached only when the request succeeded or was not wanted; a failed start leaves the flag as
  // it was.
  in_transaction_ = true;
}

void TRemoteDataDirectory::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) {
  if (!NoRemoteCall) {
    TRemoteRequest request(transport_, REQUEST_COMMITTRANS);
    // The message takes ReleaseLocks before ForceFlush, the reverse of this method's parameters.
    // Both are bool, so a swap would compile unnoticed.
    PackMessage(request.Items(), TCommitTransactionRequest{RemoteID, ReleaseLocks, ForceFlush},
                transport_.RemoteVersion());
    request.Run();
  }
  // A commit that keeps its locks leaves the transaction running.
  if (ReleaseLocks) in_transaction_ = false;
}

void TRemoteDataDirectory::RollbackTransaction(bool NoRemoteCall) {
  if (!NoRemoteCall) {
    TRemoteRequest request(transport_, REQUEST_ROLLBACKTRANS);
    PackMessage(request.Items(), TRollbackTransactionRequest{RemoteID}, transport_.RemoteVersion());
    request.Run();
  }
  // A rollback the server refuses throws above and leaves the transaction marked as running.
  in_transaction_ = false;
}

bool TRemoteDataDirectory::Backup(const std::string& BackupName, const std::string& BackupDescription,
                                  std::uint8_t Compression, const std::vector<std::string>& BackupTables,
                                  bool SendProgress, bool SendLog) {
  TRemoteRequest request(transport_, REQUEST_BACKUP);
  PackMessage(request.Items(), TBackupRequest{RemoteID, BackupName, BackupDescription, Compression,
                                              {BackupTables}, SendProgress, SendLog});
  return RunReporting(request);
}

bool TRemoteDataDirectory::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                      TDateTime& BackupDateTime, std::vector<std::string>& BackupTables) {
  TRemoteRequest request(transport_, REQUEST_BACKUPINFO);
  PackMessage(request.Items(), TBackupInfoRequest{RemoteID, BackupName});
  auto reply = UnpackMessage<TBackupInfoReply>(request.Run());
  // The caller's values are replaced even when Result is false, but stay untouched when the
  // request throws.
  BackupDescription = std::move(reply.Description);
  BackupDateTime = reply.When;
  BackupTables = std::move(reply.Tables.Items);
  return reply.Result;
}

bool TRemoteDataDirectory::Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables,
                                   bool SendProgress, bool SendLog) {
  TRemoteRequest request(transport_, REQUEST_RESTORE);
  PackMessage(request.Items(), TRestoreRequest{RemoteID, BackupName, {BackupTables}, SendProgress, SendLog});
  return RunReporting(request);
}

bool TRemoteDataDirectory::RunReporting(TRemoteRequest& Request) {
  // The server's steps and log lines go to this directory's hooks as they
  // come. A hook's exception waits until the server's answer has been read
  // whole, so that the connection stays in step, and is then the caller's.
  std::exception_ptr hook_error;
  const auto report = [&hook_error](const std::function<void()>& hook) {
    // After the first failure no further hook is called, so the exception kept is the first one.
    if (hook_error) return;
    try {
      hook();
    } catch (...) {
      hook_error = std::current_exception();
    }
  };
  const TEngineVersion server = transport_.RemoteVersion();
  TMessageReader& reply = Request.Run([&](std::uint16_t type, TMessageReader& call) -> TCallbackAnswer {
    switch (type) {
      case kSteppedProgressCallback: {
        // Unpacking stays outside report: a malformed message raises at once, and only the hook's
        // own exceptions are held back.
        const auto step = UnpackMessage<TSteppedProgressCall>(call, server);
        report([&] { DoSteppedProgress(step.Step, step.Percent); });
        return {};
      }
      case kLogCallback: {
        const auto line = UnpackMessage<TLogCall>(call, server);
        report([&] { DoLog(line.Text); });
        return {};
      }
      default:
        // A callback a backup or a restore cannot have asked for: the
        // answer for none.
        return {};
    }
  });
  // A hook's failure does not stop the server's work: the answer is read to its end first, and its
  // result is then given up for the exception. If Run itself throws, that error reaches the caller
  // and the hook's is dropped.
  const bool result = UnpackMessage<TBackupReply>(reply).Result;
  if (hook_error) std::rethrow_exception(hook_error);
  return result;
}

}  // namespace vedrix
