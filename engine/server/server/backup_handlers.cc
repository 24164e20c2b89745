// Requests 131 to 133: backup and restore of a database for a client.
#include "engine/server/server/backup_handlers.h"

#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/server/server/client_callbacks.h"
#include "engine/sql/file_confinement.h"

namespace vedrix {
namespace {

// The most table names one request may list.
constexpr std::int32_t kMaxBackupTables = 65535;

[[noreturn]] void RefuseName(const THandlerContext& context, const TDataDirectory& directory,
                             const std::string& name) {
  GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH,
                             {.UserName = context.UserName(), .DatabaseName = directory.Name(), .TableName = name});
}

// The backup file's full name inside the database's folder.
std::string ConfinedBackupName(const THandlerContext& context, const TDataDirectory& directory,
                               const std::string& name) {
  if (directory.InMemory() || directory.Directory().empty()) RefuseName(context, directory, name);
  const TConfinedFile confined = ConfineFileToFolder(directory.Directory(), name);
  if (confined.Path.empty()) RefuseName(context, directory, name);
  return confined.Path;
}

std::vector<std::string> ReadTableNames(THandlerContext& context, const TDataDirectory& directory) {
  const std::int32_t count = context.ReadCount(kMaxBackupTables);
  std::vector<std::string> names(static_cast<std::size_t>(count));
  for (std::string& name : names) {
    context.Items().UnpackString(name);
    ConfineTableName(directory, context.UserName(), name);
  }
  return names;
}

// Installs the reports the client asked for; the guard removes them.
auto InstallReports(THandlerContext& context, TDataDirectory& directory, bool progress, bool log) {
  void* data = &context.Connection();
  directory.SetSteppedProgressCallback(progress ? data : nullptr, progress ? SteppedProgressToClient : nullptr);
  directory.SetLogCallback(log ? data : nullptr, log ? LogToClient : nullptr);
  return TScopeExit([&directory] {
    directory.SetSteppedProgressCallback(nullptr, nullptr);
    directory.SetLogCallback(nullptr, nullptr);
  });
}

void HandleBackup(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  std::string file_name;
  std::string description;
  context.Items().UnpackString(file_name);
  context.Items().UnpackString(description);
  const std::uint8_t compression = context.Items().UnpackByte();
  RequireDatabaseRight(directory, context.UserName(), TDatabaseRight::drBackup);
  const std::string path = ConfinedBackupName(context, directory, file_name);
  const std::vector<std::string> tables = ReadTableNames(context, directory);
  const bool progress = context.Items().UnpackBoolean();
  const bool log = context.Items().UnpackBoolean();
  const auto reports = InstallReports(context, directory, progress, log);
  context.Reply().PackBoolean(directory.Backup(path, description, compression, tables, false, false));
}

void HandleBackupInfo(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  std::string file_name;
  context.Items().UnpackString(file_name);
  RequireDatabaseRight(directory, context.UserName(), TDatabaseRight::drRestore);
  const std::string path = ConfinedBackupName(context, directory, file_name);
  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  const bool result = directory.BackupInfo(path, description, when, tables);
  TMessageWriter& reply = context.Reply();
  reply.PackBoolean(result);
  reply.PackString(description);
  reply.PackDouble(when);
  reply.PackInt32(static_cast<std::int32_t>(tables.size()));
  for (const std::string& table : tables) reply.PackString(table);
}

void HandleRestore(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  std::string file_name;
  context.Items().UnpackString(file_name);
  RequireDatabaseRight(directory, context.UserName(), TDatabaseRight::drRestore);
  const std::string path = ConfinedBackupName(context, directory, file_name);
  const std::vector<std::string> tables = ReadTableNames(context, directory);
  const bool progress = context.Items().UnpackBoolean();
  const bool log = context.Items().UnpackBoolean();
  const auto reports = InstallReports(context, directory, progress, log);
  context.Reply().PackBoolean(directory.Restore(path, tables, false, false));
}

}  // namespace

void RegisterBackupHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_BACKUP, HandleBackup);
  handlers.Register(REQUEST_BACKUPINFO, HandleBackupInfo);
  handlers.Register(REQUEST_RESTORE, HandleRestore);
}

}  // namespace vedrix
