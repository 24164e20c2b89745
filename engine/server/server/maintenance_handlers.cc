// Table maintenance handlers: create, alter, repair, upgrade, empty,
// delete, rename, optimise and copy a table, and the word rules of a
// table's full-text index. Each checks the right it needs before it looks
// at any name or acts; every table name is confined to its database's folder;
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
#include "engine/server/wire/maintenance_messages.h"
#include "engine/sql/file_confinement.h"

namespace vedrix {
namespace {

// Names a closed cursor's table for an operation that needs it alone.
void PrepareExclusive(TCursorServices& cursor, const std::string& name) {
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
}

// The cursor of a request that names a table, with the right it needs
// checked before the name is: the name is confined to the directory's
// folder.
TCursorServices& NamedTableCursor(THandlerContext& context, std::int32_t id, const std::string& table,
                                  TDatabaseRight right) {
  TCursorServices& cursor = context.CursorOf(id);
  TDataDirectory& directory = cursor.DataDirectory();
  context.RequireRight(directory, right);
  ConfineTableName(directory, context.UserName(), table);
  return cursor;
}

void CreateTable(THandlerContext& context) {
  auto request = UnpackMessage<TCreateTableRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drCreate);
  PrepareExclusive(cursor, request.Table);
  cursor.SetTemporary(request.Temporary);
  cursor.CreateTable(request.Params.ToParams(), request.Fields.Items, request.Indexes.Count, request.Indexes.Slots,
                     {.ReplaceExisting = request.ReplaceExisting, .OpenAfterCreate = false});
}

void AlterTable(THandlerContext& context) {
  auto request = UnpackMessage<TAlterTableRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drAlter);
  PrepareExclusive(cursor, request.Table);
  const TClientReports reports(context, cursor, {.Progress = request.Progress, .DataLost = request.DataLost});
  cursor.AlterTable(request.Params.ToParams(), request.Fields.Items, request.Indexes.Count, request.Indexes.Slots,
                    {.SuppressBackups = request.SuppressBackups});
}

void RepairTable(THandlerContext& context) {
  const auto request = UnpackMessage<TRepairTableRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drMaintain);
  PrepareExclusive(cursor, request.Table);
  const TClientReports reports(context, cursor, {.SteppedProgress = request.Progress, .Log = request.Log});
  // A remote repair never brings deleted records back.
  const bool valid = cursor.RepairTable(request.VerifyOnly, request.FixBlobSignatures, false, false,
                                        request.ForceIndexRebuild, false);
  PackMessage(context.Reply(), TRepairTableReply{valid});
}

void UpgradeTable(THandlerContext& context) {
  const auto request = UnpackMessage<TUpgradeTableRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drMaintain);
  PrepareExclusive(cursor, request.Table);
  bool completed = false;
  {
    const TClientReports reports(context, cursor, {.SteppedProgress = request.Progress, .Log = request.Log});
    completed = cursor.UpgradeTable(false, false);
  }
  PackMessage(context.Reply(), TUpgradeTableReply{completed});
}

void EmptyTable(THandlerContext& context) {
  TCursorServices& cursor = context.CursorOf(UnpackMessage<TCursorRequest>(context.Items()).Cursor);
  context.RequireRight(cursor.DataDirectory(), TDatabaseRight::drDelete);
  cursor.EmptyTable();
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void DeleteTable(THandlerContext& context) {
  const auto request = UnpackMessage<TTableNameRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drDrop);
  PrepareExclusive(cursor, request.Table);
  cursor.DeleteTable();
}

void RenameTable(THandlerContext& context) {
  const auto request = UnpackMessage<TRenameTableRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drRename);
  ConfineTableName(cursor.DataDirectory(), context.UserName(), request.NewTable);
  PrepareExclusive(cursor, request.Table);
  cursor.RenameTable(request.NewTable);
}

void OptimizeTable(THandlerContext& context) {
  const auto request = UnpackMessage<TOptimizeTableRequest>(context.Items());
  TCursorServices& cursor = NamedTableCursor(context, request.Cursor, request.Table, TDatabaseRight::drMaintain);
  PrepareExclusive(cursor, request.Table);
  const TClientReports reports(context, cursor, {.Progress = request.Progress});
  // The count of records kept; a client that does not read it ignores it.
  PackMessage(context.Reply(),
              TOptimizeTableReply{cursor.OptimizeTable(request.IndexName, request.SuppressBackups, false)});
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
  const auto request = UnpackMessage<TCopyTableRequest>(context.Items());
  TCursorServices& cursor = context.CursorOf(request.Cursor);
  const std::string target = RequireCopyTarget(context, cursor.DataDirectory(), request.Database, request.Table);
  const TClientReports reports(context, cursor, {.Progress = request.Progress});
  cursor.CopyTable(target, request.Table, request.CopyIndexes, false);
  PackMessage(context.Reply(), TStateReply{CursorInfoOf(cursor)});
}

void TextIndexParams(THandlerContext& context) {
  TCursorServices& cursor = context.CursorOf(UnpackMessage<TCursorRequest>(context.Items()).Cursor);
  PackMessage(context.Reply(), TTextIndexRulesReply{TTextIndexRules{
                                   cursor.TextStopWords().Texts(), cursor.TextSpaceChars(), cursor.TextIncludeChars()}});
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
