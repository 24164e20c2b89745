// Requests 131 to 133: backup and restore of a database for a client.
#include "engine/server/server/backup_handlers.h"

#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/server/wire/backup_messages.h"
#include "engine/sql/file_confinement.h"

namespace vedrix {
namespace {

// Raises the error and never returns, so callers carry on without a return of their own. The
// refused name travels in the error's TableName field even when it is a backup file's name.
[[noreturn]] void RefuseName(const THandlerContext& context, const TDataDirectory& directory,
                             const std::string& name) {
  GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                             {.UserName = context.UserName(), .DatabaseName = directory.Name(), .TableName = name});
}

// The backup file's full name inside the database's folder.
std::string ConfinedBackupName(const THandlerContext& context, const TDataDirectory& directory,
                               const std::string& name) {
  // A database without a folder is refused first, because the confinement below would have no
  // folder to hold the name to.
  if (directory.InMemory() || directory.Directory().empty()) RefuseName(context, directory, name);
  const TConfinedFile confined = ConfineFileToFolder(directory.Directory(), name, true);
  // An empty path means the name was not accepted. It has to stop here, since the callers pass the
  // returned path straight on to the directory's backup calls.
  if (confined.Path.empty()) RefuseName(context, directory, name);
  return confined.Path;
}

// Every table name a request lists is confined to the directory's folder.
void ConfineTableNames(const THandlerContext& context, const TDataDirectory& directory,
                       const std::vector<std::string>& names) {
  // The names are checked but not rewritten: the directory later gets them as the client sent
  // them.
  for (const std::string& name : names) ConfineTableName(directory, context.UserName(), name);
}

// Installs the reports the client asked for; the guard removes them.
auto InstallReports(THandlerContext& context, TDataDirectory& directory, bool progress, bool log) {
  // The callbacks get the connection back through this untyped pointer and cast it to TConnection.
  // A report the client did not ask for is set to null, which also clears one set before.
  void* data = &context.Connection();
  directory.SetSteppedProgressCallback(progress ? data : nullptr, progress ? SteppedProgressToClient : nullptr);
  directory.SetLogCallback(log ? data : nullptr, log ? LogToClient : nullptr);
  // The caller has to keep this guard in a named variable; a discarded one would clear both
  // callbacks before the work starts. It also runs when the work raises an error, so the directory
  // keeps no pointer to this connection.
  return TScopeExit([&directory] {
    directory.SetSteppedProgressCallback(nullptr, nullptr);
    directory.SetLogCallback(nullptr, nullptr);
  });
}

void HandleBackup(THandlerContext& context) {
  const auto request = UnpackMessage<TBackupRequest>(context.Items());
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  // The right is checked before the file and table names, so a user without it learns nothing
  // about which names would be accepted.
  RequireDatabaseRight(directory, context.UserName(), TDatabaseRight::drBackup);
  const std::string path = ConfinedBackupName(context, directory, request.FileName);
  ConfineTableNames(context, directory, request.Tables.Items);
  const auto reports = InstallReports(context, directory, request.Progress, request.Log);
  const bool result =
      directory.Backup(path, request.Description, request.Compression, request.Tables.Items, false, false);
  PackMessage(context.Reply(), TBackupReply{result});
}

void HandleBackupInfo(THandlerContext& context) {
  const auto request = UnpackMessage<TBackupInfoRequest>(context.Items());
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  // Reading a backup file's description takes the restore right, not the backup right.
  RequireDatabaseRight(directory, context.UserName(), TDatabaseRight::drRestore);
  const std::string path = ConfinedBackupName(context, directory, request.FileName);
  TBackupInfoReply reply;
  TDateTime when = 0;
  reply.Result = directory.BackupInfo(path, reply.Description, when, reply.Tables.Items);
  reply.When = when;
  PackMessage(context.Reply(), reply);
}

void HandleRestore(THandlerContext& context) {
  const auto request = UnpackMessage<TRestoreRequest>(context.Items());
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  RequireDatabaseRight(directory, context.UserName(), TDatabaseRight::drRestore);
  const std::string path = ConfinedBackupName(context, directory, request.FileName);
  ConfineTableNames(context, directory, request.Tables.Items);
  const auto reports = InstallReports(context, directory, request.Progress, request.Log);
  // The restore finishes before PackMessage starts, so its progress and log calls come before any
  // item of the reply is packed.
  PackMessage(context.Reply(), TBackupReply{directory.Restore(path, request.Tables.Items, false, false)});
}

}  // namespace

void RegisterBackupHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_BACKUP, HandleBackup);
  handlers.Register(REQUEST_BACKUPINFO, HandleBackupInfo);
  handlers.Register(REQUEST_RESTORE, HandleRestore);
}

}  // namespace vedrix
