// The engine session and directories of a remote client.
#include "engine/server/client/remote_directory.h"

#include <algorithm>

#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_request.h"
#include "engine/server/client/remote_statement.h"

namespace vedrix {
namespace {

// The most table names a listing may announce: each name is at least one
// item header long.
constexpr std::size_t kItemHeaderSize = 4;

// Names compare trimmed (characters below 33 at both ends) and ignoring case.
std::string TableKey(const std::string& name) {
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
  if (!send_params_) return;
  TRemoteSettings& settings = transport_.Settings();
  settings.ForceBufferFlush = ForceBufferFlush();
  settings.StrictChangeDetection = StrictChangeDetection();
  settings.LockRetries = LockRetries();
  settings.LockWait = LockWait();
  settings.LockProtocol = LockProtocol();
  settings.Progress = Progress();
  transport_.SetSessionParams();
}

TRemoteDataSession::~TRemoteDataSession() { FreeDataDirectories(); }

void TRemoteDataSession::AddPassword(const std::string& Value) {
  if (Value.empty() || CheckForPassword(Value)) return;
  passwords_.push_back(Value);
  // The server's session knows it too, as it knows the passwords of the
  // tables this client created.
  TRemoteRequest request(transport_, REQUEST_ADDPASSWORD);
  request.Items().PackString(Value);
  request.Run();
}

void TRemoteDataSession::DeletePassword(const std::string& Value) {
  const auto it = std::find(passwords_.begin(), passwords_.end(), Value);
  if (it != passwords_.end()) passwords_.erase(it);
  // The server's session forgets it as well: a password the server learned
  // at a create must not keep opening the table for this client.
  TRemoteRequest request(transport_, REQUEST_DELPASSWORD);
  request.Items().PackString(Value);
  request.Run();
}

bool TRemoteDataSession::CheckForPassword(const std::string& Value) const {
  return std::find(passwords_.begin(), passwords_.end(), Value) != passwords_.end();
}

TDataDirectory* TRemoteDataSession::OpenDataDirectory(const std::string& DataDirectoryName,
                                                      const std::string& /*DataDirectoryPath*/,
                                                      bool KeepSharedTablesOpen, bool NoRemoteCall,
                                                      bool /*CompareNames*/) {
  for (auto& directory : data_directory_list_) {
    if (TableKey(directory->Name()) != TableKey(DataDirectoryName)) continue;
    directory->IncUseCount();
    return directory.get();
  }
  auto directory =
      std::make_unique<TRemoteDataDirectory>(*this, DataDirectoryName, KeepSharedTablesOpen, NoRemoteCall);
  directory->IncUseCount();
  data_directory_list_.push_back(std::move(directory));
  return data_directory_list_.back().get();
}

TRemoteDataSession* StartRemoteDataSession(TDataEngine& Engine, TRemoteSession& Transport) {
  auto session = std::make_unique<TRemoteDataSession>(Engine, Transport);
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
  if (NoRemoteCall) return;
  TRemoteRequest request(transport_, REQUEST_OPENDATADIR);
  request.Items().PackString(Name);
  request.Items().PackBoolean(KeepSharedTablesOpen);
  TMessageReader& reply = request.Run();
  RemoteID = reply.UnpackInt32();
  read_only_ = reply.UnpackBoolean();
}

TRemoteDataDirectory::~TRemoteDataDirectory() {
  // Cursors still registered go first: they close on the server through
  // this directory's connection.
  Reset();
  if (RemoteID == 0) return;
  try {
    TRemoteRequest request(transport_, REQUEST_CLOSEDATADIR);
    request.Items().PackInt32(RemoteID);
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

TDataTable* TRemoteDataDirectory::AcquireRemoteTable(const std::string& TableName) {
  const auto it = tables_.find(TableKey(TableName));
  if (it == tables_.end()) return nullptr;
  ++it->second.Uses;
  return it->second.Table.get();
}

TDataTable* TRemoteDataDirectory::AddRemoteTable(const std::string& TableName, std::unique_ptr<TDataTable> Table) {
  TTableEntry& entry = tables_[TableKey(TableName)];
  entry.Table = std::move(Table);
  entry.Uses = 1;
  return entry.Table.get();
}

void TRemoteDataDirectory::ReleaseRemoteTable(TDataTable* Table) {
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->second.Table.get() != Table) continue;
    if (--it->second.Uses <= 0) tables_.erase(it);
    return;
  }
}

void TRemoteDataDirectory::ListTableNames(std::vector<std::string>& TableNameList, bool /*PartialDirectory*/) {
  TableNameList.clear();
  TRemoteRequest request(transport_, REQUEST_GETTABLENAMES);
  request.Items().PackInt32(RemoteID);
  TMessageReader& reply = request.Run();
  const std::int32_t count = reply.UnpackInt32();
  if (count < 0 || static_cast<std::size_t>(count) > reply.RemainingReplySize() / kItemHeaderSize) {
    RaiseFramingError("table count");
  }
  TableNameList.resize(static_cast<std::size_t>(count));
  for (std::string& name : TableNameList) reply.UnpackString(name);
}

void TRemoteDataDirectory::RaiseNotAvailable(const std::string& What) const {
  GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST,
                             {.DatabaseName = Name(),
                              .Message = What + " is not available on a remote database directory"});
}

TDataTable* TRemoteDataDirectory::OpenDataTable(const std::string&, const std::string&, const TOpenTableOptions&) {
  RaiseNotAvailable("Opening a table object");
}

void TRemoteDataDirectory::CloseDataTable(TDataTable* ExistingDataTable, const TCloseTableOptions&) {
  ReleaseRemoteTable(ExistingDataTable);
}

TDataTable* TRemoteDataDirectory::CreateDataTable(const std::string&, const std::string&, bool, bool,
                                                  const TDataTableDescription&) {
  RaiseNotAvailable("Creating a table object");
}

void TRemoteDataDirectory::RenameDataTable(const std::string&, TDataDirectory&, const std::string&, bool) {
  RaiseNotAvailable("Renaming a table object");
}

void TRemoteDataDirectory::DeleteDataTable(const std::string&) { RaiseNotAvailable("Deleting a table object"); }

bool TRemoteDataDirectory::DataTableExists(const std::string& SearchTableName, bool, bool) {
  TRemoteRequest request(transport_, REQUEST_TABLEEXISTS);
  request.Items().PackInt32(RemoteID);
  request.Items().PackString(SearchTableName);
  return request.Run().UnpackBoolean();
}

void TRemoteDataDirectory::StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList) {
  if (!NoRemoteCall) {
    TRemoteRequest request(transport_, REQUEST_STARTTRANS);
    request.Items().PackInt32(RemoteID);
    const std::size_t count = TablesList != nullptr ? TablesList->size() : 0;
    request.Items().PackInt32(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) request.Items().PackString((*TablesList)[i]);
    request.Run();
  }
  in_transaction_ = true;
}

void TRemoteDataDirectory::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) {
  if (!NoRemoteCall) {
    TRemoteRequest request(transport_, REQUEST_COMMITTRANS);
    request.Items().PackInt32(RemoteID);
    request.Items().PackBoolean(ReleaseLocks);
    request.Items().PackBoolean(ForceFlush);
    request.Run();
  }
  in_transaction_ = false;
}

void TRemoteDataDirectory::RollbackTransaction(bool NoRemoteCall) {
  if (!NoRemoteCall) {
    TRemoteRequest request(transport_, REQUEST_ROLLBACKTRANS);
    request.Items().PackInt32(RemoteID);
    request.Run();
  }
  in_transaction_ = false;
}

bool TRemoteDataDirectory::Backup(const std::string&, const std::string&, std::uint8_t,
                                  const std::vector<std::string>&, bool, bool) {
  RaiseNotAvailable("Backup");
}

bool TRemoteDataDirectory::BackupInfo(const std::string&, std::string&, TDateTime&, std::vector<std::string>&) {
  RaiseNotAvailable("Backup information");
}

bool TRemoteDataDirectory::Restore(const std::string&, const std::vector<std::string>&, bool, bool) {
  RaiseNotAvailable("Restore");
}

}  // namespace vedrix
