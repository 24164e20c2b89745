// Table maintenance handlers: create, alter, repair, upgrade, empty,
// delete, rename, optimise and copy a table, and the word rules of a
// table's full-text index. Each checks the right it needs before it reads
// any name or acts; every table name is confined to its database's folder;
// the long ones report to the client while the request stays open.
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/table_handler_support.h"
#include "engine/sql/file_confinement.h"

namespace vedrix {
namespace {

// The table's header values and word rules as a create or alter sends them,
// up to (not including) what follows the word rules.
TTableParams ReadTableParams(THandlerContext& context) {
  TMessageReader& items = context.Items();
  TTableParams params;
  params.LocaleID = items.UnpackInt32();
  params.UserMajorVersion = items.UnpackWord();
  params.UserMinorVersion = items.UnpackWord();
  params.Encrypted = items.UnpackBoolean();
  items.UnpackString(params.Password);
  items.UnpackString(params.Description);
  params.IndexPageSize = items.UnpackInt32();
  params.BlobBlockSize = items.UnpackInt32();
  params.LastAutoIncID = items.UnpackInt32();
  TTextIndexRules rules = UnpackTextIndexParams(items);
  params.TextStopWords = std::move(rules.StopWords);
  params.TextSpaceChars = rules.SpaceChars;
  params.TextIncludeChars = rules.IncludeChars;
  return params;
}

// Names a closed cursor's table for an operation that needs it alone.
void PrepareExclusive(TCursorServices& cursor, const std::string& name) {
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
}

void CreateTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drCreate);
  const std::string name = context.ReadTableName(directory);
  const bool temporary = context.Items().UnpackBoolean();
  const TTableParams params = ReadTableParams(context);
  const bool replace = context.Items().UnpackBoolean();
  std::vector<TFieldDefinition> fields = UnpackFieldDefinitions(context.Items());
  TIndexSlots indexes{};
  const std::uint8_t index_count = UnpackIndexSlots(context.Items(), indexes);
  PrepareExclusive(cursor, name);
  cursor.SetTemporary(temporary);
  cursor.CreateTable(params, fields, index_count, indexes, {.ReplaceExisting = replace, .OpenAfterCreate = false});
}

void AlterTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drAlter);
  const std::string name = context.ReadTableName(directory);
  const TTableParams params = ReadTableParams(context);
  const bool suppress_backups = context.Items().UnpackBoolean();
  const bool progress = context.Items().UnpackBoolean();
  const bool data_lost = context.Items().UnpackBoolean();
  std::vector<TFieldDefinition> fields = UnpackFieldDefinitions(context.Items());
  TIndexSlots indexes{};
  const std::uint8_t index_count = UnpackIndexSlots(context.Items(), indexes);
  PrepareExclusive(cursor, name);
  const TClientReports reports(context, cursor, {.Progress = progress, .DataLost = data_lost});
  cursor.AlterTable(params, fields, index_count, indexes, {.SuppressBackups = suppress_backups});
}

void RepairTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drMaintain);
  const std::string name = context.ReadTableName(directory);
  TMessageReader& items = context.Items();
  const bool verify_only = items.UnpackBoolean();
  const bool fix_blob_signatures = items.UnpackBoolean();
  const bool progress = items.UnpackBoolean();
  const bool log = items.UnpackBoolean();
  const bool force_index_rebuild = items.UnpackBoolean();
  PrepareExclusive(cursor, name);
  const TClientReports reports(context, cursor, {.SteppedProgress = progress, .Log = log});
  // A remote repair never brings deleted records back.
  const bool valid = cursor.RepairTable(verify_only, fix_blob_signatures, false, false, force_index_rebuild, false);
  context.Reply().PackBoolean(valid);
}

void UpgradeTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drMaintain);
  const std::string name = context.ReadTableName(directory);
  const bool progress = context.Items().UnpackBoolean();
  const bool log = context.Items().UnpackBoolean();
  PrepareExclusive(cursor, name);
  const TClientReports reports(context, cursor, {.SteppedProgress = progress, .Log = log});
  cursor.UpgradeTable(false, false);
}

void EmptyTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDelete);
  cursor.EmptyTable();
  context.PackCursorInfo(cursor);
}

void DeleteTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drDrop);
  const std::string name = context.ReadTableName(directory);
  PrepareExclusive(cursor, name);
  cursor.DeleteTable();
}

void RenameTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drRename);
  const std::string name = context.ReadTableName(directory);
  const std::string new_name = context.ReadTableName(directory);
  PrepareExclusive(cursor, name);
  cursor.RenameTable(new_name);
}

void OptimizeTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, TDatabaseRight::drMaintain);
  const std::string name = context.ReadTableName(directory);
  std::string index_name;
  context.Items().UnpackString(index_name);
  const bool suppress_backups = context.Items().UnpackBoolean();
  const bool progress = context.Items().UnpackBoolean();
  PrepareExclusive(cursor, name);
  const TClientReports reports(context, cursor, {.Progress = progress});
  // The count of records kept; a client that does not read it ignores it.
  context.Reply().PackInt32(cursor.OptimizeTable(index_name, suppress_backups, false));
}

// A copy creates a table in the database it names (empty: the cursor's
// own): the user needs the create right there, and the new table's name
// stays inside that database's folder. Returns what the cursor copies to:
// the named database's folder, else the name as given.
std::string RequireCopyTarget(THandlerContext& context, const TDataDirectory& source, const std::string& database,
                              const std::string& table) {
  const std::string user = context.UserName();
  if (database.find_first_not_of(" \t") == std::string::npos) {
    context.RequireRight(source, TDatabaseRight::drCreate);
    ConfineTableName(source, user, table);
    return database;
  }
  const auto refuse = [&] {
    GetEngineBase().RaiseError(VEDRIX_REMOTENOTAUTH, {.UserName = user, .DatabaseName = database, .TableName = table});
  };
  const std::string trimmed = table.substr(0, table.find_last_not_of(" \t") + 1);
  if (trimmed.find_first_not_of(" \t") == std::string::npos) return database;  // the cursor's own error
  if (IsMemoryDatabaseName(database)) {
    if (trimmed.find_first_of("/\\:") != std::string::npos || trimmed == "." || trimmed == "..") refuse();
    return database;
  }
  TConfiguration& configuration = context.Objects().Server().Configuration();
  std::string path;
  if (!configuration.CheckForDatabase(user, database, path)) {
    GetEngineBase().RaiseError(VEDRIX_REMOTENODB, {.UserName = user, .DatabaseName = database});
  }
  if ((configuration.GetDatabaseRights(user, database) & RightBit(TDatabaseRight::drCreate)) == 0) refuse();
  const std::string extension = source.Settings().DataExtension;
  if (ConfineFileToFolder(path, trimmed).Path.empty() || ConfineFileToFolder(path, trimmed + extension).Path.empty()) {
    refuse();
  }
  return path;
}

void CopyTable(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  std::string database;
  std::string table;
  context.Items().UnpackString(database);
  context.Items().UnpackString(table);
  const bool copy_indexes = context.Items().UnpackBoolean();
  const bool progress = context.Items().UnpackBoolean();
  const std::string target = RequireCopyTarget(context, cursor.DataDirectory(), database, table);
  const TClientReports reports(context, cursor, {.Progress = progress});
  cursor.CopyTable(target, table, copy_indexes, false);
  context.PackCursorInfo(cursor);
}

void TextIndexParams(THandlerContext& context) {
  TCursorServices& cursor = context.ReadCursor();
  const std::vector<std::string>& words = cursor.TextStopWords().Texts();
  PackTextIndexParams(context.Reply(), words, cursor.TextSpaceChars(), cursor.TextIncludeChars());
}

}  // namespace

void RegisterMaintenanceHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_CREATETABLE, CreateTable);
  handlers.Register(REQUEST_ALTERTABLE, AlterTable);
  handlers.Register(REQUEST_REPAIRTABLE, RepairTable);
  handlers.Register(REQUEST_UPGRADETABLE, UpgradeTable);
  handlers.Register(REQUEST_EMPTYTABLE, EmptyTable);
  handlers.Register(REQUEST_DELETETABLE, DeleteTable);
  handlers.Register(REQUEST_RENAMETABLE, RenameTable);
  handlers.Register(REQUEST_OPTIMIZETABLE, OptimizeTable);
  handlers.Register(REQUEST_COPYTABLE, CopyTable);
  handlers.Register(REQUEST_TEXTINDEXPARAMS, TextIndexParams);
}

}  // namespace vedrix
